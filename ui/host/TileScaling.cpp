/*
 * Brings tiles of the back buffer to the screen, enlarged when the DPI factor is not 1.0. BlitTile
 * works out where the tile lands in the client area, EnlargeInto picks one of two kernels and
 * fills m_scaleScratch, and the presenter takes the pixels from there. The kernels read the whole
 * back buffer, not a cut-out tile, and write whole groups of 3 x 3 or 2 x 2 pixels, so the scratch
 * picture must have room for the rounded-up size. The scratch picture is reused from tile to tile.
 */
#include "ui/host/TileScaling.h"

#include <algorithm>
#include <cstring>

#include "platform/Present.h"
#include "ui/host/RenderWindow.h"
#include "ui/sprite/Sprite.h"

// Gives 1.0 for 96 and 120 dpi, 1.5 for 144 and 2.0 for 192. All three are exact as doubles, so
// comparing a factor with == works.
double DpiFactorForDpi(int dpi) {
  if (dpi < 130) return 1.0;
  if (dpi < 175) return 1.5;
  return 2.0;
}

namespace {

inline void CopyPixel(const uint8_t* p, uint8_t* o) { std::memcpy(o, p, 4); }

inline void Average2(const uint8_t* p, const uint8_t* q, uint8_t* o) {
  o[0] = (uint8_t)((p[0] + q[0]) / 2);
  o[1] = (uint8_t)((p[1] + q[1]) / 2);
  o[2] = (uint8_t)((p[2] + q[2]) / 2);
  // The fourth byte is zeroed, not averaged, whereas CopyPixel carries it over. The colour sums
  // are formed as int, so they cannot overflow, and halves are dropped: 10 and 13 give 11.
  o[3] = 0;
}

inline void Average4(const uint8_t* p, const uint8_t* q, const uint8_t* r, const uint8_t* s,
                     uint8_t* o) {
  o[0] = (uint8_t)((p[0] + q[0] + r[0] + s[0]) / 4);
  o[1] = (uint8_t)((p[1] + q[1] + r[1] + s[1]) / 4);
  o[2] = (uint8_t)((p[2] + q[2] + r[2] + s[2]) / 4);
  o[3] = 0;
}

}  // namespace

// Each 2 x 2 source block becomes 3 x 3: corners copied, averages between them. The rows 10 20 and
// 30 40 turn into 10 15 20, 20 25 30 and 30 35 40.
void EnlargeTileThreeHalves(const ImageBGRA8& src, int32_t left, int32_t top,
                            int32_t scaledWidth, int32_t scaledHeight, ImageBGRA8& out) {
  if (src.IsEmpty() || out.IsEmpty() || scaledWidth <= 0 || scaledHeight <= 0) return;
  const int32_t bw = src.width, bh = src.height;
  left = std::clamp(left, 0, bw - 1);
  top = std::clamp(top, 0, bh - 1);
  // Rounded up so that a partial group is still drawn: a width of 97 takes 33 groups, 99 pixels.
  // The second limit keeps the writes inside the output row.
  const int32_t groups = std::min((scaledWidth + 2) / 3, out.width / 3);
  for (int32_t oy = 0; oy < scaledHeight && oy + 2 < out.height; oy += 3) {
    // Two source rows per three output rows; the last row pairs with itself.
    const int32_t a = std::min(top + (oy / 3) * 2, bh - 1);
    const int32_t b = a + 1 < bh ? a + 1 : a;
    const uint8_t* rowA = src.Row(a);
    const uint8_t* rowB = src.Row(b);
    uint8_t* o0 = out.Row(oy);
    uint8_t* o1 = out.Row(oy + 1);
    uint8_t* o2 = out.Row(oy + 2);
    int32_t x = left;
    for (int32_t g = 0; g < groups; g++) {
      const int32_t x1 = std::min(x + 1, bw - 1);
      const uint8_t* a0 = rowA + x * 4;
      const uint8_t* a1 = rowA + x1 * 4;
      const uint8_t* b0 = rowB + x * 4;
      const uint8_t* b1 = rowB + x1 * 4;
      uint8_t* p0 = o0 + g * 12;
      uint8_t* p1 = o1 + g * 12;
      uint8_t* p2 = o2 + g * 12;
      CopyPixel(a0, p0);
      Average2(a0, a1, p0 + 4);
      CopyPixel(a1, p0 + 8);
      uint8_t m0[4], m1[4];
      Average2(a0, b0, m0);
      Average2(a1, b1, m1);
      CopyPixel(m0, p1);
      Average2(m0, m1, p1 + 4);
      CopyPixel(m1, p1 + 8);
      CopyPixel(b0, p2);
      Average2(b0, b1, p2 + 4);
      CopyPixel(b1, p2 + 8);
      // At the right edge of the back buffer the last pair repeats.
      if (x < bw - 2) x += 2;
    }
  }
}

// Each source pixel becomes 2 x 2, itself at the bottom right and blends with its left and upper
// neighbours in the other three. A pixel of 40 with 20 to its left, 10 above and 10 diagonally
// gives 20 25 over 30 40.
void EnlargeTileDouble(const ImageBGRA8& src, int32_t left, int32_t top, int32_t scaledWidth,
                       int32_t scaledHeight, ImageBGRA8& out) {
  if (src.IsEmpty() || out.IsEmpty() || scaledWidth <= 0 || scaledHeight <= 0) return;
  const int32_t bw = src.width, bh = src.height;
  const int32_t count = std::min((scaledWidth + 1) / 2, out.width / 2);
  for (int32_t oy = 0; oy < scaledHeight && oy + 1 < out.height; oy += 2) {
    // Neighbours come from the back buffer itself, so adjacent tiles join without seams.
    const int32_t sy = std::clamp(top + oy / 2, 0, bh - 1);
    // The first row and column have no neighbour and use themselves, so the averages there return
    // the pixel unchanged.
    const int32_t uy = sy > 0 ? sy - 1 : sy;
    const uint8_t* row = src.Row(sy);
    const uint8_t* up = src.Row(uy);
    uint8_t* o0 = out.Row(oy);
    uint8_t* o1 = out.Row(oy + 1);
    for (int32_t i = 0; i < count; i++) {
      const int32_t sx = std::clamp(left + i, 0, bw - 1);
      const int32_t lx = sx > 0 ? sx - 1 : sx;
      const uint8_t* p = row + sx * 4;
      const uint8_t* u = up + sx * 4;
      const uint8_t* l = row + lx * 4;
      const uint8_t* ul = up + lx * 4;
      Average4(p, u, l, ul, o0 + i * 8);
      Average2(p, u, o0 + i * 8 + 4);
      Average2(p, l, o1 + i * 8);
      CopyPixel(p, o1 + i * 8 + 4);
    }
  }
}

// ---------------------------------------------------------------------------------------
// The render window's side: tiles on their way to the screen (render thread)

int CRenderWindow::EnlargeInto(const ImageBGRA8& backBuffer, int32_t left, int32_t top,
                               int32_t scaledWidth, int32_t scaledHeight) {
  const double factor = m_dpiFactor.load();
  const bool threeHalves = factor == 1.5;
  const int32_t group = threeHalves ? 3 : 2;
  // Whole kernel groups; a client size that does not divide evenly makes a tile one or two
  // pixels wider than 64 x factor.
  const int32_t needW = (scaledWidth + group - 1) / group * group;
  const int32_t needH = (scaledHeight + group - 1) / group * group;
  const int32_t side = (int32_t)(SPRITE_TILE * factor);
  // Created at full tile size or larger, so that a small edge tile coming first does not force a
  // new buffer for the next full one.
  if (m_scaleScratch.IsEmpty() || m_scaleScratch.width < needW || m_scaleScratch.height < needH) {
    if (!m_scaleScratch.Create(std::max(side, needW), std::max(side, needH))) {
      // Left empty after a failure, so the next tile tries again; BlitTile skips this one.
      m_scaleScratch.Free();
      return 0;
    }
  }
  std::memset(m_scaleScratch.data, 0, m_scaleScratch.byteSize);
  if (threeHalves) EnlargeTileThreeHalves(backBuffer, left, top, scaledWidth, scaledHeight, m_scaleScratch);
  else EnlargeTileDouble(backBuffer, left, top, scaledWidth, scaledHeight, m_scaleScratch);
  return 1;
}

void CRenderWindow::BlitTile(platform::Presenter& presenter, int32_t left, int32_t top,
                             int32_t right, int32_t bottom, const ImageBGRA8& backBuffer) {
  if (backBuffer.IsEmpty() || right <= left || bottom <= top) return;
  if (m_dpiFactor.load() == 1.0) {
    // The pointer starts at the tile's first pixel, and the stride is that of the whole back
    // buffer.
    presenter.PutPixels(backBuffer.Pixel(left, top), backBuffer.width * 4, left, top,
                        right - left, bottom - top);
    return;
  }
  // With 64-bit products the edge calculation cannot overflow. For a client width of 1000 and a
  // back buffer of 667, the tile from 64 to 128 lands on 95 to 191, and the next one starts at
  // 191.
  const int64_t cw = m_clientWidth.load(), ch = m_clientHeight.load();
  const int64_t bw = backBuffer.width, bh = backBuffer.height;
  // Edges from the same formula on both sides, so neighbouring tiles meet exactly.
  const int32_t x0 = (int32_t)(cw * left / bw), x1 = (int32_t)(cw * right / bw);
  const int32_t y0 = (int32_t)(ch * top / bh), y1 = (int32_t)(ch * bottom / bh);
  const int32_t scaledWidth = x1 - x0, scaledHeight = y1 - y0;
  // A client area of zero width or height puts both edges at 0, and there is nothing to draw.
  if (scaledWidth <= 0 || scaledHeight <= 0) return;
  if (!EnlargeInto(backBuffer, left, top, scaledWidth, scaledHeight)) return;
  // Only the exact scaled size is shown; the extra pixels of a rounded-up group stay in the
  // scratch picture.
  presenter.PutPixels(m_scaleScratch.data, m_scaleScratch.width * 4, x0, y0, scaledWidth,
                      scaledHeight);
}
