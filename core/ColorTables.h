// Transfer-curve lookup tables shared by every pixel conversion.
#pragma once
#include <cstdint>

// 8-bit sRGB code -> 16-bit linear value (codes over 256, values over 65536: 255 -> 64955).
extern uint16_t SrgbDecodeTable[256];
// 8-bit Adobe RGB (1998) code -> 16-bit linear value (gamma 563/256).
extern uint16_t AdobeDecodeTable[256];
// 16-bit linear value -> 8-bit sRGB code.
extern uint8_t SrgbEncodeTable[65536];

// Fills the three tables. They are also filled before main, so early users and tests
// find them ready; calling it again does nothing.
void InitColorTables();
