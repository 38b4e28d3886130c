/*
 * Wraps zlib's one-call functions for whole memory blocks and turns their result codes into 1, or
 * 0 with a recorded failure. Packing and unpacking work on a local copy of the length, so the
 * caller's *dstLen changes only on success. No state is kept between calls.
 */
#include "platform/Compress.h"

#include <zlib.h>

#include <string>

#include "platform/Failure.h"

namespace platform {
namespace {

// Returns Fail's 0, so callers can return it directly. Only a memory shortage carries an errno
// value.
int ZlibFail(const char* what, int rc) {
  const int err = rc == Z_MEM_ERROR ? ENOMEM : 0;
  const char* why = rc == Z_MEM_ERROR   ? "out of memory"
                    : rc == Z_BUF_ERROR ? "output too small or data cut short"
                                        : "damaged data";
  return Fail("compress", std::string(what) + ": " + why, err);
}

}  // namespace

size_t CompressBound(size_t n) { return (size_t)compressBound((uLong)n); }

int Compress(const uint8_t* src, size_t n, uint8_t* dst, size_t* dstLen) {
  uLongf len = (uLongf)*dstLen;
  const int rc = compress(dst, &len, src, (uLong)n);
  if (rc != Z_OK) return ZlibFail("deflate", rc);
  *dstLen = (size_t)len;
  return 1;
}

int Compress(const uint8_t* src, size_t n, uint8_t* dst, size_t* dstLen, int level) {
  uLongf len = (uLongf)*dstLen;
  const int rc = compress2(dst, &len, src, (uLong)n, level);
  if (rc != Z_OK) return ZlibFail("deflate", rc);
  *dstLen = (size_t)len;
  return 1;
}

int Uncompress(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t* dstLen) {
  uLongf len = (uLongf)*dstLen;
  const int rc = uncompress(dst, &len, src, (uLong)srcLen);
  if (rc != Z_OK) return ZlibFail("inflate", rc);
  *dstLen = (size_t)len;
  return 1;
}

// The result of one call can be passed as crc to the next, and n == 0 returns crc unchanged. A
// block of 0x50000000 bytes is fed as 0x40000000 and then 0x10000000.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t n) {
  uLong c = crc;
  // zlib takes lengths as uInt; feed large blocks in pieces.
  while (n > 0) {
    const size_t piece = n < 0x40000000u ? n : 0x40000000u;
    c = crc32(c, data, (uInt)piece);
    data += piece;
    n -= piece;
  }
  return (uint32_t)c;
}

}  // namespace platform
