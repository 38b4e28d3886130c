// The selection tools: a shape drawn over the photo (clicked polygon corners with right-button
// free-hand stretches, a free-hand lasso, a dragged rectangle or ellipse) merged into the
// document's selection by replace, add or subtract. Shift and Ctrl pick add and subtract; a
// change that arrives while a shape is under way waits for its merge. The colour-range tool
// only opens its dialog and never stays current.
//
// Threads: everything on the window thread except DrawOverlay (render thread). The shape
// points and the last point change under the view's lock, which DrawOverlay takes too.
#pragma once
#include <cstdint>
#include <vector>

#include "core/ImageBuffer.h"
#include "editor/PaintTool.h"
#include "editor/Tool.h"

enum SelectionCombineMode : int32_t { kCombineReplace = 0, kCombineAdd = 1, kCombineSubtract = 2 };

constexpr int32_t kCombineAddButtonId = 30100;
constexpr int32_t kCombineSubtractButtonId = 30101;
constexpr int32_t kSignCell = 16;
// Cursor kinds: corners by click, drawn shapes, and "a click here closes the polygon".
constexpr int32_t kCursorSelectCorner = 0;
constexpr int32_t kCursorSelectDrawn = 13;
constexpr int32_t kCursorCloseShape = 3;
// A corner click this close to the first corner (view pixels, both axes) closes the polygon.
constexpr int32_t kCloseDistance = 3;

class CSelectTool : public CTool {
 public:
  CSelectTool();
  ~CSelectTool() override;

  int DrawOverlay(ImageBGRA8& canvas, uint32_t tick) override;
  int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) override;
  int OnModifierKey(uint32_t virtualKey, uint32_t repeat, uint32_t flags) override;
  void OnCaptureLost() override;
  uint32_t GetToolKind() override { return kToolKindSelection; }
  int Activate() override;
  int Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) override;
  void OnNotify(const SpriteMessage& msg) override;

  // The shape as a document-sized mask; 0 when there is none (too few points, no memory).
  virtual int BuildShapeMask(ImageMask8* out);
  // Applies at once, or waits in the pending mode while a shape is under way.
  virtual void SetCombineMode(int32_t mode);
  virtual void UpdateCursor();

  // The add and subtract buttons from "sign.png"; 1 when both were added.
  int AddCombineButtons();
  // Enabled only with a selection; checked by the mode.
  void UpdateCombineButtons();
  // Ends the shape under way: merged by the mode when it makes a non-empty mask, else dropped.
  void MergeIntoSelection();
  // A shape begins: replace mode drops the selection first (kept as "Lastarea"), then the
  // mouse is captured for the view.
  void StartShape();
  // Clears the drawing and capturing flags and frees the mouse.
  void EndCapture();
  void SetWheelBlock(int on);
  // View-area point to image point, and back (area coordinates).
  POINT ToImage(POINT areaPoint) const;
  POINT ToArea(POINT imagePoint) const;
  int KeyHeld(uint32_t vk) const;
  void RequestOverlayRedraw();
  // Point changes under the view's lock (the render thread draws them).
  void ClearPoints();
  void AppendPoint(POINT p);
  void SetLastPoint(POINT p);

  int32_t m_combineMode = kCombineReplace;
  int32_t m_pendingMode = -1;
  POINT m_lastPoint{0, 0};
  int32_t m_drawing = 0;
  CToolOptionBar m_bar;
  int32_t m_hasCombineButtons = 0;
  std::vector<POINT> m_points;
  ImageList m_signs;
};

class CPolygonSelTool : public CSelectTool {
 public:
  int OnButtonDown(int isLeft, POINT point, uint32_t flags) override;
  int OnButtonUp(int isLeft, POINT point, uint32_t flags) override;
  int OnDoubleClick(int isLeft, POINT point, uint32_t flags) override;
  int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) override;
  void Deactivate() override;
  int Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) override;
  int BuildShapeMask(ImageMask8* out) override;
  void UpdateCursor() override;

  // Shift in replace mode: horizontal, vertical or 45 degrees from the last corner.
  POINT SnapPoint(POINT p) const;
  // The area point lies within kCloseDistance of the first corner on both axes.
  int NearFirstCorner(POINT areaPoint) const;

  int32_t m_freeHand = 0;
};

class CFreeSelTool : public CPolygonSelTool {
 public:
  int OnButtonDown(int isLeft, POINT point, uint32_t flags) override;
  int OnButtonUp(int isLeft, POINT point, uint32_t flags) override;
  int OnDoubleClick(int, POINT, uint32_t) override { return 1; }
  int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) override;
  void UpdateCursor() override;
};

class CRectSelTool : public CPolygonSelTool {
 public:
  int OnButtonDown(int isLeft, POINT point, uint32_t flags) override;
  int OnButtonUp(int isLeft, POINT point, uint32_t flags) override;
  int OnDoubleClick(int, POINT, uint32_t) override { return 1; }
  int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) override;
  void UpdateCursor() override;

  // The dragged corner: the shape from the anchor to |q|.
  virtual void SetShapeCorner(POINT q);
  // Shift without a selection: the smaller extent wins (a square, a circle).
  POINT ConstrainToSquare(POINT q) const;

  POINT m_anchor{0, 0};
};

class CRoundSelTool : public CRectSelTool {
 public:
  int BuildShapeMask(ImageMask8* out) override;
  void SetShapeCorner(POINT q) override;

  RECT m_ellipse{0, 0, 0, 0};
};

// The ellipse inscribed in |box| (image pixels, right and bottom inclusive) into the
// document-sized |mask|: nine samples per pixel, count x 255 / 9. Only the box's rows and
// columns can be nonzero, so only they are computed. 0 when the box is flat or no memory.
int FillEllipseMask(const RECT& box, int32_t width, int32_t height, ImageMask8* mask);

// Activation runs the select-by-colour dialog on the current editor page and refuses, so
// clicking its button never leaves it current. The dialog changes the selection itself.
class CColorRangeTool : public CTool {
 public:
  int DrawOverlay(ImageBGRA8&, uint32_t) override { return 0; }
  int Activate() override;

  // Runs the dialog in place of RunSelColorDialog when set (tests answer it themselves).
  int (*m_runDialog)() = nullptr;
};
