/*
 * Turns, flips, crops, warps and resizes a document together with its layers, masks and selection.
 * The turns and flips share one routine that rewrites pixels and then recomputes positions; a crop
 * first decides which layers survive and then cuts them; a canvas resize builds its new buffers
 * before it swaps them in. The document's lock is taken before a layer's lock throughout, and new
 * code must keep that order.
 */
#include "core/DocGeometry.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/ImageParallel.h"

namespace {

enum class Turn { Right, Left, Horizontal, Vertical };

int TurnImage(Turn k, ImageBGRA16* image) {
  switch (k) {
    case Turn::Right: return RotateImageRight(image);
    case Turn::Left: return RotateImageLeft(image);
    case Turn::Horizontal: return FlipImageHorizontal(image);
    case Turn::Vertical: return FlipImageVertical(image);
  }
  return 0;
}

int TurnMask(Turn k, ImageMask8* mask) {
  switch (k) {
    case Turn::Right: return RotateMaskRight(mask);
    case Turn::Left: return RotateMaskLeft(mask);
    case Turn::Horizontal: return FlipMaskHorizontal(mask);
    case Turn::Vertical: return FlipMaskVertical(mask);
  }
  return 0;
}

int32_t Clamp32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

// New position of an item of size w2 x h2 (after the operation) on a W x H canvas (before it).
void Place(Turn k, int64_t W, int64_t H, int64_t w2, int64_t h2, int32_t& x, int32_t& y) {
  const int64_t ox = x, oy = y;
  int64_t nx = ox, ny = oy;
  // On a 100 x 80 canvas a 30 x 5 item at 10, 20 becomes 5 x 30 in a right turn and lands at 80 -
  // 20 - 5 = 55, 10. A left turn puts it at 20, 100 - 10 - 30 = 60.
  switch (k) {
    case Turn::Right: nx = H - oy - w2; ny = ox; break;
    case Turn::Left: nx = oy; ny = W - ox - h2; break;
    case Turn::Horizontal: nx = W - ox - w2; break;
    case Turn::Vertical: ny = H - oy - h2; break;
  }
  x = Clamp32(nx);
  y = Clamp32(ny);
}

// A layer mask that covers its layer exactly moves with the layer's pixels.
bool MaskFollows(const CQWLayer& layer) {
  return !layer.mask.IsEmpty() && layer.mask.width == layer.pixels.width && layer.mask.height == layer.pixels.height;
}

int TurnDocument(CQWDoc* doc, Turn k) {
  if (!doc) return 0;
  std::lock_guard<std::recursive_mutex> docLock(doc->lock);
  const int32_t W = doc->width, H = doc->height;
  for (size_t i = 0; i < doc->layers.size(); ++i) {
    CQWLayer* layer = doc->layers[i].get();
    if (!layer) continue;
    std::lock_guard<std::recursive_mutex> layerLock(layer->lock);
    // Asked before the pixels turn: a 30 x 5 layer becomes 5 x 30, and its unturned mask would no
    // longer match.
    const bool follows = MaskFollows(*layer);
    if (!TurnImage(k, &layer->pixels)) return 0;
    if (follows && !TurnMask(k, &layer->mask)) return 0;
    // Place needs the item's size after the turn, which the pixels now have, but the canvas size
    // from before it. Layer 0 keeps its x and y.
    if (i > 0) Place(k, W, H, layer->pixels.width, layer->pixels.height, layer->x, layer->y);
  }
  if (!doc->selection.IsEmpty() && !TurnMask(k, &doc->selection)) return 0;
  for (auto& entry : doc->namedMasks) {
    if (!TurnMask(k, &entry->mask)) return 0;
    Place(k, W, H, entry->mask.width, entry->mask.height, entry->x, entry->y);
  }
  if (k == Turn::Right || k == Turn::Left) {
    doc->width = H;
    doc->height = W;
  }
  doc->changed = 1;
  return 1;
}

// The part of an item at x, y of w x h inside |r|, in the item's own coordinates.
bool Overlap(const InclusiveRect& r, int32_t x, int32_t y, int32_t w, int32_t h, InclusiveRect* part) {
  if (w <= 0 || h <= 0) return false;
  // Edges are inclusive, hence the - 1, and the sums are 64-bit so that they cannot overflow. An
  // item at x = -3, 10 wide, against left = 0 and right = 99 covers columns 0 to 6, which are 3 to
  // 9 of its own.
  const int64_t x0 = std::max<int64_t>(x, r.left), x1 = std::min<int64_t>((int64_t)x + w - 1, r.right);
  const int64_t y0 = std::max<int64_t>(y, r.top), y1 = std::min<int64_t>((int64_t)y + h - 1, r.bottom);
  if (x0 > x1 || y0 > y1) return false;
  part->left = (int32_t)(x0 - x);
  part->top = (int32_t)(y0 - y);
  part->right = (int32_t)(x1 - x);
  part->bottom = (int32_t)(y1 - y);
  return true;
}

bool AnySet(const ImageMask8& mask) {
  // Reads the mask as one run of width * height bytes, so its rows must follow each other without
  // padding.
  const size_t n = (size_t)mask.width * mask.height;
  const uint8_t* p = mask.data;
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return true;
  return false;
}

// Moves the entries marked in |keep| to the front in their order; the others are destroyed one by
// one as they leave the end of the list, so the list never holds a destroyed entry.
template <class T>
int Compact(std::vector<std::unique_ptr<T>>& list, const std::vector<char>& keep, int32_t watch, int32_t* watchNew) {
  size_t out = 0;
  if (watchNew) *watchNew = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!keep[i]) continue;
    if (watchNew && (int32_t)i == watch) *watchNew = (int32_t)out;
    // With A, B, C and B unwanted, the list becomes A, C, B and B is popped off the end. A watched
    // C is then reported as 1; a watched B leaves -1.
    if (out != i) std::swap(list[out], list[i]);
    ++out;
  }
  while (list.size() > out) list.pop_back();
  return (int)out;
}

// A w x h copy of |src| moved by dx, dy, zero where nothing of it lands.
int ShiftedMask(const ImageMask8& src, int32_t w, int32_t h, int32_t dx, int32_t dy, ImageMask8* out) {
  if (!out->Create(w, h)) return 0;
  const int64_t x0 = std::max<int64_t>(0, dx), x1 = std::min<int64_t>(w, (int64_t)dx + src.width);
  ForEachRowBand(h, w, [&](int32_t r0, int32_t r1) {
    for (int32_t i = r0; i < r1; ++i) {
      uint8_t* d = out->Row(i);
      std::memset(d, 0, (size_t)w);
      const int64_t sy = (int64_t)i - dy;
      // The x0 >= x1 test must come before the copy, where a negative count cast to size_t would
      // become huge. Such rows stay zero.
      if (sy < 0 || sy >= src.height || x0 >= x1) continue;
      std::memcpy(d + x0, src.Row((int32_t)sy) + (x0 - dx), (size_t)(x1 - x0));
    }
  });
  return 1;
}

}  // namespace

int RotateDocumentRight(CQWDoc* doc) { return TurnDocument(doc, Turn::Right); }
int RotateDocumentLeft(CQWDoc* doc) { return TurnDocument(doc, Turn::Left); }
int FlipDocumentHorizontal(CQWDoc* doc) { return TurnDocument(doc, Turn::Horizontal); }
int FlipDocumentVertical(CQWDoc* doc) { return TurnDocument(doc, Turn::Vertical); }

int CropDocument(CQWDoc* doc, InclusiveRect r) {
  if (!doc) return 0;
  std::lock_guard<std::recursive_mutex> docLock(doc->lock);
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
  const int32_t W = doc->width, H = doc->height;
  if (W <= 0 || H <= 0) return 0;
  // The canvas cannot grow through a crop: only the part of the rectangle on it counts.
  if (r.right < 0 || r.bottom < 0 || r.left >= W || r.top >= H) return 0;
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, W - 1);
  r.bottom = std::min(r.bottom, H - 1);
  // Cropping to the full canvas succeeds without setting the changed flag, and layers that reach
  // past the canvas are not trimmed.
  if (r.left == 0 && r.top == 0 && r.right == W - 1 && r.bottom == H - 1) return 1;

  const size_t count = doc->layers.size();
  std::vector<char> keep(count, 0);
  std::vector<InclusiveRect> parts(count);
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    const CQWLayer* layer = doc->layers[i].get();
    if (layer && !layer->pixels.IsEmpty() &&
        Overlap(r, layer->x, layer->y, layer->pixels.width, layer->pixels.height, &parts[i])) {
      keep[i] = 1;
      ++kept;
    }
  }
  // Refused before anything changes: a document needs at least one layer.
  if (!kept) return 0;

  for (size_t i = 0; i < count; ++i) {
    if (!keep[i]) continue;
    CQWLayer* layer = doc->layers[i].get();
    std::lock_guard<std::recursive_mutex> layerLock(layer->lock);
    const bool follows = MaskFollows(*layer);
    InclusiveRect part = parts[i];
    if (!CropImage(&layer->pixels, &part)) return 0;
    // CropImage was given a pointer to its rectangle, so the mask starts from a fresh copy and is
    // cut by the same part as the pixels.
    part = parts[i];
    if (follows && !CropMask(&layer->mask, &part)) return 0;
    // With left = 10 a layer at x = 30 moves to 20, while one at -5 lost its first columns and
    // goes to 0, not -15.
    layer->x = Clamp32(std::max<int64_t>((int64_t)layer->x - r.left, 0));
    layer->y = Clamp32(std::max<int64_t>((int64_t)layer->y - r.top, 0));
  }
  int32_t current = -1;
  const int left = Compact(doc->layers, keep, doc->currentLayer, &current);
  // If the current layer was dropped, its old index is held within those that remain: 3 becomes 1
  // when two are left. At least one was kept, so the upper bound is not negative.
  doc->currentLayer = current >= 0 ? current : std::clamp(doc->currentLayer, 0, left - 1);

  if (!doc->selection.IsEmpty()) {
    InclusiveRect part;
    if (!Overlap(r, 0, 0, doc->selection.width, doc->selection.height, &part)) {
      doc->selection.Free();
    } else {
      if (!CropMask(&doc->selection, &part)) return 0;
      // A selection with nothing but zero bytes left is freed, so that the document has no
      // selection at all.
      if (!AnySet(doc->selection)) doc->selection.Free();
    }
  }

  std::vector<char> keepMask(doc->namedMasks.size(), 0);
  for (size_t i = 0; i < doc->namedMasks.size(); ++i) {
    NamedMask& e = *doc->namedMasks[i];
    InclusiveRect part;
    if (e.mask.IsEmpty() || !Overlap(r, e.x, e.y, e.mask.width, e.mask.height, &part)) continue;
    if (!CropMask(&e.mask, &part)) return 0;
    e.x = Clamp32(std::max<int64_t>((int64_t)e.x - r.left, 0));
    e.y = Clamp32(std::max<int64_t>((int64_t)e.y - r.top, 0));
    keepMask[i] = 1;
  }
  Compact(doc->namedMasks, keepMask, -1, nullptr);

  doc->width = r.right - r.left + 1;
  doc->height = r.bottom - r.top + 1;
  doc->changed = 1;
  return 1;
}

// Warps only the current layer and makes the canvas as large as the result. The corners and output
// size are set before the document is locked, so a quad with an output side under 5 is refused
// with the document untouched but |warp| already changed.
int WarpDocumentPerspective(QuadWarp* warp, CQWDoc* doc, const QuadPoint corners[4]) {
  if (!warp || !doc || !corners) return 0;
  warp->SetCorners(corners);
  warp->SetOutputSize(corners);
  if (warp->outputWidth < 5 || warp->outputHeight < 5) return 0;
  std::lock_guard<std::recursive_mutex> docLock(doc->lock);
  CQWLayer* layer = doc->GetCurrentLayer();
  if (!layer) return 0;
  {
    std::lock_guard<std::recursive_mutex> layerLock(layer->lock);
    if (!warp->Apply(&layer->pixels)) return 0;
    // A mask cannot follow the warp; one that no longer matches its pixels is dropped.
    if (!layer->mask.IsEmpty()) layer->mask.Free();
    doc->width = layer->pixels.width;
    doc->height = layer->pixels.height;
  }
  doc->selection.Free();
  while (!doc->namedMasks.empty()) doc->namedMasks.pop_back();
  doc->changed = 1;
  return 1;
}

// |dx|, |dy| is where the old top-left corner lands on the new canvas. Layer 0 is rebuilt at w x
// h, from |picture| when given, otherwise from its old pixels with |fill| around them; upper
// layers and named masks only have their positions shifted.
int ResizeDocumentCanvas(CQWDoc* doc, int32_t w, int32_t h, int32_t dx, int32_t dy, uint64_t fill,
                         const ImageBGRA16* picture) {
  if (!doc) return 0;
  std::lock_guard<std::recursive_mutex> docLock(doc->lock);
  if (w == doc->width && h == doc->height && !picture) return 1;
  if (w <= 0 || h <= 0) return 0;
  CQWLayer* bg = doc->GetLayer(0);
  if (!bg) return 0;
  if (picture && (picture->IsEmpty() || picture->width != w || picture->height != h)) return 0;
  std::lock_guard<std::recursive_mutex> layerLock(bg->lock);

  // Everything new is built first, so that a failure changes nothing.
  ImageBGRA16 fresh;
  ImageMask8 selection, bgMask;
  auto fail = [&] {
    fresh.Free();
    selection.Free();
    bgMask.Free();
    return 0;
  };
  if (picture) {
    if (!fresh.CopyFrom(picture)) return fail();
  } else {
    if (!fresh.Create(w, h)) return fail();
    const ImageBGRA16& old = bg->pixels;
    // The lowest 16 bits go to the first channel in memory: 0xFFFF000300020001 gives 1, 2, 3,
    // 0xFFFF.
    const uint16_t f[4] = {(uint16_t)fill, (uint16_t)(fill >> 16), (uint16_t)(fill >> 32), (uint16_t)(fill >> 48)};
    // An old width of 100 with w = 120 and dx = 10 puts old pixels in columns 10 to 109; dx = -20
    // puts them in 0 to 79, read from old column 20.
    const int64_t x0 = old.IsEmpty() ? 0 : std::clamp<int64_t>(dx, 0, w);
    const int64_t x1 = old.IsEmpty() ? 0 : std::clamp<int64_t>((int64_t)dx + old.width, x0, w);
    ForEachRowBand(h, w, [&](int32_t r0, int32_t r1) {
      for (int32_t i = r0; i < r1; ++i) {
        uint16_t* d = fresh.Row(i);
        const int64_t sy = (int64_t)i - dy;
        const bool inside = !old.IsEmpty() && sy >= 0 && sy < old.height && x0 < x1;
        // A row without old pixels sets both a and b to w, so the first loop fills it whole and
        // the last does nothing.
        const int64_t a = inside ? x0 : w, b = inside ? x1 : w;
        for (int64_t j = 0; j < a; ++j) std::memcpy(d + j * 4, f, sizeof f);
        if (inside) std::memcpy(d + a * 4, old.Row((int32_t)sy) + (a - dx) * 4, (size_t)(b - a) * 8);
        for (int64_t j = b; j < w; ++j) std::memcpy(d + j * 4, f, sizeof f);
      }
    });
  }
  // Has to be asked while the old pixels are still in place, as their size is about to change.
  const bool maskFollows = MaskFollows(*bg);
  if (!doc->selection.IsEmpty() && !ShiftedMask(doc->selection, w, h, dx, dy, &selection)) return fail();
  if (maskFollows && !ShiftedMask(bg->mask, w, h, dx, dy, &bgMask)) return fail();

  // No step from here on returns a failure. Equal byte size does not mean equal shape, 200 x 100
  // against 100 x 200 for example, so width and height are copied too.
  if (bg->pixels.data && bg->pixels.byteSize == fresh.byteSize) {
    std::memcpy(bg->pixels.data, fresh.data, fresh.byteSize);
    bg->pixels.width = fresh.width;
    bg->pixels.height = fresh.height;
    bg->pixels.pixelCount = fresh.pixelCount;
    fresh.Free();
  } else {
    bg->pixels.Free();
    bg->pixels = fresh;
  }
  if (maskFollows) {
    bg->mask.Free();
    bg->mask = bgMask;
  }
  // Starts at 1 because layer 0 already has the shift in its pixels.
  for (size_t i = 1; i < doc->layers.size(); ++i) {
    CQWLayer* layer = doc->layers[i].get();
    if (!layer) continue;
    layer->x = Clamp32((int64_t)layer->x + dx);
    layer->y = Clamp32((int64_t)layer->y + dy);
  }
  for (auto& e : doc->namedMasks) {
    e->x = Clamp32((int64_t)e->x + dx);
    e->y = Clamp32((int64_t)e->y + dy);
  }
  if (!doc->selection.IsEmpty()) {
    doc->selection.Free();
    doc->selection = selection;
  }
  doc->width = w;
  doc->height = h;
  doc->changed = 1;
  return 1;
}
