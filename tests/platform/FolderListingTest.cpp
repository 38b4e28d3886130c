// Reading folders for the file dialogs and the mount table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "ScratchDir.h"
#include "platform/FolderListing.h"
#include "platform/Mounts.h"
#include "platform/Text.h"

namespace {

// Looks an entry up by name, since directory order is not fixed. Returns null when it is absent;
// the pointer is valid only while the vector is unchanged.
const platform::FolderEntry* Find(const std::vector<platform::FolderEntry>& v, std::u16string_view name) {
  auto it = std::find_if(v.begin(), v.end(), [&](const platform::FolderEntry& e) { return e.name == name; });
  return it == v.end() ? nullptr : &*it;
}

TEST(FolderListing, InvalidUtf8NameRoundTripsByteExact) {
  ScratchDir dir;
  // The bytes FF and FE never occur in valid UTF-8, so a plain conversion would lose them.
  const std::string raw = "IMG_\xff\xfe_01.jpg";
  { std::ofstream(dir.utf8() + "/" + raw) << "x"; }
  std::vector<platform::FolderEntry> entries;
  ASSERT_EQ(platform::ReadFolderEntries(platform::FromUtf8(dir.utf8()), entries), 1);
  ASSERT_EQ(entries.size(), 1u);
  // The name goes back to exactly the bytes on disk, so the returned path opens the file.
  EXPECT_EQ(platform::ToSystemPath(entries[0].name), raw);
  // Folder and name are joined as UTF-16 and converted together, the way a caller would build a
  // path from a listing.
  const std::string path = platform::ToSystemPath(platform::FromUtf8(dir.utf8() + "/") + entries[0].name);
  EXPECT_EQ(::access(path.c_str(), R_OK), 0);
  EXPECT_EQ(entries[0].size, 1u);
}

TEST(FolderListing, LinksAreFollowedButLoopsAreMarked) {
  ScratchDir dir;
  const std::string d = dir.utf8();
  ASSERT_EQ(::mkdir((d + "/a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((d + "/a/real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("..", (d + "/a/up").c_str()), 0);         // back to the parent: a loop
  ASSERT_EQ(::symlink(".", (d + "/a/self").c_str()), 0);        // the folder itself: a loop
  ASSERT_EQ(::symlink("real", (d + "/a/alias").c_str()), 0);    // a plain link to a folder
  ASSERT_EQ(::symlink("cyc2", (d + "/a/cyc1").c_str()), 0);     // a cycle of links: broken
  ASSERT_EQ(::symlink("cyc1", (d + "/a/cyc2").c_str()), 0);
  std::vector<platform::FolderEntry> e;
  ASSERT_EQ(platform::ReadFolderEntries(platform::FromUtf8(d + "/a"), e), 1);
  // Four links, counting the cycle's two, plus "alias" and "real" would be miscounted if "." and
  // ".." were listed: only real, up, self, alias, cyc1 and cyc2 may appear.
  ASSERT_EQ(e.size(), 6u);
  // A loop is still reported as a directory, with isLoop telling callers not to descend. A link
  // that cannot be resolved is broken and counts as neither directory nor loop.
  const struct {
    const char16_t* name;
    bool dir, loop, broken;
  } kCases[] = {{u"real", true, false, false}, {u"up", true, true, false},   {u"self", true, true, false},
                {u"alias", true, false, false}, {u"cyc1", false, false, true}, {u"cyc2", false, false, true}};
  for (const auto& c : kCases) {
    const platform::FolderEntry* f = Find(e, c.name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->isDirectory, c.dir) << platform::ToUtf8(c.name);
    EXPECT_EQ(f->isLoop, c.loop) << platform::ToUtf8(c.name);
    EXPECT_EQ(f->broken, c.broken) << platform::ToUtf8(c.name);
  }
}

TEST(FolderListing, UnreadableAndCancelledReadsGiveNothing) {
  // Starts with three entries so that the emptiness checks prove a failed read clears old
  // contents.
  std::vector<platform::FolderEntry> e(3);
  EXPECT_EQ(platform::ReadFolderEntries(u"/no/such/folder", e), 0);
  EXPECT_TRUE(e.empty());
  ScratchDir dir;
  for (int i = 0; i < 600; i++) std::ofstream(dir.utf8() + "/f" + std::to_string(i)) << "";
  // The flag is set before the call, so the read must notice it and return 0 with an empty list,
  // not a partial one.
  std::atomic<bool> cancel{true};
  EXPECT_EQ(platform::ReadFolderEntries(platform::FromUtf8(dir.utf8()), e, &cancel), 0);
  EXPECT_TRUE(e.empty());
}

// Nine lines give five mounts: proc, tmpfs and the malformed line are dropped, and the two /home
// lines count once. The others keep the table's order, which the indexes below rely on.
TEST(Mounts, ParsesTheTableWithoutPseudoFileSystems) {
  const std::string table =
      "proc /proc proc rw,nosuid 0 0\n"
      "/dev/sda2 / ext4 rw,relatime 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/sdb1 /media/anna/EOS\\040DIGITAL vfat ro,nosuid 0 0\n"
      "/dev/sdc1 /run/media/anna/card exfat rw 0 0\n"
      "server:/photos /srv/photos nfs4 rw 0 0\n"
      "garbage\n"
      "/dev/sda3 /home ext4 rw 0 0\n"
      "/dev/sda4 /home ext4 rw 0 0\n";
  const std::vector<platform::MountInfo> m = platform::ParseMounts(table);
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].mountPoint, u"/");
  EXPECT_FALSE(m[0].removable);
  // The mount table writes a space as the octal escape \040, which has to be decoded before the
  // path can be used.
  EXPECT_EQ(m[1].mountPoint, u"/media/anna/EOS DIGITAL");
  EXPECT_TRUE(m[1].removable);
  EXPECT_TRUE(m[1].readOnly);
  EXPECT_EQ(m[1].fsType, u"vfat");
  // This card is mounted under /run/media, which counts as removable just as /media does.
  EXPECT_TRUE(m[2].removable);
  EXPECT_EQ(m[3].device, u"server:/photos");
  // A network share has a device name that is not a path, and is kept as a fixed mount.
  EXPECT_FALSE(m[3].removable);
  // A second mount over /home hides the first.
  EXPECT_EQ(m[4].device, u"/dev/sda4");
}

TEST(FolderListing, CanWriteFolderTriesAndLeavesNothing) {
  ScratchDir dir;
  ::mkdir((dir.utf8() + "/locked").c_str(), 0555);
  // Root is not stopped by mode bits, so the 0555 folder is expected to be writable when the tests
  // run as root. /proc refuses new files even then.
  const bool root = ::geteuid() == 0;
  const struct {
    std::string folder;
    int writable;
  } cases[] = {{dir.utf8(), 1},
               {dir.utf8() + "/", 1},
               {dir.utf8() + "/missing", 0},
               {dir.utf8() + "/locked", root ? 1 : 0},
               {"/proc", 0},
               {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(platform::CanWriteFolder(platform::FromUtf8(c.folder)), c.writable);
  }
  std::vector<platform::FolderEntry> entries;
  ASSERT_EQ(platform::ReadFolderEntries(platform::FromUtf8(dir.utf8()), entries), 1);
  // The one entry left is the "locked" folder, so the successful tries in the scratch folder left
  // no file behind.
  ASSERT_EQ(entries.size(), 1u) << "the probe file is removed";
  ::chmod((dir.utf8() + "/locked").c_str(), 0755);
}

}  // namespace
