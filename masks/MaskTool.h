// The base of every cut-out tool (CMaskTool) and of the cut-out brushes (CMaskPaintTool). A
// mask tool is made current by its page through the mask view, draws its marks into the view's
// overlay and takes the view's mouse and keys. The brush base turns the pointer's path into a
// per-pixel coverage map of the photo and hands it to its subclass after every segment; the
// subclass decides what the coverage does to the matte or the masks.
//
// Threads: everything runs on the window thread except DrawOverlay (render thread, under the
// overlay's lock). The brush outline picture changes under the view's lock.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/ImageBuffer.h"
#include "editor/PaintBrush.h"
#include "editor/PaintTool.h"
#include "ui/controls/Overlay.h"
#include "ui/sprite/SpriteMessage.h"

class CMaskView;
class CPanelSprite;
class CSprite;
struct MaskImageSet;

// How a tool's owner shows it while it is current.
constexpr int32_t kMaskOwnerNone = 0;
constexpr int32_t kMaskOwnerButton = 1;
constexpr int32_t kMaskOwnerPanel = 2;

// The brush tools' option bar: its sprite ids start here, the brush button is one item.
constexpr int32_t kMaskOptionBarIdBase = 30000;
constexpr int32_t kMaskBrushButtonId = 30001;
constexpr int32_t kMaskBrushPreview = 35;
// From this tip side on, segments are laid tip by tip instead of by distance.
constexpr int32_t kMaskLargeTip = 1024;
constexpr int32_t kMaskBrushCursor = 19;

class CMaskTool : public ISOverlayDraw {
 public:
  // 0 refuses: the page then leaves no tool selected.
  virtual int Activate() { return 1; }
  // Messages for the tool: its option bar's clicks, the algorithm thread's progress.
  virtual void OnNotify(const SpriteMessage& msg) { (void)msg; }
  // One-time set-up by the owning page; stores id, icon and caption (cut to 256 units).
  virtual int Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption);
  virtual void Deactivate() {}
  // The view lost the mouse capture.
  virtual void OnCaptureLost() {}

  // While set the view hands the tool every mouse event, also over the view's children.
  int32_t m_bHasMouse = 0;
  MaskImageSet* m_pImageSet = nullptr;
  CMaskView* m_pView = nullptr;
  int32_t m_nToolId = 0;
  const ImageBGRA8* m_pIcon = nullptr;
  char16_t m_szCaption[256] = {};
  CSprite* m_pOwner = nullptr;
  int32_t m_nOwnerKind = kMaskOwnerNone;
  // With the flag set the view shows the unmatted photo while the pointer moves over it.
  int32_t m_bFadeTint = 0;
  std::atomic<int32_t> m_nLastMoveTime{0};  // process clock, ms; read by the render thread
  CPanelSprite* m_pOptionBar = nullptr;
};

// Converts a point of the view's image area into a photo pixel by the view's rule.
POINT MaskToolPixel(const CMaskView* view, POINT areaPoint);

class CMaskPaintTool : public CMaskTool {
 public:
  CMaskPaintTool();
  ~CMaskPaintTool() override;

  int DrawOverlay(ImageBGRA8& canvas, uint32_t tick) override;
  int OnButtonDown(int isLeft, POINT point, uint32_t flags) override;
  int OnButtonUp(int isLeft, POINT point, uint32_t flags) override;
  int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) override;
  int OnKey(uint32_t code, int isVirtualKey, uint32_t flags) override;
  int Activate() override;
  void OnNotify(const SpriteMessage& msg) override;
  int Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) override;
  void Deactivate() override;
  void OnCaptureLost() override;

  // Called last by StartStroke.
  virtual void OnStrokeBegin() {}
  // After every segment: recompute what the tool changes from m_backup and m_coverage inside
  // |dirty| (the stroke's rectangle so far; m_rcSegment is the part the segment reached) and
  // set the set's redraw flag.
  virtual void ApplyDab(const ImageRect& dirty) = 0;
  // Called by StopStroke before the history step.
  virtual void EndStroke() {}
  virtual void UpdateCursor();

  void StartStroke();
  void StopStroke();
  // Sweeps the brush from a to b (photo pixels) into the coverage, then ApplyDab.
  void StampLine(POINT a, POINT b);
  // Rebuilds the outline picture for the view's zoom; takes the view's lock unless held.
  void BuildBrush(int callerHoldsLock);
  void StepBrushSize(int direction);
  void ShowBrushPopup();
  // max(min(w, h) / 8, max(w, h) / 20) of the working picture.
  int32_t SizeLimit() const;
  int PixelInPhoto(POINT p) const;

  CToolOptionBar m_optionBar;
  PaintBrush m_brush;
  char16_t m_szRegName[32] = {};
  ImageBGRA8 m_cursorImage;  // under the view's lock
  double m_dCursorZoom = -1.0;
  std::atomic<int32_t> m_ptPointerX{0}, m_ptPointerY{0};  // read by the render thread
  std::atomic<int32_t> m_bStroking{0};
  ImageMask8 m_coverage;
  ImageBGRA16 m_backup;
  ImageRect m_rcDirty{};
  ImageRect m_rcSegment{};
  int32_t m_bRecordHistory = 1;
  int32_t m_bShowCursor = 1;
  int32_t m_bSizeOnly = 0;
  // The brush dialog (tests answer themselves): 1 on OK with the brush changed.
  int (*m_editBrush)(PaintBrush& brush, int32_t limit, POINT position, int32_t sizeOnly) = nullptr;
  // Between a successful Activate and Deactivate: a refused activation stores no settings.
  int32_t m_bActive = 0;

 private:
  void PutPreviewOnBar();
};
