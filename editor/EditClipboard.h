// Picture exchange with other programs: the editor copies the current layer (or its selected
// part) as a 32-bit bitmap and pastes a 24- or 32-bit bitmap as a new layer. The clipboard
// block is outside input and is checked before anything is read from it.
//
// Window thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/ImageBuffer.h"

class CQWLayer;

// What ReadClipboardDib made of a block.
enum class ClipboardDibResult : int32_t {
  kPicture,      // |out| holds the picture
  kUnsupported,  // a sound header of a depth other than 24 and 32 bits
  kDamaged,      // no picture can be read from it
};

// Reads a bitmap block (a CF_DIB one, or a CF_DIBV5 one with |v5|): a header of at least 40
// bytes inside the block, rows bottom-up unless the height is negative, 24-bit rows padded to 4
// bytes; the pixels start biSizeImage bytes before the block's end when that is set (CF_DIB),
// else right after the header. 32-bit pixels keep their fourth byte as alpha for BI_RGB
// unless every pixel has the same one (then, as for 24 bits and other compressions, they are
// opaque). |out| changes only with kPicture.
ClipboardDibResult ReadClipboardDib(const uint8_t* block, size_t size, int v5, ImageBGRA8* out);

// The clipboard's picture (CF_DIB, else CF_DIBV5) in the layer format. 1, or 0 with |out|
// untouched; a depth other than 24 and 32 bits is refused with "unsupportunPatternpaste".
int ReadClipboardImage(ImageBGRA16& out);

// The picture a copy puts on the clipboard: the layer dithered to 8 bits, cut to the box of
// the selection's nonzero pixels over the layer (document-sized |selection|, the layer at its
// offset) with the alpha scaled by the selection; the whole layer without a selection or when
// the box is empty. The layer is left as it is. 1 or 0.
int MakeClipboardPicture(const CQWLayer& layer, const ImageMask8* selection, ImageBGRA8* out);
