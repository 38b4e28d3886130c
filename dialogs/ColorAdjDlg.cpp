/*
 * Turns slider, radio and check box messages into one parameter record and runs the colour job
 * from the before picture into the live one. OnNotify updates the mode or the hue-range flag, lets
 * UpdateStates enable the matching controls, and requests a run; RunAlgorithm then fills the
 * record and starts the job. OnOK puts that record into the history when the base class ends with
 * result 1. Draw adds swatches on top of what the base class painted.
 */
#include "dialogs/ColorAdjDlg.h"

#include <algorithm>
#include <utility>

#include "algorithms/framework/ReplayableSteps.h"
#include "dialogs/AdjustDialogSupport.h"
#include "ui/controls/CheckBox.h"

namespace {
constexpr int32_t kSliderIds[6] = {kAdjRedCyanId, kAdjGreenMagentaId, kAdjBlueYellowId,
                                   kAdjHueId,     kAdjSaturationId,   kAdjLightnessId};
constexpr int32_t kSwatchWidth = 20;
constexpr int32_t kSwatchGap = 5;
}  // namespace

CColorAdjDlg::CColorAdjDlg() { m_algorithm.m_params.size = m_params.size; }
CColorAdjDlg::~CColorAdjDlg() = default;

int CColorAdjDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  m_bHueRange = 0;
  m_bBalanceMode = 0;
  // The order of kSliderIds matters: UpdateStates and FillParams take 0 to 2 as the balance
  // sliders and 3 to 5 as hue, saturation and lightness.
  for (int i = 0; i < 6; i++) m_sliders[i] = adjust::SetUpSlider(this, kSliderIds[i], -100, 100, 0);
  BindControl(kAdjHueRangeCheckId, &m_bHueRange);
  // The selector lies under the check box, a little indented.
  if (CDialogControl* check = GetControl(kAdjHueRangeCheckId)) {
    const RECT b = check->Bounds();
    const int32_t top = b.bottom + 10;
    // A check box spanning 40 to 240 with its bottom at 300 gives a selector from 60 to 230 across
    // and from 310 to 342 down.
    const RECT r{b.left + 20, top, b.right - 10, top + 32};
    if (!m_hueRange.Create(this, nullptr, kAdjRangeSelectorId, r, 2)) return 0;
    AddChild(&m_hueRange);
  } else {
    return 0;
  }
  (void)UpdateData(0);
  UpdateStates();
  return 1;
}

void CColorAdjDlg::UpdateStates() {
  const int balance = m_bBalanceMode.load() == 1;
  for (int i = 0; i < 6; i++) adjust::EnableInput(m_sliders[i], i < 3 ? balance : !balance);
  // Both radio buttons are set from the one mode flag, so they cannot both show as checked.
  for (const auto& [id, on] : {std::pair<int32_t, int>{kAdjBalanceRadioId, balance}, {kAdjHslRadioId, !balance}})
    if (auto* radio = dynamic_cast<CSCheckBox*>(GetControl(id))) {
      radio->m_checkState = on;
      radio->m_fullRedraw = 1;
      radio->InvalidateRect(RECT{}, 1);
    }
  // The selector follows the check box alone and stays usable while the balance panel is active.
  adjust::EnableInput(&m_hueRange, m_bHueRange == 1);
  // The full redraw also makes Draw repaint the swatches at their new brightness.
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

int CColorAdjDlg::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_VALUE_CHANGED:
      if (msg.sender && std::find(std::begin(m_sliders), std::end(m_sliders), msg.sender) != std::end(m_sliders))
        RequestRun();
      break;
    case SM_RANGE_CHANGED:
      if (msg.sender == &m_hueRange) RequestRun();
      break;
    case SM_CHECK_CHANGED: {
      const int32_t id = (int32_t)msg.wParam;
      if (id != kAdjBalanceRadioId && id != kAdjHslRadioId && id != kAdjHueRangeCheckId) break;
      // The radios write the mode directly, while the check box is bound to m_bHueRange, so
      // UpdateData has to fetch its state before UpdateStates reads it.
      if (id == kAdjBalanceRadioId) m_bBalanceMode = 1;
      else if (id == kAdjHslRadioId) m_bBalanceMode = 0;
      else (void)UpdateData(1);
      UpdateStates();
      RequestRun();
      break;
    }
    default: break;
  }
  return CFilterDialog::OnNotify(msg);
}

void CColorAdjDlg::FillParams() {
  m_params.mode = m_bBalanceMode.load();
  for (int i = 0; i < 3; i++) m_params.balance[i] = adjust::WholeValue(m_sliders[i]);
  m_params.hue = adjust::WholeValue(m_sliders[3]);
  m_params.saturation = adjust::WholeValue(m_sliders[4]);
  m_params.lightness = adjust::WholeValue(m_sliders[5]);
  m_params.rangeOn = (int32_t)m_bHueRange;
  for (int i = 0; i < 4; i++) m_params.range[i] = m_hueRange.m_handles[i].load();
  m_params.rangeOffset = m_hueRange.m_offset.load();
}

void CColorAdjDlg::RunAlgorithm() {
  if (!UpdateData(1)) return;
  if (!m_pLive || m_before.IsEmpty()) return;
  FillParams();
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

void CColorAdjDlg::OnApply() {
  CFilterDialog::OnApply();
  // The panel, the hue-range box and the selector stay as they are.
  for (CSliderSprite* s : m_sliders) adjust::ResetSlider(s);
}

void CColorAdjDlg::OnOK() {
  CFilterDialog::OnOK();
  if (m_result.load() != 1) return;
  AddHistory(u"hisAdjColor", ALG_COLOR_ADJUST, &m_params, (uint16_t)sizeof m_params);
}

int CColorAdjDlg::Draw(uint32_t tick) {
  // Taken before the base class draws, so that the swatch decision does not depend on what that
  // call leaves in the flag.
  const int full = m_fullRedraw.load();
  int changed = CFilterDialog::Draw(tick);
  if (!full || m_canvas.IsEmpty()) return changed;
  // Colour swatches at both ends of the balance sliders: lit while that panel is active.
  const uint8_t lit = m_bBalanceMode.load() == 1 ? 200 : 64;
  struct Ends {
    int slider;
    uint8_t left[3], right[3];  // B, G, R
  };
  const Ends ends[3] = {{0, {0, 0, lit}, {lit, lit, 0}},   // red | cyan
                        {1, {0, lit, 0}, {lit, 0, lit}},   // green | magenta
                        {2, {lit, 0, 0}, {0, lit, lit}}};  // blue | yellow
  for (const Ends& e : ends) {
    const CSliderSprite* s = m_sliders[e.slider];
    if (!s) continue;
    const RECT b = s->Bounds();
    // For a slider from 100 to 300 the left swatch covers columns 75 to 94 and the right one 305
    // to 324.
    const int32_t lx = b.left - kSwatchGap - kSwatchWidth, rx = b.right + kSwatchGap;
    for (const auto& [x0, colour] : {std::pair<int32_t, const uint8_t*>{lx, e.left}, {rx, e.right}}) {
      // Both loops are cut to the canvas, because a slider near the edge would otherwise make them
      // write outside the pixel memory.
      for (int32_t y = std::max<int32_t>(0, b.top); y < std::min<int32_t>(m_canvas.height, b.bottom); y++)
        for (int32_t x = std::max<int32_t>(0, x0); x < std::min<int32_t>(m_canvas.width, x0 + kSwatchWidth); x++) {
          uint8_t* p = m_canvas.Pixel(x, y);
          p[0] = colour[0];
          p[1] = colour[1];
          p[2] = colour[2];
          p[3] = 255;
        }
    }
  }
  // The swatches were written, so the canvas counts as changed even if the base class reported
  // nothing.
  return 1;
}

int RunColorAdjustDialog() { return RunModalDialog<CColorAdjDlg>(kAdjTemplate); }
