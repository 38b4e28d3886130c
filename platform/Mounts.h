// The mounted file systems a user can browse: mount point, file-system type, device, label and
// whether the medium is removable. Read from /proc/self/mounts; pseudo file systems (proc,
// sysfs, cgroups, tmpfs, overlays of containers ...) are left out.
#pragma once
#include <cstdint>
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
  bool removable = false;     // cards, sticks, optical media and anything under /media, /run/media
  int32_t kind = 3;           // drive kind: 2 removable, 3 fixed, 4 network, 5 optical
};

// The drive kind of a mount: 2 when removable or under /media or /run/media; 4 for nfs, cifs,
// smb and sshfs; 5 for iso9660 and udf; 3 otherwise.
int32_t MountDriveKind(const MountInfo& mount);
// What a browser shows for a mount: its label, else the last name of its mount point ("/"
// for the root).
std::u16string MountDisplayName(const MountInfo& mount);
// The mount point as a folder path ending in '/'.
std::u16string MountRootFolder(const MountInfo& mount);
// The mount holding |path| (absolute): the longest mount point that prefixes it by whole
// names, as mounts nest. -1 when none does.
int FindMountFor(const std::vector<MountInfo>& mounts, std::u16string_view path);

// 1 for file-system types that hold no user files.
bool IsPseudoFileSystem(std::u16string_view fsType);
// Parses the text of a mounts table (fields separated by blanks, octal escapes \040 and the
// like decoded). Lines that are malformed or of pseudo file systems are skipped; a mount point
// listed twice keeps its last line. Labels and removable kinds by device are not filled; the
// kinds follow from the table alone.
std::vector<MountInfo> ParseMounts(std::string_view text);
// The mounted file systems now, with labels and removable kinds. Empty when the table cannot
// be read.
std::vector<MountInfo> ListMounts();

}  // namespace platform
