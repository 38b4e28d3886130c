#include "nn/NNMaskAlgorithm.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "core/ColorTables.h"
#include "nn/MaskUpsampler.h"
#include "platform/Failure.h"

namespace {

constexpr int32_t kTile = 32;

bool SameSize(const ImageBuffer* a, const ImageBuffer& b) {
  return a && !a->IsEmpty() && a->width == b.width && a->height == b.height;
}

uint16_t ToAlpha(float v) {
  const double d = (double)v * 65535.0;
  return !(d > 0) ? 0 : d >= 65535 ? 65535 : (uint16_t)d;
}

}  // namespace

int SetNNMaskModelPath(NNMaskParams& params, std::u16string_view path) {
  std::memset(params.modelPath, 0, sizeof params.modelPath);
  const size_t units = std::size(params.modelPath);
  if (path.size() >= units || path.find(u'\0') != std::u16string_view::npos) return 0;
  std::copy(path.begin(), path.end(), params.modelPath);
  return 1;
}

CNNMaskAlgorithm::CNNMaskAlgorithm() = default;

CNNMaskAlgorithm::~CNNMaskAlgorithm() {
  m_net.Clear();
  m_tensor.Release();
}

int CNNMaskAlgorithm::Run() {
  CopyParams(m_params);
  const NNMaskParams& p = m_params;
  if (p.mode == kNNMaskNothing) return 1;
  if (p.mode == kNNMaskRefine) {
    if (!p.photo || p.photo->IsEmpty() || !SameSize(p.working, *p.photo) || !SameSize(p.region, *p.photo) ||
        !SameSize(p.previousAlpha, *p.photo))
      return platform::Fail("matting", "edge refinement without its images, or images of different sizes");
  }
  const char16_t* end = std::find(std::begin(p.modelPath), std::end(p.modelPath), u'\0');
  if (end == std::end(p.modelPath)) return platform::Fail("matting", "model path without its end");
  m_net.Clear();
  if (!m_net.Load(std::u16string_view(p.modelPath, (size_t)(end - p.modelPath))) || !IsMatteRefiner(m_net)) {
    m_net.Clear();
    return platform::Fail("matting", "edge model missing or unfit for its tiles");
  }
  m_pSource = p.photo;
  m_pDest = p.working;
  if (p.mode != kNNMaskRefine) return 1;
  return RefineAlphaTiles();
}

int CNNMaskAlgorithm::RefineAlphaTiles() {
  const ImageBGRA16& photo = *m_pSource;
  ImageBGRA16& work = *m_pDest;
  const ImageMask8& region = *m_params.region;
  const ImageGray16& previous = *m_params.previousAlpha;
  const int32_t w = photo.width, h = photo.height;
  const int32_t r = (m_net.GetMargin() + 1) / 2;
  for (int32_t y0 = 0; y0 < h; y0 += kTile) {
    if (IsCancelled()) return 0;
    const int32_t y1 = std::min(h, y0 + kTile);
    for (int32_t x0 = 0; x0 < w; x0 += kTile) {
      const int32_t x1 = std::min(w, x0 + kTile);
      bool any = false;
      for (int32_t y = y0; y < y1 && !any; ++y) {
        const uint8_t* m = region.Row(y);
        any = std::any_of(m + x0, m + x1, [](uint8_t v) { return v != 0; });
      }
      if (!any) continue;
      const int32_t tw = x1 - x0 + 2 * r, th = y1 - y0 + 2 * r;
      if (!m_tensor.Create(tw, th, 4)) return platform::Fail("matting", "edge refinement tensor not allocated");
      for (int32_t j = 0; j < th; ++j) {
        const int32_t sy = std::clamp(y0 - r + j, 0, h - 1);
        const uint16_t* a = previous.Row(sy);
        const uint16_t* s = photo.Row(sy);
        float* d = m_tensor.PixelPtr(0, j);
        for (int32_t i = 0; i < tw; ++i, d += 4) {
          const int32_t sx = std::clamp(x0 - r + i, 0, w - 1);
          const uint16_t* px = s + 4 * sx;
          d[0] = a[sx] / 65535.0f;
          d[1] = SrgbEncodeTable[px[2]] / 255.0f;
          d[2] = SrgbEncodeTable[px[1]] / 255.0f;
          d[3] = SrgbEncodeTable[px[0]] / 255.0f;
        }
      }
      if (!m_net.Forward(m_tensor)) return platform::Fail("matting", "edge network pass failed");
      const CNNImage* out = m_net.GetOutput();
      if (!out || out->channels != 1 || out->width != x1 - x0 || out->height != y1 - y0)
        return platform::Fail("matting", "edge network output is not its tile");
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* m = region.Row(y);
        const float* o = out->PixelPtr(0, y - y0);
        uint16_t* d = work.Row(y);
        for (int32_t x = x0; x < x1; ++x)
          if (m[x]) d[4 * x + 3] = ToAlpha(o[x - x0]);
      }
    }
    SetProgress((int32_t)((int64_t)100 * y1 / h));
  }
  return 1;
}
