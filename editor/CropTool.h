// The crop tool: a frame with eight handles over the photo, moved, resized, held to a ratio and
// (on one-layer documents) turned, with thirds lines, golden marks, a veil outside and an OK
// button; applying crops the document to it or warps the layer to the turned frame. The frame
// machinery is shared with the transform tool, which changes the switches and two operations.
#pragma once
#include <cstdint>

#include "editor/PaintTool.h"
#include "editor/Tool.h"

// What the pointer is on or what is being dragged.
enum CropHandle : int32_t {
  kCropNone = -1,
  // 0-3 corners (top-left, top-right, bottom-left, bottom-right), 4-7 edge midpoints (top,
  // right, bottom, left).
  kCropMove = 8,
  kCropOk = 9,
  kCropRotate = 10,
  kCropNew = 100,
};

constexpr int32_t kCropRatioItemId = 30001;
// The tool pictures: lock.png cells (0 locked, 1 not locked), then ok.png (entry 2).
constexpr int32_t kCropPictureLocked = 0, kCropPictureUnlocked = 1, kCropPictureOk = 2;
constexpr int32_t kOkButtonSide = 24;
// An overlay edge longer than this makes a large frame (golden marks, OK button inside).
constexpr int32_t kLargeFrameEdge = 100;

// The foot of P on the line through A and B, rounded.
POINT ProjectPointOnLine(POINT p, POINT a, POINT b);
// The angle of P seen from O (radians, y down); 0 with |ok| 0 when P is O.
double PointAngle(POINT p, POINT o, int* ok);

// Everything that describes the frame; copied whole to try a step without keeping it.
struct CropFrame {
  POINT corner[4]{};
  POINT mid[4]{};
  POINT centre{0, 0};
  double angle = 0;
  double left = 0, top = 0, right = 0, bottom = 0;  // unrotated extents
  double quad[4][2]{};                              // quad mode: corners turned back
};

class CCropTool : public CTool {
 public:
  CCropTool();
  ~CCropTool() override;

  int DrawOverlay(ImageBGRA8& canvas, uint32_t tick) override;
  int OnButtonDown(int isLeft, POINT point, uint32_t flags) override;
  int OnButtonUp(int isLeft, POINT point, uint32_t flags) override;
  int OnDoubleClick(int isLeft, POINT point, uint32_t flags) override;
  int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) override;
  int OnKey(uint32_t, int, uint32_t) override { return 0; }
  int OnModifierKey(uint32_t, uint32_t, uint32_t) override { return 0; }
  void OnCaptureLost() override;
  int Activate() override;
  void Deactivate() override;
  int Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) override;
  void OnNotify(const SpriteMessage& msg) override;

  // Carries the frame out; 1 on success.
  virtual int Apply();
  // After every drag step (the transform tool renders its live result).
  virtual void UpdatePreview() {}

  // A is the corner that stays, B the moving one; |rotate| turns the stored extents to |angle|.
  int SetFrame(POINT a, POINT b, int rotate = 0, double angle = 0, int widthFlag = 0);
  // The frame for the active handle with the pointer at image point P.
  int ApplyDrag(POINT p);
  // Quad mode: a > 9999 or b > 9999 re-derives the quad from the corners and checks its shape;
  // otherwise turns the quad to angle b.
  int UpdateQuad(double a, double b);
  void HitTest(POINT p);
  int IsInsideFrame(POINT p) const;
  // Follows the pointer P from T as closely as the frame accepts: the accepted point of the
  // rectangle spanned by T and P nearest to P (Manhattan; ties by row, then column). |best|
  // when one is found. The modes give the same answer at different costs.
  enum SearchMode { kSearchPruned = 0, kSearchFullScan = 1, kSearchRings = 2 };
  int FindNearestAccepted(POINT t, POINT p, int mode, POINT* best);
  // A mouse move while dragging an existing frame, T from the step before.
  void DragStep(POINT previousImage, POINT p);

  // View <-> image points by the view's rule.
  POINT ToImage(POINT areaPoint) const;
  POINT ToOverlay(POINT imagePoint) const;
  double Zoom() const;
  int32_t DocWidth() const;
  int32_t DocHeight() const;
  int32_t LayerCount() const;
  void Redraw();
  void ReadShift();
  void SetLockPicture();
  // Ends a capture started by a drag.
  void EndCapture();
  // Opens the ratio dialog and takes its values on OK.
  void EditRatio();

  CToolOptionBar m_bar;
  ImageList m_pictures;
  int32_t m_keepInside = 1, m_rotateWithLayers = 0, m_veil = 1, m_guides = 1;
  int32_t m_frameShown = 0;
  CropFrame m_frame;
  POINT m_dragStart{0, 0};
  POINT m_startCorner[4]{};
  double m_startAngle = 0;
  double m_ratio = 1;
  uint32_t m_lockWidth = 1, m_lockHeight = 1;
  int32_t m_ratioLock = 0;
  int32_t m_shift = 0;
  int32_t m_quadMode = 0;
  int32_t m_handle = kCropNone;
  int32_t m_dragging = 0;
  RECT m_okRect{-1, -1, -1, -1};
  int32_t m_lastHandle = kCropNone;
  POINT m_lastPoint{0, 0};
  // Frames tried by the last nearest-point search.
  int64_t m_searchTrials = 0;
  // Shift as tests hold it (-1: read the keyboard).
  int32_t m_shiftOverride = -1;
  // The ratio dialog (tests answer themselves): 1 on OK with the three values replaced.
  int (*m_editRatio)(int32_t* lock, uint32_t* width, uint32_t* height) = nullptr;
};
