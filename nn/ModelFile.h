// Field readers and writers of the .nnm model file (little-endian), and the 16-byte header
// that opens every convolution-style record. A model file is outside input: every read is
// exact (a short read throws platform::FileError), every count is checked against the
// bytes that remain before anything is allocated for it, and stored floats must be finite.
#pragma once
#include <cstdint>

#include "platform/File.h"

// Networks nested in records (residual blocks, branches) go at most this deep.
inline constexpr int32_t kMaxModelNesting = 16;

namespace nnfile {

uint8_t ReadU8(platform::File& f);
uint16_t ReadU16(platform::File& f);
int32_t ReadI32(platform::File& f);
// Reads |n| floats; 0 when one of them is not finite.
int ReadFloats(platform::File& f, float* dst, int64_t n);
// 1 when at least |bytes| bytes remain after the current position.
int Remains(const platform::File& f, int64_t bytes);

void WriteU8(platform::File& f, uint8_t v);
void WriteU16(platform::File& f, uint16_t v);
void WriteI32(platform::File& f, int32_t v);
void WriteFloats(platform::File& f, const float* src, int64_t n);

}  // namespace nnfile

// Convolution (code 2), transposed and dense convolution (4, 13) and line convolution (11)
// records start with this header. Bytes 4..7 differ: convolution and line records keep the
// filter count at 4 (6..7 reserved); transposed records keep the padding at 4, a reserved
// byte at 5 and the filter count at 6.
struct ConvRecordHeader {
  uint8_t step = 1;         // tap step; stride (transposed); direction (line, nonzero horizontal)
  uint8_t kernel = 0;       // kernel size; line length
  uint16_t channels = 0;    // input channels
  uint16_t filters = 0;
  uint8_t padding = 0;      // transposed only
  int32_t activation = 0;   // shared by all filters
  int32_t weightBytes = 0;  // filters x weights per filter x 4; not trusted on reading

  static constexpr int kSize = 16;
  void Decode(const uint8_t (&b)[kSize], bool transposed);
  void Encode(uint8_t (&b)[kSize], bool transposed) const;
  void Read(platform::File& f, bool transposed);
  void Write(platform::File& f, bool transposed) const;
};
