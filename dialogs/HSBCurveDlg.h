// The curves-by-hue dialog (template 165): three curves over the hue circle say, for every
// hue, how far to turn the hue and how much to scale saturation and lightness. Each curve has
// 13 points that move vertically only; the two ends stay level, since the circle closes.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/tone/HSBCurve.h"
#include "dialogs/CurveBox.h"
#include "dialogs/FilterDialog.h"

constexpr int32_t kHSBCurveTemplate = 165;
constexpr int32_t kHSBBoxPlaceId = 1123;
constexpr int32_t kHSBBarPlaceId = 1121;
constexpr int32_t kHSBChannelButtonId = 1124;
constexpr int32_t kHSBResetId = 1122;
constexpr int32_t kHSBPickId = 3005;
constexpr int32_t kHSBChannelCmdFirst = 205;  // 205 hue, 206 saturation, 207 lightness
constexpr int32_t kHSBChannelHue = 5;
constexpr int32_t kHSBChannelSat = 6;
constexpr int32_t kHSBChannelLumin = 7;
constexpr int32_t kHSBCurvePoints = 13;
constexpr int32_t kHSBPointSlots = 15;
constexpr uint32_t kHSBStepBytes = 3 * 264;

// The stored step from the three tables (hue, saturation, lightness): three compact curves.
std::vector<uint8_t> MakeHSBCurveRecord(const uint16_t* tables);

class CHSBCurveBox : public CCurveBox {
 public:
  int Draw(uint32_t tick) override;
  // No point is removed: the right button gets the plain sprite handling.
  void OnRButtonDown(POINT pt, uint32_t flags) override;
  // Moves as the plain box does, then gives the other end the same level.
  void MovePoint(int32_t index, POINT pt) override;
  RECT HSBPlot() const { return RECT{7, 7, Width() - 8, Height() - 18}; }
};

class CHSBCurveDlg : public CFilterDialog {
 public:
  CHSBCurveDlg();
  ~CHSBCurveDlg() override;

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnCommand(int32_t id) override;
  void OnOK() override;
  void OnApply() override;
  void RunAlgorithm() override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;

  void Reset();
  void SelectCurve(int32_t channel);
  void UpdateButtons();
  void SetPickMode(int on);
  void PickAt(int32_t x, int32_t y);
  uint16_t* Table(int32_t channel) { return m_pTables.get() + (size_t)(channel - kHSBChannelHue) * 65536; }

  // --- fields ---
  CHSBCurveBox m_curveBox;
  CPanelSprite m_pickBar;
  ImageList m_icons;
  CSMenu m_channelMenu;
  CSButton* m_pChannelButton = nullptr;
  CurvePoint m_curvePoints[3][kHSBPointSlots];
  std::unique_ptr<uint16_t[]> m_pTables;
  int32_t m_bPickMode = 0;
  int32_t m_nSavedViewMode = kViewAfter;
  uint16_t m_picked[4] = {0, 0, 0, 0xFFFF};
  CHSBCurve m_algorithm;
  std::vector<uint16_t> m_runTables;  // what the last run was handed; the tables may change meanwhile

 private:
  ImageBGRA8 m_pickIcon;
  ImageBGRA8 m_marker;
};

int RunHSBCurveDialog();
