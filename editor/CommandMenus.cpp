/*
 * Turns constant row tables into live menus. BuildCommandMenu empties the target, picks the table
 * for the requested kind and passes it to AppendRows, which translates labels, attaches icons,
 * tips and sub-menus, and disables rows whose rule fails. The application menu is the exception,
 * built by hand from the language and skin settings. BuildEditorMenuBar repeats this for each
 * entry of the bar and then opens it. Rules and check marks are evaluated while building, so a
 * menu shows the state of that moment and must be rebuilt to follow a change.
 */
#include "editor/CommandMenus.h"

#include <algorithm>

#include "app/AppData.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/MenuIcons.h"
#include "app/QuorvaneDlg.h"
#include "core/Clipboard.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"
#include "editor/AdjustPage.h"
#include "editor/EditPage.h"
#include "platform/Text.h"
#include "ui/controls/Menu.h"
#include "ui/host/SpriteHost.h"

namespace {

// When an item is enabled.
enum Rule : uint8_t { kAlways, kOneLayer, kCanUndo, kCanRedo, kHasAutomatable, kCanPaste };

// One row of a menu table. A row without id and label is a separator; a row with a label and
// |sub| >= 0 is the entry of that sub-menu.
struct Row {
  // Zero for separators and sub-menu entries. Tips and disabling are addressed by id, so
  // AppendRows skips both for such rows.
  int32_t id;
  // A string key, not the shown text; TextOf translates it.
  const char16_t* label;
  const char16_t* letter = nullptr;
  // A number for g_menuIcons; 0 means no icon.
  int icon = 0;
  const char16_t* tip = nullptr;  // a key, or " " for a tip that is only its picture
  // A bare file name that TipPicturePath completes.
  const char16_t* picture = nullptr;
  Rule rule = kAlways;
  // An index into the sub-menu array given to AppendRows, not into the panel's whole array.
  int sub = -1;
  const char16_t* shortcut = nullptr;  // a letter after "Ctrl+", or "Del"
};

constexpr Row kSeparator{0, nullptr};

// Rows are filled by position, so one that needs only a rule must still spell out letter, icon,
// tip and picture before it. A field added in the middle of Row would shift every table.
const Row kTransform[] = {
    {CMD_ROTATE_RIGHT, u"menuRotateRight", u"R"},
    {CMD_ROTATE_LEFT, u"menuRotateLeft", u"L"},
    {CMD_FLIP_H, u"menuFlipH", u"H"},
    {CMD_FLIP_V, u"menuFlipV", u"V"},
    {CMD_ROTATE_FREE, u"menuRotateFree", nullptr, 0, nullptr, nullptr, kOneLayer},
    kSeparator,
    {CMD_BARREL, u"menuBarrel", nullptr, 1, nullptr, nullptr, kOneLayer},
    {CMD_CROP, u"menuCrop", u"T", 5},
    {CMD_FREE_CROP, u"menuFreeCrop", nullptr, 2, u"mtipFreeCrop", u"freecrop.jpg", kOneLayer},
    {CMD_SHAPE, u"menuShape", nullptr, 4, u"mtipShape", u"changeshape.jpg"},
    kSeparator,
    {CMD_IMAGE_SIZE, u"menuImageSize", u"S", 3},
    {CMD_CANVAS_SIZE, u"menuExtendCavas", u"C"},
    {CMD_CONTENT_RESIZE, u"menuContentResize", nullptr, 0, u"mtipCAR", u"contentaware.jpg", kOneLayer},
};

const Row kExposure[] = {
    {CMD_AUTO_LEVEL, u"menuExAutoLevel", u"L", 6, u"mtipautolevelgamma"},
    {CMD_AUTO_CONTRAST, u"menuExAutoContrast", u"C", 7, u"mtipautocontrastgamma"},
    {CMD_AUTO_LEVEL_16, u"menuExAutoLevel16", nullptr, 6, u"mtipautolevel"},
    {CMD_AUTO_CONTRAST_16, u"menuExAutoContrast16", nullptr, 7, u"mtipautocontrast"},
    kSeparator,
    {CMD_SPOT_METERING, u"menuExSpot", u"M", 9},
    {CMD_VISUAL_EXPOSURE, u"menuExVisual", u"V", 8},
    kSeparator,
    {CMD_BRIGHTNESS_CONTRAST, u"menuExBricon"},
    {CMD_THRESHOLD, u"menuExBW", nullptr, 0, u"mtipBW"},
    {CMD_ENHANCE_DYNAMIC, u"menuEnhanceDynamic", nullptr, 0, u"mtipEnhanceDynamic", u"dynamicrange.jpg"},
    kSeparator,
    {CMD_FILM, u"menuFilm", u"F", 10, u"mtipPhotoAdjust"},
    {CMD_CURVE, u"menuExCurve", u"P", 11, u"mtipCurve"},
};

const Row kColor[] = {
    {CMD_AUTO_COLOR, u"menuColorAuto", u"A"},
    {CMD_CLICK_WB, u"menuColorClick", u"C", 9, u"mtipWB"},
    {CMD_VISUAL_COLOR, u"menuColorVisual", u"V", 8},
    {CMD_COLOR_ENHANCE, u"menuColorEnhance", nullptr, 0, u"mtipVivid"},
    kSeparator,
    {CMD_COLOR_ADJUST, u"menuColorAdjust", nullptr, 0, u"mtipAdjustColor"},
    {CMD_COLOR_MIX, u"menuColorMix", nullptr, 0, u"mtipColorMixer"},
    kSeparator,
    {CMD_FILM, u"menuFilm", u"F", 10, u"mtipPhotoAdjust"},
    {CMD_HSB_CURVE, u"menuColorCurve", u"H", 12, u"mtipHSBCurve", u"hsbcurve.jpg"},
    {CMD_TONE, u"menuColorTone", u"T", 13, u"mtipTone", u"tonemaker.jpg"},
};

// The sub numbers 0, 1 and 2 must match the order in which BuildCommandMenu refills sharpen, blur
// and style.
const Row kEnhancement[] = {
    {CMD_NOISE_REDUCTION, u"menuNoiseReduction", u"N", 14, u"mtipNR", u"nr.jpg"},
    {CMD_JPEG_REPAIR, u"menuJpeg", u"J", 0, u"mtipJpeg", u"jpegdeblock.jpg"},
    {CMD_SMART_ERASE, u"menuSmartErase", u"R", 20, u"mtipSmartErase", u"smarterase.jpg"},
    {CMD_DEFOG, u"menuDefog", nullptr, 18, u"mtipDefog", u"defog.jpg"},
    {CMD_ENHANCE_DYNAMIC, u"menuEnhanceDynamic", nullptr, 0, u"mtipEnhanceDynamic", u"dynamicrange.jpg"},
    {CMD_PURPLE_FRINGE, u"menuAntipurple", nullptr, 0, u"mtipPurple"},
    {CMD_DESCREEN, u"menuDescreen", nullptr, 0, u"mtipdescreen"},
    kSeparator,
    {CMD_SKIN_CLEAN, u"menuDBSkin", u"S", 15, u"mtipCleanskin", u"skinopt.jpg"},
    {CMD_SHAPE, u"menuDBShape", nullptr, 0, u"mtipShape", u"changeshape.jpg"},
    {CMD_REPAIR_TOOL, u"menuDBClear", nullptr, 0, u" ", u"skinoptbrush.jpg"},
    {CMD_REDEYE_TOOL, u"menuDBRedeye"},
    kSeparator,
    {0, u"menuShapen", u"P", 0, nullptr, nullptr, kAlways, 0},
    {0, u"menuBlur", u"B", 0, nullptr, nullptr, kAlways, 1},
    {0, u"menuStyle", u"Y", 0, nullptr, nullptr, kAlways, 2},
    kSeparator,
    {CMD_STARLIGHT, u"menuStarlight", nullptr, 16, u" ", u"starlight.jpg"},
    {CMD_GRADIENT, u"menuGradient", nullptr, 17, u" ", u"gradient.jpg"},
    {CMD_DIFFUSE, u"menuDiffuse", nullptr, 21, u" ", u"diffuse.jpg"},
    kSeparator,
    {CMD_INSTANT_FILTERS, u"menuFilters", nullptr, 19},
};

const Row kSharpen[] = {
    {CMD_SHARPEN, u"menuShapen", nullptr, 0, u"mtipSharpen"},
    {CMD_EDGE_SHRINK, u"menuEdgeShrink", nullptr, 0, u"mtipSharpenEdge"},
    {CMD_SHARPEN_TEXTURE, u"menuShapenTexture", nullptr, 0, u"mtipSharpenTexture"},
    {CMD_SHARPEN_DIALOG, u"menuAdvSharpen", u"P"},
    kSeparator,
    {CMD_DEBLUR, u"menuDeblur", nullptr, 0, u"mtipDeblur"},
};

const Row kBlur[] = {
    {CMD_BLUR, u"menuBlur", nullptr, 0, u"mtipblur"},
    {CMD_BLUR_DIALOG, u"menuAdvBlur", u"B", 0, u"mtipGaussBlur"},
    {CMD_LENS_BLUR, u"menuLensBlur", u"L", 0, u"mtipLensBlur"},
};

const Row kStyle[] = {
    {CMD_ADD_NOISE, u"menuaddsomething"},
    {CMD_SKETCH, u"menupaintstyle"},
};

// Kept apart from kSelectionMore because this row is offered even when nothing is selected.
const Row kSelectionAll[] = {
    {CMD_SELECT_ALL, u"menuSelAll", u"A", 0, nullptr, nullptr, kAlways, -1, u"A"},
};

// Appended after kSelectionAll in the same menu, and only while the document has a selection. Its
// modify entry uses sub 0 of the array the caller passes.
const Row kSelectionMore[] = {
    {CMD_SELECT_NONE, u"menuSelNone", u"N", 0, nullptr, nullptr, kAlways, -1, u"D"},
    {CMD_SELECT_INVERSE, u"menuSelInverse", u"I", 0, nullptr, nullptr, kAlways, -1, u"I"},
    kSeparator,
    {0, u"munuSelModify", u"M", 0, nullptr, nullptr, kAlways, 0},
    {CMD_SELECT_FEATHER, u"selfeather", u"F"},
    {CMD_SELECT_DELETE, u"menudelSel", u"R", 0, nullptr, nullptr, kAlways, -1, u"Del"},
    {CMD_SELECT_INPAINT, u"selinpaint"},
    {CMD_SELECT_MAGNET, u"menuselmagnet"},
    kSeparator,
    {CMD_COPY, u"menuCopy"},
    {CMD_SELECT_TO_MASK, u"sel2mask"},
};

const Row kModify[] = {
    {CMD_SELECT_EXPAND, u"menuSelExpand", u"E"},
    {CMD_SELECT_SHRINK, u"menuSelShrink", u"S"},
    {CMD_SELECT_EDGE, u"menuSelEdge", u"D"},
};

const Row kFile[] = {
    {CMD_SAVE, u"menuSave", u"S", 24},
    {CMD_PRINT, u"menuPrint", u"P", 25},
};

// Undo, redo and apply-on-others depend on the current window's journal, paste on the clipboard;
// the document passed to the builder plays no part in them.
const Row kEdit[] = {
    {CMD_UNDO, u"menuUndo", u"U", 26, nullptr, nullptr, kCanUndo},
    {CMD_REDO, u"menuRedo", u"R", 27, nullptr, nullptr, kCanRedo},
    {CMD_APPLY_ON_OTHERS, u"menuApplyonothers", nullptr, 28, nullptr, nullptr, kHasAutomatable},
    kSeparator,
    {CMD_COPY, u"menuCopy"},
    {CMD_PASTE, u"menuPaste", nullptr, 0, nullptr, nullptr, kCanPaste},
};

// Layer blend modes 3 and 4 are not offered.
const Row kBlendModes[] = {
    {CMD_BLEND_NORMAL, u"bmnormal"},
    {CMD_BLEND_NORMAL + 1, u"bmdarken", nullptr, 0, u"mtipDarken"},
    {CMD_BLEND_NORMAL + 2, u"bmlighten", nullptr, 0, u"mtipLighten"},
    {CMD_BLEND_NORMAL + 5, u"bmmul", nullptr, 0, u"mtipMul"},
    {CMD_BLEND_NORMAL + 6, u"bmscreen", nullptr, 0, u"mtipScreen"},
    {CMD_BLEND_NORMAL + 7, u"bmoverlay", nullptr, 0, u"mtipOverlay"},
    {CMD_BLEND_NORMAL + 8, u"bmhardlight", nullptr, 0, u"mtipHard"},
    {CMD_BLEND_NORMAL + 9, u"bmsoftlight", nullptr, 0, u"mtipSoft"},
    {CMD_BLEND_NORMAL + 10, u"bmdif", nullptr, 0, u"mtipdif"},
};

const Row kMasking[] = {
    {CMD_MASK_INOUT, u"maskInout"},
    {CMD_MASK_CHROMAKEY, u"maskBlue"},
    kSeparator,
    {CMD_LAYER_LOAD, u"menuloadlayer"},
    {CMD_CHANGE_BASE, u"changebase"},
    {CMD_LAYER_DUPLICATE, u"menuduplayer"},
};

const char16_t* TextOf(const char16_t* key) {
  const char16_t* text = LookupString(key);
  // A missing translation shows its key, so the callers never get null for a non-null key.
  return text ? text : key;
}

HistoryJournal* CurrentJournal() {
  // The cast gives null when the current host is absent or is another kind of window; the journal
  // rules then fail and their items are disabled.
  auto* dlg = dynamic_cast<CQuorvaneDlg*>(CurrentWindowHost());
  return dlg ? dlg->GetCurrentHistory() : nullptr;
}

bool RuleHolds(Rule rule, const CQWDoc* doc) {
  switch (rule) {
    case kAlways: return true;
    // The layer count must be exactly one, but having no document counts as passing.
    case kOneLayer: return !doc || doc->LayerCount() == 1;
    case kCanUndo: {
      const HistoryJournal* j = CurrentJournal();
      // At step 0 there is no earlier step to go back to.
      return j && j->currentStep > 0;
    }
    case kCanRedo: {
      const HistoryJournal* j = CurrentJournal();
      // With three steps, redo is possible at step 1 (2 < 3) but not at step 2 (3 < 3). The test
      // for a negative step is needed because -1 would wrap to 0 after the cast and the addition,
      // and would wrongly enable redo.
      return j && j->currentStep >= 0 && (size_t)j->currentStep + 1 < j->steps.size();
    }
    case kHasAutomatable: {
      const HistoryJournal* j = CurrentJournal();
      // Looks at the whole journal, including steps past the current one that have been undone.
      return j && std::any_of(j->steps.begin(), j->steps.end(), [](const HistoryStep& s) { return s.automatable; });
    }
    case kCanPaste:
      // One of the three formats with a non-zero size is enough: either bitmap form or a list of
      // files.
      return GetClipboardDataSize(CF_DIB) || GetClipboardDataSize(CF_DIBV5) || GetClipboardDataSize(CF_HDROP);
  }
  return true;
}

// The table's length is deduced from the array reference, so a table can grow without a count to
// update; passing a plain pointer would not compile.
template <size_t N>
void AppendRows(CSMenu& menu, const Row (&rows)[N], CSMenu* subs[], const CQWDoc* doc) {
  for (const Row& row : rows) {
    if (!row.id && !row.label) {
      menu.AppendItem(nullptr, 0, u"");
      continue;
    }
    // Without an array the entry is still appended, just with no sub-menu under it.
    CSMenu* sub = row.sub >= 0 && subs ? subs[row.sub] : nullptr;
    std::u16string shortcut;
    // A second character tells a key name from a letter: "Del" is looked up as a whole, while "A"
    // becomes the translated Ctrl text followed by +A.
    if (row.shortcut) shortcut = row.shortcut[1] ? std::u16string(TextOf(row.shortcut)) : CtrlShortcutText(row.shortcut[0]);
    // A new item's index is at least the old count. With 5 items, 5 is new, while a lower result
    // must not be decorated, or the icon and tip would land on an earlier item.
    const int before = menu.ItemCount();
    const int index = menu.AppendItem(row.letter, row.id, TextOf(row.label), nullptr,
                                      shortcut.empty() ? nullptr : shortcut.c_str(), 0, sub);
    if (index < before) continue;  // out of memory, or a duplicate
    MenuItem* item = menu.Item(index);
    if (!item) continue;
    if (row.icon > 0) item->callerPicture = g_menuIcons.Get(row.icon);
    if (row.id && (row.tip || row.picture)) {
      // Held in a local so that the pointer from c_str stays valid through the SetItemTip call.
      const std::u16string path = row.picture ? TipPicturePath(row.picture) : std::u16string();
      // A single space stands for a tip with no text and bypasses translation; a row with a
      // picture but no tip key gets the same space.
      const char16_t* tip = !row.tip ? u" " : row.tip[0] == u' ' ? u" " : TextOf(row.tip);
      menu.SetItemTip(row.id, tip, row.picture ? path.c_str() : nullptr);
    }
    // Rows are only ever disabled here, so the new item's own default supplies the enabled state.
    if (row.id && !RuleHolds(row.rule, doc)) menu.EnableItem(row.id, 0);
  }
}

// Empties a menu, closing it first when it is open (closing alone leaves a hidden menu's
// items in place).
void Empty(CSMenu& menu) {
  menu.Close(0);
  menu.Destroy(0);
}

void AppendApplication(CSMenu& menu) {
  menu.AppendItem(u"H", CMD_HELP, TextOf(u"menuHelp"));
  menu.AppendItem(nullptr, 0, u"");
  menu.AppendItem(nullptr, CMD_LANGUAGE_DEFAULT, TextOf(u"defaultLang"));
  // An empty stored name means the default language, which is why it decides the first check mark.
  const std::u16string_view chosen = FixedText(AppData.languageName, 256);
  menu.CheckItem(CMD_LANGUAGE_DEFAULT, chosen.empty());
  for (size_t n = 0; n < AppData.languages.size(); ++n) {
    const std::u16string_view name = FixedText(AppData.languages[n].name, 256);
    // Ids run in list order, so id minus CMD_LANGUAGE_FIRST is the index into AppData.languages:
    // the third language gets CMD_LANGUAGE_FIRST + 2.
    const int32_t id = CMD_LANGUAGE_FIRST + (int32_t)n;
    // The view carries a length and need not end in a null, so it is copied to get a terminated
    // label.
    const std::u16string label(name);
    menu.AppendItem(nullptr, id, label.c_str());
    // Letter case is ignored. A chosen name that matches no listed language leaves all the
    // language items unchecked, the default included.
    menu.CheckItem(id, !chosen.empty() && platform::EqualsNoCase(name, chosen));
  }
  menu.AppendItem(nullptr, 0, u"");
  const std::u16string_view skin = FixedText(AppData.skinName, 64);
  menu.AppendItem(nullptr, CMD_SKIN_DEFAULT, TextOf(u"menuDark"));
  menu.SetItemTip(CMD_SKIN_DEFAULT, TextOf(u"menuDarkTip"), nullptr);
  menu.CheckItem(CMD_SKIN_DEFAULT, skin.empty());
  menu.AppendItem(nullptr, CMD_SKIN_BRIGHT, TextOf(u"menuBright"));
  // Compared exactly, unlike the language; a skin name that is neither empty nor "bright" checks
  // neither item.
  menu.CheckItem(CMD_SKIN_BRIGHT, skin == u"bright");
  menu.AppendItem(nullptr, 0, u"");
  menu.AppendItem(u"S", CMD_SETTINGS, TextOf(u"menuSettings"));
  menu.AppendItem(u"A", CMD_ABOUT, TextOf(u"menuAbout"));
}

}  // namespace

std::u16string TipPicturePath(const char16_t* name) {
  // No separator is added before "tips/", so the stored folder has to end with one. A null name
  // gives the tips folder itself.
  return std::u16string(FixedText(AppData.programFolder, 1024)) + u"tips/" + (name ? name : u"");
}

std::u16string CtrlShortcutText(char16_t letter) { return platform::FormatText(u"%s+%c", TextOf(u"Ctrl"), letter); }

void BuildCommandMenu(CSMenu& menu, int32_t kind, CSMenu* subMenus[3], CQWDoc* doc) {
  Empty(menu);
  // Takes the table as a generic reference to keep its array type, which AppendRows needs to
  // deduce the length.
  auto refill = [&](int index, const auto& rows) {
    if (!subMenus || !subMenus[index]) return;
    // Sub-menus outlive a single build, so without this each rebuild would start from the previous
    // items.
    Empty(*subMenus[index]);
    AppendRows(*subMenus[index], rows, nullptr, doc);
  };
  switch (kind) {
    case kMenuTransform: AppendRows(menu, kTransform, nullptr, doc); break;
    case kMenuExposure: AppendRows(menu, kExposure, nullptr, doc); break;
    case kMenuColor: AppendRows(menu, kColor, nullptr, doc); break;
    case kMenuEnhancement:
      // The sub-menus are refilled before the parent rows that hang them are appended.
      refill(0, kSharpen);
      refill(1, kBlur);
      refill(2, kStyle);
      AppendRows(menu, kEnhancement, subMenus, doc);
      break;
    case kMenuSelection:
      AppendRows(menu, kSelectionAll, nullptr, doc);
      // Without a document or a selection the menu ends after "select all", and the modify
      // sub-menu is not touched.
      if (doc && !doc->selection.IsEmpty()) {
        refill(0, kModify);
        AppendRows(menu, kSelectionMore, subMenus, doc);
      }
      break;
    case kMenuApplication: AppendApplication(menu); break;
    case kMenuFile: AppendRows(menu, kFile, nullptr, doc); break;
    case kMenuEdit: AppendRows(menu, kEdit, nullptr, doc); break;
    case kMenuBlendMode: AppendRows(menu, kBlendModes, nullptr, doc); break;
    case kMenuMasking: AppendRows(menu, kMasking, nullptr, doc); break;
    default: break;
  }
}

void BuildEditorMenuBar(CSAdjustPage& panel) {
  CSMenu& bar = panel.m_menu;
  Empty(bar);
  CSEditPage* page = panel.m_pEditPage;
  CQWDoc* doc = page ? &page->m_doc : nullptr;
  // Sub-menus 0-3 hang under the enhancement and selection menus; 4 on are the bar's own.
  CSMenu** subs = panel.m_subMenus;
  // Entries take sub-menus in call order: file gets 4, edit 5, and so on to selection at 12. The
  // panel's array therefore needs 13 valid menus, and one more entry call needs one more.
  int next = 4;
  auto entry = [&](const char16_t* label, int32_t kind, CSMenu* nested[]) {
    CSMenu* sub = subs[next++];
    BuildCommandMenu(*sub, kind, nested, doc);
    // The menu kind doubles as the item's id, so on the bar kinds and command ids share one range
    // and must not collide.
    bar.AppendItem(nullptr, kind, TextOf(label), nullptr, nullptr, 0, sub);
  };
  auto command = [&](const char16_t* letter, int32_t id, const char16_t* label, int icon) {
    const int index = bar.AppendItem(letter, id, TextOf(label));
    if (MenuItem* item = bar.Item(index); item && icon > 0) item->callerPicture = g_menuIcons.Get(icon);
  };
  entry(u"menuFile", kMenuFile, nullptr);
  entry(u"menuEdit", kMenuEdit, nullptr);
  entry(u"albumsysmenu", kMenuApplication, nullptr);
  bar.AppendItem(nullptr, 0, u"");
  command(nullptr, CMD_WIZARD, u"menuWizard", 22);
  entry(u"masking", kMenuMasking, nullptr);
  entry(u"menuTransform", kMenuTransform, nullptr);
  entry(u"menuExposure", kMenuExposure, nullptr);
  entry(u"menuColor", kMenuColor, nullptr);
  entry(u"menuEnhancement", kMenuEnhancement, subs);
  // Shifted by three so that the modify row's sub 0 lands on the panel's sub-menu 3 and leaves the
  // enhancement menu's 0 to 2 alone.
  entry(u"menuSelection", kMenuSelection, subs + 3);
  command(nullptr, CMD_PHOTO_PROPERTY, u"Photo Property", 23);
  bar.AppendItem(nullptr, 0, u"");
  command(u"C", CMD_CLOSE_PAGE, u"menuClose", 0);
  PanelItem* button = panel.m_panel.FindItem(kAdjustMenuButton);
  CWindowHost* host = WindowHostOf(&panel);
  // Checked only after filling: without a button, host or page the bar is complete but does not
  // open.
  if (!button || !host || !page) return;
  // The button's rectangle is in panel coordinates and the host wants window coordinates, hence
  // the conversion.
  host->TrackPopupMenu(&bar, panel.m_panel.ClientToWindowPoint(POINT{button->rect.right, button->rect.top}), 1, 1,
                       page);
}
