/*
 * Shows a document's layers as a list of rows, topmost layer first, beside a column of buttons,
 * and turns clicks, menu commands and dialog answers into changes to the document. A row stores
 * its layer's id, and LayerOfRow turns the row number into a layer index and checks that id, so a
 * row that no longer fits the document yields no layer. Commands that change the document end by
 * pushing a step to the journal through Record, and those that add, remove or merge layers first
 * end the running tool. Bind has to come before RefreshLayers, which builds no rows without a
 * document.
 */
#include "editor/LayerPage.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "app/AppResources.h"
#include "app/AppText.h"
#include "batch/SaveDlg.h"
#include "core/Clipboard.h"
#include "core/HistoryJournal.h"
#include "core/ImageCodec.h"
#include "core/PixelConvert.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "editor/CommandMenus.h"
#include "editor/EditPage.h"
#include "editor/EditorCommands.h"
#include "editor/NewLayerDlg.h"
#include "masks/ChangeBaseDlg.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/StringDialog.h"
#include "ui/host/ButtonWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Theme roles: names, the dimmed blend-mode text and the frames.
constexpr int kTextColor = 0;
constexpr int kFrameColor = 2;
constexpr int kDimTextColor = 1;
constexpr int kBlendTextSize = 12;
// These are 16-bit channel values, because the thumbnail is blended at that depth and only then
// converted to 8 bits.
constexpr uint16_t kCheckerLight = 60000, kCheckerDark = 30000;

// The weights 3, 6 and 1 add up to 10, so white stays 255, while pure green gives 6 * 255 / 10 =
// 153.
int GreyOfColor(uint32_t c) { return (3 * ColorR(c) + 6 * ColorG(c) + ColorB(c)) / 10; }

// The text is cut to a 32-unit buffer because DuplicateLayer copies the result into a name array
// of that size.
std::u16string ProposedName(int count) {
  char16_t cut[32];
  CopyStringCut(cut, 32, platform::FormatText(TextOrKey(u"LayerCount"), count).c_str());
  return std::u16string(FixedText(cut, 32));
}

// The caller owns the dialog object, so NewBlankLayer can still read the name and colour from it
// after the window is destroyed. A window that can't be created returns 0, which the caller treats
// like a cancel.
int RunNewLayerDialog(CNewLayerDlg& dlg) {
  RECT r{};
  if (!dlg.Create(kNewLayerTemplate, &r)) return 0;
  const int result = dlg.DoModal();
  dlg.Destroy(0);
  return result;
}

// A cancelled dialog and an empty selection both come back as an empty string; of several chosen
// files only the first is used.
std::u16string AskLayerFile() {
  FileDialogRequest request;
  request.filter = TextOrKey(u"AllSupportFile");
  request.callerKey = u"LoadLayer";
  std::vector<std::u16string> paths;
  if (!ShowOpenFileDialog(request, &paths) || paths.empty()) return {};
  return paths[0];
}

// The file's name without folder and extension, at most 31 units.
std::u16string FileTitle(const std::u16string& path) {
  size_t start = path.find_last_of(u'/');
  start = start == std::u16string::npos ? 0 : start + 1;
  std::u16string name = path.substr(start);
  const size_t dot = name.find_last_of(u'.');
  // Only the last extension goes, so "a/b.c.png" becomes "b.c". A dot in first place is kept,
  // since cutting there would leave an empty name.
  if (dot != std::u16string::npos && dot > 0) name.resize(dot);
  // A layer name is a 32-unit array, so 31 units leave room for the terminator.
  if (name.size() > 31) name.resize(31);
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Geometry and thumbnails

LayerRowRects LayerRowGeometry(int32_t row, int32_t scroll, int32_t width, int floating) {
  // Drawing and hit testing both take their rectangles from here, so what is painted and what
  // reacts to the mouse stay in step. The results are in list coordinates with the scroll already
  // subtracted; blend and opacity are set only for a floating layer.
  LayerRowRects r;
  const int32_t y0 = row * kLayerRowHeight - scroll;
  r.eye = RECT{50, y0 + 5, 70, y0 + 21};
  if (floating) {
    r.blend = RECT{80, y0 + 5, width - 30, y0 + 21};
    r.opacity = RECT{50, y0 + 21, 145, y0 + 29};
  }
  return r;
}

// Returns a text key, not the text to show; callers pass it through TextOrKey. A value without its
// own case, such as 3 or 4, reads as normal.
const char16_t* BlendModeKey(uint8_t mode) {
  switch (mode) {
    case 1: return u"bmdarken";
    case 2: return u"bmlighten";
    case 5: return u"bmmul";
    case 6: return u"bmscreen";
    case 7: return u"bmoverlay";
    case 8: return u"bmhardlight";
    case 9: return u"bmsoftlight";
    case 10: return u"bmdif";
    default: return u"bmnormal";
  }
}

// The longer side gets the full thumbnail side and the other is scaled in proportion: with a side
// of 40, 300 by 200 would give 40 by 26. The minimum of 1 keeps a very thin document from giving
// an empty image, and the 64-bit product can't overflow.
void LayerThumbnailSize(int32_t w, int32_t h, int32_t* tw, int32_t* th) {
  if (h < w) {
    *tw = kLayerThumbSide;
    *th = std::max<int32_t>(1, (int32_t)((int64_t)h * kLayerThumbSide / w));
  } else {
    *tw = std::max<int32_t>(1, (int32_t)((int64_t)w * kLayerThumbSide / std::max(1, h)));
    *th = kLayerThumbSide;
  }
}

// Renders the whole document area as seen through this one layer, so a small or shifted layer
// appears at its true place on the checkerboard. DrawItem holds the layer's lock during the call,
// which keeps the pixels steady while they are read.
int MakeLayerThumbnail(const CQWLayer* layer, int32_t w, int32_t h, ImageBGRA8* out) {
  if (!layer || !out || w <= 0 || h <= 0) return 0;
  int32_t tw = 0, th = 0;
  LayerThumbnailSize(w, h, &tw, &th);
  ImageBGRA16 thumb;
  if (!thumb.Create(tw, th)) return 0;
  const ImageBGRA16& px = layer->pixels;
  for (int32_t i = 0; i < th; ++i) {
    uint16_t* d = thumb.Pixel(0, i);
    // Maps a thumbnail row to a document row and then into the layer. With h = 400, th = 40 and
    // layer->y = 30, row 10 becomes 100 - 30 = 70; the result is negative above the layer's top
    // edge.
    const int32_t y = (int32_t)((int64_t)i * h / th) - layer->y;
    for (int32_t j = 0; j < tw; ++j, d += 4) {
      const int32_t x = (int32_t)((int64_t)j * w / tw) - layer->x;
      uint32_t sum[4] = {0, 0, 0, 0}, count = 0;
      for (int32_t dy = 0; dy < 2; ++dy)
        for (int32_t dx = 0; dx < 2; ++dx) {
          const int32_t sx = x + dx, sy = y + dy;
          // Samples outside the layer are not counted either, so an edge pixel averages only real
          // ones. With no sample at all the average stays zero and the checker shows through.
          if (sx < 0 || sy < 0 || sx >= px.width || sy >= px.height) continue;
          const uint16_t* s = px.Pixel(sx, sy);
          for (int c = 0; c < 4; ++c) sum[c] += s[c];
          count++;
        }
      uint32_t avg[4] = {0, 0, 0, 0};
      if (count)
        for (int c = 0; c < 4; ++c) avg[c] = sum[c] / count;
      // Brings the 16-bit alpha down to 0..255. Full alpha is handled apart below, because a
      // weight of 255 out of 256 would let some checker through. With alpha 128, a channel of
      // 50000 over the dark square gives (30000 * 128 + 50000 * 128) / 256 = 40000.
      const uint32_t a = avg[3] / 256;
      const uint32_t checker = ((i / 5 + j / 5) & 1) ? kCheckerLight : kCheckerDark;
      for (int c = 0; c < 3; ++c)
        d[c] = a == 0 ? (uint16_t)checker
               : a == 255 ? (uint16_t)avg[c]
                          : (uint16_t)((checker * (256 - a) + avg[c] * a) / 256);
      d[3] = 0xFFFF;
    }
  }
  ImageBGRA8 made;
  const int ok = thumb.ToBGRA8(&made);
  thumb.Free();
  if (!ok) {
    made.Free();
    return 0;
  }
  // The old picture is released only now, so a failure above leaves the caller's thumbnail as it
  // was.
  out->Free();
  *out = made;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Rows

CLayerNode::~CLayerNode() { m_thumb.Free(); }

// DrawItem makes a new thumbnail when it next finds this one empty.
void CLayerNode::Clear() {
  m_thumb.Free();
  CTreeNode::Clear();
}

// ---------------------------------------------------------------------------------------
// The list

CSLayerList::CSLayerList() {
  m_rowHeight = kLayerRowHeight;
  // DrawItem marks the selected row itself through DrawRowHighlight.
  m_selectionBand = 0;
  m_clickWave = 0;
}

CSLayerList::~CSLayerList() {
  platform::CriticalLock g(m_lock);
  m_eye.Free();
  m_arrow.Free();
}

// Both pictures and the menu are required: the first that fails makes the whole creation fail. The
// eye comes from the current skin and the arrow from the basic folder.
int CSLayerList::OnCreate() {
  if (!CSTree::OnCreate()) return 0;
  SkinRenderer& skin = GetSkinRenderer();
  {
    platform::CriticalLock g(m_lock);
    if (!m_eye.LoadFile(std::u16string(skin.MakeSkinFilePath(u"eye.png")).c_str())) return 0;
    if (!m_arrow.LoadFile(std::u16string(skin.MakeFilePath(skin.BasicFolder(), u"right.png")).c_str())) return 0;
  }
  // The menu is created without a parent, so Destroy has to take it down explicitly. It stays
  // hidden until ShowBlendMenu.
  if (!m_blendMenu.Create(nullptr, m_renderWindow, kLayerBlendMenuId, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;
  m_blendMenu.ShowSprite(0);
  return 1;
}

void CSLayerList::Destroy(int flag) {
  m_blendMenu.Destroy(0);
  CFlatSimpleList::Destroy(flag);
}

// If the allocation fails the row is left out. The list then has fewer rows than the document has
// layers, and both LayerOfRow and DrawItem refuse to match rows until the next rebuild.
void CSLayerList::AddLayerNode(const char16_t* name, uint32_t layerId) {
  auto* node = new (std::nothrow) CLayerNode(name, layerId);
  if (!node) return;
  platform::CriticalLock g(m_lock);
  m_top.m_children.push_back(node);
}

// Rows run from the top down and layers from the bottom up, so with 5 layers row 0 is layer 4 and
// row 4 is layer 0. Returns null without a document, for a row out of range, and when the counts
// or ids show that the rows are out of date. The two locks are taken one after the other, not
// nested.
CQWLayer* CSLayerList::LayerOfRow(int32_t row) const {
  if (!m_doc || row < 0) return nullptr;
  uint32_t id;
  {
    platform::CriticalLock g(const_cast<CSLayerList*>(this)->m_lock);
    if (row >= (int32_t)m_rows.size()) return nullptr;
    id = static_cast<CLayerNode*>(m_rows[(size_t)row].node)->m_layerId;
  }
  std::lock_guard<std::recursive_mutex> d(m_doc->lock);
  const int32_t n = m_doc->LayerCount();
  if ((int32_t)m_rows.size() != n) return nullptr;
  CQWLayer* layer = m_doc->GetLayer(n - row - 1);
  return layer && layer->id == id ? layer : nullptr;
}

// Returns 1 for an index outside the rows or a row below the canvas, and 0 otherwise, whether or
// not anything was painted. The document's lock is held just long enough to find the layer and the
// size; the layer's own lock then covers the thumbnail and the painting.
int CSLayerList::DrawItem(int32_t index) {
  if (index < 0 || index >= (int32_t)m_rows.size()) return 1;
  const int32_t y0 = index * kLayerRowHeight - m_scrollOffset.load();
  if (y0 >= m_canvas.height) return 1;
  // Set once per row: the tree's own animated band stays off.
  m_selectionBand = 0;
  if (y0 + kLayerRowHeight <= 0 || !m_doc) return 0;
  TreeRow& row = m_rows[(size_t)index];
  auto* node = static_cast<CLayerNode*>(row.node);
  row.rowStart = 0;
  row.textFits = 1;  // the list shows its own tip for long names
  CQWLayer* layer;
  int32_t docW, docH;
  {
    std::lock_guard<std::recursive_mutex> d(m_doc->lock);
    const int32_t n = m_doc->LayerCount();
    if ((int32_t)m_rows.size() != n) return 0;
    layer = m_doc->GetLayer(n - index - 1);
    if (!layer || layer->id != node->m_layerId) return 0;
    docW = m_doc->width;
    docH = m_doc->height;
  }
  std::lock_guard<std::recursive_mutex> l(layer->lock);
  // The thumbnail is made on first drawing and kept in the node, so later redraws reuse it until
  // the row is cleared or rebuilt.
  if (node->m_thumb.IsEmpty() && !MakeLayerThumbnail(layer, docW, docH, &node->m_thumb)) return 0;
  SkinRenderer& skin = GetSkinRenderer();
  const uint32_t text = skin.ThemeColor(kTextColor), frame = skin.ThemeColor(kFrameColor);
  if (index == m_selectedRow.load()) DrawRowHighlight(index * kLayerRowHeight, 160, kLayerRowHeight);
  DrawFrameRect(m_canvas, RECT{4, y0 + 4, 46, y0 + 46}, frame, 255);
  const ImageBGRA8& thumb = node->m_thumb;
  BlendImage(m_canvas, thumb, 5 + (kLayerThumbSide - thumb.width) / 2, y0 + 5 + (kLayerThumbSide - thumb.height) / 2, 1,
             nullptr, 256);
  // A hidden layer keeps its eye, drawn at 100 of 256 strength, so there is still something to
  // click to show it again.
  BlendImage(m_canvas, m_eye, 50, y0 + 5, 1, nullptr, layer->visible ? 256 : 100);
  const LayerRowRects rects = LayerRowGeometry(index, m_scrollOffset.load(), m_canvas.width, layer->floating);
  node->m_eyeRect = rects.eye;
  node->m_blendRect = rects.blend;
  node->m_opacityRect = rects.opacity;
  int32_t nameY = y0 + 25;
  if (layer->floating) {
    char16_t mode[32];
    CopyStringCut(mode, 32, TextOrKey(BlendModeKey(layer->blendMode)));
    ImageBGRA8 label;
    {
      std::lock_guard<std::recursive_mutex> s(skin.Mutex());
      (void)skin.RenderText(mode, &label, nullptr, kBlendTextSize);
    }
    const RECT& b = rects.blend;
    if (!label.IsEmpty())
      BlendImageColored(m_canvas, label, b.left + (b.right - b.left - label.width) / 2,
                        b.top + (b.bottom - b.top - label.height) / 2, skin.ThemeColor(kDimTextColor), nullptr);
    label.Free();
    BlendImage(m_canvas, m_arrow, m_canvas.width - 30, y0 + 5, 1, nullptr, 256);
    DrawFrameRect(m_canvas, RECT{50, y0 + 21, 146, y0 + 30}, text, 255);
    // The filled part is at most 93 pixels wide: opacity 255 fills all 93, and 128 fills 128 * 93
    // / 255 = 46. An opacity of 0 leaves only the frame.
    for (int32_t y = y0 + 22; y < y0 + 29; ++y)
      for (int32_t x = 51; x < 51 + layer->opacity * 93 / 255; ++x) {
        // The pixels are written straight to the canvas, so a row half scrolled out of view, or a
        // narrow list, has to be clipped by hand. The left edge needs no test because x starts at
        // 51.
        if (y < 0 || y >= m_canvas.height || x >= m_canvas.width) continue;
        uint8_t* p = m_canvas.Pixel(x, y);
        p[0] = ColorB(text);
        p[1] = ColorG(text);
        p[2] = ColorR(text);
        p[3] = 255;
      }
    // The name moves down 8 pixels to make room for the opacity bar, which only floating layers
    // have.
    nameY = y0 + 33;
  }
  if (node->m_textImage.IsEmpty() && !RenderNodeText(node)) return 0;
  BlendImageColored(m_canvas, node->m_textImage, 50, nameY, text, nullptr);
  row.textLeft = 50;
  row.textTop = std::max(0, nameY);
  return 0;
}

// Works out the hovered row and the hot zone that OnLButtonDown and OnSetCursor rely on later. The
// tip and the redraw are dealt with only when the row changes, but the zone is found anew on each
// move.
void CSLayerList::OnMouseMove(POINT pt, uint32_t flags) {
  CFlatSimpleList::OnMouseMove(pt, flags);
  if (OverScrollBar(pt)) return;
  CWindowHost* host = WindowHostOf(this);
  if (RowCount() == 0) {
    if (host) host->HideTip();
    m_tipRow = -1;
    m_hotZone = kZoneNone;
    return;
  }
  const int32_t row = RowFromPoint(pt);
  m_hoveredRow = row;
  if (row != m_tipRow) {
    m_tipRow = row;
    m_fullRedraw = 1;
    CTreeNode* node = Row(row).node;
    int32_t width = 0;
    if (node) {
      platform::CriticalLock g(m_lock);
      // The row may not have been drawn yet, and the width of its name is known only once the text
      // has been rendered.
      if (node->m_textImage.IsEmpty()) (void)RenderNodeText(node);
      width = node->m_textImage.width;
    }
    if (host) {
      // Names start at x = 50, and 5 more pixels are kept free at the right. In a list 200 wide, a
      // name over 145 pixels gets a tip, placed just under its row.
      if (node && width > Width() - 55) {
        const POINT at = ClientToWindowPoint(POINT{0, (row + 1) * kLayerRowHeight - m_scrollOffset.load()});
        host->ShowTip(at.x, at.y, node->Text(), 1, 0);
      } else {
        host->HideTip();
      }
    }
  }
  m_hotZone = kZoneNone;
  if (const CQWLayer* layer = LayerOfRow(row)) {
    const LayerRowRects r = LayerRowGeometry(row, m_scrollOffset.load(), Width(), layer->floating);
    if (PtInRect(r.eye, pt)) m_hotZone = kZoneEye;
    RECT blend = r.blend;
    // The blend rectangle ends where the arrow picture begins, so the extra 16 pixels make the
    // arrow clickable too.
    blend.right += 16;
    if (layer->floating && PtInRect(blend, pt)) m_hotZone = kZoneBlend;
    RECT bar = r.opacity;
    // The margin makes the end values easy to hit. PtInRect excludes the right edge, so without it
    // the last column, x = 144, would give only 94 * 255 / 95 = 252; SetOpacity clamps whatever
    // falls outside the bar.
    bar.left -= 3;
    bar.right += 3;
    if (layer->floating && PtInRect(bar, pt)) m_hotZone = kZoneOpacity;
  }
  OnSetCursor(pt);
}

// A child under the pointer decides first, with the point moved into its own coordinates. The hand
// appears only over a zone that reacts to a click.
int CSLayerList::OnSetCursor(POINT pt) {
  if (CMessageSprite* c = ChildFromPoint(pt)) {
    const RECT b = c->Bounds();
    return c->OnSetCursor(POINT{pt.x - b.left, pt.y - b.top});
  }
  if (m_hoveredRow.load() >= 0 && m_hotZone != kZoneNone) {
    ControlSetHandCursor(this);
    return 1;
  }
  return CMessageSprite::OnSetCursor(pt);
}

// A press on the eye, blend or opacity zone is handled here and doesn't reach the base class, so
// it neither selects the row nor ends the tool. Any other press ends the running tool before the
// base list handles it.
void CSLayerList::OnLButtonDown(POINT pt, uint32_t flags) {
  const int32_t row = m_hoveredRow.load();
  if (row >= 0 && m_hotZone != kZoneNone && !OverScrollBar(pt)) {
    switch (m_hotZone) {
      case kZoneEye: ToggleVisible(row); break;
      case kZoneBlend: ShowBlendMenu(); break;
      case kZoneOpacity: SetOpacity(row, pt.x); break;
      default: break;
    }
    return;
  }
  if (m_page) m_page->EndTool();
  CFlatSimpleList::OnLButtonDown(pt, flags);
}

// A double click on a zone counts as one more press, so two quick clicks on the eye toggle it
// twice.
void CSLayerList::OnLButtonDblClk(POINT pt, uint32_t flags) {
  if (m_hoveredRow.load() >= 0 && m_hotZone != kZoneNone && !OverScrollBar(pt)) {
    OnLButtonDown(pt, flags);
    return;
  }
  CFlatSimpleList::OnLButtonDblClk(pt, flags);
}

void CSLayerList::ToggleVisible(int32_t row) {
  CQWLayer* layer = LayerOfRow(row);
  if (!layer) return;
  layer->visible = layer->visible ? 0 : 1;
  m_doc->changed = 1;
  m_fullRedraw = 1;
  if (m_page) m_page->Record(kHistoryStructure, u"hisHideShowLayer");
}

// Takes the pointer's x in list coordinates and maps the bar's 95 pixels to 0..255: x = 97 gives
// 47 * 255 / 95 = 126. The geometry is asked for as floating because the opacity zone arises only
// on floating layers.
void CSLayerList::SetOpacity(int32_t row, int32_t x) {
  CQWLayer* layer = LayerOfRow(row);
  if (!layer) return;
  const RECT bar = LayerRowGeometry(row, m_scrollOffset.load(), Width(), 1).opacity;
  layer->opacity = (uint8_t)std::clamp((x - bar.left) * 255 / (bar.right - bar.left), 0, 255);
  m_doc->changed = 1;
  m_fullRedraw = 1;
  if (m_page) m_page->Record(kHistoryStructure, u"hisLayerOpacity");
}

void CSLayerList::SetBlendMode(int32_t row, int32_t mode) {
  CQWLayer* layer = LayerOfRow(row);
  // Choosing the mode already in use returns here, so it adds no step to the history.
  if (!layer || layer->blendMode == (uint8_t)mode) return;
  layer->blendMode = (uint8_t)mode;
  m_doc->changed = 1;
  m_fullRedraw = 1;
  if (m_page) m_page->Record(kHistoryStructure, u"hisChangeBlendMode");
}

// The menu is rebuilt on each opening from the document's state. The choice comes back as
// SM_MENU_COMMAND in OnNotify, which applies it to the row hovered at that time.
void CSLayerList::ShowBlendMenu() {
  const int32_t row = m_hoveredRow.load();
  const CQWLayer* layer = LayerOfRow(row);
  CWindowHost* host = WindowHostOf(this);
  if (!layer || !host) return;
  BuildCommandMenu(m_blendMenu, kMenuBlendMode, nullptr, m_doc);
  const RECT b = LayerRowGeometry(row, m_scrollOffset.load(), Width(), 1).blend;
  host->TrackPopupMenu(&m_blendMenu, ClientToWindowPoint(POINT{b.right, b.top}), 1, 1, this);
}

int CSLayerList::OnNotify(const SpriteMessage& msg) {
  // The blend commands occupy 100 ids from CMD_BLEND_NORMAL, and the distance from it is the mode:
  // an id 5 higher selects mode 5, shown as "bmmul".
  if (msg.id == SM_MENU_COMMAND && msg.wParam >= (uint64_t)CMD_BLEND_NORMAL &&
      msg.wParam < (uint64_t)CMD_BLEND_NORMAL + 100)
    SetBlendMode(m_hoveredRow.load(), (int32_t)msg.wParam - CMD_BLEND_NORMAL);
  return CFlatSimpleList::OnNotify(msg);
}

// ---------------------------------------------------------------------------------------
// The page

CSLayerPage::CSLayerPage()
    : CSTabPage(u""), m_askString(&InputString), m_runNewLayerDlg(&RunNewLayerDialog), m_askOpenPath(&AskLayerFile),
      m_runChangeBaseDlg(&RunChangeBaseDialog) {
  // The list ends tools and records its steps through this pointer, and skips both when it is
  // null.
  m_list.m_page = this;
}

CSLayerPage::~CSLayerPage() {
  platform::CriticalLock g(m_lock);
  m_icons.Free();
}

// The page and its list must work on the same document, so both are set together. Neither object
// is owned or freed here.
void CSLayerPage::Bind(HistoryJournal* history, CQWDoc* doc) {
  m_history = history;
  m_doc = doc;
  m_list.m_history = history;
  m_list.m_doc = doc;
}

int CSLayerPage::OnCreate() {
  const std::u16string path = std::u16string(FixedText(AppResources.skinFolder, 512)) + u"layertool.png";
  {
    platform::CriticalLock g(m_lock);
    // The buttons below use picture cells up to number 9, so a strip with fewer than 10 can't be
    // accepted.
    if (!m_icons.LoadStrip(path.c_str(), kLayerToolCell) || m_icons.Count() < 10) return 0;
    if (!m_icons.ScaleToWidth(12, 8, 11)) return 0;
  }
  // The list starts at x = 30, so a width of at least 31 keeps it from being created empty.
  const int32_t w = std::max(31, Width()), h = std::max(1, Height());
  if (!m_toolBar.Create(this, nullptr, kLayerToolBarId, RECT{0, 0, 30, h}, 2)) return 0;
  m_toolBar.m_baseGrey = GreyOfColor(GetSkinRenderer().ThemeColor(3));
  const struct {
    int32_t id;
    RECT rect;
    int cell;
    const char16_t* tip;
  } kItems[] = {{kLayerButtonNew, {0, 0, 30, 28}, 0, u"new layer"},
                {kLayerButtonDelete, {0, 28, 30, 56}, 1, u"del layer"},
                {kLayerButtonMerge, {0, 56, 30, 84}, 2, u"merge layer"},
                {kLayerButtonRename, {0, 84, 30, 112}, 3, u"edit layer"},
                {kLayerButtonSave, {0, 112, 30, 140}, 4, u"save layer"},
                {kLayerButtonUp, {0, 175, 15, 195}, 8, u"moveup"},
                {kLayerButtonDown, {15, 175, 30, 195}, 9, u"movedown"}};
  for (const auto& it : kItems)
    if (!m_toolBar.AddItem(it.id, it.rect, 1, nullptr, TextOrKey(it.tip), m_icons[it.cell], nullptr)) return 0;
  AddChild(&m_toolBar);
  if (!m_newMenu.Create(nullptr, m_renderWindow, kLayerNewMenuId, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;
  m_newMenu.ShowSprite(0);
  if (!m_list.Create(this, nullptr, kLayerListId, RECT{30, 0, w, h}, 2)) return 0;
  AddChild(&m_list);
  UpdateLayerButtons();
  return 1;
}

void CSLayerPage::Destroy(int flag) {
  // Like the list's blend menu, this one was created without a parent and is destroyed by hand
  // before the page.
  m_newMenu.Destroy(0);
  CSTabPage::Destroy(flag);
}

// The toolbar keeps its 30 pixel column and the list takes the rest. In a page only 20 wide the
// list still gets a width of 1 instead of a negative one.
void CSLayerPage::SetBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  CSTabPage::SetBounds(x, y, w, h);
  m_fullRedraw = 1;
  m_toolBar.SetBounds(0, 0, 30, std::max(1, h));
  m_list.SetBounds(30, 0, std::max(1, w - 30), std::max(1, h));
}

// Paints only the plain ground, and only when a full redraw is pending; 0 means that nothing was
// painted. The alpha bits are forced on so that the ground is opaque.
int CSLayerPage::Draw(uint32_t) {
  if (!m_fullRedraw.load() || m_canvas.IsEmpty()) return 0;
  const uint32_t ground = GetSkinRenderer().ThemeColor(3) | 0xFF000000u;
  uint32_t* px = reinterpret_cast<uint32_t*>(m_canvas.data);
  std::fill(px, px + (size_t)m_canvas.width * m_canvas.height, ground);
  return 1;
}

// Climbs the parent chain, so the result is null while the page is not placed inside an editor
// page. Callers test for that.
CSEditPage* CSLayerPage::EditPage() const {
  for (CSprite* p = Parent(); p; p = p->Parent())
    if (auto* page = dynamic_cast<CSEditPage*>(p)) return page;
  return nullptr;
}

void CSLayerPage::EndTool() {
  if (CSEditPage* page = EditPage()) page->EndCurrentTool();
}

// Changes to a layer's properties and to the choice of current layer use kHistoryStructure;
// adding, removing, merging or reordering layers and changing the base use kHistoryDocument.
// Without a journal nothing is recorded and the change itself stands.
void CSLayerPage::Record(int kind, const char16_t* captionKey) {
  if (m_history) (void)m_history->Push(kind, -1, TextOrKey(captionKey), 0, 0, nullptr, 0);
}

// Rebuilds all the rows and selects the one for the current layer: with 4 layers and layer 0
// current, that is row 3. Returns 0 with an empty list when there is no document.
int CSLayerPage::RefreshLayers() {
  m_list.RemoveAllItems();
  if (!m_doc) return 0;
  int32_t current;
  int32_t n;
  // The rows are taken under the document's lock and added after it: the list draws under its
  // own lock and then takes the document's, never the other way round.
  std::vector<std::pair<std::u16string, uint32_t>> rows;
  {
    std::lock_guard<std::recursive_mutex> g(m_doc->lock);
    n = m_doc->LayerCount();
    for (int32_t i = n - 1; i >= 0; --i) {
      const CQWLayer* layer = m_doc->layers[(size_t)i].get();
      rows.emplace_back(std::u16string(FixedText(layer->name, 32)), layer->id);
    }
    current = m_doc->currentLayer;
  }
  for (const auto& row : rows) m_list.AddLayerNode(row.first.c_str(), row.second);
  m_list.SetRoot(&m_list.Top());
  if (current >= 0 && current < n) m_list.SelectRow(n - current - 1, 1, 0);
  return 1;
}

void CSLayerPage::UpdateLayerButtons() {
  if (!m_doc) return;
  int32_t n, c, floating;
  {
    std::lock_guard<std::recursive_mutex> g(m_doc->lock);
    n = m_doc->LayerCount();
    c = m_doc->currentLayer;
    const CQWLayer* layer = m_doc->GetLayer(c);
    floating = layer && layer->floating;
  }
  // These conditions keep layer 0 at the bottom. With 3 layers, layer 1 can move up but not down,
  // layer 2 can move down but not up, and layer 0 can do neither. MoveLayer tests the same limits
  // again.
  m_toolBar.EnableItem(kLayerButtonDelete, n > 1 && floating);
  m_toolBar.EnableItem(kLayerButtonMerge, c > 0);
  m_toolBar.EnableItem(kLayerButtonUp, c > 0 && c < n - 1);
  m_toolBar.EnableItem(kLayerButtonDown, c > 1);
}

void CSLayerPage::ShowNewLayerMenu() {
  m_newMenu.Close(0);
  m_newMenu.Destroy(0);
  m_newMenu.AppendItem(nullptr, CMD_LAYER_NEW, TextOrKey(u"menublanklayer"));
  m_newMenu.AppendItem(nullptr, CMD_LAYER_LOAD, TextOrKey(u"menuloadlayer"));
  m_newMenu.AppendItem(nullptr, CMD_CHANGE_BASE, TextOrKey(u"changebase"));
  m_newMenu.AppendItem(nullptr, CMD_LAYER_DUPLICATE, TextOrKey(u"menuduplayer"));
  m_newMenu.AppendItem(nullptr, CMD_PASTE, TextOrKey(u"menuPaste"));
  // Paste is offered for a bitmap in either form or for dropped files, judged by the clipboard at
  // the moment the menu opens.
  const int canPaste = GetClipboardDataSize(CF_DIB) || GetClipboardDataSize(CF_DIBV5) || GetClipboardDataSize(CF_HDROP);
  m_newMenu.EnableItem(CMD_PASTE, canPaste);
  if (CWindowHost* host = WindowHostOf(this)) host->TrackPopupMenu(&m_newMenu, ClientToWindowPoint(POINT{5, 5}), 1, 1, this);
}

// The dialog and the image come before EndTool, so a cancel or a failed allocation leaves the
// running tool alone.
void CSLayerPage::NewBlankLayer() {
  if (!m_doc) return;
  CNewLayerDlg dlg;
  dlg.m_name = ProposedName(m_doc->LayerCount());
  if (!m_runNewLayerDlg || m_runNewLayerDlg(dlg) != 1) return;
  ImageBGRA16 image;
  if (!image.Create(m_doc->width, m_doc->height)) return;
  // The order is blue, green, red, alpha, matching the pixel layout, so each pixel can be filled
  // with one copy of four 16-bit values.
  const uint16_t fill[4] = {dlg.m_color.b, dlg.m_color.g, dlg.m_color.r, dlg.m_color.a};
  uint16_t* p = image.Pixel(0, 0);
  for (uint32_t i = 0; i < image.pixelCount; ++i, p += 4) std::memcpy(p, fill, sizeof fill);
  EndTool();
  if (m_doc->AddLayer(&image, dlg.m_name.c_str(), -1)) Record(kHistoryDocument, u"newlayer");
  image.Free();
}

// The new layer takes the picture's own size, not the document's. Loading and converting come
// first, so an unreadable file neither ends the tool nor adds a step.
void CSLayerPage::LoadLayer() {
  if (!m_doc || !m_askOpenPath) return;
  const std::u16string path = m_askOpenPath();
  if (path.empty()) return;
  ImageBGRA8 picture;
  ImageBGRA16 image;
  if (LoadPhotoFile(path.c_str(), &picture) && image.Create(picture.width, picture.height) &&
      ConvertBGRA8ToBGRA16(&picture, &image)) {
    EndTool();
    if (m_doc->AddLayer(&image, FileTitle(path).c_str(), -1)) Record(kHistoryDocument, u"newlayer");
  }
  picture.Free();
  image.Free();
}

void CSLayerPage::ChangeBase() {
  if (!m_doc || !m_runChangeBaseDlg) return;
  // The dialog works on the document itself, so the tool is ended before it opens, even if the
  // user then cancels.
  EndTool();
  if (m_runChangeBaseDlg(m_doc) == 1) Record(kHistoryDocument, u"hischangebase");
}

void CSLayerPage::DuplicateLayer() {
  if (!m_doc || !m_doc->GetCurrentLayer() || !m_askString) return;
  char16_t name[32] = {};
  const std::u16string proposed = ProposedName(m_doc->LayerCount());
  std::copy(proposed.begin(), proposed.end(), name);
  const POINT at = ClientToWindowPoint(POINT{-300, 0});
  if (!m_askString(name, kLayerNameInput, TextOrKey(u"newlayer"), TextOrKey(u"newLayername"), at.x, at.y)) return;
  // The current layer is fetched again because it may have changed while the name was being asked
  // for.
  CQWLayer* source = m_doc->GetCurrentLayer();
  if (!source) return;
  ImageBGRA16 copy;
  int copied;
  {
    // The source is locked only while its pixels are copied, and the lock is released before
    // AddLayer changes the document.
    std::lock_guard<std::recursive_mutex> g(source->lock);
    copied = copy.CopyFrom(&source->pixels);
  }
  if (copied && m_doc->AddLayer(&copy, name, -1)) Record(kHistoryDocument, u"newlayer");
  copy.Free();
}

void CSLayerPage::RenameLayer() {
  CQWLayer* layer = m_doc ? m_doc->GetCurrentLayer() : nullptr;
  if (!layer || !m_askString) return;
  char16_t name[32] = {};
  // The user edits a copy, so a cancelled dialog leaves the layer's name untouched.
  std::memcpy(name, layer->name, sizeof name);
  name[31] = 0;
  const POINT at = ClientToWindowPoint(POINT{-300, 0});
  if (!m_askString(name, kLayerNameInput, TextOrKey(u"changelayername"), nullptr, at.x, at.y)) return;
  layer = m_doc->GetCurrentLayer();
  if (!layer) return;
  CopyStringCut(layer->name, 32, name);
  m_doc->changed = 1;
  // The rows hold their own copies of the names, so the list has to be rebuilt to show the new
  // one.
  RefreshLayers();
  Record(kHistoryStructure, u"hischangeLayerName");
}

// The last remaining layer and a layer that is not floating can't be deleted. The first test
// avoids ending the tool for a request that would be refused anyway.
void CSLayerPage::DeleteLayer() {
  if (!m_doc) return;
  const CQWLayer* layer = m_doc->GetCurrentLayer();
  if (m_doc->LayerCount() < 2 || !layer || !layer->floating) return;
  EndTool();
  // Ending the tool may have taken a layer away.
  layer = m_doc->GetCurrentLayer();
  if (m_doc->LayerCount() < 2 || !layer || !layer->floating) return;
  m_doc->RemoveLayer(m_doc->currentLayer);
  Record(kHistoryDocument, u"delLayer");
}

void CSLayerPage::MergeDown() {
  if (!m_doc) return;
  const CQWLayer* layer = m_doc->GetCurrentLayer();
  if (!layer || !layer->floating) return;
  EndTool();
  layer = m_doc->GetCurrentLayer();
  // Merging needs a layer underneath, so the index must be at least 1. This is tested after
  // EndTool because ending the tool may change the layers.
  if (!layer || !layer->floating || m_doc->currentLayer < 1) return;
  if (m_doc->MergeLayerDown(m_doc->currentLayer)) Record(kHistoryDocument, u"hismergedown");
}

// Swaps the layer with its neighbour and lets the current index follow it: moving layer 2 up makes
// it layer 3, still current, and the former layer 3 becomes 2. The limits are checked under the
// same lock as the swap, so they can't go stale in between.
void CSLayerPage::MoveLayer(int up) {
  if (!m_doc) return;
  {
    std::lock_guard<std::recursive_mutex> g(m_doc->lock);
    const int32_t n = m_doc->LayerCount(), c = m_doc->currentLayer;
    if (up ? !(c > 0 && c < n - 1) : !(c > 1)) return;
    const int32_t other = up ? c + 1 : c - 1;
    std::swap(m_doc->layers[(size_t)c], m_doc->layers[(size_t)other]);
    m_doc->currentLayer = other;
    m_doc->changed = 1;
  }
  Record(kHistoryDocument, u"hisLayerChange");
}

// The dialog is created but not run as a modal window here; SaveLayerAs does the work with this
// layer's pixels alone. No history step is recorded.
void CSLayerPage::SaveLayer() {
  CQWLayer* layer = m_doc ? m_doc->GetCurrentLayer() : nullptr;
  if (!layer) return;
  const std::u16string name(FixedText(layer->name, 32));
  CSaveDlg dlg;
  dlg.SetDocument(m_doc, nullptr, name.c_str());
  RECT r{};
  if (!dlg.Create(kSaveTemplate, &r)) return;
  (void)dlg.SaveLayerAs(&layer->pixels);
  dlg.Destroy(0);
}

int CSLayerPage::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_SELECTION_CHANGED:
      if (msg.sender == &m_list && m_doc) {
        // The row selected now: a message posted before the rows were rebuilt names a stale row.
        const int32_t row = m_list.m_selectedRow.load();
        const CQWLayer* layer = m_list.LayerOfRow(row);
        // Selecting the row of the layer that is already current stops here, so rebuilding the
        // list adds no step.
        if (!layer || m_doc->GetCurrentLayer() == layer) break;
        // The id is kept because ending the tool may remove or reorder layers, after which neither
        // the pointer nor the old index can be relied on. The layer is then looked up again by id,
        // and a missing one ends the case.
        const uint32_t id = layer->id;
        EndTool();
        int32_t index = -1;
        {
          std::lock_guard<std::recursive_mutex> g(m_doc->lock);
          for (size_t i = 0; i < m_doc->layers.size(); ++i)
            if (m_doc->layers[i]->id == id) index = (int32_t)i;
        }
        if (index < 0 || index == m_doc->currentLayer) break;
        m_doc->SetCurrentLayer(index);
        m_doc->changed = 1;
        Record(kHistoryStructure, u"hisLayerChange");
        UpdateLayerButtons();
      }
      break;
    case SM_MENU_COMMAND:
      if (msg.sender == &m_newMenu) {
        switch ((int32_t)msg.wParam) {
          case CMD_PASTE:
            if (CSEditPage* page = EditPage()) page->PasteAsLayer();
            break;
          case CMD_LAYER_NEW: NewBlankLayer(); break;
          case CMD_LAYER_LOAD: LoadLayer(); break;
          case CMD_LAYER_DUPLICATE: DuplicateLayer(); break;
          case CMD_CHANGE_BASE: ChangeBase(); break;
          default: break;
        }
      }
      break;
    case SM_PANEL_ITEM_CLICKED:
      if (msg.sender == &m_toolBar) {
        switch ((int32_t)msg.wParam) {
          case kLayerButtonNew: ShowNewLayerMenu(); break;
          case kLayerButtonDelete: DeleteLayer(); break;
          case kLayerButtonMerge: MergeDown(); break;
          case kLayerButtonRename: RenameLayer(); break;
          case kLayerButtonSave: SaveLayer(); break;
          case kLayerButtonUp: MoveLayer(1); break;
          case kLayerButtonDown: MoveLayer(0); break;
          default: break;
        }
        // Runs after whichever button was handled. Rename, save, up and down don't end the tool
        // themselves, so for them it happens here, once their work is done.
        EndTool();
      }
      break;
    default: break;
  }
  return CSTabPage::OnNotify(msg);
}
