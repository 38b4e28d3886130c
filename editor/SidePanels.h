// The editor page's side frames. Until their own code lands they are empty
// pages that keep the few calls the page and the view make of them: ending the current tool
// through the tool page, and keeping a replaced selection as a stored selection.
#pragma once
#include <cstdint>

#include "core/HistoryHooks.h"
#include "ui/controls/TabFrame.h"

class CSEditPage;
class CTool;
class CQWDoc;
class HistoryJournal;

// The "tools" frame: selecting no tool ends the current one.
class CSToolPage : public CSTabPage {
 public:
  CSToolPage() : CSTabPage(u"") {}
  void SetEditPage(CSEditPage* page) { m_page = page; }
  // Null ends the current tool (unless it is busy). 1 when no tool is current afterwards.
  int SelectTool(CTool* tool);
  int Draw(uint32_t tick) override;
  CSEditPage* m_page = nullptr;
};

class CSLayerPage : public CSTabPage {
 public:
  CSLayerPage() : CSTabPage(u"") {}
  void Bind(HistoryJournal* history, CQWDoc* doc) { m_history = history, m_doc = doc; }
  void RefreshLayers() {}
  void UpdateLayerButtons() {}
  // The layer commands of the masking menu come with the layer panel.
  void LoadLayer() {}
  void DuplicateLayer() {}
  void ChangeBase() {}
  int Draw(uint32_t tick) override;
  HistoryJournal* m_history = nullptr;
  CQWDoc* m_doc = nullptr;
};

// The "masks" frame of stored selections.
class CSMaskPage : public CSTabPage {
 public:
  CSMaskPage() : CSTabPage(u"") {}
  void Bind(CQWDoc* doc) { m_doc = doc; }
  // Keeps the document's selection, cut to its selected pixels, as a stored selection named
  // |name| (empty or none: no name). 1, or 0 without a selection or memory.
  int StoreSelection(const char16_t* name);
  // The stored-selection command asks for a name first; it comes with the panel.
  void AddNamedMask() {}
  void RefreshMasks() {}
  void UpdateMaskButtons() {}
  int Draw(uint32_t tick) override;
  CQWDoc* m_doc = nullptr;
};

class CSHistoryPage : public CSTabPage, public HistoryPanelLink {
 public:
  CSHistoryPage() : CSTabPage(u"") {}
  void Bind(HistoryJournal* history, CQWDoc* doc) { m_history = history, m_doc = doc; }
  void Refresh() override { m_refreshes++; }
  int Draw(uint32_t tick) override;
  // Buttons 1 and 2 (undo, redo; also the edit menu's commands) step through the journal and
  // end the current tool; button 3 (make a scheme) comes with the panel.
  int OnNotify(const SpriteMessage& msg) override;
  HistoryJournal* m_history = nullptr;
  CQWDoc* m_doc = nullptr;
  int32_t m_refreshes = 0;
};
