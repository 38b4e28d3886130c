#include "algorithms/filters/GaussBlur.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "algorithms/filters/GaussBlurInternal.h"
#include "core/ImageParallel.h"
#include "platform/Parallel.h"

int32_t MakeGaussWeights(double sigma, int32_t table[32]) {
  std::fill(table, table + 32, 0);
  if (!(sigma > 0.0)) {  // no spread (or no number): the one-tap kernel that copies
    table[16] = 2048;
    return 1;
  }
  int32_t raw[16];
  int32_t taps = 0;
  for (int32_t i = 0; i < 16; ++i) {
    // The base is a little above e; kept so that every weight table comes out as before.
    const double v = 1024.0 * std::pow(2.7188282, (double)(-(i * i)) / (sigma * 2 * sigma));
    const int32_t w = (int32_t)v;
    if (w == 0) break;
    raw[taps++] = w;
  }
  int64_t sum = raw[0];
  for (int32_t i = 1; i < taps; ++i) sum += 2 * (int64_t)raw[i];
  for (int32_t i = 0; i < taps; ++i) {
    const int32_t w = (int32_t)(((int64_t)raw[i] << 11) / sum);
    table[16 + i] = w;
    table[16 - i] = w;
  }
  return taps;
}

int32_t GaussReduceFactor(double sigma) {
  if (!(sigma > GAUSS_MAX_PASS_SIGMA)) return 1;
  const double q = sigma / GAUSS_MAX_PASS_SIGMA;
  if (!(q < 1e9)) return 1000000000;
  int32_t n = std::max<int32_t>(2, (int32_t)std::ceil(q));
  while (n > 2 && sigma / (n - 1) <= GAUSS_MAX_PASS_SIGMA) --n;
  while (sigma / n > GAUSS_MAX_PASS_SIGMA) ++n;
  return n;
}

namespace {

using namespace gauss_detail;

// Columns x0 .. x1 - 1 of one source row, filtered along the row into out.
template <class T, int C, bool Round>
QV_INLINE void RowSegment(const PassSetup<T>& p, const T* s, int32_t x0, int32_t x1, T* out) {
  using namespace qvec;
  const int32_t R = p.radius;
  const int32_t xa = std::max(x0, R), xb = std::min(x1, p.w - R);  // pixels with the whole window
  if (xa >= xb) {
    for (int32_t x = x0; x < x1; ++x) RowPixel<T, C, Round>(s, p.w, x, p.wt, R, out + (x - x0) * C);
    return;
  }
  for (int32_t x = x0; x < xa; ++x) RowPixel<T, C, Round>(s, p.w, x, p.wt, R, out + (x - x0) * C);
  const I32x8 d = Splat(p.total);
  const F32x8 inv = SplatF(1.0f / (float)p.total);
  const I32x8 half = Splat(Round ? p.total / 2 : 0);
  I32x8 wv[16];
  for (int32_t k = 0; k <= R; ++k) wv[k] = Splat(p.wt[k]);
  int32_t i = xa * C;
  const int32_t end = xb * C;
  for (; i + 8 <= end; i += 8) {
    I32x8 acc = wv[0] * Load(s + i) + half;
    for (int32_t k = 1; k <= R; ++k) acc += wv[k] * (Load(s + i - k * C) + Load(s + i + k * C));
    Store(out + (i - x0 * C), DivFloor(acc, d, inv));
  }
  for (int32_t x = i / C; x < x1; ++x) RowPixel<T, C, Round>(s, p.w, x, p.wt, R, out + (x - x0) * C);
}

// One output row from the row-filtered rows: centre row c, pairs (up[k], down[k]) at distance
// k + 1 for k < pairs, then one-sided rows.
template <class T, bool Round>
QV_INLINE void ColumnRow(const T* c, int32_t w0, const T* const* up, const T* const* down, const int32_t* pw,
                         int32_t pairs, const T* const* single, const int32_t* sw, int32_t singles, int32_t total,
                         int32_t count, T* out) {
  using namespace qvec;
  const I32x8 d = Splat(total);
  const F32x8 inv = SplatF(1.0f / (float)total);
  const I32x8 half = Splat(Round ? total / 2 : 0);
  I32x8 pv[16], sv[16];
  for (int32_t k = 0; k < pairs; ++k) pv[k] = Splat(pw[k]);
  for (int32_t k = 0; k < singles; ++k) sv[k] = Splat(sw[k]);
  const I32x8 cv = Splat(w0);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    I32x8 acc = cv * Load(c + i) + half;
    for (int32_t k = 0; k < pairs; ++k) acc += pv[k] * (Load(up[k] + i) + Load(down[k] + i));
    for (int32_t k = 0; k < singles; ++k) acc += sv[k] * Load(single[k] + i);
    Store(out + i, DivFloor(acc, d, inv));
  }
  for (; i < count; ++i) {
    int32_t acc = w0 * c[i];
    for (int32_t k = 0; k < pairs; ++k) acc += pw[k] * (up[k][i] + down[k][i]);
    for (int32_t k = 0; k < singles; ++k) acc += sw[k] * single[k][i];
    out[i] = (T)(Round ? (acc + total / 2) / total : acc / total);
  }
}

// Output tile [x0, x1) x [y0, y1): the source rows it needs are filtered along the rows into buf,
// then the columns of buf are filtered into the destination. Identical to filtering every row
// of the picture first, since each row is filtered the same way wherever it lands.
template <class T, int C, bool Round>
QV_INLINE void BlurTile(const PassSetup<T>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1, T* buf) {
  const int32_t R = p.radius;
  const int32_t r0 = std::max(0, y0 - R), r1 = std::min(p.h, y1 + R);
  const int32_t vals = (x1 - x0) * C;
  const size_t stride = (size_t)p.w * C;
  for (int32_t r = r0; r < r1; ++r)
    RowSegment<T, C, Round>(p, p.src + r * stride, x0, x1, buf + (size_t)(r - r0) * vals);
  auto row = [&](int32_t r) { return buf + (size_t)(r - r0) * vals; };
  const T* up[16];
  const T* down[16];
  const T* single[16];
  int32_t pw[16], sw[16];
  for (int32_t y = y0; y < y1; ++y) {
    const int32_t above = std::min(R, y), below = std::min(R, p.h - 1 - y);
    const int32_t pairs = std::min(above, below);
    int32_t total = p.wt[0];
    for (int32_t k = 1; k <= pairs; ++k) {
      up[k - 1] = row(y - k);
      down[k - 1] = row(y + k);
      pw[k - 1] = p.wt[k];
      total += 2 * p.wt[k];
    }
    int32_t singles = 0;
    for (int32_t k = pairs + 1; k <= above; ++k, ++singles) {
      single[singles] = row(y - k);
      sw[singles] = p.wt[k];
      total += p.wt[k];
    }
    for (int32_t k = pairs + 1; k <= below; ++k, ++singles) {
      single[singles] = row(y + k);
      sw[singles] = p.wt[k];
      total += p.wt[k];
    }
    ColumnRow<T, Round>(row(y), p.wt[0], up, down, pw, pairs, single, sw, singles, total, vals,
                        p.dst + y * stride + (size_t)x0 * C);
  }
}

QV_VECTOR_CLONES void BlurTileBGRA16(const PassSetup<uint16_t>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                     uint16_t* buf) {
  BlurTile<uint16_t, 4, false>(p, x0, x1, y0, y1, buf);
}
QV_VECTOR_CLONES void BlurTileBGRA8(const PassSetup<uint8_t>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                    uint8_t* buf) {
  BlurTile<uint8_t, 4, true>(p, x0, x1, y0, y1, buf);
}
QV_VECTOR_CLONES void BlurTileMask8(const PassSetup<uint8_t>& p, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                    uint8_t* buf) {
  BlurTile<uint8_t, 1, false>(p, x0, x1, y0, y1, buf);
}

#ifdef QV_HAVE_AVX2_PATH
#define AVX2_TILE(f) f
#else
#define AVX2_TILE(f) nullptr
#endif

// Tiles of about 1024 samples across and 256 rows down keep a tile's filtered rows in the
// core's own cache; the rows a tile filters beyond its own are a small share of that height.
// Pictures with too few such tiles to keep every thread busy take tiles half as high.
constexpr int32_t kTileSamples = 1024;
constexpr int32_t kTileRows = 256;
constexpr int32_t kTilesPerThread = 4;

template <class T>
using GenericTile = void (*)(const PassSetup<T>&, int32_t, int32_t, int32_t, int32_t, T*);

template <class T>
using Avx2Tile = void (*)(const PassSetup<T>&, int32_t, int32_t, int32_t, int32_t, int16_t*, int16_t*);

// Below this much work (samples times taps) a pass runs on the calling thread with the generic
// loops: small masks and brush tips are blurred very often.
constexpr int64_t kPassParallelWork = kImageParallelMinWork * 4;

template <class T, int C>
int RunPass(const T* src, T* dst, int32_t w, int32_t h, double sigma, GenericTile<T> generic, Avx2Tile<T> avx2) {
  int32_t table[32];
  const int32_t taps = MakeGaussWeights(sigma, table);
  int32_t wt[16];
  int32_t total = table[16];
  for (int32_t k = 0; k < taps; ++k) wt[k] = table[16 + k];
  for (int32_t k = 1; k < taps; ++k) total += 2 * wt[k];
  const PassSetup<T> p{src, dst, w, h, taps - 1, wt, total};

  const int32_t tileW = std::max(1, kTileSamples / C);
  const int32_t tilesX = (w + tileW - 1) / tileW;
  int32_t tileRows = kTileRows;
  if ((int64_t)tilesX * ((h + tileRows - 1) / tileRows) < (int64_t)kTilesPerThread * platform::ParallelConcurrency())
    tileRows /= 2;
  const int32_t tilesY = (h + tileRows - 1) / tileRows;
  const int32_t tiles = tilesX * tilesY;
  const size_t bufSize = (size_t)std::min(w, tileW) * C * (size_t)(std::min(h, tileRows) + 2 * p.radius);
  const size_t lineSize = (size_t)(std::min(w, tileW) + 2 * p.radius) * C;
  const int64_t work = (int64_t)w * h * C * taps;
  const bool small = tiles == 1 || work < kPassParallelWork;
#ifdef QV_HAVE_AVX2_PATH
  const bool wide = !small && avx2 && HasAvx2();
#else
  (void)avx2;
  const bool wide = false;
#endif
  // One allocation per thread: the tile rows, and for the wide path the i16 line.
  const size_t elems = wide ? (bufSize + lineSize) * sizeof(int16_t) : bufSize * sizeof(T);
  auto doTile = [&](int32_t t, uint8_t* mem) {
    const int32_t tx = t % tilesX, ty = t / tilesX;
    const int32_t x0 = tx * tileW, x1 = std::min(w, (tx + 1) * tileW);
    const int32_t y0 = ty * tileRows, y1 = std::min(h, (ty + 1) * tileRows);
    if (wide) {
      int16_t* buf = reinterpret_cast<int16_t*>(mem);
      avx2(p, x0, x1, y0, y1, buf, buf + bufSize);
    } else {
      generic(p, x0, x1, y0, y1, reinterpret_cast<T*>(mem));
    }
  };
  if (small) {
    std::unique_ptr<uint64_t[]> mem(new (std::nothrow) uint64_t[elems / 8 + 1]);
    if (!mem) return 0;
    for (int32_t t = 0; t < tiles; ++t) doTile(t, reinterpret_cast<uint8_t*>(mem.get()));
    return 1;
  }
  std::atomic<bool> failed{false};
  platform::PerThread<std::unique_ptr<uint64_t[]>> buffers;
  platform::ParallelFor(0, tiles, 1, [&](int64_t t0, int64_t t1) {
    std::unique_ptr<uint64_t[]>& mem = buffers.Local();
    if (!mem) mem.reset(new (std::nothrow) uint64_t[elems / 8 + 1]);
    if (!mem) {
      failed = true;
      return;
    }
    for (int64_t t = t0; t != t1; ++t) doTile((int32_t)t, reinterpret_cast<uint8_t*>(mem.get()));
  });
  return failed ? 0 : 1;
}

// A destination that may keep its memory: the pass takes over the source's size.
template <class Image>
int FitDestination(const Image* source, Image* dest) {
  if (!dest->IsEmpty() && dest->byteSize == source->byteSize) {
    dest->width = source->width;
    dest->height = source->height;
    dest->pixelCount = source->pixelCount;
    return 1;
  }
  return dest->Create(source->width, source->height);
}

int Pass(CGaussBlur& blur, const ImageBGRA16* s, ImageBGRA16* d, double sigma) { return blur.BlurPass(s, d, sigma); }
int Pass(CGaussBlur& blur, const ImageBGRA8* s, ImageBGRA8* d, double sigma) { return blur.BlurPassBGRA8(s, d, sigma); }
int ReduceImage(const ImageBGRA16* s, ImageBGRA16* d, int32_t n) { return CGaussBlur::ReduceBGRA16(s, d, n); }
int ReduceImage(const ImageBGRA8* s, ImageBGRA8* d, int32_t n) { return CGaussBlur::ReduceBGRA8(s, d, n); }
int EnlargeImage(const ImageBGRA16* s, ImageBGRA16* d, int32_t n) { return CGaussBlur::EnlargeBGRA16(s, d, n); }
int EnlargeImage(const ImageBGRA8* s, ImageBGRA8* d, int32_t n) { return CGaussBlur::EnlargeBGRA8(s, d, n); }

template <class Image>
struct Temp : Image {
  ~Temp() { this->Free(); }
};

}  // namespace

CGaussBlur::CGaussBlur() = default;
CGaussBlur::~CGaussBlur() = default;

int CGaussBlur::Run() {
  if (!m_pParams || !m_pSource || !m_pDest) return 0;
  double sigma;
  std::memcpy(&sigma, m_pParams, sizeof sigma);
  return BlurBGRA16(m_pSource, m_pDest, sigma);
}

int CGaussBlur::ProcessBand(AlgorithmBand* band) {
  if (!band || !band->source || !band->dest) return 0;
  return BlurPass(band->source, band->dest, m_dSigma);
}

int32_t CGaussBlur::ReduceFor(double sigma, int32_t w, int32_t h, double* passSigma) {
  int32_t n = GaussReduceFactor(sigma);
  // Beyond the picture's larger side every factor reduces it to one pixel.
  n = std::min(n, std::max(2, std::max(w, h)));
  *passSigma = n == 1 ? sigma : sigma / n;
  return n;
}

int32_t CGaussBlur::Prepare(double sigma, int32_t w, int32_t h) {
  m_nReduce = ReduceFor(sigma, w, h, &m_dSigma);
  return m_nReduce;
}

int32_t CGaussBlur::BandOverlapRows(double sigma, int32_t width, int32_t height) {
  if (!(sigma >= GAUSS_MIN_SIGMA)) return 0;
  double pass;
  const int64_t n = ReduceFor(sigma, width, height, &pass);
  int32_t table[32];
  const int64_t radius = MakeGaussWeights(pass, table) - 1;
  if (n == 1) return (int32_t)radius;
  // An output row's first reduced row lies up to n - 1 rows above it and the pass reaches radius
  // blocks beyond it; below, the enlargement reads the next reduced row, whose block and the
  // blocks the pass reaches end at most (radius + 2) n - 2 rows further down.
  return (int32_t)std::min<int64_t>((radius + 2) * n - 2, INT32_MAX);
}

int CGaussBlur::BlurBandBGRA16(const ImageBGRA16* source, ImageBGRA16* dest, double sigma, int32_t firstRow,
                               int32_t pictureHeight) {
  if (!source || !dest || source == dest || source->IsEmpty() || pictureHeight < 1) return 0;
  const int32_t w = source->width, rows = source->height;
  if (firstRow == 0 && rows == pictureHeight) return BlurBGRA16(source, dest, sigma);
  if (!(sigma >= GAUSS_MIN_SIGMA)) return dest->CopyFrom(source) ? 1 : 0;
  // Band rows v0 .. v1 - 1 lie inside the picture.
  const int32_t v0 = (int32_t)std::clamp<int64_t>(-(int64_t)firstRow, 0, rows);
  const int32_t v1 = (int32_t)std::clamp<int64_t>((int64_t)pictureHeight - firstRow, v0, rows);
  if (v1 <= v0) return dest->CopyFrom(source) ? 1 : 0;
  if (!FitDestination(source, dest)) return 0;
  const size_t stride = (size_t)w * 4;
  const int32_t n = Prepare(sigma, w, pictureHeight);
  if (n == 1) {
    // The rows inside the picture, blurred as a picture of their own: where its edge is not the
    // picture's, the rows kept are beyond the pass's reach from it.
    if (!RunPass<uint16_t, 4>(source->Row(v0), dest->Row(v0), w, v1 - v0, m_dSigma, BlurTileBGRA16,
                              AVX2_TILE(BlurTileAvx2BGRA16)))
      return 0;
    for (int32_t i = 0; i < v0; ++i) std::memcpy(dest->Row(i), dest->Row(v0), stride * sizeof(uint16_t));
    for (int32_t i = v1; i < rows; ++i) std::memcpy(dest->Row(i), dest->Row(v1 - 1), stride * sizeof(uint16_t));
    return 1;
  }
  // The picture's own reduction grid: reduced row k is the block of picture rows k n .. k n + n - 1
  // (all rows when the picture is lower than n). Only the blocks wholly inside the band are made.
  const int64_t y0 = (int64_t)firstRow + v0, y1 = (int64_t)firstRow + v1;
  const int32_t reducedHeight = std::max(1, pictureHeight / n);
  int64_t k0, k1;
  if (pictureHeight < n) {
    k0 = 0;
    k1 = y0 == 0 && y1 == pictureHeight ? 1 : 0;
  } else {
    k0 = (y0 + n - 1) / n;
    k1 = std::min<int64_t>(reducedHeight, y1 / n);
  }
  if (k1 <= k0) return BlurBGRA16(source, dest, sigma);  // a band lower than one block
  const int32_t count = (int32_t)(k1 - k0);
  const int32_t rw = std::max(1, w / n);
  Temp<ImageBGRA16> small, blurred;
  if (!small.Create(rw, count)) return 0;
  const int32_t blockRows = pictureHeight < n ? pictureHeight : count * n;
  const uint16_t* top = source->Row((int32_t)(k0 * n - firstRow));
  if (!gauss_detail::ReduceRowsBGRA16(top, w, blockRows, small.Pixels(), rw, count, n)) return 0;
  // The edges of these reduced rows are the picture's, or beyond the pass's reach from every
  // reduced row that a kept band row reads.
  if (!blurred.Create(rw, count) || !RunPass<uint16_t, 4>(small.Pixels(), blurred.Pixels(), rw, count, m_dSigma,
                                                          BlurTileBGRA16, AVX2_TILE(BlurTileAvx2BGRA16)))
    return 0;
  return gauss_detail::EnlargeBandBGRA16(blurred.Pixels(), rw, count, (int32_t)k0, reducedHeight, dest->Pixels(), w, rows, firstRow,
                           pictureHeight, n);
}

template <class Image>
int CGaussBlur::BlurColour(const Image* source, Image* dest, double sigma) {
  if (!source || !dest) return 0;
  if (!(sigma >= GAUSS_MIN_SIGMA)) return source == dest ? !source->IsEmpty() : dest->CopyFrom(source) ? 1 : 0;
  if (source->IsEmpty()) return 0;
  const int32_t w = source->width, h = source->height;
  const int32_t n = Prepare(sigma, w, h);
  if (n == 1) return Pass(*this, source, dest, m_dSigma);
  Temp<Image> small, blurred;
  if (!ReduceImage(source, &small, n)) return 0;
  SetProgress(30);
  if (!Pass(*this, &small, &blurred, m_dSigma)) return 0;
  SetProgress(70);
  if (!dest->Create(w, h) || !EnlargeImage(&blurred, dest, n)) return 0;
  SetProgress(100);
  return 1;
}

int CGaussBlur::BlurBGRA16(const ImageBGRA16* source, ImageBGRA16* dest, double sigma) {
  return BlurColour(source, dest, sigma);
}

int CGaussBlur::BlurBGRA8(const ImageBGRA8* source, ImageBGRA8* dest, double sigma) {
  return BlurColour(source, dest, sigma);
}

int CGaussBlur::BlurMask8(const ImageMask8* source, ImageMask8* dest, double sigma) {
  if (!source || !dest) return 0;
  if (!(sigma >= GAUSS_MIN_SIGMA)) {
    if (source == dest) return !source->IsEmpty();
    if (source->IsEmpty() || !dest->Create(source->width, source->height)) return 0;
    std::memcpy(dest->data, source->data, (size_t)source->width * source->height);
    return 1;
  }
  if (source->IsEmpty()) return 0;
  const int32_t n = Prepare(sigma, source->width, source->height);
  if (n == 1) return BlurPassMask8(source, dest, m_dSigma);
  const int32_t w = source->width, h = source->height;
  Temp<ImageMask8> small, blurred;
  if (!ReduceMask8(source, &small, n) || !BlurPassMask8(&small, &blurred, m_dSigma)) return 0;
  if (!dest->Create(w, h)) return 0;
  return EnlargeMask8(&blurred, dest, n);
}

int CGaussBlur::BlurPass(const ImageBGRA16* source, ImageBGRA16* dest, double sigma) {
  if (!source || !dest || source->IsEmpty()) return 0;
  Temp<ImageBGRA16> copy;
  if (source == dest) {
    if (!copy.CopyFrom(source)) return 0;
    source = &copy;
  }
  if (!FitDestination(source, dest)) return 0;
  if (!RunPass<uint16_t, 4>(source->Pixels(), dest->Pixels(), source->width, source->height, sigma, BlurTileBGRA16,
                            AVX2_TILE(BlurTileAvx2BGRA16)))
    return 0;
  SetProgress(50);
  return 1;
}

int CGaussBlur::BlurPassBGRA8(const ImageBGRA8* source, ImageBGRA8* dest, double sigma) {
  if (!source || !dest || source->IsEmpty()) return 0;
  Temp<ImageBGRA8> copy;
  if (source == dest) {
    if (!copy.CopyFrom(source)) return 0;
    source = &copy;
  }
  if (!FitDestination(source, dest)) return 0;
  if (!RunPass<uint8_t, 4>(source->data, dest->data, source->width, source->height, sigma, BlurTileBGRA8,
                           AVX2_TILE(BlurTileAvx2BGRA8)))
    return 0;
  SetProgress(50);
  return 1;
}

int CGaussBlur::BlurPassMask8(const ImageMask8* source, ImageMask8* dest, double sigma) {
  if (!source || !dest || source->IsEmpty()) return 0;
  Temp<ImageMask8> copy;
  if (source == dest) {
    if (!copy.CopyFrom(source)) return 0;
    source = &copy;
  }
  if (!dest->Create(source->width, source->height)) return 0;
  return RunPass<uint8_t, 1>(source->data, dest->data, source->width, source->height, sigma, BlurTileMask8,
                             AVX2_TILE(BlurTileAvx2Mask8));
}

