// Content-aware resize (template 151): the current layer narrows or flattens by losing its
// least important seams, optionally sparing a protected area (the selection or a stored
// selection). The seam maps are computed once per protect mask (job 100); the user then drags
// the bottom-right corner of a target rectangle inside a frame that shows the picture at its
// present size, or picks a crop-ratio preset, and every new target is previewed at full size
// (job 0) into the dialog's own result. OK puts that result into the layer and records a
// whole-document step; Cancel leaves the layer alone.
//
// Window thread, except Draw (render thread, under the dialog's lock).
#pragma once
#include <cstdint>
#include <vector>

#include "algorithms/geometry/ContentAwareScale.h"
#include "core/ImageBuffer.h"
#include "dialogs/AlgorithmDialog.h"
#include "editor/RatioPresets.h"
#include "ui/controls/Menu.h"

constexpr int32_t kContentResizeTemplate = 151;
constexpr int32_t kContentResizeAnalyseTextId = 1002;
constexpr int32_t kContentResizePresetId = 1052;
constexpr int32_t kContentResizeSeparatorId = 1057;
constexpr int32_t kContentResizeMaskId = 1066;
constexpr int32_t kContentResizeMenuId = 10080;
constexpr int32_t kContentResizeAnalyseJob = 100;
constexpr int32_t kContentResizePreviewJob = 0;
constexpr int32_t kContentResizeMargin = 50;
// Preset menu: "custom", then fitting preset i at 201 + i.
constexpr int32_t kContentResizeCustomCmd = 200;
constexpr int32_t kContentResizePresetFirstCmd = 201;
// The corner handle picture is this many pixels square; it lies up and left of the corner.
constexpr int32_t kContentResizeHandle = 24;

class CContentResizeDlg : public CAlgorithmDialog {
 public:
  CContentResizeDlg();
  ~CContentResizeDlg() override;

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int Draw(uint32_t tick) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnCaptureLost() override;
  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void Destroy(int flag) override;
  void RunAlgorithm() override;
  void OnAlgorithmDone(int32_t jobId, int64_t result) override;

  // Rebuilds the seam maps for the current protect mask (job 100).
  void StartAnalysis();
  // The target size from the corner, then a preview run.
  void UpdateTargetFromCorner();
  // Puts the corner where the target takes the ratio pw : ph with the full width or height.
  void ApplyPreset(int32_t pw, int32_t ph);
  // After a new protect mask: the preset caption goes back to "custom" and the maps are rebuilt.
  void OnMaskChanged();
  // The presets of lockratio.set that suit the document's orientation.
  void LoadPresets();
  void ShowMaskMenu();
  void ShowPresetMenu();
  // Render thread, under the lock.
  void DrawPreview();

  // The corner moved by a drag to |pt|: along the frame's right or bottom edge, inside it.
  void DragCornerTo(POINT pt);
  int32_t TargetWidth() const { return m_nTargetWidth; }
  int32_t TargetHeight() const { return m_nTargetHeight; }
  // A preview has been shown (the corner is placed from then on).
  int32_t Shown() const { return m_bShown; }

  RatioPresetList m_presets;
  std::vector<RatioPreset> m_fittingPresets;
  CSMenu m_menu;
  const ImageMask8* m_pProtectMask = nullptr;
  ImageMask8 m_ownMask;
  int32_t m_nStoredSelection = -1;
  ImageBGRA16* m_pLayerPicture = nullptr;
  ImageBGRA16 m_resultPicture;  // what every run writes
  ImageBGRA8 m_display;         // m_resultPicture at its size on screen; under the lock
  CContentAwareScale m_scale;
  ContentAwareScaleParams m_params{};
  int32_t m_bAnalysing = 0;
  RECT m_rcPreviewArea{};
  RECT m_rcFrame{};
  RECT m_rcResult{};  // under the lock
  POINT m_ptCorner{-1, -1};
  int32_t m_bDragCorner = 0;
  ImageBGRA8 m_cornerPicture;

 protected:
  void OnJobEnded(int32_t jobId, int64_t result, int settled) override;
  // The frame for the picture inside the preview area (10 px in), centred.
  RECT FrameRect() const;
  // The result's place: from the frame's top-left, as large as fits with the result's ratio.
  RECT ResultRect(int32_t w, int32_t h) const;
  // m_display from the result at its place on screen.
  void MakeDisplay();
  void SetButtonCaption(int32_t id, const char16_t* text);
  void EnableButton(int32_t id, int enabled);
  // Stops our running job and waits for the thread.
  void CancelAndWait();
  // Takes the complete result into the layer, records the step and closes with 1.
  void FinishOk();

  // The target the user set; written to the record only when a run starts.
  int32_t m_nTargetWidth = 0, m_nTargetHeight = 0;
  // The target of the run in flight, whether it was asked to stop, and the target the result
  // is known to hold completely (-1 none).
  int32_t m_nRunWidth = 0, m_nRunHeight = 0;
  int32_t m_bRunCancelled = 0;
  int32_t m_nDoneWidth = -1, m_nDoneHeight = -1;
  int32_t m_bShown = 0;      // a preview has been shown
  int32_t m_bOkPending = 0;  // OK waits for a run of the current target
};

// The dispatch's entry: builds from template 151 and runs modally; the result (0 when it could
// not open).
int RunContentResizeDialog();
