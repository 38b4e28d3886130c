// Batch print preparation of a 6000 x 4000 photo for a 4 x 6 inch print: the smart crop's edge
// profiles, and one prepared item (crop, reduction to 1800 x 1200, 8-bit conversion, raw dump)
// with the photo already loaded; next to the anchor: decoding the same photo from a JPEG file,
// which every preparation of a new photo does first.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "batch/PrintPrepare.h"
#include "core/ColorTables.h"
#include "core/ImageBuffer.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace {

constexpr int kW = 6000, kH = 4000;

std::u16string Temp(const char* name) {
  return platform::FromUtf8("/tmp/qv-bench-batchprint-" + std::to_string(getpid()) + name);
}

// Broad gradients with fine noise, about as busy as a photo, saved once as a JPEG.
const std::u16string& PhotoFile() {
  static std::u16string path = [] {
    InitColorTables();
    ImageBGRA8 p;
    p.Create(kW, kH);
    std::mt19937 rng(5);
    for (int y = 0; y < kH; ++y) {
      uint8_t* d = p.Row(y);
      for (int x = 0; x < kW; ++x, d += 4) {
        const int n = (int)(rng() % 24);
        d[0] = (uint8_t)((x / 24 + n) & 255);
        d[1] = (uint8_t)((y / 16 + x / 40 + n) & 255);
        d[2] = (uint8_t)(((x ^ y) / 32 + n) & 255);
        d[3] = 255;
      }
    }
    const std::u16string f = Temp(".jpg");
    p.SaveFile(f.c_str(), 0);
    p.Free();
    return f;
  }();
  return path;
}

struct Prepared {
  PrintPhotoEntry entry;
  CPrintPrepare prep;
  Prepared(int32_t mode) {
    const std::u16string& f = PhotoFile();
    std::memcpy(entry.path, f.c_str(), (f.size() + 1) * sizeof(char16_t));
    PrintItem item;
    item.photo = &entry;
    const std::u16string out = Temp(".raw");
    std::memcpy(item.tempPath, out.c_str(), (out.size() + 1) * sizeof(char16_t));
    item.width = 1200;
    item.height = 1800;
    item.cropMode = mode;
    item.photoIndex = 0;
    prep.m_items = {item};
  }
  ~Prepared() { (void)platform::DeleteFile(prep.m_items[0].tempPath); }
};

void BM_EdgeProfiles24MP(benchmark::State& state) {
  Prepared p(kPrintCropSmart);
  if (!p.prep.PrepareItem(0)) state.SkipWithError("the photo was not prepared");
  for (auto _ : state)
    if (!p.prep.ComputeEdgeProfiles()) state.SkipWithError("no profiles");
}
BENCHMARK(BM_EdgeProfiles24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrepareLoadedPhotoFor4x6(benchmark::State& state) {
  Prepared p((int32_t)state.range(0));
  if (!p.prep.PrepareItem(0)) state.SkipWithError("the photo was not prepared");
  for (auto _ : state)
    if (!p.prep.PrepareItem(0)) state.SkipWithError("the item failed");
}
BENCHMARK(BM_PrepareLoadedPhotoFor4x6)
    ->Arg(kPrintCropCrop)
    ->Arg(kPrintCropSmart)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_AnchorDecodeSamePhoto(benchmark::State& state) {
  const std::u16string& f = PhotoFile();
  for (auto _ : state) {
    ImageBGRA8 img;
    if (!img.LoadFile(f.c_str())) state.SkipWithError("no decode");
    img.Free();
  }
}
BENCHMARK(BM_AnchorDecodeSamePhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
