// The editor's menus, built from its command table: one menu per EditorMenuKind, and the menu
// bar of the command panel's "menu" button.
#pragma once
#include <cstdint>
#include <string>

#include "editor/EditorCommands.h"

class CSMenu;
class CQWDoc;
class CSAdjustPage;

// Empties |menu| and appends the items of |kind| (any other kind leaves it empty). Kinds 4
// (sharpen, blur, style) and 6 (modify) refill |subMenus| and hang them under |menu|; the
// others do not read it. |doc| decides the one-layer rule of kind 1 (none: all enabled) and
// whether kind 6 offers more than "select all" (none: it does not). Kind 21 reads the current
// editor page's journal and the clipboard, kind 7 the language list and the chosen language
// and skin.
void BuildCommandMenu(CSMenu& menu, int32_t kind, CSMenu* subMenus[3], CQWDoc* doc);

// Fills the panel's command menu as the menu bar, each entry a menu of its own, and opens it
// at the top-right corner of the panel's "menu" button; the choice goes to the editor page.
void BuildEditorMenuBar(CSAdjustPage& panel);

// <program folder>/tips/<name>: a tip picture.
std::u16string TipPicturePath(const char16_t* name);
// The shortcut text "Ctrl+<letter>" in the current language.
std::u16string CtrlShortcutText(char16_t letter);
