// The brush dialog (template 142): size, softness and opacity sliders over a live picture of
// the brush. Works on its own copy; PaintBrush::EditInDialog takes the values back on OK.
#pragma once
#include <cstdint>

#include "editor/PaintBrush.h"
#include "ui/dialogs/DialogSprite.h"

class CSliderSprite;

constexpr int32_t kBrushDlgTemplate = 142;
constexpr int32_t kBrushSizeId = 1060;
constexpr int32_t kBrushSoftId = 1061;
constexpr int32_t kBrushOpacityId = 1062;
constexpr int32_t kBrushSeparatorId = 1057;

class CBrushDlg : public CDialogSprite {
 public:
  CBrushDlg() = default;
  ~CBrushDlg() override = default;

  int Draw(uint32_t tick) override;
  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;

  // Reads the three sliders into the brush and rebuilds its tip and picture.
  void TakeSliderValues();

  PaintBrush m_brush;  // its preview under the sprite's lock
  CSliderSprite* m_size = nullptr;
  CSliderSprite* m_soft = nullptr;
  CSliderSprite* m_opacity = nullptr;
  int32_t m_limit = 256;
  POINT m_position{-1, -1};  // window point of the top-left corner; -1: centred
  int32_t m_bLock = 0;       // nonzero: softness and opacity stay as they are
  RECT m_previewSquare{};    // dialog coordinates
};
