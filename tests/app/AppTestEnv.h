// A private home for one test: HOME and the XDG folders point into a fresh scratch folder,
// the program folder too, and AppData and the resources object start empty.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/AppData.h"
#include "app/AppResources.h"
#include "platform/Folders.h"
#include "platform/Text.h"

// An instance changes state of the whole process, so tests that use it cannot run side by side in
// one process. The constructor saves the old variables before it overwrites them, and the
// destructor puts them back. The globals are cleared at both ends, so nothing leaks in from an
// earlier test or out to the next.
class AppTestEnv {
 public:
  AppTestEnv() {
    char tmpl[] = "/tmp/qv_app_test_XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "TZ"}) {
      const char* old = getenv(v);
      // An unset variable is kept as nullopt, apart from an empty one, so the destructor knows to
      // unset it again. TZ is saved but not changed here, which leaves a test free to set it.
      m_saved.push_back({v, old ? std::optional<std::string>(old) : std::nullopt});
    }
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    std::filesystem::create_directories(root + "/prog");
    m_prog.emplace(platform::FromUtf8(root + "/prog/"));
    ResetShellState();
  }
  ~AppTestEnv() {
    ResetShellState();
    m_prog.reset();
    for (auto& [name, value] : m_saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // The C library keeps the zone it last read, so it has to read TZ again after the old value is
    // back.
    tzset();
    std::error_code ec;
    // A test may have taken rights away from the root folder, and without them its entries could
    // not be removed. Errors go to ec because a destructor must not throw.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root, ec);
  }

  static void ResetShellState() {
    AppData.runTempNames.clear();
    AppData.editionFlag.store(0);
    AppData.favourites.clear();
    AppData.searchScope.clear();
    AppData.languages.clear();
    // A zero in the first place is enough to make these text fields empty; the characters behind
    // it stay.
    AppData.lastAlbumFolder[0] = AppData.configPath[0] = AppData.appDataFolder[0] = 0;
    AppData.programFolder[0] = AppData.languageName[0] = AppData.skinName[0] = 0;
    AppData.configUnreadable = false;
    FreeStringTable();
    AppResources.builtinText.clear();
    AppResources.loggingOn.store(0);
    AppResources.logPath[0] = AppResources.dataFolder[0] = 0;
    for (uint32_t& c : AppResources.colors.color) c = 0;
  }

  std::u16string Path(const std::string& rel) const { return platform::FromUtf8(root + "/" + rel); }
  std::string Path8(const std::string& rel) const { return root + "/" + rel; }

  std::string root;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
  std::optional<platform::ProgramFolderScope> m_prog;
};

// Writes a UTF-16LE file with a byte-order mark.
inline void WriteUtf16File(const std::string& path, std::u16string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary);
  f.put(char(0xFF));
  f.put(char(0xFE));
  // The low byte goes first: U+20AC is written as AC 20.
  for (char16_t c : text) {
    f.put(char(c & 0xFF));
    f.put(char(c >> 8));
  }
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
