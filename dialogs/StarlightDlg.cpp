/*
 * Runs the modal dialog that stamps star shapes on the photo: the sliders, the shape buttons and
 * the two colour radios change a setting and ask for a new run. RunAlgorithm gathers the settings
 * into one record, cuts the star mask out of the chosen picture and starts a background job from
 * the before image to the live one. The record points at the mask held in the dialog, so the
 * dialog has to outlive the job that uses it.
 */
#include "dialogs/StarlightDlg.h"

#include <algorithm>

#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "dialogs/SharpenDlg.h"
#include "platform/Failure.h"
#include "ui/controls/CheckBox.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr double kPi = 3.1415926536;
// Start values, and what Apply puts back.
constexpr int32_t kRadiusStart = 32, kHighlightStart = 50, kAmountStart = 50;

}  // namespace

CStarlightDlg::CStarlightDlg() = default;

CStarlightDlg::~CStarlightDlg() {
  m_starMask.Free();
  m_stars.Free();
}

int CStarlightDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  m_pRadius = dynamic_cast<CSliderSprite*>(GetControl(kStarRadiusId));
  m_pHighlight = dynamic_cast<CSliderSprite*>(GetControl(kStarHighlightId));
  m_pAmount = dynamic_cast<CSliderSprite*>(GetControl(kStarAmountId));
  m_pRotation = dynamic_cast<CSliderSprite*>(GetControl(kStarRotationId));
  CDialogControl* place = GetControl(kStarShapePlaceId);
  if (!m_pRadius || !m_pHighlight || !m_pAmount || !m_pRotation || !place)
    return platform::Fail("dialog", "the starlight template lacks a control");
  SetSliderDirect(m_pRadius, 1, 64, kRadiusStart, 1, u"");
  SetSliderDirect(m_pRotation, 0, 360, 0, 1, u"");
  SetSliderDirect(m_pHighlight, 0, 100, 0, 1, u"");
  SetSliderDirect(m_pAmount, 0, 100, 0, 1, u"");
  m_pHighlight->SetPosition(kHighlightStart, 1);
  m_pAmount->SetPosition(kAmountStart, 1);

  SkinRenderer& skin = GetSkinRenderer();
  const std::u16string path = skin.MakeSkinFilePath(u"starlight.png");
  // A strip with fewer than six cells is refused here, because the button loop below uses each
  // cell without checking it for null.
  if (path.empty() || !m_stars.LoadStrip(path.c_str(), kStarShapeCell) || m_stars.Count() < kStarShapeCount)
    return platform::Fail("dialog", "the star pictures cannot be loaded");
  const RECT pr = place->Bounds();
  place->ShowSprite(0);
  if (!m_shapePanel.Create(this, nullptr, kStarPanelId, pr, 2)) return 0;
  AddChild(&m_shapePanel);
  // The side of a square button, limited by both a sixth of the width and the full height. A place
  // of 300 x 60 gives min(50, 60) = 50, and each icon is then 46 x 46.
  const int32_t t = std::min((pr.right - pr.left) / kStarShapeCount, pr.bottom - pr.top);
  m_nIconCell = t;
  for (int32_t i = 0; i < kStarShapeCount; i++) {
    ImageBGRA8 icon;
    // A side of 4 or less would leave no pixels for the icon, so the test comes before the
    // resampling.
    const int made = t > 4 && m_stars.Get(i)->ResampleTo(&icon, t - 4, t - 4, 3);
    const int added = made && m_shapePanel.AddItem(i, RECT{i * t, 0, i * t + t, t}, 2, nullptr, nullptr, &icon, nullptr);
    // Freed before the result is looked at, so the failing path does not leak the picture.
    icon.Free();
    if (!added) return platform::Fail("dialog", "a star button cannot be made");
  }
  UpdateChecks();
  RequestRun();
  return 1;
}

void CStarlightDlg::UpdateChecks() {
  for (int32_t i = 0; i < kStarShapeCount; i++) m_shapePanel.SetItemChecked(i, i == m_nShape);
  m_shapePanel.m_fullRedraw = 1;
  m_shapePanel.InvalidateRect(RECT{}, 1);
  for (const int32_t id : {kStarOriginalId, kStarColorfulId}) {
    auto* radio = dynamic_cast<CSCheckBox*>(GetControl(id));
    if (!radio) continue;
    // Both sides are truth values: in mode 1 the colourful radio compares true with true and the
    // other false with true, so exactly one radio ends up checked.
    radio->m_checkState = (id == kStarColorfulId) == (m_nColorMode == 1);
    radio->m_fullRedraw = 1;
    radio->InvalidateRect(RECT{}, 1);
  }
}

int CStarlightDlg::FillParams() {
  const ImageBGRA8* cell = m_stars.Get(m_nShape);
  if (!cell || !m_starMask.FromChannel(cell, 1)) return 0;
  m_params.radius = SliderWhole(m_pRadius);
  m_params.amount = SliderWhole(m_pAmount);
  m_params.highlight = SliderWhole(m_pHighlight);
  // Degrees to radians plus half a turn: the slider at 90 gives 1.571 + 3.142 = 4.712.
  m_params.rotation = SliderWhole(m_pRotation) * 2 * kPi / 360 + kPi;
  m_params.colorful = (uint8_t)m_nColorMode;
  m_params.starShape = &m_starMask;
  return 1;
}

void CStarlightDlg::RunAlgorithm() {
  (void)UpdateData(1);
  if (!m_pRadius || !m_pLive || m_before.IsEmpty()) return;
  // Only here, with no job of this dialog running, is the star mask rewritten.
  if (!FillParams()) return;
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

void CStarlightDlg::OnOK() {
  CFilterDialog::OnOK();
  // The base class decides the result first; anything other than 1 leaves the history alone.
  if (m_result.load() != 1 || !m_bRecordHistory || !m_pHistory) return;
  // The record points into this dialog: a plain layer step that nothing replays.
  if (!m_pHistory->Push(kHistoryLayer, -1, LookupString(u"hisStarlight"), 0, 0, nullptr, 0))
    platform::Fail("history", "the starlight step could not be recorded");
}

// Only the sliders go back to their start values; the chosen shape and the colour mode stay.
void CStarlightDlg::OnApply() {
  CFilterDialog::OnApply();
  m_pRadius->SetPosition(kRadiusStart, 1);
  m_pRotation->SetPosition(0, 1);
  m_pHighlight->SetPosition(kHighlightStart, 1);
  m_pAmount->SetPosition(kAmountStart, 1);
}

void CStarlightDlg::OnAlgorithmDone(int32_t jobId, int64_t result) {
  // The filter gives up when it is cancelled; a run cancelled for the one that follows is no
  // error to show.
  if (result == 0 && m_bRerunPending) result = 1;
  CFilterDialog::OnAlgorithmDone(jobId, result);
}

int CStarlightDlg::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_VALUE_CHANGED:
      // The slider pointers are null until OnInitDialog fills them, so a message without a sender
      // must not be compared with them.
      if (msg.sender && (msg.sender == m_pRadius || msg.sender == m_pHighlight || msg.sender == m_pAmount ||
                         msg.sender == m_pRotation))
        RequestRun();
      break;
    case SM_PANEL_ITEM_CLICKED:
      if (msg.sender == &m_shapePanel) {
        // An item number outside 0 to 5 changes nothing, yet the click still counts as handled.
        if (msg.wParam < (uint64_t)kStarShapeCount) {
          m_nShape = (int32_t)msg.wParam;
          UpdateChecks();
          RequestRun();
        }
        return 1;
      }
      break;
    case SM_CHECK_CHANGED:
      if (msg.wParam == (uint64_t)kStarOriginalId || msg.wParam == (uint64_t)kStarColorfulId) {
        m_nColorMode = msg.wParam == (uint64_t)kStarColorfulId ? 1 : 0;
        // Both radios are set again from the mode, so a click on the one already chosen cannot
        // leave the pair unchecked.
        UpdateChecks();
        RequestRun();
        return 1;
      }
      break;
    default: break;
  }
  return CFilterDialog::OnNotify(msg);
}

int RunStarlightDialog() { return RunModalDialog<CStarlightDlg>(kStarlightTemplate); }
