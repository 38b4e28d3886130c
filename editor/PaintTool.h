// The brush tools' common ground (CPaintTool): the brush with its option-bar button and stored
// settings, the stroke machinery (a document-sized coverage map swept along the mouse path in
// one pass per mouse event, the layer's backup taken at each stroke start, one history step
// per stroke) and the brush footprint over the view. CFreePaintTool paints a colour, or erases
// to transparency on a floating layer while Shift is held.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/ImageBuffer.h"
#include "editor/PaintBrush.h"
#include "editor/Tool.h"
#include "ui/controls/PanelSprite.h"
#include "ui/dialogs/ColorPicker.h"

class HistoryJournal;

constexpr int32_t kOptionBarIdBase = 30000;
constexpr int32_t kBrushButtonId = 30001;
constexpr int32_t kPaintColorButtonId = 30010;
constexpr int32_t kBrushButtonPreview = 35;
// From this tip side on, strokes stamp the whole tip and the tool's strokes become one step.
constexpr int32_t kLargeTipSide = 1024;
constexpr int32_t kCursorCross = 19;
constexpr int32_t kCursorEraser = 24;

// A tool's option bar. The bar lives as long as its tool (to process exit) but its window and
// the live-object registry do not: releasing the bar also leaves both, so that nothing is
// reached through them when the tool is destroyed at exit.
class CToolOptionBar : public CPanelSprite {
 public:
  ~CToolOptionBar() override;
  void Destroy(int flag) override;
};

// The start of Create for a tool with an option bar: the base keeps id, icon and caption, then
// the bar is built afresh |width| wide with |rows| (a second start-up step repeats Create).
// 0 without an icon or when the bar cannot be made.
int CreateToolWithBar(CTool& tool, CToolOptionBar& bar, int32_t id, ImageBGRA8* icon, const char16_t* caption,
                      int width, int rows);

// Where a view-area point falls: the document point by the view's rule, and whether the
// point is off the picture (outside the document, above or below the area, or over the view's
// tool bar or selection bar).
struct ToolPoint {
  POINT image{0, 0};
  int offPicture = 1;
};
ToolPoint MapToolPoint(const CSEditView* view, POINT areaPoint);
// The journal of the view's editor page, or null.
HistoryJournal* ToolJournal(const CSEditView* view);
// The index of the layer with |id| in |doc|, -1 when it is gone.
int32_t LayerIndexById(CQWDoc* doc, uint32_t id);

class CPaintTool : public CTool {
 public:
  CPaintTool();
  ~CPaintTool() override;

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

  // Blends the coverage map into the layer over the segment rectangle.
  virtual void ApplyDab() = 0;
  // Records the finished stroke's step.
  virtual void EndStroke() = 0;
  // Records the one whole-layer step that replaces an activation's strokes.
  virtual void CommitStroke() {}

  // Takes the layer's backup and clears the coverage; 0 (no stroke) when that fails or the
  // layer is gone (the tool then leaves itself).
  int StartStroke();
  // Sweeps the brush from a to b (image pixels) into the coverage map, then ApplyDab.
  void StampLine(POINT a, POINT b);
  // The cursor picture for the view's zoom; takes the view's lock unless the caller holds it.
  void BuildBrushCursor(int callerHoldsLock);
  void ShowBrushPopup();
  void StepBrushSize(int32_t direction);
  // max(min(w, h) / 8, max(w, h) / 20) of the document.
  int32_t SizeLimit() const;
  // The layer being painted, looked up by its id; null when it is gone.
  CQWLayer* PaintedLayer() const { return m_hasPaintedLayer ? FindLayer(m_paintedLayerId) : nullptr; }
  // The finished stroke's step under |captionKey|: the stroke rectangle in layer pixels, or the
  // whole layer when the rectangle is empty (the large-tip strokes keep none).
  void PushStrokeHistory(const char16_t* captionKey);
  // The whole painted layer as one step (the tool is left after large-tip strokes).
  void PushLayerHistory(const char16_t* captionKey);
  void SetBrushButtonPicture();
  void RequestOverlayRedraw();
  // Ends an active stroke (stroke flag cleared first, then EndStroke).
  void FinishStroke();

  CToolOptionBar m_bar;
  PaintBrush m_brush;
  // The painted layer: its id, taken at activation.
  uint32_t m_paintedLayerId = 0;
  int32_t m_hasPaintedLayer = 0;
  ImageBGRA8 m_cursor;  // under the view's lock
  double m_cursorZoom = -1.0;
  // Last pointer position (view-area coordinates; x -1: none); read by the render thread.
  std::atomic<int32_t> m_lastX{-1}, m_lastY{-1};
  std::atomic<int32_t> m_strokeActive{0};
  int32_t m_cursorKind = kCursorCross;
  ImageBGRA16 m_backup;
  ImageMask8 m_coverage;
  ImageRect m_segmentRect{};
  ImageRect m_strokeRect{};
  int32_t m_stepAtActivation = -1;
  int32_t m_layerAtActivation = -1;
  int32_t m_largeTip = 0;
  // Between a successful Activate and Deactivate. A refused activation is also undone by
  // Deactivate, which then must neither store settings nor touch the journal.
  int32_t m_active = 0;
};

class CFreePaintTool : public CPaintTool {
 public:
  CFreePaintTool();
  ~CFreePaintTool() override;

  int Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) override;
  int Activate() override;
  void Deactivate() override;
  int OnModifierKey(uint32_t virtualKey, uint32_t repeat, uint32_t flags) override;
  void OnNotify(const SpriteMessage& msg) override;
  void ApplyDab() override;
  void EndStroke() override;
  void CommitStroke() override;

  // The colour button's picture: the colour in a light one-pixel frame.
  void UpdateColorButton();

  ColorBGRA16 m_color{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  int32_t m_erase = 0;
  ImageBGRA8 m_colorPicture;
  // The colour picker (tests answer themselves).
  ColorBGRA16 (*m_pickColor)(ColorBGRA16) = &PickColor;
};
