// Why the last thing that failed on this thread failed.
// Functions keep returning 1/0 (or a count, or null); the path that returns 0 records its
// reason here in one line, so the log and the user's message can say why. The record is per
// thread and is overwritten by the next failure; callers that want it read it right after the
// failing call.
#pragma once
#include <cerrno>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace platform {

struct Failure {
  // Which part of the program failed ("codec", "raw", "exif", "document", "journal", "model",
  // "settings", "file", "memory", "thread", "start"); a string literal, never freed. Null: none recorded.
  const char* m_domain = nullptr;
  // A string-table key when m_isKey, else plain English text for the log.
  std::string m_message;
  bool m_isKey = false;
  // The system's error number when one caused the failure, else 0.
  int m_errno = 0;
};

// The calling thread's last recorded failure (m_domain null when none since ClearFailure).
const Failure& LastFailure();
void ClearFailure();

// Records a failure and returns 0, so a 1/0 path ends with `return Fail("codec", "...");`.
int Fail(const char* domain, std::string text, int err = 0);
// The same with a string-table key the user's message is looked up by.
int FailKey(const char* domain, std::string key, int err = 0);
// The same with the current errno.
int FailErrno(const char* domain, std::string text);

// One line for the log: "domain: message (strerror)".
std::string DescribeFailure(const Failure& f);
inline std::string DescribeLastFailure() { return DescribeFailure(LastFailure()); }

// Runs fn() and turns the exceptions the standard library throws for missing memory, lengths
// and threads into a recorded failure: true when fn returned normally. Replaces the
// `try { ... } catch (...) { return 0; }` blocks around allocations and thread starts.
template <class F>
[[nodiscard]] bool TryRun(F&& fn, const char* domain = "memory") noexcept {
  try {
    std::forward<F>(fn)();
    return true;
  } catch (const std::bad_alloc&) {
    Fail(domain, "out of memory", ENOMEM);
  } catch (const std::length_error&) {
    Fail(domain, "size too large", ENOMEM);
  } catch (const std::system_error& e) {
    Fail(domain, e.what(), e.code().value());
  } catch (const std::exception& e) {
    Fail(domain, e.what());
  } catch (...) {
    Fail(domain, "unexpected exception");
  }
  return false;
}

// container.resize(args...) without exceptions: false (and a recorded failure) when the memory
// is not there.
template <class C, class... A>
[[nodiscard]] bool TryResize(C& c, A&&... args) noexcept {
  return TryRun([&] { c.resize(std::forward<A>(args)...); });
}

}  // namespace platform
