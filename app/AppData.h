// The application-data object: the user's folders, the contents of config.dat, this run's
// temporary files and the language list. One program-wide object, alive for the whole run.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// One favourite folder of the album, stored as a 2624-byte record of config.dat.
struct FavouriteFolder {
  char16_t name[32];     // display name, terminated
  char16_t path[1024];   // folder, terminated
  uint8_t reserved[512];  // written as zero, ignored on reading
};
static_assert(sizeof(FavouriteFolder) == 2624);

// One folder that the photo index scans, stored as a 2048-byte record of config.dat.
struct ScopeFolder {
  char16_t path[1024];
};
static_assert(sizeof(ScopeFolder) == 2048);

// A translation file found beside the program.
struct LanguageFileEntry {
  char16_t path[512];   // full path of the file
  char16_t name[256];   // file name less its last four characters
};

constexpr int kMaxFavourites = 256;

class CAppData {
 public:
  CAppData();

  std::vector<std::u16string> runTempNames;   // short names handed out in this run (64 units at most)
  std::atomic<uint32_t> editionFlag{0};       // while set, usage events are held back
  double versionOffset = 3.0;
  std::vector<FavouriteFolder> favourites;
  std::vector<ScopeFolder> searchScope;
  char16_t lastAlbumFolder[1024];
  char16_t configPath[1024];
  char16_t appDataFolder[1024];   // ends in '/'
  char16_t programFolder[1024];   // ends in '/'
  std::vector<LanguageFileEntry> languages;
  char16_t languageName[256];
  char16_t skinName[64];
  // config.dat exists but could not be read at start: this run keeps defaults in memory and
  // never writes the file, so nothing in it is lost.
  bool configUnreadable = false;
};

extern CAppData AppData;

// Fills AppData at start: folders, config.dat, stale temporary files, program path,
// edition flag, theme name. 1, or 0 when the application must not start.
int InitAppData();
// Reads config.dat into AppData. 1, or 0 when it holds more than 256 favourites.
// A missing file is created with defaults; a damaged one is kept as "config.dat.bad" and
// replaced by defaults; one that cannot be opened or read is left alone (configUnreadable).
int ReadConfigFile();
// Writes config.dat from AppData (replacing the old file atomically); tells the user when
// it cannot be written. Does nothing while configUnreadable.
void WriteConfigFile();

// Serialised form of the config.dat contents of AppData.
std::vector<uint8_t> BuildConfigBytes(const CAppData& data);
