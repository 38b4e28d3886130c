// The desaturate brush of the cut-out pages: under the brush, pixels whose hue lies near a hue
// picked on the photo take the hue and saturation of a target colour (grey by default) and keep
// their lightness, which brushes colour fringes off an edge. The matte is not touched.
#pragma once
#include <cstdint>
#include <memory>

#include "masks/MaskTool.h"
#include "editor/TextTool.h"
#include "ui/controls/Menu.h"
#include "ui/dialogs/ColorPicker.h"

constexpr int32_t kDesatHueId = 30002;
constexpr int32_t kDesatToId = 30003;
constexpr int32_t kDesatTargetId = 30004;
constexpr int32_t kDesatStrengthId = 30005;
constexpr int32_t kDesatCursorPick = 16;

// Weight 0..255 of a hue |distance| steps (on the circle of 65,536) from the picked hue.
int32_t DesatHueWeight(int32_t distance);
// Steps between two 16-bit hues around the circle.
int32_t HueDistance(int32_t a, int32_t b);

// Recolours the pixels of |dirty| from |backup|: weights by the backup's hue, strength in
// percent, |targetHsl| as ConvertBGRA16ToHSL lays it out (L, S, H, A).
void DesatDab(ImageBGRA16& working, const ImageBGRA16& backup, const ImageMask8& coverage, const ImageRect& dirty,
              const uint8_t* hueWeights, int32_t strength, const uint16_t targetHsl[4]);

// A 24 x 24 swatch, transparent but for the colour in its inner 22 x 22 pixels.
void DrawDesatSwatch(ImageBGRA8& swatch, uint64_t colour);

class CMaskDesatTool : public CMaskPaintTool {
 public:
  CMaskDesatTool();
  ~CMaskDesatTool() override;

  int OnButtonDown(int isLeft, POINT point, uint32_t flags) override;
  int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) override;
  int Activate() override;
  void OnNotify(const SpriteMessage& msg) override;
  int Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) override;
  void ApplyDab(const ImageRect& dirty) override;
  void UpdateCursor() override;

  // Picks the hue (pick state 1) or the target colour (2) at a photo pixel.
  void PickColour(POINT pixel);
  void BuildHueWeights();
  void UpdateSwatches();
  void SetTarget(uint64_t colour);
  // 100%, 80% ... 20%: commands 30100, 30080 ... 30020. 0 when out of memory.
  int FillStrengthMenu();
  // Opens the strength menu under its item, owned by the view.
  void OpenStrengthMenu();

  int32_t m_nPickState = 1;  // 1 next click picks the hue, 2 the target, 0 brushing
  std::unique_ptr<uint8_t[]> m_hueWeights;
  int32_t m_nHue = -1;
  uint64_t m_hueColor = 0xFFFF000000000000ull;
  uint64_t m_targetColor = 0xFFFF000000000000ull;
  uint64_t m_targetHsl = 0xFFFF000000000000ull;
  int32_t m_nStrength = 100;
  ImageBGRA8 m_hueSwatch, m_targetSwatch;
  CToolMenu m_strengthMenu;
  // The colour picker (tests answer themselves); alpha 0 means cancelled.
  ColorBGRA16 (*m_pickColor)(ColorBGRA16) = &PickColor;
};
