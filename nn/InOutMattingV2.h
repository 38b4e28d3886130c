// The network matting worker: the inside and object masks become a trimap; matting.nnm
// estimates the unknown pixels that have enough known foreground and background nearby, the
// rest is solved on a coarser copy (recursively) and brought back up with mask2x.nnm or
// mask3x.nnm. The destination is a copy of the photo whose alpha is the matte.
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"
#include "core/ImageBuffer.h"
#include "nn/NNImage.h"
#include "nn/NNet.h"

// Built per run; holds pointers, so it is never stored.
struct InOutMattingV2Params {
  uint16_t size = 64;
  uint8_t reserved0[6] = {};
  ImageMask8* inside = nullptr;  // non-zero = certainly foreground
  ImageMask8* object = nullptr;  // non-zero = foreground or unknown; zero = certainly background
  uint8_t reserved1[8] = {};
  ImageMask8* limit = nullptr;     // when it holds pixels: only unknown pixels where it is non-zero are solved
  ImageBGRA16* source = nullptr;   // replaces the algorithm's source when set
  ImageBGRA16* dest = nullptr;     // replaces the algorithm's destination when set
  int32_t reserved = 0;
  uint8_t reserved2[4] = {};
};
static_assert(sizeof(InOutMattingV2Params) == 64);
static_assert(offsetof(InOutMattingV2Params, inside) == 8);
static_assert(offsetof(InOutMattingV2Params, object) == 16);
static_assert(offsetof(InOutMattingV2Params, limit) == 32);
static_assert(offsetof(InOutMattingV2Params, source) == 40);
static_assert(offsetof(InOutMattingV2Params, dest) == 48);
static_assert(offsetof(InOutMattingV2Params, reserved) == 56);

// Trimap values of the finest level.
inline constexpr uint8_t kMatteBackground = 0;
inline constexpr uint8_t kMatteUnknown = 128;
inline constexpr uint8_t kMatteForeground = 255;

// One scale of a run.
struct MattingLevel {
  ImageBGRA8 picture;   // B, G, R: sRGB levels; A: the trimap value
  ImageMask8 compute;   // 255 where this level must produce an alpha
  ImageMask8 matte;     // the alpha estimate, starting as the trimap
  ImageMask8 trimap;    // the trimap values alone (block means at coarser levels)
  ImageMask8 confidence;  // 0..255: how far the level's own network estimate is trusted
  int32_t progressStart = 0;
  int32_t progressEnd = 0;

  MattingLevel() = default;
  ~MattingLevel() { Free(); }
  MattingLevel(const MattingLevel&) = delete;
  MattingLevel& operator=(const MattingLevel&) = delete;

  int32_t Width() const { return picture.width; }
  int32_t Height() const { return picture.height; }
  // The four planes at w x h (contents undefined); 0, with everything freed, on failure.
  int Create(int32_t w, int32_t h);
  void Free();
};

// 1 when |net| may fit the matting tiles: four input channels, one output channel and a margin
// of at least 9, so that the confidence window is not empty. Whether its output covers a tile is
// found by a pass when the run loads it.
int IsMattingNetwork(const CNNet& net);

class CInOutMattingV2 : public CAlgorithm {
 public:
  CInOutMattingV2();
  ~CInOutMattingV2() override;

  // 1 on success; 0 for missing masks or images, masks of another size than the photo, a model
  // that cannot be loaded or does not fit its tiles, missing memory or a cancel.
  int Run() override;

  // The steps, public for tests. PrepareLevel fills the finest level from the source and the
  // masks of m_params.
  int PrepareLevel(MattingLevel& level);
  // Solves |level| (recursively through coarser levels); 1 or 0.
  int SolveLevel(MattingLevel& level, bool top);
  // Fills level.confidence; the count of pixels with non-zero confidence, -1 without memory.
  int64_t BuildConfidence(MattingLevel& level);
  int MatteFromNetwork(MattingLevel& level);
  int ShrinkLevel(const MattingLevel& fine, MattingLevel& coarse, int32_t factor);
  int UpsampleLevel(MattingLevel& fine, const MattingLevel& coarse, int32_t factor, CNNet& net);
  // 1, 2 or 3 by the photo's long side.
  static int32_t FirstScaleFactor(int32_t longSide);

  InOutMattingV2Params m_params;
  CNNet m_matting;  // matting.nnm
  CNNet m_mask2x;   // mask2x.nnm
  CNNet m_mask3x;   // mask3x.nnm
  int32_t m_nFirstFactor = 1;

 private:
  int LoadNetworks();
  void ClearNetworks();
  // The tile tensor, kept while its shape stays.
  CNNImage m_tensor;
};
