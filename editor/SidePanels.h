// The editor page's side frames. The tools, history and stored-selection frames have their own
// files; the layer frame is an empty page until its own code lands, keeping the few calls the
// page and the view make of it.
#pragma once
#include <cstdint>

#include "core/HistoryHooks.h"
#include "editor/HistoryPage.h"
#include "editor/MaskPage.h"
#include "editor/ToolPage.h"
#include "ui/controls/TabFrame.h"

class CSEditPage;
class CTool;
class CQWDoc;
class HistoryJournal;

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
