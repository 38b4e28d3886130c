// Pieces of the input translation that need no display: double-click detection and the file
// list of a drop. The X11 backend uses them; tests call them directly.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Turns a button's second press into a double click, as a Windows window with double clicks
// sees it: down, up, double click, up. A third press starts over with a plain down.
class ClickTracker {
 public:
  // Longest time between the two presses, and how far (each way) the second may lie.
  static constexpr uint32_t kIntervalMs = 500;
  static constexpr int32_t kSlop = 2;

  // A press of |button| at |timeMs| (a wrapping millisecond clock) and (x, y). 1 when it is
  // the second press of a double click.
  int Press(int32_t button, uint32_t timeMs, int32_t x, int32_t y);
  // Forgets the last press (the pointer left, the window lost the focus).
  void Reset() { m_armed = false; }

 private:
  bool m_armed = false;
  int32_t m_button = 0;
  uint32_t m_time = 0;
  int32_t m_x = 0, m_y = 0;
};

// Limits on what a drop may hand over.
constexpr size_t kMaxDropBytes = 4u << 20;
constexpr size_t kMaxDropFiles = 4096;
constexpr size_t kMaxDropPathUnits = 4096;

// The local files of a text/uri-list (RFC 2483): one URI per line (CR LF or LF), lines
// starting with '#' are comments. Only file: URIs whose host is empty, "localhost" or
// |hostName| count; %XX escapes are decoded and the path must be absolute UTF-8. Other lines
// are skipped; at most kMaxDropFiles names of at most kMaxDropPathUnits units each.
std::vector<std::u16string> ParseUriList(std::string_view text, std::string_view hostName = {});

// The file URI of an absolute path (for tests and drag sources): reserved bytes escaped.
std::string FileUriFromPath(std::u16string_view path);

}  // namespace platform
