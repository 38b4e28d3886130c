/*
 * Opens, reads, writes and replaces files through Linux system calls, taking UTF-16 paths that are
 * converted at each call. File owns one descriptor: Open returns 0 on failure, while its other
 * operations throw FileError. The free functions return 0 instead and, apart from the plain yes/no
 * tests, record the reason. Atomic replacement builds the new content in a separate file in the
 * same folder, lets the caller's writer fill it through a File, flushes it, and only then gives it
 * the target's name.
 */
#include "platform/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/Failure.h"
#include "platform/Text.h"

namespace platform {

namespace {

std::string Sys(std::u16string_view path) { return ToSystemPath(path); }

// Counts 100 ns steps from 1601, so the Unix epoch itself gives 116444736000000000. Earlier times
// than the start of that scale become 0 instead of wrapping to a huge unsigned value.
uint64_t FileTimeOf(const struct timespec& t) {
  constexpr int64_t kEpochDiff = 11644473600LL;  // seconds from 1601 to 1970
  int64_t s = static_cast<int64_t>(t.tv_sec) + kEpochDiff;
  if (s < 0) return 0;
  return static_cast<uint64_t>(s) * 10000000ULL + static_cast<uint64_t>(t.tv_nsec) / 100;
}

void FillEntry(const struct stat& st, DirEntry& e) {
  e.isDirectory = S_ISDIR(st.st_mode);
  e.size = e.isDirectory ? 0 : static_cast<uint64_t>(st.st_size);
  e.lastWriteTime = FileTimeOf(st.st_mtim);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// File

File::~File() {
  // An error from close is lost here; a writer that needs to know must call Close first.
  if (m_fd >= 0) ::close(m_fd);
}

// The source's descriptor becomes -1, so only one of the two objects will close it.
File::File(File&& o) noexcept : m_fd(o.m_fd), m_lastError(o.m_lastError), m_path(std::move(o.m_path)) { o.m_fd = -1; }

File& File::operator=(File&& o) noexcept {
  // Without this test a self-move would close the very descriptor it is about to keep.
  if (this != &o) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = o.m_fd;
    m_lastError = o.m_lastError;
    m_path = std::move(o.m_path);
    o.m_fd = -1;
  }
  return *this;
}

// Lets go of any file already open before it looks at the new request, so a failed Open leaves the
// object closed. The error number stays in m_lastError as well as in the failure record.
int File::Open(std::u16string_view path, Mode mode) {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  m_path.assign(path);
  int flags = O_CLOEXEC;
  mode_t perm = 0666;
  switch (mode) {
    case ModeRead: flags |= O_RDONLY; break;
    case ModeWrite: flags |= O_WRONLY; break;
    case ModeReadWrite: flags |= O_RDWR; break;
    case ModeCreateTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    // O_EXCL makes this fail if the name exists, even as a symbolic link, and the new file is
    // accessible to its owner only.
    case ModeCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; perm = 0600; break;
    default: m_lastError = EINVAL; return platform::Fail("file", "unknown open mode", EINVAL);
  }
  std::string p = Sys(path);
  // A zero character inside the name would end the C string early and open a different file.
  if (p.empty() || p.find('\0') != std::string::npos) {
    m_lastError = ENOENT;
    return platform::Fail("file", "no usable file name", ENOENT);
  }
  int fd;
  do {
    fd = ::open(p.c_str(), flags, perm);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved first, because building the message could change errno.
    m_lastError = errno;
    return platform::Fail("file", "cannot open " + p, m_lastError);
  }
  // Reading or writing a directory is never meant.
  struct stat st;
  // Linux allows a folder to be opened read-only, so open alone does not catch this case.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    m_lastError = EISDIR;
    return platform::Fail("file", "cannot open " + p, EISDIR);
  }
  m_fd = fd;
  m_lastError = 0;
  return 1;
}

// Throws and never returns, which is why callers need no return after it. Code 0 means that the
// data ended early. It hides the namespace's Fail inside the class, so Open has to write
// platform::Fail.
void File::Fail(const char* what, int code) const {
  std::string msg = std::string(what) + " '" + Sys(m_path) + "': " + (code ? std::strerror(code) : "short read");
  throw FileError(code, msg);
}

// Repeats partial reads, so a result below n means that the end of the file was reached. Reading
// at the end gives 0 and is no error.
size_t File::Read(void* buffer, size_t n) {
  if (m_fd < 0) Fail("read", EBADF);
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < n) {
    ssize_t r = ::read(m_fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail("read", errno);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

void File::ReadExact(void* buffer, size_t n) {
  if (Read(buffer, n) != n) Fail("read", 0);
}

// Continues after partial writes until all n bytes are taken. If it throws, some of the bytes may
// already be in the file.
void File::Write(const void* buffer, size_t n) {
  if (m_fd < 0) Fail("write", EBADF);
  size_t done = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (done < n) {
    ssize_t r = ::write(m_fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail("write", errno);
    }
    // Zero progress would otherwise repeat this loop forever.
    if (r == 0) Fail("write", ENOSPC);
    done += static_cast<size_t>(r);
  }
}

// Returns the new offset from the start of the file. Any origin other than Begin or Current counts
// from the end.
uint64_t File::Seek(int64_t offset, Origin origin) {
  if (m_fd < 0) Fail("seek", EBADF);
  int whence = origin == Begin ? SEEK_SET : origin == Current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(m_fd, static_cast<off_t>(offset), whence);
  if (r < 0) Fail("seek", errno);
  return static_cast<uint64_t>(r);
}

uint64_t File::Position() const {
  if (m_fd < 0) Fail("seek", EBADF);
  off_t r = ::lseek(m_fd, 0, SEEK_CUR);
  if (r < 0) Fail("seek", errno);
  return static_cast<uint64_t>(r);
}

uint64_t File::Length() const {
  if (m_fd < 0) Fail("stat", EBADF);
  struct stat st;
  if (fstat(m_fd, &st) != 0) Fail("stat", errno);
  return static_cast<uint64_t>(st.st_size);
}

void File::SetLength(uint64_t length) {
  if (m_fd < 0) Fail("truncate", EBADF);
  // off_t is signed, so a larger length would turn negative in the cast.
  if (length > static_cast<uint64_t>(INT64_MAX)) Fail("truncate", EINVAL);
  int r;
  do {
    r = ::ftruncate(m_fd, static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  if (r != 0) Fail("truncate", errno);
}

void File::Flush() {
  if (m_fd < 0) Fail("flush", EBADF);
  // EINVAL and EROFS come from files that do not support syncing, so they count as nothing to
  // flush.
  if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) Fail("flush", errno);
}

void File::Close() {
  if (m_fd < 0) return;
  int fd = m_fd;
  // Cleared before close is called, so that an exception leaves the object closed and the
  // destructor does not close a number that may already belong to another file.
  m_fd = -1;
  // Linux releases the descriptor even when close reports an error; never retry.
  if (::close(fd) != 0 && errno != EINTR) Fail("close", errno);
}

// ---------------------------------------------------------------------------------------
// File-system helpers

int GetFileInfo(std::u16string_view path, DirEntry& out) {
  // Follows symbolic links, so size and time are those of the file pointed to. out is untouched
  // when the lookup fails.
  struct stat st;
  std::string p = Sys(path);
  if (p.empty()) return Fail("file", "no file name", ENOENT);
  if (::stat(p.c_str(), &st) != 0) return FailErrno("file", "cannot look at " + p);
  out.name = NameOf(path);
  FillEntry(st, out);
  return 1;
}

int ListDirectory(std::u16string_view folder, std::vector<DirEntry>& out) {
  out.clear();
  std::string p = Sys(folder);
  if (p.empty()) return Fail("file", "no folder name", ENOENT);
  DIR* d = ::opendir(p.c_str());
  if (!d) return FailErrno("file", "cannot list " + p);
  // Entries are looked up relative to the open folder, which needs no joined paths and keeps
  // working if the folder is renamed meanwhile. The descriptor belongs to d and is closed with it.
  int dfd = ::dirfd(d);
  while (struct dirent* de = ::readdir(d)) {
    if (!std::strcmp(de->d_name, ".") || !std::strcmp(de->d_name, "..")) continue;
    DirEntry e;
    e.name = FromSystemPath(de->d_name);
    struct stat st;
    // The second call describes the link itself when its target is gone. An entry for which both
    // fail is still listed, by name only.
    if (::fstatat(dfd, de->d_name, &st, 0) == 0 || ::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      FillEntry(st, e);
    out.push_back(std::move(e));
  }
  ::closedir(d);
  return 1;
}

int Exists(std::u16string_view path) {
  struct stat st;
  std::string p = Sys(path);
  // A symbolic link whose target is missing counts as not existing.
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

int IsDirectory(std::u16string_view path) {
  struct stat st;
  std::string p = Sys(path);
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int IsRegularFile(std::u16string_view path) {
  struct stat st;
  std::string p = Sys(path);
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int DeleteFile(std::u16string_view path) {
  std::string p = Sys(path);
  if (p.empty()) return Fail("file", "no file name", ENOENT);
  return ::unlink(p.c_str()) == 0 ? 1 : FailErrno("file", "cannot delete " + p);
}

// rmdir refuses a folder that still has entries, so no contents are ever deleted here.
int RemoveDirectory(std::u16string_view path) {
  std::string p = Sys(path);
  if (p.empty()) return Fail("file", "no folder name", ENOENT);
  return ::rmdir(p.c_str()) == 0 ? 1 : FailErrno("file", "cannot remove " + p);
}

// Creates missing parents first by calling itself. For /a/b/c with only /a present, it steps up to
// /a, then makes /a/b and finally /a/b/c. Folders made before a failure stay.
int CreateDirectories(std::u16string_view path, unsigned mode) {
  std::string p = Sys(path);
  if (p.empty()) return Fail("file", "no folder name", ENOENT);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 1 : Fail("file", "not a folder: " + p, ENOTDIR);
  size_t slash = p.rfind('/');
  // A slash at position 0 means that the parent is the root, which ends the recursion; a name
  // without a slash has no parent to make.
  if (slash != std::string::npos && slash > 0 && !CreateDirectories(FromSystemPath(p.substr(0, slash)), mode)) return 0;
  if (::mkdir(p.c_str(), static_cast<mode_t>(mode)) == 0) return 1;
  // Kept because the stat below overwrites errno, and the message should give the reason from
  // mkdir.
  const int err = errno;
  // Someone else may have made it meanwhile.
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 1;
  return Fail("file", "cannot create " + p, err);
}

// Never replaces an existing target; RenameReplacing does.
int RenameFile(std::u16string_view from, std::u16string_view to) {
  std::string a = Sys(from), b = Sys(to);
  if (a.empty() || b.empty()) return Fail("file", "no file name", ENOENT);
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 1 /* RENAME_NOREPLACE */) == 0) return 1;
  // Only these two errors mean that the call or its flag is unsupported. Others, such as EEXIST
  // for a taken name, are final and must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS) return FailErrno("file", "cannot rename " + a);
#endif
  // File systems without renameat2: a hard link never replaces; then drop the old name.
  if (::link(a.c_str(), b.c_str()) != 0) return FailErrno("file", "cannot rename " + a);
  // If the old name cannot be dropped, the new one is taken away again, so the file does not end
  // up with both.
  if (::unlink(a.c_str()) != 0) {
    const int err = errno;
    ::unlink(b.c_str());
    return Fail("file", "cannot rename " + a, err);
  }
  return 1;
}

int RenameReplacing(std::u16string_view from, std::u16string_view to) {
  const std::string a = Sys(from), b = Sys(to);
  if (a.empty() || b.empty()) return Fail("file", "no file name", ENOENT);
  return ::rename(a.c_str(), b.c_str()) == 0 ? 1 : FailErrno("file", "cannot rename " + a);
}

// out is filled only on success and empty after any failure. A file that shrinks while being read
// is accepted at its shorter length.
int ReadWholeFile(std::u16string_view path, std::vector<uint8_t>& out, size_t maxBytes) {
  out.clear();
  File f;
  if (!f.Open(path, File::ModeRead)) return 0;
  try {
    uint64_t len = f.Length();
    // Tested before the allocation, so an oversized file costs no memory; it also ensures that the
    // length fits size_t.
    if (len > maxBytes) return Fail("file", "file too large: " + Sys(path), EFBIG);
    out.resize(static_cast<size_t>(len));
    size_t got = f.Read(out.data(), out.size());
    if (got != out.size()) {  // the file shrank meanwhile
      out.resize(got);
    }
    // One byte more is requested to notice growth: with 100 bytes measured and 110 present by now,
    // the buffer fills exactly and this read returns 1, so the result is refused.
    uint8_t extra;
    if (f.Read(&extra, 1) != 0) {  // or grew past what was measured
      out.clear();
      return Fail("file", "file grew while read: " + Sys(path));
    }
  } catch (const FileError& e) {
    out.clear();
    return Fail("file", e.what(), e.code());
  } catch (const std::bad_alloc&) {
    out.clear();
    return Fail("memory", "out of memory for " + Sys(path), ENOMEM);
  }
  return 1;
}

namespace {

mode_t CurrentUmask() {
  // Reading the mask through umask() would change it for a moment for every thread.
  FILE* f = std::fopen("/proc/self/status", "re");
  // Used when the status file cannot be opened or has no Umask line.
  mode_t mask = 022;
  if (f) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "Umask:", 6) == 0) {
        // The value is octal text: 0022 reads as 022.
        mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8)) & 0777;
        break;
      }
    }
    std::fclose(f);
  }
  return mask;
}

// The counter is atomic and its multiplier odd, so calls within one process give different values.
// The process number is read each time, so a forked child departs from its parent's sequence. 16
// hex digits and the terminator fill buf.
std::string RandomSuffix() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = std::random_device{}();
  uint64_t v = seed ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL) ^ static_cast<uint64_t>(::getpid());
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// A count instead of a flag, so that overlapping scopes work: unnamed files are used again only
// when the last scope has ended.
std::atomic<int> g_namedTempFilesOnly{0};

// A short name of fixed length: never derived from the target's name, so it fits any folder.
std::string TempName() { return ".qv-" + RandomSuffix() + ".tmp"; }

// Gives the unnamed file |fd| the name |name| in |dirFd|. 0, or the errno value.
int LinkUnnamed(int fd, int dirFd, const std::string& name) {
  // The /proc entry is a link to the open file, and AT_SYMLINK_FOLLOW makes linkat name that file
  // rather than the entry. An existing name is never replaced but gives EEXIST.
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  int err = errno;
  // Without /proc, linking the descriptor itself needs privileges, but try.
  if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
    if (::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    err = errno;
  }
  return err;
}

}  // namespace

NamedTempFilesScope::NamedTempFilesScope() { g_namedTempFilesOnly.fetch_add(1); }
NamedTempFilesScope::~NamedTempFilesScope() { g_namedTempFilesOnly.fetch_sub(1); }

// Takes ownership of fd and closes what was held before. path serves only for error messages.
void File::Adopt(int fd, std::u16string_view path) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
  m_lastError = 0;
  m_path.assign(path);
}

// Until the final link or rename, the target keeps its old content, or stays absent if it was new.
// The writer returns nonzero to commit; 0 or an exception abandons the new file.
int ReplaceFileAtomic(std::u16string_view target, const std::function<int(File&)>& writer) {
  std::string t = Sys(target);
  if (t.empty() || t.back() == '/' || !writer) return Fail("file", "no file name to replace", EINVAL);

  struct stat st;
  bool existed = false;
  // Resolves a link so that the file behind it is replaced and the link survives. If realpath
  // fails, as for a dangling link, the given path stays and the link itself gets replaced.
  if (::lstat(t.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = ::realpath(t.c_str(), nullptr);
    if (real) {
      t = real;
      std::free(real);
    }
  }
  if (::stat(t.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Fail("file", "not a plain file: " + t, EISDIR);
    existed = true;
  } else if (errno != ENOENT) {
    return FailErrno("file", "cannot look at " + t);
  }

  const size_t slash = t.rfind('/');
  // The slash stays with the folder: /a/b.txt gives /a/ and b.txt, and /b gives / instead of an
  // empty name.
  const std::string folder = slash == std::string::npos ? std::string(".") : t.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? t : t.substr(slash + 1);
  // Later steps work relative to this descriptor, so they stay in one folder and one file system,
  // as linking and renaming require.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return FailErrno("file", "cannot open the folder of " + t);
  struct DirCloser {
    int fd;
    ~DirCloser() { ::close(fd); }
  } dirCloser{dirFd};

  // An unnamed file vanishes with the process if anything stops the replace before the link.
  int fd = -1;
  if (g_namedTempFilesOnly.load() == 0) {
    fd = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These two errors mean that unnamed files are not supported here, so a named one is tried
    // next.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR) return FailErrno("file", "cannot create a file beside " + t);
  }
  const bool unnamed = fd >= 0;
  std::string tmpName;  // set while a temporary name exists on disk
  if (!unnamed) {
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      const std::string candidate = TempName();
      fd = ::openat(dirFd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) tmpName = candidate;
      else if (errno != EEXIST) return FailErrno("file", "cannot create a file beside " + t);
    }
    if (fd < 0) return Fail("file", "no free temporary name beside " + t, EEXIST);
  }
  File tmp;
  // Given the target's path, so write errors name the file the user knows.
  tmp.Adopt(fd, target);

  int ok = 0;
  bool linkedAsTarget = false;
  try {
    // fchmod ignores the umask, so a new file has it applied by hand: 0666 without 022 is 0644. An
    // existing file passes on its own permission bits.
    const mode_t mode = existed ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    // The owner is set before the mode because changing it can clear the set-user and set-group
    // bits.
    if (existed && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
      (void)::fchown(tmp.Descriptor(), st.st_uid, st.st_gid);  // only root can; fine either way
    if (::fchmod(tmp.Descriptor(), mode) != 0) throw FileError(errno, "chmod");
    // A writer that returns 0 has recorded its own reason.
    if (writer(tmp)) {
      // The data must reach the disk before the name does; otherwise a crash could leave the
      // target's name on incomplete content.
      tmp.Flush();
      int linkErr = 0;
      // With no target in the way, one link publishes the file and no temporary name is ever
      // visible.
      if (unnamed && !existed) {
        linkErr = LinkUnnamed(tmp.Descriptor(), dirFd, name);
        linkedAsTarget = linkErr == 0;
        // EEXIST: a file appeared meanwhile; it is replaced like any other.
        if (linkErr == EEXIST) linkErr = 0;
      }
      // linkat cannot replace a file, so the content first gets a temporary name and is then
      // renamed over the target.
      if (unnamed && !linkedAsTarget) {
        for (int attempt = 0; attempt < 100 && tmpName.empty() && linkErr == 0; ++attempt) {
          const std::string candidate = TempName();
          linkErr = LinkUnnamed(tmp.Descriptor(), dirFd, candidate);
          if (linkErr == 0) tmpName = candidate;
          else if (linkErr == EEXIST) linkErr = 0;
        }
        // All 100 names were taken; without this the rename would be tried with an empty name.
        if (linkErr == 0 && tmpName.empty()) linkErr = EEXIST;
      }
      if (linkErr) {
        ok = Fail("file", "cannot name the new file beside " + t, linkErr);
      } else {
        // Closed before the rename, so that an error reported by close still leaves the old target
        // in place.
        tmp.Close();
        if (linkedAsTarget) {
          ok = 1;
        } else if (::renameat(dirFd, tmpName.c_str(), dirFd, name.c_str()) == 0) {
          // Nothing is left under the temporary name, so there is nothing to remove.
          tmpName.clear();
          ok = 1;
        } else {
          ok = FailErrno("file", "cannot rename over " + t);
        }
      }
    }
  } catch (const FileError& e) {
    ok = Fail("file", e.what(), e.code());
  } catch (const std::exception& e) {
    ok = Fail("file", e.what());
  } catch (...) {
    ok = Fail("file", "writer failed");
  }
  if (!ok) {
    // Move assignment ignores close errors. A file that never got a name disappears at this point;
    // the lines below remove whichever name was given.
    tmp = File();  // close without throwing
    if (!tmpName.empty()) ::unlinkat(dirFd, tmpName.c_str(), 0);
    if (linkedAsTarget) ::unlinkat(dirFd, name.c_str(), 0);
    return 0;
  }
  // Make the new name itself durable.
  ::fsync(dirFd);
  return 1;
}

// size 0 makes the target an empty file, and data may then be null.
int ReplaceFileAtomic(std::u16string_view target, const void* data, size_t size) {
  return ReplaceFileAtomic(target, [&](File& f) {
    if (size) f.Write(data, size);
    return 1;
  });
}

std::u16string FolderOf(std::u16string_view path) {
  size_t slash = path.rfind(u'/');
  return slash == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, slash + 1));
}

// A path that ends in a slash gives an empty name.
std::u16string NameOf(std::u16string_view path) {
  size_t slash = path.rfind(u'/');
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace platform
