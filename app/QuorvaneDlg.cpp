/*
 * Runs the main window from creation to shutdown. OnInitDialog builds the tab frame, the album
 * page and the help button, then starts a timer whose first tick runs the heavier start-up and
 * opens the picture or project named at the start. OpenInEditorPage and CreateMaskPage build pages
 * and hand them to the tab frame, which holds them until DeletePage or the destructor takes them
 * out. Key events pass through a small state machine that picks out Ctrl+Alt characters. Closing
 * asks each open page in turn before the window goes, and OnDestroy stops the photo scan.
 */
#include "app/QuorvaneDlg.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/framework/AlgorithmThread.h"
#include "app/AboutSprite.h"
#include "app/AppData.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/DialogHooks.h"
#include "app/MenuIcons.h"
#include "app/PluginExchange.h"
#include "app/Registry.h"
#include "app/TempFiles.h"
#include "app/TerminationSignals.h"
#include "app/UsageReports.h"
#include "core/ColorTables.h"
#include "core/ImageCodec.h"
#include "editor/EditPage.h"
#include "masks/BlueMaskPage.h"
#include "masks/InOutMaskPage.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/KeyCodes.h"
#include "platform/Spawn.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "ui/ToolkitHooks.h"
#include "ui/controls/Menu.h"
#include "ui/skin/SkinRenderer.h"
#include "ui/sprite/LiveObjectRegistry.h"

namespace {

constexpr uint32_t kWindowIconSide = 64;

// The same file: canonical paths compared exactly (names differing in case are two files).
std::u16string CanonicalPath(const char16_t* path) {
  // Resolves links and dots even when the end of the path does not exist, so "/a/b/../c.jpg"
  // matches "/a/c.jpg" if b is a plain folder. On an error the path is compared as given.
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(platform::ToUtf8(path ? path : u""), ec);
  return ec ? std::u16string(path ? path : u"") : platform::FromUtf8(p.string());
}

int32_t ReadI32(const uint8_t* p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

}  // namespace

std::u16string EditPageTitle(const char16_t* path) {
  char16_t title[80] = {};
  if (path && path[0]) {
    GetFileNameCut(path, title, 80);
  } else {
    CopyTextCut(title, 80, TextOrKey(u"Unknown"));
  }
  std::u16string t(FixedText(title, 80));
  // The tab title is cut on its own, shorter limit, and the dots show that something is missing.
  if ((int32_t)t.size() > kEditTitleMax) t = t.substr(0, kEditTitleKeep) + u"..";
  return t;
}

// Tests the three stored sizes in order, and the first match decides. With 500, 400 and 0 the
// answer is kActionInOut; with a third size of 20 it is kActionInOutSecond. A result of -1 means
// nothing is stored, so OpenInEditorPage keeps its caller's action, while -2 replaces that action.
int ActionFromMattingBlock(const uint8_t* block, uint32_t size) {
  // A block too short for the three sizes stores nothing the window can read.
  if (!block || size < kMattingMask2At + 4 || block[0] != 1) return -1;
  if (ReadI32(block + kMattingMask0At) == -1) return kActionChromaKey;
  if (ReadI32(block + kMattingMask1At) == -1) return -2;
  return ReadI32(block + kMattingMask2At) > 0 ? kActionInOutSecond : kActionInOut;
}

// ---------------------------------------------------------------------------------------
// Creation

CQuorvaneDlg::CQuorvaneDlg(const StartArguments& args)
    : m_tabFrame(this), m_freeSpace(&platform::FreeSpace), m_args(args) {
  m_themeName = std::u16string(FixedText(AppData.skinName, 64));
}

CQuorvaneDlg::~CQuorvaneDlg() {
  DestroyWindow();
  // The window thread is the only one left that reaches the pages.
  std::vector<CSTabPage*> pages;
  {
    platform::CriticalLock g(m_tabFrame.Lock());
    // The swap empties the frame's list under its lock, so no page can be found there while it is
    // being deleted. Destroy and delete then run without holding the lock.
    pages.swap(m_tabFrame.m_pages);
  }
  for (CSTabPage* page : pages) {
    page->Destroy(0);
    delete page;
  }
  m_albumPage = nullptr;
}

int CQuorvaneDlg::LoadResources(const std::u16string& themeName) {
  platform::ClearFailure();
  if (!LoadAppResources(themeName.c_str())) {
    if (!platform::LastFailure().m_domain) platform::Fail("start", "resources not loaded");
    WriteLogLine(("Loading the resources failed: " + platform::DescribeLastFailure()).c_str());
    // Lets RunMainWindow return -2 instead of -1, which tells its caller that this failure has its
    // own code.
    m_resourcesFailed = 1;
    return 0;
  }
  InstallDialogHooks();
  return 1;
}

void CQuorvaneDlg::LogLine(const char* line) { WriteLogLine(line); }

void CQuorvaneDlg::ShowInitError() { AppMessageBox(LookupString(u"errinit")); }

int CQuorvaneDlg::OnInitDialog() {
  LoadLanguage();
  // The render thread starts once the children exist, so that its first look finds them.
  const int renderThread = m_startRenderThread;
  // Cleared only for the base call, which would otherwise start the thread too early. The saved
  // value is put back even when the base fails, and is acted on near the end of this method.
  m_startRenderThread = 0;
  const int based = CRenderWindow::OnInitDialog();
  m_startRenderThread = renderThread;
  if (!based) {
    EndDialog(2);
    return 0;
  }
  platform::Window* window = PlatformWindow();
  // The temporary files need room; the probe's own file is never made.
  const std::u16string temp = platform::TempFolder();
  // An unknown temporary folder is passed on as -1 instead of a size.
  if (!EnoughTempSpace(temp.empty() ? -1 : m_freeSpace(temp))) {
    AppMessageBox(u"Not enough disk space to store temp files");
    EndDialog(2);
    return 0;
  }
  AppData.editionFlag.store(0);
  if (!CreateOtherChilds()) {
    WriteLogLine("Error on CreateOtherChilds");
    AppMessageBox(LookupString(u"errinit"));
    EndDialog(2);
    return 0;
  }
  WriteLogLine("Main Window inited, childs created.");
  int32_t cw, ch;
  window->GetClientSize(&cw, &ch);
  {
    platform::CriticalLock g(m_renderLock);
    // The client size is in device pixels and the layout in unscaled units: 3000 pixels at a
    // factor of 2 give a width of 1500. The render lock keeps a frame from being composed halfway
    // through the move.
    OnLayout((int32_t)(cw * (1.0 / DpiFactor())), (int32_t)(ch * (1.0 / DpiFactor())));
  }
  OnFocusPointChanged(POINT{-10, -10});
  if (m_albumPage) m_tabFrame.SelectPage(m_albumPage, 0);

  // The window icon: the program's mark from the skin folder.
  ImageBGRA8 icon;
  const std::u16string iconPath = GetSkinRenderer().MakeSkinFilePath(u"appicon.png");
  if (!iconPath.empty() && icon.LoadFile(iconPath.c_str())) {
    std::vector<uint32_t> argb((size_t)icon.width * icon.height);
    // Copied row by row into one block without gaps. On a little-endian machine the bytes B, G, R,
    // A read as one 32-bit ARGB value, the form the icon array takes.
    for (int32_t y = 0; y < icon.height; ++y) std::memcpy(&argb[(size_t)y * icon.width], icon.Row(y), (size_t)icon.width * 4);
    window->SetIcon(argb.data(), icon.width, icon.height);
  }
  icon.Free();
  // Leaves the slow part of the start to the first tick, after this method has returned.
  window->SetTimer(kStartupTimerId, kStartupTimerMs);
  m_ready = 1;
  if (m_startRenderThread) StartRenderThread();

  // The online help lives at an address of the installation, in the chosen language.
  char16_t site[512] = {};
  if (ReadRegString(u"Version", u"HelpSite", u"", site, 512, 0) && site[0]) {
    std::u16string address(FixedText(site, 512));
    while (!address.empty() && address.back() == u'/') address.pop_back();
    const char16_t* tag = LookupString(u"OLHelpLangTag");
    // Trailing slashes are gone by now, so a site ending in "docs//" with the tag "en" gives
    // "docs/en/index.html".
    address += u"/" + std::u16string(tag ? tag : u"en") + u"/index.html";
    m_helpAddress = address;
    AddString(kHelpPageKey, address.c_str());
  }
  if (!HasString(u"title")) AddString(u"title", u"Velmora Pro");
  SortStringTable();
  window->SetTitle(LookupString(u"title"));

  g_animationsOn = ReadRegDword(u"Program", u"Animation", 0) != 0 ? 1 : 0;
  return 1;
}

void CQuorvaneDlg::ParseCommandLine() {
  m_startMode = m_args.startMode;
  CopyTextCut(m_commandLinePath, 512, FixedText(m_args.path, 512));
  // Points into m_commandLinePath and not to a copy, so that buffer must stay unchanged while the
  // pointer is in use. It stays null when the path is no file to open, as with an exchange file.
  m_fileToOpen = m_args.openFile && m_commandLinePath[0] ? m_commandLinePath : nullptr;
}

int CQuorvaneDlg::CreateOtherChilds() {
  if (!m_tabFrame.CreateFrame(nullptr, this, kMainTabFrameId, RECT{0, 0, 100, 100}, kMainTabFrameZ)) return 0;
  AppendRootSprite(&m_tabFrame);
  // Must run before the test below, which needs m_startMode. Modes 0 and 10 get an album page; in
  // the others m_albumPage stays null, and later code checks for that.
  ParseCommandLine();
  if (m_startMode != 0 && m_startMode != 10) {
    m_tabFrame.HideGoAlbum();
  } else {
    auto* album = new (std::nothrow) CSAlbumPage(TextOrKey(u"Album"));
    if (!album) return 0;
    // The frame owns the page only once AddPage succeeds; until then it has to be deleted here.
    if (m_tabFrame.AddPage(album) < 0) {
      delete album;
      return 0;
    }
    m_albumPage = album;
    m_albumPage->m_created = 1;
  }
  if (!m_helpButton.Create(nullptr, this, kHelpButtonId, RECT{0, 0, 100, 100}, kHelpButtonZ, TextOrKey(u"btnHelp"),
                           u"help.png", 0))
    return 0;
  AppendRootSprite(&m_helpButton);
  return 1;
}

void CQuorvaneDlg::OnLayout(int32_t width, int32_t height) {
  CRenderWindow::OnLayout(width, height);
  // For a 1000 x 700 window the frame runs from 2 to 998 across and from 40 to 698 down, and the
  // help button from 855 to 925.
  m_tabFrame.SetBounds(2, 40, width - 4, height - 42);
  m_helpButton.SetBounds(width - 145, 0, 70, 25);
}

void CQuorvaneDlg::OnFocusPointChanged(POINT point) {
  if (platform::Window* w = PlatformWindow()) w->SetImeSpot(point.x, point.y);
}

// ---------------------------------------------------------------------------------------
// Timers and the staged start-up

void CQuorvaneDlg::OnTimer(uint32_t id) {
  if (id == kStartupTimerId) {
    // Raised before the sequence runs, so a tick that arrives while a box of the start-up is open
    // cannot start the sequence a second time.
    const int32_t tick = ++m_startupTicks;
    if (tick == 1 && !RunStartupSequence()) {
      EndDialog(2);
      return;
    }
    if (tick == kStartupLastTick) {
      // An about box shown over the start-up (the first popup) ends with it.
      const std::vector<CMessageSprite*> popups = PopupStack();
      if (!popups.empty() && (popups.front()->m_kind & SPRITE_KIND_ABOUT))
        if (auto* about = dynamic_cast<CAboutSprite*>(popups.front())) about->m_close = 1;
      if (platform::Window* w = PlatformWindow()) w->KillTimer(kStartupTimerId);
    }
    return;
  }
  CRenderWindow::OnTimer(id);
}

// Returns 0 only when a part the window depends on fails, and OnTimer then ends the window. A
// photo or project that cannot be opened still gives 1, leaving an empty but usable window.
int CQuorvaneDlg::RunStartupSequence() {
  // Filled before Start, so the thread has its folder from its first step.
  CopyTextCut(g_algorithmThread.m_szProgramFolder, 512, FixedText(AppData.programFolder, 1024));
  if (!g_algorithmThread.Start()) return 0;
  InitColorTables();
  WriteLogLine("Image Core Init OK");
  const std::u16string icons = std::u16string(FixedText(AppResources.skinFolder, 512)) + u"menuicon.png";
  if (!g_menuIcons.LoadStrip(icons.c_str(), 16)) return 0;
  WriteLogLine("Menu Init OK");
  if (!CreateEditTools()) return 0;
  WriteLogLine("Tools Init OK");
  if (m_albumPage) {
    // The folder tree has to be ready before the scan starts, because the scan is given this page
    // to report to.
    if (!m_albumPage->InitFolderTree()) return 0;
    // The search page takes the scan's report once it exists; the album page until then.
    g_photoScanThread.StartScan(m_albumPage);
    WriteLogLine("Album Init OK");
  }
  if (m_startMode == 1) {
    WriteLogLine("Plugin-Edit");
    StartPluginEdit(this);
  } else if (m_startMode == 2 || m_startMode == 3) {
    WriteLogLine(m_startMode == 2 ? "Chromakey Matting" : "Plugin-Inout Matting");
    StartPluginMatting(this);
  }

  // A file named at the start takes precedence: RestoreCrashStatus is called only when there is
  // none.
  if (!m_fileToOpen) {
    RestoreCrashStatus();
    return 1;
  }
  if (GetImageFileType(m_fileToOpen) >= 1) {
    OpenInEditorPage(m_fileToOpen, kOpenPhoto, nullptr, kActionUsual);
    return 1;
  }
  // Any other file is a project: the EXIF item count, the document block, the items.
  platform::File file;
  if (!file.Open(m_fileToOpen, platform::File::ModeRead)) return 1;
  try {
    uint8_t flag[4];
    // These four bytes are kept until the document has a page. The items they announce follow the
    // document block in the file and are read straight into that page's image information, so the
    // order of reads must stay.
    file.ReadExact(flag, 4);
    CQWDoc doc;
    if (doc.Serialize(file, 1, 1)) {
      std::u16string path(FixedText(doc.path, kDocPathUnits));
      OpenInEditorPage(path.c_str(), kOpenDocument, &doc, kActionUsual);
      if (ReadI32(flag) != 0) {
        if (CSEditPage* page = GetCurrentEditPage()) (void)page->m_imageInfo.SerializeItems(file, 1);
      }
    }
  } catch (const platform::FileError&) {
    // An unreadable project opens nothing.
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// Pages

void CQuorvaneDlg::OpenInEditorPage(const char16_t* path, int openKind, const CQWDoc* document, int action) {
  if (!path) path = u"";
  // A photo that is already open is brought to the front instead of loaded twice. Other kinds skip
  // this test, since a document's contents come from the caller and not from its path.
  if (openKind == kOpenPhoto) {
    const std::u16string wanted = CanonicalPath(path);
    for (int i = 0; i < m_tabFrame.PageCount(); ++i) {
      auto* shown = dynamic_cast<CSEditPage*>(m_tabFrame.Page(i));
      if (shown && CanonicalPath(shown->m_path) == wanted) {
        m_tabFrame.SelectPage(shown, 0);
        return;
      }
    }
  }
  auto* page = new (std::nothrow) CSEditPage(EditPageTitle(path).c_str());
  if (!page) return;
  CopyStringCut(page->m_path, 1024, path);
  if (IsRestricted()) {
    page->m_bPluginMode = 1;
  } else {
    platform::CriticalLock g(PhotoIndexLock());
    if (PhotoIndexRecord* entry = FindPhotoIndexEntry(path)) entry->RaiseUseCount();
  }
  if (openKind == kOpenPhoto) {
    ShowBusy(nullptr);
    const int loaded = page->m_doc.LoadImageFile(path);
    HideBusy();
    // The page has not joined the frame yet, so deleting it is enough and no tab appears.
    if (!loaded) {
      AppShowMessage(LookupString(u"Cannotopenfile"), 0, 4);
      delete page;
      return;
    }
    (void)page->m_imageInfo.ReadFile(path);
  } else if (document && page->m_doc.CopyFrom(document)) {
    (void)page->m_imageInfo.ReadFile(path);
  }
  if (m_tabFrame.AddPage(page) < 0) {
    AppShowMessage(LookupString(u"unexpect"), 0, 4);
    delete page;
    return;
  }
  m_tabFrame.SelectPage(page, 0);
  page->m_created = 1;
  // The page opened its journal; without this first step it still shows the photo, it just
  // cannot undo back to it.
  if (!page->m_history.Push(kHistoryDocument, -1, LookupString(u"hisopen"), 0, 0, nullptr, 0))
    WriteLogLine(("The opening history step failed: " + platform::DescribeLastFailure()).c_str());
  InvalidateAll();
  // Plug-in pages and recovered ones stop here: no tool or wizard starts, and the crash status is
  // not written for them.
  if (IsRestricted() || openKind == kOpenRecovered) return;

  if (document) {
    const int stored = ActionFromMattingBlock(document->extraBlock.get(), document->extraSize);
    // What the document stored wins over the caller's wish.
    if (stored != -1) action = stored;
  }
  // The film filter comes before the wizard, and one opening starts at most one of them. Both
  // settings count as on when absent. A RAW photo with FilmForRAW at 0 falls through to the wizard
  // setting.
  if (action == kActionUsual) {
    if (GetImageFileType(path) == kImageFileRaw && ReadRegDword(u"Editor", u"FilmForRAW", 1) != 0)
      page->RunFilmFilter();
    else if (ReadRegDword(u"Editor", u"AutoWizard", 1) != 0)
      page->ShowWizard();
  } else if (action == kActionChromaKey) {
    PostSpriteMessage(page, SM_MENU_COMMAND, CMD_MASK_CHROMAKEY, 0, nullptr);
  } else if (action == kActionInOut || action == kActionInOutSecond) {
    // Set before the command is posted, so the page finds the variant when it handles the message.
    page->m_nInOutVariant = action == kActionInOutSecond ? 1 : 0;
    PostSpriteMessage(page, SM_MENU_COMMAND, CMD_MASK_INOUT, 0, nullptr);
  }
  WriteCrashStatus();
}

// Null while another kind of page, such as the album, is in front. The pointers that the two
// methods below return lead into the page and die with it.
CSEditPage* CQuorvaneDlg::GetCurrentEditPage() {
  CSTabPage* page = m_tabFrame.CurrentPage();
  return page && (page->m_kind & kPageKindEdit) ? dynamic_cast<CSEditPage*>(page) : nullptr;
}

CQWDoc* CQuorvaneDlg::GetCurrentDocument() {
  CSEditPage* page = GetCurrentEditPage();
  return page ? &page->m_doc : nullptr;
}

HistoryJournal* CQuorvaneDlg::GetCurrentHistory() {
  CSEditPage* page = GetCurrentEditPage();
  return page ? &page->m_history : nullptr;
}

void CQuorvaneDlg::RefreshCurrentEditPage() {
  if (CSEditPage* page = GetCurrentEditPage()) page->EndCurrentTool();
}

// The order matters: the page leaves the frame first, then captures and focus are dropped, as they
// could still point into it, and only then is it destroyed and deleted.
void CQuorvaneDlg::DeletePage(CSTabPage* page) {
  m_tabFrame.RemovePage(page);
  for (CMessageSprite* s : CaptureList()) ReleaseCapture(s);
  SetFocusSprite(nullptr, 0);
  {
    // No frame is composed from a page half gone.
    platform::CriticalLock g(m_renderLock);
    page->Destroy(0);
  }
  delete page;
}

// Returns 0 for a null page or when the editor page refuses to close. A page of neither kind is
// left in place and still gives 1.
int CQuorvaneDlg::ClosePage(CSTabPage* page) {
  if (!page) return 0;
  if (page->m_kind & kPageKindEdit) {
    auto* edit = dynamic_cast<CSEditPage*>(page);
    if (edit && !edit->QueryClose()) return 0;
    DeletePage(page);
  } else if (page->m_kind & kPageKindCutout) {
    RemoveAccelerators(page);
    // The running algorithm may be using this page's pictures, so it is cancelled and waited for,
    // looking every 100 ms, before the page is deleted. The window does not respond during the
    // wait.
    g_algorithmThread.RequestCancel();
    while (g_algorithmThread.m_bBusy.load()) platform::SleepMs(100);
    DeletePage(page);
  }
  InvalidateAll();
  return 1;
}

int CQuorvaneDlg::CreateMaskPage(const ImageBGRA16* image, int32_t type, int (*completion)(CMaskPage*),
                                 const char16_t* path) {
  WriteLogLine("MaskImage start");
  CSTabPage* current = m_tabFrame.CurrentPage();
  // Null when the page in front is no editor page, as in a plug-in start; InitPage receives it
  // either way.
  auto* opener = current ? dynamic_cast<CSEditPage*>(current) : nullptr;
  // Another type is no page at all: nothing is created and no use is counted.
  if (type < 0 || type > 2) return 0;
  std::unique_ptr<CMaskPage> page;
  if (type == 0) {
    page = std::make_unique<CBlueMaskPage>();
  } else {
    auto inout = std::make_unique<CInOutMaskPage>();
    // Type 1 and type 2 use the same page class, and only type 2 begins in stroke mode.
    inout->m_bStartInStrokeMode = type == 2 ? 1 : 0;
    page = std::move(inout);
  }
  PostUsageEvent(u"Function", type == 0 ? u"Chromakey" : u"InOut", 0);
  // The unique_ptr keeps ownership through both calls, so a failure in either deletes the page.
  // AddPage is not reached when InitPage fails.
  if (!page->InitPage(image, completion, opener) || m_tabFrame.AddPage(page.get()) < 0) {
    AppShowMessage(LookupString(u"unexpect"), 0, 4);
    return 0;
  }
  WriteLogLine("Add MaskPage OK");
  // The frame owns the page now, so the unique_ptr must let go or the page would be deleted twice.
  CMaskPage* added = page.release();
  CopyStringCut(added->m_set.m_szPath, 1024, path ? path : u"");
  added->m_pOpenerPage = current;
  m_tabFrame.SelectPage(added, 0);
  InvalidateAll();
  return 1;
}

void CQuorvaneDlg::ShowAbout() {
  auto box = std::make_unique<CAboutSprite>();
  // A box without its picture is not shown.
  if (!box->Create(nullptr, this, kAboutBoxId, RECT{0, 0, 100, 100}, kAboutBoxZ)) return;
  box->ShowModal();
}

int CQuorvaneDlg::OpenHelp() {
  char16_t target[512] = {};
  // "helppage" exists only when the installation names a help site (added at start).
  const char16_t* address = HasString(kHelpPageKey) ? LookupString(kHelpPageKey) : u"";
  // The "Help" setting wins, and the help site's page serves as its default. With neither, the
  // target is empty and the user gets a message.
  ReadRegString(u"Version", u"Help", address ? address : u"", target, 512, 0);
  if (!target[0]) {
    AppShowMessage(LookupString(u"nohelpsite"), 0, 4);
    return 1;
  }
  const int status = OpenWithDesktop(std::u16string(FixedText(target, 512)));
  if (status == kHelpNoHandler)
    AppShowMessage(LookupString(u"PDFreader"), 0, 4);
  else if (status != 0)
    AppShowMessage(platform::FormatText(u"ShellExecute returns error: %d", status).c_str(), 0, 4);
  return 1;
}

int OpenWithDesktop(const std::u16string& target) {
  const std::string t = platform::ToUtf8(target);
  // An address or an absolute path; anything else (a word that starts with "-" could pass
  // for an option of the opener) is refused like a missing file.
  if (!(t.starts_with("http://") || t.starts_with("https://") || t.starts_with("file:") || t.starts_with("/")))
    return 2;
  // The target is passed as a separate argument, so spaces in it need no quoting. An opener still
  // running after the wait counts as success, because some stay alive as long as the viewer does;
  // otherwise its exit code is returned.
  const int status = platform::RunProgram({"xdg-open", t}, kHelpOpenWaitMs);
  if (status == platform::kSpawnStillRunning) return 0;
  if (status == platform::kSpawnNotStarted) return kHelpNoHandler;
  return status;
}

// WriteCrashStatus and RestoreCrashStatus: app/CrashStatus.cpp.

// ---------------------------------------------------------------------------------------
// Closing

void CQuorvaneDlg::OnClose() {
  if (!PopupStack().empty()) return;
  if (m_albumPage) {
    CSprite& preview = m_albumPage->m_preview;
    CSprite* parent = preview.Parent();
    // The preview's own flag is not enough: it can be set while another tab hides the album. Only
    // a preview the user can really see takes the close for itself.
    if (preview.m_visible.load() && (!parent || !parent->IsAlive() || parent->IsVisibleInTree())) {
      m_albumPage->m_preview.Close();
      return;
    }
  }
  // A box that cannot be shown cannot be answered No: the close goes on.
  const int answer = AppShowMessage(LookupString(u"closeProgram"), 2, 5);
  if (answer == 7 || answer == 2) return;
  if (IsRestricted()) {
    DestroyWindow();
    EndProcess();
    return;
  }
  // Collected first, because ClosePage removes pages from the frame and would shift the indexes of
  // a loop over it.
  std::vector<CSTabPage*> pages;
  for (int i = 0; i < m_tabFrame.PageCount(); ++i) {
    CSTabPage* p = m_tabFrame.Page(i);
    if (p->m_kind & (kPageKindEdit | kPageKindCutout)) pages.push_back(p);
  }
  for (size_t i = pages.size(); i-- > 0;) {
    // Selected first, so the user sees the page being asked about. A refusal stops the whole
    // close, but pages closed before it stay closed.
    m_tabFrame.SelectPage(pages[i], 1);
    if (!ClosePage(pages[i])) return;
  }
  // Reached only when every page has agreed to close. After a refusal the file remains, so a later
  // crash can still be recovered from.
  if (m_crashStatusPath[0]) platform::DeleteFile(FixedText(m_crashStatusPath, 512));
  CRenderWindow::OnClose();
}

// Runs no destructors of static objects and no exit handlers, so whatever must be saved has to be
// done in DestroyWindow before.
void CQuorvaneDlg::EndProcess() { std::_Exit(0); }

void CQuorvaneDlg::OnDestroy() {
  ReleaseToolOptionBars();
  // The state is read before the stop: a pass cut short must not be compacted and saved.
  const int scanEnded = PhotoScanState() == 2;
  g_photoScanThread.RequestStop();
  if (scanEnded) {
    CompactPhotoIndex();
    SavePhotoIndex();
  }
  CRenderWindow::OnDestroy();
  // The stop was requested earlier, so the scan thread can wind down while the base class works.
  // The join makes sure it has ended before the window's members go.
  g_photoScanThread.Join();
  platform::SleepMs(m_destroyPauseMs);
}

// ---------------------------------------------------------------------------------------
// Posted messages and keys

void CQuorvaneDlg::OnPostedMessage(const platform::WindowEvent& event) {
  if (event.id == WM_BUTTON_CLICKED && event.wParam == (uintptr_t)kHelpButtonId) {
    OpenHelp();
    return;
  }
  CRenderWindow::OnPostedMessage(event);
}

// m_keyState is 1 after Ctrl and 2 after Ctrl then Alt. m_charsOfKey says what happens to the next
// character: 0 passes it to the rules at the end, 1 drops it, 2 takes it as a Ctrl+Alt character.
// For Ctrl, Alt, E the key press of E is held back, the character it yields goes to OnChar, and
// further ones are dropped until the next key event.
void CQuorvaneDlg::OnInputEvent(const platform::WindowEvent& e) {
  using K = platform::WindowEventKind;
  // A dialog's own loop sees keys unfiltered.
  bool inDialog = false;
  for (CMessageSprite* p : PopupStack())
    if (p->m_kind & SPRITE_KIND_DIALOG) inDialog = true;
  if (inDialog || (e.kind != K::KeyDown && e.kind != K::KeyUp && e.kind != K::Char)) {
    CRenderWindow::OnInputEvent(e);
    return;
  }
  if (e.kind == K::KeyDown && e.key == platform::VK_F1 && PopupStack().empty()) {
    OpenHelp();
    return;
  }
  if (e.kind == K::KeyDown) {
    m_charsOfKey = 0;
    if (m_keyState == 0 && e.key == platform::VK_CONTROL) {
      m_keyState = 1;
    } else if (m_keyState == 1 && e.key == platform::VK_MENU) {
      m_keyState = 2;
    } else if (m_keyState == 2) {
      // The character the keyboard gives for the key with Ctrl and Alt comes next.
      m_charsOfKey = 2;
      return;
    } else {
      // Ctrl followed by an ordinary key is a shortcut: with Ctrl+C the state returns to 0 and the
      // C is passed on to the base.
      if (m_keyState == 1) m_keyState = 0;
      CRenderWindow::OnInputEvent(e);
    }
    // Keys below 32 (Enter, Tab, Escape, Backspace, the modifiers) give no characters.
    if (m_charsOfKey == 0 && e.key < 32) m_charsOfKey = 1;
    return;
  }
  if (e.kind == K::KeyUp) {
    m_charsOfKey = 0;
    // Releasing Alt ends the sequence. Releasing Ctrl alone does not; the next ordinary key press
    // resets state 1.
    if (m_keyState != 0 && e.key == platform::VK_MENU) m_keyState = 0;
    CRenderWindow::OnInputEvent(e);
    return;
  }
  if (m_charsOfKey == 2) {
    m_charsOfKey = 1;
    // Only a real character: Ctrl and Alt with a key that has none give nothing.
    if (e.ch >= 32 && e.ch != 0x7F) CRenderWindow::OnChar(e.ch, e.repeat, e.flags);
    return;
  }
  if (m_charsOfKey == 1) return;
  if (m_keyState == 0) {
    CRenderWindow::OnInputEvent(e);
    return;
  }
  // The character is swallowed here and the state starts over.
  m_keyState = 0;
}

// ---------------------------------------------------------------------------------------

int RunMainWindow(const StartArguments& args) {
  // Declared before the window, so it is destroyed after it and covers the window's whole life.
  TerminationWatcher watcher;
  CQuorvaneDlg window(args);
  if (!window.CreateRenderWindow()) return window.m_resourcesFailed ? -2 : -1;
  const int result = window.RunModalLoop();
  window.DestroyWindow();
  // Negative loop results become -1, which keeps -2 for missing resources alone. The window's
  // destructor calls DestroyWindow once more, so that call has to tolerate being repeated.
  return result < 0 ? -1 : result;
}
