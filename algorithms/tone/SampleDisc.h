// The average colour of a small disc of a 16-bit picture, for the pickers of the dialogs.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"

// Averages B, G, R and A over the positions (x + dx, y + dy) with dx^2 + dy^2 < radius^2 that
// lie inside |image| into |out| (four u16, B G R A, rounded). Positions outside the picture do
// not count; no position inside, or an average alpha of 0, gives all 0.
void SampleDiscAverage(uint16_t out[4], const ImageBGRA16& image, int32_t x, int32_t y, int32_t radius);
