// Usage events sent to the analytics collector, one HTTP GET each, from a thread of their
// own so that the interface never waits for the network.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "platform/Thread.h"

struct UsageEvent {
  char16_t category[32];
  char16_t action[32];
  int32_t value;
};

constexpr uint32_t WM_SERVER_REQUEST = 0x0C28;
constexpr int kUsageClientId = 555;

// Milliseconds since the process started.
uint64_t ProcessMilliseconds();

class CServerThread : public platform::Thread {
 public:
  CServerThread() = default;
  // Stops the thread; a request in flight is abandoned.
  ~CServerThread() override;

  // Appends an event (category and action keep 31 units) and, once the thread runs, asks it
  // to send. Any thread, any time, also before Start; never waits for the network.
  void PostUsageEvent(const char16_t* category, const char16_t* action, int value);

  // The collector: "host[:port]" and the property id. With no host (the default) events are
  // dropped unsent.
  void SetCollector(std::u16string_view host, std::u16string_view propertyId);
  // Reads the collector from the install-wide settings (section "Version", values
  // "CollectorHost" and "CollectorId").
  void LoadCollectorSettings();

  // Time limit of one request.
  void SetRequestTimeout(long ms) { m_timeoutMs.store(ms); }

  bool IsSending() const { return m_running.load() != 0; }
  size_t QueuedEvents() const;
  // Requests handled by the thread, and requests that went out to the collector.
  int HandledRequests() const { return m_handled.load(); }
  int SentRequests() const { return m_sent.load(); }

  // The address of one event's request: "<host>/collect?v=1&tid=...&z=...".
  std::u16string FormatRequest(const UsageEvent& e, int64_t secondsSince1970, uint64_t processMs) const;

 protected:
  void Run() override;
  // On the new thread, before its message loop.
  int InitInstance();
  void OnServerRequest(uintptr_t wParam, intptr_t lParam);
  void SendUsageEvents();

 private:
  mutable std::mutex m_queueLock;  // posting and sending sides each hold it for one change
  std::deque<UsageEvent> m_queue;
  std::atomic<int> m_running{0};
  std::atomic<int> m_abort{0};
  std::atomic<long> m_timeoutMs{4000};
  std::atomic<int> m_handled{0};
  std::atomic<int> m_sent{0};
  int m_clientId = 0;
  mutable std::mutex m_collectorLock;
  std::u16string m_host;
  std::u16string m_propertyId;
};

extern CServerThread g_serverThread;

// Posts an event to the program's usage-report thread.
void PostUsageEvent(const char16_t* category, const char16_t* action, int value);
