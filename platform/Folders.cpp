/*
 * Works out where the program's files live from environment variables, the account entry, the
 * running executable and the user-dirs.dirs file. The per-user paths build on one another:
 * HomeFolder feeds ConfigHome, CacheHome and DataHome, which in turn feed the application folders,
 * UserDirectory and TempFolder. Most of this only composes names; TempFolder also creates
 * directories and checks who owns them. The one piece of changeable state is the program folder
 * override, kept under its own mutex.
 */
#include "platform/Folders.h"

#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/File.h"
#include "platform/Text.h"

namespace platform {

namespace {

// Guards g_programFolderOverride, where an empty string means that no override is set.
std::mutex g_programFolderLock;
std::u16string g_programFolderOverride;

std::u16string WithSlash(std::u16string s) {
  if (s.empty() || s.back() != u'/') s += u'/';
  return s;
}

// A relative or unset value gives an empty string, which callers take as the sign to use their
// default under the home folder.
std::u16string FromEnvDir(const char* name) {
  const char* v = ::getenv(name);
  if (!v || v[0] != '/') return std::u16string();
  return WithSlash(FromSystemPath(v));
}

std::u16string ExecutableFolder() {
  std::vector<char> buf(PATH_MAX + 1);
  // readlink adds no terminating zero, so the string below is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return u"./";
  std::string p(buf.data(), static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  return FromSystemPath(slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1));
}

// Makes |path| (without a trailing '/') a directory of this user with the given mode.
bool EnsurePrivateDir(const std::string& path) {
  // An existing directory is accepted here and has to pass the checks below.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return FailErrno("file", "cannot create " + path);
  struct stat st;
  // lstat looks at the link itself, so a symbolic link is refused even when it points to a folder
  // of this user.
  if (::lstat(path.c_str(), &st) != 0) return FailErrno("file", "cannot look at " + path);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return Fail("file", "not a folder of this user: " + path, EPERM);
  // Runs after the owner check, so the mode is changed only on a directory found to belong to this
  // user.
  if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return FailErrno("file", "cannot make private " + path);
  return true;
}

}  // namespace

std::u16string ProgramFolder() {
  {
    std::lock_guard<std::mutex> lock(g_programFolderLock);
    if (!g_programFolderOverride.empty()) return g_programFolderOverride;
  }
  // Computed once, on the first call that finds no override, and kept for the rest of the run even
  // if overrides come and go.
  static const std::u16string folder = ExecutableFolder();
  return folder;
}

std::u16string SetProgramFolder(std::u16string_view folder) {
  std::lock_guard<std::mutex> lock(g_programFolderLock);
  // The old value is moved out before the new one is stored, so a caller can hand it back later to
  // restore it; ProgramFolderScope relies on this.
  std::u16string previous = std::move(g_programFolderOverride);
  g_programFolderOverride = folder.empty() ? std::u16string() : WithSlash(std::u16string(folder));
  return previous;
}

std::u16string HomeFolder() {
  const char* h = ::getenv("HOME");
  if (h && h[0] == '/') return WithSlash(FromSystemPath(h));
  // Reached when HOME is unset or not absolute. The strings in pw point into buf, so the result
  // must be built while buf is alive.
  struct passwd pw, *res = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir &&
      res->pw_dir[0] == '/')
    return WithSlash(FromSystemPath(res->pw_dir));
  return u"/tmp/";
}

std::u16string ConfigHome() {
  auto d = FromEnvDir("XDG_CONFIG_HOME");
  return d.empty() ? HomeFolder() + u".config/" : d;
}

std::u16string CacheHome() {
  auto d = FromEnvDir("XDG_CACHE_HOME");
  return d.empty() ? HomeFolder() + u".cache/" : d;
}

std::u16string DataHome() {
  auto d = FromEnvDir("XDG_DATA_HOME");
  return d.empty() ? HomeFolder() + u".local/share/" : d;
}

std::u16string AppConfigFolder() { return ConfigHome() + u"Quorvane/"; }
std::u16string VendorConfigFolder() { return ConfigHome() + u"Tavrin Softwares/"; }

std::u16string UserDirectory(UserFolder which) {
  const char* key = which == UserFolder::Documents ? "XDG_DOCUMENTS_DIR"
                    : which == UserFolder::Pictures ? "XDG_PICTURES_DIR"
                    : which == UserFolder::Downloads ? "XDG_DOWNLOAD_DIR"
                                                    : "XDG_DESKTOP_DIR";
  const char16_t* fallback = which == UserFolder::Documents ? u"Documents/"
                             : which == UserFolder::Pictures ? u"Pictures/"
                             : which == UserFolder::Downloads ? u"Downloads/"
                                                             : u"Desktop/";
  const std::u16string home = HomeFolder();
  std::vector<uint8_t> data;
  // A missing file, or one over 64 KiB, skips the parsing and leads to the fixed name under the
  // home folder.
  if (ReadWholeFile(ConfigHome() + u"user-dirs.dirs", data, 64 * 1024)) {
    std::string text(data.begin(), data.end());
    size_t pos = 0;
    while (pos < text.size()) {
      size_t eol = text.find('\n', pos);
      if (eol == std::string::npos) eol = text.size();
      std::string line = text.substr(pos, eol - pos);
      pos = eol + 1;
      size_t i = line.find_first_not_of(" \t");
      if (i == std::string::npos || line[i] == '#') continue;
      size_t eq = line.find('=', i);
      // The key must match exactly up to the '=', so a space before the '=' makes the line not
      // count. Lines with an unusable value are passed over and the search goes on; the first
      // usable one wins.
      if (eq == std::string::npos || line.substr(i, eq - i) != key) continue;
      // Value: "$HOME/rest" or "/absolute", in double quotes, with backslash escapes.
      std::string v = line.substr(eq + 1);
      if (v.size() < 2 || v[0] != '"') continue;
      std::string raw;
      bool closed = false;
      for (size_t k = 1; k < v.size(); ++k) {
        // A backslash takes the next character literally, so an escaped quote does not end the
        // value.
        if (v[k] == '\\' && k + 1 < v.size()) {
          raw += v[++k];
        } else if (v[k] == '"') {
          closed = true;
          break;
        } else {
          raw += v[k];
        }
      }
      if (!closed) continue;
      std::u16string result;
      // $HOME counts only as a whole component: "$HOME/Docs" passes, "$HOMEX/Docs" does not.
      if (raw.rfind("$HOME", 0) == 0 && (raw.size() == 5 || raw[5] == '/')) {
        // Skips the six characters of "$HOME/", since home already ends with '/': "$HOME/Docs"
        // leaves "Docs". A bare "$HOME" or "$HOME/" leaves nothing and gives the home folder
        // itself.
        std::string rest = raw.size() > 6 ? raw.substr(6) : std::string();
        result = home + FromSystemPath(rest);
      } else if (!raw.empty() && raw[0] == '/') {
        result = FromSystemPath(raw);
      } else {
        continue;
      }
      return WithSlash(result);
    }
  }
  return home + fallback;
}

std::u16string TempFolder() {
  std::string cache = ToSystemPath(CacheHome());
  while (cache.size() > 1 && cache.back() == '/') cache.pop_back();
  if (!CreateDirectories(FromSystemPath(cache), 0700)) return std::u16string();
  std::string app = cache + "/Quorvane";
  std::string tmp = app + "/tmp";
  // The outer folder is made and checked first, because the inner one is created inside it.
  if (!EnsurePrivateDir(app) || !EnsurePrivateDir(tmp)) return std::u16string();
  return FromSystemPath(tmp + "/");
}

int64_t FreeSpace(std::u16string_view folder) {
  std::string p = ToSystemPath(folder);
  struct statvfs s;
  if (p.empty() || ::statvfs(p.c_str(), &s) != 0) return -1;
  // The product is formed in 128 bits so that it cannot wrap, then capped at INT64_MAX. f_bavail
  // counts the blocks open to unprivileged users, leaving out the reserved ones.
  unsigned __int128 bytes = static_cast<unsigned __int128>(s.f_bavail) * s.f_frsize;
  return bytes > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

}  // namespace platform
