/*
 * Runs each GET as one blocking libcurl transfer on its own handle, after a global start made
 * once. A Transfer on the caller's stack joins the call to libcurl's callbacks: OnData fills its
 * reply and OnProgress polls its abort flag.
 */
#include "platform/Http.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/Failure.h"

namespace platform {
namespace {

std::once_flag g_httpOnce;
int g_httpReady = 0;

struct Transfer {
  std::string reply;
  size_t max = 0;
  bool full = false;
  const std::atomic<int>* abort = nullptr;
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Cannot wrap, as reply never outgrows max. With max 10 and 8 bytes held, a block of 5 adds 2
  // and stops.
  const size_t room = t->max - t->reply.size();
  if (n > room) {
    t->reply.append(data, room);
    t->full = true;
    return 0;  // stop reading: the rest is never needed
  }
  t->reply.append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->abort && t->abort->load() ? 1 : 0;
}

}  // namespace

int InitHttp() {
  // A failed start is remembered, not retried.
  std::call_once(g_httpOnce, [] { g_httpReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? 1 : 0; });
  return g_httpReady ? 1 : Fail("http", "the HTTP library did not start");
}

std::optional<std::string> HttpGetUrl(const std::string& url, size_t maxBytes, long timeoutMs,
                                      const std::atomic<int>* abort) {
  if (!InitHttp()) return std::nullopt;
  Transfer t;
  t.max = maxBytes;
  t.abort = abort;
  // With the full limit reserved, appends in OnData never allocate, so no exception crosses
  // libcurl's C code.
  if (!TryRun([&] { t.reply.reserve(maxBytes); }, "http")) return std::nullopt;
  CURL* curl = curl_easy_init();
  if (!curl) {
    Fail("http", "no transfer handle");
    return std::nullopt;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // Progress calls are off by default; without this abort would go unnoticed.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // The full flag tells a deliberate cut from a real write error. HTTP error statuses also return
  // their body.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.full)) return std::move(t.reply);
  Fail("http", curl_easy_strerror(rc));
  return std::nullopt;
}

}  // namespace platform
