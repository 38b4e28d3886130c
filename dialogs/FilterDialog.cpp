/*
 * Wraps an algorithm's run on the current layer with comparison views, blending, masking, Apply
 * and undo. A run writes its raw result into m_pLive; OnJobEnded then mixes that with m_before,
 * first by blend mode and opacity, then through the mask. Since the raw result is not kept, a
 * changed mask or blend setting asks for a new run. Apply makes the live picture the new m_before
 * after saving the opening one to a temporary file, and Cancel restores from that file or, without
 * an Apply, from m_before. OK, Apply and Cancel wait for running jobs before they go on.
 */
#include "dialogs/FilterDialog.h"

#include <algorithm>
#include <string>
#include <utility>

#include "algorithms/framework/AlgorithmThread.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/TempFiles.h"
#include "core/HistoryJournal.h"
#include "core/ImageParallel.h"
#include "core/LayerBlend.h"
#include "core/LosslessPixels.h"
#include "core/PixelStream.h"
#include "core/QWDoc.h"
#include "dialogs/FilterBlendDlg.h"
#include "platform/File.h"
#include "platform/Failure.h"
#include "platform/Sync.h"
#include "platform/Window.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {
// The column's guide line beside the tool bar.
constexpr uint32_t kGuideColor = 0xFF505050;
constexpr int32_t kViewButtonSize = 20;
constexpr int32_t kViewIconWidth = 16;
// Cells 0 to 5 of the icon strip belong to the view and blend buttons; the mask button swaps
// between these two as m_pMask is set or cleared.
constexpr int32_t kMaskCellActive = 6;
constexpr int32_t kMaskCellNone = 7;

void PutPixel(ImageBGRA8& c, int32_t x, int32_t y, uint32_t color) {
  // Points off the canvas are dropped, so the guide lines may run past the edge of a small dialog.
  if (x < 0 || y < 0 || x >= c.width || y >= c.height) return;
  uint8_t* p = c.Pixel(x, y);
  p[0] = (uint8_t)color;
  p[1] = (uint8_t)(color >> 8);
  p[2] = (uint8_t)(color >> 16);
  p[3] = (uint8_t)(color >> 24);
}

// The document's selection counts only when it holds pixels of the document's size.
bool HasSelection(const CQWDoc* doc) { return doc && !doc->selection.IsEmpty(); }

// Appends the description of the last failure, so call it before anything else that could fail and
// replace that description.
void WriteLog(const char* what) { WriteLogLine((std::string(what) + platform::DescribeLastFailure()).c_str()); }
}  // namespace

CFilterDialog::CFilterDialog() = default;

CFilterDialog::~CFilterDialog() {
  // m_pLive and m_pMask are not released: they point into the document or at m_storedMask.
  m_storedMask.Free();
  m_before.Free();
  m_viewIcons.Free();
}

void CFilterDialog::Destroy(int flag) {
  m_maskMenu.Destroy(flag);
  CAlgorithmDialog::Destroy(flag);
}

// ---------------------------------------------------------------------------------------
// Opening

int CFilterDialog::SetSourceImage(CQWDoc* doc) {
  // Detaching clears just these two pointers; the code that blends, applies or restores stops at
  // its own test of m_pLive.
  if (!doc) {
    m_pLive = nullptr;
    m_pMask = nullptr;
    return 1;
  }
  m_pDoc = doc;
  CQWLayer* layer = doc->GetCurrentLayer();
  if (layer) {
    // Copied into a local first, so that running out of memory leaves the earlier m_before and
    // m_pLive in place. The layer's lock keeps its pixels still during the copy.
    ImageBGRA16 copy;
    {
      platform::CriticalLock g(layer->lock);
      if (!copy.CopyFrom(&layer->pixels)) {
        copy.Free();
        return platform::Fail("memory", "no memory for the picture before the change");
      }
    }
    m_before.Free();
    m_before = copy;
  }
  m_pMask = HasSelection(doc) ? &doc->selection : nullptr;
  m_pLive = layer ? &layer->pixels : nullptr;
  return 1;
}

// The order matters. The template's size is read before the dialog is fitted to the page, because
// it gives the width of the control column; Width and Height are read after it. The source image
// must be attached before CreateFrameControls, which chooses buttons by document and mask and
// hands both pictures to the views. SetViewMode comes last because it needs the bar and
// m_rcPreview.
int CFilterDialog::OnInitDialog() {
  BindCurrentImage();
  m_nTemplateWidth = DialogWidth();
  m_nTemplateHeight = DialogHeight();
  if (!SetSourceImage(GetCurrentImage())) return 0;
  FitToPageArea(0);
  const int32_t w = Width(), h = Height();
  LayoutButtons(h);
  if (!CreateFrameControls(w, h)) return 0;
  // m_nViewMode starts at -1, so this first call is not dropped as a repeat of the current mode.
  SetViewMode(kViewAfter);
  // An empty name means there is no place for a backup: Apply then refuses, and OK and Cancel have
  // no file to delete.
  if (!MakeTempFileName(m_szBackupFile, u"filter")) m_szBackupFile[0] = 0;
  // Nothing to apply yet; OnJobEnded enables the button.
  EnableControl(kFilterApplyId, 0);
  // The two views show the current layer alone. When that is layer 0 and layer 1 is visible, the
  // dialog switches to the in-editor mode.
  if (m_pDoc && m_pDoc->currentLayer == 0 && m_pDoc->LayerCount() > 1 && m_pDoc->GetLayer(1)->visible)
    SetViewMode(kViewInEditor);
  return 1;
}

// Spreads whichever of OK, Cancel and Apply the template has over the column's bottom edge. With
// w0 = 202 and three buttons, s is 66: the first two are 65 wide at x = 1 and 67, and Apply at 133
// gets 67, taking up the remainder of the division.
void CFilterDialog::LayoutButtons(int32_t h) {
  const int32_t w0 = m_nTemplateWidth;
  CDialogControl* buttons[3] = {GetControl(1), GetControl(2), GetControl(kFilterApplyId)};
  const int n = (int)std::count_if(buttons, buttons + 3, [](CDialogControl* c) { return c != nullptr; });
  // Also guards the division below.
  if (n == 0) return;
  const int32_t s = (w0 - 2) / n;
  int32_t x = 1;
  for (int i = 0; i < 3; i++) {
    if (!buttons[i]) continue;
    const int32_t width = i == 2 ? w0 - 2 - x : s - 1;
    buttons[i]->SetBounds(x, h - 29, width, 28);
    x += s;
  }
}

int CFilterDialog::CreateFrameControls(int32_t w, int32_t h) {
  const int32_t w0 = m_nTemplateWidth;
  SkinRenderer& skin = GetSkinRenderer();
  const std::u16string iconPath = skin.MakeFilePath(skin.BasicFolder(), u"viewmode.png");
  // Loaded before the bar is filled, because each button takes its picture from this strip.
  if (iconPath.empty() || !m_viewIcons.LoadStrip(iconPath.c_str(), kViewIconWidth)) {
    return platform::Fail("dialog", "the view-mode pictures cannot be loaded");
  }
  if (!m_viewBar.Create(this, nullptr, kFilterViewBarId, RECT{w0 + 10, 50, w0 + 30, 220}, 3)) return 0;
  AddChild(&m_viewBar);

  const bool editorDoc = m_pDoc != nullptr && m_pLive != nullptr;
  // Decided once, at opening: a document with neither a selection nor stored masks gets no mask
  // button.
  const bool maskChoice = m_pDoc && (HasSelection(m_pDoc) || !m_pDoc->namedMasks.empty());
  struct ViewButton {
    int32_t id, y;
    uint8_t style;
    int32_t cell;
    const char16_t* tip;
    bool present;
  };
  // The y positions are fixed, so an absent button leaves a gap instead of moving the later ones
  // up. ShowMaskMenu relies on this when it opens its menu at (20, 140), the mask button's top
  // right corner.
  const ViewButton buttons[] = {
      {kFilterViewBeforeId, 0, 2, 0, LookupString(u"viewBefore"), true},
      {kFilterViewAfterId, 20, 2, 1, LookupString(u"viewAfter"), true},
      {kFilterViewCompHId, 40, 2, 3, LookupString(u"viewCompH"), true},
      {kFilterViewCompVId, 60, 2, 2, LookupString(u"viewCompV"), true},
      {kFilterViewPreviewId, 80, 2, 4, LookupString(u"viewPreview"), editorDoc},
      {kFilterBlendButtonId, 120, 1, 5, LookupString(u"viewBlendMode"), editorDoc},
      {kFilterMaskButtonId, 140, 1, m_pMask ? kMaskCellActive : kMaskCellNone, LookupString(u"viewMask"), maskChoice},
  };
  for (const ViewButton& b : buttons) {
    if (!b.present) continue;
    if (!m_viewBar.AddItem(b.id, RECT{0, b.y, kViewButtonSize, b.y + kViewButtonSize}, b.style, nullptr, b.tip,
                           m_viewIcons.Get(b.cell), nullptr))
      return 0;
  }

  // With w0 = 200 and a dialog of 1000 by 700, the views get (235, 35) to (995, 695) and the
  // progress bar (205, 250) to (220, 650), in the strip between column and views.
  m_rcPreview = RECT{w0 + 35, 35, w - 5, h - 5};
  m_progressRect = RECT{w0 + 5, 250, w0 + 20, h - 50};
  if (!m_beforeView.Create(this, nullptr, kFilterBeforeViewId, m_rcPreview, 2)) return 0;
  AddChild(&m_beforeView);
  if (!m_afterView.Create(this, nullptr, kFilterAfterViewId, m_rcPreview, 2)) return 0;
  AddChild(&m_afterView);
  m_beforeView.SetImage16(&m_before, LookupString(u"viewBefore"));
  m_afterView.SetImage16(m_pLive, LookupString(u"viewAfter"));
  m_beforeView.ShowSprite(0);
  m_beforeView.FreeCanvas();
  if (!m_maskMenu.Create(nullptr, m_renderWindow, kFilterMaskMenuId, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;
  return 1;
}

void CFilterDialog::EnableControl(int32_t id, int enabled) {
  // A template may lack the control; the call then does nothing.
  CDialogControl* c = GetControl(id);
  if (!c) return;
  c->m_acceptsInput = enabled ? 1 : 0;
  c->m_fullRedraw = 1;
  c->InvalidateRect(RECT{}, 1);
}

// ---------------------------------------------------------------------------------------
// Views

void CFilterDialog::ShowBeforeForPicking(int on, int32_t& savedMode) {
  // The caller must hand the same variable to both calls: it is filled before the mode changes and
  // read when picking ends. If the before view was already showing, both mode changes are no-ops
  // and only the cursor changes.
  if (on) {
    savedMode = m_nViewMode;
    SetViewMode(kViewBefore);
    // The picture view takes a standard cursor only.
    m_beforeView.m_pictureCursor = (int32_t)platform::StandardCursor::Cross;
  } else {
    m_beforeView.m_pictureCursor = -1;
    SetViewMode(savedMode);
  }
}

// Switches the layout in three steps: note which view is showing and its size, resize or hide the
// views, then carry the zoom over. The current mode and unknown modes are ignored, so calling it
// again does not reset the zoom.
void CFilterDialog::SetViewMode(int32_t mode) {
  if (mode < 0 || mode > kViewInEditor || mode == m_nViewMode) return;
  const int32_t old = m_nViewMode;
  // Must be read before the views are moved below. When both are showing, the after view counts.
  CSPicView* shownBefore = m_afterView.CSprite::m_visible.load()    ? &m_afterView
                           : m_beforeView.CSprite::m_visible.load() ? &m_beforeView
                                                                    : nullptr;
  const int32_t shownWidth = shownBefore ? shownBefore->Width() : 0;
  const int32_t shownHeight = shownBefore ? shownBefore->Height() : 0;
  m_viewBar.ClearChecks();
  // The button ids run in the order of the modes: mode 3 checks 10004.
  m_viewBar.SetItemChecked(kFilterViewBeforeId + mode, 1);
  m_nViewMode = mode;
  const RECT b = Bounds();
  const int32_t L = m_rcPreview.left, T = m_rcPreview.top, R = m_rcPreview.right, B = m_rcPreview.bottom;
  // The in-editor mode narrowed the dialog, so its full width is rebuilt from the preview area,
  // whose margins add up to 40 beyond the column. For w0 = 200 and an area 760 wide this gives
  // back 1000.
  if (old == kViewInEditor) {
    const int32_t w = m_nTemplateWidth + (R - L) + 40;
    SetBounds(b.left, b.top, w, Height());
    m_width = w;
    m_closeButton.SetBounds(w - 32, 1, 31, 31);
  }
  auto place = [](CSPicView& v, bool shown, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (shown) {
      v.SetBounds(x, y, w, h);
      v.ShowSprite(1);
      v.m_fullRedraw = 1;
    } else {
      // A hidden view gives up its canvas, so its bounds do not matter and the callers pass zeros.
      v.ShowSprite(0);
      v.FreeCanvas();
    }
  };
  switch (mode) {
    case kViewBefore:
      place(m_beforeView, true, L, T, R - L, B - T);
      place(m_afterView, false, 0, 0, 0, 0);
      break;
    case kViewAfter:
      place(m_beforeView, false, 0, 0, 0, 0);
      place(m_afterView, true, L, T, R - L, B - T);
      break;
    case kViewSideBySide:
      // Both views get the same rounded-down half, so they stay equal in size and can share a
      // zoom; an area 761 wide gives 380 each and leaves one column unused.
      place(m_beforeView, true, L, T, (R - L) / 2, B - T);
      place(m_afterView, true, L + (R - L) / 2, T, (R - L) / 2, B - T);
      break;
    case kViewStacked:
      place(m_beforeView, true, L, T, R - L, (B - T) / 2);
      place(m_afterView, true, L, T + (B - T) / 2, R - L, (B - T) / 2);
      break;
    case kViewInEditor: {
      place(m_beforeView, false, 0, 0, 0, 0);
      place(m_afterView, false, 0, 0, 0, 0);
      // Column and tool bar only, so that the page behind can be seen; the close button moves in
      // with the right edge.
      const int32_t w = m_nTemplateWidth + 35;
      SetBounds(b.left, b.top, w, Height());
      m_width = w;
      m_closeButton.SetBounds(w - 32, 1, 31, 31);
      if (m_pDoc) m_pDoc->changed = 1;
      break;
    }
  }
  // A view of the size the shown one had keeps its zoom and place, so that before and after
  // compare at the same spot; a view of a new size shows the whole picture.
  for (CSPicView* v : {&m_afterView, &m_beforeView}) {
    if (!v->CSprite::m_visible.load()) continue;
    // Coming from the in-editor mode no view was showing and the noted size is 0 by 0, so the view
    // falls through to BestFit.
    if (shownBefore && shownBefore != v && v->Width() == shownWidth && v->Height() == shownHeight)
      v->CopyZoomFrom(shownBefore);
    else if (v->Width() != shownWidth || v->Height() != shownHeight)
      v->BestFit();
  }
  // Whatever the loop decided for each view, a side-by-side pair must start at the same spot.
  if (mode == kViewSideBySide || mode == kViewStacked) m_beforeView.CopyZoomFrom(&m_afterView);
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

void CFilterDialog::MarkViewsForRedraw() {
  for (CSPicView* v : {&m_beforeView, &m_afterView}) {
    if (!v->CSprite::m_visible.load()) continue;
    v->m_fullRedraw = 1;
    v->InvalidateRect(RECT{}, 1);
  }
}

// ---------------------------------------------------------------------------------------
// Results

void CFilterDialog::BlendResult() {
  // Expects the raw result of one run in the live picture and replaces it with the mix. A second
  // call on the same result would blend it twice. Alpha is left as the run wrote it.
  ImageBGRA16* live = m_pLive;
  if (!live || live->IsEmpty() || m_before.IsEmpty() || live->pixelCount != m_before.pixelCount) return;
  // BlendPixel numbers its operations one below the modes. With -1 it is skipped and only the
  // opacity acts.
  const int op = BlendModeUsesOperation(m_nBlendMode) ? m_nBlendMode - 1 : -1;
  const int32_t opacity = m_nOpacity;
  const int32_t w = live->width;
  // Each band writes only its own rows and merely reads m_before, so the bands need no lock
  // between them.
  ForEachRowBand(live->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; y++) {
      uint16_t* res = live->Row(y);
      const uint16_t* bef = m_before.Row(y);
      for (int32_t x = 0; x < w; x++, res += 4, bef += 4) {
        uint16_t mix[4] = {res[0], res[1], res[2], res[3]};
        if (op >= 0) BlendPixel(bef, res, mix, op);
        if (opacity >= 100) {
          res[0] = mix[0];
          res[1] = mix[1];
          res[2] = mix[2];
        } else {
          // At opacity 25, a before value of 1000 and a blended 3000 give (75 * 1000 + 25 * 3000)
          // / 100 = 1500. The weights add up to 100, so the result stays within 16 bits and the
          // sum, at most 6553500, within 32.
          for (int c = 0; c < 3; c++) res[c] = (uint16_t)(((100 - opacity) * (int32_t)bef[c] + opacity * (int32_t)mix[c]) / 100);
        }
      }
    }
  });
}

void CFilterDialog::BlendThroughMask(const ImageMask8* mask) {
  ImageBGRA16* live = m_pLive;
  // The mask has to match the document's size, not the layer's, since it is read at document
  // coordinates.
  if (!mask || mask->IsEmpty() || !m_pDoc || mask->width != m_pDoc->width || mask->height != m_pDoc->height) return;
  if (!live || live->IsEmpty() || m_before.IsEmpty() || live->pixelCount != m_before.pixelCount) return;
  // The layer's place in the document turns layer coordinates into mask coordinates: with x = -10,
  // layer column 10 reads mask column 0. A picture found in no layer is taken to lie at the
  // origin.
  int32_t ox = 0, oy = 0;
  const int index = m_pDoc->FindLayerByImage(live);
  if (CQWLayer* layer = index >= 0 ? m_pDoc->GetLayer(index) : nullptr) {
    ox = layer->x;
    oy = layer->y;
  }
  const int32_t w = live->width;
  ForEachRowBand(live->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t r = y0; r < y1; r++) {
      const int32_t dy = oy + r;
      // Rows and columns outside the document have no mask value and keep the run's result.
      if (dy < 0 || dy >= mask->height) continue;
      uint16_t* res = live->Row(r);
      const uint16_t* bef = m_before.Row(r);
      const uint8_t* m = mask->Row(dy);
      for (int32_t c = 0; c < w; c++) {
        const int32_t dx = ox + c;
        if (dx < 0 || dx >= mask->width) continue;
        const int32_t v = m[dx];
        uint16_t* p = res + (size_t)c * 4;
        const uint16_t* q = bef + (size_t)c * 4;
        if (v == 255) continue;
        // Fully masked out: the before pixel returns whole, alpha included, whereas the partial
        // case below mixes the colours only.
        if (v == 0) {
          p[0] = q[0];
          p[1] = q[1];
          p[2] = q[2];
          p[3] = q[3];
          continue;
        }
        // The difference is signed because the before value may be the smaller one. For v = 51, a
        // result of 1000 and a before of 2000 give 1000 + 1000 * 204 / 255 = 1800.
        for (int k = 0; k < 3; k++) p[k] = (uint16_t)((int32_t)p[k] + ((int32_t)q[k] - (int32_t)p[k]) * (255 - v) / 255);
      }
    }
  });
}

void CFilterDialog::OnJobEnded(int32_t jobId, int64_t, int) {
  // Cancel puts the opening picture back anyway.
  if (IsClosing()) return;
  // Blending needs before and live pixels to match one to one, hence the size test.
  if (jobId == 0 && m_pLive && m_pLive->width == m_before.width && m_pLive->height == m_before.height) {
    // Blend mode and opacity come first so that the mask fades the finished mix. Normal mode at
    // full opacity would change nothing and is skipped.
    if (m_nBlendMode != 0 || m_nOpacity < 100) BlendResult();
    if (m_pMask) BlendThroughMask(m_pMask);
  }
  MarkViewsForRedraw();
  if (m_nViewMode == kViewInEditor && m_pDoc) m_pDoc->changed = 1;
  EnableControl(kFilterApplyId, 1);
}

// ---------------------------------------------------------------------------------------
// Messages

int CFilterDialog::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_PANEL_ITEM_CLICKED:
      if (msg.sender == &m_viewBar) {
        const int32_t id = (int32_t)msg.wParam;
        // Ids 10001 to 10005 map to modes 0 to 4.
        if (id >= kFilterViewBeforeId && id <= kFilterViewPreviewId) SetViewMode(id - kFilterViewBeforeId);
        else if (id == kFilterBlendButtonId) ShowBlendDialog();
        else if (id == kFilterMaskButtonId) ShowMaskMenu();
        return 1;
      }
      break;
    case SM_MENU_COMMAND:
      if (msg.sender == &m_maskMenu) {
        ChooseMask((int32_t)msg.wParam);
        return 1;
      }
      break;
    case SM_PICVIEW_NOTIFY:
      // With both views showing, zooming or moving one carries the other along.
      if (msg.wParam == 0 && m_beforeView.CSprite::m_visible.load() && m_afterView.CSprite::m_visible.load()) {
        if (msg.sender == &m_beforeView) m_afterView.CopyZoomFrom(&m_beforeView);
        else m_beforeView.CopyZoomFrom(&m_afterView);
      }
      break;
    case SM_ALGORITHM_PROGRESS:
      // The after view shows the picture while it is written.
      if (msg.wParam < (uint64_t)ALGORITHM_DONE_BASE && m_afterView.CSprite::m_visible.load()) {
        m_afterView.m_fullRedraw = 1;
        m_afterView.InvalidateRect(RECT{}, 1);
      }
      break;
    default:
      break;
  }
  return CAlgorithmDialog::OnNotify(msg);
}

void CFilterDialog::OnCommand(int32_t id) {
  if (id == kFilterApplyId) OnApply();
  else CAlgorithmDialog::OnCommand(id);
}

// ---------------------------------------------------------------------------------------
// Masks and blending

void CFilterDialog::FillMaskMenu(CSMenu* menu, int32_t current, CQWDoc* doc) {
  // Without a document the menu holds just the entry for the whole picture.
  if (!menu) return;
  menu->Close(0);
  menu->AppendItem(u"A", kMaskCmdAll, LookupString(u"menuMaskSelAll"));
  menu->CheckItem(kMaskCmdAll, current == -1);
  if (!doc) return;
  if (HasSelection(doc)) {
    menu->AppendItem(u"C", kMaskCmdSelection, LookupString(u"menuMaskSelCur"));
    menu->CheckItem(kMaskCmdSelection, current == -2);
  }
  if (doc->namedMasks.empty()) return;
  menu->AppendItem(nullptr, 0, nullptr);
  // At most 98 stored selections are listed, which keeps their commands inside the range
  // ChooseMask accepts.
  const int32_t n = std::min<int32_t>((int32_t)doc->namedMasks.size(), kMaskCmdStoredLast - kMaskCmdStoredFirst + 1);
  for (int32_t i = 0; i < n; i++) {
    menu->AppendItem(nullptr, kMaskCmdStoredFirst + i, doc->namedMasks[(size_t)i]->name);
    menu->CheckItem(kMaskCmdStoredFirst + i, current == i);
  }
}

void CFilterDialog::ShowMaskMenu() {
  if (!m_pDoc) return;
  // -1 none, -2 the selection, else the stored selection's index.
  int32_t current = -1;
  // The stored index is tested first because m_pMask is set for a stored mask as well and could
  // not tell the two apart.
  if (m_nMaskIndex >= 0 && m_nMaskIndex < (int32_t)m_pDoc->namedMasks.size()) current = m_nMaskIndex;
  else if (m_pMask) current = -2;
  FillMaskMenu(&m_maskMenu, current, m_pDoc);
  if (CWindowHost* window = WindowHostOf(this))
    window->TrackPopupMenu(&m_maskMenu, m_viewBar.ClientToWindowPoint(POINT{20, 140}), 1, 1, this);
}

void CFilterDialog::ChooseMask(int32_t command) {
  if (command == kMaskCmdAll || command == kMaskCmdSelection) {
    // The pointer is moved off m_storedMask before that mask is freed. Choosing the selection when
    // there is none amounts to choosing no mask.
    m_pMask = command == kMaskCmdSelection && HasSelection(m_pDoc) ? &m_pDoc->selection : nullptr;
    m_storedMask.Free();
    m_nMaskIndex = -1;
  } else if (command >= kMaskCmdStoredFirst && command <= kMaskCmdStoredLast && m_pDoc) {
    const int32_t i = command - kMaskCmdStoredFirst;
    if (i < (int32_t)m_pDoc->namedMasks.size()) {
      // The stored selection is expanded to a mask of the document's size, as BlendThroughMask
      // requires. It is built in a local, so a failure leaves the previous mask in use. Command
      // 9003 picks index 2.
      ImageMask8 mask;
      if (mask.Create(m_pDoc->width, m_pDoc->height) && FromNamedMask(&mask, m_pDoc->namedMasks[(size_t)i].get())) {
        m_storedMask.Free();
        m_storedMask = mask;
        m_pMask = &m_storedMask;
        m_nMaskIndex = i;
      } else {
        mask.Free();
      }
    }
  }
  m_viewBar.SetItemImage(kFilterMaskButtonId, m_viewIcons.Get(m_pMask ? kMaskCellActive : kMaskCellNone));
  // The live picture already carries the old mask, so the new one needs a fresh result to work on.
  RequestRun();
}

void CFilterDialog::ShowBlendDialog() {
  CFilterBlendDlg dlg;
  RECT r{};
  if (!dlg.Create(kBlendDlgTemplate, &r)) return;
  dlg.m_nBlendMode = m_nBlendMode;
  dlg.m_nOpacity = m_nOpacity;
  // Only OK takes the values over, and unchanged values do not cost a run.
  if (dlg.DoModal() != 1) return;
  if (dlg.m_nBlendMode == m_nBlendMode && dlg.m_nOpacity == (int32_t)m_nOpacity) return;
  m_nBlendMode = dlg.m_nBlendMode;
  m_nOpacity = (uint16_t)std::clamp<int32_t>(dlg.m_nOpacity, 0, 100);
  RequestRun();
}

// ---------------------------------------------------------------------------------------
// Apply, OK, Cancel

void CFilterDialog::OnApply() {
  // A job still writing the live picture would leave a half-finished state in the copy below.
  WaitForRuns(1);
  if (!m_pLive) return;
  // Only the first Apply writes the file: from then on m_before holds an applied result and no
  // longer the opening picture.
  if (!m_bBackupWritten) {
    platform::File file;
    // Without a file to write to, Apply stops before anything has changed.
    if (!m_szBackupFile[0] || !file.Open(m_szBackupFile, platform::File::ModeCreateTruncate)) {
      AppShowMessage(LookupString(u"errorApply"), 3, 4);
      return;
    }
    // The opening picture, exactly: Cancel brings it back.
    const bool written = platform::TryRun([&] {
      // Throwing turns a plain zero result into the same failure that TryRun reports for a file
      // error.
      if (!WriteLosslessPixels(&m_before, file)) throw platform::FileError(0, "backup not written");
      file.Close();
    });
    if (!written) {
      WriteLog("The backup of the opening picture failed: ");
      AppShowMessage(LookupString(u"errorApply"), 3, 4);
    }
    m_bBackupWritten = 1;
  }
  // The new copy is complete before the old m_before is freed, so running out of memory loses
  // nothing.
  ImageBGRA16 copy;
  if (!copy.CopyFrom(m_pLive)) {
    copy.Free();
    AppShowMessage(LookupString(u"errorApply"), 3, 4);
    return;
  }
  m_before.Free();
  m_before = copy;
  // From here on AddHistory marks the step as not automatable.
  m_bApplied = 1;
  m_beforeView.SetImage16(&m_before, LookupString(u"viewBefore"));
  OnApplied();
  // Live and before are now equal; the next finished run enables the button again.
  EnableControl(kFilterApplyId, 0);
  MarkViewsForRedraw();
}

void CFilterDialog::OnOK() {
  // The layer already holds the result, so OK only has to let the last run finish, drop the backup
  // and close.
  WaitForRuns(1);
  if (m_pDoc) m_pDoc->changed = 1;
  // The name was reserved at opening even when no Apply wrote to it.
  if (m_szBackupFile[0]) (void)platform::DeleteFile(m_szBackupFile);
  CAlgorithmDialog::OnOK();
}

void CFilterDialog::RestoreFromBefore() {
  if (!m_pLive) return;
  // The view's lock is taken before the layer's, as in OnCancel; keep that order in both, since
  // opposite orders could deadlock.
  platform::CriticalLock v(m_afterView.m_lock);
  CQWLayer* layer = m_pDoc ? m_pDoc->GetLayer(m_pDoc->FindLayerByImage(m_pLive)) : nullptr;
  if (layer) {
    platform::CriticalLock g(layer->lock);
    (void)m_pLive->CopyFrom(&m_before);
  } else {
    (void)m_pLive->CopyFrom(&m_before);
  }
}

void CFilterDialog::OnCancel() {
  // Job ends are refused first, so that a run finishing during the wait is not blended; then the
  // run is asked to stop and waited for. Restoring earlier would let the algorithm thread write
  // over the restored pixels.
  StopTakingJobEnds();
  g_algorithmThread.RequestCancel();
  WaitForRuns(0);
  // After an Apply the opening picture is only in the file, as m_before has been replaced.
  if (m_pLive && m_bBackupWritten) {
    int restored = 0;
    platform::File file;
    if (file.Open(m_szBackupFile, platform::File::ModeRead)) {
      ImageBGRA16 opening;
      int read = 0;
      // A file that reads well but has another size is rejected too, because the live picture must
      // keep its dimensions.
      restored = platform::TryRun([&] { read = ReadLosslessPixels(file, &opening); }) && read &&
                 opening.width == m_pLive->width && opening.height == m_pLive->height;
      if (restored) {
        platform::CriticalLock v(m_afterView.m_lock);
        CQWLayer* layer = m_pDoc ? m_pDoc->GetLayer(m_pDoc->FindLayerByImage(m_pLive)) : nullptr;
        platform::CriticalLock g(layer ? layer->lock : m_afterView.m_lock);
        // The swap changes the contents behind m_pLive while the pointer itself stays valid for
        // the layer and the view; the discarded pixels end up in the local and are freed next.
        std::swap(*m_pLive, opening);
      }
      opening.Free();
      file.Close();
    }
    if (!restored) {
      WriteLog("The opening picture could not be read back: ");
      // The fallback is the picture as last applied, the nearest state still in memory.
      RestoreFromBefore();
    }
    (void)platform::DeleteFile(m_szBackupFile);
    m_bBackupWritten = 0;
  } else {
    // Without a backup m_before is still the copy taken at opening.
    RestoreFromBefore();
    if (m_szBackupFile[0]) (void)platform::DeleteFile(m_szBackupFile);
  }
  if (m_pDoc) m_pDoc->changed = 1;
  MarkViewsForRedraw();
  CAlgorithmDialog::OnCancel();
}

// ---------------------------------------------------------------------------------------
// History

void CFilterDialog::AddHistory(const char16_t* captionKey, uint16_t algorithmId, const void* record,
                               uint16_t recordSize) {
  if (!m_bRecordHistory || !m_pHistory) return;
  // Mask, blend mode, opacity and earlier Applies are not among the values handed to Push, so
  // replaying the record alone would give a different picture. An opacity of 80, for example, is
  // enough to clear the flag.
  const int automatable = !m_pMask && !m_bApplied && m_nBlendMode == 0 && m_nOpacity >= 100;
  // A missing text falls back to the key, so the step still has a caption.
  const char16_t* caption = captionKey ? LookupString(captionKey) : nullptr;
  if (!m_pHistory->Push(kHistoryLayer, -1, caption ? caption : captionKey, automatable, algorithmId, record,
                        recordSize))
    WriteLog("The history step of a filter could not be recorded: ");
}

// ---------------------------------------------------------------------------------------
// Drawing

int CFilterDialog::Draw(uint32_t tick) {
  // Read before the base class draws, since that call may clear the flag.
  const int full = m_fullRedraw.load();
  int changed = CAlgorithmDialog::Draw(tick);
  if (full && !m_canvas.IsEmpty()) {
    const int32_t w0 = m_nTemplateWidth, h = m_canvas.height;
    // Three joined strokes: down beside the tool bar at w0 to y = 220, diagonally to (w0 + 29,
    // 249), then down at w0 + 30 from y = 250, passing to the right of the progress bar.
    for (int32_t y = 40; y <= 220; y++) PutPixel(m_canvas, w0, y, kGuideColor);
    for (int32_t i = 1; i <= 29; i++) PutPixel(m_canvas, w0 + i, 220 + i, kGuideColor);
    for (int32_t y = 250; y <= h - 10; y++) PutPixel(m_canvas, w0 + 30, y, kGuideColor);
    // Drawn again here because a full redraw has just painted over the bar's place.
    DrawProgress();
    changed = 1;
  }
  return changed;
}
