// Prepares a picture for JPEG output and writes it: resize to a limit, soften, remove block
// artefacts, derive a luminance table from the picture's own DCT statistics, and meet a target
// file size by shrinking the picture or lowering the quality, all measured by trial encodings in
// memory.
//
//   JpegOptimizeParams p;            // or JpegOptimizeParamsFromBytes(stored preset bytes)
//   p.quality = 90; p.flags = JPEG_OPTIMIZE_WRITE; ...; p.source = &picture; p.output = &prepared;
//   CJpegOptimize opt; opt.m_pParams = &p; opt.Run();   // or StartAlgorithm(&opt, ...)
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

inline constexpr uint8_t JPEG_OPTIMIZE_WRITE = 2;    // produce the JPEG (and write it unless previewing)
inline constexpr uint8_t JPEG_OPTIMIZE_PREVIEW = 4;  // nothing is written
inline constexpr uint32_t JPEG_OPTIMIZE_PARAMS_BYTES = 2368;

// The 2368-byte record kept byte for byte in the JPEG presets (little-endian).
struct JpegOptimizeParams {
  uint32_t unused0 = 0;
  int32_t quality = 90;    // 1..100
  uint8_t blockiness = 0;  // 0 clean, 1 blocky, 2 decide from the picture
  uint8_t exifMode = 0;    // for the callers: 0 none, 1 write edited fields, 2 copy all items
  uint8_t optimizeTable = 0;
  uint8_t deblock = 0;
  int32_t smoothing = 0;   // percent, 0 off
  uint8_t resizeMode = 0;  // 0 none, 1 width, 2 height, 3 longer side, 4 pixel count
  uint8_t pad17[3] = {};
  int32_t resizeValue = 0;
  uint8_t targetMode = 0;  // 0 none, 1 shrink the picture, 2 lower the quality
  uint8_t pad25[3] = {};
  int32_t targetKB = 0;
  uint8_t flags = 0;  // JPEG_OPTIMIZE_WRITE, JPEG_OPTIMIZE_PREVIEW
  uint8_t pad33 = 0;
  char16_t path[512] = {};
  uint8_t reserved1058[1030] = {};
  // The pictures, set by the caller before each run; in memory only (stored as 0, never read back).
  const ImageBGRA8* source = nullptr;
  ImageBGRA8* output = nullptr;
  uint8_t reserved2104[264] = {};
};
static_assert(sizeof(JpegOptimizeParams) == JPEG_OPTIMIZE_PARAMS_BYTES);
static_assert(offsetof(JpegOptimizeParams, smoothing) == 12 && offsetof(JpegOptimizeParams, resizeValue) == 20 &&
              offsetof(JpegOptimizeParams, targetKB) == 28 && offsetof(JpegOptimizeParams, flags) == 32 &&
              offsetof(JpegOptimizeParams, path) == 34 && offsetof(JpegOptimizeParams, source) == 2088 &&
              offsetof(JpegOptimizeParams, output) == 2096);

// A stored record of n bytes (a shorter one keeps the defaults beyond it). The picture slots are
// left null whatever the bytes hold. 0 for no bytes.
int JpegOptimizeParamsFromBytes(const uint8_t* bytes, uint32_t n, JpegOptimizeParams* out);
// The stored form; the picture slots are written as 0.
void JpegOptimizeParamsToBytes(const JpegOptimizeParams& params, uint8_t out[JPEG_OPTIMIZE_PARAMS_BYTES]);

// JPEG's standard luminance table in natural order.
extern const uint8_t JPEG_STD_LUMA[64];

class CJpegOptimize : public CAlgorithm {
 public:
  CJpegOptimize();
  ~CJpegOptimize() override;

  // 1 done (also when cancelled), 0 failed. m_pParams points at a JpegOptimizeParams whose source
  // and output are set; the output receives the picture as it looks after compression.
  int Run() override;

  int IsBlocky(const ImageBGRA8* picture);
  int ResizeStep();
  int SmoothStep();
  // On the output in YCbCr: whole 8 x 8 blocks of Y, de-blocked when asked, their statistics
  // into the custom table.
  int AnalyseBlocks();
  static void DeblockCoefficients(int16_t coefficients[64]);
  // average: the mean magnitude of each coefficient in zig-zag order (entry 0 unused); blocks: how
  // many blocks they came from.
  void ComputeQuantTable(const int32_t average[64], int64_t blocks);
  int MeasureSize();
  // The encoded byte size (0 on failure); with decode, out receives the decoded picture.
  int32_t EncodeTrial(const ImageBGRA8* picture, ImageBGRA8* out, int32_t quality, int useTable, int decode);
  int ShrinkToTarget(ImageBGRA8* picture);
  int FindQualityForTarget(ImageBGRA8* picture);
  int SaveResult(const ImageBGRA8* picture);

  JpegOptimizeParams m_params;
  int32_t m_nTableChoice = 0;       // 1: the standard table is used
  int32_t m_nCurrentSize = 0;       // bytes of the last trial
  int32_t m_nChosenQuality = 0;     // 0: the parameters' quality
  uint32_t m_customTable[64] = {};  // natural order, as handed to the encoder

 private:
  ImageBGRA8 m_scratch1, m_scratch2;
};
