/*
 * Turns the drawn picture below into two one-bit planes and has a factory installed by the window
 * layer make the open-hand cursor from them. The factory must be set before CreateHandCursor,
 * which otherwise returns 0 and leaves an existing cursor alone. The handle lives in g_handCursor,
 * and the installed destroyer disposes of it.
 */
#include "app/HandCursor.h"

#include <atomic>
#include <cstring>

void* g_handCursor = nullptr;

namespace {

std::atomic<CursorFactory> g_factory{nullptr};
std::atomic<CursorDestroyer> g_destroyer{nullptr};

// '#' black outline, 'o' white, '.' transparent.
const char* const kHandArt[kHandCursorSize] = {
    "................................",
    "................................",
    "................................",
    "..............##...##...........",
    ".............#oo#.#oo#..........",
    ".............#oo#.#oo#..........",
    ".........##..#oo#.#oo#..##......",
    "........#oo#.#oo#.#oo#.#oo#.....",
    "........#oo#.#oo#.#oo#.#oo#.....",
    "........#oo#.#oo#.#oo#.#oo#.....",
    "........#oo#.#oo#.#oo#.#oo#.....",
    "..###...#oo#.#oo#.#oo#.#oo#.....",
    "..#oo#..#oo#.#oo#.#oo#.#oo#.....",
    "..#ooo#.#oo#.#oo#.#oo#.#oo#.....",
    "..#oooo#oooo#oooo#oooo#ooo#.....",
    "...#oooooooooooooooooooooo#.....",
    "....#ooooooooooooooooooooo#.....",
    ".....#oooooooooooooooooooo#.....",
    "......#ooooooooooooooooooo#.....",
    ".......#oooooooooooooooooo#.....",
    "........#ooooooooooooooooo#.....",
    "........#ooooooooooooooooo#.....",
    "........#ooooooooooooooooo#.....",
    "........#ooooooooooooooooo#.....",
    "........#ooooooooooooooooo#.....",
    ".........#ooooooooooooooo#......",
    ".........#################......",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
};

}  // namespace

void GetHandCursorPlanes(uint8_t shape[kHandCursorPlaneBytes], uint8_t mask[kHandCursorPlaneBytes]) {
  std::memset(shape, 0, kHandCursorPlaneBytes);
  std::memset(mask, 0, kHandCursorPlaneBytes);
  for (int y = 0; y < kHandCursorSize; ++y) {
    for (int x = 0; x < kHandCursorSize; ++x) {
      const char c = kHandArt[y][x];
      // The pixel at x 14, y 4 falls in byte 4 * 4 + 1 = 17, bit 0x02. It is white, so both planes
      // get it; the black one at x 13 (bit 0x04) sets the mask alone.
      const int byte = y * 4 + x / 8;
      const uint8_t bit = uint8_t(0x80 >> (x % 8));
      if (c != '.') mask[byte] |= bit;
      if (c == 'o') shape[byte] |= bit;
    }
  }
}

CursorFactory SetCursorFactory(CursorFactory factory) { return g_factory.exchange(factory); }
bool HasCursorFactory() { return g_factory.load() != nullptr; }
CursorDestroyer SetCursorDestroyer(CursorDestroyer destroyer) { return g_destroyer.exchange(destroyer); }

int CreateHandCursor() {
  uint8_t shape[kHandCursorPlaneBytes], plane[kHandCursorPlaneBytes];
  GetHandCursorPlanes(shape, plane);
  // After this a transparent pixel is 1 in |plane| and 0 in |shape|, black is 0 in both, and white
  // is 0 and 1.
  for (uint8_t& b : plane) b = uint8_t(~b);  // stored inverted
  CursorFactory factory = g_factory.load();
  if (!factory) return 0;
  // The old cursor goes once a factory is known to exist; if that factory then fails, g_handCursor
  // is null.
  DestroyHandCursor();
  g_handCursor = factory(plane, shape, kHandCursorSize, kHandCursorSize, kHandCursorHotX, kHandCursorHotY);
  return g_handCursor ? 1 : 0;
}

void DestroyHandCursor() {
  if (!g_handCursor) return;
  if (CursorDestroyer d = g_destroyer.load()) d(g_handCursor);
  // Cleared so that a second call returns at once instead of destroying the same handle twice.
  g_handCursor = nullptr;
}
