/*
 * Moves real files and folders into trash folders inside a scratch directory and inspects the
 * result on disk. Each move has two halves that must agree: the item under files/ and a .trashinfo
 * of the same name under info/ with its original path and deletion date. The tests cover name
 * clashes, failed moves, the choice of trash folder for a path, and how the path is written.
 */
#include "platform/Trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/platform/EnvScope.h"
#include "tests/platform/ScratchDir.h"
#include "platform/Text.h"

namespace {

std::string ReadText(const std::string& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool Exists(const std::string& p) {
  struct stat st{};
  return lstat(p.c_str(), &st) == 0;
}
// The temporary stream closes at the end of the statement, so the text is on file before the next
// call. Existing content is replaced.
void Touch(const std::string& p, const char* text = "x") { std::ofstream(p) << text; }

TEST(Trash, FilesAndInfoWrittenAndClashesNumbered) {
  ScratchDir dir;
  const std::string trash = dir.utf8() + "/Trash";
  // Three deletions of the same name: the second and third are numbered, none replaced.
  const char* texts[] = {"one", "two", "three"};
  // The number goes before the extension and starts at 2.
  const char* expected[] = {"a b.jpg", "a b.2.jpg", "a b.3.jpg"};
  for (int i = 0; i < 3; i++) {
    // Each move takes the source away, so it is created anew in every round.
    const std::string src = dir.utf8() + "/a b.jpg";
    Touch(src, texts[i]);
    std::u16string name;
    ASSERT_EQ(1, platform::MoveToTrashFolder(platform::FromUtf8(src), platform::FromUtf8(trash), &name));
    EXPECT_EQ(expected[i], platform::ToUtf8(name));
    EXPECT_FALSE(Exists(src));
    EXPECT_EQ(texts[i], ReadText(trash + "/files/" + expected[i]));
    const std::string info = ReadText(trash + "/info/" + expected[i] + ".trashinfo");
    // Position 0 makes this a prefix test: the path must match exactly, while the date after it
    // varies and is not compared.
    EXPECT_EQ(0u, info.find("[Trash Info]\nPath=" + dir.utf8() + "/a%20b.jpg\nDeletionDate=")) << info;
  }
}

TEST(Trash, FolderAndStrayFileAndMissingSource) {
  ScratchDir dir;
  const std::string trash = dir.utf8() + "/T";
  mkdir((dir.utf8() + "/album.d").c_str(), 0700);
  Touch(dir.utf8() + "/album.d/in.png");
  // A file left in files/ without its .trashinfo still takes the name.
  mkdir(trash.c_str(), 0700);
  mkdir((trash + "/files").c_str(), 0700);
  Touch(trash + "/files/album.d", "stray");
  std::u16string name;
  ASSERT_EQ(1, platform::MoveToTrashFolder(platform::FromUtf8(dir.utf8() + "/album.d"), platform::FromUtf8(trash), &name));
  EXPECT_EQ(u"album.d.2", name);  // a folder's dot is no extension
  EXPECT_TRUE(Exists(trash + "/files/album.d.2/in.png"));
  EXPECT_EQ("stray", ReadText(trash + "/files/album.d"));
  // The name taken by the stray file was passed over, and no info file may remain that would
  // describe the stray as the deleted folder.
  EXPECT_FALSE(Exists(trash + "/info/album.d.trashinfo"));

  EXPECT_EQ(0, platform::MoveToTrashFolder(platform::FromUtf8(dir.utf8() + "/gone.jpg"), platform::FromUtf8(trash)));
  // A move that fails must leave no info file behind for an item that never arrived.
  EXPECT_FALSE(Exists(trash + "/info/gone.jpg.trashinfo"));
}

TEST(Trash, HomeTrashOrTheFileSystemsOwn) {
  ScratchDir dir;
  EnvScope env(dir.utf8());
  const std::string file = dir.utf8() + "/p.jpg";
  Touch(file);
  // The home trash applies because the file and the home folder given to env are on the same file
  // system.
  EXPECT_EQ(platform::FromUtf8(dir.utf8() + "/.local/share/Trash"), platform::TrashFolderFor(platform::FromUtf8(file)));
  ASSERT_EQ(1, platform::MoveToTrash(platform::FromUtf8(file)));
  EXPECT_TRUE(Exists(dir.utf8() + "/.local/share/Trash/files/p.jpg"));

  // A file on another file system goes to that file system's own trash.
  struct stat a{}, b{};
  ASSERT_EQ(0, stat(dir.utf8().c_str(), &a));
  // Equal device numbers mean one file system, where the second rule cannot be seen.
  if (stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev || access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  char name[] = "/dev/shm/qvtrash.XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  // Only the folder's name is asked for and nothing is moved, so the file itself is unlinked
  // below.
  EXPECT_EQ(u"/dev/shm/.Trash-" + platform::FromUtf8(std::to_string(getuid())),
            platform::TrashFolderFor(platform::FromUtf8(name)));
  unlink(name);
}

TEST(Trash, InfoPathEscape) {
  // Slashes stay as separators, while escaping works byte by byte: the two UTF-8 bytes of one
  // letter become %C3%A9, and a literal percent sign becomes %25.
  EXPECT_EQ("/a/b%20c/%C3%A9%25.jpg", platform::TrashInfoPathEscape("/a/b c/\xC3\xA9%.jpg"));
}

}  // namespace

namespace {
TEST(Trash, AFileSystemsOwnTrashRecordsPathsFromItsTop) {
  ScratchDir dir;
  const std::string trash = dir.utf8() + "/.Trash-" + std::to_string(getuid());
  mkdir((dir.utf8() + "/photos").c_str(), 0700);
  Touch(dir.utf8() + "/photos/x.jpg");
  ASSERT_EQ(1, platform::MoveToTrashFolder(platform::FromUtf8(dir.utf8() + "/photos/x.jpg"), platform::FromUtf8(trash)));
  // With a trash folder named .Trash-<uid>, the path is relative to the folder that holds it:
  // photos/x.jpg, not the absolute path recorded for the plain Trash folder above.
  EXPECT_EQ(0u, ReadText(trash + "/info/x.jpg.trashinfo").find("[Trash Info]\nPath=photos/x.jpg\n"));
}
}  // namespace
