/*
 * Checks folder lookups against a throwaway home: tests that depend on the environment build a
 * ScratchDir, point an EnvScope at it, then compare the returned paths, which end in a slash.
 * Variables set through the EnvScope count from the next lookup on, so the order of Set calls and
 * expectations matters. The temp-folder test also looks at mode bits and links on disk, and the
 * last test nests replacements of the program folder.
 */
#include "platform/Folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "EnvScope.h"
#include "ScratchDir.h"
#include "platform/File.h"
#include "platform/Text.h"

using namespace platform;

TEST(Folders, XdgHomesAndTheirDefaults) {
  ScratchDir dir;
  EnvScope env(dir.utf8());
  const std::u16string home = dir.path() + u"/";
  EXPECT_EQ(HomeFolder(), home);
  EXPECT_EQ(ConfigHome(), home + u".config/");
  EXPECT_EQ(CacheHome(), home + u".cache/");
  EXPECT_EQ(DataHome(), home + u".local/share/");
  EXPECT_EQ(AppConfigFolder(), home + u".config/Quorvane/");
  EXPECT_EQ(VendorConfigFolder(), home + u".config/Tavrin Softwares/");

  // The lookups are repeated after the change, so a value remembered from the defaults above would
  // fail. A missing end slash is added, and one already there, as in /data/, is not doubled.
  env.Set("XDG_CONFIG_HOME", "/somewhere/conf");
  env.Set("XDG_CACHE_HOME", "relative/cache");  // not absolute: ignored
  env.Set("XDG_DATA_HOME", "/data/");
  EXPECT_EQ(ConfigHome(), u"/somewhere/conf/");
  EXPECT_EQ(CacheHome(), home + u".cache/");
  EXPECT_EQ(DataHome(), u"/data/");
}

TEST(Folders, UserDirectoriesFromTheXdgFile) {
  ScratchDir dir;
  EnvScope env(dir.utf8());
  const std::u16string home = dir.path() + u"/";
  EXPECT_EQ(UserDirectory(UserFolder::Pictures), home + u"Pictures/");  // no file yet

  ASSERT_EQ(CreateDirectories(home + u".config"), 1);
  // Besides the invalid entry, this covers $HOME expansion with escaped quotes inside the value,
  // and spaces ahead of a name.
  const std::string file =
      "# comment\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n"
      "  XDG_PICTURES_DIR=\"/media/photos\"\n"
      "XDG_DESKTOP_DIR=\"relative\"\n";  // invalid: falls back
  ASSERT_EQ(ReplaceFileAtomic(home + u".config/user-dirs.dirs", file.data(), file.size()), 1);
  EXPECT_EQ(UserDirectory(UserFolder::Documents), home + u"My \"Docs\"/");
  EXPECT_EQ(UserDirectory(UserFolder::Pictures), u"/media/photos/");
  EXPECT_EQ(UserDirectory(UserFolder::Desktop), home + u"Desktop/");
}

TEST(Folders, PrivateTempFolder) {
  ScratchDir dir;
  EnvScope env(dir.utf8());
  env.Set("XDG_CACHE_HOME", (dir.utf8() + "/cache").c_str());
  const std::u16string tmp = TempFolder();
  ASSERT_EQ(tmp, dir.path() + u"/cache/Quorvane/tmp/");
  struct stat st;
  ASSERT_EQ(stat(ToUtf8(tmp).c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder that others could read is closed again.
  ASSERT_EQ(chmod(ToUtf8(tmp).c_str(), 0755), 0);
  EXPECT_EQ(TempFolder(), tmp);
  ASSERT_EQ(stat(ToUtf8(tmp).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Files are created exclusively: an existing name is never opened.
  File a, b;
  ASSERT_EQ(a.Open(tmp + u"his1.qwtmp", File::ModeCreateNew), 1);
  EXPECT_EQ(b.Open(tmp + u"his1.qwtmp", File::ModeCreateNew), 0);

  // A link put in its place is refused rather than followed.
  ASSERT_EQ(CreateDirectories(dir.path() + u"/cache2/Quorvane"), 1);
  // The link leads to an existing directory, so a check that followed it would succeed. The empty
  // string reports the refusal.
  ASSERT_EQ(symlink("/tmp", (dir.utf8() + "/cache2/Quorvane/tmp").c_str()), 0);
  env.Set("XDG_CACHE_HOME", (dir.utf8() + "/cache2").c_str());
  EXPECT_EQ(TempFolder(), u"");
}

TEST(Folders, ProgramFolderAndFreeSpace) {
  EXPECT_EQ(ProgramFolder(), FromUtf8(QV_BIN_DIR) + u"/");
  {
    // Scopes must end in reverse order of their start, which the nested blocks guarantee.
    ProgramFolderScope opt(u"/opt/q");
    EXPECT_EQ(ProgramFolder(), u"/opt/q/");
    {
      ProgramFolderScope usr(u"/usr/q");
      EXPECT_EQ(ProgramFolder(), u"/usr/q/");
    }
    EXPECT_EQ(ProgramFolder(), u"/opt/q/");  // the outer replacement again
  }
  EXPECT_EQ(ProgramFolder(), FromUtf8(QV_BIN_DIR) + u"/");

  ScratchDir dir;
  EXPECT_GT(FreeSpace(dir.path()), 0);
  EXPECT_EQ(FreeSpace(dir / u"missing"), -1);
}
