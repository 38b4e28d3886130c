/*
 * Checks how file lists travel over the clipboard and how pasted files reach the disk. The first
 * test turns paths into URI text and back; the path tests copy and move real files inside scratch
 * folders, then read the result with plain file calls; the last one drives the in-memory
 * clipboard. The parse, copy, move and clipboard calls tested here return 1 on success and 0 on
 * refusal.
 */
#include "platform/ClipboardFiles.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/Clipboard.h"
#include "platform/File.h"
#include "platform/ScratchDir.h"

namespace {

using Paths = std::vector<std::u16string>;

// The stream is a temporary, closed at the end of the statement, so the bytes are written out
// before the next line uses the file. An existing file is truncated first.
void WriteFile(const std::u16string& path, const std::string& bytes) {
  std::ofstream(platform::ToUtf8(path), std::ios::binary) << bytes;
}

// The marker tells a file that cannot be opened from an empty one, which gives an empty string.
std::string ReadFile(const std::u16string& path) {
  std::ifstream f(platform::ToUtf8(path), std::ios::binary);
  if (!f) return "<missing>";
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(ClipboardUris, ListsOfOtherProgramsAreReadSafely) {
  // Entries are judged one by one: in the second case the comment, the blank line, the http entry
  // and the foreign host drop out, while localhost and the short file:/ form still give paths. In
  // the third, a cut or non-hex escape, an encoded NUL and a missing or relative path each give
  // nothing.
  const struct {
    const char* text;
    Paths want;
  } cases[] = {
      {"file:///a/b.jpg\r\nfile:///c%20d/%C3%A9.png\r\n", {u"/a/b.jpg", u"/c d/é.png"}},
      {"# a comment\nfile://localhost/x\n\nhttp://host/y\nfile://otherhost/z\nfile:/short/form", {u"/x", u"/short/form"}},
      {"file:///bad%2\nfile:///bad%zz\nfile:///nul%00name\nfile://no-path\nfile:relative", {}},
      {"  file:///padded  \r\n", {u"/padded"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ParseFileUriList(c.text), c.want) << c.text;

  // What we write reads back the same, whatever the names hold.
  const Paths names = {u"/a b/€%#?.jpg", u"/x/\n/y", u"/plain"};
  // A raw newline in a name would end its entry early, and a raw % would be read as an escape, so
  // both must be encoded to come back.
  EXPECT_EQ(platform::ParseFileUriList(platform::MakeFileUriList(names)), names);
  Paths back;
  // Starts as neither 0 nor 1, so the parser has to set it.
  int cut = -1;
  ASSERT_EQ(platform::ParseGnomeCopiedFiles(platform::MakeGnomeCopiedFiles(names, 1), back, &cut), 1);
  EXPECT_EQ(cut, 1);
  EXPECT_EQ(back, names);
  // back still holds three names and cut is 1 here, so the checks below also prove that a parse
  // replaces old results.
  ASSERT_EQ(platform::ParseGnomeCopiedFiles("copy\r\nfile:///q", back, &cut), 1);
  EXPECT_EQ(cut, 0);
  EXPECT_EQ(back, Paths{u"/q"});
  EXPECT_EQ(platform::ParseGnomeCopiedFiles("move\nfile:///q", back, &cut), 0);
}

TEST(ClipboardPaths, CopyAndMoveNeverReplace) {
  ScratchDir dir;
  const std::u16string src = dir / u"src.jpg", dst = dir / u"dst.jpg";
  WriteFile(src, "photo");
  chmod(platform::ToUtf8(src).c_str(), 0640);
  // A fixed time far from now, set after the write because writing updates it; a copy that did not
  // carry the time over would show the current one.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, platform::ToUtf8(src).c_str(), old, 0);

  ASSERT_EQ(platform::CopyPathNoReplace(src, dst), 1);
  EXPECT_EQ(ReadFile(dst), "photo");
  struct stat st;
  ASSERT_EQ(stat(platform::ToUtf8(dst).c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);

  // Different bytes in the target make a replacement visible. A refused move must also leave its
  // source in place.
  WriteFile(dst, "other");
  EXPECT_EQ(platform::CopyPathNoReplace(src, dst), 0);
  EXPECT_EQ(platform::MovePathNoReplace(src, dst), 0);
  EXPECT_EQ(ReadFile(dst), "other");
  EXPECT_EQ(ReadFile(src), "photo");
  EXPECT_EQ(platform::CopyPathNoReplace(dir / u"missing", dir / u"new"), 0);
  EXPECT_FALSE(platform::Exists(dir / u"new"));

  // A folder with a link and a nested file.
  ASSERT_TRUE(platform::CreateDirectories(dir / u"tree/inner"));
  WriteFile(dir / u"tree/inner/f", "nested");
  // The target is relative to the folder holding the link, so copy/link leads to copy/inner/f.
  ASSERT_EQ(symlink("inner/f", platform::ToUtf8(dir / u"tree/link").c_str()), 0);
  ASSERT_EQ(platform::CopyPathNoReplace(dir / u"tree", dir / u"copy"), 1);
  EXPECT_EQ(ReadFile(dir / u"copy/inner/f"), "nested");
  EXPECT_EQ(ReadFile(dir / u"copy/link"), "nested");
  ASSERT_EQ(platform::MovePathNoReplace(dir / u"tree", dir / u"moved"), 1);
  EXPECT_FALSE(platform::Exists(dir / u"tree"));
  EXPECT_EQ(ReadFile(dir / u"moved/inner/f"), "nested");

  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(platform::ListDirectory(dir.path(), entries));
  for (const auto& e : entries) EXPECT_EQ(e.name.find(u".qvpaste"), std::u16string::npos) << "temporary left behind";
}

// Names the paste would use for its temporary copy may be taken by anything (a file, a folder,
// a planted link): the paste moves on to the next name and touches none of them.
TEST(ClipboardPaths, TakenTemporaryNamesAreSkipped) {
  // The victim lives outside dir, so it does not add to the entry count below, and a write through
  // a planted link would change its text.
  ScratchDir dir, elsewhere;
  const std::u16string victim = elsewhere / u"victim";
  WriteFile(victim, "keep");
  // Must match the names the paste builds from process id and counter; otherwise nothing collides
  // and the test proves nothing.
  const std::string prefix = dir.utf8() + "/.qvpaste-" + std::to_string((long)getpid()) + "-";
  for (int n = 0; n < 64; ++n) {
    const std::string name = prefix + std::to_string(n) + ".tmp";
    // The remainder picks the kind of obstacle: 0, 3, 6 are links, 1, 4, 7 folders, 2, 5, 8 files.
    if (n % 3 == 0) ASSERT_EQ(symlink(platform::ToUtf8(victim).c_str(), name.c_str()), 0);
    else if (n % 3 == 1) ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
    else WriteFile(platform::FromUtf8(name), "planted");
  }
  WriteFile(dir / u"src.jpg", "photo");
  ASSERT_TRUE(platform::CreateDirectories(dir / u"tree"));
  WriteFile(dir / u"tree/f", "nested");
  ASSERT_EQ(platform::CopyPathNoReplace(dir / u"src.jpg", dir / u"dst.jpg"), 1);
  ASSERT_EQ(platform::CopyPathNoReplace(dir / u"tree", dir / u"copy"), 1);
  EXPECT_EQ(ReadFile(dir / u"dst.jpg"), "photo");
  EXPECT_EQ(ReadFile(dir / u"copy/f"), "nested");
  EXPECT_EQ(ReadFile(victim), "keep");
  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(platform::ListDirectory(dir.path(), entries));
  EXPECT_EQ(entries.size(), 64u + 4u);  // the planted names, the sources and the two copies
}

// A name that is not UTF-8 survives the file list and the paste byte for byte.
TEST(ClipboardPaths, NonUtf8NamesKeepTheirBytes) {
  ScratchDir dir;
  // The byte e9 followed by a dot is not valid UTF-8, so the name survives only if the conversion
  // to UTF-16 can be undone exactly.
  const std::u16string src = dir.path() + u"/" + platform::FromSystemPath("caf\xe9.jpg");
  const std::u16string dst = dir.path() + u"/" + platform::FromSystemPath("copie \xe9t\xe9.jpg");
  std::ofstream(dir.utf8() + "/caf\xe9.jpg", std::ios::binary) << "photo";
  EXPECT_EQ(platform::ParseFileUriList(platform::MakeFileUriList({src})), Paths{src});
  int cut = -1;
  Paths parsed;
  ASSERT_EQ(platform::ParseGnomeCopiedFiles(platform::MakeGnomeCopiedFiles({src}, 1), parsed, &cut), 1);
  EXPECT_EQ(parsed, Paths{src});
  ASSERT_EQ(platform::CopyPathNoReplace(src, dst), 1);
  // Opened by raw bytes, without FromSystemPath, to check the name actually on disk.
  std::ifstream in(dir.utf8() + "/copie \xe9t\xe9.jpg", std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "photo");
}

TEST(ClipboardHeadless, HoldsTypedBlocks) {
  auto board = platform::CreateHeadlessClipboard();
  std::vector<std::string> types;
  ASSERT_EQ(board->GetTypes(types), 1);
  EXPECT_TRUE(types.empty());
  // A block without data still counts as a type and is listed.
  ASSERT_EQ(board->SetContent({{"a/b", {1, 2, 3}}, {"c", {}}}), 1);
  ASSERT_EQ(board->GetTypes(types), 1);
  EXPECT_EQ(types, (std::vector<std::string>{"a/b", "c"}));
  // Filled beforehand, so finding it empty shows that the refused call cleared it.
  std::vector<uint8_t> data = {9};
  EXPECT_EQ(board->GetData("a/b", data, 2), 0) << "larger than asked for";
  EXPECT_TRUE(data.empty());
  // The limit is inclusive: three bytes pass with 3 and fail with 2.
  ASSERT_EQ(board->GetData("a/b", data, 3), 1);
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(board->GetData("x", data, 100), 0);
  ASSERT_EQ(board->SetContent({}), 1);
  ASSERT_EQ(board->GetTypes(types), 1);
  EXPECT_TRUE(types.empty());
}

}  // namespace
