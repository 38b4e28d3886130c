// zlib-format compression of memory blocks, and the CRC-32 that PNG chunks carry.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// The most bytes Compress can produce from n bytes.
size_t CompressBound(size_t n);

// Deflates src[0, n) into dst, which has room for *dstLen bytes; *dstLen becomes the packed
// length. 1, or 0 (recorded) when dst is too small or memory is short.
int Compress(const uint8_t* src, size_t n, uint8_t* dst, size_t* dstLen);
// The same at a zlib level (1 fastest .. 9 smallest), for temporary data that favours speed.
int Compress(const uint8_t* src, size_t n, uint8_t* dst, size_t* dstLen, int level);

// Inflates src[0, srcLen) into dst, which has room for *dstLen bytes; *dstLen becomes the
// unpacked length. 1, or 0 (recorded) for damaged data, a short dst or missing memory.
int Uncompress(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t* dstLen);

// Continues the CRC-32 crc (0 to start) over data[0, n).
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t n);

}  // namespace platform
