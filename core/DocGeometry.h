// Whole-document turns, mirrors, crops, perspective warp and canvas size.
#pragma once
#include <cstdint>

#include "core/Geometry.h"
#include "core/QWDoc.h"
#include "core/QuadWarp.h"

// Every layer's pixels, the selection and the stored selections go through the single-image
// operation; layers above the background and stored selections get their new positions, then the
// canvas its new size. A layer mask of the layer's own size follows its layer. 1, or 0 when memory
// runs out, the document then partly changed (the editor keeps a copy to restore).
int RotateDocumentRight(CQWDoc* doc);
int RotateDocumentLeft(CQWDoc* doc);
int FlipDocumentHorizontal(CQWDoc* doc);
int FlipDocumentVertical(CQWDoc* doc);

// Crops to |rect| (put in order and clipped to the canvas). Layers and stored selections without a
// pixel inside are deleted, the others cropped and moved; a selection left without a set byte is
// freed. The current layer stays current when it remains, else the index is kept inside the list.
// 0 when nothing of the rectangle is on the canvas or no layer would remain (nothing changed), or
// when memory runs out.
int CropDocument(CQWDoc* doc, InclusiveRect rect);

// Warps the current layer's quadrilateral |corners| (TL, TR, BL, BR) onto a rectangle that becomes
// the canvas; the selection and the stored selections are dropped. 0 for an output under 5 x 5
// pixels or when the warp fails, the document then unchanged.
int WarpDocumentPerspective(QuadWarp* warp, CQWDoc* doc, const QuadPoint corners[4]);

// New canvas of w x h with the old one at offset dx, dy: the background is rebuilt from the old
// background and |fill| (u16 B, G, R, A from the low word up), or replaced by |picture| (which must
// be w x h); other layers and stored selections move by dx, dy and the selection keeps its place
// relative to the picture. The same size without a picture changes nothing. 0 when memory runs out
// or the picture has the wrong size, the document then unchanged.
int ResizeDocumentCanvas(CQWDoc* doc, int32_t w, int32_t h, int32_t dx, int32_t dy, uint64_t fill,
                         const ImageBGRA16* picture = nullptr);
