/*
 * Builds the program's shared resources in AppResources: theme folders and colours, the keyed text
 * table and the optional log. LoadAppResourcesIn drives the order: the data folder comes first
 * because the other paths are built on it, then the theme, the raw built-in text, the table parsed
 * from it, and the log decision. Lookups read that one table, and LoadLanguage overwrites its
 * values in place from a translation file, so it needs the table loaded before it. WriteLogLine
 * does nothing until loggingOn is raised, which happens after logPath is filled.
 */
#include "app/AppResources.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/AppData.h"
#include "app/AppMessages.h"
#include "app/AppText.h"
#include "app/HandCursor.h"
#include "app/Registry.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Screen.h"
#include "platform/Text.h"
#include "platform/Time.h"

namespace {

constexpr size_t kMaxStringFileBytes = 16u << 20;
constexpr size_t kThemeConfigBytes = 4096;
constexpr size_t kMaxLogLineBytes = 2047;

std::atomic<SkinImageLoader> g_skinLoader{nullptr};

std::u16string DataFolder() { return std::u16string(FixedText(AppResources.dataFolder, 1024)); }

bool EndsWithNoCase(std::u16string_view s, std::u16string_view tail) {
  return s.size() >= tail.size() && platform::EqualsNoCase(s.substr(s.size() - tail.size()), tail);
}

// A theme name becomes part of folder names; it must stay one name.
bool IsPlainName(std::u16string_view name) {
  return name.find(u'/') == std::u16string_view::npos && name.find(u'\0') == std::u16string_view::npos;
}

}  // namespace

CAppResources::CAppResources() {
  logPath[0] = 0;
  dataFolder[0] = 0;
  skinFolder[0] = 0;
  basicFolder[0] = 0;
  for (uint32_t& c : colors.color) c = 0;
}

CAppResources::~CAppResources() { DestroyHandCursor(); }

void CreateAppResources() { OpenLogFile(); }

const char16_t* LookupString(const char16_t* key) {
  if (!key) return nullptr;
  const std::u16string_view k(key);
  const char16_t* v = AppResources.strings.Lookup(k);
  // Gives start-up failures a text even while the table is empty.
  if (!v && k == u"errinit") return u"Error init string";
  return v;
}

const char16_t* LookupString(const char* key) {
  if (!key) return nullptr;
  std::u16string k;
  // Goes through unsigned char so a byte above 0x7F is not sign-extended: 0xE9 becomes U+00E9, not
  // U+FFE9.
  for (const char* p = key; *p; ++p) k += char16_t(static_cast<unsigned char>(*p));
  return LookupString(k.c_str());
}

const char16_t* TextOrEmpty(const char16_t* key) {
  const char16_t* t = LookupString(key);
  return t ? t : u"";
}

const char16_t* TextOrKey(const char16_t* key) {
  const char16_t* text = LookupString(key);
  return text && text[0] ? text : key;
}

int HasString(const char16_t* key) { return key ? AppResources.strings.Has(key) : 0; }

int AddString(const char16_t* key, const char16_t* value) {
  if (!key || !value) return 0;
  return AppResources.strings.AddString(key, value);
}

void SortStringTable() { AppResources.strings.Sort(); }
void FreeStringTable() { AppResources.strings.Clear(); }

int ReadResourceText() {
  std::vector<uint8_t> bytes;
  if (!platform::ReadWholeFile(DataFolder() + u"basic/resource.txt", bytes, kMaxStringFileBytes)) return 0;
  AppResources.builtinText = std::move(bytes);
  return 1;
}

int ParseStringTab(StringTable& table, const LanguageFileEntry* entry) {
  std::vector<uint8_t> file;
  const std::vector<uint8_t>* bytes = &AppResources.builtinText;
  if (entry) {
    if (!platform::ReadWholeFile(FixedText(entry->path, 512), file, kMaxStringFileBytes)) return 0;
    bytes = &file;
  }
  const std::u16string text = Utf16LeBytesToText(bytes->data(), bytes->size());
  return table.ParseStringTab(text);
}

int LoadStringTable() {
  FreeStringTable();
  if (!ParseStringTab(AppResources.strings, nullptr)) {
    FreeStringTable();
    return 0;
  }
  if (!AddString(u"errmem", u"Not enough memory.") || !AddString(u"errinit", u"Can not init application.")) return 0;
  SortStringTable();
  return 1;
}

void ListLanguageFiles() {
  AppData.languages.clear();
  const std::u16string folder = DataFolder() + u"basic/Localize/";
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(folder, entries)) return;
  // The system lists in no useful order; by name the choice among equal names is stable.
  std::sort(entries.begin(), entries.end(),
            [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  for (const auto& e : entries) {
    // The size test leaves at least one unit for the name: "de.txt" gives "de", while ".txt" alone
    // is skipped.
    if (e.isDirectory || e.name.size() <= 4 || !EndsWithNoCase(e.name, u".txt")) continue;
    LanguageFileEntry l{};
    if (!CopyTextWhole(l.path, 512, folder + e.name)) continue;
    CopyTextCut(l.name, 256, std::u16string_view(e.name).substr(0, e.name.size() - 4));
    AppData.languages.push_back(l);
  }
}

void LoadLanguage() {
  if (!ReadRegString(u"Program", u"Language", u"", AppData.languageName, 256, 1))
    ReadRegString(u"Program", u"Language", u"", AppData.languageName, 256, 0);
  ListLanguageFiles();
  const std::u16string_view name = FixedText(AppData.languageName, 256);
  if (name.empty()) return;
  for (const auto& l : AppData.languages) {
    // Ignores case and takes the first match, so the sorted order decides between names such as DE
    // and de.
    if (platform::EqualsNoCase(FixedText(l.name, 256), name)) {
      ApplyLanguageFile(l);
      return;
    }
  }
  AppData.languageName[0] = 0;
}

int ApplyLanguageFile(const LanguageFileEntry& entry) {
  // Parsed into its own table so a failure leaves the live one as it was.
  StringTable translation;
  if (!ParseStringTab(translation, &entry)) return 0;
  translation.Sort();
  // Walks the built-in keys, so a key found only in the translation adds nothing.
  for (StringEntry& e : AppResources.strings.Entries()) {
    if (!e.key || !e.key[0]) continue;
    if (const StringEntry* t = translation.Find(e.key.get())) SetOwnedString(e.value, t->value.get());
  }
  return 1;
}

void ChangeLanguage(const char16_t* name) {
  const std::u16string_view n = name ? std::u16string_view(name) : std::u16string_view();
  CopyTextCut(AppData.languageName, 256, n);
  const std::u16string value(n);
  char16_t back[128];
  // Only the setting changes here; the loaded texts stay until the next start. The value is read
  // back and compared, so a write that reports success but did not stick still shows the failure
  // text.
  int ok = WriteRegString(u"Program", u"Language", value.c_str());
  ok = ok && ReadRegString(u"Program", u"Language", nullptr, back, 128, 1) &&
       platform::EqualsNoCase(FixedText(back, 128), n);
  AppShowMessage(ok ? LookupString(u"restartTosee") : LookupString(u"unexpect"), 0, 4);
}

// Reads nine comma-separated numbers of one to four digits and stops after the ninth, so later
// text is ignored. With "235,192,140,64,255,0,120,200," the loop reaches n = 8 at the end of the
// text and stores 0 there. On refusal numbers may be partly filled, so the caller must look at the
// result first.
int ParseThemeNumbers(std::u16string_view text, int numbers[9]) {
  if (!text.empty() && text[0] == 0xFEFF) text.remove_prefix(1);
  auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
  };
  // A run of commas and blanks counts as one separator, so "1,,2" reads as 1 and 2.
  auto skipSeparators = [&] {
    while (pos < text.size() && (text[pos] == u',' || isBlank(text[pos]))) ++pos;
  };
  skipSeparators();
  for (int n = 0; n < 9; ++n) {
    skipBlanks();
    size_t digits = 0;
    int value = 0;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
      // Four digits at most keep value at 9999 or less, so it cannot overflow.
      if (++digits > 4) return 0;
      value = value * 10 + (text[pos] - u'0');
      ++pos;
    }
    if (digits == 0) {
      // Only the ninth may be left empty, by a text that ends in a comma.
      if (n == 8 && pos == text.size() && pos > 0) {
        numbers[8] = 0;
        return 1;
      }
      return 0;
    }
    numbers[n] = value;
    if (n == 8) return 1;
    skipBlanks();
    if (pos >= text.size() || text[pos] != u',') return 0;
    skipSeparators();
  }
  return 1;
}

int ReadThemeConfig(std::u16string_view path) {
  platform::File f;
  if (!f.Open(path, platform::File::ModeRead)) return 0;
  uint8_t buf[kThemeConfigBytes];
  size_t n;
  try {
    // Takes at most 4096 bytes, that is 2048 UTF-16 units; the rest of a longer file is ignored.
    n = f.Read(buf, sizeof buf);
  } catch (const platform::FileError&) {
    return 0;
  }
  int numbers[9];
  if (!ParseThemeNumbers(Utf16LeBytesToText(buf, n), numbers)) return 0;
  // Only the low byte counts: 300 becomes 44. Colours are touched only after the whole text has
  // parsed, so a refusal leaves them alone.
  for (int i = 0; i < 6; ++i) AppResources.colors.color[i] = OpaqueGrey(uint8_t(numbers[i]));
  // The sixth number switches the accent: a low byte of 0 leaves the current accent as it is, and
  // the last three numbers go unused.
  if ((numbers[5] & 0xFF) != 0)
    AppResources.colors.color[kAccentColor] = OpaqueRgb(uint8_t(numbers[6]), uint8_t(numbers[7]), uint8_t(numbers[8]));
  return 1;
}

// Sets up the default folders and greys first, so each early return below leaves a matching set.
void SetTheme(const char16_t* name) {
  const std::u16string data = DataFolder();
  CopyTextCut(AppResources.basicFolder, 512, data + u"basic/");
  CopyTextCut(AppResources.skinFolder, 512, data + u"skin/");
  for (int i = 0; i < 6; ++i) AppResources.colors.color[i] = OpaqueGrey(kDefaultGreys[i]);
  // An accent that is already set is kept; only 0 takes the default.
  if (AppResources.colors.color[kAccentColor] == 0) AppResources.colors.color[kAccentColor] = kDefaultAccent;
  const std::u16string_view theme = name ? std::u16string_view(name) : std::u16string_view();
  if (theme.empty() || !IsPlainName(theme)) return;
  const std::u16string basic = data + u"basic." + std::u16string(theme) + u"/";
  const std::u16string skin = data + u"skin." + std::u16string(theme) + u"/";
  // Both names are measured before either is copied, so a long theme name cannot leave the two
  // folders on different themes.
  if (basic.size() >= 512 || skin.size() >= 512) return;
  if (!ReadThemeConfig(basic + u"config.txt")) return;
  CopyTextWhole(AppResources.basicFolder, 512, basic);
  CopyTextWhole(AppResources.skinFolder, 512, skin);
}

bool IsShiftKeyHeld() { return platform::IsShiftKeyDownOnDisplay() != 0; }

void OpenLogFile() {
  if (!IsShiftKeyHeld()) return;
  const std::u16string docs = platform::UserDirectory(platform::UserFolder::Documents);
  if (docs.empty()) return;
  const std::u16string path = docs + u"tavrinqw.log";
  if (!CopyTextWhole(AppResources.logPath, 512, path)) return;
  AppResources.loggingOn.store(1);
  platform::DeleteFile(path);
  AppMessageBox(platform::FormatText(u"Log system started.\r\nFile:'%s'", path).c_str());
  WriteLogLine("Log start");
}

void WriteLogLine(const char* text) {
  if (!AppResources.loggingOn.load()) return;
  char line[kMaxLogLineBytes + 1];
  const int n = std::snprintf(line, sizeof line, "%08d %s\r\n", int32_t(platform::TickCount()), text ? text : "");
  if (n <= 0) return;
  // snprintf returns the untruncated length: a 3000-character text with an eight-digit time gives
  // 3011, of which only 2047 bytes are in line.
  const size_t len = std::min(size_t(n), kMaxLogLineBytes);
  const std::u16string_view path = FixedText(AppResources.logPath, 512);
  platform::File f;
  // Opens an existing log first, because the create mode empties the file and would lose earlier
  // lines.
  if (!f.Open(path, platform::File::ModeReadWrite) && !f.Open(path, platform::File::ModeCreateTruncate)) return;
  try {
    f.Seek(0, platform::File::End);
    f.Write(line, len);
    f.Close();
  } catch (const platform::FileError&) {
    // the line is lost
  }
}

SkinImageLoader SetSkinImageLoader(SkinImageLoader loader) { return g_skinLoader.exchange(loader); }

int LoadAppResources(const char16_t* themeName) { return LoadAppResourcesIn(platform::ProgramFolder(), themeName); }

int LoadAppResourcesIn(std::u16string_view dataFolder, const char16_t* themeName) {
  std::u16string folder(dataFolder);
  if (folder.empty() || folder.back() != u'/') folder += u'/';
  if (!CopyTextWhole(AppResources.dataFolder, 1024, folder))
    return platform::Fail("start", "data folder name too long");
  SetTheme(themeName);
  // This order matters: LoadStringTable parses the bytes that ReadResourceText stores.
  if (!ReadResourceText() || !LoadStringTable()) return 0;

  // A "logpath" entry in the built-in text decides the log from here on: it names a fresh file,
  // and without it logging goes off even if OpenLogFile had started it.
  if (const StringEntry* logpath = AppResources.strings.Find(u"logpath")) {
    CopyTextCut(AppResources.logPath, 512, logpath->value.get());
    platform::DeleteFile(FixedText(AppResources.logPath, 512));
    AppResources.loggingOn.store(1);
  } else {
    AppResources.loggingOn.store(0);
  }

  // Skin pictures and the cursor come from the toolkit and the window layer; before those
  // exist the two steps are skipped.
  if (SkinImageLoader loader = g_skinLoader.load()) {
    // Cleared so that a failure found after the loader is its own; if it recorded none, a general
    // one is reported.
    platform::ClearFailure();
    if (!loader()) return platform::LastFailure().m_domain ? 0 : platform::Fail("start", "skin pictures not loaded");
    WriteLogLine("Image resource loaded.");
  }
  if (HasCursorFactory() && !CreateHandCursor()) return platform::Fail("start", "hand cursor not created");
  WriteLogLine("Resource loaded.");
  return 1;
}
