// The exact stored form of 16-bit pictures used by temporary files.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/LosslessPixels.h"
#include "core/PixelStream.h"

namespace {

// A fixed seed gives the same noise on each run. The shift takes bits 15 to 30 because the low
// bits of such a generator repeat after short periods. Alpha is noise too.
ImageBGRA16 Pattern(int32_t w, int32_t h) {
  ImageBGRA16 img;
  EXPECT_EQ(img.Create(w, h), 1);
  uint32_t s = 12345;
  for (uint32_t i = 0; i < img.pixelCount * 4; i++) {
    s = s * 1103515245u + 12345u;
    img.Pixels()[i] = (uint16_t)(s >> 15);
  }
  return img;
}

TEST(LosslessPixels, EverySampleComesBackWhereThePixelStreamPacksColour) {
  ImageBGRA16 img = Pattern(37, 11);
  MemoryStream exact;
  ASSERT_EQ(WriteLosslessPixels(&img, exact), 1);
  ImageBGRA16 back;
  exact.Seek(0);
  ASSERT_EQ(ReadLosslessPixels(exact, &back), 1);
  ASSERT_EQ(back.width, 37);
  ASSERT_EQ(back.height, 11);
  EXPECT_EQ(std::memcmp(back.data, img.data, img.byteSize), 0);
  // The reader stops exactly where the writer did, so other data can follow in the same stream.
  EXPECT_EQ(exact.Remaining(), 0u);
  // The stored layer stream of the same picture does not keep it: that is why this form exists.
  MemoryStream lossy;
  ASSERT_EQ(WriteLayerPixels(&img, lossy), 1);
  lossy.Seek(0);
  ImageBGRA16 packed;
  ASSERT_EQ(ReadLayerPixels(lossy, &packed), 1);
  EXPECT_NE(std::memcmp(packed.data, img.data, img.byteSize), 0);
  img.Free();
  back.Free();
  packed.Free();
}

// Each damaged input comes from one valid stream. The 6-byte cut ends inside the width, which
// takes bytes 4 to 7, and the cut in the samples drops just the last byte.
TEST(LosslessPixels, BadInputFailsAndLeavesThePictureAlone) {
  ImageBGRA16 img = Pattern(8, 4);
  MemoryStream good;
  ASSERT_EQ(WriteLosslessPixels(&img, good), 1);
  const std::vector<uint8_t> bytes = good.Bytes();
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"cut in the header", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6)},
      {"cut in the samples", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)},
      {"wrong mark", [&] { auto b = bytes; b[0] ^= 0xFF; return b; }()},
      {"no width", [&] { auto b = bytes; std::memset(b.data() + 4, 0, 4); return b; }()},
      {"sizes past the data", [&] { auto b = bytes; b[7] = 0x7F; b[11] = 0x7F; return b; }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The target is 3 x 3 while the stream holds 8 x 4, so a reader that resized before checking
    // its input would show in the width. It is made anew for each case, so damage can't carry
    // over.
    ImageBGRA16 target = Pattern(3, 3);
    ImageBGRA16 keep;
    ASSERT_EQ(keep.CopyFrom(&target), 1);
    MemoryStream s(c.data);
    EXPECT_EQ(ReadLosslessPixels(s, &target), 0);
    // Checked before the bytes, because memcmp reads keep.byteSize bytes from the target too.
    ASSERT_EQ(target.width, 3);
    EXPECT_EQ(std::memcmp(target.data, keep.data, keep.byteSize), 0);
    target.Free();
    keep.Free();
  }
  // A picture that was never created has no samples to write and is refused like a null pointer.
  ImageBGRA16 none;
  MemoryStream out;
  EXPECT_EQ(WriteLosslessPixels(&none, out), 0);
  EXPECT_EQ(WriteLosslessPixels(nullptr, out), 0);
  img.Free();
}

}  // namespace
