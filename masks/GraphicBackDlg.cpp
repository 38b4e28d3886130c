/*
 * Sets a cut-out on a plain or gradient background with a movable shadow, and on OK replaces the
 * document's layers with the result. A run has two stages: the background job ends in
 * OnAlgorithmDone, which starts the shadow job, and the end of that one composes background,
 * shadow and cut-out into the live layer. Mouse, sliders and style buttons change parameters and
 * request a run; a pending rerun or a closing dialog cuts the chain short. Styles and shadow
 * offset are shared with the drawing code under the dialog's lock. OK waits for the jobs, brings
 * the shadow up to date and then builds the final layers.
 */
#include "masks/GraphicBackDlg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "algorithms/framework/AlgorithmThread.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/Registry.h"
#include "core/ImageParallel.h"
#include "core/PixelConvert.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "dialogs/SharpenDlg.h"
#include "editor/EditView.h"
#include "platform/Failure.h"
#include "platform/Sync.h"
#include "ui/controls/Slider.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr const char16_t* kSection = u"Mask";
constexpr const char16_t* kStyleValue = u"GraphicBackType";
constexpr ColorBGRA16 kWhite{65535, 65535, 65535, 65535};
constexpr ColorBGRA16 kBlack{0, 0, 0, 65535};
constexpr int32_t kHandleHalf = 5;  // a handle covers point - 5 .. point + 5
constexpr int32_t kCursorDrag = 25, kCursorHandle = 9, kCursorPad = 19;

// The settings name of a handle's colour and point, with its defaults.
struct StoredHandle {
  const char16_t* name;
  // Handle 0 or 1 of the style; -1 marks a row whose point serves both handles.
  int32_t style, handle;
  bool color, point;
  ColorBGRA16 defaultColor;
  GraphicPoint defaultPoint;
};
// The plain style is split over two rows, one holding its colour and one its point. The
// constructor, LoadStyles and SaveStyles all walk this table, so a row added here gets a default
// and is stored as well.
constexpr StoredHandle kStored[] = {
    {u"Graphic_Pure_0", GRAPHIC_PLAIN, 0, true, false, kWhite, {50, 50}},
    {u"Graphic_Pure", GRAPHIC_PLAIN, -1, false, true, kWhite, {50, 50}},  // both points
    {u"Graphic_Grad_0", GRAPHIC_LINEAR, 0, true, true, kWhite, {50, 0}},
    {u"Graphic_Grad_1", GRAPHIC_LINEAR, 1, true, true, kBlack, {50, 100}},
    {u"Graphic_Round_0", GRAPHIC_RADIAL, 0, true, true, kWhite, {50, 50}},
    {u"Graphic_Round_1", GRAPHIC_RADIAL, 1, true, true, kBlack, {100, 100}},
    {u"Graphic_Cent_0", GRAPHIC_MIRRORED, 0, true, true, kWhite, {50, 50}},
    {u"Graphic_Cent_1", GRAPHIC_MIRRORED, 1, true, true, kBlack, {50, 100}},
};

std::u16string ValueName(const char16_t* name, const char16_t* suffix) {
  char16_t cut[32];
  // The longest name in use, Graphic_Round_0 with a two-character suffix, has 17 characters and
  // fits uncut. Names cut to the same text would share one setting.
  CopyStringCut(cut, 32, (std::u16string(name) + suffix).c_str());
  return std::u16string(cut);
}

uint16_t ReadSample(const char16_t* name, const char16_t* suffix, uint16_t fallback) {
  // Limited before the cast, because a stored 70000 would otherwise wrap to 4464 instead of ending
  // at 65535.
  return (uint16_t)std::min<uint32_t>(ReadRegDword(kSection, ValueName(name, suffix).c_str(), fallback), 65535);
}

int32_t ReadPercent(const char16_t* name, const char16_t* suffix, int32_t fallback) {
  // Stored as a DWORD; a negative value written by hand reads as a large one.
  const uint32_t v = ReadRegDword(kSection, ValueName(name, suffix).c_str(), (uint32_t)fallback);
  // One unsigned limit covers both ends: a stored -5 reads as 4294967291 and ends at 100.
  return (int32_t)std::min<uint32_t>(v, 100);
}

void ToPixel(ColorBGRA16 c, uint16_t out[4]) {
  out[0] = c.b;
  out[1] = c.g;
  out[2] = c.r;
  out[3] = c.a;
}

RECT Intersect(const RECT& a, const RECT& b) {
  // Rectangles that do not meet give right <= left or bottom <= top, over which the fill loops
  // here run zero times.
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

void FillRect8(ImageBGRA8& img, const RECT& r0, uint8_t grey) {
  const RECT r = Intersect(r0, RECT{0, 0, img.width, img.height});
  for (int32_t y = r.top; y < r.bottom; y++) {
    uint8_t* p = img.Pixel(r.left, y);
    for (int32_t x = r.left; x < r.right; x++, p += 4) {
      p[0] = p[1] = p[2] = grey;
      p[3] = 255;
    }
  }
}

// One-pixel outline just inside |r|.
void Outline8(ImageBGRA8& img, const RECT& r, const uint8_t bgr[3]) {
  // Clips pixel by pixel, so an outline may hang over the edge of the image and still show its
  // true sides.
  auto put = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    uint8_t* p = img.Pixel(x, y);
    std::memcpy(p, bgr, 3);
    p[3] = 255;
  };
  for (int32_t x = r.left; x < r.right; x++) {
    put(x, r.top);
    put(x, r.bottom - 1);
  }
  for (int32_t y = r.top; y < r.bottom; y++) {
    put(r.left, y);
    put(r.right - 1, y);
  }
}

}  // namespace

void RenderGraphicStyle(int32_t style, const GraphicStyle& s, ImageBGRA16* out) {
  // The points are percentages, so the caller picks the resolution by creating |out| at the size
  // it wants.
  if (!out || out->IsEmpty()) return;
  uint16_t c0[4], c1[4];
  ToPixel(s.color0, c0);
  ToPixel(s.color1, c1);
  c0[3] = 0xFFFF;  // the plain style is opaque like the gradients
  PaintGraphicGradient(out, style, s.point0.x, s.point0.y, s.point1.x, s.point1.y, c0, c1, true);
}

CGraphicBackDlg::CGraphicBackDlg() {
  // The opener records the step of the whole change.
  m_bRecordHistory = 0;
  // Gives the styles the table's defaults, so they are usable before any settings are read. A row
  // with handle -1 fills both points.
  for (const StoredHandle& h : kStored) {
    GraphicStyle& s = m_styles[h.style];
    if (h.handle == 1) {
      s.color1 = h.defaultColor;
      s.point1 = h.defaultPoint;
    } else {
      if (h.color) s.color0 = h.defaultColor;
      if (h.point) s.point0 = h.defaultPoint;
      if (h.handle < 0) s.point1 = h.defaultPoint;
    }
  }
  // No row of the table covers the plain style's second colour, so it is set here.
  m_styles[GRAPHIC_PLAIN].color1 = kBlack;
}

CGraphicBackDlg::~CGraphicBackDlg() {
  m_background.Free();
  m_shadow.Free();
}

void CGraphicBackDlg::Destroy(int flag) { CFilterDialog::Destroy(flag); }

CQWDoc* CGraphicBackDlg::GetCurrentImage() { return m_pDoc ? m_pDoc : CFilterDialog::GetCurrentImage(); }

// ---------------------------------------------------------------------------------------
// Settings

void CGraphicBackDlg::LoadStyles() {
  const uint32_t style = ReadRegDword(kSection, kStyleValue, 0);
  // The unsigned comparison also catches a negative stored value, which reads as a large one; both
  // fall back to the plain style instead of indexing past m_styles.
  m_nStyle = style < (uint32_t)kGraphicStyleCount ? (int32_t)style : GRAPHIC_PLAIN;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (const StoredHandle& h : kStored) {
    GraphicStyle& s = m_styles[h.style];
    // Handle -1 falls on the first colour and point, the same as handle 0.
    ColorBGRA16& color = h.handle == 1 ? s.color1 : s.color0;
    GraphicPoint& point = h.handle == 1 ? s.point1 : s.point0;
    if (h.color) {
      color.r = ReadSample(h.name, u"_R", h.defaultColor.r);
      color.g = ReadSample(h.name, u"_G", h.defaultColor.g);
      color.b = ReadSample(h.name, u"_B", h.defaultColor.b);
      // Alpha is not among the stored values, so a loaded colour is made opaque.
      color.a = 65535;
    }
    if (h.point) {
      point.x = ReadPercent(h.name, u"_X", h.defaultPoint.x);
      point.y = ReadPercent(h.name, u"_Y", h.defaultPoint.y);
      if (h.handle < 0) s.point1 = point;
    }
  }
}

void CGraphicBackDlg::SaveStyles() {
  for (const StoredHandle& h : kStored) {
    const GraphicStyle& s = m_styles[h.style];
    const ColorBGRA16& color = h.handle == 1 ? s.color1 : s.color0;
    const GraphicPoint& point = h.handle == 1 ? s.point1 : s.point0;
    if (h.color) {
      WriteRegDword(kSection, ValueName(h.name, u"_R").c_str(), color.r);
      WriteRegDword(kSection, ValueName(h.name, u"_G").c_str(), color.g);
      WriteRegDword(kSection, ValueName(h.name, u"_B").c_str(), color.b);
    }
    if (h.point) {
      WriteRegDword(kSection, ValueName(h.name, u"_X").c_str(), (uint32_t)point.x);
      WriteRegDword(kSection, ValueName(h.name, u"_Y").c_str(), (uint32_t)point.y);
    }
  }
  // The next opening starts with the style chosen last.
  WriteRegDword(kSection, kStyleValue, (uint32_t)m_nStyle);
}

// ---------------------------------------------------------------------------------------
// Opening

int CGraphicBackDlg::OnInitDialog() {
  // The cut-out has to be set before Create, as RunGraphicBackDialog does.
  if (!m_pCutImage || m_pCutImage->IsEmpty()) return platform::Fail("dialog", "no cut-out for the background");
  if (!CFilterDialog::OnInitDialog()) return 0;
  // Checked after the base class has opened, since these two are its members and the runs need
  // both.
  if (!m_pLive || m_before.IsEmpty()) return platform::Fail("dialog", "no layer for the background");
  SkinRenderer& skin = GetSkinRenderer();
  const char16_t* iconPath = skin.MakeFilePath(skin.SkinFolder(), u"graphstyle.png");
  if (!iconPath || !iconPath[0] || !m_styleIcons.LoadStrip(iconPath, 40) || m_styleIcons.Count() < kGraphicStyleCount)
    return platform::Fail("dialog", "the background style pictures cannot be loaded");

  CDialogControl* styles = GetControl(kGraphicStylesId);
  CDialogControl* preview = GetControl(kGraphicPreviewId);
  CDialogControl* pad = GetControl(kGraphicPadId);
  auto* blur = dynamic_cast<CSliderSprite*>(GetControl(kGraphicBlurId));
  auto* opacity = dynamic_cast<CSliderSprite*>(GetControl(kGraphicOpacityId));
  if (!styles || !preview || !pad || !blur || !opacity)
    return platform::Fail("dialog", "the background template lacks a control");
  // The frames only give their places; the dialog draws there and takes the mouse.
  m_previewFrame = preview->Bounds();
  m_padFrame = pad->Bounds();
  preview->ShowSprite(0);
  pad->ShowSprite(0);
  const RECT sr = styles->Bounds();
  styles->ShowSprite(0);
  const int32_t panelWidth = 50 * kGraphicStyleCount;
  // Centres the buttons in the hidden frame: a panel 200 wide in a frame 260 wide starts 30 in. A
  // frame that is too narrow keeps the panel at its left edge rather than moving it further left.
  const int32_t left = sr.left + std::max<int32_t>(0, (sr.right - sr.left - panelWidth) / 2);
  if (!m_stylePanel.Create(this, nullptr, kGraphicStylePanelId, RECT{left, sr.top, left + panelWidth, sr.top + 50}, 2))
    return 0;
  AddChild(&m_stylePanel);
  for (int32_t i = 0; i < kGraphicStyleCount; i++)
    if (!m_stylePanel.AddItem(i, RECT{50 * i, 0, 50 * i + 50, 50}, 2, nullptr, nullptr, m_styleIcons.Get(i), nullptr))
      return 0;

  SetSliderDirect(blur, 0, 100, 0, 1, u"");
  SetSliderDirect(opacity, 0, 100, 50, 1, u"%");
  BindControl(kGraphicBlurId, &m_nShadowBlur);
  BindControl(kGraphicOpacityId, &m_nShadowOpacity);
  // Comes before the buttons are marked and the first run is requested, because both go by
  // m_nStyle.
  LoadStyles();
  UpdateStyleButtons();
  (void)UpdateData(0);
  (void)UpdateData(1);
  RequestRun();
  return 1;
}

void CGraphicBackDlg::UpdateStyleButtons() {
  m_stylePanel.ClearChecks();
  m_stylePanel.SetItemChecked(m_nStyle, 1);
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

void CGraphicBackDlg::SelectStyle(int32_t style) {
  // The number arrives in a message and later indexes m_styles, so anything out of range is
  // dropped here.
  if (style < 0 || style >= kGraphicStyleCount) return;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_nStyle = style;
  }
  UpdateStyleButtons();
  RequestRun();
}

// ---------------------------------------------------------------------------------------
// Runs

void CGraphicBackDlg::RunAlgorithm() {
  (void)UpdateData(1);
  if (!m_pLive || m_before.IsEmpty() || !m_pCutImage) return;
  const GraphicStyle& s = m_styles[m_nStyle];
  // The parameters live in a member because the job is given their address. They are reset first
  // so that nothing is left over from the previous run.
  m_makerParams = GraphicMakerParams{};
  m_makerParams.style = m_nStyle;
  m_makerParams.x1 = s.point0.x;
  m_makerParams.y1 = s.point0.y;
  m_makerParams.x2 = s.point1.x;
  m_makerParams.y2 = s.point1.y;
  ToPixel(s.color0, m_makerParams.color1);
  ToPixel(s.color1, m_makerParams.color2);
  // Both colours are forced opaque for the job, whatever alpha the style holds.
  m_makerParams.color1[3] = m_makerParams.color2[3] = 0xFFFF;
  (void)StartJob(&m_maker, &m_before, &m_background, &m_makerParams, kGraphicBackgroundJob);
}

void CGraphicBackDlg::FillShadowParams() {
  m_shadowParams = ShadowMakerParams{};
  m_shadowParams.blur = m_nShadowBlur;
  m_shadowParams.opacity = m_nShadowOpacity;
  m_shadowParams.offsetX = m_ptShadowOffset.x;
  m_shadowParams.offsetY = m_ptShadowOffset.y;
  // The canvas size comes from the finished background, so this must not be called before a
  // background exists.
  m_shadowParams.canvasWidth = m_background.width;
  m_shadowParams.canvasHeight = m_background.height;
  // Centres the cut-out: 600 wide on a background of 1000 starts at 200. ComposePreview and
  // BuildCutoutLayer use the same formula, and the three must stay alike or the shadow drifts away
  // from its cut-out.
  m_shadowParams.positionX = m_pCutImage ? (m_background.width - m_pCutImage->width) / 2 : 0;
  m_shadowParams.positionY = m_pCutImage ? (m_background.height - m_pCutImage->height) / 2 : 0;
}

void CGraphicBackDlg::StartShadow() {
  FillShadowParams();
  // No offset and no blur counts as no shadow, whatever the opacity. The old shadow picture is
  // then freed and a successful end is reported directly, so the preview is still composed.
  if (m_shadowParams.offsetX != 0 || m_shadowParams.offsetY != 0 || m_shadowParams.blur != 0) {
    if (StartJob(&m_shadowMaker, m_pCutImage, &m_shadow, &m_shadowParams, kGraphicShadowJob)) return;
    // A job that could not start is reported as failed, so the base class still hears that the run
    // is over.
    OnAlgorithmDone(kGraphicShadowJob, 0);
    return;
  }
  m_shadow.Free();
  OnAlgorithmDone(kGraphicShadowJob, 1);
}

void CGraphicBackDlg::OnJobEnded(int32_t jobId, int64_t result, int settled) {
  CFilterDialog::OnJobEnded(jobId, result, settled);
  // After a settled background run the shadow can still belong to older parameters. The flag makes
  // OnOK build it again.
  if (jobId == kGraphicBackgroundJob && settled) m_bShadowOutstanding = 1;
  if (jobId == kGraphicShadowJob) {
    // The position is taken over together with the finished picture. When no shadow job runs, the
    // old numbers stay, but the shadow picture is empty and nobody uses them.
    m_nShadowX = m_shadowMaker.shadowX;
    m_nShadowY = m_shadowMaker.shadowY;
  }
}

void CGraphicBackDlg::OnAlgorithmDone(int32_t jobId, int64_t result) {
  // Returns without telling the base class, which therefore sees the background and shadow jobs as
  // one run that ends with the shadow. With a failure, a pending rerun or a closing dialog the end
  // is passed on at once.
  if (jobId == kGraphicBackgroundJob && result && !m_bRerunPending && !IsClosing()) {
    StartShadow();
    return;
  }
  if (jobId == kGraphicShadowJob && result && !m_bRerunPending && !IsClosing()) ComposePreview();
  CFilterDialog::OnAlgorithmDone(jobId, result);
}

void CGraphicBackDlg::ComposePreview() {
  if (!m_pLive || !m_pCutImage || m_background.IsEmpty()) return;
  {
    // Locks are taken in the order dialog, view, layer. Code that needs more than one of them has
    // to keep this order to avoid a deadlock.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    platform::CriticalLock v(m_afterView.m_lock);
    CQWLayer* layer = m_pDoc ? m_pDoc->GetLayer(m_pDoc->FindLayerByImage(m_pLive)) : nullptr;
    // Without a matching layer the view's lock, already held by this thread, is taken a second
    // time so that the guard has something to hold.
    platform::CriticalLock l(layer ? layer->lock : m_afterView.m_lock);
    // Starts from a fresh copy of the background, so repeated previews do not pile shadow upon
    // shadow.
    if (!m_pLive->CopyFrom(&m_background)) return;
    ImageBGRA16& live = *m_pLive;
    const ImageBGRA16& cut = *m_pCutImage;
    const int32_t cx = (live.width - cut.width) / 2, cy = (live.height - cut.height) / 2;
    const bool shadow = !m_shadow.IsEmpty();
    const int32_t sx = m_nShadowX, sy = m_nShadowY;
    // A band writes only its own rows of the live picture and just reads the other two, so bands
    // do not depend on each other.
    ForEachRowBand(live.height, live.width, [&](int32_t r0, int32_t r1) {
      for (int32_t y = r0; y < r1; y++) {
        uint16_t* row = live.Row(y);
        if (shadow && y >= sy && y < sy + m_shadow.height) {
          const int32_t x0 = std::max(0, sx), x1 = std::min(live.width, sx + m_shadow.width);
          const uint16_t* s = m_shadow.Row(y - sy);
          for (int32_t x = x0; x < x1; x++) {
            uint16_t* p = row + 4 * x;
            // Only the shadow's alpha counts; it darkens towards black. At alpha 13107, a fifth of
            // 65535, keep is 52428 and a value of 50000 becomes 40000.
            const int64_t keep = 65535 - s[4 * (x - sx) + 3];
            for (int c = 0; c < 3; c++) p[c] = (uint16_t)(p[c] * keep / 65535);
          }
        }
        if (y >= cy && y < cy + cut.height) {
          // A cut-out wider than the background has a negative cx, so the columns are limited to
          // the live picture.
          const int32_t x0 = std::max(0, cx), x1 = std::min(live.width, cx + cut.width);
          const uint16_t* s = cut.Row(y - cy);
          for (int32_t x = x0; x < x1; x++) {
            uint16_t* p = row + 4 * x;
            const uint16_t* q = s + 4 * (x - cx);
            const int64_t a = q[3];
            // Blends the cut-out by its own alpha: 60000 at alpha 13107 over 10000 gives 12000 +
            // 8000 = 20000. The products can pass the 32-bit signed range, hence the int64_t
            // alpha. The background's alpha is kept.
            for (int c = 0; c < 3; c++) p[c] = (uint16_t)((q[c] * a + p[c] * (65535 - a)) / 65535);
          }
        }
      }
    });
  }
  // Done after the block above has released the locks.
  MarkViewsForRedraw();
  if (m_nViewMode == kViewInEditor && m_pDoc) m_pDoc->changed = 1;
}

int CGraphicBackDlg::BuildCutoutLayer(ImageBGRA16* out, int32_t* x, int32_t* y) {
  if (!out || !m_pCutImage || m_pCutImage->IsEmpty() || m_background.IsEmpty()) return 0;
  const ImageBGRA16& cut = *m_pCutImage;
  const int32_t cx = (m_background.width - cut.width) / 2, cy = (m_background.height - cut.height) / 2;
  // Without a shadow the cut-out is already the layer, so it is copied as it is and placed at its
  // centred position.
  if (m_shadow.IsEmpty()) {
    *x = cx;
    *y = cy;
    return out->CopyFrom(&cut);
  }
  const int32_t sx = m_nShadowX, sy = m_nShadowY;
  // The smallest rectangle holding both. A 400 x 300 cut-out at (300, 200) and a 420 x 320 shadow
  // at (320, 210) give 300..740 by 200..530, a layer of 440 x 330. Gaps at the corners come out
  // transparent.
  const RECT u{std::min(cx, sx), std::min(cy, sy), std::max(cx + cut.width, sx + m_shadow.width),
               std::max(cy + cut.height, sy + m_shadow.height)};
  if (!out->Create(u.right - u.left, u.bottom - u.top)) return platform::Fail("memory", "no memory for the cut-out layer", ENOMEM);
  // The cut-out over its shadow, so that the layer over the background gives the preview.
  ForEachRowBand(out->height, out->width, [&](int32_t r0, int32_t r1) {
    for (int32_t j = r0; j < r1; j++) {
      uint16_t* d = out->Row(j);
      const int32_t py = u.top + j;
      for (int32_t i = 0; i < out->width; i++, d += 4) {
        const int32_t px = u.left + i;
        const uint16_t* s = px >= sx && py >= sy && px < sx + m_shadow.width && py < sy + m_shadow.height
                                ? m_shadow.Pixel(px - sx, py - sy)
                                : nullptr;
        const uint16_t* q = px >= cx && py >= cy && px < cx + cut.width && py < cy + cut.height
                                ? cut.Pixel(px - cx, py - cy)
                                : nullptr;
        const int64_t a = q ? q[3] : 0, sa = s ? s[3] : 0;
        const int64_t under = sa * (65535 - a);  // the shadow's share, scaled by 65535
        const int64_t alpha = (a * 65535 + under) / 65535;
        d[3] = (uint16_t)alpha;
        for (int c = 0; c < 3; c++) {
          // Adds both colours by their weight and divides by the joint alpha, since the layer
          // stores colour unmultiplied. With a = 13107 and q = 60000 over an opaque black shadow,
          // alpha is 65535 and the colour 12000. Alpha is rounded down, so the quotient can exceed
          // 65535 and is limited; zero alpha skips the division.
          const int64_t sum = (q ? q[c] * a * 65535 : 0) + (s ? s[c] * under : 0);
          d[c] = alpha ? (uint16_t)std::min<int64_t>(sum / 65535 / alpha, 65535) : 0;
        }
      }
    }
  });
  *x = u.left;
  *y = u.top;
  return 1;
}

// ---------------------------------------------------------------------------------------
// OK

void CGraphicBackDlg::OnOK() {
  // Saved before anything can fail, so the chosen style is kept even when the layers cannot be
  // built.
  SaveStyles();
  // The background and shadow of the last parameters, whatever was running.
  WaitForRuns(1);
  if (m_bShadowOutstanding) {
    // Repeats the decision of StartShadow, but waits for the job here instead of letting its end
    // compose a preview that is about to be replaced.
    m_bShadowOutstanding = 0;
    FillShadowParams();
    if (m_shadowParams.offsetX != 0 || m_shadowParams.offsetY != 0 || m_shadowParams.blur != 0) {
      if (StartJob(&m_shadowMaker, m_pCutImage, &m_shadow, &m_shadowParams, kGraphicShadowJob)) WaitForRuns(0);
    } else {
      m_shadow.Free();
    }
  }
  CQWDoc fresh;
  ImageBGRA16 cut;
  int32_t x = 0, y = 0;
  const CQWLayer* current = m_pDoc ? m_pDoc->GetCurrentLayer() : nullptr;
  // The cut-out inherits the current layer's name. It is copied now because the old layers are
  // cleared further down.
  const std::u16string name = current ? std::u16string(FixedText(current->name, 32)) : std::u16string(TextOrKey(u"matLayer"));
  int index = 0;
  // The background goes in first and so lies below the cut-out. AddLayer's result is used as a
  // position counted from 1, which is why index - 1 addresses the layer afterwards.
  const int built = m_pDoc && fresh.AddLayer(&m_background, TextOrKey(u"NewGraphicLayer"), -1) &&
                    BuildCutoutLayer(&cut, &x, &y) && (index = fresh.AddLayer(&cut, name.c_str(), -1)) > 0;
  cut.Free();
  // The document has not been touched up to here. A failure shows a message and returns before the
  // base class's OnOK, leaving the old layers in place.
  if (!built) {
    AppShowMessage(TextOrKey(u"unexpect"), 0, 4);
    return;
  }
  // Where the preview showed it, whatever the shadow adds on one side.
  fresh.layers[(size_t)index - 1]->x = x;
  fresh.layers[(size_t)index - 1]->y = y;
  fresh.currentLayer = index - 1;
  // The views let go of the layer before the document gives it up.
  m_afterView.SetImage16(nullptr, nullptr);
  m_beforeView.SetImage16(nullptr, nullptr);
  {
    platform::CriticalLock v(m_afterView.m_lock);
    std::lock_guard<std::recursive_mutex> g(m_pDoc->lock);
    // Moved, not copied: nothing can fail once the old document is cleared.
    m_pDoc->Clear();
    m_pDoc->layers = std::move(fresh.layers);
    m_pDoc->width = fresh.width;
    m_pDoc->height = fresh.height;
    m_pDoc->currentLayer = fresh.currentLayer;
    m_pDoc->changed = 1;
    // The layer this pointed into went with Clear, so the pointers are dropped before the base
    // class finishes.
    m_pLive = nullptr;
    m_pMask = nullptr;
  }
  CFilterDialog::OnOK();
}

// ---------------------------------------------------------------------------------------
// Mouse

RECT CGraphicBackDlg::PreviewRect() const {
  RECT r{m_previewFrame.left + kGraphicPreviewInset, m_previewFrame.top + kGraphicPreviewInset,
         m_previewFrame.right - kGraphicPreviewInset, m_previewFrame.bottom - kGraphicPreviewInset};
  const int32_t W = r.right - r.left, H = r.bottom - r.top;
  const int32_t pw = !m_before.IsEmpty() ? m_before.width : 1, ph = !m_before.IsEmpty() ? m_before.height : 1;
  if (W <= 0 || H <= 0) return RECT{};
  // Fits the picture's shape into the inset frame, width first. In 300 x 200 a 1500 x 2000 picture
  // gets h = 400, which is too tall, then h = 200 and w = 150, and is moved 75 to the right.
  int32_t w = W, h = (int32_t)((int64_t)W * ph / pw);
  if (h > H) {
    h = H;
    w = (int32_t)((int64_t)H * pw / ph);
  }
  // Three pixels are the least that leave one inside the outline on both sides.
  w = std::max(w, 3);
  h = std::max(h, 3);
  r.left += (W - w) / 2;
  r.top += (H - h) / 2;
  r.right = r.left + w;
  r.bottom = r.top + h;
  return r;
}

POINT CGraphicBackDlg::HandlePoint(int32_t handle) const {
  const RECT r = PreviewRect();
  const GraphicPoint p = handle == 1 ? m_styles[m_nStyle].point1 : m_styles[m_nStyle].point0;
  // The style is drawn one pixel inside the outline.
  const int32_t w = r.right - r.left - 2, h = r.bottom - r.top - 2;
  // Uses w - 1 so that 100 percent lands on the last column. In a preview 150 wide w is 148, and
  // 50 percent gives 50 * 147 / 100 = 73 columns from the inner edge.
  return POINT{r.left + 1 + p.x * (w - 1) / 100, r.top + 1 + p.y * (h - 1) / 100};
}

int32_t CGraphicBackDlg::HandleAt(POINT pt) const {
  // Handle 1 is drawn over handle 0.
  for (int32_t handle = m_nStyle == GRAPHIC_PLAIN ? 0 : 1; handle >= 0; handle--) {
    const POINT c = HandlePoint(handle);
    // Both ends are included, which matches the 11 x 11 square that DrawHandle paints.
    if (pt.x >= c.x - kHandleHalf && pt.x <= c.x + kHandleHalf && pt.y >= c.y - kHandleHalf && pt.y <= c.y + kHandleHalf)
      return handle;
  }
  return -1;
}

void CGraphicBackDlg::OnLButtonDown(POINT pt, uint32_t flags) {
  const int32_t handle = HandleAt(pt);
  if (handle >= 0) {
    m_nDragHandle = handle;
    // With the mouse captured the drag goes on outside the dialog; OnMouseMove limits the point to
    // 0..100.
    if (CWindowHost* window = WindowHostOf(this)) window->SetCapture(this);
    SetToolCursor(kCursorDrag);
    return;
  }
  if (Inside(m_padFrame, pt)) {
    {
      std::lock_guard<std::recursive_mutex> g(m_lock);
      // The offset is the click's distance from the middle of the pad: in a pad from 100 to 200 a
      // click at 170 gives 20, and a click in the middle gives 0.
      m_ptShadowOffset = POINT{pt.x - (m_padFrame.left + m_padFrame.right) / 2, pt.y - (m_padFrame.top + m_padFrame.bottom) / 2};
    }
    m_fullRedraw = 1;
    InvalidateRect(RECT{}, 1);
    RequestRun();
    return;
  }
  CFilterDialog::OnLButtonDown(pt, flags);
}

void CGraphicBackDlg::OnMouseMove(POINT pt, uint32_t flags) {
  if (m_nDragHandle < 0) {
    CFilterDialog::OnMouseMove(pt, flags);
    return;
  }
  const RECT r = PreviewRect();
  const int32_t w = r.right - r.left - 2, h = r.bottom - r.top - 2;
  // The divisions below use w - 1 and h - 1, which must not be 0.
  if (w < 2 || h < 2) return;
  GraphicPoint p;
  // The inverse of HandlePoint, rounded to the nearest: 73 columns out of 147 are 49.7 percent and
  // come back as 50, so a handle grabbed at its centre does not creep.
  p.x = std::clamp((int32_t)std::lround((pt.x - r.left - 1) * 100.0 / (w - 1)), 0, 100);
  p.y = std::clamp((int32_t)std::lround((pt.y - r.top - 1) * 100.0 / (h - 1)), 0, 100);
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    GraphicStyle& s = m_styles[m_nStyle];
    (m_nDragHandle == 1 ? s.point1 : s.point0) = p;
    // The plain style's one handle stands for both of its points.
    if (m_nStyle == GRAPHIC_PLAIN) s.point1 = s.point0;
  }
  // While dragging only the dialog's own drawing follows; the run is requested when the drag ends.
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

void CGraphicBackDlg::OnLButtonUp(POINT pt, uint32_t flags) {
  if (m_nDragHandle < 0) {
    CFilterDialog::OnLButtonUp(pt, flags);
    return;
  }
  if (CWindowHost* window = WindowHostOf(this)) window->ReleaseCapture(this);
  // Releasing the capture may have ended the drag already.
  if (m_nDragHandle >= 0) {
    m_nDragHandle = -1;
    RequestRun();
  }
}

void CGraphicBackDlg::OnCaptureLost() {
  // A drag broken off from outside keeps the handle where it was last and still gets its run.
  // Clearing m_nDragHandle first tells OnLButtonUp that the run has been requested.
  if (m_nDragHandle >= 0) {
    m_nDragHandle = -1;
    RequestRun();
  }
  CFilterDialog::OnCaptureLost();
}

void CGraphicBackDlg::OnLButtonDblClk(POINT pt, uint32_t flags) {
  const int32_t handle = HandleAt(pt);
  if (handle < 0) {
    CFilterDialog::OnLButtonDblClk(pt, flags);
    return;
  }
  GraphicStyle& s = m_styles[m_nStyle];
  const ColorBGRA16 chosen = ChooseColor(handle == 1 ? s.color1 : s.color0);
  // A cancelled picker leaves the colour and starts nothing.
  if (chosen.a == 0) return;
  {
    // The lock is taken for the change alone and not while the picker is open, so drawing is not
    // held up by the user's choice.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    (handle == 1 ? s.color1 : s.color0) = ColorBGRA16{chosen.b, chosen.g, chosen.r, 65535};
  }
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
  RequestRun();
}

int CGraphicBackDlg::OnSetCursor(POINT pt) {
  if (m_nDragHandle >= 0) {
    SetToolCursor(kCursorDrag);
    return 1;
  }
  // Tests the handles before the pad, in the same order as OnLButtonDown, so the cursor announces
  // what a click would do.
  if (HandleAt(pt) >= 0) {
    SetToolCursor(kCursorHandle);
    return 1;
  }
  if (Inside(m_padFrame, pt)) {
    SetToolCursor(kCursorPad);
    return 1;
  }
  return CFilterDialog::OnSetCursor(pt);
}

int CGraphicBackDlg::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_VALUE_CHANGED:
      if (msg.sender && (msg.sender == GetControl(kGraphicBlurId) || msg.sender == GetControl(kGraphicOpacityId))) {
        // Filling the sliders at the opening reports values the first run already has.
        const int32_t blur = m_nShadowBlur, opacity = m_nShadowOpacity;
        (void)UpdateData(1);
        if (blur != m_nShadowBlur || opacity != m_nShadowOpacity) RequestRun();
        return 1;
      }
      break;
    case SM_PANEL_ITEM_PRESSED:
      if (msg.sender == &m_stylePanel) {
        // A message with lParam 0 is consumed without changing the style.
        if (msg.lParam != 0) SelectStyle((int32_t)msg.wParam);
        return 1;
      }
      break;
    default: break;
  }
  return CFilterDialog::OnNotify(msg);
}

// ---------------------------------------------------------------------------------------
// Drawing (render thread, under the lock)

int CGraphicBackDlg::Draw(uint32_t tick) {
  // Sampled before the base class draws, so the previews below do not depend on what it does with
  // the flag.
  const int full = m_fullRedraw.load();
  int changed = CFilterDialog::Draw(tick);
  if (!full || m_canvas.IsEmpty()) return changed;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  DrawStylePreview();
  DrawShadowPad();
  return 1;
}

void CGraphicBackDlg::DrawStylePreview() {
  const RECT r = PreviewRect();
  if (r.right - r.left < 3 || r.bottom - r.top < 3) return;
  // The style is painted one pixel further in, so the rim of this black fill remains as the
  // outline. If the style image cannot be created, the area stays black and the handles are still
  // drawn.
  FillRect8(m_canvas, r, 0);
  ImageBGRA16 style;
  if (style.Create(r.right - r.left - 2, r.bottom - r.top - 2)) {
    RenderGraphicStyle(m_nStyle, m_styles[m_nStyle], &style);
    for (int32_t y = 0; y < style.height; y++) {
      const int32_t cy = r.top + 1 + y;
      if (cy < 0 || cy >= m_canvas.height) continue;
      const int32_t x0 = std::max<int32_t>(0, r.left + 1), x1 = std::min<int32_t>(m_canvas.width, r.left + 1 + style.width);
      if (x1 > x0) ConvertBGRA16PixelsToBGRA8(style.Pixel(x0 - r.left - 1, y), m_canvas.Pixel(x0, cy), x1 - x0);
    }
    style.Free();
  }
  const GraphicStyle& s = m_styles[m_nStyle];
  const POINT h0 = HandlePoint(0);
  if (m_nStyle != GRAPHIC_PLAIN) {
    const POINT h1 = HandlePoint(1);
    // The line gets a copy, so h0 is still the centre of the handle drawn after it.
    POINT pen = h0;
    DrawLineAA(m_canvas, pen, h1.x, h1.y, MakeColorWord(255, 255, 255), 12, 0, 200);
    DrawHandle(h0, s.color0);
    DrawHandle(h1, s.color1);
  } else {
    DrawHandle(h0, s.color0);
  }
  InvalidateRect(m_previewFrame, 1);
}

void CGraphicBackDlg::DrawHandle(POINT at, ColorBGRA16 color) {
  const uint16_t px[4] = {color.b, color.g, color.r, 0xFFFF};
  uint8_t q[4];
  ConvertBGRA16PixelsToBGRA8(px, q, 1);
  const RECT r{at.x - kHandleHalf, at.y - kHandleHalf, at.x + kHandleHalf + 1, at.y + kHandleHalf + 1};
  const RECT c = Intersect(r, RECT{0, 0, m_canvas.width, m_canvas.height});
  for (int32_t y = c.top; y < c.bottom; y++)
    for (int32_t x = c.left; x < c.right; x++) {
      uint8_t* p = m_canvas.Pixel(x, y);
      std::memcpy(p, q, 3);
      p[3] = 255;
    }
  // Weighs green 6, red 3 and blue 1, as q holds B, G, R. Pure red gives 76 and gets a white edge,
  // pure green gives 153 and gets a black one, so the handle stands out from its own colour.
  const int32_t grey = (6 * q[1] + 3 * q[2] + q[0]) / 10;
  const uint8_t edge = grey < 129 ? 255 : 0;
  const uint8_t bgr[3] = {edge, edge, edge};
  // Gets the unclipped square, because clipping it first would draw a false edge along the border
  // of the canvas.
  Outline8(m_canvas, r, bgr);
}

void CGraphicBackDlg::DrawShadowPad() {
  FillRect8(m_canvas, m_padFrame, 0);
  const int32_t mx = (m_padFrame.left + m_padFrame.right) / 2, my = (m_padFrame.top + m_padFrame.bottom) / 2;
  const RECT square{mx - kGraphicPadSquare / 2, my - kGraphicPadSquare / 2, mx + kGraphicPadSquare / 2,
                    my + kGraphicPadSquare / 2};
  const uint8_t light[3] = {230, 230, 230};
  Outline8(m_canvas, Intersect(square, m_padFrame), light);
  // A 3 x 3 mark at the offset from the pad's middle, the reverse of the sum in OnLButtonDown. It
  // is cut at the pad's edge so that it does not paint over neighbouring controls.
  const RECT marker = Intersect(RECT{mx + m_ptShadowOffset.x - 1, my + m_ptShadowOffset.y - 1, mx + m_ptShadowOffset.x + 2,
                                     my + m_ptShadowOffset.y + 2},
                                m_padFrame);
  FillRect8(m_canvas, marker, 200);
  InvalidateRect(m_padFrame, 1);
}

int RunGraphicBackDialog(CQWDoc* doc, ImageBGRA16* cutImage) {
  if (!doc || !cutImage) return 0;
  CGraphicBackDlg dlg;
  if (!dlg.SetSourceImage(doc)) return 0;
  // Borrowed, not copied: the caller's picture must last until the dialog has closed. OnInitDialog
  // refuses to open without it, so it is set before Create.
  dlg.m_pCutImage = cutImage;
  RECT r{};
  if (!dlg.Create(kGraphicBackTemplate, &r)) return 0;
  const int result = dlg.DoModal();
  dlg.Destroy(0);
  return result;
}
