// The matte's shape tools: a closed shape drawn point by point (or free-hand with Ctrl or a right
// drag) that is added to the matte or cut out of it (CModifySelectTool), or turned into a soft
// region that is re-matted by the network or bent with a curve (CMaskSelectRematteTool). Every
// applied shape is one rectangle step of the page's mask history.
//
// Threads: the window thread, except DrawOverlay (render thread; the points change under the
// view's lock). The wizard, the curve dialog and the progress box run modally from ApplySelection.
#pragma once
#include <cstdint>
#include <vector>

#include "editor/PaintTool.h"
#include "masks/MaskSelectTool.h"
#include "masks/SmartEdge.h"

class CAlgorithm;
class CMaskView;

constexpr int32_t kModifySelectBarId = 30000;
constexpr int32_t kRecoverColourId = 30001;
constexpr int32_t kModifySmartEdgeId = 30002;
constexpr int32_t kModifyModeButtonsX = 340;
constexpr int32_t kSelectCheckboxCell = 20;

// Cursor kinds of the shape tools.
constexpr int32_t kSelectCursorPlain = 0;
constexpr int32_t kSelectCursorAdd = 1;
constexpr int32_t kSelectCursorSubtract = 2;
constexpr int32_t kSelectCursorClose = 3;
constexpr int32_t kSelectCursorFreePlain = 13;
constexpr int32_t kSelectCursorFreeAdd = 14;
constexpr int32_t kSelectCursorFreeSubtract = 15;

// The cursor a shape tool shows for its state.
int32_t SelectCursorKind(int32_t nearStart, int32_t freehand, int32_t mode);

// Applies a filled shape to the working picture's alpha (|mode| 1 adds, -1 subtracts); with
// |recover| colours return from |original| by the new alpha's high byte. |changed| becomes 255
// where the alpha changed, |alphaPlane| takes every new alpha (both at the picture's size). The
// bounding rectangle of the shape's non-zero pixels goes to |box|; false when there is none.
bool ApplyShapeToMatte(const ImageMask8& shape, int32_t mode, int32_t recover, ImageBGRA16& working,
                       const ImageBGRA16& original, ImageMask8& changed, ImageGray16& alphaPlane, ImageRect* box);
// The bounding rectangle (right and bottom exclusive) of |mask|'s non-zero bytes; false when
// there is none.
bool MaskBounds(const ImageMask8& mask, ImageRect* box);

class CModifySelectTool : public CMaskSelectTool {
 public:
  CModifySelectTool();
  ~CModifySelectTool() override;

  // Reads Shift and Ctrl into the combine mode and the free-hand flag.
  virtual void UpdateModifiers();
  // Applies the filled shape (m_shapeMask) to the matte.
  virtual void ApplySelection();
  virtual void UpdateCursor();

  int Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) override;
  int Activate() override;
  void Deactivate() override;
  void OnNotify(const SpriteMessage& msg) override;
  void BeginShape() override;
  void FinishShape() override;
  int DrawOverlay(ImageBGRA8& canvas, uint32_t tick) override;
  int OnButtonDown(int isLeft, POINT point, uint32_t flags) override;
  int OnButtonUp(int isLeft, POINT point, uint32_t flags) override;
  int OnDoubleClick(int isLeft, POINT point, uint32_t flags) override;
  int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) override;
  int OnModifierKey(uint32_t virtualKey, uint32_t repeat, uint32_t flags) override;
  int OnKey(uint32_t code, int isVirtualKey, uint32_t flags) override;

  // Drops a shape in progress without applying it; 1 when there was one.
  int DropShape();
  // Refines the edge the last application changed (smart edge above 0).
  void RefineEdge();
  int KeyDown(uint32_t vk) const;
  void MarkOverlay();

  int32_t m_bFreehand = 0;
  int32_t m_bNearStart = 0;
  POINT m_ptCurrent{0, 0};
  std::vector<POINT> m_points;  // photo pixels; changed under the view's lock
  CToolOptionBar m_optionBar;
  ImageList m_checkIcons;
  int32_t m_nSmartEdge = 8;
  CSmartEdgeOption m_edgeOption;  // the item's caption and width menu
  int32_t m_bRecoverColour = 1;
  ImageMask8 m_changedMask;
  ImageGray16 m_alphaPlane;
  int32_t m_bReadKeysLater = 0;
  int32_t m_nCursor = -1;  // the kind last set
  // Runs the edge optimiser (tests answer themselves); null runs it under the progress box.
  SmartEdgeRunner m_smartEdgeRun = nullptr;
  // Key state (tests answer themselves); null asks the window.
  int (*m_keyDown)(uint32_t vk) = nullptr;
};

class CMaskSelectRematteTool : public CModifySelectTool {
 public:
  CMaskSelectRematteTool();
  ~CMaskSelectRematteTool() override;

  int Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) override;
  int Activate() override;
  void UpdateModifiers() override;
  void ApplySelection() override;

  // Re-mattes the region by the network from the inside/outside trimap; nothing without one.
  // 1 when the matte changed.
  int ClearEdgeArea();

  ImageMask8 m_regionMask;
  // The dialogs and the progress box (tests answer themselves); null runs the real ones. The
  // wizard answers the choice (0 none), the curve dialog 1 for OK.
  int32_t (*m_runWizard)(MaskImageSet& set) = nullptr;
  int (*m_runCurve)(CMaskView* view, ImageMask8* region, ImageBGRA16* working) = nullptr;
  int (*m_runMatting)(CAlgorithm* algorithm, const void* params, const char16_t* caption) = nullptr;
};

// The re-matte wizard on |set|: the choice (1 clear the edge area, 2 apply a curve), 0 without one.
int32_t RunSelMatWizard(MaskImageSet& set);
// The curve dialog over |region| of |working| shown in |view|: 1 on OK.
int RunMaskCurve(CMaskView* view, ImageMask8* region, ImageBGRA16* working);
