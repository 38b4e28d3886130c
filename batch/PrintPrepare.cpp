/*
 * Prepares the pictures of a print job one after another and leaves each as a raw dump at its
 * item's path. PrepareItem loads the photo, fits it to the print's aspect, resamples it in 16 bits
 * and only then goes down to 8. The loaded photo and its edge profiles are kept between items, so
 * consecutive items of one photo share a single decode. SmartCrop reads those profiles and
 * therefore needs ComputeEdgeProfiles to have run for the photo now loaded.
 */
#include "batch/PrintPrepare.h"

#include <algorithm>
#include <cstring>

#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/geometry/ImageSize.h"
#include "batch/BatchDlg.h"
#include "core/ColorTables.h"
#include "core/RawDump.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {
// Both profile vectors get this length once, in the constructor, and ComputeEdgeProfiles refuses a
// photo with a longer side.
constexpr int32_t kMaxProfileSide = 65536;
constexpr uint16_t kWhite[4] = {65535, 65535, 65535, 65535};

// Rows [y0, y0 + h) and columns [x0, x0 + w) of src into a new picture.
int CopyPart(const ImageBGRA16& src, int32_t x0, int32_t y0, int32_t w, int32_t h, ImageBGRA16* out) {
  // The caller must keep the window inside src; only an empty window is caught here.
  if (w <= 0 || h <= 0 || !out->Create(w, h)) return 0;
  platform::ParallelFor(0, h, 64, [&](int64_t a, int64_t b) {
    for (int64_t y = a; y < b; ++y)
      std::memcpy(out->Row((int)y), src.Pixel(x0, (int)(y0 + y)), (size_t)w * ImageBGRA16::kPixelSize);
  });
  return 1;
}
}  // namespace

void TurnPrintBox(int32_t pw, int32_t ph, int32_t* tw, int32_t* th) {
  // Swaps only when one is upright and the other lies on its side: a 3000 x 2000 photo turns a
  // 1200 x 1800 box into 1800 x 1200. A square photo or box changes nothing.
  if ((*th < *tw && pw < ph) || (*tw < *th && ph < pw)) std::swap(*tw, *th);
}

PrintFit FitPhotoToBox(int32_t pw, int32_t ph, int32_t tw, int32_t th, int32_t cropMode) {
  PrintFit f;
  f.srcW = pw;
  f.srcH = ph;
  if (pw <= 0 || ph <= 0 || tw <= 0 || th <= 0) return f;
  // Compares the aspects by cross-multiplying in 64 bits, which avoids both rounding and overflow.
  // True means the photo is wider in proportion than the box.
  const bool wider = (int64_t)tw * ph < (int64_t)th * pw;
  if (cropMode == kPrintCropLeave) {
    f.outW = pw;
    f.outH = ph;
    if (wider) {
      // Pads the height until the photo has the box's aspect. 3000 x 2000 in a 1200 x 1200 box
      // gives d = 1000, so the picture becomes 3000 x 3000 with the photo 500 rows down.
      const int32_t d = (int32_t)((int64_t)th * pw / tw - ph);
      f.outH = ph + d;
      f.dstY = d / 2;
    } else {
      const int32_t d = (int32_t)((int64_t)tw * ph / th - pw);
      f.outW = pw + d;
      f.dstX = d / 2;
    }
    return f;
  }
  if (cropMode == kPrintCropSmart) {
    if (wider)
      f.srcW = (int32_t)((int64_t)tw * ph / th);
    else
      f.srcH = (int32_t)((int64_t)th * pw / tw);
  } else if (wider) {
    // Cuts columns from both sides: 3000 x 2000 for a square box gives e = 1000, so 2000 columns
    // are kept from column 500. An odd e takes the extra column from the right.
    const int32_t e = pw - (int32_t)((int64_t)tw * ph / th);
    f.srcX = e / 2;
    f.srcW = pw - e;
  } else {
    // Top and bottom lose the same number of rows, so an odd difference keeps one row more than
    // the exact aspect asks for.
    const int32_t s = (ph - (int32_t)((int64_t)th * pw / tw)) / 2;
    f.srcY = s;
    f.srcH = ph - 2 * s;
  }
  f.outW = f.srcW;
  f.outH = f.srcH;
  return f;
}

CPrintPrepare::CPrintPrepare() : m_rowProfile(kMaxProfileSide), m_colProfile(kMaxProfileSide) {}

CPrintPrepare::~CPrintPrepare() { m_photo.Free(); }

void CPrintPrepare::ItemProgress(int32_t percent) { SetProgress(percent); }

int CPrintPrepare::Run() {
  const int32_t n = (int32_t)m_items.size();
  m_nFailedItem = -1;
  for (int32_t i = 0; i < n; ++i) {
    // Each item gets an equal share of the percentage. Three items run 0 to 33, 33 to 66 and 66 to
    // 100.
    m_nItemStart = i * 100 / n;
    m_nItemEnd = (i + 1) * 100 / n;
    if (!PrepareItem(i)) {
      m_nFailedItem = i;
      return 0;
    }
    ItemProgress(m_nItemEnd);
    // Cancelling counts as success, and the test comes after the item so that its dump is
    // complete.
    if (IsCancelled()) return 1;
  }
  return 1;
}

int CPrintPrepare::PrepareItem(int32_t i) {
  if (i < 0 || (size_t)i >= m_items.size()) return 0;
  const PrintItem& item = m_items[(size_t)i];
  if (!item.photo) return 0;
  // The photo is decoded again only when the index changes or the last load failed. Items of one
  // photo should therefore stand next to each other.
  if (item.photoIndex != m_nLoadedPhoto || m_photo.IsEmpty()) {
    m_nLoadedPhoto = item.photoIndex;
    m_photo.Free();
    ImageBGRA8 decoded;
    // Counts the load even if it fails. The number marks which load the profiles belong to, so
    // profiles of an earlier photo are not taken for this one's.
    m_nPhotoLoads++;
    const int ok = decoded.LoadFile(item.photo->path) && m_photo.FromBGRA8(&decoded, 1);
    decoded.Free();
    if (!ok) {
      // The next item of this photo tries again rather than using a half-made picture.
      m_photo.Free();
      m_nLoadedPhoto = -1;
      return 0;
    }
    if (item.cropMode == kPrintCropSmart && !ComputeEdgeProfiles()) {
      m_nLoadedPhoto = -1;
      return 0;
    }
  } else if (item.cropMode == kPrintCropSmart && m_nProfilesOf != m_nPhotoLoads) {
    // The photo was loaded for an item with another crop mode, so its profiles are still missing
    // and are made now.
    if (!ComputeEdgeProfiles()) return 0;
  }
  ItemProgress((m_nItemStart + m_nItemEnd) / 2);

  const int32_t pw = m_photo.width, ph = m_photo.height;
  int32_t tw = item.width, th = item.height;
  if (tw <= 0 || th <= 0) return platform::Fail("print", "the print size is empty"), 0;
  // Works on local copies, so the item keeps the size that FindPreparedFile compares with.
  TurnPrintBox(pw, ph, &tw, &th);
  const PrintFit f = FitPhotoToBox(pw, ph, tw, th, item.cropMode);

  ImageBGRA16 fitted;
  const ImageBGRA16* source = &fitted;
  int ok = 0;
  if (item.cropMode != kPrintCropLeave && f.srcW == pw && f.srcH == ph) {
    // The photo has the print's aspect already: it is resampled as it is, without a copy.
    source = &m_photo;
    ok = 1;
  } else if (item.cropMode == kPrintCropLeave) {
    ok = fitted.Create(f.outW, f.outH);
    if (ok) {
      platform::ParallelFor(0, f.outH, 32, [&](int64_t a, int64_t b) {
        for (int64_t y = a; y < b; ++y) {
          uint16_t* d = fitted.Row((int)y);
          const int64_t sy = y - f.dstY;
          if (sy < 0 || sy >= ph) {
            for (int32_t x = 0; x < f.outW; ++x) std::memcpy(d + 4 * x, kWhite, sizeof kWhite);
            continue;
          }
          for (int32_t x = 0; x < f.dstX; ++x) std::memcpy(d + 4 * x, kWhite, sizeof kWhite);
          // The photo's row goes between the two white margins. Rows above and below the photo
          // were filled white as a whole before this point.
          std::memcpy(d + 4 * f.dstX, m_photo.Row((int)sy), (size_t)pw * ImageBGRA16::kPixelSize);
          for (int32_t x = f.dstX + pw; x < f.outW; ++x) std::memcpy(d + 4 * x, kWhite, sizeof kWhite);
        }
      });
    }
  } else if (item.cropMode == kPrintCropSmart) {
    ok = SmartCrop(&m_photo, &fitted, f.srcW, f.srcH);
  } else {
    ok = CopyPart(m_photo, f.srcX, f.srcY, f.srcW, f.srcH, &fitted);
  }
  if (!ok) {
    fitted.Free();
    return platform::Fail("print", "the photo could not be fitted to the print"), 0;
  }

  ImageBGRA16 sized;
  CImageSize size;
  size.m_params.sharpness = 90;
  size.m_params.sharpen = 100;
  size.m_nSubRangeStart = 0;
  size.m_nSubRangeEnd = 100;
  // Loading and fitting took the first half of the item's share, and the resampling is given the
  // second.
  AdoptStep(size, (m_nItemStart + m_nItemEnd) / 2, m_nItemEnd);
  ok = size.ResampleAdvanced(source, &sized, tw, th);
  // Frees the fitted copy only. When source is m_photo, fitted is empty and the photo stays loaded
  // for the next item.
  fitted.Free();
  ImageBGRA8 picture;
  // Linear Adobe RGB to 8-bit sRGB by the shared rule.
  ok = ok && QuickBGRA16ToBGRA8(sized, &picture);
  sized.Free();
  ok = ok && SaveRawDump(&picture, item.tempPath);
  picture.Free();
  return ok;
}

int CPrintPrepare::ComputeEdgeProfiles() {
  const int32_t w = m_photo.width, h = m_photo.height;
  if (m_photo.IsEmpty() || w > kMaxProfileSide || h > kMaxProfileSide) {
    return platform::Fail("print", "the photo is too large for the smart crop"), 0;
  }
  ImageMask8 grey, edge;
  if (!grey.Create(w, h) || !edge.Create(w, h)) {
    grey.Free();
    edge.Free();
    return 0;
  }
  const uint8_t* encode = SrgbEncodeTable;
  platform::ParallelFor(0, h, 32, [&](int64_t a, int64_t b) {
    for (int64_t y = a; y < b; ++y) {
      const uint16_t* s = m_photo.Row((int)y);
      uint8_t* d = grey.Row((int)y);
      // Grey is six parts green, three parts red and one part blue. The weights add up to 10, so
      // the index into the table stays within 0..65535.
      for (int32_t x = 0; x < w; ++x, s += 4) d[x] = encode[(6 * s[1] + 3 * s[2] + s[0]) / 10];
    }
  });
  // The loop below fills inner pixels only, so the border needs a defined value first, above all
  // in photos under three pixels wide or high.
  std::memset(edge.data, 0, (size_t)w * h);
  platform::ParallelFor(1, h - 1, 32, [&](int64_t a, int64_t b) {
    for (int64_t y = a; y < b; ++y) {
      const uint8_t* u = grey.Row((int)y - 1);
      const uint8_t* m = grey.Row((int)y);
      const uint8_t* l = grey.Row((int)y + 1);
      uint8_t* d = edge.Row((int)y);
      for (int32_t x = 1; x < w - 1; ++x) {
        const int gx = std::abs((u[x - 1] + m[x - 1] + l[x - 1]) - (u[x + 1] + m[x + 1] + l[x + 1]));
        const int gy = std::abs((u[x - 1] + u[x] + u[x + 1]) - (l[x - 1] + l[x] + l[x + 1]));
        // Takes the stronger of the two directions. Three pixels a side can differ by up to 765,
        // hence the limit at 255.
        d[x] = (uint8_t)std::min(255, std::max(gx, gy));
      }
    }
  });
  // The border takes its inner neighbour's edges: with a zero border a window that reaches the
  // photo's edge would never win over the one a column short of it.
  if (w >= 3 && h >= 3) {
    // Rows first, then columns, so that the corners too end up with an inner value.
    std::memcpy(edge.Row(0), edge.Row(1), (size_t)w);
    std::memcpy(edge.Row(h - 1), edge.Row(h - 2), (size_t)w);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* r = edge.Row(y);
      r[0] = r[1];
      r[w - 1] = r[w - 2];
    }
  }
  platform::ParallelFor(0, h, 64, [&](int64_t a, int64_t b) {
    for (int64_t y = a; y < b; ++y) {
      const uint8_t* r = edge.Row((int)y);
      int64_t sum = 0;
      for (int32_t x = 0; x < w; ++x) sum += r[x];
      // The mean of bytes is at most 255, so it fits the profile's byte.
      m_rowProfile[(size_t)y] = (uint8_t)(sum / w);
    }
  });
  // Columns in blocks, each block walking every row.
  platform::ParallelFor(0, w, 256, [&](int64_t a, int64_t b) {
    // Each block sums into its own buffer and writes its own part of m_colProfile, so parallel
    // blocks share no element.
    std::vector<int64_t> sums((size_t)(b - a), 0);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* r = edge.Row(y);
      for (int64_t x = a; x < b; ++x) sums[(size_t)(x - a)] += r[x];
    }
    for (int64_t x = a; x < b; ++x) m_colProfile[(size_t)x] = (uint8_t)(sums[(size_t)(x - a)] / h);
  });
  grey.Free();
  edge.Free();
  // Set last, so that a run that failed earlier does not mark the profiles as belonging to this
  // photo.
  m_nProfilesOf = m_nPhotoLoads;
  return 1;
}

int CPrintPrepare::SmartCrop(const ImageBGRA16* photo, ImageBGRA16* result, int32_t w, int32_t h) {
  if (!photo || photo->IsEmpty() || w <= 0 || h <= 0 || w > photo->width || h > photo->height) return 0;
  const int32_t pw = photo->width, ph = photo->height;
  if (w == pw && h == ph) return CopyPart(*photo, 0, 0, pw, ph, result);
  // The first window with the largest sum of the profile.
  auto best = [](const std::vector<uint8_t>& profile, int32_t length, int32_t window) {
    int64_t sum = 0;
    for (int32_t i = 0; i < window; ++i) sum += profile[(size_t)i];
    int64_t top = sum;
    int32_t at = 0;
    for (int32_t s = 1; s + window <= length; ++s) {
      // Slides the window by adding the entry that comes in and taking off the one that drops out.
      // For 1, 5, 2, 4 and a window of 2 the sums are 6, 7 and 6, so the start is 1.
      sum += profile[(size_t)(s + window - 1)] - profile[(size_t)(s - 1)];
      if (sum > top) top = sum, at = s;
    }
    return at;
  };
  // Only one side is cut: a narrower window keeps the full height, and h is not used for it.
  if (w < pw) return CopyPart(*photo, best(m_colProfile, pw, w), 0, w, ph, result);
  return CopyPart(*photo, 0, best(m_rowProfile, ph, h), pw, h, result);
}

const char16_t* CPrintPrepare::FindPreparedFile(const PrintPhotoEntry* photo, int32_t width, int32_t height) const {
  if (!photo) return nullptr;
  for (const PrintItem& item : m_items) {
    if (!item.photo) continue;
    // File identity is the exact path.
    if (item.photo != photo && std::u16string_view(item.photo->path) != std::u16string_view(photo->path)) continue;
    // Either orientation matches, since PrepareItem turns the box to suit the photo anyway. The
    // pointer returned leads into m_items and lasts only while that list is unchanged.
    if ((item.width == width && item.height == height) || (item.width == height && item.height == width))
      return item.tempPath;
  }
  return nullptr;
}
