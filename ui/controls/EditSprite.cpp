/*
 * Holds one line of text as a list of units, each with its own rendered glyph, and edits, scrolls
 * and paints it. Caret and selection are indexes into m_chars; a selection runs from m_selStart up
 * to but not including m_selEnd, with -1 for none. Typing, pasting and cutting go through
 * InsertChar and DeleteChar, which change the list under m_lock, lay it out again and record undo
 * steps. Draw works from these fields and stores the text area in m_textRect, which scrolling and
 * mouse hits need, so neither has an area before the first draw.
 */
#include "ui/controls/EditSprite.h"

#include <algorithm>
#include <cstring>

#include "platform/Sync.h"
#include "core/ByteStream.h"
#include "core/Clipboard.h"
#include "platform/KeyCodes.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "ui/skin/Draw.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr int32_t kTextInsetX = 5;
constexpr int32_t kTextInsetY = 4;
constexpr int32_t kCaretHeight = 14;
// A record names what was last done, and taking it back does the opposite. Both stacks work that
// way: typing leaves an insert record, Undo deletes the unit and puts a delete record on the redo
// stack, and Redo answers that by inserting.
constexpr uint8_t kUndoInsert = 0;
constexpr uint8_t kUndoDelete = 1;

bool IsControl(char16_t c) { return c < 32; }

}  // namespace

CEditSprite::CEditSprite() { m_restAlpha = 220; }

CEditSprite::~CEditSprite() { ClearChars(); }

int CEditSprite::Create(CSprite* parent, int32_t id, const RECT& rect, uint32_t zOrder, const char16_t* text,
                        CSpriteHost* renderWindow) {
  if (!CSprite::Create(parent, renderWindow, id, rect, zOrder)) return 0;
  // SetText cuts to this limit, so it must be set first.
  m_maxLength = kEditMaxLength;
  if (text && !SetText(text)) return 0;
  return m_menu.Create(nullptr, m_renderWindow, 100, RECT{0, 0, 100, 100}, kMenuZOrder);
}

// ---------------------------------------------------------------------------------------
// The text

int CEditSprite::MaxLength() const { return std::clamp(m_maxLength.load(), 0, kEditMaxLength); }

int CEditSprite::CharCount() { return (int)m_chars.size(); }

void CEditSprite::ClearChars() {
  platform::CriticalLock g(m_lock);
  for (EditChar& c : m_chars) {
    // The list holds plain pointers to the glyphs, so clearing it alone would leak them; a line
    // break has none.
    if (c.glyph) {
      c.glyph->Free();
      delete c.glyph;
    }
  }
  m_chars.clear();
}

void CEditSprite::Destroy(int flag) {
  ClearChars();
  if (flag) m_menu.Destroy(flag);
  CMoveOverSprite::Destroy(flag);
}

ImageBGRA8* CEditSprite::MakeGlyph(char16_t ch) {
  auto* glyph = new (std::nothrow) ImageBGRA8();
  if (!glyph) return nullptr;
  const char16_t text[2] = {ch, 0};
  if (!GetSkinRenderer().RenderTextLocked(text, glyph)) {
    glyph->Free();
    delete glyph;
    return nullptr;
  }
  return glyph;
}

int CEditSprite::SetText(const char16_t* text) {
  // The old text goes before the new glyphs exist, so a failure leaves the field empty.
  ClearChars();
  CopyStringCut(m_textBuffer, MaxLength(), text ? text : u"");
  std::vector<EditChar> chars;
  for (const char16_t* p = m_textBuffer; *p; ++p) {
    EditChar c;
    c.ch = *p;
    // Line breaks stay in the text but get no glyph, so they take no width and are skipped when
    // painting.
    if (*p != 13 && *p != 10) {
      c.glyph = MakeGlyph(*p);
      if (!c.glyph) {
        for (EditChar& made : chars) {
          made.glyph->Free();
          delete made.glyph;
        }
        return 0;
      }
      c.hasGlyph = 1;
    }
    chars.push_back(c);
  }
  {
    platform::CriticalLock g(m_lock);
    m_chars = std::move(chars);
  }
  // Positions first: ScrollToCaret reads them through CaretX.
  LayoutChars();
  const int count = CharCount();
  if (m_caret.load() != count) {
    m_caret = count;
    ScrollToCaret();
    m_fullRedraw = 1;
  }
  return 1;
}

// The one buffer is rewritten on each call, so a caller that needs the text longer has to copy it.
const char16_t* CEditSprite::GetText() {
  size_t n = 0;
  for (; n < m_chars.size() && n < (size_t)kEditMaxLength; ++n) m_textBuffer[n] = m_chars[n].ch;
  m_textBuffer[n] = 0;
  return m_textBuffer;
}

int CEditSprite::GetWindowText(char16_t* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  CopyStringCut(buffer, capacity, GetText());
  int n = 0;
  while (buffer[n]) ++n;
  return n;
}

void CEditSprite::SetWindowText(const char16_t* text) {
  if (SetText(text)) ClearSelection();
}

int CEditSprite::ClearSelection() {
  m_selStart = -1;
  m_selEnd = -1;
  const int count = CharCount();
  if (m_caret.load() != count) {
    m_caret = count;
    ScrollToCaret();
  }
  // Set after ScrollToCaret, so the view goes back to the start of the text although the caret
  // stands at its end.
  m_scrollX = 0;
  m_scrollY = 0;
  m_fullRedraw = 1;
  return 1;
}

void CEditSprite::LayoutChars() {
  platform::CriticalLock g(m_lock);
  int32_t x = 0;
  for (EditChar& c : m_chars) {
    c.x = x;
    c.y = 0;
    // One pixel separates glyphs: widths 7 and 5 put the units at 0 and 8.
    if (c.glyph) x += c.glyph->width + 1;
  }
}

int CEditSprite::ClampedCaret() { return std::clamp(m_caret.load(), 0, CharCount()); }

int32_t CEditSprite::CaretX() {
  const int caret = ClampedCaret(), count = CharCount();
  if (count == 0) return 0;
  // The caret stands in the gap before its unit. With widths 7 and 5, caret 0 gives 0, caret 1
  // gives 8 - 1 = 7 and caret 2, past the end, gives 8 + 5 + 1 = 14.
  if (caret < count) return std::max(0, m_chars[(size_t)caret].x - 1);
  const EditChar& last = m_chars.back();
  return last.x + (last.glyph ? last.glyph->width : 0) + 1;
}

void CEditSprite::ScrollToCaret() {
  const RECT text = m_textRect.Load();
  const int32_t width = text.right - text.left;
  if (width <= 0) return;  // not drawn yet
  const int32_t caretX = CaretX();
  // With 100 pixels of text area and no scroll, a caret at 130 moves the scroll to 130 - 100 + 10
  // = 40 and shows at 90, ten pixels short of the edge. Going left it scrolls just far enough to
  // put the caret on the edge.
  const int32_t relative = caretX - m_scrollX.load();
  if (relative < 0) m_scrollX = m_scrollX.load() + relative;
  else if (relative > width) m_scrollX = std::max(0, caretX - width + 10);
}

// ---------------------------------------------------------------------------------------
// Editing

int CEditSprite::InsertChar(char16_t ch, int record) {
  if (CharCount() >= MaxLength()) return 0;
  EditChar c;
  c.ch = ch;
  c.glyph = MakeGlyph(ch);
  if (!c.glyph) return 0;
  c.hasGlyph = 1;
  const int at = ClampedCaret();
  {
    platform::CriticalLock g(m_lock);
    m_chars.insert(m_chars.begin() + at, c);
  }
  LayoutChars();
  m_caret = at + 1;
  ScrollToCaret();
  m_fullRedraw = 1;
  // Undo and Redo pass 0 and move the records themselves. A fresh edit drops the redo steps, whose
  // indexes belong to the text before it.
  if (record) {
    m_undo.push_back(EditUndoRecord{at, kUndoInsert, ch});
    m_redo.clear();
  }
  return 1;
}

void CEditSprite::DeleteChar(int index, int record) {
  if (index < 0 || index >= CharCount()) return;
  // The record needs the unit, so it is taken before the erase. The caret is not moved in this
  // method.
  if (record) {
    m_undo.push_back(EditUndoRecord{index, kUndoDelete, m_chars[(size_t)index].ch});
    m_redo.clear();
  }
  {
    platform::CriticalLock g(m_lock);
    EditChar& c = m_chars[(size_t)index];
    if (c.glyph) {
      c.glyph->Free();
      delete c.glyph;
    }
    m_chars.erase(m_chars.begin() + index);
  }
  int32_t start = m_selStart.load(), end = m_selEnd.load();
  // The selection follows its text: with 3 to 6 selected, deleting index 1 gives 2 to 5, deleting
  // index 4 gives 3 to 5, and index 6 changes nothing. An emptied range becomes -1.
  if (start >= 0) {
    if (index < start) {
      --start;
      --end;
    } else if (index < end) {
      --end;
    }
    if (start >= end) start = end = -1;
    m_selStart = start;
    m_selEnd = end;
  }
  LayoutChars();
  m_fullRedraw = 1;
}

void CEditSprite::DeleteSelection() {
  if (!HasSelection()) {
    m_selStart = -1;
    m_selEnd = -1;
    return;
  }
  // The caret goes to the start, where typed or pasted text then lands. Each DeleteChar at that
  // index also shortens the range, so 2 to 5 takes three rounds, and three undos put the units
  // back in order.
  const int start = std::clamp(m_selStart.load(), 0, CharCount());
  if (m_caret.load() != start) {
    m_caret = start;
    ScrollToCaret();
  }
  // One record per unit: each comes back with its own undo.
  while (HasSelection()) DeleteChar(m_selStart.load(), 1);
}

void CEditSprite::Undo() {
  if (m_undo.empty()) return;
  const EditUndoRecord r = m_undo.back();
  m_undo.pop_back();
  if (r.kind == kUndoInsert) {
    DeleteChar(r.index, 0);
  } else {
    // InsertChar works at the caret, so the caret goes to the recorded index first; the clamp
    // covers an index past the present text.
    m_caret = std::clamp(r.index, 0, CharCount());
    InsertChar(r.ch, 0);
  }
  m_redo.push_back(EditUndoRecord{r.index, (uint8_t)(r.kind == kUndoInsert ? kUndoDelete : kUndoInsert), r.ch});
  m_fullRedraw = 1;
  NotifyChanged();
}

void CEditSprite::Redo() {
  if (m_redo.empty()) return;
  const EditUndoRecord r = m_redo.back();
  m_redo.pop_back();
  if (r.kind == kUndoInsert) {
    DeleteChar(r.index, 0);
  } else {
    m_caret = std::clamp(r.index, 0, CharCount());
    InsertChar(r.ch, 0);
  }
  m_undo.push_back(EditUndoRecord{r.index, (uint8_t)(r.kind == kUndoInsert ? kUndoDelete : kUndoInsert), r.ch});
  m_fullRedraw = 1;
  NotifyChanged();
}

void CEditSprite::SetCaret(int index, int extend, int dropFirst) {
  if (dropFirst) {
    m_selStart = -1;
    m_selEnd = -1;
  }
  index = std::clamp(index, 0, CharCount());
  const int caret = m_caret.load();
  if (index == caret) return;
  if (extend) {
    int32_t start = m_selStart.load(), end = m_selEnd.load();
    // A drag from 2 to 5 starts the range 2 to 5; going on to 7 stretches its end to 7, and back
    // to 4 pulls the end to 4.
    if (!HasSelection()) {
      start = std::min(caret, index);
      end = std::max(caret, index);
    } else if (index >= caret) {
      if (index > end) end = index;
      else start = index;
    } else {
      if (index >= start) end = index;
      else start = index;
    }
    if (start >= end) start = end = -1;
    m_selStart = start;
    m_selEnd = end;
  }
  m_caret = index;
  ScrollToCaret();
  m_fullRedraw = 1;
}

void CEditSprite::SelectAll() {
  const int count = CharCount();
  m_selStart = count > 0 ? 0 : -1;
  m_selEnd = count > 0 ? count : -1;
  m_fullRedraw = 1;
}

int CEditSprite::Accepts(char16_t ch) const {
  switch (m_filter.load()) {
    case kEditFilterFileName: return std::u16string_view(u"\"'*/:<>?\\|").find(ch) == std::u16string_view::npos;
    case kEditFilterListed:
      for (const char16_t* p = m_allowedChars; *p && p < m_allowedChars + 256; ++p)
        if (*p == ch) return 1;
      return 0;
    case kEditFilterAscii: return ch <= 127;
    default: return 1;
  }
}

// The message carries the unit count, not the text. InsertChar and DeleteChar do not call this, so
// a paste of many units posts one message.
void CEditSprite::NotifyChanged() {
  CSprite* parent = Parent();
  if (parent && (parent->m_kind & SPRITE_KIND_MESSAGE))
    PostSpriteMessage(parent, SM_EDIT_CHANGED, (uint64_t)CharCount(), 0, this);
}

void CEditSprite::Copy() {
  if (!HasSelection()) return;
  const int start = m_selStart.load(), end = std::min(m_selEnd.load(), CharCount());
  std::vector<uint8_t> bytes;
  for (int i = start; i < end; ++i) {
    uint8_t unit[2];
    PutU16(unit, m_chars[(size_t)i].ch);
    bytes.insert(bytes.end(), unit, unit + 2);
  }
  // The clipboard format ends in a zero unit, which is two bytes.
  bytes.push_back(0);
  bytes.push_back(0);
  PutClipboardData(CF_UNICODETEXT, bytes.data(), (uint32_t)bytes.size());
}

void CEditSprite::Paste() {
  uint32_t length = 0;
  std::unique_ptr<uint8_t[]> text = GetClipboardCopy(CF_UNICODETEXT, &length);
  if (!text) return;
  DeleteSelection();
  // Pasted text meets the same rules as typed text: no control characters, and the filter.
  for (uint32_t i = 0; i + 2 <= length && CharCount() < MaxLength() - 1; i += 2) {
    const char16_t ch = GetU16(text.get() + i);
    if (!ch) break;
    // Skipped units do not end the paste: "a", a line break and "b" arrive as "ab".
    if (IsControl(ch) || !Accepts(ch)) continue;
    InsertChar(ch, 1);
  }
  NotifyChanged();
}

// ---------------------------------------------------------------------------------------
// Drawing (render thread)

int CEditSprite::Draw(uint32_t tick) {
  CMoveOverSprite::Draw(tick);
  if (const int caret = ClampedCaret(); caret != m_caret.load()) m_caret = caret;
  const uint32_t phase = tick / kEditBlinkMs;
  bool caretOn = false;
  if (phase != m_blinkPhase.load()) {
    m_fullRedraw = 1;
    CWindowHost* window = WindowHostOf(this);
    // The caret belongs to the odd phases: shown in phase 7, not in phase 8, and just in the
    // focused field.
    caretOn = (phase & 1) && window && window->FocusSprite() == this;
    m_blinkPhase = phase;
  }
  if (!m_fullRedraw.load()) return 0;
  ImageBGRA8& c = m_canvas;
  const ImageBGRA8& frame = GetSkinRenderer().roundFramePicture;
  if (c.IsEmpty() || frame.IsEmpty()) return 0;
  StretchNineSlice(c, frame);
  RECT text{kTextInsetX, kTextInsetY, c.width - kTextInsetX, c.height - kTextInsetY};
  // A canvas of 200 by 22 gives 5, 4, 195, 18. ScrollToCaret and CharFromPoint use the stored copy
  // on the window thread.
  m_textRect.Store(text);
  SkinRenderer& skin = GetSkinRenderer();
  const bool enabled = Enabled();
  const uint32_t color = skin.ThemeColor(enabled ? 0 : 2);
  // The pixels are copied, not blended, so the colour has to bring full alpha.
  const uint32_t accent = skin.ThemeColor(kThemeAccentColor) | 0xFF000000u;
  const int32_t scrollX = m_scrollX.load(), scrollY = m_scrollY.load();
  const int32_t start = m_selStart.load(), end = m_selEnd.load();
  for (size_t i = 0; i < m_chars.size(); ++i) {
    const EditChar& ch = m_chars[i];
    if (!ch.glyph) continue;
    const int32_t x = ch.x + text.left - scrollX, y = ch.y + text.top - scrollY;
    if ((int32_t)i >= start && (int32_t)i < end) {
      // The extra pixel fills the gap to the next glyph, so the marking has no stripes. Clamping
      // to the text area is needed because the loop writes straight to the canvas.
      const int32_t x0 = std::max(x, text.left), x1 = std::min(x + ch.glyph->width + 1, text.right);
      const int32_t y0 = std::max(y, text.top), y1 = std::min(y + ch.glyph->height, text.bottom);
      for (int32_t yy = y0; yy < y1; ++yy)
        for (int32_t xx = x0; xx < x1; ++xx) std::memcpy(c.Pixel(xx, yy), &accent, 4);
    }
    RECT clip = text;
    BlendImageColored(c, *ch.glyph, x, y, color, &clip);
  }
  if (caretOn && enabled) {
    const int32_t x = CaretX() + text.left - scrollX;
    if (x >= text.left && x < text.right) {
      for (int32_t y = text.top; y < std::min(text.top + kCaretHeight, text.bottom); ++y)
        std::memcpy(c.Pixel(x, y), &color, 4);
    }
  }
  InvalidateRect(RECT{}, 1);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Input (window thread)

void CEditSprite::OnChar(char16_t ch, int32_t, uint32_t) {
  if (!Enabled()) return;
  // Ctrl with a letter arrives as its number in the alphabet: 1 is A, 3 C, 22 V, 24 X, 25 Y and 26
  // Z.
  switch (ch) {
    case 1: SelectAll(); return;
    case 3: Copy(); return;
    case 22: Paste(); return;
    case 24:
      Copy();
      DeleteSelection();
      NotifyChanged();
      return;
    case 25: Redo(); return;
    case 26: Undo(); return;
    default: break;
  }
  if (IsControl(ch) || !Accepts(ch)) return;
  DeleteSelection();
  InsertChar(ch, 1);
  NotifyChanged();
}

void CEditSprite::OnKeyDown(uint32_t vk, int32_t, uint32_t) {
  CWindowHost* window = WindowHostOf(this);
  const int shift = window ? window->IsKeyPressed(platform::VK_SHIFT) : 0;
  const int caret = ClampedCaret();
  switch (vk) {
    case platform::VK_BACK:
      if (!Enabled()) return;  // a disabled field is read-only
      if (HasSelection()) {
        DeleteSelection();
      } else if (caret > 0) {
        DeleteChar(caret - 1, 1);
        // DeleteChar leaves the caret alone, so it steps back here; the Delete key removes the
        // unit after the caret and needs no step.
        m_caret = caret - 1;
        ScrollToCaret();
      } else {
        return;
      }
      NotifyChanged();
      LayoutChars();
      m_fullRedraw = 1;
      return;
    case platform::VK_DELETE:
      if (!Enabled()) return;
      if (HasSelection()) DeleteSelection();
      else if (caret < CharCount()) DeleteChar(caret, 1);
      else return;
      NotifyChanged();
      LayoutChars();
      m_fullRedraw = 1;
      return;
    case platform::VK_RETURN:
      if (CSprite* parent = Parent(); parent && (parent->m_kind & SPRITE_KIND_MESSAGE))
        static_cast<CMessageSprite*>(parent)->OnKeyDown(vk, 1, 0);
      return;
    case platform::VK_END: SetCaret(CharCount(), shift, 1); return;
    case platform::VK_HOME: SetCaret(0, shift, 1); return;
    case platform::VK_LEFT: SetCaret(caret - 1, shift, 1); return;
    case platform::VK_RIGHT: SetCaret(caret + 1, shift, 1); return;
    default: return;
  }
}

int CEditSprite::CharFromPoint(POINT pt) {
  const RECT text = m_textRect.Load();
  const int32_t cx = pt.x - text.left + kTextInsetX + m_scrollX.load();
  const int32_t cy = pt.y - text.top + m_scrollY.load();
  const int count = CharCount();
  int32_t boundary = 0;
  for (int i = 0; i < count; ++i) {
    const EditChar& c = m_chars[(size_t)i];
    const int32_t width = c.glyph ? c.glyph->width : 0;
    // A unit is hit up to its middle, after which the next one takes over; the last is hit over
    // its whole width. With widths 7 and 5, cx 1 to 3 gives 0, 4 to 13 gives 1, and anything
    // beyond gives 2, the end, at any height.
    const int32_t next = i == count - 1 ? c.x + width : c.x + width / 2;
    if (cx > boundary && cx <= next && cy > 0 && cy <= 20) return i;
    boundary = next;
  }
  // Here -1 means left of the text, or above or below it.
  return cx > boundary ? count : -1;
}

void CEditSprite::OnLButtonDown(POINT pt, uint32_t) {
  if (!Enabled()) return;
  const int i = CharFromPoint(pt);
  if (i < 0) return;
  m_caret = i;
  m_anchor = i;
  m_fullRedraw = 1;
  m_mouseSelecting = 1;
}

void CEditSprite::OnMouseMove(POINT pt, uint32_t flags) {
  if (m_mouseSelecting.load()) {
    // The button may have come up without OnLButtonUp arriving; the flag then ends the drag.
    if (flags & platform::MK_LBUTTON) {
      SetCaret(CharFromPoint(pt), 1, 0);
      return;
    }
    m_mouseSelecting = 0;
  }
  OnSetCursor(pt);
  CMoveOverSprite::OnMouseMove(pt, flags);
}

void CEditSprite::OnLButtonUp(POINT pt, uint32_t) {
  if (!Enabled() || !m_mouseSelecting.load()) return;
  // A release on the unit of the press is a plain click and drops the selection.
  if (CharFromPoint(pt) == m_anchor.load()) {
    m_selStart = -1;
    m_selEnd = -1;
    m_fullRedraw = 1;
  }
  m_mouseSelecting = 0;
}

void CEditSprite::OnLButtonDblClk(POINT, uint32_t) { SelectAll(); }

void CEditSprite::OnCaptureLost() {
  m_mouseSelecting = 0;
  CMoveOverSprite::OnCaptureLost();
}

int CEditSprite::OnSetCursor(POINT pt) {
  CWindowHost* window = WindowHostOf(this);
  if (!window) return 1;
  if (Enabled() && PtInRect(m_textRect.Load(), pt)) window->SetCursor(platform::StandardCursor::IBeam);
  else window->SetArrowCursor();
  return 1;
}

void CEditSprite::OnRButtonDown(POINT pt, uint32_t flags) {
  if (PtInRect(m_textRect.Load(), pt)) {
    OpenContextMenu(pt);
    return;
  }
  CMoveOverSprite::OnRButtonDown(pt, flags);
}

void CEditSprite::OpenContextMenu(POINT pt) {
  CWindowHost* window = WindowHostOf(this);
  if (!window) return;
  const char16_t* ctrl = ToolkitString(u"Ctrl");
  auto shortcut = [&](char16_t letter) { return platform::FormatText(u"%s+%c", ctrl, letter); };
  m_menu.AppendItem(u"C", kEditMenuCopy, ToolkitString(u"Copy"), u"menucopy.png", shortcut(u'C').c_str());
  m_menu.AppendItem(u"T", kEditMenuCut, ToolkitString(u"Cut"), u"menucut.png", shortcut(u'X').c_str());
  m_menu.AppendItem(u"P", kEditMenuPaste, ToolkitString(u"Paste"), u"menupaste.png", shortcut(u'V').c_str());
  m_menu.AppendItem(nullptr, 0, nullptr);
  m_menu.AppendItem(u"U", kEditMenuUndo, ToolkitString(u"Undo"), u"menuundo.png", shortcut(u'Z').c_str());
  m_menu.AppendItem(u"R", kEditMenuRedo, ToolkitString(u"Redo"), u"menuredo.png", shortcut(u'Y').c_str());
  m_menu.AppendItem(nullptr, 0, nullptr);
  m_menu.AppendItem(nullptr, kEditMenuSelectAll, ToolkitString(u"SelectAll"), nullptr, shortcut(u'A').c_str());
  m_menu.AppendItem(nullptr, kEditMenuReset, ToolkitString(u"EditReset"));
  m_menu.EnableItem(kEditMenuUndo, !m_undo.empty());
  m_menu.EnableItem(kEditMenuRedo, !m_redo.empty());
  window->TrackPopupMenu(&m_menu, ClientToWindowPoint(pt), 1, 1, this);
}

int CEditSprite::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_MENU_COMMAND && msg.sender == &m_menu) {
    const int32_t command = (int32_t)msg.wParam;
    // A disabled field is read-only from its menu too.
    const bool edits = command != kEditMenuCopy && command != kEditMenuSelectAll;
    if (Enabled() || !edits) {
      switch (command) {
        case kEditMenuCopy: Copy(); break;
        case kEditMenuCut:
          Copy();
          DeleteSelection();
          NotifyChanged();
          break;
        case kEditMenuPaste: Paste(); break;
        case kEditMenuUndo: Undo(); break;
        case kEditMenuRedo: Redo(); break;
        case kEditMenuSelectAll: SelectAll(); break;
        case kEditMenuReset:
          // SetText does not touch the selection, so ClearSelection follows.
          SetText(u"");
          ClearSelection();
          break;
        default: break;
      }
    }
    // Runs for refused commands too, so the keyboard comes back to the field after the menu.
    if (CWindowHost* window = WindowHostOf(this)) window->SetFocusSprite(this, 0);
  }
  return CMoveOverSprite::OnNotify(msg);
}
