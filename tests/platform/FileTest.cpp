#include "platform/File.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "ScratchDir.h"
#include "platform/Text.h"

using namespace platform;

namespace {

std::vector<uint8_t> Bytes(const std::u16string& path) {
  std::vector<uint8_t> v;
  EXPECT_EQ(ReadWholeFile(path, v, 1 << 20), 1);
  return v;
}

void WriteBytes(const std::u16string& path, const std::string& s) {
  File f;
  ASSERT_EQ(f.Open(path, File::ModeCreateTruncate), 1);
  f.Write(s.data(), s.size());
  f.Close();
}

std::vector<std::u16string> Names(const std::u16string& folder) {
  std::vector<DirEntry> list;
  EXPECT_EQ(ListDirectory(folder, list), 1);
  std::vector<std::u16string> names;
  for (auto& e : list) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(File, OpenModes) {
  ScratchDir dir;
  auto path = dir / u"f.bin";
  File f;
  EXPECT_EQ(f.Open(path, File::ModeRead), 0);
  EXPECT_EQ(f.LastError(), ENOENT);
  EXPECT_EQ(f.Open(path, File::ModeWrite), 0);

  WriteBytes(path, "abcdef");
  ASSERT_EQ(f.Open(path, File::ModeWrite), 1);  // keeps the contents
  f.Seek(2);
  f.Write("XY", 2);
  f.Close();
  EXPECT_EQ(Bytes(path), (std::vector<uint8_t>{'a', 'b', 'X', 'Y', 'e', 'f'}));

  ASSERT_EQ(f.Open(path, File::ModeReadWrite), 1);
  char c[2];
  f.Seek(-2, File::End);
  f.ReadExact(c, 2);
  EXPECT_EQ(std::string(c, 2), "ef");
  f.Write("gh", 2);
  EXPECT_EQ(f.Length(), 8u);
  f.SetLength(3);
  EXPECT_EQ(f.Length(), 3u);
  f.Close();

  ASSERT_EQ(f.Open(path, File::ModeCreateTruncate), 1);
  EXPECT_EQ(f.Length(), 0u);
  f.Close();

  EXPECT_EQ(f.Open(path, File::ModeCreateNew), 0);
  EXPECT_EQ(f.LastError(), EEXIST);
  auto fresh = dir / u"new.bin";
  ASSERT_EQ(f.Open(fresh, File::ModeCreateNew), 1);
  struct stat st;
  ASSERT_EQ(stat(ToUtf8(fresh).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  f.Close();

  EXPECT_EQ(f.Open(dir.path(), File::ModeRead), 0);  // a directory is not a file

  ASSERT_EQ(f.Open(path, File::ModeRead), 1);
  EXPECT_THROW(f.Write("z", 1), FileError);
}

TEST(File, ShortReadIsDetected) {
  ScratchDir dir;
  auto path = dir / u"ten.bin";
  WriteBytes(path, "0123456789");
  File f;
  ASSERT_EQ(f.Open(path, File::ModeRead), 1);
  char buf[16];
  f.Seek(4);
  EXPECT_EQ(f.Position(), 4u);
  try {
    f.ReadExact(buf, 8);
    FAIL() << "no exception";
  } catch (const FileError& e) {
    EXPECT_TRUE(e.isShortRead());
  }
  f.Seek(4);
  EXPECT_EQ(f.Read(buf, sizeof buf), 6u);  // a plain read just stops at the end
  f.Seek(0);
  f.ReadExact(buf, 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_EQ(f.Read(buf, 1), 0u);

  File closed;
  EXPECT_THROW(closed.Read(buf, 1), FileError);
  EXPECT_THROW(closed.Seek(0), FileError);
}

TEST(File, AtomicReplaceWritesAndKeepsTheMode) {
  ScratchDir dir;
  auto target = dir / u"settings \u00e9.ini";
  EXPECT_EQ(ReplaceFileAtomic(target, "first", 5), 1);  // no original yet
  ASSERT_EQ(chmod(ToUtf8(target).c_str(), 0640), 0);
  EXPECT_EQ(ReplaceFileAtomic(target, "second!", 7), 1);
  auto b = Bytes(target);
  EXPECT_EQ(std::string(b.begin(), b.end()), "second!");
  struct stat st;
  ASSERT_EQ(stat(ToUtf8(target).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Through a link the file it points to is replaced and the link stays.
  auto link = dir / u"link.ini";
  ASSERT_EQ(symlink(ToUtf8(target).c_str(), ToUtf8(link).c_str()), 0);
  EXPECT_EQ(ReplaceFileAtomic(link, "third", 5), 1);
  b = Bytes(target);
  EXPECT_EQ(std::string(b.begin(), b.end()), "third");
  ASSERT_EQ(lstat(ToUtf8(link).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::u16string>{u"link.ini", u"settings \u00e9.ini"}));
}

// Every way a replacement can fail leaves the original byte-identical and no stray file.
TEST(File, FailedAtomicReplaceLeavesTheOriginal) {
  const std::string original = "original contents\n";
  const std::string big(64 * 1024, 'x');

  struct Failure {
    const char* name;
    std::function<int(const ScratchDir&, const std::u16string&)> run;
  } failures[] = {
      {"writer returns 0",
       [&](const ScratchDir&, const std::u16string& t) {
         return ReplaceFileAtomic(t, [&](File& f) { f.Write(big.data(), 10); return 0; });
       }},
      {"writer throws",
       [&](const ScratchDir&, const std::u16string& t) {
         return ReplaceFileAtomic(t, [&](File& f) -> int {
           f.Write(big.data(), 10);
           throw FileError(EIO, "disk gone");
         });
       }},
      {"write fails (file size limit)",
       // RLIMIT_FSIZE makes the kernel refuse writes past the limit, even for root.
       [&](const ScratchDir&, const std::u16string& t) {
         struct rlimit old, lim;
         getrlimit(RLIMIT_FSIZE, &old);
         lim = old;
         lim.rlim_cur = 4096;
         auto oldHandler = signal(SIGXFSZ, SIG_IGN);
         setrlimit(RLIMIT_FSIZE, &lim);
         int r = ReplaceFileAtomic(t, big.data(), big.size());
         setrlimit(RLIMIT_FSIZE, &old);
         signal(SIGXFSZ, oldHandler);
         return r;
       }},
      {"read-only folder",
       // Tests may run as root, for whom mode bits do not stop a write. The replacement runs
       // on a thread whose file-system identity is 'nobody' (setfsuid is per thread and drops
       // the file capabilities), so the 0555 folder really is read-only to it.
       [&](const ScratchDir& d, const std::u16string& t) {
         chmod(d.utf8().c_str(), 0555);
         int r = -1;
         std::thread th([&] {
           if (geteuid() == 0) {
             setfsgid(65534);
             setfsuid(65534);
           }
           // The folder must really refuse new files to this thread.
           int probe = open((d.utf8() + "/probe").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
           EXPECT_EQ(probe, -1);
           EXPECT_EQ(errno, EACCES);
           r = ReplaceFileAtomic(t, big.data(), big.size());
           if (geteuid() == 0) {
             setfsuid(0);
             setfsgid(0);
           }
         });
         th.join();
         chmod(d.utf8().c_str(), 0755);
         return r;
       }},
  };

  for (int named = 0; named < 2; ++named)
  for (const auto& fail : failures) {
    SCOPED_TRACE(std::string(fail.name) + (named ? ", named temporary file" : ""));
    std::optional<NamedTempFilesScope> namedOnly;
    if (named) namedOnly.emplace();
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.utf8().c_str(), 0755), 0);  // 'nobody' may look inside
    auto target = dir / u"photo.jpg";
    WriteBytes(target, original);
    ASSERT_EQ(chmod(ToUtf8(target).c_str(), 0644), 0);
    EXPECT_EQ(fail.run(dir, target), 0);
    auto b = Bytes(target);
    EXPECT_EQ(std::string(b.begin(), b.end()), original);
    EXPECT_EQ(Names(dir.path()), std::vector<std::u16string>{u"photo.jpg"});
  }
}

// A process killed in the middle of a large replacement leaves the original and nothing else,
// whether it dies before writing, halfway, after the last byte or at the file-size limit.
TEST(File, KilledReplaceLeavesNothingBehind) {
  constexpr size_t kChunk = 256 * 1024, kChunks = 16;  // 4 MB
  const std::string original = "the photo as it was\n";
  struct Point {
    const char* name;
    size_t pauseBeforeChunk;  // the writer stops there and the parent kills it
    bool sizeLimit;           // or the kernel's SIGXFSZ kills it
  } points[] = {{"before the first byte", 0, false},
                {"halfway", kChunks / 2, false},
                {"after the last byte", kChunks, false},
                {"at the file-size limit", kChunks + 1, true}};
  for (const Point& point : points) {
    SCOPED_TRACE(point.name);
    ScratchDir dir;
    const std::u16string target = dir / u"big.psd";
    WriteBytes(target, original);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      if (point.sizeLimit) {
        struct rlimit lim = {kChunk * 3, kChunk * 3};
        setrlimit(RLIMIT_FSIZE, &lim);
        signal(SIGXFSZ, SIG_DFL);
      }
      std::vector<char> chunk(kChunk, 'n');
      (void)ReplaceFileAtomic(target, [&](File& f) {
        for (size_t i = 0; i <= kChunks; ++i) {
          if (i == point.pauseBeforeChunk) {
            (void)!write(ready[1], "k", 1);
            for (;;) pause();
          }
          if (i < kChunks) f.Write(chunk.data(), chunk.size());
        }
        return 1;
      });
      _exit(0);  // not reached
    }
    close(ready[1]);
    char c;
    if (!point.sizeLimit) {
      ASSERT_EQ(read(ready[0], &c, 1), 1);
      kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), point.sizeLimit ? SIGXFSZ : SIGKILL);
    const auto b = Bytes(target);
    EXPECT_EQ(std::string(b.begin(), b.end()), original);
    EXPECT_EQ(Names(dir.path()), std::vector<std::u16string>{u"big.psd"});
  }
}

// Names of 255 bytes and names that are not UTF-8 are replaced under their own bytes; the
// temporary name never borrows from them.
TEST(File, LongAndNonUtf8NamesAreReplaced) {
  std::u16string longName;
  for (int i = 0; i < 83; ++i) longName += u'\u5199';  // 3 bytes each
  longName += u"ab.jpg";
  ASSERT_EQ(ToSystemPath(longName).size(), 255u);
  const std::u16string latin1 = FromSystemPath("caf\xe9.jpg");
  for (int named = 0; named < 2; ++named) {
    std::optional<NamedTempFilesScope> namedOnly;
    if (named) namedOnly.emplace();
    for (const std::u16string& name : {longName, latin1}) {
      SCOPED_TRACE(ToUtf8(name) + (named ? ", named temporary file" : ""));
      ScratchDir dir;
      const std::u16string target = dir / name;
      ASSERT_EQ(ReplaceFileAtomic(target, "new", 3), 1) << DescribeLastFailure();  // no original yet
      ASSERT_EQ(ReplaceFileAtomic(target, "again", 5), 1) << DescribeLastFailure();
      // Exactly these bytes on disk, and the listing gives back a name that opens.
      struct stat st;
      EXPECT_EQ(stat((dir.utf8() + "/" + ToSystemPath(name)).c_str(), &st), 0);
      const auto names = Names(dir.path());
      ASSERT_EQ(names, std::vector<std::u16string>{name});
      const auto b = Bytes(dir / names[0]);
      EXPECT_EQ(std::string(b.begin(), b.end()), "again");
    }
  }
}

TEST(File, AtomicReplaceRefusesNonFiles) {
  ScratchDir dir;
  ASSERT_EQ(CreateDirectories(dir / u"sub"), 1);
  EXPECT_EQ(ReplaceFileAtomic(dir / u"sub", "x", 1), 0);            // a directory
  EXPECT_EQ(ReplaceFileAtomic(dir / u"missing/f.txt", "x", 1), 0);  // no such folder
  EXPECT_EQ(ReplaceFileAtomic(u"", "x", 1), 0);
  EXPECT_TRUE(IsDirectory(dir / u"sub"));
}

TEST(File, DirectoryListingAndHelpers) {
  ScratchDir dir;
  ASSERT_EQ(CreateDirectories(dir / u"a/b/c/"), 1);
  EXPECT_EQ(CreateDirectories(dir / u"a/b"), 1);  // already there
  WriteBytes(dir / u"a/x.txt", "12345");
  EXPECT_EQ(CreateDirectories(dir / u"a/x.txt/d"), 0);  // a file in the way

  // 2001-02-03 04:05:06.789 UTC = 981173106 s after 1970.
  struct timespec times[2] = {{981173106, 789000000}, {981173106, 789000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, ToUtf8(dir / u"a/x.txt").c_str(), times, 0), 0);

  std::vector<DirEntry> list;
  ASSERT_EQ(ListDirectory(dir / u"a", list), 1);
  std::sort(list.begin(), list.end(), [](auto& l, auto& r) { return l.name < r.name; });
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, u"b");
  EXPECT_TRUE(list[0].isDirectory);
  EXPECT_EQ(list[1].name, u"x.txt");
  EXPECT_FALSE(list[1].isDirectory);
  EXPECT_EQ(list[1].size, 5u);
  EXPECT_EQ(list[1].lastWriteTime, (981173106ULL + 11644473600ULL) * 10000000ULL + 7890000ULL);
  EXPECT_EQ(ListDirectory(dir / u"nothing", list), 0);

  DirEntry info;
  ASSERT_EQ(GetFileInfo(dir / u"a/x.txt", info), 1);
  EXPECT_EQ(info.name, u"x.txt");
  EXPECT_EQ(info.size, 5u);

  EXPECT_TRUE(Exists(dir / u"a/x.txt"));
  EXPECT_FALSE(IsDirectory(dir / u"a/x.txt"));
  WriteBytes(dir / u"a/y.txt", "y");
  EXPECT_EQ(RenameFile(dir / u"a/y.txt", dir / u"a/x.txt"), 0);  // never replaces
  EXPECT_EQ(Bytes(dir / u"a/x.txt").size(), 5u);
  EXPECT_EQ(RenameFile(dir / u"a/y.txt", dir / u"a/z.txt"), 1);
  EXPECT_FALSE(Exists(dir / u"a/y.txt"));
  EXPECT_EQ(DeleteFile(dir / u"a/z.txt"), 1);
  EXPECT_EQ(DeleteFile(dir / u"a/z.txt"), 0);
  EXPECT_EQ(DeleteFile(dir / u"a/b"), 0);  // not a file
  EXPECT_EQ(RemoveDirectory(dir / u"a/b/c"), 1);

  std::vector<uint8_t> v;
  EXPECT_EQ(ReadWholeFile(dir / u"a/x.txt", v, 4), 0);  // over the cap
  EXPECT_EQ(ReadWholeFile(dir / u"a/x.txt", v, 5), 1);

  EXPECT_EQ(FolderOf(u"/p/q/r.jpg"), u"/p/q/");
  EXPECT_EQ(NameOf(u"/p/q/r.jpg"), u"r.jpg");
  EXPECT_EQ(FolderOf(u"r.jpg"), u"");
}
