/*
 * Pulls the working matte toward a local mean wherever the brush has coverage; neighbours are read
 * from the backup, so thread and row order cannot affect the result.
 */
#include "masks/MaskFeatherTool.h"

#include <algorithm>

#include "masks/MaskImageSet.h"
#include "platform/Parallel.h"

void FeatherDab(ImageBGRA16& working, const ImageBGRA16& backup, const ImageMask8& coverage, const ImageRect& dirty) {
  // The 3 x 3 window reads one pixel past each side, so the loop stays one pixel inside the
  // picture.
  const int32_t top = std::max(dirty.top, 1), bottom = std::min(dirty.bottom, working.height - 1);
  const int32_t left = std::max(dirty.left, 1), right = std::min(dirty.right, working.width - 1);
  if (top >= bottom || left >= right) return;
  platform::ParallelFor(top, bottom, 16, [&](int64_t y0, int64_t y1) {
    for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
      const uint8_t* cov = coverage.Row(y);
      const uint16_t* rows[3] = {backup.Pixel(0, y - 1), backup.Pixel(0, y), backup.Pixel(0, y + 1)};
      for (int32_t x = left; x < right; ++x) {
        const uint32_t d = cov[x];
        if (!d) continue;
        uint32_t sum = 0;
        for (const uint16_t* r : rows) sum += r[4 * (x - 1) + 3] + r[4 * x + 3] + r[4 * (x + 1) + 3];
        const uint32_t m = sum / 9;
        uint16_t* w = working.Pixel(x, y);
        // The blend starts from the working value, so repeated dabs move closer to the mean: m =
        // 21845, d = 51 and w[3] = 0 give 4369, a fifth of the way.
        w[3] = (uint16_t)((d * m + (255 - d) * w[3]) / 255);
      }
    }
  });
}

CMaskFeatherTool::CMaskFeatherTool() { CopyStringCut(m_szRegName, 32, u"MaskFeatherTool"); }

void CMaskFeatherTool::ApplyDab(const ImageRect& dirty) {
  if (!m_pImageSet) return;
  FeatherDab(m_pImageSet->m_working, m_backup, m_coverage, dirty);
  m_pImageSet->m_bRedraw = 1;
}
