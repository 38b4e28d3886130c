// Blend of two or three differently exposed photos of one scene. Every output pixel is a
// weighted mean of the photos sampled through their alignment transforms; the weights follow
// the brightness of a blurred guide photo, so that bright places come mostly from the darker
// exposure and dark places from the brighter one. An automatic contrast stretch finishes it.
//
//   HdrMergeParams p{};
//   InitHdrMergeParams(&p);             // identity transforms
//   p.photoCount = 3; p.photos[0..2] = darkest .. brightest; p.guide = middle photo; ...
//   CHDRMerge merge;
//   merge.m_pSource = &picture;         // gives the output's size and alpha
//   merge.m_pDest = &result;
//   merge.m_pParams = &p;
//   merge.Run();
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"
#include "algorithms/merge/ShakeMap.h"

// Not size-prefixed and never stored: it carries pointers.
struct HdrMergeParams {
  int32_t photoCount;            // 2 or 3
  const ImageBGRA8* photos[3];   // darkest first; with two photos entries 0 and 2
  const ImageBGRA8* guide;       // brightness that picks the weights; the output's size, no transform
  int32_t contrast;              // slope of the weight ramps
  int32_t weight0;               // share of photo 0 at mid brightness, 0..256
  int32_t weight1;               // not read: photo 1 has the rest
  int32_t weight2;               // share of photo 2 at mid brightness, 0..256
  AlignTransform transforms[3];  // one per entry of photos
  int32_t guideBlur;             // sigma of the guide's blur; below 1 none
};
static_assert(sizeof(HdrMergeParams) == 280);
static_assert(offsetof(HdrMergeParams, photos) == 8 && offsetof(HdrMergeParams, guide) == 32 &&
              offsetof(HdrMergeParams, contrast) == 40 && offsetof(HdrMergeParams, weight2) == 52 &&
              offsetof(HdrMergeParams, transforms) == 56 && offsetof(HdrMergeParams, guideBlur) == 272);
static_assert(offsetof(HdrMergeParams, transforms) + sizeof(AlignTransform) == 128 &&
              offsetof(HdrMergeParams, transforms) + 2 * sizeof(AlignTransform) == 200);

// Sets the three transforms to the identity; the other fields are left as they are.
HdrMergeParams* InitHdrMergeParams(HdrMergeParams* p);

// The contrast stretch that ends a merge clips this many per mille at either end.
inline constexpr int32_t HDR_CONTRAST_CLIP = 1;

class CHDRMerge : public CAlgorithm {
 public:
  CHDRMerge() = default;
  ~CHDRMerge() override {
    m_guideMap.Free();
    m_guideGrey.Free();
    m_guideBlurred.Free();
    m_guideAcross.Free();
  }

  // 1, or 0 with the destination untouched when the source has no pixels or the record points
  // at a missing photo or a guide of another size; 0 also when an allocation fails.
  int Run() override;

  // The weight ramps of photos 0 (T1) and 2 (256 - T2) against the guide's linear brightness.
  static void BuildWeightTables(int32_t contrast, int32_t weight0, int32_t weight2, uint8_t* t1, uint8_t* t2);

  HdrMergeParams m_params{};
  ImageGray16 m_guideMap;  // the guide's blurred, linearised brightness

 private:
  // The blur's working images, kept from run to run as the dialog's previews repeat: the grey
  // (reduced for a wide blur), its blur, and a reduced blur enlarged along the rows.
  ImageMask8 m_guideGrey, m_guideBlurred, m_guideAcross;
};
