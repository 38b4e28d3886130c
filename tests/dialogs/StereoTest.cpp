// The stereo pair dialog and the MPO writer: alignment, overlap crop, swap, preview, and the
// file that other readers (exiftool, ImageMagick) take apart again.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "core/ImageCodec.h"
#include "dialogs/Merge3DDlg.h"
#include "dialogs/MpoWriter.h"
#include "platform/Text.h"
#include "ui/Screenshot.h"

namespace {

using namespace filtertest;

// Smooth random texture, so that block matching has one clear answer.
void Texture(ImageBGRA8& img, int32_t w, int32_t h, uint32_t seed) {
  // ASSERT_EQ needs a void function and returns from this helper alone, so after a failed Create
  // the calling test still runs on.
  ASSERT_EQ(img.Create(w, h), 1);
  // One cell of three channels per 4x4 pixels, with two spare cells each way so that sizes not
  // divisible by 4 stay inside: height 151 gives y / 4 up to 37 and 39 rows.
  std::vector<uint8_t> coarse((size_t)(w / 4 + 2) * (h / 4 + 2) * 3);
  uint32_t s = seed;
  for (auto& v : coarse) {
    // Unsigned wraparound is the modulus here, so a seed gives the same picture in each run. The
    // top byte is taken because the low bits of such a generator repeat quickly.
    s = s * 1664525u + 1013904223u;
    v = (uint8_t)(s >> 24);
  }
  const int32_t cw = w / 4 + 2;
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      uint8_t* p = img.Pixel(x, y);
      for (int c = 0; c < 3; c++) {
        s = s * 1664525u + 1013904223u;
        // Three parts cell colour to one part fresh noise: cell 200 and noise 100 give 175. The
        // peak is (255 * 3 + 255) / 4 = 255, so the cast loses nothing.
        p[c] = (uint8_t)((coarse[((size_t)(y / 4) * cw + x / 4) * 3 + c] * 3 + (s >> 24)) / 4);
      }
      p[3] = 255;
    }
}

// |right| holds |left|'s content moved by (dx, dy); uncovered pixels get other texture.
void Shifted(const ImageBGRA8& left, ImageBGRA8& right, int32_t dx, int32_t dy) {
  // The filler goes in first, sized like |left|, and the copy below overwrites what the move
  // covers. Its own seed keeps the uncovered strip from matching |left| by chance.
  Texture(right, left.width, left.height, 99);
  for (int32_t y = 0; y < left.height; y++)
    for (int32_t x = 0; x < left.width; x++) {
      // With (12, -5), left pixel (0, 5) lands on right pixel (12, 0), and left rows 0 to 4 fall
      // off the top.
      const int32_t tx = x + dx, ty = y + dy;
      if (tx >= 0 && ty >= 0 && tx < left.width && ty < left.height) std::memcpy(right.Pixel(tx, ty), left.Pixel(x, y), 4);
    }
}

// The alignment as one thread scans it, straight from its description.
int SerialScan(const ImageBGRA8& l, const ImageBGRA8& r, RECT b, int32_t s, int32_t step, int32_t* bx, int32_t* by) {
  const int32_t w = l.width, h = l.height, bw = b.right - b.left, bh = b.bottom - b.top;
  // The sum is kept in 64 bits so it can't overflow, but a candidate must still cost less than
  // INT32_MAX to be accepted.
  int64_t best = INT32_MAX;
  int found = 0;
  // Both upper bounds are exclusive. For the block {140, 100, 160, 120} in a 160x120 picture with
  // radius 30, rows run from 70 to 99 and columns from 110 to 139, so the block's own place is not
  // a candidate.
  for (int32_t i = std::max(0, b.top - s); i < std::min(b.top + s, h - bh); i++)
    for (int32_t j = std::max(0, b.left - s); j < std::min(b.left + s, w - bw); j++) {
      int64_t cost = 0;
      for (int32_t k = 0; k < bh; k += step)
        for (int32_t m = 0; m < bw; m += step)
          for (int c = 0; c < 3; c++) cost += std::abs(l.Pixel(b.left + m, b.top + k)[c] - r.Pixel(j + m, i + k)[c]);
      // The strict comparison keeps the earliest candidate in row order on a tie. A parallel scan
      // has to merge its parts by that same order to agree.
      if (cost < best) best = cost, *bx = j, *by = i, found = 1;
    }
  return found;
}

// Replaces the save dialog and, if wanted, the template file. An empty |answer| acts as a cancel
// and leaves |path| untouched; an empty |templatePath| falls back to the real one.
class TestStereoDlg : public C3DMergeDlg {
 public:
  int AskOutputPath(std::u16string* path) override {
    asked++;
    if (answer.empty()) return 0;
    *path = answer;
    return 1;
  }
  std::u16string TemplatePath() override { return templatePath.empty() ? C3DMergeDlg::TemplatePath() : templatePath; }
  std::u16string answer, templatePath;
  int asked = 0;
};

// The handler is a plain function pointer without a context argument, so the texts are kept in a
// static list. It outlives a single test, which is why SetUp clears it.
struct Messages {
  static int Show(const char16_t* text, int, int) {
    shown.push_back(text ? text : u"");
    return 1;
  }
  static inline std::vector<std::u16string> shown;
};

class StereoTest : public FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    Messages::shown.clear();
    SetAppShowMessageHandler(&Messages::Show);
  }
  void TearDown() override {
    // The handler is taken out before the base fixture is torn down, so later messages no longer
    // land in this list.
    SetAppShowMessageHandler(nullptr);
    FilterFixture::TearDown();
  }
  std::string Out(const char* name) { return (root / name).string(); }
  // A file that can't be opened gives an empty vector, so callers check the size before they index
  // into it.
  static std::vector<uint8_t> Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // Reads a little-endian value. The top byte is cast before the shift because a promoted int
  // would run into its sign bit from 0x80 up.
  static uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
  // Collects standard output until the pipe ends and drops the exit status. A command that can't
  // start gives an empty string, which then fails the caller's comparison.
  static std::string Run(const std::string& command) {
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (!f) return out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    pclose(f);
    return out;
  }
};

TEST_F(StereoTest, TheParallelScanFindsTheOneThreadWinnerTiesIncluded) {
  ImageBGRA8 a, b, flat;
  Texture(a, 160, 120, 1);
  Shifted(a, b, 3, -2);
  ASSERT_EQ(flat.Create(160, 120), 1);
  std::memset(flat.data, 128, flat.byteSize);
  // In the first case the block at (70, 50) reappears at (73, 48) with cost 0. In the flat pair
  // each candidate costs 0, so the winner is the first one tried, (50, 30).
  const struct {
    const ImageBGRA8 *l, *r;
    RECT block;
    int32_t radius, step;
  } cases[] = {
      {&a, &b, {70, 50, 90, 70}, 10, 1},
      {&a, &b, {0, 0, 17, 9}, 12, 3},       // at the corner: candidates cut at 0
      {&a, &b, {140, 100, 160, 120}, 30, 2},  // at the far corner
      {&flat, &flat, {60, 40, 80, 60}, 10, 1},  // every candidate ties: the first wins
      {&a, &flat, {30, 30, 38, 34}, 7, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block.left);
    // The start values differ on purpose: if both scans reported no winner, the flags would agree
    // but the positions would not, so each case must really find a match.
    int32_t x1 = -1, y1 = -1, x2 = -2, y2 = -2;
    const int f1 = StereoAlignScan(*c.l, *c.r, c.block, c.radius, c.step, &x1, &y1);
    const int f2 = SerialScan(*c.l, *c.r, c.block, c.radius, c.step, &x2, &y2);
    ASSERT_EQ(f1, f2);
    EXPECT_EQ(x1, x2);
    EXPECT_EQ(y1, y2);
  }
  int32_t x, y;
  EXPECT_EQ(StereoAlignScan(a, b, RECT{-1, 0, 10, 10}, 5, 1, &x, &y), 0) << "a block outside the picture";
  a.Free(), b.Free(), flat.Free();
}

TEST_F(StereoTest, AShiftedPairAlignsCropsAndSwaps) {
  ImageBGRA8 left, right;
  Texture(left, 4000, 3000, 5);
  Shifted(left, right, 12, -5);
  TestStereoDlg dlg;
  // SetPair also runs the alignment, as the offset is checked below without a call to Align.
  ASSERT_EQ(dlg.SetPair(left, right), 1);
  EXPECT_EQ(dlg.m_nBlockHalf, 20);
  EXPECT_EQ(dlg.SearchRadius(), 250);
  EXPECT_EQ(dlg.SampleStep(), 1);
  // The block is centred: 4000 / 2 - 20 = 1980 on the left and 3000 / 2 + 20 = 1520 at the bottom.
  EXPECT_EQ(dlg.m_rcBlock.left, 1980);
  EXPECT_EQ(dlg.m_rcBlock.bottom, 1520);
  EXPECT_EQ(dlg.m_offset.x, 12);
  EXPECT_EQ(dlg.m_offset.y, -5);
  ImageRect a, b;
  dlg.OverlapRects(&a, &b);
  // The shift costs 12 columns and 5 rows, leaving 3988 x 2995. The left eye loses its right
  // columns and top rows, the right eye its left columns and bottom rows, so both crops show the
  // same content.
  EXPECT_EQ(a.right - a.left, 3988);
  EXPECT_EQ(a.bottom - a.top, 2995);
  EXPECT_EQ(a.left, 0);
  EXPECT_EQ(a.top, 5);
  EXPECT_EQ(b.left, 12);
  EXPECT_EQ(b.top, 0);
  // The swap exchanges the eyes and negates the offset; aligning again agrees.
  SpriteMessage swap{};
  swap.id = SM_PANEL_ITEM_CLICKED;
  swap.wParam = kMerge3DSwap;
  swap.sender = &dlg.m_toolBar;
  // The message goes straight to OnNotify with the toolbar as sender, which takes the path of a
  // button click without needing a window.
  dlg.OnNotify(swap);
  EXPECT_EQ(dlg.m_pLeft, &dlg.m_pictures[1]);
  EXPECT_EQ(dlg.m_offset.x, -12);
  EXPECT_EQ(dlg.m_offset.y, 5);
  // Align measures the offset anew from the pixels. Had the swap negated the numbers without
  // exchanging the eyes, this would bring back (12, -5).
  dlg.Align();
  EXPECT_EQ(dlg.m_offset.x, -12);
  EXPECT_EQ(dlg.m_offset.y, 5);
  left.Free(), right.Free();
}

TEST_F(StereoTest, ThePreviewIsAnAnaglyphOrTwoHalvesAndAClickAlignsOnThePoint) {
  ImageBGRA8 left, right;
  Texture(left, 600, 400, 7);
  Shifted(left, right, 6, 4);
  TestStereoDlg dlg;
  RECT r{};
  ASSERT_EQ(dlg.Create(kMerge3DTemplate, &r), 1);
  ASSERT_EQ(dlg.SetPair(left, right), 1);
  ASSERT_EQ(dlg.OnInitDialog(), 1);
  EXPECT_EQ(dlg.m_nMode, 1);
  EXPECT_EQ(dlg.m_toolBar.FindItem(kMerge3DAnaglyph)->checked.load(), 1);
  ASSERT_FALSE(dlg.m_composite.IsEmpty());
  const RECT shown = dlg.m_rcShown;
  EXPECT_EQ(dlg.m_composite.width, shown.right - shown.left);
  // Anaglyph: red from the left eye, blue from the right, green mostly the right's.
  ImageBGRA8 l, rr;
  ImageRect a, b;
  dlg.OverlapRects(&a, &b);
  // Each eye's overlap is resampled to the composite's size with the same mode, 3, as the colours
  // below are compared exactly, not within a tolerance.
  ASSERT_EQ(left.ResampleTo(&l, dlg.m_composite.width, dlg.m_composite.height, 3, &a), 1);
  ASSERT_EQ(right.ResampleTo(&rr, dlg.m_composite.width, dlg.m_composite.height, 3, &b), 1);
  for (POINT p : {POINT{0, 0}, POINT{17, 23}, POINT{dlg.m_composite.width - 1, dlg.m_composite.height - 1}}) {
    const uint8_t* c = dlg.m_composite.Pixel(p.x, p.y);
    EXPECT_EQ(c[2], l.Pixel(p.x, p.y)[2]);
    EXPECT_EQ(c[0], rr.Pixel(p.x, p.y)[0]);
    // Pixels are stored blue, green, red, alpha. Green takes seven eighths from the right eye,
    // rounded down: right 100 and left 60 give 760 >> 3 = 95.
    EXPECT_EQ(c[1], (7 * rr.Pixel(p.x, p.y)[1] + l.Pixel(p.x, p.y)[1]) >> 3);
    EXPECT_EQ(c[3], 255);
  }
  l.Free(), rr.Free();
  // Side by side: twice as wide, clicks map onto the left half.
  SpriteMessage m{};
  m.id = SM_PANEL_ITEM_CLICKED;
  m.wParam = kMerge3DSideBySide;
  m.sender = &dlg.m_toolBar;
  dlg.OnNotify(m);
  EXPECT_EQ(dlg.m_nMode, 0);
  EXPECT_EQ(dlg.m_toolBar.FindItem(kMerge3DSideBySide)->checked.load(), 1);
  EXPECT_EQ(dlg.m_toolBar.FindItem(kMerge3DAnaglyph)->checked.load(), 0);
  EXPECT_EQ(dlg.m_composite.width, 2 * (dlg.m_rcShown.right - dlg.m_rcShown.left));
  // A click in the middle of the left half aligns on a block around that point.
  const RECT s = dlg.m_rcShown;
  // The point lies off the centre, so a handler that ignored the click and reused the central
  // block would be noticed.
  const POINT click{(s.left + s.right) / 2 + 7, (s.top + s.bottom) / 2 - 9};
  dlg.OnLButtonDown(click, platform::MK_LBUTTON);
  // Maps the click from the shown rectangle to source pixels, multiplying before the integer
  // division to keep precision. The shift is uniform, so a block at this point must still give (6,
  // 4).
  const int32_t px = dlg.m_rcSource.left + (click.x - s.left) * (dlg.m_rcSource.right - dlg.m_rcSource.left) / (s.right - s.left);
  EXPECT_EQ((dlg.m_rcBlock.left + dlg.m_rcBlock.right) / 2, px);
  EXPECT_EQ(dlg.m_offset.x, 6);
  EXPECT_EQ(dlg.m_offset.y, 4);
  left.Free(), right.Free();
}

TEST_F(StereoTest, TheMpoFileHoldsBothCropsWhereItsIndexSays) {
  ImageBGRA8 left, right;
  Texture(left, 4000, 3000, 11);
  Shifted(left, right, 12, -5);
  TestStereoDlg dlg;
  ASSERT_EQ(dlg.SetPair(left, right), 1);
  // The sources are released before the write, so WriteMpo can't depend on these two images.
  left.Free(), right.Free();
  const std::string path = Out("pair.mpo");
  ASSERT_EQ(dlg.WriteMpo(platform::FromUtf8(path).c_str()), 1);
  const std::vector<uint8_t> f = Bytes(path);
  // Guards the fixed positions read below, the highest of which is byte 105.
  ASSERT_GT(f.size(), 200u);
  EXPECT_EQ(f[0], 0xFF);
  EXPECT_EQ(f[1], 0xD8);
  EXPECT_EQ(f[3], 0xE1) << "the JFIF head relabelled";
  ASSERT_EQ(std::memcmp(&f[24], "MPF", 4), 0) << "the index segment follows the 20-byte head";
  const uint32_t size1 = U32(&f[20 + 62]), size2 = U32(&f[20 + 78]), offset2 = U32(&f[20 + 82]);
  EXPECT_EQ(size1 + size2, f.size());
  // The index counts the second picture's offset from the byte after "MPF" and its zero, which is
  // byte 28 of the file. A stored offset of 1000 would mean file position 1028.
  EXPECT_EQ(offset2 + 28, size1);
  ASSERT_EQ(f[size1], 0xFF);
  EXPECT_EQ(f[size1 + 1], 0xD8);
  // Each part is decoded with its own start and length, so it has to be a complete JPEG by itself.
  for (uint32_t at : {0u, size1}) {
    ImageBGRA8 img;
    const uint32_t len = at == 0 ? size1 : size2;
    ASSERT_EQ(DecodeJpegMemory(f.data() + at, len, &img), 1) << at;
    EXPECT_EQ(img.width, 3988);
    EXPECT_EQ(img.height, 2995);
    img.Free();
  }
  // Other readers agree.
  if (std::system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
  // Without the tool the test ends as skipped before this point, though a check that failed
  // earlier still counts as a failure.
  const std::string starts = Run("exiftool -s3 -G3 -MPImageStart -MPImageLength '" + path + "' 2>&1");
  EXPECT_NE(starts.find(std::to_string(size1)), std::string::npos) << starts;
  EXPECT_NE(starts.find(std::to_string(size2)), std::string::npos) << starts;
  EXPECT_EQ(Run("exiftool -s3 -NumberOfImages '" + path + "'"), "2\n");
  const std::string second = Out("second.jpg");
  // The status is ignored here; a failed extraction shows up when identify can't report the size
  // of the second picture.
  std::system(("exiftool -b -MPImage2 '" + path + "' > '" + second + "'").c_str());
  if (std::system("command -v identify >/dev/null 2>&1") != 0) GTEST_SKIP() << "identify is not installed";
  EXPECT_EQ(Run("identify -format '%w x %h' '" + second + "'"), "3988 x 2995");
  EXPECT_EQ(Run("identify -format '%w x %h' '" + path + "[0]'"), "3988 x 2995");
}

TEST_F(StereoTest, ABrokenTemplateOrStreamWritesNothing) {
  std::vector<uint8_t> j1, j2, out;
  ImageBGRA8 img;
  Texture(img, 64, 48, 3);
  ASSERT_EQ(EncodeRegionJpeg(img, ImageRect{0, 0, 64, 48}, &j1), 1);
  ASSERT_EQ(EncodeRegionJpeg(img, ImageRect{8, 8, 40, 40}, &j2), 1);
  EXPECT_EQ(EncodeRegionJpeg(img, ImageRect{8, 8, 80, 40}, &out), 0) << "outside the picture";
  const std::vector<uint8_t> good = Bytes(QV_BIN_DIR "/basic/mpoApp2.dat");
  ASSERT_GT(good.size(), 90u);
  // The good inputs must succeed first, so that each failure below comes from its one changed
  // input. This also fills |out|, which lets the later empty check show that a failed build clears
  // it.
  ASSERT_EQ(BuildMpo(j1, j2, good.data(), good.size(), &out), 1);
  // The template without its second segment: no second 0xFF.
  std::vector<uint8_t> one(good.begin(), good.begin() + 90);
  EXPECT_EQ(BuildMpo(j1, j2, one.data(), one.size(), &out), 0);
  EXPECT_TRUE(out.empty());
  // A stream without the 16-length JFIF head, and one without a quantisation table.
  std::vector<uint8_t> noJfif = j1;
  // Byte 5 is the low byte of the JFIF segment's length, after two bytes each for the start
  // marker, the segment marker and the high half.
  noJfif[5] = 17;
  EXPECT_EQ(BuildMpo(noJfif, j2, good.data(), good.size(), &out), 0);
  // The first 20 bytes keep the start marker and the whole JFIF head valid, so the rejection comes
  // from the zeros after it, which hold no table.
  std::vector<uint8_t> noTable(j1.begin(), j1.begin() + 20);
  noTable.resize(64, 0);
  EXPECT_EQ(BuildMpo(j1, noTable, good.data(), good.size(), &out), 0);

  // Through the dialog: no file appears, and an existing one stays as it was.
  TestStereoDlg dlg;
  ASSERT_EQ(dlg.SetPair(img, img), 1);
  const std::string tmpl = Out("one.dat");
  {
    // The inner scope closes the stream, so the bytes are on disk before the dialog reads the
    // template.
    std::ofstream t(tmpl, std::ios::binary);
    t.write(reinterpret_cast<const char*>(one.data()), (std::streamsize)one.size());
  }
  dlg.templatePath = platform::FromUtf8(tmpl);
  const std::string target = Out("no.mpo");
  EXPECT_EQ(dlg.WriteMpo(platform::FromUtf8(target).c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(target));
  { std::ofstream(target) << "keep"; }
  EXPECT_EQ(dlg.WriteMpo(platform::FromUtf8(target).c_str()), 0);
  // Four bytes is the length of "keep": the failed write must not have truncated the file already
  // there.
  EXPECT_EQ(Bytes(target).size(), 4u);
  img.Free();
}

TEST_F(StereoTest, SavingClosesWithOneAFailedWriteSaysSoAndStaysOpen) {
  ImageBGRA8 img;
  Texture(img, 64, 48, 3);
  {
    TestStereoDlg dlg;
    ASSERT_EQ(dlg.SetPair(img, img), 1);
    dlg.OnOK();  // the save dialog is cancelled
    EXPECT_EQ(dlg.asked, 1);
    EXPECT_EQ(dlg.m_result.load(), 1);
    EXPECT_TRUE(Messages::shown.empty());
  }
  {
    TestStereoDlg dlg;
    ASSERT_EQ(dlg.SetPair(img, img), 1);
    // The folder doesn't exist, so the file can't be created. The same dialog is then given a good
    // path, which shows that a failure leaves it usable.
    dlg.answer = platform::FromUtf8(Out("missing-folder/x.mpo"));
    dlg.OnOK();
    EXPECT_EQ(dlg.m_result.load(), 0);
    ASSERT_EQ(Messages::shown.size(), 1u);
    EXPECT_EQ(Messages::shown[0], std::u16string(LookupString(u"unexpect")));
    dlg.answer = platform::FromUtf8(Out("ok.mpo"));
    dlg.OnOK();
    EXPECT_EQ(dlg.m_result.load(), 1);
    EXPECT_TRUE(std::filesystem::exists(Out("ok.mpo")));
  }
  img.Free();
}

TEST_F(StereoTest, ThePairLoadsFromFilesOfOneSizeOnly) {
  ImageBGRA8 a, b;
  Texture(a, 200, 150, 1);
  Texture(b, 200, 151, 2);
  const std::string pa = Out("left.jpg"), pb = Out("right.png"), pc = Out("other.png");
  // The left file is lossy and the right one holds the same picture exactly, so the alignment has
  // to find offset 0 in spite of small colour differences.
  ASSERT_EQ(SaveJpegFile(platform::FromUtf8(pa).c_str(), a, 95), 1);
  ASSERT_EQ(a.SaveFile(platform::FromUtf8(pb).c_str(), 0), 1);
  ASSERT_EQ(b.SaveFile(platform::FromUtf8(pc).c_str(), 0), 1);
  TestStereoDlg dlg;
  // The heights differ by one row, 150 against 151, which is enough to refuse the pair. Both
  // refusals come before the good load on the same dialog, so they must not block it.
  EXPECT_EQ(dlg.LoadPair(platform::FromUtf8(pa).c_str(), platform::FromUtf8(pc).c_str()), 0);
  EXPECT_EQ(dlg.LoadPair(platform::FromUtf8(pa).c_str(), platform::FromUtf8(Out("none.jpg")).c_str()), 0);
  ASSERT_EQ(dlg.LoadPair(platform::FromUtf8(pa).c_str(), platform::FromUtf8(pb).c_str()), 1);
  EXPECT_EQ(dlg.m_nBlockHalf, 4) << "at least 4";
  // The suggested output takes the left file's folder and name, with the extension changed to mpo.
  EXPECT_EQ(platform::ToUtf8(dlg.m_szOutput), Out("left.mpo"));
  EXPECT_EQ(dlg.m_offset.x, 0);
  EXPECT_EQ(dlg.m_offset.y, 0);
  a.Free(), b.Free();
}

}  // namespace
