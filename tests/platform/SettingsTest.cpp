#include "platform/Settings.h"

#include <gtest/gtest.h>

#include "EnvScope.h"
#include "ScratchDir.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Text.h"

using namespace platform;

namespace {
std::string FileText(const std::u16string& path) {
  std::vector<uint8_t> v;
  (void)ReadWholeFile(path, v, 4 << 20);
  return std::string(v.begin(), v.end());
}
void PutFile(const std::u16string& path, const std::string& s) {
  ASSERT_EQ(ReplaceFileAtomic(path, s.data(), s.size()), 1);
}
}  // namespace

TEST(Settings, RoundTripThroughTheFile) {
  ScratchDir dir;
  const auto path = dir / u"conf/settings.ini";  // the folder is made on the first write
  SettingsStore store(path, false);
  const std::u16string texts[] = {
      u"",
      u"bright",
      u"C:\\path with \"quotes\" and = [brackets] ; # signs",
      u"line1\nline2\r\ttab",
      std::u16string(u"nul\0inside", 10),
      u"\u00e9\u4e2d\U0001F600",
      std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)},  // unpaired surrogates survive
      std::u16string(5000, u'x'),
  };
  for (size_t i = 0; i < std::size(texts); ++i)
    ASSERT_EQ(store.WriteString(u"Texts", u"t" + FromUtf8(std::to_string(i)), texts[i]), 1);
  ASSERT_EQ(store.WriteDword(u"Program", u"Animation", 0xFFFFFFFFu), 1);
  ASSERT_EQ(store.WriteDword(u"Editor", u"AutoWizard", 0), 1);
  ASSERT_EQ(store.WriteDword(u"program", u"animation", 7), 1);  // same value, other case

  SettingsStore fresh(path, true);  // everything comes back from the disk
  for (size_t i = 0; i < std::size(texts); ++i) {
    std::u16string v;
    ASSERT_EQ(fresh.ReadString(u"TEXTS", u"t" + FromUtf8(std::to_string(i)), v), 1) << i;
    EXPECT_EQ(v, texts[i]) << i;
  }
  uint32_t d = 1;
  EXPECT_EQ(fresh.ReadDword(u"Program", u"Animation", d), 1);
  EXPECT_EQ(d, 7u);
  EXPECT_EQ(fresh.ReadDword(u"Editor", u"AutoWizard", d), 1);
  EXPECT_EQ(d, 0u);
  std::u16string s;
  EXPECT_EQ(fresh.ReadString(u"Program", u"Animation", s), 0);  // other type
  EXPECT_EQ(fresh.ReadDword(u"Texts", u"t1", d), 0);
  EXPECT_EQ(fresh.ReadDword(u"Program", u"Missing", d), 0);
  EXPECT_EQ(fresh.ReadDword(u"Nowhere", u"Animation", d), 0);
  EXPECT_EQ(FileText(path).find("animation"), std::string::npos);  // the first spelling stays

  EXPECT_EQ(store.DeleteValue(u"Program", u"ANIMATION"), 1);
  EXPECT_EQ(fresh.ReadDword(u"Program", u"Animation", d), 0);  // seen through the file's change
  EXPECT_EQ(store.DeleteValue(u"Program", u"Animation"), 1);
}

TEST(Settings, HandEditedFileIsReadAndItsOtherLinesKept) {
  ScratchDir dir;
  const auto path = dir / u"settings.ini";
  PutFile(path,
          "\xEF\xBB\xBF; my notes\r\n"
          "[Program]\r\n"
          "  Skin = sz:\"dark\"  \r\n"
          "Broken=dword:zz\r\n"
          "Half=sz:\"no end\r\n"
          "Skin=sz:\"bright\"\r\n"  // the last one counts
          "\r\n"
          "[Album]\n"
          "Size=dword:A0\n");
  SettingsStore store(path, false);
  std::u16string s;
  uint32_t d;
  ASSERT_EQ(store.ReadString(u"program", u"skin", s), 1);
  EXPECT_EQ(s, u"bright");
  EXPECT_EQ(store.ReadDword(u"Program", u"Broken", d), 0);
  EXPECT_EQ(store.ReadString(u"Program", u"Half", s), 0);
  ASSERT_EQ(store.ReadDword(u"Album", u"Size", d), 1);
  EXPECT_EQ(d, 0xA0u);

  ASSERT_EQ(store.WriteDword(u"Program", u"Animation", 1), 1);
  ASSERT_EQ(store.WriteString(u"Program", u"Skin", u"plain"), 1);
  const std::string text = FileText(path);
  EXPECT_NE(text.find("; my notes"), std::string::npos);
  EXPECT_NE(text.find("Broken=dword:zz"), std::string::npos);
  EXPECT_NE(text.find("Half=sz:\"no end"), std::string::npos);
  // The new value joins its section, before the blank line that ends it.
  EXPECT_NE(text.find("Skin=sz:\"plain\"\nAnimation=dword:00000001\n\n[Album]"), std::string::npos) << text;
}

TEST(Settings, RefusedWritesLeaveTheFileAlone) {
  ScratchDir dir;
  const auto path = dir / u"settings.ini";
  PutFile(path, "[A]\nx=dword:1\n");
  SettingsStore store(path, false);
  for (auto [section, name] : {std::pair<const char16_t*, const char16_t*>{u"", u"x"}, {u"A", u""}, {u"A]", u"x"},
                               {u"A", u"x=y"}, {u" A", u"x"}, {u"A", u"x "}, {u"A", u"[x"}, {u"A", u"a\nb"}})
    EXPECT_EQ(store.WriteDword(section, name, 2), 0) << ToUtf8(section) << "/" << ToUtf8(name);

  SettingsStore readOnly(path, true);
  EXPECT_EQ(readOnly.WriteDword(u"A", u"x", 2), 0);
  EXPECT_EQ(readOnly.WriteString(u"A", u"y", u"z"), 0);
  EXPECT_EQ(readOnly.DeleteValue(u"A", u"x"), 0);
  EXPECT_EQ(FileText(path), "[A]\nx=dword:1\n");

  // A file too large to read is never overwritten with what little the store knows.
  const auto big = dir / u"big.ini";
  std::string huge = "[A]\nx=dword:1\n; " + std::string(SettingsStore::kMaxFileBytes, 'p') + "\n";
  PutFile(big, huge);
  SettingsStore bigStore(big, false);
  uint32_t d;
  EXPECT_EQ(bigStore.ReadDword(u"A", u"x", d), 0);
  EXPECT_EQ(bigStore.WriteDword(u"A", u"y", 1), 0);
  EXPECT_EQ(FileText(big), huge);

  // A write that would grow the file past the limit fails and changes nothing.
  EXPECT_EQ(store.WriteString(u"A", u"long", std::u16string(SettingsStore::kMaxFileBytes, u'q')), 0);
  EXPECT_EQ(FileText(path), "[A]\nx=dword:1\n");
  std::u16string s;
  EXPECT_EQ(store.ReadString(u"A", u"long", s), 0);
}

TEST(Settings, UserAndInstallWideStoresAndTheirPlaces) {
  ScratchDir dir;
  EnvScope env(dir.utf8());
  env.Set("XDG_CONFIG_HOME", (dir.utf8() + "/cfg").c_str());
  ASSERT_EQ(UserSettings().WriteString(u"Program", u"Language", u"Deutsch"), 1);
  EXPECT_EQ(UserSettings().Path(), dir.path() + u"/cfg/Quorvane/settings.ini");
  EXPECT_NE(FileText(dir.path() + u"/cfg/Quorvane/settings.ini").find("Language=sz:\"Deutsch\""), std::string::npos);

  env.Set("XDG_CONFIG_HOME", (dir.utf8() + "/cfg2").c_str());  // followed at each call
  std::u16string s;
  EXPECT_EQ(UserSettings().ReadString(u"Program", u"Language", s), 0);

  ASSERT_EQ(CreateDirectories(dir / u"prog"), 1);
  PutFile(dir / u"prog/settings.ini", "[Version]\nHolmgard=dword:1\nHelp=sz:\"help.pdf\"\n");
  ProgramFolderScope prog(dir / u"prog");
  uint32_t d = 0;
  EXPECT_EQ(MachineSettings().ReadDword(u"Version", u"Holmgard", d), 1);
  EXPECT_EQ(d, 1u);
  EXPECT_TRUE(MachineSettings().IsReadOnly());
  EXPECT_EQ(MachineSettings().WriteDword(u"Version", u"Holmgard", 0), 0);
}

TEST(Settings, FailuresCarryTheSystemError) {
  ScratchDir dir;
  PutFile(dir / u"plain", "not a folder");
  ASSERT_EQ(CreateDirectories(dir / u"folder.ini"), 1);
  struct Case {
    const char* name;
    std::u16string path;
    bool write;
    int err;
  };
  const Case cases[] = {
      {"a folder where the file should be, read", dir / u"folder.ini", false, EISDIR},
      {"a folder where the file should be, write", dir / u"folder.ini", true, EISDIR},
      {"a file where the folder should be", dir / u"plain/settings.ini", true, ENOTDIR},
  };
  for (const Case& c : cases) {
    SettingsStore store(c.path, false);
    for (int attempt = 0; attempt < 2; ++attempt) {  // the second one answers from the cached state
      ClearFailure();
      std::u16string v;
      EXPECT_EQ(c.write ? store.WriteDword(u"A", u"x", 1) : store.ReadString(u"A", u"x", v), 0) << c.name;
      EXPECT_STREQ(LastFailure().m_domain, "settings") << c.name;
      EXPECT_EQ(LastFailure().m_errno, c.err) << c.name << ": " << DescribeLastFailure();
    }
  }
}
