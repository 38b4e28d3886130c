// The curves dialog (template 162): one curve for R, G and B together, three colour curves or
// a luminance curve, in 8-bit (perceptual) or 16-bit mode, smooth or straight, with automatic
// and adaptive curves and an eyedropper; recorded as a replayable curve step.
//
// The algorithm reads m_pChannelLuts; they change only on a finished edit of the curve, Reset,
// the automatic curves or Apply, never while a run of this dialog is active.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/tone/Curve.h"
#include "dialogs/CurveBox.h"
#include "dialogs/FilterDialog.h"

constexpr int32_t kCurveTemplate = 162;
constexpr int32_t kCurveBoxId = 9990;
constexpr int32_t kCurveBarId = 9991;
constexpr int32_t kCurveBoxPlaceId = 1120;
constexpr int32_t kCurveBarPlaceId = 1121;
constexpr int32_t kCurveChannelButtonId = 1119;
constexpr int32_t kCurveResetId = 1122;
constexpr int32_t kCurve8BitId = 3001;
constexpr int32_t kCurve16BitId = 3002;
constexpr int32_t kCurveStraightId = 3003;
constexpr int32_t kCurveSmoothId = 3004;
constexpr int32_t kCurveEyedropperId = 3005;
constexpr int32_t kCurveAutoId = 3006;
constexpr int32_t kCurveAdaptiveId = 3007;
constexpr int32_t kCurveChannelMenuId = 200;
constexpr int32_t kCurveChannelCmdFirst = 200;  // 200 RGB .. 204 luminance
constexpr int32_t kCurveChannels = 5;
constexpr int32_t kCurveIconWidth = 24;
constexpr int32_t kCurveEyedropperCursor = 164;

// The stored step from the five channel tables (RGB, R, G, B, luminance): the channel mode,
// then one (modes 0 and 4) or three (R, G, B) compact curves.
std::vector<uint8_t> MakeCurveRecord(int32_t channelMode, const uint16_t* tables);
// |cell| with its top-left 8 x 8 corner (columns 1 to 7) in the colour of |sample| (B, G, R,
// A, 16-bit linear) when the sample is not black; a plain copy otherwise. 0 when out of memory.
int MakeSampleIcon(const ImageBGRA8* cell, const uint16_t sample[4], ImageBGRA8* out);
// The grey (6 G + 3 R + B) / 10 of a 16-bit sample; 0 means no sample.
int32_t SampleGrey(const uint16_t sample[4]);

class CCurveDlg : public CFilterDialog {
 public:
  CCurveDlg();
  ~CCurveDlg() override;

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnCommand(int32_t id) override;
  void OnOK() override;
  void OnApply() override;
  void RunAlgorithm() override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;

  void ResetCurves();
  void SelectChannel(int32_t channel, int save);
  void UpdateToolBar();
  void ShowChannelMenu();
  void AutoCurve(int automatic);
  // The bit-mode buttons after the question was answered Yes.
  void SetBitMode(int32_t mode);
  // The eyedropper on or off; a click on a picture samples it.
  void SetEyedropper(int on);
  void PickAt(int32_t x, int32_t y);
  // The box's table into the current channel's table.
  void StoreBoxLut();
  uint16_t* ChannelLut(int32_t channel) { return m_pChannelLuts.get() + (size_t)channel * kCurveLutSize; }

  // --- fields ---
  CPanelSprite m_curveBar;
  CCurveBox m_curveBox;
  ImageList m_curveIcons;
  CSMenu m_channelMenu;
  CurvePoint m_channelPoints[kCurveChannels][kCurveMaxPoints];
  std::unique_ptr<uint16_t[]> m_pChannelLuts;
  CSButton* m_pChannelButton = nullptr;
  int32_t m_bEyedropper = 0;
  int32_t m_nSavedViewMode = kViewAfter;
  uint16_t m_lastSample[4] = {0, 0, 0, 0xFFFF};
  CCurve m_curve;
  CurveParams m_curveParams;
  // The tables the last run was handed (one or three): the dialog's own tables may change
  // while it runs, and OK records what the preview showed.
  std::vector<uint16_t> m_runTables;

 private:
  void UpdateEyedropperIcon();
  ImageBGRA8 m_eyedropperIcon;
  ImageBGRA8 m_marker;
};

// Opens the curves dialog on the current editor page; its result (1 OK, 2 Cancel, 0 when it
// could not open).
int RunCurveDialog();
