/*
 * Saves pictures as one-layer PSD files and checks the result in two ways: at fixed byte offsets
 * for tiny pictures, and with a small parser that walks the whole file and demands that the
 * section lengths add up. Expected pixels come from the picture's own dithered 8-bit conversion,
 * with the merged planes matted over white. The builder of the layer block is also called
 * directly, to check its size and its zero bytes. The last test makes saves fail, one of them
 * halfway through, and counts what is left in the directory.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/PSDLayerSave.h"
#include "platform/Text.h"

namespace {

// path stays empty when mkdtemp fails, and the destructor then removes nothing. Count looks at the
// top level without descending, so a leftover beside the saved file is counted.
struct TestDir {
  std::string path;
  TestDir() {
    char tmpl[] = "/tmp/qvpsd.XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~TestDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::u16string File(const char* name) const { return platform::FromUtf8(path + "/" + name); }
  size_t Count() const {
    return (size_t)std::distance(std::filesystem::directory_iterator(path), std::filesystem::directory_iterator());
  }
};

// A file that cannot be opened gives an empty vector, which ReadPsd then rejects at the signature.
std::vector<uint8_t> ReadAll(const std::u16string& path) {
  std::ifstream in(platform::ToUtf8(path), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Big-endian reading that fails instead of running past the end.
struct Cursor {
  // Held by reference, so the bytes must outlive the cursor.
  const std::vector<uint8_t>& b;
  size_t pos = 0;
  bool ok = true;
  // ok is sticky: after the first short read the later ones fail as well and pos stays where it
  // is. ReadPsd can therefore chain reads and test ok at a few points only.
  bool Has(size_t n) { return ok = ok && pos + n <= b.size(); }
  // Takes at most 4 bytes; 00 00 01 2C gives 300. After a failure it returns 0, so a length that
  // could not be read skips nothing.
  uint32_t Be(int n) {
    if (!Has((size_t)n)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[pos++];
    return v;
  }
  std::string Text(size_t n) {
    if (!Has(n)) return {};
    std::string s(b.begin() + pos, b.begin() + pos + n);
    pos += n;
    return s;
  }
  std::vector<uint8_t> Bytes(size_t n) {
    if (!Has(n)) return {};
    std::vector<uint8_t> v(b.begin() + pos, b.begin() + pos + n);
    pos += n;
    return v;
  }
};

// Filled from front to back, so after a failed ReadPsd the fields behind the failure keep their
// defaults.
struct Psd {
  uint32_t width = 0, height = 0, channels = 0, depth = 0, mode = 0;
  int16_t layerCount = 0;
  uint32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<int16_t> channelIds;
  std::string blend, name;
  uint32_t opacity = 0, flags = 0;
  std::vector<uint8_t> ranges;
  std::vector<std::vector<uint8_t>> layerData;  // pixel bytes per channel, without code and pad
  std::vector<uint8_t> pads;                    // the byte after each channel's pixels when n is odd
  std::vector<std::vector<uint8_t>> merged;     // R, G, B, A planes
};

// Reads the file section by section, checking each section's length against what it holds.
bool ReadPsd(const std::vector<uint8_t>& bytes, Psd& f) {
  Cursor c{bytes};
  if (c.Text(4) != "8BPS" || c.Be(2) != 1) return false;
  c.Bytes(6);
  f.channels = c.Be(2), f.height = c.Be(4), f.width = c.Be(4), f.depth = c.Be(2), f.mode = c.Be(2);
  c.Bytes(c.Be(4));  // colour mode data
  c.Bytes(c.Be(4));  // image resources
  // Each length counts from just behind its own field. Both ends are computed before the content
  // is read, and the checks further down compare the position with them.
  const uint32_t sectionLength = c.Be(4);
  const size_t sectionEnd = c.pos + sectionLength;
  const uint32_t infoLength = c.Be(4);
  const size_t infoEnd = c.pos + infoLength;
  f.layerCount = (int16_t)c.Be(2);
  // -1 means one layer, the sign marking the merged image's extra channel as its transparency.
  // Other counts are rejected because the code below parses exactly one layer record.
  if (!c.ok || f.layerCount != -1) return false;
  f.top = c.Be(4), f.left = c.Be(4), f.bottom = c.Be(4), f.right = c.Be(4);
  const uint32_t nch = c.Be(2);
  std::vector<uint32_t> lengths;
  for (uint32_t k = 0; k < nch && c.ok; ++k) {
    f.channelIds.push_back((int16_t)c.Be(2));
    lengths.push_back(c.Be(4));
  }
  if (c.Text(4) != "8BIM") return false;
  f.blend = c.Text(4);
  f.opacity = c.Be(1);
  c.Be(1);
  f.flags = c.Be(1);
  c.Be(1);
  const uint32_t extra = c.Be(4);
  const size_t extraEnd = c.pos + extra;
  c.Bytes(c.Be(4));  // layer mask data
  f.ranges = c.Bytes(c.Be(4));
  const uint32_t nameLength = c.Be(1);
  f.name = c.Text(nameLength);
  if (!c.ok || c.pos > extraEnd) return false;
  // Jumps over the fill after the name. With the 5-letter name the extra data uses 4 + 44 + 1 + 5
  // = 54 of its 60 bytes, so 6 are skipped. The check above makes sure that this never moves
  // backwards.
  c.pos = extraEnd;
  const size_t n = (size_t)f.width * f.height;
  for (uint32_t k = 0; k < nch && c.ok; ++k) {
    // lengths[k] includes the 2-byte compression code. The lower bound also keeps the subtraction
    // for the pad bytes below from wrapping.
    if (c.Be(2) != 0 || lengths[k] < n + 2) return false;  // raw only
    f.layerData.push_back(c.Bytes(n));
    const std::vector<uint8_t> rest = c.Bytes(lengths[k] - 2 - n);
    for (uint8_t v : rest) f.pads.push_back(v);
  }
  // No gap or overrun is tolerated: the channel data must end exactly where the info length said,
  // and the empty global mask field exactly where the section length said.
  if (!c.ok || c.pos != infoEnd) return false;
  if (c.Be(4) != 0 || c.pos != sectionEnd) return false;  // global layer mask
  // The merged image has a single compression code in front of all its planes, while in the layer
  // each channel has its own.
  if (c.Be(2) != 0) return false;
  for (uint32_t k = 0; k < f.channels; ++k) f.merged.push_back(c.Bytes(n));
  return c.ok && c.pos == bytes.size();
}

void Picture(ImageBGRA16& img, int w, int h, bool opaque) {
  img.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      // The products wrap at 16 bits in wider pictures: x = 8 gives 72123 - 65536 = 6587. Without
      // opaque, alpha varies the same way and starts at 0 in the top-left corner.
      p[0] = (uint16_t)(x * 9000 + 123), p[1] = (uint16_t)(y * 7000 + 50), p[2] = (uint16_t)((x + y) * 4000);
      p[3] = opaque ? 0xFFFF : (uint16_t)((x * 3 + y * 5) * 3000);
    }
}

TEST(PsdLayerSave, FileSizesAndFieldOffsets) {
  struct Row {
    int w, h;
    size_t size;
    uint32_t b;
  };
  // b is the size of one layer channel: 2 code bytes, the pixels and a pad byte if their number is
  // odd, so 2 + 9 + 1 = 12 for 3 x 3. The file is 168 fixed bytes, four such channels and four
  // bare merged planes: 168 + 48 + 36 = 252.
  for (const Row& r : {Row{3, 3, 252, 12}, Row{2, 2, 208, 6}, Row{1, 1, 168 + 16 + 4, 4}}) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h);
    TestDir dir;
    ImageBGRA16 img;
    Picture(img, r.w, r.h, true);
    const std::u16string path = dir.File("out.psd");
    ASSERT_EQ(CPSDLayerSave::Save(path.c_str(), &img), 1);
    const std::vector<uint8_t> f = ReadAll(path);
    ASSERT_EQ(f.size(), r.size);

    auto be = [&](size_t at, int n) {
      uint32_t v = 0;
      for (int i = 0; i < n; ++i) v = v << 8 | f[at + i];
      return v;
    };
    const uint32_t b = r.b;
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "8BPS");
    // Up to 162 the offsets do not depend on the picture; from there the channels follow in steps
    // of b. The info length at 38 covers 42 to 162 + 4 * b, hence 120 + 4 * b. The section length
    // at 34 adds the info length field and the global mask length, 4 bytes each, hence 128 + 4 *
    // b.
    const struct {
      size_t at;
      int n;
      uint32_t value;
    } fields[] = {
        {4, 2, 1},        {6, 4, 0},          {10, 2, 0},         {12, 2, 4},    {14, 4, (uint32_t)r.h},
        {18, 4, (uint32_t)r.w}, {22, 2, 8},   {24, 2, 3},         {26, 4, 0},    {30, 4, 0},
        {34, 4, 128 + 4 * b}, {38, 4, 120 + 4 * b}, {42, 2, 0xFFFF}, {44, 4, 0}, {48, 4, 0},
        {52, 4, (uint32_t)r.h}, {56, 4, (uint32_t)r.w}, {60, 2, 4},
        {62, 2, 0xFFFF},  {64, 4, b},         {68, 2, 0},         {70, 4, b},    {74, 2, 1},
        {76, 4, b},       {80, 2, 2},         {82, 4, b},         {94, 1, 255},  {95, 1, 0},
        {96, 1, 0x20},    {97, 1, 0},         {98, 4, 60},        {102, 4, 0},   {106, 4, 40},
        {150, 1, 5},      {156, 4, 0},        {160, 2, 0},        {162, 2, 0},   {162 + b, 2, 0},
        {162 + 2 * b, 2, 0}, {162 + 3 * b, 2, 0}, {162 + 4 * b, 4, 0}, {166 + 4 * b, 2, 0},
    };
    for (const auto& fd : fields) EXPECT_EQ(be(fd.at, fd.n), fd.value) << "offset " << fd.at;
    EXPECT_EQ(std::string(f.begin() + 86, f.begin() + 94), "8BIMnorm");
    EXPECT_EQ(std::string(f.begin() + 151, f.begin() + 156), "Layer");
    // The 40 bytes of ranges from 110 on are ten equal words.
    for (int k = 0; k < 10; ++k) EXPECT_EQ(be(110 + 4 * k, 4), 0x0000FFFFu);
    img.Free();
  }
}

// The file read back section by section holds the picture's 8-bit conversion in the layer, and
// the same matted over white in the merged image.
TEST(PsdLayerSave, ReadBackGivesTheChannels) {
  for (bool opaque : {false, true}) {
    // 5 x 3 has an odd pixel count and needs pad bytes, 4 x 2 does not, and the 77100 pixels of
    // 300 x 257 no longer fit in 16 bits.
    for (const auto& size : {std::pair{5, 3}, std::pair{4, 2}, std::pair{300, 257}}) {
      SCOPED_TRACE(testing::Message() << size.first << "x" << size.second << (opaque ? " opaque" : ""));
      TestDir dir;
      ImageBGRA16 img, copy;
      Picture(img, size.first, size.second, opaque);
      copy.CopyFrom(&img);
      ImageBGRA8 want;
      // Save reduces the picture to 8 bits on its own, so this comparison needs dithering that
      // gives the same bytes each time for the same picture.
      ASSERT_EQ(img.ToBGRA8Dithered(&want), 1);
      const std::u16string path = dir.File("layer.psd");
      ASSERT_EQ(CPSDLayerSave::Save(path.c_str(), &img), 1);
      EXPECT_EQ(0, std::memcmp(img.data, copy.data, img.byteSize));  // the source is untouched

      Psd f;
      ASSERT_TRUE(ReadPsd(ReadAll(path), f));
      EXPECT_EQ(f.width, (uint32_t)size.first);
      EXPECT_EQ(f.height, (uint32_t)size.second);
      EXPECT_EQ(f.channels, 4u);
      EXPECT_EQ(f.depth, 8u);
      EXPECT_EQ(f.mode, 3u);
      EXPECT_EQ(f.bottom, f.height);
      EXPECT_EQ(f.right, f.width);
      EXPECT_EQ(f.channelIds, (std::vector<int16_t>{-1, 0, 1, 2}));
      EXPECT_EQ(f.blend, "norm");
      EXPECT_EQ(f.name, "Layer");
      for (uint8_t pad : f.pads) EXPECT_EQ(pad, 0);
      EXPECT_EQ(f.pads.size(), (size_t)(size.first * size.second % 2 ? 4 : 0));
      ASSERT_EQ(f.layerData.size(), 4u);
      ASSERT_EQ(f.merged.size(), 4u);
      // Byte index in a BGRA8 pixel of: layer transparency, red, green, blue; merged red, green,
      // blue, alpha.
      const int layerByte[4] = {3, 2, 1, 0}, mergedByte[4] = {2, 1, 0, 3};
      // Mismatches are counted and checked once; a broken large picture would otherwise report up
      // to several hundred thousand failures.
      int bad = 0;
      for (int y = 0; y < size.second; ++y)
        for (int x = 0; x < size.first; ++x) {
          const size_t i = (size_t)y * size.first + x;
          const uint8_t* p = want.Pixel(x, y);
          const int a = p[3];
          for (int k = 0; k < 4; ++k) {
            bad += f.layerData[k][i] != p[layerByte[k]];
            // Merged colour is matted over white; its alpha is the layer's.
            const int c = p[mergedByte[k]];
            // Adding 127 rounds to the nearest value: c = 100 with a = 128 gives (12800 + 32385 +
            // 127) / 255 = 177. Alpha 0 gives pure white and alpha 255 leaves c as it is.
            const int merged = k == 3 ? c : (c * a + 255 * (255 - a) + 127) / 255;
            bad += f.merged[k][i] != merged;
          }
          if (opaque) bad += (f.layerData[0][i] != 255) + (f.merged[3][i] != 255);
        }
      EXPECT_EQ(bad, 0);
      img.Free(), copy.Free(), want.Free();
    }
  }
}

TEST(PsdLayerSave, LayerSectionBlockHasRoomForTheMergedPlanes) {
  ImageBGRA16 img;
  Picture(img, 3, 3, false);
  ImageBGRA8 px;
  ASSERT_EQ(img.ToBGRA8Dithered(&px), 1);
  uint32_t length = 0;
  // The block begins with the info length, which stands at offset 38 of the file, so the first
  // pixel byte at 164 is block[126]. length ends behind the channels: 124 + 4 * 12 = 172.
  std::unique_ptr<uint8_t[]> block = CPSDLayerSave::WriteLayerSection(&px, &length);
  ASSERT_TRUE(block);
  EXPECT_EQ(length, 124u + 48u);
  EXPECT_EQ(block[126], px.Pixel(0, 0)[3]);        // first transparency byte
  EXPECT_EQ(block[126 + 12 + 8], px.Pixel(2, 2)[2]);  // last red byte
  EXPECT_EQ(block[126 + 12 + 9], 0);                // red's pad byte
  ImageBGRA8 none;
  EXPECT_FALSE(CPSDLayerSave::WriteLayerSection(&none, &length));
  img.Free(), px.Free();
}

// Everything outside the four planes (header gaps, compression codes, pad bytes, the spare
// tail) is zero, also when the memory handed out held other bytes before.
TEST(PsdLayerSave, LayerSectionBlockIsZeroOutsideThePlanes) {
  for (auto [w, h] : {std::pair{3, 3}, {4, 2}, {31, 17}}) {
    // size must match what WriteLayerSection allocates, because the loop below reads up to it. For
    // 3 x 3, n is 9, b is 12 and size is 410, so the channels end at 172 and 238 spare bytes
    // follow.
    const size_t n = (size_t)w * h, b = n + 2 + (n % 2), size = n * 4 + 374;
    {
      // Freed just before the call and of the same size, so the allocator is likely to hand this
      // memory out again with its old bytes.
      std::unique_ptr<uint8_t[]> dirty(new uint8_t[size]);
      std::memset(dirty.get(), 0xAB, size);
    }
    ImageBGRA8 px;
    px.Create(w, h);
    std::memset(px.data, 0xFF, px.byteSize);
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> block = CPSDLayerSave::WriteLayerSection(&px, &length);
    ASSERT_TRUE(block);
    for (size_t i = 124; i < size; ++i) {
      // Within each step of b, the first 2 bytes are the code and those from 2 + n on are padding.
      // For 3 x 3 that makes 124 and 125 code, 126 to 134 pixels and 135 the pad.
      const bool inPlane = i < 124 + 4 * b && (i - 124) % b >= 2 && (i - 124) % b < 2 + n;
      ASSERT_EQ(block[i], inPlane ? 0xFF : 0) << w << "x" << h << " offset " << i;
    }
    px.Free();
  }
}

TEST(PsdLayerSave, FailuresLeaveNoFile) {
  TestDir dir;
  ImageBGRA16 empty, img;
  Picture(img, 64, 64, false);
  EXPECT_EQ(CPSDLayerSave::Save(dir.File("empty.psd").c_str(), &empty), 0);
  // The folder does not exist, and the count of 0 below shows that Save does not create it.
  EXPECT_EQ(CPSDLayerSave::Save(dir.File("missing/x.psd").c_str(), &img), 0);
  EXPECT_EQ(dir.Count(), 0u);

  // A write that fails halfway (file size limit) keeps the old file and leaves nothing else.
  const std::u16string target = dir.File("old.psd");
  ASSERT_EQ(CPSDLayerSave::Save(target.c_str(), &img), 1);
  const std::vector<uint8_t> before = ReadAll(target);
  Picture(img, 200, 200, true);
  struct sigaction ignore {}, old {};
  // By default SIGXFSZ ends the process. When it is ignored, a write beyond the limit returns an
  // error instead, which Save has to handle.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered, so the old one can be put back later. The 200 x 200 file needs
  // 320176 bytes, far more than 4096.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = CPSDLayerSave::Save(target.c_str(), &img);
  // Limit and signal action apply to the whole process, test output included, so both are restored
  // before the result is checked.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadAll(target), before);
  EXPECT_EQ(dir.Count(), 1u);
  img.Free();
}

}  // namespace
