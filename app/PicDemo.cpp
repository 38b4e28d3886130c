/*
 * Shows a picture in a modal dialog sized to fit it. ShowPicDemo keeps the path alive while the
 * dialog runs, OnInitDialog loads the picture and sets up the texts, Layout derives sizes and
 * places from it, and Draw blends it in. m_picture is replaced, measured and freed under m_lock.
 */
#include "app/PicDemo.h"

#include <mutex>

#include "platform/Text.h"
#include "ui/skin/Draw.h"

CPicDemoDlg::CPicDemoDlg(const char16_t* path, const char16_t* title, const char16_t* text)
    : m_path(path), m_title(title), m_text(text) {}

CPicDemoDlg::~CPicDemoDlg() {
  m_textLine.Destroy(0);
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_picture.Free();
}

int CPicDemoDlg::OnInitDialog() {
  ImageBGRA8 picture;
  if (!m_path || !m_path[0] || !picture.LoadFile(m_path)) return 0;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_picture.Free();
    m_picture = picture;
  }
  if (m_title) {
    CopyStringCut(m_caption, 256, m_title);
    if (!RenderCaption()) return 0;
  }
  if (m_text) {
    if (!m_textLine.Create(this, kPicDemoTextId, RECT{0, 0, 1000, 100}, m_text, 0)) return 0;
    AddChild(&m_textLine);
  }
  Layout();
  return 1;
}

void CPicDemoDlg::Layout() {
  int32_t pw, ph;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    pw = m_picture.width;
    ph = m_picture.height;
  }
  const int32_t h = ph + (m_text ? kPicDemoExtraHeightText : kPicDemoExtraHeight);
  const int32_t w = pw + 2 * kPicDemoLeft;
  const RECT b = Bounds();
  // Keeps the old centre: bounds from 100 to 500 and a picture 300 wide give w = 320 and a left
  // edge of 300 - 160 = 140.
  SetBounds((b.left + b.right) / 2 - w / 2, (b.top + b.bottom) / 2 - h / 2, w, h);
  m_width = w;
  m_height = h;
  m_closeButton.SetBounds(w - 32, 1, 31, 31);
  if (CDialogControl* ok = GetControl(1)) ok->SetBounds(1, h - 29, w - 2, 28);
  if (m_text && m_textLine.IsAlive()) {
    m_textLine.SetBounds(kPicDemoLeft, h - 50, pw, 20);
    // Wrapped again to the picture's width.
    (void)m_textLine.SetText(m_text);
  }
  m_fullRedraw = 1;
}

int CPicDemoDlg::Draw(uint32_t tick) {
  const int drawn = CDialogSprite::Draw(tick);
  // Comes after the base drawing, so the picture lies on top; without a full redraw it is not
  // blended again.
  if (m_fullRedraw.load() && !m_canvas.IsEmpty() && !m_picture.IsEmpty())
    BlendImage(m_canvas, m_picture, kPicDemoLeft, kPicDemoTop, 1, nullptr, 256);
  return drawn;
}

int ShowPicDemo(const char16_t* path, const char16_t* title, const char16_t* text) {
  // The dialog stores just the pointer, so this copy must outlive it.
  char16_t copy[kPicDemoPathUnits] = {};
  if (path) CopyStringCut(copy, kPicDemoPathUnits, path);
  CPicDemoDlg dlg(copy, title, text);
  RECT r{};
  if (!dlg.Create(kPicDemoTemplateId, &r)) return 0;
  return dlg.DoModal();
}
