/*
 * Starts one deblurring job when the dialog opens, passing a null record because the settings sit
 * in the algorithm object.
 */
#include "dialogs/AntiShakeBlurDlg.h"

CAntiShakeBlurDlg::CAntiShakeBlurDlg() {
  // The algorithm's built-in record: size 12, luminance only.
  m_algorithm.m_nRecordSize = 12;
  m_algorithm.m_bLuminanceOnly = 1;
  m_algorithm.m_spots.clear();
  // Runs go through this pointer, so a replacement must be set before OnInitDialog to serve the
  // first run.
  m_pAlgorithm = &m_algorithm;
}

CAntiShakeBlurDlg::~CAntiShakeBlurDlg() = default;

int CAntiShakeBlurDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  RequestRun();
  return 1;
}

void CAntiShakeBlurDlg::RunAlgorithm() {
  (void)UpdateData(1);
  if (!m_pAlgorithm || !m_pLive || m_before.IsEmpty()) return;
  (void)StartJob(m_pAlgorithm, &m_before, m_pLive, nullptr, 0);
}

int RunAntiShakeDialog() { return RunModalDialog<CAntiShakeBlurDlg>(kAntiShakeTemplate); }
