// libFuzzer target for the model-file reader: any bytes must load cleanly or fail with the
// network left empty; a model that loads stores again into a record that loads to the same
// record, and a modest one runs forward without harm.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/CpuFeatures.h"
#include "nn/HubLayer.h"
#include "nn/NNet.h"
#include "nn/ResnetLayer.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace {
struct MemoryFile {
  int fd = memfd_create("nnm", 0);
  std::u16string path = platform::FromUtf8("/proc/self/fd/" + std::to_string(fd));

  bool Set(const uint8_t* data, size_t n) {
    return ftruncate(fd, 0) == 0 && (n == 0 || pwrite(fd, data, n, 0) == (ssize_t)n);
  }
  std::vector<uint8_t> Get() {
    std::vector<uint8_t> out;
    platform::File f;
    if (!f.Open(path, platform::File::ModeRead)) return out;
    out.resize((size_t)f.Length());
    if (!out.empty()) f.ReadExact(out.data(), out.size());
    return out;
  }
};

std::vector<uint8_t> Store(CNNet& net, MemoryFile& mem) {
  if (!mem.Set(nullptr, 0)) abort();
  platform::File f;
  if (!f.Open(mem.path, platform::File::ModeWrite) || !net.Serialize(f, 0)) abort();
  f.Close();
  return mem.Get();
}

// Spread and padded layers can make a small input huge; only models without such layers
// run forward here.
bool Modest(const CNNet& net) {
  for (int32_t i = 0; i < net.LayerCount(); ++i) {
    const CLayer* l = net.Layer(i);
    if (auto* d = dynamic_cast<const CDeconvLayer*>(l); d && (d->stride > 2 || d->lead > 4)) return false;
    if (auto* r = dynamic_cast<const CResnetLayer*>(l); r && !Modest(r->nested)) return false;
    if (auto* h = dynamic_cast<const CHubLayer*>(l))
      for (auto& b : h->branches)
        if (!Modest(b->net)) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Probe the processor once; every network of every run takes the same features.
  static CpuFeatures cpu;
  ProbeCpuFeatures(cpu);
  SetCpuFeaturesOverride(&cpu);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile input, stored;
  if (!input.Set(data, size)) abort();
  CNNet net;
  if (!net.Load(input.path)) {
    if (net.LayerCount() != 0) abort();  // a failed load leaves nothing behind
    return 0;
  }
  const std::vector<uint8_t> first = Store(net, stored);
  CNNet again;
  if (!again.Load(stored.path)) abort();
  if (Store(again, stored) != first) abort();

  if (size < 4096 && Modest(net) && net.GetMargin() >= 0 && net.GetMargin() < 24) {
    const int32_t wants = net.Layer(0)->ExpectedInputChannels();
    CNNImage in;
    if (in.Create(24, 24, wants > 0 ? wants : 3)) {
      for (int32_t i = 0; i < in.planeSize * in.channels; ++i) in.data[i] = (float)((i * 37) % 101) / 50.0f - 1.0f;
      net.parallel = 0;
      net.Forward(in);
    }
  }
  return 0;
}
