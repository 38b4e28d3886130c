// Picture files with EXIF for the photo-information and thumbnail tests: pictures written by
// the codecs, EXIF added through Exiv2 the way a camera or another program leaves it.
#pragma once
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "core/ImageBuffer.h"
#include "core/ImageCodec.h"
#include "platform/Codec.h"
#include "platform/File.h"
#include "platform/Metadata.h"
#include "platform/Text.h"

namespace exiftest {

struct TestDir {
  std::string path;
  TestDir() {
    char tmpl[] = "/tmp/qvexif.XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~TestDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::u16string operator/(const std::u16string& name) const { return platform::FromUtf8(path) + u"/" + name; }
};

// Colour ramps, so that decoded pictures can be told apart.
inline ImageBGRA8 Ramp(int w, int h, uint8_t blue = 40) {
  ImageBGRA8 p;
  p.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = p.Pixel(x, y);
      q[0] = blue;
      q[1] = (uint8_t)(60 + y * 150 / h);
      q[2] = (uint8_t)(60 + x * 150 / w);
      q[3] = 255;
    }
  return p;
}

inline std::vector<uint8_t> Encode(const ImageBGRA8& p, int format, int quality = 90) {
  platform::CodecEncodeOptions o;
  o.jpegQuality = quality;
  std::vector<uint8_t> out;
  (void)EncodeImageMemory(p, format, o, &out);
  return out;
}

inline std::vector<uint8_t> EncodeRamp(int w, int h, int format) {
  ImageBGRA8 p = Ramp(w, h);
  std::vector<uint8_t> out = Encode(p, format);
  p.Free();
  return out;
}

// EXIF added through the library, as another program would leave it.
inline std::vector<uint8_t> WithExif(const std::vector<uint8_t>& file, const std::function<void(Exiv2::ExifData&)>& fill) {
  platform::PrepareMetadataLibrary();
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(file.data(), (long)file.size());
  image->readMetadata();
  fill(image->exifData());
  image->writeMetadata();
  Exiv2::BasicIo& io = image->io();
  io.open();
  std::vector<uint8_t> out((size_t)io.size());
  io.read(out.data(), io.size());
  io.close();
  return out;
}

inline Exiv2::ExifData ReadExif(const std::u16string& path) {
  std::vector<uint8_t> bytes;
  (void)platform::ReadWholeFile(path, bytes, 1 << 28);
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(bytes.data(), (long)bytes.size());
  image->readMetadata();
  return image->exifData();
}

inline void AddBytes(Exiv2::ExifData& e, const char* key, const std::vector<uint8_t>& bytes) {
  Exiv2::DataValue v(bytes.data(), (long)bytes.size());
  e.add(Exiv2::ExifKey(key), &v);
}

inline bool Write(const std::u16string& path, const std::vector<uint8_t>& bytes) {
  return platform::ReplaceFileAtomic(path, bytes.data(), bytes.size()) == 1;
}

inline std::vector<uint8_t> Read(const std::u16string& path) {
  std::vector<uint8_t> bytes;
  (void)platform::ReadWholeFile(path, bytes, 1 << 28);
  return bytes;
}

// A JPEG's segments after its APP1 EXIF one and every other segment: all bytes but the
// APP1 segments, so that pictures can be compared byte for byte around EXIF edits.
inline std::vector<uint8_t> JpegWithoutApp1(const std::vector<uint8_t>& f) {
  std::vector<uint8_t> out;
  if (f.size() < 4) return out;
  out.insert(out.end(), f.begin(), f.begin() + 2);
  size_t pos = 2;
  while (pos + 4 <= f.size() && f[pos] == 0xFF) {
    const uint8_t m = f[pos + 1];
    const size_t len = (size_t)(f[pos + 2] << 8 | f[pos + 3]);
    if (m == 0xDA) break;
    if (m != 0xE1) out.insert(out.end(), f.begin() + pos, f.begin() + pos + 2 + len);
    pos += 2 + len;
  }
  out.insert(out.end(), f.begin() + pos, f.end());
  return out;
}

inline std::vector<uint8_t> Le32s(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> v;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) v.push_back((uint8_t)(w >> (8 * i)));
  return v;
}

}  // namespace exiftest
