// A layer that also keeps the text it shows and the style it was drawn with.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/QWLayer.h"

// Stored byte for byte (224 bytes, little-endian).
struct TextStyle {
  char16_t font[64];        // face name, NUL-terminated
  int32_t size;             // font height in pixels
  uint8_t bold;
  uint8_t italic;
  uint8_t underline;
  uint8_t alignment;        // 0 left, 1 centre, 2 right
  uint16_t color[4];        // one ImageBGRA16 pixel: B, G, R, A
  int32_t lineSpacing;      // extra space between lines, percent of the line height
  uint8_t antiAlias;
  uint8_t reserved1[3];
  int32_t charset;
  uint8_t reserved2[64];    // copied with the style, never interpreted
  uint8_t reserved3[4];
};
static_assert(sizeof(TextStyle) == 224);
static_assert(offsetof(TextStyle, size) == 128);
static_assert(offsetof(TextStyle, bold) == 132);
static_assert(offsetof(TextStyle, alignment) == 135);
static_assert(offsetof(TextStyle, color) == 136);
static_assert(offsetof(TextStyle, lineSpacing) == 144);
static_assert(offsetof(TextStyle, antiAlias) == 148);
static_assert(offsetof(TextStyle, charset) == 152);
static_assert(offsetof(TextStyle, reserved2) == 156);
static_assert(offsetof(TextStyle, reserved3) == 220);

constexpr int kTextUnits = 1025;  // 1024 characters and the terminator

// The 224 stored bytes of a style and back; reading ends the face name at unit 63 at the latest.
void PackTextStyle(const TextStyle& s, uint8_t* out);
void UnpackTextStyle(const uint8_t* in, TextStyle& s);

class CTextLayer : public CQWLayer {
 public:
  CTextLayer();

  using CQWLayer::Serialize;
  // The layer block, then the 2050 text bytes and the 224 style bytes. A read that falls short
  // anywhere fails and leaves the layer as it was.
  [[nodiscard]] int Serialize(ByteStream& file, int load) override;
  // The plain layer copy; from another text layer also its text and style (all but the last four
  // reserved bytes).
  int CopyFrom(const CQWLayer* other) override;

  char16_t text[kTextUnits] = {};
  TextStyle style{};
};
