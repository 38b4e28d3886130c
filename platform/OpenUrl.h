// Opening a web address in the user's browser through xdg-open (argument vector, no shell).
#pragma once
#include <string_view>

namespace platform {
// 1 for an http:// or https:// address (scheme case-insensitive) without blanks or control
// characters.
int IsWebUrl(std::string_view url);
// Starts xdg-open on |url| and does not wait. 1 started, 0 refused or not started.
int OpenUrl(std::string_view url);
}  // namespace platform
