// One layer of a document: its picture, place on the canvas and compositing settings.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/ByteStream.h"
#include "core/ImageBuffer.h"

// Process-wide source of layer ids; reading a layer block raises it past the stored id.
extern std::atomic<uint32_t> NextLayerId;

constexpr int kLayerHeaderSize = 80;

// The fields of a stored 80-byte layer header.
struct LayerHeaderFields {
  int32_t x = 0, y = 0;
  char16_t name[32] = {};
  uint8_t opacity = 255;
  uint8_t blendMode = 0;
  uint8_t visible = 1;
  int32_t floating = 1;
  uint32_t id = 0;
};
// 0 when the header's own length byte is above 80.
[[nodiscard]] int ParseLayerHeader(const uint8_t* header, LayerHeaderFields& out);

class CQWLayer {
 public:
  CQWLayer();
  virtual ~CQWLayer();
  CQWLayer(const CQWLayer&) = delete;
  CQWLayer& operator=(const CQWLayer&) = delete;

  // Writes (load 0) or reads (load 1) the layer block: header, then the pixel stream.
  // A failed read leaves the layer as it was.
  [[nodiscard]] virtual int Serialize(ByteStream& file, int load);
  [[nodiscard]] int Serialize(platform::File& file, int load) {
    FileStream s(file);
    return Serialize(s, load);
  }
  // Copies pixels, floating, visible, the other's mask when it has one, opacity, blend mode,
  // offset and name; never the id or the flags.
  virtual int CopyFrom(const CQWLayer* other);

  void ClearPixels();
  // Shrinks a floating layer to the box of its non-transparent pixels, keeping them in place.
  int TrimToContent();

  // The 80-byte header as the layer block stores it; 0 when the layer cannot be stored
  // (no pixels, a side above 65535, an offset outside -32768..32767).
  int BuildHeader(uint8_t* header) const;
  // Position, name, opacity, blend mode, visibility and floating from a parsed header.
  void ApplyHeader(const LayerHeaderFields& f);

  int32_t x = 0, y = 0;
  ImageMask8 mask;  // never stored
  char16_t name[32] = {};
  uint8_t opacity = 255;
  uint8_t blendMode = 0;  // LayerBlendMode
  uint8_t visible = 1;
  int32_t floating = 1;  // 0 only for the background layer
  uint32_t flags = 0;    // bit 0: text layer
  uint32_t id;
  std::recursive_mutex lock;
  ImageBGRA16 pixels;

 protected:
  // Reading in two halves so that a derived block can be read whole before anything changes.
  [[nodiscard]] static int ReadBlock(ByteStream& file, LayerHeaderFields& f, ImageBGRA16& px);
  void CommitBlock(const LayerHeaderFields& f, ImageBGRA16& px);
  [[nodiscard]] int WriteBlock(ByteStream& file);
};

// Smallest box (right, bottom exclusive) of the pixels whose alpha is not 0; 0 when there is none.
int FindContentBox(const ImageBGRA16& px, int& left, int& top, int& right, int& bottom);
