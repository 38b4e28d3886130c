// How the shell tells the user something before, and apart from, the sprite interface.
// The window layer installs its handlers once it exists; until then the texts go to stderr.
#pragma once

// The plain system box for fixed English start-up and internal failures.
// Returns 1 once the user has seen the text.
int AppMessageBox(const char16_t* text);

// The skinned message box: text already looked up, icon kind, button kind (4 OK, 5 Yes/No,
// 6 Yes/No/Cancel). Returns 1 OK, 2 Cancel or closed, 6 Yes, 7 No, -1 when no box can be shown.
int AppShowMessage(const char16_t* text, int iconKind, int buttonKind);

using AppMessageBoxHandler = int (*)(const char16_t* text);
using AppShowMessageHandler = int (*)(const char16_t* text, int iconKind, int buttonKind);

// Null restores the stderr fallback. Returns the previous handler.
AppMessageBoxHandler SetAppMessageBoxHandler(AppMessageBoxHandler handler);
AppShowMessageHandler SetAppShowMessageHandler(AppShowMessageHandler handler);

// Install a handler for a scope (tests) and put back the previous one.
class AppMessageBoxHandlerScope {
 public:
  explicit AppMessageBoxHandlerScope(AppMessageBoxHandler handler) : m_previous(SetAppMessageBoxHandler(handler)) {}
  ~AppMessageBoxHandlerScope() { SetAppMessageBoxHandler(m_previous); }
  AppMessageBoxHandlerScope(const AppMessageBoxHandlerScope&) = delete;
  AppMessageBoxHandlerScope& operator=(const AppMessageBoxHandlerScope&) = delete;

 private:
  AppMessageBoxHandler m_previous;
};

class AppShowMessageHandlerScope {
 public:
  explicit AppShowMessageHandlerScope(AppShowMessageHandler handler) : m_previous(SetAppShowMessageHandler(handler)) {}
  ~AppShowMessageHandlerScope() { SetAppShowMessageHandler(m_previous); }
  AppShowMessageHandlerScope(const AppShowMessageHandlerScope&) = delete;
  AppShowMessageHandlerScope& operator=(const AppShowMessageHandlerScope&) = delete;

 private:
  AppShowMessageHandler m_previous;
};
