// One plain HTTP GET with a bounded reply and a short time limit.
#pragma once
#include <atomic>
#include <optional>
#include <string>

constexpr size_t kHttpReplyMax = 65535;   // longer replies are cut
constexpr long kHttpTimeoutMs = 4000;     // the whole request, connection included

// |address| is "host[:port]/object", optionally led by "http://". Returns the reply body
// (at most kHttpReplyMax bytes), or nothing on any failure, after |timeoutMs|, or as soon as
// |abort| becomes non-zero. Never throws; safe from any thread.
std::optional<std::string> HttpGet(const char16_t* address, long timeoutMs = kHttpTimeoutMs,
                                   const std::atomic<int>* abort = nullptr);

// Process-wide set-up of the HTTP library; call before starting threads. 1 or 0.
int InitHttp();
