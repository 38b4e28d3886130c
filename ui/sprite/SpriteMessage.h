// Sprite messages: small records any thread posts to a sprite; the target's render window
// delivers them later, in posting order, on the window thread.
#pragma once
#include <cstddef>
#include <cstdint>

class CSprite;

struct SpriteMessage {
  CSprite* sender;     // may be null; receivers compare it, never dereference it blindly
  CSprite* target;
  int32_t id;          // meaning owned by the sender's class
  int32_t targetKey;   // the target's live key when posted: delivery needs it still alive
  uint64_t wParam;
  int64_t lParam;
};
static_assert(sizeof(SpriteMessage) == 40, "the record is 40 bytes");
static_assert(offsetof(SpriteMessage, wParam) == 24, "arguments follow the id and key");

// Window message that wakes the window thread for queued sprite messages.
constexpr uint32_t WM_SPRITE_MESSAGE = 0x0500;
// Window message of a button click (the buttons' own channel).
constexpr uint32_t WM_BUTTON_CLICKED = 0x17F7;

// Ids of the toolkit; each belongs to its sender (wParam and lParam as that sender defines).
constexpr int32_t SM_BUTTON_CLICKED = 1;
constexpr int32_t SM_ROW_TOGGLED = 2;
constexpr int32_t SM_SELECTION_CHANGED = 3;
constexpr int32_t SM_TREE_BACK = 4;
constexpr int32_t SM_PROPERTY_CHANGED = 5;
constexpr int32_t SM_SCROLL_LINE_UP = 6;
constexpr int32_t SM_SCROLL_LINE_DOWN = 7;
constexpr int32_t SM_SCROLLED = 8;
constexpr int32_t SM_EDIT_CHANGED = 13;
constexpr int32_t SM_VALUE_CHANGED = 14;
constexpr int32_t SM_PATH_CHILD_CHOSEN = 91;
constexpr int32_t SM_PATH_SEGMENT_HOVERED = 92;
constexpr int32_t SM_PICVIEW_NOTIFY = 98;
constexpr int32_t SM_ROW_DBLCLK = 99;
constexpr int32_t SM_CHECK_CHANGED = 100;
constexpr int32_t SM_RANGE_CHANGED = 102;
// Render window -> old focus (wParam 0) and new focus (wParam 1); sender = the new focus.
constexpr int32_t SM_FOCUS_CHANGED = 300;
// Repaint a subtree: each message sprite re-posts it to its message-sprite children.
constexpr int32_t SM_REDRAW_ALL = 20000;

// Tab frame -> parent after a switch: wParam the new index, lParam the page.
constexpr int32_t SM_TAB_CHANGED = 12;
// List sprite -> parent (wParam the item index or -1, lParam the item); hover to itself.
constexpr int32_t SM_ITEM_CLICKED = 93;
constexpr int32_t SM_ITEM_ACTIVATED = 94;
constexpr int32_t SM_ITEM_HOVER = 95;
// Panel -> parent: wParam the item id. Clicked: lParam x + y * 65536 inside the item.
// Pressed: lParam the item, or 0 when the press ended by losing the capture.
constexpr int32_t SM_PANEL_ITEM_CLICKED = 96;
constexpr int32_t SM_PANEL_ITEM_PRESSED = 97;
constexpr int32_t SM_DIALOG_TIMER = 101;
constexpr int32_t SM_PANEL_ITEM_DBLCLK = 103;
// Two owners share 10003: the edit view's note to itself and the proportion bar's message.
constexpr int32_t SM_REFRESH_PANELS = 10003;
constexpr int32_t SM_BLENDER_CHANGED = 10003;
constexpr int32_t SM_CURVE_CHANGED = 10005;
constexpr int32_t SM_KEY_COLOR_PICKED = 10133;

// Queues a message for |target| on the render window it was created with. Safe from any
// thread: the target is looked up by address in the live-object registry and never touched.
// 1 when queued; 0 when the target is not a living created sprite or memory ran out.
int PostSpriteMessage(CSprite* target, int32_t id, uint64_t wParam, int64_t lParam,
                      CSprite* sender);
