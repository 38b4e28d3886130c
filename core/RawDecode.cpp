#include "core/RawDecode.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "core/ImageCodec.h"
#include "platform/Codec.h"
#include "platform/Parallel.h"
#include "platform/RawSession.h"
#include "platform/Text.h"

platform::CriticalSection RawDecodeLock;

namespace {

// The narrow path handed to the library must fit this buffer, terminator included.
constexpr size_t kPathBytes = 1024;

constexpr const char* kRawExtensions[] = {".nef", ".cr2", ".crw", ".orf", ".mrw", ".raf", ".pef", ".dcr",
                                          ".srf", ".erf", ".dng", ".raw", ".arw", ".rw2", ".srw"};

// Pictures this large are copied in parallel bands.
constexpr int64_t kParallelPixels = 1 << 16;
constexpr int kTile = 64;

struct Oriented {
  int width, height;  // upright size
};

Oriented UprightSize(int width, int height, int flip) {
  return (flip & 4) ? Oriented{height, width} : Oriented{width, height};
}

// Calls copy(uprightIndex, sourceIndex) for every pixel of a width x height picture turned
// upright by flip. Rotated copies read the source in tiles so that both sides stay in cache.
template <class Copy>
void ForEachUpright(int width, int height, int flip, const Copy& copy) {
  flip &= 7;
  const Oriented up = UprightSize(width, height, flip);
  auto source = [&](int row, int col) -> int64_t {
    if (flip & 4) std::swap(row, col);
    if (flip & 2) row = height - 1 - row;
    if (flip & 1) col = width - 1 - col;
    return (int64_t)row * width + col;
  };
  const int64_t step = up.width > 1 ? source(0, 1) - source(0, 0) : 0;
  auto band = [&](int row0, int row1) {
    for (int col0 = 0; col0 < up.width; col0 += kTile) {
      const int col1 = std::min(up.width, col0 + kTile);
      for (int row = row0; row < row1; ++row) {
        size_t d = (size_t)row * up.width + col0;
        int64_t s = source(row, col0);
        for (int col = col0; col < col1; ++col, ++d, s += step) copy(d, (size_t)s);
      }
    }
  };
  if ((int64_t)width * height >= kParallelPixels) {
    platform::ParallelFor(0, up.height, kTile, [&](int64_t r0, int64_t r1) { band((int)r0, (int)r1); });
  } else {
    band(0, up.height);
  }
}

// Hands a freshly made picture over to the caller's record.
void Adopt(ImageBGRA16* out, ImageBGRA16* fresh) {
  out->Free();
  static_cast<ImageBuffer&>(*out) = static_cast<const ImageBuffer&>(*fresh);
  static_cast<ImageBuffer&>(*fresh) = ImageBuffer{};
}

struct FreeOnExit {
  ImageBuffer* image;
  ~FreeOnExit() { image->Free(); }
};

// Opens one library session for one call, after checking the name and the size before the
// library sees the file. develop: set the output parameters of a full decode. 1 opened, 0
// refused or failed.
int OpenRaw(platform::RawSession& raw, const char16_t* path, bool develop) {
  if (!path) return 0;
  const std::string narrow = platform::ToSystemPath(path);
  if (narrow.size() >= kPathBytes || !IsRawFileName(narrow.c_str())) return 0;
  // The library's size argument only picks its reading strategy, so the limit is ours.
  struct stat st;
  if (::stat(narrow.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size > kRawMaxFileBytes)
    return 0;
  platform::RawDevelopOptions options;
  options.highlight = 0;               // clip
  options.autoWhiteBalance = false;
  options.cameraWhiteBalance = true;   // as shot
  options.outputColor = 2;             // Adobe RGB (1998)
  options.quality = 3;                 // AHD
  return raw.Open(narrow, kRawMaxFileBytes, develop ? &options : nullptr);
}

std::unique_ptr<uint8_t[]> NewBlock(size_t n) { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]); }

// A bitmap preview block of the upright picture; pixel(i) gives the R, G, B of source pixel i.
template <class Pixel>
std::unique_ptr<uint8_t[]> MakeBitmapBlock(int width, int height, int flip, const Pixel& pixel, uint32_t* length) {
  const Oriented up = UprightSize(width, height, flip);
  if (up.width <= 0 || up.height <= 0 || up.width > 0xFFFF || up.height > 0xFFFF) return nullptr;
  const uint64_t bytes = 4 + 3 * (uint64_t)up.width * up.height;
  if (bytes > UINT32_MAX) return nullptr;
  auto block = NewBlock((size_t)bytes);
  if (!block) return nullptr;
  uint8_t* b = block.get();
  b[0] = (uint8_t)up.width;
  b[1] = (uint8_t)(up.width >> 8);
  b[2] = (uint8_t)up.height;
  b[3] = (uint8_t)(up.height >> 8);
  uint8_t* rgb = b + 4;
  ForEachUpright(width, height, flip, [&](size_t d, size_t s) { pixel(s, rgb + d * 3); });
  *length = (uint32_t)bytes;
  return block;
}

std::unique_ptr<uint8_t[]> CopyBlock(const uint8_t* data, uint32_t n, uint32_t* length) {
  auto block = NewBlock(n);
  if (!block) return nullptr;
  std::memcpy(block.get(), data, n);
  *length = n;
  return block;
}

// A JPEG preview turned upright: losslessly when the picture is whole blocks in the rotated
// direction, else decoded into a bitmap preview; as it is when neither works.
std::unique_ptr<uint8_t[]> UprightJpeg(const uint8_t* data, uint32_t n, int flip, uint32_t* length, int32_t* kind) {
  *kind = kRawPreviewJpeg;
  if (flip == 0) return CopyBlock(data, n, length);
  const int rotation = flip == 6 ? 1 : flip == 3 ? 2 : flip == 5 ? 3 : 0;
  if (rotation) {
    std::vector<uint8_t> rotated;
    if (platform::JpegRotateLossless(data, n, rotation, &rotated) && rotated.size() <= UINT32_MAX)
      return CopyBlock(rotated.data(), (uint32_t)rotated.size(), length);
  }
  ImageBGRA8 picture;
  if (DecodeJpegMemory(data, n, &picture)) {
    FreeOnExit release{&picture};
    const uint8_t* px = picture.data;
    auto block = MakeBitmapBlock(picture.width, picture.height, flip,
                                 [px](size_t s, uint8_t* rgb) {
                                   rgb[0] = px[s * 4 + 2];
                                   rgb[1] = px[s * 4 + 1];
                                   rgb[2] = px[s * 4];
                                 },
                                 length);
    if (block) {
      *kind = kRawPreviewBitmap;
      return block;
    }
  }
  return CopyBlock(data, n, length);
}

uint32_t TenThousandths(double v) {
  const double x = std::trunc(v * 10000.0 + 0.5);
  if (!(x > 0)) return 0;
  return x >= 4294967295.0 ? UINT32_MAX : (uint32_t)x;
}

// Rounds half away from zero, so that -0.33 and 0.33 give the same magnitude.
int32_t SignedTenThousandths(double v) {
  const double a = std::trunc(std::fabs(v) * 10000.0 + 0.5);
  if (!(a > 0)) return 0;
  const double m = std::min(a, 2147483647.0);
  return v < 0 ? -(int32_t)m : (int32_t)m;
}

// Each byte up to the first zero becomes one unit.
std::u16string Widen(const std::string& bytes) {
  std::u16string out;
  for (size_t i = 0; i < bytes.size() && i < 1023 && bytes[i] != 0; ++i) out.push_back((char16_t)(uint8_t)bytes[i]);
  return out;
}

// ASCII only, whatever the process locale says about case.
bool SameAsciiIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return *a == *b;
}

}  // namespace

int IsRawFileName(const char* path) {
  if (!path) return 0;
  const char* dot = std::strrchr(path, '.');
  if (!dot) return 0;
  for (const char* ext : kRawExtensions) {
    if (SameAsciiIgnoringCase(dot, ext)) return 1;
  }
  return 0;
}

int CopyRawPixels(const uint16_t (*image)[4], int width, int height, int flip, ImageBGRA16* out) {
  if (!image || !out || width <= 0 || height <= 0) return 0;
  try {
    const Oriented up = UprightSize(width, height, flip & 7);
    ImageBGRA16 fresh;
    FreeOnExit release{&fresh};
    if (!fresh.Create(up.width, up.height)) return 0;
    uint16_t* dst = fresh.Pixels();
    ForEachUpright(width, height, flip, [dst, image](size_t d, size_t s) {
      uint16_t* p = dst + d * 4;
      p[0] = image[s][2];
      p[1] = image[s][1];
      p[2] = image[s][0];
      p[3] = 0xFFFF;
    });
    Adopt(out, &fresh);
    return 1;
  } catch (...) {
    return 0;
  }
}

int DecodeRawFile(const char16_t* path, ImageBGRA16* out) {
  if (!out) return 0;
  try {
    platform::RawSession raw;
    if (!OpenRaw(raw, path, true)) return 0;
    if (!raw.Unpack() || !raw.Process()) return 0;
    const uint16_t(*image)[4] = raw.ProcessedImage();
    const platform::RawSizes s = raw.Sizes();
    // The processed picture can differ in size from the sensor (shrinking, unrotated Fuji
    // layouts, stretched pixels), so only the processed size describes the image array.
    if (!image || s.iwidth == 0 || s.iheight == 0) return 0;
    return CopyRawPixels(image, s.iwidth, s.iheight, s.flip, out);
  } catch (...) {
    return 0;
  }
}

std::unique_ptr<uint8_t[]> ExtractRawThumbnail(const char16_t* path, uint32_t* length, int32_t* kind) {
  uint32_t len = 0;
  int32_t k = kRawPreviewOther;
  std::unique_ptr<uint8_t[]> block;
  try {
    platform::RawSession raw;
    if (!OpenRaw(raw, path, false) || !raw.UnpackThumbnail()) return nullptr;
    const platform::RawThumbnail t = raw.Thumbnail();
    const int flip = raw.Sizes().flip & 7;
    if (!t.data || t.length == 0) return nullptr;
    const uint8_t* bytes = t.data;
    switch (t.format) {
      case platform::RawThumbnailFormat::kJpeg:
        block = UprightJpeg(bytes, t.length, flip, &len, &k);
        break;
      case platform::RawThumbnailFormat::kBitmap: {
        const int colors = t.colors;
        if ((colors != 1 && colors != 3) || (uint64_t)t.length < (uint64_t)t.width * t.height * colors)
          return nullptr;
        k = kRawPreviewBitmap;
        block = MakeBitmapBlock(t.width, t.height, flip,
                                [bytes, colors](size_t s, uint8_t* rgb) {
                                  const uint8_t* p = bytes + s * colors;
                                  rgb[0] = p[0];
                                  rgb[1] = p[colors == 3 ? 1 : 0];
                                  rgb[2] = p[colors == 3 ? 2 : 0];
                                },
                                &len);
        break;
      }
      default:
        block = CopyBlock(bytes, t.length, &len);
        break;
    }
  } catch (...) {
    return nullptr;
  }
  if (!block) return nullptr;
  if (length) *length = len;
  if (kind) *kind = k;
  return block;
}

int ReadRawInfo(const char16_t* path, ImageInfo* info) {
  if (!info) return 0;
  try {
    platform::RawSession raw;
    if (!OpenRaw(raw, path, false)) return 0;
    const platform::RawHeader h = raw.Header();
    const platform::RawSizes s = raw.Sizes();
    RawMetadata m;
    static_cast<platform::RawHeader&>(m) = h;
    m.width = (uint16_t)s.width;
    m.height = (uint16_t)s.height;
    m.flip = s.flip;
    ApplyRawMetadata(m, info);
    return 1;
  } catch (...) {
    return 0;
  }
}

void ApplyRawMetadata(const RawMetadata& raw, ImageInfo* info) {
  if (!info) return;
  if (!raw.make.empty() && raw.make[0] != 0) info->make = Widen(raw.make);
  if (!raw.model.empty() && raw.model[0] != 0) info->model = Widen(raw.model);
  info->flash = raw.flashUsed == 0 ? 0 : 1;
  info->exposureBias = {SignedTenThousandths(raw.canonEv), 10000};
  // 0xFFFF means "not given", so the largest speeds stop one below it.
  if (raw.isoSpeed > 0) info->iso = (uint16_t)std::min<double>(std::trunc(raw.isoSpeed), 0xFFFE);
  if (raw.shutter > 0) info->exposureTime = {TenThousandths(raw.shutter), 10000};
  if (raw.aperture > 0) info->fNumber = {TenThousandths(raw.aperture), 10000};
  if (raw.focalLength > 0) info->focalLength = {TenThousandths(raw.focalLength), 10000};
  // The decoded picture is upright, and so is the size reported for it.
  const Oriented up = UprightSize(raw.width, raw.height, raw.flip & 7);
  if (up.width != 0) info->width = (uint16_t)up.width;
  if (up.height != 0) info->height = (uint16_t)up.height;
  const uint32_t* g = raw.gpsData;
  if (g[1] != 0) {
    info->gpsLatitudeRef = (uint16_t)g[29];
    info->gpsLongitudeRef = (uint16_t)g[30];
    info->gpsAltitudeRef = (uint16_t)g[31];
    for (int i = 0; i < 3; ++i) {
      info->gpsLatitude[i] = {g[i * 2], g[i * 2 + 1]};
      info->gpsLongitude[i] = {g[6 + i * 2], g[6 + i * 2 + 1]};
    }
    info->gpsAltitude = {g[18], g[19]};
  }
  platform::CalendarTime t;
  if (RawTimestampToCalendar(raw.timestamp, &t)) {
    for (platform::CalendarTime* date : {&info->dateTaken, &info->dateDigitized}) {
      date->year = t.year;
      date->month = t.month;
      date->day = t.day;
      date->hour = t.hour;
      date->minute = t.minute;
      date->second = t.second;
    }
  }
}

int RawTimestampToCalendar(int64_t timestamp, platform::CalendarTime* out) {
  if (!out) return 0;
  struct tm tm {};
  const time_t t = (time_t)timestamp;
  if (timestamp == 0) {
    // No time in the file: the epoch itself, in no zone.
    if (!gmtime_r(&t, &tm)) return 0;
  } else {
    // The library built the value with mktime from the file's wall-clock text, so the
    // local-time reading gives that text back in any time zone.
    tzset();
    if (!localtime_r(&t, &tm)) return 0;
  }
  const int64_t year = (int64_t)tm.tm_year + 1900;
  if (year < 1 || year > 30827) return 0;
  platform::CalendarTime c;
  c.year = (uint16_t)year;
  c.month = (uint16_t)(tm.tm_mon + 1);
  c.dayOfWeek = (uint16_t)tm.tm_wday;
  c.day = (uint16_t)tm.tm_mday;
  c.hour = (uint16_t)tm.tm_hour;
  c.minute = (uint16_t)tm.tm_min;
  c.second = (uint16_t)tm.tm_sec;
  *out = c;
  return 1;
}
