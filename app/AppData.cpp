/*
 * Loads config.dat into the shared AppData object at start and writes it back as one little-endian
 * byte image. InitAppData sets the folder and path fields first, because ReadConfigFile and
 * WriteConfigFile take the file's place from AppData.configPath. Reading tells a damaged file,
 * which is renamed and replaced by defaults, from one that fails with an I/O error, which is left
 * as it is. The second case sets configUnreadable, which turns WriteConfigFile into a no-op until
 * a later read clears it.
 */
#include "app/AppData.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/Registry.h"
#include "app/TempFiles.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

// One unit less than the 1024-unit lastAlbumFolder, so the terminator fits at index 1023 at most.
constexpr size_t kMaxLastFolderUnits = 1023;

// Low byte first whatever the machine: 0x0123 goes out as 23 01.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void PutUnits(std::vector<uint8_t>& out, const char16_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i) PutU16(out, uint16_t(s[i]));
}

void UnitsFromBytes(char16_t* dst, const uint8_t* src, size_t units) {
  for (size_t i = 0; i < units; ++i) dst[i] = char16_t(src[2 * i] | (src[2 * i + 1] << 8));
}

// The user's Pictures folder without its trailing separator, or "".
std::u16string PicturesFolder() {
  std::u16string p = platform::UserDirectory(platform::UserFolder::Pictures);
  while (p.size() > 1 && p.back() == u'/') p.pop_back();
  return p;
}

void SetLastFolderToPictures() { CopyTextWhole(AppData.lastAlbumFolder, 1024, PicturesFolder()); }

// Full path of the running program file.
std::u16string ProgramFilePath() {
  char buf[4096];
  // readlink writes no terminator, so the name is built from the returned length; on failure a
  // fixed name is used.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::u16string name = n > 0 ? platform::NameOf(platform::FromSystemPath(std::string_view(buf, size_t(n)))) : u"quorvane";
  return platform::ProgramFolder() + name;
}

// Reads exactly |n| bytes: 1; 0 on a short read; -1 on an I/O error.
int ReadAll(platform::File& f, void* buf, size_t n) {
  try {
    return f.Read(buf, n) == n ? 1 : 0;
  } catch (const platform::FileError& e) {
    platform::Fail("start", std::string("cannot read config.dat: ") + e.what(), e.code());
    return -1;
  }
}

void LogConfigLine(const std::string& text) {
  WriteLogLine(text.c_str());
  std::fprintf(stderr, "quorvane: %s\n", text.c_str());
}

// config.dat is there but unreadable: run on defaults and leave the file as it is.
int KeepUnreadableConfig() {
  // Drops records already read before the error, so no half-loaded list stays in memory.
  AppData.favourites.clear();
  AppData.searchScope.clear();
  SetLastFolderToPictures();
  AppData.configUnreadable = true;
  LogConfigLine("config.dat kept unchanged, running with defaults: " + platform::DescribeLastFailure());
  return 1;
}

}  // namespace

CAppData::CAppData() {
  lastAlbumFolder[0] = 0;
  configPath[0] = 0;
  appDataFolder[0] = 0;
  programFolder[0] = 0;
  languageName[0] = 0;
  skinName[0] = 0;
}

std::vector<uint8_t> BuildConfigBytes(const CAppData& data) {
  std::vector<uint8_t> out;
  // Counts are cut to what the file can carry: the reader refuses more than 256 favourites, and
  // the scope count must fit 16 bits. Entries beyond that are not written.
  const size_t favourites = std::min<size_t>(data.favourites.size(), kMaxFavourites);
  const size_t scope = std::min<size_t>(data.searchScope.size(), 0xFFFF);
  // The 7 is the leading byte plus three 2-byte counts or lengths; 2048 covers the last folder, at
  // most 1023 units or 2046 bytes.
  out.reserve(7 + favourites * sizeof(FavouriteFolder) + 2048 + scope * sizeof(ScopeFolder));
  out.push_back(1);
  PutU16(out, uint16_t(favourites));
  for (size_t i = 0; i < favourites; ++i) {
    const FavouriteFolder& f = data.favourites[i];
    // Terminated fields, unused units and the reserved bytes written as zero.
    char16_t name[32] = {}, path[1024] = {};
    std::u16string_view n = FixedText(f.name, 32), p = FixedText(f.path, 1024);
    n.substr(0, 31).copy(name, 31);
    p.substr(0, 1023).copy(path, 1023);
    // With the 512 bytes below, a record is 64 + 2048 + 512 = 2624 bytes, the size ReadConfigFile
    // reads per favourite.
    PutUnits(out, name, 32);
    PutUnits(out, path, 1024);
    out.insert(out.end(), 512, 0);
  }
  const size_t len = std::min(FixedTextLength(data.lastAlbumFolder, 1024), kMaxLastFolderUnits);
  PutU16(out, uint16_t(len));
  PutUnits(out, data.lastAlbumFolder, len);
  PutU16(out, uint16_t(scope));
  for (size_t i = 0; i < scope; ++i) {
    char16_t path[1024] = {};
    FixedText(data.searchScope[i].path, 1024).substr(0, 1023).copy(path, 1023);
    PutUnits(out, path, 1024);
  }
  return out;
}

void WriteConfigFile() {
  if (AppData.configUnreadable) {
    LogConfigLine("config.dat not written: it could not be read at start");
    return;
  }
  const std::vector<uint8_t> bytes = BuildConfigBytes(AppData);
  if (!platform::ReplaceFileAtomic(FixedText(AppData.configPath, 1024), bytes.data(), bytes.size()))
    AppMessageBox(u"Can not write application data. The changes to this program settings may loss.");
}

int ReadConfigFile() {
  // Starts clean so a repeated call does not append to the old lists; clearing configUnreadable
  // also lets the writes further down go through.
  AppData.favourites.clear();
  AppData.searchScope.clear();
  AppData.lastAlbumFolder[0] = 0;
  AppData.configUnreadable = false;

  const std::u16string path(FixedText(AppData.configPath, 1024));
  platform::File f;
  if (!f.Open(path, platform::File::ModeRead)) {
    // Only a file that is not there starts afresh; any other failure must not cost its contents.
    if (f.LastError() != ENOENT) return KeepUnreadableConfig();
    SetLastFolderToPictures();
    WriteConfigFile();
    return 1;
  }
  // Each step: 1 read, 0 the file is damaged, -1 the file could not be read.
  int status = 1;
  uint8_t head[3];
  status = ReadAll(f, head, 3);
  if (status == 1) {
    // The first byte is not compared; bytes 01 02 00 mean two favourites.
    const unsigned favourites = head[1] | (head[2] << 8);
    // Returns before any rename or write, so the file stays untouched, and InitAppData passes the
    // 0 on to stop the start.
    if (favourites > kMaxFavourites) return 0;
    std::vector<uint8_t> rec(sizeof(FavouriteFolder));
    for (unsigned i = 0; i < favourites && status == 1; ++i) {
      status = ReadAll(f, rec.data(), rec.size());
      if (status != 1) break;
      FavouriteFolder fav{};
      UnitsFromBytes(fav.name, rec.data(), 32);
      // The path starts at byte 64, after 32 name units of 2 bytes.
      UnitsFromBytes(fav.path, rec.data() + 64, 1024);
      // Terminators are forced because the stored units may fill the whole field.
      fav.name[31] = 0;
      fav.path[1023] = 0;
      AppData.favourites.push_back(fav);
    }
  }

  if (status == 1) {
    uint8_t lenBytes[2];
    status = ReadAll(f, lenBytes, 2);
    if (status == 1) {
      const unsigned len = lenBytes[0] | (lenBytes[1] << 8);
      std::vector<uint8_t> text(len * 2);
      // Tested before the copy: 1024 units would put the terminator one past the end of
      // lastAlbumFolder.
      if (len > kMaxLastFolderUnits) status = 0;
      else if (len) status = ReadAll(f, text.data(), text.size());
      if (status == 1) {
        UnitsFromBytes(AppData.lastAlbumFolder, text.data(), len);
        AppData.lastAlbumFolder[len] = 0;
        // A folder that is gone (or none stored) resets only the folder.
        if (len == 0 || !platform::IsDirectory(FixedText(AppData.lastAlbumFolder, 1024))) SetLastFolderToPictures();
      }
    }
  }

  if (status == 1) {
    // A scope list cut short keeps the records read so far.
    uint8_t countBytes[2];
    // The result is kept apart from status: a file that ends before the scope count still loads,
    // with an empty scope, while an I/O error makes it unreadable.
    const int got = ReadAll(f, countBytes, 2);
    if (got == 1) {
      const unsigned count = countBytes[0] | (countBytes[1] << 8);
      std::vector<uint8_t> scope(sizeof(ScopeFolder));
      for (unsigned i = 0; i < count; ++i) {
        const int r = ReadAll(f, scope.data(), scope.size());
        if (r != 1) {
          if (r < 0) status = -1;
          break;
        }
        ScopeFolder s{};
        UnitsFromBytes(s.path, scope.data(), 1024);
        s.path[1023] = 0;
        AppData.searchScope.push_back(s);
      }
    } else if (got < 0) {
      status = -1;
    }
  }
  // Lets go of the file before it is renamed or replaced below.
  f = platform::File();

  if (status < 0) return KeepUnreadableConfig();
  if (status == 0) {
    // Damaged: keep it for the user to look at, then start from defaults.
    AppData.favourites.clear();
    AppData.searchScope.clear();
    SetLastFolderToPictures();
    // The rename comes before the write, which would otherwise replace the damaged contents.
    if (platform::RenameReplacing(path, path + u".bad")) {
      LogConfigLine("config.dat damaged: kept as config.dat.bad");
      WriteConfigFile();
    } else {
      // Not even set aside: rather keep the file than overwrite it.
      AppData.configUnreadable = true;
      LogConfigLine("config.dat damaged and cannot be kept aside: " + platform::DescribeLastFailure());
    }
  }
  return 1;
}

int InitAppData() {
  const std::u16string configHome = platform::ConfigHome();
  if (configHome.empty() || !platform::CreateDirectories(configHome, 0700)) return 0;
  const std::u16string folder = platform::AppConfigFolder();
  if (!platform::CreateDirectories(folder) && !platform::IsDirectory(configHome)) return 0;
  CopyTextCut(AppData.appDataFolder, 1024, folder);
  CopyTextCut(AppData.configPath, 1024, folder + u"config.dat");

  // Needs configPath from above. A damaged or unreadable file still gives 1, so only too many
  // favourites stop the start here.
  if (!ReadConfigFile()) return 0;
  DeleteStaleTempFiles();

  CopyTextCut(AppData.programFolder, 1024, platform::ProgramFolder());
  WriteRegString(u"Program", u"Path", ProgramFilePath().c_str());

  AppData.editionFlag.store(ReadRegDword(u"Version", u"Holmgard", 0, 0));
  ReadRegString(u"Program", u"Skin", u"", AppData.skinName, 64, 1);
  AppData.versionOffset = AppData.editionFlag.load() != 0 ? 0.0 : 3.0;
  return 1;
}
