/*
 * Checks that a string is a plain web address and hands it to xdg-open as a single argument.
 * OpenUrl runs the check itself, so callers need not call IsWebUrl first.
 */
#include "platform/OpenUrl.h"

#include <string>

#include "platform/Failure.h"
#include "platform/Spawn.h"

namespace platform {

int IsWebUrl(std::string_view url) {
  auto startsWith = [&](std::string_view prefix) {
    if (url.size() <= prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); i++)
      if ((char)tolower((unsigned char)url[i]) != prefix[i]) return false;
    return true;
  };
  if (!startsWith("http://") && !startsWith("https://")) return 0;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return 0;
  return 1;
}

int OpenUrl(std::string_view url) {
  if (!IsWebUrl(url)) return Fail("url", "not a web address");
  const int r = RunProgram({"xdg-open", std::string(url)}, 0);
  // Only a failed start counts as failure; other results of RunProgram give 1.
  return r == kSpawnNotStarted ? 0 : 1;
}

}  // namespace platform
