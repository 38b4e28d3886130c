/*
 * Turns a photo into a lifted 8-bit grey plane, sends it through the sketch network and writes the
 * plane that comes back into a working copy of the source. That copy goes to the destination at
 * the end, or unchanged when a cancel is seen before the network pass.
 */
#include "nn/SketchSim.h"

#include <algorithm>

#include "core/ColorTables.h"
#include "core/ImageParallel.h"
#include "platform/Failure.h"

CSketchSim::CSketchSim() = default;

CSketchSim::~CSketchSim() {
  m_grey.Free();
  m_sketch.Free();
}

// Strength 50 gives c = 64: black becomes 64, 100 becomes 64 + 100 x 191 / 255 = 138, and white
// stays 255. The clamp holds c at 128 or less, so the sum cannot pass 255.
uint8_t CSketchSim::Lift(uint8_t grey, int32_t strength) {
  const int32_t c = std::clamp(strength, 0, 100) * 128 / 100;
  return (uint8_t)(c + grey * (255 - c) / 255);
}

int CSketchSim::Run() {
  CopyParams(m_params);
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest) return 0;
  if (m_net.LayerCount() == 0) return platform::Fail("nn", "no sketch network loaded");
  // One output channel of exactly the tile: an even margin, the scale kept.
  const CNNImage* probe = Probe(m_net, 1, 4);
  if (!probe || probe->channels != 1 || m_net.GetMargin() % 2 != 0)
    return platform::Fail("nn", "the sketch model does not give one channel per tile pixel");

  const ImageBGRA16& src = *m_pSource;
  const int32_t w = src.width, h = src.height;
  // Everything is built aside first, so that a failure leaves the destination untouched.
  ImageBGRA16 result;
  if (!result.CopyFrom(&src) || !m_grey.Create(w, h)) {
    result.Free();
    return 0;
  }
  uint8_t lift[256];
  for (int i = 0; i < 256; ++i) lift[i] = Lift((uint8_t)i, m_params.strength);
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* s = src.Row(y);
      uint8_t* g = m_grey.Row(y);
      // The weights add up to 10, so the index stays in the 16-bit range of the channels.
      for (int32_t x = 0; x < w; ++x, s += 4) g[x] = lift[SrgbEncodeTable[(6 * s[1] + 3 * s[2] + s[0]) / 10]];
    }
  });

  auto deliver = [&] {
    // The old pixels go first, since the assignment replaces the record that holds them. In place
    // this would free the source's pixels, so both uses test for that case.
    m_pDest->Free();
    *m_pDest = result;  // the record takes over the allocation
  };
  if (IsCancelled()) {
    if (m_pDest != m_pSource) deliver();
    else result.Free();
    return 1;
  }

  SetProgress(10);
  NarrowProgressRange(10, 90);
  const int ok = RunOnPlane(m_grey, m_sketch);
  // Restored before the result is tested, so that the failure path does it too.
  RestoreProgressRange();
  if (!ok) {
    result.Free();
    return 0;
  }

  if (!m_params.keepColor) {
    ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        uint16_t* p = result.Row(y);
        const uint8_t* o = m_sketch.Row(y);
        // p[3] is not written, so the alpha copied from the source stays.
        for (int32_t x = 0; x < w; ++x, p += 4) p[0] = p[1] = p[2] = SrgbDecodeTable[o[x]];
      }
    });
  } else {
    // The sketch becomes the luma of the source's colours.
    result.RGBToYCbCr();
    ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        uint16_t* p = result.Row(y);
        const uint8_t* o = m_sketch.Row(y);
        for (int32_t x = 0; x < w; ++x, p += 4) p[2] = SrgbDecodeTable[o[x]];
      }
    });
    result.YCbCrToRGB();
  }
  if (m_pDest == m_pSource) {
    m_pDest->CopyFrom(&result);
    result.Free();
  } else {
    deliver();
  }
  SetProgress(100);
  return 1;
}
