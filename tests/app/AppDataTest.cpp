/*
 * Checks how the program's settings file is read, repaired and written, and how start-up depends
 * on it. Each test places config.dat bytes in a temporary environment, calls the reader or the
 * whole initialisation, and then inspects the global AppData and the file on disk. Since AppData
 * is shared, the fixture points its config path at the new environment before each test. Message
 * boxes are captured as text, so a test can also require silence.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AppTestEnv.h"
#include "app/AppData.h"
#include "app/AppMessages.h"
#include "app/AppText.h"
#include "app/Registry.h"

namespace {

// The handler is a plain function with no object to write to, so the texts go into this global,
// which SetUp empties before each test.
std::vector<std::u16string> g_boxes;
int CaptureBox(const char16_t* text) {
  g_boxes.push_back(text);
  return 1;
}

// Stores the low byte first: 257 becomes 01 01 and 256 becomes 00 01.
void PutU16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
// Writes exactly the given number of units, padding short text with zeros. When the count equals
// the text length, no terminator is written.
void PutText(std::vector<uint8_t>& b, std::u16string_view s, size_t units) {
  for (size_t i = 0; i < units; ++i) PutU16(b, i < s.size() ? s[i] : 0);
}

// config.dat bytes built field by field, independently of the writer.
std::vector<uint8_t> ConfigBytes(int favourites, std::u16string_view last, const std::vector<std::u16string>& scope,
                                 int declaredScope = -1) {
  // The layout is one byte, a 16-bit favourite count, then the records from offset 3. A record
  // takes 64 + 2048 + 512 = 2624 bytes, with the reserved part at 2112. The last folder follows as
  // a unit count and text without terminator, then the scope count and 2048-byte paths. A
  // declaredScope of 0 or more replaces the true count, to make a file that promises more than it
  // holds.
  std::vector<uint8_t> b{1};
  PutU16(b, uint16_t(favourites));
  for (int i = 0; i < favourites; ++i) {
    PutText(b, u"Fav" + platform::FromUtf8(std::to_string(i)), 32);
    PutText(b, u"/photos/" + platform::FromUtf8(std::to_string(i)), 1024);
    b.insert(b.end(), 512, uint8_t(0xAB));  // reserved bytes are ignored
  }
  PutU16(b, uint16_t(last.size()));
  PutText(b, last, last.size());
  PutU16(b, uint16_t(declaredScope < 0 ? scope.size() : size_t(declaredScope)));
  for (const auto& s : scope) PutText(b, s, 1024);
  return b;
}

class AppDataTest : public ::testing::Test {
 protected:
  // The folders must exist because a stored last folder that is missing gets replaced by Pictures.
  // No config.dat is created here, so a test that writes none sees a first run.
  void SetUp() override {
    g_boxes.clear();
    std::filesystem::create_directories(env.Path8("config/Quorvane"));
    std::filesystem::create_directories(env.Path8("Pictures"));
    std::filesystem::create_directories(env.Path8("album"));
    CopyTextWhole(AppData.configPath, 1024, env.Path("config/Quorvane/config.dat"));
  }

  void WriteConfig(const std::vector<uint8_t>& bytes) {
    std::ofstream f(env.Path8("config/Quorvane/config.dat"), std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::vector<uint8_t> ConfigOnDisk() { return ReadBytes(env.Path8("config/Quorvane/config.dat")); }

  // Declared before the message box scope, so the environment is built first and torn down last.
  AppTestEnv env;
  AppMessageBoxHandlerScope m_box{CaptureBox};
};

// 256 favourites is the largest accepted count. One more makes the read return 0, unlike a damaged
// file, which returns 1 with defaults.
TEST_F(AppDataTest, FavouriteCountLimit) {
  const std::u16string album = env.Path("album");
  WriteConfig(ConfigBytes(256, album, {u"/scan/a"}));
  ASSERT_EQ(ReadConfigFile(), 1);
  ASSERT_EQ(AppData.favourites.size(), 256u);
  EXPECT_EQ(std::u16string(AppData.favourites[255].name), u"Fav255");
  EXPECT_EQ(std::u16string(AppData.favourites[255].path), u"/photos/255");
  EXPECT_EQ(std::u16string(AppData.lastAlbumFolder), album);
  ASSERT_EQ(AppData.searchScope.size(), 1u);
  EXPECT_EQ(std::u16string(AppData.searchScope[0].path), u"/scan/a");

  WriteConfig(ConfigBytes(257, album, {}));
  EXPECT_EQ(ReadConfigFile(), 0);
}

TEST_F(AppDataTest, InitFailsOnTooManyFavourites) {
  WriteConfig(ConfigBytes(257, env.Path("album"), {}));
  // The refusal reaches the caller of InitAppData, and a later call with a valid file still
  // succeeds in the same process.
  EXPECT_EQ(InitAppData(), 0);
  WriteConfig(ConfigBytes(2, env.Path("album"), {}));
  EXPECT_EQ(InitAppData(), 1);
  EXPECT_EQ(std::u16string(AppData.appDataFolder), env.Path("config/Quorvane/"));
  EXPECT_EQ(AppData.favourites.size(), 2u);
  EXPECT_EQ(std::u16string(AppData.programFolder), env.Path("prog/"));
  char16_t path[512];
  ASSERT_EQ(ReadRegString(u"Program", u"Path", nullptr, path, 512, 1), 1);
  EXPECT_TRUE(std::u16string(path).starts_with(env.Path("prog/")));
  EXPECT_EQ(AppData.versionOffset, 3.0);
}

TEST_F(AppDataTest, EditionFlagAndSkinAreRead) {
  // Has to be in place before InitAppData, which reads the flag from the settings beside the
  // program. With the flag set the version offset is 0.0; the test above, which sets no flag, gets
  // 3.0.
  std::ofstream(env.Path8("prog/settings.ini")) << "[Version]\nHolmgard=dword:00000001\n";
  ASSERT_EQ(WriteRegString(u"Program", u"Skin", u"bright"), 1);
  ASSERT_EQ(InitAppData(), 1);
  EXPECT_EQ(AppData.editionFlag.load(), 1u);
  EXPECT_EQ(AppData.versionOffset, 0.0);
  EXPECT_EQ(std::u16string(AppData.skinName), u"bright");
}

TEST_F(AppDataTest, MissingFileIsCreatedEmpty) {
  ASSERT_EQ(ReadConfigFile(), 1);
  const std::u16string pictures = env.Path("Pictures");
  EXPECT_EQ(std::u16string(AppData.lastAlbumFolder), pictures);
  EXPECT_EQ(ConfigOnDisk(), ConfigBytes(0, pictures, {}));
}

// A vanished last folder is not treated as damage: just that field falls back to Pictures, and the
// favourites and scope survive both the read and the next write.
TEST_F(AppDataTest, MissingLastFolderKeepsFavouritesAndScope) {
  WriteConfig(ConfigBytes(3, env.Path("gone"), {u"/scan/a", u"/scan/b"}));
  ASSERT_EQ(ReadConfigFile(), 1);
  EXPECT_EQ(AppData.favourites.size(), 3u);
  EXPECT_EQ(AppData.searchScope.size(), 2u);
  EXPECT_EQ(std::u16string(AppData.lastAlbumFolder), env.Path("Pictures"));
  WriteConfigFile();
  EXPECT_EQ(ConfigOnDisk(), [&] {
    auto b = ConfigBytes(3, env.Path("Pictures"), {u"/scan/a", u"/scan/b"});
    // Skips the 3 header bytes and i whole records, then goes to the reserved part. For i = 1 that
    // is 3 + 2624 + 2112 = 4739.
    for (int i = 0; i < 3; ++i) std::fill_n(b.begin() + 3 + 2624 * i + 2112, 512, 0);  // reserved written as zero
    return b;
  }());
}

// Damage up to the last folder discards everything, even a first favourite that was complete. The
// read still returns 1, so the program starts with defaults.
TEST_F(AppDataTest, InconsistentFileDropsFavourites) {
  const std::u16string album = env.Path("album");
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> truncatedFavourite = ConfigBytes(2, album, {});
  // Leaves the first record whole and just 100 of the 2624 bytes of the second.
  truncatedFavourite.resize(3 + 2624 + 100);
  // 1024 units leave no room for a terminator in a 1024-unit buffer, so 1023 is the longest folder
  // accepted.
  std::vector<uint8_t> longFolder = ConfigBytes(1, std::u16string(1024, u'a'), {});
  std::vector<uint8_t> shortFolder = ConfigBytes(1, album, {});
  // Keeps the length field but only 4 bytes of text, which is two units.
  shortFolder.resize(3 + 2624 + 2 + 4);
  const Case cases[] = {{"truncated favourite", truncatedFavourite},
                        {"folder over 1023 units", longFolder},
                        {"folder text cut short", shortFolder},
                        {"empty file", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written again for each case, because reading a damaged file replaces it with defaults.
    WriteConfig(c.bytes);
    ASSERT_EQ(ReadConfigFile(), 1);
    EXPECT_TRUE(AppData.favourites.empty());
    EXPECT_TRUE(AppData.searchScope.empty());
    EXPECT_EQ(std::u16string(AppData.lastAlbumFolder), env.Path("Pictures"));
  }
}

// The file declares five scope folders and holds two. A short scope list keeps what was read, and
// the favourites before it stay.
TEST_F(AppDataTest, ScopeStopsAtTheFirstMissingRecord) {
  WriteConfig(ConfigBytes(1, env.Path("album"), {u"/s/1", u"/s/2"}, 5));
  ASSERT_EQ(ReadConfigFile(), 1);
  EXPECT_EQ(AppData.favourites.size(), 1u);
  EXPECT_EQ(AppData.searchScope.size(), 2u);
}

TEST_F(AppDataTest, RoundTripIsByteExact) {
  const auto original = ConfigBytes(5, env.Path("album"), {u"/x", u"/y/z"});
  WriteConfig(original);
  ASSERT_EQ(ReadConfigFile(), 1);
  WriteConfigFile();
  auto expected = original;
  for (int i = 0; i < 5; ++i) std::fill_n(expected.begin() + 3 + 2624 * i + 2112, 512, 0);
  EXPECT_EQ(ConfigOnDisk(), expected);
}

// A config.dat that is there but cannot be read is never overwritten: the run goes on with
// defaults and the file keeps every byte.
TEST_F(AppDataTest, UnreadableFileIsKeptAsItWas) {
  const std::string file = env.Path8("config/Quorvane/config.dat");
  const auto original = ConfigBytes(4, env.Path("album"), {u"/scan/a"});
  struct Case {
    const char* what;
    // The two steps make the file unreadable and restore it, so its bytes can be compared after
    // the run.
    std::function<void()> spoil, mend;
    bool asNobody;
  } cases[] = {
      // Root reads anything, so the reading thread takes the file-system identity 'nobody'.
      {"no read permission", [&] { chmod(file.c_str(), 0); }, [&] { chmod(file.c_str(), 0600); }, true},
      {"a folder in its place",
       [&] {
         std::filesystem::rename(file, file + ".keep");
         std::filesystem::create_directory(file);
       },
       [&] {
         std::filesystem::remove(file);
         std::filesystem::rename(file + ".keep", file);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_boxes.clear();
    WriteConfig(original);
    c.spoil();
    // Starts at a value the checks refuse, so a call that did not happen cannot pass for a result.
    int read = -1;
    std::thread reader([&] {
      // setfsuid affects the calling thread alone, which is why the read has its own thread and
      // the main one keeps its rights. Leaving user 0 also drops the capability to bypass file
      // permissions, so mode 0 takes effect. A run without root needs no switch.
      const bool drop = c.asNobody && geteuid() == 0;
      if (drop) {
        setfsgid(65534);
        setfsuid(65534);
      }
      read = ReadConfigFile();
      if (drop) {
        setfsuid(0);
        setfsgid(0);
      }
    });
    reader.join();
    EXPECT_EQ(read, 1);
    EXPECT_TRUE(AppData.configUnreadable);
    EXPECT_TRUE(AppData.favourites.empty());
    EXPECT_EQ(std::u16string(AppData.lastAlbumFolder), env.Path("Pictures"));
    // Nothing may be written and no box may appear. When the tests run as root, this thread could
    // write the file despite mode 0, so it is the configUnreadable flag that has to hold the write
    // back.
    WriteConfigFile();  // as at the end of the run
    EXPECT_TRUE(g_boxes.empty());
    c.mend();
    EXPECT_EQ(ConfigOnDisk(), original);
    EXPECT_FALSE(std::filesystem::exists(file + ".bad"));
  }
}

// A damaged config.dat is set aside as config.dat.bad before the defaults replace it.
TEST_F(AppDataTest, DamagedFileIsKeptAside) {
  auto damaged = ConfigBytes(2, env.Path("album"), {});
  damaged.resize(3 + 2624 + 100);
  WriteConfig(damaged);
  ASSERT_EQ(ReadConfigFile(), 1);
  // The file could be read and was merely wrong, so the flag stays off and saving goes on as
  // usual.
  EXPECT_FALSE(AppData.configUnreadable);
  EXPECT_TRUE(AppData.favourites.empty());
  EXPECT_EQ(ReadBytes(env.Path8("config/Quorvane/config.dat.bad")), damaged);
  EXPECT_EQ(ConfigOnDisk(), ConfigBytes(0, env.Path("Pictures"), {}));
}

TEST_F(AppDataTest, UnwritableFileIsReported) {
  // The parent folders do not exist, so the file cannot be opened for writing. Comparing the whole
  // list also requires exactly one message.
  CopyTextWhole(AppData.configPath, 1024, env.Path("no/such/folder/config.dat"));
  WriteConfigFile();
  EXPECT_EQ(g_boxes, (std::vector<std::u16string>{u"Can not write application data. The changes to this program settings may loss."}));
}

}  // namespace
