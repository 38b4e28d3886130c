/*
 * Lists one folder through an open directory stream, looking at a link twice: once as itself and
 * once through to its target. Links to folders are compared by device and inode with the folder
 * and its ancestors, so that a caller can avoid endless descent. The other functions resolve,
 * probe or create a single folder. Paths come in as UTF-16 and are converted before the system
 * sees them.
 */
#include "platform/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Failure.h"
#include "platform/Text.h"

namespace platform {

namespace {

using DevIno = std::pair<dev_t, ino_t>;

// The folder and each of its ancestors up to the root, as device and inode.
std::vector<DevIno> AncestorIds(const std::string& folder) {
  // Works on the resolved path and cuts one component at a time: /a/b gives the ids of /a/b, /a
  // and /. A folder that cannot be resolved gives an empty list, and then no link is marked as a
  // loop.
  std::vector<DevIno> ids;
  char buf[PATH_MAX];
  if (!::realpath(folder.c_str(), buf)) return ids;
  std::string p = buf;
  for (;;) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) ids.emplace_back(st.st_dev, st.st_ino);
    if (p == "/") break;
    const size_t slash = p.find_last_of('/');
    p = slash == 0 ? std::string("/") : p.substr(0, slash);
  }
  return ids;
}

}  // namespace

int ReadFolderEntries(std::u16string_view folder, std::vector<FolderEntry>& out, const std::atomic<bool>* cancel) {
  out.clear();
  const std::string p = ToSystemPath(folder);
  if (p.empty()) return Fail("file", "no folder name", ENOENT);
  DIR* d = ::opendir(p.c_str());
  if (!d) return FailErrno("file", "cannot list " + p);
  const int dfd = ::dirfd(d);
  std::vector<DevIno> ancestors;
  bool ancestorsRead = false;
  const auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
  for (;;) {
    errno = 0;
    struct dirent* de = ::readdir(d);
    if (!de) break;
    if (!std::strcmp(de->d_name, ".") || !std::strcmp(de->d_name, "..")) continue;
    // The flag is read when the number of stored entries is a multiple of 256, starting at 0,
    // which keeps the check cheap.
    if ((out.size() & 255) == 0 && cancelled()) break;
    FolderEntry e;
    e.name = FromSystemPath(de->d_name);
    struct stat lst, st;
    if (::fstatat(dfd, de->d_name, &lst, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    e.isLink = S_ISLNK(lst.st_mode);
    const struct stat* info = &lst;
    if (e.isLink) {
      // When the target cannot be reached, the link's own data stays in use, so the entry is not a
      // folder and its size is 0.
      if (::fstatat(dfd, de->d_name, &st, 0) == 0) info = &st;
      else e.broken = true;
    }
    e.isDirectory = S_ISDIR(info->st_mode);
    e.size = S_ISREG(info->st_mode) ? (uint64_t)info->st_size : 0;
    e.modified = (int64_t)info->st_mtim.tv_sec;
    if (e.isLink && e.isDirectory) {
      if (!ancestorsRead) {
        ancestors = AncestorIds(p);
        ancestorsRead = true;
      }
      for (const DevIno& id : ancestors)
        if (id.first == info->st_dev && id.second == info->st_ino) e.isLoop = true;
    }
    out.push_back(std::move(e));
  }
  ::closedir(d);
  // Asked again after the loop, so a cancel that came after the last check also discards the list.
  // No reason is recorded for this 0.
  if (cancelled()) {
    out.clear();
    return 0;
  }
  return 1;
}

std::u16string ResolvedFolder(std::u16string_view folder) {
  char buf[PATH_MAX];
  const std::string p = ToSystemPath(folder);
  if (p.empty() || !::realpath(p.c_str(), buf)) return {};
  return FromSystemPath(buf);
}

int CanWriteFolder(std::u16string_view folder) {
  std::string p = ToSystemPath(folder);
  if (p.empty() || ::access(p.c_str(), W_OK | X_OK) != 0) return 0;
  // Permission bits do not tell for root, read-only mounts seen through them, or network and
  // FUSE folders: create and remove a file to be sure.
  if (p.back() != '/') p += '/';
  // The process id keeps two processes probing the same folder from using one name; a name that is
  // already there counts as writable.
  const std::string probe = p + ".qv-write-probe-" + std::to_string(::getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST;
  ::close(fd);
  ::unlink(probe.c_str());
  return 1;
}

int MakeFolder(std::u16string_view path) {
  const std::string p = ToSystemPath(path);
  if (p.empty()) return Fail("file", "no folder name", ENOENT);
  return ::mkdir(p.c_str(), 0777) == 0 ? 1 : FailErrno("file", "cannot create " + p);
}

}  // namespace platform
