#include "algorithms/tone/BrightnessContrast.h"

#include <vector>

#include "algorithms/framework/CurveTables.h"
#include "algorithms/framework/ToneLut.h"
#include "platform/Failure.h"

void CBrightnessContrast::BuildTable(int32_t brightness, int32_t contrast, uint16_t* lut) {
  FillIdentityLut(lut);
  // Brightening eases off over the top 20000 levels; darkening scales the whole range.
  if (brightness >= 1)
    ScaleLutWithKnee(lut, brightness / 100.0 + 1, 20000);
  else
    ScaleLutWithKnee(lut, brightness / 200.0 + 1, 0);
  ScaleLutAroundMid(lut, (contrast + 100.0) / 100.0, 20000);  // in double: any i32 contrast
}

int CBrightnessContrast::Run() {
  m_params = BrightnessContrastParams();
  CopyParams(m_params);
  if (!m_pSource || !m_pDest || m_pSource->IsEmpty()) return 0;
  if (m_params.brightness == 0 && m_params.contrast == 0) return m_pDest->CopyFrom(m_pSource) ? 1 : 0;
  std::vector<uint16_t> lut;
  if (!platform::TryResize(lut, TONE_LUT_SIZE)) return 0;
  BuildTable(m_params.brightness, m_params.contrast, lut.data());
  // The copy and the table pass in one sweep over the picture.
  return ApplyLutsToImage(*m_pSource, *m_pDest, lut.data(), lut.data(), lut.data());
}
