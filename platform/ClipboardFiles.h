// File lists as other Linux programs put them on the clipboard, and the copy and move that
// pasting them performs. Nothing here ever replaces an existing file or folder.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Most names and units per name taken from a list another program offers.
constexpr size_t kMaxClipboardFiles = 65536;
constexpr size_t kMaxClipboardPathUnits = 4096;

// text/uri-list: one file URI per line, each ended by CR LF.
std::string MakeFileUriList(const std::vector<std::u16string>& paths);
// x-special/gnome-copied-files: "copy" or "cut", then one file URI per line, LF between.
std::string MakeGnomeCopiedFiles(const std::vector<std::u16string>& paths, int cut);
// The local paths of a text/uri-list: comment lines skipped, only file URIs whose host is
// empty or "localhost", %XX decoded, absolute UTF-8 paths without NUL; other lines are
// passed over. At most kMaxClipboardFiles names of at most kMaxClipboardPathUnits units.
std::vector<std::u16string> ParseFileUriList(std::string_view text);
// x-special/gnome-copied-files: 1 when the first line is "copy" or "cut" (*cut set to 1 for
// "cut"); the following lines are read like ParseFileUriList.
int ParseGnomeCopiedFiles(std::string_view text, std::vector<std::u16string>& paths, int* cut);

// Copies a file, symbolic link or folder (with its contents) to |target|, which must not
// exist. The copy is made under a temporary name beside the target and renamed into place
// only when complete; an existing target is never replaced. Modes and modification times
// are kept. 1, or 0 with nothing left behind.
int CopyPathNoReplace(std::u16string_view source, std::u16string_view target);
// Moves by renaming; across file systems by copying (as above) and then deleting the
// source. Never replaces |target|. 1 or 0; on 0 the source is where it was (a copy that
// could not delete its source leaves both and reports 0).
int MovePathNoReplace(std::u16string_view source, std::u16string_view target);

}  // namespace platform
