// The tool palette of every cut-out page: the view modes of the mask view, the six general mask
// tools, and undo and redo of the mask history. The page's keys post the same clicks to it.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/TabFrame.h"
#include "ui/dialogs/ColorPicker.h"

class CMaskPage;
class CMaskTool;

// Palette item ids.
constexpr int32_t kMaskShowOriginal = 3000;
constexpr int32_t kMaskModeChecker = 3001;
constexpr int32_t kMaskModeBlackWhite = 3002;
constexpr int32_t kMaskModeMatte = 3003;
constexpr int32_t kMaskModeColor = 3004;
constexpr int32_t kMaskLightView = 3011;
constexpr int32_t kMaskFirstTool = 3020;  // .. 3025
constexpr int32_t kMaskToolSlots = 6;
constexpr int32_t kMaskUndo = 3101;
constexpr int32_t kMaskRedo = 3102;
constexpr int32_t kMaskPaletteId = 1;
constexpr int32_t kMaskToolCell = 24;

class CMaskToolPage : public CSTabPage {
 public:
  CMaskToolPage();
  ~CMaskToolPage() override;

  int OnCreate() override;
  int OnNotify(const SpriteMessage& msg) override;
  void Destroy(int flag) override;

  // Brings the palette in line with the view, the history and the matte.
  void UpdateButtons();
  // Puts |tool| (null: none) behind palette item 3020 + slot: the palette creates it, lists it
  // with the page and enables its item. The matte selection tools and brushes plug in here.
  int SetTool(int slot, CMaskTool* tool);
  CMaskTool* Tool(int slot) const { return slot >= 0 && slot < kMaskToolSlots ? m_tools[slot] : nullptr; }
  void PickBackground();

  CPanelSprite m_palette;
  CMaskPage* m_pPage = nullptr;
  ImageList m_icons;
  ImageBGRA8 m_swatch;
  CMaskTool* m_tools[kMaskToolSlots] = {};
  // The colour picker (tests answer themselves).
  ColorBGRA16 (*m_pickColor)(ColorBGRA16) = &PickColor;
};
