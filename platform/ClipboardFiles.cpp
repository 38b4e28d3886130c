/*
 * Turns path lists into the text other programs exchange for copied files, reads such text back,
 * and carries out the paste on disk. Paths are percent-encoded byte by byte on the way out; on the
 * way in each line must pass a chain of checks or is dropped. A paste copies the source
 * recursively to a temporary name in the target's folder and then renames it, so a half-made copy
 * does not appear under the final name. A move tries the rename first and falls back to copy and
 * delete.
 */
#include "platform/ClipboardFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/File.h"
#include "platform/Text.h"

namespace platform {
namespace {

constexpr int kMaxTreeDepth = 64;

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

std::string FileUri(std::u16string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Encoding works on the bytes of the system path, so a space (0x20) becomes %20 and a two-byte
  // character becomes two escapes. The unsigned type keeps bytes above 127 from giving a negative
  // index into kHex.
  for (unsigned char c : ToSystemPath(path)) {
    if (Unreserved(c)) {
      out += (char)c;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One line of a list: the local path of a file URI, or empty.
std::u16string PathOfUri(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.size() < 7 || line.substr(0, 5) != "file:") return {};
  std::string_view rest = line.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return {};
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest.front() != '/') return {};
  std::string bytes;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      // Both digits must be present: "%4" at the end rejects the whole line, while "%41" there
      // passes and gives 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= rest.size()) return {};
      const int hi = HexValue(rest[i + 1]), lo = HexValue(rest[i + 2]);
      if (hi < 0 || lo < 0) return {};
      bytes += (char)(hi * 16 + lo);
      i += 2;
    } else {
      bytes += rest[i];
    }
  }
  // An encoded %00 would end the path early in the C calls that later take it.
  if (bytes.find('\0') != std::string::npos) return {};
  std::u16string path = FromSystemPath(bytes);
  if (path.size() > kMaxClipboardPathUnits) return {};
  return path;
}

void ParseLines(std::string_view text, std::vector<std::u16string>& out) {
  size_t start = 0;
  // The limit counts accepted paths, so comments and rejected lines do not use it up. A last line
  // without LF is still read: end becomes the text size and start then passes it.
  while (start < text.size() && out.size() < kMaxClipboardFiles) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.front() == '#') continue;
    std::u16string path = PathOfUri(line);
    if (!path.empty()) out.push_back(std::move(path));
  }
}

std::string Sys(std::u16string_view path) { return ToSystemPath(path); }

// A fresh name beside |target| for the copy under way.
std::string TempBeside(const std::string& target) {
  static std::atomic<uint32_t> counter{0};
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  return folder + ".qvpaste-" + std::to_string((long)getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
}

// Deletes depth first, since rmdir needs an empty folder. lstat keeps a link to a folder from
// being followed: the link itself is unlinked. A path that is already gone counts as success, and
// after a failed child the siblings are still deleted.
int RemoveTree(const std::string& path, int depth) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 1 : 0;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 ? 1 : 0;
  if (depth > kMaxTreeDepth) return 0;
  DIR* d = opendir(path.c_str());
  if (!d) return 0;
  int ok = 1;
  while (dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    if (!RemoveTree(path + "/" + e->d_name, depth + 1)) ok = 0;
  }
  closedir(d);
  if (ok && rmdir(path.c_str()) != 0) ok = 0;
  return ok;
}

void KeepTimes(int fd, const struct stat& st) {
  const timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(fd, times);
}

// Creates |target| (absent) as a copy of the regular file |source|. |taken|: set when the
// target's name was in use.
int CopyFileData(const std::string& source, const std::string& target, const struct stat& st, bool* taken) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return 0;
  // O_EXCL makes an existing name, even a dangling link, an error instead of something to write
  // through. Mode 0600 keeps the data private until the source's mode is applied.
  const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    // errno has to be read before close, which may change it.
    if (taken) *taken = errno == EEXIST;
    close(in);
    return 0;
  }
  std::vector<char> buf(1 << 20);
  int ok = 1;
  for (;;) {
    const ssize_t n = read(in, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = 0;
      break;
    }
    // write may accept fewer bytes than asked, so the rest is sent again from where it stopped.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buf.data() + done, (size_t)(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = 0;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (ok) {
    // Mode and times come after the last write, because writing would set a new modification time.
    fchmod(out, st.st_mode & 07777);
    KeepTimes(out, st);
    if (fsync(out) != 0) ok = 0;
  }
  close(in);
  // Some file systems report a failed write only at close, so its result counts too.
  if (close(out) != 0) ok = 0;
  if (!ok) unlink(target.c_str());
  return ok;
}

// Creates |target| (absent) as a copy of whatever |source| is; a folder with its contents.
// |taken|: set when the target's own name was in use.
int CopyTree(const std::string& source, const std::string& target, int depth, bool* taken = nullptr) {
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return 0;
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> link(4096);
    const ssize_t n = readlink(source.c_str(), link.data(), link.size() - 1);
    // A result that fills the buffer may be cut short; such a link is refused, not copied with a
    // wrong destination.
    if (n < 0 || (size_t)n >= link.size() - 1) return 0;
    link[(size_t)n] = 0;
    if (symlink(link.data(), target.c_str()) == 0) return 1;
    if (taken) *taken = errno == EEXIST;
    return 0;
  }
  if (S_ISREG(st.st_mode)) return CopyFileData(source, target, st, taken);
  if (!S_ISDIR(st.st_mode) || depth > kMaxTreeDepth) return 0;
  // The folder starts as 0700 so that it can be filled even when the source folder is read-only.
  if (mkdir(target.c_str(), 0700) != 0) {
    if (taken) *taken = errno == EEXIST;
    return 0;
  }
  DIR* d = opendir(source.c_str());
  int ok = d ? 1 : 0;
  while (ok && d) {
    dirent* e = readdir(d);
    if (!e) break;
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    // No |taken| is passed down: a name clash inside the new folder is a plain failure, and a
    // retry under another temporary name happens for the top level alone.
    ok = CopyTree(source + "/" + e->d_name, target + "/" + e->d_name, depth + 1);
  }
  if (d) closedir(d);
  if (ok) {
    // The final mode and times wait until the contents are in, since adding entries changes the
    // folder's modification time and a read-only mode would block them.
    const int fd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      fchmod(fd, st.st_mode & 07777);
      KeepTimes(fd, st);
      close(fd);
    }
  } else {
    RemoveTree(target, 0);
  }
  return ok;
}

}  // namespace

std::string MakeFileUriList(const std::vector<std::u16string>& paths) {
  std::string out;
  for (const std::u16string& p : paths) {
    out += FileUri(p);
    out += "\r\n";
  }
  return out;
}

std::string MakeGnomeCopiedFiles(const std::vector<std::u16string>& paths, int cut) {
  std::string out = cut ? "cut" : "copy";
  for (const std::u16string& p : paths) {
    out += '\n';
    out += FileUri(p);
  }
  return out;
}

std::vector<std::u16string> ParseFileUriList(std::string_view text) {
  std::vector<std::u16string> out;
  ParseLines(text, out);
  return out;
}

int ParseGnomeCopiedFiles(std::string_view text, std::vector<std::u16string>& paths, int* cut) {
  paths.clear();
  size_t end = text.find('\n');
  // Without an LF, end is npos and the whole text is the first line: a bare "copy" succeeds with
  // an empty list.
  std::string_view first = text.substr(0, end);
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (first != "copy" && first != "cut") return 0;
  if (cut) *cut = first == "cut" ? 1 : 0;
  if (end != std::string_view::npos) ParseLines(text.substr(end + 1), paths);
  return 1;
}

int CopyPathNoReplace(std::u16string_view source, std::u16string_view target) {
  const std::string src = Sys(source), dst = Sys(target);
  if (src.empty() || dst.empty()) return 0;
  struct stat st;
  // lstat and not stat, so that a dangling link at the target also counts as existing.
  if (lstat(dst.c_str(), &st) == 0) return 0;
  // A name left by someone else (a file, a link, a folder) is never used: take the next one.
  std::string temp;
  int copied = 0;
  for (int attempt = 0; attempt < 100 && !copied; ++attempt) {
    temp = TempBeside(dst);
    bool taken = false;
    copied = CopyTree(src, temp, 0, &taken);
    // Another attempt helps only against a name in use; for other failures CopyTree has already
    // removed what it made.
    if (!copied && !taken) return 0;
  }
  if (!copied) return 0;
  if (!RenameFile(FromSystemPath(temp), target)) {
    RemoveTree(temp, 0);
    return 0;
  }
  return 1;
}

int MovePathNoReplace(std::u16string_view source, std::u16string_view target) {
  const std::string src = Sys(source), dst = Sys(target);
  if (src.empty() || dst.empty()) return 0;
  struct stat st;
  if (lstat(src.c_str(), &st) != 0 || lstat(dst.c_str(), &st) == 0) return 0;
  // Cleared so that an EXDEV left by an earlier call cannot be taken for the reason this rename
  // failed.
  errno = 0;
  if (RenameFile(source, target)) return 1;
  if (errno != EXDEV) return 0;
  if (!CopyPathNoReplace(source, target)) return 0;
  // The source is deleted once the copy stands complete under its final name; if that deletion
  // fails, the result is 0 although the target exists.
  return RemoveTree(src, 0);
}

}  // namespace platform
