// The property-item view over Exiv2's EXIF model. JPEG and PNG files are taken apart here
// (platform/MetadataContainers.h) so that only their EXIF block changes; TIFF files, whose
// EXIF is the file's own structure, are rewritten by Exiv2, which copies the pixel data.
#include "platform/Metadata.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include <sys/mman.h>

#include <exiv2/exiv2.hpp>

#include "platform/Codec.h"
#include "platform/CodecFormats.h"
#include "platform/File.h"
#include "platform/MetadataContainers.h"

namespace platform {
namespace {

// Tags of the Exif IFD (Exif 2.32). Every other id above the GPS range is written to IFD0.
constexpr uint16_t kExifIfdTags[] = {
    0x829A, 0x829D, 0x8822, 0x8824, 0x8827, 0x8828, 0x8830, 0x8831, 0x8832, 0x8833, 0x8834, 0x8835,
    0x9000, 0x9003, 0x9004, 0x9010, 0x9011, 0x9012, 0x9101, 0x9102, 0x9201, 0x9202, 0x9203, 0x9204,
    0x9205, 0x9206, 0x9207, 0x9208, 0x9209, 0x920A, 0x9214, 0x927C, 0x9286, 0x9290, 0x9291, 0x9292,
    0x9400, 0x9401, 0x9402, 0x9403, 0x9404, 0x9405, 0xA000, 0xA001, 0xA002, 0xA003, 0xA004, 0xA20B,
    0xA20C, 0xA20E, 0xA20F, 0xA210, 0xA214, 0xA215, 0xA217, 0xA300, 0xA301, 0xA302, 0xA401, 0xA402,
    0xA403, 0xA404, 0xA405, 0xA406, 0xA407, 0xA408, 0xA409, 0xA40A, 0xA40B, 0xA40C, 0xA420, 0xA430,
    0xA431, 0xA432, 0xA433, 0xA434, 0xA435, 0xA460, 0xA461, 0xA462, 0xA500,
};

// Structure, not values: directory pointers, and the containers of other metadata kinds
// (XMP, IPTC, Photoshop resources, ICC profile), which are kept as they are.
bool IsHiddenTag(uint16_t tag) {
  switch (tag) {
    case 0x8769: case 0x8825: case 0xA005: case 0x014A:
    case 0x02BC: case 0x83BB: case 0x8649: case 0x8773:
      return true;
    default:
      return false;
  }
}

// IFD0 tags that lay out a TIFF's own pixel data. In JPEG and PNG files the codec's data is
// the picture, so such tags (items copied from a TIFF) would describe nothing there.
bool IsPixelLayoutTag(uint16_t tag) {
  switch (tag) {
    case 0x100: case 0x101: case 0x102: case 0x103: case 0x106: case 0x111: case 0x115: case 0x116:
    case 0x117: case 0x11C: case 0x13D: case 0x140: case 0x142: case 0x143: case 0x144: case 0x145:
    case 0x152: case 0x153: case 0x201: case 0x202:
      return true;
    default:
      return false;
  }
}

bool IsExifIfdTag(uint32_t id) {
  return std::binary_search(std::begin(kExifIfdTags), std::end(kExifIfdTags), (uint16_t)id);
}

MetadataIfd IfdOfGroup(const std::string& group) {
  if (group == "Image") return MetadataIfd::Image;
  if (group == "Photo") return MetadataIfd::Exif;
  if (group == "GPSInfo") return MetadataIfd::Gps;
  if (group == "Thumbnail") return MetadataIfd::Thumbnail;
  return MetadataIfd::None;
}

const char* GroupOf(MetadataIfd ifd) {
  switch (ifd) {
    case MetadataIfd::Image: return "Image";
    case MetadataIfd::Exif: return "Photo";
    case MetadataIfd::Gps: return "GPSInfo";
    case MetadataIfd::Thumbnail: return "Thumbnail";
    default: return nullptr;
  }
}

int64_t IdOfDatum(const Exiv2::Exifdatum& d) {
  return MetadataIdOf(IfdOfGroup(d.groupName()), d.tag());
}

uint32_t UnitSize(uint16_t type) {
  switch (type) {
    case kPropertyByte: case kPropertyAscii: case kPropertySByte: case kPropertyUndefined: return 1;
    case kPropertyShort: case kPropertySShort: return 2;
    case kPropertyLong: case kPropertySLong: case kPropertyFloat: return 4;
    case kPropertyRational: case kPropertySRational: case kPropertyDouble: return 8;
    default: return 0;
  }
}

// The file's type as an item type; the library's own kinds (comments, IFD links) are plain.
uint16_t ItemType(Exiv2::TypeId t) {
  if (t == Exiv2::tiffIfd) return kPropertyLong;
  if (t >= Exiv2::unsignedByte && t <= Exiv2::tiffDouble) return (uint16_t)t;
  return kPropertyUndefined;
}

bool FitsInt32(size_t n) { return n <= 0x7FFFFFFFu; }

}  // namespace

void PrepareMetadataLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
  });
}

MetadataIfd MetadataIfdOf(uint32_t id) {
  if (id <= kPropertyGpsLast) return MetadataIfd::Gps;
  if (id == kPropertyThumbnailData) return MetadataIfd::Thumbnail;
  if (id > 0xFFFF || id == kPropertyThumbnailOffset || id == kPropertyThumbnailLength || IsHiddenTag((uint16_t)id))
    return MetadataIfd::None;
  return IsExifIfdTag(id) ? MetadataIfd::Exif : MetadataIfd::Image;
}

int64_t MetadataIdOf(MetadataIfd ifd, uint16_t tag) {
  switch (ifd) {
    case MetadataIfd::Gps:
      return tag <= kPropertyGpsLast ? tag : -1;
    case MetadataIfd::Image:
    case MetadataIfd::Exif:
      return tag <= kPropertyGpsLast || IsHiddenTag(tag) ? -1 : tag;
    case MetadataIfd::Thumbnail:
      return tag == kPropertyThumbnailOffset || tag == kPropertyThumbnailLength ? tag : -1;
    default:
      return -1;
  }
}

struct MetadataImage::State {
  std::vector<uint8_t> bytes;
  int format = -1;
  int32_t width = 0, height = 0;
  bool carries = false;  // JPEG, PNG or TIFF whose EXIF could be read
  bool partial = false;  // read for its information only
  Exiv2::ExifData exif;
  // Items of a TIFF read for its information, in place of exif: by directory, in file order.
  std::vector<std::pair<MetadataIfd, PropertyItem>> infoItems;
  bool useInfoItems = false;
  Exiv2::ByteOrder order = Exiv2::littleEndian;
  metadata::JpegLayout jpeg;
  metadata::PngLayout png;
  int status = kMetadataOk;

  void Reset() {
    bytes.clear();
    format = -1;
    width = height = 0;
    carries = false;
    partial = false;
    exif.clear();
    infoItems.clear();
    useInfoItems = false;
    order = Exiv2::littleEndian;
    jpeg = {};
    png = {};
    status = kMetadataOk;
  }

  void Parse() { Parse(bytes.data(), bytes.size()); }
  // Parses d, which may be the whole file while bytes holds only its head.
  void Parse(const uint8_t* d, size_t n);
  void ReadSizeByDecoder(const uint8_t* d, size_t n);
  void TakeTiffInfo(metadata::TiffInfo& info);
  Exiv2::ExifData::iterator Find(uint32_t id);
  bool HasThumbnail() const {
    for (const auto& d : exif)
      if (d.groupName() == "Thumbnail") return true;
    return false;
  }
  int Fail(int s, std::string why) {
    status = s;
    return platform::Fail("exif", std::move(why));
  }
};

namespace {

// The text of the exception being handled, for the log.
std::string CaughtText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unexpected exception";
  }
}

// The chunks of a PNG head up to its first IDAT, closed by an empty IDAT and IEND so that
// it still reads as a PNG file. False when the head does not reach an IDAT.
bool CutPngBeforePixels(std::vector<uint8_t>& bytes) {
  size_t pos = 8;
  const size_t n = bytes.size();
  while (pos + 8 <= n) {
    const uint8_t* c = bytes.data() + pos;
    const uint64_t len = ((uint64_t)c[0] << 24) | ((uint64_t)c[1] << 16) | ((uint64_t)c[2] << 8) | c[3];
    if (std::memcmp(c + 4, "IDAT", 4) == 0) {
      static const uint8_t kTail[] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E,
                                      0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
      bytes.resize(pos);
      bytes.insert(bytes.end(), std::begin(kTail), std::end(kTail));
      return true;
    }
    pos += 12 + len;
  }
  return false;
}

// A file mapped read-only: the TIFF reader touches only the pages its directories lie on,
// where a copy would read every pixel.
struct MappedFile {
  void* data = MAP_FAILED;
  size_t size = 0;
  MappedFile(int fd, size_t n) : size(n) {
    if (n) data = mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ~MappedFile() {
    if (data != MAP_FAILED) munmap(data, size);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const uint8_t* Bytes() const { return data == MAP_FAILED ? nullptr : (const uint8_t*)data; }
};

}  // namespace

void MetadataImage::State::ReadSizeByDecoder(const uint8_t* d, size_t n) {
  // The header tells the size; an unreadable one leaves 0 x 0.
  if (!CodecReadSize(d, n, format, &width, &height)) {
    width = height = 0;
    ClearFailure();
  }
}

void MetadataImage::State::TakeTiffInfo(metadata::TiffInfo& info) {
  format = kCodecTiff;
  if (codecs::SizeAllowed(info.width, info.height, kCodecNoSideLimit)) {
    width = (int32_t)info.width;
    height = (int32_t)info.height;
  }
  order = info.littleEndian ? Exiv2::littleEndian : Exiv2::bigEndian;
  for (metadata::TiffInfoEntry& e : info.entries) {
    const MetadataIfd ifd = e.ifd == 0 ? MetadataIfd::Image : e.ifd == 1 ? MetadataIfd::Exif : MetadataIfd::Gps;
    const int64_t id = MetadataIdOf(ifd, e.tag);
    if (id < 0) continue;
    PropertyItem item;
    item.id = (uint32_t)id;
    item.type = e.type;
    item.count = e.count;
    item.value = std::move(e.value);
    // Values as little-endian units; bytes, text and undefined data (comments too) stay.
    const uint32_t unit = UnitSize(e.type);
    const uint32_t swap = e.type == kPropertyRational || e.type == kPropertySRational ? 4 : unit;
    if (!info.littleEndian && swap > 1)
      for (size_t k = 0; k + swap <= item.value.size(); k += swap) std::reverse(item.value.begin() + k, item.value.begin() + k + swap);
    infoItems.emplace_back(ifd, std::move(item));
  }
  useInfoItems = true;
  carries = true;
}

void MetadataImage::State::Parse(const uint8_t* d, size_t n) {
  format = CodecDetectFormat(d, n);
  try {
    switch (format) {
      case kCodecJpeg:
        jpeg = metadata::ParseJpeg(d, n);
        width = jpeg.width;
        height = jpeg.height;
        if (jpeg.exifStart != metadata::kNone) {
          const size_t size = jpeg.exifEnd - jpeg.tiffStart;
          order = Exiv2::ExifParser::decode(exif, d + jpeg.tiffStart, (uint32_t)size);
          if (order == Exiv2::invalidByteOrder) order = Exiv2::littleEndian;
        }
        carries = true;
        break;
      case kCodecPng:
        png = metadata::ParsePng(d, n);
        width = png.width;
        height = png.height;
        if (png.exifData != metadata::kNone) {
          order = Exiv2::ExifParser::decode(exif, d + png.exifData, (uint32_t)png.exifSize);
          if (order == Exiv2::invalidByteOrder) order = Exiv2::littleEndian;
        } else if (png.legacyExif && FitsInt32(n)) {
          auto image = Exiv2::ImageFactory::open(d, (long)n);
          if (image.get()) {
            image->readMetadata();
            exif = image->exifData();
            order = image->byteOrder() == Exiv2::invalidByteOrder ? Exiv2::littleEndian : image->byteOrder();
          }
        }
        carries = true;
        break;
      case kCodecTiff:
        if (FitsInt32(n)) {
          auto image = Exiv2::ImageFactory::open(d, (long)n);
          if (image.get() && image->imageType() == Exiv2::ImageType::tiff) {
            image->readMetadata();
            exif = image->exifData();
            order = image->byteOrder() == Exiv2::invalidByteOrder ? Exiv2::littleEndian : image->byteOrder();
            carries = true;
          }
        }
        ReadSizeByDecoder(d, n);
        break;
      case kCodecBmp:
      case kCodecGif:
        ReadSizeByDecoder(d, n);
        break;
      default:
        break;
    }
  } catch (...) {
    // A damaged EXIF block: the picture has no items and cannot take new ones.
    exif.clear();
    carries = false;
  }
}

MetadataImage::MetadataImage() : m_state(new State) { PrepareMetadataLibrary(); }
MetadataImage::~MetadataImage() = default;

int MetadataImage::LoadFile(std::u16string_view path) {
  m_state->Reset();
  if (path.empty() || !ReadWholeFile(path, m_state->bytes, kCodecMaxFileBytes)) {
    if (path.empty()) Fail("exif", "no file name");
    m_state->Reset();
    return 0;
  }
  m_state->Parse();
  return 1;
}

int MetadataImage::LoadFileInfo(std::u16string_view path) {
  State& s = *m_state;
  s.Reset();
  if (path.empty()) return Fail("exif", "no file name");
  constexpr size_t kHead = (size_t)64 << 10;
  constexpr size_t kTiffHead = 4096;
  File file;
  if (!file.Open(path, File::ModeRead)) return Fail("file", "file cannot be opened", file.LastError());
  try {
    const uint64_t length = file.Length();
    if (length > kCodecMaxFileBytes) return Fail("file", "file too large");
    // Grows the bytes read so far to want bytes, or to the end of the file.
    auto readTo = [&](uint64_t want) {
      const size_t target = (size_t)std::min<uint64_t>(want, length);
      const size_t have = s.bytes.size();
      if (target <= have) return true;
      if (!TryResize(s.bytes, target)) return false;
      s.bytes.resize(have + file.Read(s.bytes.data() + have, target - have));
      return true;
    };
    // A TIFF's directories are read where they lie: its head is needed only to know it.
    if (!readTo(kTiffHead)) return 0;
    int format = CodecDetectFormat(s.bytes.data(), s.bytes.size());
    if (format != kCodecTiff) {
      if (!readTo(kHead)) return 0;
      format = CodecDetectFormat(s.bytes.data(), s.bytes.size());
    }
    if (format == kCodecTiff && s.bytes.size() < length) {
      // Directories may lie anywhere in the file: copy them out with their values, or parse
      // the file mapped; keep only the head.
      metadata::TiffInfo info;
      // A directory's values mostly lie around it: one read of the area serves them all.
      std::vector<uint8_t> area;
      uint64_t areaAt = 0;
      const auto read = [&](uint64_t at, size_t n, uint8_t* to) {
        if (at + n <= s.bytes.size()) {
          std::memcpy(to, s.bytes.data() + at, n);
          return true;
        }
        try {
          if (at < areaAt || at + n > areaAt + area.size()) {
            constexpr uint64_t kArea = 16384;
            areaAt = at > kArea / 2 ? at - kArea / 2 : 0;
            const uint64_t end = std::min<uint64_t>(length, std::max<uint64_t>(areaAt + kArea, at + n));
            area.resize((size_t)(end - areaAt));
            file.Seek((int64_t)areaAt);
            file.ReadExact(area.data(), area.size());
          }
          std::memcpy(to, area.data() + (at - areaAt), n);
          return true;
        } catch (const FileError&) {
          area.clear();
          return false;
        }
      };
      if (metadata::ReadTiffInfo(read, length, kMetadataInfoValueLimit, &info)) {
        s.partial = true;
        s.TakeTiffInfo(info);
        return 1;
      }
      const MappedFile map(file.Descriptor(), (size_t)length);
      if (map.Bytes()) {
        s.partial = true;
        s.Parse(map.Bytes(), map.size);
        return 1;
      }
      if (!readTo(length)) return 0;
    } else if (format == kCodecJpeg) {
      while (!metadata::ParseJpeg(s.bytes.data(), s.bytes.size()).sound && s.bytes.size() < length)
        if (!readTo((uint64_t)s.bytes.size() * 4)) return 0;
    } else if (format == kCodecPng) {
      std::vector<uint8_t> head;
      bool cut = false;
      while (s.bytes.size() < length) {
        if (!TryRun([&] { head = s.bytes; })) return 0;
        if ((cut = CutPngBeforePixels(head))) break;
        if (!readTo((uint64_t)s.bytes.size() * 4)) return 0;
      }
      if (cut) {
        s.bytes.swap(head);
        s.partial = true;
      }
    }
    if (s.bytes.size() < length) s.partial = true;
    s.Parse();
    if (s.partial && s.format >= 0 && (s.width <= 0 || s.height <= 0)) {
      // The head did not tell; the whole file may.
      s.Reset();
      file.Seek(0);
      if (!readTo(length)) return 0;
      s.Parse();
    }
  } catch (const FileError& e) {
    s.Reset();
    return Fail("file", e.what(), e.code());
  }
  return 1;
}

int MetadataImage::LoadMemory(const uint8_t* data, size_t size) {
  m_state->Reset();
  if (!data && size) return Fail("exif", "no data");
  if (!TryRun([&] { m_state->bytes.assign(data, data + size); })) {
    m_state->Reset();
    return 0;
  }
  m_state->Parse();
  return 1;
}

int MetadataImage::Format() const { return m_state->format; }
int32_t MetadataImage::Width() const { return m_state->width > 0 && m_state->height > 0 ? m_state->width : 0; }
int32_t MetadataImage::Height() const { return m_state->width > 0 && m_state->height > 0 ? m_state->height : 0; }
const std::vector<uint8_t>& MetadataImage::Bytes() const { return m_state->bytes; }
int MetadataImage::CanCarryItems() const { return m_state->carries ? 1 : 0; }
int MetadataImage::LastStatus() const { return m_state->status; }

Exiv2::ExifData::iterator MetadataImage::State::Find(uint32_t id) {
  const char* preferred = GroupOf(id == kPropertyThumbnailOffset || id == kPropertyThumbnailLength
                                      ? MetadataIfd::Thumbnail
                                      : MetadataIfdOf(id));
  auto found = exif.end();
  for (auto it = exif.begin(); it != exif.end(); ++it) {
    // The tag number first: the group's name is built as a string.
    if (it->tag() != (uint16_t)id || IdOfDatum(*it) != (int64_t)id) continue;
    if (preferred && it->groupName() == preferred) return it;
    if (found == exif.end()) found = it;
  }
  return found;
}

std::vector<uint32_t> MetadataImage::PropertyIds() const {
  std::vector<uint32_t> ids, thumbnail;
  try {
    for (const auto& [ifd, item] : m_state->infoItems)
      if (std::find(ids.begin(), ids.end(), item.id) == ids.end()) ids.push_back(item.id);
    for (const auto& d : m_state->exif) {
      const int64_t id = IdOfDatum(d);
      if (id < 0) continue;
      auto& list = d.groupName() == "Thumbnail" ? thumbnail : ids;
      if (std::find(list.begin(), list.end(), (uint32_t)id) == list.end()) list.push_back((uint32_t)id);
    }
    if (PropertySize(kPropertyThumbnailData)) thumbnail.push_back(kPropertyThumbnailData);
    ids.insert(ids.end(), thumbnail.begin(), thumbnail.end());
  } catch (...) {
    ids.clear();
  }
  return ids;
}

uint32_t MetadataImage::PropertySize(uint32_t id) const {
  PropertyItem item;
  return GetProperty(id, &item) ? (uint32_t)item.value.size() : 0;
}

int MetadataImage::GetProperty(uint32_t id, PropertyItem* out) const {
  if (!out) return Fail("exif", "no output");
  try {
    if (id == kPropertyThumbnailData) {
      if (!m_state->HasThumbnail()) return Fail("exif", "no EXIF thumbnail");
      Exiv2::ExifThumbC thumb(m_state->exif);
      Exiv2::DataBuf buf = thumb.copy();
      if (!buf.pData_ || buf.size_ <= 0) return Fail("exif", "EXIF thumbnail unreadable");
      out->id = id;
      out->type = kPropertyByte;
      out->count = (uint32_t)buf.size_;
      out->value.assign(buf.pData_, buf.pData_ + buf.size_);
      return 1;
    }
    if (m_state->useInfoItems) {
      const PropertyItem* found = nullptr;
      for (const auto& [ifd, item] : m_state->infoItems) {
        if (item.id != id) continue;
        if (ifd == MetadataIfdOf(id)) {
          found = &item;
          break;
        }
        if (!found) found = &item;
      }
      if (!found) return Fail("exif", "no such EXIF item");
      *out = *found;
      return 1;
    }
    auto it = m_state->Find(id);
    if (it == m_state->exif.end()) return Fail("exif", "no such EXIF item");
    const Exiv2::Value& v = it->value();
    const long size = v.size();
    if (size < 0) return Fail("exif", "EXIF item of no size");
    out->id = id;
    out->type = ItemType(v.typeId());
    out->value.assign((size_t)size, 0);
    // Comments convert their text to the requested order; the file's own order keeps the bytes.
    const Exiv2::ByteOrder order = v.typeId() == Exiv2::comment ? m_state->order : Exiv2::littleEndian;
    if (size) v.copy(out->value.data(), order);
    const uint32_t unit = UnitSize(out->type);
    out->count = unit ? (uint32_t)((size_t)size / unit) : (uint32_t)size;
    return 1;
  } catch (...) {
    return Fail("exif", "EXIF item unreadable: " + CaughtText());
  }
}

int MetadataImage::SetProperty(uint32_t id, uint16_t type, const void* value, uint32_t length) {
  State& s = *m_state;
  if (!s.carries) return s.Fail(kMetadataUnsupported, "this file type carries no EXIF items");
  const MetadataIfd ifd = MetadataIfdOf(id);
  if (ifd == MetadataIfd::None || !value || length == 0) return s.Fail(kMetadataInvalid, "bad EXIF item");
  try {
    const auto* bytes = static_cast<const uint8_t*>(value);
    if (ifd == MetadataIfd::Thumbnail) {
      if (length < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return s.Fail(kMetadataInvalid, "EXIF thumbnail is not JPEG data");
      Exiv2::ExifThumb thumb(s.exif);
      thumb.setJpegThumbnail(bytes, (long)length);
      s.status = kMetadataOk;
      return 1;
    }
    const uint32_t unit = UnitSize(type);
    if (!unit || length % unit != 0 || length > 0x7FFFFFFFu) return s.Fail(kMetadataInvalid, "EXIF item length disagrees with its type");
    auto v = Exiv2::Value::create((Exiv2::TypeId)type);
    if (!v.get() || v->read(bytes, (long)length, Exiv2::littleEndian) != 0) return s.Fail(kMetadataInvalid, "EXIF item value unreadable");
    // One item per id: copies in the other directory go, and a replaced maker note takes its
    // decoded entries with it, or the old entries would be written back in its place.
    for (auto it = s.exif.begin(); it != s.exif.end();) {
      const bool makerPart = id == 0x927C && Exiv2::ExifTags::isMakerGroup(it->groupName());
      it = IdOfDatum(*it) == (int64_t)id || makerPart ? s.exif.erase(it) : std::next(it);
    }
    s.exif.add(Exiv2::ExifKey((uint16_t)id, GroupOf(ifd)), v.get());
    s.status = kMetadataOk;
    return 1;
  } catch (...) {
    return s.Fail(kMetadataFailed, "EXIF item not set: " + CaughtText());
  }
}

int MetadataImage::RemoveProperty(uint32_t id) {
  State& s = *m_state;
  try {
    if (id == kPropertyThumbnailData || id == kPropertyThumbnailOffset || id == kPropertyThumbnailLength) {
      if (!s.HasThumbnail()) return s.Fail(kMetadataNotFound, "no EXIF thumbnail");
      Exiv2::ExifThumb(s.exif).erase();
      s.status = kMetadataOk;
      return 1;
    }
    bool removed = false;
    for (auto it = s.exif.begin(); it != s.exif.end();) {
      const bool makerPart = id == 0x927C && Exiv2::ExifTags::isMakerGroup(it->groupName());
      if (IdOfDatum(*it) == (int64_t)id || makerPart) {
        removed = removed || !makerPart;
        it = s.exif.erase(it);
      } else {
        ++it;
      }
    }
    if (!removed) return s.Fail(kMetadataNotFound, "no such EXIF item");
    s.status = kMetadataOk;
    return 1;
  } catch (...) {
    return s.Fail(kMetadataFailed, "EXIF item not removed: " + CaughtText());
  }
}

int MetadataImage::SaveToMemory(std::vector<uint8_t>* out) {
  State& s = *m_state;
  if (!out) return s.Fail(kMetadataInvalid, "no output");
  if (s.partial) return s.Fail(kMetadataUnsupported, "file read for its information only");
  if (!s.carries) return s.Fail(kMetadataUnsupported, "this file type carries no EXIF items");
  try {
    const uint8_t* d = s.bytes.data();
    const size_t n = s.bytes.size();
    if (s.format == kCodecJpeg || s.format == kCodecPng) {
      Exiv2::ExifData exif = s.exif;
      for (auto it = exif.begin(); it != exif.end();)
        it = it->groupName() == "Image" && IsPixelLayoutTag(it->tag()) ? exif.erase(it) : std::next(it);
      Exiv2::Blob blob;
      if (!exif.empty()) {
        if (s.format == kCodecJpeg && s.jpeg.exifStart != metadata::kNone) {
          // The old block is updated in place when it can be, else rebuilt.
          const size_t size = s.jpeg.exifEnd - s.jpeg.tiffStart;
          std::vector<uint8_t> old(d + s.jpeg.tiffStart, d + s.jpeg.exifEnd);
          if (Exiv2::ExifParser::encode(blob, old.data(), (uint32_t)size, s.order, exif) ==
              Exiv2::wmNonIntrusive)
            blob.assign(old.begin(), old.end());
        } else {
          Exiv2::ExifParser::encode(blob, s.order, exif);
        }
        if (blob.empty()) return s.Fail(kMetadataFailed, "EXIF block could not be encoded");
      }
      const int ok = s.format == kCodecJpeg
                         ? metadata::RebuildJpeg(d, n, s.jpeg, blob.data(), blob.size(), out)
                         : metadata::RebuildPng(d, n, s.png, blob.data(), blob.size(), out);
      if (!ok) {
        s.status = kMetadataFailed;  // the rebuild has recorded why
        return 0;
      }
      s.status = kMetadataOk;
      return 1;
    }
    if (s.format == kCodecTiff) {
      // The library copies the bytes before it writes, so the loaded ones stay as they were.
      auto image = Exiv2::ImageFactory::open(d, (long)n);
      if (!image.get()) return s.Fail(kMetadataFailed, "TIFF file unreadable");
      image->readMetadata();
      image->setExifData(s.exif);
      image->writeMetadata();
      Exiv2::BasicIo& io = image->io();
      if (io.open() != 0) return s.Fail(kMetadataFailed, "rewritten TIFF unreadable");
      const long size = io.size();
      std::vector<uint8_t> result(size > 0 ? (size_t)size : 0);
      const long got = size > 0 ? io.read(result.data(), size) : 0;
      io.close();
      if (size <= 0 || got != size) return s.Fail(kMetadataFailed, "rewritten TIFF cut short");
      out->swap(result);
      s.status = kMetadataOk;
      return 1;
    }
    return s.Fail(kMetadataUnsupported, "this file type carries no EXIF items");
  } catch (...) {
    return s.Fail(kMetadataFailed, "EXIF block not written: " + CaughtText());
  }
}

int MetadataImage::SaveFile(std::u16string_view path) {
  std::vector<uint8_t> bytes;
  if (!SaveToMemory(&bytes)) return 0;
  if (!ReplaceFileAtomic(path, bytes.data(), bytes.size())) {
    m_state->status = kMetadataFailed;  // the file layer has recorded why
    return 0;
  }
  return 1;
}

}  // namespace platform
