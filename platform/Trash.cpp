/*
 * Moves a file or folder into a trash folder by writing a small info file first and renaming the
 * item second. MoveToTrash picks the folder with TrashFolderFor, which compares device numbers so
 * that the item stays on its own file system, and hands over to MoveToTrashFolder. There the
 * exclusively created info file claims a name; when the item cannot follow under that name, the
 * info file is removed again. Nothing is shared between calls except the folders on disk.
 */
#include "platform/Trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/Failure.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace platform {
namespace {

std::string Parent(const std::string& p) {
  const size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

bool MakeDirs(const std::string& path, mode_t mode) {
  // The recursion climbs to the nearest existing ancestor and creates the folders on the way back,
  // all with the same mode. EEXIST is accepted because another process may create the folder after
  // the stat.
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (path.size() > 1 && !MakeDirs(Parent(path), mode)) return false;
  return mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// The top of the file system holding |path|: the highest ancestor still on its device.
std::string MountTop(const std::string& path, dev_t dev) {
  // With /media/usb as a mount point, /media/usb/a climbs to /media/usb and stops there, since
  // /media has another device number. The path has to be absolute, as the climb ends at "/".
  std::string top = path;
  while (top != "/") {
    const std::string up = Parent(top);
    struct stat st{};
    if (stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
    top = up;
  }
  return top;
}

}  // namespace

std::u16string HomeTrashFolder() {
  const char* data = getenv("XDG_DATA_HOME");
  // A relative or empty value is passed over in favour of HOME.
  if (data && data[0] == '/') return FromUtf8(std::string(data) + "/Trash");
  const char* home = getenv("HOME");
  if (!home || home[0] != '/') return {};
  return FromUtf8(std::string(home) + "/.local/share/Trash");
}

std::u16string TrashFolderFor(std::u16string_view path) {
  const std::string p = ToUtf8(path);
  struct stat st{};
  // lstat judges a symbolic link by where the link itself lies, not by its target.
  if (lstat(p.c_str(), &st) != 0) return {};
  const std::u16string home = HomeTrashFolder();
  if (!home.empty()) {
    // The home trash may not exist yet: its nearest existing ancestor decides the device.
    std::string h = ToUtf8(home);
    struct stat hs{};
    while (stat(h.c_str(), &hs) != 0 && h != "/") h = Parent(h);
    if (hs.st_dev == st.st_dev) return home;
  }
  std::string top = MountTop(Parent(p), st.st_dev);
  // Avoids a doubled slash: the root gives "/.Trash-1000" for uid 1000.
  if (top == "/") top.clear();
  return FromUtf8(top + "/.Trash-" + std::to_string(getuid()));
}

std::string TrashInfoPathEscape(std::string_view utf8Path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken unsigned, since isalnum is undefined for most negative values and c >> 4
  // indexes kHex. A space becomes %20.
  for (unsigned char c : utf8Path) {
    if (isalnum(c) || strchr("-._~/", c)) {
      out += (char)c;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int MoveToTrashFolder(std::u16string_view path, std::u16string_view trash, std::u16string* trashName) {
  const std::string src = ToUtf8(path);
  const std::string t = ToUtf8(trash);
  if (src.empty() || src[0] != '/' || t.empty()) return Fail("trash", "no path or trash");
  struct stat st{};
  if (lstat(src.c_str(), &st) != 0) return FailErrno("trash", "cannot see " + src);
  const std::string files = t + "/files", info = t + "/info";
  if (!MakeDirs(files, 0700) || !MakeDirs(info, 0700)) return FailErrno("trash", "cannot make " + t);

  std::string name = src.substr(src.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == "..") return Fail("trash", "no name in " + src);
  // Split the extension off a file name (not off a leading dot) for numbering.
  std::string stem = name, ext;
  const size_t dot = name.find_last_of('.');
  // The second "photo.jpg" becomes "photo.2.jpg", the second ".profile" becomes ".profile.2", and
  // a second folder "a.b" becomes "a.b.2".
  if (!S_ISDIR(st.st_mode) && dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }

  char when[32] = {};
  time_t now = time(nullptr);
  struct tm local{};
  localtime_r(&now, &local);
  strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
  // A file system's own trash (".Trash-<uid>" at its top) keeps paths relative to the top.
  std::string infoPath = src;
  const std::string top = Parent(t);
  // For "/media/usb/.Trash-1000" top has 10 characters, so the comparison starts at 11; directly
  // under "/" it starts at 1. The item /media/usb/a/b.jpg is then recorded as a/b.jpg.
  const bool topTrash = t.compare(top.size() == 1 ? 1 : top.size() + 1, 7, ".Trash-") == 0;
  if (topTrash && top != "/" && infoPath.compare(0, top.size() + 1, top + "/") == 0)
    infoPath = infoPath.substr(top.size() + 1);
  const std::string body = "[Trash Info]\nPath=" + TrashInfoPathEscape(infoPath) + "\nDeletionDate=" + when + "\n";

  for (int n = 1; n < 100000; n++) {
    const std::string candidate = n == 1 ? name : stem + "." + std::to_string(n) + ext;
    const std::string infoFile = info + "/" + candidate + ".trashinfo";
    // O_EXCL on the .trashinfo reserves the name among other programs trashing at once.
    const int fd = open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return FailErrno("trash", "cannot write " + infoFile);
    }
    // A short write counts as a failure, and close is checked because some file systems report
    // write errors only then.
    const bool written = write(fd, body.data(), body.size()) == (ssize_t)body.size();
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
      unlink(infoFile.c_str());
      return Fail("trash", "cannot write " + infoFile);
    }
    const std::string target = files + "/" + candidate;
    struct stat stray{};
    if (lstat(target.c_str(), &stray) == 0) {  // a stray file without its .trashinfo
      unlink(infoFile.c_str());
      continue;
    }
    if (!RenameFile(path, FromUtf8(target))) {
      unlink(infoFile.c_str());
      return 0;
    }
    if (trashName) *trashName = FromUtf8(candidate);
    return 1;
  }
  return Fail("trash", "no free name for " + src);
}

int MoveToTrash(std::u16string_view path) {
  const std::u16string trash = TrashFolderFor(path);
  if (trash.empty()) return Fail("trash", "no trash for " + ToUtf8(path));
  return MoveToTrashFolder(path, trash);
}

}  // namespace platform
