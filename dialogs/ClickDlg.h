// Adjustments driven by a click on the picture instead of sliders (template 155): spot
// metering (the exposure from the brightness of a clicked spot) and white balance by click
// (the colour of a clicked point becomes neutral). The dialog opens on the before picture with
// a picking cursor and a tip; each click samples the before picture around the point and runs
// again; after the first successful run the views go side by side. The steps are plain layer
// snapshots: the sample alone would not let a scheme replay them.
#pragma once
#include <cstdint>

#include "algorithms/colour/WhiteBalance.h"
#include "algorithms/tone/SpotMetering.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/StaticText.h"

constexpr int32_t kClickTemplate = 155;
constexpr int32_t kClickTipId = 1002;
constexpr int32_t kPickCursor = 156;

class CClickDlg : public CFilterDialog {
 public:
  CClickDlg();
  ~CClickDlg() override;

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  int OnSetCursor(POINT pt) override;
  void OnAlgorithmDone(int32_t jobId, int64_t result) override;

  // A click at (x, y) in picture pixels.
  virtual void OnPickPoint(int32_t x, int32_t y) {
    (void)x;
    (void)y;
  }
  // The average B, G, R, A of the before picture over the disc of |radius| (at least 1)
  // around (x, y), counting only positions inside the picture; all 0 when none is inside or
  // the average alpha is 0.
  void SampleDisc(int32_t x, int32_t y, int32_t radius, uint16_t out[4]) const;
  // The before view's zoom, 1 until it is laid out.
  double BeforeZoom() const;
  // Records the run as a layer snapshot named by |captionKey|, never automatable.
  void AddSnapshotStep(const char16_t* captionKey);
  // The caption from |key|, rendered as the dialog's title; 0 when it cannot be rendered.
  int SetTitle(const char16_t* key);

  char16_t m_szTip[1024] = {};
  uint16_t m_sample[4] = {0, 0, 0, 0};  // B, G, R and the mode word the algorithm reads
  CSStaticText* m_pTipText = nullptr;   // not owned

 protected:
  // The record handed to the running job: the sample as it was when the run started.
  uint16_t m_runSample[4] = {0, 0, 0, 0};
};

class CSpotMeteringDlg : public CClickDlg {
 public:
  CSpotMeteringDlg();
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;
  // Samples a spot of about 16 screen pixels; an empty sample starts nothing.
  void OnPickPoint(int32_t x, int32_t y) override;

  CSpotMetering m_algorithm;
};

class CWBDlg : public CClickDlg {
 public:
  CWBDlg();
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;
  // Samples about one screen pixel; a real sample is the white point, an empty one leaves
  // the record at 0, which finds the white point automatically.
  void OnPickPoint(int32_t x, int32_t y) override;

  CWhiteBalance m_algorithm;
};

int RunSpotMeteringDialog();
int RunClickWhiteBalanceDialog();
