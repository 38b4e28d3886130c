/*
 * Builds the list of browsable mounts and answers questions about its entries. ListMounts reads
 * the kernel's table, lets ParseMounts turn its lines into MountInfo records, then adds what the
 * table lacks: labels from the by-label links and a removable flag from sysfs. The drive kind
 * depends on that flag, so it is worked out a second time once the flag is settled. The other
 * public functions work on what they are passed and keep no state; FindMountFor relies on mount
 * points stored without a trailing '/', as ParseMounts leaves them.
 */
#include "platform/Mounts.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "platform/Text.h"

namespace platform {

namespace {

constexpr size_t kMaxMountsBytes = 4 * 1024 * 1024;

// "\040" and the like back to their bytes.
std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); i++) {
    // A first digit of at most 3 keeps the value within one byte: \134 is 1*64 + 3*8 + 4 = 92, a
    // backslash. A backslash without three such digits after it is kept as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back((char)((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool UnderRemovablePlace(std::string_view mountPoint) {
  for (std::string_view p : {"/media/", "/run/media/"})
    if (StartsWith(mountPoint, p)) return true;
  return mountPoint == "/media" || mountPoint == "/run/media";
}

std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// "/dev/sdb1" -> 1 when /sys/block/sdb/removable says so.
bool DeviceRemovable(const std::string& device) {
  // Links are resolved first because sysfs goes by kernel names. sdb1 has no entry of its own in
  // /sys/block, so the second pass asks for sdb; mmcblk0p1 loses its digit and then the p, giving
  // mmcblk0. A whole device such as sr0 is answered in the first pass.
  const std::string real = RealPath(device);
  if (!StartsWith(real, "/dev/")) return false;
  std::string name = real.substr(5);
  // Partitions live under their disk in sysfs; try the name, then the name without its digits.
  for (int pass = 0; pass < 2; pass++) {
    std::ifstream f("/sys/block/" + name + "/removable");
    int v = 0;
    if (f >> v) return v == 1;
    while (!name.empty() && name.back() >= '0' && name.back() <= '9') name.pop_back();
    if (!name.empty() && name.back() == 'p' && StartsWith(name, "mmcblk")) name.pop_back();
  }
  return false;
}

}  // namespace

bool IsPseudoFileSystem(std::u16string_view fsType) {
  static constexpr std::array<std::u16string_view, 31> kPseudo = {
      u"proc",       u"sysfs",     u"devtmpfs",  u"devpts",     u"tmpfs",      u"cgroup",     u"cgroup2",
      u"securityfs", u"pstore",    u"bpf",       u"debugfs",    u"tracefs",    u"configfs",   u"fusectl",
      u"mqueue",     u"hugetlbfs", u"autofs",    u"binfmt_misc", u"efivarfs",  u"rpc_pipefs", u"nsfs",
      u"overlay",    u"squashfs",  u"ramfs",     u"selinuxfs",  u"rootfs",     u"fuse.portal", u"nfsd",
      u"fuse.gvfsd-fuse", u"devfs", u"none"};
  return std::find(kPseudo.begin(), kPseudo.end(), fsType) != kPseudo.end();
}

std::vector<MountInfo> ParseMounts(std::string_view text) {
  std::vector<MountInfo> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::istringstream line(std::string(text.substr(pos, end - pos)));
    pos = end + 1;
    std::string device, point, type, options;
    // Blanks inside a field are still escaped here, so the line can be split at blanks; decoding
    // before the split would cut such names in two. Options may be missing, which leaves the mount
    // writable.
    if (!(line >> device >> point >> type)) continue;
    line >> options;
    point = Unescape(point);
    if (point.empty() || point[0] != '/') continue;
    MountInfo m;
    m.fsType = FromUtf8(Unescape(type));
    if (IsPseudoFileSystem(m.fsType)) continue;
    if (point.size() > 1 && point.back() == '/') point.pop_back();
    m.mountPoint = FromSystemPath(point);
    m.device = FromSystemPath(Unescape(device));
    m.removable = UnderRemovablePlace(point);
    m.readOnly = options == "ro" || StartsWith(options, "ro,");
    // Reads fsType, mountPoint and removable, so it comes after all three are set.
    m.kind = MountDriveKind(m);
    // A later mount over the same point hides the earlier one.
    out.erase(std::remove_if(out.begin(), out.end(), [&](const MountInfo& o) { return o.mountPoint == m.mountPoint; }),
              out.end());
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<MountInfo> ListMounts() {
  std::ifstream f("/proc/self/mounts", std::ios::binary);
  if (!f) return {};
  std::string text;
  char buf[65536];
  // The last read comes up short and sets the fail state, yet its bytes count: gcount keeps the
  // loop going for that tail, and the next read yields 0 and ends it.
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    text.append(buf, (size_t)f.gcount());
    if (text.size() > kMaxMountsBytes) break;
  }
  std::vector<MountInfo> mounts = ParseMounts(text);
  // Labels: each link of /dev/disk/by-label names a device; escapes (\x20) are decoded.
  std::vector<std::pair<std::string, std::string>> labels;
  if (DIR* d = ::opendir("/dev/disk/by-label")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string name = e->d_name, label;
      for (size_t i = 0; i < name.size(); i++) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
          label.push_back((char)std::strtol(name.substr(i + 2, 2).c_str(), nullptr, 16));
          i += 3;
        } else {
          label.push_back(name[i]);
        }
      }
      // Stored by the resolved device, since the table may name the same device through another
      // link.
      labels.emplace_back(RealPath("/dev/disk/by-label/" + name), label);
    }
    ::closedir(d);
  }
  for (MountInfo& m : mounts) {
    const std::string device = ToSystemPath(m.device);
    // Network sources such as "server:/share" have no device node; they keep the kind ParseMounts
    // gave them.
    if (!StartsWith(device, "/dev/")) continue;
    const std::string real = RealPath(device);
    // A path that cannot be resolved gives an empty string; without the test for it, a dangling
    // label link would match a device that is gone.
    for (const auto& [dev, label] : labels)
      if (!real.empty() && dev == real) m.label = FromUtf8(label);
    if (!m.removable) m.removable = DeviceRemovable(device);
    m.kind = MountDriveKind(m);
  }
  return mounts;
}

int32_t MountDriveKind(const MountInfo& mount) {
  // Tested before the file system, so a disc in a removable drive counts as 2 and not 5.
  if (mount.removable || UnderRemovablePlace(ToSystemPath(mount.mountPoint))) return 2;
  const std::u16string_view t = mount.fsType;
  for (std::u16string_view n : {u"nfs", u"nfs4", u"cifs", u"smb3", u"smbfs", u"fuse.sshfs", u"sshfs"})
    if (t == n) return 4;
  if (t == u"iso9660" || t == u"udf") return 5;
  return 3;
}

std::u16string MountDisplayName(const MountInfo& mount) {
  if (!mount.label.empty()) return mount.label;
  const std::u16string& p = mount.mountPoint;
  const size_t slash = p.find_last_of(u'/');
  if (slash == std::u16string::npos) return p;
  const std::u16string name = p.substr(slash + 1);
  return name.empty() ? std::u16string(u"/") : name;
}

std::u16string MountRootFolder(const MountInfo& mount) {
  std::u16string p = mount.mountPoint;
  if (p.empty() || p.back() != u'/') p.push_back(u'/');
  return p;
}

int FindMountFor(const std::vector<MountInfo>& mounts, std::u16string_view path) {
  int best = -1;
  size_t bestLength = 0;
  for (size_t i = 0; i < mounts.size(); i++) {
    const std::u16string& m = mounts[i].mountPoint;
    // Past this test the path is at least as long as the mount point, so path[m.size()] below is
    // read only when that character exists.
    if (m.empty() || path.substr(0, m.size()) != m) continue;
    // Whole names only: "/home" holds "/home/x" but not "/homer".
    const bool whole = m == u"/" || path.size() == m.size() || path[m.size()] == u'/';
    if (!whole) continue;
    // For "/home/x" with "/" and "/home" mounted, length 5 beats length 1 whatever their order in
    // the list.
    if (best < 0 || m.size() > bestLength) {
      best = (int)i;
      bestLength = m.size();
    }
  }
  return best;
}

}  // namespace platform
