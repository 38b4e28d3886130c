/*
 * Tests the clipboard layer in both directions against a headless board. The Put functions
 * translate Windows-style blocks (DIB, Unicode text, file drop) into named types such as image/png
 * or text/uri-list, and GetClipboardCopy() builds such a block from a named type the board holds.
 * The ClipboardBlocks tests feed the block readers damaged input without a fixture. PasteTest adds
 * real files in a scratch directory; a list must be on the board before PasteClipboardFiles(),
 * which takes both the names and the copy-or-cut choice from there.
 */
#include "core/Clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/ByteStream.h"
#include "core/ClipboardTestSupport.h"
#include "core/ImageCodec.h"
#include "platform/ScratchDir.h"
#include "platform/File.h"

namespace {

// Pixel (x, y) holds B = x, G = y, R = 100 + x + 10y and a fourth byte that varies too.
ImageBGRA8 Pattern(int w, int h, bool opaque = false) {
  // The caller must call Free() on the returned image. Values that differ by position expose
  // swapped rows, columns or channels; opaque fixes the fourth byte at 255.
  ImageBGRA8 img;
  img.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.Pixel(x, y);
      p[0] = (uint8_t)x;
      p[1] = (uint8_t)y;
      p[2] = (uint8_t)(100 + x + 10 * y);
      p[3] = opaque ? 255 : (uint8_t)(200 + x + 20 * y);
    }
  return img;
}

std::vector<uint8_t> Copy(uint32_t format) {
  // The marker value shows whether a failed call touched length. On success the block is copied
  // into a vector, so callers need not manage it; an empty vector means nothing was available.
  uint32_t length = 0xDEAD;
  std::unique_ptr<uint8_t[]> block = GetClipboardCopy(format, &length);
  if (!block) {
    EXPECT_EQ(length, 0xDEADu) << "length set although nothing was copied";
    return {};
  }
  return std::vector<uint8_t>(block.get(), block.get() + length);
}

std::u16string FileList(const std::vector<std::u16string>& paths) {
  std::u16string list;
  // A zero ends each name and one more zero, an empty name, ends the list: {a, b} gives a 0 b 0 0,
  // five units, and size() counts them all.
  for (const auto& p : paths) list += p + u'\0';
  list += u'\0';
  return list;
}

void WriteFile(const std::u16string& path, const std::string& bytes) {
  std::ofstream(platform::ToUtf8(path), std::ios::binary) << bytes;
}

std::string ReadFile(const std::u16string& path) {
  std::ifstream f(platform::ToUtf8(path), std::ios::binary);
  if (!f) return "<missing>";
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class ClipboardTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts with its own board.
  HeadlessClipboardScope board;
};

TEST_F(ClipboardTest, PictureBecomesBottomUpBitmapBlocks) {
  ImageBGRA8 img = Pattern(3, 2);
  ASSERT_EQ(PutClipboardImage(img), 1);
  // Other programs get a PNG.
  EXPECT_EQ(board.Types(), std::vector<std::string>{"image/png"});

  // A 40-byte header plus 3 x 2 pixels of 4 bytes is 64; the V5 header takes 124 bytes instead.
  EXPECT_EQ(GetClipboardDataSize(CF_DIB), 64u);
  EXPECT_EQ(GetClipboardDataSize(CF_DIBV5), 124u + 24u);
  const std::vector<uint8_t> dib = Copy(CF_DIB);
  ASSERT_EQ(dib.size(), 64u);
  const uint8_t* h = dib.data();
  // Header fields by offset: size, width, height, planes, bits, compression and image size. A
  // positive height means the rows are stored bottom up.
  EXPECT_EQ(GetU32(h), 40u);
  EXPECT_EQ(GetU32(h + 4), 3u);
  EXPECT_EQ(GetU32(h + 8), 2u);
  EXPECT_EQ(GetU16(h + 12), 1);
  EXPECT_EQ(GetU16(h + 14), 32);
  EXPECT_EQ(GetU32(h + 16), 0u);
  EXPECT_EQ(GetU32(h + 20), 24u);
  for (int i = 24; i < 40; ++i) EXPECT_EQ(h[i], 0) << i;
  // First stored row = the picture's bottom row, fourth byte included.
  EXPECT_EQ(0, std::memcmp(h + 40, img.Row(1), 12));
  EXPECT_EQ(0, std::memcmp(h + 52, img.Row(0), 12));

  const std::vector<uint8_t> v5 = Copy(CF_DIBV5);
  ASSERT_EQ(v5.size(), 148u);
  EXPECT_EQ(GetU32(v5.data()), 124u);
  // Compression 3 is BI_BITFIELDS: the V5 header carries channel masks, and the one at 52 marks
  // the top byte as alpha.
  EXPECT_EQ(GetU32(v5.data() + 16), 3u);
  EXPECT_EQ(GetU32(v5.data() + 52), 0xFF000000u);
  EXPECT_EQ(0, std::memcmp(v5.data() + 124, dib.data() + 40, 24));

  // Both read back into the same picture.
  for (const auto* block : {&dib, &v5}) {
    ImageBGRA8 back;
    ASSERT_EQ(ReadDibBlock(block->data(), block->size(), &back), 1);
    ASSERT_EQ(back.width, 3);
    ASSERT_EQ(back.height, 2);
    EXPECT_EQ(0, std::memcmp(back.data, img.data, img.byteSize));
    back.Free();
  }
  img.Free();
}

TEST_F(ClipboardTest, BitmapBlocksPutAsPngAndForeignBmpRead) {
  ImageBGRA8 img = Pattern(5, 4, true);
  std::vector<uint8_t> dib;
  ASSERT_EQ(MakeDibBlock(img, 0, &dib), 1);
  ASSERT_EQ(PutClipboardData(CF_DIB, dib.data(), (uint32_t)dib.size()), 1);
  std::vector<uint8_t> png;
  ASSERT_EQ(board.Board().GetData("image/png", png, 1 << 20), 1);
  ImageBGRA8 decoded;
  ASSERT_EQ(DecodeImageMemory(png.data(), (uint32_t)png.size(), platform::kCodecPng, 100, &decoded), 1);
  EXPECT_EQ(0, std::memcmp(decoded.data, img.data, img.byteSize));
  decoded.Free();

  // A program that offers only BMP.
  std::vector<uint8_t> bmp;
  ASSERT_EQ(EncodeImageMemory(img, platform::kCodecBmp, {}, &bmp), 1);
  board.Offer("image/bmp", std::string(bmp.begin(), bmp.end()));
  EXPECT_EQ(GetClipboardDataSize(CF_DIB), 40u + 80u);
  const std::vector<uint8_t> fromBmp = Copy(CF_DIB);
  ImageBGRA8 back;
  ASSERT_EQ(ReadDibBlock(fromBmp.data(), fromBmp.size(), &back), 1);
  EXPECT_EQ(0, std::memcmp(back.data, img.data, img.byteSize));
  back.Free();
  img.Free();

  // Nothing of the kind: no size, no copy.
  board.Offer("text/plain", "x");
  EXPECT_EQ(GetClipboardDataSize(CF_DIB), 0u);
  EXPECT_TRUE(Copy(CF_DIB).empty());
  // The type alone is not enough: bytes that do not decode as PNG must give size 0 too. Offer()
  // replaces the earlier content.
  board.Offer("image/png", "not a png");
  EXPECT_EQ(GetClipboardDataSize(CF_DIB), 0u);
  EXPECT_TRUE(Copy(CF_DIBV5).empty());
}

TEST(ClipboardBlocks, BitmapReaderChecksEveryField) {
  // A 2 x 2, 24-bit, top-down block with padded rows (8 bytes each).
  std::vector<uint8_t> ok(40 + 16, 0);
  // Width 2 at 3 bytes is 6, padded to 8 per row. Height -2 marks the block as top-down, so the
  // first stored row is the picture's first, and the absent fourth byte is read as 255.
  PutU32(ok.data(), 40);
  PutU32(ok.data() + 4, 2);
  PutU32(ok.data() + 8, (uint32_t)-2);
  PutU16(ok.data() + 12, 1);
  PutU16(ok.data() + 14, 24);
  const uint8_t rows[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  std::memcpy(ok.data() + 40, rows, 16);
  ImageBGRA8 img;
  ASSERT_EQ(ReadDibBlock(ok.data(), ok.size(), &img), 1);
  const uint8_t want[16] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  EXPECT_EQ(0, std::memcmp(img.data, want, 16));

  // The member at is the byte offset of the header field that gets value, and size is how many
  // bytes the reader may see. The first case rewrites 40 unchanged and fails purely because 55
  // bytes are one short of 56. A thousand palette entries of 4 bytes would need 4000 bytes.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    size_t size;
  } cases[] = {
      {"pixels cut short", 0, 40, 40 + 15},
      {"header larger than the block", 0, 60, 50},
      {"header size unknown", 0, 12, ok.size()},
      {"zero width", 4, 0, ok.size()},
      {"width over the limit", 4, 20001, ok.size()},
      {"8 bits", 14, 8, ok.size()},
      {"compressed", 16, 1, ok.size()},
      {"palette entries beyond the block", 32, 1000, ok.size()},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = ok;
    // The bit count is 16 bits wide; a 32-bit write at 14 would also overwrite the compression
    // field at 16.
    if (c.at == 14) PutU16(bad.data() + 14, (uint16_t)c.value);
    else PutU32(bad.data() + c.at, c.value);
    // Copying the struct copies the pointer, so an equal pointer afterwards means that the failed
    // read neither cleared nor replaced it in img.
    ImageBGRA8 untouched = img;
    EXPECT_EQ(ReadDibBlock(bad.data(), std::min(bad.size(), c.size), &img), 0) << c.what;
    EXPECT_EQ(img.data, untouched.data) << c.what;
  }
  // Bit-field masks after a 44-byte header in a 44-byte block: the masks would lie past its end.
  std::vector<uint8_t> masksOutside(44, 0);
  PutU32(masksOutside.data(), 44);
  PutU32(masksOutside.data() + 4, 1);
  PutU32(masksOutside.data() + 8, 1);
  PutU16(masksOutside.data() + 12, 1);
  PutU16(masksOutside.data() + 14, 32);
  PutU32(masksOutside.data() + 16, 3);
  EXPECT_EQ(ReadDibBlock(masksOutside.data(), masksOutside.size(), &img), 0);
  img.Free();
}

TEST_F(ClipboardTest, TextTravelsAsUtf8AndComesBackAsUnicode) {
  const std::u16string text = u"Grüße €5 \U0001F600";
  // The length passed covers the tail, yet the text must stop at the first zero.
  std::u16string withZero = text + u'\0' + u"tail";
  ASSERT_EQ(PutClipboardData(CF_UNICODETEXT, withZero.data(), (uint32_t)withZero.size() * 2), 1);
  EXPECT_EQ(board.Text("UTF8_STRING"), platform::ToUtf8(text));
  EXPECT_EQ(board.Text("text/plain;charset=utf-8"), platform::ToUtf8(text));

  const std::vector<uint8_t> wide = Copy(CF_UNICODETEXT);
  // The text is 11 UTF-16 units, as the emoji takes two, so with the closing zero the block is 24
  // bytes.
  ASSERT_EQ(wide.size(), (text.size() + 1) * 2);
  std::u16string back;
  for (size_t i = 0; i + 2 < wide.size(); i += 2) back += (char16_t)GetU16(wide.data() + i);
  EXPECT_EQ(back, text);
  EXPECT_EQ(GetU16(wide.data() + wide.size() - 2), 0);
  EXPECT_EQ(GetClipboardDataSize(CF_UNICODETEXT), wide.size());

  // Older programs: Latin-1 STRING; and the 8-bit block is UTF-8.
  board.Offer("STRING", "caf\xE9");
  const std::vector<uint8_t> latin = Copy(CF_UNICODETEXT);
  // Four letters and a zero are five units, 10 bytes; offset 6 is the fourth letter.
  ASSERT_EQ(latin.size(), 10u);
  EXPECT_EQ(GetU16(latin.data() + 6), 0xE9);
  const std::vector<uint8_t> narrow = Copy(CF_TEXT);
  EXPECT_EQ(std::string(narrow.begin(), narrow.end()), std::string("caf\xC3\xA9") + '\0');

  board.Offer("image/png", "x");
  EXPECT_TRUE(Copy(CF_UNICODETEXT).empty());
  EXPECT_EQ(GetClipboardDataSize(CF_TEXT), 0u);
}

TEST_F(ClipboardTest, FileListsCarryCopyOrCut) {
  const std::vector<std::u16string> paths = {u"/photos/a b.jpg", u"/photos/€%#.png"};
  const std::u16string list = FileList(paths);
  // The last argument is 1 for copy and 0 for cut; the length counts UTF-16 units and includes the
  // closing zeros.
  ASSERT_EQ(PutClipboardFiles(list.data(), (uint32_t)list.size(), 1), 1);
  // Names become percent-encoded UTF-8 with the slashes kept. This type starts with the verb and
  // separates lines with a bare line feed, while text/uri-list has no verb and ends each line with
  // CR LF.
  EXPECT_EQ(board.Text("x-special/gnome-copied-files"),
            "copy\nfile:///photos/a%20b.jpg\nfile:///photos/%E2%82%AC%25%23.png");
  EXPECT_EQ(board.Text("text/uri-list"), "file:///photos/a%20b.jpg\r\nfile:///photos/%E2%82%AC%25%23.png\r\n");

  // The block has the fixed header, the names and the trailing zeros.
  const std::vector<uint8_t> block = Copy(CF_HDROP);
  ASSERT_EQ(block.size(), 20 + list.size() * 2 + 8);
  // The value at 0 says where the names begin, and a non-zero value at 16 says they are UTF-16.
  EXPECT_EQ(GetU32(block.data()), 20u);
  EXPECT_EQ(GetU32(block.data() + 4), 0u);
  EXPECT_EQ(GetU32(block.data() + 16), 2u);
  EXPECT_EQ(0, std::memcmp(block.data() + 20, list.data(), list.size() * 2));
  for (size_t i = block.size() - 8; i < block.size(); ++i) EXPECT_EQ(block[i], 0);
  const std::vector<uint8_t> effect = Copy(CF_PREFERRED_DROP_EFFECT);
  ASSERT_EQ(effect.size(), 4u);
  EXPECT_EQ(GetU32(effect.data()), DROPEFFECT_COPY);

  ASSERT_EQ(PutClipboardFiles(list.data(), (uint32_t)list.size(), 0), 1);
  EXPECT_EQ(board.Text("x-special/gnome-copied-files").substr(0, 4), "cut\n");
  EXPECT_EQ(GetU32(Copy(CF_PREFERRED_DROP_EFFECT).data()), DROPEFFECT_MOVE);

  // A plain URI list says nothing about cutting.
  board.Offer("text/uri-list", "# comment\r\nfile:///x/y.jpg\r\n");
  EXPECT_TRUE(Copy(CF_PREFERRED_DROP_EFFECT).empty());
  std::vector<std::u16string> read;
  const std::vector<uint8_t> plain = Copy(CF_HDROP);
  ASSERT_EQ(ReadDropFilesBlock(plain.data(), plain.size(), &read), 1);
  EXPECT_EQ(read, std::vector<std::u16string>{u"/x/y.jpg"});
}

TEST(ClipboardBlocks, FileListReaderFollowsTheWideFlagAndTheBlockEnd) {
  // Writes the names at byte 20 whatever offset is claimed, so the header can contradict the
  // block. Bodies are given with a length because they contain zeros, at which a plain literal
  // would be cut off.
  auto block = [](uint32_t offset, uint32_t wide, const std::string& body) {
    std::vector<uint8_t> b(20 + body.size(), 0);
    PutU32(b.data(), offset);
    PutU32(b.data() + 16, wide);
    std::memcpy(b.data() + 20, body.data(), body.size());
    return b;
  };
  std::vector<std::u16string> names;
  // 8-bit names are UTF-8 here.
  std::vector<uint8_t> narrow = block(20, 0, std::string("/a/\xC3\xA9.jpg\0/b\0\0", 14));
  ASSERT_EQ(ReadDropFilesBlock(narrow.data(), narrow.size(), &names), 1);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"/a/é.jpg", u"/b"}));
  // Wide names, read as UTF-16 units.
  std::vector<uint8_t> wide = block(20, 1, std::string("/\0x\0\0\0\0\0", 8));
  ASSERT_EQ(ReadDropFilesBlock(wide.data(), wide.size(), &names), 1);
  EXPECT_EQ(names, std::vector<std::u16string>{u"/x"});

  // The odd-byte case has 7 bytes: '/', 'x', a zero unit and half of the closing one. Offset 40
  // lies past a block of 24 bytes, offset 4 points into the 20-byte header, and 19 bytes cannot
  // hold a header at all.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } bad[] = {
      {"no closing empty name", block(20, 0, std::string("/a\0/b", 5))},
      {"name runs to the end", block(20, 1, std::string("/\0x\0", 4))},
      {"odd byte at the end of a wide list", block(20, 1, std::string("/\0x\0\0\0\0", 7))},
      {"offset past the block", block(40, 0, std::string("/a\0\0", 4))},
      {"offset inside the header", block(4, 0, std::string("/a\0\0", 4))},
      {"short header", std::vector<uint8_t>(19, 0)},
  };
  for (const auto& c : bad) {
    // A refused block must leave the caller's list as it was rather than emptied or half filled.
    names = {u"kept"};
    EXPECT_EQ(ReadDropFilesBlock(c.bytes.data(), c.bytes.size(), &names), 0) << c.what;
    EXPECT_EQ(names, std::vector<std::u16string>{u"kept"}) << c.what;
  }

  // A list put as a block counts as copied.
  HeadlessClipboardScope board;
  ASSERT_EQ(PutClipboardData(CF_HDROP, narrow.data(), (uint32_t)narrow.size()), 1);
  EXPECT_EQ(board.Text("x-special/gnome-copied-files"), "copy\nfile:///a/%C3%A9.jpg\nfile:///b");
  std::vector<uint8_t> broken = block(20, 0, std::string("/a", 2));
  EXPECT_EQ(PutClipboardData(CF_HDROP, broken.data(), (uint32_t)broken.size()), 0);
}

class PasteTest : public ClipboardTest {
 protected:
  void SetUp() override {
    from = dir / u"from";
    to = dir / u"to";
    ASSERT_TRUE(platform::CreateDirectories(from));
    ASSERT_TRUE(platform::CreateDirectories(to));
    WriteFile(from + u"/one.jpg", "first");
    WriteFile(from + u"/two.jpg", "second");
    list = FileList({from + u"/one.jpg", from + u"/two.jpg"});
  }
  ScratchDir dir;
  std::u16string from, to, list;
};

TEST_F(PasteTest, CutThenPasteMovesAndEmptiesTheClipboard) {
  ASSERT_EQ(PutClipboardFiles(list.data(), (uint32_t)list.size(), 0), 1);
  std::vector<std::u16string> notPasted;
  // The result counts the pasted items. The extra zero must not matter, as the folder name ends at
  // the first one.
  EXPECT_EQ(PasteClipboardFiles((to + u'\0').c_str(), &notPasted), 2);
  EXPECT_TRUE(notPasted.empty());
  EXPECT_EQ(ReadFile(to + u"/one.jpg"), "first");
  EXPECT_EQ(ReadFile(to + u"/two.jpg"), "second");
  EXPECT_FALSE(platform::Exists(from + u"/one.jpg"));
  EXPECT_FALSE(platform::Exists(from + u"/two.jpg"));
  // A completed move leaves the listed paths stale, so the clipboard is emptied; a copy keeps its
  // list, as the next test shows.
  EXPECT_TRUE(board.Types().empty());
  EXPECT_EQ(GetClipboardDataSize(CF_HDROP), 0u);
  // Nothing left to paste: nothing happens.
  EXPECT_EQ(PasteClipboardFiles(to.c_str()), -1);
}

TEST_F(PasteTest, CopyThenPasteCopiesAndKeepsTheClipboard) {
  ASSERT_EQ(PutClipboardFiles(list.data(), (uint32_t)list.size(), 1), 1);
  EXPECT_EQ(PasteClipboardFiles(to.c_str()), 2);
  EXPECT_EQ(ReadFile(to + u"/one.jpg"), "first");
  EXPECT_EQ(ReadFile(from + u"/one.jpg"), "first");
  EXPECT_EQ(ReadFile(from + u"/two.jpg"), "second");
  EXPECT_NE(GetClipboardDataSize(CF_HDROP), 0u);

  // Again into a second folder: the list is still there.
  const std::u16string other = dir / u"other";
  ASSERT_TRUE(platform::CreateDirectories(other));
  EXPECT_EQ(PasteClipboardFiles(other.c_str()), 2);
  EXPECT_EQ(ReadFile(other + u"/two.jpg"), "second");
}

TEST_F(PasteTest, ExistingFilesAreNeverReplaced) {
  // Copy runs first because the cut takes one.jpg out of the source folder; after the loop it is
  // written again for the last check.
  for (int copy : {1, 0}) {
    const std::u16string target = dir / (copy ? u"copyto" : u"moveto");
    ASSERT_TRUE(platform::CreateDirectories(target));
    WriteFile(target + u"/two.jpg", "keep me");
    ASSERT_EQ(PutClipboardFiles(list.data(), (uint32_t)list.size(), copy), 1);
    std::vector<std::u16string> notPasted;
    EXPECT_EQ(PasteClipboardFiles(target.c_str(), &notPasted), 1) << copy;
    // The name already in use is skipped and reported by its source path, while the other file
    // still goes through.
    EXPECT_EQ(notPasted, std::vector<std::u16string>{from + u"/two.jpg"}) << copy;
    EXPECT_EQ(ReadFile(target + u"/two.jpg"), "keep me");
    EXPECT_EQ(ReadFile(target + u"/one.jpg"), "first");
    EXPECT_EQ(ReadFile(from + u"/two.jpg"), "second");
    // A move that left a file behind keeps the list for another try.
    EXPECT_NE(GetClipboardDataSize(CF_HDROP), 0u) << copy;
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::ListDirectory(target, entries));
    EXPECT_EQ(entries.size(), 2u) << "no temporary file is left behind";
  }
  // Pasting into the folder the files are in copies nothing.
  WriteFile(from + u"/one.jpg", "first");
  ASSERT_EQ(PutClipboardFiles(list.data(), (uint32_t)list.size(), 1), 1);
  // 0 rather than -1: there is a list, but none of its files was pasted.
  EXPECT_EQ(PasteClipboardFiles(from.c_str()), 0);
  EXPECT_EQ(ReadFile(from + u"/one.jpg"), "first");
}

TEST_F(PasteTest, ForeignListsAndFolders) {
  // A file manager's cut of a folder and a file.
  ASSERT_TRUE(platform::CreateDirectories(from + u"/sub/deep"));
  WriteFile(from + u"/sub/deep/x.txt", "deep");
  // An empty host and localhost both name this machine. The folder moves with its contents and
  // counts as one item, so the result is 2.
  board.Offer("x-special/gnome-copied-files", "cut\nfile://" + platform::ToUtf8(from) + "/sub\nfile://localhost" +
                                                  platform::ToUtf8(from) + "/one.jpg");
  EXPECT_EQ(PasteClipboardFiles(to.c_str()), 2);
  EXPECT_EQ(ReadFile(to + u"/sub/deep/x.txt"), "deep");
  EXPECT_EQ(ReadFile(to + u"/one.jpg"), "first");
  EXPECT_FALSE(platform::Exists(from + u"/sub"));
  EXPECT_TRUE(board.Types().empty());

  // Without a drop effect the files are copied.
  board.Offer("text/uri-list", "file://" + platform::ToUtf8(from) + "/two.jpg\r\n");
  const std::u16string other = dir / u"other";
  ASSERT_TRUE(platform::CreateDirectories(other));
  EXPECT_EQ(PasteClipboardFiles(other.c_str()), 1);
  EXPECT_EQ(ReadFile(from + u"/two.jpg"), "second");
  EXPECT_EQ(ReadFile(other + u"/two.jpg"), "second");

  // Text on the clipboard: nothing happens and the text stays.
  board.Offer("UTF8_STRING", "hello");
  // -1 means no file list was found; unlike a finished move, this must not clear the board.
  EXPECT_EQ(PasteClipboardFiles(other.c_str()), -1);
  EXPECT_EQ(board.Text("UTF8_STRING"), "hello");
}

}  // namespace
