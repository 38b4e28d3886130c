/*
 * Parses mount table text with platform::ParseMounts and checks the entries, then the helpers that
 * work on them: drive kind, display name, root folder and the lookup of the mount that holds a
 * path. Parsed rows are matched to the expected ones by index, so the order of the table is part
 * of each check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Mounts.h"

namespace {

TEST(MountKinds, FollowPlaceAndFileSystemType) {
  // The \040 in the second row is the octal escape for a space (octal 40 is 32), so the mount
  // point must come out with a real space.
  const std::string table =
      "/dev/sda2 / ext4 rw 0 0\n"
      "/dev/sdb1 /media/anna/EOS\\040DIGITAL vfat rw 0 0\n"
      "/dev/sdc1 /run/media/anna/card exfat rw 0 0\n"
      "/dev/sdd1 /mnt/backup ext4 rw 0 0\n"
      "server:/photos /srv/photos nfs4 rw 0 0\n"
      "//nas/share /srv/share cifs rw 0 0\n"
      "anna@host: /home/anna/remote fuse.sshfs rw 0 0\n"
      "/dev/sr0 /srv/disc iso9660 ro 0 0\n"
      "/dev/sr1 /srv/bluray udf ro 0 0\n"
      "/dev/sda3 /home btrfs rw 0 0\n";
  const struct {
    const char16_t* point;
    int32_t kind;
    const char16_t* name;
  } expected[] = {{u"/", 3, u"/"},
                  {u"/media/anna/EOS DIGITAL", 2, u"EOS DIGITAL"},
                  {u"/run/media/anna/card", 2, u"card"},
                  {u"/mnt/backup", 3, u"backup"},  // /mnt holds fixed disks as often as not
                  {u"/srv/photos", 4, u"photos"},
                  {u"/srv/share", 4, u"share"},
                  {u"/home/anna/remote", 4, u"remote"},
                  {u"/srv/disc", 5, u"disc"},
                  {u"/srv/bluray", 5, u"bluray"},
                  {u"/home", 3, u"home"}};
  const std::vector<platform::MountInfo> m = platform::ParseMounts(table);
  ASSERT_EQ(m.size(), std::size(expected));
  for (size_t i = 0; i < m.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m[i].mountPoint, expected[i].point);
    EXPECT_EQ(m[i].kind, expected[i].kind);
    EXPECT_EQ(platform::MountDisplayName(m[i]), expected[i].name);
  }
  EXPECT_EQ(platform::MountRootFolder(m[0]), u"/");
  EXPECT_EQ(platform::MountRootFolder(m[9]), u"/home/");
  // A removable device anywhere is a removable drive; a label wins over the folder's name.
  platform::MountInfo stick = m[3];
  stick.removable = true;
  stick.label = u"Backup 2";
  // The copy still has kind 3 from parsing /mnt/backup, so a 2 here comes from the removable flag.
  EXPECT_EQ(platform::MountDriveKind(stick), 2);
  EXPECT_EQ(platform::MountDisplayName(stick), u"Backup 2");
}

TEST(MountKinds, TheLongestMountPointByWholeNamesHoldsAPath) {
  const std::vector<platform::MountInfo> m = platform::ParseMounts(
      "/dev/a / ext4 rw 0 0\n/dev/b /home ext4 rw 0 0\n/dev/c /home/anna/card vfat rw 0 0\n");
  // /homer/x and /home/anna/cards start with the letters of a mount point but not with its whole
  // last name, so they fall back to / (0) and /home (1). A relative path has no mount and gives
  // -1.
  const struct {
    const char16_t* path;
    int mount;
  } cases[] = {{u"/", 0},           {u"/etc/x", 0},           {u"/home", 1},
               {u"/home/", 1},      {u"/homer/x", 0},         {u"/home/anna/card", 2},
               {u"/home/anna/card/DCIM/1.jpg", 2}, {u"/home/anna/cards", 1}, {u"relative", -1}};
  for (const auto& c : cases) EXPECT_EQ(platform::FindMountFor(m, c.path), c.mount);
}

}  // namespace
