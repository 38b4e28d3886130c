// The mesh warp ("shape change"): a soft brush pushes the picture around like wet paint. The
// brush moves the nodes of a regular grid; CMeshTransform redraws the picture through the
// displaced grid on the algorithm thread while the user keeps dragging. One-step undo/redo of
// the last stroke (30002), a reset to the state at activation (30003), and one history step
// when the tool is left.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "algorithms/geometry/ShapeTransform.h"
#include "editor/PaintBrush.h"
#include "editor/PaintTool.h"
#include "editor/Tool.h"
#include "ui/controls/PanelSprite.h"

constexpr int32_t kWarpBrushButtonId = 30001;
constexpr int32_t kWarpUndoButtonId = 30002;
constexpr int32_t kWarpResetButtonId = 30003;
constexpr int32_t kWarpBrushPreview = 30;
constexpr int32_t kWarpJobId = 1;

class CShapeChangeTool : public CTool {
 public:
  CShapeChangeTool();
  ~CShapeChangeTool() override;

  int DrawOverlay(ImageBGRA8& canvas, uint32_t tick) override;
  int OnButtonDown(int isLeft, POINT point, uint32_t flags) override;
  int OnButtonUp(int isLeft, POINT point, uint32_t flags) override;
  int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) override;
  int OnKey(uint32_t code, int isVirtualKey, uint32_t flags) override;
  void OnCaptureLost() override;
  int Activate() override;
  void Deactivate() override;
  int Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) override;
  void OnNotify(const SpriteMessage& msg) override;

  // A zeroed grid for the brush size and the target's size; 0 (and the tool leaves itself)
  // without memory.
  int CreateMesh();
  // Moves the nodes along the view-point path a -> b, then asks for a warp.
  void DragBrush(POINT a, POINT b);
  // Pushes the nodes under the brush at image point (x, y) by the motion (dx, dy).
  void DisplaceNodes(int32_t x, int32_t y, double dx, double dy);
  // Hands the warp to the algorithm thread, or marks it pending while a job runs.
  void StartWarp();
  // Exchanges the target with the copy taken at the last stroke's start.
  void SwapLastStroke();
  void ShowBrushPopup();
  void StepBrushSize(int32_t direction);
  void BuildBrushCursor(int callerHoldsLock);
  // max(min(w, h) / 2, max(w, h) / 5) of the document.
  int32_t BrushLimit() const;
  // What is warped, taken from the document as it stands: a document-sized copy of a floating
  // current layer, else the background's pixels. 0 when the copy cannot be made.
  int TakeTarget();
  // The document and the tool's state as the current history step holds them.
  void Reset();
  // Waits until the algorithm thread is idle, then runs a pending warp to its end.
  void FinishWarps();

  CToolOptionBar m_bar;
  PaintBrush m_brush;
  ImageList m_icons;
  std::vector<MeshPoint> m_mesh;
  int32_t m_cell = 4;
  int32_t m_gridWidth = 0, m_gridHeight = 0;
  ImageBGRA16 m_workingCopy;
  ImageBGRA16* m_target = nullptr;
  int32_t m_targetIsCopy = 0;
  uint32_t m_layerId = 0;  // the floating layer the working copy goes back into
  ImageBGRA16 m_strokeStart;
  std::atomic<int32_t> m_dragging{0};
  std::atomic<int32_t> m_lastX{-1}, m_lastY{-1};
  ImageBGRA8 m_cursor;  // under the view's lock
  double m_cursorZoom = -1.0;
  CMeshTransform m_warp;
  int32_t m_warpPending = 0;
  int32_t m_changed = 0;
  // Jobs handed over and not yet ended; an end without one (after the tool was left) is dropped.
  int32_t m_jobsOut = 0;
};
