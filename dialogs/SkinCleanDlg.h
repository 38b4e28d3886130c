// Skin smoothing (template 174): a skin colour picked on the picture with an eyedropper, the
// skin's tone (pinker, lighter) and the smoothing (radius, amount, method, fake texture),
// recorded as a replayable step.
//
// It also holds the colour picker that the fringe dialog shares: a one-item panel showing the
// eyedropper with a swatch of the colour, and picking on the before picture.
#pragma once
#include <cstdint>

#include "algorithms/noise/SkinClean.h"
#include "core/ImageBuffer.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/Slider.h"

constexpr int32_t kSkinTemplate = 174;
constexpr int32_t kPickerPlaceId = 1121;
constexpr int32_t kPickerPanelId = 9990;
constexpr int32_t kSkinPickerItem = 1;
constexpr int32_t kSkinPinkId = 1157;
constexpr int32_t kSkinLightId = 1158;
constexpr int32_t kSkinMethodId = 1161;
constexpr int32_t kSkinTextureId = 1162;
// The eyedropper cursor and its hot spot (the pipette's tip).
constexpr int32_t kEyedropperCursor = 164;
constexpr int32_t kEyedropperHotX = 3, kEyedropperHotY = 28;
// curvetool.png of the skin: cells 24 pixels wide, the eyedropper in cell 4.
constexpr int32_t kControlPictureWidth = 24;
constexpr int32_t kEyedropperPictureCell = 4;

// The picker's picture: a copy of |cell| whose top-left block (rows 0..7, columns 1..7) is mixed
// toward |colour| (B, G, R, A) by each pixel's alpha, a transparent pixel taking the colour
// whole. A colour of luminance 0 leaves the plain copy. 0 when the copy cannot be made.
int MakePickerSwatch(const ImageBGRA8* cell, const uint16_t colour[4], ImageBGRA8* out);

// The picker of a filter dialog. The dialog forwards the item's clicks, the picture views'
// clicks and its cursor requests.
class CColourPicker {
 public:
  CColourPicker(int32_t itemId, const uint16_t colour[4]);
  ~CColourPicker();

  // Loads the control pictures and builds the panel over static |placeId| of |dlg| with the
  // item at |itemRect| (panel coordinates, cut to the panel). 0 when either fails.
  int Create(CFilterDialog* dlg, int32_t placeId, RECT itemRect, uint8_t style);
  // The item shows the eyedropper with the colour.
  void UpdateSwatch();
  // A click on the item: starts picking (the before picture, the eyedropper) or stops it.
  void Toggle();
  // Ends picking; the view mode saved at its start comes back.
  void Stop();
  // A click on the picture at (x, y), picking or not: ends picking and takes the average of
  // the before picture over a disc of |radius|.
  void PickAt(int32_t x, int32_t y, int32_t radius);
  // The eyedropper over the shown picture while picking; 1 when it set the cursor.
  int SetCursor(POINT pt);

  CFilterDialog* m_pDlg = nullptr;  // the owner
  CPanelSprite m_panel;
  ImageList m_pictures;
  ImageBGRA8 m_swatch;
  int32_t m_nItemId;
  uint16_t m_colour[4];
  int32_t m_bPicking = 0;
  int32_t m_nSavedViewMode = -1;  // -1: none saved
};

class CSkinCleanDlg : public CFilterDialog {
 public:
  CSkinCleanDlg();
  ~CSkinCleanDlg() override;

  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;
  void OnApply() override;
  int OnSetCursor(POINT pt) override;

  void FillParams();

  CSkinClean m_algorithm;
  SkinCleanParams m_params;
  CColourPicker m_picker;
  CSliderSprite* m_pPink = nullptr;  // the template's, not owned
  CSliderSprite* m_pLight = nullptr;
  CSliderSprite* m_pRadius = nullptr;
  CSliderSprite* m_pAmount = nullptr;
  uint32_t m_bNRMethod = 0;  // bound to 1161
  uint32_t m_bTexture = 0;   // bound to 1162
};

int RunSkinCleanDialog();
