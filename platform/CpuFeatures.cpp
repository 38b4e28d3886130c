#include "platform/CpuFeatures.h"

#include <mutex>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define QV_HAVE_CPUID 1
#endif

namespace {
std::mutex g_overrideLock;
bool g_hasOverride = false;
CpuFeatures g_override{};
}  // namespace

void SetCpuFeaturesOverride(const CpuFeatures* f) {
  std::lock_guard<std::mutex> lock(g_overrideLock);
  g_hasOverride = f != nullptr;
  if (f) g_override = *f;
}

int GetCpuFeaturesOverride(CpuFeatures* out) {
  std::lock_guard<std::mutex> lock(g_overrideLock);
  if (g_hasOverride && out) *out = g_override;
  return g_hasOverride ? 1 : 0;
}

namespace {
CpuFeatures ProbeHardware() {
  CpuFeatures f{};
#ifdef QV_HAVE_CPUID
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_count(1, 0, &a, &b, &c, &d)) {
    f.eax = a;
    f.ebx = b;
    f.ecx = c;
    f.edx = d;
  }
  f.sse2 = (f.edx >> 26) & 1;
  f.avx = (f.ecx >> 28) & 1;
  // The AVX bit alone does not say the OS preserves the upper register halves; an AVX
  // code path on such a system would fault, so the flag also asks for OSXSAVE and XCR0.
  unsigned xcr0 = 0;
  if ((f.ecx >> 27) & 1) {  // OSXSAVE: XGETBV may be executed
    unsigned hi;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(hi) : "c"(0));
  }
  if ((xcr0 & 6) != 6) f.avx = 0;
  if (f.avx && __get_cpuid_max(0, nullptr) >= 7 && __get_cpuid_count(7, 0, &a, &b, &c, &d))
    f.avx512 = ((b >> 16) & 1) && (xcr0 & 0xE6) == 0xE6;
#endif
  f.vectorWidth = f.sse2 ? 4 : 1;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  f.processorCount = n > 0 ? (int32_t)n : 1;
  return f;
}
}  // namespace

CpuFeatures& ProbeCpuFeatures(CpuFeatures& f) {
  {
    std::lock_guard<std::mutex> lock(g_overrideLock);
    if (g_hasOverride) {
      f = g_override;
      return f;
    }
  }
  // CPUID traps to the host in a virtual machine (tens of microseconds): ask it once.
  static const CpuFeatures hardware = ProbeHardware();
  f = hardware;
  return f;
}
