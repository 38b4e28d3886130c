/*
 * Keeps undo steps as snapshots in one temporary file, each with a small record in memory giving
 * its offset, size and kind. Push writes the state after an edit behind the current step's
 * snapshot and drops the steps undone before it. GoTo rebuilds a state by replaying snapshots in
 * order, going back to a whole-document one when the target is not ahead. Replacements are noted
 * in a HistoryReplay, so a failed replay can be taken back. Open must succeed first, since the
 * other operations reopen the file by the path it stores.
 */
#include "core/HistoryJournal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/PixelStream.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "core/TextLayer.h"
#include "platform/Failure.h"
#include "platform/File.h"

using platform::Fail;

HistoryHooks* g_historyHooks = nullptr;

namespace {
// Runs fn, which may meet the file's errors or run out of memory; false with the reason recorded.
template <class F>
bool JournalTry(F&& fn) {
  // A FileError is caught inside the callable, which then returns normally and looks like a
  // success to TryRun. This flag carries the failure out to the result.
  bool fileFailed = false;
  const bool ran = platform::TryRun(
      [&] {
        try {
          fn();
        } catch (const platform::FileError& e) {
          Fail("journal", e.what(), e.code());
          fileFailed = true;
        }
      },
      "journal");
  return ran && !fileFailed;
}
}  // namespace

// ---- the step record

const uint8_t* HistoryStep::Params() const {
  // Parameters that fit the fixed area live inside the record, larger ones in the heap buffer. A
  // null result therefore means either no parameters or a large set whose buffer is not attached,
  // as after UnpackHistoryStep.
  if (paramSize <= 0) return nullptr;
  if (paramSize <= kHistoryParamArea) return params;
  return heapParams;
}

ImageRect HistoryStep::Rect() const {
  // The rectangle is the first 16 bytes of the parameter area, where Push stores it after
  // clipping. It is meaningful for rectangle steps only.
  ImageRect r;
  r.left = (int32_t)GetU32(params);
  r.top = (int32_t)GetU32(params + 4);
  r.right = (int32_t)GetU32(params + 8);
  r.bottom = (int32_t)GetU32(params + 12);
  return r;
}

void PackHistoryStep(const HistoryStep& s, uint8_t* o) {
  // Clearing first gives bytes that no field covers a fixed value. The offsets below are the
  // record's format and must stay equal to those in UnpackHistoryStep.
  std::memset(o, 0, kHistoryStepSize);
  PutUnits(o, s.caption, kHistoryCaptionUnits);
  PutU32(o + 64, s.snapshotOffset);
  PutU32(o + 68, s.snapshotSize);
  o[72] = s.kind;
  o[73] = s.layerIndex;
  PutU16(o + 74, s.reserved1);
  PutU32(o + 76, (uint32_t)s.layerId);
  o[80] = s.automatable;
  o[81] = s.reserved2;
  PutU16(o + 82, s.algorithmId);
  std::memcpy(o + 84, s.params, kHistoryParamArea);
  PutU32(o + 1108, (uint32_t)s.paramSize);
}

void UnpackHistoryStep(const uint8_t* in, HistoryStep& s) {
  GetUnits(in, s.caption, kHistoryCaptionUnits);
  // A stored caption may fill all its units without a zero, so the last unit is forced to end it.
  s.caption[kHistoryCaptionUnits - 1] = 0;
  s.snapshotOffset = GetU32(in + 64);
  s.snapshotSize = GetU32(in + 68);
  s.kind = in[72];
  s.layerIndex = in[73];
  s.reserved1 = GetU16(in + 74);
  s.layerId = (int32_t)GetU32(in + 76);
  s.automatable = in[80];
  s.reserved2 = in[81];
  s.algorithmId = GetU16(in + 82);
  std::memcpy(s.params, in + 84, kHistoryParamArea);
  s.paramSize = (int32_t)GetU32(in + 1108);
  // The packed record has room for the fixed area only, so parameters beyond it have to be
  // attached separately. The old pointer is overwritten without being freed, so |s| must not own a
  // buffer on entry.
  s.heapParams = nullptr;
}

// ---- helpers

namespace {

// Counts what passes through to the file, so a writer can report its size.
class CountingStream : public ByteStream {
 public:
  explicit CountingStream(ByteStream& out) : m_out(out) {}
  size_t Read(void*, size_t) override { return 0; }
  int Write(const void* buf, size_t n) override {
    // Bytes are counted only after the write succeeded, so the count is the length of what was
    // handed on. Push stores it as the snapshot size.
    if (!m_out.Write(buf, n)) return 0;
    m_count += n;
    return 1;
  }
  uint64_t Remaining() const override { return 0; }
  uint64_t Count() const { return m_count; }

 private:
  ByteStream& m_out;
  uint64_t m_count = 0;
};

// One snapshot of the journal file: readers never see past its end.
class LimitedStream : public ByteStream {
 public:
  LimitedStream(ByteStream& in, uint64_t limit) : m_in(in), m_left(limit) {}
  size_t Read(void* buf, size_t n) override {
    // A request is shortened to what the snapshot still holds: with 10 bytes left, asking for 16
    // reads 10. A wrong length inside a block then ends in a short read and does not run into the
    // next step's data.
    if (n > m_left) n = (size_t)m_left;
    size_t got = n ? m_in.Read(buf, n) : 0;
    m_left -= got;
    return got;
  }
  int Write(const void*, size_t) override { return Fail("journal", "snapshot streams are read only"); }
  uint64_t Remaining() const override { return std::min(m_left, m_in.Remaining()); }

 private:
  ByteStream& m_in;
  uint64_t m_left;
};

// The hook objects are captured when taken, so a release always reaches the same object.
class BusyScope {
 public:
  BusyScope() : m_hooks(g_historyHooks) {
    if (m_hooks) m_hooks->ShowBusy();
  }
  ~BusyScope() {
    if (m_hooks) m_hooks->HideBusy();
  }

 private:
  HistoryHooks* m_hooks;
};

class RenderLockScope {
 public:
  RenderLockScope() : m_hooks(g_historyHooks) {
    if (m_hooks) m_hooks->LockRender();
  }
  ~RenderLockScope() {
    if (m_hooks) m_hooks->UnlockRender();
  }

 private:
  HistoryHooks* m_hooks;
};

// Left <= right and top <= bottom.
ImageRect Normalised(ImageRect r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}

// Right and bottom are exclusive here, unlike in InclusiveRect, so the width is right - left and
// equal edges mean no pixels.
bool EmptyRect(const ImageRect& r) { return r.left >= r.right || r.top >= r.bottom; }

bool InsideImage(const ImageRect& r, const ImageBuffer& img) {
  // For an image 100 wide, right = 100 is accepted and 101 is not. Rectangles with exchanged edges
  // count as empty and are refused, so callers normalise first.
  return !EmptyRect(r) && r.left >= 0 && r.top >= 0 && r.right <= img.width && r.bottom <= img.height;
}

// A fresh layer of the same class as |like|, for reading its block aside.
std::unique_ptr<CQWLayer> NewLayerLike(const CQWLayer* like) {
  // The class has to match: a text layer's block carries text and style, and SwapLayerContent
  // exchanges those only when both sides are text layers. The result is null when memory runs out.
  if (dynamic_cast<const CTextLayer*>(like)) return std::unique_ptr<CQWLayer>(new (std::nothrow) CTextLayer);
  return std::unique_ptr<CQWLayer>(new (std::nothrow) CQWLayer);
}

// Exchanges everything a layer block carries (and the mask, which a block read drops), so that
// the document's layer object stays the same one.
void SwapLayerContent(CQWLayer& a, CQWLayer& b) {
  std::swap(a.x, b.x);
  std::swap(a.y, b.y);
  for (int i = 0; i < 32; ++i) std::swap(a.name[i], b.name[i]);
  std::swap(a.opacity, b.opacity);
  std::swap(a.blendMode, b.blendMode);
  std::swap(a.visible, b.visible);
  std::swap(a.floating, b.floating);
  std::swap(a.id, b.id);
  std::swap(a.pixels, b.pixels);
  std::swap(a.mask, b.mask);
  auto* ta = dynamic_cast<CTextLayer*>(&a);
  auto* tb = dynamic_cast<CTextLayer*>(&b);
  if (ta && tb) {
    for (int i = 0; i < kTextUnits; ++i) std::swap(ta->text[i], tb->text[i]);
    std::swap(ta->style, tb->style);
  }
}

// What a whole-document snapshot replaces.
void SwapDocState(CQWDoc& a, CQWDoc& b, bool extra) {
  std::swap(a.layers, b.layers);
  std::swap(a.width, b.width);
  std::swap(a.height, b.height);
  std::swap(a.currentLayer, b.currentLayer);
  for (int i = 0; i < kDocPathUnits; ++i) std::swap(a.path[i], b.path[i]);
  // The flag must have the same value when a swap is taken back, which is why the replay entry
  // keeps it in savedExtra. Another value would leave the extra block with the wrong document.
  if (extra) {
    std::swap(a.extraBlock, b.extraBlock);
    std::swap(a.extraSize, b.extraSize);
  }
}

LayerHeaderFields HeaderOf(const CQWLayer& l) {
  LayerHeaderFields f;
  f.x = l.x;
  f.y = l.y;
  std::memcpy(f.name, l.name, sizeof f.name);
  f.opacity = l.opacity;
  f.blendMode = l.blendMode;
  f.visible = l.visible;
  f.floating = l.floating;
  f.id = l.id;
  return f;
}

CQWLayer* FindLayerById(const CQWDoc& doc, int32_t id) {
  // Steps find their layer by id because a position in the list can change between steps. The
  // signed id is cast so that it compares with the layer's unsigned one.
  for (const auto& l : doc.layers)
    if (l && l->id == (uint32_t)id) return l.get();
  return nullptr;
}

}  // namespace

// ---- replay undo records

struct HistoryReplay {
  // One change and what it replaced; |kind| tells which saved fields are filled. The layer
  // pointers stay usable during a replay because restores exchange contents and not layer objects,
  // and a replaced document keeps its old layers alive in savedDoc.
  struct Entry {
    uint8_t kind = 0;
    CQWLayer* layer = nullptr;
    std::unique_ptr<CQWLayer> savedLayer;  // 12: the content swapped out
    ImageRect rect;                        // 13: the pixels written over
    std::unique_ptr<ScopedImage<ImageBGRA16>> savedPixels;
    std::vector<std::pair<CQWLayer*, LayerHeaderFields>> headers;  // 32
    int32_t savedCurrent = 0;
    std::unique_ptr<CQWDoc> savedDoc;  // 255: the state swapped out
    bool savedExtra = false;
  };

  explicit HistoryReplay(CQWDoc* d) : doc(d), savedChanged(d->changed.load()) {}

  // Whether a change of |layer| must be noted: not after the document was swapped (taking that
  // back drops every later change) nor once the layer's whole content was kept.
  bool Needs(const CQWLayer* layer) const {
    // Example: once a layer was restored whole, a later rectangle in it needs no note, since
    // swapping the old content back discards that rectangle too.
    if (docSwapped) return false;
    for (const auto& e : entries)
      if (e.kind == kHistoryLayer && e.layer == layer) return false;
    return true;
  }

  // Takes every change back, newest first; moves and swaps only, so it cannot fail.
  void Rollback() {
    // Locks are taken in the order render, document, layer, as in the restoring methods below.
    // Another order could deadlock with a thread that holds one of them.
    RenderLockScope render;
    std::lock_guard<std::recursive_mutex> g(doc->lock);
    // The order matters: a document swap is undone before older entries are touched, so their
    // layer pointers refer again to layers of the current document. Overlapping rectangles also
    // end with their oldest pixels.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      Entry& e = *it;
      switch (e.kind) {
        case kHistoryLayer: {
          std::lock_guard<std::recursive_mutex> lg(e.layer->lock);
          SwapLayerContent(*e.layer, *e.savedLayer);
          break;
        }
        case kHistoryRect: {
          std::lock_guard<std::recursive_mutex> lg(e.layer->lock);
          const ImageBGRA16& old = e.savedPixels->img;
          for (int y = e.rect.top; y < e.rect.bottom; ++y)
            std::memcpy(e.layer->pixels.Pixel(e.rect.left, y), old.Row(y - e.rect.top), (size_t)old.width * 8);
          break;
        }
        case kHistoryStructure:
          for (auto& [layer, f] : e.headers) {
            std::lock_guard<std::recursive_mutex> lg(layer->lock);
            layer->ApplyHeader(f);
          }
          doc->currentLayer = e.savedCurrent;
          break;
        case kHistoryDocument:
          SwapDocState(*doc, *e.savedDoc, e.savedExtra);
          break;
      }
    }
    entries.clear();
    // ReadDocument sets the changed mark during a replay, so the value from before the replay is
    // put back with the content.
    doc->changed = savedChanged;
  }

  CQWDoc* doc;
  int32_t savedChanged;
  bool docSwapped = false;
  std::vector<Entry> entries;
};

// ---- journal

int HistoryJournal::Open(CQWDoc* document) {
  if (!document) return Fail("journal", "no document");
  ClearSteps();
  doc = document;
  changedRatio = 0;
  char16_t name[512] = {};
  if (!HistoryTempFileName(name, u"his") || !name[0]) {
    // An empty path marks a journal without a file. Push, ApplyStep and GoTo test for it and
    // refuse to work.
    filePath[0] = 0;
    return Fail("journal", "no temporary file name for the journal");
  }
  name[511] = 0;
  std::memcpy(filePath, name, sizeof filePath);
  platform::File file;
  // The file is only created here and closed again; each later operation opens it for itself.
  // Closing inside JournalTry turns a file error at that point into a failed Open.
  if (!file.Open(filePath, platform::File::ModeCreateTruncate) || !JournalTry([&] { file.Close(); })) {
    filePath[0] = 0;
    return 0;
  }
  return 1;
}

void HistoryJournal::ClearSteps() {
  for (auto& s : steps) {
    // A step owns heapParams through a plain pointer, so the buffer is freed by hand before the
    // step leaves the list. Push does the same for the steps it drops.
    delete[] s.heapParams;
    s.heapParams = nullptr;
  }
  steps.clear();
  currentStep = -1;
}

void HistoryJournal::Release() {
  ClearSteps();
  // Clearing a vector keeps its capacity; swapping it with an empty temporary gives the memory
  // back as well.
  std::vector<HistoryStep>().swap(steps);
}

void HistoryJournal::RefreshPanel() {
  if (historyPanel) historyPanel->Refresh();
}

uint64_t HistoryJournal::WriteLayerSnapshot(ByteStream& file, CQWLayer* layer, const ImageRect* rect) {
  if (!layer) return Fail("journal", "no layer to take a snapshot of");
  // The result is the number of bytes written, with 0 standing for failure. That works because a
  // valid snapshot is never empty.
  CountingStream out(file);
  if (!rect) return layer->Serialize(out, 0) ? out.Count() : 0;
  std::lock_guard<std::recursive_mutex> g(layer->lock);
  const ImageRect r = *rect;
  if (!InsideImage(r, layer->pixels)) return Fail("journal", "rectangle outside the layer");
  // The pixels are gathered into an image of the rectangle's own size, so the file holds the same
  // pixel block format that ReadLayerPixels reads. A pixel has four 16-bit channels, hence 8 bytes
  // for each column.
  ScopedImage<ImageBGRA16> part;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (!part.img.Create(w, h)) return Fail("memory", "no memory for the step's pixels", ENOMEM);
  for (int y = 0; y < h; ++y)
    std::memcpy(part.img.Row(y), layer->pixels.Pixel(r.left, r.top + y), (size_t)w * 8);
  return WriteLayerPixels(&part.img, out) ? out.Count() : 0;
}

uint64_t HistoryJournal::WriteLayerStructure(ByteStream& file) {
  if (!doc) return Fail("journal", "no document");
  std::lock_guard<std::recursive_mutex> g(doc->lock);
  const int count = doc->LayerCount();
  // A snapshot without layers could never be read back.
  if (count < 1 || count > 65535 || doc->currentLayer < 0 || doc->currentLayer >= count)
    return Fail("journal", "layer list or current layer cannot be stored");
  // Layout: layer count and current index as 16-bit values, then one header for each layer in list
  // order. Three layers take 4 + 3 * kLayerHeaderSize bytes. The block is built completely before
  // any of it is written.
  std::vector<uint8_t> bytes((size_t)4 + (size_t)count * kLayerHeaderSize);
  PutU16(bytes.data(), (uint16_t)count);
  PutU16(bytes.data() + 2, (uint16_t)doc->currentLayer);
  for (int i = 0; i < count; ++i) {
    CQWLayer* l = doc->layers[i].get();
    std::lock_guard<std::recursive_mutex> lg(l->lock);
    if (!l->BuildHeader(bytes.data() + 4 + (size_t)i * kLayerHeaderSize)) return 0;
  }
  CountingStream out(file);
  return out.Write(bytes.data(), bytes.size()) ? out.Count() : 0;
}

int HistoryJournal::ReadLayerStructure(ByteStream& file, HistoryReplay* replay) {
  if (!doc) return Fail("journal", "no document");
  uint16_t count, current;
  if (!file.ReadU16(count)) return 0;
  // Headers are matched to layers by position, so this snapshot fits only a document with the same
  // number of layers. It changes neither the list nor any pixels.
  if (count != doc->LayerCount()) return Fail("journal", "snapshot of another number of layers");
  if (!file.ReadU16(current)) return 0;
  if (current >= count) return Fail("journal", "current layer of the snapshot out of range");
  // All headers are read and parsed before the document is touched, so a short or malformed
  // snapshot leaves it as it was.
  std::vector<LayerHeaderFields> fields(count);
  uint8_t h[kLayerHeaderSize];
  for (auto& f : fields)
    if (!file.ReadExact(h, sizeof h) || !ParseLayerHeader(h, f)) return 0;

  std::lock_guard<std::recursive_mutex> g(doc->lock);
  // The note is stored before the first change. If memory for it runs out, the document is still
  // untouched and no entry is left half valid.
  if (replay && !replay->docSwapped) {
    HistoryReplay::Entry e;
    e.kind = kHistoryStructure;
    e.savedCurrent = doc->currentLayer;
    e.headers.reserve(count);
    for (const auto& l : doc->layers) e.headers.emplace_back(l.get(), HeaderOf(*l));
    replay->entries.push_back(std::move(e));
  }
  doc->currentLayer = current;
  for (int i = 0; i < count; ++i) {
    CQWLayer* l = doc->layers[i].get();
    std::lock_guard<std::recursive_mutex> lg(l->lock);
    l->ApplyHeader(fields[i]);
  }
  return 1;
}

int HistoryJournal::RestoreLayer(ByteStream& file, int32_t layerId, const ImageRect* rect, HistoryReplay* replay) {
  if (!doc) return Fail("journal", "no document");
  CQWLayer* target = FindLayerById(*doc, layerId);
  if (!target) return Fail("journal", "the step's layer is gone");
  // Without a replay, or when an earlier entry already covers this layer, the old content is not
  // kept.
  const bool note = replay && replay->Needs(target);

  if (!rect) {
    // Read aside, then exchange, so a short block changes nothing and the layer object stays.
    std::unique_ptr<CQWLayer> fresh = NewLayerLike(target);
    if (!fresh) return Fail("memory", "no memory for the restored layer", ENOMEM);
    if (!fresh->Serialize(file, 1)) return 0;
    // A block of another layer would leave two layers with one id.
    if (fresh->id != target->id) return Fail("journal", "snapshot of another layer");
    // The entry is added before the swap because growing the list can run out of memory. What
    // follows the swap only moves pointers, so the old content cannot be lost in between.
    if (note) replay->entries.emplace_back();
    std::lock_guard<std::recursive_mutex> g(doc->lock);
    std::lock_guard<std::recursive_mutex> lg(target->lock);
    // After the swap |fresh| holds the old content, which either goes into the replay entry or is
    // freed with |fresh| on return.
    SwapLayerContent(*target, *fresh);
    if (note) {
      HistoryReplay::Entry& e = replay->entries.back();
      e.kind = kHistoryLayer;
      e.layer = target;
      e.savedLayer = std::move(fresh);
    }
    return 1;
  }

  const ImageRect r = Normalised(*rect);
  ScopedImage<ImageBGRA16> work;
  {
    // This early test avoids reading pixels for a rectangle that cannot fit. The layer is unlocked
    // while the file is read, so the test is repeated below under both locks before anything is
    // copied.
    std::lock_guard<std::recursive_mutex> lg(target->lock);
    if (!InsideImage(r, target->pixels)) return Fail("journal", "rectangle outside the layer");
  }
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (!ReadLayerPixels(file, &work.img)) return 0;
  if (work.img.width != w || work.img.height != h) return Fail("journal", "snapshot size differs from its rectangle");

  std::lock_guard<std::recursive_mutex> g(doc->lock);
  std::lock_guard<std::recursive_mutex> lg(target->lock);
  if (!InsideImage(r, target->pixels)) return Fail("journal", "rectangle outside the layer");
  if (note) {
    // The old pixels are copied before the new ones go over them. A failure here returns with the
    // layer unchanged.
    auto saved = std::make_unique<ScopedImage<ImageBGRA16>>();
    if (!saved->img.Create(w, h)) return Fail("memory", "no memory for the replaced pixels", ENOMEM);
    for (int y = 0; y < h; ++y)
      std::memcpy(saved->img.Row(y), target->pixels.Pixel(r.left, r.top + y), (size_t)w * 8);
    replay->entries.emplace_back();
    HistoryReplay::Entry& e = replay->entries.back();
    e.kind = kHistoryRect;
    e.layer = target;
    e.rect = r;
    e.savedPixels = std::move(saved);
  }
  for (int y = 0; y < h; ++y)
    std::memcpy(target->pixels.Pixel(r.left, r.top + y), work.img.Row(y), (size_t)w * 8);
  return 1;
}

int HistoryJournal::ReadDocument(ByteStream& file, HistoryReplay* replay) {
  std::unique_ptr<CQWDoc> fresh(new (std::nothrow) CQWDoc);
  if (!fresh) return Fail("memory", "no memory for the restored document", ENOMEM);
  if (!fresh->Serialize(file, 1, 0)) return 0;
  // The extra block is only replaced when the snapshot carries one.
  const bool extra = fresh->extraSize != 0;
  const bool note = replay && !replay->docSwapped;
  if (note) replay->entries.emplace_back();
  std::lock_guard<std::recursive_mutex> g(doc->lock);
  // The CQWDoc object itself stays, so pointers to it remain valid, while the layers inside are
  // replaced and pointers to them go stale for the document's users. The selection is not part of
  // the swap; GoTo deals with it.
  SwapDocState(*doc, *fresh, extra);
  doc->changed = 1;
  if (note) {
    HistoryReplay::Entry& e = replay->entries.back();
    e.kind = kHistoryDocument;
    e.savedDoc = std::move(fresh);
    e.savedExtra = extra;
    replay->docSwapped = true;
  }
  return 1;
}

int HistoryJournal::ApplyStepIn(platform::File& file, int index, HistoryReplay* replay) {
  const HistoryStep& s = steps[index];
  if (!s.snapshotSize) return Fail("journal", "step without a snapshot");
  RenderLockScope render;
  int result = 0;
  const bool ran = JournalTry([&] {
    // Every step is found by its own offset, so the file position left by the step before it does
    // not matter.
    file.Seek(s.snapshotOffset);
    FileStream fs(file);
    LimitedStream in(fs, s.snapshotSize);
    switch (s.kind) {
      case kHistoryLayer:
        result = RestoreLayer(in, s.layerId, nullptr, replay);
        break;
      case kHistoryRect: {
        const ImageRect r = Normalised(s.Rect());
        result = EmptyRect(r) ? Fail("journal", "step with an empty rectangle") : RestoreLayer(in, s.layerId, &r, replay);
        break;
      }
      case kHistoryStructure:
        result = ReadLayerStructure(in, replay);
        break;
      case kHistoryDocument:
        result = ReadDocument(in, replay);
        break;
      default:
        result = Fail("journal", "step of an unknown kind");
    }
  });
  return ran ? result : 0;
}

int HistoryJournal::ApplyStep(int index) {
  if (!doc || index < 0 || index >= (int)steps.size()) return Fail("journal", "no such step");
  platform::File file;
  if (!filePath[0]) return Fail("journal", "the journal has no file");
  if (!file.Open(filePath, platform::File::ModeRead)) return 0;
  // A single step is applied on top of the present state, with no search for a document snapshot.
  // The caller has to know that the document is in the state this step builds on; GoTo works that
  // out itself.
  HistoryReplay replay(doc);
  if (!ApplyStepIn(file, index, &replay)) {
    replay.Rollback();
    return 0;
  }
  currentStep = index;
  return 1;
}

int HistoryJournal::GoTo(int index, int skip) {
  if (!doc || index < 0 || index >= (int)steps.size()) return Fail("journal", "no such step");
  // With |skip| zero, going to the current step rebuilds it from its snapshots, which discards
  // changes made since it was recorded.
  if (index == currentStep && skip) return 1;
  const int32_t width = doc->width, height = doc->height;

  int first = currentStep + 1;
  if (index <= currentStep) {
    // Going back, or rebuilding the same step, needs a complete state to start from. With a
    // document snapshot at step 0, layer steps at 1 and 2, and step 3 current, going to 2 replays
    // 0, 1 and 2. Going forward from 1 to 3 replays just 2 and 3.
    first = index;
    while (first >= 0 && steps[first].kind != kHistoryDocument) --first;
    if (first < 0) return Fail("journal", "no document snapshot before the step");
  }
  platform::File file;
  if (!filePath[0]) return Fail("journal", "the journal has no file");
  if (!file.Open(filePath, platform::File::ModeRead)) return 0;

  // Old content is kept until the whole way is done, so a failure anywhere puts it all back.
  HistoryReplay replay(doc);
  int ok = 1;
  for (int i = first; i <= index && ok; ++i) ok = ApplyStepIn(file, i, &replay);
  if (!ok) {
    replay.Rollback();
    return 0;
  }
  currentStep = index;
  {
    // The selection is freed only after the whole replay succeeded, because Rollback has no copy
    // of it.
    std::lock_guard<std::recursive_mutex> g(doc->lock);
    // A selection made for another canvas size no longer fits.
    if (doc->width != width || doc->height != height) doc->selection.Free();
    doc->changed = 1;
  }
  RefreshPanel();
  return 1;
}

int HistoryJournal::Push(int kind, int layerIndex, const char16_t* caption, int automatable, uint16_t algorithmId,
                         const void* params, int paramSize) {
  if (!doc) return Fail("journal", "no document");
  if (kind != kHistoryLayer && kind != kHistoryRect && kind != kHistoryStructure && kind != kHistoryDocument)
    return Fail("journal", "step of an unknown kind");
  // The first step is a whole document whatever was asked, which gives GoTo its starting point.
  // Later layer steps become document steps when the document has one layer or much has been
  // stored since the last full snapshot. With layers the size of the canvas the ratio runs 1, 2,
  // 3, 4, so the fifth layer step is the one promoted.
  if (steps.empty() || (kind == kHistoryLayer && (doc->LayerCount() == 1 || changedRatio > 3.0)))
    kind = kHistoryDocument;
  if (kind == kHistoryRect && !params) return Fail("journal", "rectangle step without its rectangle");
  if (automatable && (paramSize < 0 || (paramSize > 0 && !params))) return Fail("journal", "parameters missing");

  platform::File file;
  if (!filePath[0]) return Fail("journal", "the journal has no file");
  if (!file.Open(filePath, platform::File::ModeReadWrite)) return 0;

  HistoryStep rec;
  // Clears the reserved fields, the unused parameter bytes and the heap pointer in one go.
  std::memset(&rec, 0, sizeof rec);
  std::unique_ptr<uint8_t[]> heap;
  if (automatable) {
    rec.automatable = 1;
    rec.algorithmId = algorithmId;
    rec.paramSize = paramSize;
    if (paramSize <= kHistoryParamArea) {
      if (paramSize) std::memcpy(rec.params, params, (size_t)paramSize);
    } else {
      heap.reset(new (std::nothrow) uint8_t[(size_t)paramSize]);
      if (!heap) return Fail("memory", "no memory for the step's parameters", ENOMEM);
      std::memcpy(heap.get(), params, (size_t)paramSize);
    }
  }
  // Rectangle steps keep the algorithm id even when they are not automatable.
  if (kind == kHistoryRect) rec.algorithmId = algorithmId;
  CopyStringCut(rec.caption, kHistoryCaptionUnits, caption ? caption : u"");
  const int index = layerIndex == -1 ? doc->currentLayer : layerIndex;
  rec.kind = (uint8_t)kind;
  rec.layerIndex = (uint8_t)index;
  // Stays -1 for structure and document steps, which concern no single layer.
  rec.layerId = -1;

  uint64_t pos = 0;
  const bool placed = JournalTry([&] {
    // The new snapshot starts where the current one ends: offset 1000 and size 200 give 1200, even
    // if undone steps lie beyond. This is computed before the list is shortened, so a failure here
    // leaves the steps intact.
    if (currentStep < 0 || steps.empty())
      pos = file.Length();
    else
      pos = (uint64_t)steps[currentStep].snapshotOffset + steps[currentStep].snapshotSize;
    file.Seek((int64_t)pos);
  });
  if (!placed) return 0;
  // Steps undone before this one go; their snapshots are overwritten, the file never shrinks.
  for (size_t i = (size_t)(currentStep + 1); i < steps.size(); ++i) delete[] steps[i].heapParams;
  steps.resize((size_t)(currentStep + 1));

  uint64_t size = 0;
  double grow = 0;
  {
    BusyScope busy;
    // The document stays locked for the whole write, so the snapshot cannot mix states from before
    // and after a change made under this lock.
    std::lock_guard<std::recursive_mutex> g(doc->lock);
    const double area = (double)doc->width * doc->height;
    const bool written = JournalTry([&] {
      FileStream fs(file);
      CQWLayer* layer = index >= 0 && index < doc->LayerCount() ? doc->GetLayer(index) : nullptr;
      switch (kind) {
        case kHistoryLayer:
          if (!layer) {
            Fail("journal", "the step's layer does not exist");
            break;
          }
          size = WriteLayerSnapshot(fs, layer, nullptr);
          rec.layerId = (int32_t)layer->id;
          if (area > 0) grow = (double)layer->pixels.width * layer->pixels.height / area;
          break;
        case kHistoryRect: {
          if (!layer) {
            Fail("journal", "the step's layer does not exist");
            break;
          }
          // Clipped to the layer before any pixel is read; nothing left means no step.
          ImageRect r = Normalised(*static_cast<const ImageRect*>(params));
          // Example: -10, 5, 50, 40 on a 40 x 30 layer becomes 0, 5, 40, 30, which is 40 x 25
          // pixels. On an 80 x 60 canvas that adds 1000 / 4800, about 0.21, to changedRatio.
          r.left = std::max(r.left, 0);
          r.top = std::max(r.top, 0);
          r.right = std::min(r.right, layer->pixels.width);
          r.bottom = std::min(r.bottom, layer->pixels.height);
          if (EmptyRect(r)) {
            Fail("journal", "rectangle outside the layer");
            break;
          }
          size = WriteLayerSnapshot(fs, layer, &r);
          rec.layerId = (int32_t)layer->id;
          // The clipped rectangle replaces the first 16 parameter bytes. It has to be the one the
          // pixels were written with, since RestoreLayer refuses a snapshot whose size differs
          // from its rectangle.
          PutU32(rec.params, (uint32_t)r.left);
          PutU32(rec.params + 4, (uint32_t)r.top);
          PutU32(rec.params + 8, (uint32_t)r.right);
          PutU32(rec.params + 12, (uint32_t)r.bottom);
          if (area > 0) grow = (double)(r.right - r.left) * (r.bottom - r.top) / area;
          break;
        }
        case kHistoryStructure:
          size = WriteLayerStructure(fs);
          break;
        case kHistoryDocument: {
          CountingStream out(fs);
          size = doc->Serialize(out, 0, 0) ? out.Count() : 0;
          break;
        }
      }
      // Closed inside the guarded block so that a file error on closing also counts as a failed
      // write. |size| may already be set by then, which is why it is reset below.
      file.Close();
    });
    if (!written) size = 0;
  }
  if (!size) return 0;  // the snapshot's writer has said why
  // Offsets and sizes are stored in 32 bits.
  if (pos + size > 0xFFFFFFFFull) return Fail("journal", "journal file past 4 GB");

  // The check above makes both casts lossless, and the end of this snapshot, where the next one
  // starts, fits in 32 bits too.
  rec.snapshotOffset = (uint32_t)pos;
  rec.snapshotSize = (uint32_t)size;
  // The record is added with a null heap pointer, and the buffer is handed over only once it is in
  // the list. If the list cannot grow, |heap| still owns the buffer and frees it.
  if (!platform::TryRun([&] { steps.push_back(rec); })) return 0;
  steps.back().heapParams = heap.release();
  currentStep = (int32_t)steps.size() - 1;
  if (kind == kHistoryDocument)
    changedRatio = 0;
  else
    changedRatio += grow;
  // The very first step only records the starting state, so the recovery file is written from the
  // second step on.
  if (steps.size() >= 2) HistoryWriteCrashStatus();
  RefreshPanel();
  return 1;
}
