// The layered document of an editor page: layers, selection, stored selections and an opaque
// block that a cut-out page keeps with it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ByteStream.h"
#include "core/ImageBuffer.h"
#include "core/LayerBlend.h"
#include "core/QWLayer.h"
#include "core/TextLayer.h"

// A stored selection.
struct NamedMask {
  NamedMask() = default;
  NamedMask(const NamedMask&) = delete;
  NamedMask& operator=(const NamedMask&) = delete;
  ~NamedMask() {
    mask.Free();
    picture.Free();
  }

  ImageMask8 mask;
  char16_t name[32] = {};
  int32_t x = 0, y = 0;
  ImageBGRA8 picture;  // kept by the mask panel, never stored
  int32_t docWidth = 0, docHeight = 0;  // canvas size when it was stored
};
void DeleteNamedMask(NamedMask* entry);

// Clears a document-sized mask and copies the entry's mask into it at the entry's position,
// clipped on every side. 0 when the target mask is empty.
int FromNamedMask(ImageMask8* target, const NamedMask* entry);

constexpr int kDocHeaderSize = 16;
constexpr int kDocPathUnits = 1024;

class CQWDoc {
 public:
  CQWDoc() = default;
  virtual ~CQWDoc();
  CQWDoc(const CQWDoc&) = delete;
  CQWDoc& operator=(const CQWDoc&) = delete;

  // Writes (load 0) or reads (load 1) the document block. full 0 is the undo snapshot: no selection
  // and no stored selections. Writing refuses a document the block cannot hold; a failed read
  // leaves the document as it was.
  [[nodiscard]] virtual int Serialize(ByteStream& file, int load, int full);
  [[nodiscard]] int Serialize(platform::File& file, int load, int full) {
    FileStream s(file);
    return Serialize(s, load, full);
  }

  void Clear();        // layers, stored selections, selection, extra block; path and size stay
  void ClearLayers();  // layers only

  // Replaces the document by one background layer decoded from a photo: 1, 2 for a JPEG whose
  // information names no colour space, 0 on failure with the document untouched.
  [[nodiscard]] int LoadImageFile(const char16_t* path);
  // Deep copy; the copied layers get new ids. On failure the document is left empty.
  int CopyFrom(const CQWDoc* other);

  CQWLayer* GetLayer(int index) const;
  CQWLayer* GetCurrentLayer() const;
  // Clamps to the layers (-1 without layers) and returns the index now current.
  int SetCurrentLayer(int index);
  int FindLayerByImage(const ImageBGRA16* pixels) const;
  // A layer holding a copy of |image|: the background when the document is empty, else a floating
  // layer centred on the canvas, put on top (-1) or directly above |position|. Index + 1, or 0.
  int AddLayer(const ImageBGRA16* image, const char16_t* name, int position);
  // Puts a ready layer at |index| (clamped above the background; -1 = top) at offset x, y and makes
  // it current: index + 1. 0 for an empty document, the layer then being deleted.
  int InsertLayer(std::unique_ptr<CQWLayer> layer, int index, int x, int y);
  void RemoveLayer(int index);
  int LayerCount() const { return (int)layers.size(); }

  // Composes one layer into a document-sized picture through its mode, opacity and alpha.
  void BlendLayer(ImageBGRA16* composite, const CQWLayer* layer) const;
  // Fills |result| (document size) with |fill| (B, G, R, A from the low word up) and blends every
  // visible layer into it, bottom first.
  int Flatten(ImageBGRA16* result, uint64_t fill) const;
  // Merges layer |index| into the one below; 0 only when the merged layer cannot be made.
  int MergeLayerDown(int index);

  // Replaces the opaque extra block with a copy of |n| bytes (none for n 0).
  int SetExtraBlock(const uint8_t* data, uint32_t n);

  char16_t path[kDocPathUnits] = {};
  std::atomic<int32_t> changed{0};
  std::vector<std::unique_ptr<CQWLayer>> layers;  // bottom first
  ImageMask8 selection;
  std::vector<std::unique_ptr<NamedMask>> namedMasks;
  std::unique_ptr<uint8_t[]> extraBlock;
  uint32_t extraSize = 0;
  int32_t width = 0, height = 0;
  int32_t currentLayer = 0;
  mutable std::recursive_mutex lock;

 private:
  [[nodiscard]] int Write(ByteStream& file, int full);
  [[nodiscard]] int Read(ByteStream& file, int full);
};

// Chroma smoothing of a decoded JPEG picture whose chroma looks replicated over 2 x 2 cells.
void SmoothJpegChroma(ImageBGRA8* picture);
