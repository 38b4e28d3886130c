// Plain HTTP GET through the system's HTTP library.
#pragma once
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// Process-wide set-up of the HTTP library; call before starting threads (later calls are
// cheap). 1, or 0 (recorded).
int InitHttp();

// GETs |url| (http only, redirects not followed). The reply body cut at |maxBytes|, or
// nothing (recorded) on any failure, after |timeoutMs| (connection included), or as soon as
// |abort| becomes non-zero. Safe from any thread.
std::optional<std::string> HttpGetUrl(const std::string& url, size_t maxBytes, long timeoutMs,
                                      const std::atomic<int>* abort = nullptr);

}  // namespace platform
