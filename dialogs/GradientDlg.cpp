/*
 * Drives a graduated filter that either changes exposure between black and white or tints between
 * two chosen colours. Slider, colour bar and mode changes request a run; RunAlgorithm then redraws
 * the round diagram, packs the settings with FillParams and starts a job from m_before into
 * m_pLive. The blender owns the current colours and the fade's shares, while the dialog keeps the
 * colour mode's pair aside when black and white takes over. Writes to the blender's colours are
 * made under its lock, and the diagram is exchanged under the dialog's.
 */
#include "dialogs/GradientDlg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "algorithms/framework/ReplayableSteps.h"
#include "app/AppResources.h"
#include "core/PixelConvert.h"
#include "dialogs/SharpenDlg.h"
#include "platform/Failure.h"
#include "ui/controls/CheckBox.h"

namespace {

// Channels are listed in the order blue, green, red, alpha.
constexpr ColorBGRA16 kBlack{0, 0, 0, 65535};
constexpr ColorBGRA16 kNearWhite{65525, 65525, 65525, 65535};
constexpr ColorBGRA16 kWhite{65535, 65535, 65535, 65535};
constexpr ColorBGRA16 kRed{0, 0, 65535, 65535};
constexpr ColorBGRA16 kBlue{65535, 0, 0, 65535};

// Converts one colour for the screen. Alpha is forced to opaque on both sides, so a stored
// transparency does not affect swatches or the diagram.
void Display(ColorBGRA16 c, uint8_t out[4]) {
  const uint16_t px[4] = {c.b, c.g, c.r, 0xFFFF};
  ConvertBGRA16PixelsToBGRA8(px, out, 1);
  out[3] = 255;
}

void ToPixel(ColorBGRA16 c, uint16_t out[4]) {
  out[0] = c.b;
  out[1] = c.g;
  out[2] = c.r;
  out[3] = c.a;
}

}  // namespace

CGradientDlg::CGradientDlg() {
  m_params.size = sizeof(GradientFilterParams);
  m_algorithm.m_params.size = sizeof(GradientFilterParams);
}

CGradientDlg::~CGradientDlg() {
  m_diagram.Free();
  for (ImageBGRA8& s : m_swatches) s.Free();
}

// Looks up the template's controls and replaces its three placeholders: each one lends its
// rectangle and is then hidden, and the colour bar, colour panel or diagram takes its place. Any
// failure returns 0.
int CGradientDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  m_pExposure = dynamic_cast<CSliderSprite*>(GetControl(kGradientExposureId));
  m_pAmount = dynamic_cast<CSliderSprite*>(GetControl(kGradientAmountId));
  m_pRotation = dynamic_cast<CSliderSprite*>(GetControl(kGradientRotationId));
  CDialogControl* barPlace = GetControl(kGradientBarPlaceId);
  CDialogControl* panelPlace = GetControl(kGradientColorPlaceId);
  CDialogControl* diagramPlace = GetControl(kGradientDiagramPlaceId);
  if (!m_pExposure || !m_pAmount || !m_pRotation || !barPlace || !panelPlace || !diagramPlace)
    return platform::Fail("dialog", "the gradient template lacks a control");
  // Exposure bias in tenths of a stop: -1.0..1.0 Ev, -1.0 at start.
  SetSliderDirect(m_pExposure, -10, 10, -10, 10, u"Ev");
  SetSliderDirect(m_pAmount, 1, 100, 50, 1, u"");
  SetSliderDirect(m_pRotation, 0, 360, 0, 1, u"");

  m_diagramRect = diagramPlace->Bounds();
  diagramPlace->ShowSprite(0);

  barPlace->ShowSprite(0);
  if (!m_blender.Create(this, nullptr, kGradientBarId, barPlace->Bounds(), 2)) return 0;
  AddChild(&m_blender);

  const RECT pr = panelPlace->Bounds();
  panelPlace->ShowSprite(0);
  if (!m_colorPanel.Create(this, nullptr, kGradientPanelId, pr, 2)) return 0;
  AddChild(&m_colorPanel);
  const int32_t w = pr.right - pr.left, h = pr.bottom - pr.top;
  // The panel is split in two. At an odd width the right half gets the spare pixel: 101 gives 50
  // and 51.
  if (!m_colorPanel.AddItem(kGradientFromItem, RECT{0, 0, w / 2, h}, 1, LookupString(u"GradientFrom"), nullptr,
                            nullptr, nullptr) ||
      !m_colorPanel.AddItem(kGradientToItem, RECT{w / 2, 0, w, h}, 1, LookupString(u"GradientTo"), nullptr, nullptr,
                            nullptr))
    return 0;
  m_colorPanel.m_layout = CPanelSprite::kLayoutStacked;

  // Comes after the bar and panel have been created, because it writes to both.
  UpdateControls();
  RequestRun();
  return 1;
}

// Derives the swatches, the two mode boxes and the enabled state from m_nMode and the blender's
// colours. Call it after changing either, since the controls do not follow by themselves.
void CGradientDlg::UpdateControls() {
  const ColorBGRA16 colors[2] = {m_blender.m_start, m_blender.m_end};
  constexpr int32_t ids[2] = {kGradientFromItem, kGradientToItem};
  for (int i = 0; i < 2; i++) {
    ImageBGRA8& s = m_swatches[i];
    // The swatch buffers are made on the first call and reused later. If one cannot be made, its
    // item is left without an update.
    if (s.width != 30 || s.height != 10 || s.IsEmpty()) {
      if (!s.Create(30, 10)) continue;
    }
    uint8_t q[4];
    Display(colors[i], q);
    for (int32_t y = 0; y < 10; y++)
      for (int32_t x = 0; x < 30; x++) std::memcpy(s.Pixel(x, y), q, 4);
    m_colorPanel.SetItemImage(ids[i], &s);
  }
  // The two check boxes act as a radio pair because both are written from the same mode.
  if (auto* bw = dynamic_cast<CSCheckBox*>(GetControl(kGradientBlackWhiteId))) {
    bw->m_checkState = m_nMode == 1;
    bw->m_fullRedraw = 1;
    bw->InvalidateRect(RECT{}, 1);
  }
  if (auto* colour = dynamic_cast<CSCheckBox*>(GetControl(kGradientColorId))) {
    colour->m_checkState = m_nMode == 0;
    colour->m_fullRedraw = 1;
    colour->InvalidateRect(RECT{}, 1);
  }
  // Exposure belongs to black and white, and the two colour items to colour mode.
  EnableControl(kGradientExposureId, m_nMode == 1);
  m_colorPanel.EnableItem(kGradientFromItem, m_nMode == 0);
  m_colorPanel.EnableItem(kGradientToItem, m_nMode == 0);
  m_colorPanel.m_fullRedraw = 1;
  m_blender.MarkRedraw();
}

void CGradientDlg::SetMode(int32_t mode) {
  {
    // Both colours change under one lock, so a reader that takes it cannot see one old and one
    // new. It is released before the controls are updated and the run requested.
    std::lock_guard<std::recursive_mutex> g(m_blender.m_lock);
    if (mode == 1) {
      // Whatever the colours are now is what colour mode comes back to.
      m_keptStart = m_blender.m_start;
      m_keptEnd = m_blender.m_end;
      m_blender.m_start = kBlack;
      m_blender.m_end = kWhite;
    } else {
      m_blender.m_start = m_keptStart;
      m_blender.m_end = m_keptEnd;
    }
  }
  m_nMode = mode;
  UpdateControls();
  RequestRun();
}

// Paints a checkerboard with a ring and, inside it, the filter laid over the board. The work goes
// into a local image, so the lock is needed just for the exchange at the end.
void CGradientDlg::DrawDiagram() {
  const int32_t W = m_diagramRect.right - m_diagramRect.left, H = m_diagramRect.bottom - m_diagramRect.top;
  if (W <= 0 || H <= 0) return;
  ImageBGRA8 img;
  if (!img.Create(W, H)) return;  // simply not drawn
  int32_t s1, s2, s3;
  m_blender.GetShares(&s1, &s2, &s3);
  uint8_t a8[4], b8[4];
  Display(m_blender.m_start, a8);
  Display(m_blender.m_end, b8);
  // Half the shorter side less 5 pixels, so the ring stays inside the rectangle. A 100 x 80 area
  // gives 35.
  const double R = std::min(W, H) / 2 - 5;
  const double theta = SliderWhole(m_pRotation) * 3.14159265359 / 180;
  const double cs = std::cos(theta), sn = std::sin(theta);
  const int32_t amount = SliderWhole(m_pAmount);
  // Weight of the filter out of 255. At amount 50 it is 75 in black and white and 50 in colour;
  // even at 100 it reaches 150, so the board still shows through.
  const int32_t alpha = m_nMode == 1 ? amount * 3 / 2 : amount;
  int32_t light = 220, dark = 100;
  const int32_t t = m_pExposure ? m_pExposure->m_value.load() : 0;  // the value in tenths
  if (m_nMode == 1 && t != 0) {
    // Brightens or darkens the board inside the disc. At -1.0 Ev, t is -10, u is 0.5 and the
    // squares become 110 and 50; at +1.0 Ev, u is 2 and they become 255, after capping, and 200.
    const double u = t < 1 ? 1 + t / 20.0 : 1 + t / 10.0;
    light = std::min((int32_t)(u * 220), 255);
    dark = std::min((int32_t)(u * 100), 255);
  }
  for (int32_t y = 0; y < H; y++) {
    for (int32_t x = 0; x < W; x++) {
      // Squares of 10 x 10 pixels, alternating in both directions.
      const bool odd = ((x / 10) + (y / 10)) % 2 == 1;
      const double dx = x - W / 2, dy = y - H / 2;
      const double dist = std::sqrt(dx * dx + dy * dy);
      uint8_t* p = img.Pixel(x, y);
      uint8_t g = odd ? 0x64 : 0xDC;
      p[0] = p[1] = p[2] = g;
      p[3] = 255;
      // The ring covers 1.5 pixels to each side of the radius. Pixels beyond it keep the plain
      // board colour.
      if (std::fabs(dist - R) <= 1.5) {
        p[0] = p[1] = p[2] = 0x40;
        continue;
      }
      if (dist > R) continue;
      g = (uint8_t)(odd ? dark : light);
      // Position along the fade as a percentage of the disc's width. At 0 degrees it grows from 0
      // at the top to 100 at the bottom; at 90 degrees it grows from left to right.
      const int32_t n = (int32_t)((dy * cs + dx * sn) / R * 50 + 50);
      uint8_t c[3];
      if (n < s1) {
        std::memcpy(c, a8, 3);
      } else if (n >= s1 + s2 || s2 <= 0) {
        std::memcpy(c, b8, 3);
      } else {
        // Weight of the end colour within the fade. With shares of 33 and 33, n = 40 gives 7 * 255
        // / 33 = 54, about a fifth. The branch above has already taken a share of 0, which could
        // not be divided by.
        const int32_t wgt = (n - s1) * 255 / s2;
        for (int k = 0; k < 3; k++) c[k] = (uint8_t)((a8[k] * (255 - wgt) + b8[k] * wgt) / 255);
      }
      for (int k = 0; k < 3; k++) {
        const int32_t v = (c[k] * alpha + g * (255 - alpha)) / 255;
        p[k] = (uint8_t)std::clamp(v, 0, 255);
      }
    }
  }
  // Draw copies from m_diagram under this same lock.
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_diagram.Free();
  m_diagram = img;
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

int CGradientDlg::Draw(uint32_t tick) {
  // Taken before the base class draws, to know whether this frame repaints everything and the
  // diagram has to be copied again.
  const int full = m_fullRedraw.load();
  int changed = CFilterDialog::Draw(tick);
  if (!full || m_canvas.IsEmpty()) return changed;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (m_diagram.IsEmpty()) return changed;
  for (int32_t y = 0; y < m_diagram.height; y++) {
    const int32_t cy = m_diagramRect.top + y;
    // Rows outside the canvas are skipped, as are columns below, so a badly fitting template
    // cannot cause writes past its edge.
    if (cy < 0 || cy >= m_canvas.height) continue;
    for (int32_t x = 0; x < m_diagram.width; x++) {
      const int32_t cx = m_diagramRect.left + x;
      if (cx >= 0 && cx < m_canvas.width) std::memcpy(m_canvas.Pixel(cx, cy), m_diagram.Pixel(x, y), 4);
    }
  }
  return 1;
}

// Writes the controls' current state into the record used by both the job and the history.
// Exposure goes from tenths to stops, so -10 becomes -1.0. The shares become positions: 33 and 33
// give a fade from 33 to 66.
void CGradientDlg::FillParams() {
  m_params.size = sizeof(GradientFilterParams);
  m_params.mode = m_nMode;
  m_params.middle = m_pExposure ? m_pExposure->m_value.load() / 10.0 : 0.0;
  ToPixel(m_blender.m_start, m_params.tintA);
  ToPixel(m_blender.m_end, m_params.tintB);
  m_params.strength = SliderWhole(m_pAmount);
  m_params.angle = SliderWhole(m_pRotation);
  int32_t s1, s2, s3;
  m_blender.GetShares(&s1, &s2, &s3);
  m_params.start = s1;
  m_params.end = s1 + s2;
}

void CGradientDlg::RunAlgorithm() {
  (void)UpdateData(1);
  // Without the sliders there is nothing to read yet. The diagram is drawn before the next test,
  // so it follows the settings even when there is no picture to filter.
  if (!m_pExposure) return;
  DrawDiagram();
  if (!m_pLive || m_before.IsEmpty()) return;
  FillParams();
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

void CGradientDlg::OnOK() {
  CFilterDialog::OnOK();
  // The base class decides whether the dialog was accepted; any result other than 1 records
  // nothing. m_params still holds what the last run was given.
  if (m_result.load() != 1) return;
  AddHistory(u"hisGradient", ALG_GRADIENT_FILTER, &m_params, (uint16_t)sizeof m_params);
}

void CGradientDlg::OnApply() {
  CFilterDialog::OnApply();
  // After the base class has applied the filter, the controls go back to fixed values in black and
  // white. Exposure returns to 0 here, not to the -1.0 the dialog opens with.
  m_nMode = 1;
  {
    std::lock_guard<std::recursive_mutex> g(m_blender.m_lock);
    m_blender.m_start = kBlack;
    m_blender.m_end = kNearWhite;
  }
  // SetMode is not called here, so the pair that colour mode will bring back has to be reset by
  // hand.
  m_keptStart = kRed;
  m_keptEnd = kBlue;
  m_pAmount->SetPosition(50, 1);
  m_pRotation->SetPosition(0, 1);
  m_pExposure->SetPosition(0.0, 1);
  m_blender.SetShares(33, 33, 33);
  UpdateControls();
}

int CGradientDlg::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_VALUE_CHANGED:
      // The slider pointers are null until OnInitDialog has found them, and a message without a
      // sender would match a null pointer.
      if (msg.sender && (msg.sender == m_pExposure || msg.sender == m_pAmount || msg.sender == m_pRotation))
        RequestRun();
      break;
    case SM_BLENDER_CHANGED:
      if (msg.sender == &m_blender) {
        RequestRun();
        return 1;
      }
      break;
    case SM_PANEL_ITEM_CLICKED:
      if (msg.sender == &m_colorPanel) {
        const int32_t id = (int32_t)msg.wParam;
        if (m_nMode == 0 && (id == kGradientFromItem || id == kGradientToItem)) {
          // Refers straight to the blender's colour. The lock is not held while the user is
          // choosing; it is taken for the write.
          ColorBGRA16& current = id == kGradientFromItem ? m_blender.m_start : m_blender.m_end;
          const ColorBGRA16 chosen = ChooseColor(current);
          // A returned colour with alpha 0 counts as no choice and leaves both colours alone.
          if (chosen.a != 0) {
            std::lock_guard<std::recursive_mutex> g(m_blender.m_lock);
            current = chosen;
            (id == kGradientFromItem ? m_keptStart : m_keptEnd) = chosen;
          }
          UpdateControls();
          RequestRun();
        }
        return 1;
      }
      break;
    case SM_CHECK_CHANGED:
      if (msg.wParam == (uint64_t)kGradientBlackWhiteId || msg.wParam == (uint64_t)kGradientColorId) {
        // The mode follows from which box was clicked, not from its tick; UpdateControls then sets
        // both ticks.
        SetMode(msg.wParam == (uint64_t)kGradientBlackWhiteId ? 1 : 0);
        return 1;
      }
      break;
    default: break;
  }
  return CFilterDialog::OnNotify(msg);
}

int RunGradientDialog() { return RunModalDialog<CGradientDlg>(kGradientTemplate); }
