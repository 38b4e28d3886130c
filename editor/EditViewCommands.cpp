// The edit view's tool bar and selection bar, the zoom menu and the commands behind them.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/HandCursor.h"
#include "app/QuorvaneDlg.h"
#include "app/Registry.h"
#include "batch/SinglePrintDlg.h"
#include "algorithms/filters/ImageInpainting.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "dialogs/ProgDlg.h"
#include "nn/SmartSelect.h"
#include "dialogs/SharpenDlg.h"
#include "editor/CommandMenus.h"
#include "editor/EditPage.h"
#include "editor/EditView.h"
#include "editor/EditorCommands.h"
#include "editor/SelectTools.h"
#include "editor/Tool.h"
#include "editor/WizardDlg.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "ui/dialogs/ColorPicker.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/host/RenderWindow.h"

namespace {

// The tool bar's strip is cut into 38-pixel cells. BuildToolBars shrinks the first four to
// kZoomCell, because the zoom buttons sit two by two in the space of one ordinary button.
constexpr int32_t kToolBarCell = 38;
constexpr int32_t kZoomCell = 19;
constexpr int32_t kSelectionCell = 16;
// The bar's width and height must match the item rectangles in BuildToolBars: five items of 20 by
// 20 pixels, side by side, give 100 by 20.
constexpr int32_t kSelectionBarWidth = 100;
constexpr int32_t kSelectionBarHeight = 20;
constexpr int32_t kSelectionBarAlpha = 192;
constexpr int32_t kHistogramWidth = 128;
// With fewer counted pixels than this, DrawHistogram publishes an empty picture. It also keeps the
// average over the 128 bins at 10 or more, so the bar scale computed from it cannot fall to zero.
constexpr int32_t kHistogramMinCount = 1280;
// This sets the sampling step and is not a hard limit, since the step is rounded down. 24,000,000
// pixels give step 80 and 300,000 samples, while 599,999 pixels give step 1 and are all read.
constexpr int32_t kHistogramSamples = 300000;

// A looked-up text, empty when the table lacks it.
const char16_t* Text(const char16_t* text) { return text ? text : u""; }

// Folder and name are joined with nothing between them, so the configured folder has to end in a
// path separator.
std::u16string SkinFile(const char16_t* name) {
  return std::u16string(FixedText(AppResources.skinFolder, 512)) + name;
}

}  // namespace

// Loads both image strips and fills both bars, returning 0 at the first failure with the items
// added so far left in place. The items take pointers to cells of the two image lists and to
// m_histogram, so those members have to stay alive as long as the bars use them.
int CSEditView::BuildToolBars() {
  m_toolBarCells.Free();
  m_selectionCells.Free();
  if (!m_toolBarCells.LoadStrip(SkinFile(u"editview.png").c_str(), kToolBarCell) || m_toolBarCells.Count() < 11)
    return 0;
  // Scaling comes before any AddItem call, so the zoom items receive cells already at their final
  // size.
  if (!m_toolBarCells.ScaleToWidth(kZoomCell, 0, 4)) return 0;
  if (!m_selectionCells.LoadStrip(SkinFile(u"selection.png").c_str(), kSelectionCell) || m_selectionCells.Count() < 5)
    return 0;
  CSEditPage* page = Page();
  // A view without a page counts as ordinary mode and gets the photo buttons.
  const bool plugin = page && page->m_bPluginMode;
  struct Item {
    int32_t id;
    RECT rect;
    int cell;
    const char16_t* tip;
  };
  // The cell numbers index the strip, and the largest one used sets the minimum count tested
  // above: cell 10 needs 11 cells here, cell 4 needs 5 in the selection strip. A new button with a
  // higher cell must raise that test too.
  const Item zoom[] = {{kEditZoomIn, {1, 1, 20, 20}, 0, u"zoomin_panel"},
                       {kEditZoomOut, {20, 1, 39, 20}, 1, u"zoomout_panel"},
                       {kEditRealSize, {1, 20, 20, 39}, 2, u"realsize"},
                       {kEditBestFit, {20, 20, 39, 39}, 3, u"bestfit"}};
  for (const Item& it : zoom)
    if (!m_toolBar.AddItem(it.id, it.rect, 1, nullptr, Text(LookupString(it.tip)), m_toolBarCells[it.cell], nullptr)) return 0;
  // In plugin mode one wide apply button takes the place of the save, wizard, info, add-image and
  // print buttons. As OnCommand accepts only ids found in a bar, those commands are then ignored
  // as well.
  if (plugin) {
    if (!m_toolBar.AddItem(kEditPluginApply, RECT{50, 1, 250, 39}, 1, Text(LookupString(u"pluginapply")), Text(LookupString(u"pluginapply")),
                           m_toolBarCells[4], nullptr))
      return 0;
  } else {
    const Item photo[] = {{kEditSave, {50, 1, 89, 39}, 4, u"save"},
                          {kEditWizard, {90, 1, 129, 39}, 5, u"wizard"},
                          {kEditInfo, {130, 1, 169, 39}, 6, u"info"},
                          {kEditAddImage, {170, 1, 209, 39}, 8, u"addimg"},
                          {kEditPrint, {210, 1, 249, 39}, 10, u"printsingle"}};
    for (const Item& it : photo)
      if (!m_toolBar.AddItem(it.id, it.rect, 1, nullptr, Text(LookupString(it.tip)), m_toolBarCells[it.cell], nullptr)) return 0;
  }
  m_histogram.Free();
  // The picture must exist before its item is added. Its height of 38 equals the item's height, 39
  // - 1, which DrawHistogram reads back from the item.
  if (!m_histogram.Create(kHistogramWidth, 38)) return 0;
  if (!m_toolBar.AddItem(kEditHistogram, RECT{410, 1, 540, 39}, kPanelItemPlain, nullptr, nullptr, &m_histogram,
                         nullptr))
    return 0;
  if (!m_toolBar.AddItem(kEditZoomLabel, RECT{540, 1, 600, 39}, 1, u"100%", nullptr, nullptr, nullptr)) return 0;

  // Cells do not follow the order on screen: the magnet button uses cell 4 and stands before the
  // menu button with cell 3.
  const Item selection[] = {{kEditSelNone, {0, 0, 20, 20}, 0, u"seldel"},
                            {kEditSelFeather, {20, 0, 40, 20}, 1, u"selfeather"},
                            {kEditSelInpaint, {40, 0, 60, 20}, 2, u"seltoolinpaint"},
                            {kEditSelMagnet, {60, 0, 80, 20}, 4, u"seltoolmagnettip"},
                            {kEditSelMore, {80, 0, 100, 20}, 3, u"selmore"}};
  for (const Item& it : selection)
    if (!m_selectionBar.AddItem(it.id, it.rect, 1, nullptr, Text(LookupString(it.tip)), m_selectionCells[it.cell], nullptr))
      return 0;
  m_toolBar.EnableItem(kEditInfo, 0);
  return 1;
}

// Runs the command of a tool-bar or selection-bar button. An id that neither bar holds does
// nothing except release the pressed button at the end.
void CSEditView::OnCommand(int32_t id) {
  const bool known = m_toolBar.FindItem(id) || m_selectionBar.FindItem(id);
  if (known) {
    CSEditPage* page = Page();
    CWindowHost* host = WindowHostOf(this);
    switch (id) {
      case kEditZoomIn:
      case kEditZoomOut: {
        // The zoom buttons have no mouse position to zoom around, so the centre of the shown
        // picture, converted to document coordinates, serves as the point for ZoomStep.
        const RECT pic = PictureRect();
        ZoomStep(id == kEditZoomIn, ViewToDocument(POINT{(pic.left + pic.right) / 2, (pic.top + pic.bottom) / 2}, 1));
        break;
      }
      case kEditBestFit: BestFit(); break;
      case kEditRealSize:
        m_zoom = 1.0;
        SetScrollPosition(0, 0);
        break;
      case kEditSave:
        if (page) page->m_toolPage.SelectTool(nullptr);
        SaveImage();
        break;
      case kEditInfo:
        if (page) page->m_toolPage.SelectTool(nullptr);
        ShowPhotoInfo();
        break;
      case kEditWizard:
        // Here the tool is deselected after the wizard returns, whereas save, info, add image and
        // print deselect it before they start.
        ShowWizard();
        if (page) page->m_toolPage.SelectTool(nullptr);
        break;
      case kEditAddImage:
        if (page) page->m_toolPage.SelectTool(nullptr);
        AddImageAsLayer();
        break;
      case kEditPrint:
        if (page) page->m_toolPage.SelectTool(nullptr);
        ShowPrintDialog();
        break;
      case kEditZoomLabel: ShowZoomMenu(); break;
      case kEditPluginApply:
        if (page) page->SendResultToHost();
        break;
      case kEditSelNone:
        // Once the selection is empty, UpdateSelectionBar hides the bar, so the tip of its button
        // is taken down first.
        if (host) host->HideTip();
        SelectNone();
        break;
      case kEditSelFeather:
        if (page) page->FeatherSelection();
        break;
      // An empty selection is passed as null, which SmartErase treats as nothing to do and reports
      // as success.
      case kEditSelInpaint:
        (void)SmartErase(m_document && !m_document->selection.IsEmpty() ? &m_document->selection : nullptr);
        break;
      case kEditSelMore: ShowSelectionMenu(); break;
      // Null for an empty selection does not stop this command: MagnetSelection still runs, only
      // without a rough mask.
      case kEditSelMagnet:
        (void)MagnetSelection(m_document && !m_document->selection.IsEmpty() ? &m_document->selection : nullptr);
        break;
      default: break;
    }
  }
  // This runs for every id, after the command. A command that opened a dialog or menu therefore
  // also leaves no button drawn as pressed.
  m_toolBar.m_pressed = -1;
  m_toolBar.m_fullRedraw = 1;
}

// Places the selection bar at the top left corner of the selection's bounding box, or hides it
// when there is no selection, when a tool of another kind is active or when the corner is out of
// sight. With no tool at all the bar still shows.
void CSEditView::UpdateSelectionBar() {
  // Hiding an already hidden bar returns at once, so repeated calls cause no redraw. Otherwise the
  // area it covered is invalidated and its canvas released.
  auto hide = [&] {
    if (!m_selectionBar.m_visible.load()) return;
    m_selectionBar.ShowSprite(0);
    InvalidateRect(m_selectionBar.Bounds(), 1);
    m_selectionBar.FreeCanvas();
  };
  if (!m_document || m_document->selection.IsEmpty()) return hide();
  if (m_tool && m_tool->GetToolKind() != kToolKindSelection) return hide();
  const ImageMask8& sel = m_document->selection;
  // Both values start at the document's size, meaning nothing found yet, and the mask's own size
  // stands in when the document has none.
  int32_t col = m_document->width > 0 ? m_document->width : sel.width;
  int32_t row = m_document->height > 0 ? m_document->height : sel.height;
  for (int32_t y = 0; y < sel.height; ++y) {
    const uint8_t* p = sel.Row(y);
    // The bound shrinks with col, so each later row is searched only to the left of the best
    // column so far. If row 10 starts at column 50 and row 12 at column 30, the result is column
    // 30, row 10, a corner that need not itself be selected.
    for (int32_t x = 0; x < std::min(col, sel.width); ++x)
      if (p[x]) {
        col = x;
        if (row > y) row = y;
        break;
      }
  }
  // A mask without any set pixel leaves the start values in place and ends here when they reach
  // the mask's size.
  if (col >= sel.width || row >= sel.height) return hide();
  const RECT pic = PictureRect();
  // Document to view coordinates: the distance from the visible part's edge is scaled, then moved
  // to the picture's place. With column 130, visible left 100, zoom 2 and picture left 10, x is
  // 70.
  const int32_t x = (int32_t)((col - m_visible.left) * m_zoom + pic.left);
  const int32_t y = (int32_t)((row - m_visible.top) * m_zoom + pic.top);
  // The bar goes just above the corner. If that point leaves the area, for example under the tool
  // bar, the bar's top left is put on the corner itself, and if this is outside too, the bar is
  // hidden.
  POINT at{x, y - kSelectionBarHeight};
  if (!PtInRect(m_area, at)) {
    at = POINT{x, y};
    if (!PtInRect(m_area, at)) return hide();
  }
  m_selectionBar.m_alpha = kSelectionBarAlpha;
  m_selectionBar.SetBounds(at.x, at.y, kSelectionBarWidth, kSelectionBarHeight);
  if (!m_selectionBar.m_visible.load()) {
    m_selectionBar.ShowSprite(1);
    // Hiding released the canvas, so a bar that comes back has to be painted completely.
    m_selectionBar.m_fullRedraw = 1;
  }
}

// Drops the document's selection after keeping it on the mask page under the Lastarea text.
// StoreSelection is handed only a name, so it must run before the selection is freed.
void CSEditView::SelectNone() {
  if (!m_document) return;
  if (!m_document->selection.IsEmpty()) {
    if (CSEditPage* page = Page()) page->m_maskPage.StoreSelection(LookupString(u"Lastarea"));
    m_document->selection.Free();
    m_document->changed = 1;
  }
  // A dropped selection disables the selection tools' add and subtract buttons.
  if (auto* tool = dynamic_cast<CSelectTool*>(m_tool)) tool->UpdateCombineButtons();
}

// Deletes the selected part of the current layer. A layer that does not float is painted with a
// colour the user picks, while a floating layer loses alpha and keeps its colours. Partly selected
// pixels change in proportion to their mask value, and the selection itself stays.
void CSEditView::DeleteSelection() {
  CSEditPage* page = Page();
  if (!m_document || !page) return;
  CQWLayer* layer = m_document->GetCurrentLayer();
  const ImageMask8& sel = m_document->selection;
  if (!layer || sel.IsEmpty() || layer->pixels.IsEmpty()) return;
  if (!layer->floating) {
    ColorBGRA16 fill;
    // The last fill colour is offered again; without stored values it is opaque black.
    fill.b = (uint16_t)ReadRegDword(u"Editor", u"FillB", 0);
    fill.g = (uint16_t)ReadRegDword(u"Editor", u"FillG", 0);
    fill.r = (uint16_t)ReadRegDword(u"Editor", u"FillR", 0);
    fill.a = 0xFFFF;
    const ColorBGRA16 chosen = m_pickColor(fill);
    // A colour with zero alpha means no choice was made: pixels, stored colour and history all
    // stay as they were.
    if (chosen.a == 0) return;
    WriteRegDword(u"Editor", u"FillR", chosen.r);
    WriteRegDword(u"Editor", u"FillG", chosen.g);
    WriteRegDword(u"Editor", u"FillB", chosen.b);
    // The order blue, green, red matches the channel order of the pixels, so one index serves both
    // in the blend below.
    const int32_t f[3] = {chosen.b, chosen.g, chosen.r};
    // The lock is taken only after the picker has closed, so the layer is not held while the
    // dialog waits for the user.
    platform::CriticalLock g(layer->lock);
    for (int32_t y = 0; y < layer->pixels.height; ++y) {
      // The mask lies in document coordinates and the layer may be offset, even negatively. With
      // layer y at -5, layer row 5 meets mask row 0, and the rows before it have no mask and are
      // skipped.
      const int32_t dy = y + layer->y;
      if (dy < 0 || dy >= sel.height) continue;
      uint16_t* p = layer->pixels.Row(y);
      const uint8_t* s = sel.Row(dy);
      for (int32_t x = 0; x < layer->pixels.width; ++x, p += 4) {
        const int32_t dx = x + layer->x;
        if (dx < 0 || dx >= sel.width || !s[dx]) continue;
        const int32_t v = s[dx];
        // Mixes fill and old value by the mask: fill 65535 over 0 at mask 128 gives 32896. The
        // largest sum, 65535 * 255, fits in 32 bits. Alpha, channel 3, is left alone.
        for (int c = 0; c < 3; ++c) p[c] = (uint16_t)((f[c] * v + p[c] * (255 - v)) / 255);
      }
    }
  } else {
    platform::CriticalLock g(layer->lock);
    for (int32_t y = 0; y < layer->pixels.height; ++y) {
      const int32_t dy = y + layer->y;
      if (dy < 0 || dy >= sel.height) continue;
      uint16_t* p = layer->pixels.Row(y);
      const uint8_t* s = sel.Row(dy);
      for (int32_t x = 0; x < layer->pixels.width; ++x, p += 4) {
        const int32_t dx = x + layer->x;
        if (dx < 0 || dx >= sel.width || !s[dx]) continue;
        // Mask 255 makes the pixel fully transparent, and mask 51 leaves 204/255 of the alpha, so
        // 65535 becomes 52428.
        p[3] = (uint16_t)(((255 - s[dx]) * p[3]) / 255);
      }
    }
  }
  (void)page->m_history.Push(kHistoryLayer, m_document->currentLayer, Text(LookupString(u"hisdelsel")), 0, 0, nullptr, 0);
  m_document->changed = 1;
}

// Fills the masked area of the current layer by inpainting. It returns 1 on success and also for a
// null or empty mask, and 0 when page or layer is lacking, the mask cannot be copied or the run
// fails. Only success adds a history step and clears the selection.
int CSEditView::SmartErase(ImageMask8* mask) {
  if (!mask || mask->IsEmpty()) return 1;
  CSEditPage* page = Page();
  CQWLayer* layer = m_document ? m_document->GetCurrentLayer() : nullptr;
  if (!page || !layer) return 0;
  // The run feathers its mask in place: it gets a copy, cut to the layer's frame when the
  // layer floats, so that the selection stored below is the user's own.
  ImageMask8 region;
  if (layer->floating ? !CropMaskToLayer(layer, &region, mask) : !region.CopyFrom(mask)) return 0;
  InpaintingParams params;
  params.mask = &region;
  {
    // Measuring runs on this thread before the progress dialog exists, so the window shows its
    // busy state meanwhile. Without a render window the measurement is made all the same.
    CRenderWindow* window = dynamic_cast<CRenderWindow*>(WindowHostOf(this));
    if (window) window->ShowBusy(nullptr);
    params.blockSize = CImageInpainting::MeasureRegionWidth(&region);
    if (window) window->HideBusy();
  }
  params.edgeOnly = 0;
  params.reserved = 1;
  params.featherMask = 1;
  CImageInpainting inpainting;
  // The run works directly on the layer's pixels. params holds only a pointer to region, so region
  // may be freed no earlier than after this call.
  const int ok = RunWithProgress(&inpainting, &params, LookupString(u"selinpaint"), &layer->pixels);
  region.Free();
  if (!ok) {
    AppShowMessage(LookupString(u"smarterasefaild"), 0, 4);
    return 0;
  }
  (void)page->m_history.Push(kHistoryLayer, -1, LookupString(u"hismarterase"), 0, 0, nullptr, 0);
  // The document's selection is stored and dropped whichever mask the caller passed, even one that
  // is not the selection.
  if (!m_document->selection.IsEmpty()) {
    page->m_maskPage.StoreSelection(LookupString(u"Lastarea"));
    m_document->selection.Free();
  }
  m_document->changed = 1;
  return 1;
}

// Runs the smart selection on the current layer, with mask as the rough area or null for none, and
// puts its result in place of the old selection. A failed run shows a message and leaves the
// selection untouched.
int CSEditView::MagnetSelection(ImageMask8* mask) {
  CQWLayer* layer = m_document ? m_document->GetCurrentLayer() : nullptr;
  CSEditPage* page = Page();
  if (!page || !layer) return 0;
  CSmartSelect smart;
  smart.m_pRough = mask;
  if (!RunWithProgress(&smart, nullptr, LookupString(u"menuselmagnet"), &layer->pixels)) {
    AppShowMessage(LookupString(u"unexpect"), 0, 4);
    return 0;
  }
  const bool hadSelection = !m_document->selection.IsEmpty();
  // The size is noted before Free empties the selection, because the result is compared with it
  // afterwards.
  const size_t oldBytes = hadSelection ? m_document->selection.byteSize : 0;
  if (hadSelection) {
    page->m_maskPage.StoreSelection(LookupString(u"Lastarea"));
    m_document->selection.Free();
  }
  m_document->changed = 1;
  // Only a result of the old selection's size may take its place.
  if (hadSelection && !smart.m_result.IsEmpty() && smart.m_result.byteSize == oldBytes &&
      m_document->selection.CopyFrom(&smart.m_result))
    m_document->changed = 1;
  return 1;
}

// Lets the user pick an image file and adds its current layer to the document as a new layer. Only
// the first chosen path is used, and a cancelled dialog ends without a message.
void CSEditView::AddImageAsLayer() {
  CSEditPage* page = Page();
  if (!m_document || !page) return;
  FileDialogRequest request;
  request.filter = Text(LookupString(u"AllSupportFile"));
  request.callerKey = u"AddImage";
  std::vector<std::u16string> paths;
  if (!ShowOpenFileDialog(request, &paths) || paths.empty()) return;
  // source points into this temporary document, so it must not be used after the function returns.
  CQWDoc loaded;
  const CQWLayer* source = nullptr;
  // A failed load leaves source null, so a bad file and a failed AddLayer end in the same message.
  if (loaded.LoadImageFile(paths[0].c_str())) source = loaded.GetCurrentLayer();
  if (!source || !m_document->AddLayer(&source->pixels, source->name, -1)) {
    AppShowMessage(Text(LookupString(u"Cannotopenfile")), 3, 4);
    return;
  }
  (void)page->m_history.Push(kHistoryDocument, -1, Text(LookupString(u"hisaddimage")), 0, 0, nullptr, 0);
}

// The photo information comes with later work: its launcher counts the requests and shows
// nothing yet.
void CSEditView::ShowPhotoInfo() { m_infoRuns++; }

// Shows the wizard and starts the remedy it suggests. The runs are counted before the dialog
// opens, so a cancelled wizard counts too.
void CSEditView::ShowWizard() {
  m_wizardRuns++;
  CSEditPage* page = Page();
  if (page) page->m_wizardRuns++;
  int32_t chosen = -1;
  {
    // The inner block destroys the dialog before any remedy starts; only the chosen number
    // survives it.
    CWizardDlg dlg;
    RECT r{};
    if (!dlg.Create(kWizardTemplate, &r) || dlg.DoModal() != 1) return;
    chosen = dlg.m_nChosen;
  }
  // This choice opens the sharpen dialog directly. The other choices are translated into a menu
  // command, which may depend on whether there is a selection, and posted to the page. Command 0
  // means there is nothing to do.
  if (chosen == kWizardSharpenContrast) {
    (void)RunSharpenDialog(1);
    return;
  }
  const int hasSelection = m_document && !m_document->selection.IsEmpty();
  const int32_t command = WizardRemedyCommand(chosen, hasSelection);
  if (command && page) PostSpriteMessage(page, SM_MENU_COMMAND, (uint64_t)command, 0, this);
}

// The document printed as it shows: its visible layers over white, dithered to 8 bits for the
// preview (and for printing when no resampling is needed).
void CSEditView::ShowPrintDialog() {
  m_printRuns++;
  if (!m_document) return;
  ImageBGRA16 flat;
  ImageBGRA8 picture;
  if (!m_document->Flatten(&flat, ~0ull) || !flat.ToBGRA8Dithered(&picture)) {
    flat.Free();
    picture.Free();
    return;
  }
  {
    // The dialog is given pointers to both pictures, so it lives in an inner block and is gone
    // before they are freed.
    CSinglePrintDlg dlg;
    dlg.SetPictures(&picture, &flat);
    RECT r{};
    if (dlg.Create(kPrintSingleTemplate, &r)) (void)dlg.DoModal();
  }
  flat.Free();
  picture.Free();
}

// Any result other than 1 from the save panel leaves the saved state unchanged.
void CSEditView::SaveImage() {
  CSEditPage* page = Page();
  if (!page || page->RunSavePanel() != 1) return;
  // Remembers which history step was current at the moment of saving.
  page->m_nSavedStep = page->m_history.currentStep;
  // The album page exists only in the main window. Under another host the cast gives null and no
  // folder message is sent.
  auto* dlg = dynamic_cast<CQuorvaneDlg*>(CurrentWindowHost());
  if (dlg && dlg->m_albumPage) PostSpriteMessage(dlg->m_albumPage, SM_FOLDER_CHANGED, 0, 0, this);
}

// The menu is built on first use: a missing best-fit item means it is still empty. Best fit has id
// 1 and the percentages follow from 2, so 800% is 2, 100% is 5 and 10% is 10; inserting a label
// shifts the ids after it.
void CSEditView::ShowZoomMenu() {
  if (m_zoomMenu.FindItem(u"F", 1) < 0) {
    m_zoomMenu.AppendItem(u"F", 1, Text(LookupString(u"bestfit")));
    m_zoomMenu.AppendItem(nullptr, 0, u"");
    const char16_t* labels[9] = {u"800%", u"400%", u"200%", u"100%", u"67%", u"50%", u"33%", u"25%", u"10%"};
    for (int i = 0; i < 9; ++i) m_zoomMenu.AppendItem(nullptr, 2 + i, labels[i]);
  }
  CWindowHost* host = WindowHostOf(this);
  if (host) host->TrackPopupMenu(&m_zoomMenu, ClientToWindowPoint(POINT{m_area.right, m_area.top}), 1, 0, this);
}

// Unlike the zoom menu, this one is filled anew on every opening, from the document's present
// state.
void CSEditView::ShowSelectionMenu() {
  CSMenu* subs[3] = {&m_selectionSubMenu, nullptr, nullptr};
  BuildCommandMenu(m_selectionMenu, kMenuSelection, subs, m_document);
  const PanelItem* item = m_selectionBar.FindItem(kEditSelMore);
  CWindowHost* host = WindowHostOf(this);
  if (!item || !host) return;
  // Item rectangles are relative to the bar, and the bar's bounds to the view. With the bar at
  // 200, 100 and the item's right edge at 100, the menu opens at 300, 100 before the conversion to
  // window coordinates.
  const RECT bar = m_selectionBar.Bounds();
  host->TrackPopupMenu(&m_selectionMenu,
                       ClientToWindowPoint(POINT{bar.left + item->rect.right, bar.top + item->rect.top}), 1, 1, this);
}

// Counts red, green, blue and brightness of the current layer in 128 bins each and draws them as
// overlapping bars into the tool-bar picture. Without a layer or with too few pixels, a blank
// picture replaces the old one.
void CSEditView::DrawHistogram() {
  PanelItem* item = m_toolBar.FindItem(kEditHistogram);
  if (!item) return;
  const int32_t n = std::max<int32_t>(1, item->rect.bottom - item->rect.top);
  if (!m_histogram.Create(kHistogramWidth, n)) return;
  // The bars are added onto what the picture holds, so it has to start from zero.
  std::memset(m_histogram.data, 0, m_histogram.byteSize);
  // The item is handed the picture again each time, since Create has just renewed it, and the bar
  // must repaint to show it.
  auto publish = [&] {
    m_toolBar.SetItemImage(kEditHistogram, &m_histogram);
    m_toolBar.m_fullRedraw = 1;
  };
  const CQWLayer* layer = m_document ? m_document->GetCurrentLayer() : nullptr;
  if (!layer || layer->pixels.IsEmpty()) return publish();
  uint32_t hr[128] = {}, hg[128] = {}, hb[128] = {}, hl[128] = {};
  uint32_t counted = 0;
  {
    platform::CriticalLock g(const_cast<CQWLayer*>(layer)->lock);
    const uint64_t total = (uint64_t)layer->pixels.width * layer->pixels.height;
    // The step walks through the pixels as one long row, which takes samples from the whole image
    // without visiting every pixel of a large one.
    const uint64_t step = std::max<uint64_t>(1, total / kHistogramSamples);
    const uint16_t* px = layer->pixels.Pixels();
    for (uint64_t i = 0; i < total; i += step) {
      const uint16_t* p = px + i * 4;
      // Fully transparent pixels are not seen and are left out of the counts.
      if (!p[3]) continue;
      // Dividing by 512 maps 0 to 65535 onto bins 0 to 127.
      hb[p[0] / 512]++;
      hg[p[1] / 512]++;
      hr[p[2] / 512]++;
      // Brightness weighs green 6, red 3 and blue 1. The weights add up to 10, hence 5120 in place
      // of 512: white gives 655350 / 5120, which is bin 127.
      hl[std::min<uint32_t>(127, (6u * p[1] + 3u * p[2] + p[0]) / 5120u)]++;
      counted++;
    }
  }
  if (counted < (uint32_t)kHistogramMinCount) return publish();
  uint32_t most = 0;
  for (int i = 0; i < 128; ++i) most = std::max({most, hr[i], hg[i], hb[i], hl[i]});
  if (!most) return publish();
  // The scale is the highest bin, but at most four times the average, so a single peak cannot
  // flatten the rest. With 12800 counted pixels the limit is 400, and a bin of 5000 simply fills
  // the whole height.
  const uint64_t s = std::min<uint64_t>(most, 4ull * (counted / 128));
  if (!s) return publish();
  for (int32_t k = 0; k < n; ++k) {
    // Height above the bottom edge: for n = 38 the top row has 38 and the last row 1. A bin of
    // half the scale reaches 19 and lights the 18 rows with d from 1 to 18.
    const int64_t d = n - k;
    uint8_t* row = m_histogram.Row(k);
    for (int32_t l = 0; l < kHistogramWidth; ++l) {
      uint8_t* p = row + l * 4;
      // Each colour adds 80 to its own channel and brightness adds 140 to all three, so overlaps
      // get lighter. The largest sum is 220, which fits in a byte.
      if (d < (int64_t)(n * (uint64_t)hr[l] / s)) p[2] = (uint8_t)(p[2] + 80);
      if (d < (int64_t)(n * (uint64_t)hg[l] / s)) p[1] = (uint8_t)(p[1] + 80);
      if (d < (int64_t)(n * (uint64_t)hb[l] / s)) p[0] = (uint8_t)(p[0] + 80);
      if (d < (int64_t)(n * (uint64_t)hl[l] / s))
        for (int c = 0; c < 3; ++c) p[c] = (uint8_t)(p[c] + 140);
      p[3] = 255;
    }
  }
  // Rows above every bar are opaque too.
  for (uint32_t i = 3; i < m_histogram.byteSize; i += 4) m_histogram.data[i] = 255;
  publish();
}

// ---------------------------------------------------------------------------------------
// Cursors

namespace {

// The resource number is both part of the picture's file name and the key of the cache; the hot
// spot is in pixels of that picture.
struct ProgramCursor {
  int32_t resource, hotX, hotY;
};

// Kinds 1-24 that are program cursors; the others are system cursors.
ProgramCursor CursorOfKind(int32_t kind) {
  switch (kind) {
    case 1: return {146, 9, 25};
    case 2: return {147, 9, 25};
    case 3: return {148, 9, 25};
    case 10: return {149, 7, 9};
    case 11: return {188, 16, 9};
    case 13: return {193, 10, 18};
    case 14: return {194, 10, 18};
    case 15: return {195, 10, 18};
    case 16: return {196, 7, 19};
    case 17: return {197, 6, 20};
    case 18: return {198, 6, 20};
    case 20: return {199, 16, 13};
    case 21: return {212, 11, 13};
    case 22: return {214, 11, 13};
    case 23: return {213, 11, 13};
    case 24: return {218, 8, 9};
    // Kinds without a case of their own, unknown numbers included, get resource 145.
    default: return {145, 9, 25};
  }
}

// Returns the cursor for a resource, loading its picture on first use, or null when it cannot be
// loaded. The lock is held during the load, so two threads never load the same picture twice.
std::shared_ptr<const platform::CursorImage> LoadProgramCursor(const ProgramCursor& c) {
  static std::mutex lock;
  static std::map<int32_t, std::shared_ptr<const platform::CursorImage>> cache;
  std::lock_guard<std::mutex> g(lock);
  auto found = cache.find(c.resource);
  if (found != cache.end()) return found->second;
  // Resource 146, for example, is read from cursor146.png in the basic folder, which must end in a
  // separator.
  const std::u16string path = std::u16string(FixedText(AppResources.basicFolder, 512)) + u"cursor" +
                              platform::FromUtf8(std::to_string(c.resource)) + u".png";
  ImageBGRA8 picture;
  std::shared_ptr<const platform::CursorImage> made;
  if (picture.LoadFile(path.c_str()))
    made = platform::MakeCursorImage(picture.data, picture.width * 4, picture.width, picture.height, c.hotX, c.hotY);
  picture.Free();
  // A failed load is stored as null as well, so a missing file is tried once and not at every
  // mouse move.
  cache[c.resource] = made;
  return made;
}

// The cursor is built once, on the first call; the language guarantees that the static's
// initialisation runs a single time even with several threads.
std::shared_ptr<const platform::CursorImage> PanCursor() {
  static std::shared_ptr<const platform::CursorImage> made = [] {
    uint8_t shape[kHandCursorPlaneBytes], mask[kHandCursorPlaneBytes];
    GetHandCursorPlanes(shape, mask);
    // The planes arrive as shape and mask but are passed on mask first, with every bit of the mask
    // flipped.
    for (uint8_t& b : mask) b = (uint8_t)~b;
    return platform::MakeCursorFromPlanes(mask, shape, kHandCursorSize, kHandCursorSize, kHandCursorHotX,
                                          kHandCursorHotY);
  }();
  return made;
}

}  // namespace

// Sets the cursor on the current host window and does nothing when that is not a render window.
// System shapes are handled in the switch, the other kinds through the cursor pictures.
void SetToolCursor(int32_t kind) {
  auto* window = dynamic_cast<CRenderWindow*>(CurrentWindowHost());
  if (!window) return;
  using platform::StandardCursor;
  switch (kind) {
    case 4: window->SetCursor(StandardCursor::SizeAll); return;
    case 5: window->SetCursor(StandardCursor::SizeNWSE); return;
    case 6: window->SetCursor(StandardCursor::SizeNESW); return;
    case 7: window->SetCursor(StandardCursor::SizeNS); return;
    case 8: window->SetCursor(StandardCursor::SizeWE); return;
    case 9: window->SetCursor(StandardCursor::Hand); return;
    case 12: window->SetCursor(StandardCursor::IBeam); return;
    case 19: window->SetCursor(StandardCursor::Cross); return;
    case 25:
      // If the pan cursor cannot be made, the system hand takes its place.
      if (auto pan = PanCursor()) window->SetCursorImage(pan);
      else window->SetCursor(StandardCursor::Hand);
      return;
    default: break;
  }
  // A cursor picture that fails to load is replaced by the system cross, so the window still gets
  // a cursor.
  if (auto image = LoadProgramCursor(CursorOfKind(kind))) window->SetCursorImage(image);
  else window->SetCursor(StandardCursor::Cross);
}
