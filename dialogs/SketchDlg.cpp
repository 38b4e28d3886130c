/*
 * Runs the sketch network on the picture from a detail slider and a colour check box. Opening
 * loads the model before a run can start; later changes come through OnNotify, which asks for a
 * run, and RunAlgorithm refills the record for the job. OnOK stores that record as it is.
 */
#include "dialogs/SketchDlg.h"

#include <cmath>

#include "algorithms/framework/ReplayableSteps.h"
#include "app/AppData.h"
#include "app/AppText.h"
#include "dialogs/SharpenDlg.h"
#include "nn/NNet.h"
#include "platform/Failure.h"

CSketchDlg::CSketchDlg() { m_params.size = sizeof(SketchParams); }

CSketchDlg::~CSketchDlg() = default;

int CSketchDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  m_pDetail = dynamic_cast<CSliderSprite*>(GetControl(kSketchDetailId));
  if (!m_pDetail) return platform::Fail("dialog", "the sketch template lacks its detail slider");
  // Without the model there is nothing to show: the dialog closes without a word, before any
  // run is asked for.
  const std::u16string path = NNModelPath(FixedText(AppData.programFolder, 1024), kSketchModel);
  if (path.empty() || !m_algorithm.m_net.Load(path)) return platform::Fail("model", "the sketch model cannot be loaded");
  SetSliderDirect(m_pDetail, 0, 100, 50, 1, u"");
  // Its message starts the first run.
  m_pDetail->SetPosition(50, 1);
  // Binding comes before the UpdateData(0) call, which handles the bound variable together with
  // its control.
  BindControl(kSketchColorfulId, &m_nColorful);
  (void)UpdateData(0);
  return 1;
}

void CSketchDlg::RunAlgorithm() {
  (void)UpdateData(1);
  if (!m_pDetail || !m_pLive || m_before.IsEmpty()) return;
  m_params.size = sizeof(SketchParams);
  m_params.unused = 0;
  // Strength runs against detail: a slider at 70 gives 30, and full detail gives 0.
  m_params.strength = (int32_t)std::trunc(100 - SliderValue(m_pDetail));
  m_params.keepColor = m_nColorful;
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

void CSketchDlg::OnOK() {
  CFilterDialog::OnOK();
  // Recorded only when the base class ends with result 1; m_params still holds the values of the
  // last run.
  if (m_result.load() != 1) return;
  AddHistory(u"hisSketch", ALG_SKETCH, &m_params, m_params.size);
}

int CSketchDlg::OnNotify(const SpriteMessage& msg) {
  // The null test keeps a message without a sender from matching a slider pointer that is still
  // null.
  if (msg.id == SM_VALUE_CHANGED && msg.sender && msg.sender == m_pDetail) RequestRun();
  if (msg.id == SM_CHECK_CHANGED && msg.wParam == (uint64_t)kSketchColorfulId) RequestRun();
  return CFilterDialog::OnNotify(msg);
}

int RunSketchDialog() { return RunModalDialog<CSketchDlg>(kSketchTemplate); }
