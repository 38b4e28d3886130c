// The base of the cut-out tools that draw closed shapes into a mask: a shape runs from
// BeginShape to FinishShape while the tool holds the view's mouse. It also carries the add and
// subtract buttons that choose how a finished shape combines with the mask it edits.
#pragma once
#include <vector>
#include <cstdint>

#include "core/ImageBuffer.h"
#include "masks/MaskTool.h"

class CPanelSprite;

// The combine buttons of the option bars.
constexpr int32_t kMaskAddModeId = 30100;
constexpr int32_t kMaskSubtractModeId = 30101;

class CMaskSelectTool : public CMaskTool {
 public:
  // Closes the shape and applies it. The base only ends the drawing and frees the mouse.
  virtual void FinishShape();
  // Starts a new shape: drawing, no shape mask, the view's mouse held.
  virtual void BeginShape();
  // The mask the shape edits; none in the base.
  virtual ImageMask8* GetTargetMask() { return nullptr; }

  int Activate() override;
  void Deactivate() override;
  int Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) override;
  void OnNotify(const SpriteMessage& msg) override;

  // Adds the add (30100) and subtract (30101) buttons at x on |panel|; with |fixed| the
  // buttons keep their state whatever the target mask holds. 0 when they cannot be made.
  int AddModeButtons(CPanelSprite* panel, int fixed, int32_t x);
  // Enabled only while the target mask holds data (unless fixed); checked by the mode.
  void UpdateModeButtons();

  int32_t m_bDrawing = 0;
  ImageMask8 m_shapeMask;
  CPanelSprite* m_pModePanel = nullptr;
  int32_t m_nCombineMode = 0;  // 0 replace, 1 add, -1 subtract
  int32_t m_bModeFixed = 0;
  ImageList m_signIcons;

  ~CMaskSelectTool() override { m_shapeMask.Free(); }
};

// 1 when the mask record exists and holds pixels.
inline bool MaskHoldsData(const ImageMask8* m) { return m && !m->IsEmpty(); }

class CMaskView;
// Draws a shape being drawn onto a tool overlay: its points in photo pixels as one white line
// through them to |current|, mapped through the view's zoom and placement. Nothing without points.
void DrawShapeOutline(ImageBGRA8& canvas, const CMaskView& view, const std::vector<POINT>& points, POINT current);
// A mouse move while a shape is drawn at photo pixel |p| (|areaPoint| in the view's image area):
// free hand adds the point once it is more than a pixel from the last one (under the view's
// lock: the render thread draws the points); point by point the view scrolls with the mouse and
// |nearStart| tells whether a click here would close the shape (3 screen pixels, at least).
void TrackShapePoint(CMaskView& view, std::vector<POINT>& points, int freehand, POINT p, POINT areaPoint,
                     int32_t& nearStart);
