// The inject tool of the inside/outside cut-out page: single small dots inside the unknown band
// of the trimap. A dot of the inside mask declares the photo there foreground and restores its
// pixels; a dot of the outside mask declares it background. A right click takes the newest dot
// back (its mask value, not the restored pixels).
#pragma once
#include <cstdint>
#include <vector>

#include "editor/PaintTool.h"
#include "masks/MaskTool.h"

class CInOutMaskPage;

constexpr int32_t kInjectCursor = 13;
constexpr int32_t kInjectRefusedCursor = 20;

// The dot radius for a photo of w x h pixels: 1 up to 1999 on the long side, else the smallest
// divisor from 2 that brings it to 2000 or less, at most 4.
int32_t InjectRadius(int32_t w, int32_t h);
// Calls fn(x, y) for every pixel of the dot of radius r at (px, py) that lies inside w x h.
template <class Fn>
void ForEachDotPixel(int32_t px, int32_t py, int32_t r, int32_t w, int32_t h, Fn&& fn) {
  const double limit = (r + 0.1) * (r + 0.1);
  for (int32_t y = py - r; y <= py + r; ++y) {
    if (y < 0 || y >= h) continue;
    for (int32_t x = px - r; x <= px + r; ++x) {
      if (x < 0 || x >= w) continue;
      const double dx = x - px, dy = y - py;
      if (dx * dx + dy * dy <= limit) fn(x, y);
    }
  }
}

class CInjectTool : public CMaskTool {
 public:
  CInjectTool() { m_bFadeTint = 1; }
  ~CInjectTool() override = default;

  int DrawOverlay(ImageBGRA8& canvas, uint32_t tick) override;
  int OnButtonDown(int isLeft, POINT point, uint32_t flags) override;
  int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) override;
  int Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) override;
  int Activate() override;
  void Deactivate() override;
  void OnNotify(const SpriteMessage& msg) override;

  void UpdateAutoApplyButton();
  CInOutMaskPage* Page() const;

  std::vector<POINT> m_points;  // photo pixels, newest last
  int32_t m_bAllowed = 0;
  CToolOptionBar m_optionBar;
  ImageList m_checkIcons;
  int32_t m_bAutoApply = 1;
  int32_t m_nMaskIndex = 0;
  int32_t m_nCursor = -1;  // the cursor kind last set
};
