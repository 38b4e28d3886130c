// Eight-lane integer helpers for the blur and resampling loops. They are written with the
// compiler's generic vectors so that one source serves both the AVX2 clone and the plain x86-64
// clone of each hot function (QV_VECTOR_CLONES); every operation is exact integer arithmetic, so
// both clones give the same bits.
#pragma once
#include <cstdint>
#include <cstring>

// Clones are chosen by an ifunc resolver at load time, which runs before ThreadSanitizer's
// runtime is ready; a ThreadSanitizer build keeps the plain clone only.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QV_VECTOR_CLONES
#endif
#define QV_INLINE inline __attribute__((always_inline))

// The helpers are always inlined, so no vector ever crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace qvec {

typedef int32_t I32x8 __attribute__((vector_size(32)));
typedef float F32x8 __attribute__((vector_size(32)));
typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef uint16_t U16x16 __attribute__((vector_size(32)));
typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef uint8_t U8x32 __attribute__((vector_size(32)));

// Vector-plus-scalar is a broadcast; a braced list of the same value is not always one.
QV_INLINE I32x8 Splat(int32_t v) { return I32x8{} + v; }
QV_INLINE F32x8 SplatF(float v) { return F32x8{} + v; }

QV_INLINE I32x8 Load(const uint16_t* p) {
  U16x8 a;
  std::memcpy(&a, p, sizeof a);
  const U16x8 z = {0, 0, 0, 0, 0, 0, 0, 0};
  return (I32x8)__builtin_shufflevector(a, z, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
}
QV_INLINE I32x8 Load(const uint8_t* p) {
  uint64_t bits;
  std::memcpy(&bits, p, sizeof bits);
  U8x16 a = {};
  std::memcpy(&a, &bits, sizeof bits);
  const U8x16 z = {};
  return (I32x8)__builtin_shufflevector(a, z, 0, 16, 16, 16, 1, 16, 16, 16, 2, 16, 16, 16, 3, 16, 16, 16, 4, 16, 16, 16,
                                        5, 16, 16, 16, 6, 16, 16, 16, 7, 16, 16, 16);
}
QV_INLINE I32x8 Load(const int32_t* p) {
  I32x8 a;
  std::memcpy(&a, p, sizeof a);
  return a;
}

// Lanes must already lie in the target's range.
QV_INLINE void Store(uint16_t* p, I32x8 v) {
  const U16x8 o = __builtin_convertvector(v, U16x8);
  std::memcpy(p, &o, sizeof o);
}
QV_INLINE void Store(uint8_t* p, I32x8 v) {
  typedef uint8_t U8x8 __attribute__((vector_size(8)));
  const U8x8 o = __builtin_convertvector(v, U8x8);
  std::memcpy(p, &o, sizeof o);
}
QV_INLINE void Store(int32_t* p, I32x8 v) { std::memcpy(p, &v, sizeof v); }

// floor(a / d) for 0 <= a < 2^31 and quotients below 2^17; inv is 1.0f / d. The float estimate is
// within one of the quotient, and one correction each way makes it exact.
QV_INLINE I32x8 DivFloor(I32x8 a, I32x8 d, F32x8 inv) {
  I32x8 q = __builtin_convertvector(__builtin_convertvector(a, F32x8) * inv, I32x8);
  const I32x8 r = a - q * d;
  q += (r < 0);  // a true comparison is -1
  q -= (r >= d);
  return q;
}

// a / d truncated toward zero, |a| < 2^31, |quotient| below 2^17, d > 0.
QV_INLINE I32x8 DivTrunc(I32x8 a, I32x8 d, F32x8 inv) {
  const I32x8 s = a >> 31;
  const I32x8 q = DivFloor((a ^ s) - s, d, inv);
  return (q ^ s) - s;
}

}  // namespace qvec
