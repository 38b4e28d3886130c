/*
 * Keeps clipboard content inside the process and decides which backend serves the process as a
 * whole. Stored entries are replaced as one set and copied out under the object's mutex, so a
 * reader sees the old set or the new one. The shared object is created on first request under a
 * second mutex, which guards the pointer alone: the reference handed out is used after that lock
 * is released.
 */
#include "platform/Clipboard.h"

#include <algorithm>
#include <mutex>

namespace platform {
namespace {

class HeadlessClipboard final : public Clipboard {
 public:
  int SetContent(std::vector<ClipboardEntry> entries) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_entries = std::move(entries);
    return 1;
  }
  int GetTypes(std::vector<std::string>& out) override {
    std::lock_guard<std::mutex> g(m_lock);
    out.clear();
    for (const ClipboardEntry& e : m_entries) out.push_back(e.type);
    return 1;
  }
  int GetData(std::string_view type, std::vector<uint8_t>& out, size_t maxBytes) override {
    std::lock_guard<std::mutex> g(m_lock);
    out.clear();
    for (const ClipboardEntry& e : m_entries) {
      if (e.type != type) continue;
      // The first entry of the type decides; if it is too large, later duplicates are not tried.
      if (e.data.size() > maxBytes) return 0;
      out = e.data;
      return 1;
    }
    return 0;
  }

 private:
  std::mutex m_lock;
  std::vector<ClipboardEntry> m_entries;
};

std::mutex g_systemLock;
std::unique_ptr<Clipboard> g_system;

}  // namespace

std::unique_ptr<Clipboard> CreateHeadlessClipboard() { return std::make_unique<HeadlessClipboard>(); }

Clipboard& SystemClipboard() {
  std::lock_guard<std::mutex> g(g_systemLock);
  if (!g_system) {
    g_system = CreateX11Clipboard();
    if (!g_system) g_system = CreateHeadlessClipboard();
  }
  return *g_system;
}

std::unique_ptr<Clipboard> InstallClipboard(std::unique_ptr<Clipboard> clipboard) {
  std::lock_guard<std::mutex> g(g_systemLock);
  std::unique_ptr<Clipboard> old = std::move(g_system);
  // Installing null makes the next SystemClipboard call choose a backend afresh.
  g_system = std::move(clipboard);
  return old;
}

int HasClipboardType(const std::vector<std::string>& types, std::string_view type) {
  return std::find(types.begin(), types.end(), type) != types.end() ? 1 : 0;
}

}  // namespace platform
