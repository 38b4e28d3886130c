/*
 * Starts algorithm jobs for a dialog and matches the messages that come back to the jobs it
 * started. RequestRun starts a run or, while m_nJobsInFlight is above 0, cancels the job and sets
 * m_bRerunPending; OnNotify later takes the end, and OnAlgorithmDone starts the pending run.
 * WaitForRuns settles a job without its message and moves the count to m_nStaleEnds, so OnNotify
 * can drop that message later. Draw paints the progress bar straight into the canvas.
 */
#include "dialogs/AlgorithmDialog.h"

#include <algorithm>

#include "algorithms/framework/AlgorithmThread.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/QuorvaneDlg.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {
// Red sits in bits 16 to 23 and the weights are 3, 6 and 1 tenths: 0xFF0000 gives 3 * 255 / 10 =
// 76.
int GreyOf(uint32_t c) { return (3 * (int)((c >> 16) & 0xFF) + 6 * (int)((c >> 8) & 0xFF) + (int)(c & 0xFF)) / 10; }

CQuorvaneDlg* MainDialog() { return dynamic_cast<CQuorvaneDlg*>(g_mainWindow.load()); }
}  // namespace

CAlgorithmDialog::CAlgorithmDialog() = default;

CAlgorithmDialog::~CAlgorithmDialog() {
  // A dialog that goes while it is still the client must not receive anything more.
  AlgorithmClient c = g_algorithmClient.Get();
  // Another dialog may have registered since, and its registration must stay.
  if (c.sprite == this) g_algorithmClient.Clear();
}

int CAlgorithmDialog::BindCurrentImage() {
  m_pDoc = GetCurrentImage();
  m_pHistory = m_bRecordHistory ? GetCurrentJournal() : nullptr;
  return 1;
}

CQWDoc* CAlgorithmDialog::GetCurrentImage() {
  CQuorvaneDlg* main = MainDialog();
  return main ? main->GetCurrentDocument() : nullptr;
}

HistoryJournal* CAlgorithmDialog::GetCurrentJournal() {
  CQuorvaneDlg* main = MainDialog();
  return main ? main->GetCurrentHistory() : nullptr;
}

RECT CAlgorithmDialog::GetPageArea() {
  if (CQuorvaneDlg* main = MainDialog()) return main->m_tabFrame.ClientToWindowRect(main->m_tabFrame.PageRect());
  CWindowHost* window = WindowHostOf(this);
  if (!window) window = CurrentWindowHost();
  return window ? RECT{0, 0, window->BackBufferWidth(), window->BackBufferHeight()} : RECT{};
}

void CAlgorithmDialog::FitToPageArea(int32_t margin) {
  const RECT area = GetPageArea();
  // With an area of 800 x 600 at the origin and a margin of 15, the dialog is 770 x 586 at (15,
  // 7), because 15 / 2 rounds down to 7. The lower limit of 1 keeps a tiny page area from giving a
  // zero or negative size.
  const int32_t w = std::max<int32_t>(1, (area.right - area.left) - 2 * margin);
  const int32_t h = std::max<int32_t>(1, (area.bottom - area.top) - 2 * (margin / 2));
  SetBounds(area.left + margin, area.top + margin / 2, w, h);
  m_width = w;
  m_height = h;
  m_closeButton.SetBounds(w - 32, 1, 31, 31);
  m_fullRedraw = 1;
}

int CAlgorithmDialog::StartJob(CAlgorithm* algorithm, ImageBGRA16* source, ImageBGRA16* dest, const void* params,
                               int32_t jobId) {
  // The client is registered before the start, so messages of the new job find this dialog. The
  // count rises only after a successful start; otherwise the dialog would wait for an end that
  // never comes.
  g_algorithmClient.Set(this, (uint64_t)(uint32_t)m_liveKey.load());
  if (!StartAlgorithm(algorithm, source, dest, params, jobId)) return 0;
  m_nJobsInFlight++;
  m_nLastJobId = jobId;
  return 1;
}

void CAlgorithmDialog::RequestRun() {
  (void)UpdateData(1);
  if (m_bClosing) return;
  // Our own job is running, or has ended but its end is not taken yet: run again after it.
  if (m_nJobsInFlight > 0) {
    m_bRerunPending = 1;
    g_algorithmThread.RequestCancel();
    return;
  }
  g_algorithmClient.Set(this, (uint64_t)(uint32_t)m_liveKey.load());
  RunAlgorithm();
}

void CAlgorithmDialog::WaitForRuns(int finishRerun) {
  for (;;) {
    g_algorithmThread.WaitWhileBusy();
    if (m_nJobsInFlight > 0) {
      // The end messages of these jobs are still to be delivered, so OnNotify has to swallow as
      // many as are counted here.
      m_nStaleEnds += m_nJobsInFlight;
      m_nJobsInFlight = 0;
      OnJobEnded(m_nLastJobId, 1, 1);
    }
    if (!finishRerun || !m_bRerunPending) break;
    m_bRerunPending = 0;
    g_algorithmClient.Set(this, (uint64_t)(uint32_t)m_liveKey.load());
    RunAlgorithm();
    // RunAlgorithm may return without starting a job, and then there is nothing left to wait for.
    if (m_nJobsInFlight == 0) break;
  }
}

void CAlgorithmDialog::OnAlgorithmDone(int32_t, int64_t result) {
  if (result == 0) AppShowMessage(LookupString(u"algorithmerror"), 0, 4);
  if (m_bRerunPending && !m_bClosing) {
    m_bRerunPending = 0;
    g_algorithmClient.Set(this, (uint64_t)(uint32_t)m_liveKey.load());
    RunAlgorithm();
  }
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

int CAlgorithmDialog::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_ALGORITHM_PROGRESS) {
    // Values from ALGORITHM_DONE_BASE up report an end, and the excess is the job id: base + 3 is
    // job 3, with its result in lParam. Lower values are a percentage, capped at 100.
    if (msg.wParam >= (uint64_t)ALGORITHM_DONE_BASE) {
      // Late ends: after OK or Cancel, already settled by a wait, or of no job of ours.
      if (m_bClosing) return 1;
      if (m_nStaleEnds > 0) {
        m_nStaleEnds--;
        return 1;
      }
      if (m_nJobsInFlight <= 0) return 1;
      // The count drops before the two callbacks, so a rerun requested from them starts at once
      // instead of being marked as pending.
      m_nJobsInFlight--;
      const int32_t jobId = (int32_t)(msg.wParam - ALGORITHM_DONE_BASE);
      OnJobEnded(jobId, msg.lParam, 0);
      OnAlgorithmDone(jobId, msg.lParam);
      m_nProgress = 0;
      m_bProgressChanged = 1;
      InvalidateRect(RECT{}, 1);
    } else {
      const int32_t p = (int32_t)std::min<uint64_t>(msg.wParam, 100);
      if (p != m_nProgress) {
        m_nProgress = p;
        m_bProgressChanged = 1;
        InvalidateRect(m_progressRect, 1);
      }
    }
    return CMessageSprite::OnNotify(msg);
  }
  return CDialogSprite::OnNotify(msg);
}

void CAlgorithmDialog::OnCancel() {
  StopTakingJobEnds();
  g_algorithmThread.RequestCancel();
  // The argument 0 leaves a pending rerun unstarted, and the next line forgets it.
  WaitForRuns(0);
  m_bRerunPending = 0;
  m_result = 2;
  g_algorithmClient.Clear();
}

void CAlgorithmDialog::OnOK() {
  WaitForRuns(1);
  g_algorithmClient.Clear();
  // A refused field leaves m_result and m_bClosing as they are, so the dialog can still start
  // runs.
  if (UpdateData(1)) {
    StopTakingJobEnds();
    m_result = 1;
  }
}

int CAlgorithmDialog::Draw(uint32_t tick) {
  // Read before the base class draws, so the decision to repaint the bar does not depend on what
  // that call does to the flag.
  const int full = m_fullRedraw.load();
  int changed = CDialogSprite::Draw(tick);
  if (full || m_bProgressChanged) {
    DrawProgress();
    changed = 1;
  }
  return changed;
}

void CAlgorithmDialog::DrawProgress() {
  const RECT r = m_progressRect;
  m_bProgressChanged = 0;
  if (r.right <= r.left || r.bottom <= r.top) return;
  // The loops below write pixels directly, so a bar that reaches outside the canvas is skipped as
  // a whole, not clipped.
  if (m_canvas.IsEmpty() || r.left < 0 || r.top < 0 || r.right > m_canvas.width || r.bottom > m_canvas.height) return;
  SkinRenderer& skin = GetSkinRenderer();
  int back = 128;
  if (!m_frameImage.IsEmpty()) {
    const uint8_t* p = m_frameImage.Pixel(m_frameImage.width / 2, m_frameImage.height / 2);
    back = (3 * p[2] + 6 * p[1] + p[0]) / 10;
  }
  const int fore = GreyOf(skin.ThemeColor(0));
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  const bool horizontal = w > h;
  const int32_t len = horizontal ? w : h;
  const int32_t filled = m_nProgress * len / 100;
  auto shade = [&](int32_t i) {
    // The weight t of the foreground, out of 256, rises from 64 to about 192 along the bar. Each
    // fifth step is halved, which makes tick marks, and beyond the filled part 0 leaves the plain
    // background. With len 200, i 103 and 52 percent, filled is 104 and t is 65 + 64 = 129; back
    // 100 and fore 200 then give 38500 >> 8 = 150.
    int t = i * 128 / len + 64;
    if (i % 5 == 0) t /= 2;
    if (i > filled) t = 0;
    return (uint8_t)(((256 - t) * back + t * fore) >> 8);
  };
  if (horizontal) {
    for (int32_t i = 0; i < w; i++) {
      const uint8_t v = shade(i);
      for (int32_t y = r.top; y < r.bottom; y++) {
        uint8_t* p = m_canvas.Pixel(r.left + i, y);
        p[0] = p[1] = p[2] = v;
      }
    }
  } else {
    // Counting from 1 makes r.bottom - 1 the first row, so a vertical bar fills upwards from its
    // lowest row.
    for (int32_t i = 1; i <= h; i++) {
      const uint8_t v = shade(i);
      uint8_t* p = m_canvas.Row(r.bottom - i) + (size_t)r.left * 4;
      for (int32_t x = 0; x < w; x++, p += 4) p[0] = p[1] = p[2] = v;
    }
  }
  InvalidateRect(r, 1);
}
