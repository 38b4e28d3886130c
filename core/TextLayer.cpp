/*
 * Adds a text and its style to a layer's stored block and to its copying. The style is packed
 * field by field at fixed offsets into 224 bytes, which keeps the stored form independent of the
 * machine's byte order. Loading reads the base block, text and style into locals first and changes
 * the layer only when all three have arrived.
 */
#include "core/TextLayer.h"

#include <cstring>

#include "core/PixelStream.h"

void PackTextStyle(const TextStyle& s, uint8_t* o) {
  std::memset(o, 0, sizeof(TextStyle));
  PutUnits(o, s.font, 64);
  // Signed fields pass through uint32_t bit for bit, so a size of -12 is stored as 0xFFFFFFF4 and
  // the cast in UnpackTextStyle restores it.
  PutU32(o + 128, (uint32_t)s.size);
  o[132] = s.bold;
  o[133] = s.italic;
  o[134] = s.underline;
  o[135] = s.alignment;
  for (int i = 0; i < 4; ++i) PutU16(o + 136 + 2 * i, s.color[i]);
  PutU32(o + 144, (uint32_t)s.lineSpacing);
  o[148] = s.antiAlias;
  std::memcpy(o + 149, s.reserved1, 3);
  PutU32(o + 152, (uint32_t)s.charset);
  std::memcpy(o + 156, s.reserved2, 64);
  std::memcpy(o + 220, s.reserved3, 4);
}

void UnpackTextStyle(const uint8_t* in, TextStyle& s) {
  GetUnits(in, s.font, 64);
  s.font[63] = 0;
  s.size = (int32_t)GetU32(in + 128);
  s.bold = in[132];
  s.italic = in[133];
  s.underline = in[134];
  s.alignment = in[135];
  for (int i = 0; i < 4; ++i) s.color[i] = GetU16(in + 136 + 2 * i);
  s.lineSpacing = (int32_t)GetU32(in + 144);
  s.antiAlias = in[148];
  std::memcpy(s.reserved1, in + 149, 3);
  s.charset = (int32_t)GetU32(in + 152);
  std::memcpy(s.reserved2, in + 156, 64);
  std::memcpy(s.reserved3, in + 220, 4);
}

// CopyFrom tests this bit on its source before it looks for text.
CTextLayer::CTextLayer() { flags |= 1; }

int CTextLayer::Serialize(ByteStream& file, int load) {
  uint8_t textBytes[kTextUnits * 2];
  uint8_t styleBytes[sizeof(TextStyle)];
  if (!load) {
    // Held across the block and both packing calls, so the stored pixels, text and style belong to
    // the same state.
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!WriteBlock(file)) return 0;
    PutUnits(textBytes, text, kTextUnits);
    PackTextStyle(style, styleBytes);
    return file.Write(textBytes, sizeof textBytes) && file.Write(styleBytes, sizeof styleBytes);
  }
  LayerHeaderFields f;
  ScopedImage<ImageBGRA16> px;
  if (!ReadBlock(file, f, px.img) || !file.ReadExact(textBytes, sizeof textBytes) ||
      !file.ReadExact(styleBytes, sizeof styleBytes))
    return 0;
  std::lock_guard<std::recursive_mutex> g(lock);
  CommitBlock(f, px.img);
  GetUnits(textBytes, text, kTextUnits);
  // Stored text may fill all 1025 units, so the terminator is forced.
  text[kTextUnits - 1] = 0;
  UnpackTextStyle(styleBytes, style);
  return 1;
}

int CTextLayer::CopyFrom(const CQWLayer* other) {
  if (!CQWLayer::CopyFrom(other)) return 0;
  // A self copy stops here, as memcpy must not get overlapping ranges. A source without the text
  // bit, or one that fails the cast below, still counts as success because the plain layer part
  // was copied.
  if (other == this || !(other->flags & 1)) return 1;
  auto* src = dynamic_cast<const CTextLayer*>(other);
  if (!src) return 1;
  std::memcpy(text, src->text, sizeof text);
  std::memcpy(&style, &src->style, offsetof(TextStyle, reserved3));
  return 1;
}
