// The main window and its tab frame on the headless backend, with the program's resources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppTestEnv.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "app/Registry.h"
#include "app/AppMessages.h"
#include "app/HistorySetup.h"
#include "app/QuorvaneDlg.h"
#include "app/ToolkitSetup.h"
#include "platform/KeyCodes.h"
#include "platform/WindowHeadless.h"
#include "ui/controls/Menu.h"
#include "ui/sprite/PopupSprite.h"

namespace {

namespace fs = std::filesystem;

// Answers of the message box, and what it was asked.
struct Answers {
  // The tests use 6 to let a close go ahead and 7 to keep the window open. Both members are static
  // and outlive a test, so SetUp resets them.
  static inline int next = 6;
  static inline std::vector<std::u16string> asked;
  static int Show(const char16_t* text, int, int) {
    asked.push_back(text ? text : u"");
    return next;
  }
};

// Counts the calls that would end the process, so a test can check for them and go on running.
class TestDlg : public CQuorvaneDlg {
 public:
  using CQuorvaneDlg::CQuorvaneDlg;
  void EndProcess() override { ended++; }
  int ended = 0;
};

// An editor page that can refuse to close.
class RefusingPage : public CSEditPage {
 public:
  // With refuse set, QueryClose answers 0 and the page stays. The count in asked shows whether a
  // close got as far as this page.
  RefusingPage(const char16_t* title, int refuse) : CSEditPage(title), m_refuse(refuse) {}
  int QueryClose() override {
    asked++;
    return m_refuse ? 0 : 1;
  }
  int m_refuse;
  int asked = 0;
};

// The kind flag is added to those the base class set. With this page selected, the frame locks its
// tabs.
class CutoutPage : public CSTabPage {
 public:
  CutoutPage() : CSTabPage(u"Cut-out") { m_kind |= kPageKindCutout; }
};

// Keys and characters that reach the focus.
class KeyRecorder : public CMessageSprite {
 public:
  void OnKeyDown(uint32_t vk, int32_t, uint32_t) override { keys.push_back(vk); }
  void OnChar(char16_t ch, int32_t, uint32_t) override { chars.push_back(ch); }
  // Lets SetFocusSprite give this sprite the focus, which is where the window sends keys and
  // characters.
  int CanFocus() override { return 1; }
  std::vector<uint32_t> keys;
  std::u16string chars;
};

// dlg is declared after env, so even without TearDown the window would go before the folders and
// settings it uses.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(QV_BIN_DIR "/skin/maintabframe.png")) GTEST_SKIP() << "build the skin pictures first";
    // The program's resources are linked, not copied. Removing the scratch folder later deletes
    // the links and leaves their targets alone.
    fs::create_directory_symlink(QV_BIN_DIR "/basic", env.Path8("prog/basic"));
    fs::create_directory_symlink(QV_BIN_DIR "/skin", env.Path8("prog/skin"));
    fs::create_directories(env.Path8("Pictures"));
    ASSERT_TRUE(InitAppData());
    // The fix-it wizard would greet every photo these tests open; its own tests switch it on.
    ASSERT_TRUE(WriteRegDword(u"Editor", u"AutoWizard", 0));
    InstallToolkitHooks();
    InstallHistoryHooks();
    Answers::next = 6;
    Answers::asked.clear();
  }
  void TearDown() override {
    // The window goes first, while the recording handler is still installed, and the shared
    // algorithm thread is stopped after it. A skipped test comes here too, with dlg still null.
    dlg.reset();
    SetAppShowMessageHandler(nullptr);
    g_algorithmThread.Stop();
  }

  // Opens the window as the program does; the start-up runs at the first tick.
  TestDlg& Open(StartArguments args = {}, int64_t (*freeSpace)(std::u16string_view) = nullptr) {
    // The new window is built before the assignment deletes an old one. A test that opens a second
    // window therefore calls dlg.reset() first, so that the two never exist together.
    dlg = std::make_unique<TestDlg>(args);
    // These fields are set before the window is created, so that creation and start-up already see
    // them. Without a render thread and with short waits, the test stays on its own thread and
    // ends quickly.
    dlg->m_startRenderThread = 0;
    dlg->m_exitWaitMs = 200;
    dlg->m_destroyPauseMs = 0;
    if (freeSpace) dlg->m_freeSpace = freeSpace;
    EXPECT_TRUE(dlg->CreateRenderWindow(std::make_unique<platform::HeadlessWindow>()));
    SetAppShowMessageHandler(&Answers::Show);
    return *dlg;
  }
  std::u16string Photo(const std::string& name, uint8_t shade = 120) {
    ImageBGRA8 picture;
    picture.Create(40, 30);
    // Every byte gets the same value, alpha included, so pictures with different shades also
    // differ in content.
    for (uint32_t i = 0; i < picture.byteSize; ++i) picture.data[i] = shade;
    const std::u16string path = env.Path(name);
    EXPECT_TRUE(picture.SaveFile(path.c_str(), 0));
    picture.Free();
    return path;
  }
  // Gives null for a page that is not an editor page, such as the album at index 0 of a usual
  // start.
  CSEditPage* EditPage(int index) { return dynamic_cast<CSEditPage*>(dlg->m_tabFrame.Page(index)); }

  AppTestEnv env;
  std::unique_ptr<TestDlg> dlg;
};

// The limit itself is enough space and one byte less is not. A file name of 30 characters is kept
// whole; one of 31 is cut to its first 29 and gets two dots, which makes 31 again.
TEST(MainWindowRules, FreeSpaceAndTitles) {
  EXPECT_EQ(EnoughTempSpace(0x40000000), 1);
  EXPECT_EQ(EnoughTempSpace(0x3FFFFFFF), 0);
  EXPECT_EQ(EnoughTempSpace(-1), 0);  // cannot be told
  const std::u16string thirty(26, u'a');
  EXPECT_EQ(EditPageTitle((u"/p/" + thirty + u".jpg").c_str()), thirty + u".jpg");
  EXPECT_EQ(EditPageTitle((u"/p/" + thirty + u"b.jpg").c_str()), std::u16string(26, u'a') + u"b.j..");
  EXPECT_EQ(EditPageTitle((u"/p/" + thirty + u"b.jpg").c_str()).size(), 31u);
}

TEST(MainWindowRules, StoredCutoutChoosesTheAction) {
  // Builds a 40-byte block with three 32-bit values, low byte first, at offsets 21, 25 and 29. The
  // value -1 becomes four FF bytes.
  auto block = [](int32_t m0, int32_t m1, int32_t m2, uint8_t first = 1) {
    std::vector<uint8_t> b(40, 0);
    b[0] = first;
    for (auto [at, v] : {std::pair{21, m0}, {25, m1}, {29, m2}})
      for (int i = 0; i < 4; ++i) b[(size_t)at + i] = (uint8_t)((uint32_t)v >> (8 * i));
    return b;
  };
  // The values are judged in order: -1 in the first chooses the chroma key, -1 in the second gives
  // -2, and after that a positive third chooses kActionInOutSecond, while 0 or -1 gives
  // kActionInOut. A first byte of 0 gives -1 whatever follows.
  struct Case {
    std::vector<uint8_t> b;
    int action;
  } cases[] = {{block(-1, 5, 5), kActionChromaKey}, {block(10, -1, 5), -2}, {block(10, 10, 7), kActionInOutSecond},
               {block(10, 10, 0), kActionInOut},    {block(10, 10, -1), kActionInOut}, {block(-1, 5, 5, 0), -1}};
  for (const Case& c : cases) EXPECT_EQ(ActionFromMattingBlock(c.b.data(), (uint32_t)c.b.size()), c.action);
  // The third value takes bytes 29 to 32, so a block needs at least 33 bytes; with 32 the last
  // byte is missing.
  EXPECT_EQ(ActionFromMattingBlock(block(-1, 5, 5).data(), 32), -1);  // too short for the third size
}

TEST_F(MainWindowTest, TooLittleTempSpaceEndsTheStart) {
  Open({}, [](std::u16string_view) -> int64_t { return 0x3FFFFFFF; });
  // The loop returns at once because the start has already ended the window. No page was made, not
  // even the album.
  EXPECT_EQ(dlg->RunModalLoop(), 2);
  EXPECT_EQ(dlg->m_tabFrame.PageCount(), 0);
  dlg.reset();
  Open({}, [](std::u16string_view) -> int64_t { return 0x40000000; });
  EXPECT_EQ(dlg->m_tabFrame.PageCount(), 1);
  EXPECT_EQ(dlg->m_tabFrame.CurrentPage(), dlg->m_albumPage);
}

TEST_F(MainWindowTest, StartOpensTheNamedPhotoInAnEditorPage) {
  StartArguments args;
  const std::u16string photo = Photo("IMG_0001.jpg");
  args.openFile = 1;
  // The copy writes no closing zero, so the path field must already hold zeros behind the text.
  std::copy(photo.begin(), photo.end(), args.path);
  ASSERT_TRUE(WriteRegDword(u"Editor", u"AutoWizard", 1));
  Open(args);
  // The wizard greets the photo; Escape closes it.
  platform::WindowEvent escape;
  escape.kind = platform::WindowEventKind::KeyDown;
  escape.key = platform::VK_ESCAPE;
  // The key is queued before the tick that opens the photo, so it is already waiting when the
  // wizard comes up.
  static_cast<platform::HeadlessWindow*>(dlg->PlatformWindow())->Inject(escape);
  dlg->OnTimer(kStartupTimerId);
  ASSERT_EQ(dlg->m_tabFrame.PageCount(), 2);
  CSEditPage* page = dlg->GetCurrentEditPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(std::u16string(page->Title()), u"IMG_0001.jpg");
  EXPECT_EQ(page->m_doc.width, 40);
  EXPECT_EQ(dlg->GetCurrentDocument(), &page->m_doc);
  ASSERT_EQ(page->m_history.steps.size(), 1u);
  EXPECT_EQ(std::u16string(page->m_history.steps[0].caption), LookupString(u"hisopen"));
  EXPECT_EQ(page->m_wizardRuns.load(), 1);  // a JPEG with the wizard on by default
  EXPECT_EQ(dlg->m_albumPage->m_created, 1);
}

TEST_F(MainWindowTest, SamePathSelectsTheOpenPageAndCaseMakesAnotherFile) {
  Open();
  // The two names differ only in case, and the differing shades make them two files with different
  // content. This needs a file system that tells case apart.
  const std::u16string a = Photo("A.jpg", 40), lower = Photo("a.jpg", 200), b = Photo("B.jpg");
  dlg->OpenInEditorPage(a.c_str(), kOpenPhoto, nullptr, kActionUsual);
  dlg->OpenInEditorPage(b.c_str(), kOpenPhoto, nullptr, kActionUsual);
  ASSERT_EQ(dlg->m_tabFrame.PageCount(), 3);
  // The text of this path differs from the first one but names the same file. The page of B.jpg is
  // current at this point, so the check below proves that the selection moved back to page 1.
  dlg->OpenInEditorPage(env.Path("./A.jpg").c_str(), kOpenPhoto, nullptr, kActionUsual);
  EXPECT_EQ(dlg->m_tabFrame.PageCount(), 3);
  EXPECT_EQ(dlg->GetCurrentEditPage(), EditPage(1));
  dlg->OpenInEditorPage(lower.c_str(), kOpenPhoto, nullptr, kActionUsual);
  EXPECT_EQ(dlg->m_tabFrame.PageCount(), 4);
}

TEST_F(MainWindowTest, UnreadablePhotoOpensNoPage) {
  Open();
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the photo is opened.
  std::ofstream(env.Path8("broken.jpg")) << "not a picture";
  dlg->OpenInEditorPage(env.Path("broken.jpg").c_str(), kOpenPhoto, nullptr, kActionUsual);
  EXPECT_EQ(dlg->m_tabFrame.PageCount(), 1);
  ASSERT_EQ(Answers::asked.size(), 1u);
  EXPECT_EQ(Answers::asked[0], LookupString(u"Cannotopenfile"));
}

TEST_F(MainWindowTest, CloseRequestIsIgnoredWithAPopupAndClosesOnlyThePreview) {
  Open();
  CPopupSprite popup;
  ASSERT_TRUE(popup.Create(nullptr, dlg.get(), 5, RECT{0, 0, 50, 50}, 150));
  // While a popup is open, the close request is dropped without a question. It has to be popped
  // before the next step, or that close would be dropped as well.
  dlg->PushPopup(&popup);
  dlg->OnClose();
  EXPECT_TRUE(Answers::asked.empty());
  dlg->PopPopup(&popup);

  // A visible preview uses up one close request: it is hidden, nothing is asked and the window
  // stays.
  dlg->m_albumPage->m_preview.ShowSprite(1);
  dlg->OnClose();
  EXPECT_TRUE(Answers::asked.empty());
  EXPECT_EQ(dlg->m_albumPage->m_preview.m_visible.load(), 0);

  Answers::next = 7;
  dlg->OnClose();
  EXPECT_EQ(Answers::asked.size(), 1u);
  EXPECT_EQ(dlg->m_tabFrame.PageCount(), 1);
  Answers::next = 6;
  dlg->OnClose();
  // After the confirmed close the loop has nothing to wait for and returns 2.
  EXPECT_EQ(dlg->RunModalLoop(), 2);
}

TEST_F(MainWindowTest, ConfirmedCloseOfAPluginStartEndsTheProcess) {
  StartArguments args;
  // Mode 1 starts without an album page, and a confirmed close goes to EndProcess, which TestDlg
  // counts.
  args.startMode = 1;
  Open(args);
  EXPECT_EQ(dlg->m_albumPage, nullptr);
  dlg->OnClose();
  EXPECT_EQ(Answers::asked.size(), 1u);
  EXPECT_EQ(dlg->ended, 1);
}

TEST_F(MainWindowTest, CloseStopsAtTheFirstPageThatRefuses) {
  Open();
  auto* first = new RefusingPage(u"one", 0);
  auto* middle = new RefusingPage(u"two", 1);
  auto* last = new RefusingPage(u"three", 0);
  // Pages are closed from the last to the first: "three" goes, "two" refuses, and "one" is never
  // asked. The test does not touch last after the close because that page is gone.
  for (CSTabPage* p : {first, middle, last}) ASSERT_GE(dlg->m_tabFrame.AddPage(p), 0);
  dlg->OnClose();
  EXPECT_EQ(dlg->m_tabFrame.PageCount(), 3);  // album, one, two
  EXPECT_EQ(dlg->m_tabFrame.IndexOf(middle), 2);
  EXPECT_EQ(first->asked, 0);
  EXPECT_EQ(middle->asked, 1);
  EXPECT_EQ(dlg->m_tabFrame.CurrentPage(), middle);
}

TEST_F(MainWindowTest, CtrlAltKeyGivesItsCharacterAndCtrlKeyStaysAKey) {
  Open();
  KeyRecorder rec;
  ASSERT_TRUE(rec.Create(nullptr, dlg.get(), 7, RECT{0, 0, 10, 10}, 5));
  dlg->AppendRootSprite(&rec);
  dlg->SetFocusSprite(&rec, 0);
  using K = platform::WindowEventKind;
  // Sends one raw event straight to the window. A key press that gives a character takes two
  // calls, KeyDown and then Char, in the order a keyboard delivers them.
  auto send = [&](K kind, uint32_t key, char16_t ch = 0) {
    platform::WindowEvent e;
    e.kind = kind;
    e.key = key;
    e.ch = ch;
    e.repeat = 1;
    dlg->OnInputEvent(e);
  };
  // Ctrl, Alt, Q: the character the keyboard gives for the combination, no key-down.
  send(K::KeyDown, platform::VK_CONTROL);
  send(K::KeyDown, platform::VK_MENU);
  send(K::KeyDown, 'Q');
  send(K::Char, 0, u'@');
  send(K::KeyDown, 'E');
  send(K::Char, 0, 0x20AC);
  send(K::KeyDown, 'A');
  send(K::Char, 0, 1);  // no character for it: nothing
  EXPECT_EQ(rec.chars, u"@\u20AC");
  EXPECT_TRUE(rec.keys.empty());
  send(K::KeyUp, platform::VK_MENU);
  send(K::KeyUp, platform::VK_CONTROL);
  // Ctrl, Z: a key-down of Z.
  rec.chars.clear();
  send(K::KeyDown, platform::VK_CONTROL);
  send(K::KeyDown, 'Z');
  send(K::Char, 0, 26);  // edit fields take Ctrl+Z as their undo
  EXPECT_EQ(rec.keys, std::vector<uint32_t>{'Z'});
  send(K::KeyUp, platform::VK_CONTROL);
  // Enter gives no character; plain letters do.
  send(K::KeyDown, platform::VK_RETURN);
  send(K::Char, 0, 13);
  send(K::KeyDown, 'X');
  send(K::Char, 0, u'x');
  // 0x1A is the 26 that came with Ctrl+Z, since chars was cleared before it. The 13 of Enter was
  // dropped.
  EXPECT_EQ(rec.chars, u"\x1Ax");
  // rec is a local and dies before the window does, so it has to leave the window here.
  rec.Destroy(0);
}

// --- the tab frame ---

TEST_F(MainWindowTest, CloseButtonShowsOnTheHoveredEditorTabOnly) {
  Open();
  dlg->OpenInEditorPage(Photo("one.jpg").c_str(), kOpenPhoto, nullptr, kActionUsual);
  CSMainTabFrame& f = dlg->m_tabFrame;
  int32_t l, r;
  f.GetTabExtent(0, &l, &r);
  EXPECT_EQ(r - l, f.Page(0)->m_titleImage.width + 65);
  // Tab extents count from the start of the strip and mouse points from the frame, so
  // kMainStripLeft is added. The point is the middle of the tab.
  f.OnMouseMove(POINT{kMainStripLeft + (l + r) / 2, 16}, 0);
  EXPECT_EQ(f.m_hotTab.load(), 0);
  EXPECT_EQ(f.m_closeButton.m_visible.load(), 0);
  f.GetTabExtent(1, &l, &r);
  f.OnMouseMove(POINT{kMainStripLeft + (l + r) / 2, 16}, 0);
  EXPECT_EQ(f.m_hotTab.load(), 1);
  EXPECT_EQ(f.m_closeButton.m_visible.load(), 1);
  EXPECT_EQ(f.m_closeButton.Bounds().left, kMainStripLeft + r - 20);
  EXPECT_EQ(f.m_closeButton.Bounds().top, 8);
}

TEST_F(MainWindowTest, ClosingTheShownEditorPageShowsTheAlbum) {
  Open();
  dlg->OpenInEditorPage(Photo("one.jpg").c_str(), kOpenPhoto, nullptr, kActionUsual);
  dlg->OpenInEditorPage(Photo("two.jpg").c_str(), kOpenPhoto, nullptr, kActionUsual);
  CSMainTabFrame& f = dlg->m_tabFrame;
  ASSERT_EQ(f.m_current.load(), 2);
  int32_t l, r;
  f.GetTabExtent(2, &l, &r);
  f.OnMouseMove(POINT{kMainStripLeft + (l + r) / 2, 16}, 0);
  // The message names the button but no tab, so the mouse move before it decides which page
  // closes.
  f.OnNotify(SpriteMessage{&f.m_closeButton, &f, SM_BUTTON_CLICKED, 0, (uint64_t)kTabCloseButtonId, 0});
  EXPECT_EQ(f.PageCount(), 2);
  // The album is shown even though another editor page, at index 1, was the nearer neighbour.
  EXPECT_EQ(f.CurrentPage(), dlg->m_albumPage);
  EXPECT_EQ(f.m_closeButton.m_visible.load(), 0);
}

TEST_F(MainWindowTest, DropOpensPhotosOnlyAndNotDuringACutout) {
  Open();
  CSMainTabFrame& f = dlg->m_tabFrame;
  std::ofstream(env.Path8("notes.txt")) << "text";
  const POINT strip{f.Width() - 200, 16};
  ASSERT_EQ(f.CanDropFiles(strip), 1);
  // Both files are dropped together; the text file is passed over and the photo beside it still
  // opens.
  f.OnDropFiles(strip, {Photo("shot.jpg"), env.Path("notes.txt")});
  ASSERT_EQ(f.PageCount(), 2);
  EXPECT_EQ(std::u16string(f.Page(1)->Title()), u"shot.jpg");

  auto* cut = new CutoutPage();
  ASSERT_GE(f.AddPage(cut), 0);
  ASSERT_TRUE(f.SelectPage(cut, 1));
  EXPECT_EQ(f.m_switchingAllowed.load(), 0);
  EXPECT_EQ(f.CanDropFiles(strip), 0);
  f.OnDropFiles(strip, {Photo("later.jpg")});
  // The count is the album, shot.jpg and the cut-out; the drop added nothing because the frame is
  // locked.
  EXPECT_EQ(f.PageCount(), 3);
  EXPECT_EQ(f.SelectPage(f.Page(0), 0), 0);  // no tab can be chosen
  // Closing the cut-out page is still allowed during the lock, and it is what lifts it.
  EXPECT_EQ(dlg->ClosePage(cut), 1);
  EXPECT_EQ(f.m_switchingAllowed.load(), 1);
}

TEST_F(MainWindowTest, GoAlbumShowsOnceTheAlbumScrolledAwayButNeverInAPluginStart) {
  Open();
  CSMainTabFrame& f = dlg->m_tabFrame;
  int32_t l, r;
  f.GetTabExtent(0, &l, &r);
  // Scrolled by r, the first tab ends exactly at the left edge and is wholly out of sight. With r
  // - 1 one pixel of it remains, and the button hides again.
  f.m_targetScroll = r;
  f.LayoutTabs();
  EXPECT_EQ(f.m_goAlbumButton.m_visible.load(), 1);
  f.m_targetScroll = r - 1;
  f.LayoutTabs();
  EXPECT_EQ(f.m_goAlbumButton.m_visible.load(), 0);
  dlg.reset();

  StartArguments args;
  args.startMode = 2;
  Open(args);
  CSMainTabFrame& g = dlg->m_tabFrame;
  ASSERT_GE(g.AddPage(new RefusingPage(u"plug-in", 0)), 0);
  // A scroll this far would show the button in a usual start; with mode 2 there is no album to go
  // to.
  g.m_targetScroll = 10000;
  g.LayoutTabs();
  EXPECT_EQ(g.m_goAlbumButton.m_visible.load(), 0);
}

}  // namespace
