// Failing decodes and encodes say why, and successful ones leave nothing behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "platform/Codec.h"
#include "platform/Failure.h"

using namespace platform;

namespace {

// Holds the decoded pixels for one call. A new Allocate resizes the same vector, so a pointer
// handed out earlier must not be used after it.
class VectorSink final : public CodecSink {
 public:
  uint8_t* Allocate(int32_t w, int32_t h) override {
    pixels.assign((size_t)w * h * 4, 0);
    return pixels.data();
  }
  std::vector<uint8_t> pixels;
};

// Encodes a repeating byte pattern, so the same arguments give the same pixels on each run; byte
// 13 is 13 * 7 + 13 / 13 = 92. A failed encode is reported here, but the caller still gets
// whatever is in out.
std::vector<uint8_t> Picture(int format, int w = 40, int h = 30) {
  std::vector<uint8_t> px((size_t)w * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (uint8_t)(i * 7 + i / 13);
  CodecPixels p{px.data(), w, h, (size_t)w * 4};
  std::vector<uint8_t> out;
  EXPECT_EQ(CodecEncodeMemory(p, format, CodecEncodeOptions{}, &out), 1) << DescribeLastFailure();
  return out;
}

// Works on its own copy of the bytes. The min keeps resize from padding a short input with zeros
// when keep is larger than the input.
std::vector<uint8_t> Cut(std::vector<uint8_t> b, size_t keep) {
  b.resize(std::min(keep, b.size()));
  return b;
}

}  // namespace

TEST(CodecFailure, DamagedDataRecordsACodecReason) {
  struct Case {
    const char* name;
    int format;
    std::function<std::vector<uint8_t>()> bytes;
    const char* mentions;  // a word the reason must hold
    // The default lets a row leave the limit out. The last row sets 20, which the 40 x 30 picture
    // exceeds while its data is intact.
    int32_t maxSide = kCodecNoSideLimit;
  };
  const Case cases[] = {
      {"JPEG cut in half", kCodecJpeg, [] { auto b = Picture(kCodecJpeg); return Cut(b, b.size() / 2); }, "JPEG"},
      {"PNG cut in half", kCodecPng, [] { auto b = Picture(kCodecPng); return Cut(b, b.size() / 2); }, "PNG"},
      {"GIF cut in half", kCodecGif, [] { auto b = Picture(kCodecGif); return Cut(b, b.size() / 2); }, "GIF"},
      {"BMP rows missing", kCodecBmp, [] { auto b = Picture(kCodecBmp); return Cut(b, b.size() - 200); }, "BMP"},
      {"TGA pixels missing", kCodecTga, [] { auto b = Picture(kCodecTga); return Cut(b, b.size() - 200); }, "TGA"},
      {"PCX runs missing", kCodecPcx, [] { auto b = Picture(kCodecPcx); return Cut(b, 300); }, "PCX"},
      {"TIFF header only", kCodecTiff, [] { return Cut(Picture(kCodecTiff), 8); }, "TIFF"},
      {"BMP with a bad signature", kCodecBmp, [] { auto b = Picture(kCodecBmp); b[0] = 'X'; return b; }, "BMP"},
      {"an unknown format id", 4, [] { return Picture(kCodecPng); }, "format"},
      {"a picture above the side limit", kCodecJpeg, [] { return Picture(kCodecJpeg); }, "size", 20},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = c.bytes();
    VectorSink sink;
    // Comes after c.bytes(), which runs the encoder, so the reason checked below can only stem
    // from the decode.
    ClearFailure();
    EXPECT_EQ(CodecDecodeMemory(bytes.data(), bytes.size(), c.format, sink, c.maxSide), 0) << c.name;
    // A null domain means that nothing was recorded, so there is no reason to look at and the test
    // stops here.
    ASSERT_NE(LastFailure().m_domain, nullptr) << c.name;
    EXPECT_STREQ(LastFailure().m_domain, "codec") << c.name;
    EXPECT_NE(LastFailure().m_message.find(c.mentions), std::string::npos) << c.name << ": " << DescribeLastFailure();
  }
}

TEST(CodecFailure, SuccessfulRoundTripsRecordNothing) {
  for (int format : {kCodecBmp, kCodecGif, kCodecJpeg, kCodecPng, kCodecTiff, kCodecTga, kCodecPcx}) {
    // Comes before Picture here, so a failure recorded by a successful encode would be noticed as
    // well.
    ClearFailure();
    const std::vector<uint8_t> bytes = Picture(format);
    VectorSink sink;
    EXPECT_EQ(CodecDecodeMemory(bytes.data(), bytes.size(), format, sink, kCodecNoSideLimit), 1) << format;
    EXPECT_EQ(LastFailure().m_domain, nullptr) << format << ": " << DescribeLastFailure();
  }
}

TEST(CodecFailure, FilesThatCannotBeReadOrWrittenCarryTheSystemError) {
  ScratchDir dir;
  VectorSink sink;
  ClearFailure();
  EXPECT_EQ(CodecDecodeFile((dir / u"absent.png").c_str(), kCodecPng, sink, kCodecNoSideLimit), 0);
  EXPECT_STREQ(LastFailure().m_domain, "file");
  EXPECT_EQ(LastFailure().m_errno, ENOENT);

  // 16 pixels of 4 bytes make a 4 x 4 picture with a stride of 16. The picture is valid, so the
  // encode can fail only on the path.
  std::vector<uint8_t> px(16 * 4, 128);
  CodecPixels p{px.data(), 4, 4, 16};
  ClearFailure();
  EXPECT_EQ(CodecEncodeFile(p, kCodecPng, CodecEncodeOptions{}, (dir / u"no/such/folder/x.png").c_str()), 0);
  EXPECT_STREQ(LastFailure().m_domain, "file");
  EXPECT_EQ(LastFailure().m_errno, ENOENT);
}
