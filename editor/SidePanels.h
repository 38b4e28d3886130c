// The editor page's side frames. The tools and history frames have their own files; the layer
// and stored-selection frames are empty pages until their own code lands, keeping the few calls
// the page and the view make of them (keeping a replaced selection as a stored selection).
#pragma once
#include <cstdint>

#include "core/HistoryHooks.h"
#include "editor/HistoryPage.h"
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
