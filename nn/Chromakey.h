// The cut-out of a photo shot in front of a coloured backdrop. From up to ten picked key colours
// a hue weight says how strongly each pixel belongs to the backdrop; that becomes the matte, the
// backdrop's cast is pulled out of the kept pixels, the edges are refined from the colours on
// either side, the matte is optionally feathered, and a Laplacian refinement smooths the nearly
// transparent margin. A nearly grey key (black, white, grey backdrops) has no usable hue: then
// masks are built from colour distances and the inside/outside matting does the work.
//
// Source and destination are ImageBGRA16 of one size; the matte lands in the destination's alpha
// (0 = backdrop). Replayable as ALG_CHROMAKEY with the 360-byte record below.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/framework/Algorithm.h"
#include "core/ImageBuffer.h"

inline constexpr int32_t kChromakeyMaxKeys = 10;
// The edge refinement slider's range; a stored record may not ask for more.
inline constexpr int32_t kChromakeyMaxEdgeRadius = 8;
// Below this |B - Y| + |R - Y| + |G - Y| a key colour counts as grey.
inline constexpr int32_t kChromakeyGreyLimit = 1000;

// Stored in history and scheme steps: little-endian, this exact layout.
struct ChromakeyParams {
  uint16_t size;
  uint8_t unused0[6];
  uint16_t keys[kChromakeyMaxKeys][4];  // B, G, R, A; the alpha is not read
  uint8_t keyCount;                     // 1..10
  uint8_t unused1;
  uint16_t hueToleranceBelow;  // Gaussian width below the nearest key hue (65535 = full turn)
  uint16_t hueToleranceAbove;
  uint8_t relativeShare;  // percent of the saturation measure taken relative to lightness
  uint8_t edgeRadius;     // 0 = no edge refinement
  uint8_t reflection;     // backdrop-cast removal strength; 0 = off
  uint8_t feather;        // sigma of the matte feathering; 0 = off
  uint8_t unused2[2];
  int32_t levelFlag;        // snap the first key to the photo and apply the level table
  uint8_t levelTable[256];  // output matte level per 8-bit matte level

  ChromakeyParams();
};
static_assert(sizeof(ChromakeyParams) == 360);
static_assert(offsetof(ChromakeyParams, keys) == 8);
static_assert(offsetof(ChromakeyParams, keyCount) == 88);
static_assert(offsetof(ChromakeyParams, hueToleranceBelow) == 90);
static_assert(offsetof(ChromakeyParams, hueToleranceAbove) == 92);
static_assert(offsetof(ChromakeyParams, relativeShare) == 94);
static_assert(offsetof(ChromakeyParams, edgeRadius) == 95);
static_assert(offsetof(ChromakeyParams, reflection) == 96);
static_assert(offsetof(ChromakeyParams, feather) == 97);
static_assert(offsetof(ChromakeyParams, levelFlag) == 100);
static_assert(offsetof(ChromakeyParams, levelTable) == 104);

// b's chroma on a's luma (integer YCbCr with 10-bit constants); the alpha of a. Packed pixels.
uint64_t TransferChroma(uint64_t a, uint64_t b);

class CChromakey : public CAlgorithm {
 public:
  CChromakey();
  ~CChromakey() override;

  // 1 on success. 0 for a record without 1..10 key colours (nothing is written then), images
  // missing or of different sizes, missing memory, a failed refinement, a cancel, or a grey key
  // the photo has no colour near (the grey-key flag is then set).
  int Run() override;
  // ApplyMatteBand, then RefineEdgesBand, or only the one the current band pass asks for.
  int ProcessBand(AlgorithmBand* band) override;
  // Bands work on the shared images: each writes only its own output rows.
  int PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer) override;

  // 1 when the last run took the grey-key path (the page warns about the key colour).
  int32_t GreyKey() const { return m_bGreyKey; }

  // The steps, in the order Run calls them; public for tests.
  // Copies the record over the defaults and brings stored values into range; 0 without keys.
  int TakeParams();
  // The darkest key colour (after the snap to the photo when the level flag is set).
  void ChooseKeyColor();
  int PrepareTables();
  int ComputeMatte();
  int ApplyMatteBand(AlgorithmBand* band);
  int RefineEdgesBand(AlgorithmBand* band);
  int Feather();
  int RefineMatte();
  void ApplyLevelTable();
  int MatteGreyKey();

  const uint16_t* HueWeights() const { return m_hueWeights.get(); }
  const uint16_t* ChannelTable(int i) const { return m_channel[i].get(); }  // 0 R, 1 G, 2 B
  uint64_t KeyColor() const { return m_key; }

  ChromakeyParams m_params;
  // The matte of the band steps; afterwards the feather's and the refinement's working plane.
  ImageGray16 m_matte;
  // Per pixel: the high byte of the hue weight of the source pixel's hue (set by ComputeMatte);
  // afterwards the refinement's known mask.
  ImageMask8 m_castWeight;
  // Working copy of the record's key count after the range check.
  int32_t m_nKeys = 0;

 private:
  // Band rows of the band phase: a function of the picture's size alone, so that the edge
  // refinement's seed rule (which looks at a band's height) gives the same bytes on any machine.
  int32_t BandRows() const;

  uint64_t m_key = 0;
  int32_t m_bGreyKey = 0;
  // 0: ProcessBand does both steps; 1 only the matte step; 2 only the edge step.
  int32_t m_nBandPass = 0;
  // Rows the first band step has written in the current run.
  std::vector<uint8_t> m_rowsApplied;
  std::unique_ptr<int32_t[]> m_squares;  // trunc(n^2 / 65536), built once
  std::unique_ptr<uint16_t[]> m_hueWeights;
  std::unique_ptr<uint16_t[]> m_channel[3];
};

// The hue and lightness that ConvertBGRA16ToHSL gives each of count BGRA16 pixels, into two
// arrays (the saturation is not needed). Without vector the plain loop runs (tests).
void HueLightness16(const uint16_t* pixels, int32_t count, uint16_t* hue, uint16_t* light, bool vector = true);

// The matte level (0..255) of a pixel from its hue weight, its 8-bit lightness and colours and
// the relative saturation share; and the same for count pixels, in[] holding the five inputs as
// arrays (without vector the plain loop runs: tests).
int32_t MatteLevel(int32_t weight, int32_t l8, int32_t r8, int32_t g8, int32_t b8, double share);
void MatteLevels(const int32_t* const (&in)[5], int32_t count, double share, int32_t* level, bool vector = true);

// Blurs only the alpha of the image in place, with the integer kernel CGaussBlur applies to each
// channel of a 16-bit picture: the alpha comes out as from blurring the whole picture. Only for
// sigmas blurred in one pass (no reduction); 0 otherwise and when memory is missing. Without
// vector the plain loops run, as on processors without AVX2 (tests).
// A scratch plane of the image's size, when given, holds the row-filtered alphas.
int BlurAlpha16(ImageBGRA16* image, double sigma, bool vector = true, ImageGray16* scratch = nullptr);

// Registers CChromakey as the replay of ALG_CHROMAKEY (done once at start-up; 1 on success).
int RegisterChromakeyReplay();
