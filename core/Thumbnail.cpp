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
// Brightest channel level a letterbox bar keeps after JPEG coding.
constexpr int kBarLevel = 16;

// Moves fresh into out, so that out changes only on success.
void Adopt(ImageBGRA8* out, ImageBGRA8* fresh) {
  if (out == fresh) return;
  out->Free();
  static_cast<ImageBuffer&>(*out) = static_cast<const ImageBuffer&>(*fresh);
  static_cast<ImageBuffer&>(*fresh) = ImageBuffer{};
}

// Decodes into an ImageBGRA8 of the picture's size.
class BufferSink final : public platform::CodecSink {
 public:
  explicit BufferSink(ImageBGRA8* image) : m_image(image) {}
  uint8_t* Allocate(int32_t w, int32_t h) override {
    m_image->Free();
    return m_image->Create(w, h) ? m_image->data : nullptr;
  }

 private:
  ImageBGRA8* m_image;
};

// The whole picture of a loaded file, decoded by its content without a side limit.
int DecodeWhole(const platform::MetadataImage& image, ImageBGRA8* out) {
  const std::vector<uint8_t>& bytes = image.Bytes();
  if (image.Format() < 0 || bytes.empty() || bytes.size() > 0xFFFFFFFFu) return platform::Fail("codec", "no decodable picture in the file");
  return DecodeImageMemory(bytes.data(), (uint32_t)bytes.size(), image.Format(), platform::kCodecNoSideLimit, out);
}

// Fits a picture into a square while it arrives in strips, with exactly the 2 x 2 point
// samples of ImageBGRA8::ResampleTo, so that only the result and one strip are ever held.
class ReducingSink final : public platform::CodecSink {
 public:
  explicit ReducingSink(int32_t side) : m_side(side) {}
  int32_t StripHeight() override { return kStripRows; }
  uint8_t* Allocate(int32_t w, int32_t h) override {
    FitThumbnailSize(w, h, m_side, &m_w, &m_h);
    if (!platform::TryResize(m_xs, (size_t)m_w * 2) || !platform::TryResize(m_ys, (size_t)m_h * 2) ||
        !platform::TryResize(m_sums, (size_t)m_w * m_h * 4) || !platform::TryResize(m_strip, (size_t)w * kStripRows * 4))
      return nullptr;
    for (size_t i = 0; i < m_xs.size(); ++i) m_xs[i] = (int32_t)((int64_t)i * w / (int64_t)m_xs.size());
    for (size_t i = 0; i < m_ys.size(); ++i) m_ys[i] = (int32_t)((int64_t)i * h / (int64_t)m_ys.size());
    m_srcW = w;
    return m_strip.data();
  }
  bool Strip(int32_t y0, int32_t count) override {
    for (int32_t r = 0; r < count; ++r) {
      const uint8_t* row = m_strip.data() + (size_t)r * m_srcW * 4;
      // Sample rows are in rising order; each may serve more than one output row.
      for (auto it = std::lower_bound(m_ys.begin(), m_ys.end(), y0 + r); it != m_ys.end() && *it == y0 + r; ++it) {
        uint32_t* sum = m_sums.data() + (size_t)((it - m_ys.begin()) / 2) * m_w * 4;
        for (int32_t x = 0; x < m_w; ++x, sum += 4)
          for (int a = 0; a < 2; ++a) {
            const uint8_t* p = row + (size_t)m_xs[(size_t)x * 2 + a] * 4;
            sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], sum[3] += p[3];
          }
      }
    }
    return true;
  }
  int Finish(ImageBGRA8* out) {
    ImageBGRA8 fresh;
    if (m_sums.empty() || !fresh.Create(m_w, m_h)) return platform::Fail("memory", "no memory for the thumbnail");
    for (size_t i = 0; i < m_sums.size(); ++i) fresh.data[i] = (uint8_t)(m_sums[i] / 4);
    Adopt(out, &fresh);
    return 1;
  }

 private:
  static constexpr int32_t kStripRows = 16;
  int32_t m_side;
  int32_t m_w = 0, m_h = 0, m_srcW = 0;
  std::vector<int32_t> m_xs, m_ys;
  std::vector<uint32_t> m_sums;
  std::vector<uint8_t> m_strip;
};

// The picture of a loaded file fitted to side, decoded strip by strip: memory stays near the
// thumbnail's size whatever the picture's.
int ReduceBytes(const std::vector<uint8_t>& bytes, int format, int32_t side, ImageBGRA8* out) {
  if (format < 0 || bytes.empty()) return platform::Fail("codec", "no decodable picture in the file");
  ReducingSink sink(side);
  if (!platform::CodecDecodeMemory(bytes.data(), bytes.size(), format, sink, platform::kCodecNoSideLimit)) return 0;
  return sink.Finish(out);
}

int ReduceWhole(const platform::MetadataImage& image, int32_t side, ImageBGRA8* out) {
  return ReduceBytes(image.Bytes(), image.Format(), side, out);
}

// A thumbnail of the picture fitted to side: scaled from the embedded EXIF thumbnail when
// the file has a readable one, else from the whole picture. ownShape keeps the embedded
// thumbnail's own shape (bars and all) instead of the picture's.
int ImageThumbnail(const platform::MetadataImage& image, int32_t side, ImageBGRA8* out, bool ownShape = false) {
  int32_t tw, th;
  FitThumbnailSize(image.Width(), image.Height(), side, &tw, &th);
  ImageBGRA8 source;
  platform::PropertyItem thumb;
  bool have = false;
  if (image.GetProperty(platform::kPropertyThumbnailData, &thumb) && thumb.value.size() <= 0xFFFFFFFFu)
    have = LoadImageGdiplus(nullptr, thumb.value.data(), (uint32_t)thumb.value.size(), &source) != 0;
  platform::ClearFailure();  // a damaged EXIF thumbnail is not why the thumbnail fails
  if (!have) return ReduceWhole(image, side, out);
  if (ownShape) FitThumbnailSize(source.width, source.height, side, &tw, &th);
  ImageBGRA8 fresh;
  const int ok = source.ResampleTo(&fresh, tw, th, 2);
  source.Free();
  if (!ok) return platform::Fail("memory", "no memory for the thumbnail");
  Adopt(out, &fresh);
  return 1;
}

// Cuts src to its first w x h pixels.
int CropTo(ImageBGRA8* src, int32_t w, int32_t h) {
  if (src->width == w && src->height == h) return 1;
  ImageBGRA8 cut;
  if (!cut.Create(w, h)) return platform::Fail("memory", "no memory for the reduced picture");
  for (int32_t y = 0; y < h; ++y) std::memcpy(cut.Row(y), src->Row(y), (size_t)w * 4);
  Adopt(src, &cut);
  return 1;
}

// DecodeJpegReduced over a loaded file. A picture at least 8 times the size is decoded at
// 1/8 by the decoder's DCT scaling (each pixel the mean of its 8 x 8 block, in place of
// every 8th pixel), cut to w / 8 x h / 8.
int ReducedFromImage(const platform::MetadataImage& image, int32_t size, ImageBGRA8* out) {
  const int64_t w = image.Width(), h = image.Height();
  ImageBGRA8 scratch;
  // A decode that fails half-way may already hold its picture.
  struct FreeOnExit {
    ImageBGRA8& image;
    ~FreeOnExit() { image.Free(); }
  } freeScratch{scratch};
  if (w != 0 && h != 0 && w < 8 * (int64_t)size && h < 8 * (int64_t)size) {
    if (!DecodeWhole(image, &scratch)) return 0;
  } else {
    const std::vector<uint8_t>& bytes = image.Bytes();
    BufferSink sink(&scratch);
    if (bytes.empty() ||
        !platform::CodecDecodeJpegScaled(bytes.data(), bytes.size(), 8, sink, platform::kCodecNoSideLimit))
      return 0;
    if (!CropTo(&scratch, std::max<int32_t>(1, (int32_t)(w / 8)), std::max<int32_t>(1, (int32_t)(h / 8)))) return 0;
  }
  return FitResampleThumbnail(scratch, size, out);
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

void FindThumbnailContent(ImageBGRA8* image, int32_t fullWidth, int32_t fullHeight) {
  if (!image || image->IsEmpty()) return;
  const int32_t w = image->width, h = image->height;
  // JPEG leaves bars a few levels above 0; no channel of a bar pixel goes past this.
  auto dark = [&](int32_t x, int32_t y) {
    const uint8_t* p = image->Pixel(x, y);
    return p[0] <= kBarLevel && p[1] <= kBarLevel && p[2] <= kBarLevel;
  };
  auto rowIsBar = [&](int32_t y) {
    for (int32_t x = 0; x < w; ++x)
      if (!dark(x, y)) return false;
    return true;
  };
  int32_t top = 0, bottom = 0, left = 0, right = 0;  // bar rows and columns found per side
  // Columns are judged on the rows between the bars.
  auto columnIsBar = [&](int32_t x) {
    for (int32_t y = top; y < h - bottom; ++y)
      if (!dark(x, y)) return false;
    return true;
  };
  // Rows 0 .. h / 4 - 1 may go from the top, rows above h - h / 4 from the bottom.
  while (top < h / 4 && rowIsBar(top)) ++top;
  while (bottom < h / 4 - 1 && rowIsBar(h - 1 - bottom)) ++bottom;
  while (left < w / 4 && columnIsBar(left)) ++left;
  while (right < w / 4 - 1 && columnIsBar(w - 1 - right)) ++right;
  if (fullWidth > 0 && fullHeight > 0) {
    // The picture's own shape says how many rows or columns are bars: cut exactly that many
    // once the bars found make up at least half of it, the row or column in doubt (JPEG
    // blurs the edge of a bar) going to the side where it is the darker.
    auto level = [&](bool rows, int32_t i) {
      int64_t sum = 0;
      const int32_t n = rows ? w : h;
      for (int32_t k = 0; k < n; ++k) {
        const uint8_t* p = rows ? image->Pixel(k, i) : image->Pixel(i, k);
        sum += std::max({p[0], p[1], p[2]});
      }
      return sum;
    };
    auto share = [&](bool rows, int32_t expected, int32_t* a, int32_t* b) {
      const int32_t n = rows ? h : w;
      if (expected <= 0 || (*a + *b) * 2 < expected) {
        if (*a + *b > std::max(0, expected)) *a = *b = 0;  // more than the shape explains
        return;
      }
      while (*a + *b < expected) {
        if (level(rows, *a) <= level(rows, n - 1 - *b)) ++*a;
        else ++*b;
      }
      while (*a + *b > expected) {
        if (*a > 0 && (*b == 0 || level(rows, *a - 1) >= level(rows, n - *b))) --*a;
        else --*b;
      }
    };
    const int64_t fw = fullWidth, fh = fullHeight;
    const int32_t contentH = (int32_t)((w * fh + fw / 2) / fw), contentW = (int32_t)((h * fw + fh / 2) / fh);
    int32_t rows = std::max(0, h - contentH), columns = std::max(0, w - contentW);
    if (rows > 0) columns = 0;
    share(true, std::min(rows, h / 2), &top, &bottom);
    share(false, std::min(columns, w / 2), &left, &right);
  }
  if (top + bottom == 0 && left + right == 0) return;
  ImageBGRA8 cut;
  if (!cut.Create(w - left - right, h - top - bottom)) return;
  for (int32_t y = 0; y < cut.height; ++y)
    std::memcpy(cut.Row(y), image->Pixel(left, top + y), (size_t)cut.width * 4);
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
  // Bars are found on the embedded thumbnail's own shape, then cut to the picture's.
  const int ok = w >= side || h >= side ? ImageThumbnail(image, side, &picture, fromExif) : DecodeWhole(image, &picture);
  if (!ok) return 0;
  if (!fromExif) {
    Adopt(out, &picture);
    return 1;
  }
  FindThumbnailContent(&picture, w, h);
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
  if (type == kImageFileTga || type == kImageFilePcx) {
    // No signature to tell them by: the name gives the format.
    std::vector<uint8_t> bytes;
    if (!platform::ReadWholeFile(path, bytes, platform::kCodecMaxFileBytes)) return 0;
    return ReduceBytes(bytes, type == kImageFileTga ? platform::kCodecTga : platform::kCodecPcx, size, out);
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
