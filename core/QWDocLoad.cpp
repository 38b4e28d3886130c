// Loading a photo file into a document.
#include <atomic>
#include <cstdlib>

#include "core/ImageParallel.h"
#include "core/QWDoc.h"

void SmoothJpegChroma(ImageBGRA8* picture) {
  if (!picture || picture->IsEmpty()) return;
  picture->RGBToYCbCr();  // Y in the R byte, Cb in G, Cr in B
  const int w = picture->width, h = picture->height;
  const int cellRows = h >= 3 ? (h - 3) / 2 + 1 : 0;
  const int cellCols = w >= 3 ? (w - 3) / 2 + 1 : 0;
  if (cellRows && cellCols) {
    // Cells whose corner chroma differs from its right or lower neighbour.
    std::atomic<int64_t> varied{0};
    ForEachRowBand(cellRows, cellCols, [&](int r0, int r1) {
      int64_t n = 0;
      for (int r = r0; r < r1; ++r) {
        const int y = r * 2;
        for (int x = 0; x <= w - 3; x += 2) {
          const int cb = picture->Pixel(x, y)[1];
          if (std::abs(cb - picture->Pixel(x + 1, y)[1]) > 2 || std::abs(cb - picture->Pixel(x, y + 1)[1]) > 2) ++n;
        }
      }
      varied += n;
    });
    if (varied < (int64_t)w * h / 10) {
      ForEachRowBand(cellRows, cellCols, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
          const int y = r * 2;
          for (int x = 0; x <= w - 3; x += 2) {
            const uint8_t* a = picture->Pixel(x, y);
            const uint8_t* b = picture->Pixel(x + 2, y);
            const uint8_t* c = picture->Pixel(x, y + 2);
            const uint8_t* d = picture->Pixel(x + 2, y + 2);
            uint8_t* right = picture->Pixel(x + 1, y);
            uint8_t* below = picture->Pixel(x, y + 1);
            uint8_t* mid = picture->Pixel(x + 1, y + 1);
            for (int ch : {0, 1}) {
              right[ch] = (uint8_t)((a[ch] + b[ch]) >> 1);
              below[ch] = (uint8_t)((a[ch] + c[ch]) >> 1);
              mid[ch] = (uint8_t)((a[ch] + b[ch] + c[ch] + d[ch]) >> 2);
            }
          }
        }
      });
    }
  }
  picture->YCbCrToRGB();
}
