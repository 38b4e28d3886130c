/*
 * Packs a cut-out into one byte block and unpacks it over the same photo, checking which parts
 * come back exact and which rounded. CutOut builds the source from a seeded generator and Save
 * copies its block out; a second MaskImageSet then takes the photo through Init and the block
 * through LoadMatting. A block is a 37-byte head with the sizes of what follows: the change map, a
 * 4-byte word per changed pixel, the alpha plane and up to four masks. Tests that damage a chosen
 * part find it by adding up those sizes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "MaskTestSupport.h"
#include "core/ByteStream.h"
#include "masks/MaskImageSet.h"
#include "masks/MattingBlock.h"

namespace {

// Read as signed because a mask size of -1 marks an absent mask.
int32_t HeadI32(const uint8_t* block, int offset) { return (int32_t)GetU32(block + offset); }

// A photo of moderate colours (so chroma stays inside the word's range) and a cut-out of it
// with some colours changed, a matte and the given masks.
struct CutOut {
  PictureHold photo;
  MaskImageSet set;
  // May hold the same pixel twice, as positions are drawn at random; count distinct entries when
  // comparing with the block.
  std::vector<std::pair<int, int>> changed;

  CutOut(int w, int h, int masks, int changes, uint32_t seed = 5) {
    std::mt19937 rng(seed);
    EXPECT_TRUE(photo.img.Create(w, h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint16_t* p = photo.img.Pixel(x, y);
        // The base runs from 8000 to 47999 and each channel strays by -3000 to 2999, so values
        // stay between 5000 and 50998: no wrap in 16 bits, room for the later additions, and
        // channels less than 6000 apart.
        const int base = 8000 + (int)(rng() % 40000);
        for (int c = 0; c < 3; ++c) p[c] = (uint16_t)(base + (int)(rng() % 6000) - 3000);
        p[3] = 0xFFFF;
      }
    // Has to come before the changes: Init fills the working picture from the photo, and the block
    // records where the colours of the two differ.
    EXPECT_EQ(set.Init(&photo.img, nullptr), 1);
    EXPECT_EQ(set.GrowMasks(masks), 1);
    for (int i = 0; i < masks; ++i) FillMask(*set.Mask(i), w, h, seed + i);
    for (int i = 0; i < changes; ++i) {
      const int x = (int)(rng() % w), y = (int)(rng() % h);
      uint16_t* p = set.m_working.Pixel(x, y);
      // Adding at least 700 to one channel exceeds the 300 that rounding may cost, so a lost
      // change cannot pass as tolerance.
      p[(i % 3)] = (uint16_t)(p[i % 3] + 700 + i);
      changed.push_back({x, y});
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) set.m_working.Pixel(x, y)[3] = (uint16_t)((x * 997 + y * 131) & 0xFFFF);
  }
  std::vector<uint8_t> Save() const {
    uint32_t size = 0;
    auto block = set.SaveMatting(&size);
    // EXPECT, since a function that returns a value cannot use ASSERT; a failed encoding comes out
    // as an empty vector.
    EXPECT_NE(block, nullptr);
    return block ? std::vector<uint8_t>(block.get(), block.get() + size) : std::vector<uint8_t>{};
  }
};

TEST(MattingBlock, ColourWordKeepsTwelveBitsOfLuma) {
  // Greys come back within the luma step; moderate colours within a chroma step.
  const uint16_t cases[][3] = {{0, 0, 0}, {65535, 65535, 65535}, {30000, 30000, 30000}, {20000, 25000, 30000},
                               {40000, 30000, 35000}, {12345, 23456, 18000}};
  for (const auto& c : cases) {
    uint16_t out[4] = {0, 0, 0, 77};
    DecodeMattingWord(EncodeMattingWord(c), out);
    EXPECT_EQ(out[3], 77);
    // Twelve bits of luma give steps of 16, so 32 allows greys two steps; other colours also lose
    // chroma bits and get 300.
    const int tolerance = c[0] == c[1] && c[1] == c[2] ? 32 : 300;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c[k], tolerance) << c[0] << "," << c[1] << "," << c[2] << " ch " << k;
  }
  const uint16_t grey[3] = {40000, 40000, 40000};
  // Luma sits in bits 31 to 20, with two ten-bit chroma fields below. For grey 40000 luma is 40000
  // >> 4 = 2500, and both chroma fields rest at the midpoint 512.
  EXPECT_EQ(EncodeMattingWord(grey) >> 20, 40000u >> 4);
  EXPECT_EQ((EncodeMattingWord(grey) >> 10) & 0x3FF, 512u);
  EXPECT_EQ(EncodeMattingWord(grey) & 0x3FF, 512u);
}

TEST(MattingBlock, RoundTripRestoresColoursAlphaAndMasks) {
  CutOut cut(37, 23, 3, 60);
  const auto block = cut.Save();
  // This 37 is the head's length; that the picture is also 37 wide is a coincidence.
  ASSERT_GE(block.size(), 37u);
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(HeadI32(block.data(), kMattingWidthOffset), 37);
  EXPECT_EQ(HeadI32(block.data(), kMattingHeightOffset), 23);
  int distinct = 0;
  {
    std::vector<bool> seen(37 * 23);
    for (auto [x, y] : cut.changed) distinct += !seen[(size_t)y * 37 + x], seen[(size_t)y * 37 + x] = true;
  }
  EXPECT_EQ(HeadI32(block.data(), kMattingChangedOffset), distinct);
  int64_t total = 37 + HeadI32(block.data(), kMattingMapSizeOffset) + 4 * distinct + HeadI32(block.data(), kMattingAlphaSizeOffset);
  // An absent mask is stored as -1 and must add no bytes, hence the max with 0.
  for (int i = 0; i < 4; ++i) total += std::max(0, HeadI32(block.data(), kMattingMaskSizeOffset + 4 * i));
  EXPECT_EQ(total, (int64_t)block.size());

  MaskImageSet back;
  ASSERT_EQ(back.Init(&cut.photo.img, nullptr), 1);
  ASSERT_EQ(back.LoadMatting(block.data(), (uint32_t)block.size(), &cut.photo.img), 1);
  ASSERT_EQ(back.MaskCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(MaskBytes(back.Mask(i)), MaskBytes(cut.set.Mask(i))) << i;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      const uint16_t* want = cut.set.m_working.Pixel(x, y);
      const uint16_t* orig = cut.photo.img.Pixel(x, y);
      const uint16_t* got = back.m_working.Pixel(x, y);
      // Alpha is kept in eight bits and rounded down: at (1, 0) 997 / 257 is 3, which returns as
      // 771.
      EXPECT_EQ(got[3], want[3] / 257 * 257);
      const bool changed = want[0] != orig[0] || want[1] != orig[1] || want[2] != orig[2];
      uint16_t expect[4];
      std::memcpy(expect, orig, sizeof expect);
      // Only changed pixels go through the lossy word; the others must equal the photo exactly,
      // since |expect| starts as a copy of it.
      if (changed) DecodeMattingWord(EncodeMattingWord(want), expect);
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(got[c], expect[c]) << x << "," << y;
        ASSERT_NEAR(got[c], want[c], 300) << x << "," << y;
      }
    }
}

TEST(MattingBlock, WithoutColourChangesOnlyAlphaIsSet) {
  CutOut cut(16, 9, 0, 0);
  const auto block = cut.Save();
  EXPECT_EQ(HeadI32(block.data(), kMattingChangedOffset), 0);
  EXPECT_EQ(block.size(), 37u + HeadI32(block.data(), kMattingMapSizeOffset) + HeadI32(block.data(), kMattingAlphaSizeOffset));
  MaskImageSet back;
  ASSERT_EQ(back.Init(&cut.photo.img, nullptr), 1);
  ASSERT_EQ(back.LoadMatting(block.data(), (uint32_t)block.size(), &cut.photo.img), 1);
  EXPECT_EQ(back.MaskCount(), 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 16; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(back.m_working.Pixel(x, y)[c], cut.photo.img.Pixel(x, y)[c]);
      ASSERT_EQ(back.m_working.Pixel(x, y)[3], cut.set.m_working.Pixel(x, y)[3] / 257 * 257);
    }
}

TEST(MattingBlock, MaskSizesTellAbsentEmptyAndPacked) {
  struct Case {
    const char* name;
    int masks;
    int emptyMask;  // -1: none emptied
    int sizes[4];   // -1 absent, 0 empty, 1 packed
  };
  const Case cases[] = {
      {"chroma key", 0, -1, {-1, -1, -1, -1}},
      {"inside/outside", 3, -1, {1, 1, 1, -1}},
      {"outside mask not drawn", 3, 1, {1, 0, 1, -1}},
      {"four masks", 4, -1, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    CutOut cut(20, 12, c.masks, 3);
    // Free empties the mask but leaves its place in the list, so it is saved with size 0, not -1,
    // and mask 2 keeps its index.
    if (c.emptyMask >= 0) cut.set.Mask(c.emptyMask)->Free();
    const auto block = cut.Save();
    ASSERT_FALSE(block.empty()) << c.name;
    for (int i = 0; i < 4; ++i) {
      const int32_t s = HeadI32(block.data(), kMattingMaskSizeOffset + 4 * i);
      EXPECT_EQ(s > 0 ? 1 : s, c.sizes[i]) << c.name << " mask " << i;
    }
    // Decoding grows the list to the last mask present, whether it held data or not.
    MaskImageSet back;
    ASSERT_EQ(back.Init(&cut.photo.img, nullptr), 1);
    ASSERT_EQ(back.LoadMatting(block.data(), (uint32_t)block.size(), &cut.photo.img), 1) << c.name;
    EXPECT_EQ(back.MaskCount(), c.masks) << c.name;
    for (int i = 0; i < c.masks; ++i) EXPECT_EQ(MaskBytes(back.Mask(i)), MaskBytes(cut.set.Mask(i))) << c.name << i;
  }
}

TEST(MattingBlock, OtherPictureSizeIsRefused) {
  CutOut cut(20, 12, 3, 5);
  const auto block = cut.Save();
  struct Case {
    int w, h;
  };
  // 12 x 20 has the same 240 pixels as 20 x 12, so comparing areas would let it through; the other
  // two are off by one in a single side.
  for (const Case c : {Case{12, 20}, Case{20, 13}, Case{21, 12}}) {
    PictureHold other;
    FillRandom(other.img, c.w, c.h, 9);
    MaskImageSet back;
    ASSERT_EQ(back.Init(&other.img, nullptr), 1);
    EXPECT_EQ(back.LoadMatting(block.data(), (uint32_t)block.size(), &other.img), 0) << c.w << "x" << c.h;
    EXPECT_EQ(Bytes(back.m_working), Bytes(other.img));
    EXPECT_EQ(back.MaskCount(), 0);
  }
  // A head naming zero or negative sides is refused before anything is allocated.
  for (int32_t side : {0, -20}) {
    auto bad = block;
    PutU32(bad.data() + kMattingWidthOffset, (uint32_t)side);
    MaskImageSet back;
    ASSERT_EQ(back.Init(&cut.photo.img, nullptr), 1);
    EXPECT_EQ(back.LoadMatting(bad.data(), (uint32_t)bad.size(), &cut.photo.img), 0);
  }
}

TEST(MattingBlock, DamagedMaskPartKeepsTheRest) {
  CutOut cut(30, 20, 3, 12);
  auto block = cut.Save();
  const int32_t mapSize = HeadI32(block.data(), kMattingMapSizeOffset);
  const int32_t n = HeadI32(block.data(), kMattingChangedOffset);
  const int32_t alphaSize = HeadI32(block.data(), kMattingAlphaSizeOffset);
  const int32_t mask0 = HeadI32(block.data(), kMattingMaskSizeOffset);
  const int32_t mask1 = HeadI32(block.data(), kMattingMaskSizeOffset + 4);
  // Mask 1 begins after the head, map, colour words, alpha and mask 0. Each of its bytes is
  // altered, but its size in the head stays right, so mask 2 can still be found.
  const size_t mask1At = 37 + (size_t)mapSize + 4 * (size_t)n + (size_t)alphaSize + (size_t)mask0;
  for (int32_t i = 0; i < mask1; ++i) block[mask1At + (size_t)i] ^= 0x5A;

  MaskImageSet back;
  ASSERT_EQ(back.Init(&cut.photo.img, nullptr), 1);
  ASSERT_EQ(back.LoadMatting(block.data(), (uint32_t)block.size(), &cut.photo.img), 1);
  ASSERT_EQ(back.MaskCount(), 3);
  EXPECT_EQ(MaskBytes(back.Mask(0)), MaskBytes(cut.set.Mask(0)));
  EXPECT_TRUE(back.Mask(1)->IsEmpty());
  EXPECT_EQ(MaskBytes(back.Mask(2)), MaskBytes(cut.set.Mask(2)));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(back.m_working.Pixel(x, y)[3], cut.set.m_working.Pixel(x, y)[3] / 257 * 257);
}

TEST(MattingBlock, TinyPicturesEncode) {
  // At side 1 both changes hit the one pixel, in channels 0 and 1. At side 3 the last pixel's
  // alpha is 2 x 997 + 2 x 131 = 2256, which returns as 8 x 257 = 2056.
  for (int side : {1, 3}) {
    CutOut cut(side, side, 2, 2);
    const auto block = cut.Save();
    ASSERT_FALSE(block.empty()) << side;
    MaskImageSet back;
    ASSERT_EQ(back.Init(&cut.photo.img, nullptr), 1);
    ASSERT_EQ(back.LoadMatting(block.data(), (uint32_t)block.size(), &cut.photo.img), 1);
    EXPECT_EQ(MaskBytes(back.Mask(1)), MaskBytes(cut.set.Mask(1)));
    EXPECT_EQ(back.m_working.Pixel(side - 1, side - 1)[3], cut.set.m_working.Pixel(side - 1, side - 1)[3] / 257 * 257);
  }
}

TEST(MattingBlock, EncodingNeedsBothPicturesOfOneSize) {
  CutOut cut(10, 10, 0, 1);
  cut.set.m_original.Free();
  // Starts at a value that a failure must overwrite: a refused encoding returns null and also sets
  // the size to 0.
  uint32_t size = 99;
  EXPECT_EQ(cut.set.SaveMatting(&size), nullptr);
  EXPECT_EQ(size, 0u);
  // A mask of another size would not decode: the encoder refuses it.
  CutOut odd(10, 10, 1, 1);
  ASSERT_TRUE(odd.set.Mask(0)->Create(5, 5));
  EXPECT_EQ(odd.set.SaveMatting(&size), nullptr);
}

// Every cut and every flipped byte of a real block: a refused block changes nothing, an accepted
// one keeps the picture's shape and masks of the photo's size.
TEST(MattingBlock, TruncatedOrFlippedBlocksStayInBounds) {
  CutOut cut(11, 7, 3, 9);
  const auto block = cut.Save();
  ASSERT_FALSE(block.empty());
  auto check = [&](const std::vector<uint8_t>& bytes, const std::string& what) {
    MaskImageSet back;
    EXPECT_EQ(back.Init(&cut.photo.img, nullptr), 1);
    // Taken after Init, so a refusal has to leave the set exactly as Init made it. An accepted
    // block is judged by shape alone, as a flipped byte may decode to other values.
    const SetState before = Capture(back);
    const int ok = back.LoadMatting(bytes.data(), (uint32_t)bytes.size(), &cut.photo.img);
    if (!ok) {
      EXPECT_TRUE(Capture(back) == before) << what;
      return ok;
    }
    EXPECT_EQ(back.m_working.width, 11) << what;
    EXPECT_LE(back.MaskCount(), 4) << what;
    for (int i = 0; i < back.MaskCount(); ++i)
      if (!back.Mask(i)->IsEmpty()) {
        EXPECT_TRUE(back.Mask(i)->width == 11 && back.Mask(i)->height == 7) << what;
      }
    return ok;
  };
  for (size_t len = 0; len < block.size(); ++len)
    check(std::vector<uint8_t>(block.begin(), block.begin() + (std::ptrdiff_t)len), "cut at " + std::to_string(len));
  for (size_t at = 0; at < block.size(); ++at)
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      auto bad = block;
      bad[at] ^= flip;
      check(bad, "flip " + std::to_string(flip) + " at " + std::to_string(at));
    }
  // A change map that names more pixels than there are colour words is refused whole, even when
  // the rest of the block lies where its sizes say.
  const int32_t words = HeadI32(block.data(), kMattingChangedOffset);
  ASSERT_GT(words, 0);
  const size_t wordsEnd = 37 + (size_t)HeadI32(block.data(), kMattingMapSizeOffset) + 4 * (size_t)words;
  // Leaves out the last colour word and lowers the count to match, so the sizes still add up and
  // just the map disagrees: with 9 words the head says 8 while the map marks 9.
  std::vector<uint8_t> lying(block.begin(), block.begin() + (std::ptrdiff_t)wordsEnd - 4);
  lying.insert(lying.end(), block.begin() + (std::ptrdiff_t)wordsEnd, block.end());
  PutU32(lying.data() + kMattingChangedOffset, (uint32_t)(words - 1));
  EXPECT_EQ(check(lying, "one word short"), 0);
  // Cut inside the colour words or the alpha plane: refused.
  const size_t alphaEnd = 37 + (size_t)HeadI32(block.data(), kMattingMapSizeOffset) + 4 * (size_t)HeadI32(block.data(), kMattingChangedOffset) +
                          (size_t)HeadI32(block.data(), kMattingAlphaSizeOffset);
  // One byte less than the alpha plane needs refuses the block, while ending right after it is
  // accepted although the head still names the masks.
  EXPECT_EQ(check(std::vector<uint8_t>(block.begin(), block.begin() + (std::ptrdiff_t)alphaEnd - 1), "alpha cut"), 0);
  EXPECT_EQ(check(std::vector<uint8_t>(block.begin(), block.begin() + (std::ptrdiff_t)alphaEnd), "masks cut"), 1);
}

}  // namespace
