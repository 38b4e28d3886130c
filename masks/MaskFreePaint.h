// The free paint brush of the cut-out pages: paints the matte toward opaque or erases it toward
// transparent by the brush coverage, optionally bringing back the photo's own colours.
#pragma once
#include <cstdint>

#include "masks/MaskTool.h"
#include "masks/SmartEdge.h"

constexpr int32_t kMaskRecoverColourId = 30002;
constexpr int32_t kMaskSmartEdgeId = 30003;
constexpr int32_t kMaskPaintModeId = 30004;
constexpr int32_t kMaskEraseModeId = 30005;

// Paint (mode 1) or erase (mode 0) inside |dirty| from |backup| by |coverage|; with |recover|
// the painted pixels take the original photo's colour by their new opacity.
void FreePaintDab(ImageBGRA16& working, const ImageBGRA16& backup, const ImageBGRA16& original,
                  const ImageMask8& coverage, const ImageRect& dirty, int32_t mode, int32_t recover);

class CMaskFreePaint : public CMaskPaintTool {
 public:
  CMaskFreePaint();

  int OnModifierKey(uint32_t virtualKey, uint32_t repeat, uint32_t flags) override;
  int Activate() override;
  void OnNotify(const SpriteMessage& msg) override;
  int Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) override;
  void OnStrokeBegin() override;
  void ApplyDab(const ImageRect& dirty) override;
  void EndStroke() override;
  void UpdateCursor() override;

  // 1 while Shift is held (tests answer themselves).
  int ShiftDown() const;
  void SetMode(int32_t mode);

  int32_t m_nMode = 1;        // 1 paint, 0 erase
  int32_t m_nStrokeMode = 1;  // taken when a stroke starts
  int32_t m_bRecoverColour = 1;
  int32_t m_nSmartEdge = 8;
  CSmartEdgeOption m_edgeOption;
  // "checkbox.png" in 20-pixel cells (0 unchecked, 1 checked), then "edgeopt.png".
  ImageList m_checkIcons;
  ImageList m_signIcons;  // "sign.png": 0 paint, 1 erase
  // The refinement after a stroke (tests put their own); null leaves the painted matte.
  MaskSmartEdgeFn m_smartEdge = &SmartEdgeAfterStroke;
  int (*m_shiftDown)(const CMaskFreePaint& tool) = nullptr;
};
