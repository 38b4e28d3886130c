// The move tool: drags the selection outline, the current floating layer, or the selected part
// of the current floating layer cut out into a layer of its own ("Temp") and moved together with
// the outline. What moves is decided when the tool is chosen; leaving it merges the cut-out
// piece back down and records one "hisMove" step.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "editor/Tool.h"

enum MoveMode : int32_t { kMoveNothing = 0, kMoveOutline = 1, kMoveLayer = 2, kMovePiece = 3 };

class CMoveTool : public CTool {
 public:
  ~CMoveTool() override;

  int DrawOverlay(ImageBGRA8&, uint32_t) override { return 0; }
  int OnButtonDown(int isLeft, POINT point, uint32_t flags) override;
  int OnButtonUp(int isLeft, POINT point, uint32_t flags) override;
  int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) override;
  void OnCaptureLost() override;
  int Activate() override;
  void Deactivate() override;

  MoveMode ChooseMoveMode();
  // Cuts the selected part of the current layer into a new layer above it; 0 when nothing of
  // the layer is selected or memory runs out (the document is then as it was).
  int CutSelectionToLayer();
  void MoveSelectionTo(POINT imagePoint);
  void MovePieceTo(POINT imagePoint);
  // The moved layer, looked up by its id; null when it is gone.
  CQWLayer* MovedLayer() const;

  CQWDoc* m_document = nullptr;
  MoveMode m_mode = kMoveNothing;
  // The layer whose offset a drag changes (modes 2 and 3), by id: a journal move rebuilds layers.
  uint32_t m_movedLayerId = 0;
  int32_t m_hasMovedLayer = 0;
  ImageBGRA16 m_piece, m_remainder;  // scratch of the cut
  POINT m_selectionOffset{0, 0};
  POINT m_dragStart{0, 0};
  ImageMask8 m_initialSelection;
  POINT m_startSelectionOffset{0, 0};
  POINT m_startLayerOffset{0, 0};
  int32_t m_dragging = 0;
  // Between an accepted Activate and Deactivate (a refused one is undone by Deactivate too).
  int32_t m_active = 0;
};

// Clears |target| and copies |source| into it moved by |offset|; what falls outside is dropped.
// An empty target takes the source's size.
void CopyMaskShifted(const ImageMask8* source, ImageMask8* target, POINT offset);
