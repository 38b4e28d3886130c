/*
 * Runs the life of an editor page, from building its view and panels to the question asked before
 * it closes. The view, the panels and the journal all work on the page's one document, so whatever
 * frees or replaces it must also refresh what they show. Leaving the page writes the document to a
 * temporary file and clears it only after a complete write; coming back reads it in again, or
 * falls back to the journal. Closing compares the journal's current step with the last saved one
 * to decide whether there is anything to ask.
 */
#include "editor/EditPage.h"

#include <algorithm>
#include <cstring>

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/QuorvaneDlg.h"
#include "app/TempFiles.h"
#include "batch/SaveDlg.h"
#include "core/LosslessPixels.h"
#include "editor/EditorCommands.h"
#include "editor/Tool.h"
#include "platform/File.h"
#include "platform/KeyCodes.h"
#include "platform/Sync.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr uint32_t kSwapMagic = 0x4D505651;  // "QVPM"
constexpr uint32_t kSwapVersion = 1;
// Message box kinds of the close questions.
constexpr int kIconQuestion = 2;
constexpr int kButtonsYesNo = 5;
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;

// Null when there is no current host or it is not the main window, so callers test the result.
CQuorvaneDlg* MainWindow() { return dynamic_cast<CQuorvaneDlg*>(CurrentWindowHost()); }

// A key without a text shows as itself, and the title is cut to the 32 units of its field.
void SetTitleFromKey(CSTabPage& page, const char16_t* key) {
  const char16_t* text = LookupString(key);
  CopyStringCut(page.m_title, 32, text ? text : key);
}

}  // namespace

// The document block keeps colours in a packed form; the exact pixels of every layer follow it
// so that a round trip through the swap file changes nothing.
int WriteSwapDocument(CQWDoc& doc, platform::File& file) {
  FileStream s(file);
  // The document lock is taken first and each layer's lock inside it. It is held for the whole
  // write, so the layer count agrees with the records that follow.
  platform::CriticalLock g(doc.lock);
  if (!s.WriteU32(kSwapMagic) || !s.WriteU32(kSwapVersion) || !doc.Serialize(s, 0, 1)) return 0;
  if (!s.WriteU32((uint32_t)doc.layers.size())) return 0;
  for (auto& layer : doc.layers) {
    platform::CriticalLock l(layer->lock);
    // The flag tells the reader whether a pixel block follows this layer's id.
    const int hasPixels = layer->pixels.IsEmpty() ? 0 : 1;
    if (!s.WriteU32(layer->id) || !s.WriteU8((uint8_t)hasPixels)) return 0;
    if (hasPixels && !WriteLosslessPixels(&layer->pixels, s)) return 0;
  }
  return 1;
}

// Everything is read into a local document first, so a short or mismatched file returns 0 with
// |doc| as it was.
int ReadSwapDocument(CQWDoc& doc, platform::File& file) {
  FileStream s(file);
  uint32_t magic = 0, version = 0, count = 0;
  if (!s.ReadU32(magic) || !s.ReadU32(version) || magic != kSwapMagic || version != kSwapVersion) return 0;
  CQWDoc loaded;
  if (!loaded.Serialize(s, 1, 1)) return 0;
  // The records below are matched to the layers by position alone, so the counts must agree.
  if (!s.ReadU32(count) || count != loaded.layers.size()) return 0;
  for (auto& layer : loaded.layers) {
    uint32_t id = 0;
    uint8_t hasPixels = 0;
    if (!s.ReadU32(id) || !s.ReadU8(hasPixels)) return 0;
    // The journal finds its layers by id.
    layer->id = id;
    // A record without pixels is accepted only for a layer that has none either.
    if (!hasPixels) {
      if (!layer->pixels.IsEmpty()) return 0;
      continue;
    }
    ImageBGRA16 exact;
    if (!ReadLosslessPixels(s, &exact)) return 0;
    // The exact pixels may replace the packed ones only at the same size; otherwise the two parts
    // of the file disagree.
    if (exact.width != layer->pixels.width || exact.height != layer->pixels.height) {
      exact.Free();
      return 0;
    }
    layer->pixels.Free();
    layer->pixels = exact;
  }
  // Locked only for the exchange, once nothing more can fail in the file.
  platform::CriticalLock g(doc.lock);
  doc.Clear();
  std::memcpy(doc.path, loaded.path, sizeof doc.path);
  doc.layers = std::move(loaded.layers);
  doc.selection = loaded.selection;
  // The local mask is blanked after the assignment, so that only |doc| holds the selection when
  // |loaded| goes out of scope.
  loaded.selection = ImageMask8();
  doc.namedMasks = std::move(loaded.namedMasks);
  doc.extraBlock = std::move(loaded.extraBlock);
  doc.extraSize = loaded.extraSize;
  loaded.extraSize = 0;
  doc.width = loaded.width;
  doc.height = loaded.height;
  doc.currentLayer = loaded.currentLayer;
  doc.changed = 1;
  return 1;
}

CSEditPage::CSEditPage(const char16_t* title) : CSTabPage(title) { m_kind |= kPageKindEdit; }

CSEditPage::~CSEditPage() {
  platform::CriticalLock g(m_lock);
  m_tipPicture.Free();
}

// Builds the page in stages and returns 0 at the first that fails. The log lines between them show
// how far a failed start got.
int CSEditPage::CreatePage() {
  WriteLogLine("CSEditPage::CreatePage start");
  const int32_t w = Width(), h = Height();
  if (!m_view.Create(this, nullptr, 1, RECT{0, 0, std::max(1, w - 400), std::max(1, h)}, 2)) return 0;
  WriteLogLine("CSEditPage::CreatePage 1");
  AddChild(&m_view);
  m_view.SetDocument(&m_doc);
  // The view takes what the side columns leave, at least 1 pixel: a page 1200 wide gives it 800,
  // starting at 180.
  m_view.SetBounds(kEditLeftColumn, 0, std::max(1, w - kEditLeftColumn - kEditRightColumn), std::max(1, h));
  m_view.BestFit();
  WriteLogLine("CSEditPage::CreatePage 2");

  SetTitleFromKey(m_adjustPage, u"touchup");
  m_adjustPage.SetEditPage(this);
  if (!m_adjustPage.CreateTabPage(this, nullptr, 2, RECT{0, 0, kEditLeftColumn, std::max(1, h)}, 2)) return 0;
  AddChild(&m_adjustPage);
  WriteLogLine("CSEditPage::CreatePage 3");

  if (!m_sideFrames.Create(this, nullptr, 3, RECT{0, 0, kEditRightColumn, std::max(1, h)}, 2)) return 0;
  AddChild(&m_sideFrames);
  WriteLogLine("CSEditPage::CreatePage 4");

  SetTitleFromKey(m_toolPage, u"tools");
  m_toolPage.SetEditPage(this);
  if (m_sideFrames.AddFrame(&m_toolPage, 5, 90) < 0) return 0;
  WriteLogLine("CSEditPage::CreatePage 5");
  CQuorvaneDlg* dlg = MainWindow();
  // In plugin mode, or when the main window has a nonzero start mode, the layer panel is neither
  // bound nor given a frame.
  if (!m_bPluginMode && !(dlg && dlg->m_startMode != 0)) {
    SetTitleFromKey(m_layerPage, u"layers");
    m_layerPage.Bind(&m_history, &m_doc);
    if (m_sideFrames.AddFrame(&m_layerPage, 3, 200) < 0) return 0;
    m_layerPage.RefreshLayers();
  }
  WriteLogLine("CSEditPage::CreatePage 6");
  SetTitleFromKey(m_maskPage, u"masks");
  m_maskPage.Bind(&m_doc);
  if (m_sideFrames.AddFrame(&m_maskPage, 2, 120) < 0) return 0;
  m_maskPage.RefreshMasks();
  WriteLogLine("CSEditPage::CreatePage 7");

  if (!m_history.Open(&m_doc)) return 0;
  m_historyPage.Bind(&m_history, &m_doc);
  m_history.historyPanel = &m_historyPage;
  SetTitleFromKey(m_historyPage, u"history");
  if (m_sideFrames.AddFrame(&m_historyPage, 4, 180) < 0) return 0;
  WriteLogLine("CSEditPage::CreatePage 8");
  m_sideFrames.SetBounds(w - kEditRightColumn, 0, kEditRightColumn, std::max(1, h));

  if (CWindowHost* host = WindowHostOf(this)) {
    // These are the keys OnKeyDown acts on; QueryClose takes them away again when the page may
    // close.
    for (uint32_t key : {'A', 'D', 'I', 'C', 'V', 'Z', 'Y'}) host->AddAccelerator(this, (int32_t)key, 0, 1);
    host->AddAccelerator(this, (int32_t)(platform::VK_F1 + 1), 1, 1);
  }
  WriteLogLine("CSEditPage::CreatePage end");
  return 1;
}

void CSEditPage::SetBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  CSTabPage::SetBounds(x, y, w, h);
  m_fullRedraw = 1;
  m_adjustPage.SetBounds(0, 0, kEditLeftColumn, h);
  m_view.SetBounds(kEditLeftColumn, 0, std::max(1, w - kEditLeftColumn - kEditRightColumn), h);
  m_sideFrames.SetBounds(w - kEditRightColumn, 0, kEditRightColumn, h);
}

int CSEditPage::Draw(uint32_t) {
  // Paints only when a full redraw is flagged, as SetBounds does, and there is a canvas to fill.
  if (!m_fullRedraw.load() || m_canvas.IsEmpty()) return 0;
  // The top byte is forced to 255 so that the background is opaque whatever the theme colour holds
  // there.
  const uint32_t ground = GetSkinRenderer().ThemeColor(5) | 0xFF000000u;
  uint32_t* px = reinterpret_cast<uint32_t*>(m_canvas.data);
  std::fill(px, px + (size_t)m_canvas.width * m_canvas.height, ground);
  return 1;
}

void CSEditPage::Destroy(int flag) {
  // The document goes first and the mask rows are refreshed at once, so they do not go on showing
  // freed records.
  m_doc.Clear();
  (void)m_maskPage.RefreshMasks();
  m_view.Destroy(0);
  // Destroyed already: the children's round below must not take it twice.
  RemoveChild(&m_view);
  CSTabPage::Destroy(flag);
}

void CSEditPage::OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) {
  CWindowHost* host = WindowHostOf(this);
  // Every shortcut here needs Ctrl, even though the key codes alone are tested below.
  if (!host || !host->IsKeyPressed(platform::VK_CONTROL)) return;
  CTool* tool = m_view.CurrentTool();
  switch (vk) {
    case 'A':
      m_toolPage.SelectTool(nullptr);
      SelectAllOrInvert(CMD_SELECT_ALL);
      break;
    case 'C': CopyToClipboard(); break;
    case 'D':
      m_toolPage.SelectTool(nullptr);
      // The selection is stored before it is freed, so it stays available among the stored
      // selections.
      if (!m_doc.selection.IsEmpty()) {
        m_maskPage.StoreSelection(LookupString(u"Lastarea"));
        m_doc.selection.Free();
      }
      m_doc.changed = 1;
      break;
    case 'I':
      m_toolPage.SelectTool(nullptr);
      SelectAllOrInvert(CMD_SELECT_INVERSE);
      break;
    case 'V':
      // A current text tool takes the paste itself. The pointer is checked against the registered
      // tools before its id is read.
      if (tool && IsRegisteredTool(tool) && tool->m_id == kToolText) {
        (void)tool->OnKey('V', 1, flags);
      } else {
        EndCurrentTool();
        PasteAsLayer();
      }
      break;
    case 'Z':
      // Undo and redo step the journal by one and are ignored while a tool is current.
      if (!tool) m_history.GoTo(m_history.currentStep - 1, 1);
      break;
    case 'Y':
      if (!tool) m_history.GoTo(m_history.currentStep + 1, 1);
      break;
    default:
      // VK_F1 + 1 is F2.
      if (vk == (platform::VK_F1 + 1) && host->IsKeyPressed(platform::VK_SHIFT)) RunOverExposureTest();
      break;
  }
  (void)repeat;
}

int CSEditPage::EndCurrentTool() { return m_toolPage.LeaveTool(); }

void CSEditPage::RefreshPanels() {
  m_maskPage.RefreshMasks();
  m_maskPage.UpdateMaskButtons();
  m_layerPage.RefreshLayers();
  m_layerPage.UpdateLayerButtons();
}

void CSEditPage::OnDeactivate() {
  EndCurrentTool();
  // The name is made on the first leave and used again on later ones, each of which truncates the
  // file.
  if (!m_szSwapFile[0] && !MakeTempFileName(m_szSwapFile, u"pagemem")) {
    m_szSwapFile[0] = 0;
    return;
  }
  int written = 0;
  {
    platform::File file;
    if (file.Open(m_szSwapFile, platform::File::ModeCreateTruncate)) {
      try {
        written = WriteSwapDocument(m_doc, file);
        file.Close();
      } catch (const platform::FileError&) {
        written = 0;
      }
    }
  }
  if (!written) {
    (void)platform::DeleteFile(m_szSwapFile);
    // An empty name tells OnActivate that the document never left memory. The document is
    // therefore kept whole when the write fails.
    m_szSwapFile[0] = 0;
    return;
  }
  // Reached only after a complete write; from here the swap file holds the document.
  m_doc.Clear();
  // The stored-selection rows showed pictures of the records just freed.
  (void)m_maskPage.RefreshMasks();
  FreeCanvas();
  platform::CriticalLock g(m_view.m_lock);
  m_view.m_picture.Free();
  m_view.m_outline.Free();
}

int CSEditPage::OnActivate() {
  if (!m_szSwapFile[0]) return 1;
  int loaded = 0;
  {
    platform::File file;
    if (file.Open(m_szSwapFile, platform::File::ModeRead)) {
      try {
        loaded = ReadSwapDocument(m_doc, file);
      } catch (const platform::FileError&) {
        loaded = 0;
      }
    }
  }
  // A lost swap file: the journal still knows the document.
  if (!loaded) loaded = m_history.GoTo(m_history.currentStep, 0);
  if (!loaded) return 0;
  // The view's composed picture was freed when the page was left, so it has to be made again.
  m_view.RenderView();
  return 1;
}

int CSEditPage::QueryClose() {
  CQuorvaneDlg* dlg = MainWindow();
  if (dlg && dlg->GetCurrentEditPage() == this) dlg->RefreshCurrentEditPage();
  else EndCurrentTool();
  CWindowHost* host = WindowHostOf(this);
  // Called on each path that lets the page close; a refused close keeps the shortcuts.
  auto release = [&] {
    if (host) host->RemoveAccelerators(this);
  };
  // Nothing is new since the last save: with step 3 saved, step 3 closes at once and step 5 goes
  // on to ask.
  if (m_history.currentStep <= m_nSavedStep) {
    release();
    return 1;
  }
  if (m_bPluginMode) {
    // The answer decides only whether the result is sent to the host; the page closes either way.
    if (AppShowMessage(LookupString(u"pluginapplyask"), kIconQuestion, kButtonsYesNo) == kAnswerYes)
      SendResultToHost();
    release();
    return 1;
  }
  if (dlg && dlg->m_tabFrame.CurrentPage() != this) dlg->m_tabFrame.SelectPage(this, 0);
  const int answer = AppShowMessage(LookupString(u"onclosesave"), kIconQuestion, kButtonsYesNo);
  // Anything but yes closes without saving.
  if (answer != kAnswerYes) {
    (void)kAnswerNo;
    release();
    return 1;
  }
  m_view.SaveImage();
  // After a yes the page closes only if the save brought the saved step up to the current one; a
  // save that was given up keeps it open.
  if (m_history.currentStep == m_nSavedStep) {
    release();
    return 1;
  }
  return 0;
}

void CSEditPage::SendResultToHost() {
  // The host receives the pixels of layer 0 alone, and nothing is written without that layer or a
  // main window.
  CQWLayer* bottom = m_doc.GetLayer(0);
  CQuorvaneDlg* dlg = MainWindow();
  if (bottom && dlg) (void)dlg->WritePluginExchangeFile(&bottom->pixels);
}

int CSEditPage::RunSavePanel() {
  CSaveDlg dlg;
  dlg.SetDocument(&m_doc, &m_imageInfo, m_path);
  RECT r{};
  if (!dlg.Create(kSaveTemplate, &r)) return 0;
  return dlg.DoModal() == 1 ? 1 : 0;
}
