#include "core/Thumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/ImageCodec.h"
#include "core/RawDecode.h"
#include "core/ImageInfo.h"
#include "core/ImageParallel.h"
#include "platform/Codec.h"
#include "platform/Failure.h"
#include "platform/File.h"
#include "platform/Metadata.h"

namespace {

// JPEGs above this many pixels asked for more than kExifThumbnailSide use their EXIF thumbnail.
constexpr int64_t kLargeJpegPixels = 2000000;
constexpr int32_t kExifThumbnailSide = 120;

// Moves fresh into out, so that out changes only on success.
void Adopt(ImageBGRA8* out, ImageBGRA8* fresh) {
  if (out == fresh) return;
  out->Free();
  static_cast<ImageBuffer&>(*out) = static_cast<const ImageBuffer&>(*fresh);
  static_cast<ImageBuffer&>(*fresh) = ImageBuffer{};
}

// The whole picture of a loaded file, decoded by its content without a side limit.
int DecodeWhole(const platform::MetadataImage& image, ImageBGRA8* out) {
  const std::vector<uint8_t>& bytes = image.Bytes();
  if (image.Format() < 0 || bytes.empty() || bytes.size() > 0xFFFFFFFFu) return platform::Fail("codec", "no decodable picture in the file");
  return DecodeImageMemory(bytes.data(), (uint32_t)bytes.size(), image.Format(), platform::kCodecNoSideLimit, out);
}

// A thumbnail of the picture fitted to side: scaled from the embedded EXIF thumbnail when
// the file has a readable one, else from the whole picture.
int ImageThumbnail(const platform::MetadataImage& image, int32_t side, ImageBGRA8* out) {
  int32_t tw, th;
  FitThumbnailSize(image.Width(), image.Height(), side, &tw, &th);
  ImageBGRA8 source;
  platform::PropertyItem thumb;
  bool have = false;
  if (image.GetProperty(platform::kPropertyThumbnailData, &thumb) && thumb.value.size() <= 0xFFFFFFFFu)
    have = LoadImageGdiplus(nullptr, thumb.value.data(), (uint32_t)thumb.value.size(), &source) != 0;
  if (!have) platform::ClearFailure();  // a damaged EXIF thumbnail is not why the thumbnail fails
  if (!have && !DecodeWhole(image, &source)) return 0;
  ImageBGRA8 fresh;
  const int ok = source.ResampleTo(&fresh, tw, th, 2);
  source.Free();
  if (!ok) return platform::Fail("memory", "no memory for the thumbnail");
  Adopt(out, &fresh);
  return 1;
}

// DecodeJpegReduced over a loaded file.
int ReducedFromImage(const platform::MetadataImage& image, int32_t size, ImageBGRA8* out) {
  const int64_t w = image.Width(), h = image.Height();
  ImageBGRA8 scratch;
  if (w != 0 && h != 0 && w < 8 * (int64_t)size && h < 8 * (int64_t)size) {
    if (!DecodeWhole(image, &scratch)) return 0;
  } else {
    const std::vector<uint8_t>& bytes = image.Bytes();
    ImageBGRA8 full;
    if (bytes.empty() || bytes.size() > 0xFFFFFFFFu ||
        !DecodeImageMemory(bytes.data(), (uint32_t)bytes.size(), platform::kCodecJpeg, platform::kCodecNoSideLimit,
                           &full))
      return platform::Fail("memory", "no memory for the reduced picture");
    const int32_t sw = std::max(1, full.width / 8), sh = std::max(1, full.height / 8);
    if (!scratch.Create(sw, sh)) {
      full.Free();
      return 0;
    }
    ForEachRowBand(sh, sw, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        const uint32_t* src = reinterpret_cast<const uint32_t*>(full.Row(std::min(8 * y, full.height - 1)));
        uint32_t* dst = reinterpret_cast<uint32_t*>(scratch.Row(y));
        for (int32_t x = 0; x < sw; ++x) dst[x] = src[std::min(8 * x, full.width - 1)];
      }
    });
    full.Free();
  }
  const int ok = FitResampleThumbnail(scratch, size, out);
  scratch.Free();
  return ok;
}

// One output position of the area average: the source cells it covers and their weights.
struct AreaSpan {
  int32_t first = 0;
  std::vector<double> weights;
};

std::vector<AreaSpan> AreaSpans(int32_t outCount, int32_t srcCount) {
  std::vector<AreaSpan> spans((size_t)outCount);
  const double scale = (double)srcCount / outCount;
  for (int32_t i = 0; i < outCount; ++i) {
    const double lo = i * scale, hi = (i + 1) * scale;
    AreaSpan& s = spans[(size_t)i];
    s.first = (int32_t)std::floor(lo);
    const int32_t last = std::min(srcCount - 1, (int32_t)std::ceil(hi) - 1);
    for (int32_t k = s.first; k <= last; ++k) {
      const double cover = std::min(hi, (double)k + 1) - std::max(lo, (double)k);
      s.weights.push_back(cover > 0 ? cover / scale : 0.0);
    }
  }
  return spans;
}

uint8_t Clamp8(double v) { return (uint8_t)std::clamp(v + 0.5, 0.0, 255.0); }

}  // namespace

void FitThumbnailSize(int32_t w, int32_t h, int32_t side, int32_t* outW, int32_t* outH) {
  int64_t fw = side, fh = side;
  if (w > 0 && h > 0) {
    if (w > h) fh = (int64_t)side * h / w;
    else fw = (int64_t)side * w / h;
  }
  *outW = (int32_t)std::max<int64_t>(1, fw);
  *outH = (int32_t)std::max<int64_t>(1, fh);
}

int FitResampleThumbnail(const ImageBGRA8& src, int32_t side, ImageBGRA8* out) {
  if (!out || src.IsEmpty() || side <= 0) return platform::Fail("codec", "no picture to make a thumbnail of");
  int32_t w, h;
  FitThumbnailSize(src.width, src.height, side, &w, &h);
  ImageBGRA8 fresh;
  if (!src.ResampleTo(&fresh, w, h, 2)) return platform::Fail("memory", "no memory for the thumbnail");
  Adopt(out, &fresh);
  return 1;
}

int ResampleSmooth(const ImageBGRA8& src, int32_t w, int32_t h, ImageBGRA8* out) {
  if (!out || src.IsEmpty() || w <= 0 || h <= 0) return platform::Fail("codec", "no picture to resample");
  const int32_t sw = src.width, sh = src.height;
  ImageBGRA8 fresh;
  if (!fresh.Create(w, h)) return platform::Fail("memory", "no memory for the thumbnail");
  try {
    if (w < sw && h < sh) {
      const std::vector<AreaSpan> xs = AreaSpans(w, sw), ys = AreaSpans(h, sh);
      ForEachRowBand(h, (int64_t)w * 4 + (int64_t)sw * 4 * sh / h, [&](int32_t y0, int32_t y1) {
        std::vector<double> acc((size_t)sw * 4);
        for (int32_t y = y0; y < y1; ++y) {
          std::fill(acc.begin(), acc.end(), 0.0);
          const AreaSpan& sy = ys[(size_t)y];
          for (size_t k = 0; k < sy.weights.size(); ++k) {
            const uint8_t* row = src.Row(sy.first + (int32_t)k);
            const double wy = sy.weights[k];
            for (size_t i = 0; i < acc.size(); ++i) acc[i] += wy * row[i];
          }
          uint8_t* d = fresh.Row(y);
          for (int32_t x = 0; x < w; ++x, d += 4) {
            const AreaSpan& sx = xs[(size_t)x];
            double c[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < sx.weights.size(); ++k) {
              const double* a = &acc[(size_t)(sx.first + (int32_t)k) * 4];
              for (int ch = 0; ch < 4; ++ch) c[ch] += sx.weights[k] * a[ch];
            }
            for (int ch = 0; ch < 4; ++ch) d[ch] = Clamp8(c[ch]);
          }
        }
      });
    } else {
      auto axis = [](int32_t i, int32_t outCount, int32_t srcCount, int32_t* i0, int32_t* i1, double* f) {
        double s = (i + 0.5) * srcCount / outCount - 0.5;
        s = std::clamp(s, 0.0, (double)(srcCount - 1));
        *i0 = (int32_t)s;
        *i1 = std::min(*i0 + 1, srcCount - 1);
        *f = s - *i0;
      };
      ForEachRowBand(h, (int64_t)w * 4, [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y) {
          int32_t r0, r1;
          double fy;
          axis(y, h, sh, &r0, &r1, &fy);
          const uint8_t* a = src.Row(r0);
          const uint8_t* b = src.Row(r1);
          uint8_t* d = fresh.Row(y);
          for (int32_t x = 0; x < w; ++x, d += 4) {
            int32_t c0, c1;
            double fx;
            axis(x, w, sw, &c0, &c1, &fx);
            for (int ch = 0; ch < 4; ++ch) {
              const double top = a[c0 * 4 + ch] + (a[c1 * 4 + ch] - a[c0 * 4 + ch]) * fx;
              const double bottom = b[c0 * 4 + ch] + (b[c1 * 4 + ch] - b[c0 * 4 + ch]) * fx;
              d[ch] = Clamp8(top + (bottom - top) * fy);
            }
          }
        }
      });
    }
  } catch (const std::bad_alloc&) {
    fresh.Free();
    return platform::Fail("memory", "no memory for the thumbnail");
  }
  Adopt(out, &fresh);
  return 1;
}

void FindThumbnailContent(ImageBGRA8* image) {
  if (!image || image->IsEmpty()) return;
  const int32_t w = image->width, h = image->height;
  // Content where the G byte of the first probe or the R byte of the second is not 0.
  auto shows = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return image->Pixel(x1, y1)[1] != 0 || image->Pixel(x2, y2)[2] != 0;
  };
  auto rowShows = [&](int32_t y) { return shows(w / 4, y, 3 * w / 4, y); };
  auto columnShows = [&](int32_t x) { return shows(x, h / 4, x, 3 * h / 4); };
  int32_t top = 0, bottom = h - 1, left = 0, right = w - 1;
  while (top < h / 4 && !rowShows(top)) ++top;
  while (bottom > h - h / 4 && !rowShows(bottom)) --bottom;
  while (left < w / 4 && !columnShows(left)) ++left;
  while (right > w - w / 4 && !columnShows(right)) --right;
  if (top == 0 && left == 0 && right == w - 1 && bottom == h - 1) return;
  ImageBGRA8 cut;
  if (!cut.Create(right - left + 1, bottom - top + 1)) return;
  for (int32_t y = top; y <= bottom; ++y)
    std::memcpy(cut.Row(y - top), image->Pixel(left, y), (size_t)cut.width * 4);
  Adopt(image, &cut);
}

int DecodeThumbnailFromImage(const platform::MetadataImage& image, int32_t size, ImageBGRA8* out, int32_t type,
                             uint8_t fullQuality) {
  if (!out || size <= 0) return platform::Fail("codec", "no thumbnail wanted");
  const int32_t w = image.Width(), h = image.Height();
  // Nothing GDI+-like could read: no picture to show.
  if (w <= 0 || h <= 0) return platform::Fail("codec", "picture of no size");
  if (!fullQuality && (w > kMaxCodecSide || h > kMaxCodecSide)) {
    // Too large to decode for a quick look; the full-quality pass makes the real one.
    if (!out->Create(size, size)) return platform::Fail("memory", "no memory for the thumbnail");
    std::memset(out->data, 0, out->byteSize);
    return 1;
  }
  int32_t side = size;
  bool fromExif = false;
  if (type == kImageFileJpeg && (int64_t)w * h > kLargeJpegPixels && size > kExifThumbnailSide) {
    if (image.PropertySize(platform::kPropertyThumbnailData) == 0) return -1;
    fromExif = true;
    side = kExifThumbnailSide;
  }
  ImageBGRA8 picture;
  const int ok = w >= side || h >= side ? ImageThumbnail(image, side, &picture) : DecodeWhole(image, &picture);
  if (!ok) return 0;
  if (!fromExif) {
    Adopt(out, &picture);
    return 1;
  }
  FindThumbnailContent(&picture);
  const int fitted = FitResampleThumbnail(picture, size, out);
  picture.Free();
  return fitted ? 2 : 0;
}

int DecodeJpegReduced(const char16_t* path, int32_t size, ImageBGRA8* out) {
  if (!path || !out || size <= 0) return platform::Fail("codec", "no file or no thumbnail wanted");
  platform::MetadataImage image;
  if (!image.LoadFile(path)) return 0;
  return ReducedFromImage(image, size, out);
}

int DecodeJpegThumbnailMemory(const uint8_t* bytes, uint32_t length, int32_t size, ImageBGRA8* out) {
  if (!out || size <= 0) return platform::Fail("codec", "no thumbnail wanted");
  ImageBGRA8 picture;
  if (!DecodeJpegMemory(bytes, length, &picture)) return 0;
  const int ok = FitResampleThumbnail(picture, size, out);
  picture.Free();
  return ok;
}

int DecodeThumbnailGdiplus(const char16_t* path, int32_t size, ImageBGRA8* out, int32_t type, uint8_t fullQuality) {
  if (!out || size <= 0) return platform::Fail("codec", "no thumbnail wanted");
  platform::MetadataImage image;
  if (path && *path) (void)image.LoadFile(path);  // an unreadable file shows as a picture of no size
  const int result = DecodeThumbnailFromImage(image, size, out, type, fullQuality);
  if (result == -1) return ReducedFromImage(image, size, out);
  if (result != 0) return result;
  if (type == kImageFileJpeg && !fullQuality) return platform::Fail("codec", "JPEG left to the full-quality pass");
  ImageBGRA8 picture;
  if (!LoadPhotoFile(path, &picture)) return 0;
  const int ok = FitResampleThumbnail(picture, size, out);
  picture.Free();
  return ok;
}

int DecodeThumbnail(const char16_t* path, int32_t size, ImageBGRA8* out, uint8_t fullQuality) {
  if (!out || size <= 0) return platform::Fail("codec", "no thumbnail wanted");
  const int32_t type = path ? GetImageFileType(path) : kImageFileOther;
  if (type == kImageFileTga) {
    ImageBGRA8 picture;
    if (!picture.LoadFile(path)) return 0;
    int32_t w, h;
    FitThumbnailSize(picture.width, picture.height, size, &w, &h);
    const int ok = ResampleSmooth(picture, w, h, out);
    picture.Free();
    return ok;
  }
  if (type == kImageFileRaw) {
    platform::CriticalLock lock(RawDecodeLock);
    uint32_t length = 0;
    int32_t kind = 0;
    std::unique_ptr<uint8_t[]> preview = ExtractRawThumbnail(path, &length, &kind);
    if (!preview) return platform::Fail("codec", "RAW file without a preview");
    if (kind == kRawPreviewJpeg) return DecodeJpegThumbnailMemory(preview.get(), length, size, out);
    ImageBGRA8 picture;
    if (!LoadRawBitmapPreview(preview.get(), length, &picture)) return 0;
    int32_t w, h;
    FitThumbnailSize(picture.width, picture.height, size, &w, &h);
    const int ok = ResampleSmooth(picture, w, h, out);
    picture.Free();
    return ok;
  }
  if (type == kImageFileJpeg && fullQuality) return DecodeJpegReduced(path, size, out) ? 1 : 0;
  return DecodeThumbnailGdiplus(path, size, out, type, fullQuality);
}
