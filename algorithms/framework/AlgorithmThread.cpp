/*
 * Runs image algorithms one at a time on a dedicated thread and keeps worker threads that help
 * with their bands. StartAlgorithm claims m_bBusy, stores the job and queues a message; ThreadMain
 * takes the message and OnAlgorithmJob runs the job, reports its result and releases the claim.
 * Each worker sleeps on a one-entry slot, works the bands of the algorithm offered there and then
 * empties the slot, which is what Withdraw waits for. Start must succeed before a job is accepted,
 * and Stop ends the job thread before the workers.
 */
#include "algorithms/framework/AlgorithmThread.h"
#include "platform/Failure.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <new>

CAlgorithmThread g_algorithmThread;

namespace {
thread_local bool t_onJobThread = false;
}

// ---- band worker ----

int CAlgorithmHelpThread::Start() {
  if (m_thread.joinable()) return 1;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // Stop leaves this flag set, so a restarted worker would leave its loop at once without the
    // reset.
    m_bStop = false;
  }
  if (!platform::TryRun([&] { m_thread = std::thread(&CAlgorithmHelpThread::InitInstance, this); }, "thread")) return 0;
  return 1;
}

void CAlgorithmHelpThread::Stop() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_bStop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

int CAlgorithmHelpThread::Offer(CAlgorithm* algorithm) {
  uintptr_t expected = 0;
  if (!m_queue.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(algorithm))) return 0;
  { std::lock_guard<std::mutex> g(m_mutex); }
  // The empty lock above lets a worker that has just found the slot empty reach its wait first, so
  // this notify is not lost.
  m_wake.notify_one();
  return 1;
}

void CAlgorithmHelpThread::Withdraw(CAlgorithm* algorithm) {
  const uintptr_t offered = reinterpret_cast<uintptr_t>(algorithm);
  uintptr_t expected = offered;
  // A failed exchange loads the slot's real value into expected. An algorithm at 0x1000 reads
  // 0x1001 while held; any other value means the worker is through with it.
  if (m_queue.compare_exchange_strong(expected, 0)) return;
  if (expected != (offered | 1)) return;  // taken and already released
  std::unique_lock<std::mutex> lock(m_mutex);
  m_released.wait(lock, [&] { return m_queue.load() != (offered | 1); });
}

void CAlgorithmHelpThread::InitInstance() {
  m_bBusy.store(0);
  // The band buffers outlive one algorithm so that back-to-back runs and stages do not fault
  // their pages in again; an idle second gives them back.
  ImageBGRA16 sourceBuffer, destBuffer;
  for (;;) {
    uintptr_t v = 0;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      auto offered = [&] {
        v = m_queue.load();
        return m_bStop || (v != 0 && !(v & 1));
      };
      // False means a whole second passed without an offer or stop. The buffers are freed once and
      // the next wait has no time limit.
      if (!m_wake.wait_for(lock, std::chrono::seconds(1), offered)) {
        sourceBuffer.Free();
        destBuffer.Free();
        m_wake.wait(lock, offered);
      }
      // An offer left in the slot is withdrawn by its runner, which works the bands itself.
      if (m_bStop) break;
    }
    // Withdraw empties the slot without taking m_mutex, so the value seen above may be gone. The
    // exchange succeeds only if the same offer still stands.
    if (!m_queue.compare_exchange_strong(v, v | 1)) continue;  // withdrawn meanwhile
    auto* algorithm = reinterpret_cast<CAlgorithm*>(v);
    m_bBusy.store(1);
    algorithm->WorkBands(&sourceBuffer, &destBuffer, nullptr);
    m_bBusy.store(0);
    // Last touch of the algorithm was above; its runner may return once it sees the slot change.
    {
      // Clearing under m_mutex keeps Withdraw from testing the slot, missing the change and then
      // sleeping through the notify.
      std::lock_guard<std::mutex> g(m_mutex);
      m_queue.store(0);
    }
    m_released.notify_all();
  }
  sourceBuffer.Free();
  destBuffer.Free();
}

// ---- algorithm thread ----

CAlgorithmThread::CAlgorithmThread() = default;

CAlgorithmThread::~CAlgorithmThread() { Stop(); }

int32_t CAlgorithmThread::HelperCountFor(int32_t processors) {
  // A count of 0, which the system gives when it does not know, still yields one worker; 16
  // processors yield 8.
  return std::clamp<int32_t>(processors, 1, MAX_ALGORITHM_HELPERS);
}

bool CAlgorithmThread::OnJobThread() { return t_onJobThread; }

int CAlgorithmThread::InitInstance(int32_t processorCount) {
  if (processorCount < 0) processorCount = (int32_t)std::thread::hardware_concurrency();
  m_nHelpers = HelperCountFor(processorCount);
  int32_t live = 0;
  for (int32_t attempt = 0; attempt < m_nHelpers; ++attempt) {
    if (!m_helpers[live]) m_helpers[live].reset(new (std::nothrow) CAlgorithmHelpThread);
    // A worker that could not be made or started is not listed: a run would wait for it.
    if (m_helpers[live] && m_helpers[live]->Start()) ++live;
  }
  m_nLiveHelpers.store(live);
  // Workers may already be running when this refuses; Start stops them on a 0 result.
  if (m_szProgramFolder[0] == 0) return 0;
  m_bCancel.store(0);
  return 1;
}

void CAlgorithmThread::ThreadMain() {
  for (;;) {
    Message m;
    {
      std::unique_lock<std::mutex> lock(m_queueMutex);
      m_queueCv.wait(lock, [&] { return m_bQuit || !m_messages.empty(); });
      // Quit is tested before the queue, so messages still waiting are dropped.
      if (m_bQuit) return;
      m = m_messages.front();
      m_messages.pop_front();
    }
    if (m.message == WM_ALGORITHM_JOB) OnAlgorithmJob(m.wParam, m.lParam);
  }
}

int CAlgorithmThread::Start(int32_t processorCount) {
  std::lock_guard<std::mutex> startStop(m_startStopMutex);
  if (m_bRunning.load()) return 1;
  {
    std::lock_guard<std::mutex> g(m_queueMutex);
    // Must be cleared before the thread exists, or ThreadMain would return on its first pass.
    m_bQuit = false;
    m_messages.clear();
  }
  std::promise<int> ready;
  std::future<int> started = ready.get_future();
  try {
    m_thread = std::thread([this, processorCount, ready = std::move(ready)]() mutable {
      int ok = InitInstance(processorCount);
      ready.set_value(ok);
      if (ok) ThreadMain();
    });
  } catch (...) {
    std::lock_guard<std::mutex> g(m_queueMutex);
    m_bQuit = true;
    return 0;
  }
  // Blocks until InitInstance has finished on the new thread, so m_bRunning is set only once the
  // workers are in place.
  if (!started.get()) {
    m_thread.join();
    {
      std::lock_guard<std::mutex> g(m_queueMutex);
      m_bQuit = true;
    }
    StopHelpers();
    return 0;
  }
  m_bRunning.store(true);
  return 1;
}

void CAlgorithmThread::StopHelpers() {
  m_nLiveHelpers.store(0);
  for (auto& helper : m_helpers)
    if (helper) helper->Stop();
}

void CAlgorithmThread::Stop() {
  std::lock_guard<std::mutex> startStop(m_startStopMutex);
  if (m_thread.joinable()) {
    m_bCancel.store(1);
    {
      std::lock_guard<std::mutex> g(m_queueMutex);
      m_bQuit = true;
    }
    m_queueCv.notify_all();
    m_thread.join();
  }
  // Cleared before ReleaseBusy below, so a StartAlgorithm caller woken by it finds the thread
  // stopped and returns 0.
  m_bRunning.store(false);
  {
    std::lock_guard<std::mutex> g(m_queueMutex);
    m_messages.clear();
  }
  // A job stored but never run must not keep StartAlgorithm callers waiting.
  if (m_pJob.exchange(nullptr)) ReleaseBusy();
  StopHelpers();
  m_bCancel.store(0);
}

int CAlgorithmThread::PostThreadMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
  {
    std::lock_guard<std::mutex> g(m_queueMutex);
    if (m_bQuit) return 0;
    m_messages.push_back(Message{message, wParam, lParam});
  }
  m_queueCv.notify_one();
  return 1;
}

void CAlgorithmThread::ReleaseBusy() {
  {
    // The store is made under the mutex the waiters test with, so none can miss the notify.
    std::lock_guard<std::mutex> g(m_idleMutex);
    m_bBusy.store(0);
  }
  m_idleCv.notify_all();
}

void CAlgorithmThread::WaitWhileBusy() {
  // The job's own claim lasts until its Run returns, so waiting here from inside it would never
  // end.
  if (t_onJobThread) return;
  std::unique_lock<std::mutex> lock(m_idleMutex);
  m_idleCv.wait(lock, [&] { return m_bBusy.load() == 0; });
}

void CAlgorithmThread::OnAlgorithmJob(uint64_t wParam, int64_t lParam) {
  (void)lParam;
  CAlgorithm* job = m_pJob.load();
  if (!job || wParam != 0) return;
  m_bBusy.store(1);
  m_bCancel.store(0);
  t_onJobThread = true;
  int result = job->Run();
  t_onJobThread = false;
  // Posted while the claim is held, because the next StartAlgorithm may overwrite m_nJobId once it
  // is released. Job 7 reports 1007.
  PostAlgorithmMessage((uint64_t)(ALGORITHM_DONE_BASE + (int64_t)m_nJobId.load()), result);
  m_bCancel.store(0);
  // Cleared before the release; afterwards it could wipe out the pointer a new caller has just
  // stored.
  m_pJob.store(nullptr);
  ReleaseBusy();
}

int StartAlgorithm(CAlgorithm* algorithm, ImageBGRA16* source, ImageBGRA16* dest, const void* params,
                   int32_t jobId) {
  CAlgorithmThread& t = g_algorithmThread;
  // A job that started another job would wait for itself.
  if (!algorithm || CAlgorithmThread::OnJobThread() || !t.IsRunning()) return 0;
  {
    std::unique_lock<std::mutex> lock(t.m_idleMutex);
    for (;;) {
      int32_t idle = 0;
      if (t.m_bBusy.compare_exchange_strong(idle, 1)) break;
      // The time limit makes the caller look at IsRunning again even if no notify comes.
      t.m_idleCv.wait_for(lock, std::chrono::milliseconds(100));
      if (!t.IsRunning()) return 0;
    }
  }
  // Written only after the claim, so a running job's fields are not changed under it. Only
  // pointers are kept: the algorithm, images and record must live until the job ends.
  algorithm->m_pSource = source;
  algorithm->m_pDest = dest;
  algorithm->m_pParams = params;
  t.m_nJobId.store(jobId);
  t.m_pJob.store(algorithm);
  if (!t.PostThreadMessage(WM_ALGORITHM_JOB, 0, 0)) {
    // Stop can close the queue after the claim was made. Undoing the claim keeps WaitWhileBusy and
    // later callers from waiting for a job that will not run.
    t.m_pJob.store(nullptr);
    t.ReleaseBusy();
    return 0;
  }
  return 1;
}
