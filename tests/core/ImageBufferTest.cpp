/*
 * Exercises the pixel buffers for 8-bit and 16-bit colour, 16-bit grey and 8-bit masks, together
 * with the raw allocator and two helpers that shorten text to fit fixed arrays. Each buffer test
 * drives Create, CopyFrom, FromChannel or the mask operations, then compares the size fields and
 * pixel bytes with hand-computed values. The buffers are released by explicit Free calls, so a
 * test that creates one also ends its life. Masks follow different rules from the other types:
 * they keep their size fields after Free or a refused Create, so only their memory shows whether
 * they hold pixels.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "core/ImageBuffer.h"

namespace {

// Fits colour and grey images after Free or a refused Create. A mask in the same state would fail
// here, because its size fields survive.
template <class Img>
void ExpectAllZero(const Img& img) {
  EXPECT_EQ(img.alloc, nullptr);
  EXPECT_EQ(img.data, nullptr);
  EXPECT_EQ(img.width, 0);
  EXPECT_EQ(img.height, 0);
  EXPECT_EQ(img.byteSize, 0u);
  EXPECT_EQ(img.pixelCount, 0u);
}

// Alignment and the distance limits together allow just one address: the next multiple of 16
// strictly after alloc. If alloc ends in hex 8, data lies 8 bytes on; if alloc is itself aligned,
// data lies 16 bytes on.
template <class Img>
void ExpectAligned(const Img& img) {
  ASSERT_NE(img.data, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(img.data) % 16, 0u);
  EXPECT_GE(img.data - img.alloc, 1);
  EXPECT_LE(img.data - img.alloc, 16);
}

}  // namespace

// Colour images and masks turn 0 x 0 into 1 x 1, giving 4, 1 and 8 bytes here, while grey images
// really keep zero sides.
TEST(ImageBuffer, CreateZeroSizeRules) {
  ImageBGRA8 a;
  ImageMask8 m;
  ImageBGRA16 b;
  ImageGray16 g;
  ASSERT_EQ(a.Create(0, 0), 1);
  ASSERT_EQ(m.Create(0, 0), 1);
  ASSERT_EQ(b.Create(0, 0), 1);
  ASSERT_EQ(g.Create(0, 0), 1);
  EXPECT_EQ(a.width * a.height, 1);
  EXPECT_EQ(a.byteSize, 4u);
  EXPECT_EQ(a.pixelCount, 1u);
  EXPECT_EQ(m.width * m.height, 1);
  EXPECT_EQ(m.byteSize, 1u);
  EXPECT_EQ(m.pixelCount, 0u);  // masks never keep a pixel count
  EXPECT_EQ(b.byteSize, 8u);
  EXPECT_EQ(g.width, 0);
  EXPECT_EQ(g.height, 0);
  EXPECT_EQ(g.byteSize, 0u);
  ExpectAligned(a);
  ExpectAligned(m);
  ExpectAligned(b);
  ExpectAligned(g);  // valid even with no pixels
  // The byte count stays 0, yet the new height must be stored. IsEmpty must still be false, so it
  // cannot be derived from the pixel area.
  ASSERT_EQ(g.Create(0, 7), 1);
  EXPECT_EQ(g.height, 7);
  EXPECT_FALSE(g.IsEmpty());
  a.Free();
  m.Free();
  b.Free();
  g.Free();
}

TEST(ImageBuffer, CreateKeepsMemoryAndPixelsAtSameSize) {
  ImageBGRA16 b;
  ASSERT_EQ(b.Create(5, 3), 1);
  EXPECT_EQ(b.byteSize, 5u * 3 * 8);
  EXPECT_EQ(b.pixelCount, 15u);
  // Marks the last pixel of the 5 x 3 image, so the second Create is shown to keep both the
  // address and the contents.
  b.Pixel(4, 2)[1] = 0xBEEF;
  uint8_t* before = b.data;
  ASSERT_EQ(b.Create(5, 3), 1);
  EXPECT_EQ(b.data, before);
  EXPECT_EQ(b.Pixel(4, 2)[1], 0xBEEF);

  ImageMask8 m;
  ASSERT_EQ(m.Create(6, 2), 1);
  m.Row(1)[5] = 77;
  before = m.data;
  ASSERT_EQ(m.Create(6, 2), 1);
  EXPECT_EQ(m.data, before);
  EXPECT_EQ(m.Row(1)[5], 77);
  ASSERT_EQ(m.Create(2, 6), 1);  // another shape: new memory
  EXPECT_EQ(m.width, 2);
  EXPECT_EQ(m.byteSize, 12u);
  b.Free();
  m.Free();
}

TEST(ImageBuffer, CreateRefusesSizesBeyondSigned32Bit) {
  ImageBGRA8 a;
  ASSERT_EQ(a.Create(4, 4), 1);
  EXPECT_EQ(a.Create(INT32_MAX, INT32_MAX), 0);  // would overflow the byte count
  ExpectAllZero(a);
  // 23171 is the first square side that fails at 4 bytes per pixel: 23171 * 23171 * 4 =
  // 2,147,580,964, while side 23170 gives 2,147,395,600, still below 2^31.
  EXPECT_EQ(a.Create(23171, 23171), 0);  // 2^31 bytes and more
  ExpectAllZero(a);
  EXPECT_EQ(a.Create(-3, 4), 0);
  ExpectAllZero(a);

  ImageMask8 m;
  ASSERT_EQ(m.Create(9, 8), 1);
  // At one byte per pixel this asks for 4,294,967,294 bytes, which fits an unsigned 32-bit count
  // but not a signed one.
  EXPECT_EQ(m.Create(INT32_MAX, 2), 0);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.alloc, nullptr);
  EXPECT_EQ(m.width, 9);  // the mask keeps its former size fields
  EXPECT_EQ(m.height, 8);
  EXPECT_EQ(m.byteSize, 72u);

  ImageGray16 g;
  EXPECT_EQ(g.Create(INT32_MAX, INT32_MAX), 0);
  EXPECT_TRUE(g.IsEmpty());
}

// A negative size counts by its absolute value, so -64 yields 64 writable bytes. The caller owns
// the block and releases it with the global operator delete.
TEST(ImageBuffer, AllocBlockTakesMagnitudeAndRefuses2GiB) {
  void* p = AllocBlock(-64);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 64);
  ::operator delete(p);
  // The magnitude of INT32_MIN is 2^31, which has no positive int32_t form, so it has to be
  // refused rather than negated.
  EXPECT_EQ(AllocBlock(INT32_MIN), nullptr);
}

TEST(ImageBuffer, FreeRulesOfMaskAndOthers) {
  ImageMask8 m;
  ASSERT_EQ(m.Create(7, 3), 1);
  EXPECT_EQ(m.Free(), 0);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.alloc, nullptr);
  EXPECT_EQ(m.width, 7);
  EXPECT_EQ(m.height, 3);
  EXPECT_EQ(m.byteSize, 21u);
  // The stale fields already say 7 x 3, so Create must check the memory as well as the sides;
  // otherwise it would report success with no pixels.
  ASSERT_EQ(m.Create(7, 3), 1);  // same size after Free still allocates
  EXPECT_FALSE(m.IsEmpty());
  m.Free();

  ImageBGRA8 a;
  ImageGray16 g;
  ASSERT_EQ(a.Create(7, 3), 1);
  ASSERT_EQ(g.Create(7, 3), 1);
  EXPECT_EQ(a.Free(), 0);
  EXPECT_EQ(g.Free(), 0);
  ExpectAllZero(a);
  ExpectAllZero(g);
  a.Free();  // freeing twice is harmless
  ExpectAllZero(a);
}

TEST(ImageBuffer, CopyFromReusesMemoryOfSameByteSize) {
  ImageBGRA8 src, dst;
  ASSERT_EQ(src.Create(2, 8), 1);
  // The values wrap at 256 (i = 37 stores 259 - 256 = 3), but stay distinct over these 64 bytes,
  // so a shifted copy would show.
  for (uint32_t i = 0; i < src.byteSize; ++i) src.data[i] = (uint8_t)(i * 7);
  // 4 x 4 and 2 x 8 both need 64 bytes, which lets the copy keep the block and change just the
  // shape.
  ASSERT_EQ(dst.Create(4, 4), 1);
  uint8_t* mem = dst.data;
  ASSERT_EQ(dst.CopyFrom(&src), 1);
  EXPECT_EQ(dst.data, mem);
  EXPECT_EQ(dst.width, 2);
  EXPECT_EQ(dst.height, 8);
  EXPECT_EQ(dst.pixelCount, 16u);
  EXPECT_EQ(std::memcmp(dst.data, src.data, src.byteSize), 0);

  ImageBGRA8 other;
  ASSERT_EQ(other.Create(3, 3), 1);
  ASSERT_EQ(other.CopyFrom(&src), 1);  // other byte size: reallocated at the source's size
  EXPECT_EQ(other.width, 2);
  EXPECT_EQ(other.byteSize, 64u);
  EXPECT_EQ(std::memcmp(other.data, src.data, src.byteSize), 0);

  ImageBGRA8 empty;
  EXPECT_EQ(dst.CopyFrom(&empty), 0);
  EXPECT_EQ(dst.CopyFrom(nullptr), 0);

  ImageBGRA16 s16, d16;
  ASSERT_EQ(s16.Create(3, 1), 1);
  for (uint32_t i = 0; i < s16.byteSize; ++i) s16.data[i] = (uint8_t)i;
  ASSERT_EQ(d16.CopyFrom(&s16), 1);
  EXPECT_EQ(std::memcmp(d16.data, s16.data, s16.byteSize), 0);

  ImageMask8 ms, md, me;
  ASSERT_EQ(ms.Create(5, 2), 1);
  std::memset(ms.data, 9, ms.byteSize);
  ASSERT_EQ(md.CopyFrom(&ms), 1);
  EXPECT_EQ(md.width, 5);
  EXPECT_EQ(md.Row(1)[4], 9);
  EXPECT_EQ(md.CopyFrom(&me), 0);
  // The masks are released separately under their own type. The buffers named empty and me never
  // received memory.
  for (ImageBuffer* b : {(ImageBuffer*)&src, (ImageBuffer*)&dst, (ImageBuffer*)&other,
                         (ImageBuffer*)&s16, (ImageBuffer*)&d16})
    b->Free();
  ms.Free();
  md.Free();
}

TEST(ImageBuffer, FromChannelPicksOneSample) {
  ImageBGRA8 a;
  ASSERT_EQ(a.Create(3, 2), 1);
  for (uint32_t i = 0; i < a.byteSize; ++i) a.data[i] = (uint8_t)i;
  ImageMask8 m;
  ASSERT_EQ(m.FromChannel(&a, 2), 1);
  EXPECT_EQ(m.width, 3);
  EXPECT_EQ(m.height, 2);
  // Each source byte equals its offset, so pixel 5 must deliver 5 * 4 + 2 = 22. Channels run from
  // 0 to 3, hence the refusal of 4 below.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.data[i], i * 4 + 2);
  EXPECT_EQ(m.FromChannel(&a, 4), 0);

  ImageBGRA16 b;
  ASSERT_EQ(b.Create(2, 2), 1);
  for (int i = 0; i < 16; ++i) b.Pixels()[i] = (uint16_t)(1000 * i);
  ImageGray16 g;
  ASSERT_EQ(g.FromChannel(&b, 3), 1);
  EXPECT_EQ(g.pixelCount, 4u);
  // The last pixel's sample 3 is 1000 * 15 = 15000, beyond 8 bits, so a narrowing copy would fail.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g.Pixels()[i], 1000 * (i * 4 + 3));

  ImageBGRA16 empty;
  EXPECT_EQ(g.FromChannel(&empty, 0), 0);
  a.Free();
  m.Free();
  b.Free();
  g.Free();
}

TEST(ImageBuffer, UnionAndSubtract) {
  ImageMask8 other;
  ASSERT_EQ(other.Create(4, 1), 1);
  // Covers no coverage, about half, full, and the smallest nonzero value.
  const uint8_t s[4] = {0, 128, 255, 1};
  std::memcpy(other.data, s, 4);

  // An empty mask (or one of another size) becomes a copy of the other, for both.
  for (int op = 0; op < 2; ++op) {
    ImageMask8 m;
    ASSERT_EQ(op ? m.Subtract(&other) : m.Union(&other), 1);
    ASSERT_FALSE(m.IsEmpty());
    EXPECT_EQ(std::memcmp(m.data, s, 4), 0);
    ImageMask8 sized;
    ASSERT_EQ(sized.Create(2, 2), 1);
    ASSERT_EQ(op ? sized.Subtract(&other) : sized.Union(&other), 1);
    EXPECT_EQ(sized.width, 4);
    EXPECT_EQ(std::memcmp(sized.data, s, 4), 0);
    m.Free();
    sized.Free();
  }

  ImageMask8 m;
  ASSERT_EQ(m.Create(4, 1), 1);
  std::memset(m.data, 100, 4);
  ASSERT_EQ(m.Union(&other), 1);
  // 100 + 155 * s / 255, bytes under a 0 unchanged.
  EXPECT_EQ(m.data[0], 100);
  // 155 * 128 / 255 is 77.8 and is cut to 77. Under the source byte 1 the quotient is 0, so
  // data[3] stays 100.
  EXPECT_EQ(m.data[1], 177);
  EXPECT_EQ(m.data[2], 255);
  EXPECT_EQ(m.data[3], 100);
  std::memset(m.data, 100, 4);
  ASSERT_EQ(m.Subtract(&other), 1);
  // 100 - 100 * s / 255.
  EXPECT_EQ(m.data[0], 100);
  // 100 * 128 / 255 is 50.2, cut to 50 before the subtraction; truncating the final 49.8 instead
  // would give 49.
  EXPECT_EQ(m.data[1], 50);
  EXPECT_EQ(m.data[2], 0);
  EXPECT_EQ(m.data[3], 100);

  // A full source must reach the exact ends: 200 + 55 * 255 / 255 = 255 for union and 200 - 200 =
  // 0 for subtraction.
  ImageMask8 full;
  ASSERT_EQ(full.Create(4, 1), 1);
  std::memset(full.data, 255, 4);
  const uint8_t mix[4] = {0, 1, 200, 254};
  std::memcpy(m.data, mix, 4);
  ASSERT_EQ(m.Union(&full), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.data[i], 255);
  std::memcpy(m.data, mix, 4);
  ASSERT_EQ(m.Subtract(&full), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.data[i], 0);

  // An empty other (a freed mask still reports its size) is refused, nothing changes.
  ImageMask8 gone;
  ASSERT_EQ(gone.Create(4, 1), 1);
  gone.Free();
  std::memcpy(m.data, mix, 4);
  EXPECT_EQ(m.Union(&gone), 0);
  EXPECT_EQ(m.Subtract(&gone), 0);
  EXPECT_EQ(std::memcmp(m.data, mix, 4), 0);
  m.Free();
  other.Free();
  full.Free();
}

// Text of up to n - 2 units is copied whole and longer text ends in dots. Very small arrays keep
// as many dots as fit before the terminator: two for n = 3, one for n = 2, none for n = 1.
TEST(ImageBuffer, CopyStringCut) {
  struct Case {
    int n;
    const char16_t* src;
    const char16_t* want;
  } cases[] = {
      {10, u"abcdefgh", u"abcdefgh"},      // 8 units fit a 10-unit array
      {10, u"abcdefghi", u"abcdefg.."},    // n - 1 units: cut to n - 3 and ".."
      {10, u"abcdefghijklmnop", u"abcdefg.."},
      {10, nullptr, u""},
      {10, u"", u""},
      {3, u"ab", u".."},
      {2, u"abc", u"."},
      {1, u"abc", u""},
  };
  for (const Case& c : cases) {
    // Larger than the biggest n, so buf[c.n] is a valid guard cell that still holds '#' unless the
    // call writes too far.
    char16_t buf[16];
    for (char16_t& ch : buf) ch = u'#';
    CopyStringCut(buf, c.n, c.src);
    EXPECT_EQ(std::u16string(buf), std::u16string(c.want)) << "n=" << c.n;
    EXPECT_EQ(buf[c.n], u'#') << "wrote past the array, n=" << c.n;
  }
}

TEST(ImageBuffer, GetFileNameCut) {
  char16_t buf[80];
  GetFileNameCut(u"/home/me/Pictures/holiday.2019/beach.jpeg", buf, 80);
  EXPECT_EQ(std::u16string(buf), u"beach.jpeg");
  // The dot belongs to a folder, so it must not start an extension.
  GetFileNameCut(u"/a.b/noext", buf, 80);
  EXPECT_EQ(std::u16string(buf), u"noext");
  GetFileNameCut(u"plain.png", buf, 80);
  EXPECT_EQ(std::u16string(buf), u"plain.png");

  // The name gets n - 16 units: 62 units fit an 80-unit result whole, 63 are cut to 61 + "..".
  std::u16string name62(62, u'n'), name63(63, u'n');
  GetFileNameCut((u"/d/" + name62 + u".tif").c_str(), buf, 80);
  EXPECT_EQ(std::u16string(buf), name62 + u".tif");
  // Two of the three dots in the result come from the cut, the third from the extension itself.
  GetFileNameCut((u"/d/" + name63 + u".tif").c_str(), buf, 80);
  EXPECT_EQ(std::u16string(buf), std::u16string(61, u'n') + u"...tif");

  // Names over 255 units or extensions over 15 units give nothing.
  GetFileNameCut((u"/d/" + std::u16string(256, u'x') + u".jpg").c_str(), buf, 80);
  EXPECT_EQ(std::u16string(buf), u"");
  GetFileNameCut(u"/d/name.abcdefghijklmnop", buf, 80);
  EXPECT_EQ(std::u16string(buf), u"");
  // Both parts sit at their limits: 255 name units, and 15 extension units counting the dot. The
  // result is 61 + 2 + 15 = 78 units.
  GetFileNameCut((u"/d/" + std::u16string(255, u'x') + u".abcdefghijklmn").c_str(), buf, 80);
  EXPECT_EQ(std::u16string(buf), std::u16string(61, u'x') + u"...abcdefghijklmn");
  EXPECT_EQ(std::u16string(buf).size(), 78u);

  char16_t tiny[8];
  // With n = 8 the name's share, n - 16, is negative, so only the extension remains, cut to 7
  // units plus the terminator.
  GetFileNameCut(u"/d/name.abcdefghijklmn", tiny, 8);  // never writes past the array
  EXPECT_EQ(std::u16string(tiny), u".abcdef");
}
