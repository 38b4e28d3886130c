// 2-D drawing on ImageBGRA8 canvases: nine-slice frames, clipped alpha blits, tinted blits of
// coverage shapes, anti-aliased lines, rectangles and ellipses, translucent fills, thin frames
// and gradient lines. Nothing outside the destination is ever written.
//
// A colour word is one pixel read as a little-endian u32: blue bits 0-7, green 8-15, red
// 16-23, alpha 24-31 (0xAARRGGBB).
//
// The blends go through BlendMulTable and BlendInvTable; they are built on first use when the
// render window has not built them yet.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/sprite/SpriteGeometry.h"

inline constexpr uint32_t MakeColorWord(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return (uint32_t)b | ((uint32_t)g << 8) | ((uint32_t)r << 16) | ((uint32_t)a << 24);
}
inline constexpr uint8_t ColorB(uint32_t c) { return (uint8_t)c; }
inline constexpr uint8_t ColorG(uint32_t c) { return (uint8_t)(c >> 8); }
inline constexpr uint8_t ColorR(uint32_t c) { return (uint8_t)(c >> 16); }
inline constexpr uint8_t ColorA(uint32_t c) { return (uint8_t)(c >> 24); }

// 1 when the blend tables exist (building them if needed).
int EnsureBlendTables();

// Fills the whole destination from |frame|: corners and edges keep their size, the middle
// bands repeat; pixels are copied as they are. A corner size of 0 is derived from the
// picture. Always 1.
int StretchNineSlice(ImageBGRA8& dst, const ImageBGRA8& frame, int32_t cornerWidth = 0, int32_t cornerHeight = 0);

// Blends |src| placed at (x, y) into |dst| inside |clip| with |opacity| 0..256 (256 copies an
// opaque source). With |combineAlpha| the destination alpha becomes the union of both.
// A null clip means the whole destination; an empty one (right == left) is replaced by the
// whole destination and written back.
void BlendImage(ImageBGRA8& dst, const ImageBGRA8& src, int32_t x, int32_t y, int combineAlpha, RECT* clip,
                int32_t opacity);

// Blends |color| through the coverage held in the red bytes of |coverage| at (x, y), clipped as
// BlendImage. A fully transparent destination pixel takes the colour with the coverage as
// its alpha.
void BlendImageColored(ImageBGRA8& dst, const ImageBGRA8& coverage, int32_t x, int32_t y, uint32_t color,
                       RECT* clip);

// Anti-aliased segment from |pen| to (x1, y1), |width10| tenths of a pixel wide; with
// |dashed| 1 every other 4-pixel piece is black. |alpha| 0..255 scales the coverage. The pen
// moves to the end point; a segment longer than 10000 pixels is not drawn and leaves it.
void DrawLineAA(ImageBGRA8& dst, POINT& pen, int32_t x1, int32_t y1, uint32_t color, int32_t width10, int dashed,
                int32_t alpha);
// The four sides of |r| as lines at full alpha, starting and ending at its top-left corner.
void DrawRectOutline(ImageBGRA8& dst, POINT& pen, const RECT& r, uint32_t color, int32_t width10, int dashed);
// A one-pixel ellipse inside |r|; |r| is normalised (left <= right, top <= bottom) in place.
// Nothing when top equals bottom.
void DrawEllipse(ImageBGRA8& dst, POINT& pen, RECT& r, uint32_t color);

// Moves the pixels of |r| toward |color| by |alpha| 0..255 weighted by each pixel's own alpha;
// at alpha 255 transparent pixels become opaque first. The first and last columns of the
// image are never touched: the range controls draw their end marks there.
void FillRectAlpha(ImageBGRA8& dst, const RECT& r, uint32_t color, int32_t alpha);
// A one-pixel frame along the inside of |r| in |color| at |alpha|, without its four corner
// pixels, blended over the destination.
void DrawFrameRect(ImageBGRA8& dst, const RECT& r, uint32_t color, int32_t alpha);
// A vertical line (x0 == x1) from (x0, y0) toward y1, or else a horizontal one along row y0
// from x0 up to x1, end excluded: |center| in the middle, moving toward |end| at both ends
// with |exponent|; opaque. Nothing for equal points, negative starts, a negative x1, or lines
// shorter than 2 pixels.
void DrawGradientLine(ImageBGRA8& dst, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t center, uint32_t end,
                      double exponent);
