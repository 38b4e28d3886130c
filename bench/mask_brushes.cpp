// The matte brushes' dabs: one 200-pixel segment of a 100-pixel brush on a 6000 x 4000 working
// picture, the free-paint, feather and desaturate dabs over the segment's dirty rectangle,
// against the anchor ConvertBGRA16ToHSL of the same rectangle.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchPair.h"
#include "core/ColorTables.h"
#include "core/PixelConvert.h"
#include "masks/MaskDesatTool.h"
#include "masks/MaskFeatherTool.h"
#include "masks/MaskFreePaint.h"
#include "masks/MaskImageSet.h"

namespace {

// Three brush tools and a conversion anchor are timed on one shared picture, built on first use.
// Prepare opens a stroke and stamps a segment outside the timed loop; Dab then repeats ApplyDab
// over the resulting dirty rectangle and closes the stroke. Anchor prepares a feather tool the
// same way, but only to obtain the rectangle, and closes its stroke before timing. A tool and its
// anchor hand the same row text to BenchPair, so their results share a row.
constexpr int32_t kPhotoW = 6000, kPhotoH = 4000;

struct Scene {
  Scene() {
    InitColorTables();
    ImageBGRA16 photo;
    photo.Create(kPhotoW, kPhotoH);
    uint32_t v = 7;
    for (int32_t y = 0; y < kPhotoH; ++y) {
      uint16_t* p = photo.Row(y);
      for (int32_t x = 0; x < kPhotoW; ++x, p += 4) {
        // The fixed seed gives the same noise in every run: 0 to 63 on the first channel, 0 to 31
        // on the second. Sums past 65535 wrap in the cast, so x = 5958 gives 65538 and is stored
        // as 2 before noise.
        v = v * 1664525u + 1013904223u;
        p[0] = (uint16_t)(x * 11 + (v >> 26));
        p[1] = (uint16_t)(y * 17 + (v >> 27));
        p[2] = (uint16_t)((x ^ y) * 13);
        p[3] = (uint16_t)(v >> 16);
      }
    }
    set.Init(&photo, nullptr);
    photo.Free();
  }
  MaskImageSet set;
};

Scene& TheScene() {
  static Scene s;
  return s;
}

// Lays the segment into the tool's coverage and takes the backup, as a stroke does.
template <class Tool>
bool Prepare(Tool& tool) {
  Scene& s = TheScene();
  tool.m_pImageSet = &s.set;
  if (!tool.m_coverage.Create(kPhotoW, kPhotoH)) return false;
  std::memset(tool.m_coverage.data, 0, tool.m_coverage.byteSize);
  tool.m_brush.size = 100;
  tool.m_brush.softness = 50;
  tool.m_brush.opacity = 100;
  // The tip is built after the brush settings and before StampLine, which lays it down.
  tool.m_brush.BuildTip();
  tool.m_bRecordHistory = 0;
  tool.StartStroke();
  tool.StampLine(POINT{1000, 2000}, POINT{1200, 2020});
  return true;
}

template <class Tool>
void Dab(benchmark::State& state, Tool& tool, const char* row) {
  if (!Prepare(tool)) {
    state.SkipWithError("no memory");
    return;
  }
  // Copied by value while the stroke is open, so every pass gets the same rectangle.
  const ImageRect r = tool.m_rcDirty;
  for (auto _ : state) tool.ApplyDab(r);
  tool.StopStroke();
  BenchPair(state, row, "ours");
  state.counters["pixels"] = (double)(r.right - r.left) * (r.bottom - r.top);
}

void Anchor(benchmark::State& state, const char* row) {
  CMaskFeatherTool tool;
  if (!Prepare(tool)) {
    state.SkipWithError("no memory");
    return;
  }
  const ImageRect r = tool.m_rcDirty;
  tool.StopStroke();
  const int32_t w = r.right - r.left;
  std::vector<uint16_t> scratch((size_t)w * 4 * (r.bottom - r.top));
  for (auto _ : state) {
    // The conversion works in place, so each pass must copy the BGRA pixels anew; without this the
    // second pass would convert HSL values. The copy, 8 bytes per pixel, is therefore part of the
    // anchor's time.
    for (int32_t y = r.top; y < r.bottom; ++y)
      std::memcpy(&scratch[(size_t)(y - r.top) * w * 4], TheScene().set.m_working.Pixel(r.left, y), (size_t)w * 8);
    ConvertBGRA16ToHSL(scratch.data(), (int64_t)w * (r.bottom - r.top));
    benchmark::DoNotOptimize(scratch.data());
  }
  BenchPair(state, row, "ConvertBGRA16ToHSL", 1);
}

void FreePaint(benchmark::State& state) {
  CMaskFreePaint tool;
  tool.m_nStrokeMode = 1;
  Dab(state, tool, "free paint dab");
}
void FreePaintAnchor(benchmark::State& state) { Anchor(state, "free paint dab"); }
void Feather(benchmark::State& state) {
  CMaskFeatherTool tool;
  Dab(state, tool, "feather dab");
}
void FeatherAnchor(benchmark::State& state) { Anchor(state, "feather dab"); }
void Desat(benchmark::State& state) {
  CMaskDesatTool tool;
  tool.m_nHue = 6000;
  // The weights are built once the hue is set and before Dab, because Prepare already stamps with
  // this tool.
  tool.BuildHueWeights();
  Dab(state, tool, "desaturate dab");
}
void DesatAnchor(benchmark::State& state) { Anchor(state, "desaturate dab"); }

BENCHMARK(FreePaint)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(FreePaintAnchor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Feather)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(FeatherAnchor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Desat)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(DesatAnchor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
