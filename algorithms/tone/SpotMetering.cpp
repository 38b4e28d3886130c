/*
 * Copies the source, then either hands over to auto levels or scales one identity table by the
 * spot's gain and applies it to all three colour channels, which share the same gain.
 */
#include "algorithms/tone/SpotMetering.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "algorithms/tone/AutoLevel.h"
#include "algorithms/framework/CurveTables.h"
#include "algorithms/framework/ToneLut.h"
#include "platform/Failure.h"

// The clamp bounds the gain and keeps a black spot from dividing by 0: luma 20000 gives 1.25.
double CSpotMetering::SpotGain(int32_t luma) { return 25000.0 / std::clamp(luma, 10000, 50000); }

int CSpotMetering::Run() {
  m_params = SpotMeteringParams();
  if (m_pParams) std::memcpy(&m_params, m_pParams, sizeof m_params);
  if (!m_pSource || !m_pDest || !m_pDest->CopyFrom(m_pSource)) return 0;
  if (m_params.mode == 0) return CAutoLevel::AutoLevels(m_pSource, m_pDest, 0);
  std::vector<uint16_t> lut;
  if (!platform::TryResize(lut, TONE_LUT_SIZE)) return 0;
  FillIdentityLut(lut.data());
  const int32_t luma = (6 * m_params.g + 3 * m_params.r + m_params.b) / 10;
  ScaleLutWithKnee(lut.data(), SpotGain(luma), 40000);
  return ApplyLutsToImage(*m_pSource, *m_pDest, lut.data(), lut.data(), lut.data());
}
