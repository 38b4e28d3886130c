/*
 * Records states of the working picture and its masks in a temporary file and brings any recorded
 * state back. Push appends one step's data, while m_steps keeps its type, rectangle, offset and
 * size in memory; the file cannot be read without that list. Undo and Redo go through Restore,
 * which works out what differs between the current and the wanted step, and RestoreRange, which
 * rebuilds just that. A picture is rebuilt from the nearest earlier whole picture plus the
 * rectangles recorded after it, so Push turns some small steps into whole ones to keep that chain
 * short. Create must succeed before the first Push.
 */
#include "masks/MaskHistory.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "app/TempFiles.h"
#include "core/ByteStream.h"
#include "core/MaskBlock.h"
#include "core/PixelStream.h"
#include "masks/MaskImageSet.h"
#include "platform/Compress.h"
#include "platform/Failure.h"
#include "platform/File.h"
#include "platform/Parallel.h"
#include "platform/Sync.h"

namespace {

// Pictures are cut into tiles packed one by one: in parallel when written, and only the tiles
// under a rectangle when a small change is undone.
constexpr int kTileW = 128;
constexpr int kTileH = 32;
// 128 * 32 pixels of four 16-bit samples make 32768 bytes, which is also the size of the stack
// buffer each worker uses.
constexpr size_t kTileBytes = (size_t)kTileW * kTileH * ImageBGRA16::kPixelSize;
constexpr uint32_t kTiledMagic = 0x544D5651;  // "QVMT"
// Stored lengths stay near 32768 at most, so the top bit of a tile's size word is free to carry
// this flag.
constexpr uint32_t kStoredRaw = 0x80000000u;  // a tile that did not shrink is kept as it is
constexpr int kFastLevel = 1;                 // the file is private and short-lived
constexpr int kMaxTiles = 1 << 24;
// Work buffers up to this size stay between steps: enough for brush strokes.
constexpr size_t kKeptBufferBytes = 16u << 20;
// Samples and the tile index are stored as the machine holds them.
static_assert(std::endian::native == std::endian::little);

bool IsZero(const ImageRect& r) { return !r.left && !r.top && !r.right && !r.bottom; }
int RectW(const ImageRect& r) { return r.right - r.left; }
int RectH(const ImageRect& r) { return r.bottom - r.top; }

// Right and bottom are exclusive, so rectangles that only touch give the all-zero result, the same
// as disjoint ones.
ImageRect Intersect(const ImageRect& a, const ImageRect& b) {
  ImageRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return ImageRect{};
  return r;
}

// An all-zero |a| means nothing collected yet, which lets Restore start from an empty region and
// grow it. |b| gets no such check, so it must be a real rectangle.
ImageRect Union(const ImageRect& a, const ImageRect& b) {
  if (IsZero(a)) return b;
  return ImageRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Normalised and clipped to w x h; all zero when nothing of it is left (the whole picture).
ImageRect ClipRect(const ImageRect* in, int w, int h) {
  if (!in) return ImageRect{};
  ImageRect r{std::min(in->left, in->right), std::min(in->top, in->bottom), std::max(in->left, in->right),
              std::max(in->top, in->bottom)};
  r = Intersect(r, ImageRect{0, 0, w, h});
  // A rectangle that covers the whole picture also becomes all zero, so the whole picture has just
  // one form to test for.
  if (r.left == 0 && r.top == 0 && r.right == w && r.bottom == h) return ImageRect{};
  return r;
}

void WriteRect(platform::File& f, const ImageRect& r) {
  uint8_t b[16];
  PutU32(b, (uint32_t)r.left);
  PutU32(b + 4, (uint32_t)r.top);
  PutU32(b + 8, (uint32_t)r.right);
  PutU32(b + 12, (uint32_t)r.bottom);
  f.Write(b, sizeof b);
}

// Splits the tile into two halves of tw * th * 4 bytes: sample i with value 0x1234 puts 0x34 at
// out[i] and 0x12 at out[half + i]. ReadTiled joins them again, so both sides must keep this
// layout.
void ShuffleTile(const ImageBGRA16& src, int x, int y, int tw, int th, uint8_t* out) {
  // Low bytes first, then high bytes: the high bytes of a photo pack well.
  const size_t half = (size_t)tw * th * 4;
  uint8_t* lo = out;
  uint8_t* hi = out + half;
  for (int row = 0; row < th; ++row) {
    const uint16_t* s = src.Pixel(x, y + row);
    for (int i = 0; i < tw * 4; ++i) {
      *lo++ = (uint8_t)s[i];
      *hi++ = (uint8_t)(s[i] >> 8);
    }
  }
}

// Writes rectangle |r| of |src| (picture coordinates) as a tiled lossless picture.
void WriteTiled(platform::File& f, const ImageBGRA16& src, const ImageRect& r, MaskHistoryBuffer& pack, int& ok) {
  ok = 0;
  const int w = RectW(r), h = RectH(r);
  // Rounded up so that a partial tile still counts: 300 x 50 pixels need 3 x 2 tiles, the last
  // column 44 pixels wide and the last row 18 high.
  const int tx = (w + kTileW - 1) / kTileW, ty = (h + kTileH - 1) / kTileH;
  const size_t tiles = (size_t)tx * ty;
  const size_t bound = platform::CompressBound(kTileBytes);
  // Each tile gets its own slot of |bound| bytes, so the workers can pack without waiting to learn
  // where the previous tile ends. The gaps between slots are not written to the file.
  uint8_t* buf = pack.Reserve(tiles * bound);
  std::vector<uint32_t> head;
  if (!buf || !platform::TryResize(head, 4 + tiles)) {
    platform::Fail("memory", "no memory to record the picture", ENOMEM);
    return;
  }
  uint32_t* sizes = head.data() + 4;
  platform::ParallelFor(0, (int64_t)tiles, 1, [&](int64_t b, int64_t e) {
    alignas(16) uint8_t shuffled[kTileBytes];
    for (int64_t t = b; t < e; ++t) {
      const int x0 = (int)(t % tx) * kTileW, y0 = (int)(t / tx) * kTileH;
      const int tw = std::min(kTileW, w - x0), th = std::min(kTileH, h - y0);
      const size_t n = (size_t)tw * th * ImageBGRA16::kPixelSize;
      ShuffleTile(src, r.left + x0, r.top + y0, tw, th, shuffled);
      uint8_t* dst = buf + (size_t)t * bound;
      size_t len = bound;
      // |len| goes in as the room in the slot and comes out as the packed size. A tile that fails
      // to pack, or does not get smaller, is copied unpacked and flagged, so packing trouble never
      // fails the step.
      if (platform::Compress(shuffled, n, dst, &len, kFastLevel) && len < n) {
        sizes[t] = (uint32_t)len;
      } else {
        std::memcpy(dst, shuffled, n);
        sizes[t] = (uint32_t)n | kStoredRaw;
      }
    }
  });
  head[0] = kTiledMagic;
  head[1] = (uint32_t)w;
  head[2] = (uint32_t)h;
  head[3] = (uint32_t)tiles;
  f.Write(head.data(), head.size() * 4);  // the machine is little-endian, as the stored form
  // The flag must be masked off, or a raw tile's length would be read as more than two thousand
  // million bytes. Tiles go out in index order because the reader finds them by adding up the
  // sizes.
  for (size_t t = 0; t < tiles; ++t) f.Write(buf + t * bound, sizes[t] & ~kStoredRaw);
  ok = 1;
}

// Reads the tiles of a tiled picture stored for |stored| (picture coordinates) that meet |want|,
// and writes the pixels inside |want| into |dst|, whose top-left is picture point (dx, dy).
// |end| is where the step's data ends in the file.
int ReadTiled(platform::File& f, uint64_t end, const ImageRect& stored, const ImageRect& want, ImageBGRA16& dst,
              int dx, int dy, MaskHistoryBuffer& rd) {
  uint32_t head[4];
  // The caller must already have moved the file to the picture's first header word, past the mask
  // count or rectangle in front of it.
  const uint64_t start = f.Position();
  if (start + sizeof head > end) return platform::Fail("document", "history picture cut short");
  f.ReadExact(head, sizeof head);
  const int w = RectW(stored), h = RectH(stored);
  const int tx = (w + kTileW - 1) / kTileW, ty = (h + kTileH - 1) / kTileH;
  const size_t tiles = (size_t)tx * ty;
  // The header has to match the size the step list expects, since the tile layout is worked out
  // from |stored| and not from the file. The tile count is checked before any table is sized by
  // it.
  if (head[0] != kTiledMagic || head[1] != (uint32_t)w || head[2] != (uint32_t)h || head[3] != tiles || tiles > kMaxTiles)
    return platform::Fail("document", "history picture of another size");
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> offs;
  if (!platform::TryResize(sizes, tiles) || !platform::TryResize(offs, tiles + 1)) return 0;
  if (f.Position() + tiles * 4 > end) return platform::Fail("document", "history picture cut short");
  f.ReadExact(sizes.data(), tiles * 4);
  const size_t bound = platform::CompressBound(kTileBytes);
  offs[0] = 0;
  for (size_t t = 0; t < tiles; ++t) {
    const int tw = std::min(kTileW, w - (int)(t % tx) * kTileW), th = std::min(kTileH, h - (int)(t / tx) * kTileH);
    const uint32_t n = (uint32_t)tw * th * ImageBGRA16::kPixelSize;
    const uint32_t len = sizes[t] & ~kStoredRaw;
    // A raw tile must have exactly its unpacked size, and a packed one between 1 and |bound|
    // bytes. This keeps the offsets and the later copy into the fixed stack buffer within range.
    if ((sizes[t] & kStoredRaw) ? len != n : (len == 0 || len > bound))
      return platform::Fail("document", "damaged history picture");
    // A running sum with one extra entry: lengths 100, 50 and 70 give offsets 0, 100, 150 and 220,
    // so tile t spans offs[t] to offs[t + 1] and the last entry is the total.
    offs[t + 1] = offs[t] + len;
  }
  const uint64_t dataStart = f.Position();
  if (dataStart + offs[tiles] > end) return platform::Fail("document", "history picture cut short");

  const ImageRect part = Intersect(want, stored);
  // A stored rectangle that does not meet the wanted one adds nothing, and that is a success.
  if (IsZero(part)) return 1;
  // The last tile index is inclusive while the right edge is exclusive, hence the - 1: pixels 100
  // to 256 touch columns 0 and 1, but 256 / 128 would give 2.
  const int cx0 = (part.left - stored.left) / kTileW, cx1 = (part.right - stored.left - 1) / kTileW;
  const int cy0 = (part.top - stored.top) / kTileH, cy1 = (part.bottom - stored.top - 1) / kTileH;
  uint64_t need = 0;
  // Tiles of one row lie next to each other in the file, so columns cx0 to cx1 form a single run
  // and each tile row needs only one seek and one read.
  for (int cy = cy0; cy <= cy1; ++cy) need += offs[(size_t)cy * tx + cx1 + 1] - offs[(size_t)cy * tx + cx0];
  uint8_t* buf = rd.Reserve((size_t)need);
  if (!buf) return platform::Fail("memory", "no memory to read the history", ENOMEM);
  // Tile (cx, cy) lies at buf + base[cy - cy0] + offs[tile] - offs[first tile of its row].
  std::vector<uint64_t> base;
  if (!platform::TryResize(base, (size_t)(cy1 - cy0 + 1))) return 0;
  uint64_t at = 0;
  for (int cy = cy0; cy <= cy1; ++cy) {
    const uint64_t from = offs[(size_t)cy * tx + cx0], to = offs[(size_t)cy * tx + cx1 + 1];
    base[(size_t)(cy - cy0)] = at;
    f.Seek((int64_t)(dataStart + from));
    f.ReadExact(buf + at, (size_t)(to - from));
    at += to - from;
  }
  const int ncx = cx1 - cx0 + 1;
  const int64_t count = (int64_t)ncx * (cy1 - cy0 + 1);
  // Workers only raise this flag; the failure itself is reported by the calling thread once all
  // tiles are done. |dst| may then be partly filled, and RestoreRange throws it away.
  std::atomic<int> bad{0};
  platform::ParallelFor(0, count, 1, [&](int64_t b, int64_t e) {
    alignas(16) uint8_t plain[kTileBytes];
    for (int64_t i = b; i < e; ++i) {
      const int cx = cx0 + (int)(i % ncx), cy = cy0 + (int)(i / ncx);
      const size_t t = (size_t)cy * tx + cx;
      const int x0 = cx * kTileW, y0 = cy * kTileH;
      const int tw = std::min(kTileW, w - x0), th = std::min(kTileH, h - y0);
      const size_t n = (size_t)tw * th * ImageBGRA16::kPixelSize;
      const uint8_t* src = buf + base[(size_t)(cy - cy0)] + (offs[t] - offs[(size_t)cy * tx + cx0]);
      const uint32_t len = sizes[t] & ~kStoredRaw;
      if (sizes[t] & kStoredRaw) {
        std::memcpy(plain, src, n);
      } else {
        size_t got = n;
        // Unpacking to fewer bytes than the tile needs counts as damage, since the rest of |plain|
        // would be left unset.
        if (!platform::Uncompress(src, len, plain, &got) || got != n) {
          bad = 1;
          continue;
        }
      }
      const size_t half = n / 2;
      // Only the pixels inside |part| are written.
      const int px0 = std::max(stored.left + x0, part.left), px1 = std::min(stored.left + x0 + tw, part.right);
      const int py0 = std::max(stored.top + y0, part.top), py1 = std::min(stored.top + y0 + th, part.bottom);
      for (int py = py0; py < py1; ++py) {
        // Edge tiles are stored at their own width, so the row step is tw and not kTileW: in a
        // tile 44 wide, row 2, column 5 starts at sample (2 * 44 + 5) * 4 = 372.
        const size_t rowStart = ((size_t)(py - stored.top - y0) * tw + (px0 - stored.left - x0)) * 4;
        uint16_t* out = dst.Pixel(px0 - dx, py - dy);
        const int samples = (px1 - px0) * 4;
        for (int s = 0; s < samples; ++s)
          out[s] = (uint16_t)(plain[rowStart + s] | (plain[half + rowStart + s] << 8));
      }
    }
  });
  if (bad) return platform::Fail("document", "damaged history picture");
  return 1;
}

// Mask blocks packed in parallel, then written in order.
void WriteMaskBlocks(platform::File& f, const std::vector<const ImageMask8*>& masks, int& ok) {
  ok = 0;
  std::vector<MemoryStream> packed;
  std::vector<int> good;
  if (!platform::TryResize(packed, masks.size()) || !platform::TryResize(good, masks.size(), 0)) return;
  platform::ParallelForEach(0, (int64_t)masks.size(), [&](int64_t i) {
    // Exceptions are caught inside the worker and leave good[i] at 0, so a failed mask shows up in
    // the ordered loop below.
    good[(size_t)i] = platform::TryRun([&] { good[(size_t)i] = WriteMaskBlock(masks[(size_t)i], packed[(size_t)i]); }) &&
                      good[(size_t)i];
  });
  for (size_t i = 0; i < masks.size(); ++i) {
    // Blocks already written before a failed one stay in the file, but Push then drops the step,
    // so no step points at them.
    if (!good[i]) return;
    f.Write(packed[i].Bytes().data(), packed[i].Bytes().size());
  }
  ok = 1;
}

void SkipMaskBlock(platform::File& f) {
  uint8_t b[4];
  f.ReadExact(b, 4);
  // An empty mask's block ends after its first two 16-bit values. Otherwise a 32-bit length
  // follows, and that many bytes are passed over without unpacking them.
  if (!GetU16(b) || !GetU16(b + 2)) return;
  f.ReadExact(b, 4);
  f.Seek((int64_t)GetU32(b), platform::File::Current);
}

// A rectangle step's mask block of the rectangle's size, copied into |mask| at (left, top).
int PasteMaskRect(const ImageMask8& part, const ImageRect& r, ImageMask8& mask) {
  if (mask.IsEmpty()) return platform::Fail("document", "a mask rectangle step needs a mask with data");
  // The size and all four edges are checked first because the row copies below do no checking of
  // their own.
  if (part.IsEmpty() || part.width != RectW(r) || part.height != RectH(r) || r.left < 0 || r.top < 0 ||
      r.right > mask.width || r.bottom > mask.height)
    return platform::Fail("document", "mask rectangle step does not fit its mask");
  for (int y = 0; y < part.height; ++y) std::memcpy(mask.Pixel(r.left, r.top + y), part.Row(y), (size_t)part.width);
  return 1;
}

}  // namespace

// Returns room for at least n bytes, or null when memory runs out. Growing frees the old block
// first, so its contents are lost but two large blocks never exist at once; a request for 0 still
// gets one byte, so null always means failure. The pointer holds until the next growth or Trim.
uint8_t* MaskHistoryBuffer::Reserve(size_t n) {
  if (n <= capacity && bytes) return bytes.get();
  bytes.reset();
  capacity = 0;
  bytes.reset(new (std::nothrow) uint8_t[n ? n : 1]);
  if (bytes) capacity = n;
  return bytes.get();
}

// A buffer above the limit is given up entirely rather than shrunk; the next Reserve allocates
// afresh.
void MaskHistoryBuffer::Trim(size_t keep) {
  if (capacity <= keep) return;
  bytes.reset();
  capacity = 0;
}

MaskHistory::~MaskHistory() { m_scratch.Free(); }

int MaskHistory::Create(MaskImageSet* set) {
  if (!set) return platform::Fail("document", "no cut-out for the history");
  char16_t name[512];
  if (!MakeTempFileName(name, u"mhis")) return platform::Fail("file", "no name for the mask history file");
  platform::File f;
  if (!f.Open(name, platform::File::ModeReadWrite)) return platform::FailErrno("file", "mask history file cannot be opened");
  try {
    // The file is emptied and closed at once; Push and RestoreRange open it by name for each
    // operation. The members change only after this has worked, so a failed Create leaves an
    // earlier history as it was.
    f.SetLength(0);
    f.Close();
  } catch (const platform::FileError& e) {
    return platform::Fail("file", e.what(), e.code());
  }
  CopyStringCut(m_szFile, 1024, name);
  m_pSet = set;
  m_steps.clear();
  m_current = -1;
  m_partialCount = 0;
  m_wholeCount = 0;
  return 1;
}

void MaskHistory::Changed() {
  if (m_onChanged) m_onChanged();
}

// Writes the step's data at the current file position and fills in what a later restore needs. The
// mask count and rectangle also go into the file, but the restore code takes them from m_steps and
// seeks past those bytes.
int MaskHistory::WriteStep(platform::File& f, MaskHistoryStep& s) {
  MaskImageSet& set = *m_pSet;
  const ImageBGRA16& work = set.m_working;
  const ImageRect whole{0, 0, work.width, work.height};
  int ok = 0;
  switch (s.type) {
    case kMaskStepFull: {
      if (work.IsEmpty()) return platform::Fail("document", "no working picture to record");
      if (set.MaskCount() > 0xFFFF) return platform::Fail("document", "too many masks to record");
      s.maskCount = set.MaskCount();
      s.rect = ImageRect{};
      const uint16_t n = (uint16_t)s.maskCount;
      uint8_t b[2];
      PutU16(b, n);
      f.Write(b, 2);
      WriteTiled(f, work, whole, m_pack, ok);
      if (!ok) return 0;
      // The packed picture's length varies, so the start of the mask blocks is noted here for
      // RebuildMask to seek to.
      s.maskOffset = f.Position();
      std::vector<const ImageMask8*> masks(set.m_masks.begin(), set.m_masks.end());
      WriteMaskBlocks(f, masks, ok);
      return ok;
    }
    case kMaskStepRect:
    case kMaskStepPicture: {
      if (work.IsEmpty()) return platform::Fail("document", "no working picture to record");
      if (s.type == kMaskStepPicture) s.rect = ImageRect{};
      WriteRect(f, s.rect);
      WriteTiled(f, work, IsZero(s.rect) ? whole : s.rect, m_pack, ok);
      return ok;
    }
    case kMaskStepMask: {
      if (s.maskIndex < 0) return platform::Fail("document", "no such mask to record");
      // An index past the last mask asks for all of them. Such a step has no rectangle in front,
      // so its first block begins right at the step's offset.
      if (s.maskIndex >= set.MaskCount()) {
        s.allMasks = true;
        s.maskCount = set.MaskCount();
        s.rect = ImageRect{};
        s.maskOffset = f.Position();
        std::vector<const ImageMask8*> masks(set.m_masks.begin(), set.m_masks.end());
        WriteMaskBlocks(f, masks, ok);
        return ok;
      }
      const ImageMask8* mask = set.Mask(s.maskIndex);
      // An empty mask has no pixels to cut a rectangle from, so it is recorded whole.
      if (mask->IsEmpty()) s.rect = ImageRect{};
      WriteRect(f, s.rect);
      if (IsZero(s.rect)) {
        FileStream fs(f);
        return WriteMaskBlock(mask, fs);
      }
      ImageMask8 part;
      if (!part.Create(RectW(s.rect), RectH(s.rect))) return platform::Fail("memory", "no memory for the mask part", ENOMEM);
      for (int y = 0; y < part.height; ++y) std::memcpy(part.Row(y), mask->Pixel(s.rect.left, s.rect.top + y), (size_t)part.width);
      FileStream fs(f);
      ok = 0;
      try {
        ok = WriteMaskBlock(&part, fs);
      } catch (...) {
        // The part is freed by hand on this path too before the exception travels on to Push,
        // which turns it into a failure.
        part.Free();
        throw;
      }
      part.Free();
      return ok;
    }
    default:
      return platform::Fail("document", "unknown history step type");
  }
}

int MaskHistory::Push(int type, int maskIndex, const ImageRect* rect) {
  if (!m_pSet) return platform::Fail("document", "mask history without a cut-out");
  if (!(type >= kMaskStepFull && type <= kMaskStepMask) && type != kMaskStepRestart)
    return platform::Fail("document", "unknown history step type");
  // The lock is held to the end of Push, so the picture and masks cannot change under it while
  // other holders wait. The change callback here also runs under the lock, whereas Undo and Redo
  // call it after release.
  platform::CriticalLock hold(m_pSet->m_lock);
  platform::File f;
  if (!f.Open(m_szFile, platform::File::ModeReadWrite)) return platform::FailErrno("file", "mask history file cannot be opened");

  // The counters are worked on as copies and stored only when the step has been recorded, so a
  // failed Push does not shift the rhythm of whole pictures.
  int t = type, partial = m_partialCount, whole = m_wholeCount;
  if (m_current + 1 < StepCount()) {
    // The redo tail goes: count only the steps that stay, so an undone stroke does not bring the
    // next whole picture nearer.
    partial = whole = 0;
    for (int k = 0; k <= m_current; ++k) {
      const uint8_t st = m_steps[(size_t)k].type;
      if (st == kMaskStepFull) partial = whole = 0;
      else if (st == kMaskStepRect) ++partial;
      else if (st == kMaskStepPicture) ++whole, partial = 0;
    }
  }
  bool restart = false;
  if (t == kMaskStepRestart) {
    restart = true;
    // A restart records a full state from offset 0 and replaces every earlier step.
    t = kMaskStepFull;
  } else if (t == kMaskStepPicture && whole > 2) {
    t = kMaskStepFull;
    partial = whole = 0;
  }
  // A rectangle needs a whole picture beneath it, so the first picture step is always stored
  // whole. Later, seven rectangles in a row bring partial to 7 and the eighth is stored as a whole
  // picture, which limits how many a restore must replay.
  if ((type == kMaskStepRect || type == kMaskStepPicture) && (partial > 6 || m_current < 0)) {
    t = kMaskStepPicture;
    partial = 0;
  }

  MaskHistoryStep s;
  s.type = (uint8_t)t;
  s.maskIndex = maskIndex;
  const ImageBGRA16& work = m_pSet->m_working;
  if (t == kMaskStepRect) s.rect = ClipRect(rect, work.width, work.height);
  if (t == kMaskStepMask) {
    const ImageMask8* m = m_pSet->Mask(maskIndex);
    if (m && !m->IsEmpty()) s.rect = ClipRect(rect, m->width, m->height);
  }
  bool wroteAtZero = false;
  int ok = 0;
  try {
    // New data goes after everything in the file, including the data of undone steps. Dropping the
    // redo tail only shortens the list, and the file shrinks again only at a restart.
    s.offset = restart ? 0 : f.Length();
    f.Seek((int64_t)s.offset);
    wroteAtZero = restart;
    ok = WriteStep(f, s);
    s.size = f.Position() - s.offset;
    // Cutting the file comes last, once the new state is complete, and removes what is left of the
    // old steps behind it.
    if (ok && restart) f.SetLength(s.size);
    f.Close();
  } catch (const platform::FileError& e) {
    ok = platform::Fail("file", e.what(), e.code());
  } catch (const std::exception&) {
    ok = platform::Fail("memory", "no memory to record the step", ENOMEM);
  }
  m_pack.Trim(kKeptBufferBytes);
  // A step without any bytes also counts as failed, as an all-masks step would be when there are
  // no masks. Outside a restart the old list, redo steps included, is still intact here.
  if (!ok || !s.size) {
    // A restart that began to write over the old steps' data leaves none of them usable.
    if (wroteAtZero) {
      m_steps.clear();
      m_current = -1;
    }
    return 0;
  }

  switch (t) {
    case kMaskStepFull: partial = whole = 0; break;
    case kMaskStepRect: ++partial; break;
    case kMaskStepPicture: ++whole; partial = 0; break;
    default: break;  // mask steps are not partial picture steps
  }
  // Room is made before the list is touched, so the push_back below needs no allocation and the
  // old steps are not lost halfway. After a restart their data is already overwritten, so they are
  // dropped even on failure.
  if (!platform::TryRun([&] { m_steps.reserve(m_steps.size() + 1); })) {
    if (restart) {
      m_steps.clear();
      m_current = -1;
    }
    return 0;
  }
  if (restart) m_steps.clear();
  else m_steps.resize((size_t)(m_current + 1));
  m_steps.push_back(s);
  m_current = (int)m_steps.size() - 1;
  m_partialCount = partial;
  m_wholeCount = whole;
  Changed();
  return 1;
}

int MaskHistory::Undo() {
  // Step 0 is the starting state with nothing before it, so it cannot be undone.
  if (m_current <= 0) return 0;
  if (!Restore(m_current - 1)) return 0;
  Changed();
  return 1;
}

int MaskHistory::Redo() {
  if (m_current < 0 || m_current >= StepCount() - 1) return 0;
  if (!Restore(m_current + 1)) return 0;
  Changed();
  return 1;
}

int MaskHistory::Restore(int index) {
  if (!m_pSet) return platform::Fail("document", "mask history without a cut-out");
  if (index < 0 || index >= StepCount()) return platform::Fail("document", "no such history step");
  const int maskCount = m_pSet->MaskCount();
  std::vector<bool> masks((size_t)maskCount, false);
  bool picture = false, wholePicture = false;
  ImageRect region{};
  // With no valid current step, or when the current step itself is asked for, nothing can be
  // assumed about what the set shows, so the picture and all masks are read again.
  if (m_current < 0 || m_current >= StepCount() || index == m_current) {
    picture = wholePicture = true;
    masks.assign((size_t)maskCount, true);
  } else {
    // The data set shows the current step: only what the steps in between touched differs.
    const int lo = std::min(index, m_current) + 1, hi = std::max(index, m_current);
    for (int k = lo; k <= hi; ++k) {
      const MaskHistoryStep& s = m_steps[(size_t)k];
      if (s.type == kMaskStepFull || s.type == kMaskStepPicture || (s.type == kMaskStepRect && IsZero(s.rect)))
        picture = wholePicture = true;
      else if (s.type == kMaskStepRect) {
        picture = true;
        region = Union(region, s.rect);
      }
      // A mask is rebuilt only if a step in the range recorded it; the others already show the
      // right pixels.
      for (int m = 0; m < maskCount; ++m)
        if (s.type == kMaskStepFull || (s.type == kMaskStepMask && (s.allMasks || s.maskIndex == m))) masks[(size_t)m] = true;
    }
  }
  return RestoreRange(index, wholePicture, region, masks, picture);
}

int MaskHistory::RebuildPicture(platform::File& f, int index, bool whole, const ImageRect& region, ImageBGRA16& out) {
  const ImageBGRA16& work = m_pSet->m_working;
  if (work.IsEmpty()) return platform::Fail("document", "no working picture to restore");
  const ImageRect full{0, 0, work.width, work.height};
  // Walks back to the nearest step sure to hold the whole picture, since rectangles alone cannot
  // give the pixels around them.
  int j = index;
  while (j >= 0 && m_steps[(size_t)j].type != kMaskStepFull && m_steps[(size_t)j].type != kMaskStepPicture) --j;
  if (j < 0) return platform::Fail("document", "no whole picture to restore from");
  const ImageRect want = whole ? full : Intersect(region, full);
  if (IsZero(want)) return 1;
  if (!out.Create(RectW(want), RectH(want))) return platform::Fail("memory", "no memory to restore the picture", ENOMEM);
  // Steps are laid over each other from oldest to newest, so the latest recording of a pixel wins.
  // Mask steps hold no picture data and are passed over.
  for (int k = j; k <= index; ++k) {
    const MaskHistoryStep& s = m_steps[(size_t)k];
    if (s.type == kMaskStepMask) continue;
    const uint64_t end = s.offset + s.size;
    // Skips what precedes the tiled picture: the two-byte mask count of a full state, or the
    // sixteen-byte rectangle of the other picture steps.
    f.Seek((int64_t)s.offset + (s.type == kMaskStepFull ? 2 : 16));
    const ImageRect stored = IsZero(s.rect) ? full : s.rect;
    if (!ReadTiled(f, end, stored, want, out, want.left, want.top, m_read)) return 0;
  }
  return 1;
}

// Walks back from |index| to the newest step that holds mask m whole, noting its rectangle steps
// on the way, then reads that base and pastes them over it. |keep| tells the caller to leave the
// present mask alone, which is a success and not a failure.
int MaskHistory::RebuildMask(platform::File& f, int index, int m, ImageMask8& out, bool& keep) {
  keep = false;
  const int maskCount = m_pSet->MaskCount();
  int base = -1;
  std::vector<int> rects;
  for (int k = index; k >= 0 && base < 0; --k) {
    const MaskHistoryStep& s = m_steps[(size_t)k];
    if (s.type == kMaskStepFull) {
      // A full state of more masks than the set holds now restores the picture only.
      if (s.maskCount > maskCount) {
        keep = true;
        return 1;
      }
      // A full state with too few masks does not contain mask m, so the search goes on to older
      // steps.
      if (m < s.maskCount) base = k;
    } else if (s.type == kMaskStepMask) {
      if (s.allMasks) {
        if (m < s.maskCount) base = k;
      } else if (s.maskIndex == m) {
        if (IsZero(s.rect)) base = k;
        else rects.push_back(k);
      }
    }
  }
  if (base < 0) {
    keep = true;  // nothing recorded this mask whole
    return 1;
  }
  const MaskHistoryStep& b = m_steps[(size_t)base];
  if (b.type == kMaskStepFull || b.allMasks) {
    f.Seek((int64_t)b.maskOffset);
    // Blocks vary in length and have no index, so the way to mask m leads over the m blocks before
    // it.
    for (int i = 0; i < m; ++i) SkipMaskBlock(f);
  } else {
    f.Seek((int64_t)b.offset + 16);
  }
  if (!ReadMaskBlock(f, &out)) return 0;
  // The list was gathered newest first, so it is read backwards: with a base at step 0 and
  // rectangles at 2 and 4 it holds 4, 2, and step 2 must be pasted before step 4.
  for (auto it = rects.rbegin(); it != rects.rend(); ++it) {
    const MaskHistoryStep& s = m_steps[(size_t)*it];
    f.Seek((int64_t)s.offset + 16);
    ImageMask8 part;
    int ok = ReadMaskBlock(f, &part) && PasteMaskRect(part, s.rect, out);
    part.Free();
    if (!ok) return 0;
  }
  return 1;
}

// Rebuilds everything into separate buffers and touches the set only after all reads have worked,
// so a failed restore leaves the picture, the masks and m_current as they were.
int MaskHistory::RestoreRange(int index, bool wholePicture, const ImageRect& region, const std::vector<bool>& masks,
                              bool picture) {
  platform::CriticalLock hold(m_pSet->m_lock);
  MaskImageSet& set = *m_pSet;
  ImageBGRA16 part;
  std::vector<ImageMask8> rebuilt(masks.size());
  std::vector<char> replace(masks.size(), 0);  // written from several threads
  auto freeAll = [&] {
    part.Free();
    for (auto& m : rebuilt) m.Free();
  };
  int ok = 1;
  try {
    platform::File f;
    if (!f.Open(m_szFile, platform::File::ModeRead)) {
      ok = platform::FailErrno("file", "mask history file cannot be opened");
    } else {
      const uint64_t length = f.Length();
      // Every step up to the target must lie inside the file before any of it is read.
      for (int k = 0; k <= index && ok; ++k)
        if (m_steps[(size_t)k].offset + m_steps[(size_t)k].size > length) ok = platform::Fail("file", "mask history file cut short");
      if (ok && picture) ok = RebuildPicture(f, index, wholePicture, region, wholePicture ? m_scratch : part);
      if (ok) {
        // Each mask is read through its own handle, all at once.
        std::vector<int> good(masks.size(), 1);
        std::vector<platform::Failure> why(masks.size());
        platform::ParallelForEach(0, (int64_t)masks.size(), [&](int64_t i) {
          const size_t m = (size_t)i;
          if (!masks[m]) return;
          bool keep = false;
          try {
            platform::File own;
            // A shared handle would have one file position for all threads, and their seeks would
            // disturb each other.
            good[m] = own.Open(m_szFile, platform::File::ModeRead) ? RebuildMask(own, index, (int)m, rebuilt[m], keep)
                                                                    : platform::FailErrno("file", "mask history file cannot be opened");
          } catch (const platform::FileError& e) {
            good[m] = platform::Fail("file", e.what(), e.code());
          } catch (...) {
            good[m] = platform::Fail("memory", "mask could not be restored");
          }
          // The failure is copied inside the worker so that the calling thread can raise it again
          // below, where the lowest-numbered failed mask decides what is reported.
          if (!good[m]) why[m] = platform::LastFailure();
          replace[m] = good[m] && !keep;
        });
        for (size_t m = 0; m < masks.size() && ok; ++m)
          if (!good[m]) {
            ok = why[m].m_domain ? platform::Fail(why[m].m_domain, why[m].m_message, why[m].m_errno) : 0;
          }
      }
    }
  } catch (const platform::FileError& e) {
    ok = platform::Fail("file", e.what(), e.code());
  } catch (const std::exception&) {
    ok = platform::Fail("memory", "no memory to restore the step", ENOMEM);
  }
  m_read.Trim(kKeptBufferBytes);
  if (!ok) {
    freeAll();
    m_scratch.Free();
    return 0;
  }
  if (picture && wholePicture) {
    // The swap moves the old picture into m_scratch, which is then freed; no pixels are copied.
    std::swap(set.m_working, m_scratch);
    m_scratch.Free();
  } else if (picture && !part.IsEmpty()) {
    // Repeats the clipping done in RebuildPicture. The lock has been held since then, so the
    // picture size is the same and |part| fits this rectangle exactly.
    const ImageRect r = Intersect(region, ImageRect{0, 0, set.m_working.width, set.m_working.height});
    for (int y = 0; y < part.height; ++y)
      std::memcpy(set.m_working.Pixel(r.left, r.top + y), part.Row(y), (size_t)part.width * ImageBGRA16::kPixelSize);
  }
  // Only the contents are exchanged, so each mask object keeps its address in the set. The old
  // contents end up in |rebuilt| and are freed just below.
  for (size_t m = 0; m < masks.size(); ++m)
    if (replace[m]) std::swap(*set.m_masks[m], rebuilt[m]);
  freeAll();
  // The position moves last, when the set really shows step |index|; the next Restore relies on
  // that to work out differences.
  m_current = index;
  set.m_bRedraw = 1;
  return 1;
}
