// The "history" frame of an editor page: the steps of the page's journal with the current one
// selected and the undone ones dimmed, buttons for undo, redo and applying the history to other
// photos, and the road from the replayable steps to a scheme and a batch run.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/HistoryHooks.h"
#include "core/HistoryJournal.h"
#include "core/ImageBuffer.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/TabFrame.h"
#include "ui/controls/Tree.h"

class CQWDoc;
class CSEditPage;
class CSHistoryPage;

constexpr int32_t kHistoryListId = 1;
constexpr int32_t kHistoryButtonsId = 2;
constexpr int32_t kHistoryButtonCell = 28;
constexpr int32_t kHistoryButtonUndo = 1;
constexpr int32_t kHistoryButtonRedo = 2;
constexpr int32_t kHistoryButtonScheme = 3;
constexpr int32_t kHistoryMarkSide = 16;
constexpr int32_t kHistoryTextGap = 20;

// ---------------------------------------------------------------------------------------
// Named placeholders for the batch dialogs of later work: the make-scheme dialog (template
// 181), the image-size question (template 180) and the batch dialog (template 183). They keep
// the shapes the history panel relies on; none of them shows anything yet, and running either
// dialog answers Cancel.

// A scheme in memory: its steps, each an algorithm id with its parameter record.
struct SchemeFile {
  std::vector<HistoryStep> steps;
};

// One photo of a batch run.
struct BatchFileEntry {
  char16_t displayName[64] = {};
  char16_t path[1024] = {};
  ImageBGRA8 thumbnail;
  ImageBGRA16* picture = nullptr;  // not loaded from its file when set
  int32_t skipScheme = 0;
};

class CMakeBatchDlg {
 public:
  virtual ~CMakeBatchDlg() = default;
  // Builds the dialog from template 181. 0 when it cannot be made.
  virtual int Create() { return 1; }
  // Appends a copy of |step| (a long parameter record copied too); the copy, which stays put
  // until the dialog is destroyed.
  HistoryStep& AppendStep(const HistoryStep& step);
  // 1 = OK.
  virtual int DoModal() { return 2; }
  // The steps as a scheme, or null.
  virtual std::unique_ptr<SchemeFile> BuildTempScheme();

  std::vector<std::unique_ptr<HistoryStep>> m_steps;
  std::vector<std::unique_ptr<uint8_t[]>> m_longParams;
};

class CAskImageSizeTypeDlg {
 public:
  explicit CAskImageSizeTypeDlg(uint8_t* params) : m_params(params) {}
  virtual ~CAskImageSizeTypeDlg() = default;
  // Edits the image-size record in place; 1 = OK.
  virtual int DoModal() { return 2; }
  uint8_t* m_params;
};

class CBatchDlg {
 public:
  virtual ~CBatchDlg() = default;
  virtual int DoModal() { return 2; }
  char16_t m_outputFolder[1024] = {};
  std::unique_ptr<SchemeFile> m_scheme;
  std::vector<BatchFileEntry*> m_files;  // not owned
};

// How the panel reaches those dialogs; tests put their own in place.
class HistorySchemeRoad {
 public:
  virtual ~HistorySchemeRoad() = default;
  virtual std::unique_ptr<CMakeBatchDlg> MakeBatchDialog() { return std::make_unique<CMakeBatchDlg>(); }
  // Runs the image-size question on a copied step's record; 1 when it ended with OK.
  virtual int AskImageSizeType(uint8_t* params);
  virtual std::unique_ptr<CBatchDlg> BatchDialog() { return std::make_unique<CBatchDlg>(); }
};

// ---------------------------------------------------------------------------------------

// The step list: undone steps dimmed, the replayable mark at half strength on them, and the
// hovered row underlined.
class CSHistoryList : public CFlatSimpleList {
 public:
  int DrawItem(int32_t row) override;
  CSHistoryPage* m_page = nullptr;
};

class CSHistoryPage : public CSTabPage, public HistoryPanelLink {
 public:
  CSHistoryPage() : CSTabPage(u"") {}
  ~CSHistoryPage() override;
  void Bind(HistoryJournal* history, CQWDoc* doc) { m_history = history, m_doc = doc; }

  // Rebuilds the rows from the journal, selects the current step and enables button 3 while
  // some step is replayable.
  void Refresh() override;
  // From the replayable steps to a scheme and a batch run of the current photo.
  void MakeSchemeFromHistory();
  // 1 when the current tool recorded steps of |step|'s type, so going there keeps it.
  int StepMadeByCurrentTool(int32_t step);
  int AskImageSizeType(uint8_t* params) { return m_road->AskImageSizeType(params); }
  // The journal's current step as the list draws it.
  int32_t CurrentStep() const;

  int OnCreate() override { return CreatePanel(); }
  int CreatePanel();
  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int Draw(uint32_t tick) override;
  int OnNotify(const SpriteMessage& msg) override;

  // --- fields ---
  HistoryJournal* m_history = nullptr;
  CQWDoc* m_doc = nullptr;
  CSHistoryList m_list;
  CPanelSprite m_buttons;
  ImageList m_buttonPictures;
  ImageBGRA8 m_replayableMark;
  HistorySchemeRoad m_defaultRoad;
  HistorySchemeRoad* m_road = &m_defaultRoad;

 private:
  // Ends the current tool before the journal moves (unless it recorded step |keepFor|); 0 when
  // a busy tool stays current.
  int EndToolForMove(int32_t keepFor);
  void GoToStep(int32_t step);
  // The editor page this panel belongs to (used without a main window).
  CSEditPage* OwnPage();
};
