/*
 * Rebuilds a short address as a plain HTTP request address and passes it to the platform layer
 * with the reply limit.
 */
#include "app/HttpGet.h"

#include <string_view>

#include "platform/Http.h"
#include "platform/Text.h"

int InitHttp() { return platform::InitHttp(); }

std::optional<std::string> HttpGet(const char16_t* address, long timeoutMs, const std::atomic<int>* abort) {
  if (!address || !InitHttp()) return std::nullopt;
  std::string a = platform::ToUtf8(address);
  std::string_view rest(a);
  if (rest.starts_with("http://")) rest.remove_prefix(7);
  const size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  // Without a slash the object is empty, so "host:80" still gets the closing slash that asks for
  // the root.
  const std::string_view object = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  if (host.empty()) return std::nullopt;
  std::string url = "http://";
  url.append(host);
  url += '/';
  url.append(object);
  return platform::HttpGetUrl(url, kHttpReplyMax, timeoutMs, abort);
}
