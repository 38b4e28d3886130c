// The JPEG options dialog: previews the JPEG of the document with its size and quality, sets
// quality, chroma, smoothing, a size limit, a file-size target and the EXIF policy, saves the
// file (OK closes, "save a copy" stays) and keeps named settings as JPEG presets.
//
// The pictures it shows are its own 8-bit copies; the document's layers are never touched.
// Window thread only; the preview and save jobs write m_work on the algorithm thread, and the
// views get the result when the job has ended.
#pragma once
#include <cstdint>
#include <string>

#include "algorithms/export/JpegOptimize.h"
#include "batch/JpegPresets.h"
#include "dialogs/FilterDialog.h"
#include "platform/Sync.h"
#include "ui/controls/Menu.h"

class CSliderSprite;
class CEditSprite;
class CSCheckBox;
struct ImageInfo;

constexpr int32_t kJpgSaveTemplate = 154;
constexpr int32_t kJpgPresetButton = 1052;
constexpr int32_t kJpgSavePreset = 1082;
constexpr int32_t kJpgDeletePreset = 1083;
constexpr int32_t kJpgQuality = 1084;
constexpr int32_t kJpgAdjustToSize = 1085;
constexpr int32_t kJpgChroma = 1086;
constexpr int32_t kJpgChromaTip = 1087;
constexpr int32_t kJpgChromaAuto = 1088;
constexpr int32_t kJpgAdaptiveTip = 1089;
constexpr int32_t kJpgExifButton = 1090;
constexpr int32_t kJpgAdaptive = 1091;
constexpr int32_t kJpgOptMoreTip = 1092;
constexpr int32_t kJpgSmoothing = 1093;
constexpr int32_t kJpgOptMore = 1094;
constexpr int32_t kJpgSizeButton = 1095;
constexpr int32_t kJpgSizeValue = 1001;
constexpr int32_t kJpgPolicyButton = 1097;
constexpr int32_t kJpgPolicyTip = 1098;
constexpr int32_t kJpgTargetValue = 1096;
constexpr int32_t kJpgReadout = 1099;
constexpr int32_t kJpgSaveJob = 101;
constexpr int32_t kJpgSaveCopyJob = 100;
constexpr int32_t kJpgPreviewJob = 1;

// The proposed name of a JPEG save: the remembered "SaveJPG" folder (or the photo's own) and the
// photo's title, |untitled| without a path; "-WxH" when the output's pixel count differs from the
// input's; "-nK" with n = (encoded bytes + EXIF estimate) >> 10 when a file-size policy is set.
std::u16string ProposeJpegFileName(const char16_t* docPath, const char16_t* untitled, int32_t beforeW,
                                   int32_t beforeH, int32_t afterW, int32_t afterH, int policy,
                                   int64_t encodedBytes, int32_t exifBytes);

class CJpgSaveDlg : public CFilterDialog {
 public:
  CJpgSaveDlg();
  ~CJpgSaveDlg() override;

  // Before Create.
  void SetDocument(CQWDoc* doc, ImageInfo* info, const char16_t* path);

  CQWDoc* GetCurrentImage() override;
  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnCommand(int32_t id) override;
  void OnOK() override;
  void OnApply() override;
  void RunAlgorithm() override;
  void OnAlgorithmDone(int32_t jobId, int64_t result) override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  // Enter in the size or target field takes the typed value instead of saving.
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;

  // The settings from the controls into m_params (not the pictures, path or flags).
  void ReadControls();
  // The controls and menu captions from m_params.
  void UpdateControls();
  void ApplyPreset(int index);
  void SavePreset();
  void DeletePreset();
  void AdjustToFileSize();
  void Save(int32_t jobId);
  // Settings changed by hand: the preset name goes back to the default.
  void ResetPresetName();
  // A size or target typed since the last look: the preset name goes back to the default and
  // the preview runs again. 1 when one was.
  int TakeTypedValues();
  int32_t ExifEstimate() const;

  // --- fields ---
  CJpegOptimize m_optimizer;
  JpegOptimizeParams m_params;
  CQWDoc* m_pJpegDoc = nullptr;
  ImageInfo* m_pInfo = nullptr;
  const char16_t* m_pPath = nullptr;
  ImageBGRA8 m_before8, m_after8, m_work;
  JpegPresetList m_presets;
  char16_t m_presetName[kJpegPresetNameUnits] = {};
  int64_t m_sourceBytes = 0;
  int32_t m_bSourceIsFile = 0;
  int32_t m_bPreviewDone = 0;
  int32_t m_bEditChanged = 0;
  int32_t m_nLastSize = 0;     // bytes of the last finished preview
  int32_t m_nLastQuality = 0;  // the optimiser's quality, 0 = the set one
  std::u16string m_saveTarget, m_saveTemp;
  // What the read-out shows, set when a job ends and read by Draw on the render thread.
  struct Readout {
    int32_t valid = 0, sourceIsFile = 0, quality = 0, inW = 0, inH = 0, outW = 0, outH = 0;
    int64_t sourceBytes = 0, outBytes = 0;
  };
  platform::Guarded<Readout> m_readoutValues;
  CSMenu m_menu;
  int32_t m_nMenuOwner = 0;
  RECT m_readout{};

 private:
  void SetButtonCaption(int32_t id, const char16_t* text);
  CSliderSprite* Slider(int32_t id);
  CSCheckBox* Check(int32_t id);
  CEditSprite* Edit(int32_t id);
  void ShowMenu(int32_t buttonId);
  void EnableSaveButtons(int enabled);
  void FinishSave(int32_t jobId, int64_t result);
};
