// The adjustment and filter dialog: it previews its algorithm straight into the current
// layer's pixels (from a copy taken when it opened), shows before and after views, applies each
// result through a blend mode, an opacity and a mask, keeps an exact backup of the opening
// picture once Apply is used, records a history step on OK and restores the layer on Cancel.
//
// Layout: the template's controls stay in a column at the left (the template's width, w0); the
// dialog covers the page area; a tool bar of view buttons, a vertical progress bar and the two
// picture views lie right of the column.
//
// Window thread only; the algorithm thread writes the live picture while a job runs, so the
// dialog touches the pictures only when no job of its own is running.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "dialogs/AlgorithmDialog.h"
#include "ui/controls/Menu.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/PicView.h"

// Controls of the frame.
constexpr int32_t kFilterApplyId = 1049;
constexpr int32_t kFilterViewBarId = 10000;
constexpr int32_t kFilterViewBeforeId = 10001;
constexpr int32_t kFilterViewAfterId = 10002;
constexpr int32_t kFilterViewCompHId = 10003;
constexpr int32_t kFilterViewCompVId = 10004;
constexpr int32_t kFilterViewPreviewId = 10005;
constexpr int32_t kFilterBlendButtonId = 10006;
constexpr int32_t kFilterMaskButtonId = 10007;
constexpr int32_t kFilterBeforeViewId = 10011;
constexpr int32_t kFilterAfterViewId = 10012;
constexpr int32_t kFilterMaskMenuId = 10013;
// Mask menu commands: the whole picture, the selection, stored selection i at 9001 + i.
constexpr int32_t kMaskCmdAll = 100;
constexpr int32_t kMaskCmdSelection = 101;
constexpr int32_t kMaskCmdStoredFirst = 9001;
constexpr int32_t kMaskCmdStoredLast = 9098;
// View modes.
constexpr int32_t kViewBefore = 0;
constexpr int32_t kViewAfter = 1;
constexpr int32_t kViewSideBySide = 2;
constexpr int32_t kViewStacked = 3;
constexpr int32_t kViewInEditor = 4;

class CFilterDialog : public CAlgorithmDialog {
 public:
  CFilterDialog();
  ~CFilterDialog() override;

  // Attaches |doc|: its current layer becomes the live picture and a copy of it the before
  // picture; its selection, when it has one, the mask. Null detaches. 0 when the copy failed.
  int SetSourceImage(CQWDoc* doc);
  void SetViewMode(int32_t mode);
  // Picking a colour: the before picture with a cross cursor; off goes back to |savedMode|,
  // which on keeps the mode shown before.
  void ShowBeforeForPicking(int on, int32_t& savedMode);
  // Appends the run's step to the journal: automatable only without Apply, mask, blend mode or
  // reduced opacity.
  void AddHistory(const char16_t* captionKey, uint16_t algorithmId, const void* record, uint16_t recordSize);
  // Post-processing of a finished run.
  void BlendResult();
  void BlendThroughMask(const ImageMask8* mask);
  static void FillMaskMenu(CSMenu* menu, int32_t current, CQWDoc* doc);
  void ShowMaskMenu();
  void ShowBlendDialog();

  // Hook after an Apply took effect.
  virtual void OnApplied() {}
  virtual void OnApply();

  int OnInitDialog() override;
  int Draw(uint32_t tick) override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnCommand(int32_t id) override;
  void OnCancel() override;
  void OnOK() override;
  void Destroy(int flag) override;

  // --- fields ---
  int32_t m_nTemplateWidth = 0, m_nTemplateHeight = 0;
  CPanelSprite m_viewBar;
  CSPicView m_beforeView;
  CSPicView m_afterView;
  RECT m_rcPreview{};
  ImageList m_viewIcons;
  int32_t m_nViewMode = -1;
  char16_t m_szBackupFile[512] = {};
  int32_t m_bBackupWritten = 0;
  ImageBGRA16 m_before;
  ImageBGRA16* m_pLive = nullptr;
  const ImageMask8* m_pMask = nullptr;
  CSMenu m_maskMenu;
  int32_t m_nMaskIndex = -1;
  ImageMask8 m_storedMask;
  uint16_t m_nBlendMode = 0;
  uint16_t m_nOpacity = 100;

 protected:
  void OnJobEnded(int32_t jobId, int64_t result, int settled) override;
  // Enables or disables a template control and redraws it.
  void EnableControl(int32_t id, int enabled);
  // The live picture becomes the before picture (no backup involved); marks the views.
  void RestoreFromBefore();
  // Builds the frame's own children; 0 when any cannot be made.
  int CreateFrameControls(int32_t w, int32_t h);
  void LayoutButtons(int32_t h);
  void MarkViewsForRedraw();
  void ChooseMask(int32_t command);

 private:
  int32_t m_bApplied = 0;  // an Apply took effect (the backup may already be gone after OK)
};
