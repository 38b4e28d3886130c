// Film grain and ageing (template 222): film or photo paper, fade, grain, scratches and dark
// corners whose centre is placed on a small copy of the picture; recorded as a replayable step.
// Nothing runs until a control is touched.
#pragma once
#include <atomic>
#include <cstdint>

#include "algorithms/filters/AddSomething.h"
#include "core/ImageBuffer.h"
#include "dialogs/FilterDialog.h"

constexpr int32_t kAddNoiseTemplate = 222;
constexpr int32_t kAddNoiseGrainId = 1242;
constexpr int32_t kAddNoiseScratchId = 1243;
constexpr int32_t kAddNoiseFilmId = 1244;
constexpr int32_t kAddNoisePaperId = 1245;
constexpr int32_t kAddNoiseCornerId = 1246;
constexpr int32_t kAddNoiseCentreAreaId = 1247;
constexpr int32_t kAddNoiseFadeId = 1248;
// indicator.png of the basic folder: cells 12 pixels wide, the marker in cell 0.
constexpr int32_t kIndicatorCellWidth = 12;

// |picture| (width x height) fitted into |area| keeping its aspect ratio, centred.
RECT FitPictureInto(RECT area, int32_t width, int32_t height);

class CAddNoiseDialog : public CFilterDialog {
 public:
  CAddNoiseDialog();
  ~CAddNoiseDialog() override;

  int Draw(uint32_t tick) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  int OnSetCursor(POINT pt) override;
  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;

  void UpdateRadios();
  void FillParams();
  // The small copy of the before picture the centre is placed on, and its place.
  void MakeCentrePicture();
  RECT PictureRect() const;

  CAddSomething m_algorithm;
  AddSomethingParams m_params;
  ImageList m_marker;
  int32_t m_nGrain = 0;    // bound to 1242
  int32_t m_nScratch = 0;  // 1243
  int32_t m_nCorner = 0;   // 1246
  int32_t m_nFade = 0;     // 1248
  int32_t m_nBase = 0;     // 1 film, 0 photo paper
  std::atomic<int32_t> m_nCentreX{50}, m_nCentreY{50};  // percent; read by Draw
  RECT m_areaRect{};

 protected:
  void OnApplied() override { MakeCentrePicture(); }

 private:
  ImageBGRA8 m_centrePicture;  // under m_lock
  RECT m_pictureRect{};        // under m_lock
};

int RunAddNoiseDialog();
