// Dynamic range (template 179): shadows opened and highlights held back by a tone curve (method
// 0), by masks (method 1) or by a single-photo HDR (method 2, with its enhancement and radius);
// recorded as a replayable step.
//
// The first preview waits a second after opening, on a timer: the window keeps drawing and
// taking input meanwhile, and what is set in that second is what the first preview shows.
#pragma once
#include <cstdint>

#include "algorithms/tone/EnhanceDynamic.h"
#include "dialogs/FilterDialog.h"
#include "platform/Thread.h"
#include "ui/controls/Slider.h"

constexpr int32_t kEnhanceDynamicTemplate = 179;
constexpr int32_t kDynamicCurveId = 1150;
constexpr int32_t kDynamicDefogId = 1151;
constexpr int32_t kDynamicHdrId = 1155;
constexpr int32_t kDynamicShadowId = 1141;
constexpr int32_t kDynamicHighlightId = 1140;
constexpr int32_t kDynamicEnhanceId = 1205;
constexpr uint32_t kDynamicFirstRunDelayMs = 1000;

class CEnhanceDynamicDlg : public CFilterDialog {
 public:
  CEnhanceDynamicDlg();
  ~CEnhanceDynamicDlg() override;

  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;
  void Destroy(int flag) override;

  // Radios and which sliders the method enables.
  void UpdateControls();
  void FillParams();
  int Waiting() const { return m_bWaiting; }

  CSliderSprite* m_pShadow = nullptr;  // the template's, not owned
  CSliderSprite* m_pHighlight = nullptr;
  CSliderSprite* m_pRadius = nullptr;
  CSliderSprite* m_pEnhance = nullptr;
  int32_t m_nMethod = 2;  // 0 curve, 1 masks, 2 single-photo HDR
  CEnhanceDynamic m_algorithm;
  EnhanceDynamicParams m_params;

 private:
  void StopTimer();
  platform::Thread m_timer;  // posts SM_DIALOG_TIMER once, a second after opening
  int32_t m_bWaiting = 0;     // no run before that message
};

int RunEnhanceDynamicDialog();
