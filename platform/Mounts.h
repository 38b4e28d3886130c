// The mounted file systems a user can browse: mount point, file-system type, device, label and
// whether the medium is removable. Read from /proc/self/mounts; pseudo file systems (proc,
// sysfs, cgroups, tmpfs, overlays of containers ...) are left out.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MountInfo {
  std::u16string mountPoint;  // without a trailing '/', except the root "/"
  std::u16string fsType;
  std::u16string device;      // as the table gives it: "/dev/sdb1", "server:/share"
  std::u16string label;       // from /dev/disk/by-label; empty when none
  bool readOnly = false;      // mounted "ro"
  bool removable = false;     // cards, sticks, optical media and anything under /media, /run/media, /mnt
};

// 1 for file-system types that hold no user files.
bool IsPseudoFileSystem(std::u16string_view fsType);
// Parses the text of a mounts table (fields separated by blanks, octal escapes \040 and the
// like decoded). Lines that are malformed or of pseudo file systems are skipped; a mount point
// listed twice keeps its last line. Labels and removable kinds by device are not filled.
std::vector<MountInfo> ParseMounts(std::string_view text);
// The mounted file systems now, with labels and removable kinds. Empty when the table cannot
// be read.
std::vector<MountInfo> ListMounts();

}  // namespace platform
