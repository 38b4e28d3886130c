// The "tools" frame of an editor page: a 5 x 3 grid of 30-pixel buttons, one per tool, and a
// button for no tool. It owns the one way every part of the editor changes the current tool
// (SelectTool), and every 30 frames it enables the buttons of tools that need a particular
// document state.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/TabFrame.h"

class CSEditPage;
class CTool;

constexpr int32_t kToolPagePanelId = 1;
constexpr int32_t kToolButtonSide = 30;
constexpr int32_t kToolPageStatePeriod = 30;

class CSToolPage : public CSTabPage {
 public:
  CSToolPage() : CSTabPage(u"") {}
  ~CSToolPage() override;
  void SetEditPage(CSEditPage* page) { m_page = page; }

  // Makes |tool| current on the shown editor page, or ends the current tool (null). A busy
  // tool stops every change; a refused activation leaves no tool. 1 when the page then holds
  // the asked-for state (|tool| current, or no tool).
  int SelectTool(CTool* tool);
  // Ends the current tool of this tool page's own editor page (also when it is not shown).
  // 1 when no tool is current afterwards.
  int LeaveTool();
  // Free crop only on a one-layer document; move and transform only on a floating layer.
  void UpdateToolStates();
  int AddToolButton(CTool* tool, int32_t column, int32_t row);

  int OnCreate() override;
  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int Draw(uint32_t tick) override;
  int OnNotify(const SpriteMessage& msg) override;

  // --- fields ---
  CPanelSprite m_panel;
  ImageBGRA8 m_noToolPicture;
  std::atomic<int32_t> m_frames{0};
  CSEditPage* m_page = nullptr;

 private:
  // The editor page SelectTool works on: the shown one, else (no main window) its own.
  CSEditPage* TargetPage() const;
  int SwitchTool(CSEditPage* page, CTool* tool);
};
