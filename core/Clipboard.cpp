/*
 * Translates between the Windows clipboard block formats the program works with and the MIME-style
 * types offered on the system clipboard. Reading goes from the offered types through a Fetch
 * function to BuildBlock, which lays out the bytes of the requested format; writing parses a block
 * and hands text, files or a PNG to SetContent. The block makers and readers for bitmaps and file
 * lists are used in both directions, and pasting files is built on the same blocks. Functions
 * return 0 or null when nothing usable is found, except the paste, which returns -1.
 */
#include "core/Clipboard.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/ByteStream.h"
#include "core/ImageCodec.h"
#include "platform/Clipboard.h"
#include "platform/ClipboardFiles.h"
#include "platform/Codec.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "platform/Failure.h"

namespace {

// KDE's cut marker beside a text/uri-list ("1" = cut).
constexpr char kKdeCutSelection[] = "application/x-kde-cutselection";
// The old X11 text type, read here as ISO 8859-1 and therefore tried last.
constexpr char kLatin1String[] = "STRING";
constexpr char kTextPlain[] = "text/plain";
// Text longer than this is not taken from another program.
constexpr size_t kMaxTextBytes = (size_t)16 << 20;
constexpr size_t kMaxFileListBytes = (size_t)16 << 20;

// Size of a picture as a bitmap block; 0 when it does not fit a u32.
uint32_t DibSize(int64_t width, int64_t height, uint32_t header) {
  // A side of 0 also arrives here when no picture size could be read, so it must give 0 and not
  // the bare header size. A 100 x 50 picture with a 40-byte header gives 20,040.
  if (width <= 0 || height <= 0) return 0;
  const uint64_t bytes = (uint64_t)width * (uint64_t)height * 4 + header;
  return bytes > std::numeric_limits<uint32_t>::max() ? 0 : (uint32_t)bytes;
}

// Learns a picture's size from the decoder without taking its pixels: it notes both sides and
// returns no buffer. The sides stay 0 if the decoder never gets as far as asking for one.
class SizeOnlySink final : public platform::CodecSink {
 public:
  uint8_t* Allocate(int32_t w, int32_t h) override {
    width = w;
    height = h;
    return nullptr;
  }
  int32_t width = 0, height = 0;
};

std::vector<std::string> Types() {
  std::vector<std::string> types;
  // A failed query may have left entries behind; with the list emptied, callers simply find no
  // format.
  if (!platform::SystemClipboard().GetTypes(types)) types.clear();
  return types;
}

int Has(const std::vector<std::string>& types, const char* type) { return platform::HasClipboardType(types, type); }

int Fetch(const char* type, size_t maxBytes, std::vector<uint8_t>& out) {
  return platform::SystemClipboard().GetData(type, out, maxBytes);
}

// The picture on the clipboard in its transfer form: PNG first, BMP second.
int FetchPicture(const std::vector<std::string>& types, std::vector<uint8_t>& bytes, int* format) {
  // An offered type can still fail to arrive or be over the limit, so a failed PNG fetch goes on
  // to BMP instead of giving up.
  if (Has(types, platform::kClipPng) && Fetch(platform::kClipPng, platform::kMaxClipboardBytes, bytes)) {
    *format = platform::kCodecPng;
    return 1;
  }
  if (Has(types, platform::kClipBmp) && Fetch(platform::kClipBmp, platform::kMaxClipboardBytes, bytes)) {
    *format = platform::kCodecBmp;
    return 1;
  }
  return 0;
}

// The clipboard's text as UTF-16, without a terminator.
int FetchText(const std::vector<std::string>& types, std::u16string& text) {
  std::vector<uint8_t> bytes;
  // The types holding UTF-8 come first because they can carry any character; the order within the
  // list decides when several are offered.
  for (const char* t : {platform::kClipUtf8String, platform::kClipTextUtf8, kTextPlain}) {
    if (Has(types, t) && Fetch(t, kMaxTextBytes, bytes)) {
      text = platform::FromUtf8(std::string_view((const char*)bytes.data(), bytes.size()));
      return 1;
    }
  }
  if (Has(types, kLatin1String) && Fetch(kLatin1String, kMaxTextBytes, bytes)) {
    text.assign(bytes.begin(), bytes.end());  // ISO 8859-1 is the first 256 code points
    return 1;
  }
  return 0;
}

// The clipboard's file list and whether it was cut.
int FetchFiles(const std::vector<std::string>& types, std::vector<std::u16string>& paths, int* cut) {
  std::vector<uint8_t> bytes;
  *cut = 0;
  // This form is preferred since it names copy or cut together with the paths. If it does not
  // parse, the plain list below is tried.
  if (Has(types, platform::kClipGnomeFiles) && Fetch(platform::kClipGnomeFiles, kMaxFileListBytes, bytes) &&
      platform::ParseGnomeCopiedFiles(std::string_view((const char*)bytes.data(), bytes.size()), paths, cut)) {
    return 1;
  }
  if (Has(types, platform::kClipUriList) && Fetch(platform::kClipUriList, kMaxFileListBytes, bytes)) {
    // The paths are taken out before the next Fetch, which reuses the same byte buffer for the cut
    // marker.
    paths = platform::ParseFileUriList(std::string_view((const char*)bytes.data(), bytes.size()));
    if (Has(types, kKdeCutSelection) && Fetch(kKdeCutSelection, 16, bytes) && !bytes.empty() && bytes[0] == '1')
      *cut = 1;
    // The list may be empty here even though the result is 1, so callers that need a file check
    // for that themselves.
    return 1;
  }
  return 0;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

int PutText(const std::u16string& text) {
  const std::string utf8 = platform::ToUtf8(text);
  std::vector<platform::ClipboardEntry> entries;
  // Both types go out in one SetContent call with the same UTF-8 bytes and no terminating zero.
  entries.push_back({platform::kClipUtf8String, Bytes(utf8)});
  entries.push_back({platform::kClipTextUtf8, Bytes(utf8)});
  return platform::SystemClipboard().SetContent(std::move(entries));
}

int PutFiles(const std::vector<std::u16string>& paths, int cut) {
  // Refused before the clipboard is touched, so an empty list does not wipe what is there.
  if (paths.empty()) return 0;
  std::vector<platform::ClipboardEntry> entries;
  entries.push_back({platform::kClipGnomeFiles, Bytes(platform::MakeGnomeCopiedFiles(paths, cut))});
  entries.push_back({platform::kClipUriList, Bytes(platform::MakeFileUriList(paths))});
  // The marker is a single character 1, which is what FetchFiles tests for. For a copy it is left
  // out, and its absence reads as copy.
  if (cut) entries.push_back({kKdeCutSelection, Bytes("1")});
  return platform::SystemClipboard().SetContent(std::move(entries));
}

int PutPicture(const ImageBGRA8& picture) {
  if (picture.IsEmpty() || picture.width <= 0 || picture.height <= 0) return 0;
  // The fourth byte goes out as transparency unless it says nothing: all opaque needs no
  // channel, and all zero is a picture whose fourth byte was never set.
  bool allOpaque = true, allZero = true;
  // The scan stops as soon as both answers are no: a 255 followed by a 0 settles it after two
  // pixels. An opaque picture has to be read to the end.
  for (uint32_t i = 0; i < picture.pixelCount && (allOpaque || allZero); ++i) {
    const uint8_t a = picture.data[(size_t)i * 4 + 3];
    allOpaque = allOpaque && a == 255;
    allZero = allZero && a == 0;
  }
  platform::CodecEncodeOptions options;
  options.withAlpha = !allOpaque && !allZero;
  std::vector<uint8_t> png;
  if (!EncodeImageMemory(picture, platform::kCodecPng, options, &png)) return 0;
  std::vector<platform::ClipboardEntry> entries;
  entries.push_back({platform::kClipPng, std::move(png)});
  return platform::SystemClipboard().SetContent(std::move(entries));
}

std::unique_ptr<uint8_t[]> CopyOut(const std::vector<uint8_t>& block, uint32_t* length) {
  // An empty block yields null, and the length is written only on success, so a caller must test
  // the pointer before using it.
  if (block.empty() || block.size() > std::numeric_limits<uint32_t>::max()) return nullptr;
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[block.size()]);
  if (!copy) return nullptr;
  std::memcpy(copy.get(), block.data(), block.size());
  if (length) *length = (uint32_t)block.size();
  return copy;
}

// The block of |format| built from what the clipboard offers. 1 or 0.
int BuildBlock(uint32_t format, std::vector<uint8_t>& block) {
  block.clear();
  const std::vector<std::string> types = Types();
  switch (format) {
    case CF_TEXT:
    case CF_UNICODETEXT: {
      std::u16string text;
      if (!FetchText(types, text)) return 0;
      // The 8-bit form is UTF-8 and not a Windows code page; PutClipboardData reads it the same
      // way, so text survives the round trip.
      if (format == CF_TEXT) {
        const std::string utf8 = platform::ToUtf8(text);
        block.assign(utf8.begin(), utf8.end());
        block.push_back(0);
      } else {
        // The added unit is the terminator: "ab" becomes the six bytes 61 00 62 00 00 00.
        block.resize((text.size() + 1) * 2);
        for (size_t i = 0; i < text.size(); ++i) PutU16(block.data() + 2 * i, text[i]);
        PutU16(block.data() + 2 * text.size(), 0);
      }
      return 1;
    }
    case CF_DIB:
    case CF_DIBV5: {
      std::vector<uint8_t> bytes;
      int codec = 0;
      if (!FetchPicture(types, bytes, &codec)) return 0;
      ImageBGRA8 picture;
      if (!DecodeImageMemory(bytes.data(), (uint32_t)std::min<size_t>(bytes.size(), UINT32_MAX), codec,
                             kMaxCodecSide, &picture)) {
        return 0;
      }
      const int ok = MakeDibBlock(picture, format == CF_DIBV5, &block);
      // The block already has its own copy of the pixels, so the picture is released whether or
      // not building it worked.
      picture.Free();
      return ok;
    }
    case CF_HDROP: {
      std::vector<std::u16string> paths;
      int cut = 0;
      if (!FetchFiles(types, paths, &cut) || paths.empty()) return 0;
      return MakeDropFilesBlock(paths, &block);
    }
    case CF_PREFERRED_DROP_EFFECT: {
      // Only a list that says copy or cut carries a drop effect.
      std::vector<uint8_t> bytes;
      std::vector<std::u16string> paths;
      int cut = 0;
      // The parser has set the cut flag when this condition holds, so the branch needs no body;
      // the paths it also fills are not used. A plain list without a marker ends in the last
      // branch, and PasteClipboardFiles then copies.
      if (Has(types, platform::kClipGnomeFiles) && Fetch(platform::kClipGnomeFiles, kMaxFileListBytes, bytes) &&
          platform::ParseGnomeCopiedFiles(std::string_view((const char*)bytes.data(), bytes.size()), paths, &cut)) {
      } else if (Has(types, kKdeCutSelection) && Fetch(kKdeCutSelection, 16, bytes)) {
        cut = !bytes.empty() && bytes[0] == '1';
      } else {
        return 0;
      }
      block.resize(4);
      PutU32(block.data(), cut ? DROPEFFECT_MOVE : DROPEFFECT_COPY);
      return 1;
    }
    default: return 0;
  }
}

std::u16string JoinPath(std::u16string folder, const std::u16string& name) {
  // Adds a slash only where one is missing, so both "/a" and "/a/" with "b" give "/a/b".
  if (folder.empty() || folder.back() != u'/') folder += u'/';
  return folder + name;
}

}  // namespace

// Lays out an uncompressed 32-bit bitmap: header, then rows from the bottom up. The output is
// replaced only at the end, so a failure leaves it as it was.
int MakeDibBlock(const ImageBGRA8& picture, int v5, std::vector<uint8_t>* out) {
  if (!out || picture.IsEmpty()) return 0;
  const uint32_t header = v5 ? kDibV5HeaderSize : kDibHeaderSize;
  const uint32_t size = DibSize(picture.width, picture.height, header);
  if (!size) return 0;
  std::vector<uint8_t> block;
  // Filling with zeros also sets the header fields not written below, such as the colour count at
  // offset 32. Running out of memory becomes a plain 0.
  if (!platform::TryRun([&] { block.assign(size, 0); })) return 0;
  uint8_t* h = block.data();
  PutU32(h + 0, header);
  PutU32(h + 4, (uint32_t)picture.width);
  PutU32(h + 8, (uint32_t)picture.height);
  PutU16(h + 12, 1);
  PutU16(h + 14, 32);
  // 3 says that the colour masks are given explicitly, as the longer header does below; 0 is plain
  // uncompressed RGB.
  PutU32(h + 16, v5 ? 3 : 0);
  PutU32(h + 20, size - header);
  if (v5) {
    // Red, green, blue and alpha masks. Read as a little-endian number, a pixel stored as B, G, R,
    // A has blue in its lowest byte.
    PutU32(h + 40, 0x00FF0000);
    PutU32(h + 44, 0x0000FF00);
    PutU32(h + 48, 0x000000FF);
    PutU32(h + 52, 0xFF000000);
    PutU32(h + 56, 0x73524742);  // 'sRGB'
    PutU32(h + 108, 4);          // intent: pictures
  }
  // Bitmap rows must be a multiple of four bytes, which 32-bit pixels meet without padding. A
  // positive height means the last picture row is stored first.
  const size_t rowBytes = (size_t)picture.width * 4;
  for (int32_t y = 0; y < picture.height; ++y)
    std::memcpy(h + header + (size_t)y * rowBytes, picture.Row(picture.height - 1 - y), rowBytes);
  *out = std::move(block);
  return 1;
}

// Accepts 24-bit and 32-bit uncompressed bitmaps and checks all sizes against the block before
// reading pixels.
int ReadDibBlock(const uint8_t* data, size_t size, ImageBGRA8* out) {
  if (!data || !out || size < kDibHeaderSize) return 0;
  const uint32_t header = GetU32(data);
  // The length the header claims for itself must lie between the short and the longest known form
  // and inside the block, because the offset of the pixels is counted from it.
  if (header < kDibHeaderSize || header > kDibV5HeaderSize || header > size) return 0;
  const int32_t width = (int32_t)GetU32(data + 4);
  const int32_t rawHeight = (int32_t)GetU32(data + 8);
  const uint16_t planes = GetU16(data + 12), bits = GetU16(data + 14);
  const uint32_t compression = GetU32(data + 16);
  const uint32_t colorsUsed = GetU32(data + 32);
  if (planes != 1 || (bits != 24 && bits != 32)) return 0;
  // A negative height marks rows stored from the top down. The smallest 32-bit value is turned
  // away because it has no positive counterpart and negating it would overflow.
  if (width <= 0 || rawHeight == 0 || rawHeight == std::numeric_limits<int32_t>::min()) return 0;
  const int32_t height = rawHeight < 0 ? -rawHeight : rawHeight;
  if (width > kMaxCodecSide || height > kMaxCodecSide) return 0;
  uint64_t offset = header;
  if (compression == 3) {
    if (bits != 32) return 0;
    const uint8_t* masks = data + kDibHeaderSize;
    // The masks sit right after the first 40 bytes, in a longer header or after a short one;
    // either way they must be inside the block.
    if (size < kDibHeaderSize + 12) return 0;
    if (header == kDibHeaderSize) offset += 12;  // the masks follow a short header
    // Other channel orders are refused because the rows are copied below without rearranging.
    if (GetU32(masks) != 0x00FF0000 || GetU32(masks + 4) != 0x0000FF00 || GetU32(masks + 8) != 0x000000FF)
      return 0;
  } else if (compression != 0) {
    return 0;
  }
  if (colorsUsed > 256) return 0;
  // These depths do not need a colour table, but one may be present and has to be stepped over;
  // 256 entries take 1024 bytes.
  offset += (uint64_t)colorsUsed * 4;
  // Rows are padded to four bytes: 5 pixels of 24 bits are 15 bytes and occupy (120 + 31) / 32 * 4
  // = 16.
  const uint64_t stride = ((uint64_t)width * bits + 31) / 32 * 4;
  // The offset is tested first, since the subtraction after it would wrap for an offset beyond the
  // block.
  if (offset > size || stride * (uint64_t)height > size - offset) return 0;
  ImageBGRA8 picture;
  if (!picture.Create(width, height)) return 0;
  for (int32_t y = 0; y < height; ++y) {
    // Stored rows are turned to top-down order: in a bottom-up bitmap 3 rows high, picture row 0
    // comes from stored row 2.
    const uint8_t* src = data + offset + stride * (uint64_t)(rawHeight > 0 ? height - 1 - y : y);
    uint8_t* dst = picture.Row(y);
    if (bits == 32) {
      // The fourth byte is taken as it stands, even from senders that leave it 0; PutPicture later
      // decides whether it means transparency.
      std::memcpy(dst, src, (size_t)width * 4);
    } else {
      for (int32_t x = 0; x < width; ++x) {
        dst[4 * x] = src[3 * x];
        dst[4 * x + 1] = src[3 * x + 1];
        dst[4 * x + 2] = src[3 * x + 2];
        dst[4 * x + 3] = 255;
      }
    }
  }
  // The caller's old pixels are released only here, after the last step that can fail, so a
  // rejected block leaves that picture intact.
  out->Free();
  *out = picture;
  return 1;
}

int MakeDropFilesBlock(const std::vector<std::u16string>& paths, std::vector<uint8_t>* out) {
  if (!out) return 0;
  // Starts at 1 for the zero that ends the list; each name then adds its own zero. "/a" and "/bc"
  // need 1 + 3 + 4 = 8 units, or 16 bytes.
  size_t units = 1;
  for (const std::u16string& p : paths) units += p.size() + 1;
  const size_t size = kDropFilesHeaderSize + units * 2 + 8;
  if (size > std::numeric_limits<uint32_t>::max()) return 0;
  std::vector<uint8_t> block(size, 0);
  // The first field tells where the names begin, and a non-zero value at offset 16 says they are
  // 16-bit units.
  PutU32(block.data(), kDropFilesHeaderSize);
  PutU32(block.data() + 16, 2);
  size_t at = kDropFilesHeaderSize;
  for (const std::u16string& p : paths) {
    for (char16_t c : p) {
      PutU16(block.data() + at, c);
      at += 2;
    }
    // Steps over the name's terminator, which is already zero from the block's creation.
    at += 2;
  }
  *out = std::move(block);
  return 1;
}

// Takes both 8-bit and 16-bit lists. The paths are handed over only after the end of the list was
// found.
int ReadDropFilesBlock(const uint8_t* data, size_t size, std::vector<std::u16string>* paths) {
  if (!data || !paths || size < kDropFilesHeaderSize) return 0;
  const uint32_t offset = GetU32(data);
  const int wide = GetU32(data + 16) != 0;
  // The names may start later than the header's end, but not inside it and not outside the block.
  if (offset < kDropFilesHeaderSize || offset >= size) return 0;
  std::vector<std::u16string> names;
  size_t at = offset;
  const size_t unit = wide ? 2 : 1;
  std::u16string name;
  std::string name8;
  // The position never passes the size: it starts below it and moves one unit at a time after a
  // check, so the subtraction below cannot wrap.
  for (;;) {
    if (size - at < unit) return 0;  // the list must end inside the block
    const uint32_t c = wide ? GetU16(data + at) : data[at];
    at += unit;
    if (c != 0) {
      if (wide) name += (char16_t)c;
      else name8 += (char)c;
      // 8-bit names get three times the limit because one UTF-16 unit can take up to three bytes
      // in UTF-8.
      if (name.size() > platform::kMaxClipboardPathUnits || name8.size() > platform::kMaxClipboardPathUnits * 3)
        return 0;
      continue;
    }
    if (name.empty() && name8.empty()) break;  // the empty name ends the list
    names.push_back(wide ? std::move(name) : platform::FromSystemPath(name8));
    // A moved-from string has an unspecified value, so it is cleared before the next name is
    // gathered.
    name.clear();
    name8.clear();
    if (names.size() > platform::kMaxClipboardFiles) return 0;
  }
  *paths = std::move(names);
  return 1;
}

uint32_t GetClipboardDataSize(uint32_t format) {
  if (format == CF_DIB || format == CF_DIBV5) {
    // The picture's header tells the size without decoding the pixels.
    std::vector<uint8_t> bytes;
    int codec = 0;
    if (!FetchPicture(Types(), bytes, &codec)) return 0;
    // If the size cannot be read, the sink keeps its zeros and DibSize turns them into 0.
    SizeOnlySink sink;
    (void)platform::CodecDecodeMemory(bytes.data(), bytes.size(), codec, sink, kMaxCodecSide);
    return DibSize(sink.width, sink.height, format == CF_DIBV5 ? kDibV5HeaderSize : kDibHeaderSize);
  }
  // Other formats have no cheap way to tell their size, so the block is built in full and dropped.
  // A later GetClipboardCopy builds it again from whatever the clipboard holds then.
  std::vector<uint8_t> block;
  if (!BuildBlock(format, block) || block.size() > std::numeric_limits<uint32_t>::max()) return 0;
  return (uint32_t)block.size();
}

std::unique_ptr<uint8_t[]> GetClipboardCopy(uint32_t format, uint32_t* length) {
  std::vector<uint8_t> block;
  if (!BuildBlock(format, block)) return nullptr;
  return CopyOut(block, length);
}

int PutClipboardData(uint32_t format, const void* bytes, uint32_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  // Null with length 0 passes and, for the text formats, puts an empty text; the bitmap and file
  // readers refuse it themselves.
  if (!p && length) return 0;
  switch (format) {
    case CF_UNICODETEXT: {
      std::u16string text;
      // The 64-bit index keeps i + 2 from wrapping for lengths near the 32-bit limit. An odd last
      // byte is ignored: length 5 gives at most two characters.
      for (uint64_t i = 0; i + 2 <= length; i += 2) {
        const char16_t c = GetU16(p + i);
        if (!c) break;
        text += c;
      }
      return PutText(text);
    }
    case CF_TEXT: {
      // The search for a terminator is bounded by the length, so text without one is taken whole.
      const size_t n = p ? strnlen(reinterpret_cast<const char*>(p), length) : 0;
      return PutText(platform::FromUtf8(std::string_view(reinterpret_cast<const char*>(p), n)));
    }
    case CF_DIB:
    case CF_DIBV5: {
      ImageBGRA8 picture;
      if (!ReadDibBlock(p, length, &picture)) return 0;
      const int ok = PutPicture(picture);
      picture.Free();
      return ok;
    }
    case CF_HDROP: {
      std::vector<std::u16string> paths;
      if (!ReadDropFilesBlock(p, length, &paths)) return 0;
      // The block itself does not say copy or move, so the files go out as a copy.
      return PutFiles(paths, 0);
    }
    default: return 0;
  }
}

int PutClipboardImage(const ImageBGRA8& picture) { return PutPicture(picture); }

// Takes names that each end in a zero, with an empty name ending the list; whatever follows it is
// ignored. The flag is the reverse of the cut flag PutFiles expects.
int PutClipboardFiles(const char16_t* list, uint32_t units, int copy) {
  if (!list) return 0;
  std::vector<std::u16string> paths;
  std::u16string name;
  for (uint32_t i = 0; i < units; ++i) {
    if (list[i]) {
      name += list[i];
      continue;
    }
    if (name.empty()) break;
    paths.push_back(std::move(name));
    name.clear();
  }
  if (!name.empty()) paths.push_back(std::move(name));  // a last name without its zero
  return PutFiles(paths, copy ? 0 : 1);
}

// Returns -1 when there is no folder or no file list, otherwise the number of files pasted, which
// can be 0. Sources that could not be pasted are listed in notPasted.
int PasteClipboardFiles(const char16_t* folder, std::vector<std::u16string>* notPasted) {
  if (notPasted) notPasted->clear();
  if (!folder || !folder[0]) return -1;
  uint32_t length = 0;
  std::unique_ptr<uint8_t[]> block = GetClipboardCopy(CF_HDROP, &length);
  if (!block) return -1;
  std::vector<std::u16string> sources;
  if (!ReadDropFilesBlock(block.get(), length, &sources) || sources.empty()) return -1;
  int move = 0;
  uint32_t effectLength = 0;
  if (std::unique_ptr<uint8_t[]> effect = GetClipboardCopy(CF_PREFERRED_DROP_EFFECT, &effectLength)) {
    // Without an effect block, or with one that is too short, the files are copied, so the sources
    // stay where they are.
    move = effectLength >= 4 && GetU32(effect.get()) == DROPEFFECT_MOVE;
  }
  const std::u16string destination(folder);
  int pasted = 0, failed = 0;
  // Taken by value because trailing slashes are cut from it; the path "/" itself keeps its slash.
  for (std::u16string source : sources) {
    while (source.size() > 1 && source.back() == u'/') source.pop_back();
    const std::u16string name = platform::NameOf(source);
    const std::u16string target = JoinPath(destination, name);
    int ok = 0;
    // Relative paths, a file pasted onto itself and names already taken in the folder count as
    // failures; nothing is renamed or overwritten to make room.
    if (!name.empty() && !source.empty() && source.front() == u'/' && source != target &&
        !platform::Exists(target)) {
      ok = move ? platform::MovePathNoReplace(source, target) : platform::CopyPathNoReplace(source, target);
    }
    if (ok) {
      ++pasted;
    } else {
      // A failure does not stop the loop, so the remaining files are still tried. It does keep the
      // list on the clipboard after a move.
      ++failed;
      if (notPasted) notPasted->push_back(source);
    }
  }
  // The moved files are gone from where the list says; the list must not be pasted again.
  if (move && !failed) platform::SystemClipboard().SetContent({});
  return pasted;
}
