/*
 * Loads a picture file, previews it in a dialog and on OK puts it behind the document's layers.
 * The choice of a picture is part of opening, and LoadPicture decodes into locals before swapping
 * them in under the dialog's lock, which the preview drawing takes as well. The chosen fit mode
 * has no effect on the loaded picture: it is resolved to a size only on OK, when the background is
 * built and handed to the canvas resize under the document's lock.
 */
#include "masks/ChangeBaseDlg.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "algorithms/geometry/ImageSize.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "core/DocGeometry.h"
#include "core/PixelConvert.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "platform/Failure.h"
#include "ui/controls/Button.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/SpriteHost.h"

namespace {

// Indexed by the fit mode, so the order must follow kFitSmart, kFitCover, kFitUnchanged.
constexpr const char16_t* kFitKeys[3] = {u"cssmart", u"csasoriginal", u"csasnew"};

}  // namespace

int ChangeBaseFitSize(int32_t P, int32_t Q, int32_t W, int32_t H, int32_t mode, int32_t* w, int32_t* h) {
  // On -1 the outputs are left untouched, here and at the size check below.
  if (P <= 0 || Q <= 0 || W <= 0 || H <= 0 || mode < kFitSmart || mode > kFitUnchanged) return -1;
  if (mode == kFitUnchanged || (mode == kFitSmart && P >= W && Q >= H)) {
    *w = P;
    *h = Q;
    return 0;
  }
  // Wide pictures overflow 32 bits here.
  int64_t bw, bh;
  // Compares W / P with H / Q by cross-multiplying and scales by the larger ratio, so both sides
  // cover. A 1000 x 500 picture on 800 x 800 compares 400000 with 800000 and becomes 1600 x 800.
  // The truncating division cannot fall below the document's side, because the comparison has
  // already shown the exact quotient to reach it.
  if ((int64_t)W * Q >= (int64_t)P * H) {
    bw = W;
    bh = (int64_t)W * Q / P;
  } else {
    bw = (int64_t)P * H / Q;
    bh = H;
  }
  // Extreme shapes end here: a 10000 x 1 picture covering 100 x 100 would need a width of 1000000.
  if (bw < 1 || bh < 1 || bw > kChangeBaseMaxSide || bh > kChangeBaseMaxSide) return -1;
  *w = (int32_t)bw;
  *h = (int32_t)bh;
  return 1;
}

CChangeBaseDlg::CChangeBaseDlg() = default;

CChangeBaseDlg::~CChangeBaseDlg() {
  m_picture.Free();
  m_preview.Free();
  m_previewFitted.Free();
}

void CChangeBaseDlg::Destroy(int flag) {
  // The menu is created without a parent, so it is destroyed by hand before the dialog.
  m_fitMenu.Destroy(flag);
  CDialogSprite::Destroy(flag);
}

int CChangeBaseDlg::OnInitDialog() {
  if (!m_pDocument) return 0;
  m_nFitMode = kFitSmart;
  auto* fit = dynamic_cast<CSButton*>(GetControl(kChangeBaseFitId));
  CDialogControl* frame = GetControl(kChangeBasePreviewId);
  if (!fit || !frame) return platform::Fail("dialog", "the background template lacks a control");
  fit->m_dropDownArrow = 1;
  // Has to be known before ChoosePicture below, because LoadPicture fits the preview into this
  // rectangle. The frame control itself is hidden and the dialog draws in its place.
  m_previewRect = frame->Bounds();
  frame->ShowSprite(0);
  if (!m_fitMenu.Create(nullptr, m_renderWindow, kChangeBaseMenuId, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;
  if (!ChoosePicture()) return 0;
  UpdateFitCaption();
  LayoutOkCancel();
  return 1;
}

std::u16string CChangeBaseDlg::AskPicturePath() {
  FileDialogRequest request;
  request.filter = TextOrKey(u"AllSupportFile");
  request.callerKey = u"ChangeBase";
  std::vector<std::u16string> paths;
  if (!ShowOpenFileDialog(request, &paths) || paths.empty()) return {};
  return paths[0];
}

int CChangeBaseDlg::ChoosePicture() {
  const std::u16string path = AskPicturePath();
  if (path.empty()) return 0;
  return LoadPicture(path.c_str());
}

int CChangeBaseDlg::LoadPicture(const char16_t* path) {
  if (!path || !path[0]) return 0;
  ImageBGRA16 picture;
  ImageBGRA8 preview;
  {
    BusyScope busy(this);
    CQWDoc temp;
    if (!temp.LoadImageFile(path)) return 0;
    CQWLayer* layer = temp.GetCurrentLayer();
    // The pixels are copied out here because the temporary document ends with this block.
    if (!layer || !picture.CopyFrom(&layer->pixels) || !picture.ToBGRA8(&preview)) {
      picture.Free();
      preview.Free();
      return platform::Fail("memory", "no memory for the background picture", ENOMEM);
    }
  }
  // Letterboxed into the frame once, not at every frame.
  ImageBGRA8 fitted;
  const int32_t fw = m_previewRect.right - m_previewRect.left, fh = m_previewRect.bottom - m_previewRect.top;
  if (fw > 0 && fh > 0) {
    // Fits the width first and falls back to the height when the result is too tall. In a 200 x
    // 150 frame a 1000 x 1500 picture first gets h = 300, then h = 150 and w = 100.
    int32_t w = fw, h = (int32_t)((int64_t)preview.height * fw / preview.width);
    if (h > fh) {
      h = fh;
      w = (int32_t)((int64_t)preview.width * fh / preview.height);
    }
    // A very thin picture can round to a side of 0, hence the minimum of 1. If resampling fails,
    // the picture still loads and the preview shows just its black ground.
    if (!preview.ResampleTo(&fitted, std::max(w, 1), std::max(h, 1), 2)) fitted.Free();
  }
  {
    // DrawPreview reads the fitted image under the same lock, so it sees either the old picture or
    // the new one.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_picture.Free();
    m_picture = picture;
    m_preview.Free();
    m_preview = preview;
    m_previewFitted.Free();
    m_previewFitted = fitted;
    CopyStringCut(m_szPicturePath, 512, path);
  }
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
  return 1;
}

void CChangeBaseDlg::ShowFitMenu() {
  CDialogControl* button = GetControl(kChangeBaseFitId);
  if (!button) return;
  for (int32_t m = kFitSmart; m <= kFitUnchanged; m++) {
    // Item ids are the mode plus one; OnNotify subtracts it again.
    m_fitMenu.AppendItem(nullptr, m + 1, TextOrKey(kFitKeys[m]));
    m_fitMenu.CheckItem(m + 1, m == m_nFitMode);
  }
  if (CWindowHost* window = WindowHostOf(this))
    window->TrackPopupMenu(&m_fitMenu, button->ClientToWindowPoint(POINT{button->Width(), 0}), 1, 1, this);
}

void CChangeBaseDlg::UpdateFitCaption() {
  if (m_nFitMode < kFitSmart || m_nFitMode > kFitUnchanged) return;
  if (auto* button = dynamic_cast<CSButton*>(GetControl(kChangeBaseFitId))) button->SetCaption(TextOrKey(kFitKeys[m_nFitMode]));
}

void CChangeBaseDlg::OnCommand(int32_t id) {
  switch (id) {
    case kChangeBaseChooseId: (void)ChoosePicture(); break;
    case kChangeBaseFitId: ShowFitMenu(); break;
    default: CDialogSprite::OnCommand(id); break;
  }
}

int CChangeBaseDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_MENU_COMMAND && msg.sender == &m_fitMenu) {
    m_nFitMode = (int32_t)msg.wParam - 1;
    UpdateFitCaption();
    return 1;
  }
  return CDialogSprite::OnNotify(msg);
}

int CChangeBaseDlg::BuildBackground(ImageBGRA16* out) {
  if (!out || !m_pDocument || m_picture.IsEmpty()) return 0;
  int32_t w = 0, h = 0;
  const int scale = ChangeBaseFitSize(m_picture.width, m_picture.height, m_pDocument->width, m_pDocument->height,
                                      m_nFitMode, &w, &h);
  if (scale < 0) return platform::Fail("dialog", "the background would be too large");
  // Both paths write to |out| and leave m_picture at its loaded size, so a change of mode does not
  // scale an already scaled picture.
  if (scale == 0) return out->CopyFrom(&m_picture);
  BusyScope busy(this);
  CImageSize resizer;  // an empty sub-range reports nothing
  return resizer.ResampleBicubic(&m_picture, out, w, h);
}

void CChangeBaseDlg::OnOK() {
  ImageBGRA16 background;
  int ok = m_pDocument && BuildBackground(&background);
  if (ok) {
    std::lock_guard<std::recursive_mutex> g(m_pDocument->lock);
    // Half the size difference keeps the old layers centred. An 800 x 600 document on a 1600 x 800
    // background gives dx = 400, dy = 100; a smaller background gives negative offsets.
    const int32_t dx = (background.width - m_pDocument->width) / 2, dy = (background.height - m_pDocument->height) / 2;
    ok = ResizeDocumentCanvas(m_pDocument, background.width, background.height, dx, dy, 0, &background);
    if (ok) m_pDocument->changed = 1;
  }
  background.Free();
  (void)UpdateData(1);
  m_result = ok ? 1 : 2;
}

int CChangeBaseDlg::Draw(uint32_t tick) {
  // Sampled before the base class draws, so nothing it does to the flag can suppress the preview.
  const int full = m_fullRedraw.load();
  int changed = CDialogSprite::Draw(tick);
  if (full && !m_canvas.IsEmpty()) {
    DrawPreview();
    changed = 1;
  }
  return changed;
}

void CChangeBaseDlg::DrawPreview() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  const RECT r{std::max<int32_t>(m_previewRect.left, 0), std::max<int32_t>(m_previewRect.top, 0),
               std::min<int32_t>(m_previewRect.right, m_canvas.width),
               std::min<int32_t>(m_previewRect.bottom, m_canvas.height)};
  if (r.right <= r.left || r.bottom <= r.top) return;
  for (int32_t y = r.top; y < r.bottom; y++) {
    uint8_t* p = m_canvas.Pixel(r.left, y);
    for (int32_t x = r.left; x < r.right; x++, p += 4) {
      // Lays black over the canvas at the pixel's own alpha, counting alpha 0 as 255. At 0 or 255
      // the pixel turns fully black; at 155 a value of 51 becomes 20.
      const int32_t a = p[3] ? p[3] : 255;
      for (int c = 0; c < 3; c++) p[c] = (uint8_t)(p[c] * (255 - a) / 255);
      if (!p[3]) p[3] = 255;
    }
  }
  if (!m_previewFitted.IsEmpty()) {
    const int32_t x0 = m_previewRect.left + (m_previewRect.right - m_previewRect.left - m_previewFitted.width) / 2;
    const int32_t y0 = m_previewRect.top + (m_previewRect.bottom - m_previewRect.top - m_previewFitted.height) / 2;
    for (int32_t y = 0; y < m_previewFitted.height; y++) {
      const int32_t cy = y0 + y;
      if (cy < r.top || cy >= r.bottom) continue;
      for (int32_t x = 0; x < m_previewFitted.width; x++) {
        const int32_t cx = x0 + x;
        if (cx < r.left || cx >= r.right) continue;
        uint8_t* d = m_canvas.Pixel(cx, cy);
        // Takes the three colour bytes and sets alpha separately, so transparency in the picture
        // does not show in the preview.
        std::memcpy(d, m_previewFitted.Pixel(x, y), 3);
        d[3] = 255;
      }
    }
  }
  InvalidateRect(r, 1);
}

int RunChangeBaseDialog(CQWDoc* doc) {
  if (!doc) return 0;
  CChangeBaseDlg dlg;
  dlg.m_pDocument = doc;
  RECT r{};
  if (!dlg.Create(kChangeBaseTemplate, &r)) return 0;
  const int result = dlg.DoModal();
  dlg.Destroy(0);
  return result;
}
