/*
 * Exercises settings storage in two layers: a user's file under a scratch config folder and an
 * install-wide settings.ini in a scratch program folder. The fixture points both at one temporary
 * directory, so the tests read and write there. The last argument of the readers picks the layer,
 * 1 for the user's and 0 for the install-wide one, while writes reach the user's only. String
 * reads mostly pass through a helper that also watches for writes past the output.
 */
#include "app/Registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/EnvScope.h"
#include "platform/ScratchDir.h"
#include "platform/File.h"
#include "platform/Folders.h"

using namespace platform;

namespace {

class Registry : public ::testing::Test {
 protected:
  Registry() : m_env(m_dir.utf8()), m_prog(m_dir / u"prog") {
    m_env.Set("XDG_CONFIG_HOME", (m_dir.utf8() + "/config").c_str());
    CreateDirectories(m_dir / u"prog");
  }

  void PutMachine(const std::string& text) {
    ASSERT_EQ(ReplaceFileAtomic(m_dir / u"prog/settings.ini", text.data(), text.size()), 1);
  }
  std::string Machine() {
    std::vector<uint8_t> v;
    (void)ReadWholeFile(m_dir / u"prog/settings.ini", v, 1 << 20);
    return std::string(v.begin(), v.end());
  }

  // Declared first because the other two members and the constructor take their paths from it.
  // Members are destroyed in reverse order, so both scopes end while the folder object still
  // exists.
  ScratchDir m_dir;
  EnvScope m_env;
  ProgramFolderScope m_prog;
};

// Offers the reader n units of a buffer that has one more, and expects that extra '#' to survive.
// A null def suits only values that exist: a failed read would leave the buffer without the
// terminator that the returned string needs.
std::u16string Read(const char16_t* section, const char16_t* name, const char16_t* def, int n, int user, int& ok) {
  std::vector<char16_t> out(n + 1, u'#');
  ok = ReadRegString(section, name, def, out.data(), n, user);
  EXPECT_EQ(out[n], u'#') << "wrote past the output";
  return std::u16string(out.data());
}

}  // namespace

TEST_F(Registry, RoundTripAndDefaults) {
  EXPECT_EQ(ReadRegDword(u"Editor", u"AutoWizard", 1), 1u);  // nothing stored yet
  EXPECT_EQ(WriteRegDword(u"Editor", u"AutoWizard", 0), 1);
  EXPECT_EQ(ReadRegDword(u"Editor", u"AutoWizard", 1), 0u);
  EXPECT_EQ(WriteRegString(u"Last Path", u"SaveJPG", u"/home/u/Pictures/\u00e9t\u00e9"), 1);

  int ok;
  EXPECT_EQ(Read(u"Last Path", u"SaveJPG", u"def", 1024, 1, ok), u"/home/u/Pictures/\u00e9t\u00e9");
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(Read(u"Last Path", u"Other", u"def", 1024, 1, ok), u"def");
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(Read(u"Editor", u"AutoWizard", u"def", 1024, 1, ok), u"def");  // a DWORD is no string
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(ReadRegDword(u"Last Path", u"SaveJPG", 5), 5u);

  // Without a default a failed read leaves the output alone.
  char16_t out[8] = u"keep";
  EXPECT_EQ(ReadRegString(u"Last Path", u"Other", nullptr, out, 8, 1), 0);
  EXPECT_EQ(std::u16string(out), u"keep");
  EXPECT_EQ(WriteRegString(u"Program", nullptr, u"x"), 0);
  EXPECT_EQ(ReadRegString(u"Last Path", u"SaveJPG", nullptr, nullptr, 8, 1), 0);
}

TEST_F(Registry, ValueLengthLimits) {
  // 511 units is the longest value that reads back. Writing 512 still reports success, but the
  // read then yields the default and 0.
  const std::u16string v511(511, u'a'), v512(512, u'b');
  ASSERT_EQ(WriteRegString(u"Program", u"Long511", v511.c_str()), 1);
  ASSERT_EQ(WriteRegString(u"Program", u"Long512", v512.c_str()), 1);
  int ok;
  EXPECT_EQ(Read(u"Program", u"Long511", u"d", 1024, 1, ok), v511);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(Read(u"Program", u"Long512", u"d", 1024, 1, ok), u"d");
  EXPECT_EQ(ok, 0);

  // Output of 64 units: 62 fit whole, 63 or more keep 61 and get "..".
  struct Case {
    size_t len;
    std::u16string expected;
  } cases[] = {
      {62, std::u16string(62, u'c')},
      {63, std::u16string(61, u'c') + u".."},
      {200, std::u16string(61, u'c') + u".."},
  };
  // 61 units, two dots and the terminator fill the 64 exactly.
  for (const auto& c : cases) {
    ASSERT_EQ(WriteRegString(u"Program", u"Cut", std::u16string(c.len, u'c').c_str()), 1);
    EXPECT_EQ(Read(u"Program", u"Cut", nullptr, 64, 1, ok), c.expected) << c.len;
    EXPECT_EQ(ok, 1);
  }
  // The default is cut by the same rule; tiny outputs stay within their size.
  EXPECT_EQ(Read(u"Program", u"Missing", u"abcdefghij", 6, 1, ok), u"abc..");
  EXPECT_EQ(Read(u"Program", u"Cut", nullptr, 2, 1, ok), u".");
  EXPECT_EQ(Read(u"Program", u"Cut", nullptr, 1, 1, ok), u"");
}

TEST_F(Registry, InstallWideValuesAreReadOnly) {
  // The literal is split after \xA7 because a hex escape would take the following "a" as another
  // digit.
  PutMachine("[Program]\nLanguage=sz:\"Fran\xC3\xA7" "ais\"\n[Version]\nHolmgard=dword:00000001\n");
  const std::string before = Machine();
  int ok;
  EXPECT_EQ(Read(u"Program", u"Language", u"", 64, 0, ok), u"Fran\u00e7ais");
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(Read(u"Program", u"Language", u"none", 64, 1, ok), u"none");  // not a user value
  EXPECT_EQ(ReadRegDword(u"Version", u"Holmgard", 0, 0), 1u);
  EXPECT_EQ(ReadRegDword(u"Version", u"Holmgard", 0, 1), 0u);

  EXPECT_EQ(WriteRegString(u"Program", u"Language", u"Deutsch"), 1);
  EXPECT_EQ(WriteRegDword(u"Version", u"Holmgard", 0), 1);
  EXPECT_EQ(Machine(), before);  // writes went to the user's file only
  EXPECT_EQ(Read(u"Program", u"Language", u"", 64, 1, ok), u"Deutsch");
  EXPECT_EQ(Read(u"Program", u"Language", u"", 64, 0, ok), u"Fran\u00e7ais");
}
