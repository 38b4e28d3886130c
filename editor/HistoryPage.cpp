/*
 * Shows the journal's steps as a list, moves the document between them and turns replayable steps
 * into a batch scheme. Refresh fills the list with one row per step in journal order, so a row
 * index is also a step index, and drawing and click handling both rely on that. Clicks reach
 * OnNotify, which first has EndToolForMove finish the running tool and then calls GoToStep. The
 * scheme button leads to MakeSchemeFromHistory, which collects the steps in one dialog and passes
 * the resulting scheme to a second.
 */
#include "editor/HistoryPage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "algorithms/framework/ReplayableSteps.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/QuorvaneDlg.h"
#include "core/QWDoc.h"
#include "editor/EditPage.h"
#include "editor/Tool.h"
#include "platform/File.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Message box kinds.
constexpr int kIconInfo = 0;
constexpr int kIconWarning = 1;
constexpr int kButtonsOk = 4;
constexpr int kButtonsYesNo = 5;
constexpr int kAnswerNo = 7;

// Weights red, green and blue 3:6:1, so (200, 100, 50) gives 125 and white stays 255.
int GreyOfColor(uint32_t c) { return (3 * ColorR(c) + 6 * ColorG(c) + ColorB(c)) / 10; }

// Null when the current host is missing or of another type; callers then fall back to OwnPage.
CQuorvaneDlg* MainWindow() { return dynamic_cast<CQuorvaneDlg*>(CurrentWindowHost()); }

}  // namespace

// ---------------------------------------------------------------------------------------
// The batch dialogs

int HistorySchemeRoad::AskImageSizeType(uint8_t* params) {
  // The dialog receives the caller's own parameter block. A dialog that can't be created counts as
  // cancelled, like any result other than 1.
  CAskImageSizeTypeDlg dlg(params);
  RECT r{};
  if (!dlg.Create(kAskImageSizeTypeTemplate, &r)) return 0;
  return dlg.DoModal() == 1 ? 1 : 0;
}

int HistorySchemeRoad::RunMakeBatch(CMakeBatchDlg& dlg) {
  RECT r{};
  if (!dlg.Create(kMakeBatchTemplate, &r)) return 0;
  return dlg.DoModal();
}

int HistorySchemeRoad::RunBatch(CBatchDlg& dlg) {
  RECT r{};
  if (!dlg.Create(kBatchTemplate, &r)) return 0;
  return dlg.DoModal();
}

// ---------------------------------------------------------------------------------------
// The list

int CSHistoryList::DrawItem(int32_t index) {
  // Returns 1 when the index is outside the rows or the row starts below the canvas, otherwise 0,
  // even for a row scrolled off the top.
  if (index < 0 || index >= (int32_t)m_rows.size()) return 1;
  TreeRow& row = m_rows[(size_t)index];
  CTreeNode* node = row.node;
  // The text picture is rendered at the row's first draw and reused until it is empty again.
  if (node->m_textImage.IsEmpty() && !RenderNodeText(node)) return 0;
  const ImageBGRA8& text = node->m_textImage;
  const int32_t rh = m_rowHeight.load();
  const int32_t rowTop = index * rh - m_scrollOffset.load();
  const int32_t cw = m_canvas.width, ch = m_canvas.height;
  if (rowTop >= ch) return 1;
  if (rowTop + rh <= 0) return 0;

  const int32_t current = m_page ? m_page->CurrentStep() : -1;
  // Steps after the current one are undone: they get another text colour and a half-strength icon.
  // Without a page, current is -1 and every row counts as undone.
  const bool undone = index > current;
  SkinRenderer& skin = GetSkinRenderer();
  int ink = GreyOfColor(skin.ThemeColor(undone ? 2 : 0));
  if (index == m_selectedRow.load() && m_selectionBand.load()) {
    // On the selection band the text takes whichever of the text and ground colours stands
    // out more against it.
    const int band = GreyOfColor(skin.ThemeColor(kThemeAccentColor));
    const int ground = GreyOfColor(skin.ThemeColor(5));
    // With ink 40, band 60 and ground 220, the distances are 20 and 160, so the text switches to
    // 220.
    if (std::abs(ground - band) > std::abs(ink - band)) ink = ground;
  }

  const int32_t x = row.depth * kTreeIndent;
  row.rowStart = x;
  row.expanderEnd = x;
  if (node->m_icon && !node->m_icon->IsEmpty())
    // Clear of the list's one-pixel frame.
    BlendImage(m_canvas, *node->m_icon, x + 2, rowTop + (rh - node->m_icon->height) / 2, 1, nullptr, undone ? 128 : 256);
  row.textLeft = x + kHistoryTextGap;
  const int32_t textTop = rowTop + (rh - text.height) / 2;
  row.textTop = std::max(0, textTop);

  // Only lines inside the canvas are drawn. textTop may be negative, and line - textTop then skips
  // the hidden top lines of the text picture.
  const int32_t firstLine = std::max(0, textTop), endLine = std::min(ch, textTop + text.height);
  for (int32_t line = firstLine; line < endLine; line++) {
    const uint8_t* s = text.Pixel(0, line - textTop);
    uint8_t* d = m_canvas.Row(line);
    for (int32_t i = 0; i < text.width; i++, s += 4) {
      const int32_t dx = row.textLeft + i;
      if (dx >= cw) break;
      // The text picture's third byte serves as coverage. Over a background of 200, ink 40 at
      // coverage 128 gives (200 * 128 + 128 * 40) / 256 = 120. Alpha is raised to the coverage but
      // never lowered.
      const int t = s[2];
      uint8_t* p = d + dx * 4;
      for (int c = 0; c < 3; c++) p[c] = (uint8_t)((p[c] * (256 - t) + t * ink) / 256);
      if (t > p[3]) p[3] = (uint8_t)t;
    }
  }
  row.textFits = row.textLeft + text.width < cw ? 1 : 0;
  // The row under the pointer, unless it is the current step, is underlined.
  if (m_hoveredRow.load() == index && index != current && endLine > firstLine) {
    // The underline takes the last visible text line, in a grey halfway between ground and ink:
    // 240 and 40 give 140.
    const int ground = GreyOfColor(skin.ThemeColor(3));
    const uint8_t g = (uint8_t)((ground + ink) / 2);
    const uint8_t px[4] = {g, g, g, 255};
    uint8_t* d = m_canvas.Row(endLine - 1);
    for (int32_t dx = row.textLeft; dx < std::min(row.textLeft + text.width, cw); dx++) std::memcpy(d + dx * 4, px, 4);
  }
  DrawItemOverlay(index, rowTop);
  return 0;
}

// ---------------------------------------------------------------------------------------
// The page

CSHistoryPage::~CSHistoryPage() {
  platform::CriticalLock g(m_lock);
  m_replayableMark.Free();
  m_buttonPictures.Free();
}

CSEditPage* CSHistoryPage::OwnPage() {
  // The page holds the side frames, which hold this panel.
  CSprite* frames = Parent();
  return dynamic_cast<CSEditPage*>(frames ? frames->Parent() : nullptr);
}

int32_t CSHistoryPage::CurrentStep() const { return m_history ? m_history->currentStep : -1; }

int CSHistoryPage::CreatePanel() {
  const std::u16string path = std::u16string(FixedText(AppResources.skinFolder, 512)) + u"history.png";
  {
    platform::CriticalLock g(m_lock);
    // Four cells are needed: 0 to 2 are the button pictures, and the top left square of cell 3
    // becomes the mark for replayable steps.
    if (!m_buttonPictures.LoadStrip(path.c_str(), kHistoryButtonCell) || m_buttonPictures.Count() < 4) return 0;
    const ImageBGRA8* cell = m_buttonPictures[3];
    if (cell->width < kHistoryMarkSide || cell->height < kHistoryMarkSide) return 0;
    if (!m_replayableMark.Create(kHistoryMarkSide, kHistoryMarkSide)) return 0;
    for (int32_t y = 0; y < kHistoryMarkSide; ++y)
      std::memcpy(m_replayableMark.Row(y), cell->Row(y), (size_t)kHistoryMarkSide * 4);
  }
  // The buttons take the left 30 pixels, so a minimum width of 31 leaves the list at least one.
  const int32_t w = std::max(31, Width()), h = std::max(1, Height());
  m_list.m_page = this;
  if (!m_list.Create(this, nullptr, kHistoryListId, RECT{30, 0, w, h}, 2)) return 0;
  AddChild(&m_list);
  if (!m_buttons.Create(this, nullptr, kHistoryButtonsId, RECT{0, 0, 30, h}, 2)) return 0;
  m_buttons.m_baseGrey = GreyOfColor(GetSkinRenderer().ThemeColor(3));
  const struct {
    int32_t id;
    int cell;
    const char16_t* tip;
  } kButtons[] = {{kHistoryButtonUndo, 0, u"hisundo"}, {kHistoryButtonRedo, 1, u"hisredo"}, {kHistoryButtonScheme, 2, u"hisrobot"}};
  for (const auto& b : kButtons) {
    // The id sets the position: id 1 covers 0 to 30, id 2 covers 30 to 60.
    const RECT r{0, 30 * (b.id - 1), 30, 30 * b.id};
    if (!m_buttons.AddItem(b.id, r, 1, nullptr, LookupString(b.tip), m_buttonPictures[b.cell], nullptr)) return 0;
  }
  // Stays off until Refresh finds a replayable step.
  m_buttons.EnableItem(kHistoryButtonScheme, 0);
  AddChild(&m_buttons);
  return 1;
}

void CSHistoryPage::SetBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  CSTabPage::SetBounds(x, y, w, h);
  m_fullRedraw = 1;
  m_list.SetBounds(30, 0, std::max(1, w - 30), std::max(1, h));
  m_buttons.SetBounds(0, 0, 30, std::max(1, h));
}

int CSHistoryPage::Draw(uint32_t) {
  if (!m_fullRedraw.load() || m_canvas.IsEmpty()) return 0;
  const uint32_t ground = GetSkinRenderer().ThemeColor(3) | 0xFF000000u;
  uint32_t* px = reinterpret_cast<uint32_t*>(m_canvas.data);
  std::fill(px, px + (size_t)m_canvas.width * m_canvas.height, ground);
  return 1;
}

void CSHistoryPage::Refresh() {
  if (!m_history) return;
  // The list's own lock keeps the render thread off the rows while they change.
  m_list.RemoveAllItems();
  bool anyReplayable = false;
  for (const HistoryStep& step : m_history->steps) {
    const bool replayable = step.automatable != 0;
    anyReplayable |= replayable;
    const std::u16string name(FixedText(step.caption, kHistoryCaptionUnits));
    m_list.AddItem(name.c_str(), replayable ? &m_replayableMark : nullptr);
  }
  // The current step is marked without the list's selection message: a queued one would read
  // as a click on that row once the journal has moved on.
  const int32_t current = m_history->currentStep;
  {
    platform::CriticalLock g(m_list.m_lock);
    // Step 3 with 24-pixel rows puts the band at 72. With no current step the band rests at 0
    // while m_selectedRow is -1, so no row is drawn as selected.
    const int32_t y = std::max(0, current) * m_list.m_rowHeight.load();
    m_list.m_selectedRow = current;
    m_list.m_bandY = y;
    m_list.m_bandStartY = y;
  }
  if (current >= 0) m_list.EnsureRowVisible(current);
  m_list.m_fullRedraw = 1;
  m_buttons.EnableItem(kHistoryButtonScheme, anyReplayable ? 1 : 0);
}

// Matches the running tool's id against the step's algorithm id; tools of kind 9999 or below never
// match.
int CSHistoryPage::StepMadeByCurrentTool(int32_t step) {
  if (step < 0 || !m_history || step >= (int32_t)m_history->steps.size()) return 0;
  CQuorvaneDlg* dlg = MainWindow();
  CSEditPage* page = dlg ? dlg->GetCurrentEditPage() : OwnPage();
  CTool* tool = page ? page->m_view.CurrentTool() : nullptr;
  if (!tool || tool->GetToolKind() <= 9999) return 0;
  return tool->m_id == (int32_t)m_history->steps[(size_t)step].algorithmId ? 1 : 0;
}

// Returns 1 when the journal may move: the running tool made step keepFor and may go on, there is
// no page, or no tool remains. Passing -1 skips the first case, so undo and redo always try to end
// the tool.
int CSHistoryPage::EndToolForMove(int32_t keepFor) {
  if (keepFor >= 0 && StepMadeByCurrentTool(keepFor)) return 1;
  CQuorvaneDlg* dlg = MainWindow();
  CSEditPage* page = dlg ? dlg->GetCurrentEditPage() : OwnPage();
  if (!page) return 1;
  // The journal rebuilds the layers: a tool still working on them must finish first.
  if (dlg) dlg->RefreshCurrentEditPage();
  else page->EndCurrentTool();
  return page->m_view.CurrentTool() ? 0 : 1;
}

void CSHistoryPage::GoToStep(int32_t step) {
  if (!m_history) return;
  // If the journal refuses the move, the list is rebuilt so that its mark returns to the real
  // current step.
  if (!m_history->GoTo(step, 1)) Refresh();
}

int CSHistoryPage::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_SELECTION_CHANGED && msg.sender == &m_list && m_history) {
    const int32_t row = (int32_t)(int64_t)msg.wParam;
    // A click on the current step does nothing. If the tool can't be ended, Refresh moves the
    // list's selection back from the clicked row.
    if (row >= 0 && row != m_history->currentStep && row < (int32_t)m_history->steps.size()) {
      if (EndToolForMove(row)) GoToStep(row);
      else Refresh();
    }
  } else if (msg.id == SM_PANEL_ITEM_CLICKED && m_history) {
    const int32_t id = (int32_t)msg.wParam;
    if (id == kHistoryButtonUndo || id == kHistoryButtonRedo) {
      // A step outside the journal does nothing.
      if (EndToolForMove(-1)) GoToStep(m_history->currentStep + (id == kHistoryButtonUndo ? -1 : 1));
    } else if (id == kHistoryButtonScheme) {
      (void)EndToolForMove(-1);
      MakeSchemeFromHistory();
    }
  }
  return CSTabPage::OnNotify(msg);
}

void CSHistoryPage::MakeSchemeFromHistory() {
  if (!m_history || !m_doc) return;
  CMakeBatchDlg make;
  bool warn = false;
  for (const HistoryStep& step : m_history->steps) {
    if (step.automatable) {
      HistoryStep& copy = make.AppendStep(step);
      if (copy.algorithmId == ALG_IMAGE_SIZE) {
        // Heap parameters, when present, take the place of the inline block.
        uint8_t* params = copy.heapParams ? copy.heapParams : copy.params;
        if (!AskImageSizeType(params)) return;
      }
    } else if (!make.m_steps.empty()) {
      // Steps that can't be replayed matter only after the first replayable one. Such a step at
      // the very start gives no warning, while one between two replayable steps does.
      warn = true;
    }
  }
  if (make.m_steps.empty()) {
    AppShowMessage(TextOrKey(u"NoAutomation"), kIconInfo, kButtonsOk);
    return;
  }
  if (warn && AppShowMessage(TextOrKey(u"NoAutomationwarning"), kIconWarning, kButtonsYesNo) == kAnswerNo) return;
  if (m_road->RunMakeBatch(make) != 1) return;
  CBatchDlg batch;
  // A photo without a path leaves the batch dialog's output folder unset.
  if (m_doc->path[0]) {
    const std::u16string folder = platform::FolderOf(FixedText(m_doc->path, kDocPathUnits));
    batch.SetOutputFolder(folder.c_str());
  }
  std::unique_ptr<SchemeFile> scheme = make.BuildTempScheme();
  if (!scheme) return;
  // Ownership of the scheme passes to the batch dialog.
  batch.SetScheme(std::move(scheme));
  ImageBGRA16 flat;
  if (m_doc->Flatten(&flat, ~0ull)) {
    // The current photo already carries the edits: it is saved as it is.
    BatchFileEntry entry;
    CopyStringCut(entry.displayName, 64, TextOrKey(u"CurrentPhoto"));
    CopyStringCut(entry.path, 1024, std::u16string(FixedText(m_doc->path, kDocPathUnits)).c_str());
    // The entry points at the local picture, so flat must stay alive until the modal batch dialog
    // returns; it is freed only after that. If flattening fails, the dialog isn't opened.
    entry.picture = &flat;
    entry.skipScheme = 1;
    if (batch.AddEntry(entry)) (void)m_road->RunBatch(batch);
  }
  flat.Free();
}
