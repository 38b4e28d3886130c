/*
 * Gives the comparison dialog its three colour variants by mapping one amount to three algorithms
 * and their records. ComputeVariant serves both the thumbnail jobs and the full-size job, and
 * FinishVariant marks the document, records the step and ends the dialog once the layer has its
 * new picture. The records are members because a job reads them after FillVariant has returned.
 */
#include "dialogs/ColorEnhanceDlg.h"

#include "algorithms/framework/AlgorithmThread.h"
#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"

CColorEnhanceDlg::CColorEnhanceDlg() {
  m_film.m_params.size = sizeof(FilmAdjustParams);
  m_colorAdjust.m_params.size = sizeof(ColorAdjustParams);
  m_colorContrast.m_params.size = sizeof(ColorContrastParams);
}

CColorEnhanceDlg::~CColorEnhanceDlg() = default;

CAlgorithm* CColorEnhanceDlg::FillVariant(int32_t n, const void** record) {
  // An amount of 50 gives saturation 20, saturation 25 and strength 150 for variants 1 to 3; the
  // divisions truncate.
  const int32_t amount = Amount();
  switch (n) {
    case 1:
      m_filmParams = FilmAdjustParams{};
      m_filmParams.saturation = amount * 40 / 100;
      *record = &m_filmParams;
      return &m_film;
    case 2:
      m_colorAdjustParams = ColorAdjustParams{};
      m_colorAdjustParams.mode = 0;
      m_colorAdjustParams.saturation = amount * 50 / 100;
      *record = &m_colorAdjustParams;
      return &m_colorAdjust;
    case 3:
      m_colorContrastParams = ColorContrastParams{};
      m_colorContrastParams.strength = amount * 3;
      *record = &m_colorContrastParams;
      return &m_colorContrast;
    default:
      *record = nullptr;
      return nullptr;
  }
}

void CColorEnhanceDlg::ComputeVariant(int32_t n) {
  if (n == kCompareFinalJob) {
    // Choosing the original changes nothing, so the dialog closes as if cancelled and no history
    // step is made.
    if (m_nSelected == 0) {
      CAlgorithmDialog::OnCancel();
      return;
    }
    const void* record = nullptr;
    CAlgorithm* a = FillVariant(m_nSelected, &record);
    if (a) (void)StartJob(a, m_pLayerPicture, &m_resultImage, record, kCompareFinalJob);
    return;
  }
  const void* record = nullptr;
  CAlgorithm* a = FillVariant(n, &record);
  // Each preview starts from thumbnail 0, so repeated amount changes do not build up on an earlier
  // result.
  if (a) (void)StartJob(a, &m_thumbs[0], &m_thumbs[n], record, n);
}

void CColorEnhanceDlg::FinishVariant() {
  g_algorithmThread.WaitWhileBusy();
  if (m_pDoc) m_pDoc->changed = 1;
  if (m_bRecordHistory && m_pHistory)
    (void)m_pHistory->Push(kHistoryDocument, -1, LookupString(VariantTitle(m_nSelected)), 0, 0, nullptr, 0);
  g_algorithmThread.WaitWhileBusy();
  g_algorithmClient.Clear();
  if (UpdateData(1)) {
    StopTakingJobEnds();
    m_result = 1;
  }
}

int RunColorEnhanceDialog() { return RunModalDialog<CColorEnhanceDlg>(kCompareTemplate); }
