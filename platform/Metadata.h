// EXIF property items of picture files: a flat list of (id, type, count, value) items read,
// set and removed on JPEG, TIFF and PNG (eXIf chunk) files, and written back without touching
// the pixel data.
//
// Flat ids: tags of IFD0 and of the Exif IFD keep their tag numbers; GPS tags n take the ids
// 0x0000..0x001F (nothing of IFD0 or the Exif IFD lives there); the embedded thumbnail is
// 0x501B (its bytes), with 0x0201/0x0202 standing for its offset and length. Values are always
// little-endian, whatever the file's byte order. Maker-note contents, the interoperability
// IFD, XMP, IPTC and ICC data are not items; they are kept as they are on writing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {

// EXIF value types.
enum PropertyType : uint16_t {
  kPropertyByte = 1,
  kPropertyAscii = 2,
  kPropertyShort = 3,
  kPropertyLong = 4,
  kPropertyRational = 5,
  kPropertySByte = 6,
  kPropertyUndefined = 7,
  kPropertySShort = 8,
  kPropertySLong = 9,
  kPropertySRational = 10,
  kPropertyFloat = 11,
  kPropertyDouble = 12,
};

constexpr uint32_t kPropertyGpsLast = 0x001F;           // GPS tag n is id n
constexpr uint32_t kPropertyThumbnailOffset = 0x0201;   // read only
constexpr uint32_t kPropertyThumbnailLength = 0x0202;   // read only
constexpr uint32_t kPropertyThumbnailData = 0x501B;

// Where a flat id lives in the file.
enum class MetadataIfd { None, Image, Exif, Gps, Thumbnail };

// The fixed mapping. MetadataIfdOf gives the directory an item with this id is written to
// (None for ids that cannot be set: the directory pointers and the thumbnail's offsets);
// MetadataIdOf gives the id of a tag found in a directory, or -1 when such a tag is no item.
MetadataIfd MetadataIfdOf(uint32_t id);
int64_t MetadataIdOf(MetadataIfd ifd, uint16_t tag);

struct PropertyItem {
  uint32_t id = 0;
  uint16_t type = 0;
  uint32_t count = 0;           // units of the type (bytes for ASCII and UNDEFINED)
  std::vector<uint8_t> value;   // little-endian
};

// The status a single failed step leaves (the operation itself goes on).
enum MetadataStatus {
  kMetadataOk = 0,
  kMetadataNotFound = 1,        // no such property
  kMetadataInvalid = 2,         // bad id, type or length for the property
  kMetadataUnsupported = 3,     // the picture cannot carry items (not JPEG, TIFF or PNG)
  kMetadataFailed = 4,          // the library refused or the result would not fit
};

// Item values an information read may leave out, in bytes and up.
constexpr size_t kMetadataInfoValueLimit = 65536;

// One picture file's bytes and its items. Not shared between threads.
class MetadataImage {
 public:
  MetadataImage();
  ~MetadataImage();
  MetadataImage(const MetadataImage&) = delete;
  MetadataImage& operator=(const MetadataImage&) = delete;

  // Reads a whole file (up to the codec layer's file limit). 1 when the bytes were read, even
  // when they hold no picture (Format() -1, no items); 0 when the file cannot be read.
  [[nodiscard]] int LoadFile(std::u16string_view path);
  // Reads only what the size and the items need: the head of a BMP, GIF or other picture,
  // a JPEG's segments up to its first scan, a PNG's chunks before its picture data (EXIF
  // placed after them is not seen); a TIFF's directories with their values (then without
  // the strip and tile arrays, other metadata containers and values of
  // kMetadataInfoValueLimit bytes or more), or, when they cannot be copied out alone, the
  // whole TIFF through a read-only mapping. The file as read cannot be saved, and Bytes()
  // holds only the part read (a TIFF's first 4 KB). 1 or 0 as LoadFile.
  [[nodiscard]] int LoadFileInfo(std::u16string_view path);
  // The same over a copy of memory bytes.
  [[nodiscard]] int LoadMemory(const uint8_t* data, size_t size);

  // platform::CodecFormat of the content (BMP, GIF, JPEG, PNG, TIFF), or -1.
  int Format() const;
  // The picture's stored size from its header; 0 when it cannot be told.
  int32_t Width() const;
  int32_t Height() const;
  // The bytes as loaded (never changed by Set or Remove); only a part after LoadFileInfo.
  const std::vector<uint8_t>& Bytes() const;
  // 1 when the EXIF block could be read (or there was none).
  int CanCarryItems() const;

  // Ids in file order, each once; the thumbnail ids last.
  std::vector<uint32_t> PropertyIds() const;
  // Value bytes of an item, 0 when absent.
  uint32_t PropertySize(uint32_t id) const;
  // 1 and the item, or 0 when absent.
  int GetProperty(uint32_t id, PropertyItem* out) const;
  // Sets (adds or replaces) an item. value holds length little-endian bytes, a whole number
  // of units of the type. The thumbnail takes JPEG data. 1, or 0 with LastStatus set.
  int SetProperty(uint32_t id, uint16_t type, const void* value, uint32_t length);
  // Removes an item; removing any of the three thumbnail ids removes the thumbnail. 1, or 0
  // with LastStatus kMetadataNotFound.
  int RemoveProperty(uint32_t id);
  int LastStatus() const;

  // The file with the current items in place of its EXIF block; every byte outside the
  // metadata (JPEG segments other than the EXIF one, PNG chunks other than EXIF ones, TIFF
  // strips and tiles) is the same as loaded. IFD0 tags that lay out a TIFF's pixel data
  // (sizes, strips, tiles, sample layout) are not written into JPEG and PNG files. 1, or 0
  // with LastStatus set.
  [[nodiscard]] int SaveToMemory(std::vector<uint8_t>* out);
  // SaveToMemory, then replaces |path| through a temporary file in its folder; the file is
  // left as it was on any failure. 1 or 0.
  [[nodiscard]] int SaveFile(std::u16string_view path);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Sets up the metadata library once per process (muted logging, its XMP toolkit). Safe to
// call from any thread; every MetadataImage calls it.
void PrepareMetadataLibrary();

}  // namespace platform
