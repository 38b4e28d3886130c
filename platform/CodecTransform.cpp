// Lossless JPEG rotation (TurboJPEG) and removal of the EXIF Orientation tag (Exiv2).
#include <mutex>

#include <exiv2/exiv2.hpp>
#include <turbojpeg.h>

#include "platform/Codec.h"

namespace platform {
namespace {

// Exiv2 logs to stderr by default, and its XMP toolkit must be set up once before threads use it.
void PrepareExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
  });
}

}  // namespace

int JpegRotateLossless(const uint8_t* data, size_t size, int kind, std::vector<uint8_t>* out) {
  static const int ops[4] = {0, TJXOP_ROT90, TJXOP_ROT180, TJXOP_ROT270};
  if (!data || size < 4 || kind < 1 || kind > 3 || !out) return 0;
  tjhandle handle = tjInitTransform();
  if (!handle) return 0;
  tjtransform xf{};
  xf.op = ops[kind];
  // Only rotations that move every block; edge blocks that would not fit make it fail.
  xf.options = TJXOPT_PERFECT;
  unsigned char* result = nullptr;
  unsigned long resultSize = 0;
  // A damaged file is refused rather than rotated into a file with damage of its own.
  int rc = tjTransform(handle, data, (unsigned long)size, 1, &result, &resultSize, &xf,
                       TJFLAG_STOPONWARNING);
  int ok = 0;
  if (rc == 0 && result && resultSize) {
    try {
      out->assign(result, result + resultSize);
      ok = 1;
    } catch (...) {
      ok = 0;
    }
  }
  tjFree(result);
  tjDestroy(handle);
  return ok;
}

int JpegRemoveOrientation(std::vector<uint8_t>* jpeg) {
  if (!jpeg || jpeg->empty()) return 0;
  PrepareExiv2();
  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(jpeg->data(), (long)jpeg->size());
    if (!image.get() || image->imageType() != Exiv2::ImageType::jpeg) return 0;
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end()) return 1;
    exif.erase(it);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0) return 0;
    const long n = (long)io.size();
    std::vector<uint8_t> bytes((size_t)n);
    const long got = io.read(bytes.data(), n);
    io.close();
    if (got != n || n <= 0) return 0;
    jpeg->swap(bytes);
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace platform
