// The colour picker: a modal dialog with a hue and saturation wheel, a lightness bar, a sample,
// 16 preset swatches and a button that opens a dialog for typed colours. Colours travel as
// ImageBGRA16 pixels (linear light).
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/controls/PanelSprite.h"
#include "ui/dialogs/DialogSprite.h"

// One ImageBGRA16 pixel.
struct ColorBGRA16 {
  uint16_t b = 0, g = 0, r = 0, a = 0;
};
static_assert(sizeof(ColorBGRA16) == 8, "one ImageBGRA16 pixel");

constexpr int32_t kColorPickerTemplate = 144;
constexpr int32_t kColorPickerSeparatorId = 1057;
constexpr int32_t kColorPickerTypeButtonId = 1064;
constexpr int32_t kColorPickerPanelId = 9999;
constexpr int32_t kColorPickerSwatches = 16;

// Asks for a colour starting at |color|. Confirmed: the chosen colour with alpha 65535.
// Cancelled, or the dialog could not be made: |color| with alpha 0 - so every caller that
// must tell a choice from a cancel tests the alpha. Window thread only.
ColorBGRA16 PickColor(ColorBGRA16 color);

class CColorPickerDlg : public CDialogSprite {
 public:
  explicit CColorPickerDlg(ColorBGRA16 color);
  ~CColorPickerDlg() override;

  // The current colour becomes |c| (alpha kept as given); the HSL copy is renewed.
  void SetCurrent(ColorBGRA16 c);
  // Lightness, saturation, hue of the current colour into the current colour (alpha kept).
  void ApplyHsl();

  int OnInitDialog() override;
  int Draw(uint32_t tick) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  int OnNotify(const SpriteMessage& msg) override;

  // Render thread, under the lock.
  void DrawWheel();
  void DrawLightnessBar();
  void DrawSample();

  // --- fields ---
  ColorBGRA16 m_color;
  ColorBGRA16 m_swatches[kColorPickerSwatches];
  ImageList m_swatchPictures;
  uint16_t m_hsl[4] = {};  // lightness, saturation, hue, alpha
  int32_t m_wheelX = 0, m_wheelY = 0, m_wheelRadius = 0;
  RECT m_bar{}, m_sample{};
  POINT m_wheelMarker{};
  int32_t m_barMarkerY = 0;
  double m_bestWheel = 0, m_bestBar = 0;
  CPanelSprite m_swatchPanel;
};

// Red, green and blue typed as 0..255 or as "#rrggbb" (8-bit sRGB); the fields follow each
// other while typing. Template 900.
constexpr int32_t kColorTypeTemplate = 900;
constexpr int32_t kColorTypeRedId = 1101;
constexpr int32_t kColorTypeGreenId = 1102;
constexpr int32_t kColorTypeBlueId = 1103;
constexpr int32_t kColorTypeHexId = 1104;

class CColorTypeDlg : public CDialogSprite {
 public:
  CColorTypeDlg(uint8_t red, uint8_t green, uint8_t blue);
  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;

  int32_t m_red, m_green, m_blue;
};

// "#rrggbb" or "rrggbb" (either case) into bytes; 0 for anything else.
int ParseHexColor(const char16_t* text, uint8_t* red, uint8_t* green, uint8_t* blue);
