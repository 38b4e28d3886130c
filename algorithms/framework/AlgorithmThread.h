// The algorithm thread (one job at a time) and its band workers.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "algorithms/framework/Algorithm.h"

// Thread message that runs the stored job (wParam must be 0).
inline constexpr uint32_t WM_ALGORITHM_JOB = 0x2B5D;
// wParam of the end-of-job message: ALGORITHM_DONE_BASE + job id.
inline constexpr int32_t ALGORITHM_DONE_BASE = 1000;
inline constexpr int32_t MAX_ALGORITHM_HELPERS = 8;

// A band worker. Its hand-over slot holds at most one algorithm: 0 when empty, the algorithm's
// address when offered, and that address with bit 0 set while the worker holds it. The runner of
// the algorithm withdraws an offer the worker never took and waits for a held one to be released,
// so no worker touches an algorithm after its RunParallel has returned.
class CAlgorithmHelpThread {
 public:
  CAlgorithmHelpThread() = default;
  ~CAlgorithmHelpThread() { Stop(); }
  CAlgorithmHelpThread(const CAlgorithmHelpThread&) = delete;
  CAlgorithmHelpThread& operator=(const CAlgorithmHelpThread&) = delete;

  int Start();  // 1 when the thread runs
  void Stop();  // finishes the algorithm in hand, then ends and joins the thread

  // 1 when the slot was empty and now offers |algorithm|.
  int Offer(CAlgorithm* algorithm);
  // Takes back an offer not yet taken; otherwise waits until the worker has released it.
  void Withdraw(CAlgorithm* algorithm);
  bool IsBusy() const { return m_bBusy.load() != 0; }

  std::atomic<uintptr_t> m_queue{0};
  std::atomic<int32_t> m_bBusy{0};

 private:
  void InitInstance();  // the worker loop

  std::mutex m_mutex;
  std::condition_variable m_wake;      // an offer arrived, or stop
  std::condition_variable m_released;  // the slot left the held state
  bool m_bStop = false;
  std::thread m_thread;
};

class CAlgorithmThread {
 public:
  CAlgorithmThread();
  ~CAlgorithmThread();
  CAlgorithmThread(const CAlgorithmThread&) = delete;
  CAlgorithmThread& operator=(const CAlgorithmThread&) = delete;

  // Starts the thread and its workers; processorCount < 0 asks the system. Returns 1 when the
  // thread runs its message loop, 0 when it could not start (empty program folder included).
  int Start(int32_t processorCount = -1);
  // Cooperative exit: asks the running job to cancel, ends the message loop and every worker
  // and joins them. Jobs still queued are dropped.
  void Stop();
  bool IsRunning() const { return m_bRunning.load(); }

  // Queues a thread message; 1 when queued.
  int PostThreadMessage(uint32_t message, uint64_t wParam, int64_t lParam);
  void OnAlgorithmJob(uint64_t wParam, int64_t lParam);

  // Asks the running job to stop; waits until no job is running or pending.
  void RequestCancel() { m_bCancel.store(1); }
  void WaitWhileBusy();
  bool IsCancelRequested() const { return m_bBusy.load() != 0 && m_bCancel.load() != 0; }

  int32_t HelperCount() const { return m_nLiveHelpers.load(); }
  CAlgorithmHelpThread* Helper(int32_t i) { return m_helpers[i].get(); }
  // Workers wanted for a processor count: at least 1, at most 8.
  static int32_t HelperCountFor(int32_t processors);
  // True on the algorithm thread while it runs a job.
  static bool OnJobThread();

  std::atomic<int32_t> m_bBusy{0};  // a job is pending or running
  std::atomic<CAlgorithm*> m_pJob{nullptr};
  std::atomic<int32_t> m_nJobId{0};
  std::atomic<int32_t> m_bCancel{0};
  std::unique_ptr<CAlgorithmHelpThread> m_helpers[MAX_ALGORITHM_HELPERS];
  int32_t m_nHelpers = 0;  // workers wanted
  char16_t m_szProgramFolder[512] = {};

 private:
  friend int StartAlgorithm(CAlgorithm*, ImageBGRA16*, ImageBGRA16*, const void*, int32_t);
  struct Message {
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
  };
  int InitInstance(int32_t processorCount);
  void ThreadMain();
  void StopHelpers();
  void ReleaseBusy();

  std::atomic<int32_t> m_nLiveHelpers{0};
  std::atomic<bool> m_bRunning{false};
  std::mutex m_queueMutex;
  std::condition_variable m_queueCv;
  std::deque<Message> m_messages;
  bool m_bQuit = true;  // no message is accepted while the thread does not run
  std::mutex m_idleMutex;
  std::condition_variable m_idleCv;
  std::mutex m_startStopMutex;
  std::thread m_thread;
};

extern CAlgorithmThread g_algorithmThread;

// Hands a job to the algorithm thread: waits while another job is pending or running, stores the
// images and record in the algorithm, marks the thread busy and posts WM_ALGORITHM_JOB. Returns 1
// when posted; 0 when the thread does not run, or when called from the running job itself.
int StartAlgorithm(CAlgorithm* algorithm, ImageBGRA16* source, ImageBGRA16* dest, const void* params,
                   int32_t jobId);
