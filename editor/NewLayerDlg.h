// The new-layer dialog (template 226): the name of a new blank layer and its fill colour, the
// colour shown with its transparency over a checkerboard.
#pragma once
#include <cstdint>
#include <string>

#include "core/ImageBuffer.h"
#include "ui/dialogs/ColorPicker.h"
#include "ui/dialogs/DialogSprite.h"

constexpr int32_t kNewLayerTemplate = 226;
constexpr int32_t kNewLayerNameId = 1234;
constexpr int32_t kNewLayerPreviewId = 1063;
constexpr int32_t kNewLayerColorId = 1230;
constexpr int32_t kNewLayerChecker = 8;

// Fills |out| with |color| (16-bit linear) blended by its alpha over grey and white 8-pixel
// squares.
void PaintColorPreview(ImageBGRA8& out, ColorBGRA16 color);

class CNewLayerDlg : public CDialogSprite {
 public:
  CNewLayerDlg() = default;
  ~CNewLayerDlg() override;

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  int Draw(uint32_t tick) override;
  void SetInitialFocus() override;
  // Asks for the colour; a cancelled picker keeps the one there is.
  void ChooseColor();

  std::u16string m_name;
  ColorBGRA16 m_color{};
  ImageBGRA8 m_preview;  // under the sprite's lock
  RECT m_previewRect{};
  // The colour picker (tests answer themselves).
  ColorBGRA16 (*m_pickColor)(ColorBGRA16) = &PickColor;
};
