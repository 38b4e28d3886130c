/*
 * Turns button, mouse and key events into a list of photo pixels, fills the closed outline as an
 * 8-bit mask and changes the picture's alpha through that mask. The button and move handlers
 * collect the points; FinishShape closes and fills them, then calls the virtual ApplySelection, so
 * the re-matte tool inherits the drawing path and replaces what is done with the mask. Activate
 * has to succeed before an add or cut shape can take effect, because it sizes the two planes that
 * ApplySelection checks. Points change under the view's lock and pixels under the image set's
 * lock, and both are released before a dialog or progress box runs. The history step is pushed
 * last, once the pixels are final.
 */
#include "masks/ModifySelectTool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "algorithms/masks/ChannelOP.h"
#include "algorithms/masks/PolygonMask.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "core/ImageParallel.h"
#include "dialogs/ProgDlg.h"
#include "editor/EditView.h"
#include "masks/MaskCurveDlg.h"
#include "masks/MaskHistory.h"
#include "masks/MaskImageSet.h"
#include "masks/MaskView.h"
#include "masks/SelMatWizardDlg.h"
#include "masks/SmartEdge.h"
#include "nn/InOutMattingV2.h"
#include "platform/KeyCodes.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"

namespace {

constexpr int32_t kBarWidth = 400;

// Holds the view's lock while the points change (the render thread draws them).
std::unique_lock<std::recursive_mutex> PointsLock(CMaskView* view) {
  // Without a view the returned lock is empty and owns nothing, so callers can use it the same way
  // in both cases.
  return view ? std::unique_lock<std::recursive_mutex>(view->m_lock) : std::unique_lock<std::recursive_mutex>();
}

}  // namespace

// The tests run in order of priority: closing the shape beats free-hand, and free-hand beats the
// plain kinds. For example nearStart 0, freehand 1, mode -1 gives 15, while nearStart 1 gives 3
// whatever the other two are.
int32_t SelectCursorKind(int32_t nearStart, int32_t freehand, int32_t mode) {
  if (nearStart) return kSelectCursorClose;
  if (freehand) return mode == 1 ? kSelectCursorFreeAdd : mode == -1 ? kSelectCursorFreeSubtract : kSelectCursorFreePlain;
  return mode == 1 ? kSelectCursorAdd : mode == -1 ? kSelectCursorSubtract : kSelectCursorPlain;
}

// Works in two passes: the bands record the first and last non-zero column of each row in
// parallel, then one thread merges the rows. A band writes only the entries of its own rows, so no
// lock is needed. With non-zero bytes only at x 3 and 7 of row 4, the box is left 3, top 4, right
// 8, bottom 5.
bool MaskBounds(const ImageMask8& mask, ImageRect* box) {
  if (mask.IsEmpty()) return false;
  std::vector<int32_t> lo(mask.height, INT32_MAX), hi(mask.height, -1);
  ForEachRowBand(mask.height, mask.width, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* m = mask.Row(y);
      for (int32_t x = 0; x < mask.width; ++x)
        if (m[x]) {
          lo[y] = std::min(lo[y], x);
          hi[y] = x;
        }
    }
  });
  ImageRect r{INT32_MAX, INT32_MAX, -1, -1};
  for (int32_t y = 0; y < mask.height; ++y) {
    // A row without non-zero bytes kept its -1, and its lo is still INT32_MAX, so it must not
    // enter the merge.
    if (hi[y] < 0) continue;
    r.left = std::min(r.left, lo[y]);
    r.right = std::max(r.right, hi[y] + 1);
    r.top = std::min(r.top, y);
    // Rows come in ascending order, so the last one that gets here sets the exclusive bottom
    // without a comparison.
    r.bottom = y + 1;
  }
  // right still holds its start value only when every row was skipped; |box| is then left as it
  // was.
  if (r.right < 0) return false;
  if (box) *box = r;
  return true;
}

// |changed| and |alphaPlane| must already have the working picture's size, since their rows are
// written here without a check; ApplySelection tests this beforehand. An |original| of another
// size is tolerated and only switches colour recovery off.
bool ApplyShapeToMatte(const ImageMask8& shape, int32_t mode, int32_t recover, ImageBGRA16& working,
                       const ImageBGRA16& original, ImageMask8& changed, ImageGray16& alphaPlane, ImageRect* box) {
  const int32_t w = working.width, h = working.height;
  const bool withOriginal = !original.IsEmpty() && original.width == w && original.height == h;
  ForEachRowBand(h, (int64_t)w * 2, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* s = shape.Row(y);
      uint16_t* c = working.Row(y);
      const uint16_t* o = withOriginal ? original.Row(y) : nullptr;
      uint8_t* ch = changed.Row(y);
      uint16_t* plane = alphaPlane.Row(y);
      for (int32_t x = 0; x < w; ++x, c += 4) {
        // Every pixel is reset, also outside the shape, so no mark from the previous shape
        // survives into the edge refinement.
        ch[x] = 0;
        const uint32_t v = s[x];
        const uint32_t a = c[3];
        if (v) {
          uint32_t na;
          if (mode == 1) {
            // Moves alpha towards 65535 by the shape's coverage: from a = 0, v = 128 gives 128 *
            // 65535 / 255 = 32896, and v = 255 gives exactly 65535. The sum is at most 255 *
            // 65535, which fits in 32 bits.
            na = ((255 - v) * a + v * 65535u) / 255;
            if (recover && o) {
              // The weight comes from the new alpha, not from the shape: alpha 32896 gives 128, so
              // the colour becomes 128 parts original and 127 parts current. At full alpha the
              // original colour replaces the current one entirely.
              const uint32_t hb = na >> 8;
              const uint16_t* op = o + (size_t)x * 4;
              for (int k = 0; k < 3; ++k) c[k] = (uint16_t)((hb * op[k] + (255 - hb) * c[k]) / 255);
            }
          } else {
            // Scales alpha down by the uncovered share: 65535 with v = 128 becomes 127 * 65535 /
            // 255 = 32639, and v = 255 gives 0. Colours stay as they are.
            na = (255 - v) * a / 255;
          }
          // Only an alpha change counts. A pixel that was already at 65535 can get its colour back
          // in add mode and still stay unmarked.
          if (na != a) ch[x] = 255;
          c[3] = (uint16_t)na;
        }
        plane[x] = c[3];
      }
    }
  });
  // The box describes the shape, not the changed pixels, so the result is true even when the shape
  // left every alpha as it was. Recovered colours therefore lie inside the box too.
  return MaskBounds(shape, box);
}

// ---------------------------------------------------------------------------------------

CModifySelectTool::CModifySelectTool() { m_nCombineMode = -1; }

CModifySelectTool::~CModifySelectTool() {
  m_changedMask.Free();
  m_alphaPlane.Free();
}

int CModifySelectTool::KeyDown(uint32_t vk) const {
  if (m_keyDown) return m_keyDown(vk);
  CWindowHost* host = m_pView ? WindowHostOf(m_pView) : CurrentWindowHost();
  return host && host->IsKeyPressed(vk) ? 1 : 0;
}

void CModifySelectTool::MarkOverlay() {
  if (m_pView) m_pView->m_overlay.m_fullRedraw = 1;
}

// m_pOptionBar is set only after every item was added, so a failure on the way leaves it null.
int CModifySelectTool::Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) {
  CMaskSelectTool::Create(id, icon, caption);
  m_nSmartEdge = 8;
  m_bRecoverColour = 1;
  m_pOptionBar = nullptr;
  // Checkbox cells 0 (off) and 1 (on), then the smart-edge picture last.
  if (!LoadCheckAndEdgeIcons(m_checkIcons) || m_checkIcons.Count() < 3) return 0;
  m_optionBar.Destroy(0);
  if (!m_optionBar.Create(nullptr, CurrentWindowHost(), kModifySelectBarId, RECT{0, 0, kBarWidth, kMaskBarHeight}, 5))
    return 0;
  if (!m_optionBar.AddItem(kRecoverColourId, RECT{0, 2, 170, 38}, 1, TextOrEmpty(u"recovorgcolor"), nullptr,
                           m_checkIcons[m_bRecoverColour ? 1 : 0], nullptr))
    return 0;
  if (!m_edgeOption.AddItem(m_optionBar, kModifySmartEdgeId, RECT{170, 2, 340, 38},
                            m_checkIcons[m_checkIcons.Count() - 1], m_nSmartEdge))
    return 0;
  if (!AddModeButtons(&m_optionBar, 1, kModifyModeButtonsX)) return 0;
  m_pOptionBar = &m_optionBar;
  return 1;
}

// Also discards points left from earlier use and returns to subtracting. Returns 0 when there is
// no working picture or the planes can't be allocated.
int CModifySelectTool::Activate() {
  m_nCombineMode = -1;
  m_bDrawing = 0;
  m_bFreehand = 0;
  m_bNearStart = 0;
  m_bReadKeysLater = 0;
  {
    auto g = PointsLock(m_pView);
    m_points.clear();
  }
  UpdateModeButtons();
  MaskHistory* history = m_pView ? m_pView->m_pHistory : nullptr;
  // A history without steps gets a full one first, so that the rectangle steps of later shapes
  // have a complete state before them.
  if (history && history->StepCount() == 0) (void)history->Push(kMaskStepFull, 0, nullptr);
  if (!m_pImageSet || m_pImageSet->m_working.IsEmpty()) return 0;
  const int32_t w = m_pImageSet->m_working.width, h = m_pImageSet->m_working.height;
  // Both planes are created together or freed together; ApplySelection relies on this when it
  // compares only the mask's size with the picture.
  if (!m_changedMask.Create(w, h) || !m_alphaPlane.Create(w, h)) {
    m_changedMask.Free();
    m_alphaPlane.Free();
    return 0;
  }
  return 1;
}

// The points are cleared in a scope of their own, so the view's lock is free again before the
// mouse capture is released.
int CModifySelectTool::DropShape() {
  if (!m_bDrawing) return 0;
  m_bDrawing = 0;
  {
    auto g = PointsLock(m_pView);
    m_points.clear();
  }
  m_bHasMouse = 0;
  m_bNearStart = 0;
  if (m_pView) {
    if (CWindowHost* host = WindowHostOf(m_pView)) host->ReleaseCapture(m_pView);
    m_pView->m_bShapeInProgress = 0;
  }
  MarkOverlay();
  return 1;
}

void CModifySelectTool::Deactivate() { (void)DropShape(); }

void CModifySelectTool::OnNotify(const SpriteMessage& msg) {
  // A menu command that the edge option takes ends here. The recolour click below is handled and
  // still passed on to the base class.
  if (msg.id == SM_MENU_COMMAND && m_edgeOption.OnMenuCommand((int32_t)msg.wParam, m_nSmartEdge)) return;
  if (msg.id == SM_PANEL_ITEM_CLICKED && (int32_t)msg.wParam == kModifySmartEdgeId) {
    m_edgeOption.OpenMenu(m_nSmartEdge, m_pView);
    return;
  }
  if (msg.id == SM_PANEL_ITEM_CLICKED && (int32_t)msg.wParam == kRecoverColourId) {
    m_bRecoverColour = m_bRecoverColour ? 0 : 1;
    if (const ImageBGRA8* cell = m_checkIcons[m_bRecoverColour ? 1 : 0])
      m_optionBar.SetItemImage(kRecoverColourId, cell);
  }
  CMaskSelectTool::OnNotify(msg);
}

// Without Shift the mode is -1, so this tool cuts out by default and adds only while Shift counts.
void CModifySelectTool::UpdateModifiers() {
  m_bFreehand = KeyDown(platform::VK_CONTROL);
  m_nCombineMode = KeyDown(platform::VK_SHIFT) ? 1 : -1;
  UpdateCursor();
  UpdateModeButtons();
}

void CModifySelectTool::UpdateCursor() {
  m_nCursor = SelectCursorKind(m_bNearStart, m_bFreehand, m_nCombineMode);
  SetToolCursor(m_nCursor);
}

void CModifySelectTool::BeginShape() {
  {
    auto g = PointsLock(m_pView);
    m_points.clear();
  }
  m_bNearStart = 0;
  // Depends on m_bFreehand being set before the call, as the right-button path does. A
  // point-by-point shape doesn't raise the flag here.
  if (m_bFreehand && m_pView) m_pView->m_bShapeInProgress = 1;
  CMaskSelectTool::BeginShape();
}

// The points are copied out and cleared under the lock, and everything slow runs on the copy. A
// shape with a single point yields an empty outline and is discarded without touching the picture.
void CModifySelectTool::FinishShape() {
  CMaskSelectTool::FinishShape();
  m_bNearStart = 0;
  std::vector<PolygonPoint> outline;
  {
    auto g = PointsLock(m_pView);
    if (m_points.size() >= 2) {
      const POINT f = m_points.front(), l = m_points.back();
      // Closes the ring: A, B, C becomes A, B, C, A. An outline that already ends on its first
      // point gets no duplicate.
      if (f.x != l.x || f.y != l.y) m_points.push_back(f);
      for (const POINT& p : m_points) outline.push_back(PolygonPoint{p.x, p.y});
    }
    m_points.clear();
  }
  if (m_pView) m_pView->m_bShapeInProgress = 0;
  // The outline goes before the shape is applied: the re-matte dialogs show the view meanwhile.
  MarkOverlay();
  if (!outline.empty() && m_pImageSet && !m_pImageSet->m_working.IsEmpty()) {
    const ImageBGRA16& w = m_pImageSet->m_working;
    if (m_shapeMask.Create(w.width, w.height)) {
      // Pixels that the fill doesn't write must read as outside the shape, so the mask starts at
      // zero.
      std::memset(m_shapeMask.data, 0, m_shapeMask.byteSize);
      // The fill reports success as 0.
      if (FillPolygonMask(outline.data(), (int32_t)outline.size(), &m_shapeMask) == 0) ApplySelection();
    }
    m_shapeMask.Free();
  }
  // Modifier keys pressed or released during the drawing are read only now, after ApplySelection
  // has used the mode the shape was begun with.
  if (m_bReadKeysLater) {
    m_bReadKeysLater = 0;
    UpdateModifiers();
  }
  MarkOverlay();
}

// Returns without any change when the planes from Activate are absent or don't match the current
// picture.
void CModifySelectTool::ApplySelection() {
  if (!m_pImageSet || m_shapeMask.IsEmpty()) return;
  ImageBGRA16& working = m_pImageSet->m_working;
  if (working.IsEmpty() || m_shapeMask.width != working.width || m_shapeMask.height != working.height) return;
  if (m_changedMask.IsEmpty() || m_alphaPlane.IsEmpty() || m_changedMask.width != working.width ||
      m_changedMask.height != working.height)
    return;
  ImageRect box{};
  bool any;
  {
    // The lock covers only the pixel pass and is released before RefineEdge, which may run a
    // progress box.
    std::lock_guard<std::recursive_mutex> g(m_pImageSet->m_lock);
    any = ApplyShapeToMatte(m_shapeMask, m_nCombineMode == 1 ? 1 : -1, m_bRecoverColour, working,
                            m_pImageSet->m_original, m_changedMask, m_alphaPlane, &box);
  }
  if (m_nSmartEdge > 0 && any) {
    RefineEdge();
    // The refinement reaches the band around the changed pixels; the step must hold it.
    const int32_t grow = m_nSmartEdge + 3;
    // Clamped to the picture: an edge of 8 grows the box by 11, so a left of 5 becomes 0, and a
    // right of 95 in a picture 100 wide becomes 100.
    box = ImageRect{std::max(0, box.left - grow), std::max(0, box.top - grow), std::min(working.width, box.right + grow),
                    std::min(working.height, box.bottom + grow)};
  }
  m_pImageSet->m_bRedraw = 1;
  if (any && m_pView && m_pView->m_pHistory) (void)m_pView->m_pHistory->Push(kMaskStepRect, 0, &box);
}

// Works on the changed mask and alpha plane that ApplyShapeToMatte has just filled, so it has to
// follow that call. The outcome is ignored, and the history step is pushed either way.
void CModifySelectTool::RefineEdge() {
  if (!m_pImageSet) return;
  // No lock held: the progress box runs its own loop while the window keeps drawing.
  (void)EdgeOptimize(m_nSmartEdge, m_changedMask, m_alphaPlane, m_pImageSet->m_original, m_pImageSet->m_working,
                     m_smartEdgeRun ? m_smartEdgeRun : &RunSmartEdgeInProgressBox);
}

// The left button starts a shape, adds a corner or closes it. The right button takes back the last
// corner of a shape in progress, and with no corner to take back it begins a free-hand drag.
int CModifySelectTool::OnButtonDown(int isLeft, POINT point, uint32_t) {
  if (!m_pView) return 1;
  const POINT p = MaskToolPixel(m_pView, point);
  if (isLeft) {
    // BeginShape clears m_bNearStart, so the first click of a new shape places a corner and can't
    // close it at once.
    if (!m_bDrawing) BeginShape();
    if (!m_bFreehand) {
      if (m_bNearStart) {
        FinishShape();
      } else {
        auto g = PointsLock(m_pView);
        m_points.push_back(p);
      }
    }
  } else if (m_bDrawing && !m_points.empty()) {
    bool empty;
    {
      auto g = PointsLock(m_pView);
      m_points.pop_back();
      empty = m_points.empty();
    }
    // Taking back the only corner ends the shape, so no drawing state is left without points.
    if (empty) (void)DropShape();
  } else {
    m_bFreehand = 1;
    BeginShape();
    UpdateCursor();
  }
  MarkOverlay();
  return 1;
}

int CModifySelectTool::OnButtonUp(int isLeft, POINT, uint32_t) {
  // Finishing comes before the free-hand flag is cleared, because the flag tells a drag from a
  // point-by-point shape, which has to survive the left button's release between corners.
  if (m_bFreehand && m_bDrawing) FinishShape();
  if (!isLeft || m_bFreehand) {
    m_bFreehand = 0;
    if (!isLeft) UpdateCursor();
  }
  return 1;
}

// With only one point placed, FinishShape discards the shape instead of applying it.
int CModifySelectTool::OnDoubleClick(int, POINT, uint32_t) {
  if (m_bDrawing && !m_points.empty()) FinishShape();
  return 1;
}

int CModifySelectTool::OnMouseMove(int, POINT, POINT point) {
  if (!m_pView) return 1;
  const POINT p = MaskToolPixel(m_pView, point);
  m_ptCurrent = p;
  // Cleared on each move and handed to TrackShapePoint, so a stale value can't turn the next click
  // into a close.
  m_bNearStart = 0;
  if (!m_bDrawing) {
    UpdateCursor();
    return 1;
  }
  TrackShapePoint(*m_pView, m_points, m_bFreehand, p, point, m_bNearStart);
  UpdateCursor();
  MarkOverlay();
  return 1;
}

int CModifySelectTool::OnModifierKey(uint32_t, uint32_t, uint32_t) {
  // A shape keeps the mode it was begun with; the keys count once it ends.
  if (m_bDrawing) m_bReadKeysLater = 1;
  else UpdateModifiers();
  return 1;
}

// Escape is reported as handled even when there was no shape to drop; other keys return 0.
int CModifySelectTool::OnKey(uint32_t code, int isVirtualKey, uint32_t) {
  if (!isVirtualKey || code != platform::VK_ESCAPE) return 0;
  (void)DropShape();
  MarkOverlay();
  return 1;
}

int CModifySelectTool::DrawOverlay(ImageBGRA8& canvas, uint32_t) {
  // The canvas is wiped on every call, so a finished or dropped shape leaves no outline behind.
  if (!canvas.IsEmpty()) std::memset(canvas.data, 0, canvas.byteSize);
  if (m_bDrawing && m_pView) DrawShapeOutline(canvas, *m_pView, m_points, m_ptCurrent);
  return 1;
}

// ---------------------------------------------------------------------------------------

CMaskSelectRematteTool::CMaskSelectRematteTool() { m_nCombineMode = 0; }

CMaskSelectRematteTool::~CMaskSelectRematteTool() { m_regionMask.Free(); }

// Calls CMaskTool::Create directly and skips the parent's version, so this tool builds no option
// bar.
int CMaskSelectRematteTool::Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) {
  m_pOptionBar = nullptr;
  return CMaskTool::Create(id, icon, caption);
}

// The parent's Activate sets the mode to -1, so the neutral 0 has to be restored after it, and the
// buttons updated again.
int CMaskSelectRematteTool::Activate() {
  const int ok = CModifySelectTool::Activate();
  m_nCombineMode = 0;
  UpdateModeButtons();
  return ok;
}

// Shift is ignored here: with mode 0 the cursor is the plain, free-hand plain or closing kind.
void CMaskSelectRematteTool::UpdateModifiers() {
  m_bFreehand = KeyDown(platform::VK_CONTROL);
  m_nCombineMode = 0;
  UpdateCursor();
}

void CMaskSelectRematteTool::ApplySelection() {
  if (!m_pImageSet || m_shapeMask.IsEmpty()) return;
  ImageBGRA16& working = m_pImageSet->m_working;
  if (working.IsEmpty()) return;
  // The softness grows with the longer side but not below 2.5: 6000 pixels give 20, while 600
  // would give 2 and are raised to 2.5.
  const double sigma = std::max(2.5, std::max(working.width, working.height) / 300.0);
  CChannelOP op;
  if (!op.BlurMask(&m_shapeMask, &m_regionMask, sigma)) return;
  const int32_t choice = m_runWizard ? m_runWizard(*m_pImageSet) : RunSelMatWizard(*m_pImageSet);
  if (choice != 1 && choice != 2) return;
  ImageRect box{};
  // Measured on the blurred region, which reaches past the drawn outline, so the history rectangle
  // includes the soft fringe.
  const bool any = MaskBounds(m_regionMask, &box);
  if (choice == 1) {
    (void)ClearEdgeArea();
  } else {
    const int ok = m_runCurve ? m_runCurve(m_pView, &m_regionMask, &working) : RunMaskCurve(m_pView, &m_regionMask, &working);
    // A cancelled curve dialog ends here without a history step, as does a wizard without a choice
    // above.
    if (ok != 1) return;
  }
  if (any && m_pView && m_pView->m_pHistory) (void)m_pView->m_pHistory->Push(kMaskStepRect, 0, &box);
}

// Needs both the inside and the outside mask with data in them. The run takes place without the
// lock, and the working picture is written only in the final blend.
int CMaskSelectRematteTool::ClearEdgeArea() {
  MaskImageSet* set = m_pImageSet;
  if (!set || set->MaskCount() < 2 || !MaskHoldsData(set->Mask(kInsideMask)) || !MaskHoldsData(set->Mask(kOutsideMask)))
    return 0;
  ImageBGRA16& working = set->m_working;
  // The network writes a whole copy of the photo; it gets a picture of its own, so that the
  // working colours survive and the view never shows a half-written matte. Only the alpha
  // inside the region is taken over.
  ImageBGRA16 result;
  InOutMattingV2Params params;
  params.size = 64;
  params.inside = set->Mask(kInsideMask);
  params.object = set->Mask(kOutsideMask);
  params.limit = &m_regionMask;
  params.source = &set->m_original;
  params.dest = &result;
  params.reserved = 0;
  CInOutMattingV2 matting;
  matting.m_pSource = &set->m_original;
  matting.m_pDest = &result;
  const char16_t* caption = TextOrEmpty(u"dlgClearEdgeArea");
  const int ok = m_runMatting ? m_runMatting(&matting, &params, caption) : RunWithProgress(&matting, &params, caption, nullptr);
  // The blend reads the result row by row at the working picture's size, so a failed run or
  // another size stops here with the matte untouched.
  if (!ok || result.width != working.width || result.height != working.height) {
    result.Free();
    return 0;
  }
  {
    std::lock_guard<std::recursive_mutex> g(set->m_lock);
    ForEachRowBand(working.height, working.width, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        uint16_t* c = working.Row(y);
        const uint16_t* n = result.Row(y);
        const uint8_t* r = m_regionMask.Row(y);
        for (int32_t x = 0; x < working.width; ++x) {
          const uint32_t rv = r[x], b = c[(size_t)x * 4 + 3], nv = n[(size_t)x * 4 + 3];
          // Mixes old and new alpha by the region's value: 0 keeps the old one, 255 takes the new
          // one, and 128 with old 65535 and new 0 gives 127 * 65535 / 255 = 32639.
          if (rv) c[(size_t)x * 4 + 3] = (uint16_t)(((255 - rv) * b + rv * nv) / 255);
        }
      }
    });
  }
  result.Free();
  set->m_bRedraw = 1;
  return 1;
}

// A dialog that can't be created and one that is cancelled both give 0, which ApplySelection
// treats as no choice.
int32_t RunSelMatWizard(MaskImageSet& set) {
  CSelMatWizardDlg dlg;
  dlg.m_pImageSet = &set;
  RECT r{};
  if (!dlg.Create(kSelMatWizardTemplate, &r)) return 0;
  return dlg.DoModal() == 1 ? dlg.m_nChoice : 0;
}

// The three pointers are borrowed for the modal run and must stay valid until it returns. A failed
// creation counts as a cancel.
int RunMaskCurve(CMaskView* view, ImageMask8* region, ImageBGRA16* working) {
  CMaskCurveDlg dlg;
  dlg.m_pView = view;
  dlg.m_pSelection = region;
  dlg.m_pWorking = working;
  RECT r{};
  if (!dlg.Create(kMaskCurveTemplate, &r)) return 0;
  return dlg.DoModal() == 1 ? 1 : 0;
}
