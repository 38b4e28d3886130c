/*
 * Keeps the state shared by tools that draw a closed shape: whether one is being drawn, whether
 * the mouse is held and how the result combines with the mask. BeginShape takes the mouse capture
 * and FinishShape gives it back; Deactivate finishes a shape that is still open. The mode buttons
 * respond only after AddModeButtons has stored its panel. Two free functions draw the growing
 * shape on an overlay and judge mouse moves while it grows.
 */
#include "masks/MaskSelectTool.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/AppResources.h"
#include "app/AppText.h"
#include "masks/MaskView.h"
#include "ui/controls/PanelSprite.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"

namespace {
constexpr int32_t kSignCell = 16;
constexpr int32_t kModeButtonWidth = 36;
}  // namespace

void CMaskSelectTool::BeginShape() {
  m_bDrawing = 1;
  m_shapeMask.Free();
  m_bHasMouse = 1;
  if (m_pView)
    if (CWindowHost* host = WindowHostOf(m_pView)) host->SetCapture(m_pView);
}

void CMaskSelectTool::FinishShape() {
  m_bDrawing = 0;
  m_bHasMouse = 0;
  if (m_pView)
    if (CWindowHost* host = WindowHostOf(m_pView)) host->ReleaseCapture(m_pView);
}

int CMaskSelectTool::Activate() {
  m_bDrawing = 0;
  return 1;
}

void CMaskSelectTool::Deactivate() {
  // FinishShape is virtual, so a derived tool's own ending runs for a shape left open.
  if (m_bDrawing) FinishShape();
}

int CMaskSelectTool::Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) {
  return CMaskTool::Create(id, icon, caption);
}

void CMaskSelectTool::OnNotify(const SpriteMessage& msg) {
  if (msg.id != SM_PANEL_ITEM_CLICKED || !m_pModePanel) return;
  const int32_t id = (int32_t)msg.wParam;
  if (id != kMaskAddModeId && id != kMaskSubtractModeId) return;
  const int32_t b = id == kMaskAddModeId ? 1 : -1;
  // A click on the active button goes back to 0 unless the modes are fixed. From mode 1, add gives
  // 0, or stays at 1 when fixed; subtract gives -1 either way.
  m_nCombineMode = m_nCombineMode == b && !m_bModeFixed ? 0 : b;
  UpdateModeButtons();
}

int CMaskSelectTool::AddModeButtons(CPanelSprite* panel, int fixed, int32_t x) {
  if (!panel) return 0;
  m_signIcons.Free();
  const std::u16string file = std::u16string(FixedText(AppResources.skinFolder, 512)) + u"sign.png";
  // Image 0 serves the add button and image 1 the subtract button, so fewer than two cells is a
  // failure.
  if (!m_signIcons.LoadStrip(file.c_str(), kSignCell) || m_signIcons.Count() < 2) return 0;
  if (!panel->AddItem(kMaskAddModeId, RECT{x, 2, x + kModeButtonWidth, 38}, 2, nullptr, nullptr, m_signIcons[0], nullptr))
    return 0;
  if (!panel->AddItem(kMaskSubtractModeId, RECT{x + kModeButtonWidth, 2, x + 2 * kModeButtonWidth, 38}, 2, nullptr,
                      nullptr, m_signIcons[1], nullptr))
    return 0;
  // Stored only once both buttons exist. The panel stays the caller's: this class never frees it.
  m_pModePanel = panel;
  m_bModeFixed = fixed ? 1 : 0;
  return 1;
}

void CMaskSelectTool::UpdateModeButtons() {
  if (!m_pModePanel) return;
  if (!m_bModeFixed) {
    // With no target mask the buttons keep whatever enabled state they had.
    if (ImageMask8* target = GetTargetMask()) {
      const int enabled = MaskHoldsData(target) ? 1 : 0;
      m_pModePanel->EnableItem(kMaskAddModeId, enabled);
      m_pModePanel->EnableItem(kMaskSubtractModeId, enabled);
    }
  }
  m_pModePanel->SetItemChecked(kMaskAddModeId, m_nCombineMode == 1);
  m_pModePanel->SetItemChecked(kMaskSubtractModeId, m_nCombineMode == -1);
}

void DrawShapeOutline(ImageBGRA8& canvas, const CMaskView& view, const std::vector<POINT>& points, POINT current) {
  if (points.empty()) return;
  const RECT place = view.Placement();
  const double zoom = view.m_dZoom;
  const RECT area = view.m_rcImageArea;
  // Photo pixel to canvas, the opposite way to MaskToolPixel. With the visible part starting at
  // 100, zoom 2, placement at 60 and the image area at 50, photo x 110 gives 20 + 60 - 50 = 30.
  auto map = [&](POINT p) {
    return POINT{(int32_t)((p.x - view.m_rcVisible.left) * zoom + 0.5) + place.left - area.left,
                 (int32_t)((p.y - view.m_rcVisible.top) * zoom + 0.5) + place.top - area.top};
  };
  POINT pen = map(points.front());  // DrawLineAA moves the pen to each end
  for (size_t i = 1; i < points.size(); ++i) {
    const POINT q = map(points[i]);
    DrawLineAA(canvas, pen, q.x, q.y, 0xFFFFFFFFu, 10, 0, 255);
  }
  const POINT c = map(current);
  DrawLineAA(canvas, pen, c.x, c.y, 0xFFFFFFFFu, 10, 0, 255);
}

void TrackShapePoint(CMaskView& view, std::vector<POINT>& points, int freehand, POINT p, POINT areaPoint,
                     int32_t& nearStart) {
  constexpr int32_t kNearStartScreenPixels = 3;
  if (freehand) {
    std::lock_guard<std::recursive_mutex> g(view.m_lock);
    if (points.empty() || std::abs(p.x - points.back().x) > 1 || std::abs(p.y - points.back().y) > 1)
      points.push_back(p);
    return;
  }
  view.AutoScroll(POINT{areaPoint.x + view.m_rcImageArea.left, areaPoint.y + view.m_rcImageArea.top});
  if (points.empty()) return;
  const POINT f = points.front();
  const double zoom = view.m_dZoom > 0 ? view.m_dZoom : 1.0;
  // Three screen pixels expressed in photo pixels, but at least 3: zoom 0.25 gives 12, while zoom
  // 2 gives 1 and is raised to 3.
  const int32_t d = std::max(kNearStartScreenPixels, (int32_t)(kNearStartScreenPixels / zoom));
  // The flag is set here but never cleared, so the caller must reset it before the call.
  if (std::abs(f.x - p.x) <= d && std::abs(f.y - p.y) <= d) nearStart = 1;
}
