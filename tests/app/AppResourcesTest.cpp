/*
 * Checks the program's texts, translations, themes and log file, which meet in LoadAppResources.
 * Tests write small UTF-16 resource files into a temporary program folder, load them, and look at
 * the string table, the globals AppData and AppResources, and the messages shown. The built-in
 * table has to be loaded before a translation, which can only replace texts already in it. Theme
 * changes start again from the default folders and colours, so a refused theme does not leave the
 * previous one in place.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AppTestEnv.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/Registry.h"
#include "platform/EnvScope.h"

namespace {

// Both handlers below add to this one list, so a test sees messages and boxes in the order they
// were shown.
std::vector<std::u16string> g_shown;
int CaptureShow(const char16_t* text, int, int) {
  // A null text is recorded as a visible word, since building a string from a null pointer is
  // undefined.
  g_shown.push_back(text ? text : u"(null)");
  return 1;
}
int CaptureBox(const char16_t* text) {
  g_shown.push_back(text ? text : u"(null)");
  return 1;
}

class AppResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_shown.clear();
  }
  std::string Prog(const std::string& rel) { return env.Path8("prog/" + rel); }
  // Adds the section header, so tests pass just the entries, each ending in its own line break.
  void WriteBuiltIn(std::u16string_view entries) { WriteUtf16File(Prog("basic/resource.txt"), u"[StringTab]\r\n" + std::u16string(entries)); }
  // Turns a missing key into "(null)", so a failed lookup shows as a readable mismatch. Tests that
  // care about the null itself call LookupString directly.
  std::u16string Text(const char* key) {
    const char16_t* v = LookupString(key);
    return v ? v : u"(null)";
  }

  AppTestEnv env;
  AppShowMessageHandlerScope m_show{CaptureShow};
  AppMessageBoxHandlerScope m_box{CaptureBox};
};

// The file holds a single entry, yet the memory and start-up error texts are found too: loading
// adds them itself.
TEST_F(AppResourcesTest, BuiltInTableGetsTheFixedEntries) {
  WriteBuiltIn(u"\"hello\"=\"Hello\"\r\n");
  ASSERT_EQ(LoadAppResources(u""), 1);
  EXPECT_EQ(Text("hello"), u"Hello");
  EXPECT_EQ(Text("errmem"), u"Not enough memory.");
  EXPECT_EQ(Text("errinit"), u"Can not init application.");
  EXPECT_EQ(LookupString("missing"), nullptr);
}

TEST_F(AppResourcesTest, MissingOrBrokenResourceFileFails) {
  EXPECT_EQ(LoadAppResources(u""), 0);  // no file
  EXPECT_EQ(Text("errinit"), u"Error init string");
  // The spaces around the equals sign make this line invalid, and one invalid line fails the whole
  // load. The start-up error text must still be available afterwards, because it is needed to
  // report that failure.
  WriteBuiltIn(u"\"bad\" = \"x\"\r\n");
  EXPECT_EQ(LoadAppResources(u""), 0);
  EXPECT_EQ(Text("errinit"), u"Error init string");
  ASSERT_FALSE(g_shown.empty());
}

// A key that only the translation has is not added, and one it lacks keeps the built-in text. The
// file is found regardless of letter case, while languageName keeps the spelling from the
// settings.
TEST_F(AppResourcesTest, TranslationOverridesOnlyKnownKeys) {
  WriteBuiltIn(u"\"greet\"=\"Hello\"\r\n\"bye\"=\"Goodbye\"\r\n");
  WriteUtf16File(Prog("basic/Localize/Deutsch.txt"), u"[StringTab]\n\"greet\"=\"Hallo\"\n\"extra\"=\"Nur hier\"\n");
  ASSERT_EQ(LoadAppResources(u""), 1);
  ASSERT_EQ(WriteRegString(u"Program", u"Language", u"deutsch"), 1);  // letter case differs
  LoadLanguage();
  EXPECT_EQ(Text("greet"), u"Hallo");
  EXPECT_EQ(Text("bye"), u"Goodbye");
  EXPECT_EQ(LookupString("extra"), nullptr);
  EXPECT_EQ(std::u16string(AppData.languageName), u"deutsch");
}

// An empty value makes the translation invalid. The correct greet line before it must not take
// effect either, so a file is applied whole or not at all.
TEST_F(AppResourcesTest, BrokenTranslationKeepsBuiltInTexts) {
  WriteBuiltIn(u"\"greet\"=\"Hello\"\r\n");
  WriteUtf16File(Prog("basic/Localize/xx.txt"), u"[StringTab]\n\"greet\"=\"Hi\"\n\"broken\"=\"\"\n");
  ASSERT_EQ(LoadAppResources(u""), 1);
  ListLanguageFiles();
  ASSERT_EQ(AppData.languages.size(), 1u);
  EXPECT_EQ(ApplyLanguageFile(AppData.languages[0]), 0);
  EXPECT_EQ(Text("greet"), u"Hello");
}

TEST_F(AppResourcesTest, UnknownLanguageIsClearedAndMachineDefaultIsUsed) {
  WriteBuiltIn(u"\"greet\"=\"Hello\"\r\n");
  WriteUtf16File(Prog("basic/Localize/fr.txt"), u"[StringTab]\n\"greet\"=\"Bonjour\"\n");
  ASSERT_EQ(LoadAppResources(u""), 1);
  ASSERT_EQ(WriteRegString(u"Program", u"Language", u"klingon"), 1);
  LoadLanguage();
  // A stored name with no matching file is cleared, and the built-in texts stay in use.
  EXPECT_EQ(AppData.languageName[0], 0);
  EXPECT_EQ(Text("greet"), u"Hello");

  // No user choice: the installation's default applies.
  std::filesystem::remove(env.Path8("config/Quorvane/settings.ini"));
  std::ofstream(Prog("settings.ini")) << "[Program]\nLanguage=sz:\"FR\"\n";
  LoadLanguage();
  EXPECT_EQ(Text("greet"), u"Bonjour");
}

// The extension matches in either case. A file with nothing before the extension, one of another
// type and a folder with a fitting name are left out.
TEST_F(AppResourcesTest, LanguageListing) {
  for (const char* name : {"de.txt", ".txt", "ab.TXT", "notes.md", "x.txt"}) WriteUtf16File(Prog("basic/Localize/") + name, u"");
  std::filesystem::create_directories(Prog("basic/Localize/folder.txt"));
  AppResources.dataFolder[0] = 0;
  WriteBuiltIn(u"");
  ASSERT_EQ(LoadAppResources(u""), 1);
  ListLanguageFiles();
  std::vector<std::u16string> names, paths;
  for (const auto& l : AppData.languages) {
    names.push_back(l.name);
    paths.push_back(l.path);
  }
  // The files were created as de, ab, x, so this order shows that the list is sorted by name.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"ab", u"de", u"x"}));
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[1], env.Path("prog/basic/Localize/de.txt"));
}

// The choice is stored, read back to confirm it, and then answered with the restart message. If
// the value read back does not match, the message for unexpected errors appears instead.
TEST_F(AppResourcesTest, ChangeLanguageStoresAndTells) {
  WriteBuiltIn(u"\"restartTosee\"=\"Restart to see\"\r\n\"unexpect\"=\"Unexpected\"\r\n");
  ASSERT_EQ(LoadAppResources(u""), 1);
  ChangeLanguage(u"de");
  EXPECT_EQ(std::u16string(AppData.languageName), u"de");
  char16_t back[64];
  ASSERT_EQ(ReadRegString(u"Program", u"Language", nullptr, back, 64, 1), 1);
  EXPECT_EQ(std::u16string(back), u"de");
  // A name too long to read back whole cannot be confirmed.
  ChangeLanguage(std::u16string(200, u'z').c_str());
  EXPECT_EQ(g_shown, (std::vector<std::u16string>{u"Restart to see", u"Unexpected"}));
}

TEST_F(AppResourcesTest, ThemeConfigNumbers) {
  struct Case {
    const char16_t* text;
    int ok;
    int n[9];
  };
  // Repeated commas count as one separator, a leading byte order mark is skipped, and anything
  // after the ninth number is ignored. Eight numbers are too few, but a comma after the eighth
  // supplies a ninth of 0.
  const Case cases[] = {
      {u"235,192,140,64,255,0,120,200,250", 1, {235, 192, 140, 64, 255, 0, 120, 200, 250}},
      {u"1,2,3,4,5,6,7,8", 0, {}},                        // eight numbers
      {u"1,2,3,4,5,6,7,8,", 1, {1, 2, 3, 4, 5, 6, 7, 8, 0}},  // ninth empty
      {u"1,,2,,,3,4,5,6,7,8,9", 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {u"\xFEFF" u"1,2,3,4,5,6,7,8,9\r\n", 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {u"1,2,3,4,5,6,7,8,9,10", 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {u"12345,2,3,4,5,6,7,8,9", 0, {}},                  // more than 4 characters
      {u"1,2,x,4,5,6,7,8,9", 0, {}},
      {u"", 0, {}},
  };
  for (const Case& c : cases) {
    // Begin and end come from two separate views, which works because both point into the same
    // text and neither owns it.
    SCOPED_TRACE(std::string(std::u16string_view(c.text).begin(), std::u16string_view(c.text).end()));
    int n[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    ASSERT_EQ(ParseThemeNumbers(c.text, n), c.ok);
    // After a refusal the contents of the array are left unchecked, so callers should not rely on
    // them.
    if (c.ok) {
      for (int i = 0; i < 9; ++i) EXPECT_EQ(n[i], c.n[i]) << i;
    }
  }
}

TEST_F(AppResourcesTest, ThemeFoldersAndColours) {
  WriteBuiltIn(u"");
  const std::u16string prog = env.Path("prog/");
  // Default theme: built-in colours and plain folders.
  ASSERT_EQ(LoadAppResources(u""), 1);
  EXPECT_EQ(std::u16string(AppResources.basicFolder), prog + u"basic/");
  EXPECT_EQ(std::u16string(AppResources.skinFolder), prog + u"skin/");
  // A grey is one number repeated in red, green and blue under full alpha: 235 is EB, giving
  // FFEBEBEB. The accent comes from the last three numbers, 120, 200 and 250, which are 78, C8 and
  // FA.
  EXPECT_EQ(AppResources.colors.color[0], 0xFFEBEBEBu);
  EXPECT_EQ(AppResources.colors.color[5], 0xFF000000u);
  EXPECT_EQ(AppResources.colors.color[kAccentColor], 0xFF78C8FAu);

  // A theme whose sixth number is 0 keeps the accent; numbers use their low byte.
  WriteUtf16File(Prog("basic.dark/config.txt"), u"300,20,30,40,50,0,1,2,3");
  SetTheme(u"dark");
  EXPECT_EQ(std::u16string(AppResources.basicFolder), prog + u"basic.dark/");
  EXPECT_EQ(std::u16string(AppResources.skinFolder), prog + u"skin.dark/");
  EXPECT_EQ(AppResources.colors.color[0], 0xFF2C2C2Cu);
  EXPECT_EQ(AppResources.colors.color[4], 0xFF323232u);
  EXPECT_EQ(AppResources.colors.color[kAccentColor], 0xFF78C8FAu);

  // The sixth number is not 0 here, so the last three set the accent. The empty ninth counts as 0,
  // giving C8, 64 and 00.
  WriteUtf16File(Prog("basic.warm/config.txt"), u"1,2,3,4,5,6,200,100,");
  SetTheme(u"warm");
  EXPECT_EQ(AppResources.colors.color[5], 0xFF060606u);
  EXPECT_EQ(AppResources.colors.color[kAccentColor], 0xFFC86400u);

  // A refused or missing config keeps the default folders and colours.
  WriteUtf16File(Prog("basic.bad/config.txt"), u"1,2,3,4,5,6,7,8");
  // The first round follows the warm theme, so the defaults must be restored and not merely left
  // alone. The last name tries to reach an accepted theme through a path and is refused like the
  // others.
  for (const char16_t* theme : {u"bad", u"none", u"../prog/basic.warm"}) {
    SetTheme(theme);
    EXPECT_EQ(std::u16string(AppResources.basicFolder), prog + u"basic/");
    EXPECT_EQ(AppResources.colors.color[1], 0xFFC0C0C0u);
  }
}

TEST_F(AppResourcesTest, RealDefaultsShipped) {
  // The bright theme that ships beside the program is accepted.
  const std::string src = QV_SOURCE_DIR "/resources/";
  std::vector<uint8_t> bytes = ReadBytes(src + "basic.bright/config.txt");
  ASSERT_GE(bytes.size(), 2u);
  // FF FE is the byte order mark of little-endian UTF-16.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  EXPECT_EQ(ReadThemeConfig(platform::FromUtf8(src + "basic.bright/config.txt")), 1);
}

TEST_F(AppResourcesTest, LoggingFollowsLogpath) {
  const std::string log = env.Path8("mylog.txt");
  std::ofstream(log) << "old contents\n";
  // Logging was on (Shift at start) but the table has no "logpath": it ends.
  AppResources.loggingOn.store(1);
  CopyTextWhole(AppResources.logPath, 512, env.Path("shift.log"));
  WriteBuiltIn(u"\"x1\"=\"y\"\r\n");
  ASSERT_EQ(LoadAppResources(u""), 1);
  EXPECT_EQ(AppResources.loggingOn.load(), 0);
  WriteLogLine("not written");
  EXPECT_FALSE(std::filesystem::exists(env.Path8("shift.log")));

  // With "logpath" the named file is recreated and receives the lines.
  WriteBuiltIn(u"\"logpath\"=\"" + platform::FromUtf8(log) + u"\"\r\n");
  ASSERT_EQ(LoadAppResources(u""), 1);
  EXPECT_EQ(AppResources.loggingOn.load(), 1);
  WriteLogLine("second line");
  // Read in binary so that the line ends are compared as written. The log is still in use here, so
  // each line must have reached the file by the time WriteLogLine returns.
  std::ifstream f(log, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.find("old contents"), std::string::npos);
  // "Resource loaded." then ours, each "%08d %s\r\n".
  ASSERT_EQ(all.size(), 2 * 9 + std::string("Resource loaded.\r\nsecond line\r\n").size());
  // The two starts are the beginning of the file and the position just after the first line end.
  // Each prefix is eight characters and a space, which is the 2 * 9 in the size check.
  for (size_t start : {size_t(0), all.find("\r\n") + 2}) {
    // A negative number fills the width with a minus sign first, so a leading minus is accepted as
    // well. The cast is needed because isdigit is undefined for negative char values.
    for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(isdigit(static_cast<unsigned char>(all[start + i])) || all[start] == '-');
    EXPECT_EQ(all[start + 8], ' ');
  }
  EXPECT_NE(all.find(" Resource loaded.\r\n"), std::string::npos);
  EXPECT_TRUE(all.ends_with(" second line\r\n"));
}

// Without a display the key state cannot be asked for, so Shift counts as not held and OpenLogFile
// leaves logging off.
TEST_F(AppResourcesTest, NoShiftWithoutDisplay) {
  EnvScope noDisplay;
  noDisplay.Set("DISPLAY", nullptr);
  EXPECT_FALSE(IsShiftKeyHeld());
  OpenLogFile();
  EXPECT_EQ(AppResources.loggingOn.load(), 0);
}

}  // namespace
