// The one-click commands of the editor page: rotate and flip, automatic levels, contrast and
// colour, quick sharpen, texture sharpen, edge narrowing and blur. Each records one replayable
// history step. The operations are CSEditPage members (EditPage.h); this header holds the
// stored record of the sharpen steps.
#pragma once
#include <cstdint>

#include "algorithms/filters/Sharpen.h"
#include "algorithms/framework/ToneLut.h"

// The sharpen steps store the 40-byte record (its curve pointer as 0) and the compact form
// of the curve.
constexpr int32_t kSharpenStepBytes = (int32_t)(sizeof(SharpenParams) + sizeof(CompactCurve));
static_assert(kSharpenStepBytes == 304);

// The stored step of a sharpen run with |record| whose curve is |lut| (65536 entries).
void MakeSharpenStep(const SharpenParams& record, const uint16_t* lut, uint8_t out[kSharpenStepBytes]);

// The 65536-entry curve of the quick (texture 0) or the texture (texture 1) sharpen.
void BuildQuickSharpenCurve(int texture, uint16_t* lut);
