/*
 * Lets the user push picture content about with a soft brush. Mouse movement shifts the nodes of a
 * coarse mesh, and the algorithm thread warps m_strokeStart through that mesh into m_target. The
 * target is the background's own pixels, or a document-sized copy of a floating layer that is
 * stored back after the warp. One job runs at a time: m_warpPending remembers movement that came
 * meanwhile, and m_jobsOut counts jobs whose end has not been taken. FinishWarps settles both and
 * must run before the target or the stroke copy is read, swapped or freed. An activation that
 * changed something ends as one history step.
 */
#include "editor/MeshWarpTool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "algorithms/framework/AlgorithmThread.h"
#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "editor/EditView.h"
#include "editor/PaintTool.h"
#include "platform/Failure.h"
#include "platform/Window.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {
// Floor division for possibly negative numerators.
int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
}  // namespace

CShapeChangeTool::CShapeChangeTool() = default;

CShapeChangeTool::~CShapeChangeTool() {
  m_cursor.Free();
  m_workingCopy.Free();
  m_strokeStart.Free();
}

int CShapeChangeTool::Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) {
  if (!CreateToolWithBar(*this, m_bar, id, icon, caption, 250, 4)) return 0;
  // The preview is built first because the button below is given its address.
  m_brush.BuildPreview(kWarpBrushPreview);
  if (!m_bar.AddItem(kWarpBrushButtonId, RECT{0, 5, 120, 35}, 1, LookupString(u"setbrushshort"),
                     LookupString(u"setbrush"), &m_brush.preview, nullptr))
    return 0;
  m_icons.Clear();
  const std::u16string strip = GetSkinRenderer().MakeSkinFilePath(u"undoreset.png");
  if (strip.empty() || !m_icons.LoadStrip(strip.c_str(), kToolIconCell) || m_icons.Count() < 2) return 0;
  if (!m_bar.AddItem(kWarpUndoButtonId, RECT{120, 5, 155, 35}, 1, nullptr, LookupString(u"undoredo"), m_icons.Get(0),
                     nullptr) ||
      !m_bar.AddItem(kWarpResetButtonId, RECT{155, 5, 185, 35}, 1, nullptr, LookupString(u"resetorg"), m_icons.Get(1),
                     nullptr))
    return 0;
  m_optionBar = &m_bar;
  return 1;
}

int32_t CShapeChangeTool::BrushLimit() const {
  const CQWDoc* doc = Document();
  if (!doc) return 1;
  // Half the shorter side or a fifth of the longer, whichever is more: 1000 x 600 allows 300, and
  // a long 4000 x 400 allows 800 instead of 200.
  return std::max(std::min(doc->width, doc->height) / 2, std::max(doc->width, doc->height) / 5);
}

// Chooses what the strokes write to and forgets the last stroke. The layer is remembered by id and
// looked up again on each use, so no layer pointer outlives this call.
int CShapeChangeTool::TakeTarget() {
  CQWDoc* doc = Document();
  if (!doc) return 0;
  m_target = nullptr;
  m_strokeStart.Free();
  CQWLayer* current;
  CQWLayer* background;
  {
    std::lock_guard<std::recursive_mutex> g(doc->lock);
    current = doc->GetLayer(doc->currentLayer);
    background = doc->GetLayer(0);
  }
  // A floating layer is worked on through a copy the size of the document, so mesh, brush and
  // mouse share document coordinates. Without one the background is the target, written in place.
  if (current && current->floating) {
    if (!CopyLayerToDocumentImage(current, &m_workingCopy)) return 0;
    m_target = &m_workingCopy;
    m_targetIsCopy = 1;
    m_layerId = current->id;
    return 1;
  }
  m_workingCopy.Free();
  if (!background || background->pixels.IsEmpty()) return 0;
  m_target = &background->pixels;
  m_targetIsCopy = 0;
  m_layerId = background->id;
  return 1;
}

int CShapeChangeTool::Activate() {
  CQWDoc* doc = Document();
  if (!doc) return 0;
  {
    std::lock_guard<std::recursive_mutex> g(m_view->m_lock);
    m_brush.softness = 50;
    m_brush.opacity = 100;
    // The starting size is a third of the shorter side or a tenth of the longer, whichever is
    // more: 1000 x 600 gives 200. It also fixes the mesh cell, so it has to be set before
    // CreateMesh.
    m_brush.size = std::max(std::min(doc->width, doc->height) / 3, std::max(doc->width, doc->height) / 10);
    m_brush.BuildTip();
    m_brush.BuildPreview(kWarpBrushPreview);
  }
  m_bar.m_baseGrey = m_view->m_toolBar.m_baseGrey;
  m_bar.SetItemImage(kWarpBrushButtonId, &m_brush.preview);
  m_bar.m_fullRedraw = 1;
  if (!TakeTarget()) return 0;
  m_dragging = 0;
  m_lastX = -1;
  m_lastY = -1;
  m_warpPending = 0;
  // With the count at 0, end messages still on their way from an earlier activation are ignored by
  // OnNotify.
  m_jobsOut = 0;
  BuildBrushCursor(0);
  m_changed = 0;
  return CreateMesh();
}

int CShapeChangeTool::CreateMesh() {
  const int32_t w = m_target ? m_target->width : 0, h = m_target ? m_target->height : 0;
  // A cell is a quarter of the brush, at least 4 pixels. The node counts round up and add one, so
  // the last node lies on or past the edge: width 1010 with cell 50 gives 22 nodes, the last at
  // 1050.
  m_cell = std::max(4, m_brush.size / 4);
  m_gridWidth = (w + m_cell - 1) / m_cell + 1;
  m_gridHeight = (h + m_cell - 1) / m_cell + 1;
  m_mesh.clear();
  if (!platform::TryResize(m_mesh, (size_t)m_gridWidth * m_gridHeight, MeshPoint{0, 0})) {
    LeaveSelf();
    return 0;
  }
  return 1;
}

// Waits for the running job, runs the one still owed and waits again, so the target holds the
// whole stroke on return. The results are then taken here instead of in OnNotify.
void CShapeChangeTool::FinishWarps() {
  g_algorithmThread.WaitWhileBusy();
  if (m_warpPending) {
    // Cleared before the start, since StartWarp sets the flag itself when it finds the thread
    // busy.
    m_warpPending = 0;
    StartWarp();
    g_algorithmThread.WaitWhileBusy();
  }
  if (m_jobsOut > 0) {
    // Every job handed over has ended: take the result now; their end messages are stale.
    m_jobsOut = 0;
    m_changed = 1;
    if (m_targetIsCopy) (void)StoreDocumentImageInLayer(FindLayer(m_layerId), &m_workingCopy);
    if (CQWDoc* doc = Document()) doc->changed = 1;
  }
}

void CShapeChangeTool::Deactivate() {
  // Has to come first: a running job reads m_strokeStart and writes the target, and both are
  // released below.
  FinishWarps();
  if (m_capturing) {
    m_capturing = 0;
    if (CWindowHost* host = m_view ? WindowHostOf(m_view) : nullptr) host->ReleaseCapture(m_view);
  }
  m_mesh.clear();
  m_mesh.shrink_to_fit();
  if (m_view) {
    std::lock_guard<std::recursive_mutex> g(m_view->m_lock);
    m_cursor.Free();
    // A zoom that no view has makes the next overlay draw build the cursor again.
    m_cursorZoom = -1.0;
  }
  m_strokeStart.Free();
  m_workingCopy.Free();
  m_target = nullptr;
  m_dragging = 0;
  m_lastX = -1;
  m_lastY = -1;
  if (m_changed) {
    if (HistoryJournal* journal = ToolJournal(m_view))
      (void)journal->Push(kHistoryLayer, -1, LookupString(u"hisShape"), 0, 0, nullptr, 0);
    m_changed = 0;
  }
}

int CShapeChangeTool::OnButtonDown(int, POINT, uint32_t) {
  if (!m_target) return 1;
  // The target is only read once the thread has finished writing it.
  FinishWarps();
  m_dragging = 1;
  int copied;
  if (m_targetIsCopy) {
    copied = m_strokeStart.CopyFrom(m_target);
  } else {
    CQWLayer* layer = FindLayer(m_layerId);
    std::unique_lock<std::recursive_mutex> g;
    // The layer's lock is needed only when the target is the layer's own pixels; the working copy
    // belongs to this tool.
    if (layer) g = std::unique_lock<std::recursive_mutex>(layer->lock);
    copied = m_strokeStart.CopyFrom(m_target);
  }
  // An empty stroke copy makes StartWarp and SwapLastStroke do nothing, so a stroke without memory
  // for its copy changes no pixels.
  if (!copied) m_strokeStart.Free();
  // The earlier stroke is already part of the new starting picture; keeping its offsets would
  // apply it twice.
  std::fill(m_mesh.begin(), m_mesh.end(), MeshPoint{0, 0});
  return 1;
}

int CShapeChangeTool::OnButtonUp(int, POINT, uint32_t) {
  // The mesh and the starting picture stay: a pending warp still needs them, and the undo button
  // swaps with the latter.
  m_dragging = 0;
  return 1;
}

void CShapeChangeTool::OnCaptureLost() {
  m_dragging = 0;
  m_lastX = -1;
  m_lastY = -1;
}

int CShapeChangeTool::OnMouseMove(int, POINT previous, POINT point) {
  if (!m_view) return 0;
  const ToolPoint at = MapToolPoint(m_view, point);
  CWindowHost* host = WindowHostOf(m_view);
  if (at.offPicture) {
    if (host) host->SetCursor(platform::StandardCursor::Arrow);
    m_lastX = -1;
    m_lastY = -1;
    m_capturing = 0;
    if (host) host->ReleaseCapture(m_view);
  } else {
    SetToolCursor(kCursorCross);
    // Capture is held while the pointer is over the picture, button down or not, and given back
    // once it is off.
    if (!m_capturing) {
      m_capturing = 1;
      if (host) host->SetCapture(m_view);
    }
    m_lastX = point.x;
    m_lastY = point.y;
  }
  m_view->m_overlay.m_fullRedraw = 1;
  if (m_dragging.load()) DragBrush(previous, point);
  return 1;
}

void CShapeChangeTool::DragBrush(POINT a, POINT b) {
  if (!m_view || (a.x == b.x && a.y == b.y) || m_mesh.empty()) return;
  const double L = std::hypot((double)b.x - a.x, (double)b.y - a.y);
  const double zoom = m_cursorZoom > 0 ? m_cursorZoom : (m_view->m_zoom > 0 ? m_view->m_zoom : 1.0);
  // Walks the segment in steps of one view pixel so that a fast move leaves no gaps. A length of
  // 2.5 gives steps weighing 1, 1 and 0.5. Dividing by the zoom turns them into picture pixels: 10
  // view pixels to the right at zoom 2 make ten steps of 0.5.
  for (int32_t e = 0; e < L; ++e) {
    const double m = std::min(L, (double)e + 1) - e;
    const POINT p{(int32_t)(a.x + (b.x - a.x) * e / L + 0.5), (int32_t)(a.y + (b.y - a.y) * e / L + 0.5)};
    const POINT image = MapToolPoint(m_view, p).image;
    DisplaceNodes(image.x, image.y, m * (b.x - a.x) / L / zoom, m * (b.y - a.y) / L / zoom);
  }
  StartWarp();
}

void CShapeChangeTool::DisplaceNodes(int32_t x, int32_t y, double dx, double dy) {
  const ImageMask8& tip = m_brush.tip;
  if (tip.IsEmpty() || m_mesh.empty()) return;
  const int32_t tw = tip.width, th = tip.height, cell = m_cell;
  // Nodes whose tip pixel j * cell + tw / 2 - x lies in [0, tw).
  const int32_t j0 = std::max(0, FloorDiv(x - tw / 2 + cell - 1, cell));
  // With cell 50, a tip 200 wide and x = 330, the nodes run from 5 to 8, at 250 to 400, and use
  // tip columns 20 to 170. The division must round down, as x - tw / 2 is negative near the left
  // edge.
  const int32_t j1 = std::min(m_gridWidth - 1, FloorDiv(x - tw / 2 + tw - 1, cell));
  const int32_t i0 = std::max(0, FloorDiv(y - th / 2 + cell - 1, cell));
  const int32_t i1 = std::min(m_gridHeight - 1, FloorDiv(y - th / 2 + th - 1, cell));
  for (int32_t i = i0; i <= i1; ++i) {
    const int32_t ty = i * cell + th / 2 - y;
    if (ty < 0 || ty >= th) continue;
    const uint8_t* row = tip.Row(ty);
    for (int32_t j = j0; j <= j1; ++j) {
      const int32_t tx = j * cell + tw / 2 - x;
      if (tx < 0 || tx >= tw) continue;
      const int32_t t = row[tx];
      // Half of such a value is 0 in whole numbers, so the node would not move.
      if (t <= 1) continue;
      MeshPoint& node = m_mesh[(size_t)i * m_gridWidth + j];
      // Offsets add up over the stroke and run against the drag. A tip value of 200 and a step of
      // 1 change the node by 100 / 256, about 0.39; the strongest tip gives just under half the
      // step.
      node.x -= (t / 2) * dx / 256;
      node.y -= (t / 2) * dy / 256;
    }
  }
}

void CShapeChangeTool::StartWarp() {
  if (!m_view || !m_target || m_strokeStart.IsEmpty()) return;
  // One flag is enough for several refused starts, because the mesh already holds the sum of all
  // the movement.
  if (g_algorithmThread.m_bBusy.load() != 0) {
    m_warpPending = 1;
    return;
  }
  g_algorithmClient.Set(m_view, (uint64_t)(uint32_t)m_view->m_liveKey.load());
  if (!m_warp.SetMesh(m_mesh.data(), m_cell, m_gridWidth, m_gridHeight)) return;
  // Always from the stroke's start: each job replaces the last result of the same stroke.
  if (StartAlgorithm(&m_warp, &m_strokeStart, m_target, nullptr, kWarpJobId)) m_jobsOut++;
}

// Exchanges the target with the stroke's starting picture, so a second click brings the stroke
// back.
void CShapeChangeTool::SwapLastStroke() {
  FinishWarps();
  // The copies below use the target's byte size for both buffers, so their dimensions have to
  // agree.
  if (m_strokeStart.IsEmpty() || !m_target || m_target->width != m_strokeStart.width ||
      m_target->height != m_strokeStart.height)
    return;
  CQWLayer* layer = FindLayer(m_layerId);
  {
    std::unique_lock<std::recursive_mutex> g;
    if (layer && !m_targetIsCopy) g = std::unique_lock<std::recursive_mutex>(layer->lock);
    ImageBGRA16 temp;
    if (!temp.CopyFrom(m_target)) return;
    std::memcpy(m_target->data, m_strokeStart.data, m_target->byteSize);
    std::memcpy(m_strokeStart.data, temp.data, m_target->byteSize);
    temp.Free();
  }
  if (m_targetIsCopy) (void)StoreDocumentImageInLayer(layer, &m_workingCopy);
  if (CQWDoc* doc = Document()) doc->changed = 1;
}

void CShapeChangeTool::Reset() {
  FinishWarps();
  HistoryJournal* journal = ToolJournal(m_view);
  if (!journal) return;
  (void)journal->GoTo(journal->currentStep, 0);
  // The journal rebuilt the layers: nothing of the old target belongs to the document now.
  m_changed = 0;
  m_dragging = 0;
  // TakeTarget also frees the stroke copy, so after a reset the undo button has nothing to swap
  // until the next press.
  if (!TakeTarget()) {
    LeaveSelf();
    return;
  }
  (void)CreateMesh();
}

void CShapeChangeTool::BuildBrushCursor(int callerHoldsLock) {
  if (!m_view) return;
  std::unique_lock<std::recursive_mutex> g(m_view->m_lock, std::defer_lock);
  if (!callerHoldsLock) g.lock();
  const double zoom = m_view->m_zoom;
  // The zoom is noted only on success; after a failure DrawOverlay sees the difference and tries
  // again.
  if (BuildBrushCursorPicture(m_brush.tip, zoom, &m_cursor)) m_cursorZoom = zoom;
}

int CShapeChangeTool::DrawOverlay(ImageBGRA8& canvas, uint32_t) {
  std::memset(canvas.data, 0, canvas.byteSize);
  if (m_view && m_view->m_zoom != m_cursorZoom) BuildBrushCursor(1);
  const POINT last{m_lastX.load(), m_lastY.load()};
  // The position is -1 while the pointer is off the picture, so no footprint is drawn then.
  if (last.x > 0) DrawBrushFootprint(canvas, m_cursor, last, m_dragging.load() ? 32 : 64);
  return 1;
}

int CShapeChangeTool::OnKey(uint32_t code, int isVirtualKey, uint32_t) {
  if (isVirtualKey) return 0;
  if (code == u'+' || code == u'=' || code == u'A' || code == u'a') StepBrushSize(1);
  else if (code == u'-' || code == u'Z' || code == u'z') StepBrushSize(-1);
  return 0;
}

void CShapeChangeTool::StepBrushSize(int32_t direction) {
  const int32_t limit = std::min(kBrushMaxSize, BrushLimit());
  {
    std::unique_lock<std::recursive_mutex> g;
    if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
    if (direction < 0) m_brush.size = std::max(1, 2 * m_brush.size / 3);
    else m_brush.size = std::min(limit, (4 * m_brush.size + 2) / 3);
    m_brush.BuildTip();
    m_brush.BuildPreview(kWarpBrushPreview);
    BuildBrushCursor(1);
  }
  // The grid keeps its cell until it is made again.
  m_bar.SetItemImage(kWarpBrushButtonId, &m_brush.preview);
  if (m_view) m_view->m_overlay.m_fullRedraw = 1;
}

void CShapeChangeTool::ShowBrushPopup() {
  // The mesh is replaced at the end, so a job still owed must use the old one first.
  FinishWarps();
  RECT item{0, 35, 0, 35};
  if (PanelItem* it = m_bar.FindItem(kWarpBrushButtonId)) item = RECT{it->rect.left, it->rect.bottom, it->rect.left, it->rect.bottom};
  const RECT bar = m_bar.Bounds();
  POINT corner{bar.left + item.left, bar.top + item.top};
  if (CSprite* parent = m_bar.Parent()) corner = parent->ClientToWindowPoint(corner);
  // The dialog works on a separate brush, so leaving it without OK keeps the current one as it
  // was.
  PaintBrush edited;
  edited.CopySettingsFrom(m_brush);
  if (!edited.EditInDialog(BrushLimit(), corner, 0)) return;
  {
    std::unique_lock<std::recursive_mutex> g;
    if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
    m_brush.CopySettingsFrom(edited);
    m_brush.BuildTip();
    m_brush.BuildPreview(kWarpBrushPreview);
    BuildBrushCursor(1);
  }
  m_bar.SetItemImage(kWarpBrushButtonId, &m_brush.preview);
  (void)CreateMesh();
}

void CShapeChangeTool::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_ALGORITHM_PROGRESS) {
    if (msg.wParam < (uint64_t)ALGORITHM_DONE_BASE) return;
    // Only the end of a job this activation handed over; a warp is in the target by then.
    if (m_jobsOut <= 0) return;
    m_jobsOut--;
    m_changed = 1;
    if (m_warpPending) {
      m_warpPending = 0;
      // The end message can arrive while the thread still counts as busy; without the wait
      // StartWarp could merely set the pending flag again.
      g_algorithmThread.WaitWhileBusy();
      StartWarp();
    }
    // Stored only when no job is out, because a warp restarted just above is writing to the
    // working copy.
    if (m_targetIsCopy && m_jobsOut == 0) (void)StoreDocumentImageInLayer(FindLayer(m_layerId), &m_workingCopy);
    if (CQWDoc* doc = Document()) doc->changed = 1;
    return;
  }
  if (msg.id != SM_PANEL_ITEM_CLICKED) return;
  switch ((int32_t)msg.wParam) {
    case kWarpBrushButtonId: ShowBrushPopup(); break;
    case kWarpUndoButtonId: SwapLastStroke(); break;
    case kWarpResetButtonId: Reset(); break;
    default: break;
  }
}
