// The "layers" frame of an editor page: the document's layers top first, each row with a
// thumbnail over a checkerboard, an eye, the blend mode and an opacity bar, and a tool bar that
// creates, deletes, merges, renames, saves and reorders layers. Every change is a history step.
//
// Rows keep their layer's id, never a pointer: a history move rebuilds the layers, and a row
// drawn or clicked after that finds its layer again or does nothing.
// Window thread only; the list draws on the render thread under its own lock.
#pragma once
#include <cstdint>
#include <string>

#include "core/ImageBuffer.h"
#include "ui/controls/Menu.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/TabFrame.h"
#include "ui/controls/Tree.h"
#include "ui/controls/TreeNode.h"
#include "ui/dialogs/ColorPicker.h"

class CQWDoc;
class CQWLayer;
class CSEditPage;
class CNewLayerDlg;
class HistoryJournal;

constexpr int32_t kLayerRowHeight = 50;
constexpr int32_t kLayerThumbSide = 40;
constexpr int32_t kLayerToolCell = 28;
constexpr int32_t kLayerListId = 1;
constexpr int32_t kLayerToolBarId = 2;
constexpr int32_t kLayerNewMenuId = 3;
constexpr int32_t kLayerBlendMenuId = 4;
// Tool-bar items.
constexpr int32_t kLayerButtonNew = 1;
constexpr int32_t kLayerButtonDelete = 2;
constexpr int32_t kLayerButtonMerge = 3;
constexpr int32_t kLayerButtonRename = 4;
constexpr int32_t kLayerButtonSave = 5;
constexpr int32_t kLayerButtonUp = 11;
constexpr int32_t kLayerButtonDown = 12;
// Layer names are typed with at most this many characters.
constexpr int32_t kLayerNameInput = 28;

// Hot zones of the hovered row.
enum LayerRowZone : int32_t { kZoneNone = -1, kZoneEye = 0, kZoneBlend = 1, kZoneOpacity = 2 };

// One row: the layer's name as its text, the layer's id and the thumbnail made when the row is
// first drawn.
class CLayerNode : public CTreeNode {
 public:
  CLayerNode(const char16_t* name, uint32_t layerId) : CTreeNode(name), m_layerId(layerId) {}
  ~CLayerNode() override;
  void Clear() override;

  uint32_t m_layerId;
  ImageBGRA8 m_thumb;  // under the list's lock
  RECT m_eyeRect{}, m_opacityRect{}, m_blendRect{};
};

// The rectangles of row |row| (list coordinates) in a list |width| wide scrolled by |scroll|:
// eye, opacity bar and blend-mode field; the last two empty for the background.
struct LayerRowRects {
  RECT eye{}, opacity{}, blend{};
};
LayerRowRects LayerRowGeometry(int32_t row, int32_t scroll, int32_t width, int floating);
// The localisation key of a blend mode's name ("bmnormal" for 0, 3, 4 and unknown values).
const char16_t* BlendModeKey(uint8_t mode);
// The thumbnail size of a document w x h (40 on the longer side).
void LayerThumbnailSize(int32_t docWidth, int32_t docHeight, int32_t* width, int32_t* height);
// The layer where it lies in a w x h document over a 5-pixel checkerboard, as 8-bit pixels.
// The caller holds the layer's lock. 0 when the picture cannot be made.
int MakeLayerThumbnail(const CQWLayer* layer, int32_t docWidth, int32_t docHeight, ImageBGRA8* out);

class CSLayerPage;

class CSLayerList : public CFlatSimpleList {
 public:
  CSLayerList();
  ~CSLayerList() override;

  // A row for the layer with |layerId| (appended; the rows are rebuilt by the caller).
  void AddLayerNode(const char16_t* name, uint32_t layerId);
  // The layer shown in |row| when it is still the document's layer at that place; else null.
  CQWLayer* LayerOfRow(int32_t row) const;

  void ToggleVisible(int32_t row);
  // Opacity from the list point |x| on the row's bar.
  void SetOpacity(int32_t row, int32_t x);
  void SetBlendMode(int32_t row, int32_t mode);
  void ShowBlendMenu();

  int OnCreate() override;
  void Destroy(int flag) override;
  int DrawItem(int32_t row) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  // A quick second click on a hot zone acts again (the eye flips back).
  void OnLButtonDblClk(POINT pt, uint32_t flags) override;
  int OnSetCursor(POINT pt) override;
  int OnNotify(const SpriteMessage& msg) override;

  // --- fields ---
  CSMenu m_blendMenu;
  ImageBGRA8 m_eye, m_arrow;
  int32_t m_hotZone = kZoneNone;
  int32_t m_tipRow = -1;
  CQWDoc* m_doc = nullptr;
  HistoryJournal* m_history = nullptr;
  CSLayerPage* m_page = nullptr;
};

class CSLayerPage : public CSTabPage {
 public:
  using AskString = int (*)(char16_t* buffer, int maxLength, const char16_t* title, const char16_t* prompt, int32_t x,
                            int32_t y);
  using RunDialog = int (*)(CNewLayerDlg& dlg);
  using AskPath = std::u16string (*)();
  using RunDocumentDialog = int (*)(CQWDoc* doc);

  CSLayerPage();
  ~CSLayerPage() override;
  void Bind(HistoryJournal* history, CQWDoc* doc);

  // Rebuilds the rows from the document and selects the current layer's; 0 without a document.
  int RefreshLayers();
  void UpdateLayerButtons();
  void ShowNewLayerMenu();
  void LoadLayer();
  void DuplicateLayer();
  // The background from a picture (the change-background dialog); a whole-document step on OK.
  void ChangeBase();
  void NewBlankLayer();
  void RenameLayer();
  void DeleteLayer();
  void MergeDown();
  void MoveLayer(int up);
  void SaveLayer();
  // Ends the editor page's current tool (it may be editing a layer).
  void EndTool();
  // Records a step of |kind| captioned by the key's text.
  void Record(int kind, const char16_t* captionKey);
  CSEditPage* EditPage() const;

  int OnCreate() override;
  void Destroy(int flag) override;
  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int Draw(uint32_t tick) override;
  int OnNotify(const SpriteMessage& msg) override;

  // --- fields ---
  CPanelSprite m_toolBar;
  ImageList m_icons;
  CSMenu m_newMenu;
  CSLayerList m_list;
  CQWDoc* m_doc = nullptr;
  HistoryJournal* m_history = nullptr;
  // The questions (tests answer them themselves).
  AskString m_askString;
  RunDialog m_runNewLayerDlg;
  AskPath m_askOpenPath;
  RunDocumentDialog m_runChangeBaseDlg;
};
