// Document blocks that are cut short or damaged fail with a recorded reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "core/ByteStream.h"
#include "core/ImageBuffer.h"
#include "core/MaskBlock.h"
#include "core/PixelStream.h"
#include "core/RawDump.h"
#include "platform/Failure.h"
#include "platform/File.h"
#include "platform/ScratchDir.h"

namespace {

// Encodes a 9 x 7 layer for the cases to damage. The 252 samples step by 997 and wrap at 16 bits,
// sample 66 giving 65802 - 65536 = 266, so alpha varies and there is an alpha plane to cut.
std::vector<uint8_t> LayerBlock() {
  ImageBGRA16 img;
  EXPECT_EQ(img.Create(9, 7), 1);
  uint16_t* p = img.Pixels();
  for (size_t i = 0; i < (size_t)9 * 7 * 4; ++i) p[i] = (uint16_t)(i * 997);  // translucent too
  MemoryStream s;
  EXPECT_EQ(WriteLayerPixels(&img, s), 1);
  img.Free();
  return s.Bytes();
}

std::vector<uint8_t> MaskBlockBytes() {
  ImageMask8 m;
  EXPECT_EQ(m.Create(12, 5), 1);
  for (int i = 0; i < 60; ++i) m.data[i] = (uint8_t)(i * 5);
  MemoryStream s;
  EXPECT_EQ(WriteMaskBlock(&m, s), 1);
  m.Free();
  return s.Bytes();
}

// Takes the block by value, so the caller's copy stays whole for the next case. drop must not
// exceed the size, because the unsigned subtraction would wrap to a huge length.
std::vector<uint8_t> Cut(std::vector<uint8_t> b, size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

// Passes on the reader's result. The picture is freed on both paths, so a failed read must leave
// it in a state that Free accepts.
int ReadLayer(const std::vector<uint8_t>& b) {
  MemoryStream s(b.data(), b.size());
  ImageBGRA16 img;
  const int ok = ReadLayerPixels(s, &img);
  img.Free();
  return ok;
}

int ReadMask(const std::vector<uint8_t>& b) {
  MemoryStream s(b.data(), b.size());
  ImageMask8 m;
  const int ok = ReadMaskBlock(s, &m);
  m.Free();
  return ok;
}

}  // namespace

TEST(DocBlockFailure, DamagedBlocksRecordADocumentReason) {
  const std::vector<uint8_t> layer = LayerBlock(), mask = MaskBlockBytes();
  struct Case {
    const char* name;
    std::function<int()> read;
  };
  // The last case changes bytes but not the length, so the block is damaged rather than short. XOR
  // with a nonzero value guarantees that both bytes really change.
  const Case cases[] = {
      {"a number cut short", [] { MemoryStream s((const uint8_t*)"\x01\x02", 2); uint32_t v; return s.ReadU32(v); }},
      {"a skip past the end", [] { MemoryStream s((const uint8_t*)"\x01\x02", 2); return s.Skip(3); }},
      {"layer size only", [&] { return ReadLayer(std::vector<uint8_t>(layer.begin(), layer.begin() + 4)); }},
      {"layer pixels cut short", [&] { return ReadLayer(std::vector<uint8_t>(layer.begin(), layer.begin() + 40)); }},
      {"layer alpha plane cut short", [&] { return ReadLayer(Cut(layer, 3)); }},
      {"mask cut short", [&] { return ReadMask(Cut(mask, 1)); }},
      {"mask that does not inflate", [&] { auto b = mask; b[b.size() - 4] ^= 0xFF; b[b.size() - 5] ^= 0x5A; return ReadMask(b); }},
  };
  for (const Case& c : cases) {
    // The last failure outlives the call that recorded it. Without this, a case that records
    // nothing would pass on the reason left by the one before.
    platform::ClearFailure();
    EXPECT_EQ(c.read(), 0) << c.name;
    EXPECT_STREQ(platform::LastFailure().m_domain, "document") << c.name << ": " << platform::DescribeLastFailure();
  }
}

TEST(DocBlockFailure, SoundBlocksRecordNothing) {
  const std::vector<uint8_t> layer = LayerBlock(), mask = MaskBlockBytes();
  // Cleared after the blocks are built, so the check below speaks for the two reads alone.
  platform::ClearFailure();
  EXPECT_EQ(ReadLayer(layer), 1);
  EXPECT_EQ(ReadMask(mask), 1);
  EXPECT_EQ(platform::LastFailure().m_domain, nullptr) << platform::DescribeLastFailure();
}

TEST(DocBlockFailure, DumpsThatCannotBeOpenedCarryTheSystemError) {
  ScratchDir dir;
  ImageBGRA8 picture;
  platform::ClearFailure();
  EXPECT_EQ(LoadRawDump(&picture, (dir / u"absent.dump").c_str()), 0);
  EXPECT_STREQ(platform::LastFailure().m_domain, "file");
  EXPECT_EQ(platform::LastFailure().m_errno, ENOENT);

  const std::u16string cut = dir / u"cut.dump";
  const uint8_t head[8] = {4, 0, 0, 0, 4, 0, 0, 0};  // 4 x 4 announced, no pixels
  ASSERT_EQ(platform::ReplaceFileAtomic(cut, head, sizeof head), 1);
  // Drops the "file" reason of the first load. This file does open, so the new reason must come
  // from its short content.
  platform::ClearFailure();
  EXPECT_EQ(LoadRawDump(&picture, cut.c_str()), 0);
  EXPECT_STREQ(platform::LastFailure().m_domain, "document");
}
