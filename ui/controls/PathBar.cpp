/*
 * Shows the way from the top of a tree down to the current node as a row of text segments. Rebuild
 * walks up the parents, so segment 0 is the current node and higher indices are its ancestors;
 * Draw runs through them backwards to put the ancestors on the left. Draw also stores where each
 * visible segment begins, and hit testing and the drop-down rely on those positions. Clicking an
 * ancestor, or choosing from the menu that opens when the pointer rests on a segment, posts the
 * chosen node to the parent sprite; the bar does not change its own current node here.
 */
#include "ui/controls/PathBar.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Sync.h"
#include "ui/host/ButtonWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr int32_t kDropDownId = 100;
constexpr int32_t kTextHeight = 14;

void PutGrey(ImageBGRA8& c, int32_t x, int32_t y, int grey) {
  // Points off the canvas are dropped, so the dots and arrows of a narrow bar may run past its
  // edge.
  if (x < 0 || y < 0 || x >= c.width || y >= c.height) return;
  uint8_t* p = c.Pixel(x, y);
  p[0] = p[1] = p[2] = (uint8_t)grey;
  p[3] = 255;
}

}  // namespace

CSTreeTag::CSTreeTag() {}

CSTreeTag::~CSTreeTag() {
  if (m_renderWindow) m_renderWindow->ForgetSprite(this);
  FreeSegments();
}

std::u16string CSTreeTag::GetNodeText(CTreeNode* node) {
  if (!node || !node->Text() || !node->Text()[0]) return u" ";
  return node->Text();
}

void CSTreeTag::FreeSegments() {
  // Rebuild calls this with the lock already held, so the lock must allow the same thread to enter
  // twice.
  platform::CriticalLock g(m_lock);
  // Pictures are freed explicitly; deleting the record alone leaves its pixels behind.
  for (PathSegment& s : m_segments)
    if (s.text) s.text->Free();
  m_segments.clear();
}

void CSTreeTag::Destroy(int flag) {
  FreeSegments();
  // A flag of 0 frees only the segments and leaves the menu and the sprite in place.
  if (!flag) return;
  m_dropDown.Destroy(flag);
  CMessageSprite::Destroy(flag);
}

// Makes one segment per node, then decides how many can be shown at the present width. It has to
// run again whenever the current node or the width changes.
void CSTreeTag::Rebuild() {
  m_visibleCount = 0;
  if (!m_current) return;
  platform::CriticalLock g(m_lock);
  FreeSegments();
  SkinRenderer& skin = GetSkinRenderer();
  for (CTreeNode* node = m_current; node; node = node->m_parent) {
    auto image = std::unique_ptr<ImageBGRA8>(new (std::nothrow) ImageBGRA8());
    if (!image) continue;
    const std::u16string text = GetNodeText(node);
    {
      std::lock_guard<std::recursive_mutex> s(skin.Mutex());
      if (!skin.RenderText(text.c_str(), image.get())) {
        image->Free();
        // A node whose text cannot be rendered is skipped, so an index need not equal the distance
        // from the current node.
        continue;
      }
    }
    PathSegment seg;
    seg.node = node;
    seg.width = image->width + kPathSegmentPad;
    seg.text = std::move(image);
    m_segments.push_back(std::move(seg));
  }
  const int32_t width = Width();
  const int32_t count = (int32_t)m_segments.size();
  int32_t visible = 0, sum = 0;
  // Counts whole segments from the current node upward; when space runs out, the far ancestors are
  // the ones left out.
  for (const PathSegment& s : m_segments) {
    sum += s.width;
    if (sum > width) break;
    ++visible;
  }
  // The nearest three are shown even if they do not fit, by taking 4 pixels at a time from the
  // widest. In a bar of 200, widths 120, 90 and 60 are 70 over; 18 steps bring them to 68, 70 and
  // 60, together 198.
  if (visible < 3 && visible < count) {
    const int32_t head = std::min(count, 3);
    int32_t over = -width;
    for (int32_t i = 0; i < head; ++i) over += m_segments[(size_t)i].width;
    while (over > 0) {
      int32_t widest = 0;
      for (int32_t i = 1; i < head; ++i)
        if (m_segments[(size_t)i].width > m_segments[(size_t)widest].width) widest = i;
      // A bar narrower than the pads of three segments cannot be helped.
      if (m_segments[(size_t)widest].width < 4) break;
      m_segments[(size_t)widest].width -= 4;
      over -= 4;
    }
    visible = head;
  }
  m_visibleCount = visible;
  m_fullRedraw = 1;
}

int32_t CSTreeTag::SegmentCount() {
  platform::CriticalLock g(m_lock);
  return (int32_t)m_segments.size();
}

PathSegmentInfo CSTreeTag::SegmentInfo(int32_t index) {
  platform::CriticalLock g(m_lock);
  if (index < 0 || index >= (int32_t)m_segments.size()) return {};
  const PathSegment& s = m_segments[(size_t)index];
  return PathSegmentInfo{s.node, s.width, s.x, s.level, s.text ? s.text->width : 0};
}

// ---------------------------------------------------------------------------------------
// Life and layout

int CSTreeTag::OnCreate() {
  return m_dropDown.Create(nullptr, m_renderWindow, kDropDownId, RECT{0, 0, 100, 100}, kMenuZOrder);
}

void CSTreeTag::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  CMessageSprite::SetBounds(x, y, width, height);
  // Rebuild returns early when there is no current node, so the redraw is requested here as well.
  m_fullRedraw = 1;
  Rebuild();
}

// ---------------------------------------------------------------------------------------
// Drawing (render thread, under the lock)

void CSTreeTag::AnimateSegments() {
  // Moves the highlight of every segment one step per frame: up while hovered, down otherwise,
  // with a pressed ancestor lifted at once. Segments that are not shown drop straight to 0.
  const int32_t visible = m_visibleCount.load(), hovered = m_hovered.load(), pressed = m_pressed.load();
  bool changed = false;
  for (int32_t i = 0; i < (int32_t)m_segments.size(); ++i) {
    PathSegment& s = m_segments[(size_t)i];
    const int32_t before = s.level;
    if (i >= visible) {
      s.level = 0;
    } else {
      if (i == pressed && i > 0) s.level = std::max(s.level, kPathPressedLevel);
      else if (i > 0 && s.level > kPathHoverLevel) s.level = kPathHoverLevel;
      if (i == hovered) {
        if (s.level < kPathHoverLevel) {
          s.level += kPathLevelStep;
          if (s.level >= kPathHoverLevel) {
            s.level = kPathHoverLevel;
            // Sent once per rise, because a segment already at the hover level skips this block.
            // The node goes along with the index so that OnNotify can tell whether the segments
            // were rebuilt in between.
            PostSpriteMessage(this, SM_PATH_SEGMENT_HOVERED, (uint64_t)i, (int64_t)(intptr_t)s.node, this);
          }
        }
      } else if (s.level > 0) {
        s.level = std::max(0, s.level - kPathLevelStep);
      }
    }
    if (s.level != before) changed = true;
  }
  if (changed) {
    m_fullRedraw = 1;
    m_redrawAgain = 1;
  }
}

constexpr int kPathTextRest = 200;

int CSTreeTag::Draw(uint32_t) {
  AnimateSegments();
  if (!m_fullRedraw.load()) return 0;
  ImageBGRA8& c = m_canvas;
  std::memset(c.data, 0, c.byteSize);
  if (!m_current) return 1;
  int32_t x = 0;
  const int32_t textTop = (c.height - kTextHeight) / 2;
  // Destroy(0) empties the list without resetting the count, so the smaller of the two is used.
  const int32_t visible = std::min<int32_t>(m_visibleCount.load(), (int32_t)m_segments.size());
  for (int32_t i = visible - 1; i >= 0; --i) {
    PathSegment& s = m_segments[(size_t)i];
    // SegmentFromPoint and the drop-down read this value, so they follow the layout of the last
    // draw.
    s.x = x;
    const int32_t w = s.width;
    const ImageBGRA8& img = *s.text;
    int32_t tw = img.width;
    const bool cut = tw > w - kPathSegmentPad;
    // A narrowed segment gives up 18 pixels for its margin and the two dots drawn after the text:
    // at width 68, 50 pixels of text remain.
    if (cut) tw = std::max(0, w - 18);
    const int32_t textLeft = x + (w - (cut ? 8 : 0) - tw - kPathSegmentPad) / 2;
    if (textLeft >= c.width) continue;
    for (int32_t line = 0; line < img.height; ++line) {
      const int32_t y = textTop + line;
      if (y < 0 || y >= c.height) continue;
      for (int32_t col = 0; col < tw; ++col) {
        const int32_t dx = textLeft + col;
        if (dx < 0 || dx >= c.width) continue;
        // Half coverage plus the hover level read as dark grey on the dark theme; resting text
        // takes the labels' brightness and the hover lifts it to white.
        const int v = img.Pixel(col, line)[2] * std::min(255, kPathTextRest + s.level * (255 - kPathTextRest) / 100) / 255;
        if (v <= 0) continue;
        uint8_t* p = c.Pixel(dx, y);
        p[0] = p[1] = p[2] = (uint8_t)v;
        p[3] = std::max<uint8_t>(p[3], (uint8_t)v);
      }
    }
    // The dots and arrow are dimmer than the text at rest, 160 against 200, and reach 210 at level
    // 50; the cap matters from level 95 on.
    const int g = std::min(kPathTextRest - 40 + s.level, 255);
    if (cut) {
      const int32_t y = textTop + img.height - 1;
      PutGrey(c, textLeft + tw + 4, y, g);
      PutGrey(c, textLeft + tw + 8, y, g);
    }
    if (i > 0) {
      // Three 2 by 2 blocks form a small arrow pointing right, toward the child. The current node
      // has no arrow since nothing follows it.
      const int32_t cx = textLeft + w - 7, cy = (c.height - 6) / 2;
      for (const POINT& q : {POINT{cx, cy}, POINT{cx + 2, cy + 2}, POINT{cx, cy + 4}})
        for (int32_t dy = 0; dy < 2; ++dy)
          for (int32_t dx = 0; dx < 2; ++dx) PutGrey(c, q.x + dx, q.y + dy, g);
    }
    x += w;
  }
  InvalidateRect(RECT{}, 1);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Mouse

int32_t CSTreeTag::SegmentFromPoint(POINT pt) {
  if (!PtInRect(RECT{0, 0, Width(), Height()}, pt)) return -1;
  platform::CriticalLock g(m_lock);
  const int32_t visible = std::min<int32_t>(m_visibleCount.load(), (int32_t)m_segments.size());
  for (int32_t i = 0; i < visible; ++i) {
    const PathSegment& s = m_segments[(size_t)i];
    // Both ends are excluded: a segment at 0 with width 60 answers for 1 to 59.
    if (s.x < pt.x && pt.x < s.x + s.width) return i;
  }
  return -1;
}

void CSTreeTag::OnMouseMove(POINT pt, uint32_t flags) {
  if (CMessageSprite* child = ChildFromPoint(pt)) {
    const RECT b = child->Bounds();
    child->OnMouseMove(POINT{pt.x - b.left, pt.y - b.top}, flags);
  }
  const int32_t i = SegmentFromPoint(pt);
  if (i < 0) {
    m_hovered = -1;
    m_pressed = -1;
    ControlReleaseCapture(this);
    if (m_renderWindow) m_renderWindow->SetArrowCursor();
    return;
  }
  if (m_hovered.exchange(i) != i) {
    // Held so that the move that leaves the bar arrives too.
    ControlSetCapture(this);
    m_fullRedraw = 1;
  }
  // Leaving the pressed segment cancels the press, which lets OnLButtonUp act without looking at
  // the release point.
  if (m_pressed.load() != i) m_pressed = -1;
  // Only ancestors can be clicked, so the current node keeps the arrow cursor.
  if (i > 0) ControlSetHandCursor(this);
  else if (m_renderWindow) m_renderWindow->SetArrowCursor();
}

void CSTreeTag::OnCaptureLost() {
  m_hovered = -1;
  m_pressed = -1;
  m_fullRedraw = 1;
}

void CSTreeTag::OnLButtonDown(POINT pt, uint32_t) {
  const int32_t i = SegmentFromPoint(pt);
  if (m_pressed.exchange(i) != i) m_fullRedraw = 1;
}

void CSTreeTag::PostToParent(CTreeNode* node) {
  CSprite* parent = Parent();
  if (parent && (parent->m_kind & SPRITE_KIND_MESSAGE))
    PostSpriteMessage(parent, SM_PATH_CHILD_CHOSEN, 0, (int64_t)(intptr_t)node, this);
}

void CSTreeTag::OnLButtonUp(POINT, uint32_t) {
  const int32_t pressed = m_pressed.exchange(-1);
  // Excludes both -1, no press, and 0, the current node.
  if (pressed > 0) {
    PostToParent(SegmentInfo(pressed).node);
    ControlShowClickWave(this);
  }
  m_fullRedraw = 1;
}

// ---------------------------------------------------------------------------------------
// The drop-down

int CSTreeTag::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PATH_SEGMENT_HOVERED) {
    auto* node = (CTreeNode*)(intptr_t)msg.lParam;
    int32_t segmentX = -1;
    {
      // The segments may have been rebuilt since the post: only a node still shown is used.
      platform::CriticalLock g(m_lock);
      const size_t i = (size_t)msg.wParam;
      if (i < m_segments.size() && m_segments[i].node == node) segmentX = m_segments[i].x;
    }
    // The node is dereferenced only after it was found among the present segments; a stale pointer
    // from the message is merely compared.
    CTreeNode* parent = segmentX >= 0 ? node->m_parent : nullptr;
    CWindowHost* window = WindowHostOf(this);
    // With fewer than two children there is no sibling to offer.
    if (parent && parent->m_children.size() >= 2 && window) {
      // Ids start at 1 again for each opening, and AppendItem keeps an existing row when an id
      // repeats, so rows left from an earlier opening would hide new ones.
      m_dropDown.Destroy(0);
      int32_t own = 0;
      for (size_t k = 0; k < parent->m_children.size(); ++k) {
        CTreeNode* child = parent->m_children[k];
        if (child == node) {
          // Ids are child positions plus one, because 0 without key text means a separator. The
          // hovered node is held back for the end: for children A, B, C with B hovered, the rows
          // are A (1), C (3), a separator, B (2).
          own = (int32_t)k + 1;
          continue;
        }
        m_dropDown.AppendItem(nullptr, (int32_t)k + 1, GetNodeText(child).c_str());
      }
      m_dropDown.AppendItem(nullptr, 0, nullptr);
      if (own > 0) m_dropDown.AppendItem(nullptr, own, GetNodeText(node).c_str());
      else m_dropDown.AppendItem(nullptr, 0, nullptr);
      m_dropDown.m_closeOnLeave = 1;
      window->TrackPopupMenu(&m_dropDown, ClientToWindowPoint(POINT{segmentX, Height()}), 1, 1, this);
      // A command id is only a position, so the node whose children were listed must be remembered
      // until the choice arrives.
      m_listedParent = parent;
      m_hovered = -1;
    }
  } else if (msg.id == SM_MENU_COMMAND) {
    const int64_t k = (int64_t)msg.wParam;
    // The number of children may have changed while the menu was open, so the id is checked
    // against the present list.
    if (m_listedParent && k >= 1 && k <= (int64_t)m_listedParent->m_children.size())
      PostToParent(m_listedParent->m_children[(size_t)(k - 1)]);
  }
  return CMessageSprite::OnNotify(msg);
}
