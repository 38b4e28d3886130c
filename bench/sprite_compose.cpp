// Composition of a sprite subtree into a back buffer, tile by tile as the render thread does.
#include <benchmark/benchmark.h>

#include "ui/sprite/BlendTables.h"
#include "ui/sprite/MessageSprite.h"
#include "ui/host/SpriteHost.h"

namespace {

// Measures how fast a parent sprite and its child are composed into a back buffer. Scene builds
// the blend tables, creates both sprites and paints their canvases; the benchmarks then compose
// either one tile or the whole area from the root.
void Paint(ImageBGRA8& img, int seed) {
  for (int y = 0; y < img.height; y++) {
    for (int x = 0; x < img.width; x++) {
      uint8_t* p = img.Pixel(x, y);
      p[0] = (uint8_t)(x + seed);
      p[1] = (uint8_t)(y * 3);
      p[2] = (uint8_t)(x ^ y);
      // Mix of transparent, opaque and partial pixels, as skins have.
      int k = (x / 8 + y / 8 + seed) % 4;
      p[3] = k == 0 ? 0 : k == 1 ? 255 : (uint8_t)(x * 7 + y);
    }
  }
}

struct Scene {
  // Declared before the sprites so that it is destroyed after them; root is created with a pointer
  // to it.
  CSpriteHost host;
  CMessageSprite root, child;
  ImageBGRA8 back;
  Scene() {
    BuildBlendTables();
    root.Create(nullptr, &host, 1, RECT{0, 0, 512, 512}, 0);
    child.Create(&root, nullptr, 2, RECT{100, 100, 356, 356}, 0);
    root.AddChild(&child);
    child.m_alpha = 200;
    Paint(root.m_canvas, 0);
    Paint(child.m_canvas, 5);
    back.Create(512, 512);
  }
  ~Scene() { back.Free(); }
};

void BM_ComposeTile(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    // This tile lies wholly inside the child's 100 to 356 square, so both sprites cover it.
    s.root.ComposeTo(s.back, RECT{128, 128, 192, 192}, 1, RECT{});
    benchmark::DoNotOptimize(s.back.data);
  }
  state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_ComposeTile);

void BM_ComposeWindowByTiles(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    // Of the 64 tiles, the child touches 25, columns and rows 1 to 5, and fills 9 of them
    // completely.
    for (int ty = 0; ty < 512; ty += 64)
      for (int tx = 0; tx < 512; tx += 64)
        s.root.ComposeTo(s.back, RECT{tx, ty, tx + 64, ty + 64}, 1, RECT{});
    benchmark::DoNotOptimize(s.back.data);
  }
  state.SetItemsProcessed(state.iterations() * 512 * 512);
}
BENCHMARK(BM_ComposeWindowByTiles);

}  // namespace

BENCHMARK_MAIN();
