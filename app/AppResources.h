// The program-wide resources: the keyed text table with its translation, the theme (folders
// and colours), the optional log and the open-hand cursor.
#pragma once
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/StringTable.h"

struct LanguageFileEntry;

// Theme colours 0 to 5 (grey levels) and the accent colour, each 0xAARRGGBB (bytes B, G, R, A
// in memory order). An accent of 0 counts as unset.
struct ThemeColors {
  uint32_t color[7];
};
constexpr int kAccentColor = 6;
constexpr uint8_t kDefaultGreys[6] = {235, 192, 140, 64, 255, 0};
constexpr uint32_t kDefaultAccent = 0xFF78C8FA;  // red 120, green 200, blue 250

inline uint32_t OpaqueGrey(uint8_t g) { return 0xFF000000u | (uint32_t(g) << 16) | (uint32_t(g) << 8) | g; }
inline uint32_t OpaqueRgb(uint8_t r, uint8_t g, uint8_t b) {
  return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

class CAppResources {
 public:
  CAppResources();
  ~CAppResources();

  std::atomic<int> loggingOn{0};
  char16_t logPath[512];
  char16_t dataFolder[1024];  // ends in '/'
  StringTable strings;
  char16_t skinFolder[512];   // ends in '/'
  char16_t basicFolder[512];  // ends in '/'
  ThemeColors colors;
  std::vector<uint8_t> builtinText;  // resource.txt as read
};

extern CAppResources AppResources;

// Process start: opens the log when Shift is held (the resources object's creation).
void CreateAppResources();

// The text of |key|, or null; a missing "errinit" gives "Error init string". Marks the entry.
const char16_t* LookupString(const char16_t* key);
const char16_t* LookupString(const char* key);  // ASCII key
// The text of |key|, or the key itself when the table has none or an empty one: a caption
// never comes out blank.
const char16_t* TextOrKey(const char16_t* key);
// The text of |key|, or an empty text when the table has none: never null.
const char16_t* TextOrEmpty(const char16_t* key);
int HasString(const char16_t* key);
int AddString(const char16_t* key, const char16_t* value);  // sort the table afterwards
void SortStringTable();
void FreeStringTable();

// Reads <data>/basic/resource.txt whole into the built-in text. 1, or 0 when unreadable.
int ReadResourceText();
// Appends the entries of the built-in text (|entry| null) or of a translation file to |table|.
int ParseStringTab(StringTable& table, const LanguageFileEntry* entry);
// Builds the table from the built-in text plus "errmem" and "errinit", sorted. 1 or 0.
int LoadStringTable();

// Fills AppData's language list from <data>/basic/Localize/*.txt, sorted by name.
void ListLanguageFiles();
// Applies the chosen language (user setting, else the installation's) over the built-in texts.
void LoadLanguage();
// Replaces the values of the table's keys that the translation defines. 1, or 0 when the file
// did not parse (the table is unchanged then).
int ApplyLanguageFile(const LanguageFileEntry& entry);
// Stores the language for the next start and tells the user.
void ChangeLanguage(const char16_t* name);

// Chooses the theme's folders and colours; an empty name is the default theme.
void SetTheme(const char16_t* name);
// Reads a theme's config.txt into the colours. 1, or 0 when refused (nothing changes).
int ReadThemeConfig(std::u16string_view path);
// The nine numbers of a config.txt text; 1, or 0 when the text is refused.
int ParseThemeNumbers(std::u16string_view text, int numbers[9]);

// Opens the log in the Documents folder when Shift is held at start.
void OpenLogFile();
// Appends "%08d %s\r\n" (milliseconds since system start, |text|) while logging is on.
void WriteLogLine(const char* text);
// True when a Shift key is down on the X display (false without one).
bool IsShiftKeyHeld();

// At the render window's creation: data folder, theme, string table, log decision, skin
// pictures, cursor. 1 or 0.
int LoadAppResources(const char16_t* themeName);
// The same with a given data folder (ending in '/').
int LoadAppResourcesIn(std::u16string_view dataFolder, const char16_t* themeName);

// The skin pictures are loaded by the toolkit's skin renderer, which installs this step.
using SkinImageLoader = int (*)();
SkinImageLoader SetSkinImageLoader(SkinImageLoader loader);
