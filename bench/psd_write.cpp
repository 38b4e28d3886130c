// Saving a 16-bit picture as a layered PSD, next to writing the same file bytes (write, fsync,
// rename through the same atomic replace), and the dithered 8-bit conversion alone.
// Pictures of 6, 24 and 96 megapixels.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "BenchPair.h"
#include "core/PSDLayerSave.h"
#include "platform/File.h"
#include "platform/Parallel.h"
#include "platform/Text.h"

namespace {

// 3:2 pictures: 6 MP is 3000 x 2000, 24 MP 6000 x 4000, 96 MP 12000 x 8000.
void SizeOf(int mp, int& w, int& h) {
  w = mp == 6 ? 3000 : mp == 24 ? 6000 : 12000;
  h = w * 2 / 3;
}

struct Folder {
  std::string path;
  Folder() {
    const char* base = getenv("QV_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/var/tmp") + "/qvpsdbench.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) path = buf.data();
  }
  ~Folder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

Folder& Dir() {
  static Folder f;
  return f;
}

// A photo-like 16-bit picture: gradients with a little texture and a soft alpha edge.
const ImageBGRA16& Picture(int mp) {
  static std::map<int, ImageBGRA16*> cache;
  ImageBGRA16*& p = cache[mp];
  if (!p) {
    int w, h;
    SizeOf(mp, w, h);
    p = new ImageBGRA16;
    p->Create(w, h);
    uint32_t seed = 1;
    for (int y = 0; y < h; ++y) {
      uint16_t* q = p->Row(y);
      for (int x = 0; x < w; ++x, q += 4) {
        seed = seed * 1664525u + 1013904223u;
        const int n = (int)(seed >> 24) - 128;
        q[0] = (uint16_t)(x * 60000 / w + n);
        q[1] = (uint16_t)(y * 60000 / h + n);
        q[2] = (uint16_t)((x + y) * 30000 / (w + h) + 20000 + n);
        q[3] = x < 64 ? (uint16_t)(x * 1024) : 0xFFFF;
      }
    }
  }
  return *p;
}

// The bytes a save of that picture produces, made once by the saver itself.
const std::vector<uint8_t>& FileBytes(int mp) {
  static std::map<int, std::vector<uint8_t>> cache;
  std::vector<uint8_t>& bytes = cache[mp];
  if (bytes.empty()) {
    const std::string path = Dir().path + "/ref.psd";
    if (CPSDLayerSave::Save(platform::FromUtf8(path).c_str(), &Picture(mp))) {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(path.c_str());
  }
  return bytes;
}

void BM_PsdSave(benchmark::State& state) {
  BenchPair(state, "PSD write " + std::to_string(state.range(0)) + " MP", "ours", 0,
            GrowthLabel("PSD write", (int)state.range(0)));
  const ImageBGRA16& pic = Picture((int)state.range(0));
  const std::u16string path = platform::FromUtf8(Dir().path + "/save.psd");
  for (auto _ : state) {
    if (!CPSDLayerSave::Save(path.c_str(), &pic)) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * FileBytes((int)state.range(0)).size()));
}

void BM_WriteSameBytes(benchmark::State& state) {
  BenchPair(state, "PSD write " + std::to_string(state.range(0)) + " MP", "same bytes + fsync + rename", 1);
  const std::vector<uint8_t>& bytes = FileBytes((int)state.range(0));
  const std::u16string path = platform::FromUtf8(Dir().path + "/plain.psd");
  for (auto _ : state) {
    if (!platform::ReplaceFileAtomic(path, bytes.data(), bytes.size())) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * bytes.size()));
}

void BM_Dither(benchmark::State& state) {
  BenchGrowth(state, "dither 16 -> 8 bit", (int)state.range(0));
  const ImageBGRA16& pic = Picture((int)state.range(0));
  ImageBGRA8 out;
  for (auto _ : state) {
    pic.ToBGRA8Dithered(&out);
    benchmark::DoNotOptimize(out.data);
  }
  out.Free();
  state.SetItemsProcessed((int64_t)(state.iterations() * pic.pixelCount));
}

}  // namespace

// Ours and the anchor alternate per size, so both see the same disk and page-cache state.
BENCHMARK(BM_PsdSave)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteSameBytes)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PsdSave)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteSameBytes)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PsdSave)->Arg(96)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteSameBytes)->Arg(96)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dither)->Arg(6)->Arg(24)->Arg(96)->Unit(benchmark::kMillisecond)->UseRealTime();
namespace {

// The dither alone with the pool limited to a number of threads: how its wavefront scales.
void BM_DitherLimited(benchmark::State& state) {
  platform::ParallelLimit lim((int)state.range(1));
  const ImageBGRA16& pic = Picture((int)state.range(0));
  ImageBGRA8 out;
  for (auto _ : state) {
    pic.ToBGRA8Dithered(&out);
    benchmark::DoNotOptimize(out.data);
  }
  out.Free();
}
BENCHMARK(BM_DitherLimited)
    ->Args({24, 1})
    ->Args({24, 2})
    ->Args({24, 4})
    ->Args({24, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
