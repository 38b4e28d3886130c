// The inside/outside cut-out page: for photos without a plain backdrop. The user marks a trimap
// in two masks (inside: surely subject; outside: everything beyond it surely background) with
// polygon, free-hand and inject tools, or paints keep / unsure / drop strokes that become those
// masks; a matting run then solves the unknown band by the classic or the network matting.
#pragma once
#include <cstdint>
#include <vector>

#include "dialogs/CurveBox.h"
#include "masks/InOutPolygon.h"
#include "masks/InjectTool.h"
#include "masks/MaskDesatTool.h"
#include "masks/MaskFeatherTool.h"
#include "masks/MaskFreePaint.h"
#include "masks/MaskPage.h"
#include "masks/MaskReMatte.h"
#include "masks/ModifySelectTool.h"
#include "masks/StrokeTool.h"
#include "nn/MattingAccelerator.h"
#include "ui/controls/Button.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/StaticText.h"

class CInOutMaskPage;

constexpr uint8_t kMattingMethodClassic = 2;
constexpr int32_t kInOutParamHeight = 410;
// Parameter page controls.
constexpr int32_t kInOutPanelId = 1;
constexpr int32_t kInOutCurveId = 1007;
constexpr int32_t kInOutRunId = 1200;
constexpr int32_t kInOutRunNetworkId = 1250;
constexpr int32_t kInOutModeTrimapId = 1801;
constexpr int32_t kInOutModeStrokesId = 1802;
constexpr int32_t kInOutLevelLabelId = 9999;
// Tool panel items.
constexpr int32_t kInOutOutsideLabel = 1000;
constexpr int32_t kInOutInsideLabel = 1001;
constexpr int32_t kInOutSeparator = 1002;
constexpr int32_t kInOutShowInside = 1015;
constexpr int32_t kInOutShowOutside = 1105;
constexpr int32_t kInOutStrokeWarning = 1131;
// Tools.
constexpr int32_t kInPolygonTool = 1012;
constexpr int32_t kOutPolygonTool = 1101;
constexpr int32_t kInFreeTool = 1017;
constexpr int32_t kOutFreeTool = 1107;
constexpr int32_t kInInjectTool = 1013;
constexpr int32_t kOutInjectTool = 1103;
constexpr int32_t kKeepStrokeTool = 1016;
constexpr int32_t kUnsureStrokeTool = 1117;
constexpr int32_t kDropStrokeTool = 1106;
constexpr int32_t kDropPaintTool = 1122;
constexpr int32_t kKeepPaintTool = 1018;
constexpr int32_t kDropSegmentTool = 1123;
constexpr int32_t kKeepSegmentTool = 1019;
// Tool mark colours (ARGB).
constexpr uint32_t kMarkOutside = 0xFF0000FFu;
constexpr uint32_t kMarkInside = 0xFF00C000u;
constexpr uint32_t kMarkUnsure = 0xFFC00000u;

class CInOutParamPage : public CSTabPage {
 public:
  CInOutParamPage();
  ~CInOutParamPage() override;

  int OnCreate() override;
  int OnNotify(const SpriteMessage& msg) override;
  int Draw(uint32_t tick) override;

  int CreateToolPanel();
  // Shows the tools of the mode, the warning, the captions and the enabled states.
  void UpdatePanel();
  // The icon cell with a 5 x 5 mark of |colour| in its bottom-right corner; null on failure.
  const ImageBGRA8* MakeToolIcon(int cell, uint32_t colour);
  // Levels the finished matte through the curve and shows its histogram.
  void ApplyMatteLevels(ImageBGRA16* picture);
  void ShowOutlines(int inside, int outside);

  CInOutMaskPage* m_pPage = nullptr;
  CPanelSprite m_panel;
  ImageList m_icons;
  CMaskInOutPolygon m_inPolygon, m_outPolygon;
  CMaskFreeSelTool m_inFree, m_outFree;
  CInjectTool m_inInject, m_outInject;
  CStrokeTool m_keepStroke, m_unsureStroke, m_dropStroke, m_dropPaint, m_keepPaint, m_dropSegment, m_keepSegment;
  CCurveBox m_curve;
  CSStaticText m_levelLabel;
  CSButton m_run, m_runNetwork;
  CSButton m_modeTrimap, m_modeStrokes;
  int32_t m_bStrokeWarning = 0;
  std::vector<ImageBGRA8> m_markedIcons;  // the tinted icons, kept while the items live
  ImageBGRA8 m_separator;
  ImageBGRA16 m_histogram;
  int32_t m_nMode = 1;  // 1 inside/outside, 0 strokes
};

class CInOutMaskPage : public CMaskPage {
 public:
  CInOutMaskPage();
  ~CInOutMaskPage() override;

  void CreateParamPage() override;
  int OnCreate() override;
  int OnSelectTool(CMaskTool* tool) override;
  void OnParamsChanged() override;
  void StartMatting() override;
  void OnAlgorithmDone(int32_t jobId, int64_t result) override;
  int GetStrokeKinds() override;

  // Masks 0 and 1 from the stroke mask: through the segments for drops alone, else by the
  // stroke classifier. 1 when masks were written.
  int RunStrokeMatting(int dropsOnly);
  // The segmentation of the photo under the progress box. 1 when the label map was made.
  int BuildSegments();
  // Exchanges the trimap masks when the outside one lies inside the inside one.
  void OrderTrimapMasks();
  // A run started by a tool after a shape or dot: the classic method, appended to the history.
  void RequestAutoMatting();
  void UpdatePanel() { m_param.UpdatePanel(); }
  int IsStrokeTool(const CMaskTool* tool) const;

  uint8_t m_nMethod = kMattingMethodClassic;
  int32_t m_bHistoryReset = 1;
  CMattingAccelerator m_matting;
  InOutMattingParams m_record;
  CInOutParamPage m_param;
  int32_t m_bStartInStrokeMode = 0;
  int32_t m_nRuns = 0;  // runs handed to the algorithm thread
  // The brushes of the general tool palette.
  CMaskFreePaint m_freePaint;
  CMaskReMatte m_reMatte;
  CMaskDesatTool m_desat;
  CMaskFeatherTool m_feather;
  CModifySelectTool m_modifySelect;
  CMaskSelectRematteTool m_selRematte;
  // The segmentation (tests answer themselves): 1 with the label map filled.
  int (*m_buildSegments)(CInOutMaskPage& page) = nullptr;
};
