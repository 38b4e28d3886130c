// The base of the editor's tools: what the edit view hands a tool (ISOverlayDraw), the busy
// test that can forbid leaving it, and the identity, icon, caption and option bar every tool
// carries. The tools are process-wide singletons kept in g_editTools in a fixed order.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/controls/Overlay.h"
#include "ui/sprite/SpriteMessage.h"

class CSEditView;
class CPanelSprite;
class CQWDoc;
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

// One row of the tool set: the order of g_editTools, ids, caption keys, icon cells of
// "toolbar.png", demo pictures under tips/ and the registry names of the brush tools.
struct EditToolInfo {
  int32_t id;
  const char16_t* captionKey;
  int32_t iconCell;
  const char16_t* demoPicture;   // null: none
  const char16_t* registryName;  // null: none
  const char* logName;           // "Create tools - <name> OK"
};
constexpr int kEditToolCount = 15;
extern const EditToolInfo kEditToolTable[kEditToolCount];
constexpr int32_t kToolIconCell = 24;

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
  // Brush tools: the registry name of their settings (empty for the others).
  char16_t m_registryName[32] = {};

  // The view's document, or null.
  CQWDoc* Document() const;
  // The layer with |id| in the view's document, looked up at each use: a journal move rebuilds
  // the layers, so no tool keeps a layer or pixel pointer across one. Null when it is gone.
  CQWLayer* FindLayer(uint32_t id) const;
  // Ends this tool on its view's page when it is the current one there.
  void LeaveSelf();
  // |out| becomes the document's size, transparent, with the layer's pixels at its offset (cut
  // at the document's edges). 0 without layers, for a layer not in the document, or no memory.
  int CopyLayerToDocumentImage(const CQWLayer* layer, ImageBGRA16* out) const;
  // Runs |change| on the view's document under the busy indicator and records it as one
  // whole-document step captioned |captionKey|; a failed change leaves the document as it was.
  // 0 on failure.
  int ChangeWholeDocument(const char16_t* captionKey, const std::function<int(CQWDoc*)>& change);
};

// The registered tools in their fixed order (room for 32), filled by CreateEditTools.
extern std::vector<CTool*> g_editTools;
// The 24-pixel cells of "toolbar.png".
extern ImageList g_toolIcons;

// The singleton of table row |order| (0-based); it lives from static initialisation to exit.
CTool* EditToolSingleton(int order);
// The registered tool with |id| (the tool page's buttons, the tool commands); else null.
CTool* FindEditTool(int32_t id);
// Builds the singletons, the empty list and the icon list (run by a static initialiser).
void ConstructEditTools();
// ReleaseToolOptionBars, frees both lists, destroys the singletons in reverse order.
void DestroyEditTools();
// The start-up step: icons from the skin's "toolbar.png", each tool's Create, then the list.
// 0 at the first failure (the start-up stops).
int CreateEditTools();
// The same with the icons from |skinFolder| (ending in '/') and each log line handed to |log|.
int CreateEditToolsIn(const char16_t* skinFolder, void (*log)(const char*));
// Destroys every listed tool's option bar and empties the list; while the window still exists.
void ReleaseToolOptionBars();
// 1 when |tool| is one of g_editTools (null: 0).
int IsRegisteredTool(const CTool* tool);

// |out| becomes the layer's size, cleared, holding the document mask's values under the layer
// (0 where the layer lies outside the mask). 0 when it cannot be allocated.
int CropMaskToLayer(const CQWLayer* layer, ImageMask8* out, const ImageMask8* documentMask);
// Puts a document-sized picture back into the layer: the layer grows to the union of its own
// rectangle and the box of the picture's non-transparent pixels, is filled from the picture
// there (0 outside it) and moves to that box's corner. 0 without pixels or memory.
int StoreDocumentImageInLayer(CQWLayer* layer, const ImageBGRA16* image);
