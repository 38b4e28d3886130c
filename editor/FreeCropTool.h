// The free-crop tool: a rectangle whose four corners are dragged one by one onto a slanted
// shape (a document shot at an angle, a building), then warped to an upright picture that
// becomes the whole document. One-layer documents only; the selections are dropped.
#pragma once
#include <cstdint>

#include "editor/PaintTool.h"
#include "editor/Tool.h"

constexpr int32_t kFreeCropDemoItemId = 30001;
// The least width and height of the quadrilateral, in image pixels.
constexpr int32_t kFreeCropMinSide = 10;

class CFreeCropTool : public CTool {
 public:
  CFreeCropTool();
  ~CFreeCropTool() override;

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

  void HitTest(POINT p);
  // Corners from a rectangle of image points (clamped into the picture); a zero width or height
  // changes nothing.
  void SetRectangle(RECT r);
  void DragTo(POINT p);
  // Keeps the quadrilateral 10 pixels across both ways and inside the picture.
  void ConstrainQuad();
  // Warps the quadrilateral to the document; 1 on success.
  int Apply();
  void DropFrame();

  POINT ToImage(POINT areaPoint) const;
  POINT ToOverlay(POINT imagePoint) const;
  void Redraw();

  CToolOptionBar m_bar;
  ImageList m_pictures;  // ok.png cells; entry 0 the OK button
  int32_t m_handle = -1;  // -1 nothing, 0-3 a corner, 9 the OK button, 10 a new rectangle
  int32_t m_dragging = 0;
  RECT m_okRect{0, 0, 0, 0};
  int32_t m_frameShown = 0;
  RECT m_frameRect{-1, -1, -1, -1};
  POINT m_dragStart{0, 0};
  POINT m_corner[4]{};
  // The demonstration picture (tests answer themselves).
  int (*m_showDemo)(const char16_t* path, const char16_t* caption) = nullptr;
};
