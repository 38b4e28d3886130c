// Loading a photo file into a document.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "core/ImageCodec.h"
#include "core/ImageInfo.h"
#include "core/ImageParallel.h"
#include "core/PixelStream.h"
#include "core/QWDoc.h"
#include "core/RawDecode.h"
#include "platform/Failure.h"

// Works in place on 2 x 2 cells whose corners lie at even x and y. One pass counts the cells with
// uneven Cb; if they are few, a second replaces Cr and Cb of each cell's other three pixels by
// averages of the surrounding corners. A picture under 3 pixels on a side is only converted there
// and back.
void SmoothJpegChroma(ImageBGRA8* picture) {
  if (!picture || picture->IsEmpty()) return;
  picture->RGBToYCbCr();  // Y in the R byte, Cb in G, Cr in B
  const int w = picture->width, h = picture->height;
  // The last cell starts at h - 3 at the latest, so its lower corners at y + 2 stay inside: 5 rows
  // give 2 cell rows, 4 rows give 1.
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
    // A 100 x 100 picture has 49 x 49 = 2401 cells and is smoothed when fewer than 1000 of them
    // vary.
    if (varied < (int64_t)w * h / 10) {
      // Bands do not disturb each other: corners are only read, and each written pixel belongs to
      // one cell.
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

namespace {

// The colour space named by a photo's information (1 sRGB, 2 uncalibrated camera space, 0xFFFF
// none); a file whose information cannot be read names none.
int PhotoColorSpace(const char16_t* path) {
  ImageInfo info;
  info.Init();
  const int colorSpace = info.ReadFile(path) ? info.colorSpace : 0xFFFF;
  // A photo without readable information still loads; its failure is not the load's.
  if (colorSpace == 0xFFFF) platform::ClearFailure();
  info.Release();
  return colorSpace;
}

// DecodeRawFile does not take the lock itself, so it is held here until the decode returns.
int DecodeRawPhoto(const char16_t* path, ImageBGRA16* out) {
  platform::CriticalLock lock(RawDecodeLock);
  return DecodeRawFile(path, out);
}

}  // namespace

// The photo goes into a new layer first, and the document's contents are replaced only once that
// layer is complete, so a failed load keeps the old ones. Returns 2 for a type 1 file that names
// no colour space, 1 for other successes, 0 on failure.
int CQWDoc::LoadImageFile(const char16_t* path) {
  if (!path || !path[0]) return platform::Fail("document", "no file name");
  std::unique_ptr<CQWLayer> layer(new (std::nothrow) CQWLayer);
  if (!layer) return platform::Fail("memory", "no memory for a layer", ENOMEM);
  char16_t fileName[256];
  GetFileNameCut(path, fileName, 256);
  CopyStringCut(layer->name, 32, fileName);
  layer->floating = 0;

  const int type = GetImageFileType(path);
  int result;
  if (type == 8) {
    // Emptied first, so that a failure found after the decode is not left over from an earlier
    // call.
    platform::ClearFailure();
    if (!DecodeRawPhoto(path, &layer->pixels))
      return platform::LastFailure().m_domain ? 0 : platform::Fail("raw", "RAW photo not decoded");
    result = 1;
  } else {
    // Comes before the pixel load because it may clear the failure record, which would wipe out a
    // failure of LoadPhotoFile.
    const int colorSpace = PhotoColorSpace(path);
    ScopedImage<ImageBGRA8> pic;
    if (!LoadPhotoFile(path, &pic.img)) return 0;
    if (pic.img.IsEmpty()) return platform::Fail("codec", "photo of no size");
    if (type != 3 && type != 4)
      for (uint32_t i = 3; i < pic.img.byteSize; i += 4) pic.img.data[i] = 255;
    if (type == 1) SmoothJpegChroma(&pic.img);
    // Values outside 1 to 3, such as 0xFFFF for none, are converted as sRGB.
    const int mode = colorSpace >= 1 && colorSpace <= 3 ? colorSpace : 1;
    if (!layer->pixels.FromBGRA8(&pic.img, mode)) return platform::Fail("memory", "no memory for the layer pixels", ENOMEM);
    result = type == 1 && colorSpace == 0xFFFF ? 2 : 1;
  }

  // Room first, so that the append after Clear cannot fail.
  if (!platform::TryRun([&] { layers.reserve(1); })) return 0;
  Clear();
  std::lock_guard<std::recursive_mutex> g(lock);
  width = layer->pixels.width;
  height = layer->pixels.height;
  CopyStringCut(this->path, kDocPathUnits, path);
  layers.push_back(std::move(layer));
  currentLayer = 0;
  return result;
}
