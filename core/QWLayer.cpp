/*
 * Stores, loads, copies and trims a document layer. Saving builds an 80-byte header and writes it
 * ahead of the pixel stream. Loading reads both into locals first and commits them to the layer
 * only when the whole block has been read. The commit takes over the stored id and lifts the
 * shared counter past it, so that layers made later do not repeat it. The layer's mutex has to be
 * recursive, because the commit holds it while calling ClearPixels, which locks it again.
 */
#include "core/QWLayer.h"

#include <cstring>
#include <utility>

#include "core/PixelStream.h"
#include "platform/Failure.h"

std::atomic<uint32_t> NextLayerId{0};

namespace {
// Lifts the counter to id + 1 unless it is already there; an id of 0xFFFFFFFF wraps to 0 and
// lifts nothing.
void RaiseNextLayerId(uint32_t id) {
  uint32_t want = id + 1;
  uint32_t cur = NextLayerId.load();
  // A failed exchange reloads cur, so the loop ends once this or another thread has raised the
  // counter far enough. Id 9 lifts a counter of 4 to 10 and leaves one of 12 alone.
  while (cur < want && !NextLayerId.compare_exchange_weak(cur, want)) {
  }
}
}  // namespace

int ParseLayerHeader(const uint8_t* h, LayerHeaderFields& f) {
  if (h[1] > kLayerHeaderSize) return platform::Fail("document", "layer header longer than its record");
  f.x = (int16_t)GetU16(h + 2);
  f.y = (int16_t)GetU16(h + 4);
  GetUnits(h + 8, f.name, 32);
  // A stored name may fill all 32 units, so the last one is given up for the terminator.
  f.name[31] = 0;
  f.opacity = h[72];
  f.blendMode = h[73];
  f.visible = h[74];
  f.floating = h[75];
  f.id = GetU32(h + 76);
  return 1;
}

// fetch_add returns the value before the increment, so the first layer gets 0 and layers built on
// two threads at once get different ids.
CQWLayer::CQWLayer() : id(NextLayerId.fetch_add(1)) {}

CQWLayer::~CQWLayer() {
  ClearPixels();
  mask.Free();
}

void CQWLayer::ClearPixels() {
  std::lock_guard<std::recursive_mutex> g(lock);
  mask.Free();
  pixels.Free();
}

int CQWLayer::BuildHeader(uint8_t* h) const {
  if (pixels.IsEmpty() || pixels.width > 65535 || pixels.height > 65535) return platform::Fail("document", "layer size out of range");
  // Offsets are stored in 16 bits; 40000 would be read back as -25536.
  if (x < -32768 || x > 32767 || y < -32768 || y > 32767) return platform::Fail("document", "layer position out of range");
  std::memset(h, 0, kLayerHeaderSize);
  h[0] = 1;
  // 78, the number of header bytes after these first two; ParseLayerHeader accepts up to 80.
  h[1] = kLayerHeaderSize - 2;
  PutU16(h + 2, (uint16_t)(int16_t)x);
  PutU16(h + 4, (uint16_t)(int16_t)y);
  h[6] = mask.IsEmpty() ? 0 : 1;
  PutUnits(h + 8, name, 32);
  h[72] = opacity;
  h[73] = blendMode;
  h[74] = visible;
  h[75] = (uint8_t)floating;
  PutU32(h + 76, id);
  return 1;
}

void CQWLayer::ApplyHeader(const LayerHeaderFields& f) {
  x = f.x;
  y = f.y;
  std::memcpy(name, f.name, sizeof name);
  opacity = f.opacity;
  blendMode = f.blendMode;
  visible = f.visible;
  floating = f.floating;
}

// The header is checked before the first byte goes out, so a layer that cannot be stored adds
// nothing to the file.
int CQWLayer::WriteBlock(ByteStream& file) {
  std::lock_guard<std::recursive_mutex> g(lock);
  uint8_t h[kLayerHeaderSize];
  if (!BuildHeader(h)) return 0;
  if (!file.Write(h, sizeof h)) return 0;
  return WriteLayerPixels(&pixels, file);
}

int CQWLayer::ReadBlock(ByteStream& file, LayerHeaderFields& f, ImageBGRA16& px) {
  uint8_t h[kLayerHeaderSize];
  if (!file.ReadExact(h, sizeof h) || !ParseLayerHeader(h, f)) return 0;
  return ReadLayerPixels(file, &px);
}

void CQWLayer::CommitBlock(const LayerHeaderFields& f, ImageBGRA16& px) {
  std::lock_guard<std::recursive_mutex> g(lock);
  ClearPixels();
  ApplyHeader(f);
  id = f.id;
  // The caller gets the emptied picture in exchange, so its cleanup does not free the pixels the
  // layer now owns.
  std::swap(pixels, px);
  RaiseNextLayerId(f.id);
}

int CQWLayer::Serialize(ByteStream& file, int load) {
  if (!load) return WriteBlock(file);
  LayerHeaderFields f;
  ScopedImage<ImageBGRA16> px;
  if (!ReadBlock(file, f, px.img)) return 0;
  CommitBlock(f, px.img);
  return 1;
}

int CQWLayer::CopyFrom(const CQWLayer* other) {
  if (!other) return platform::Fail("document", "no layer to copy");
  if (other == this) return 1;
  std::lock_guard<std::recursive_mutex> g(lock);
  if (!pixels.CopyFrom(&other->pixels)) return platform::Fail("memory", "no memory for the layer copy");
  floating = other->floating;
  visible = other->visible;
  if (!other->mask.IsEmpty() && !mask.CopyFrom(&other->mask)) return platform::Fail("memory", "no memory for the layer mask copy");
  opacity = other->opacity;
  blendMode = other->blendMode;
  x = other->x;
  y = other->y;
  std::memcpy(name, other->name, sizeof name);
  return 1;
}

// Each row is searched from both ends for a non-zero alpha; the search from the right cannot miss,
// as it includes the pixel found from the left. Content in columns 3 to 6 and rows 2 to 4 gives 3,
// 2, 7, 5. The outputs are not written when 0 is returned.
int FindContentBox(const ImageBGRA16& px, int& left, int& top, int& right, int& bottom) {
  if (px.IsEmpty()) return 0;
  int l = px.width, t = px.height, r = -1, b = -1;
  for (int y = 0; y < px.height; ++y) {
    const uint16_t* row = px.Row(y);
    int first = -1, last = -1;
    for (int x = 0; x < px.width; ++x)
      if (row[x * 4 + 3]) {
        first = x;
        break;
      }
    if (first < 0) continue;
    for (int x = px.width - 1; x >= first; --x)
      if (row[x * 4 + 3]) {
        last = x;
        break;
      }
    if (first < l) l = first;
    if (last > r) r = last;
    if (y < t) t = y;
    b = y;
  }
  if (r < 0) return 0;
  left = l;
  top = t;
  right = r + 1;
  bottom = b + 1;
  return 1;
}

int CQWLayer::TrimToContent() {
  if (!floating) return 1;
  std::lock_guard<std::recursive_mutex> g(lock);
  if (pixels.IsEmpty()) return platform::Fail("document", "floating layer without pixels");
  int l, t, r, b;
  // A fully transparent layer has no box and keeps its size, which counts as success.
  if (!FindContentBox(pixels, l, t, r, b)) return 1;
  if (l == 0 && t == 0 && r == pixels.width && b == pixels.height) return 1;
  ImageBGRA16 box;
  if (!box.Create(r - l, b - t)) return platform::Fail("memory", "no memory for the trimmed layer");
  for (int y = t; y < b; ++y)
    std::memcpy(box.Row(y - t), pixels.Pixel(l, y), (size_t)(r - l) * 8);
  // Same byte size: the memory is reused; otherwise the box replaces it, so nothing is lost.
  if (box.byteSize == pixels.byteSize) pixels.CopyFrom(&box);
  else std::swap(pixels, box);
  box.Free();
  // The offset moves by what was cut off, so the content stays put on the canvas: x 10 with 3
  // columns cut becomes 13.
  x += l;
  y += t;
  return 1;
}
