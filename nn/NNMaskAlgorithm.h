// Refines the alpha of a cut-out inside a region with a network that sees the previous alpha
// and the photo's colours (the brush tools' edge optimisation with edgeopt.nnm).
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/framework/Algorithm.h"
#include "core/ImageBuffer.h"
#include "nn/NNImage.h"
#include "nn/NNet.h"

inline constexpr int32_t kNNMaskRefine = 2;
inline constexpr int32_t kNNMaskNothing = -1;

// Built per run; holds pointers, so it is never stored.
struct NNMaskParams {
  uint16_t size = 1072;
  char16_t modelPath[512] = {};  // full path (NNModelPath), zero-terminated
  uint8_t pad[2] = {};
  int32_t mode = kNNMaskRefine;
  uint8_t reserved[8] = {};
  ImageMask8* region = nullptr;        // non-zero where the alpha is replaced
  ImageGray16* previousAlpha = nullptr;  // the working image's alpha before the stroke
  ImageBGRA16* photo = nullptr;        // the source
  ImageBGRA16* working = nullptr;      // the destination; only its alpha is written
};
static_assert(sizeof(NNMaskParams) == 1072);
static_assert(offsetof(NNMaskParams, modelPath) == 2);
static_assert(offsetof(NNMaskParams, mode) == 1028);
static_assert(offsetof(NNMaskParams, region) == 1040);
static_assert(offsetof(NNMaskParams, previousAlpha) == 1048);
static_assert(offsetof(NNMaskParams, photo) == 1056);
static_assert(offsetof(NNMaskParams, working) == 1064);

// Copies |path| into the record's path field; 0, leaving it empty, when it does not fit with
// its terminating zero.
int SetNNMaskModelPath(NNMaskParams& params, std::u16string_view path);

class CNNMaskAlgorithm : public CAlgorithm {
 public:
  CNNMaskAlgorithm();
  ~CNNMaskAlgorithm() override;

  // 1 on success (mode -1 and modes other than 2 change nothing); 0 for a model that cannot be
  // loaded or does not fit its tiles, missing images or images of another size than the photo,
  // or a tensor that cannot be allocated (tiles done before keep their new alpha).
  int Run() override;
  int RefineAlphaTiles();

  NNMaskParams m_params;
  CNNet m_net;
};
