// What happens to a finished cut-out of an editor page: the follow-up dialog's choice carried
// out on the editor's document, each change one whole-document history step.
#include <algorithm>
#include <cstring>
#include <memory>

#include "algorithms/filters/ImageInpainting.h"
#include "algorithms/masks/ChannelOP.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/QuorvaneDlg.h"
#include "core/QWDoc.h"
#include "editor/EditPage.h"
#include "editor/Tool.h"
#include "masks/AfterMattingDlg.h"
#include "masks/ChangeBaseDlg.h"
#include "masks/GraphicBackDlg.h"
#include "masks/MaskPage.h"
#include "ui/host/SpriteHost.h"

namespace {

constexpr int kIconPlain = 0;
constexpr int kButtonsOk = 4;
// Background commands carry this lParam: they come from the follow-up, not from a menu.
constexpr int64_t kFollowUpCommandFlag = 128;
constexpr int32_t kInpaintGrow = 2;
constexpr int32_t kInpaintBlock = 32;

// Pixel counts of the current layer and the cut-out agree.
bool SameCount(const CQWLayer* layer, const ImageBGRA16* cut) {
  return layer && cut && !cut->IsEmpty() &&
         (int64_t)layer->pixels.width * layer->pixels.height == (int64_t)cut->width * cut->height;
}

// The high byte of each alpha of |cut|; empty when it cannot be made.
void MatteMask(const ImageBGRA16& cut, ImageMask8* mask) {
  if (cut.IsEmpty() || !mask->Create(cut.width, cut.height)) {
    mask->Free();
    return;
  }
  for (int32_t y = 0; y < cut.height; ++y) {
    const uint16_t* s = cut.Row(y);
    uint8_t* d = mask->Row(y);
    for (int32_t x = 0; x < cut.width; ++x) d[x] = (uint8_t)(s[x * 4 + 3] >> 8);
  }
}

// A copy of the cut-out as a new layer above |position| (-1 on top), lying where |over| lies,
// optionally trimmed to the subject. The new layer is current; 1 or 0.
int AddCutOutLayer(CQWDoc* doc, const ImageBGRA16* cut, const CQWLayer* over, const char16_t* name, int position,
                   int trim) {
  const int added = doc->AddLayer(cut, name, position);
  if (!added) return 0;
  CQWLayer* layer = doc->GetCurrentLayer();
  if (!layer) return 0;
  // The subject stays over the pixels it was cut from, also on a moved layer.
  if (over) {
    layer->x = over->x;
    layer->y = over->y;
  }
  if (trim) (void)layer->TrimToContent();
  return 1;
}

void Push(CSEditPage* edit, const char16_t* captionKey) {
  (void)edit->m_history.Push(kHistoryDocument, -1, LookupString(captionKey), 0, 0, nullptr, 0);
}

void Refresh(CSEditPage* edit) {
  edit->m_view.RenderView();
  edit->RefreshPanels();
}

}  // namespace

int ReplaceLayerByMatte(CQWDoc* doc, const ImageBGRA16* cut) {
  CQWLayer* layer = doc ? doc->GetCurrentLayer() : nullptr;
  if (!SameCount(layer, cut)) return 0;
  {
    std::lock_guard<std::recursive_mutex> g(layer->lock);
    std::memcpy(layer->pixels.data, cut->data, (size_t)cut->pixelCount * 8);
  }
  (void)layer->TrimToContent();
  doc->changed = 1;
  return 1;
}

CQWLayer* DuplicateMatteLayer(CQWDoc* doc, const ImageBGRA16* cut, int complement) {
  CQWLayer* former = doc ? doc->GetCurrentLayer() : nullptr;
  if (!SameCount(former, cut)) return nullptr;
  // The new layer comes first: when it cannot be made, the old one keeps its alpha.
  if (!AddCutOutLayer(doc, cut, former, LookupString(u"matLayer"), -1, 1)) return nullptr;
  if (complement) {
    std::lock_guard<std::recursive_mutex> g(former->lock);
    const int64_t n = cut->pixelCount;
    uint16_t* d = former->pixels.Pixels();
    const uint16_t* s = cut->Pixels();
    for (int64_t i = 0; i < n; ++i) d[i * 4 + 3] = (uint16_t)(65535 - s[i * 4 + 3]);
  }
  doc->changed = 1;
  return former;
}

int InpaintBackground(CRenderWindow* window, ImageBGRA16* layer, const ImageMask8* mask) {
  if (!layer || layer->IsEmpty() || !mask || mask->IsEmpty() || mask->width != layer->width ||
      mask->height != layer->height)
    return 0;
  ImageBGRA16 copy;
  if (!copy.CopyFrom(layer)) return 0;
  if (window) window->ShowBusy(nullptr);
  ImageMask8 grown;
  CChannelOP grow;
  int ran = 0;
  if (grow.ExpandMask(mask, &grown, kInpaintGrow)) {
    InpaintingParams params;
    params.mask = &grown;
    params.blockSize = kInpaintBlock;
    params.edgeOnly = 1;
    params.reserved = 1;
    CImageInpainting fill;
    fill.m_pSource = &copy;
    fill.m_pDest = layer;
    fill.m_pParams = &params;
    ran = fill.Run();
  }
  if (window) window->HideBusy();
  grown.Free();
  copy.Free();
  return ran ? 1 : 0;
}

int ChangeBackgroundFromPhoto(CQWDoc* doc, ImageBGRA16* cut, int selection) {
  if (!doc || !cut || cut->IsEmpty()) return 0;
  const int oldIndex = doc->currentLayer;
  const CQWLayer* current = doc->GetCurrentLayer();
  const std::u16string name = current ? std::u16string(FixedText(current->name, 32)) : std::u16string(LookupString(u"matLayer"));
  const int position = current ? oldIndex : -1;
  if (!AddCutOutLayer(doc, cut, current, name.c_str(), position, 0)) return 0;
  const int added = doc->currentLayer;
  // A chooser cancelled at the opening (the dialog then never shows) counts as a cancel.
  if (RunChangeBaseDialog(doc) != 1) {
    doc->RemoveLayer(added);
    doc->SetCurrentLayer(oldIndex);
    return -1;
  }
  if (!selection) return 1;
  const CQWLayer* layer = doc->GetCurrentLayer();
  if (!layer || !doc->selection.Create(doc->width, doc->height)) return 0;
  std::memset(doc->selection.data, 0, (size_t)doc->selection.byteSize);
  for (int32_t y = 0; y < layer->pixels.height; ++y) {
    const int32_t dy = y + layer->y;
    if (dy < 0 || dy >= doc->height) continue;
    const uint16_t* s = layer->pixels.Row(y);
    uint8_t* d = doc->selection.Row(dy);
    for (int32_t x = 0; x < layer->pixels.width; ++x) {
      const int32_t dx = x + layer->x;
      if (dx >= 0 && dx < doc->width) d[dx] = (uint8_t)(s[x * 4 + 3] >> 8);
    }
  }
  return 1;
}

int GenerateBackground(CQWDoc* doc, ImageBGRA16* cut) {
  const int result = RunGraphicBackDialog(doc, cut);
  // A dialog that could not open changed nothing: a failure, not a done background.
  if (result == 0) return 0;
  return result == 2 ? -1 : 1;
}

int RunAfterMatting(CMaskPage* page) {
  if (!page) return 1;
  if (!page->m_pOpenerPage) return 0;
  if (!page->IsModified()) return 1;
  auto* edit = dynamic_cast<CSEditPage*>(page->m_pOpenerPage);
  auto* main = dynamic_cast<CQuorvaneDlg*>(CurrentWindowHost());
  if (!edit) return 1;
  if (main) main->m_tabFrame.SelectPage(edit, 1);
  page->m_set.m_original.Free();
  CQWDoc* doc = &edit->m_doc;
  ImageBGRA16* cut = &page->m_set.m_working;

  CAfterMattingDlg dlg;
  dlg.m_pDocument = doc;
  dlg.m_pCutImage = cut;
  RECT r{};
  if (!dlg.Create(kAfterMattingTemplate, &r)) {
    dlg.Destroy(0);
    return 1;
  }
  const int result = dlg.DoModal();
  const int32_t action = dlg.m_nAction;
  int maskAsSelection = dlg.m_bMaskAsSelection;
  ImageMask8 mask;
  MatteMask(*cut, &mask);

  if (result == 1) {
    switch (action) {
      case AFTERMAT_DELETE_BACK:
        if (ReplaceLayerByMatte(doc, cut)) Push(edit, u"matDelete");
        break;
      case AFTERMAT_SEPARATE:
      case AFTERMAT_DUPLICATE:
        if (DuplicateMatteLayer(doc, cut, action == AFTERMAT_SEPARATE))
          Push(edit, action == AFTERMAT_SEPARATE ? u"matSeperate" : u"matduplicate");
        break;
      case AFTERMAT_CHANGE_BACK:
      case AFTERMAT_GRAPHIC_BACK: {
        const int done = action == AFTERMAT_CHANGE_BACK ? ChangeBackgroundFromPhoto(doc, cut, maskAsSelection)
                                                        : GenerateBackground(doc, cut);
        if (done == -1) {
          mask.Free();
          return RunAfterMatting(page);
        }
        if (done == 0) {
          mask.Free();
          AppShowMessage(LookupString(u"unexpect"), kIconPlain, kButtonsOk);
          // The cut-out stays open where the user left it.
          if (main) main->m_tabFrame.SelectPage(page, 1);
          return 0;
        }
        Push(edit, u"matChangeBack");
        doc->changed = 1;
        if (CTool* trans = FindEditTool(kToolTrans)) (void)edit->m_toolPage.SelectTool(trans);
        break;
      }
      default: {
        const int32_t command = AfterMattingEffectCommand(action);
        if (!command) break;
        CQWLayer* former = DuplicateMatteLayer(doc, cut, 0);
        if (!former) break;
        Push(edit, u"matduplicate");
        if (!mask.IsEmpty()) (void)InpaintBackground(main, &former->pixels, &mask);
        doc->SetCurrentLayer(doc->FindLayerByImage(&former->pixels));
        Refresh(edit);
        (void)PostSpriteMessage(edit, SM_MENU_COMMAND, (uint64_t)command, kFollowUpCommandFlag, nullptr);
        mask.Free();
        return 1;
      }
    }
  }
  if (maskAsSelection && !(result == 1 && action == AFTERMAT_CHANGE_BACK) && !mask.IsEmpty() &&
      mask.width == doc->width && mask.height == doc->height) {
    if (doc->selection.CopyFrom(&mask)) doc->changed = 1;
  }
  mask.Free();
  Refresh(edit);
  return 1;
}
