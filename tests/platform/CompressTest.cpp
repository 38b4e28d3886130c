/*
 * Packs generated bytes with Compress, unpacks them with Uncompress and compares the result, then
 * checks that short buffers and damaged streams are refused. Both calls take the length as in-out:
 * the room available goes in and the bytes produced come out. Failures return 0 and leave a
 * "compress" record, so the tests clear that record before a call expected to fail. Crc32 is
 * checked against known values and in chained calls.
 */
#include "platform/Compress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Failure.h"

using namespace platform;

namespace {

// Repeatable bytes that depend on the position, so lost or shifted data shows in the comparison.
std::vector<uint8_t> Sample(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)((i * 7) ^ (i >> 5));
  return v;
}

}  // namespace

TEST(Compress, RoundTripWithinTheBound) {
  for (size_t n : {(size_t)0, (size_t)1, (size_t)4096, (size_t)300001}) {
    const std::vector<uint8_t> src = Sample(n);
    std::vector<uint8_t> packed(CompressBound(n));
    size_t len = packed.size();
    ASSERT_EQ(Compress(src.data(), n, packed.data(), &len), 1) << n;
    ASSERT_LE(len, packed.size());
    // The spare byte gives the empty case a real buffer and proves that outLen is lowered to the
    // true size.
    std::vector<uint8_t> back(n + 1);
    size_t outLen = back.size();
    ASSERT_EQ(Uncompress(packed.data(), len, back.data(), &outLen), 1) << n;
    EXPECT_EQ(outLen, n);
    if (n) {  // memcmp must not see an empty vector's null
      EXPECT_EQ(std::memcmp(back.data(), src.data(), n), 0);
    }
  }
}

TEST(Compress, ShortOutputAndDamagedDataFailWithAReason) {
  const std::vector<uint8_t> src = Sample(10000);
  std::vector<uint8_t> packed(CompressBound(src.size()));
  size_t len = packed.size();
  ASSERT_EQ(Compress(src.data(), src.size(), packed.data(), &len), 1);

  struct Case {
    const char* name;
    size_t srcLen, room;
    bool damage;
  } cases[] = {
      {"room for all but one byte", len, src.size() - 1, false},
      {"stream cut short", len / 2, src.size(), false},
      {"damaged header", len, src.size(), true},
  };
  // Each case starts from a fresh copy of the good stream and a cleared record, so an earlier
  // failure cannot satisfy the domain check.
  for (const Case& c : cases) {
    std::vector<uint8_t> in(packed.begin(), packed.begin() + (ptrdiff_t)c.srcLen);
    if (c.damage) in[0] ^= 0xFF;
    std::vector<uint8_t> out(c.room);
    size_t outLen = out.size();
    ClearFailure();
    EXPECT_EQ(Uncompress(in.data(), in.size(), out.data(), &outLen), 0) << c.name;
    ASSERT_NE(LastFailure().m_domain, nullptr) << c.name;
    EXPECT_STREQ(LastFailure().m_domain, "compress") << c.name;
  }

  // Incompressible bytes need more room than they take.
  std::vector<uint8_t> noise(5000);
  uint32_t x = 12345;
  // The top byte is used because the low bits of such a generator repeat after short periods and
  // would compress.
  for (auto& b : noise) b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
  std::vector<uint8_t> small(noise.size() / 2);
  size_t smallLen = small.size();
  ClearFailure();
  EXPECT_EQ(Compress(noise.data(), noise.size(), small.data(), &smallLen), 0);
  EXPECT_STREQ(LastFailure().m_domain, "compress");
  // A refused Compress leaves the caller's length as it was.
  EXPECT_EQ(smallLen, small.size());
}

TEST(Compress, Crc32KnownValuesAndContinuation) {
  const std::string check = "123456789";
  const auto* p = reinterpret_cast<const uint8_t*>(check.data());
  EXPECT_EQ(Crc32(0, p, check.size()), 0xCBF43926u);
  // Passing the first part's CRC as the seed must equal one pass over the whole.
  EXPECT_EQ(Crc32(Crc32(0, p, 4), p + 4, check.size() - 4), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, p, 0), 0u);
  // A PNG IEND chunk's CRC covers its type only.
  EXPECT_EQ(Crc32(0, reinterpret_cast<const uint8_t*>("IEND"), 4), 0xAE426082u);
}
