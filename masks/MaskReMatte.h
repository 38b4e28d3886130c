// The re-matte brush of the cut-out pages: the user picks up to six foreground and six
// background colours on the photo; brushing then recomputes the matte of the covered pixels
// from where their original colours lie between the picked ones.
#pragma once
#include <cstdint>
#include <vector>

#include "masks/MaskFreePaint.h"
#include "ui/dialogs/ColorPicker.h"

constexpr int32_t kReMatteMaxColours = 6;
constexpr int32_t kReMatteResetId = 30002;
constexpr int32_t kReMattePaintId = 30011;
constexpr int32_t kReMatteForeId = 30012;
constexpr int32_t kReMatteBackId = 30013;
constexpr int32_t kReMatteForeSwatch = 30030;  // + k
constexpr int32_t kReMatteBackSwatch = 30050;  // + k
constexpr int32_t kReMattePickerIcon = 14;
constexpr int32_t kReMatteEdgeIcon = 15;
// Picked colours closer than this to each other are refused.
constexpr double kReMatteSimilar = 4.0;

// The rule with background colours only, inside |dirty|: each covered pixel's alpha from its
// original colour's distance to the background colours and the lines between them, never above
// the working alpha unless the result is nearly opaque.
void ReMatteBackgroundDab(ImageBGRA16& working, const ImageBGRA16& backup, const ImageBGRA16& original,
                          const ImageMask8& coverage, const ImageRect& dirty, const uint64_t* back, int32_t backCount);

// A 16 x 16 swatch: a checkerboard for an empty slot (null), else the colour in a grey frame.
void DrawReMatteSwatch(ImageBGRA8& swatch, const uint64_t* colour);

class CMaskReMatte : public CMaskPaintTool {
 public:
  CMaskReMatte();
  ~CMaskReMatte() override;

  int OnButtonDown(int isLeft, POINT point, uint32_t flags) override;
  int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) override;
  int OnModifierKey(uint32_t virtualKey, uint32_t repeat, uint32_t flags) override;
  int OnKey(uint32_t code, int isVirtualKey, uint32_t flags) override;
  int Activate() override;
  void OnNotify(const SpriteMessage& msg) override;
  int Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) override;
  void ApplyDab(const ImageRect& dirty) override;
  void EndStroke() override;
  void UpdateCursor() override;

  // Picks the original photo's colour around |pixel| into the foreground or background list.
  // 1 when added.
  int AddColour(POINT pixel, int foreground);
  void UpdateButtons();
  void UpdateSwatches();
  // Both lists emptied, back to picking background colours.
  void ResetColours();

  std::vector<uint64_t> m_foreColours, m_backColours;
  ImageBGRA8 m_foreSwatches[kReMatteMaxColours], m_backSwatches[kReMatteMaxColours];
  int32_t m_nMode = 2;  // 0 paint, 1 pick foreground, 2 pick background
  int32_t m_nSmartEdge = 2;
  CSmartEdgeOption m_edgeOption;
  // "masktool.png" in 24-pixel cells, then "picker.png" 11 pixels wide (image 14), then
  // "edgeopt.png" (image 15).
  ImageList m_icons;
  MaskSmartEdgeFn m_smartEdge = &SmartEdgeAfterStroke;
  // Dialogs (tests answer themselves); a picker answering alpha 0 was cancelled.
  ColorBGRA16 (*m_pickColor)(ColorBGRA16) = &PickColor;
  int (*m_showMessage)(const char16_t* text, int iconKind, int buttonKind) = nullptr;
};
