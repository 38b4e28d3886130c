// GIF through giflib, record by record, so that only the first picture is read and nothing is
// allocated before its size has been checked. Writing needs a palette: pictures with up to
// 256 colours keep them exactly, others are reduced by median cut without dithering.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <gif_lib.h>

#include "platform/CodecFormats.h"
#include "platform/Failure.h"

namespace platform::codecs {
namespace {

struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

// giflib calls this for its input. Near the end it hands over fewer bytes than asked, which giflib
// takes as a read error, so a short file fails instead of being read past its end.
int ReadFunc(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<MemoryReader*>(gif->UserData);
  if (n <= 0) return 0;
  size_t avail = r->size - r->pos;
  size_t take = (size_t)n < avail ? (size_t)n : avail;
  std::memcpy(out, r->data + r->pos, take);
  r->pos += take;
  return (int)take;
}

int WriteFunc(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  // An exception must not travel through giflib's C frames, so a failed insert becomes a count of
  // 0, which giflib reports as a write error.
  if (!platform::TryRun([&] { out->insert(out->end(), data, data + n); })) return 0;
  return n;
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int err = 0;
    if (gif) DGifCloseFile(gif, &err);
  }
};

// Reads the first picture's rows (interlaced or not) into index rows of the frame.
bool ReadFrame(GifFileType* gif, uint8_t* indices, int fw, int fh) {
  // An interlaced file stores its rows in four passes. With 10 rows they arrive as 0, 8, then 4,
  // then 2, 6, then 1, 3, 5, 7, 9, and each is written straight to its final place.
  if (gif->Image.Interlace) {
    static const int kPassStart[4] = {0, 4, 2, 1}, kPassStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kPassStart[pass]; y < fh; y += kPassStep[pass])
        if (DGifGetLine(gif, indices + (size_t)y * fw, fw) != GIF_OK) return Fail("codec", "GIF picture data cut short");
  } else {
    for (int y = 0; y < fh; ++y)
      if (DGifGetLine(gif, indices + (size_t)y * fw, fw) != GIF_OK) return Fail("codec", "GIF picture data cut short");
  }
  return true;
}

// The first frame as the file's records place it, read without the library.
struct FirstFrame {
  int64_t left = 0, top = 0, width = 0, height = 0;
  uint64_t dataBytes = 0;  // its compressed data, sub-block payloads only
};

// Walks the records up to the first picture descriptor and adds up the data behind it, allocating
// nothing. SizeGif and DecodeGif both rely on it, so they agree on the size.
bool FindFirstFrame(const uint8_t* d, size_t size, FirstFrame* f) {
  if (!d || size < 13 || std::memcmp(d, "GIF", 3) != 0) return Fail("codec", "not a GIF file");
  size_t pos = 13;
  // A global colour table follows the 13 header bytes when the top bit is set. Size bits of 7 give
  // 3 << 8 = 768 bytes, which is 256 colours.
  if (d[10] & 0x80) pos += (size_t)3 << ((d[10] & 7) + 1);
  // Steps over length-prefixed sub-blocks up to the empty one that ends them. Lengths 255, 10, 0
  // add 265 to total; false means that the data ended before the empty block.
  auto skipBlocks = [&](uint64_t* total) {
    for (;;) {
      if (pos >= size) return false;
      const size_t n = d[pos++];
      if (n == 0) return true;
      if (total) *total += n;
      pos += n;
    }
  };
  while (pos < size) {
    const uint8_t kind = d[pos++];
    if (kind == 0x21) {
      if (pos >= size) break;
      ++pos;  // label
      if (!skipBlocks(nullptr)) break;
    } else if (kind == 0x2C) {
      if (pos + 9 > size) break;
      f->left = d[pos] | (d[pos + 1] << 8);
      f->top = d[pos + 2] | (d[pos + 3] << 8);
      f->width = d[pos + 4] | (d[pos + 5] << 8);
      f->height = d[pos + 6] | (d[pos + 7] << 8);
      const uint8_t flags = d[pos + 8];
      pos += 9;
      if (flags & 0x80) pos += (size_t)3 << ((flags & 7) + 1);
      ++pos;  // minimum code size
      f->dataBytes = 0;
      if (pos > size) pos = size;
      (void)skipBlocks(&f->dataBytes);  // a cut-short tail only lowers the count
      return true;
    } else {
      break;
    }
  }
  return Fail("codec", "GIF holds no readable picture");
}

// The picture: the logical screen grown to hold the frame, or the frame alone when the frame
// would cover less than a quarter of that; pixels no data fills are not worth a canvas.
void CanvasOf(const uint8_t* d, const FirstFrame& f, int64_t* w, int64_t* h, bool* frameOnly) {
  // Reads the screen size from the header without a length check, so FindFirstFrame must have
  // succeeded first. On a 100 x 100 screen, a 40 x 40 frame inside it stands alone because 10000 >
  // 6400, while a 50 x 50 one keeps the screen because 10000 is not above 10000.
  const int64_t sw = d[6] | (d[7] << 8), sh = d[8] | (d[9] << 8);
  *w = std::max<int64_t>(sw, f.left + f.width);
  *h = std::max<int64_t>(sh, f.top + f.height);
  *frameOnly = *w * *h > 4 * f.width * f.height;
  if (*frameOnly) {
    *w = f.width;
    *h = f.height;
  }
}

// The most pixels LZW data can produce: codes are at least 2 bits, the i-th code yields at
// most i pixels and no code more than 4096.
uint64_t LzwReach(uint64_t bytes) {
  // One byte holds at most 4 codes, so 1 byte reaches 1 + 2 + 3 + 4 = 10 pixels. Past 4096 codes
  // (1024 bytes) each further code adds a flat 4096.
  const uint64_t codes = bytes * 4;
  if (codes <= 4096) return codes * (codes + 1) / 2;
  return (uint64_t)4096 * 4097 / 2 + (codes - 4096) * 4096;
}

// ---- palette reduction ----

constexpr int kBinBits = 5;
constexpr int kBins = 1 << (3 * kBinBits);

// Takes the top 5 bits of each channel from a B, G, R pixel, red highest. White gives 32767 and
// pure red 31 << 10 = 31744.
inline int BinOf(const uint8_t* p) {
  return ((p[2] >> (8 - kBinBits)) << (2 * kBinBits)) | ((p[1] >> (8 - kBinBits)) << kBinBits) |
         (p[0] >> (8 - kBinBits));
}

// Totals of the pixels that share a bin. They are enough to get means and squared errors for whole
// groups of bins without visiting the pixels again. Mean needs a count above 0.
struct Bin {
  uint64_t count = 0;
  uint64_t sum[3] = {0, 0, 0};    // R, G, B
  uint64_t sumSq[3] = {0, 0, 0};
  double Mean(int c) const { return (double)sum[c] / (double)count; }
};

struct Box {
  int begin, end;  // range in the list of used bins
  double error;    // summed squared distance of its pixels to their mean
  int axis;        // channel of largest spread
};

void Measure(const std::vector<Bin>& bins, const std::vector<int>& order, Box* box) {
  uint64_t n = 0, s[3] = {0, 0, 0}, q[3] = {0, 0, 0};
  for (int i = box->begin; i < box->end; ++i) {
    const Bin& b = bins[order[i]];
    n += b.count;
    for (int c = 0; c < 3; ++c) {
      s[c] += b.sum[c];
      q[c] += b.sumSq[c];
    }
  }
  box->error = 0;
  double best = -1;
  box->axis = 0;
  for (int c = 0; c < 3; ++c) {
    // Squared distance to the mean from the totals alone: the values 10 and 20 give 500 - 30 * 30
    // / 2 = 50, the same as 25 + 25. n is not 0 because a box holds at least one bin.
    double e = (double)q[c] - (double)s[c] * (double)s[c] / (double)n;
    box->error += e;
    if (e > best) {
      best = e;
      box->axis = c;
    }
  }
  if (box->end - box->begin < 2) box->error = -1;  // cannot be split
}

// Builds at most maxColours palette entries (R, G, B) from the opaque pixels and fills the
// 15-bit bin -> palette index table.
int MedianCut(const CodecPixels& px, bool skipTransparent, int maxColours, uint8_t (*palette)[3],
              std::vector<uint8_t>* binToIndex) {
  std::vector<Bin> all(kBins);
  for (int32_t y = 0; y < px.height; ++y) {
    const uint8_t* p = px.data + (size_t)y * px.stride;
    for (int32_t x = 0; x < px.width; ++x, p += 4) {
      if (skipTransparent && p[3] < 128) continue;
      Bin& b = all[BinOf(p)];
      b.count++;
      for (int c = 0; c < 3; ++c) {
        b.sum[c] += p[2 - c];
        b.sumSq[c] += (uint64_t)p[2 - c] * p[2 - c];
      }
    }
  }
  std::vector<Bin> bins;
  std::vector<int> binIds;
  for (int i = 0; i < kBins; ++i)
    if (all[i].count) {
      bins.push_back(all[i]);
      binIds.push_back(i);
    }
  if (bins.empty()) return 0;
  // Boxes are ranges of this order, which each split sorts along the box's widest channel.
  std::vector<int> order(bins.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = (int)i;
  std::vector<Box> boxes;
  Box first{0, (int)bins.size(), 0, 0};
  Measure(bins, order, &first);
  boxes.push_back(first);
  while ((int)boxes.size() < maxColours) {
    // The box with the largest total error is split next, so new palette entries go to the colours
    // that are served worst so far. No box with an error above 0 ends the splitting early.
    int pick = -1;
    for (int i = 0; i < (int)boxes.size(); ++i)
      if (boxes[i].error > 0 && (pick < 0 || boxes[i].error > boxes[pick].error)) pick = i;
    if (pick < 0) break;
    Box box = boxes[pick];
    const int axis = box.axis;
    // Only the box's own range is reordered, which leaves the ranges of the other boxes valid.
    // Equal means fall back to the bin number, so the result does not depend on how std::sort
    // treats ties.
    std::sort(order.begin() + box.begin, order.begin() + box.end, [&](int a, int b) {
      double ma = bins[a].Mean(axis), mb = bins[b].Mean(axis);
      return ma < mb || (ma == mb && a < b);
    });
    uint64_t total = 0;
    for (int i = box.begin; i < box.end; ++i) total += bins[order[i]].count;
    uint64_t run = 0;
    // Cuts where the lower part reaches half of the pixels. Counts 5, 3, 2 cut after the first
    // bin; counts 1, 1, 8 do not get there and cut before the last. The loop stops one bin early,
    // so both parts keep at least one.
    int cut = box.begin + 1;
    for (int i = box.begin; i < box.end - 1; ++i) {
      run += bins[order[i]].count;
      cut = i + 1;
      if (run * 2 >= total) break;
    }
    Box lo{box.begin, cut, 0, 0}, hi{cut, box.end, 0, 0};
    Measure(bins, order, &lo);
    Measure(bins, order, &hi);
    boxes[pick] = lo;
    boxes.push_back(hi);
  }
  // Bins without pixels keep index 0; they are not looked up, since WriteGif asks only for pixels
  // counted here.
  binToIndex->assign(kBins, 0);
  for (size_t k = 0; k < boxes.size(); ++k) {
    uint64_t n = 0, s[3] = {0, 0, 0};
    for (int i = boxes[k].begin; i < boxes[k].end; ++i) {
      const Bin& b = bins[order[i]];
      n += b.count;
      for (int c = 0; c < 3; ++c) s[c] += b.sum[c];
    }
    for (int c = 0; c < 3; ++c) palette[k][c] = (uint8_t)((s[c] + n / 2) / n);
  }
  // Each used bin goes to the palette entry nearest to its own mean colour.
  for (size_t i = 0; i < bins.size(); ++i) {
    // After the splits a bin can lie closer to another box's mean than to its own, so all entries
    // are compared; on a tie the lower index wins.
    int best = 0;
    double bestD = 1e30;
    for (size_t k = 0; k < boxes.size(); ++k) {
      double d = 0;
      for (int c = 0; c < 3; ++c) {
        double t = bins[i].Mean(c) - palette[k][c];
        d += t * t;
      }
      if (d < bestD) {
        bestD = d;
        best = (int)k;
      }
    }
    (*binToIndex)[binIds[i]] = (uint8_t)best;
  }
  return (int)boxes.size();
}

// Packs to 0x00RRGGBB, so 0xFFFFFFFF cannot be a colour and can mean "none yet" in WriteGif.
inline uint32_t Rgb(const uint8_t* p) { return ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0]; }

}  // namespace

int SizeGif(const uint8_t* data, size_t size, int64_t* w, int64_t* h) {
  FirstFrame frame;
  if (!FindFirstFrame(data, size, &frame)) return 0;
  bool frameOnly;
  CanvasOf(data, frame, w, h, &frameOnly);
  return 1;
}

int DecodeGif(const uint8_t* data, size_t size, CodecSink& sink, int32_t maxSide) {
  if (!data || size < 13 || std::memcmp(data, "GIF", 3) != 0) return Fail("codec", "not a GIF file");
  // Sizes and data are weighed before the library allocates anything for the frame.
  FirstFrame frame;
  if (!FindFirstFrame(data, size, &frame)) return 0;
  int64_t cw, ch;
  bool frameOnly;
  CanvasOf(data, frame, &cw, &ch, &frameOnly);
  if (!SizeAllowed(cw, ch, maxSide)) return Fail("codec", "GIF size out of range");
  // A few bytes can declare a huge frame; this turns such a file away before index and picture
  // buffers are allocated.
  if ((uint64_t)frame.width * (uint64_t)frame.height > LzwReach(frame.dataBytes))
    return Fail("codec", "GIF picture data far too short for its frame");
  MemoryReader reader{data, size, 0};
  int err = 0;
  GifCloser closer{DGifOpen(&reader, ReadFunc, &err)};
  GifFileType* gif = closer.gif;
  if (!gif) return Fail("codec", "GIF header unreadable");
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return Fail("codec", "GIF record unreadable");
    if (type == TERMINATE_RECORD_TYPE) return Fail("codec", "GIF file holds no picture");  // no picture at all
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) != GIF_OK) return Fail("codec", "GIF extension unreadable");
      // ext[0] is the block length, so the flags are at 1 and the index at 4. A later control
      // block replaces an earlier one.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4)
        transparent = (ext[1] & 1) ? ext[4] : -1;
      // The extension's remaining sub-blocks must be read before the next record type can be.
      while (ext)
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return Fail("codec", "GIF extension unreadable");
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) != GIF_OK) return Fail("codec", "GIF picture descriptor unreadable");
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0) return Fail("codec", "GIF picture without colours or with a bad frame");
    // The canvas and the data check were based on the scan's numbers, while the loops below write
    // by the library's. Both must agree, or rows could land outside the canvas.
    if (d.Width != frame.width || d.Height != frame.height) return Fail("codec", "GIF frame unreadable");
    const int64_t left = frameOnly ? 0 : d.Left, top = frameOnly ? 0 : d.Top;
    uint8_t* pixels = sink.Allocate((int32_t)cw, (int32_t)ch);
    if (!pixels) return 0;
    std::vector<uint8_t> indices;
    if (!TryResize(indices, (size_t)d.Width * d.Height)) return 0;
    // Outside the frame: transparent when the frame has a transparent index, else background.
    uint8_t fill[4] = {0, 0, 0, 0};
    if (transparent < 0) {
      fill[3] = 255;
      if (gif->SColorMap && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
        const GifColorType& c = gif->SColorMap->Colors[gif->SBackGroundColor];
        fill[0] = c.Blue;
        fill[1] = c.Green;
        fill[2] = c.Red;
      }
    }
    if (cw != d.Width || ch != d.Height)
      for (size_t i = 0, n = (size_t)cw * ch; i < n; ++i) std::memcpy(pixels + i * 4, fill, 4);
    if (!ReadFrame(gif, indices.data(), d.Width, d.Height)) return 0;
    for (int y = 0; y < d.Height; ++y) {
      const uint8_t* s = indices.data() + (size_t)y * d.Width;
      uint8_t* o = pixels + (((size_t)(top + y) * cw) + left) * 4;
      for (int x = 0; x < d.Width; ++x, o += 4) {
        const int idx = s[x];
        if (idx < map->ColorCount) {
          const GifColorType& c = map->Colors[idx];
          o[0] = c.Blue;
          o[1] = c.Green;
          o[2] = c.Red;
        } else {
          o[0] = o[1] = o[2] = 0;
        }
        o[3] = idx == transparent ? 0 : 255;
      }
    }
    return 1;
  }
}

namespace {

int WriteGif(const CodecPixels& px, const CodecEncodeOptions& opt, std::vector<uint8_t>* out) {
  bool anyTransparent = false;
  if (opt.withAlpha)
    for (int32_t y = 0; y < px.height && !anyTransparent; ++y) {
      const uint8_t* p = px.data + (size_t)y * px.stride;
      for (int32_t x = 0; x < px.width; ++x)
        if (p[x * 4 + 3] < 128) {
          anyTransparent = true;
          break;
        }
    }
  // One slot of the 256 is held back for the transparent index.
  const int maxColours = anyTransparent ? 255 : 256;

  // Exact palette when the picture has few enough colours.
  uint8_t palette[256][3];
  int colours = 0;
  std::unordered_map<uint32_t, uint8_t> exact;
  bool fits = true;
  for (int32_t y = 0; y < px.height && fits; ++y) {
    const uint8_t* p = px.data + (size_t)y * px.stride;
    uint32_t last = 0xFFFFFFFF;
    for (int32_t x = 0; x < px.width; ++x, p += 4) {
      if (anyTransparent && p[3] < 128) continue;
      uint32_t c = Rgb(p);
      if (c == last) continue;
      last = c;
      if (exact.count(c)) continue;
      // A 257th colour, or a 256th beside transparency, ends the exact attempt. MedianCut then
      // overwrites the palette from entry 0.
      if (colours == maxColours) {
        fits = false;
        break;
      }
      palette[colours][0] = p[2];
      palette[colours][1] = p[1];
      palette[colours][2] = p[0];
      exact.emplace(c, (uint8_t)colours++);
    }
  }
  std::vector<uint8_t> binToIndex;
  if (!fits) colours = MedianCut(px, anyTransparent, maxColours, palette, &binToIndex);
  const int transparentIndex = anyTransparent ? colours : -1;
  const int used = colours + (anyTransparent ? 1 : 0);
  // giflib takes only colour maps with a power of two entries: 5 used entries make a map of 8, and
  // a single one still gets 2.
  int mapSize = 2;
  while (mapSize < used) mapSize *= 2;

  GifColorType entries[256];
  std::memset(entries, 0, sizeof entries);
  for (int i = 0; i < colours; ++i) {
    entries[i].Red = palette[i][0];
    entries[i].Green = palette[i][1];
    entries[i].Blue = palette[i][2];
  }
  ColorMapObject* map = GifMakeMapObject(mapSize, entries);
  if (!map) return Fail("codec", "out of memory for the GIF palette");
  int err = 0;
  GifFileType* gif = EGifOpen(out, WriteFunc, &err);
  if (!gif) {
    GifFreeMapObject(map);
    return Fail("codec", "GIF writer could not start");
  }
  // The graphics control block belongs to GIF89a. The version must be set before the screen
  // descriptor, which writes the file header.
  EGifSetGifVersion(gif, anyTransparent);
  bool ok = EGifPutScreenDesc(gif, px.width, px.height, 8, 0, map) == GIF_OK;
  if (ok && anyTransparent) {
    const uint8_t control[4] = {1, 0, 0, (uint8_t)transparentIndex};
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
  }
  if (ok) ok = EGifPutImageDesc(gif, 0, 0, px.width, px.height, false, nullptr) == GIF_OK;
  std::vector<GifPixelType> line((size_t)px.width);
  uint32_t lastColour = 0xFFFFFFFF;
  GifPixelType lastIndex = 0;
  for (int32_t y = 0; y < px.height && ok; ++y) {
    const uint8_t* p = px.data + (size_t)y * px.stride;
    for (int32_t x = 0; x < px.width; ++x, p += 4) {
      if (anyTransparent && p[3] < 128) {
        line[x] = (GifPixelType)transparentIndex;
      } else if (fits) {
        uint32_t c = Rgb(p);
        if (c != lastColour) {
          lastColour = c;
          // find cannot miss here, because fits means that the first pass has stored every colour
          // that gets this far.
          lastIndex = exact.find(c)->second;
        }
        line[x] = lastIndex;
      } else {
        line[x] = binToIndex[BinOf(p)];
      }
    }
    ok = EGifPutLine(gif, line.data(), px.width) == GIF_OK;
  }
  // Called after a failed write too, since it also frees the writer. Its own result counts because
  // closing still writes the end of the file.
  if (EGifCloseFile(gif, &err) != GIF_OK) ok = false;
  GifFreeMapObject(map);
  return ok ? 1 : Fail("codec", "GIF writer failed");
}

}  // namespace

int EncodeGif(const CodecPixels& px, const CodecEncodeOptions& opt, std::vector<uint8_t>* out) {
  if (px.width > 65535 || px.height > 65535) return Fail("codec", "picture too large for GIF");
  int ok = 0;
  // The containers in WriteGif can throw when memory runs out; TryRun turns that into a plain
  // failure.
  if (!TryRun([&] { ok = WriteGif(px, opt, out); }, "codec")) return 0;
  return ok;
}

}  // namespace platform::codecs
