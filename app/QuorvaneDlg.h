// The program's one top-level window: it reads the start arguments, runs the staged start-up,
// owns the main tab frame with the album, editor and cut-out pages, opens photos and
// documents in editor pages and carries the close and shut-down sequence.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/CommandLine.h"
#include "app/MainTabFrame.h"
#include "app/PlaceholderPages.h"
#include "editor/EditorCommands.h"
#include "ui/controls/HelpButton.h"
#include "ui/host/RenderWindow.h"

constexpr int32_t kMainTabFrameId = 100;
constexpr uint32_t kMainTabFrameZ = 2;
constexpr uint32_t kHelpButtonZ = 3;
// The start-up timer: its first tick runs the staged start-up, its tenth stops it.
constexpr uint32_t kStartupTimerId = 123;
constexpr uint32_t kStartupTimerMs = 100;
constexpr int32_t kStartupLastTick = 10;
// Fewer bytes free for the temporary files end the program at start.
constexpr int64_t kMinTempSpace = 0x40000000;
// Tab titles longer than this keep kTabTitleKeep units and get "..".
constexpr int32_t kEditTitleMax = 30;
constexpr int32_t kEditTitleKeep = 29;
// Open kinds and follow-up actions of OpenInEditorPage.
constexpr int kOpenPhoto = 0;
constexpr int kOpenDocument = 1;
constexpr int kOpenRecovered = 2;
constexpr int kActionUsual = 0;
constexpr int kActionChromaKey = 1;
constexpr int kActionInOut = 2;
constexpr int kActionInOutSecond = 3;
// The stored cut-out block: marked by a first byte 1, mask sizes (i32, -1 absent) at these bytes.
constexpr uint32_t kMattingMask0At = 21;
constexpr uint32_t kMattingMask1At = 25;
constexpr uint32_t kMattingMask2At = 29;

// 1 when |bytes| free are enough for the temporary files.
inline int EnoughTempSpace(int64_t bytes) { return bytes >= kMinTempSpace ? 1 : 0; }
// The tab title of a path: its file name, the text of "Unknown" for none, cut to 30 units.
std::u16string EditPageTitle(const char16_t* path);
// The follow-up action a stored cut-out block asks for: -1 when the block stores no cut-out,
// -2 when it stores one that asks for nothing, else 1, 2 or 3.
int ActionFromMattingBlock(const uint8_t* block, uint32_t size);

class CMaskPage;

class CQuorvaneDlg : public CRenderWindow {
 public:
  explicit CQuorvaneDlg(const StartArguments& args);
  ~CQuorvaneDlg() override;

  // --- window messages ---
  int OnInitDialog() override;
  void OnLayout(int32_t width, int32_t height) override;
  void OnFocusPointChanged(POINT point) override;
  void OnTimer(uint32_t id) override;
  void OnClose() override;
  void OnDestroy() override;
  void OnPostedMessage(const platform::WindowEvent& event) override;
  // Keys and characters pass the Ctrl -> Alt -> key sequence first.
  void OnInputEvent(const platform::WindowEvent& event) override;
  int LoadResources(const std::u16string& themeName) override;
  void LogLine(const char* line) override;
  void ShowInitError() override;

  // --- start-up ---
  // The tab frame, the album page (not in a plug-in start) and the help button. 1 or 0.
  int CreateOtherChilds();
  // Takes the start mode and path from the start arguments.
  void ParseCommandLine();
  // Tick 1: algorithm thread, colour tables, menu icons, tools, album, plug-in start, then the
  // file to open or crash recovery. 0 when a step failed (the window then closes).
  int RunStartupSequence();

  // --- pages ---
  // Opens |path| (kind 0), or a copy of |document| (1; 2 for crash recovery), in a new editor
  // page, with the follow-up |action|.
  void OpenInEditorPage(const char16_t* path, int openKind, const CQWDoc* document, int action);
  CSEditPage* GetCurrentEditPage();
  CQWDoc* GetCurrentDocument();
  HistoryJournal* GetCurrentHistory();
  // After a layer change: the current tool ends unless it is busy.
  void RefreshCurrentEditPage();
  // 1 when closed (or the page is not closed from here), 0 when it refused or is none.
  int ClosePage(CSTabPage* page);
  // Opens a cut-out page of |type| (0 chroma key) for |image| beside the current page; the
  // page ends through |completion|. 1 when the page was created, added and selected.
  int CreateMaskPage(const ImageBGRA16* image, int32_t type, int (*completion)(CMaskPage*), const char16_t* path);
  void ShowAbout();
  // The help in the desktop's handler (help button, F1, the help command); always 1.
  int OpenHelp();
  // Crash recovery: writes or deletes the status file; restores from it at start.
  void WriteCrashStatus();
  void RestoreCrashStatus();
  // A confirmed close of a restricted start ends the process here.
  virtual void EndProcess();
  // Plug-in edit: writes |image| back into the exchange file and ends the process; returns only
  // after a failure ("unexpect" shown), with 0.
  int WritePluginExchangeFile(const ImageBGRA16* image);

  // --- fields ---
  CSMainTabFrame m_tabFrame;
  CSHelpButton m_helpButton;
  CSAlbumPage* m_albumPage = nullptr;  // owned by the window through the tab frame
  int32_t m_startMode = 0;
  int32_t m_threeChannelCutout = 0;
  const char16_t* m_fileToOpen = nullptr;
  char16_t m_commandLinePath[512] = {};
  char16_t m_crashStatusPath[512] = {};
  int32_t m_startupTicks = 0;
  int32_t m_keyState = 0;  // 0, 1 after Ctrl, 2 after Ctrl and Alt
  int32_t m_resourcesFailed = 0;
  // Free bytes of a folder (replaceable for tests), and the pause after the destruction.
  int64_t (*m_freeSpace)(std::u16string_view folder);
  uint32_t m_destroyPauseMs = 1000;
  // The online help in the chosen language; empty when the installation names no site.
  std::u16string m_helpAddress;

 private:
  int IsRestricted() const { return IsRestrictedStart(m_startMode); }
  void DeletePage(CSTabPage* page);
  // Characters that follow a key the sequence handled: 0 pass, 1 dropped, 2 the first one is
  // the translation of a Ctrl + Alt key.
  int32_t m_charsOfKey = 0;
  StartArguments m_args;
};

// The string-table key of the online help address, added at start when the installation names
// a help site; the built-in table has none.
inline constexpr char16_t kHelpPageKey[] = u"helppage";
// What the help opener's exit status 3 means: no program can open the help.
constexpr int kHelpNoHandler = 3;
// The opener normally hands over and ends at once; one that keeps running is left to run.
constexpr uint32_t kHelpOpenWaitMs = 5000;
// Opens |target| (an address or an absolute path) with the desktop's opener, with an argument
// vector. 0 when opened, kHelpNoHandler when nothing can open it, else the opener's status.
int OpenWithDesktop(const std::u16string& target);

// Runs the main window until it closes: its result; -1 when no window could be made, -2 when
// its resources could not be loaded (the user was told).
int RunMainWindow(const StartArguments& args);

// --- a finished cut-out of an editor page (AfterMatting.cpp) ---
class CQWDoc;
class CQWLayer;
struct ImageMask8;
// The completion of cut-out pages opened from an editor page: runs the follow-up dialog and
// carries out its choice. 1 closes the page, 0 keeps it open.
int RunAfterMatting(CMaskPage* page);
// The cut-out replaces the pixels of the current layer (same pixel count). 1 or 0.
int ReplaceLayerByMatte(CQWDoc* doc, const ImageBGRA16* cut);
// A copy of the cut-out as a new top layer "matLayer" over the current one; with |complement|
// the current layer keeps the inverse matte as its alpha. The former current layer, or null.
CQWLayer* DuplicateMatteLayer(CQWDoc* doc, const ImageBGRA16* cut, int complement);
// Fills the subject's area (|mask| grown by 2) of |layer| from its surroundings, synchronously
// under the busy indicator of |window|. 1 when the repair ran.
int InpaintBackground(CRenderWindow* window, ImageBGRA16* layer, const ImageMask8* mask);
// A new background from a picture: 1 done, 0 failed, -1 cancelled (nothing changed).
int ChangeBackgroundFromPhoto(CQWDoc* doc, ImageBGRA16* cut, int selection);
// A generated background: 1 done, -1 cancelled, 0 when its dialog could not open.
int GenerateBackground(CQWDoc* doc, ImageBGRA16* cut);
