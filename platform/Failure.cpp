#include "platform/Failure.h"

#include <cstring>

namespace platform {

namespace {
thread_local Failure t_failure;
}

const Failure& LastFailure() { return t_failure; }

void ClearFailure() { t_failure = Failure{}; }

static int Record(const char* domain, std::string message, bool isKey, int err) {
  // A failure while recording (no memory for the text) keeps the domain and number.
  t_failure.m_domain = domain ? domain : "unknown";
  t_failure.m_isKey = isKey;
  t_failure.m_errno = err;
  try {
    t_failure.m_message = std::move(message);
  } catch (...) {
    t_failure.m_message.clear();
  }
  return 0;
}

int Fail(const char* domain, std::string text, int err) { return Record(domain, std::move(text), false, err); }

int FailKey(const char* domain, std::string key, int err) { return Record(domain, std::move(key), true, err); }

int FailErrno(const char* domain, std::string text) {
  int err = errno;
  return Record(domain, std::move(text), false, err);
}

std::string DescribeFailure(const Failure& f) {
  if (!f.m_domain) return "no failure recorded";
  std::string s = f.m_domain;
  s += ": ";
  s += f.m_message.empty() ? std::string("failed") : f.m_message;
  if (f.m_errno) {
    char buf[128];
    // The GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(f.m_errno, buf, sizeof buf);
    s += " (";
    s += text;
    s += ")";
  }
  return s;
}

}  // namespace platform
