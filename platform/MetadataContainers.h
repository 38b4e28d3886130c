// Where the EXIF block sits in JPEG and PNG files, and how to put a new one in its place
// while every other byte of the file stays as it is. Behind platform/Metadata.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform::metadata {

constexpr size_t kNone = (size_t)-1;

// The segments of a JPEG file up to its first scan.
struct JpegLayout {
  bool sound = false;        // SOI, well-formed segments and a scan were found
  int32_t width = 0;         // from the first SOFn
  int32_t height = 0;
  size_t exifStart = kNone;  // the first APP1 "Exif\0\0" segment: offset of its marker
  size_t exifEnd = 0;        // one past the segment
  size_t tiffStart = 0;      // its TIFF block, after the six signature bytes
  size_t insertAt = 2;       // where a new EXIF segment goes: after SOI and leading APP0s
};
JpegLayout ParseJpeg(const uint8_t* data, size_t size);

// The file with |tiff| as its EXIF block (none when tiffSize is 0). 0 when the block does not
// fit one segment or the layout is not sound.
int RebuildJpeg(const uint8_t* data, size_t size, const JpegLayout& layout, const uint8_t* tiff,
                size_t tiffSize, std::vector<uint8_t>* out);

// The chunks of a PNG file.
struct PngLayout {
  bool sound = false;        // signature, IHDR first, IDAT, IEND, every chunk inside the file
  int32_t width = 0;
  int32_t height = 0;
  size_t exifData = kNone;   // payload of the first eXIf chunk
  size_t exifSize = 0;
  bool legacyExif = false;   // an EXIF profile in a text chunk ("Raw profile type exif"/"APP1")
  size_t firstIdat = kNone;  // offset of the first IDAT chunk
};
PngLayout ParsePng(const uint8_t* data, size_t size);

// The file without its eXIf and EXIF text chunks, and with |tiff| in one eXIf chunk before
// the first IDAT (none when tiffSize is 0). 0 when the layout is not sound.
int RebuildPng(const uint8_t* data, size_t size, const PngLayout& layout, const uint8_t* tiff, size_t tiffSize,
               std::vector<uint8_t>* out);

// What an information read of a TIFF file needs, read where it lies: the entries of IFD0
// and of its Exif and GPS directories with their values (in the file's byte order), in file
// order with a directory's entries where its pointer stands; without the pixel layout arrays
// (strip and tile offsets and counts), the containers of other metadata kinds (XMP, IPTC,
// Photoshop resources, ICC profile, sub-images, interoperability) and any value of |maxValue|
// bytes or more. A large file's items then cost a few kilobytes read, not a parse of the
// whole file. |read| fills |n| bytes from file offset |at|, false past the end or on an
// error. False (the caller reads the file whole) for BigTIFF, a second image directory, a
// maker note (its offsets may point anywhere in the file), entries out of order, repeated,
// empty or of a type outside TIFF's, text without its closing NUL, a damaged directory, or
// no width and height in IFD0: what a full reader would treat in its own way.
struct TiffInfoEntry {
  uint8_t ifd = 0;  // 0 IFD0, 1 Exif, 2 GPS
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> value;
};
struct TiffInfo {
  bool littleEndian = true;
  int64_t width = 0;
  int64_t height = 0;
  std::vector<TiffInfoEntry> entries;
};
bool ReadTiffInfo(const std::function<bool(uint64_t at, size_t n, uint8_t* to)>& read, uint64_t fileSize,
                  size_t maxValue, TiffInfo* out);
}  // namespace platform::metadata
