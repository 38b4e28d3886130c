/*
 * Passes user messages to installed handlers, with stderr as the fallback. Each handler pointer is
 * atomic and loaded once per call, so swapping it between the test and the call cannot leave a
 * null to call.
 */
#include "app/AppMessages.h"

#include <atomic>
#include <cstdio>

#include "platform/Text.h"

namespace {

std::atomic<AppMessageBoxHandler> g_boxHandler{nullptr};
std::atomic<AppShowMessageHandler> g_showHandler{nullptr};

void ToStderr(const char16_t* text) {
  std::string s = platform::ToUtf8(text);
  std::fprintf(stderr, "quorvane: %s\n", s.c_str());
  std::fflush(stderr);
}

}  // namespace

int AppMessageBox(const char16_t* text) {
  if (AppMessageBoxHandler h = g_boxHandler.load()) return h(text);
  ToStderr(text);
  return 1;
}

int AppShowMessage(const char16_t* text, int iconKind, int buttonKind) {
  if (AppShowMessageHandler h = g_showHandler.load()) return h(text, iconKind, buttonKind);
  ToStderr(text);
  // Without a box nobody can answer a question; an OK-only box counts as seen.
  return buttonKind == 4 ? 1 : -1;
}

// exchange stores and returns in one step, giving the handler scopes the exact value to put back.
AppMessageBoxHandler SetAppMessageBoxHandler(AppMessageBoxHandler handler) { return g_boxHandler.exchange(handler); }

AppShowMessageHandler SetAppShowMessageHandler(AppShowMessageHandler handler) {
  return g_showHandler.exchange(handler);
}
