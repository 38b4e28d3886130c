/*
 * Keeps a document's layer list and turns the whole document into a block and back. Writing checks
 * everything first, then emits header, path, selection, stored selections, layers and extra block,
 * the order in which reading expects them. Reading collects all parts in locals and moves them in
 * under the lock at the end, so a failure changes nothing. Copying works the other way: it clears
 * the target, fills it in place and clears it again on failure.
 */
#include "core/QWDoc.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "core/MaskBlock.h"
#include "core/PixelStream.h"
#include "platform/Failure.h"

using platform::Fail;

void DeleteNamedMask(NamedMask* entry) { delete entry; }

int FromNamedMask(ImageMask8* target, const NamedMask* entry) {
  if (!target || target->IsEmpty() || !entry) return Fail("document", "no mask to fill or none to fill it from");
  std::memset(target->data, 0, (size_t)target->width * target->height);
  const ImageMask8& m = entry->mask;
  if (m.IsEmpty()) return 1;
  // The overlap is worked out in 64 bits so that position plus size cannot overflow. An entry 20
  // wide at x -5 on a wider target gives x0 0 and x1 15: 15 bytes per row, taken from source
  // column 5.
  const int64_t x0 = std::max<int64_t>(0, entry->x), x1 = std::min<int64_t>(target->width, (int64_t)entry->x + m.width);
  const int64_t y0 = std::max<int64_t>(0, entry->y), y1 = std::min<int64_t>(target->height, (int64_t)entry->y + m.height);
  for (int64_t y = y0; y < y1; ++y)
    if (x0 < x1)
      std::memcpy(target->Pixel((int)x0, (int)y), m.Pixel((int)(x0 - entry->x), (int)(y - entry->y)),
                  (size_t)(x1 - x0));
  return 1;
}

CQWDoc::~CQWDoc() {
  Clear();
  selection.Free();
}

// Takes the lock itself, which is recursive so that Read can call this while holding it.
// currentLayer is not reset, but GetLayer checks the range and returns null once the list is
// empty.
void CQWDoc::Clear() {
  std::lock_guard<std::recursive_mutex> g(lock);
  layers.clear();
  namedMasks.clear();
  selection.Free();
  extraBlock.reset();
  extraSize = 0;
  changed = 0;
}

void CQWDoc::ClearLayers() {
  std::lock_guard<std::recursive_mutex> g(lock);
  layers.clear();
  changed = 0;
}

// The copy is complete before the old block is released, so a failure keeps the old one and data
// may even point into it.
int CQWDoc::SetExtraBlock(const uint8_t* data, uint32_t n) {
  std::unique_ptr<uint8_t[]> block;
  if (n && !data) return Fail("document", "extra block without its bytes");
  if (n) {
    block.reset(new (std::nothrow) uint8_t[n]);
    if (!block) return Fail("memory", "no memory for the extra block", ENOMEM);
    std::memcpy(block.get(), data, n);
  }
  std::lock_guard<std::recursive_mutex> g(lock);
  extraBlock = std::move(block);
  extraSize = n;
  return 1;
}

// ---- layer list

CQWLayer* CQWDoc::GetLayer(int index) const {
  if (index < 0 || index >= (int)layers.size()) return nullptr;
  return layers[index].get();
}

CQWLayer* CQWDoc::GetCurrentLayer() const { return GetLayer(currentLayer); }

int CQWDoc::SetCurrentLayer(int index) {
  const int count = (int)layers.size();
  // The empty list is handled apart because std::clamp requires its low bound not to exceed the
  // high one, and here they would be 0 and -1.
  index = count ? std::clamp(index, 0, count - 1) : -1;
  if (index != currentLayer) {
    currentLayer = index;
    changed = 1;
  }
  return index;
}

// Compares addresses, not contents: it finds the layer that owns this very picture object.
int CQWDoc::FindLayerByImage(const ImageBGRA16* pixels) const {
  for (size_t i = 0; i < layers.size(); ++i)
    if (&layers[i]->pixels == pixels) return (int)i;
  return -1;
}

// Puts |layer| at |at| and makes it current; 0 when the list cannot grow.
static int PlaceLayer(std::vector<std::unique_ptr<CQWLayer>>& list, std::unique_ptr<CQWLayer>& layer, int at) {
  return platform::TryRun([&] { list.insert(list.begin() + at, std::move(layer)); }) ? 1 : 0;
}

int CQWDoc::AddLayer(const ImageBGRA16* image, const char16_t* name, int position) {
  if (!image || image->IsEmpty()) return Fail("document", "no picture for the new layer");
  std::unique_ptr<CQWLayer> layer(new (std::nothrow) CQWLayer);
  if (!layer || !layer->pixels.CopyFrom(image)) return Fail("memory", "no memory for the new layer", ENOMEM);
  CopyStringCut(layer->name, 32, name ? name : u"");
  const int count = (int)layers.size();
  // The first layer defines the document: it sits at 0, 0, the canvas takes its size and the old
  // path is dropped.
  if (!count) {
    layer->floating = 0;
    layer->x = layer->y = 0;
    if (!PlaceLayer(layers, layer, 0)) return 0;
    width = image->width;
    height = image->height;
    path[0] = 0;
    currentLayer = 0;
    return 1;
  }
  layer->floating = 1;
  layer->visible = 1;
  // A picture larger than the canvas gets a negative offset and hangs over both sides: 160 on a
  // canvas of 100 starts at -30.
  layer->x = (width - image->width) / 2;
  layer->y = (height - image->height) / 2;
  int at = count;
  // With 3 layers, position 0 gives slot 1, just above the background; position 9 is cut to 2 and
  // gives slot 3, the top. A negative position also means the top.
  if (position != -1 && position >= 0) at = std::min(position, count - 1) + 1;
  if (!PlaceLayer(layers, layer, at)) return 0;
  currentLayer = at;
  changed = 1;
  return at + 1;
}

int CQWDoc::InsertLayer(std::unique_ptr<CQWLayer> layer, int index, int x, int y) {
  const int count = (int)layers.size();
  if (!layer) return Fail("document", "no layer to insert");
  if (!count) return Fail("document", "a layer cannot be inserted into an empty document");
  // Slot 0 belongs to the background, so index 0 becomes 1.
  int at = index < 0 || index > count ? count : std::max(index, 1);
  layer->x = x;
  layer->y = y;
  if (!PlaceLayer(layers, layer, at)) return 0;
  currentLayer = at;
  changed = 1;
  return at + 1;
}

void CQWDoc::RemoveLayer(int index) {
  if (index < 0 || index >= (int)layers.size()) return;
  layers[index]->ClearPixels();
  layers.erase(layers.begin() + index);
  // Removing a layer below the current one shifts it down, so the index follows and the same layer
  // stays current. Removing the current one picks whatever moved into its slot, or the new top:
  // with 3 layers and index 2 that is 1, and -1 once none is left.
  if (index < currentLayer)
    --currentLayer;
  else if (index == currentLayer)
    SetCurrentLayer(index);
  changed = 1;
}

// ---- copy

int CQWDoc::CopyFrom(const CQWDoc* other) {
  if (!other) return Fail("document", "no document to copy");
  // Without this test the Clear below would empty the source as well.
  if (other == this) return 1;
  Clear();
  auto fail = [this] {
    Clear();
    return 0;
  };
  width = other->width;
  height = other->height;
  if (!other->selection.IsEmpty() && !selection.CopyFrom(&other->selection)) {
    Fail("memory", "no memory for the selection copy", ENOMEM);
    return fail();
  }
  for (const auto& src : other->namedMasks) {
    std::unique_ptr<NamedMask> e(new (std::nothrow) NamedMask);
    if (!e || (!src->mask.IsEmpty() && !e->mask.CopyFrom(&src->mask))) {
      Fail("memory", "no memory for the named mask copy", ENOMEM);
      return fail();
    }
    std::memcpy(e->name, src->name, sizeof e->name);
    e->x = src->x;
    e->y = src->y;
    e->docWidth = src->docWidth;
    e->docHeight = src->docHeight;
    if (!src->picture.IsEmpty()) e->picture.CopyFrom(&src->picture);
    if (!platform::TryRun([&] { namedMasks.push_back(std::move(e)); })) return fail();
  }
  for (const auto& src : other->layers) {
    std::unique_ptr<CQWLayer> l;
    // The flags decide which class to create before anything is copied. Another value leaves l
    // null, and the flags then tell that case from a lack of memory.
    if (src->flags == 0)
      l.reset(new (std::nothrow) CQWLayer);
    else if (src->flags == 1)
      l.reset(new (std::nothrow) CTextLayer);
    if (!l) {
      if (src->flags <= 1) Fail("memory", "no memory for the layer copy", ENOMEM);
      else Fail("document", "layer of an unknown kind");
      return fail();
    }
    if (!l->CopyFrom(src.get())) return fail();  // the layer has said why
    if (!platform::TryRun([&] { layers.push_back(std::move(l)); })) return fail();
  }
  // changed stays at the 0 set by Clear; the source's value is not carried over.
  currentLayer = other->currentLayer;
  CopyStringCut(path, kDocPathUnits, other->path);
  if (other->extraSize && other->extraBlock) SetExtraBlock(other->extraBlock.get(), other->extraSize);
  return 1;
}

// ---- document block

int CQWDoc::Serialize(ByteStream& file, int load, int full) {
  return load ? Read(file, full) : Write(file, full);
}

namespace {
// Kind word of a layer as stored: its flag word, which must match what the layer is.
int StoredKind(const CQWLayer& l) {
  // Read creates the class from the stored word alone, so flags that disagree with the real class
  // give -1 and Write refuses the document.
  const bool text = dynamic_cast<const CTextLayer*>(&l) != nullptr;
  if (l.flags == 0 && !text) return 0;
  if (l.flags == 1 && text) return 1;
  return -1;
}

bool MaskStorable(const ImageMask8& m) { return m.IsEmpty() || (m.width <= 65535 && m.height <= 65535); }

int WriteNamedMask(ByteStream& file, const NamedMask& e) {
  uint8_t name[64];
  PutUnits(name, e.name, 32);
  // The name goes out twice, around position and canvas size, making 144 bytes before the mask
  // block. Read consumes both and keeps the second.
  return file.Write(name, 64) && file.WriteI32(e.x) && file.WriteI32(e.y) && file.WriteI32(e.docWidth) &&
         file.WriteI32(e.docHeight) && file.Write(name, 64) && WriteMaskBlock(&e.mask, file);
}
}  // namespace

int CQWDoc::Write(ByteStream& file, int full) {
  std::lock_guard<std::recursive_mutex> g(lock);
  // Refuse up front whatever the block cannot hold, so nothing half-written is left behind.
  const size_t nLayers = layers.size(), nNamed = full ? namedMasks.size() : 0;
  // Each count is stored in a single header byte.
  if (nLayers > 255 || nNamed > 255) return Fail("document", "more than 255 layers or named masks");
  if (width < 0 || height < 0 || width > 65535 || height > 65535) return Fail("document", "document size out of range");
  const bool hasSel = full && !selection.IsEmpty();
  if (hasSel && !MaskStorable(selection)) return Fail("document", "selection size out of range");
  for (size_t i = 0; i < nNamed; ++i)
    if (!namedMasks[i] || !MaskStorable(namedMasks[i]->mask)) return Fail("document", "named mask missing or too large");
  uint8_t layerHeader[kLayerHeaderSize];
  for (const auto& l : layers) {
    if (!l || StoredKind(*l) < 0) return Fail("document", "layer missing or its kind does not match its flags");
    // A trial run: the header is thrown away, but a layer that cannot build one is found before
    // the first byte goes out.
    if (!l->BuildHeader(layerHeader)) return 0;  // the layer has said why
  }

  uint8_t h[kDocHeaderSize] = {};
  h[0] = 2;
  h[1] = kDocHeaderSize;
  h[2] = (uint8_t)nLayers;
  h[3] = (uint8_t)nNamed;
  h[4] = hasSel ? 1 : 0;
  // Brought into range because currentLayer can be -1 or stale; a document without layers stores
  // 0.
  h[5] = (uint8_t)(nLayers ? std::clamp(currentLayer, 0, (int)nLayers - 1) : 0);
  PutU16(h + 6, (uint16_t)width);
  PutU16(h + 8, (uint16_t)height);
  // Unlike the selections, the extra block is written for an undo snapshot too.
  PutU32(h + 12, extraBlock ? extraSize : 0);
  uint8_t pathBytes[kDocPathUnits * 2];
  PutUnits(pathBytes, path, kDocPathUnits);
  if (!file.Write(h, sizeof h) || !file.Write(pathBytes, sizeof pathBytes)) return 0;
  if (hasSel && !WriteMaskBlock(&selection, file)) return 0;
  for (size_t i = 0; i < nNamed; ++i)
    if (!WriteNamedMask(file, *namedMasks[i])) return 0;
  // The kind word precedes the layer's data because Read has to create the right object before
  // that object can load itself.
  for (const auto& l : layers)
    if (!file.WriteU32(l->flags) || !l->Serialize(file, 0)) return 0;
  if (extraBlock && extraSize && !file.Write(extraBlock.get(), extraSize)) return 0;
  return 1;
}

int CQWDoc::Read(ByteStream& file, int full) {
  uint8_t h[kDocHeaderSize] = {};
  // These 12 bytes are common to both header forms. The extra block size follows unless the first
  // byte is 1, so the path starts at byte 12 or 16.
  if (!file.ReadExact(h, 12)) return 0;
  uint32_t extra = 0;
  if (h[0] != 1 && !file.ReadU32(extra)) return 0;
  uint8_t pathBytes[kDocPathUnits * 2];
  if (!file.ReadExact(pathBytes, sizeof pathBytes)) return 0;
  const int nLayers = h[2], nNamed = h[3];
  const bool hasSel = h[4] != 0;
  const int w = GetU16(h + 6), hgt = GetU16(h + 8);

  // Everything is read aside first; the document changes only once the whole block has come.
  ScopedImage<ImageMask8> selHold;
  ImageMask8& sel = selHold.img;
  std::vector<std::unique_ptr<NamedMask>> named;
  std::vector<std::unique_ptr<CQWLayer>> newLayers;
  std::unique_ptr<uint8_t[]> extraBytes;
  // The readers called here record their own reasons; the file's errors pass through.
  if (hasSel) {
    if (!ReadMaskBlock(file, &sel)) return 0;
    // The selection always covers the canvas; any other size is a damaged block.
    if (!sel.IsEmpty() && (sel.width != w || sel.height != hgt))
      return Fail("document", "selection size differs from the canvas");
  }
  for (int i = 0; i < nNamed; ++i) {
    std::unique_ptr<NamedMask> e(new (std::nothrow) NamedMask);
    if (!e) return Fail("memory", "no memory for a named mask", ENOMEM);
    uint8_t name[64];
    if (!file.ReadExact(name, 64) || !file.ReadI32(e->x) || !file.ReadI32(e->y) || !file.ReadI32(e->docWidth) ||
        !file.ReadI32(e->docHeight) || !file.ReadExact(name, 64))
      return 0;
    GetUnits(name, e->name, 32);
    e->name[31] = 0;
    if (!ReadMaskBlock(file, &e->mask)) return 0;
    // Without full the entry still has to be parsed, since the layers come after it in the stream,
    // but it is then dropped.
    if (full && !platform::TryRun([&] { named.push_back(std::move(e)); })) return 0;
  }
  for (int i = 0; i < nLayers; ++i) {
    uint32_t kind;
    if (!file.ReadU32(kind)) return 0;
    std::unique_ptr<CQWLayer> l;
    if (kind == 0)
      l.reset(new (std::nothrow) CQWLayer);
    else if (kind == 1)
      l.reset(new (std::nothrow) CTextLayer);
    else
      return Fail("document", "layer of an unknown kind");
    if (!l) return Fail("memory", "no memory for a layer", ENOMEM);
    if (!l->Serialize(file, 1)) return 0;
    if (!platform::TryRun([&] { newLayers.push_back(std::move(l)); })) return 0;
  }
  if (extra) {
    // Checked before allocating, so a damaged length cannot ask for up to 4 GB.
    if (extra > file.Remaining()) return Fail("document", "extra block longer than the rest of the file");
    extraBytes.reset(new (std::nothrow) uint8_t[extra]);
    if (!extraBytes) return Fail("memory", "no memory for the extra block", ENOMEM);
    if (!file.ReadExact(extraBytes.get(), extra)) return 0;
  }

  // From here on nothing reads the stream or allocates, so the replacement runs to its end.
  std::lock_guard<std::recursive_mutex> g(lock);
  // Without full, the stored selections stay, and so do the selection and the extra block unless
  // this block brings its own.
  if (full) {
    Clear();
    namedMasks = std::move(named);
  } else {
    ClearLayers();
  }
  if (hasSel) std::swap(selection, sel);
  layers = std::move(newLayers);
  if (extra) {
    extraBlock = std::move(extraBytes);
    extraSize = extra;
  }
  GetUnits(pathBytes, path, kDocPathUnits);
  // The stored units need not contain a terminator, so one is forced.
  path[kDocPathUnits - 1] = 0;
  width = w;
  height = hgt;
  // A stored index of 7 with 3 layers becomes 2.
  currentLayer = layers.empty() ? -1 : std::min<int>(h[5], (int)layers.size() - 1);
  // Has to come after Clear or ClearLayers, which both set it to 0.
  changed = 1;
  return 1;
}
