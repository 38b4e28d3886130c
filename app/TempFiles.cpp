#include "app/TempFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/AppData.h"
#include "app/AppText.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/Time.h"

namespace {

constexpr std::u16string_view kTempExt = u".qwtmp";
constexpr std::string_view kMarkExt = ".qwlock";
constexpr size_t kMaxMarkBytes = 4 << 20;
constexpr size_t kMaxNameUnits = 63;  // run's names hold 64 units

bool EndsWith(std::u16string_view s, std::u16string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The lock this instance holds while it runs, on a file listing its temporary names.
class InstanceMark {
 public:
  ~InstanceMark() { Release(); }

  // Creates and locks the mark on first use. 1 or 0.
  int Ensure(const std::string& folder) {
    if (m_fd >= 0 && folder == m_folder) return 1;
    Release();
    const std::string base = folder + "qwrun" + std::to_string(getpid());
    const std::string pending = base + ".qwpending";
    for (int k = 0; k < 100; ++k) {
      // Lock first under a name nobody inspects, then give it its real name, so that no
      // other instance can ever see the mark unlocked.
      int fd = ::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) {
        ::unlink(pending.c_str());  // left by a crashed process of the same id
        fd = ::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      }
      if (fd < 0) return 0;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return 0;
      }
      const std::string path = k == 0 ? base + std::string(kMarkExt) : base + "-" + std::to_string(k) + std::string(kMarkExt);
      if (::link(pending.c_str(), path.c_str()) == 0) {
        ::unlink(pending.c_str());
        m_fd = fd;
        m_path = path;
        m_folder = folder;
        return 1;
      }
      const int err = errno;
      ::unlink(pending.c_str());
      ::close(fd);
      if (err != EEXIST) return 0;
    }
    return 0;
  }

  // Lines "+name" list a name, "-name" takes one back.
  int Add(const std::u16string& name) { return Append('+', name); }
  int Remove(const std::u16string& name) { return Append('-', name); }

  void Release() {
    if (m_fd < 0) return;
    ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
  }

 private:
  int Append(char op, const std::u16string& name) {
    if (m_fd < 0) return 0;
    std::string line = op + platform::ToSystemPath(name) + "\n";
    if (::lseek(m_fd, 0, SEEK_END) < 0) return 0;
    return ::write(m_fd, line.data(), line.size()) == ssize_t(line.size()) ? 1 : 0;
  }

  int m_fd = -1;
  std::string m_path;
  std::string m_folder;
};

InstanceMark g_mark;

std::u16string TempFolder() { return platform::TempFolder(); }

// Reads the names listed by the mark at |path| when its instance still runs; removes the mark
// when the instance is gone.
void CollectLiveNames(const std::string& path, std::unordered_set<std::u16string>& live) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    // Nobody holds it: the instance ended without removing its mark. Remove it only while it
    // is still the file at that name.
    struct stat a, b;
    if (::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      ::unlink(path.c_str());
    ::close(fd);
    return;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while (text.size() < kMaxMarkBytes && (n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  ::close(fd);
  std::unordered_set<std::u16string> names;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start + 1) {
      const std::u16string name = platform::FromSystemPath(std::string_view(text).substr(start + 1, end - start - 1));
      if (text[start] == '+') names.insert(name);
      if (text[start] == '-') names.erase(name);
    }
    start = end + 1;
  }
  live.insert(names.begin(), names.end());
}

}  // namespace

int MakeTempFileName(char16_t* out, const char16_t* prefix) {
  if (!out) return 0;
  out[0] = 0;
  const std::u16string folder = TempFolder();
  if (folder.empty() || folder.size() > 512) return 0;
  const std::u16string pre = prefix ? std::u16string(prefix) : std::u16string();
  if (!g_mark.Ensure(platform::ToSystemPath(folder))) return 0;
  auto& names = AppData.runTempNames;
  // The clock the rest of the program reads: time() may run a tick behind it.
  int64_t number = platform::SecondsSince1970();
  for (int tries = 0; tries < 100000; ++tries, ++number) {
    const std::u16string name = pre + platform::FromUtf8(std::to_string(number)) + std::u16string(kTempExt);
    if (name.size() > kMaxNameUnits) return 0;
    bool taken = false;
    for (const auto& n : names) taken = taken || n == name;
    if (taken) continue;
    const std::u16string path = folder + name;
    if (path.size() >= 512) return 0;
    // Listed before it exists, so a clean-up running elsewhere never takes it for stale.
    if (!g_mark.Add(name)) return 0;
    platform::File f;
    if (!f.Open(path, platform::File::ModeCreateNew)) {
      g_mark.Remove(name);  // someone else's file: not ours to protect
      if (f.LastError() == EEXIST) continue;
      return 0;
    }
    try {
      f.Close();
    } catch (const platform::FileError&) {
    }
    names.push_back(name);
    CopyTextWhole(out, 512, path);
    return 1;
  }
  return 0;
}

void DeleteRunTempFiles() {
  const std::u16string folder = TempFolder();
  if (folder.empty()) return;
  for (const auto& name : AppData.runTempNames) platform::DeleteFile(folder + name);
}

bool IsStaleTempFile(uint64_t lastWriteTime, int64_t nowSeconds) {
  constexpr int64_t kUnixFrom1601 = 11644473600LL;
  const time_t written = time_t(int64_t(lastWriteTime / 10000000ULL) - kUnixFrom1601);
  struct tm utc;
  if (!gmtime_r(&written, &utc)) return false;
  struct tm local = {};
  local.tm_year = utc.tm_year;
  local.tm_mon = utc.tm_mon;
  local.tm_mday = utc.tm_mday;
  local.tm_isdst = -1;
  const time_t midnight = mktime(&local);
  if (midnight == time_t(-1)) return false;
  return (nowSeconds - int64_t(midnight)) / 86400 > 1;
}

int DeleteStaleTempFiles() { return DeleteStaleTempFilesAt(platform::SecondsSince1970()); }

int DeleteStaleTempFilesAt(int64_t nowSeconds) {
  const std::u16string folder = TempFolder();
  if (folder.empty()) return 0;
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(folder, entries)) return 0;
  std::unordered_set<std::u16string> live;
  const std::string folder8 = platform::ToSystemPath(folder);
  for (const auto& e : entries) {
    const std::string name8 = platform::ToSystemPath(e.name);
    if (!e.isDirectory && name8.size() > kMarkExt.size() && name8.ends_with(kMarkExt))
      CollectLiveNames(folder8 + name8, live);
  }
  int deleted = 0;
  for (const auto& e : entries) {
    if (e.isDirectory || !EndsWith(e.name, kTempExt) || live.count(e.name)) continue;
    if (IsStaleTempFile(e.lastWriteTime, nowSeconds) && platform::DeleteFile(folder + e.name)) ++deleted;
  }
  return deleted;
}

void ReleaseTempInstanceMark() { g_mark.Release(); }
