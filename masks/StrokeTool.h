// The stroke brush of the inside/outside cut-out page: keep, drop or unsure strokes painted
// straight into the trimap masks (mode 0), into the whole segments of the page's segmentation
// that a stroke crosses (mode 1), or into the stroke mask (mode 2) from which the page's stroke
// matting builds the trimap.
#pragma once
#include <cstdint>
#include <vector>

#include "masks/MaskTool.h"

class CInOutMaskPage;

// Stroke kinds; 1 and 3 are also the values of the stroke mask.
constexpr int32_t STROKE_DROP = 1;
constexpr int32_t STROKE_UNSURE = 2;
constexpr int32_t STROKE_KEEP = 3;

enum StrokeMode : int32_t { kStrokeTrimap = 0, kStrokeSegments = 1, kStrokeMaskMode = 2 };

constexpr int32_t kStrokeResetId = 30002;
// The history's mask index that stands for every mask.
constexpr int32_t kAllMasksStep = 1000;

// The page's segment labels with every pixel of no segment taking the label of the first of its
// neighbours above, left, below and right (read from |labels|) that has one. 0 on no memory.
int FillSegmentGaps(const ImageGray16& labels, ImageGray16* out);

class CStrokeTool : public CMaskPaintTool {
 public:
  CStrokeTool();
  ~CStrokeTool() override;

  int Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) override;
  int Activate() override;
  void Deactivate() override;
  void OnNotify(const SpriteMessage& msg) override;
  int OnModifierKey(uint32_t virtualKey, uint32_t repeat, uint32_t flags) override;
  void UpdateCursor() override;
  void OnStrokeBegin() override;
  void ApplyDab(const ImageRect& dirty) override;
  void EndStroke() override;

  void MarkTrimap(const ImageRect& dirty);
  void MarkSegments(const ImageRect& dirty);
  void MarkStrokeMask(const ImageRect& dirty);
  // The brush of the first activation: by the mode and the photo's long side.
  void SetDefaultSize();
  int ShiftDown() const;

  ImageGray16 m_segLabels;
  // The segment labels the running stroke has taken (one flag per label).
  std::vector<uint8_t> m_collected;
  CInOutMaskPage* m_pPage = nullptr;
  int32_t m_nKind = STROKE_DROP;
  int32_t m_nMode = kStrokeTrimap;
  int32_t m_bErase = 0;
  int32_t m_bFirstActivation = 1;
  int32_t m_nCursor = -1;  // the cursor kind last set
  // Shift state (tests answer themselves); null asks the window.
  int (*m_shiftDown)() = nullptr;
};
