/*
 * Queues usage events from other threads and sends them one by one from the thread's message loop.
 * PostUsageEvent adds to the queue and posts a request; SendUsageEvents then empties the whole
 * queue, so one request can cover many events. The queue and the collector settings have a lock
 * each, and neither is held during a network call.
 */
#include "app/UsageReports.h"

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "app/AppData.h"
#include "app/AppText.h"
#include "app/HttpGet.h"
#include "app/Registry.h"
#include "platform/Text.h"
#include "platform/Time.h"

namespace {

// Set during static initialisation; the steady clock keeps the count free of changes to the system
// time.
const auto g_processStart = std::chrono::steady_clock::now();

constexpr size_t kMaxRequestUnits = 1024;

// Query values are percent-encoded beyond the unreserved characters, whatever they hold.
std::u16string QueryValue(std::u16string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = platform::ToUtf8(text);
  std::u16string out;
  for (unsigned char c : utf8) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += char16_t(c);
    } else {
      // Works on UTF-8 bytes, so a space becomes %20 and one accented letter such as U+00E9
      // becomes %C3%A9.
      out += u'%';
      out += char16_t(kHex[c >> 4]);
      out += char16_t(kHex[c & 15]);
    }
  }
  return out;
}

std::u16string Decimal(int64_t v) { return platform::FromUtf8(std::to_string(v)); }

}  // namespace

uint64_t ProcessMilliseconds() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_processStart).count());
}

CServerThread::~CServerThread() {
  // Raised before Stop, so the send loop ends without draining the queue; HttpGet was given the
  // same flag.
  m_abort.store(1);
  Stop();
}

void CServerThread::PostUsageEvent(const char16_t* category, const char16_t* action, int value) {
  UsageEvent e{};
  CopyTextCut(e.category, 32, category ? category : u"");
  CopyTextCut(e.action, 32, action ? action : u"");
  e.value = value;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    try {
      m_queue.push_back(e);
    } catch (...) {
      return;
    }
  }
  // An event posted before the thread runs stays queued until a later request drains it.
  if (m_running.load()) PostMessage(WM_SERVER_REQUEST, 2, 0);
}

void CServerThread::SetCollector(std::u16string_view host, std::u16string_view propertyId) {
  std::lock_guard<std::mutex> lock(m_collectorLock);
  m_host = host;
  m_propertyId = propertyId;
}

void CServerThread::LoadCollectorSettings() {
  char16_t host[256], id[128];
  ReadRegString(u"Version", u"CollectorHost", u"", host, 256, 0);
  ReadRegString(u"Version", u"CollectorId", u"", id, 128, 0);
  SetCollector(host, id);
}

size_t CServerThread::QueuedEvents() const {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_queue.size();
}

std::u16string CServerThread::FormatRequest(const UsageEvent& e, int64_t secondsSince1970, uint64_t processMs) const {
  std::u16string host, tid;
  {
    // Both are copied under one lock, so host and id come from the same SetCollector call.
    std::lock_guard<std::mutex> lock(m_collectorLock);
    host = m_host;
    tid = m_propertyId;
  }
  // Seconds modulo 100000 with hundredths of a second appended: 1700000123 s and 4567 ms give 123
  // * 100 + 56 = 12356.
  const int64_t z = (secondsSince1970 % 100000) * 100 + int64_t(processMs % 1000) / 10;
  std::u16string r = host;
  r += u"/collect?v=1&tid=";
  r += QueryValue(tid);
  r += u"&cid=";
  r += Decimal(m_clientId ? m_clientId : kUsageClientId);
  r += u"&t=event&ec=Velmora%20pro&ea=";
  r += QueryValue(FixedText(e.category, 32));
  r += u"&el=";
  r += QueryValue(FixedText(e.action, 32));
  r += u"&ev=";
  r += Decimal(e.value);
  r += u"&z=";
  r += Decimal(z);
  return r;
}

void CServerThread::Run() {
  if (!InitInstance()) return;
  platform::ThreadMessage m;
  while (GetMessage(m)) {
    if (m.id == WM_SERVER_REQUEST) OnServerRequest(m.wParam, m.lParam);
  }
}

int CServerThread::InitInstance() {
  m_running.store(1);
  std::srand(unsigned(ProcessMilliseconds() % 1000));
  return 1;
}

void CServerThread::OnServerRequest(uintptr_t wParam, intptr_t) {
  if (!m_running.load()) return;
  if (wParam == 2) SendUsageEvents();
  m_handled.fetch_add(1);
}

void CServerThread::SendUsageEvents() {
  if (AppData.editionFlag.load() != 0) return;  // held back; a later request sends them
  if (m_clientId == 0) m_clientId = kUsageClientId;
  bool haveHost;
  {
    std::lock_guard<std::mutex> lock(m_collectorLock);
    haveHost = !m_host.empty();
  }
  while (!m_abort.load() && !StopRequested()) {
    UsageEvent e;
    {
      std::lock_guard<std::mutex> lock(m_queueLock);
      if (m_queue.empty()) return;
      // Copied and removed under the lock, then sent outside it, so posting threads don't wait for
      // a request.
      e = m_queue.front();
      m_queue.pop_front();
    }
    if (!haveHost) continue;  // no collector configured: nothing leaves the machine
    const std::u16string address = FormatRequest(e, platform::SecondsSince1970(), ProcessMilliseconds());
    // An address over the limit is dropped, not cut; its event has already left the queue.
    if (address.size() > kMaxRequestUnits) continue;
    m_sent.fetch_add(1);
    HttpGet(address.c_str(), m_timeoutMs.load(), &m_abort);  // the reply is not needed
  }
}
