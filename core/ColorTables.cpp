/*
 * Builds the three tables once from the sRGB curve and a plain power curve, at start-up or on the
 * first InitColorTables call.
 */
#include "core/ColorTables.h"

#include <cmath>
#include <mutex>

uint16_t SrgbDecodeTable[256];
uint16_t AdobeDecodeTable[256];
uint8_t SrgbEncodeTable[65536];

static double SrgbDecode(double v) {
  return v < 0.0404499 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

static double SrgbEncode(double v) {
  return v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

static void FillTables() {
  for (int i = 0; i < 256; ++i) {
    SrgbDecodeTable[i] = (uint16_t)std::trunc(65536.0 * SrgbDecode(i / 256.0) + 0.5);
    AdobeDecodeTable[i] = (uint16_t)std::trunc(65536.0 * std::pow(i / 256.0, 563.0 / 256.0) + 0.5);
  }
  for (int j = 0; j < 65536; ++j) {
    double code = std::trunc(256.0 * SrgbEncode(j / 65536.0) + 0.5);
    // The top entries round to 256, which the cast would turn into 0, so near-white would come out
    // black without the cap.
    SrgbEncodeTable[j] = (uint8_t)(code > 255.0 ? 255.0 : code);
  }
}

static std::once_flag g_tablesOnce;

void InitColorTables() { std::call_once(g_tablesOnce, FillTables); }

namespace {
struct FillAtStartup {
  FillAtStartup() { InitColorTables(); }
} g_fillAtStartup;
}  // namespace
