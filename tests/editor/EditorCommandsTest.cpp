// The editor's menus built from the command table, the command panel, and the page's dispatch
// of every command id.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "EditorTestSupport.h"
#include "app/AppData.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/MenuIcons.h"
#include "app/Registry.h"
#include "platform/KeyCodes.h"
#include "core/Clipboard.h"
#include "dialogs/FilterBlendDlg.h"
#include "editor/AdjustPage.h"
#include "editor/CommandMenus.h"
#include "editor/EditPageDispatch.h"
#include "editor/EditorCommands.h"
#include "platform/Clipboard.h"
#include "platform/Text.h"
#include "ui/dialogs/DialogSprite.h"

namespace {

// The main window as the dispatch sees it: every call is written down.
class RecordingShell : public EditorShell {
 public:
  // The overrides do nothing but append a short text, so a test can compare the whole sequence of
  // calls, including that there were none.
  void ClosePage(CSEditPage*) override { calls.push_back(u"close"); }
  void ShowAbout() override { calls.push_back(u"about"); }
  void OpenHelp() override { calls.push_back(u"help"); }
  void ShowSettingsDialog() override { calls.push_back(u"settings"); }
  // A null name is written as "(none)", which keeps it apart from an empty name; the default skin
  // is requested with null.
  void SetSkin(const char16_t* name) override { calls.push_back(u"skin:" + std::u16string(name ? name : u"(none)")); }
  // The name goes straight into a string, so it must not be null. The default language arrives as
  // an empty name and is recorded as "language:".
  void ChangeLanguage(const char16_t* name) override { calls.push_back(u"language:" + std::u16string(name)); }
  // The type becomes part of the recorded text, while picture, action and path are kept from the
  // latest call only. A null path is stored as an empty string.
  void CreateMaskPage(const ImageBGRA16* picture, int32_t type, int32_t action, const char16_t* path) override {
    calls.push_back(u"mask:" + platform::FromUtf8(std::to_string(type)));
    maskPicture = picture;
    maskAction = action;
    maskPath = path ? path : u"";
  }
  void RefreshCurrentEditPage() override { calls.push_back(u"refresh"); }

  std::vector<std::u16string> calls;
  // Not owned and never read through: tests compare the address to see that the layer's own pixels
  // were handed over.
  const ImageBGRA16* maskPicture = nullptr;
  int32_t maskAction = 0;
  std::u16string maskPath;
};

// A tool that keeps the menu commands the view hands it.
class CommandTool : public RecordingTool {
 public:
  // Other messages are dropped here and do not reach the base class. The command id travels in
  // wParam.
  void OnNotify(const SpriteMessage& msg) override {
    if (msg.id == SM_MENU_COMMAND) commands.push_back((int32_t)msg.wParam);
  }
  std::vector<int32_t> commands;
};

// One expected menu row. The null key alone marks a separator; a row with id 0 and a key is the
// head of a sub-menu, such as the sharpen row of the enhancement menu.
struct Expected {
  int32_t id;
  const char16_t* key;  // null with id 0: a separator
  const char16_t* letter = nullptr;
  int icon = 0;
};

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Falls back to the key itself when the lookup finds nothing, so a label without a translation is
// expected to show its key.
const char16_t* Text(const char16_t* key) {
  const char16_t* t = LookupString(key);
  return t ? t : key;
}

}  // namespace

// Fixture with one menu and three sub-menus that are refilled by each Build call. The language
// list, language name and skin name are global, so they are saved at set-up and put back
// afterwards.
class EditorCommandsTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    // A skip or return inside the base set-up leaves only that function, so the derived part has
    // to test for it before it uses the window.
    if (IsSkipped()) return;
    // Tip pictures are looked up under the program folder, so the link must stand before the first
    // menu with tips is built.
    std::filesystem::create_directory_symlink(QV_BIN_DIR "/tips", env.Path8("prog/tips"));
    Open();
    // The icon strip has to be loaded before menus are built, because ExpectItems compares item
    // pictures with the addresses that g_menuIcons returns.
    ASSERT_TRUE(g_menuIcons.LoadStrip((std::u16string(FixedText(AppResources.skinFolder, 512)) + u"menuicon.png").c_str(), 16));
    for (CSMenu* m : {&menu, &subs[0], &subs[1], &subs[2]})
      ASSERT_TRUE(m->Create(nullptr, dlg.get(), 900, RECT{0, 0, 100, 100}, kMenuZOrder));
    savedLanguages = AppData.languages;
    std::memcpy(savedLanguage, AppData.languageName, sizeof savedLanguage);
    std::memcpy(savedSkin, AppData.skinName, sizeof savedSkin);
  }
  // After the reset the references menu and subs point into a destroyed object, so nothing later
  // in this method may use them. The base tear-down comes last because it ends what the menus and
  // icons were used with.
  void TearDown() override {
    // The menus go before the window they were made on.
    menus.reset();
    g_menuIcons.Free();
    AppData.languages = savedLanguages;
    std::memcpy(AppData.languageName, savedLanguage, sizeof savedLanguage);
    std::memcpy(AppData.skinName, savedSkin, sizeof savedSkin);
    EditorTest::TearDown();
  }
  // Fills the shared menu for a kind and offers it the three sub-menus for nested entries. The
  // document may be null. Building replaces the previous contents, so pointers to items from an
  // earlier call must not be kept.
  void Build(int32_t kind, CQWDoc* doc) {
    CSMenu* s[3] = {&subs[0], &subs[1], &subs[2]};
    BuildCommandMenu(menu, kind, s, doc);
  }
  // Works for rows with an id of their own. The sub-menu heads of the enhancement and selection
  // menus have id 0, so tests reach those by row number.
  MenuItem* ItemOf(CSMenu& m, int32_t id) { return m.Item(m.FindItem(nullptr, id)); }
  MenuItem* ItemOf(int32_t id) { return ItemOf(menu, id); }
  // Compares a menu row by row. The count is asserted first so that the row index stays valid; a
  // failed assertion leaves this helper but not the calling test.
  void ExpectItems(CSMenu& m, const std::vector<Expected>& expected, const char* what) {
    ASSERT_EQ(m.ItemCount(), (int)expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
      const MenuItem* item = m.Item((int)i);
      const Expected& e = expected[i];
      SCOPED_TRACE(std::string(what) + " row " + std::to_string(i));
      if (!e.key) {
        // Nothing else is compared for a separator, so the 0 given as its id is only a filler.
        EXPECT_TRUE(item->separator);
        continue;
      }
      EXPECT_FALSE(item->separator);
      EXPECT_EQ(item->commandId, e.id);
      EXPECT_EQ(std::u16string(item->label), Text(e.key));
      EXPECT_EQ(std::u16string(item->keyText), e.letter ? e.letter : u"");
      // Pictures are compared by address: the item must use the strip's own icon, and icon 0
      // stands for no picture at all.
      EXPECT_EQ(item->callerPicture, e.icon ? g_menuIcons.Get(e.icon) : nullptr);
    }
  }
  // A page whose dispatch talks to the recording shell.
  CSEditPage* ShellPage(const CQWDoc& doc) {
    // The recorder is put in after the page has opened, so calls made during opening do not appear
    // in its list. The result is null if the page could not be opened.
    CSEditPage* page = OpenDocument(doc);
    if (page) page->m_shell = &shell;
    return page;
  }
  // Calls the page's handler directly, as a menu choice would reach it. What the page does itself
  // is finished on return; what it posts onward needs a Pump.
  void Send(CSEditPage* page, int32_t command) {
    page->OnNotify(SpriteMessage{nullptr, page, SM_MENU_COMMAND, 0, (uint64_t)command, 128});
  }

  // Groups the four menus so that one reset destroys them together.
  struct Menus {
    CSMenu menu, subs[3];
  };
  // Must stay declared before menu and subs: members are initialised in declaration order, and
  // both references are bound to this object.
  std::unique_ptr<Menus> menus = std::make_unique<Menus>();
  CSMenu& menu = menus->menu;
  CSMenu (&subs)[3] = menus->subs;
  RecordingShell shell;
  std::vector<LanguageFileEntry> savedLanguages;
  // The save and restore copy sizeof of these arrays, so their lengths have to match the AppData
  // fields.
  char16_t savedLanguage[256];
  char16_t savedSkin[64];
};

// Compares complete menus, including order and separators, so an added, moved or removed table row
// fails here until the expectation is changed too.
TEST_F(EditorCommandsTest, EachKindHoldsItsItemsInOrder) {
  const Expected sep{0, nullptr};
  const std::map<int32_t, std::vector<Expected>> kinds = {
      {kMenuTransform,
       {{10002, u"menuRotateRight", u"R"}, {10003, u"menuRotateLeft", u"L"}, {10005, u"menuFlipH", u"H"},
        {10006, u"menuFlipV", u"V"}, {10004, u"menuRotateFree"}, sep, {10007, u"menuBarrel", nullptr, 1},
        {10001, u"menuCrop", u"T", 5}, {10008, u"menuFreeCrop", nullptr, 2}, {10012, u"menuShape", nullptr, 4}, sep,
        {10009, u"menuImageSize", u"S", 3}, {10010, u"menuExtendCavas", u"C"}, {10011, u"menuContentResize"}}},
      {kMenuExposure,
       {{11001, u"menuExAutoLevel", u"L", 6}, {11002, u"menuExAutoContrast", u"C", 7},
        {11011, u"menuExAutoLevel16", nullptr, 6}, {11012, u"menuExAutoContrast16", nullptr, 7}, sep,
        {11003, u"menuExSpot", u"M", 9}, {11000, u"menuExVisual", u"V", 8}, sep, {11004, u"menuExBricon"},
        {11006, u"menuExBW"}, {11008, u"menuEnhanceDynamic"}, sep, {11007, u"menuFilm", u"F", 10},
        {11005, u"menuExCurve", u"P", 11}}},
      {kMenuColor,
       {{12001, u"menuColorAuto", u"A"}, {12003, u"menuColorClick", u"C", 9}, {12002, u"menuColorVisual", u"V", 8},
        {12005, u"menuColorEnhance"}, sep, {12008, u"menuColorAdjust"}, {12006, u"menuColorMix"}, sep,
        {11007, u"menuFilm", u"F", 10}, {12004, u"menuColorCurve", u"H", 12}, {12007, u"menuColorTone", u"T", 13}}},
      {kMenuEnhancement,
       {{13001, u"menuNoiseReduction", u"N", 14}, {13022, u"menuJpeg", u"J"}, {13015, u"menuSmartErase", u"R", 20},
        {13016, u"menuDefog", nullptr, 18}, {11008, u"menuEnhanceDynamic"}, {13017, u"menuAntipurple"},
        {13018, u"menuDescreen"}, sep, {13002, u"menuDBSkin", u"S", 15}, {10012, u"menuDBShape"},
        {13003, u"menuDBClear"}, {13014, u"menuDBRedeye"}, sep, {0, u"menuShapen", u"P"}, {0, u"menuBlur", u"B"},
        {0, u"menuStyle", u"Y"}, sep, {13011, u"menuStarlight", nullptr, 16}, {13012, u"menuGradient", nullptr, 17},
        {13010, u"menuDiffuse", nullptr, 21}, sep, {13013, u"menuFilters", nullptr, 19}}},
      {kMenuApplication,
       {{21004, u"menuHelp", u"H"}, sep, {21500, u"defaultLang"}, sep, {21010, u"menuDark"}, {21011, u"menuBright"},
        sep, {21006, u"menuSettings", u"S"}, {21003, u"menuAbout", u"A"}}},
      {kMenuFile, {{20001, u"menuSave", u"S", 24}, {20002, u"menuPrint", u"P", 25}}},
      {kMenuEdit,
       {{22001, u"menuUndo", u"U", 26}, {22002, u"menuRedo", u"R", 27}, {22003, u"menuApplyonothers", nullptr, 28}, sep,
        {22004, u"menuCopy"}, {22005, u"menuPaste"}}},
      {kMenuBlendMode,
       {{23000, u"bmnormal"}, {23001, u"bmdarken"}, {23002, u"bmlighten"}, {23005, u"bmmul"}, {23006, u"bmscreen"},
        {23007, u"bmoverlay"}, {23008, u"bmhardlight"}, {23009, u"bmsoftlight"}, {23010, u"bmdif"}}},
      {kMenuMasking,
       {{23002, u"maskInout"}, {23001, u"maskBlue"}, sep, {23012, u"menuloadlayer"}, {23014, u"changebase"},
        {23013, u"menuduplayer"}}},
  };
  // With no languages listed, the application menu holds just the default language row between its
  // separators, whatever the machine has installed.
  AppData.languages.clear();
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(40, 30));
  for (const auto& [kind, items] : kinds) {
    Build(kind, &doc);
    ExpectItems(menu, items, ("kind " + std::to_string(kind)).c_str());
  }
  // The enhancement menu's three sub-menus hang under it, filled.
  Build(kMenuEnhancement, &doc);
  // The enhancement menu has thirteen rows before them, counting two separators, so its sub-menu
  // heads are rows 13, 14 and 15 for sharpen, blur and style.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(menu.Item(13 + i)->submenu, &subs[i]);
    EXPECT_EQ(subs[i].m_parentMenu, &menu);
  }
  ExpectItems(subs[0],
              {{13004, u"menuShapen"}, {13006, u"menuEdgeShrink"}, {13019, u"menuShapenTexture"},
               {13005, u"menuAdvSharpen", u"P"}, sep, {13021, u"menuDeblur"}},
              "sharpen");
  ExpectItems(subs[1], {{13007, u"menuBlur"}, {13008, u"menuAdvBlur", u"B"}, {13009, u"menuLensBlur", u"L"}}, "blur");
  ExpectItems(subs[2], {{13031, u"menuaddsomething"}, {13032, u"menupaintstyle"}}, "style");
  // Kinds outside the table leave the menu empty, even after a full one.
  for (int32_t kind : {0, 5, 8, 22, 27, -1}) {
    Build(kind, &doc);
    EXPECT_EQ(menu.ItemCount(), 0) << kind;
  }
}

// Samples the tip forms: text with a picture, text alone, and a picture without words.
TEST_F(EditorCommandsTest, TipsCarryTheirTextsAndPictures) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(40, 30));
  struct Tip {
    int32_t kind, id;
    const char16_t* key;  // " ": the picture only
    const char* picture;
  };
  const Tip tips[] = {{kMenuTransform, 10008, u"mtipFreeCrop", "freecrop.jpg"},
                      {kMenuTransform, 10011, u"mtipCAR", "contentaware.jpg"},
                      {kMenuExposure, 11006, u"mtipBW", nullptr},
                      {kMenuColor, 12007, u"mtipTone", "tonemaker.jpg"},
                      {kMenuEnhancement, 13003, u" ", "skinoptbrush.jpg"},
                      {kMenuEnhancement, 13011, u" ", "starlight.jpg"},
                      {kMenuBlendMode, 23001, u"mtipDarken", nullptr},
                      {kMenuApplication, 21010, u"menuDarkTip", nullptr}};
  for (const Tip& t : tips) {
    SCOPED_TRACE(t.id);
    Build(t.kind, &doc);
    MenuItem* item = ItemOf(t.id);
    ASSERT_NE(item, nullptr);
    // The single space is expected literally and is not looked up as a text key.
    EXPECT_EQ(std::u16string(item->tipText), t.key[0] == u' ' ? u" " : Text(t.key));
    // A picture must be present exactly where the row names one. Its name is not compared; the
    // width test below shows that a real picture was loaded.
    EXPECT_EQ(item->tipPicture.IsEmpty(), t.picture == nullptr);
    if (t.picture) {
      EXPECT_GT(item->tipPicture.width, 100);
    }
  }
  // Items without a tip show none.
  Build(kMenuTransform, &doc);
  EXPECT_EQ(ItemOf(10002)->tipText[0], 0);
  // The path is the program folder followed directly by "tips/", which relies on the folder ending
  // in a separator.
  EXPECT_EQ(TipPicturePath(u"nr.jpg"), std::u16string(FixedText(AppData.programFolder, 1024)) + u"tips/nr.jpg");
}

TEST_F(EditorCommandsTest, OneLayerItemsFollowTheLayerCount) {
  const int32_t oneLayer[] = {CMD_ROTATE_FREE, CMD_BARREL, CMD_FREE_CROP, CMD_CONTENT_RESIZE};
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(40, 30));
  CQWDoc twoLayers;
  // A copy, so that the first document keeps its single layer for the other case.
  ASSERT_TRUE(twoLayers.CopyFrom(&doc));
  ImageBGRA16 extra = PatternPicture(10, 10);
  ASSERT_TRUE(twoLayers.AddLayer(&extra, u"Top", -1));
  extra.Free();
  CQWDoc empty;
  struct Case {
    CQWDoc* doc;
    int enabled;
  } cases[] = {{&doc, 1}, {&twoLayers, 0}, {nullptr, 1}, {&empty, 0}};
  // The four items are enabled for exactly one layer and also when there is no document at all; a
  // document with zero or two layers disables them.
  for (const Case& c : cases) {
    Build(kMenuTransform, c.doc);
    for (int32_t id : oneLayer) EXPECT_EQ(ItemOf(id)->enabled, c.enabled) << id;
    // The others stay usable.
    for (int32_t id : {CMD_ROTATE_RIGHT, CMD_CROP, CMD_SHAPE, CMD_IMAGE_SIZE}) EXPECT_EQ(ItemOf(id)->enabled, 1) << id;
  }
}

// The menu has two forms: select all alone, or the full twelve rows once the document holds a
// selection.
TEST_F(EditorCommandsTest, SelectionMenuGrowsWithASelection) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(40, 30));
  // A document without a selection and no document at all must give the same one-row menu.
  for (CQWDoc* d : {&doc, static_cast<CQWDoc*>(nullptr)}) {
    Build(kMenuSelection, d);
    ASSERT_EQ(menu.ItemCount(), 1);
    EXPECT_EQ(menu.Item(0)->commandId, CMD_SELECT_ALL);
    EXPECT_EQ(std::u16string(menu.Item(0)->shortcutText), CtrlShortcutText(u'A'));
  }
  ASSERT_TRUE(doc.selection.Create(40, 30));
  // One non-zero byte in the mask is enough to bring up the full menu.
  doc.selection.data[5] = 255;
  Build(kMenuSelection, &doc);
  const Expected sep{0, nullptr};
  ExpectItems(menu,
              {{16001, u"menuSelAll", u"A"}, {16003, u"menuSelNone", u"N"}, {16002, u"menuSelInverse", u"I"}, sep,
               {0, u"munuSelModify", u"M"}, {16004, u"selfeather", u"F"}, {16009, u"menudelSel", u"R"},
               {16005, u"selinpaint"}, {16011, u"menuselmagnet"}, sep, {22004, u"menuCopy"}, {16010, u"sel2mask"}},
              "selection");
  // Row 4 is the modify head, after three commands and a separator.
  EXPECT_EQ(menu.Item(4)->submenu, &subs[0]);
  ExpectItems(subs[0], {{16006, u"menuSelExpand", u"E"}, {16007, u"menuSelShrink", u"S"}, {16008, u"menuSelEdge", u"D"}},
              "modify");
  // The letter inside the open menu and the shortcut are separate texts: select none shows N as
  // its letter but Ctrl+D as its shortcut.
  EXPECT_EQ(std::u16string(ItemOf(CMD_SELECT_NONE)->shortcutText), CtrlShortcutText(u'D'));
  EXPECT_EQ(std::u16string(ItemOf(CMD_SELECT_DELETE)->shortcutText), Text(u"Del"));
  EXPECT_EQ(CtrlShortcutText(u'I'), std::u16string(Text(u"Ctrl")) + u"+I");
}

TEST_F(EditorCommandsTest, EditMenuFollowsTheCurrentJournalAndTheClipboard) {
  // Installing returns the clipboard that was there before. It is kept and put back at the end so
  // that other tests do not see the contents placed here.
  auto clipboard = InstallClipboard(platform::CreateHeadlessClipboard());
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(40, 30));
  CSEditPage* page = OpenDocument(doc);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->m_history.currentStep, 0);
  // The enabled states are decided while the menu is built, so it is rebuilt for every reading.
  // The order is undo, redo, apply on others, paste.
  auto state = [&] {
    Build(kMenuEdit, &page->m_doc);
    return std::vector<int>{ItemOf(CMD_UNDO)->enabled, ItemOf(CMD_REDO)->enabled, ItemOf(CMD_APPLY_ON_OTHERS)->enabled,
                            ItemOf(CMD_PASTE)->enabled};
  };
  EXPECT_EQ(state(), (std::vector<int>{0, 0, 0, 0}));  // first and last step, nothing replayable
  // The push makes the new step current and last, hence undo without redo. The zeros passed here
  // leave the step not replayable.
  ASSERT_TRUE(page->m_history.Push(kHistoryStructure, 0, u"Not replayable", 0, 0, nullptr, 0));
  EXPECT_EQ(state(), (std::vector<int>{1, 0, 0, 0}));
  ASSERT_TRUE(page->m_history.GoTo(0, 1));
  EXPECT_EQ(state(), (std::vector<int>{0, 1, 0, 0}));
  // Pushing from step 0 makes the new step the last one, so redo goes off again. This step passes
  // 1 and 7 where the first passed zeros, and apply on others becomes usable.
  ASSERT_TRUE(page->m_history.Push(kHistoryStructure, 0, u"Replayable", 1, 7, nullptr, 0));
  EXPECT_EQ(state(), (std::vector<int>{1, 0, 1, 0}));
  // Only a picture or a file list makes paste usable; text does not.
  ASSERT_TRUE(PutClipboardData(CF_UNICODETEXT, u"text", 10));
  EXPECT_EQ(state()[3], 0);
  // A file list ends with two nulls: ten characters of path, the written null and the literal's
  // own terminator make the twelve units passed below.
  const char16_t files[] = u"/tmp/a.jpg\0";
  ASSERT_TRUE(PutClipboardFiles(files, 12, 1));
  EXPECT_EQ(state()[3], 1);
  ImageBGRA8 picture;
  ASSERT_TRUE(picture.Create(4, 4));
  ASSERT_TRUE(PutClipboardImage(picture));
  picture.Free();
  EXPECT_EQ(state()[3], 1);
  InstallClipboard(std::move(clipboard));
}

// Menu and dispatch cover different ranges. The menu gives entry n the id 21501 + n, so entry 99
// becomes 21600, while the dispatch stops at 21599.
TEST_F(EditorCommandsTest, LanguagesAndSkinsAreCheckedAndPastTheRangeIgnored) {
  AppData.languages.resize(100);
  for (size_t n = 0; n < 100; ++n)
    CopyStringCut(AppData.languages[n].name, 256, platform::FromUtf8("Lang" + std::to_string(n)).c_str());
  // Written in lower case on purpose of the comparison: entry 7 is named "Lang7" and must still be
  // found, giving id 21508.
  CopyStringCut(AppData.languageName, 256, u"lang7");
  CopyStringCut(AppData.skinName, 64, u"bright");
  Build(kMenuApplication, nullptr);
  ASSERT_NE(ItemOf(21600), nullptr);  // entry 99
  EXPECT_EQ(std::u16string(ItemOf(21600)->label), u"Lang99");
  // Runs over the default row and all hundred languages, so exactly one of the 101 rows may be
  // checked.
  for (int32_t id = CMD_LANGUAGE_DEFAULT; id <= 21600; ++id) EXPECT_EQ(ItemOf(id)->checked, id == 21508) << id;
  EXPECT_FALSE(ItemOf(CMD_SKIN_DEFAULT)->checked);
  EXPECT_TRUE(ItemOf(CMD_SKIN_BRIGHT)->checked);
  // Empty names stand for the defaults, so both check marks move to the default rows.
  AppData.languageName[0] = 0;
  AppData.skinName[0] = 0;
  Build(kMenuApplication, nullptr);
  EXPECT_TRUE(ItemOf(CMD_LANGUAGE_DEFAULT)->checked);
  EXPECT_FALSE(ItemOf(21508)->checked);
  EXPECT_TRUE(ItemOf(CMD_SKIN_DEFAULT)->checked);
  EXPECT_FALSE(ItemOf(CMD_SKIN_BRIGHT)->checked);

  CQWDoc doc;
  MakeDocument(doc, PatternPicture(40, 30));
  CSEditPage* page = ShellPage(doc);
  ASSERT_NE(page, nullptr);
  // 21600 and 21700 lie outside the dispatched range and leave no call. 21500 sends an empty name,
  // 21501 is entry 0 and 21599 is entry 98.
  for (int32_t id : {21600, 21500, 21501, 21599, 21700}) Send(page, id);
  EXPECT_EQ(shell.calls, (std::vector<std::u16string>{u"language:", u"language:Lang0", u"language:Lang98"}));
  // With a short list the ids past its end do nothing.
  AppData.languages.resize(2);
  shell.calls.clear();
  // 21503 would be entry 2 of a list that now holds two, so it is ignored; 21502 is entry 1, the
  // last valid one.
  Send(page, 21503);
  Send(page, 21502);
  EXPECT_EQ(shell.calls, (std::vector<std::u16string>{u"language:Lang1"}));
}

// Clicks are imitated by sending the notification that the panel sends to its parent, so neither
// mouse nor layout takes part in opening the menus.
TEST_F(EditorCommandsTest, CommandPanelButtonsAndTheirMenus) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(64, 48));
  CSEditPage* page = ShellPage(doc);
  ASSERT_NE(page, nullptr);
  CPanelSprite& panel = page->m_adjustPage.m_panel;
  struct Button {
    int32_t id;
    RECT rect;
  };
  // The menu button is 40 high and the five category buttons follow without gaps, 100 high each:
  // 40 to 140, 140 to 240, and so on to 540.
  const std::vector<Button> normal = {{1001, {25, 0, 150, 40}},    {26, {25, 40, 150, 140}},  {1, {25, 140, 150, 240}},
                                      {2, {25, 240, 150, 340}},    {3, {25, 340, 150, 440}},  {4, {25, 440, 150, 540}}};
  ASSERT_EQ(panel.ItemCount(), normal.size());
  for (size_t i = 0; i < normal.size(); ++i) {
    const PanelItem* item = panel.Item(i);
    EXPECT_EQ(item->id, normal[i].id);
    EXPECT_TRUE(SameRect(item->rect, normal[i].rect)) << item->id;
    EXPECT_FALSE(item->icon.IsEmpty()) << item->id;
  }
  EXPECT_TRUE(panel.FindItem(kAdjustMenuButton)->checked);
  // The panel leaves the strip at the bottom free.
  EXPECT_EQ(panel.Height(), page->m_adjustPage.Height() - kAdjustBottomRoom);

  // A category button ends the tool, fills its menu from the document and opens it for the page.
  shell.calls.clear();
  page->m_adjustPage.OnNotify(SpriteMessage{&panel, &page->m_adjustPage, SM_PANEL_ITEM_CLICKED, 0, kMenuExposure, 0});
  // This one call is the visible sign that the current tool was ended before the menu opened.
  EXPECT_EQ(shell.calls, (std::vector<std::u16string>{u"refresh"}));
  // The same menu object serves the category buttons and the menu bar, so it is closed before the
  // next click refills it.
  CSMenu& m = page->m_adjustPage.m_menu;
  // Row 12 counts the three separators of the exposure menu that come before it.
  EXPECT_EQ(m.FindItem(nullptr, CMD_FILM), 12);
  // The owner receives the chosen command, so it has to be the page and not the panel that opened
  // the menu.
  EXPECT_EQ(m.m_owner.load(), page);
  EXPECT_TRUE(m.m_visible.load());
  m.Close(0);
  // The menu bar: its entries are menus of their own, the commands of the bar itself go to the page.
  page->m_adjustPage.OnNotify(SpriteMessage{&panel, &page->m_adjustPage, SM_PANEL_ITEM_CLICKED, 0, kAdjustMenuButton, 0});
  // Values below 100 are menu kinds and open a menu of their own, zeros are separators, and the
  // larger ids are commands sent directly.
  const int32_t bar[] = {kMenuFile, kMenuEdit, kMenuApplication, 0, CMD_WIZARD, kMenuMasking, kMenuTransform,
                         kMenuExposure, kMenuColor, kMenuEnhancement, kMenuSelection, CMD_PHOTO_PROPERTY, 0,
                         CMD_CLOSE_PAGE};
  ASSERT_EQ(m.ItemCount(), 14);
  // Collects the menus met so far. Two entries sharing one object would both show whatever was
  // filled in last.
  std::vector<const CSMenu*> seen;
  for (int i = 0; i < 14; ++i) {
    const MenuItem* item = m.Item(i);
    EXPECT_EQ(item->commandId, bar[i]) << i;
    const bool isMenu = bar[i] > 0 && bar[i] < 100;
    EXPECT_EQ(item->submenu != nullptr, isMenu) << i;
    if (!item->submenu) continue;
    for (const CSMenu* other : seen) EXPECT_NE(other, item->submenu);
    seen.push_back(item->submenu);
    EXPECT_GT(item->submenu->ItemCount(), 0) << i;
  }
  EXPECT_EQ(std::u16string(m.Item(13)->keyText), u"C");
  EXPECT_EQ(m.Item(4)->callerPicture, g_menuIcons.Get(22));
  // Nested menus of enhancement and selection are not any entry's menu.
  CSMenu* enhancement = m.Item(9)->submenu;
  // The nested menus need their own objects for the same reason: filling a later bar entry would
  // otherwise overwrite them.
  for (int i = 0; i < enhancement->ItemCount(); ++i)
    if (const CSMenu* nested = enhancement->m_items[i]->submenu) {
      for (const CSMenu* other : seen) EXPECT_NE(other, nested);
    }
  EXPECT_EQ(m.m_owner.load(), page);
  m.Close(0);
}

TEST_F(EditorCommandsTest, PlugInPanelHasThreeButtonsFromTheTop) {
  // The start mode has to be set before the document is opened, since the page takes its plug-in
  // state from it while opening.
  dlg->m_startMode = 1;
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(64, 48));
  CSEditPage* page = OpenDocument(doc);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->m_bPluginMode);
  CPanelSprite& panel = page->m_adjustPage.m_panel;
  ASSERT_EQ(panel.ItemCount(), 3u);
  const int32_t ids[] = {kMenuExposure, kMenuColor, kMenuEnhancement};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(panel.Item(i)->id, ids[i]);
    // Without the 40-high menu button the first category starts at 0, so button i covers i * 100
    // to i * 100 + 100; the third reaches from 200 to 300.
    EXPECT_TRUE(SameRect(panel.Item(i)->rect, RECT{25, (int32_t)i * 100, 150, (int32_t)i * 100 + 100}));
  }
}

TEST_F(EditorCommandsTest, DispatchTableMapsEveryId) {
  using A = EditorAction;
  // The full mapping of ids to actions. Ids left out are expected to map to kNone, so a new
  // command has to be entered here as well.
  std::map<int32_t, A> table = {
      {10001, A::kSelectTool}, {10008, A::kSelectTool}, {10012, A::kSelectTool}, {13003, A::kSelectTool},
      {13014, A::kSelectTool}, {10002, A::kRotateFlip}, {10003, A::kRotateFlip}, {10005, A::kRotateFlip},
      {10006, A::kRotateFlip}, {11001, A::kAutoLevel}, {11002, A::kAutoLevel}, {11011, A::kAutoLevel},
      {11012, A::kAutoLevel}, {12001, A::kAutoColor}, {13004, A::kQuickSharpen}, {13006, A::kEdgeShrink},
      {13007, A::kQuickBlur}, {13015, A::kSmartErase}, {13019, A::kTextureSharpen}, {13021, A::kNeuralDeblur},
      {13022, A::kNeuralJpegRepair}, {18001, A::kWizard}, {18002, A::kPhotoProperty}, {20001, A::kSave},
      {20002, A::kPrint}, {21001, A::kClosePage}, {21003, A::kAbout}, {21004, A::kHelp}, {21006, A::kSettings},
      {21010, A::kSkinDefault}, {21011, A::kSkinBright}, {22001, A::kHistory}, {22002, A::kHistory},
      {22003, A::kHistory}, {22004, A::kCopy}, {22005, A::kPaste}, {23001, A::kMaskChromaKey},
      {23002, A::kMaskInOut}, {23012, A::kLayerLoad}, {23013, A::kLayerDuplicate}, {23014, A::kChangeBase}};
  for (int32_t id : {10004, 10007, 10009, 10010, 10011, 11000, 12002, 11003, 11004, 11005, 11006, 11007, 11008, 12003,
                     12004, 12005, 12006, 12007, 12008, 13001, 13002, 13005, 13008, 13009, 13010, 13011, 13012, 13013,
                     13016, 13017, 13018, 13020, 13031, 13032})
    table[id] = A::kDialog;
  // Both ends are included: 16998 still goes to the view, 16999 does not.
  for (int32_t id = 16001; id <= 16998; ++id) table[id] = A::kToView;
  for (int32_t id = 21500; id <= 21599; ++id) table[id] = A::kLanguage;
  // Sweeps the whole span, negative ids and gaps included, to catch a range that reaches too far.
  // The assertion stops at the first wrong id instead of reporting thousands.
  for (int32_t id = -2; id <= 30000; ++id) {
    const auto found = table.find(id);
    ASSERT_EQ(EditorCommandAction(id), found == table.end() ? A::kNone : found->second) << id;
  }
  // 21002, 21005, the blend modes past 23002, the new-layer command and the zoom presets mean nothing here.
  for (int32_t id : {21002, 21005, 23000, 23005, 23011, 1, 10}) EXPECT_EQ(EditorCommandAction(id), A::kNone) << id;
  EXPECT_EQ(ToolOfCommand(CMD_CROP), kToolCrop);
  EXPECT_EQ(ToolOfCommand(CMD_SHAPE), kToolShapeChange);
  EXPECT_EQ(ToolOfCommand(CMD_REDEYE_TOOL), kToolRedeye);
  // A command that does not select a tool yields 0.
  EXPECT_EQ(ToolOfCommand(CMD_FILM), 0);
}

// Follows commands to their receivers. Window commands and matting arrive at the shell within
// Send; selection, undo and redo are queued and take effect at the next Pump.
TEST_F(EditorCommandsTest, DispatchReachesTheWindowTheViewAndTheHistory) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(64, 48));
  CSEditPage* page = ShellPage(doc);
  ASSERT_NE(page, nullptr);
  struct Case {
    int32_t id;
    // An empty list means that the command must not reach the shell at all.
    std::vector<std::u16string> calls;
  } cases[] = {{CMD_CLOSE_PAGE, {u"close"}},         {CMD_ABOUT, {u"about"}},
               {CMD_HELP, {u"help"}},                {CMD_SETTINGS, {u"settings"}},
               {CMD_SKIN_DEFAULT, {u"skin:(none)"}}, {CMD_SKIN_BRIGHT, {u"skin:bright"}},
               {CMD_LANGUAGE_DEFAULT, {u"language:"}}, {CMD_EXIT, {}},
               {21005, {}},                          {CMD_LAYER_NEW, {}}};
  for (const Case& c : cases) {
    shell.calls.clear();
    Send(page, c.id);
    EXPECT_EQ(shell.calls, c.calls) << c.id;
  }
  // Matting: 23001 chroma key, 23002 inside/outside with the page's variant, on the current layer.
  CopyStringCut(page->m_doc.path, 1024, u"/photos/a.jpg");
  // With the page's variant at 1 the inside/outside command must ask for mask type 2; the chroma
  // key stays at type 0.
  page->m_nInOutVariant = 1;
  for (int32_t id : {CMD_MASK_CHROMAKEY, CMD_MASK_INOUT}) {
    shell.calls.clear();
    Send(page, id);
    // Asserted first because the next line reads the first entry.
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0], id == CMD_MASK_CHROMAKEY ? u"mask:0" : u"mask:2");
    EXPECT_EQ(shell.maskPicture, &page->m_doc.GetLayer(0)->pixels);
    EXPECT_EQ(shell.maskAction, kMaskReturnFollowUp);
    EXPECT_EQ(shell.maskPath, u"/photos/a.jpg");
  }
  // Without a current layer the mask page is still requested, but with a null picture.
  page->m_doc.currentLayer = -1;
  Send(page, CMD_MASK_CHROMAKEY);
  EXPECT_EQ(shell.maskPicture, nullptr);
  page->m_doc.currentLayer = 0;

  // 16001-16998 travel to the view as posted commands: the view's own act, the rest reach the tool.
  ASSERT_TRUE(page->m_doc.selection.Create(64, 48));
  page->m_doc.selection.data[100] = 255;
  Send(page, CMD_SELECT_NONE);
  EXPECT_FALSE(page->m_doc.selection.IsEmpty());  // not yet delivered
  Pump();
  EXPECT_TRUE(page->m_doc.selection.IsEmpty());
  // Dropping the selection has stored it among the named masks.
  ASSERT_EQ(page->m_doc.namedMasks.size(), 1u);
  CommandTool tool;
  // The tool is a local object, so it is registered before the view uses it and taken out of both
  // places again after the queue has been emptied.
  g_editTools.push_back(&tool);
  page->m_view.SetTool(&tool);
  // 16999 is just past the range and is dropped by the page, so it never reaches the tool.
  for (int32_t id : {16012, 16998, 16999}) Send(page, id);
  Pump();
  page->m_view.SetTool(nullptr);
  g_editTools.pop_back();
  EXPECT_EQ(tool.commands, (std::vector<int32_t>{16012, 16998}));

  // Undo and redo are the history panel's buttons, queued; the panel decides.
  ASSERT_TRUE(page->m_history.Push(kHistoryStructure, 0, u"Step", 0, 0, nullptr, 0));
  ASSERT_EQ(page->m_history.currentStep, 1);
  Send(page, CMD_UNDO);
  // The step has not moved yet because the button press is still waiting in the queue.
  EXPECT_EQ(page->m_history.currentStep, 1);
  Pump();
  EXPECT_EQ(page->m_history.currentStep, 0);
  Send(page, CMD_UNDO);  // at the first step: nothing
  Pump();
  EXPECT_EQ(page->m_history.currentStep, 0);
  Send(page, CMD_REDO);
  Pump();
  EXPECT_EQ(page->m_history.currentStep, 1);
}

// Both commands work through buttons of the view's tool bar, so the test runs them with the
// buttons present and again after removing them.
TEST_F(EditorCommandsTest, WizardAndPrintNeedTheirButtons) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(64, 48));
  CSEditPage* page = ShellPage(doc);
  ASSERT_NE(page, nullptr);
  // Taken as a baseline, so the check below counts just the run started here.
  const int32_t wizards = page->m_view.m_wizardRuns;  // opening may have run it already
  // The wizard and the print command's printer setup both open a dialog: Escape leaves each.
  platform::WindowEvent escape;
  escape.kind = platform::WindowEventKind::KeyDown;
  escape.key = platform::VK_ESCAPE;
  escape.repeat = 1;
  // The key is queued before the command is sent: Send does not return until the modal dialog has
  // ended, so a later Escape would come too late.
  headless->Inject(escape);
  Send(page, CMD_WIZARD);
  headless->Inject(escape);
  Send(page, CMD_PRINT);
  // No dialog is left open, so each Escape ended its own.
  EXPECT_EQ(dlg->TopPopup(), nullptr);
  EXPECT_EQ(page->m_view.m_wizardRuns, wizards + 1);
  EXPECT_EQ(page->m_view.m_printRuns, 1);
  // Without the buttons (a plug-in start) only the tool bar is redrawn.
  page->m_view.m_toolBar.m_items.erase(page->m_view.m_toolBar.m_items.begin() + 4, page->m_view.m_toolBar.m_items.begin() + 9);
  ASSERT_EQ(page->m_view.m_toolBar.FindItem(kEditWizard), nullptr);
  // A hover is set by hand so that its reset to -1 shows that the commands still got as far as the
  // tool bar.
  page->m_view.m_toolBar.m_hovered = 3;
  Send(page, CMD_WIZARD);
  Send(page, CMD_PRINT);
  EXPECT_EQ(page->m_view.m_wizardRuns, wizards + 1);
  EXPECT_EQ(page->m_view.m_printRuns, 1);
  EXPECT_EQ(page->m_view.m_toolBar.m_hovered.load(), -1);
}

// The guard refuses several layers outright and asks before a current or stored selection would be
// affected. It returns 1 to go on and 0 to stop.
TEST_F(EditorCommandsTest, OneLayerGuardOfRotationAndBarrel) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(64, 48));
  CSEditPage* page = ShellPage(doc);
  ASSERT_NE(page, nullptr);
  const std::u16string noLayer = Text(u"freecropnolayer"), warning = Text(u"freecropwarning");
  struct Case {
    const char* what;
    // The answers are the Windows codes 6 for yes and 7 for no. The two-layer case answers yes and
    // has a selection, yet is refused with the layer message alone, so the layer check comes
    // first.
    int layers, selection, stored, answer;
    int goesOn;
    std::vector<std::u16string> asked;
  } cases[] = {{"plain photo", 1, 0, 0, 7, 1, {}},
               {"two layers", 2, 1, 0, 6, 0, {noLayer}},
               {"selection, yes", 1, 1, 0, 6, 1, {warning}},
               {"selection, no", 1, 1, 0, 7, 0, {warning}},
               {"stored selection only, no", 1, 0, 1, 7, 0, {warning}},
               {"stored selection only, yes", 1, 0, 1, 6, 1, {warning}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    while (page->m_doc.LayerCount() > 1) page->m_doc.RemoveLayer(1);
    if (c.layers == 2) {
      ImageBGRA16 top = PatternPicture(8, 8);
      ASSERT_TRUE(page->m_doc.AddLayer(&top, u"Top", -1));
      top.Free();
    }
    // The page is shared by all cases, so layers, selection and stored masks are brought to a
    // known state before each one.
    page->m_doc.selection.Free();
    if (c.selection) {
      ASSERT_TRUE(page->m_doc.selection.Create(64, 48));
      page->m_doc.selection.data[0] = 255;
    }
    page->m_doc.namedMasks.clear();
    // An empty mask object suffices, so it is the number of stored masks that counts.
    if (c.stored) page->m_doc.namedMasks.push_back(std::make_unique<NamedMask>());
    // Set once for both rounds below, which expect the same answer and the same questions.
    EditorAnswers::next = c.answer;
    // Where the guard stops, the rounds go through free rotation and barrel distortion in turn,
    // showing that both commands ask it.
    for (int barrel = 0; barrel < 2; ++barrel) {
      EditorAnswers::asked.clear();
      // Past the guard the commands open their modal dialog; the guard answers for them then.
      if (c.goesOn) EXPECT_EQ(page->OneLayerGuard(), 1);
      else EXPECT_EQ(barrel ? page->BarrelDistort() : page->FreeRotate(), 0);
      // The list holds the questions of this round alone, so it also shows that nothing was asked
      // twice.
      EXPECT_EQ(EditorAnswers::asked, c.asked);
    }
  }
}

namespace {

class CountingDialog : public CDialogSprite {
 public:
  // Counts how often the dialog got as far as its initialisation. Returning 0 ends it there, so no
  // modal loop waits for input.
  int OnInitDialog() override {
    inits++;
    return 0;  // never shown
  }
  int inits = 0;
};

}  // namespace

// Both launches return 0, so the counters make the difference: they tell a dialog that was never
// built from one that declined to be shown.
TEST_F(EditorCommandsTest, ADialogWhoseTemplateCannotBeBuiltIsNeverRun) {
  int prepared = 0;
  CountingDialog missing;
  // No template can be built for this id, so neither the preparing callback nor the initialisation
  // may run.
  EXPECT_EQ(LaunchDialog(missing, 4242, [&] { prepared++; }), 0);
  EXPECT_EQ(missing.inits, 0);
  EXPECT_EQ(prepared, 0);
  CountingDialog built;
  // This template exists: the callback and the initialisation run once each, and the 0 comes from
  // OnInitDialog.
  EXPECT_EQ(LaunchDialog(built, 192, [&] { prepared++; }), 0);
  EXPECT_EQ(built.inits, 1);
  EXPECT_EQ(prepared, 1);
}

TEST_F(EditorCommandsTest, ViewSelectionMenuAndBlendDialogMenuComeFromTheTable) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(64, 48));
  CSEditPage* page = OpenDocument(doc);
  ASSERT_NE(page, nullptr);
  CSEditView& view = page->m_view;
  ASSERT_TRUE(page->m_doc.selection.Create(64, 48));
  page->m_doc.selection.data[10] = 255;
  // The mask was written directly, so the bar is refreshed by hand before its button is looked at.
  view.UpdateSelectionBar();
  ASSERT_TRUE(view.m_selectionBar.FindItem(kEditSelMore)->enabled);
  view.ShowSelectionMenu();
  // The same twelve rows as in the command menu for a selection, counting both separators.
  EXPECT_EQ(view.m_selectionMenu.ItemCount(), 12);
  EXPECT_EQ(view.m_selectionMenu.Item(4)->submenu, &view.m_selectionSubMenu);
  EXPECT_EQ(view.m_selectionSubMenu.ItemCount(), 3);
  // Opened from the view, the menu reports to the view, unlike the panel's menu, which reports to
  // the page.
  EXPECT_EQ(view.m_selectionMenu.m_owner.load(), &view);
  view.m_selectionMenu.Close(0);

  // The blend dialog's menu: the nine offered modes, the current one checked, refilled afresh.
  for (int current : {5, 0}) {
    // The mode is added to the first id, so 5 checks 23005. That row is number 3, because 23003
    // and 23004 are not offered; the check therefore goes by id and not by row.
    FillBlendModeMenu(&menu, current);
    // Still nine on the second pass, so filling empties the menu first.
    ASSERT_EQ(menu.ItemCount(), 9);
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(menu.Item(i)->checked, menu.Item(i)->commandId == CMD_BLEND_NORMAL + current) << i;
  }
}

// Uses the real shell in place of the recorder, so the registry value, the global name and the
// message can all be observed.
TEST_F(EditorCommandsTest, SkinChoiceIsStoredForTheNextStartAndCheckedAtOnce) {
  // Null asks for the default skin and must be stored as an empty string, replacing the name left
  // by the first pass.
  for (const char16_t* name : {u"bright", static_cast<const char16_t*>(nullptr)}) {
    EditorAnswers::asked.clear();
    DefaultEditorShell().SetSkin(name);
    // The question mark is also the fallback of the read, so a value that was never written cannot
    // pass for a stored empty one.
    char16_t stored[64] = {u'?'};
    ASSERT_TRUE(ReadRegString(u"Program", u"Skin", u"?", stored, 64, 1));
    EXPECT_EQ(std::u16string(stored), name ? name : u"");
    EXPECT_EQ(std::u16string(AppData.skinName), name ? name : u"");
    // Exactly one message is expected, the one about restarting.
    EXPECT_EQ(EditorAnswers::asked, std::vector<std::u16string>{Text(u"restartTosee")});
    // The check mark follows AppData.skinName, so a rebuilt menu shows the new choice without a
    // restart.
    Build(kMenuApplication, nullptr);
    EXPECT_EQ(ItemOf(CMD_SKIN_BRIGHT)->checked, name != nullptr);
  }
}
