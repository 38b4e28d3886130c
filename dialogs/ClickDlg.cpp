/*
 * Lets a click in either picture view supply the sample an adjustment job works from.
 * CClickDlg::OnNotify unpacks the point and calls OnPickPoint, where the derived dialogs average a
 * disc of m_before into m_sample and ask for a run; RunAlgorithm then copies the sample to
 * m_runSample and starts the job. OK pushes a layer snapshot instead of a replayable record. A
 * derived dialog fills m_szTip before calling CClickDlg::OnInitDialog, which puts it into the tip
 * control, and sets its title afterwards.
 */
#include "dialogs/ClickDlg.h"

#include <cmath>
#include <cstring>

#include "algorithms/tone/SampleDisc.h"
#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "dialogs/CurveBox.h"
#include "platform/Failure.h"
#include "platform/Window.h"
#include "ui/host/SpriteHost.h"

namespace {
// The picking cursor's hot spot: the centre of its ring.
constexpr int32_t kPickHotX = 15, kPickHotY = 15;

void CopyText(char16_t* out, size_t n, const char16_t* key) {
  // A key without a text is shown itself, so the caption or tip is not left blank.
  const char16_t* text = LookupString(key);
  CopyStringCut(out, (int32_t)n, text ? text : key);
}
}  // namespace

CClickDlg::CClickDlg() = default;
CClickDlg::~CClickDlg() = default;

int CClickDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  m_pTipText = dynamic_cast<CSStaticText*>(GetControl(kClickTipId));
  if (m_pTipText) (void)m_pTipText->SetText(m_szTip);
  m_beforeView.m_clickNotify = 1;
  m_afterView.m_clickNotify = 1;
  SetViewMode(kViewBefore);
  // No run until the first click.
  return 1;
}

int CClickDlg::SetTitle(const char16_t* key) {
  CopyText(m_caption, 256, key);
  if (!RenderCaption()) return platform::Fail("dialog", "the title cannot be rendered");
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
  return 1;
}

double CClickDlg::BeforeZoom() const {
  const double zoom = m_beforeView.m_zoom.load();
  // Callers divide by this value, so a zoom of 0 or less counts as 100 percent.
  return zoom > 0 ? zoom : 1.0;
}

void CClickDlg::SampleDisc(int32_t x, int32_t y, int32_t radius, uint16_t out[4]) const {
  // Clearing first means an empty picture yields alpha 0, which the callers take as nothing
  // sampled.
  std::memset(out, 0, 4 * sizeof(uint16_t));
  if (m_before.IsEmpty()) return;
  SampleDiscAverage(out, m_before, x, y, radius < 1 ? 1 : radius);
}

int CClickDlg::OnNotify(const SpriteMessage& msg) {
  // lParam packs x in the low 16 bits and y above them: 13107300 is 200 * 65536 + 100, so x is 100
  // and y is 200.
  if (msg.id == SM_PICVIEW_NOTIFY && msg.wParam == 1 && (msg.sender == &m_beforeView || msg.sender == &m_afterView))
    OnPickPoint((int32_t)(msg.lParam % 65536), (int32_t)(msg.lParam / 65536));
  return CFilterDialog::OnNotify(msg);
}

int CClickDlg::OnSetCursor(POINT pt) {
  if (m_beforeView.CSprite::m_visible.load() && ChildFromPoint(pt) == &m_beforeView) {
    const RECT b = m_beforeView.Bounds();
    const POINT local{pt.x - b.left, pt.y - b.top};
    // Both rectangles are relative to the view, hence the shifted point. The picking cursor shows
    // only over the picture itself, not over the navigator on top of it.
    if (PtInRect(m_beforeView.m_displayRect.Load(), local) && !PtInRect(m_beforeView.m_navigatorRect.Load(), local)) {
      SetProgramCursorPicture(this, kPickCursor, kPickHotX, kPickHotY, (int32_t)platform::StandardCursor::Cross);
      return 1;
    }
  }
  return CFilterDialog::OnSetCursor(pt);
}

void CClickDlg::OnAlgorithmDone(int32_t jobId, int64_t result) {
  CFilterDialog::OnAlgorithmDone(jobId, result);
  // The first result is shown beside the picture it came from.
  if (result == 1 && m_nViewMode == kViewBefore) SetViewMode(kViewSideBySide);
}

void CClickDlg::AddSnapshotStep(const char16_t* captionKey) {
  if (!m_bRecordHistory || !m_pHistory) return;
  const char16_t* caption = LookupString(captionKey);
  if (!m_pHistory->Push(kHistoryLayer, -1, caption ? caption : captionKey, 0, 0, nullptr, 0))
    WriteLogLine("The history step of a click adjustment could not be recorded.");
}

// ---------------------------------------------------------------------------------------
// Spot metering

CSpotMeteringDlg::CSpotMeteringDlg() = default;

int CSpotMeteringDlg::OnInitDialog() {
  CopyText(m_szTip, std::size(m_szTip), u"SpotMeteringTip");
  if (!CClickDlg::OnInitDialog()) return 0;
  return SetTitle(u"SpotMetering");
}

void CSpotMeteringDlg::OnPickPoint(int32_t x, int32_t y) {
  // About 16 screen pixels at any zoom.
  const int32_t radius = (int32_t)(16.0 / BeforeZoom());
  // At zoom 0.5 the radius is 32 and at zoom 4 it is 4. Above zoom 16 the division truncates to 0,
  // which SampleDisc raises to 1.
  SampleDisc(x, y, radius, m_sample);
  // A click that sampled nothing, with alpha 0, starts no run.
  if (m_sample[3] != 0) RequestRun();
}

void CSpotMeteringDlg::RunAlgorithm() {
  if (m_sample[3] == 0 || !m_pLive || m_before.IsEmpty()) return;
  // The job gets a pointer, and a click during the run overwrites m_sample. The separate copy
  // changes only here, and RequestRun does not come here while a job is outstanding.
  std::memcpy(m_runSample, m_sample, sizeof m_runSample);
  (void)StartJob(&m_algorithm, &m_before, m_pLive, m_runSample, 0);
}

void CSpotMeteringDlg::OnOK() {
  CFilterDialog::OnOK();
  if (m_result.load() == 1) AddSnapshotStep(u"SpotMetering");
}

// ---------------------------------------------------------------------------------------
// White balance by click

CWBDlg::CWBDlg() = default;

int CWBDlg::OnInitDialog() {
  CopyText(m_szTip, std::size(m_szTip), u"WBTip");
  if (!CClickDlg::OnInitDialog()) return 0;
  return SetTitle(u"WhiteBalance");
}

void CWBDlg::OnPickPoint(int32_t x, int32_t y) {
  // One picture pixel from 100 % on, more when zoomed out.
  const int32_t radius = std::max<int32_t>(1, (int32_t)(1.0 / BeforeZoom()));
  // At zoom 0.25 the radius is 4; at zoom 3 the division truncates to 0 and the lower limit makes
  // it 1.
  SampleDisc(x, y, radius, m_sample);
  // From here on the fourth value is no longer the sampled alpha but the mode the algorithm reads.
  if (m_sample[3] != 0) m_sample[3] = WB_MODE_GIVEN;
  // An empty sample leaves the record at 0: the automatic white point.
  RequestRun();
}

void CWBDlg::RunAlgorithm() {
  // Unlike spot metering, a sample with 0 in its fourth value is let through, because it selects a
  // mode here.
  if (!m_pLive || m_before.IsEmpty()) return;
  std::memcpy(m_runSample, m_sample, sizeof m_runSample);
  (void)StartJob(&m_algorithm, &m_before, m_pLive, m_runSample, 0);
}

void CWBDlg::OnOK() {
  CFilterDialog::OnOK();
  if (m_result.load() == 1) AddSnapshotStep(u"WhiteBalance");
}

// Both dialogs share one template; the title and tip set in their OnInitDialog tell them apart.
int RunSpotMeteringDialog() { return RunModalDialog<CSpotMeteringDlg>(kClickTemplate); }

int RunClickWhiteBalanceDialog() { return RunModalDialog<CWBDlg>(kClickTemplate); }
