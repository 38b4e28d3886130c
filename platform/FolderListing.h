// Reading one folder for a file browser: every entry with its kind, size and time, symbolic
// links followed, links that lead back to the folder or one of its ancestors marked so a
// browser does not descend them. Reading can be cancelled from another thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct FolderEntry {
  std::u16string name;     // FromSystemPath: bytes that are not UTF-8 round-trip
  bool isDirectory = false;  // after following links
  bool isLink = false;
  bool isLoop = false;       // a link to this folder or an ancestor
  bool broken = false;       // a link whose target cannot be reached (missing, a cycle)
  uint64_t size = 0;
  int64_t modified = 0;      // seconds since 1970 UTC
};

// Lists |folder| (without "." and ".."). Stops early, giving 0 and no entries, once |cancel|
// (may be null) is set. 1, or 0 with the reason recorded when the folder cannot be read.
int ReadFolderEntries(std::u16string_view folder, std::vector<FolderEntry>& out,
                      const std::atomic<bool>* cancel = nullptr);

// The folder with "." and ".." taken out and symbolic links resolved (realpath); empty when
// it cannot be resolved. Ends without '/' except for the root.
std::u16string ResolvedFolder(std::u16string_view folder);

// 1 when this process can create files in |folder| (tried, not guessed from permissions).
int CanWriteFolder(std::u16string_view folder);

// Creates one folder (mode 0777 less the umask). 1, or 0 with the reason recorded (it exists
// already: EEXIST).
int MakeFolder(std::u16string_view path);

}  // namespace platform
