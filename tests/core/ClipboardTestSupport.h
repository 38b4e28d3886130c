// An in-process clipboard in place of the system's for one test, so that no test reads or
// changes the clipboard of the desktop it runs on.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/Clipboard.h"

class HeadlessClipboardScope {
 public:
  HeadlessClipboardScope() { m_previous = platform::InstallClipboard(platform::CreateHeadlessClipboard()); }
  ~HeadlessClipboardScope() { platform::InstallClipboard(std::move(m_previous)); }
  HeadlessClipboardScope(const HeadlessClipboardScope&) = delete;
  HeadlessClipboardScope& operator=(const HeadlessClipboardScope&) = delete;

  platform::Clipboard& Board() { return platform::SystemClipboard(); }
  std::vector<std::string> Types() {
    std::vector<std::string> t;
    Board().GetTypes(t);
    return t;
  }
  std::string Text(const char* type) {
    std::vector<uint8_t> b;
    if (!Board().GetData(type, b, 1 << 30)) return "<none>";
    return std::string(b.begin(), b.end());
  }
  // Another program takes the clipboard with one block.
  void Offer(const std::string& type, const std::string& bytes) {
    Board().SetContent({{type, std::vector<uint8_t>(bytes.begin(), bytes.end())}});
  }

 private:
  std::unique_ptr<platform::Clipboard> m_previous;
};
