#include "core/Geometry.h"

#include <algorithm>
#include <cstring>

#include "core/ImageParallel.h"

namespace {

// One BGRA16 pixel moved as a unit.
struct Px16 {
  uint16_t c[4];
};

template <class Img>
struct PixelOf;
template <>
struct PixelOf<ImageBGRA16> {
  using type = Px16;
};
template <>
struct PixelOf<ImageMask8> {
  using type = uint8_t;
};

// A scratch image freed on every path unless handed over.
template <class Img>
struct Scratch {
  Img img;
  ~Scratch() { img.Free(); }
};

// Makes |fresh| the contents of |image|. With the same byte size the old allocation takes the
// pixels; otherwise the image takes over the fresh allocation. Never fails.
template <class Img>
void Adopt(Img* image, Img& fresh) {
  if (image->data && image->byteSize == fresh.byteSize) {
    const size_t rowBytes = (size_t)fresh.width * sizeof(typename PixelOf<Img>::type);
    uint8_t* dst = image->data;
    const uint8_t* src = fresh.data;
    ForEachRowBand(fresh.height, fresh.width, [&](int32_t y0, int32_t y1) {
      std::memcpy(dst + y0 * rowBytes, src + y0 * rowBytes, (size_t)(y1 - y0) * rowBytes);
    });
    image->width = fresh.width;
    image->height = fresh.height;
    image->pixelCount = fresh.pixelCount;
    fresh.Free();
  } else {
    image->Free();
    *image = fresh;
    fresh = Img{};
  }
}

template <class Img>
typename PixelOf<Img>::type* Px(Img& img) {
  return reinterpret_cast<typename PixelOf<Img>::type*>(img.data);
}

// Square tiles keep both the reads and the writes of a turn within the cache.
constexpr int32_t kTile = 32;

template <class Img, bool kRight>
int Rotate(Img* image) {
  if (!image) return 0;
  if (image->IsEmpty()) return 1;
  using P = typename PixelOf<Img>::type;
  const int32_t w = image->width, h = image->height;
  Scratch<Img> out;
  if (!out.img.Create(h, w)) return 0;
  const P* src = Px(*image);
  P* dst = Px(out.img);
  // Result row i, column j (the result is h wide); bands are whole strips of tiles.
  const int32_t strips = (w + kTile - 1) / kTile;
  ForEachRowBand(strips, (int64_t)kTile * h, [&](int32_t s0, int32_t s1) {
    for (int32_t ib = s0 * kTile; ib < std::min(s1 * kTile, w); ib += kTile) {
      const int32_t ie = std::min(ib + kTile, w);
      for (int32_t jb = 0; jb < h; jb += kTile) {
        const int32_t je = std::min(jb + kTile, h);
        for (int32_t i = ib; i < ie; ++i) {
          P* d = dst + (size_t)i * h;
          if (kRight) {
            for (int32_t j = jb; j < je; ++j) d[j] = src[(size_t)(h - 1 - j) * w + i];
          } else {
            const int32_t col = w - 1 - i;
            for (int32_t j = jb; j < je; ++j) d[j] = src[(size_t)j * w + col];
          }
        }
      }
    }
  });
  Adopt(image, out.img);
  return 1;
}

// Mirrors keep the size, so they swap in place: the same result as a copy, without one.
template <class Img>
int FlipH(Img* image) {
  if (!image) return 0;
  if (image->IsEmpty()) return 1;
  using P = typename PixelOf<Img>::type;
  const int32_t w = image->width;
  P* px = Px(*image);
  ForEachRowBand(image->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) std::reverse(px + (size_t)y * w, px + (size_t)y * w + w);
  });
  return 1;
}

template <class Img>
int FlipV(Img* image) {
  if (!image) return 0;
  if (image->IsEmpty()) return 1;
  using P = typename PixelOf<Img>::type;
  const int32_t w = image->width, h = image->height;
  P* px = Px(*image);
  ForEachRowBand(h / 2, 2 * (int64_t)w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y)
      std::swap_ranges(px + (size_t)y * w, px + (size_t)y * w + w, px + (size_t)(h - 1 - y) * w);
  });
  return 1;
}

template <class Img>
int Crop(Img* image, InclusiveRect* rect) {
  if (!image || !rect) return 0;
  if (rect->right < rect->left) std::swap(rect->left, rect->right);
  if (rect->bottom < rect->top) std::swap(rect->top, rect->bottom);
  if (image->IsEmpty()) return 0;
  const int32_t w = image->width, h = image->height;
  // Scheme replays and tools may hand any rectangle: keep only what lies on the picture.
  if (rect->right < 0 || rect->bottom < 0 || rect->left >= w || rect->top >= h) return 0;
  rect->left = std::max(rect->left, 0);
  rect->top = std::max(rect->top, 0);
  rect->right = std::min(rect->right, w - 1);
  rect->bottom = std::min(rect->bottom, h - 1);
  const int32_t nw = rect->right - rect->left + 1, nh = rect->bottom - rect->top + 1;
  if (nw == w && nh == h) return 1;
  using P = typename PixelOf<Img>::type;
  Scratch<Img> out;
  if (!out.img.Create(nw, nh)) return 0;
  const P* src = Px(*image);
  P* dst = Px(out.img);
  const int32_t left = rect->left, top = rect->top;
  ForEachRowBand(nh, nw, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y)
      std::memcpy(dst + (size_t)y * nw, src + (size_t)(y + top) * w + left, (size_t)nw * sizeof(P));
  });
  Adopt(image, out.img);
  return 1;
}

}  // namespace

int RotateImageRight(ImageBGRA16* image) { return Rotate<ImageBGRA16, true>(image); }
int RotateMaskRight(ImageMask8* mask) { return Rotate<ImageMask8, true>(mask); }
int RotateImageLeft(ImageBGRA16* image) { return Rotate<ImageBGRA16, false>(image); }
int RotateMaskLeft(ImageMask8* mask) { return Rotate<ImageMask8, false>(mask); }
int FlipImageHorizontal(ImageBGRA16* image) { return FlipH(image); }
int FlipMaskHorizontal(ImageMask8* mask) { return FlipH(mask); }
int FlipImageVertical(ImageBGRA16* image) { return FlipV(image); }
int FlipMaskVertical(ImageMask8* mask) { return FlipV(mask); }
int CropImage(ImageBGRA16* image, InclusiveRect* rect) { return Crop(image, rect); }
int CropMask(ImageMask8* mask, InclusiveRect* rect) { return Crop(mask, rect); }
