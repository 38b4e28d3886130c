// Pictures, masks and cut-out sets for the cut-out tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/ImageBuffer.h"
#include "masks/MaskImageSet.h"

// A picture of every sample drawn at random, alpha opaque unless |randomAlpha|.
inline void FillRandom(ImageBGRA16& img, int w, int h, uint32_t seed, bool randomAlpha = false) {
  ASSERT_TRUE(img.Create(w, h));
  std::mt19937 rng(seed);
  uint16_t* p = img.Pixels();
  for (size_t i = 0; i < (size_t)w * h; ++i) {
    p[i * 4 + 0] = (uint16_t)rng();
    p[i * 4 + 1] = (uint16_t)rng();
    p[i * 4 + 2] = (uint16_t)rng();
    p[i * 4 + 3] = randomAlpha ? (uint16_t)rng() : 0xFFFF;
  }
}

inline void FillMask(ImageMask8& m, int w, int h, uint32_t seed) {
  ASSERT_TRUE(m.Create(w, h));
  std::mt19937 rng(seed);
  // Runs of equal values, as drawn masks have.
  for (size_t i = 0; i < (size_t)w * h;) {
    const uint8_t v = (uint8_t)rng();
    for (size_t n = 1 + rng() % 40; n-- && i < (size_t)w * h;) m.data[i++] = v;
  }
}

inline std::vector<uint8_t> Bytes(const ImageBuffer& img) {
  if (img.IsEmpty()) return {};
  return std::vector<uint8_t>(img.data, img.data + img.byteSize);
}

inline std::vector<uint8_t> MaskBytes(const ImageMask8* m) {
  if (!m || m->IsEmpty()) return {};
  return std::vector<uint8_t>(m->data, m->data + (size_t)m->width * m->height);
}

// Everything a cut-out shows: the working picture and each mask.
struct SetState {
  std::vector<uint8_t> working;
  std::vector<std::vector<uint8_t>> masks;
  bool operator==(const SetState&) const = default;
};

inline SetState Capture(const MaskImageSet& set) {
  SetState s{Bytes(set.m_working), {}};
  for (int i = 0; i < set.MaskCount(); ++i) s.masks.push_back(MaskBytes(set.Mask(i)));
  return s;
}

// A photo-sized cut-out set holding |masks| masks with data.
inline void MakeSet(MaskImageSet& set, ImageBGRA16& photo, int w, int h, int masks, uint32_t seed) {
  FillRandom(photo, w, h, seed);
  ASSERT_EQ(set.Init(&photo, nullptr), 1);
  ASSERT_EQ(set.GrowMasks(masks), 1);
  for (int i = 0; i < masks; ++i) FillMask(*set.Mask(i), w, h, seed + 10 + i);
}

// Frees a picture when the test ends.
struct PictureHold {
  ImageBGRA16 img;
  ~PictureHold() { img.Free(); }
};
