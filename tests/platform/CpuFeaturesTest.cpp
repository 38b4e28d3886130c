/*
 * Checks the processor probe against itself, the system's processor count and the raw CPUID bits,
 * then checks that override scopes nest. While a scope holds a non-null pointer, ProbeCpuFeatures
 * reports that structure; leaving the scope brings back what was in force before. Structures are
 * compared bytewise, so padding counts too.
 */
#include "platform/CpuFeatures.h"

#include <cstring>
#include <unistd.h>

#include <gtest/gtest.h>

TEST(CpuFeatures, ProbeIsConsistentAndRepeatable) {
  CpuFeatures a, b;
  // The fill helps expose bytes that the probe leaves unwritten.
  std::memset(&a, 0x55, sizeof a);
  ProbeCpuFeatures(a);
  ProbeCpuFeatures(b);
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
  EXPECT_EQ(a.vectorWidth, a.sse2 ? 4 : 1);
  EXPECT_EQ(a.processorCount, (int32_t)sysconf(_SC_NPROCESSORS_ONLN));
#if defined(__x86_64__)
  EXPECT_EQ(1, a.sse2);  // every x86-64 processor has SSE2
  EXPECT_EQ(a.sse2, (int32_t)((a.edx >> 26) & 1));
  // Checked one way only: AVX also needs the operating system to save the wider registers, so the
  // processor bit may be set while avx is 0.
  if (a.avx) {
    EXPECT_TRUE((a.ecx >> 28) & 1);
  }
  EXPECT_NE(0u, a.eax);  // family/model/stepping
#endif
}

TEST(CpuFeatures, OverrideReplacesProbeUntilItsScopeEnds) {
  CpuFeatures real;
  ProbeCpuFeatures(real);
  CpuFeatures plain{}, wide{};
  plain.vectorWidth = 1;
  plain.processorCount = 3;
  wide.vectorWidth = 4;
  wide.processorCount = 9;
  CpuFeatures got;
  {
    CpuFeaturesOverrideScope outer(&plain);
    ProbeCpuFeatures(got);
    EXPECT_EQ(0, std::memcmp(&got, &plain, sizeof got));
    {
      CpuFeaturesOverrideScope inner(&wide);
      ProbeCpuFeatures(got);
      EXPECT_EQ(0, std::memcmp(&got, &wide, sizeof got));
    }
    ProbeCpuFeatures(got);  // the outer override again, not the real processor
    EXPECT_EQ(0, std::memcmp(&got, &plain, sizeof got));
    {
      // A null scope suspends the outer override, so the real processor shows through until it
      // ends.
      CpuFeaturesOverrideScope none(nullptr);
      ProbeCpuFeatures(got);
      EXPECT_EQ(0, std::memcmp(&got, &real, sizeof got));
    }
    ProbeCpuFeatures(got);
    EXPECT_EQ(0, std::memcmp(&got, &plain, sizeof got));
  }
  EXPECT_EQ(GetCpuFeaturesOverride(&got), 0);
  ProbeCpuFeatures(got);
  EXPECT_EQ(0, std::memcmp(&got, &real, sizeof got));
}
