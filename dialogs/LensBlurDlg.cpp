/*
 * Turns the slider values, the chosen aperture shape and the depth mode into a blur job on the
 * live layer. Changes to the controls ask for a run; RunAlgorithm then goes through FillParams,
 * which rebuilds the aperture mask and, outside plain mode, a map of blur diameters, before
 * StartJob is given the record. Record and masks are members of the dialog, so they have to
 * outlive the job and stay unchanged while it works. The focus point and horizon are kept in
 * thousandths, which lets one click steer both the small guide and the full-size map.
 */
#include "dialogs/LensBlurDlg.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"
#include "dialogs/SharpenDlg.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"
#include "platform/Window.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Used by FillParams to turn the rotation slider's degrees into radians.
constexpr double kPi = 3.1415926536;
constexpr uint32_t kGuideLight = 0xFFE6E6E6u;
constexpr uint32_t kGuideGrey = 0xFF808080u;
constexpr int32_t kPreviewOpacity = 64;  // of 256
constexpr const char16_t* kDepthKeys[3] = {u"depthPlain", u"depthTunnel", u"depthHorizon"};

// Slider ranges and start values.
constexpr int32_t kRadiusMin = 1, kRadiusMax = 64, kRadiusStart = 8;
// The focus range reaches below zero on purpose: LensBlurDiameter adds 30 after scaling, so even
// -10 gives a positive focus term of 5.
constexpr int32_t kFocusMin = -10, kFocusMax = 100;

// The distance of p from f along one axis (thousandths) as a depth 0..255: a share of the way
// from f to the edge on that side.
int32_t AxisDepth(int32_t p, int32_t f) {
  // Both divisors stay positive for f in 0..1000: the first branch needs p < f, so f is at least
  // 1, and 1001 - f is at least 1 even at the far edge. With f = 500, p = 250 gives 0.5 and a
  // depth of 127; p = 750 gives 250 / 501 and also 127.
  const double d = p < f ? (double)(f - p) / f : (double)(p - f) / (1001 - f);
  return (int32_t)(d * 255);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The depth map

int32_t LensDepthValue(int32_t mode, int32_t x, int32_t y, int32_t fx, int32_t fy, int32_t horizon) {
  // The larger of the two axis shares makes the lines of equal depth rectangles around the focus
  // point, which is the shape DrawGuide draws for this mode.
  if (mode == kDepthTunnel) return std::max(AxisDepth(x, fx), AxisDepth(y, fy));
  // Rows above the horizon have depth 0. With the horizon at 500, y = 750 gives 250 / 501 * 255,
  // cut to 127; the 1001 keeps the divisor from reaching zero at a horizon of 1000.
  if (mode == kDepthHorizon) return y < horizon ? 0 : (int32_t)((double)(y - horizon) / (1001 - horizon) * 255);
  return 0;
}

// The blur follows the ratio of two positive terms, not their difference. With focus 0, f is 30;
// depth 0 gives g = 285, a ratio of 9.5 and a share of 0.85, so radius 8 yields 13.6, rounded to
// 14. Depth 255 gives g = 30, a ratio of 1 and no blur. Ratios of 11 and more are capped at the
// full 2 * radius.
int32_t LensBlurDiameter(int32_t depth, int32_t focus, double radius) {
  const int32_t f = focus * 255 / 100 + 30;  // the division truncates toward zero
  // Runs from 285 down to 30 as the depth rises from 0 to 255, so neither the ratio nor its
  // divisor can become zero. A larger focus value therefore puts the sharp zone at a smaller
  // depth.
  const int32_t g = 285 - depth;
  const double q = (double)std::max(f, g) / std::min(f, g);
  return (int32_t)(radius * 2 * std::min((q - 1) / 10, 1.0) + 0.5);
}

// Builds the map from three small tables, one of diameters by depth and one of depths for each
// axis, so that the pixel loop only does lookups. Depth modes other than tunnel and horizon give
// depth 0 everywhere and thus one uniform diameter.
int BuildLensDepthMap(ImageMask8* map, int32_t w, int32_t h, int32_t mode, int32_t fx, int32_t fy, int32_t horizon,
                      int32_t focus, double radius) {
  if (!map || w <= 0 || h <= 0) return 0;
  // A map that already has the right size is reused and fully overwritten, so repeated runs on the
  // same layer do not allocate it again.
  if ((map->IsEmpty() || map->width != w || map->height != h) && !map->Create(w, h))
    return platform::Fail("memory", "no memory for the depth map", ENOMEM);
  uint8_t diameter[256];
  // A depth has just 256 values, so the division and rounding are done once for each. The clamp
  // protects the narrowing to a byte; the slider's largest radius of 64 gives at most 128.
  for (int32_t v = 0; v < 256; v++) diameter[v] = (uint8_t)std::clamp(LensBlurDiameter(v, focus, radius), 0, 255);
  // The depth is the larger of a column's and a row's share, so each is worked out once.
  std::vector<uint8_t> columns, rows;
  if (!platform::TryResize(columns, (size_t)w) || !platform::TryResize(rows, (size_t)h)) return 0;
  for (int32_t c = 0; c < w; c++) {
    // Maps columns to 0..999: column 300 of 1200 becomes 250. The 64-bit product keeps wide
    // pictures from overflowing.
    const int32_t x = (int32_t)((int64_t)c * 1000 / w);
    columns[(size_t)c] = (uint8_t)(mode == kDepthTunnel ? AxisDepth(x, fx) : 0);
  }
  for (int32_t r = 0; r < h; r++) {
    const int32_t y = (int32_t)((int64_t)r * 1000 / h);
    // The horizon depth depends on the row alone, so zeros are passed for x and the focus point.
    rows[(size_t)r] = (uint8_t)(mode == kDepthTunnel    ? AxisDepth(y, fy)
                                : mode == kDepthHorizon ? LensDepthValue(mode, 0, y, 0, 0, horizon)
                                                        : 0);
  }
  // Rows can be filled in parallel because each one writes its own part of the map and the three
  // tables are only read. The captured references require ParallelFor to finish before the tables
  // go out of scope.
  platform::ParallelFor(0, h, 16, [&](int64_t r0, int64_t r1) {
    for (int64_t r = r0; r < r1; r++) {
      uint8_t* out = map->Row((int)r);
      const uint8_t rowDepth = rows[(size_t)r];
      // In tunnel mode this maximum equals LensDepthValue for the pixel. In the other modes the
      // column table is zero, so the row's depth passes through unchanged.
      for (int32_t c = 0; c < w; c++) out[c] = diameter[std::max(rowDepth, columns[(size_t)c])];
    }
  });
  return 1;
}

// ---------------------------------------------------------------------------------------
// The dialog

CLensBlurDlg::CLensBlurDlg() = default;

CLensBlurDlg::~CLensBlurDlg() {
  m_depthMap.Free();
  m_apertureMask.Free();
  m_apertures.Free();
  m_depthPreview.Free();
}

// The depth menu is created on the render window and never added as a child, so it is destroyed
// here explicitly, ahead of the base class.
void CLensBlurDlg::Destroy(int flag) {
  m_depthMenu.Destroy(flag);
  CFilterDialog::Destroy(flag);
}

int CLensBlurDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  // A control of another class makes the cast null, so the one test below catches both a missing
  // control and one of the wrong kind.
  m_pRadius = dynamic_cast<CSliderSprite*>(GetControl(kLensRadiusId));
  m_pHighlight = dynamic_cast<CSliderSprite*>(GetControl(kLensHighlightId));
  m_pFocus = dynamic_cast<CSliderSprite*>(GetControl(kLensFocusId));
  m_pRotation = dynamic_cast<CSliderSprite*>(GetControl(kLensRotationId));
  m_pDepthButton = dynamic_cast<CSButton*>(GetControl(kLensDepthButtonId));
  CDialogControl* shapePlace = GetControl(kLensShapePlaceId);
  CDialogControl* depthArea = GetControl(kLensDepthAreaId);
  if (!m_pRadius || !m_pHighlight || !m_pFocus || !m_pRotation || !m_pDepthButton || !shapePlace || !depthArea)
    return platform::Fail("dialog", "the lens blur template lacks a control");
  SetSliderDirect(m_pRadius, kRadiusMin, kRadiusMax, kRadiusStart, 1, u"");
  SetSliderDirect(m_pHighlight, 0, 100, 0, 1, u"");
  SetSliderDirect(m_pRotation, 0, 360, 0, 1, u"");
  SetSliderDirect(m_pFocus, kFocusMin, kFocusMax, 0, 1, u"");
  // This control is optional: it is hidden when the template has it, and its absence is no error.
  if (CDialogControl* more = GetControl(kLensMoreShapesId)) more->ShowSprite(0);
  m_pDepthButton->m_dropDownArrow = 1;

  // The aperture shapes: twelve cells in two rows of six.
  SkinRenderer& skin = GetSkinRenderer();
  const std::u16string path = skin.MakeSkinFilePath(u"aperture.png");
  // A strip with fewer than twelve cells is refused here, since the loop below and FillParams
  // fetch cells by index up to kApertureCount - 1.
  if (path.empty() || !m_apertures.LoadStrip(path.c_str(), LENS_APERTURE_SIZE) || m_apertures.Count() < kApertureCount)
    return platform::Fail("dialog", "the aperture pictures cannot be loaded");
  const RECT place = shapePlace->Bounds();
  shapePlace->ShowSprite(0);
  // The largest square cell that fits six across and two down. A place of 200 x 70 gives min(33,
  // 35) = 33, so the panel is 198 wide and starts one pixel in from the left.
  const int32_t m = std::min((place.right - place.left) / 6, (place.bottom - place.top) / 2);
  m_nIconCell = m;
  // The panel holds its two rows of six and nothing more, centred on its place.
  const int32_t left = place.left + std::max(0, (int32_t)(place.right - place.left - 6 * m) / 2);
  const RECT pr{left, place.top, left + 6 * m, place.top + 2 * m};
  if (!m_aperturePanel.Create(this, nullptr, kLensPanelId, pr, 2)) return 0;
  AddChild(&m_aperturePanel);
  for (int32_t i = 0; i < kApertureCount; i++) {
    ImageBGRA8 icon;
    // The picture is four pixels smaller than its cell. Cells of four pixels or less would leave
    // no picture, so they count as a failure.
    const int made = m > 4 && m_apertures.Get(i)->ResampleTo(&icon, m - 4, m - 4, 3);
    const int32_t x = (i % 6) * m, y = (i / 6) * m;
    const int added = made && m_aperturePanel.AddItem(i, RECT{x, y, x + m, y + m}, 2, nullptr, nullptr, &icon, nullptr);
    // Freed before the result is tested, so the failure return leaves no pixels behind.
    icon.Free();
    if (!added) return platform::Fail("dialog", "an aperture button cannot be made");
  }
  if (!m_depthMenu.Create(nullptr, m_renderWindow, kLensDepthMenuId, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;

  // The photo as it looks, small, under the depth guide.
  m_depthRect = depthArea->Bounds();
  depthArea->ShowSprite(0);
  const int32_t aw = m_depthRect.right - m_depthRect.left, ah = m_depthRect.bottom - m_depthRect.top;
  ImageBGRA16 flat;
  ImageBGRA8 small;
  // The conditions run left to right and stop at the first failure, so nothing is flattened
  // without a document or for an empty area. The flattened 16-bit picture is needed just for this
  // one reduction.
  const int shown = m_pDoc && aw > 0 && ah > 0 && m_pDoc->Flatten(&flat, ~0ull) && flat.ResampleToBGRA8(&small, aw, ah, 2);
  flat.Free();
  if (!shown) {
    small.Free();
    return platform::Fail("dialog", "the photo cannot be shown in the depth area");
  }
  {
    // Draw reads the preview under the same lock. On this path small is not freed: its pixels now
    // belong to m_depthPreview, which the destructor releases.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_depthPreview.Free();
    m_depthPreview = small;
  }
  UpdateControls();
  RequestRun();
  return 1;
}

// Brings the controls in line with the members, so callers change the member first. It requests no
// run itself; SetDepthMode and ChooseAperture do that afterwards.
void CLensBlurDlg::UpdateControls() {
  if (m_pDepthButton) {
    m_pDepthButton->SetCaption(LookupString(kDepthKeys[std::clamp(m_nDepthMode.load(), 0, 2)]));
    m_pDepthButton->m_fullRedraw = 1;
    m_pDepthButton->InvalidateRect(RECT{}, 1);
  }
  for (int32_t i = 0; i < kApertureCount; i++) m_aperturePanel.SetItemChecked(i, i == m_nAperture);
  m_aperturePanel.m_fullRedraw = 1;
  m_aperturePanel.InvalidateRect(RECT{}, 1);
  // Plain mode passes no diameter map, so the focus value would have no effect there.
  EnableControl(kLensFocusId, m_nDepthMode > kDepthPlain);
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

void CLensBlurDlg::SetDepthMode(int32_t mode) {
  m_nDepthMode = std::clamp(mode, kDepthPlain, kDepthHorizon);
  UpdateControls();
  RequestRun();
}

void CLensBlurDlg::ChooseAperture(int32_t index) {
  // An index outside the shapes is ignored and keeps the current choice, unlike SetDepthMode,
  // which clamps.
  if (index < 0 || index >= kApertureCount) return;
  m_nAperture = index;
  UpdateControls();
  RequestRun();
}

void CLensBlurDlg::ShowDepthMenu() {
  // The entries are added at the first opening only; without the flag each opening would append
  // them again.
  if (!m_bMenuFilled) {
    for (int32_t mode = 0; mode < 3; mode++)
      (void)m_depthMenu.AppendItem(nullptr, kLensDepthCmdFirst + mode, LookupString(kDepthKeys[mode]));
    m_bMenuFilled = 1;
  }
  CWindowHost* window = WindowHostOf(this);
  if (!window || !m_pDepthButton) return;
  window->TrackPopupMenu(&m_depthMenu, m_pDepthButton->ClientToWindowPoint(POINT{m_pDepthButton->Width(), 0}), 1, 1,
                         this);
}

// The order matters: the radius is stored first because the depth map is computed from it. On a 0
// return the record may be partly filled, so RunAlgorithm starts no job with it.
int CLensBlurDlg::FillParams() {
  const ImageBGRA8* cell = m_apertures.Get(m_nAperture);
  if (!cell || !m_apertureMask.FromChannel(cell, 1)) return 0;
  m_params.aperture = &m_apertureMask;
  m_params.radius = SliderValue(m_pRadius);
  m_params.highlight = SliderWhole(m_pHighlight);
  // Degrees to radians plus half a turn: 90 degrees becomes pi / 2 + pi, about 4.71.
  m_params.rotation = SliderWhole(m_pRotation) * 2 * kPi / 360 + kPi;
  // Cleared on each call, so a map left from a depth mode is not used after the switch to plain.
  m_params.diameterMap = nullptr;
  if (m_nDepthMode == kDepthPlain) return 1;
  // The map takes the live layer's size, so each of its entries belongs to one layer pixel.
  if (!m_pLive || !BuildLensDepthMap(&m_depthMap, m_pLive->width, m_pLive->height, m_nDepthMode, m_nFocusX,
                                     m_nFocusY, m_nHorizon, SliderWhole(m_pFocus), m_params.radius))
    return 0;
  m_params.diameterMap = &m_depthMap;
  return 1;
}

void CLensBlurDlg::RunAlgorithm() {
  (void)UpdateData(1);
  if (!m_pRadius || !m_pLive || m_before.IsEmpty()) return;
  // Only here, with no job of this dialog running, are the masks rewritten.
  if (!FillParams()) return;
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

void CLensBlurDlg::OnOK() {
  CFilterDialog::OnOK();
  // The step is recorded after the base class has finished, and only for a result of 1. A failed
  // push is reported but does not change that result.
  if (m_result.load() != 1 || !m_bRecordHistory || !m_pHistory) return;
  // The record points into this dialog: a plain layer step that nothing replays.
  if (!m_pHistory->Push(kHistoryLayer, -1, LookupString(u"hisLensBlur"), 0, 0, nullptr, 0))
    platform::Fail("history", "the lens blur step could not be recorded");
}

// After an apply the radius drops to its minimum of 1, not to the opening value of 8, and rotation
// and highlight go to 0. Focus, aperture, depth mode and guide positions are kept.
void CLensBlurDlg::OnApply() {
  CFilterDialog::OnApply();
  m_pRadius->SetPosition(1, 1);
  m_pRotation->SetPosition(0, 1);
  m_pHighlight->SetPosition(0, 1);
  UpdateControls();
}

// ---------------------------------------------------------------------------------------
// The depth area

int CLensBlurDlg::Draw(uint32_t tick) {
  // Read before the base class draws, so the decision below does not depend on what that call does
  // to the flag.
  const int full = m_fullRedraw.load();
  int changed = CFilterDialog::Draw(tick);
  if (!full || m_canvas.IsEmpty()) return changed;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (m_depthPreview.IsEmpty()) return changed;
  // The opaque fill comes first because the photo is blended at 64 of 256, a quarter. Without it
  // successive redraws would pile up and old guide lines would shine through.
  FillRectAlpha(m_canvas, m_depthRect, GetSkinRenderer().ThemeColor(5) | 0xFF000000u, 255);
  BlendImage(m_canvas, m_depthPreview, m_depthRect.left, m_depthRect.top, 1, nullptr, kPreviewOpacity);
  DrawGuide();
  return 1;
}

void CLensBlurDlg::DrawGuide() {
  const RECT a{m_depthRect.left + 2, m_depthRect.top + 2, m_depthRect.right - 2, m_depthRect.bottom - 2};
  // One less than the pixel count, so that 1000 lands on the last pixel inside: an inner width of
  // 200 gives w = 199.
  const int32_t w = a.right - a.left - 1, h = a.bottom - a.top - 1;
  if (w <= 0 || h <= 0) return;
  // Thousandths of the area to canvas pixels.
  const auto px = [&](double x) { return (int32_t)(a.left + x * w / 1000 + 0.5); };
  const auto py = [&](double y) { return (int32_t)(a.top + y * h / 1000 + 0.5); };
  const auto line = [&](double x0, double y0, double x1, double y1, uint32_t colour) {
    POINT pen{px(x0), py(y0)};
    DrawLineAA(m_canvas, pen, px(x1), py(y1), colour, 10, 0, 255);
  };
  switch (m_nDepthMode.load()) {
    case kDepthPlain:
      // Five lines each way at sixths of the area make a plain grid of 6 x 6 fields.
      for (int k = 1; k <= 5; k++) {
        line(k * 1000.0 / 6, 0, k * 1000.0 / 6, 1000, kGuideLight);
        line(0, k * 1000.0 / 6, 1000, k * 1000.0 / 6, kGuideLight);
      }
      break;
    case kDepthTunnel: {
      const double fx = m_nFocusX.load(), fy = m_nFocusY.load();
      // Draws five frames with sides of 0.6, 0.36, 0.216, about 0.13 and 0.078 of the area; the
      // next, 0.047, ends the loop. Each frame holds the focus point at the same relative place as
      // the whole area does, so it never crosses the border. With fx = 500 the first runs from 200
      // to 800.
      for (double c = 0.6; c > 0.05; c *= 0.6) {
        const double x0 = fx * (1 - c), y0 = fy * (1 - c), x1 = x0 + 1000 * c, y1 = y0 + 1000 * c;
        line(x0, y0, x1, y0, kGuideGrey);
        line(x1, y0, x1, y1, kGuideGrey);
        line(x1, y1, x0, y1, kGuideGrey);
        line(x0, y1, x0, y0, kGuideGrey);
      }
      for (const double cx : {0.0, 1000.0})
        for (const double cy : {0.0, 1000.0}) line(fx, fy, cx, cy, kGuideLight);
      break;
    }
    case kDepthHorizon: {
      const double hz = m_nHorizon.load();
      for (double x = 0.6;; x *= 0.6) {
        // Once the share falls below 0.05 it is set to 0, so the last line lies exactly on the
        // horizon. With the horizon at 500 the lines fall at 800, 680, 608 and so on, closing up
        // toward 500.
        const double t = x < 0.05 ? 0 : x;
        const double y = hz * (1 - t) + 1000 * t;
        line(0, y, 1000, y, kGuideGrey);
        if (t == 0) break;
      }
      line(500, hz, 0, 1000, kGuideLight);
      line(500, hz, 1000, 1000, kGuideLight);
      break;
    }
    default: break;
  }
}

void CLensBlurDlg::OnMouseMove(POINT pt, uint32_t flags) {
  CFilterDialog::OnMouseMove(pt, flags);
  // Set after the base class has handled the move, so the hand has the last word over the depth
  // area; during a drag the cursor is left alone.
  if (!Dragging() && m_nDepthMode != kDepthPlain && PtInRect(m_depthRect, pt))
    if (CWindowHost* window = WindowHostOf(this)) window->SetCursor(platform::StandardCursor::Hand);
}

int CLensBlurDlg::OnSetCursor(POINT pt) {
  if (m_nDepthMode != kDepthPlain && PtInRect(m_depthRect, pt)) {
    if (CWindowHost* window = WindowHostOf(this)) window->SetCursor(platform::StandardCursor::Hand);
    return 1;
  }
  return CFilterDialog::OnSetCursor(pt);
}

void CLensBlurDlg::OnLButtonDown(POINT pt, uint32_t flags) {
  const RECT r = m_depthRect;
  // A press that arrives with the captured flag belongs to a drag in progress and goes to the base
  // class.
  if (!(flags & MOUSE_FLAG_CAPTURED) && m_nDepthMode != kDepthPlain && PtInRect(r, pt)) {
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    if (m_nDepthMode == kDepthTunnel) {
      // A hit means the rectangle is not empty, so w and h are not zero. In an area 204 wide, a
      // click 51 pixels from the left gives 250.
      m_nFocusX = (pt.x - r.left) * 1000 / w;
      m_nFocusY = (pt.y - r.top) * 1000 / h;
    } else {
      m_nHorizon = (pt.y - r.top) * 1000 / h;
    }
    m_fullRedraw = 1;
    InvalidateRect(RECT{}, 1);
    RequestRun();
    return;
  }
  CFilterDialog::OnLButtonDown(pt, flags);
}

int CLensBlurDlg::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    // Slider changes also go on to the base class, while the menu, panel and depth button cases
    // return 1 and end there.
    case SM_VALUE_CHANGED:
      if (msg.sender && (msg.sender == m_pRadius || msg.sender == m_pHighlight || msg.sender == m_pFocus ||
                         msg.sender == m_pRotation))
        RequestRun();
      break;
    case SM_MENU_COMMAND:
      if (msg.sender == &m_depthMenu && msg.wParam >= (uint64_t)kLensDepthCmdFirst &&
          msg.wParam <= (uint64_t)kLensDepthCmdLast) {
        // Command 201 minus 200 gives mode 1, the tunnel.
        SetDepthMode((int32_t)msg.wParam - kLensDepthCmdFirst);
        return 1;
      }
      break;
    case SM_PANEL_ITEM_CLICKED:
      if (msg.sender == &m_aperturePanel) {
        // The range is tested on the unsigned value before the cast, so a huge number cannot turn
        // into a valid index. The message counts as handled either way.
        if (msg.wParam < (uint64_t)kApertureCount) ChooseAperture((int32_t)msg.wParam);
        return 1;
      }
      break;
    case SM_BUTTON_CLICKED:
      if (msg.wParam == (uint64_t)kLensDepthButtonId) {
        ShowDepthMenu();
        return 1;
      }
      break;
    default: break;
  }
  return CFilterDialog::OnNotify(msg);
}

int RunLensBlurDialog() { return RunModalDialog<CLensBlurDlg>(kLensBlurTemplate); }
