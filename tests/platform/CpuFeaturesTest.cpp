#include "platform/CpuFeatures.h"

#include <cstring>
#include <unistd.h>

#include <gtest/gtest.h>

TEST(CpuFeatures, ProbeIsConsistentAndRepeatable) {
  CpuFeatures a, b;
  std::memset(&a, 0x55, sizeof a);
  ProbeCpuFeatures(a);
  ProbeCpuFeatures(b);
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
  EXPECT_EQ(a.vectorWidth, a.sse2 ? 4 : 1);
  EXPECT_EQ(a.processorCount, (int32_t)sysconf(_SC_NPROCESSORS_ONLN));
#if defined(__x86_64__)
  EXPECT_EQ(1, a.sse2);  // every x86-64 processor has SSE2
  EXPECT_EQ(a.sse2, (int32_t)((a.edx >> 26) & 1));
  if (a.avx) {
    EXPECT_TRUE((a.ecx >> 28) & 1);
  }
  EXPECT_NE(0u, a.eax);  // family/model/stepping
#endif
}

TEST(CpuFeatures, OverrideReplacesProbeUntilCleared) {
  CpuFeatures real;
  ProbeCpuFeatures(real);
  CpuFeatures plain{};
  plain.vectorWidth = 1;
  plain.processorCount = 3;
  SetCpuFeaturesOverride(&plain);
  CpuFeatures got;
  ProbeCpuFeatures(got);
  SetCpuFeaturesOverride(nullptr);
  EXPECT_EQ(0, std::memcmp(&got, &plain, sizeof got));
  CpuFeatures after;
  ProbeCpuFeatures(after);
  EXPECT_EQ(0, std::memcmp(&after, &real, sizeof after));
}
