// The chroma key on a 6000 x 4000 green-screen photo (a textured subject with soft edges over a
// noisy green backdrop), default record with edge radius 2 and feather 2, and the plain-background
// check that the matting wizard makes as it opens, on the same photo. Anchor: decoding the photo's
// JPEG, what a user already waits for to open it. Band workers: 8.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/BenchPhoto.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "core/ImageCodec.h"
#include "nn/Chromakey.h"
#include "nn/PureBackground.h"
#include "tests/nn/ChromakeyPhoto.h"

namespace {

constexpr int kW = 6000, kH = 4000;

const std::vector<uint8_t>& PhotoJpeg() {
  static const std::vector<uint8_t> bytes = [] {
    ImageBGRA16 photo;
    ImageGray16 matte;
    MakeGreenScreen(kW, kH, &photo, &matte);
    ImageBGRA8 picture;
    (void)photo.ToBGRA8(&picture);
    photo.Free();
    matte.Free();
    platform::CodecEncodeOptions opt;
    opt.jpegQuality = 90;
    std::vector<uint8_t> out;
    (void)EncodeImageMemory(picture, platform::kCodecJpeg, opt, &out);
    picture.Free();
    return out;
  }();
  return bytes;
}

ImageBGRA16& Photo() {
  static ImageBGRA16& photo = DecodedBenchPhoto(PhotoJpeg());
  return photo;
}

void StartWorkers() {
  std::memcpy(g_algorithmThread.m_szProgramFolder, u"/tmp/", sizeof(u"/tmp/"));
  g_algorithmThread.Start(8);
}

void BM_DecodeJpeg(benchmark::State& state) {
  DecodeJpegAnchor(state, PhotoJpeg());
  state.counters["MP"] = kW * kH / 1e6;
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Chromakey(benchmark::State& state) {
  StartWorkers();
  ImageBGRA16& photo = Photo();
  ChromakeyParams params;
  params.keyCount = 1;
  params.keys[0][0] = kGreenScreenB;
  params.keys[0][1] = kGreenScreenG;
  params.keys[0][2] = kGreenScreenR;
  params.edgeRadius = 2;
  params.feather = 2;
  ImageBGRA16 dest;
  CChromakey key;  // one object for every run, as the cut-out page keeps it
  for (auto _ : state) {
    key.m_pSource = &photo;
    key.m_pDest = &dest;
    key.m_pParams = &params;
    if (!key.Run()) state.SkipWithError("chroma key failed");
    benchmark::DoNotOptimize(dest.data);
  }
  state.counters["MP"] = kW * kH / 1e6;
  state.counters["workers"] = g_algorithmThread.HelperCount();
  g_algorithmThread.Stop();
  dest.Free();
}
BENCHMARK(BM_Chromakey)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClassifyBackground(benchmark::State& state) {
  ImageBGRA16& photo = Photo();
  int32_t kind = 0;
  for (auto _ : state) {
    kind = ClassifyBackground(&photo);
    benchmark::DoNotOptimize(kind);
  }
  if (kind != kBackgroundSaturated) state.SkipWithError("the green backdrop was not found");
  state.counters["MP"] = kW * kH / 1e6;
}
BENCHMARK(BM_ClassifyBackground)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
