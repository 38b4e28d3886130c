/*
 * Shows the tool buttons and carries out each change of the current tool asked for through this
 * page. A click arrives in OnNotify, goes to SelectTool for the shown editor page and ends in
 * SwitchTool, which leaves the old tool, sets the new one on the view and activates it; LeaveTool
 * takes the same path for the page's own editor. Draw runs on the render thread and only posts a
 * timer message, whose handler on the window thread enables the buttons that depend on the
 * document.
 */
#include "editor/ToolPage.h"

#include <algorithm>
#include <string>

#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/QuorvaneDlg.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "editor/EditPage.h"
#include "editor/Tool.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// The grid, row by row; row 2 only outside a plug-in start.
constexpr int32_t kToolGrid[3][5] = {
    {kToolPolygonSel, kToolFreeSel, kToolRectSel, kToolRoundSel, kToolColorRange},
    {kToolFreePaint, kToolCamera, kToolShapeChange, kToolRepair, kToolRedeye},
    {kToolCrop, kToolFreeCrop, kToolMove, kToolTrans, kToolText},
};

// Null when the current host is some other kind of window; callers then fall back on the page's
// own editor.
CQuorvaneDlg* MainWindow() { return dynamic_cast<CQuorvaneDlg*>(CurrentWindowHost()); }

// Weights red, green and blue 3 : 6 : 1. For 200, 100, 50 that is (600 + 600 + 50) / 10 = 125.
int GreyOfColor(uint32_t c) { return (3 * ColorR(c) + 6 * ColorG(c) + ColorB(c)) / 10; }

// The tool with |id|: the registered one, else its singleton (before the start-up made them).
CTool* ToolById(int32_t id) {
  if (CTool* tool = FindEditTool(id)) return tool;
  for (int i = 0; i < kEditToolCount; ++i)
    if (CTool* tool = EditToolSingleton(i); tool && tool->m_id == id) return tool;
  return nullptr;
}

}  // namespace

CSToolPage::~CSToolPage() {
  platform::CriticalLock g(m_lock);
  m_noToolPicture.Free();
}

// Any missing picture, panel, tool or button makes the whole page fail with 0.
int CSToolPage::OnCreate() {
  {
    const std::u16string path = std::u16string(FixedText(AppResources.skinFolder, 512)) + u"no.png";
    platform::CriticalLock g(m_lock);
    if (!m_noToolPicture.LoadFile(path.c_str())) return 0;
  }
  if (!m_panel.Create(this, nullptr, kToolPagePanelId, RECT{0, 0, 150, 120}, 2)) return 0;
  m_panel.m_baseGrey = GreyOfColor(GetSkinRenderer().ThemeColor(3));
  AddChild(&m_panel);
  const char16_t* tip = LookupString(u"notool");
  // Sits to the right of the grid, which takes x from 0 to 150. It starts disabled because no tool
  // is current yet.
  if (!m_panel.AddItem(kNoToolId, RECT{160, 30, 190, 60}, 1, nullptr, tip, &m_noToolPicture, nullptr)) return 0;
  m_panel.EnableItem(kNoToolId, 0);
  CQuorvaneDlg* dlg = MainWindow();
  // Either sign of a plug-in start drops the third grid row, leaving 10 buttons instead of 15.
  const bool plugin = (m_page && m_page->m_bPluginMode) || (dlg && dlg->m_startMode != 0);
  for (int32_t row = 0; row < (plugin ? 2 : 3); ++row)
    for (int32_t column = 0; column < 5; ++column)
      if (!AddToolButton(ToolById(kToolGrid[row][column]), column, row)) return 0;
  // Starting at 0 makes the first Draw count to 1, which posts the first state check at once.
  m_frames = 0;
  return 1;
}

// Takes caption and icon as the tool holds them now; a singleton whose Create has not run yet
// still has an empty caption and no icon. Column 2 in row 1 gives the rectangle 60, 30, 90, 60.
int CSToolPage::AddToolButton(CTool* tool, int32_t column, int32_t row) {
  if (!tool) return 0;
  std::u16string tipPicture;
  if (tool->m_demoPicture[0])
    tipPicture = std::u16string(FixedText(AppResources.dataFolder, 1024)) + u"tips/" + tool->m_demoPicture;
  const RECT r{kToolButtonSide * column, kToolButtonSide * row, kToolButtonSide * (column + 1),
               kToolButtonSide * (row + 1)};
  return m_panel.AddItem(tool->m_id, r, 2, nullptr, tool->m_caption, tool->m_icon,
                         tipPicture.empty() ? nullptr : tipPicture.c_str());
}

void CSToolPage::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  CSTabPage::SetBounds(x, y, width, height);
  m_fullRedraw = 1;
  // The panel keeps this size whatever the page gets: three rows of 30 high, and wide enough for
  // the no-tool button, which ends at 190.
  m_panel.SetBounds(0, 0, 200, 90);
}

int CSToolPage::Draw(uint32_t) {
  // The render thread only counts; the state check runs on the window thread, from the first
  // frame on, so a new page never shows a button it cannot use.
  if (++m_frames % kToolPageStatePeriod == 1) PostSpriteMessage(this, SM_DIALOG_TIMER, kToolPageStatePeriod, 0, nullptr);
  if (!m_fullRedraw.load() || m_canvas.IsEmpty()) return 0;
  // The theme colour's top byte is replaced by full opacity, as the fill writes whole 32-bit
  // pixels.
  const uint32_t ground = GetSkinRenderer().ThemeColor(3) | 0xFF000000u;
  uint32_t* px = reinterpret_cast<uint32_t*>(m_canvas.data);
  std::fill(px, px + (size_t)m_canvas.width * m_canvas.height, ground);
  return 1;
}

CSEditPage* CSToolPage::TargetPage() const {
  if (CQuorvaneDlg* dlg = MainWindow()) return dlg->GetCurrentEditPage();
  return m_page;
}

// Runs at most twice: a refused Activate sets the target to null and goes round again. That second
// pass calls Deactivate on the refusing tool, so a tool's Deactivate must cope with an Activate
// that stopped halfway. Choosing the tool that is already current deactivates and activates it
// again.
int CSToolPage::SwitchTool(CSEditPage* page, CTool* tool) {
  CSEditView& view = page->m_view;
  CSToolPage& buttons = page->m_toolPage;
  for (;;) {
    if (CTool* current = view.CurrentTool()) {
      // A busy tool ends the switch before anything has been changed.
      if (current->IsBusy()) return 0;
      if (current->GetToolKind() > 9999) current->Deactivate();
    }
    view.SetTool(tool);
    buttons.m_panel.ClearChecks();
    if (!tool) break;
    if (tool->Activate()) {
      buttons.m_panel.SetItemChecked(tool->m_id, 1);
      break;
    }
    // A refused activation is undone: the tool is left again and none is current.
    tool = nullptr;
  }
  buttons.m_panel.EnableItem(kNoToolId, view.CurrentTool() ? 1 : 0);
  view.UpdateSelectionBar();
  return 1;
}

// SwitchTool also returns 1 after a refused activation, so the result is checked against the tool
// really current.
int CSToolPage::SelectTool(CTool* tool) {
  CSEditPage* page = TargetPage();
  if (!page) return 0;
  if (!SwitchTool(page, tool)) return 0;
  return page->m_view.CurrentTool() == tool ? 1 : 0;
}

// Uses m_page rather than the shown page, so a tool can end itself on a page in the background.
int CSToolPage::LeaveTool() {
  if (!m_page) return 1;
  if (!m_page->m_view.CurrentTool()) return 1;
  return SwitchTool(m_page, nullptr);
}

void CSToolPage::UpdateToolStates() {
  CQuorvaneDlg* dlg = MainWindow();
  CSEditPage* page = dlg ? dlg->GetCurrentEditPage() : m_page;
  if (!page) return;
  CQWDoc& doc = page->m_doc;
  int oneLayer, floating;
  {
    // The document is read under its lock; the buttons are set after it is released.
    std::lock_guard<std::recursive_mutex> g(doc.lock);
    oneLayer = doc.LayerCount() == 1;
    const CQWLayer* current = doc.GetLayer(doc.currentLayer);
    floating = current && current->floating;
  }
  m_panel.EnableItem(kToolFreeCrop, oneLayer);
  m_panel.EnableItem(kToolMove, floating);
  m_panel.EnableItem(kToolTrans, floating);
}

int CSToolPage::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && msg.sender == &m_panel) {
    const int32_t id = (int32_t)msg.wParam;
    if (id == kNoToolId) {
      SelectTool(nullptr);
    } else if (id == kToolColorRange) {
      // The colour-range tool is its dialog: it runs at once and never stays current.
      if (CTool* tool = ToolById(id)) (void)tool->Activate();
      // Also ends whatever other tool was current before the click.
      SelectTool(nullptr);
    } else if (CTool* tool = FindEditTool(id)) {
      // Only registered tools are looked up here, so clicks before the start-up step do nothing.
      SelectTool(tool);
    }
  } else if (msg.id == SM_DIALOG_TIMER) {
    UpdateToolStates();
  }
  return CSTabPage::OnNotify(msg);
}
