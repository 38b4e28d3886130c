/*
 * Builds the editor's tools as process-wide singletons and gives them shared helpers. A static
 * object constructs them during static initialisation and destroys them at exit; in between,
 * CreateEditTools loads the icons, runs each tool's Create and then fills g_editTools, so lookups
 * by id find nothing until that step has succeeded. The row number in kEditToolTable is also the
 * index in g_toolSingletons. The helpers at the end move pixels and masks between document and
 * layer coordinates, or run a change on the whole document with a backup to fall back on.
 */
#include "editor/Tool.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "app/AppResources.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "editor/EditPage.h"
#include "editor/CloneTool.h"
#include "editor/CropTool.h"
#include "editor/FreeCropTool.h"
#include "editor/TransTool.h"
#include "editor/EditView.h"
#include "editor/MeshWarpTool.h"
#include "editor/MoveTool.h"
#include "editor/PaintTool.h"
#include "editor/SelectTools.h"
#include "editor/TextTool.h"
#include "editor/RepairTools.h"
#include "core/HistoryJournal.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/controls/PanelSprite.h"

// The row order fixes the singleton index and the order of g_editTools; it is neither the id order
// nor the order of the buttons on the tool page. Each id here needs a case in MakeTool.
const EditToolInfo kEditToolTable[kEditToolCount] = {
    {kToolPolygonSel, u"toolPolygon", 0, nullptr, nullptr, "Polygon"},
    {kToolColorRange, u"toolRange", 3, nullptr, nullptr, "ColorRange"},
    {kToolCrop, u"toolCrop", 12, nullptr, nullptr, "Crop"},
    {kToolFreeCrop, u"toolFreeCrop", 13, u"freecrop.jpg", nullptr, "Free Crop"},
    {kToolShapeChange, u"toolShape", 8, u"changeshape.jpg", nullptr, "Shape Change"},
    {kToolRepair, u"toolRepair", 9, u"skinoptbrush.jpg", u"Repair", "Repair"},
    {kToolRedeye, u"toolRedeye", 10, nullptr, u"Redeye", "Redeye"},
    {kToolMove, u"toolMove", 14, nullptr, nullptr, "Move"},
    {kToolTrans, u"toolTrans", 15, nullptr, nullptr, "Transform"},
    {kToolText, u"toolText", 16, nullptr, nullptr, "Text"},
    {kToolFreeSel, u"toolFreeSel", 4, nullptr, nullptr, "Free select"},
    {kToolRectSel, u"toolRectSel", 1, nullptr, nullptr, "Rect sel"},
    {kToolRoundSel, u"toolRoundSel", 2, nullptr, nullptr, "Round"},
    {kToolFreePaint, u"toolFreePaint", 7, nullptr, u"FreePaintTool", "Free Paint"},
    {kToolCamera, u"toolCamera", 6, u"copypixel.jpg", u"CameraTool", "Camera"},
};

// The lists come before the singletons' lifetime object, so they outlive them at exit.
std::vector<CTool*> g_editTools;
ImageList g_toolIcons;

namespace {

// Owns the tools; g_editTools holds plain pointers to the same objects.
std::unique_ptr<CTool> g_toolSingletons[kEditToolCount];

// Declared after the singleton array, so its destructor runs first and still finds the tools there
// to take down in order.
struct EditToolsLifetime {
  EditToolsLifetime() { ConstructEditTools(); }
  ~EditToolsLifetime() { DestroyEditTools(); }
} g_editToolsLifetime;

// Gives null for an unknown id. ConstructEditTools uses the result without a test, so a new table
// row needs its case here first.
std::unique_ptr<CTool> MakeTool(int32_t id) {
  switch (id) {
    case kToolPolygonSel: return std::make_unique<CPolygonSelTool>();
    case kToolColorRange: return std::make_unique<CColorRangeTool>();
    case kToolCrop: return std::make_unique<CCropTool>();
    case kToolFreeCrop: return std::make_unique<CFreeCropTool>();
    case kToolShapeChange: return std::make_unique<CShapeChangeTool>();
    case kToolRepair: return std::make_unique<CRepairTool>();
    case kToolRedeye: return std::make_unique<CRedeyeTool>();
    case kToolMove: return std::make_unique<CMoveTool>();
    case kToolTrans: return std::make_unique<CTransTool>();
    case kToolText: return std::make_unique<CTextTool>();
    case kToolFreeSel: return std::make_unique<CFreeSelTool>();
    case kToolRectSel: return std::make_unique<CRectSelTool>();
    case kToolRoundSel: return std::make_unique<CRoundSelTool>();
    case kToolFreePaint: return std::make_unique<CFreePaintTool>();
    case kToolCamera: return std::make_unique<CCameraTool>();
    default: return nullptr;
  }
}

}  // namespace

void ConstructEditTools() {
  for (int i = 0; i < kEditToolCount; ++i) {
    const EditToolInfo& info = kEditToolTable[i];
    g_toolSingletons[i] = MakeTool(info.id);
    // The id is known from the start so that the tool page can lay out its grid before the
    // start-up has created the tools.
    g_toolSingletons[i]->m_id = info.id;
    // 32 is the size of m_registryName; a longer name is cut.
    if (info.registryName) CopyStringCut(g_toolSingletons[i]->m_registryName, 32, info.registryName);
  }
  g_editTools.clear();
  g_editTools.reserve(32);
  g_toolIcons.Clear();
}

// The bars go first because releasing them goes through the tools. Each tool's m_icon points into
// g_toolIcons, so no icon may be used from here on.
void DestroyEditTools() {
  ReleaseToolOptionBars();
  g_toolIcons.Free();
  g_editTools.clear();
  g_editTools.shrink_to_fit();
  for (int i = kEditToolCount; i-- > 0;) g_toolSingletons[i].reset();
}

// Takes a row number, not a tool id: the text tool has id 12 but sits in row 9. Out of range gives
// null.
CTool* EditToolSingleton(int order) {
  return order >= 0 && order < kEditToolCount ? g_toolSingletons[order].get() : nullptr;
}

// Searches the registered list, which is empty before CreateEditTools and again after
// ReleaseToolOptionBars. The tool page falls back on EditToolSingleton for that reason.
CTool* FindEditTool(int32_t id) {
  for (CTool* tool : g_editTools)
    if (tool && tool->m_id == id) return tool;
  return nullptr;
}

// The list is filled only after the last tool's Create has succeeded, so a failure halfway leaves
// some tools created but none newly registered. The caller must pass a log function, as it is
// called without a test.
int CreateEditToolsIn(const char16_t* skinFolder, void (*log)(const char*)) {
  log("Create tools");
  const std::u16string path = std::u16string(skinFolder ? skinFolder : u"") + u"toolbar.png";
  if (!g_toolIcons.LoadStrip(path.c_str(), kToolIconCell)) return 0;
  log("Create tools - Image List OK");
  for (int i = 0; i < kEditToolCount; ++i) {
    const EditToolInfo& info = kEditToolTable[i];
    CTool* tool = g_toolSingletons[i].get();
    if (!tool || !tool->Create(info.id, g_toolIcons.Get(info.iconCell), LookupString(info.captionKey))) return 0;
    if (info.demoPicture) CopyStringCut(tool->m_demoPicture, 128, info.demoPicture);
    const std::string line = std::string("Create tools - ") + info.logName + " OK";
    log(line.c_str());
  }
  // Cleared first, so that a second run does not list the tools twice.
  g_editTools.clear();
  for (int i = 0; i < kEditToolCount; ++i) g_editTools.push_back(g_toolSingletons[i].get());
  return 1;
}

int CreateEditTools() { return CreateEditToolsIn(AppResources.skinFolder, &WriteLogLine); }

// Walks the singletons and then the list. Setting m_optionBar to null after Destroy keeps a tool
// found in both from having its bar destroyed twice, and makes a second call, such as the one in
// DestroyEditTools, do nothing.
void ReleaseToolOptionBars() {
  // The singletons own the bars: a registry entry may have been swapped for another tool.
  auto release = [](CTool* tool) {
    if (tool && tool->m_optionBar) {
      tool->m_optionBar->Destroy(0);
      tool->m_optionBar = nullptr;
    }
  };
  for (auto& tool : g_toolSingletons) release(tool.get());
  for (CTool* tool : g_editTools) release(tool);
  g_editTools.clear();
}

// Compares addresses only and never reads through the pointer.
int IsRegisteredTool(const CTool* tool) {
  if (!tool) return 0;
  return std::find(g_editTools.begin(), g_editTools.end(), tool) != g_editTools.end() ? 1 : 0;
}

// A missing or empty icon is refused before any member is changed.
int CTool::Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) {
  if (!icon || icon->IsEmpty()) return 0;
  m_id = id;
  m_icon = icon;
  CopyStringCut(m_caption, 128, caption);
  return 1;
}

// Works on the live document and keeps a full copy to put back if the change returns 0. If the
// copy cannot be made, the change is not started.
int CTool::ChangeWholeDocument(const char16_t* captionKey, const std::function<int(CQWDoc*)>& change) {
  CQWDoc* doc = Document();
  if (!doc) return 0;
  {
    // The inner block ends the busy indicator and drops the copy before the history step is
    // pushed. The cast gives null when there is no view or its host is not a render window.
    BusyScope busy(m_view ? dynamic_cast<CRenderWindow*>(WindowHostOf(m_view)) : nullptr);
    CQWDoc copy;
    if (!copy.CopyFrom(doc)) return 0;
    if (!change(doc)) {
      (void)doc->CopyFrom(&copy);
      return 0;
    }
  }
  doc->changed = 1;
  // Without a journal the change still stands and the call returns 1; there is just no step to
  // undo.
  if (HistoryJournal* journal = ToolJournal(m_view))
    (void)journal->Push(kHistoryDocument, 0, LookupString(captionKey), 0, 0, nullptr, 0);
  return 1;
}

CQWDoc* CTool::Document() const { return m_view ? m_view->Document() : nullptr; }

// The lock covers the search, not the later use of the returned pointer.
CQWLayer* CTool::FindLayer(uint32_t id) const {
  CQWDoc* doc = Document();
  if (!doc) return nullptr;
  std::lock_guard<std::recursive_mutex> g(doc->lock);
  for (const auto& layer : doc->layers)
    if (layer && layer->id == id) return layer.get();
  return nullptr;
}

void CTool::LeaveSelf() {
  if (!m_view || m_view->CurrentTool() != this) return;
  // Whatever kept it busy is gone with its layer.
  m_busy = 0;
  // The page's way out goes through SwitchTool, which refuses a busy tool, hence the cleared flag
  // above. It also runs Deactivate and resets the buttons.
  if (CSEditPage* page = m_view->Page()) page->m_toolPage.LeaveTool();
  else m_view->SetTool(nullptr);
}

int CTool::CopyLayerToDocumentImage(const CQWLayer* layer, ImageBGRA16* out) const {
  CQWDoc* doc = Document();
  if (!doc || !layer || !out) return 0;
  std::lock_guard<std::recursive_mutex> g(doc->lock);
  if (doc->layers.empty()) return 0;
  // The layer is looked for by address before anything is read from it, so a pointer to a layer of
  // another document gives 0.
  if (std::none_of(doc->layers.begin(), doc->layers.end(), [&](const auto& l) { return l.get() == layer; })) return 0;
  if (!out->Create(doc->width, doc->height)) return 0;
  std::memset(out->data, 0, out->byteSize);
  const ImageBGRA16& px = layer->pixels;
  // The shared columns in document coordinates. With a document 100 wide and a layer 50 wide at x
  // = -10, x0 is 0 and x1 is 40, and the copy starts at the layer's column 10.
  const int32_t x0 = std::max(0, layer->x), x1 = std::min(doc->width, layer->x + px.width);
  // A layer wholly beside the document is no failure: the image stays transparent.
  if (x1 <= x0) return 1;
  for (int32_t y = std::max(0, layer->y); y < std::min(doc->height, layer->y + px.height); ++y)
    std::memcpy(out->Pixel(x0, y), px.Pixel(x0 - layer->x, y - layer->y), (size_t)(x1 - x0) * 8);
  return 1;
}

// Layer pixel x reads mask column x + layer->x, so with the layer at 20, pixel 5 takes column 25.
// Pixels that fall outside the mask keep the 0 written first.
int CropMaskToLayer(const CQWLayer* layer, ImageMask8* out, const ImageMask8* documentMask) {
  if (!layer || !out) return 0;
  const int32_t w = layer->pixels.width, h = layer->pixels.height;
  if (!out->Create(w, h)) return 0;
  std::memset(out->data, 0, out->byteSize);
  // No mask, or an empty one, counts as success and gives all zeros.
  if (!documentMask || documentMask->IsEmpty()) return 1;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t dy = y + layer->y;
    if (dy < 0 || dy >= documentMask->height) continue;
    const uint8_t* s = documentMask->Row(dy);
    uint8_t* d = out->Row(y);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t dx = x + layer->x;
      if (dx >= 0 && dx < documentMask->width) d[x] = s[dx];
    }
  }
  return 1;
}

// Works under the layer's own lock. It neither marks the document as changed nor records a history
// step; both are left to the caller.
int StoreDocumentImageInLayer(CQWLayer* layer, const ImageBGRA16* image) {
  if (!layer || !image || image->IsEmpty()) return 0;
  std::lock_guard<std::recursive_mutex> g(layer->lock);
  if (layer->pixels.IsEmpty()) return 0;
  int32_t left = layer->x, top = layer->y;
  int32_t right = layer->x + layer->pixels.width, bottom = layer->y + layer->pixels.height;
  int bl, bt, br, bb;
  // The box can only enlarge the layer. A layer covering columns 10 to 30 and content from 5 to 25
  // give 5 to 30, so 25 columns. A fully transparent image keeps the layer's rectangle.
  if (FindContentBox(*image, bl, bt, br, bb)) {
    left = std::min(left, bl);
    top = std::min(top, bt);
    right = std::max(right, br);
    bottom = std::max(bottom, bb);
  }
  ImageBGRA16 made;
  // Allocated before the old pixels are freed, so running out of memory leaves the layer as it
  // was.
  if (!made.Create(right - left, bottom - top)) return 0;
  std::memset(made.data, 0, made.byteSize);
  // The layer may reach past the document's edges, where the image has no pixels, so the copy is
  // cut to the image and the rest stays 0.
  const int32_t x0 = std::max(left, 0), x1 = std::min(right, image->width);
  for (int32_t y = std::max(top, 0); y < std::min(bottom, image->height) && x1 > x0; ++y)
    std::memcpy(made.Pixel(x0 - left, y - top), image->Pixel(x0, y), (size_t)(x1 - x0) * 8);
  // Plain records: the layer takes over the new allocation.
  layer->pixels.Free();
  layer->pixels = made;
  layer->x = left;
  layer->y = top;
  return 1;
}
