/*
 * Turns brush settings into images: BuildTip makes a square coverage mask from size and softness,
 * and the preview and cursor pictures are derived from that mask. Changed settings show up only
 * after BuildTip has run again, since BuildPreview builds a tip only when there is none. New
 * images are finished before the old ones are released, so a failed allocation leaves the previous
 * picture in place.
 */
#include "editor/PaintBrush.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "algorithms/filters/GaussBlur.h"
#include "editor/BrushDlg.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

PaintBrush::~PaintBrush() {
  preview.Free();
  tip.Free();
}

void PaintBrush::BuildTip() {
  const int32_t s = size, f = softness;
  // Softness widens the square to leave room for the blur. Size 20 and softness 40 give D = 30, n
  // = 31, a radius of 10 around centre 15, and sigma 2.
  const double D = (f * 0.0125 + 1.0) * s;
  const int32_t n = (int32_t)(D + 1.0);
  const double r = s * 0.5, c = D * 0.5, sigma = (double)(s * f) * 0.0025;
  if (n < 1) return;
  ImageMask8 work, made;
  if (!work.Create(n, n) || !made.Create(n, n)) {
    work.Free();
    made.Free();
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* row = work.Row(i);
    for (int32_t j = 0; j < n; ++j) {
      const double d = std::sqrt((j - c) * (j - c) + (i - c) * (i - c));
      if (d > r + 0.5) row[j] = 0;
      else if (d > r - 0.5) row[j] = (uint8_t)(255 - (int32_t)((d - r + 0.5) * 255));
      else row[j] = 255;
    }
  }
  int ok = 1;
  if (f == 0) {
    std::memcpy(made.data, work.data, (size_t)n * n);
  } else {
    CGaussBlur blur;
    ok = blur.BlurMask8(&work, &made, sigma);
  }
  work.Free();
  if (!ok || made.IsEmpty() || made.width != n || made.height != n) {
    made.Free();
    return;
  }
  // Values from 128 up stay; lower ones fall off smoothly toward 0.
  for (size_t k = 0; k < (size_t)n * n; ++k) {
    const int32_t v = made.data[k];
    const int32_t m = v < 128 ? 128 - v : 0;
    // For example 64 becomes 48, while 127 stays 127, so the curve joins the untouched upper half
    // without a step.
    made.data[k] = (uint8_t)((128 - m * m / 128) * v / 128);
  }
  tip.Free();
  tip = made;
}

// Fits the tip into a square of side a. A smaller tip is centred at its own size; a larger one is
// scaled down and labelled with the brush size. Without a tip the preview becomes one transparent
// pixel.
void PaintBrush::BuildPreview(int32_t a) {
  if (tip.IsEmpty()) BuildTip();
  ImageBGRA8 made;
  if (tip.IsEmpty()) {
    if (!made.Create(1, 1)) return;
    std::memset(made.data, 0, made.byteSize);
    preview.Free();
    preview = made;
    return;
  }
  const int32_t n = tip.width;
  a = std::max<int32_t>(a, 1);
  const int32_t side = a >= n ? a : n;
  if (!made.Create(side, side)) return;
  std::memset(made.data, 0, made.byteSize);
  const int32_t at = a >= n ? (a - n) / 2 : 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* t = tip.Row(i);
    uint8_t* p = made.Pixel(at, at + i);
    for (int32_t j = 0; j < n; ++j, p += 4) {
      p[0] = p[1] = p[2] = 240;
      // The square root lifts faint edges: a tip value of 64 gives 127 at opacity 100. The added
      // 10 keeps a full tip visible at opacity 0, with alpha 23.
      p[3] = (uint8_t)((int32_t)(std::sqrt(t[j] / 255.0) * 255) * (opacity + 10) / 110);
    }
  }
  if (a < n) {
    ImageBGRA8 small;
    const int ok = made.ResampleTo(&small, a, a, 2);
    made.Free();
    if (!ok) {
      small.Free();
      return;
    }
    made = small;
    SkinRenderer& skin = GetSkinRenderer();
    ImageBGRA8 label;
    const std::u16string text = [&] {
      const std::string s = std::to_string(size);
      return std::u16string(s.begin(), s.end());
    }();
    int drawn;
    {
      std::lock_guard<std::recursive_mutex> g(skin.Mutex());
      drawn = skin.RenderText(text.c_str(), &label, nullptr, 10);
    }
    if (drawn) BlendImageColored(made, label, 0, 0, skin.ThemeColor(0) | 0xFF000000u, nullptr);
    label.Free();
  }
  preview.Free();
  preview = made;
}

// The dialog edits its own copy of the settings, so any result other than 1 leaves this brush
// unchanged. The preview is not rebuilt here.
int PaintBrush::EditInDialog(int32_t limit, POINT position, int32_t lock) {
  CBrushDlg dlg;
  dlg.m_brush.CopySettingsFrom(*this);
  dlg.m_limit = std::min(limit, kBrushMaxSize);
  dlg.m_position = position;
  dlg.m_bLock = lock;
  RECT r{};
  if (!dlg.Create(kBrushDlgTemplate, &r)) return 0;
  if (dlg.DoModal() != 1) return 0;
  CopySettingsFrom(dlg.m_brush);
  BuildTip();
  return 1;
}

// The output is replaced only on success; on failure it keeps its old picture.
int BuildBrushCursorPicture(const ImageMask8& tip, double zoom, ImageBGRA8* out) {
  if (!out || tip.IsEmpty()) return 0;
  const int32_t n = tip.width;
  ImageBGRA8 full;
  if (!full.Create(n, n)) return 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* t = tip.Row(i);
    uint8_t* p = full.Row(i);
    for (int32_t j = 0; j < n; ++j, p += 4) p[0] = p[1] = p[2] = 255, p[3] = t[j];
  }
  if (zoom == 1.0) {
    out->Free();
    *out = full;
    return 1;
  }
  // A tip 31 wide at zoom 0.5 gives 15; tiny zooms still give one pixel.
  const int32_t side = std::max(1, (int32_t)(n * zoom));
  ImageBGRA8 scaled;
  const int ok = full.ResampleTo(&scaled, side, side, 2);
  full.Free();
  if (!ok) {
    scaled.Free();
    return 0;
  }
  out->Free();
  *out = scaled;
  return 1;
}

void DrawBrushFootprint(ImageBGRA8& canvas, const ImageBGRA8& cursor, POINT point, int32_t strength) {
  if (canvas.IsEmpty() || cursor.IsEmpty()) return;
  const int32_t x0 = point.x - cursor.width / 2, y0 = point.y - cursor.height / 2;
  // Clips to the canvas: a cursor starting at row -5 is read from its row 5.
  const int32_t i0 = std::max(0, -y0), i1 = std::min(cursor.height, canvas.height - y0);
  const int32_t j0 = std::max(0, -x0), j1 = std::min(cursor.width, canvas.width - x0);
  for (int32_t i = i0; i < i1; ++i) {
    const uint8_t* c = cursor.Pixel(j0, i);
    uint8_t* p = canvas.Pixel(x0 + j0, y0 + i);
    for (int32_t j = j0; j < j1; ++j, c += 4, p += 4) {
      p[0] = p[1] = p[2] = 255;
      // Canvas pixels are overwritten, not blended, even where the cursor's alpha is 0. Strength
      // 256 keeps the cursor's alpha; 128 turns 255 into 127.
      p[3] = (uint8_t)(strength * c[3] / 256);
    }
  }
}
