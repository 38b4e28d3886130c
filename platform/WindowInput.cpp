/*
 * Turns raw X11 input into the terms the window's events use: keysyms into virtual-key codes,
 * button presses into double clicks, and dropped URI lists into file paths, with the way back from
 * a path to a URI. ClickTracker alone keeps state between calls; the rest depends on its arguments
 * and constant tables. Dropped text comes from other programs, so its size, the number of files
 * and the length of each path are limited, and a line that does not parse is skipped without
 * losing the others.
 */
#include "platform/WindowInput.h"

#include <X11/keysym.h>

#include <cstdlib>

#include "platform/KeyCodes.h"
#include "platform/Text.h"

namespace platform {

// ---------------------------------------------------------------------------------------
// Key codes

namespace {

struct KeyMap {
  uint32_t keysym;
  uint32_t vk;
  // Tells apart keys that share a virtual key: Return has 0 and the keypad's Enter 1, while Home
  // has 1 and the keypad's Home 0.
  int extended;
};

// Keysyms with a fixed virtual key. Letters, digits and function keys follow by range below.
constexpr KeyMap kKeyTable[] = {
    {XK_BackSpace, VK_BACK, 0},
    {XK_Tab, VK_TAB, 0},
    {XK_ISO_Left_Tab, VK_TAB, 0},
    {XK_Clear, VK_CLEAR, 0},
    {XK_Return, VK_RETURN, 0},
    {XK_Linefeed, VK_RETURN, 0},
    {XK_Shift_L, VK_SHIFT, 0},
    {XK_Shift_R, VK_SHIFT, 0},
    {XK_Control_L, VK_CONTROL, 0},
    {XK_Control_R, VK_CONTROL, 1},
    {XK_Alt_L, VK_MENU, 0},
    {XK_Alt_R, VK_MENU, 1},
    {XK_Meta_L, VK_MENU, 0},
    {XK_Meta_R, VK_MENU, 1},
    {XK_ISO_Level3_Shift, VK_MENU, 1},
    {XK_Mode_switch, VK_MENU, 1},
    {XK_Pause, VK_PAUSE, 0},
    {XK_Break, VK_PAUSE, 0},
    {XK_Caps_Lock, VK_CAPITAL, 0},
    {XK_Escape, VK_ESCAPE, 0},
    {XK_space, VK_SPACE, 0},
    {XK_Prior, VK_PRIOR, 1},
    {XK_Next, VK_NEXT, 1},
    {XK_End, VK_END, 1},
    {XK_Home, VK_HOME, 1},
    {XK_Left, VK_LEFT, 1},
    {XK_Up, VK_UP, 1},
    {XK_Right, VK_RIGHT, 1},
    {XK_Down, VK_DOWN, 1},
    {XK_Select, VK_SELECT, 0},
    {XK_Print, VK_SNAPSHOT, 1},
    {XK_Execute, VK_EXECUTE, 0},
    {XK_Insert, VK_INSERT, 1},
    {XK_Delete, VK_DELETE, 1},
    {XK_Help, VK_HELP, 0},
    {XK_Super_L, VK_LWIN, 1},
    {XK_Super_R, VK_RWIN, 1},
    {XK_Menu, VK_APPS, 1},
    {XK_Num_Lock, VK_NUMLOCK, 1},
    {XK_Scroll_Lock, VK_SCROLL, 0},
    // The keypad: digits while Num Lock is on, the navigation keys otherwise.
    {XK_KP_0, VK_NUMPAD0 + 0, 0},
    {XK_KP_1, VK_NUMPAD0 + 1, 0},
    {XK_KP_2, VK_NUMPAD0 + 2, 0},
    {XK_KP_3, VK_NUMPAD0 + 3, 0},
    {XK_KP_4, VK_NUMPAD0 + 4, 0},
    {XK_KP_5, VK_NUMPAD0 + 5, 0},
    {XK_KP_6, VK_NUMPAD0 + 6, 0},
    {XK_KP_7, VK_NUMPAD0 + 7, 0},
    {XK_KP_8, VK_NUMPAD0 + 8, 0},
    {XK_KP_9, VK_NUMPAD0 + 9, 0},
    {XK_KP_Multiply, VK_MULTIPLY, 0},
    {XK_KP_Add, VK_ADD, 0},
    {XK_KP_Separator, VK_SEPARATOR, 0},
    {XK_KP_Subtract, VK_SUBTRACT, 0},
    {XK_KP_Decimal, VK_DECIMAL, 0},
    {XK_KP_Divide, VK_DIVIDE, 1},
    {XK_KP_Enter, VK_RETURN, 1},
    {XK_KP_Space, VK_SPACE, 0},
    {XK_KP_Tab, VK_TAB, 0},
    {XK_KP_Home, VK_HOME, 0},
    {XK_KP_Left, VK_LEFT, 0},
    {XK_KP_Up, VK_UP, 0},
    {XK_KP_Right, VK_RIGHT, 0},
    {XK_KP_Down, VK_DOWN, 0},
    {XK_KP_Prior, VK_PRIOR, 0},
    {XK_KP_Next, VK_NEXT, 0},
    {XK_KP_End, VK_END, 0},
    {XK_KP_Begin, VK_CLEAR, 0},
    {XK_KP_Insert, VK_INSERT, 0},
    {XK_KP_Delete, VK_DELETE, 0},
    {XK_KP_Equal, VK_OEM_PLUS, 0},
    // Punctuation by the US layout's unshifted and shifted keysyms.
    {XK_semicolon, VK_OEM_1, 0},
    {XK_colon, VK_OEM_1, 0},
    {XK_equal, VK_OEM_PLUS, 0},
    {XK_plus, VK_OEM_PLUS, 0},
    {XK_comma, VK_OEM_COMMA, 0},
    {XK_less, VK_OEM_102, 0},
    {XK_minus, VK_OEM_MINUS, 0},
    {XK_underscore, VK_OEM_MINUS, 0},
    {XK_period, VK_OEM_PERIOD, 0},
    {XK_greater, VK_OEM_102, 0},
    {XK_slash, VK_OEM_2, 0},
    {XK_question, VK_OEM_2, 0},
    {XK_grave, VK_OEM_3, 0},
    {XK_asciitilde, VK_OEM_3, 0},
    {XK_dead_grave, VK_OEM_3, 0},
    {XK_bracketleft, VK_OEM_4, 0},
    {XK_braceleft, VK_OEM_4, 0},
    {XK_backslash, VK_OEM_5, 0},
    {XK_bar, VK_OEM_5, 0},
    {XK_bracketright, VK_OEM_6, 0},
    {XK_braceright, VK_OEM_6, 0},
    {XK_apostrophe, VK_OEM_7, 0},
    {XK_quotedbl, VK_OEM_7, 0},
    {XK_dead_acute, VK_OEM_7, 0},
};

}  // namespace

// Ranges are tried first, then the table in order. Both cases of a letter give the same code, so
// XK_c and XK_C return 'C', and XK_F5 returns VK_F1 + 4. An unknown keysym returns 0. |extended|
// may be null, and is 0 for everything outside the table.
uint32_t VirtualKeyFromKeysym(uint32_t keysym, int* extended) {
  if (extended) *extended = 0;
  if (keysym >= XK_a && keysym <= XK_z) return 'A' + (keysym - XK_a);
  if (keysym >= XK_A && keysym <= XK_Z) return 'A' + (keysym - XK_A);
  if (keysym >= XK_0 && keysym <= XK_9) return '0' + (keysym - XK_0);
  if (keysym >= XK_F1 && keysym <= XK_F24) return VK_F1 + (keysym - XK_F1);
  for (const KeyMap& k : kKeyTable) {
    if (k.keysym == keysym) {
      if (extended) *extended = k.extended;
      return k.vk;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Double clicks

int ClickTracker::Press(int32_t button, uint32_t timeMs, int32_t x, int32_t y) {
  // The unsigned difference survives the wrap of the 32-bit millisecond clock: from 0xFFFFFFF0 to
  // 0x00000010 is 32 ms. A time earlier than the stored one becomes a huge interval and so is no
  // double click.
  const bool second = m_armed && button == m_button && timeMs - m_time <= kIntervalMs &&
                      std::abs(x - m_x) <= kSlop && std::abs(y - m_y) <= kSlop;
  if (second) {
    // Disarming makes a third quick press a new first one, so four fast presses give 0, 1, 0, 1.
    m_armed = false;
    return 1;
  }
  // Any press that completes no pair, including one with another button, too late or too far away,
  // starts a new pair.
  m_armed = true;
  m_button = button;
  m_time = timeMs;
  m_x = x;
  m_y = y;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Drops

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only |s| is folded to lower case, and only its ASCII letters, so |prefix| must be given in lower
// case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

// The path of one file URI, or empty when the line is not one of ours.
std::u16string PathOfFileUri(std::string_view uri, std::string_view hostName) {
  if (!StartsWithNoCase(uri, "file:")) return {};
  std::string_view rest = uri.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view host = rest.substr(0, slash);
    // A file on another machine cannot be opened by its path here. When |hostName| is empty, only
    // an empty host or localhost passes.
    if (!host.empty() && host != "localhost" && (hostName.empty() || host != hostName)) return {};
    // The slash itself stays, as it is the root of the absolute path required below.
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest[0] != '/') return {};
  // Bytes are gathered before any conversion, because one character may be spread over several
  // escapes.
  std::string bytes;
  bytes.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); i++) {
    char c = rest[i];
    if (c == '%') {
      // Both digits must be present: in "/a%4" the escape starts at index 2 of 4 characters, so
      // the whole URI is refused, while "/a%41" passes.
      if (i + 2 >= rest.size()) return {};
      const int hi = HexValue(rest[i + 1]);
      const int lo = HexValue(rest[i + 2]);
      if (hi < 0 || lo < 0) return {};
      // "%20" gives 2 * 16 + 0 = 32, a space. A decoded '?' or '#' does not reach the branch
      // below, so it stays part of the name.
      c = (char)(hi * 16 + lo);
      i += 2;
    } else if (c == '?' || c == '#') {
      break;  // a query or fragment is not part of a file name
    }
    // A NUL inside a name would cut it short on its way to the system.
    if (c == '\0') return {};
    bytes.push_back(c);
  }
  std::u16string path = FromSystemPath(bytes);
  // Over-long paths are dropped whole, since a shortened one would name a different file.
  if (path.empty() || path.size() > kMaxDropPathUnits) return {};
  return path;
}

}  // namespace

std::vector<std::u16string> ParseUriList(std::string_view text, std::string_view hostName) {
  std::vector<std::u16string> files;
  if (text.size() > kMaxDropBytes) text = text.substr(0, kMaxDropBytes);
  size_t pos = 0;
  // Only accepted paths count towards the file limit; comments and refused lines do not.
  while (pos < text.size() && files.size() < kMaxDropFiles) {
    size_t end = text.find('\n', pos);
    // The last line may lack its newline; pos then moves past the end and the loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
    // In a URI list, lines starting with '#' are comments.
    if (line.empty() || line[0] == '#') continue;
    std::u16string path = PathOfFileUri(line, hostName);
    if (!path.empty()) files.push_back(std::move(path));
  }
  return files;
}

std::string FileUriFromPath(std::u16string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // The bytes must be unsigned: a signed byte above 127 would shift to a negative index into kHex.
  // 0xE9 gives 14 and 9, written as "%E9".
  for (unsigned char c : ToSystemPath(path)) {
    // '%', '?' and '#' are not in the plain set; left bare, they would be read back as an escape
    // or as the end of the path.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back((char)c);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace platform
