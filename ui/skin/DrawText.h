// One line of text placed in a rectangle of a canvas.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/sprite/SpriteGeometry.h"

// Draws |text| aligned in |rect| of |target| in |color| (a colour word), cut with ".." to the
// rectangle's width and clipped to it: alignments 0 left/top, 1 centre, 2 right/bottom.
// |fontSize| 0 is 14. 0 when the text cannot be rendered (nothing drawn).
int DrawTextInRect(ImageBGRA8& target, const char16_t* text, int fontSize, const RECT& rect, uint32_t color,
                   int hAlign, int vAlign);
