// The run protocol shared by every algorithm dialog: a run goes to the algorithm thread, its
// progress and end come back as SM_ALGORITHM_PROGRESS, and a parameter change during a run
// cancels it and runs once more when it ends, however many changes arrived meanwhile.
//
// The dialog counts the jobs it started whose end it has not taken yet. An end that arrives
// when none is outstanding, or after OK or Cancel, is dropped; an end that OK, Apply or
// Cancel already settled while waiting for the thread is dropped when it is delivered.
//
// Window thread only.
#pragma once
#include <atomic>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"
#include "ui/dialogs/DialogSprite.h"

class CQWDoc;
class HistoryJournal;

class CAlgorithmDialog : public CDialogSprite {
 public:
  CAlgorithmDialog();
  ~CAlgorithmDialog() override;

  // Binds the document and, when history is recorded, the journal of the current page. 1.
  int BindCurrentImage();
  // The one way to ask for a (new) run after a parameter change.
  void RequestRun();
  // Covers the main window's page area less |margin| at the sides and half of it above and
  // below; the close box moves to the new top-right corner.
  void FitToPageArea(int32_t margin);

  // Starts one run with the current parameters; the frame's default starts nothing.
  virtual void RunAlgorithm() {}
  // A job of this dialog ended (result 1 success, 0 failure).
  virtual void OnAlgorithmDone(int32_t jobId, int64_t result);
  virtual void DrawProgress();
  // The document to work on: the current editor page's, or null.
  virtual CQWDoc* GetCurrentImage();
  // The journal of the current editor page, or null.
  virtual HistoryJournal* GetCurrentJournal();
  // The main window's page area in window coordinates; the whole window without a main window.
  virtual RECT GetPageArea();

  int Draw(uint32_t tick) override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnCancel() override;
  void OnOK() override;

  // --- fields ---
  int32_t m_bRerunPending = 0;
  std::atomic<int32_t> m_nProgress{0};  // read by Draw on the render thread
  std::atomic<int32_t> m_bProgressChanged{0};
  CQWDoc* m_pDoc = nullptr;
  HistoryJournal* m_pHistory = nullptr;
  RECT m_progressRect{};
  int32_t m_bRecordHistory = 1;

 protected:
  // StartAlgorithm with this dialog as the client; the job is counted when it was handed over.
  int StartJob(CAlgorithm* algorithm, ImageBGRA16* source, ImageBGRA16* dest, const void* params,
               int32_t jobId);
  // A job end was taken (after the count): post-processing of subclasses, before
  // OnAlgorithmDone. |settled| is 1 when the end was taken while waiting for the thread, so
  // the result is unknown and no message follows.
  virtual void OnJobEnded(int32_t jobId, int64_t result, int settled) {
    (void)jobId;
    (void)result;
    (void)settled;
  }
  // Waits until the thread is idle and settles this dialog's outstanding job. With |finishRerun|
  // a pending rerun is started and waited for too, so the picture matches the parameters.
  void WaitForRuns(int finishRerun);
  // From here on every job end is dropped (OK or Cancel took over).
  void StopTakingJobEnds() { m_bClosing = 1; }
  int IsClosing() const { return m_bClosing; }
  int32_t JobsInFlight() const { return m_nJobsInFlight; }

 private:
  int32_t m_nJobsInFlight = 0;  // started, end not yet taken
  int32_t m_nStaleEnds = 0;     // ends settled by a wait, still to be delivered
  int32_t m_nLastJobId = 0;
  int32_t m_bClosing = 0;
};
