// The chroma-key cut-out page: the user picks the backdrop colour in the photo and the chroma
// key runs on the algorithm thread from the original photo into the working picture. Its
// parameter page holds the picker, the hue range, feather / edge / reflection sliders, the
// matte-level curve, Apply and a batch run of the same key over other photos.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "dialogs/CurveBox.h"
#include "masks/MaskPage.h"
#include "masks/MaskTool.h"
#include "masks/ModifySelectTool.h"
#include "nn/Chromakey.h"
#include "ui/controls/Button.h"
#include "ui/controls/RangeControls.h"
#include "ui/controls/Slider.h"
#include "ui/controls/StaticText.h"

struct SchemeFile;
struct BatchFileEntry;
class CBlueMaskPage;

constexpr int32_t kBluePickerId = 1;
constexpr int32_t kBlueRangeId = 1001;
constexpr int32_t kBlueFeatherId = 1002;
constexpr int32_t kBlueEdgeId = 1004;
constexpr int32_t kBlueReflectionId = 1005;
constexpr int32_t kBlueCurveId = 1007;
constexpr int32_t kBlueBatchId = 1009;
constexpr int32_t kBlueApplyId = 1010;
constexpr int32_t kBlueParamHeight = 390;
constexpr int32_t kBluePickRadius = 5;

// The key-colour picker: a click posts the photo pixel under it to the page.
class CColorPicker : public CMaskTool {
 public:
  CColorPicker() { m_bFadeTint = 1; }
  int DrawOverlay(ImageBGRA8&, uint32_t) override { return 0; }
  int OnButtonDown(int isLeft, POINT point, uint32_t flags) override;
  int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) override;
  void Deactivate() override;

  CMessageSprite* m_pTarget = nullptr;  // the page that gets SM_KEY_COLOR_PICKED
  int32_t* m_pSavedMode = nullptr;      // the view mode to restore when left
};

class CBlueMaskParamPage : public CSTabPage {
 public:
  CBlueMaskParamPage();

  int OnCreate() override;
  int OnNotify(const SpriteMessage& msg) override;
  int Draw(uint32_t tick) override;

  // Levels the finished matte of |picture| through the curve and shows its histogram.
  void ApplyMatteLevels(ImageBGRA16* picture);
  void RunBatchChromakey();
  void EnableApply(int enabled);
  void EnableBatch(int enabled);

  CBlueMaskPage* m_pPage = nullptr;
  CColorPicker m_picker;
  CSButton m_pickerButton;
  CSStaticText m_texts[5];
  CSChromeRange m_range;
  CSliderSprite m_feather, m_edge, m_reflection;
  CCurveBox m_curve;
  CSButton m_batch, m_apply;
  int32_t m_nSavedMode = kMaskViewChecker;
  ImageBGRA16 m_histogram;  // the curve box's histogram picture
  std::vector<ImageBGRA8> m_icons;
  // Opens the batch dialog (tests answer themselves); the result of the dialog.
  int (*m_runBatch)(std::unique_ptr<SchemeFile> scheme, BatchFileEntry& current) = nullptr;
};

class CBlueMaskPage : public CMaskPage {
 public:
  struct KeyColor {
    uint64_t point = 0;   // x low 32 bits, y high
    uint64_t colour = 0;  // packed 16-bit B, G, R, A
  };

  CBlueMaskPage();

  void CreateParamPage() override;
  void StartMatting() override;
  void OnAlgorithmDone(int32_t jobId, int64_t result) override;
  void OnParamsChanged() override;
  int OnNotify(const SpriteMessage& msg) override;

  void PickKeyColor(int32_t x, int32_t y);
  // The record the page's runs use, filled from the key list and the controls.
  void FillRecord();
  // The batch record: the last run's record with the level table on.
  ChromakeyParams BatchRecord() const;

  std::vector<KeyColor> m_keys;
  CChromakey m_chromakey;
  ChromakeyParams m_record;
  CBlueMaskParamPage m_param;
  int32_t m_bWarnKeyColour = 1;
  int32_t m_nRuns = 0;  // runs handed to the algorithm thread
  // The matte's shape tools of the general tool palette.
  CModifySelectTool m_modifySelect;
  CMaskSelectRematteTool m_selRematte;
};

// Packs / unpacks a 16-bit B, G, R, A pixel into a u64 (B in the low 16 bits).
uint64_t PackBGRA16(const uint16_t bgra[4]);
void UnpackBGRA16(uint64_t packed, uint16_t bgra[4]);
