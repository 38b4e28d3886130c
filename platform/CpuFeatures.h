// What the processor can do (asked of the processor once per run of the program).
#pragma once
#include <cstdint>

struct CpuFeatures {
  int32_t sse2;            // 1 with SSE2 (CPUID leaf 1, EDX bit 26)
  int32_t avx;             // 1 with AVX (CPUID leaf 1, ECX bit 28) and the OS saving its registers
  int32_t processorCount;  // logical processors the OS reports
  int32_t vectorWidth;     // floats per vector step: 4 with SSE2, else 1
  uint32_t eax, ebx, ecx, edx;  // CPUID leaf 1, sub-leaf 0, unchanged
  int32_t avx512;          // 1 with AVX-512F (CPUID leaf 7, EBX bit 16) and the OS saving its registers
};

// Fills every field of |f| and returns it. Cannot fail; a processor without CPUID gives
// both flags 0 and width 1, which every reader handles with its plain path.
CpuFeatures& ProbeCpuFeatures(CpuFeatures& f);

// Tests replace what the probe reports (null restores the real processor). Owners probe
// when they are constructed, so set it before constructing them.
void SetCpuFeaturesOverride(const CpuFeatures* f);
// 1 with the override in place (copied to |out|), else 0.
int GetCpuFeaturesOverride(CpuFeatures* out);

// Sets the override for a scope and puts back whatever was there before, so that a test that
// stops at a failed assertion leaves the next one the processor it expects.
class CpuFeaturesOverrideScope {
 public:
  explicit CpuFeaturesOverrideScope(const CpuFeatures* f) : m_hadPrevious(GetCpuFeaturesOverride(&m_previous)) {
    SetCpuFeaturesOverride(f);
  }
  ~CpuFeaturesOverrideScope() { SetCpuFeaturesOverride(m_hadPrevious ? &m_previous : nullptr); }
  CpuFeaturesOverrideScope(const CpuFeaturesOverrideScope&) = delete;
  CpuFeaturesOverrideScope& operator=(const CpuFeaturesOverrideScope&) = delete;

 private:
  CpuFeatures m_previous{};
  int m_hadPrevious;
};
