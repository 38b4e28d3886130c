/*
 * Lets the user size and place one picture on a sheet of paper and prints it. Setup picks the
 * printer, reads its printable area and starts with the largest print that fits. Typed sizes and
 * placement choices then change the shared size and placement fields under the lock and ask for a
 * redraw, and the render thread turns those fields into the preview. PlacePrint serves both the
 * preview and the device rectangle, so the two agree on position. OK resamples the document when
 * needed and sends one page.
 */
#include "batch/SinglePrintDlg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/geometry/ImageSize.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "ui/controls/Button.h"
#include "ui/controls/EditSprite.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/SpriteHost.h"

namespace {
constexpr const char16_t* kAcrossKeys[] = {u"Left", u"Center", u"Right"};
constexpr const char16_t* kDownKeys[] = {u"Top", u"Center", u"Bottom"};
constexpr uint32_t kPageGrey = 0xFFE6E6E6;  // 230, 230, 230

// Cut, not rounded, to two decimals.
double Cut2(double v) { return (int64_t)(v * 100) / 100.0; }

// A decimal number from the field's text (digits and one point); 0 when there is none.
double ParseDecimal(const char16_t* text) {
  // Reading ends at a second point or at the first other character, so "3.5.2" gives 3.5 and "4x"
  // gives 4.
  std::string s;
  for (const char16_t* p = text; p && *p; ++p) {
    if (*p == u'.' && s.find('.') != std::string::npos) break;
    if ((*p < u'0' || *p > u'9') && *p != u'.') break;
    s += (char)*p;
  }
  if (s.empty() || s == ".") return 0;
  return std::strtod(s.c_str(), nullptr);
}

}  // namespace

// Compares the aspects by cross-multiplying and trims the side with slack. An 8 x 10 page in a 400
// x 400 rectangle has 400 - 400 * 8 / 10 = 80 spare columns, so 40 go from each side and the page
// is 320 wide. A page without a size leaves the rectangle as it was.
RECT FitPrintPage(RECT r, double W, double H) {
  if (W <= 0 || H <= 0) return r;
  const int32_t cw = r.right - r.left, ch = r.bottom - r.top;
  if (W * ch <= H * cw) {
    const int32_t s = (int32_t)(cw - ch * W / H);
    r.left += s / 2;
    // With odd slack the extra pixel comes off this side, so the trimmed width still adds up
    // exactly.
    r.right -= s - s / 2;
  } else {
    const int32_t s = (int32_t)(ch - cw * H / W);
    r.top += s / 2;
    r.bottom -= s - s / 2;
  }
  return r;
}

// A 6 inch wide print on an 8 inch area starts at 0, 1 or 2 inches. Values other than 0 and 1
// count as right or bottom.
void PlacePrint(double W, double H, double width, double height, int32_t across, int32_t down, double* x, double* y) {
  *x = across == 0 ? 0 : across == 1 ? (W - width) / 2 : W - width;
  *y = down == 0 ? 0 : down == 1 ? (H - height) / 2 : H - height;
}

CSinglePrintDlg::CSinglePrintDlg() = default;

CSinglePrintDlg::~CSinglePrintDlg() {
  m_picture8.Free();
  m_previewScaled.Free();
}

void CSinglePrintDlg::Destroy(int flag) {
  m_menu.Destroy(flag);
  CDialogSprite::Destroy(flag);
}

void CSinglePrintDlg::SetPictures(ImageBGRA8* picture, const ImageBGRA16* document) {
  m_picture8.Free();
  // The swap hands over the pixels without a copy, and the caller gets the buffer just emptied
  // above.
  if (picture) std::swap(m_picture8, *picture);
  m_pDocument = document;
}

CEditSprite* CSinglePrintDlg::Field(int32_t id) { return dynamic_cast<CEditSprite*>(GetControl(id)); }

int CSinglePrintDlg::OnInitDialog() {
  if (!m_pDocument || m_pDocument->IsEmpty() || m_picture8.IsEmpty()) return 0;
  if (!Field(kPrintWidthField) || !Field(kPrintHeightField) || !GetControl(kPrintAcrossButton) ||
      !GetControl(kPrintDownButton) || !GetControl(kPrintPreviewArea))
    return 0;
  // Asked only after the pictures and controls are known to be there, so nobody picks a printer
  // for a dialog that can't open.
  if (!m_print.SelectPrinter()) return 0;

  for (int32_t id : {kPrintAcrossButton, kPrintDownButton})
    if (auto* b = dynamic_cast<CSButton*>(GetControl(id))) b->m_dropDownArrow = 1;
  for (int32_t id : {kPrintWidthField, kPrintHeightField}) {
    CEditSprite* e = Field(id);
    e->m_filter = kEditFilterListed;
    // The size includes the closing zero, so the copied list is terminated.
    std::memcpy(e->m_allowedChars, u"0123456789.", sizeof(u"0123456789."));
    e->m_maxLength = 8;
  }
  if (!m_menu.Create(nullptr, m_renderWindow, 1, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;
  CDialogControl* area = GetControl(kPrintPreviewArea);
  // The control only marks the place: its bounds are kept for DrawPreview, which paints straight
  // onto the dialog's canvas.
  m_previewRect = area->Bounds();
  area->ShowSprite(0);

  // UpdateSizeFields below takes this lock again on the same thread, so the lock must stay
  // re-entrant.
  platform::CriticalLock g(m_lock);
  m_print.GetPrintableSizeInches(&m_fPrintableWidth, &m_fPrintableHeight);
  const double W = m_fPrintableWidth, H = m_fPrintableHeight;
  const double w = m_pDocument->width, h = m_pDocument->height;
  // Finds which side meets the paper first. For 6000 x 4000 pixels on 8 x 10 inches, 60000 >
  // 32000, so the width fills all 8 inches and the height becomes 5.33.
  if (H * w > W * h) {
    m_fWidth = W;
    m_fHeight = W * h / w;
  } else {
    m_fHeight = H;
    m_fWidth = H * w / h;
  }
  // The limits are stored before UpdateSizeFields cuts the sizes to two decimals, so they keep
  // full precision.
  m_fMaxWidth = m_fWidth;
  m_fMaxHeight = m_fHeight;
  UpdateSizeFields(2);
  UpdateCaptions();
  LayoutOkCancel();
  return 1;
}

void CSinglePrintDlg::SetInitialFocus() {
  CWindowHost* window = WindowHostOf(this);
  if (CEditSprite* e = Field(kPrintWidthField); e && window) window->SetFocusSprite(e, 0);
}

void CSinglePrintDlg::UpdateSizeFields(int mode) {
  if (!m_pDocument || m_pDocument->IsEmpty()) return;
  platform::CriticalLock g(m_lock);
  const double w = m_pDocument->width, h = m_pDocument->height;
  // The leading side is limited first and the other derived from it, which keeps the picture's
  // aspect.
  if (mode != 0) {
    m_fWidth = std::min(m_fWidth, m_fMaxWidth);
    m_fHeight = h * m_fWidth / w;
  } else {
    m_fHeight = std::min(m_fHeight, m_fMaxHeight);
    m_fWidth = w * m_fHeight / h;
  }
  // Cutting can't lift a size above its limit, as rounding up could.
  m_fWidth = Cut2(m_fWidth);
  m_fHeight = Cut2(m_fHeight);
  // In mode 1 the width field is left alone because the user is typing in it; mode 0 spares the
  // height field likewise.
  if (mode != 1)
    if (CEditSprite* e = Field(kPrintWidthField)) e->SetText(platform::FormatText(u"%g", m_fWidth).c_str());
  if (mode != 0)
    if (CEditSprite* e = Field(kPrintHeightField)) e->SetText(platform::FormatText(u"%g", m_fHeight).c_str());
}

void CSinglePrintDlg::OnSizeTyped(int32_t fieldId) {
  CEditSprite* e = Field(fieldId);
  if (!e) return;
  const double v = ParseDecimal(e->GetText());
  // An empty or half-typed entry such as "0." keeps the last usable size.
  if (v <= 0.1) return;
  {
    platform::CriticalLock g(m_lock);
    if (fieldId == kPrintWidthField) {
      // With a limit of 8, typing 12 stores 8 and mode 2 writes it back into the field; typing 6
      // updates only the height field.
      const int over = v > m_fMaxWidth;
      m_fWidth = over ? m_fMaxWidth : v;
      UpdateSizeFields(over ? 2 : 1);
    } else {
      const int over = v > m_fMaxHeight;
      m_fHeight = over ? m_fMaxHeight : v;
      // The height leads here; a value over the limit is replaced in its own field too.
      UpdateSizeFields(0);
      if (over)
        if (CEditSprite* h = Field(kPrintHeightField)) h->SetText(platform::FormatText(u"%g", m_fHeight).c_str());
    }
  }
  Redraw();
}

void CSinglePrintDlg::UpdateCaptions() {
  auto caption = [&](int32_t id, const char16_t* key) {
    auto* b = dynamic_cast<CSButton*>(GetControl(id));
    if (!b) return;
    (void)b->SetCaption(TextOrKey(key));
    b->m_fullRedraw = 1;
    b->InvalidateRect(RECT{}, 1);
  };
  // The clamp keeps the key lookup inside its three entries whatever the public field holds.
  caption(kPrintAcrossButton, kAcrossKeys[std::clamp(m_nAcross, 0, 2)]);
  caption(kPrintDownButton, kDownKeys[std::clamp(m_nDown, 0, 2)]);
}

void CSinglePrintDlg::Redraw() {
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

void CSinglePrintDlg::SetPlacement(int32_t command) {
  {
    // Commands 200 to 202 and 300 to 302 map to 0 to 2, so 302 means bottom; others return without
    // a redraw.
    platform::CriticalLock g(m_lock);
    if (command >= kPrintLeft && command <= kPrintLeft + 2) m_nAcross = command - kPrintLeft;
    else if (command >= kPrintTop && command <= kPrintTop + 2) m_nDown = command - kPrintTop;
    else return;
  }
  UpdateCaptions();
  Redraw();
}

void CSinglePrintDlg::OnCommand(int32_t id) {
  if (id != kPrintAcrossButton && id != kPrintDownButton) return CDialogSprite::OnCommand(id);
  m_menu.Close(0);
  const int32_t first = id == kPrintAcrossButton ? kPrintLeft : kPrintTop;
  const char16_t* const* keys = id == kPrintAcrossButton ? kAcrossKeys : kDownKeys;
  const int32_t current = id == kPrintAcrossButton ? m_nAcross : m_nDown;
  // The ids must match the ranges SetPlacement decodes, since the choice returns through OnNotify
  // as a menu command.
  for (int32_t i = 0; i < 3; i++) {
    m_menu.AppendItem(nullptr, first + i, TextOrKey(keys[i]));
    m_menu.CheckItem(first + i, i == current);
  }
  CDialogControl* button = GetControl(id);
  if (CWindowHost* window = WindowHostOf(this); window && button)
    window->TrackPopupMenu(&m_menu, button->ClientToWindowPoint(POINT{button->Width(), 0}), 1, 1, this);
}

int CSinglePrintDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_MENU_COMMAND && msg.sender == &m_menu) {
    SetPlacement((int32_t)msg.wParam);
    return 1;
  }
  if (msg.id == SM_EDIT_CHANGED) {
    if (msg.sender == Field(kPrintWidthField)) return OnSizeTyped(kPrintWidthField), 1;
    if (msg.sender == Field(kPrintHeightField)) return OnSizeTyped(kPrintHeightField), 1;
  }
  return CDialogSprite::OnNotify(msg);
}

// Converts inches to device pixels with separate resolutions per axis. A centred 6 x 4 print on 8
// x 10 inches at 600 dpi gives left 600, right 4200, top 1800 and bottom 4200.
RECT CSinglePrintDlg::PageRect() const {
  double x, y;
  PlacePrint(m_fPrintableWidth, m_fPrintableHeight, m_fWidth, m_fHeight, m_nAcross, m_nDown, &x, &y);
  const int32_t dx = m_print.m_nDpiX, dy = m_print.m_nDpiY;
  RECT r;
  r.left = (int32_t)(x * dx);
  r.right = r.left + (int32_t)(m_fWidth * dx);
  r.top = (int32_t)(y * dy);
  r.bottom = r.top + (int32_t)(m_fHeight * dy);
  return r;
}

void CSinglePrintDlg::DrawPreview(ImageBGRA8& canvas) {
  const double W = m_fPrintableWidth, H = m_fPrintableHeight;
  // Cleared first, so an early return leaves no stale picture position.
  m_previewPicture = RECT{};
  if (canvas.IsEmpty() || W <= 0 || H <= 0) return;
  const RECT page = FitPrintPage(m_previewRect, W, H);
  // The page ends opaque light grey whatever the dialog's own translucency.
  for (int32_t yy = std::max(page.top, 0); yy < std::min(page.bottom, canvas.height); ++yy)
    for (int32_t xx = std::max(page.left, 0); xx < std::min(page.right, canvas.width); ++xx)
      std::memcpy(canvas.Pixel(xx, yy), &kPageGrey, 4);

  double x, y;
  PlacePrint(W, H, m_fWidth, m_fHeight, m_nAcross, m_nDown, &x, &y);
  const int32_t pw = page.right - page.left, ph = page.bottom - page.top;
  // Scales inches to preview pixels, rounded: 6 of 8 inches on a 320 pixel page is 240.
  const int32_t iw = (int32_t)(pw * m_fWidth / W + 0.5), ih = (int32_t)(ph * m_fHeight / H + 0.5);
  if (iw < 2 || ih < 2) return;
  const int32_t ix = page.left + (int32_t)(pw * x / W), iy = page.top + (int32_t)(ph * y / H);
  if (!m_picture8.ResampleTo(&m_previewScaled, iw, ih, 2)) return;
  // Opaque, clipped to the page (and the canvas).
  const int32_t x0 = std::max({ix, page.left, 0}), x1 = std::min({ix + iw, page.right, canvas.width});
  const int32_t y0 = std::max({iy, page.top, 0}), y1 = std::min({iy + ih, page.bottom, canvas.height});
  for (int32_t yy = y0; yy < y1; ++yy) {
    // Starting at the clipped offset skips the source pixels that fall outside the page.
    const uint8_t* s = m_previewScaled.Pixel(x0 - ix, yy - iy);
    uint8_t* d = canvas.Pixel(x0, yy);
    for (int32_t xx = x0; xx < x1; ++xx, s += 4, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = 255;
    }
  }
  m_previewPicture = RECT{ix, iy, ix + iw, iy + ih};
  m_pageRect = PageRect();
}

int CSinglePrintDlg::Draw(uint32_t tick) {
  // Read before the base class draws, so the decision rests on the state that drawing began with.
  // The preview goes on afterwards, over the finished background.
  const int full = m_fullRedraw.load();
  const int changed = CDialogSprite::Draw(tick);
  if (!full || m_canvas.IsEmpty()) return changed;
  DrawPreview(m_canvas);
  return 1;
}

void CSinglePrintDlg::PrintImage() {
  if (!m_pDocument || m_pDocument->IsEmpty()) return;
  // A 6 inch width gives 1800 pixels; fractions are dropped.
  const int32_t tw = (int32_t)(m_fWidth * kPrintPixelsPerInch), th = (int32_t)(m_fHeight * kPrintPixelsPerInch);
  int ok = 1;
  {
    // Resampling, drawing the page and handing it over all take a moment.
    BusyScope busy(g_renderWindow.load());
    const ImageBGRA8* picture = &m_picture8;
    ImageBGRA8 made;
    // When the widths match, the 8-bit picture prints as it is and no resampling is done.
    if (tw != m_pDocument->width) {
      ImageBGRA16 sized;
      // Direct use on this thread: no dialog waits for its progress.
      g_algorithmClient.Clear();
      CImageSize size;
      size.m_params.sharpness = 90;
      size.m_params.sharpen = 100;
      size.m_nSubRangeStart = 0;
      size.m_nSubRangeEnd = 100;
      ok = tw > 0 && th > 0 && size.ResampleAdvanced(m_pDocument, &sized, tw, th);
      // Linear Adobe RGB to 8-bit sRGB by the shared rule.
      ok = ok && sized.ToBGRA8(&made);
      sized.Free();
      picture = &made;
    }
    if (ok) ok = m_print.StartDocument();
    if (ok) {
      ok = m_print.StartPage();
      ok = ok && m_print.DrawImage(picture, PageRect());
      // EndPage stands before the && so that it runs even when drawing failed; swapping the
      // operands would skip it.
      ok = m_print.EndPage() && ok;
      // A job with a failed page is not handed over.
      if (ok) ok = m_print.EndDocument();
    }
    // Freed only after the page is drawn, because the picture pointer may refer to it.
    made.Free();
    m_print.ReleaseDevice();
  }
  // Shown after the inner block closes, so the busy state has ended before the message appears.
  if (!ok) (void)AppShowMessage(TextOrKey(u"unexpect"), 3, 4);
}

void CSinglePrintDlg::OnOK() {
  PrintImage();
  (void)UpdateData(1);
  // The result is 1 even when printing failed; PrintImage has already told the user by then.
  m_result = 1;
}
