/*
 * Edits a tone curve through control points and turns them into a 16-bit lookup table. Mouse
 * handlers change m_points, BuildCurveLut rebuilds m_lut from them and marks a redraw, and Draw
 * paints strips, histogram, curves and handles in that order. DrawHandles stores where each handle
 * lies, and the mouse handlers test against those rectangles, so a hit refers to the last drawn
 * picture. Points are kept as 16-bit linear values in ascending x; the perceptual mode converts
 * them to 8-bit sRGB codes for shaping and display. Changes to the points are made under m_lock,
 * which Draw also holds.
 */
#include "dialogs/CurveBox.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "app/AppResources.h"
#include "app/AppText.h"
#include "core/ColorTables.h"
#include "platform/Parallel.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr int32_t kAddCursor = 163;
constexpr int32_t kHandleHalf = 5;
constexpr uint32_t kPlotGround = 0xFF2C2C2C;

// a / b, or 0 where b is 0 (points that share an 8-bit code).
double Slope(double dy, double dx) { return dx != 0 ? dy / dx : 0.0; }

// Tangents of the smooth curve through (x, y) in place.
void ComputeTangents(const double* x, const double* y, double* m, int32_t n) {
  // Needs at least three points, because both ends reach two points inward; callers use straight
  // lines below that. Inner tangents are the slope between the two neighbours, and the ends
  // extrapolate from it. For (0,0), (1,1), (2,4) the tangents are 1.5 * 1 - 0.5 * 2 = 0.5, then 2,
  // then 1.5 * 3 - 0.5 * 2 = 3.5.
  m[0] = 1.5 * Slope(y[1] - y[0], x[1] - x[0]) - 0.5 * Slope(y[2] - y[0], x[2] - x[0]);
  m[n - 1] = 1.5 * Slope(y[n - 1] - y[n - 2], x[n - 1] - x[n - 2]) - 0.5 * Slope(y[n - 1] - y[n - 3], x[n - 1] - x[n - 3]);
  for (int32_t i = 1; i < n - 1; i++) m[i] = Slope(y[i + 1] - y[i - 1], x[i + 1] - x[i - 1]);
}

// The cubic segment from (x0, y0, m0) to (x1, y1, m1) at t; x0 < x1.
double Hermite(double t, double x0, double y0, double m0, double x1, double y1, double m1) {
  // a falls from 1 to 0 and b rises from 0 to 1 across the segment, so the curve meets y0 and y1
  // exactly. Equal x values would divide by zero.
  const double a = (t - x1) / (x0 - x1), b = (t - x0) / (x1 - x0);
  return (1 + 2 * (t - x0) / (x1 - x0)) * a * a * y0 + (t - x0) * a * a * m0 +
         (1 + 2 * (t - x1) / (x0 - x1)) * b * b * y1 + (t - x1) * b * b * m1;
}

// Rounds to nearest, so 99.5 becomes 100. The range tests come before the cast because converting
// an out-of-range double to an integer is undefined.
uint16_t ClampEntry(double v) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 65535) return 65535;
  return (uint16_t)(int32_t)(v + 0.5);
}

// Entries from..to-1 of one segment; |value| maps the position s in [0, 1) to the output.
template <class F>
void FillSegment(uint16_t* lut, int32_t from, int32_t to, double x0, double h, const F& value) {
  // Leaves before the division when the segment is empty, which covers two points with the same x.
  // The end is exclusive: the next segment writes that entry, or the tail fill in BuildCurveTable
  // does for the last point.
  if (to <= from) return;
  const double inv = 1.0 / h;
  for (int32_t t = from; t < to; t++) lut[t] = ClampEntry(value(((double)t - x0) * inv));
}

void BuildLinearTable(CurvePoint* p, int32_t n, int smooth, uint16_t* lut) {
  // Two points give a straight line even when smoothing is on, since ComputeTangents needs three.
  if (smooth && n > 2) {
    std::vector<double> x(n), y(n), m(n);
    for (int32_t i = 0; i < n; i++) x[i] = p[i].x, y[i] = p[i].y;
    ComputeTangents(x.data(), y.data(), m.data(), n);
    for (int32_t i = 0; i < n; i++) p[i].tangent = m[i];
    for (int32_t i = 0; i + 1 < n; i++) {
      // The cubic of Hermite's form in the segment's own position s = (t - x0) / (x1 - x0).
      const double h = x[i + 1] - x[i], y0 = y[i], y1 = y[i + 1], d0 = h * m[i], d1 = h * m[i + 1];
      // The bounds are clamped to the table while x[i] and h stay unclamped, so a point outside
      // the range cuts its segment off without bending it. The tangents are multiplied by h
      // because s runs from 0 to 1.
      FillSegment(lut, std::max(p[i].x, 0), std::min(p[i + 1].x, kCurveLutSize), x[i], h, [&](double s) {
        const double a = 1 - s;
        return (1 + 2 * s) * a * a * y0 + s * a * a * d0 + (3 - 2 * s) * s * s * y1 - a * s * s * d1;
      });
    }
    return;
  }
  // Straight interpolation: between (0, 0) and (100, 200), entry 25 has f = 0.25 and becomes 50.
  for (int32_t i = 0; i + 1 < n; i++) {
    const double y0 = p[i].y, y1 = p[i + 1].y;
    FillSegment(lut, std::max(p[i].x, 0), std::min(p[i + 1].x, kCurveLutSize), p[i].x, (double)p[i + 1].x - p[i].x,
                [&](double f) { return (1 - f) * y0 + f * y1; });
  }
}

// The sRGB encoding of every input level scaled to the 256-entry curve's index (0..255), and
// its decoding: both fixed, so computed once.
struct PerceptualScale {
  std::vector<float> position;  // 255 x encoded(v / 65535)
  PerceptualScale() : position(kCurveLutSize) {
    // Each level writes only its own entry, so the blocks can run in parallel without a lock.
    platform::ParallelFor(0, kCurveLutSize, 4096, [&](int64_t b, int64_t e) {
      for (int64_t v = b; v < e; v++) {
        const double s = (double)v / 65535.0;
        const double enc = s < 0.0031308 ? 12.92 * s : 1.055 * std::pow(s, 0.4166666666666667) - 0.055;
        position[(size_t)v] = (float)(255.0 * enc);
      }
    });
  }
};
const PerceptualScale& Scale() {
  // Built on first use; the language guarantees that concurrent first calls build a function's
  // static object only once.
  static const PerceptualScale scale;
  return scale;
}

double DecodeUnit(double w) { return w < 0.0404499 ? w / 12.92 : std::pow((w + 0.055) / 1.055, 2.4); }

// Works in three steps: points become 8-bit sRGB codes, the curve is evaluated at the 256 codes
// into c, and each 16-bit level then interpolates in c and is decoded to linear. Unlike the linear
// builder it writes every table entry, including the tail that BuildCurveTable filled.
void BuildPerceptualTable(CurvePoint* p, int32_t n, int smooth, uint16_t* lut) {
  std::vector<double> X(n), Y(n), m(n);
  for (int32_t i = 0; i < n; i++) {
    X[i] = SrgbEncodeTable[std::clamp(p[i].x, 0, 65535)];
    Y[i] = SrgbEncodeTable[std::clamp(p[i].y, 0, 65535)];
  }
  double c[257] = {};
  if (smooth && n > 2) {
    ComputeTangents(X.data(), Y.data(), m.data(), n);
    for (int32_t i = 0; i < n; i++) p[i].tangent = m[i];
    int32_t k = 0;
    for (int32_t j = 0; j < 256; j++) {
      // Codes before the first point keep the 0 from the initialisation.
      if (j < X[0]) continue;
      // Points that share a code make zero-width segments: step over them.
      while (k < n - 1 && j >= X[k + 1]) k++;
      // From the last point on, its value is held. Otherwise the loop above guarantees X[k] <= j <
      // X[k + 1], so Hermite gets a segment of non-zero width.
      c[j] = k == n - 1 ? Y[n - 1] : Hermite(j, X[k], Y[k], m[k], X[k + 1], Y[k + 1], m[k + 1]);
    }
  } else {
    for (int32_t j = (int32_t)X[n - 1]; j < 256; j++) c[j] = Y[n - 1];
    for (int32_t i = 0; i + 1 < n; i++) {
      // The upper end is included, so a shared code is written by both segments with the same
      // value. Where two points share a code the width is 0, f becomes 1 and the later point wins.
      for (int32_t j = (int32_t)X[i]; j <= (int32_t)X[i + 1]; j++) {
        const double w = X[i + 1] - X[i];
        const double f = w > 0 ? (j - X[i]) / w : 1.0;
        c[j] = (1 - f) * Y[i] + f * Y[i + 1];
      }
    }
  }
  // A smooth cubic can overshoot its points, and the values must be back in the code range before
  // they are decoded.
  for (double& v : c) v = std::clamp(v, 0.0, 255.0);
  // The decoded value of each of the 256 x 64 steps between codes would be as costly as the
  // entries themselves; decode per entry, spread over the cores.
  const float* position = Scale().position.data();
  // Compared in 16-bit levels and not in codes, so the cut below the first point falls exactly on
  // its x.
  const int32_t firstX = std::max(p[0].x, 0);
  platform::ParallelFor(0, kCurveLutSize, 8192, [&](int64_t b, int64_t e) {
    for (int64_t v = b; v < e; v++) {
      if (v < firstX) {
        lut[v] = 0;
        continue;
      }
      const double pos = position[v];
      const int32_t i = (int32_t)pos;
      const double frac = pos - i;
      // Position 100.25 gives 0.75 * c[100] + 0.25 * c[101]. From index 255 on there is no next
      // code to blend with, so the last one is used as it is.
      const double value = i <= 254 ? (1 - frac) * c[i] + frac * c[i + 1] : c[std::min(i, 255)];
      lut[v] = ClampEntry(DecodeUnit(value / 255.0) * 65535.0);
    }
  });
}

// The cache is keyed by resource number alone, so the hot spot of the first call stays in force
// for later ones. A picture that fails to load is stored as null, and the file is not tried again.
// The lock is held during loading, so two callers cannot load the same picture twice.
std::shared_ptr<const platform::CursorImage> LoadCursorPicture(int32_t resource, int32_t hotX, int32_t hotY) {
  static std::mutex lock;
  static std::map<int32_t, std::shared_ptr<const platform::CursorImage>> cache;
  std::lock_guard<std::mutex> g(lock);
  auto found = cache.find(resource);
  if (found != cache.end()) return found->second;
  const std::u16string path = std::u16string(FixedText(AppResources.basicFolder, 512)) + u"cursor" +
                              platform::FromUtf8(std::to_string(resource)) + u".png";
  ImageBGRA8 picture;
  std::shared_ptr<const platform::CursorImage> made;
  if (picture.LoadFile(path.c_str()))
    made = platform::MakeCursorImage(picture.data, picture.width * 4, picture.width, picture.height, hotX, hotY);
  picture.Free();
  cache[resource] = made;
  return made;
}

// Clips to the canvas, which lets the drawing loops run past the edges in a very small control.
void SetPixel(ImageBGRA8& c, int32_t x, int32_t y, uint32_t color) {
  if (x < 0 || y < 0 || x >= c.width || y >= c.height) return;
  std::memcpy(c.Pixel(x, y), &color, 4);
}

uint32_t Grey(int32_t g) {
  const uint8_t v = (uint8_t)std::clamp(g, 0, 255);
  return MakeColorWord(v, v, v);
}

}  // namespace

// The fallback is a StandardCursor value passed as an integer, used when the picture cannot be
// had. A sprite outside a CRenderWindow is left alone.
void SetProgramCursorPicture(CSprite* sprite, int32_t resource, int32_t hotX, int32_t hotY, int32_t fallback) {
  auto* window = dynamic_cast<CRenderWindow*>(WindowHostOf(sprite));
  if (!window) return;
  if (auto image = LoadCursorPicture(resource, hotX, hotY)) window->SetCursorImage(image);
  else window->SetCursor((platform::StandardCursor)fallback);
}

void InitCurvePoint(CurvePoint* point) { *point = CurvePoint{}; }

// Expects points in ascending x and room for kCurveLutSize entries. Fewer than two points give an
// all-zero table. With smoothing and three or more points, the tangents are also written back into
// the points.
void BuildCurveTable(CurvePoint* points, int32_t count, int32_t mode, int smooth, uint16_t* lut) {
  std::fill(lut, lut + kCurveLutSize, (uint16_t)0);
  if (count < 2) return;
  const CurvePoint& last = points[count - 1];
  // The tail starts at the last point's own x, the entry that the half-open segments of the linear
  // builder leave out. Clamping the start to the table size makes the fill empty for a point
  // beyond the end.
  std::fill(lut + std::clamp(last.x, 0, kCurveLutSize), lut + kCurveLutSize, (uint16_t)std::clamp(last.y, 0, 65535));
  if (mode == kCurveModePerceptual) BuildPerceptualTable(points, count, smooth, lut);
  else BuildLinearTable(points, count, smooth, lut);
}

// ---------------------------------------------------------------------------------------

CCurveBox::CCurveBox() : m_lut(kCurveLutSize, 0) {
  for (auto& h : m_histogram) h.assign(kCurveHistogramBins, 0);
  BuildCurveLut(0);
}

CCurveBox::~CCurveBox() { m_points.clear(); }

void CCurveBox::Destroy(int flag) { CMessageSprite::Destroy(flag); }

// The flag is set even before the sprite is alive, so the request is kept; only the invalidation
// has to wait for a live sprite.
void CCurveBox::MarkRedraw() {
  m_fullRedraw = 1;
  if (IsAlive()) InvalidateRect(RECT{}, 1);
}

// With lock 0 the caller must have the points to itself, as in the constructor, and no redraw is
// marked. Otherwise the table is rebuilt under m_lock and the redraw follows after it is released.
void CCurveBox::BuildCurveLut(int lock) {
  if (lock) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    BuildCurveTable(m_points.data(), (int32_t)m_points.size(), m_nCurveMode, m_bSmooth, m_lut.data());
  } else {
    BuildCurveTable(m_points.data(), (int32_t)m_points.size(), m_nCurveMode, m_bSmooth, m_lut.data());
  }
  if (lock) MarkRedraw();
}

void CCurveBox::BuildHistogram() {
  // Cleared first, so a missing or empty image leaves zero counts instead of those of an earlier
  // one.
  for (auto& h : m_histogram) std::fill(h.begin(), h.end(), 0u);
  const ImageBGRA16* img = m_pHistogramImage;
  if (!img || img->IsEmpty()) return;
  const int64_t n = (int64_t)img->width * img->height;
  const int slots = std::max(platform::ParallelThreadSlots(), 1);
  // Every thread slot gets its own set of four histograms, so counting needs no atomics; the sets
  // are added up once all blocks are done.
  std::vector<uint32_t> partial((size_t)slots * 4 * kCurveHistogramBins, 0);
  const uint16_t* px = img->Pixels();
  platform::ParallelFor(0, n, 1 << 16, [&](int64_t b, int64_t e) {
    uint32_t* h = partial.data() + (size_t)std::clamp(platform::ParallelThreadIndex(), 0, slots - 1) * 4 * kCurveHistogramBins;
    for (int64_t i = b; i < e; i++) {
      const uint16_t* p = px + i * 4;
      // Pixels are stored blue, green, red. The weights 6, 3 and 1 add up to 10, so dividing by
      // 160 equals a weighted mean divided by 16: white gives 655350 / 160 = 4095, the same top
      // bin as the single channels below.
      h[(6 * p[1] + 3 * p[2] + p[0]) / 160]++;
      h[kCurveHistogramBins + p[2] / 16]++;
      h[2 * kCurveHistogramBins + p[1] / 16]++;
      h[3 * kCurveHistogramBins + p[0] / 16]++;
    }
  });
  for (int s = 0; s < slots; s++)
    for (int c = 0; c < 4; c++) {
      const uint32_t* h = partial.data() + ((size_t)s * 4 + c) * kCurveHistogramBins;
      for (int32_t i = 0; i < kCurveHistogramBins; i++) m_histogram[c][i] += h[i];
    }
}

RECT CCurveBox::PlotRect() const { return RECT{12, 7, Width() - 8, Height() - 13}; }

namespace {
// Any kind other than the 8-bit and the custom one gets the full 16-bit range.
void AxisRange(int32_t kind, int32_t lo, int32_t hi, int32_t* min, int32_t* max) {
  if (kind == kCurveAxis8) *min = 0, *max = 255;
  else if (kind == kCurveAxisCustom) *min = lo, *max = hi;
  else *min = 0, *max = 65535;
}
}  // namespace

// Across a plot 200 pixels wide with range 0..255, pixel 100 gives 100 * 255 / 200 = 127.
// Positions outside return the range's ends, and these tests also catch a plot without width
// before the division.
int32_t CCurveBox::ValueFromX(int32_t x) const {
  int32_t lo, hi;
  AxisRange(m_nAxisKind, m_nRangeMin, m_nRangeMax, &lo, &hi);
  const RECT r = PlotRect();
  if (x < r.left) return lo;
  if (x >= r.right) return hi;
  return lo + (int32_t)((int64_t)(x - r.left) * (hi - lo) / (r.right - r.left));
}

// Runs upside down compared with x, because screen y grows downward: the top row gives the highest
// value and anything from the bottom edge on the lowest.
int32_t CCurveBox::ValueFromY(int32_t y) const {
  int32_t lo, hi;
  AxisRange(m_nAxisKind, m_nRangeMin, m_nRangeMax, &lo, &hi);
  const RECT r = PlotRect();
  if (y < r.top) return hi;
  if (y >= r.bottom) return lo;
  return lo + (int32_t)((int64_t)(r.bottom - y) * (hi - lo) / (r.bottom - r.top));
}

int32_t CCurveBox::LinearFromX(int32_t x) const {
  const int32_t v = ValueFromX(x);
  // In perceptual mode the axis value is an 8-bit code, clamped to the table and decoded, so
  // points are stored as linear values in either mode.
  return m_nCurveMode == kCurveModePerceptual ? SrgbDecodeTable[std::clamp(v, 0, 255)] : v;
}

int32_t CCurveBox::LinearFromY(int32_t y) const {
  const int32_t v = ValueFromY(y);
  return m_nCurveMode == kCurveModePerceptual ? SrgbDecodeTable[std::clamp(v, 0, 255)] : v;
}

void CCurveBox::PostChanged() {
  // The message is posted, so the parent reacts later and not in the middle of mouse handling.
  if (CSprite* parent = Parent()) PostSpriteMessage(parent, SM_CURVE_CHANGED, 0, 0, this);
}

// ---------------------------------------------------------------------------------------
// Editing

void CCurveBox::MovePoint(int32_t index, POINT pt) {
  if (index < 0 || index >= (int32_t)m_points.size()) return;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const int32_t n = (int32_t)m_points.size();
    // Neighbours limit the movement, so points cannot swap places or come closer than
    // kCurveMinGap. The outermost points are limited by 0 and 65535.
    const int32_t lo = index > 0 ? m_points[index - 1].x + kCurveMinGap : 0;
    const int32_t hi = index < n - 1 ? m_points[index + 1].x - kCurveMinGap : 65535;
    int32_t xv = LinearFromX(pt.x), yv = LinearFromY(pt.y);
    // Two separate steps instead of std::clamp, which is undefined when the bounds cross; with
    // neighbours too close together the upper limit wins.
    xv = std::max(xv, lo);
    xv = std::min(xv, hi);
    yv = std::clamp(yv, 0, 65535);
    CurvePoint& p = m_points[index];
    switch (p.kind) {
      case kCurvePointHorizontal: p.x = xv; break;
      case kCurvePointVertical: p.y = yv; break;
      case kCurvePointFree: p.x = xv, p.y = yv; break;
      case kCurvePointEnd:
        // The first end point slides along the left and the bottom edge: (5000, 1000) becomes
        // (5000, 0), and (1000, 5000) becomes (0, 5000). The last one does the same along the top
        // and the right edge, so (60000, 64000) becomes (60000, 65535).
        if (index == 0) {
          if (xv > yv) p.x = xv, p.y = 0;
          else p.x = 0, p.y = yv;
        } else {
          if (xv < yv) p.x = xv, p.y = 65535;
          else p.x = 65535, p.y = yv;
        }
        break;
      default: return;
    }
  }
  BuildCurveLut(1);
}

void CCurveBox::OnMouseMove(POINT pt, uint32_t flags) {
  // A drag keeps the point it started with; no new hit test is made, so a fast movement over
  // another handle does not switch points.
  if (m_bDragging) {
    if (m_nHot >= 0 && m_nHot < (int32_t)m_points.size()) MovePoint(m_nHot, pt);
    CMessageSprite::OnMouseMove(pt, flags);
    return;
  }
  const int32_t old = m_nHot;
  m_nHot = -1;
  const RECT r = PlotRect();
  if (pt.x >= r.left - 5 && pt.x < r.right + 5 && pt.y >= r.top - 5 && pt.y < r.bottom + 5) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (size_t i = 0; i < m_points.size(); i++) {
      const RECT& h = m_points[i].handle;
      // Handles catch the mouse 4 pixels beyond their edges. Where two overlap, the one with the
      // lower index wins.
      if (pt.x >= h.left - 4 && pt.x < h.right + 4 && pt.y >= h.top - 4 && pt.y < h.bottom + 4) {
        m_nHot = (int32_t)i;
        break;
      }
    }
    if (m_nHot == -1 && (int32_t)m_points.size() < kCurveMaxPoints) {
      const int32_t xv = std::clamp(LinearFromX(pt.x), 0, 65535), yv = LinearFromY(pt.y);
      // The distance is measured in linear values, and sRGB spreads dark levels over many more
      // pixels. The smaller limit there keeps the catch zone from growing large on screen.
      const int32_t tolerance = m_nCurveMode == kCurveModePerceptual && xv < 30000 ? 400 : 2000;
      if (std::abs(yv - (int32_t)m_lut[xv]) < tolerance) m_nHot = kCurveHotAdd;
    }
  }
  m_cursorKind = m_nHot == kCurveHotAdd ? 2 : m_nHot >= 0 ? 1 : 0;
  // Only a change of the highlighted item needs a new picture; plain movement costs no redraw.
  if (old != m_nHot) MarkRedraw();
  OnSetCursor(pt);
  CMessageSprite::OnMouseMove(pt, flags);
}

int CCurveBox::OnSetCursor(POINT) {
  if (m_bDragging || m_cursorKind == 1) {
    if (CWindowHost* w = WindowHostOf(this)) w->SetCursor(platform::StandardCursor::SizeAll);
  } else if (m_cursorKind == 2) {
    SetProgramCursorPicture(this, kAddCursor, 8, 8, (int32_t)platform::StandardCursor::Cross);
  } else if (CWindowHost* w = WindowHostOf(this)) {
    w->SetCursor(platform::StandardCursor::Arrow);
  }
  return 1;
}

void CCurveBox::OnLButtonDown(POINT pt, uint32_t flags) {
  if (m_bDragging) return;
  // Relies on m_nHot from the last mouse move; the press position itself is not tested against the
  // handles.
  if (m_nHot >= 0 && m_nHot < (int32_t)m_points.size()) {
    m_bDragging = 1;
    if (CWindowHost* w = WindowHostOf(this)) w->SetCapture(this);
  } else {
    // Only a press near the curve can become a click that adds a point.
    m_ptPress = m_nHot == kCurveHotAdd ? pt : POINT{-100, -100};
  }
  (void)flags;
}

void CCurveBox::OnLButtonUp(POINT pt, uint32_t) {
  if (m_bDragging) {
    // Cleared before the capture is released, so that OnCaptureLost, if it follows, does not post
    // the change a second time.
    m_bDragging = 0;
    if (CWindowHost* w = WindowHostOf(this)) w->ReleaseCapture(this);
    PostChanged();
    return;
  }
  // A click counts only if it is released within 3 pixels of the press. The stored (-100, -100)
  // fails this test for positions inside the control.
  if (std::abs(pt.x - m_ptPress.x) > 3 || std::abs(pt.y - m_ptPress.y) > 3) return;
  m_ptPress = POINT{-100, -100};
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if ((int32_t)m_points.size() >= kCurveMaxPoints) return;
    size_t at = m_points.size();
    // Handles run from left to right like the points, so the first one reaching the click marks
    // the insertion place. To the right of the last handle nothing is added.
    for (size_t i = 0; i < m_points.size(); i++)
      if (m_points[i].handle.right >= pt.x) {
        at = i;
        break;
      }
    if (at == m_points.size()) return;
    CurvePoint p;
    p.x = std::clamp(LinearFromX(pt.x), 0, 65535);
    // The height comes from the table and not from the mouse, so the new point lies on the
    // existing curve and the curve does not jump to the pointer.
    p.y = m_lut[p.x];
    p.kind = kCurvePointFree;
    // A point must stay between its neighbours; where there is no room the click adds nothing.
    if (at > 0 && p.x <= m_points[at - 1].x) return;
    if (p.x >= m_points[at].x) return;
    m_points.insert(m_points.begin() + (ptrdiff_t)at, p);
  }
  BuildCurveLut(1);
}

void CCurveBox::OnRButtonDown(POINT pt, uint32_t flags) {
  int32_t hit = -1;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (size_t i = 0; i < m_points.size(); i++) {
      const RECT& h = m_points[i].handle;
      if (pt.x >= h.left - 4 && pt.x < h.right + 4 && pt.y >= h.top - 4 && pt.y < h.bottom + 4) {
        hit = (int32_t)i;
        break;
      }
    }
    // hit < 1 covers both a miss (-1) and the first point (0). End points cannot be removed
    // either, which keeps the curve anchored at both sides.
    if (hit < 1 || m_points[(size_t)hit].kind == kCurvePointEnd) {
      CMessageSprite::OnRButtonDown(pt, flags);
      return;
    }
    m_points.erase(m_points.begin() + hit);
    // Later points have moved down by one index, so the old highlight could name the wrong point.
    m_nHot = -1;
  }
  BuildCurveLut(1);
  PostChanged();
}

void CCurveBox::OnCaptureLost() {
  if (!m_bDragging) return;
  m_bDragging = 0;
  PostChanged();
}

// ---------------------------------------------------------------------------------------
// Drawing

void CCurveBox::DrawFrameAndStrips() {
  ImageBGRA8& c = m_canvas;
  const int32_t W = c.width, H = c.height;
  std::memset(c.data, 0, c.byteSize);
  SkinRenderer& skin = GetSkinRenderer();
  ::DrawRectOutline(c, skin.PenPosition, RECT{0, 5, W - 6, H - 1}, skin.ThemeColor(1), 10, 0);
  const RECT r = m_plotRect;
  int32_t lo, hi;
  AxisRange(m_nAxisKind, m_nRangeMin, m_nRangeMax, &lo, &hi);
  // 16-bit values are encoded to an 8-bit sRGB grey, while other values already serve as grey
  // levels and are only clamped.
  auto greyOf = [&](int64_t v, bool encode) {
    return encode ? (int32_t)SrgbEncodeTable[std::clamp<int64_t>(v, 0, 65535)] : (int32_t)std::clamp<int64_t>(v, 0, 255);
  };
  for (int32_t y = 6; y <= H - 19; y++) {
    const int64_t v = y < r.top ? hi : y >= r.bottom ? lo : lo + (int64_t)(r.bottom - y) * (hi - lo) / (r.bottom - r.top);
    const uint32_t g = Grey(greyOf(v, m_nAxisKind == kCurveAxis16));
    for (int32_t x = 1; x <= 10; x++) SetPixel(c, x, y, g);
  }
  for (int32_t x = 11; x <= W - 7; x++) {
    const int64_t v = x < r.left ? lo : x >= r.right ? hi : lo + (int64_t)(x - r.left) * (hi - lo) / (r.right - r.left);
    const uint32_t g = Grey(greyOf(v, m_nCurveMode == kCurveMode16));
    for (int32_t y = H - 11; y <= H - 2; y++) SetPixel(c, x, y, g);
  }
  // A darker ground inside the plot sets the histogram and the curve off from the dialog.
  for (int32_t y = std::max<int32_t>(r.top, 0); y < std::min(r.bottom, H); y++)
    for (int32_t x = std::max<int32_t>(r.left, 0); x < std::min(r.right, W); x++) SetPixel(c, x, y, kPlotGround);
  const uint32_t grid = skin.ThemeColor(2);
  // The outer grid lines are measured from opposite edges, so rounding keeps them symmetric: a 202
  // pixel plot has them 50 pixels in from either side.
  const int32_t xs[3] = {r.left + (r.right - r.left) / 4, (r.left + r.right) / 2, r.right - (r.right - r.left) / 4};
  const int32_t ys[3] = {r.top + (r.bottom - r.top) / 4, (r.top + r.bottom) / 2, r.bottom - (r.bottom - r.top) / 4};
  for (int32_t i = 0; i < 3; i++) {
    for (int32_t y = r.top; y < r.bottom; y++) SetPixel(c, xs[i], y, grid);
    for (int32_t x = r.left; x < r.right; x++) SetPixel(c, x, ys[i], grid);
  }
}

void CCurveBox::DrawHistogram() {
  if (!m_pHistogramImage || m_pHistogramImage->IsEmpty()) return;
  const RECT r = m_plotRect;
  const int32_t span = r.right - r.left;
  if (span <= 0) return;
  const int64_t N = (int64_t)m_pHistogramImage->width * m_pHistogramImage->height;
  // Ten times the average count per column fills the plot. With 1000000 pixels over 200 columns
  // the divisor is 50000, so an average column of 5000 reaches a tenth of the height. It becomes 0
  // for an image with very few pixels, and then nothing is drawn.
  const int64_t divisor = N * 10 / span;
  if (divisor == 0) return;
  const int channel = m_nChannel >= 1 && m_nChannel <= 3 ? m_nChannel : 0;
  const std::vector<uint32_t>& h = m_histogram[(size_t)channel];
  int32_t prevLast = -1;
  for (int32_t col = 0; col < span; col++) {
    int32_t last = m_nCurveMode == kCurveMode16 ? (int32_t)((int64_t)col * kCurveHistogramBins / span)
                                                 : SrgbDecodeTable[col * 255 / span] / 16;
    last = std::clamp(last, 0, kCurveHistogramBins - 1);
    // A column sums the bins after those of the previous column, so none is skipped when bins
    // outnumber columns. Where several columns fall on one bin, as in the dark part of the
    // perceptual scale, the column repeats the nearby lower bins instead of leaving a gap.
    int32_t first = prevLast + 1;
    if (first > last) first = std::max(last - 10, 0);
    prevLast = last;
    int64_t s = 0;
    for (int32_t b = first; b <= last; b++) s += h[(size_t)b];
    const int32_t height = (int32_t)std::min<int64_t>(s * (r.bottom - r.top) / divisor, r.bottom - r.top);
    for (int32_t y = 0; y < height; y++) SetPixel(m_canvas, r.left + col, r.bottom - 1 - y, m_histColor);
  }
}

void CCurveBox::DrawCurve(const uint16_t* table, uint32_t color) {
  if (!table) return;
  const RECT r = m_plotRect;
  SkinRenderer& skin = GetSkinRenderer();
  if (m_nCurveMode == kCurveModePerceptual) {
    int32_t out[256];
    std::fill(out, out + 256, -1);
    // Many levels share one code and the last one written stays, so a code shows the output of its
    // highest level. Codes that no level reaches take the value to their left.
    for (int32_t v = 0; v < kCurveLutSize; v++) out[SrgbEncodeTable[v]] = SrgbEncodeTable[table[v]];
    for (int32_t i = 1; i < 256; i++)
      if (out[i] < 0) out[i] = out[i - 1];
    // Steps of 5 end exactly on 255, so the line reaches the right edge. The first step only
    // places the pen.
    for (int32_t code = 0; code <= 255; code += 5) {
      const int32_t x = r.left + code * (r.right - r.left) / 255, y = r.bottom - (r.bottom - r.top) * out[code] / 255;
      if (code == 0) skin.PenPosition = POINT{x, y};
      else ::DrawLineAA(m_canvas, skin.PenPosition, x, y, color, 15, 0, 255);
    }
    return;
  }
  int32_t prev = -1;
  for (int32_t x = r.left; x < r.right; x++) {
    const int32_t y = r.bottom - (int32_t)((int64_t)(r.bottom - r.top) * table[std::clamp(ValueFromX(x), 0, 65535)] / 65535);
    // Each column is filled from the previous height to the new one: going from row 100 to row 90
    // paints 90 to 100, so steep parts stay connected.
    const int32_t a = prev < 0 ? y : std::min(prev, y), b = prev < 0 ? y : std::max(prev, y);
    for (int32_t yy = a; yy <= b; yy++) SetPixel(m_canvas, x, yy, color);
    prev = y;
  }
}

void CCurveBox::DrawHandles() {
  const RECT r = m_plotRect;
  SkinRenderer& skin = GetSkinRenderer();
  static ImageBGRA8 handle, endHandle;
  static std::once_flag loaded;
  // The pictures are static and loaded once for all curve boxes.
  std::call_once(loaded, [&] {
    handle.LoadFile(skin.MakeSkinFilePath(u"curvepoint.png"));
    endHandle.LoadFile(skin.MakeSkinFilePath(u"curveend.png"));
  });
  for (size_t i = 0; i < m_points.size(); i++) {
    CurvePoint& p = m_points[i];
    int32_t x, y;
    if (m_nCurveMode == kCurveModePerceptual) {
      x = r.left + (r.right - r.left) * SrgbEncodeTable[std::clamp(p.x, 0, 65535)] / 255;
      y = r.bottom - (r.bottom - r.top) * SrgbEncodeTable[std::clamp(p.y, 0, 65535)] / 255;
    } else {
      x = r.left + (int32_t)((int64_t)p.x * (r.right - r.left) / 65535);
      y = r.bottom - (int32_t)((int64_t)p.y * (r.bottom - r.top) / 65535);
    }
    // Recorded for the mouse handlers, which is why this must run under m_lock; Draw holds it.
    p.handle = RECT{x - kHandleHalf, y - kHandleHalf, x + kHandleHalf, y + kHandleHalf};
    const ImageBGRA8& pic = p.kind == kCurvePointEnd ? endHandle : handle;
    if (!pic.IsEmpty()) {
      BlendImage(m_canvas, pic, p.handle.left, p.handle.top, 1, nullptr, 256);
    } else {
      // Without the skin picture a plain 7 x 7 square keeps the point visible.
      for (int32_t yy = y - 3; yy <= y + 3; yy++)
        for (int32_t xx = x - 3; xx <= x + 3; xx++) SetPixel(m_canvas, xx, yy, skin.ThemeColor(0));
    }
    if ((int32_t)i == m_nHot) {
      ::DrawRectOutline(m_canvas, skin.PenPosition, RECT{x - 7, y - 7, x + 7, y + 7}, skin.ThemeColor(kThemeAccentColor), 10, 0);
    }
  }
}

int CCurveBox::Draw(uint32_t) {
  if (!m_fullRedraw.load() || m_canvas.IsEmpty()) return 0;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // Taken once per pass, so all the drawing steps below agree on the same plot.
  m_plotRect = PlotRect();
  DrawFrameAndStrips();
  DrawHistogram();
  const uint32_t own = GetSkinRenderer().ThemeColor(0);
  if (m_pReferenceLuts) {
    const uint16_t* t = m_pReferenceLuts;
    // The reference tables lie one after another, kCurveLutSize entries each; 1 to 3 belong to the
    // single channels.
    auto table = [&](int i) { return t + (size_t)i * kCurveLutSize; };
    switch (m_nChannel) {
      // The other two channels are drawn first in their own colours, so the edited curve lies on
      // top of them.
      case 1: DrawCurve(table(2), 0xFF008000); DrawCurve(table(3), 0xFF000080); DrawCurve(m_lut.data(), 0xFFF00000); break;
      case 2: DrawCurve(table(1), 0xFF800000); DrawCurve(table(3), 0xFF0000C0); DrawCurve(m_lut.data(), 0xFF00F000); break;
      case 3: DrawCurve(table(1), 0xFF800000); DrawCurve(table(2), 0xFF008000); DrawCurve(m_lut.data(), 0xFF4040FF); break;
      case 0:
      case 4: DrawCurve(m_lut.data(), own); break;
      default: break;
    }
  } else {
    DrawCurve(m_lut.data(), own);
  }
  DrawHandles();
  return 1;
}
