// The skin's drawing paths that every frame of every control goes through: alpha blits,
// tinted text shapes, nine-slice plates, button plates, and text rendering.
#include <benchmark/benchmark.h>

#include <cstring>

#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Measures the skin's drawing calls one at a time on generated pictures. Picture fills an image
// with a repeatable pattern whose alpha mixes clear, opaque and partial blocks, and the caller
// must free it. The blend benchmarks prepare the tables before timing and count pixels as items;
// the text ones report only time per call.
ImageBGRA8 Picture(int w, int h, int seed) {
  ImageBGRA8 img;
  img.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.Pixel(x, y);
      p[0] = (uint8_t)(x + seed);
      p[1] = (uint8_t)(y * 3);
      p[2] = (uint8_t)(x ^ y);
      // Blocks of 8 x 8 pixels cycle through four cases. With seed 1, x = 0, y = 0 gives k = 1,
      // opaque; x = 8 gives k = 2 and alpha 56.
      const int k = (x / 8 + y / 8 + seed) % 4;
      p[3] = k == 0 ? 0 : k == 1 ? 255 : (uint8_t)(x * 7 + y);
    }
  return img;
}

void BM_BlendImage(benchmark::State& state) {
  EnsureBlendTables();
  const int n = (int)state.range(0);
  ImageBGRA8 dst = Picture(n, n, 1), src = Picture(n, n, 2);
  // dst is not repainted between passes, so each blend starts from the pixels the last one left.
  for (auto _ : state) {
    BlendImage(dst, src, 0, 0, 1, nullptr, 256);
    // Makes the compiler treat the pixels in memory as used, so the writes cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n * n);
  dst.Free();
  src.Free();
}
BENCHMARK(BM_BlendImage)->Arg(64)->Arg(256)->Arg(1024);

void BM_BlendImageColored(benchmark::State& state) {
  EnsureBlendTables();
  const int n = (int)state.range(0);
  ImageBGRA8 dst = Picture(n, n, 1), cov = Picture(n, n, 3);
  for (auto _ : state) {
    BlendImageColored(dst, cov, 0, 0, MakeColorWord(235, 235, 235), nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n * n);
  dst.Free();
  cov.Free();
}
BENCHMARK(BM_BlendImageColored)->Arg(64)->Arg(1024);

void BM_StretchNineSlice(benchmark::State& state) {
  ImageBGRA8 frame = Picture(30, 30, 4), dst = Picture(1920, 1080, 5);
  for (auto _ : state) {
    StretchNineSlice(dst, frame);
    benchmark::ClobberMemory();
  }
  // Counts the 2,073,600 destination pixels; the 30 x 30 frame is not included.
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
  frame.Free();
  dst.Free();
}
BENCHMARK(BM_StretchNineSlice);

void BM_RenderText(benchmark::State& state) {
  SkinRenderer& skin = GetSkinRenderer();
  ImageBGRA8 out;
  // Argument 0 draws the two-letter text, 1 the full sentence.
  const char16_t* text = state.range(0) ? u"Open the folder in the album and show the photos" : u"OK";
  for (auto _ : state) {
    skin.RenderTextLocked(text, &out, nullptr, 0, 200, nullptr);
    benchmark::DoNotOptimize(out.data);
  }
  out.Free();
}
BENCHMARK(BM_RenderText)->Arg(0)->Arg(1);

void BM_RenderWrappedText(benchmark::State& state) {
  SkinRenderer& skin = GetSkinRenderer();
  ImageBGRA8 out;
  // The doubled backslash puts a backslash and the letter n into the string, not a line feed
  // character.
  const char16_t* text =
      u"Static texts wrap at the width of their control.\\nEvery line break starts a new line, and long "
      u"paragraphs are cut at spaces so that no word is split when it fits.";
  for (auto _ : state) {
    skin.RenderWrappedText(&out, text, 240, 0);
    benchmark::DoNotOptimize(out.data);
  }
  out.Free();
}
BENCHMARK(BM_RenderWrappedText);

}  // namespace

BENCHMARK_MAIN();
