/*
 * Loads, saves and converts ImageBGRA8 pictures on top of the platform codec calls. The decoder is
 * picked either from the file name's extension or from the bytes themselves, depending on the
 * entry point. Loads decode into a private picture that is handed to the caller's picture as the
 * last step, so a failed load leaves the earlier picture in place. Saves give the codec a view of
 * the pixels instead of a copy. The HSL conversions at the end work in place and share one hue
 * scale, so they have to be changed together.
 */
#include "core/ImageCodec.h"

#include "core/RawDecode.h"

#include <algorithm>
#include <cstring>

#include "platform/File.h"
#include "platform/Parallel.h"

namespace {

struct Extension {
  // Lower case and without the dot: SameIgnoringCase folds only the path's letters, so an
  // upper-case entry here would never match.
  const char* text;
  int32_t code;
};

constexpr Extension kFileTypes[] = {
    {"jpg", kImageFileJpeg}, {"jpeg", kImageFileJpeg}, {"bmp", kImageFileBmp}, {"gif", kImageFileGif},
    {"png", kImageFilePng},  {"tif", kImageFileTiff},  {"tiff", kImageFileTiff}, {"tga", kImageFileTga},
    {"pcx", kImageFilePcx},  {"raw", kImageFileRaw},   {"rw1", kImageFileRaw},  {"nef", kImageFileRaw},
    {"nrw", kImageFileRaw},  {"cr2", kImageFileRaw},   {"crw", kImageFileRaw},  {"orf", kImageFileRaw},
    {"mrw", kImageFileRaw},  {"pef", kImageFileRaw},   {"ptx", kImageFileRaw},  {"dcr", kImageFileRaw},
    {"erf", kImageFileRaw},  {"dng", kImageFileRaw},   {"srf", kImageFileRaw},  {"sr2", kImageFileRaw},
    {"arw", kImageFileRaw},  {"raf", kImageFileRaw},   {"rw2", kImageFileRaw},  {"bay", kImageFileRaw},
    {"srw", kImageFileRaw},
};

// Holds no RAW extensions, so GetCxImageType gives -1 for them and ImageBGRA8::LoadFile refuses
// RAW names. Every extension here is also in kFileTypes, but the codes of the two tables are not
// interchangeable.
constexpr Extension kCodecIds[] = {
    {"bmp", platform::kCodecBmp}, {"gif", platform::kCodecGif},   {"jpg", platform::kCodecJpeg},
    {"jpeg", platform::kCodecJpeg}, {"png", platform::kCodecPng}, {"tif", platform::kCodecTiff},
    {"tiff", platform::kCodecTiff}, {"tga", platform::kCodecTga}, {"pcx", platform::kCodecPcx},
};

size_t Length(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool SameIgnoringCase(const char16_t* s, size_t n, const char* ext) {
  if (n != std::strlen(ext)) return false;
  for (size_t i = 0; i < n; ++i) {
    char16_t c = s[i];
    if (c >= u'A' && c <= u'Z') c = (char16_t)(c - u'A' + u'a');
    if (c != (char16_t)ext[i]) return false;
  }
  return true;
}

// The text after the last dot of the file name, looked up in a table. Paths longer than
// maxUnits are cut to end in ".." by the callers' fixed buffers, so they never match.
template <size_t N>
int32_t Classify(const char16_t* path, size_t maxUnits, const Extension (&table)[N]) {
  if (!path) return -1;
  const size_t n = Length(path);
  if (n == 0 || n > maxUnits) return -1;
  for (size_t i = n; i-- > 0;) {
    // A slash met before any dot means the file name has no extension; without this stop "a.jpg/b"
    // would be classified by its folder.
    if (path[i] == u'/') return -1;
    if (path[i] == u'.') {
      for (const Extension& e : table)
        if (SameIgnoringCase(path + i + 1, n - i - 1, e.text)) return e.code;
      return -1;
    }
  }
  return -1;
}

// The path as the operating system sees it must fit a buffer of `bytes` (with its terminator).
bool PathFits(const char16_t* path, size_t bytes) {
  // Counts the UTF-8 length: 1, 2 or 3 bytes per unit and 4 for a surrogate pair. 341 units of 3
  // bytes each make 1023, which with the terminator just fits 1024.
  if (!path || !*path) return false;
  size_t n = 0;
  for (size_t i = 0; path[i]; ++i) {
    const char16_t c = path[i];
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xD800 && c <= 0xDBFF) n += 4, ++i;
    else n += 3;
    // A high surrogate as the last unit has moved i onto the terminator; leaving here keeps the
    // loop's ++i from stepping past the end of the string.
    if (!path[i]) return false;
  }
  return n + 1 <= bytes;
}

// Picture files are read whole; their lengths must fit the u32 lengths of the memory decoders.
bool ReadFile(const char16_t* path, std::vector<uint8_t>* out) {
  if (!path || !*path) return platform::Fail("codec", "no file name");
  if (!platform::ReadWholeFile(path, *out, 0xFFFFFFFFu)) return false;
  return !out->empty() || platform::Fail("codec", "empty picture file");
}

// Moves a freshly decoded picture into out, so that out only changes on success.
void Adopt(ImageBGRA8* out, ImageBGRA8* fresh) {
  // The assignment below copies pointers, not pixels, so out's old allocation must be released
  // first and fresh emptied afterwards, leaving one owner. The two must be different pictures.
  out->Free();
  static_cast<ImageBuffer&>(*out) = static_cast<const ImageBuffer&>(*fresh);
  static_cast<ImageBuffer&>(*fresh) = ImageBuffer{};
}

int DecodeFileInto(const char16_t* path, int32_t format, int32_t maxSide, ImageBGRA8* out) {
  std::vector<uint8_t> bytes;
  if (!ReadFile(path, &bytes)) return 0;
  return DecodeImageMemory(bytes.data(), (uint32_t)bytes.size(), format, maxSide, out);
}

}  // namespace

ImageFileType GetImageFileType(const char16_t* path) { return Classify(path, 2046, kFileTypes); }

int32_t GetCxImageType(const char16_t* path) { return Classify(path, 510, kCodecIds); }

int DecodeImageMemory(const uint8_t* data, uint32_t length, int32_t format, int32_t maxSide, ImageBGRA8* out) {
  if (!data || !length || !out) return platform::Fail("codec", "no picture data");
  ImageBGRA8 fresh;
  ImageBGRA8Sink sink(&fresh);
  if (!platform::CodecDecodeMemory(data, length, format, sink, maxSide)) {
    // ImageBuffer has no destructor, so anything the sink allocated before the failure has to be
    // released by hand.
    fresh.Free();
    return 0;
  }
  Adopt(out, &fresh);
  return 1;
}

int DecodeJpegMemory(const uint8_t* data, uint32_t length, ImageBGRA8* out) {
  return DecodeImageMemory(data, length, platform::kCodecJpeg, kMaxCodecSide, out);
}

// Takes exactly one source, a path or a memory block; both or neither is refused. The format comes
// from the bytes, so the extension has no say here, and length is ignored when a path is given.
int LoadImageGdiplus(const char16_t* path, const uint8_t* data, uint32_t length, ImageBGRA8* out) {
  if (!out || (path == nullptr) == (data == nullptr)) return platform::Fail("codec", "neither a file nor data to load");
  // Declared outside the branch because data points into it until the decode is done.
  std::vector<uint8_t> bytes;
  if (path) {
    if (!ReadFile(path, &bytes)) return 0;
    data = bytes.data();
    length = (uint32_t)bytes.size();
  }
  const int format = platform::CodecDetectFormat(data, length);
  if (format < 0) return platform::Fail("codec", "unknown picture format");
  return DecodeImageMemory(data, length, format, platform::kCodecNoSideLimit, out);
}

// Expects a little-endian 16-bit width and height, then tightly packed R, G, B bytes. The length
// must match exactly: a 2 x 1 preview takes 4 + 3 * 2 = 10 bytes. The product is formed in 64 bits
// because two large sides times 3 exceed 32 bits.
int LoadRawBitmapPreview(const uint8_t* data, uint32_t length, ImageBGRA8* out) {
  if (!data || !out || length < 4) return platform::Fail("codec", "RAW preview too short");
  const uint32_t w = (uint32_t)(data[0] | (data[1] << 8)), h = (uint32_t)(data[2] | (data[3] << 8));
  if (w == 0 || h == 0 || (uint64_t)length != 4 + 3 * (uint64_t)w * h)
    return platform::Fail("codec", "RAW preview size disagrees with its data");
  ImageBGRA8 fresh;
  if (!fresh.Create((int32_t)w, (int32_t)h)) return platform::Fail("memory", "no memory for the picture", ENOMEM);
  const uint8_t* s = data + 4;
  uint8_t* d = fresh.data;
  // Neither side has row padding, so one run over w * h pixels covers the picture. The order turns
  // from R, G, B to B, G, R and alpha is set opaque.
  for (uint64_t i = 0, n = (uint64_t)w * h; i < n; ++i, s += 3, d += 4) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = 255;
  }
  Adopt(out, &fresh);
  return 1;
}

int LoadPhotoFile(const char16_t* path, ImageBGRA8* out) {
  switch (GetImageFileType(path)) {
    case kImageFileJpeg:
      // The content decoder and the format-id decoder are one here, so a JPEG that fails
      // here would fail ImageBGRA8::LoadFile as well.
      return LoadImageGdiplus(path, nullptr, 0, out);
    // The lock lives until the end of this block, so the preview is both extracted and decoded
    // under it.
    case kImageFileRaw: {
      // RAW photos open here through their embedded preview; the full decode is the document's.
      platform::CriticalLock lock(RawDecodeLock);
      uint32_t length = 0;
      int32_t kind = 0;
      const std::unique_ptr<uint8_t[]> preview = ExtractRawThumbnail(path, &length, &kind);
      if (!preview || !out) return platform::Fail("codec", "RAW file without a usable preview");
      return kind == kRawPreviewJpeg ? LoadImageGdiplus(nullptr, preview.get(), length, out)
                                     : LoadRawBitmapPreview(preview.get(), length, out);
    }
    // Unrecognised names (-1) land here too, and LoadFile refuses them because its own table knows
    // no further extensions.
    default:
      return out ? out->LoadFile(path) : platform::Fail("codec", "no picture to load into");
  }
}

// Two limits apply to the name: 1024 bytes here and 510 units in GetCxImageType. A 600-letter
// ASCII path passes the first and fails the second. The extension alone decides the decoder.
int ImageBGRA8::LoadFile(const char16_t* path) {
  if (!PathFits(path, 1024)) return platform::Fail("codec", "file name missing or too long");
  const int32_t format = GetCxImageType(path);
  if (format < 0) return platform::Fail("codec", "not a picture file name");
  return DecodeFileInto(path, format, kMaxCodecSide, this);
}

// The result borrows the image's pixels, so the image must stay alive and unchanged while it is in
// use. An empty image gives a default CodecPixels.
platform::CodecPixels ToCodecPixels(const ImageBGRA8& image) {
  platform::CodecPixels px;
  if (image.IsEmpty()) return px;
  px.data = image.data;
  px.width = image.width;
  px.height = image.height;
  px.stride = (size_t)image.width * ImageBGRA8::kPixelSize;
  return px;
}

int EncodeImageMemory(const ImageBGRA8& image, int32_t format, const platform::CodecEncodeOptions& options,
                      std::vector<uint8_t>* out) {
  if (image.IsEmpty() || !out) return platform::Fail("codec", "no picture to encode");
  return platform::CodecEncodeMemory(ToCodecPixels(image), format, options, out);
}

int ImageBGRA8::SaveFile(const char16_t* path, int withAlpha) {
  if (!PathFits(path, 512) || IsEmpty()) return platform::Fail("codec", "no picture or no usable file name");
  const int32_t format = GetCxImageType(path);
  if (format < 0) return platform::Fail("codec", "not a picture file name");
  platform::CodecEncodeOptions options;
  options.withAlpha = withAlpha != 0;
  return platform::CodecEncodeFile(ToCodecPixels(*this), format, options, path);
}

// A quality above 100 switches chroma subsampling off and keeps the remainder: 195 means 95
// without subsampling, 200 leaves 0 and so becomes 100. Values still below 2 are raised to 2.
int SaveJpegFile(const char16_t* path, const ImageBGRA8& picture, int32_t quality, const uint32_t* table) {
  if (picture.IsEmpty() || GetImageFileType(path) != kImageFileJpeg)
    return platform::Fail("codec", "no picture or not a JPEG file name");
  platform::CodecEncodeOptions options;
  if (quality > 100) {
    options.jpegSubsample = false;
    quality %= 100;
  }
  if (quality == 0) quality = 100;
  if (quality < 2) quality = 2;
  options.jpegQuality = quality;
  // A table whose first entry is 0 counts as no table.
  options.jpegLumaTable = table && table[0] != 0 ? table : nullptr;
  if (!PathFits(path, 1024)) return platform::Fail("codec", "file name too long");
  return platform::CodecEncodeFile(ToCodecPixels(picture), platform::kCodecJpeg, options, path);
}

// Returns the position in kEncoders, not the format code, so reordering the table changes the
// results. The match is exact and case-sensitive, and formatId is written only when one is found.
int GetEncoderClsid(const char16_t* mimeType, int32_t* formatId) {
  struct Encoder {
    const char* mime;
    int32_t format;
  };
  static const Encoder kEncoders[] = {
      {"image/bmp", platform::kCodecBmp},   {"image/jpeg", platform::kCodecJpeg},
      {"image/gif", platform::kCodecGif},   {"image/tiff", platform::kCodecTiff},
      {"image/png", platform::kCodecPng},
  };
  if (!mimeType) return -1;
  for (int i = 0; i < (int)(sizeof kEncoders / sizeof kEncoders[0]); ++i) {
    const char* m = kEncoders[i].mime;
    size_t k = 0;
    while (m[k] && mimeType[k] == (char16_t)m[k]) ++k;
    if (!m[k] && !mimeType[k]) {
      if (formatId) *formatId = kEncoders[i].format;
      return i;
    }
  }
  return -1;
}

int CopyFileBytes(const char16_t* source, const char16_t* destination) {
  platform::File in, out;
  if (!in.Open(source, platform::File::ModeRead)) return 0;
  // Opened after the source, so a source that cannot be opened leaves the destination untouched.
  if (!out.Open(destination, platform::File::ModeCreateTruncate)) return 0;
  uint8_t block[4096];
  for (;;) {
    const size_t n = in.Read(block, sizeof block);
    if (n == 0) break;
    out.Write(block, n);
  }
  out.Close();
  return 1;
}

int RotateJpegLossless(const char16_t* path, int32_t kind) {
  if (kind < 1 || kind > 3) return platform::Fail("codec", "bad rotation request");
  std::vector<uint8_t> original, rotated;
  if (!ReadFile(path, &original)) return 0;
  if (platform::CodecDetectFormat(original.data(), original.size()) != platform::kCodecJpeg)
    return platform::Fail("codec", "not a JPEG file");
  if (!platform::JpegRotateLossless(original.data(), original.size(), kind, &rotated)) return 0;
  // Viewers would otherwise turn the already rotated picture once more.
  if (!platform::JpegRemoveOrientation(&rotated)) return 0;
  // The file is replaced only after both steps succeeded in memory; any earlier failure leaves it
  // as it was.
  return platform::ReplaceFileAtomic(path, rotated.data(), rotated.size());
}

// Rewrites each pixel as L, S, H in the B, G, R bytes and leaves alpha alone. count is in pixels,
// not bytes. Pure red becomes L 128, S 255, H 0.
void ConvertBGRA8ToHSL(uint8_t* pixels, uint32_t count) {
  if (!pixels) return;
  auto convert = [pixels](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      uint8_t* p = pixels + i * 4;
      const int b = p[0], g = p[1], r = p[2];
      const int max = r > g ? (r > b ? r : b) : (g > b ? g : b);
      const int min = r < g ? (r < b ? r : b) : (g < b ? g : b);
      const int l = ((max + min) * 255 + 255) / 510;
      int s = 0, h = 170;
      // Also keeps the divisions valid: with max and min different, neither d, max + min nor 510 -
      // max - min can be 0. Greys keep S 0 and a hue that the way back ignores.
      if (max != min) {
        const int d = max - min;
        s = l <= 127 ? (d * 255 + (max + min) / 2) / (max + min)
                     : (d * 255 + (510 - max - min) / 2) / (510 - max - min);
        // Each value is the channel's distance from the maximum, rounded onto 0..42. For R 255, G
        // 128, B 0 they are 0, 21 and 42, giving hue 42 - 21 = 21.
        const int rd = ((max - r) * 42 + d / 2) / d;
        const int gd = ((max - g) * 42 + d / 2) / d;
        const int bd = ((max - b) * 42 + d / 2) / d;
        if (r == max) h = bd - gd;
        else if (g == max) h = 85 + rd - bd;
        else h = 170 + gd - rd;
        // R 255, G 0, B 128 gives 21 - 42 = -21, stored as 235.
        h &= 255;  // modulo 256, negative values included
      }
      p[0] = (uint8_t)l;
      p[1] = (uint8_t)s;
      p[2] = (uint8_t)h;
    }
  };
  constexpr size_t kGrain = 1 << 16;
  // Pixels are independent of each other, so splitting the range cannot change the result; below
  // 131072 pixels the work stays on the calling thread.
  if (count < 2 * kGrain) {
    convert(0, count);
    return;
  }
  platform::ParallelFor(0, (int64_t)count, (int64_t)kGrain,
                        [&](int64_t b, int64_t e) { convert((size_t)b, (size_t)e); });
}

void ConvertHSLToBGRA8(uint8_t* pixels, uint32_t count) {
  if (!pixels) return;
  // The forward conversion puts red at 0 (256 on the way down), green at 85 and blue at 170, and
  // moves 42 hue steps from a primary to its neighbouring secondary; the inverse walks the same
  // steps back, so that colours return within the rounding of both ways.
  auto convert = [pixels](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      uint8_t* p = pixels + i * 4;
      const int l = p[0], s = p[1], h = p[2];
      if (s == 0) {
        p[0] = p[1] = p[2] = (uint8_t)l;
        continue;
      }
      // m2 is the level of the strongest channel and m1 that of the weakest, placed so that the
      // two add up to 2 * l.
      const int m2 = l <= 127 ? (l * (255 + s) + 127) / 255 : l + s - (l * s + 127) / 255;
      const int m1 = 2 * l - m2;
      // Rises from m1 at 0 steps to m2 at 42, rounded. The clamp matters for hue 213 alone, where
      // 256 - h is 43.
      auto ramp = [&](int steps) { return m1 + ((m2 - m1) * std::clamp(steps, 0, 42) + 21) / 42; };
      int r, g, b;
      if (h <= 42) {
        r = m2, g = ramp(h), b = m1;
      } else if (h < 128) {
        g = m2;
        r = h <= 85 ? ramp(85 - h) : m1;
        b = h > 85 ? ramp(h - 85) : m1;
      } else if (h <= 212) {
        b = m2;
        g = h <= 170 ? ramp(170 - h) : m1;
        r = h > 170 ? ramp(h - 170) : m1;
      } else {
        // Hues on the way down to red: L 128, S 255, H 235 gives m2 255, m1 1 and ramp(21) = 128,
        // so R 255, G 0, B 128 returns with G 1.
        r = m2, g = m1, b = ramp(256 - h);
      }
      p[0] = (uint8_t)std::clamp(b, 0, 255);
      p[1] = (uint8_t)std::clamp(g, 0, 255);
      p[2] = (uint8_t)std::clamp(r, 0, 255);
    }
  };
  constexpr size_t kGrain = 1 << 16;
  if (count < 2 * kGrain) {
    convert(0, count);
    return;
  }
  platform::ParallelFor(0, (int64_t)count, (int64_t)kGrain,
                        [&](int64_t b, int64_t e) { convert((size_t)b, (size_t)e); });
}
