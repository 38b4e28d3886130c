// The HDR merge dialog (template 190): two or three exposures of one scene merged into one
// picture, previewed while the user weighs the shadow, middle and highlight detail (kept at a
// sum of 100), the enhancement and the radius.
//
// It works on a document of its own, built from the reference exposure (the darker of two, the
// middle one of three), not on an editor page. The caller measures and aligns the photos first:
//
//   CHDRDialog dlg;
//   RECT r{};
//   dlg.Create(kHDRTemplate, &r);
//   for (each photo) if (!dlg.AddPhoto(path, name, brightness, transform)) stop;
//   if (dlg.DoModal() == 1) open dlg.Document() in a new editor page;
//
// OK leaves the merged picture in that document and records nothing; Cancel leaves the
// reference picture. Window thread.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/merge/HDRMerge.h"
#include "core/ImageBuffer.h"
#include "core/QWDoc.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/Slider.h"

constexpr int32_t kHDRTemplate = 190;
constexpr int32_t kHDRShadowId = 1141;
constexpr int32_t kHDRHighlightId = 1203;
constexpr int32_t kHDRMiddleId = 1204;
constexpr int32_t kHDREnhanceId = 1205;
constexpr int32_t kHDRRadiusId = 1130;

// One exposure handed to the dialog.
struct HdrPhoto {
  char16_t path[1024] = {};
  char16_t name[256] = {};
  ImageBGRA8 picture;  // decoded at full size, owned
  uint8_t brightness = 0;
  AlignTransform transform{};  // onto the reference; the identity for the reference itself
};

// Orders by mean brightness, darkest first.
bool CompareHdrPhotoBrightness(const std::unique_ptr<HdrPhoto>& a, const std::unique_ptr<HdrPhoto>& b);

class CHDRDialog : public CFilterDialog {
 public:
  CHDRDialog();
  ~CHDRDialog() override;

  // Decodes the photo at |path| and appends it; |path| is kept to 1024 units and |name| to
  // 256. 1, or 0 when the photo cannot be decoded (nothing is appended).
  int AddPhoto(const char16_t* path, const char16_t* name, uint8_t brightness, const AlignTransform& transform);
  // Makes the dialog's document a single background layer of |reference|'s picture. 1 or 0.
  int MakeDocument(const HdrPhoto* reference);
  CQWDoc* GetCurrentImage() override { return &m_document; }
  HistoryJournal* GetCurrentJournal() override { return nullptr; }
  // The merged document after OK (the reference picture after Cancel).
  CQWDoc& Document() { return m_document; }
  const HdrPhoto* Reference() const { return m_pReference; }

  void Destroy(int flag) override;
  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void RunAlgorithm() override;

  CQWDoc m_document;
  std::vector<std::unique_ptr<HdrPhoto>> m_photos;
  HdrPhoto* m_pDarkest = nullptr;
  HdrPhoto* m_pMiddle = nullptr;  // three photos only
  HdrPhoto* m_pBrightest = nullptr;
  HdrPhoto* m_pReference = nullptr;
  CHDRMerge m_merge;
  HdrMergeParams m_params{};
  CSliderSprite* m_pShadow = nullptr;
  CSliderSprite* m_pMiddleSlider = nullptr;
  CSliderSprite* m_pHighlight = nullptr;
  CSliderSprite* m_pEnhance = nullptr;
  CSliderSprite* m_pRadius = nullptr;

 protected:
  // After |moved| changed: the other detail sliders share the rest of 100.
  void KeepWeightsAtHundred(const CSliderSprite* moved);
};
