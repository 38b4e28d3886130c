// The packed cut-out state that a project file carries as its document's extra block: the
// colours that differ from the photo (as lossy luma/chroma words), the alpha plane and the masks.
#pragma once
#include <cstdint>

// Byte offsets of the block's head (little-endian).
constexpr int kMattingVersionOffset = 0;
constexpr int kMattingWidthOffset = 1;
constexpr int kMattingHeightOffset = 5;
constexpr int kMattingChangedOffset = 9;
constexpr int kMattingMapSizeOffset = 13;
constexpr int kMattingAlphaSizeOffset = 17;
constexpr int kMattingMaskSizeOffset = 21;  // four i32, masks 0 to 3
constexpr int kMattingHeadSize = 37;
constexpr int kMattingMaskSlots = 4;
constexpr uint8_t kMattingVersion = 1;

// The colour word of a 16-bit B, G, R pixel: 12 bits of luma, 10 each of Cb and Cr.
uint32_t EncodeMattingWord(const uint16_t* bgr);
// Writes B, G, R of |bgra| from a colour word; alpha untouched.
void DecodeMattingWord(uint32_t word, uint16_t* bgra);
