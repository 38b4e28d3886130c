/*
 * Turns a captured picture into a glow that spreads while the sprite's alpha falls. SetImage
 * prepares the padded work picture and has to run before Update can show anything. The first
 * update blurs that picture at full size straight into the canvas; later ones go through a
 * half-size copy written back to the work picture, so the blur builds up from frame to frame. The
 * last update asks the host window to close the sprite.
 */
#include "ui/effects/FadeEffect.h"

#include <algorithm>
#include <cstring>

#include "core/Resample.h"
#include "ui/host/SpriteHost.h"

namespace {

// Colour channels times |factor|, clamped; alpha stays.
void Brighten(ImageBGRA8& img, int factor) {
  for (int32_t y = 0; y < img.height; y++) {
    uint8_t* p = img.Row(y);
    for (int32_t x = 0; x < img.width; x++, p += 4) {
      for (int c = 0; c < 3; c++) p[c] = (uint8_t)std::min(p[c] * factor, 255);
    }
  }
}

// Copies what fits of |src| into the top-left of |dst|.
void CopyInto(ImageBGRA8& dst, const ImageBGRA8& src) {
  const int32_t w = std::min(dst.width, src.width), h = std::min(dst.height, src.height);
  for (int32_t y = 0; y < h; y++) std::memcpy(dst.Row(y), src.Row(y), (size_t)w * 4);
}

}  // namespace

CSFadeEffect::~CSFadeEffect() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_work.Free();
}

void CSFadeEffect::Destroy(int flag) {
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_work.Free();
  }
  CSprite::Destroy(flag);
}

void CSFadeEffect::SetImage(const ImageBGRA8& picture, int opaque) {
  if (picture.IsEmpty()) return;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  const int32_t m = FADE_EFFECT_MARGIN;
  // A failed allocation leaves the work picture empty; Update then only counts alpha down and
  // still ends.
  if (!m_work.Create(picture.width + 2 * m, picture.height + 2 * m)) {
    m_work.Free();
    return;
  }
  std::memset(m_work.data, 0, m_work.byteSize);
  for (int32_t y = 0; y < picture.height; y++) {
    const uint8_t* s = picture.Row(y);
    uint8_t* d = m_work.Pixel(m, y + m);
    for (int32_t x = 0; x < picture.width; x++, s += 4, d += 4) {
      // Lightened: 0 becomes 63, 255 stays.
      for (int c = 0; c < 3; c++) d[c] = (uint8_t)((s[c] + 85) * 3 / 4);
      d[3] = opaque ? 255 : s[3];
    }
  }
}

int CSFadeEffect::Update(uint32_t) {
  bool ended = false;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!EnsureCanvas()) return 0;
    int32_t alpha = m_alpha.load();
    if (alpha == 255) {
      alpha = 254;
    } else {
      // From 255 the levels run 254, 230 and on down to 14; the twelfth update would reach -10 and
      // ends there, with m_step at 11.
      alpha -= 24;
      if (alpha < 0 || m_step >= FADE_EFFECT_STEPS) ended = true;
    }
    if (ended) {
      m_alpha = 0;
    } else {
      m_alpha = alpha;
      if (m_work.IsEmpty() || m_canvas.IsEmpty()) return 1;
      if (m_step == 0) {
        ImageBGRA8 blurred;
        if (GaussianBlurNarrowRowsBGRA8(&m_work, &blurred, 1)) {
          Brighten(blurred, 3);
          CopyInto(m_canvas, blurred);
        }
        blurred.Free();
      } else {
        ImageBGRA8 half, blurred;
        // At least one pixel each way, so a picture one pixel wide or high can still be halved.
        const int32_t hw = std::max(m_work.width / 2, 1), hh = std::max(m_work.height / 2, 1);
        if (m_work.ResampleTo(&half, hw, hh, 2) && GaussianBlurNarrowRowsBGRA8(&half, &blurred, 2)) {
          Brighten(blurred, 4);
          if (ResampleBilinearBGRA8(&blurred, &m_work, m_work.width, m_work.height, -1, -1))
            CopyInto(m_canvas, m_work);
        }
        half.Free();
        blurred.Free();
      }
      m_step++;
    }
  }
  InvalidateRect(RECT{}, 1);
  if (ended) {
    if (CWindowHost* w = WindowHostOf(this)) w->CloseRootSprite(this);
  }
  return 1;
}
