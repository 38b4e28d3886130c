#include "app/AppData.h"

#include <unistd.h>

#include <cstring>

#include "app/AppMessages.h"
#include "app/AppText.h"
#include "app/Registry.h"
#include "app/TempFiles.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

constexpr size_t kMaxLastFolderUnits = 1023;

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
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::u16string name = n > 0 ? platform::NameOf(platform::FromUtf8(std::string_view(buf, size_t(n)))) : u"quorvane";
  return platform::ProgramFolder() + name;
}

// Reads exactly |n| bytes; 0 on a short read or an I/O error.
int ReadAll(platform::File& f, void* buf, size_t n) {
  try {
    return f.Read(buf, n) == n ? 1 : 0;
  } catch (const platform::FileError&) {
    return 0;
  }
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
  const size_t favourites = std::min<size_t>(data.favourites.size(), kMaxFavourites);
  const size_t scope = std::min<size_t>(data.searchScope.size(), 0xFFFF);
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
  const std::vector<uint8_t> bytes = BuildConfigBytes(AppData);
  if (!platform::ReplaceFileAtomic(FixedText(AppData.configPath, 1024), bytes.data(), bytes.size()))
    AppMessageBox(u"Can not write application data. The changes to this program settings may loss.");
}

int ReadConfigFile() {
  AppData.favourites.clear();
  AppData.searchScope.clear();
  AppData.lastAlbumFolder[0] = 0;

  platform::File f;
  if (!f.Open(FixedText(AppData.configPath, 1024), platform::File::ModeRead)) {
    SetLastFolderToPictures();
    WriteConfigFile();
    return 1;
  }
  uint8_t head[3];
  if (!ReadAll(f, head, 3)) {
    SetLastFolderToPictures();
    return 1;
  }
  const unsigned favourites = head[1] | (head[2] << 8);
  if (favourites > kMaxFavourites) return 0;

  bool failed = false;
  std::vector<uint8_t> rec(sizeof(FavouriteFolder));
  for (unsigned i = 0; i < favourites && !failed; ++i) {
    if (!ReadAll(f, rec.data(), rec.size())) {
      failed = true;
      break;
    }
    FavouriteFolder fav{};
    UnitsFromBytes(fav.name, rec.data(), 32);
    UnitsFromBytes(fav.path, rec.data() + 64, 1024);
    fav.name[31] = 0;
    fav.path[1023] = 0;
    AppData.favourites.push_back(fav);
  }

  if (!failed) {
    uint8_t lenBytes[2];
    if (!ReadAll(f, lenBytes, 2)) {
      failed = true;
    } else {
      const unsigned len = lenBytes[0] | (lenBytes[1] << 8);
      if (len > kMaxLastFolderUnits) {
        failed = true;
      } else {
        std::vector<uint8_t> text(len * 2);
        if (len && !ReadAll(f, text.data(), text.size())) {
          failed = true;
        } else {
          UnitsFromBytes(AppData.lastAlbumFolder, text.data(), len);
          AppData.lastAlbumFolder[len] = 0;
          // A folder that is gone (or none stored) resets only the folder.
          if (len == 0 || !platform::IsDirectory(FixedText(AppData.lastAlbumFolder, 1024))) SetLastFolderToPictures();
        }
      }
    }
  }

  if (!failed) {
    uint8_t countBytes[2];
    if (ReadAll(f, countBytes, 2)) {
      const unsigned count = countBytes[0] | (countBytes[1] << 8);
      std::vector<uint8_t> scope(sizeof(ScopeFolder));
      for (unsigned i = 0; i < count; ++i) {
        if (!ReadAll(f, scope.data(), scope.size())) break;
        ScopeFolder s{};
        UnitsFromBytes(s.path, scope.data(), 1024);
        s.path[1023] = 0;
        AppData.searchScope.push_back(s);
      }
    }
  }

  if (failed) {
    AppData.favourites.clear();
    AppData.searchScope.clear();
    SetLastFolderToPictures();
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

  if (!ReadConfigFile()) return 0;
  DeleteStaleTempFiles();

  CopyTextCut(AppData.programFolder, 1024, platform::ProgramFolder());
  WriteRegString(u"Program", u"Path", ProgramFilePath().c_str());

  AppData.editionFlag.store(ReadRegDword(u"Version", u"Holmgard", 0, 0));
  ReadRegString(u"Program", u"Skin", u"", AppData.skinName, 64, 1);
  AppData.versionOffset = AppData.editionFlag.load() != 0 ? 0.0 : 3.0;
  return 1;
}
