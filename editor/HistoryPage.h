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
#include "batch/BatchDlg.h"
#include "batch/MakeBatchDlg.h"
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

// How the panel reaches the batch dialogs; tests put their own in place.
class HistorySchemeRoad {
 public:
  virtual ~HistorySchemeRoad() = default;
  // Runs the image-size question on a copied step's record; 1 when it ended with OK.
  virtual int AskImageSizeType(uint8_t* params);
  // Runs the make-batch dialog (template 181) on its steps; 1 = apply them to photos.
  virtual int RunMakeBatch(CMakeBatchDlg& dlg);
  // Runs the filled batch dialog (template 183).
  virtual int RunBatch(CBatchDlg& dlg);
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
