/*
 * Flattens a hierarchy of nodes into m_rows, a list in display order, and scrolls, paints and
 * hit-tests it by arithmetic: a row's top is its index times m_rowHeight, less m_scrollOffset. The
 * window thread builds the rows and changes selection and offset, and sets m_fullRedraw so that
 * the next Draw repaints. DrawItem writes the x positions of the rows it lays out back into
 * m_rows, and the mouse handlers read them there, so hit-testing depends on the last drawing.
 * Expanding only flips a flag and posts a message; new rows appear once the owner calls
 * RebuildRows.
 */
#include "ui/controls/Tree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Sync.h"
#include "platform/KeyCodes.h"
#include "ui/host/ButtonWindow.h"
#include "ui/dialogs/DialogSpriteGlobals.h"
#include "ui/skin/Draw.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Grey of a colour word: (3 R + 6 G + B) / 10.
int GreyOf(uint32_t c) { return (3 * ColorR(c) + 6 * ColorG(c) + ColorB(c)) / 10; }

}  // namespace

CSTree::CSTree() {
  m_scrollBar.m_restAlpha = 100;
  m_scrollBar.m_hoverAlpha = 255;
}

CSTree::~CSTree() {
  platform::CriticalLock g(m_lock);
  m_rows.clear();
}

// ---------------------------------------------------------------------------------------
// Rows

int CSTree::RenderNodeText(CTreeNode* node) {
  SkinRenderer& skin = GetSkinRenderer();
  // Callers hold the sprite's lock already, so the order is sprite lock, then skin mutex; taking
  // them the other way round could deadlock.
  std::lock_guard<std::recursive_mutex> s(skin.Mutex());
  return skin.RenderText(node->m_text ? node->m_text.get() : u"", &node->m_textImage);
}

void CSTree::BuildRows(CTreeNode* node) {
  if (!node) return;
  // The root has no row of its own, so its flag is ignored and its children are listed even when
  // it is collapsed.
  if (node != m_root && !node->m_expanded) {
    // Hidden texts give their pictures back; the node's own row stays.
    platform::CriticalLock g(m_lock);
    for (CTreeNode* c : node->m_children) {
      for (CTreeNode* gc : c->m_children) gc->FreeTextImages();
      c->m_textImage.Free();
    }
    return;
  }
  for (CTreeNode* child : node->m_children) {
    TreeRow row;
    row.node = child;
    row.depth = child->GetDepth();
    {
      platform::CriticalLock g(m_lock);
      // A node whose text cannot be rendered gets no row, nor do its descendants.
      if (child->m_textImage.IsEmpty() && !RenderNodeText(child)) continue;
      // The row goes in before the recursion, so a parent precedes its children: an expanded A
      // with a1 and a2, followed by B, gives A, a1, a2, B.
      m_rows.push_back(row);
    }
    BuildRows(child);
  }
}

void CSTree::RebuildRows() {
  {
    platform::CriticalLock g(m_lock);
    // m_selectedRow is kept as a bare index, so it may mark another node or lie past the end
    // afterwards; SelectNode finds a row by its node.
    m_rows.clear();
  }
  if (!m_root) return;
  BuildRows(m_root);
  m_fullRedraw = 1;
  UpdateScrollBar();
}

void CSTree::SetRoot(CTreeNode* root) {
  m_root = root;
  {
    platform::CriticalLock g(m_lock);
    m_rows.clear();
  }
  if (root) {
    BuildRows(root);
    m_fullRedraw = 1;
    UpdateScrollBar();
  }
  SelectRow(-1, 1, 1);
}

int32_t CSTree::RowCount() {
  platform::CriticalLock g(m_lock);
  return (int32_t)m_rows.size();
}

TreeRow CSTree::Row(int32_t row) {
  platform::CriticalLock g(m_lock);
  // A copy is returned so that the caller can read it without the lock; a bad index gives an empty
  // row whose node is null.
  return row >= 0 && row < (int32_t)m_rows.size() ? m_rows[(size_t)row] : TreeRow{};
}

int32_t CSTree::ContentHeight() { return RowCount() * m_rowHeight.load(); }

int32_t CSTree::MaxScroll() { return std::max(0, ContentHeight() - ViewHeight()); }

void CSTree::NotifyParent(int32_t id, uint64_t wParam, int64_t lParam, CSprite* sender) {
  CSprite* parent = Parent();
  if (parent && (parent->m_kind & SPRITE_KIND_MESSAGE)) PostSpriteMessage(parent, id, wParam, lParam, sender);
}

// ---------------------------------------------------------------------------------------
// Selection

void CSTree::SelectRow(int32_t row, int ensureVisible, int animateFromOld) {
  const int32_t old = m_selectedRow.load();
  if (row == -1 && old != -1) {
    {
      platform::CriticalLock g(m_lock);
      m_selectedRow = -1;
      m_bandY = -100;
      m_bandStartY = -100;
    }
    NotifyParent(SM_SELECTION_CHANGED, (uint64_t)(int64_t)-1, 0, this);
    m_fullRedraw = 1;
    return;
  }
  if (row == old && m_selectionBand.load()) return;
  CTreeNode* node = nullptr;
  {
    platform::CriticalLock g(m_lock);
    // The glide starts at the old row: from row 2 to row 5 at height 20 the band begins at 40 and
    // Draw moves it to 100. Without animateFromOld it starts on the new row and has no way to go.
    const int32_t from = (animateFromOld ? old : row) * m_rowHeight.load();
    m_bandY = from;
    m_bandStartY = from;
    m_selectedRow = row;
    if (row >= 0 && row < (int32_t)m_rows.size()) node = m_rows[(size_t)row].node;
  }
  NotifyParent(SM_SELECTION_CHANGED, (uint64_t)(int64_t)row, (int64_t)(intptr_t)node, this);
  m_fullRedraw = 1;
  if (ensureVisible) EnsureRowVisible(row);
}

void CSTree::SelectNode(const CTreeNode* node, int ensureVisible) {
  int32_t found = -1;
  {
    platform::CriticalLock g(m_lock);
    for (size_t i = 0; i < m_rows.size(); i++) {
      if (m_rows[i].node == node) {
        found = (int32_t)i;
        break;
      }
    }
  }
  if (found >= 0) SelectRow(found, ensureVisible, 1);
  else SelectRow(-1, 0, 1);
}

CTreeNode* CSTree::GetSelectedNode() {
  const int32_t sel = m_selectedRow.load();
  if (sel < 0) return nullptr;
  {
    platform::CriticalLock g(m_lock);
    if (sel < (int32_t)m_rows.size()) return m_rows[(size_t)sel].node;
  }
  SelectRow(-1, 1, 1);
  return nullptr;
}

void CSTree::ToggleRow(int32_t row) {
  CTreeNode* node;
  {
    platform::CriticalLock g(m_lock);
    if (row < 0 || row >= (int32_t)m_rows.size()) return;
    node = m_rows[(size_t)row].node;
    // The flag is flipped before the message goes out, so the owner handling it reads the new
    // state.
    node->m_expanded = !node->m_expanded;
  }
  NotifyParent(SM_ROW_TOGGLED, (uint64_t)row, (int64_t)(intptr_t)node, this);
  m_fullRedraw = 1;
}

int32_t CSTree::RowFromPoint(POINT pt) {
  const int32_t rh = m_rowHeight.load();
  const int32_t y = pt.y + m_scrollOffset.load();
  // Negative y must be refused before the division, which truncates toward zero: -5 / 20 is 0 and
  // would hit the first row. Otherwise pt.y 15 with offset 30 and height 20 gives 45 / 20, row 2.
  if (y < 0 || rh <= 0) return -1;
  const int32_t row = y / rh;
  platform::CriticalLock g(m_lock);
  if (row >= (int32_t)m_rows.size() || pt.x < m_rows[(size_t)row].rowStart) return -1;
  return row;
}

// ---------------------------------------------------------------------------------------
// Scrolling

void CSTree::UpdateScrollBar() {
  const int32_t view = ViewHeight();
  if (view <= 32) {
    m_scrollBar.ShowSprite(0);
    return;
  }
  const int32_t content = ContentHeight();
  m_scrollBar.ShowSprite(content > view ? 1 : 0);
  // The outer max wins when the content is shorter than the view: content 60 in a view of 100
  // gives at most -40, then 0. The offset is settled before it is copied to the bar's position.
  m_scrollOffset = std::max(0, std::min(m_scrollOffset.load(), content - view));
  m_scrollBar.m_minimum = 0;
  m_scrollBar.m_maximum = content;
  m_scrollBar.m_page = view;
  m_scrollBar.m_position = m_scrollOffset.load();
  m_scrollBar.m_fullRedraw = 1;
}

void CSTree::EnsureRowVisible(int32_t row) {
  const int32_t rh = m_rowHeight.load(), view = ViewHeight();
  const int32_t y = row * rh - m_scrollOffset.load();
  // Half a row in sight at the bottom is enough: with view 200 and height 20 a top at 190 stays
  // and 191 scrolls. Row 30 of 100 would then get offset 600 - 100 = 500.
  if (y >= 0 && y <= view - rh / 2) return;
  // The row's top moves to the middle of the view.
  m_scrollOffset = std::max(0, std::min(row * rh - view / 2, ContentHeight() - view));
  m_fullRedraw = 1;
  UpdateScrollBar();
}

void CSTree::OnMouseWheel(POINT, int16_t delta) {
  {
    platform::CriticalLock g(m_lock);
    if (m_canvas.IsEmpty()) return;
  }
  // A positive delta moves toward the top, one pixel per unit, so 120 is six rows at height 20.
  // MaxScroll is never below 0, which keeps the bounds of std::clamp in order.
  m_scrollOffset = std::clamp(m_scrollOffset.load() - delta, 0, MaxScroll());
  m_fullRedraw = 1;
  UpdateScrollBar();
}

int CSTree::OnNotify(const SpriteMessage& msg) {
  const int32_t step = m_rowHeight.load() / 4;
  bool scrolled = true;
  switch (msg.id) {
    case SM_SCROLL_LINE_UP:
      if (m_scrollOffset.load() > 0) m_scrollOffset = std::max(0, m_scrollOffset.load() - step);
      break;
    case SM_SCROLL_LINE_DOWN:
      if (m_scrollOffset.load() < ContentHeight() - ViewHeight()) m_scrollOffset += step;
      break;
    case SM_SCROLLED:
      m_scrollOffset = m_scrollBar.m_position.load();
      break;
    default:
      scrolled = false;
  }
  if (scrolled) {
    m_fullRedraw = 1;
    UpdateScrollBar();
  }
  return CMoveOverSprite::OnNotify(msg);
}

void CSTree::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  CSprite::SetBounds(x, y, width, height);
  m_scrollBar.SetBounds(width - kTreeScrollBarWidth, 0, kTreeScrollBarWidth, height);
  UpdateScrollBar();
}

// ---------------------------------------------------------------------------------------
// Life

int CSTree::OnCreate() {
  if (!m_scrollBar.Create(this, m_renderWindow, kTreeScrollBarId, RECT{0, 0, kTreeScrollBarWidth, 100}, 2)) return 0;
  m_scrollBar.ShowSprite(0);
  AddChild(&m_scrollBar);
  const ImageList& icons = GetSkinRenderer().SkinIcons;
  // The icons are borrowed from the skin, the expanded one in the slot after the collapsed one;
  // with either null DrawItem keeps a fixed expander width instead.
  m_expandedIcon = icons.Get(kIconExpander + 1);
  m_collapsedIcon = icons.Get(kIconExpander);
  return 1;
}

void CSTree::Destroy(int flag) {
  CSprite::Destroy(flag);
  platform::CriticalLock g(m_lock);
  m_rows.clear();
}

// ---------------------------------------------------------------------------------------
// Drawing (render thread, under the lock)

void CSTree::DrawRowHighlight(int32_t y, int32_t alpha, int32_t height) {
  const int32_t rh = m_rowHeight.load();
  // A band taller than a row fades with its stretch: at row height 20 and alpha 128, a 30 pixel
  // band gets (256 - 128) * 128 / 128 = 128 and a 40 pixel band gets 0.
  if (height > rh && rh > 0) alpha = (256 - std::min(256, (height - rh) * 256 / rh)) * alpha / 128;
  const uint32_t accent = GetSkinRenderer().ThemeColor(kThemeAccentColor);
  const uint8_t a = alpha >= 256 ? 255 : (uint8_t)std::clamp(alpha, 0, 255);
  const uint8_t px[4] = {ColorB(accent), ColorG(accent), ColorR(accent), a};
  const int32_t top = std::max(0, y - m_scrollOffset.load());
  const int32_t bottom = std::min(m_canvas.height, y - m_scrollOffset.load() + height);
  for (int32_t line = top; line < bottom; line++) {
    uint8_t* p = m_canvas.Row(line);
    // Pixels are replaced, not blended, so the band has to be drawn before the rows; the outermost
    // column on either side is left alone.
    for (int32_t x = 1; x <= m_canvas.width - 2; x++) std::memcpy(p + x * 4, px, 4);
  }
}

void CSTree::DrawItemOverlay(int32_t, int32_t) {}

int CSTree::DrawItem(int32_t index) {
  if (index < 0 || index >= (int32_t)m_rows.size()) return 1;
  TreeRow& row = m_rows[(size_t)index];
  CTreeNode* node = row.node;
  const int32_t rh = m_rowHeight.load();
  const int32_t rowTop = index * rh - m_scrollOffset.load();
  // SetText drops the picture, so a text changed since BuildRows is rendered here. On failure only
  // this row is skipped.
  if (node->m_textImage.IsEmpty() && !RenderNodeText(node)) return 0;
  const ImageBGRA8& text = node->m_textImage;
  const int32_t cw = m_canvas.width, ch = m_canvas.height;
  const int32_t offset = (rh - text.height) / 2;
  const int32_t textTop = rowTop + offset, textBottom = rowTop + rh - offset;
  // A row above the canvas returns 0 so that Draw goes on to the next; one whose text starts below
  // the canvas returns 1 and ends the loop. Neither is laid out, so its stored x positions stay.
  if (textBottom <= 0 || textTop >= ch) return textTop > ch;

  int32_t x = row.depth * kTreeIndent;
  if (x > cw) return 0;
  row.rowStart = x;
  if (m_expandedIcon && m_collapsedIcon) {
    if (!node->m_children.empty()) {
      const ImageBGRA8* icon = node->m_expanded ? m_expandedIcon : m_collapsedIcon;
      // Expanders show only while the mouse is over the tree.
      const int32_t rest = m_restAlpha.load(), hover = m_hoverAlpha.load();
      const int32_t base = m_hoveredExpander.load() == index ? 255 : 192;
      // The icon fades with the sprite's alpha: base 192, rest 0, hover 200 and m_alpha 100 give
      // 96. Equal rest and hover values would divide by zero, so base is then used as it is.
      const int32_t opacity = hover != rest ? base * (m_alpha.load() - rest) / (hover - rest) : base;
      if (opacity > 0)
        BlendImage(m_canvas, *icon, x, rowTop + (rh - icon->height) / 2, 1, nullptr, std::min(opacity, 256));
      x += icon->width + 1;
    } else {
      // Without children the row starts behind the expander column: rowStart equals expanderEnd,
      // so no expander can be hovered, and RowFromPoint returns -1 over the column.
      x += m_expandedIcon->width;
      row.rowStart = x;
    }
  } else {
    x += kTreeExpanderWidth;
    row.rowStart = x;
  }
  row.expanderEnd = x;
  if (node->m_icon && !node->m_icon->IsEmpty()) {
    BlendImage(m_canvas, *node->m_icon, x, rowTop + (rh - node->m_icon->height) / 2, 1, nullptr, 256);
    x += node->m_icon->width + 1;
  }
  row.textLeft = x + 4;
  row.textTop = std::max(0, textTop);

  const int grey = GreyOf(GetSkinRenderer().ThemeColor(0));
  const int32_t firstLine = std::max(0, textTop), endLine = std::min(ch, textTop + text.height);
  for (int32_t line = firstLine; line < endLine; line++) {
    const uint8_t* s = text.Pixel(0, line - textTop);
    uint8_t* d = m_canvas.Row(line);
    for (int32_t i = 0; i < text.width; i++, s += 4) {
      const int32_t dx = row.textLeft + i;
      if (dx >= cw) break;
      // The red byte of the text picture is taken as coverage: 128 over a black pixel with grey
      // 200 gives 128 * 200 / 256 = 100. Alpha is raised to the coverage, or text on the cleared
      // canvas would stay transparent.
      const int t = s[2];
      uint8_t* p = d + dx * 4;
      for (int c = 0; c < 3; c++) p[c] = (uint8_t)((p[c] * (256 - t) + t * grey) / 256);
      if (t > p[3]) p[3] = (uint8_t)t;
    }
  }
  // The hovered row is underlined; whether the underline fits decides the row's tip.
  if (m_hoveredRow.load() == index && m_selectedRow.load() != index && m_hoveredExpander.load() != index &&
      endLine > firstLine) {
    const int grey2 = GreyOf(GetSkinRenderer().ThemeColor(2));
    const uint8_t px[4] = {(uint8_t)grey2, (uint8_t)grey2, (uint8_t)grey2, 255};
    uint8_t* d = m_canvas.Row(endLine - 1);
    const int32_t end = row.textLeft + text.width;
    for (int32_t dx = row.textLeft; dx < std::min(end, cw); dx++) std::memcpy(d + dx * 4, px, 4);
    // A text ending exactly at the right edge counts as cut off: left 40 plus width 160 in a
    // canvas of 200 gives 0. OnMouseMove reads the result to choose between showing and hiding the
    // tip.
    row.textFits = end < cw ? 1 : 0;
  }
  DrawItemOverlay(index, rowTop);
  return row.textTop > ch;
}

int CSTree::Draw(uint32_t tick) {
  const int hoverChanged = CMoveOverSprite::Draw(tick);
  const int32_t rh = m_rowHeight.load();
  const int32_t selected = m_selectedRow.load();
  const int32_t target = selected * rh;
  int32_t e = 0;
  if (selected >= 0 && m_bandY.load() != target) {
    const int32_t band = m_bandY.load();
    if (g_animationsOn.load() && std::abs(band - target) > 1) {
      // e is the part of the way done, out of 256, taken before the step, and each frame halves
      // what is left: from 40 to 100 the band goes to 70, 85, 92 and on, while e runs 0, 128, 192.
      const int32_t span = std::abs(m_bandStartY.load() - target);
      if (span > 0) e = 256 - std::abs(band - target) * 256 / span;
      m_bandY = band + (target - band) / 2;
    } else {
      // Halving a distance of 1 gives 0, so the last pixel is set outright; without animations the
      // whole move is.
      m_bandY = target;
    }
    m_fullRedraw = 1;
    m_redrawAgain = 1;
  } else if (selected < 0) {
    // With no selection target is one row height below zero, so the band ends at or above the
    // canvas top and is not seen.
    m_bandY = target;
  }
  if (!m_fullRedraw.load()) return hoverChanged;
  std::memset(m_canvas.data, 0, m_canvas.byteSize);
  InvalidateRect(RECT{}, 1);
  if (m_selectionBand.load()) {
    DrawRowHighlight(m_bandY.load(), 256, rh);
    if (e > 0) {
      // Two stretched copies move away from the target as the band nears it: e 128 at height 20
      // gives 30 pixel bands, 42 above and 42 below.
      const int32_t h = rh + rh * e / 256;
      DrawRowHighlight(target - e / 3, 128, h);
      DrawRowHighlight(target + e / 3, 128, h);
    }
  }
  for (int32_t i = 0; i < (int32_t)m_rows.size(); i++) {
    if (DrawItem(i)) break;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// Mouse

bool CSTree::OverScrollBar(POINT pt) {
  return m_scrollBar.m_visible.load() && PtInRect(m_scrollBar.Bounds(), pt);
}

void CSTree::OnMouseMove(POINT pt, uint32_t flags) {
  CMoveOverSprite::OnMouseMove(pt, flags);
  if (OverScrollBar(pt)) return;
  CWindowHost* window = WindowHostOf(this);
  if (m_hovered.load()) {
    const int32_t row = RowFromPoint(pt);
    TreeRow r = Row(row);
    // A cut-off text shows whole in an opaque tip laid over it.
    if (row >= 0 && !r.textFits && r.node && r.node->m_text) {
      const POINT at = ClientToWindowPoint(POINT{r.textLeft - 4, r.textTop - 4});
      if (window) window->ShowTip(at.x, at.y, r.node->m_text.get(), 1, 0);
    } else if (window) {
      window->HideTip();
    }
    const int32_t expander = row >= 0 && r.rowStart < pt.x && pt.x < r.expanderEnd ? row : -1;
    if (m_hoveredRow.exchange(row) != row) m_fullRedraw = 1;
    if (m_hoveredExpander.exchange(expander) != expander) m_fullRedraw = 1;
    OnSetCursor(pt);
  } else if (window) {
    window->HideTip();
  }
  if (m_pressed) {
    // The content follows the mouse.
    m_scrollOffset = m_pressScrollOffset + m_pressPoint.y - pt.y;
    // The dragged offset is not bounded until this call clamps it: a press at y 100 with offset
    // 40, moved to y 70, gives 70, but moved to y 150 it gives -10.
    UpdateScrollBar();
    m_fullRedraw = 1;
  }
}

int CSTree::OnSetCursor(POINT pt) {
  if (CMessageSprite* c = ChildFromPoint(pt)) {
    const RECT b = c->Bounds();
    return c->OnSetCursor(POINT{pt.x - b.left, pt.y - b.top});
  }
  if (m_hoveredRow.load() >= 0 && m_hoveredExpander.load() < 0) {
    ControlSetHandCursor(this);
    return 1;
  }
  return CMoveOverSprite::OnSetCursor(pt);
}

void CSTree::OnLButtonDown(POINT pt, uint32_t flags) {
  if (CWindowHost* window = WindowHostOf(this)) window->HideTip();
  if (OverScrollBar(pt)) {
    const RECT b = m_scrollBar.Bounds();
    m_scrollBar.OnLButtonDown(POINT{pt.x - b.left, pt.y - b.top}, flags);
    return;
  }
  bool taken = false;
  CSprite* parent = Parent();
  const int32_t row = RowFromPoint(pt);
  if (parent && (parent->m_kind & SPRITE_KIND_MESSAGE) && row >= 0) {
    // At offset 30 and height 20, pt.y 15 lies in row 2, 45 - 40 = 5 pixels down, and is sent as 5
    // * 65536 + x. The kind flag checked above is what allows the cast.
    const int32_t within = pt.y + m_scrollOffset.load() - row * m_rowHeight.load();
    taken = static_cast<CMessageSprite*>(parent)->OnQuery(QUERY_ROW_PRESS, (uint64_t)row,
                                                           (int64_t)within * 65536 + pt.x) != 0;
  }
  if (!taken) {
    // The press only records where it began; OnLButtonUp tells click from drag. A press the parent
    // takes leaves m_pressed at 0, so its release selects nothing.
    m_pressed = 1;
    m_pressPoint = pt;
    m_pressScrollOffset = m_scrollOffset.load();
    ControlSetCapture(this);
  }
  if (!(flags & MOUSE_FLAG_CAPTURED)) CMoveOverSprite::OnLButtonDown(pt, flags);
}

void CSTree::OnLButtonUp(POINT pt, uint32_t flags) {
  if (m_pressed) {
    if (std::abs(pt.x - m_pressPoint.x) < kTreeClickSlop && std::abs(pt.y - m_pressPoint.y) < kTreeClickSlop) {
      // The indexes come from the last OnMouseMove, not from pt. Over an expander both are set, so
      // the expander is tested first.
      const int32_t expander = m_hoveredExpander.load(), row = m_hoveredRow.load();
      if (expander >= 0) {
        ToggleRow(expander);
      } else if (row >= 0) {
        SelectRow(row, 1, 1);
        if (m_clickWave.load()) ControlShowClickWave(this);
      } else if (m_clearOnEmptyClick.load()) {
        SelectRow(-1, 1, 1);
      }
    }
    m_pressed = 0;
    ControlReleaseCapture(this);
  }
  if (!(flags & MOUSE_FLAG_CAPTURED)) CMoveOverSprite::OnLButtonUp(pt, flags);
}

void CSTree::OnCaptureLost() {
  // Without this, later mouse moves would go on dragging the content although the press is over.
  m_pressed = 0;
  CMoveOverSprite::OnCaptureLost();
}

void CSTree::OnLButtonDblClk(POINT pt, uint32_t flags) {
  CSprite* parent = Parent();
  if (!ChildFromPoint(pt) && parent && (parent->m_kind & SPRITE_KIND_MESSAGE)) {
    const int32_t rh = m_rowHeight.load();
    const int32_t y = m_scrollOffset.load() + pt.y;
    // Unlike RowFromPoint this ignores x, so a double click left of the row's start counts too.
    const int32_t row = rh > 0 && y >= 0 ? y / rh : -1;
    CTreeNode* node = nullptr;
    {
      platform::CriticalLock g(m_lock);
      if (row >= 0 && row < (int32_t)m_rows.size()) node = m_rows[(size_t)row].node;
    }
    if (node) NotifyParent(SM_ROW_DBLCLK, (uint64_t)row, (int64_t)(intptr_t)node, this);
  }
  if (!(flags & MOUSE_FLAG_CAPTURED)) CMoveOverSprite::OnLButtonDblClk(pt, flags);
}

// ---------------------------------------------------------------------------------------
// Keys

void CSTree::OnKeyDown(uint32_t vk, int32_t, uint32_t) {
  const int32_t count = RowCount();
  // Without rows no key does anything, and count - 1 below cannot become -1, which SelectRow takes
  // as a request to clear.
  if (count == 0) return;
  const int32_t selected = m_selectedRow.load();
  const int32_t rh = std::max(1, m_rowHeight.load());
  const int32_t page = ViewHeight() / rh;
  const auto expandable = [&](int expand) {
    // True only if the toggle would change something: plus acts on a collapsed row with children,
    // minus on an expanded one.
    if (selected < 0 || selected >= count) return false;
    const TreeRow r = Row(selected);
    return r.node && !r.node->m_children.empty() && (r.node->m_expanded != 0) != (expand != 0);
  };
  switch (vk) {
    case platform::VK_BACK:
      NotifyParent(SM_TREE_BACK, 0, 0, nullptr);
      break;
    case platform::VK_PRIOR:
      // With 10 rows to a page, row 3 goes to max(0, -7) = 0. No selection counts as -1, so page
      // up gives row 0 and page down row 9, or the last row if there are fewer.
      SelectRow(std::max(0, selected - page), 1, 1);
      break;
    case platform::VK_NEXT:
      SelectRow(std::min(count - 1, selected + page), 1, 1);
      break;
    case platform::VK_END:
      SelectRow(count - 1, 1, 1);
      break;
    case platform::VK_HOME:
      SelectRow(0, 1, 1);
      break;
    case platform::VK_UP:
      SelectRow(selected <= 0 ? count - 1 : selected - 1, 1, 1);
      break;
    case platform::VK_DOWN:
      SelectRow(selected < 0 || selected >= count - 1 ? 0 : selected + 1, 1, 1);
      break;
    case platform::VK_ADD:
    case platform::VK_OEM_PLUS:
      if (expandable(1)) ToggleRow(selected);
      break;
    case platform::VK_SUBTRACT:
    case platform::VK_OEM_MINUS:
      if (expandable(0)) ToggleRow(selected);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------
// The flat list

CFlatSimpleList::CFlatSimpleList() = default;

CFlatSimpleList::~CFlatSimpleList() {
  // The items go first, under the lock the render thread draws them under.
  platform::CriticalLock g(m_lock);
  m_rows.clear();
  m_top.Clear();
}

int32_t CFlatSimpleList::AddItem(const char16_t* text, ImageBGRA8* icon) {
  CTreeNode* node = new (std::nothrow) CTreeNode();
  if (!node) return 0;
  if (!node->SetText(text)) {
    delete node;
    return 0;
  }
  node->m_icon = icon;
  {
    platform::CriticalLock g(m_lock);
    m_top.m_children.push_back(node);
  }
  // SetRoot clears the selection, so it serves only while no root is set; later items go through
  // RebuildRows, which walks the whole list for each one added.
  if (m_root) RebuildRows();
  else SetRoot(&m_top);
  return (int32_t)m_top.m_children.size() - 1;
}

void CFlatSimpleList::RemoveAllItems() {
  {
    platform::CriticalLock g(m_lock);
    // The rows go before the nodes they point to, in one hold of the lock, so Draw cannot meet a
    // row whose node is deleted.
    m_rows.clear();
    m_top.Clear();
  }
  if (!m_root) SetRoot(&m_top);
  {
    platform::CriticalLock g(m_lock);
    m_selectedRow = -1;
  }
  RebuildRows();
}

int CFlatSimpleList::Draw(uint32_t tick) {
  const int drawn = CSTree::Draw(tick);
  if (!m_fullRedraw.load() || m_canvas.IsEmpty()) return drawn;
  const uint8_t px[4] = {255, 255, 255, 64};
  const int32_t w = m_canvas.width, h = m_canvas.height;
  // The frame is written after the rows and replaces their pixels at the edges with white at alpha
  // 64, about a quarter.
  for (int32_t x = 0; x < w; x++) {
    std::memcpy(m_canvas.Pixel(x, 0), px, 4);
    std::memcpy(m_canvas.Pixel(x, h - 1), px, 4);
  }
  for (int32_t y = 0; y < h; y++) {
    std::memcpy(m_canvas.Pixel(0, y), px, 4);
    std::memcpy(m_canvas.Pixel(w - 1, y), px, 4);
  }
  return drawn;
}
