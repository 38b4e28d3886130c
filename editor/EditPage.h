// The editor page: one open photo with its document, undo journal, edit view and side panels.
// Only the page on screen keeps its document in memory: a page being left writes it to its
// "pagemem" temporary file and frees it, and reads it back when it is shown again.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/HistoryJournal.h"
#include "core/ImageInfo.h"
#include "core/QWDoc.h"
#include "editor/AdjustPage.h"
#include "editor/EditPageDispatch.h"
#include "editor/EditView.h"
#include "editor/SidePanels.h"
#include "ui/dialogs/StringDialog.h"
#include "ui/controls/TabFrame.h"
#include "ui/controls/VerticalFrames.h"

// Page kind bit of an editor page.
constexpr uint32_t kPageKindEdit = 0x200;
// The page's three columns.
constexpr int32_t kEditLeftColumn = 180;
constexpr int32_t kEditRightColumn = 220;

// Writes |doc| whole (layers with their pixels exactly, selection, stored selections, extra
// block) to |file|; 1 or 0. Tab switches go through it, so a photo never loses precision.
int WriteSwapDocument(CQWDoc& doc, platform::File& file);
// Reads what WriteSwapDocument wrote into |doc|; 1, or 0 when the file is short or damaged.
int ReadSwapDocument(CQWDoc& doc, platform::File& file);

class CSEditPage : public CSTabPage {
 public:
  explicit CSEditPage(const char16_t* title);
  ~CSEditPage() override;

  // Builds the view, the command panel and the side frames and opens the journal file.
  int CreatePage();
  int OnCreate() override { return CreatePage(); }
  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnDeactivate() override;
  int OnActivate() override;

  // 1 when the page may close (asks about unsaved changes).
  virtual int QueryClose();
  void SendResultToHost();
  // Ends the current tool unless it is busy; 1 when no tool is current afterwards.
  int EndCurrentTool();
  // Refreshes the layer and stored-selection panels after the view re-composed.
  void RefreshPanels();

  // The film dialog of a newly opened RAW photo.
  virtual void RunFilmFilter();
  // The fix-it wizard after a photo opened.
  void ShowWizard() { m_view.ShowWizard(); }
  // The save panel on this page's document: 1 when a file was saved.
  virtual int RunSavePanel();

  // --- command dispatch (EditPageDispatch.cpp) ---
  // Carries out one editor command (SM_MENU_COMMAND's wParam).
  void RunCommand(int32_t command);
  // The launcher of a dialog command.
  void LaunchDialogCommand(int32_t command);
  // Free rotation and barrel refuse documents of several layers and ask before a selection or
  // a stored selection is lost; 1 when they go on to their dialogs.
  int OneLayerGuard();
  int FreeRotate();
  int BarrelDistort();
  // The main window as the dispatch sees it.
  EditorShell& Shell();

  // --- selection commands (SelectionCommands.cpp) ---
  // 16001 select all, 16002 invert, 16003 none.
  void SelectAllOrInvert(int32_t command);
  void FeatherSelection();
  void ExpandSelection();
  void ShrinkSelection();
  void SelectionEdge();
  // Asks for the radius of 16004, 16006, 16007 or 16008 and runs the mask operation.
  void RunRadiusCommand(int32_t command);
  // Stores the selection, when there is one, as "Lastarea".
  void KeepSelectionAsLastArea();

  // --- clipboard (EditClipboard.cpp) ---
  void CopyToClipboard();
  void PasteAsLayer();

  // --- quick commands (QuickCommands.cpp) ---
  void RotateFlip(int32_t command);
  void AutoLevel(int32_t command);
  void AutoColor();
  void QuickSharpen();
  void TextureSharpen();
  void EdgeShrink();
  void QuickBlur();
  void SmartEraseCommand();
  // The network filters, with their models from the NN folder; a model that does not load
  // ends the command without a word.
  void NeuralDeblur();
  void NeuralJpegRepair();
  // Ctrl+Shift+F2: the over-exposure repair on the current layer, a developer's test that
  // records no step.
  void RunOverExposureTest();

  // Commands whose code comes with later work: they do nothing yet.
  void CanvasSize();
  void ImageSize();
  void ContentResize();
  void VisualChoices(int32_t mode) { (void)mode; }
  void InstantFilters();

  // --- fields ---
  CQWDoc m_doc;
  ImageInfo m_imageInfo;
  HistoryJournal m_history;
  CSEditView m_view;
  CSVerticalFrames m_sideFrames;
  CSAdjustPage m_adjustPage;
  CSHistoryPage m_historyPage;
  CSLayerPage m_layerPage;
  CSMaskPage m_maskPage;
  CSToolPage m_toolPage;
  int32_t m_nSavedStep = 0;
  int32_t m_nInOutVariant = 0;
  int32_t m_bPluginMode = 0;
  EditorShell* m_shell = nullptr;  // null: the default
  // The one-line questions of the page's commands (tests answer them themselves).
  CSMaskPage::AskString m_askString = &InputString;
  char16_t m_szSwapFile[512] = {};
  // The file the page was opened from (the main window finds open photos by it).
  char16_t m_path[1024] = {};
  int32_t m_created = 0;
  ImageBGRA8 m_tipPicture;  // shown over the hovered tab; empty when none
  // Launches of dialogs that come with later work (the film dialog, the wizard).
  std::atomic<int32_t> m_filmRuns{0}, m_wizardRuns{0};
};
