// Resizing of a 16-bit picture, or of a whole document, by one of five methods, and the
// resamplers that other algorithms call directly.
//
// Direct use, on any thread:
//   CImageSize size;
//   size.m_nSubRangeStart = 0, size.m_nSubRangeEnd = 100;   // its share of the caller's progress
//   size.m_params.sharpness = 75;                           // for ResampleAdvanced / ResampleArea
//   size.ResampleBicubic(&source, &dest, w, h);             // 1 ok, 0 failed; dest (re)created
// As a replayable step (ALG_IMAGE_SIZE) or from the image-size dialog: an ImageSizeParams record
// through m_pParams and Run(); a record with a document resizes every layer of it instead.
#pragma once
#include <cstdint>

#include "algorithms/framework/Algorithm.h"

class CQWDoc;

enum : int32_t {
  IMAGE_SIZE_NEAREST = 1,
  IMAGE_SIZE_BILINEAR = 2,  // enlarging both sides; anything else goes to the filtered resampler
  IMAGE_SIZE_BICUBIC = 3,
  IMAGE_SIZE_ADVANCED = 4,
  IMAGE_SIZE_ADVANCED2 = 5,  // the dialog's double-size entry; the same resampler as 4
};

// The 48-byte record of the resize step (stored in history and scheme steps, little-endian).
struct ImageSizeParams {
  uint16_t size = 48;
  uint16_t pad = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t method = 0;
  CQWDoc* document = nullptr;  // in memory only: stored copies are cleared before they run
  int32_t one = 1;             // written as 1, not read
  int32_t sharpness = 100;     // 0..100
  int32_t sharpen = 0;         // sharpen amount in percent
  int32_t reserved36 = 0;
  int32_t resizeMode = 0;  // a scheme step's resize mode, read by the scheme runner only
  int32_t reserved44 = 0;
};
static_assert(sizeof(ImageSizeParams) == 48);

// The threefold network enlargement of the advanced method lives with the network engine above
// this library, which installs it here. It enlarges source to exactly 3 x its width and height
// into dest, reporting into parent's progress from progressStart to progressEnd; 1 or 0. Without
// one installed the enlarging path of the advanced method fails.
using NetworkEnlargeFunction = int (*)(CAlgorithm* parent, const ImageBGRA16* source, ImageBGRA16* dest,
                                       int32_t progressStart, int32_t progressEnd);
void SetNetworkEnlarger(NetworkEnlargeFunction function);
NetworkEnlargeFunction GetNetworkEnlarger();

class CImageSize : public CAlgorithm {
 public:
  CImageSize();
  ~CImageSize() override;

  // Copies the record, sets the sub-range to 0..100 and resizes the source into the destination,
  // or the record's document. 1 or 0.
  int Run() override;
  // Builds nothing: the resamplers need no tables. Kept for the callers' construction sequence.
  void InitKernelTables();

  // By m_params.method: 1, 2, 3 to their resamplers, 4 and 5 to ResampleAdvanced; else 0.
  int Resample(const ImageBGRA16* source, ImageBGRA16* dest, int32_t width, int32_t height);

  // Each resampler (re)creates dest at width x height; source and dest must differ.
  int ResampleNearest(const ImageBGRA16* source, ImageBGRA16* dest, int32_t width, int32_t height);
  int ResampleBilinear(const ImageBGRA16* source, ImageBGRA16* dest, int32_t width, int32_t height);
  // The 3 x 3 box of bilinear samples half an output pixel apart. A run cancelled through the
  // algorithm thread returns 0. A sub-range start of -1 turns progress and the cancel test off.
  int ResampleFiltered(const ImageBGRA16* source, ImageBGRA16* dest, int32_t width, int32_t height);
  int ResampleBicubic(const ImageBGRA16* source, ImageBGRA16* dest, int32_t width, int32_t height);
  // Enlarging: the network enlargement to 3 x, then bicubic; reducing: by the factors, the filtered,
  // area or sharpening resampler steered by m_params.sharpness and m_params.sharpen.
  int ResampleAdvanced(const ImageBGRA16* source, ImageBGRA16* dest, int32_t width, int32_t height);
  int ResampleArea(const ImageBGRA16* source, ImageBGRA16* dest, int32_t width, int32_t height);

  // This object's own share of the progress range (the base's range maps it further).
  int32_t m_nSubRangeStart = 0;
  int32_t m_nSubRangeEnd = 0;
  ImageSizeParams m_params;

 private:
  int ResizeDocument(CQWDoc* doc, int32_t width, int32_t height);
  int ResampleKernel(const ImageBGRA16* source, ImageBGRA16* dest, int32_t width, int32_t height, const double* kernel,
                     double spacing, bool cancellable);
  void ReportSub(int64_t numerator, int64_t denominator, int32_t base = 0);
};

// One axis of the bicubic resize: inRows rows of rowPixels pixels into outRows rows. 1 or 0.
int ResampleRowsCubic(const uint16_t* in, int32_t inRows, uint16_t* out, int32_t outRows, int32_t rowPixels);
// dest (created at source height x source width) gets pixel (x, y) of source at (y, x).
int TransposeBGRA16(const ImageBGRA16* source, ImageBGRA16* dest);
// out[i] = (v * a[i] + (256 - v) * b[i]) >> 8 for count u16 values.
void BlendRows8(const uint16_t* a, const uint16_t* b, int32_t v, uint16_t* out, int32_t count);
// The sharpening kernel of the sampler: the nine centre weights (s + 1) / 9 with s = amount / 60,
// a ring summing to -s (corners -b, side middles -3b, the rest -2b, b = s / 32); row-major.
void MakeSharpenKernel5x5(int32_t amount, double kernel[25]);
