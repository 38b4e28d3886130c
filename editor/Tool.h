// The base of the editor's tools: what the edit view hands a tool (ISOverlayDraw), the busy
// test that can forbid leaving it, and the identity, icon, caption and option bar every tool
// carries. The tools are process-wide singletons kept in g_editTools in a fixed order.
#pragma once
#include <cstdint>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/controls/Overlay.h"
#include "ui/sprite/SpriteMessage.h"

class CSEditView;
class CPanelSprite;
class CQWLayer;

// Tool kinds of CTool::GetToolKind.
constexpr uint32_t kToolKindBase = 10000;
constexpr uint32_t kToolKindSelection = 11000;
// The tool page's "no tool" button.
constexpr int32_t kNoToolId = 99999;

enum ToolId : int32_t {
  kToolPolygonSel = 1,
  kToolRectSel = 2,
  kToolColorRange = 4,
  kToolCrop = 5,
  kToolFreeCrop = 6,
  kToolShapeChange = 7,
  kToolRepair = 8,
  kToolRedeye = 9,
  kToolMove = 10,
  kToolTrans = 11,
  kToolText = 12,
  kToolFreeSel = 13,
  kToolRoundSel = 15,
  kToolFreePaint = 16,
  kToolCamera = 17,
};

class CPreviewObject : public ISOverlayDraw {
 public:
  // 1 forbids leaving the tool now.
  virtual int IsBusy() { return m_busy; }

  int32_t m_busy = 0;
};

class CTool : public CPreviewObject {
 public:
  // The view lost the mouse capture: end a drag or stroke.
  virtual void OnCaptureLost() {}
  virtual uint32_t GetToolKind() { return kToolKindBase; }
  // The tool becomes current; 0 refuses.
  virtual int Activate() { return 1; }
  virtual void Deactivate() {}
  // One-time creation at start-up. The base keeps the id, icon and caption; 0 without an icon.
  virtual int Create(int32_t id, ImageBGRA8* icon, const char16_t* caption);
  // A message for the tool (its option bar's, a job's progress, an unhandled menu command).
  virtual void OnNotify(const SpriteMessage& msg) { (void)msg; }

  // While nonzero the view hands the tool every mouse event, also over its children.
  int32_t m_capturing = 0;
  CSEditView* m_view = nullptr;
  int32_t m_id = 0;
  ImageBGRA8* m_icon = nullptr;  // a cell of the tool icons, not owned
  char16_t m_caption[128] = {};
  char16_t m_demoPicture[128] = {};
  CPanelSprite* m_optionBar = nullptr;
};

// The registered tools in their fixed order (room for 32).
extern std::vector<CTool*> g_editTools;
// 1 when |tool| is one of g_editTools (null: 0).
int IsRegisteredTool(const CTool* tool);

// |out| becomes the layer's size, cleared, holding the document mask's values under the layer
// (0 where the layer lies outside the mask). 0 when it cannot be allocated.
int CropMaskToLayer(const CQWLayer* layer, ImageMask8* out, const ImageMask8* documentMask);
