// The system clipboard, as other Linux programs see it: a set of typed byte blocks (MIME
// types and the X11 target names) that one program offers at a time. Two backends: X11 (the
// CLIPBOARD selection, served from a connection and thread of its own, with INCR transfers
// for large blocks) and an in-process one for tests and runs without a display.
//
// Threads: any thread may call; calls are serialised. The X11 backend answers other
// programs' requests on its own thread, so the caller's loop need not run for that.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Types exchanged with other programs.
inline constexpr char kClipUtf8String[] = "UTF8_STRING";
inline constexpr char kClipTextUtf8[] = "text/plain;charset=utf-8";
inline constexpr char kClipPng[] = "image/png";
inline constexpr char kClipBmp[] = "image/bmp";
inline constexpr char kClipUriList[] = "text/uri-list";
inline constexpr char kClipGnomeFiles[] = "x-special/gnome-copied-files";

// No block larger than this is read from another program.
constexpr size_t kMaxClipboardBytes = (size_t)512 << 20;

struct ClipboardEntry {
  std::string type;
  std::vector<uint8_t> data;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the whole content; the program owns the clipboard afterwards. An empty list
  // leaves the clipboard empty. 1, or 0 when the clipboard could not be taken.
  virtual int SetContent(std::vector<ClipboardEntry> entries) = 0;
  // The types on offer now (ours or another program's). 1 with the list (possibly empty),
  // 0 when the clipboard could not be asked.
  virtual int GetTypes(std::vector<std::string>& out) = 0;
  // The block of |type|, refused when larger than |maxBytes|. 1 or 0; |out| is emptied
  // first.
  virtual int GetData(std::string_view type, std::vector<uint8_t>& out, size_t maxBytes) = 0;
};

// The in-process clipboard.
std::unique_ptr<Clipboard> CreateHeadlessClipboard();
// The X11 clipboard on the display named by DISPLAY; null when none can be opened.
std::unique_ptr<Clipboard> CreateX11Clipboard();

// The process's clipboard: made on first use, X11 when a display can be opened, otherwise
// the in-process one.
Clipboard& SystemClipboard();
// Puts |clipboard| in place of the process's clipboard (tests install an in-process one)
// and returns the one it replaces (null when none was made yet). Not while another thread
// uses the clipboard.
std::unique_ptr<Clipboard> InstallClipboard(std::unique_ptr<Clipboard> clipboard);

// 1 when |types| holds |type|.
int HasClipboardType(const std::vector<std::string>& types, std::string_view type);

}  // namespace platform
