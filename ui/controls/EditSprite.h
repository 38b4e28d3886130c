// The one-line text field of the skinned dialogs. The text is a list of UTF-16 units, each
// with its own pre-rendered glyph, so drawing, hit tests, selection and scrolling work glyph
// by glyph. It has a blinking caret, a selection, keyboard editing, Copy, Cut and Paste,
// undo and redo one unit at a time, a context menu, an input filter and a length limit, and
// tells its parent about each edit with SM_EDIT_CHANGED (wParam the new unit count).
//
// Enabled while its accepts-input flag is set. A disabled field shows its text in theme
// colour 2 without a caret and cannot be edited; the caret still moves and text can still be
// selected and copied.
//
// Threads: the character list changes on the window thread under the sprite's lock; Draw
// reads it on the render thread under the same lock (held by Update).
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/controls/Menu.h"
#include "ui/sprite/MoveOverSprite.h"

// SM_EDIT_CHANGED (ui/sprite/SpriteMessage.h) goes to the parent: wParam the unit count after the
// edit, lParam 0, sender the field.

constexpr int32_t kEditMaxLength = 4096;
constexpr uint32_t kEditBlinkMs = 350;

// Input filters.
constexpr int32_t kEditFilterAny = 0;
constexpr int32_t kEditFilterFileName = 1;  // no " ' * / : < > ? \ |
constexpr int32_t kEditFilterListed = 2;    // only the allowed characters
constexpr int32_t kEditFilterAscii = 3;     // nothing above 127

// Commands of the context menu.
enum : int32_t {
  kEditMenuCopy = 1,
  kEditMenuCut = 2,
  kEditMenuPaste = 3,
  kEditMenuUndo = 4,
  kEditMenuRedo = 5,
  kEditMenuSelectAll = 6,
  kEditMenuReset = 7,
};

struct EditChar {
  char16_t ch = 0;
  ImageBGRA8* glyph = nullptr;  // owned; null for CR and LF set by SetText
  int32_t x = 0;
  int32_t y = 0;
  uint8_t hasGlyph = 0;
};

struct EditUndoRecord {
  int32_t index;
  uint8_t kind;  // 0 a unit was inserted at index, 1 one was deleted from index
  char16_t ch;
};

class CEditSprite : public CMoveOverSprite {
 public:
  CEditSprite();
  ~CEditSprite() override;

  // Creates the field under |parent| (on |renderWindow|, or the parent's when null) with
  // |text| (may be null), and its context menu. Does not list it with the parent. 1 or 0.
  int Create(CSprite* parent, int32_t id, const RECT& rect, uint32_t zOrder, const char16_t* text,
             CSpriteHost* renderWindow = nullptr);
  // Replaces the whole text (cut like CopyStringCut at the maximum length); the caret goes to
  // the end; the histories stay. 0 when a glyph cannot be made: the text is then empty.
  int SetText(const char16_t* text);
  // The text, null-terminated, in a buffer of the field's.
  const char16_t* GetText();
  int GetWindowText(char16_t* buffer, int capacity) override;
  void SetWindowText(const char16_t* text) override;
  // No selection, the caret at the end, no scrolling. 1.
  int ClearSelection();
  void ScrollToCaret();
  int CharCount();
  int MaxLength() const;

  // --- editing (window thread) ---
  // Inserts at the caret and moves it past the unit. 0 at the maximum length or when the
  // glyph cannot be made.
  int InsertChar(char16_t ch, int record);
  // Removes a unit; the selection follows, the caret stays.
  void DeleteChar(int index, int record);
  void DeleteSelection();
  void Undo();
  void Redo();
  void SetCaret(int index, int extend, int dropFirst);
  void SelectAll();
  // The unit under |pt| (own coordinates); the count past the text's end; -1 elsewhere.
  int CharFromPoint(POINT pt);
  void LayoutChars();
  // 1 when the filter lets |ch| in.
  int Accepts(char16_t ch) const;
  void Copy();
  void Paste();
  void NotifyChanged();

  // --- sprite slots ---
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnRButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonDblClk(POINT pt, uint32_t flags) override;
  void OnChar(char16_t ch, int32_t repeat, uint32_t flags) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  int CanFocus() override { return 1; }
  void OnCaptureLost() override;
  int OnSetCursor(POINT pt) override;
  int OnNotify(const SpriteMessage& msg) override;

  // --- fields ---
  std::atomic<int32_t> m_selStart{-1};  // selected: start <= i < end; both -1 = none
  std::atomic<int32_t> m_selEnd{-1};
  std::vector<EditChar> m_chars;  // under the lock
  std::atomic<int32_t> m_maxLength{kEditMaxLength};  // owners may lower it
  std::atomic<int32_t> m_caret{0};
  AtomicRect m_textRect;  // set by every redraw
  std::atomic<int32_t> m_scrollX{0};
  std::atomic<int32_t> m_scrollY{0};
  char16_t m_textBuffer[kEditMaxLength + 1] = {};
  std::deque<EditUndoRecord> m_undo;
  std::deque<EditUndoRecord> m_redo;
  CSMenu m_menu;
  std::atomic<uint32_t> m_blinkPhase{0};
  std::atomic<int32_t> m_mouseSelecting{0};
  std::atomic<int32_t> m_anchor{0};
  std::atomic<int32_t> m_filter{kEditFilterAny};
  char16_t m_allowedChars[256] = {};

 private:
  void ClearChars();
  // A glyph of one unit. Null when it cannot be made.
  ImageBGRA8* MakeGlyph(char16_t ch);
  int ClampedCaret();
  // The caret's x in the text (before the unit at the caret, or after the last one).
  int32_t CaretX();
  int HasSelection() const { return m_selStart.load() >= 0 && m_selStart.load() < m_selEnd.load(); }
  int Enabled() const { return m_acceptsInput.load() ? 1 : 0; }
  void OpenContextMenu(POINT pt);
};
