// Lossless JPEG rotation (TurboJPEG) and removal of the EXIF Orientation tag (Exiv2).
#include <mutex>
#include <string>

#include <exiv2/exiv2.hpp>
#include <turbojpeg.h>

#include "platform/Codec.h"
#include "platform/Failure.h"
#include "platform/Metadata.h"

namespace platform {

// Refuses a kind outside 1 to 3 before it is used as an index: 1 turns by 90 degrees clockwise, 2
// by 180, 3 by 270, and slot 0 of the table only keeps the numbers aligned. *out is assigned only
// after a successful transform.
int JpegRotateLossless(const uint8_t* data, size_t size, int kind, std::vector<uint8_t>* out) {
  static const int kRotateOps[4] = {0, TJXOP_ROT90, TJXOP_ROT180, TJXOP_ROT270};
  if (!data || size < 4 || kind < 1 || kind > 3 || !out) return Fail("codec", "bad rotation request");
  tjhandle handle = tjInitTransform();
  if (!handle) return Fail("codec", "JPEG transformer could not start");
  tjtransform xf{};
  xf.op = kRotateOps[kind];
  // Only rotations that move every block; edge blocks that would not fit make it fail.
  xf.options = TJXOPT_PERFECT;
  // A null pointer with size 0 makes TurboJPEG allocate the result itself, so it must be released
  // with tjFree.
  unsigned char* result = nullptr;
  unsigned long resultSize = 0;
  // A damaged file is refused rather than rotated into a file with damage of its own.
  int rc = tjTransform(handle, data, (unsigned long)size, 1, &result, &resultSize, &xf,
                       TJFLAG_STOPONWARNING);
  int ok = 0;
  // The copy may run out of memory; TryRun catches that, so the two releases below still happen.
  if (rc == 0 && result && resultSize)
    ok = TryRun([&] { out->assign(result, result + resultSize); }, "codec") ? 1 : 0;
  else
    Fail("codec", std::string("lossless rotation refused: ") + tjGetErrorStr2(handle));
  tjFree(result);
  tjDestroy(handle);
  return ok;
}

// Returns 1 both when the tag was removed and when there was none. On failure *jpeg keeps its old
// bytes.
int JpegRemoveOrientation(std::vector<uint8_t>* jpeg) {
  if (!jpeg || jpeg->empty()) return Fail("exif", "no JPEG data");
  PrepareMetadataLibrary();
  try {
    auto image = Exiv2::ImageFactory::open(jpeg->data(), (long)jpeg->size());
    if (!image.get() || image->imageType() != Exiv2::ImageType::jpeg) return Fail("exif", "not a JPEG file");
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end()) return 1;
    exif.erase(it);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // Opening the memory stream again puts its position back at the start, so the read below
    // covers the whole rewritten file.
    if (io.open() != 0) return Fail("exif", "rewritten JPEG unreadable");
    const long n = (long)io.size();
    std::vector<uint8_t> bytes((size_t)n);
    const long got = io.read(bytes.data(), n);
    io.close();
    if (got != n || n <= 0) return Fail("exif", "rewritten JPEG cut short");
    // Swapped in only after the full length was read, so no partial file reaches the caller.
    jpeg->swap(bytes);
    return 1;
  } catch (const std::exception& e) {
    return Fail("exif", std::string("EXIF rewrite failed: ") + e.what());
  } catch (...) {
    return Fail("exif", "EXIF rewrite failed");
  }
}

}  // namespace platform
