/*
 * Prepares a picture for JPEG export and finds settings that meet a size limit. Run resizes the
 * source into the output, smooths it, optionally softens its blocks and derives a quantisation
 * table from their frequencies, then measures the encoded size and, if that is over the target,
 * shrinks the picture or searches for a lower quality. From the measurement on, the output holds
 * the decoded JPEG for display, while a separate copy keeps the pixels that SaveResult encodes.
 * The steps share m_params, m_customTable, m_nTableChoice, m_nCurrentSize and m_nChosenQuality, so
 * their order matters.
 */
#include "algorithms/export/JpegOptimize.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "algorithms/filters/Convolution.h"
#include "algorithms/geometry/ImageSize.h"
#include "core/ByteStream.h"
#include "core/ImageCodec.h"
#include "core/ImageParallel.h"
#include "platform/Parallel.h"

// Entries are in natural order: entry p belongs to row p / 8 and column p % 8 of the frequency
// block.
const uint8_t JPEG_STD_LUMA[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99,
};

int JpegOptimizeParamsFromBytes(const uint8_t* bytes, uint32_t n, JpegOptimizeParams* out) {
  if (!bytes || !out || n == 0) return 0;
  uint8_t b[JPEG_OPTIMIZE_PARAMS_BYTES];
  // The buffer starts as the default record, so a short input keeps the defaults for the fields it
  // does not reach; with n = 8 only unused0 and quality come from the caller. Bytes beyond the
  // record's size are ignored.
  JpegOptimizeParamsToBytes(JpegOptimizeParams{}, b);
  std::memcpy(b, bytes, std::min(n, JPEG_OPTIMIZE_PARAMS_BYTES));
  JpegOptimizeParams p;
  p.unused0 = GetU32(b);
  p.quality = (int32_t)GetU32(b + 4);
  p.blockiness = b[8];
  p.exifMode = b[9];
  p.optimizeTable = b[10];
  p.deblock = b[11];
  p.smoothing = (int32_t)GetU32(b + 12);
  p.resizeMode = b[16];
  p.resizeValue = (int32_t)GetU32(b + 20);
  p.targetMode = b[24];
  p.targetKB = (int32_t)GetU32(b + 28);
  p.flags = b[32];
  for (int i = 0; i < 512; ++i) p.path[i] = GetU16(b + 34 + 2 * i);
  std::memcpy(p.reserved1058, b + 1058, sizeof p.reserved1058);
  std::memcpy(p.reserved2104, b + 2104, sizeof p.reserved2104);
  *out = p;  // the picture slots stay null
  return 1;
}

void JpegOptimizeParamsToBytes(const JpegOptimizeParams& p, uint8_t b[JPEG_OPTIMIZE_PARAMS_BYTES]) {
  // Clearing first gives the gaps between fields, such as bytes 17 to 19, a fixed value. The
  // offsets must match those in JpegOptimizeParamsFromBytes.
  std::memset(b, 0, JPEG_OPTIMIZE_PARAMS_BYTES);
  PutU32(b, p.unused0);
  PutU32(b + 4, (uint32_t)p.quality);
  b[8] = p.blockiness;
  b[9] = p.exifMode;
  b[10] = p.optimizeTable;
  b[11] = p.deblock;
  PutU32(b + 12, (uint32_t)p.smoothing);
  b[16] = p.resizeMode;
  PutU32(b + 20, (uint32_t)p.resizeValue);
  b[24] = p.targetMode;
  PutU32(b + 28, (uint32_t)p.targetKB);
  b[32] = p.flags;
  for (int i = 0; i < 512; ++i) PutU16(b + 34 + 2 * i, p.path[i]);
  std::memcpy(b + 1058, p.reserved1058, sizeof p.reserved1058);
  std::memcpy(b + 2104, p.reserved2104, sizeof p.reserved2104);
}

namespace {

// Adds a destructor that frees the picture, so the many early returns below need no cleanup of
// their own.
template <class Image>
struct Temp : Image {
  ~Temp() { this->Free(); }
};

// The sharpen amount of the resize: stronger for stronger reductions.
int32_t KernelVariant(double ratio) { return ratio < 0.5 ? 30 : (int32_t)((1 - ratio) * 50 + 5); }

// A resizer set up as the optimiser's resize uses it, reporting into from .. to of the parent.
void SetUpResizer(CImageSize& size, CJpegOptimize& parent, int32_t from, int32_t to) {
  parent.AdoptStep(size, from, to);
  size.InitKernelTables();
  size.m_nSubRangeStart = 0;
  size.m_nSubRangeEnd = 100;
  // The sharpen amount depends on the reduction, so callers set it themselves before each
  // resample.
  size.m_params.sharpness = 75;
}

}  // namespace

CJpegOptimize::CJpegOptimize() = default;

CJpegOptimize::~CJpegOptimize() {
  m_scratch1.Free();
  m_scratch2.Free();
}

int CJpegOptimize::Run() {
  if (!m_pParams) return 0;
  std::memcpy(&m_params, m_pParams, sizeof m_params);
  m_nChosenQuality = 0;
  m_nTableChoice = 0;  // what a preview run leaves for its dialog is this run's alone
  m_nCurrentSize = 0;
  JpegOptimizeParams& p = m_params;
  if (!p.source || !p.output || p.source->IsEmpty() || static_cast<const void*>(p.source) == p.output) return 0;
  p.quality = std::clamp(p.quality, 1, 100);
  ImageBGRA8* out = p.output;

  // A step stopped by a cancel reports failure, but a cancelled run counts as success.
  if (!ResizeStep()) return IsCancelled() ? 1 : 0;
  // The value 2 asks for detection. It is settled here to 0 or 1, because EncodeTrial and
  // SaveResult treat any non-zero value as blocky.
  if (p.blockiness == 2) p.blockiness = (uint8_t)IsBlocky(p.source);
  SetProgress(10);
  if (!SmoothStep()) return 0;
  SetProgress(20);
  if (IsCancelled()) {
    SetProgress(100);
    return 1;
  }
  if (p.deblock || p.optimizeTable) {
    out->RGBToYCbCr();
    const int ok = AnalyseBlocks();
    // Converting back comes before the check, so the output is RGB again even when the analysis
    // fails.
    out->YCbCrToRGB();
    if (!ok) return 0;
  }
  SetProgress(60);
  if (IsCancelled()) return 1;

  if (p.flags & (JPEG_OPTIMIZE_WRITE | JPEG_OPTIMIZE_PREVIEW)) {
    Temp<ImageBGRA8> picture;  // what will be encoded
    // The copy must be taken before MeasureSize, which overwrites the output with the decoded
    // JPEG; saving from the output would compress the picture twice.
    if (!picture.CopyFrom(out) || !MeasureSize()) return 0;
    // The preview flag wins when both flags are set.
    const bool write = !(p.flags & JPEG_OPTIMIZE_PREVIEW);
    const int64_t target = (int64_t)p.targetKB * 1024;
    // An unknown target mode counts as none, so that the picture is still written.
    if ((p.targetMode == 1 || p.targetMode == 2) && target < m_nCurrentSize) {
      const int ok = p.targetMode == 1 ? ShrinkToTarget(&picture) : FindQualityForTarget(&picture);
      if (!ok) return IsCancelled() ? 1 : 0;
      if (IsCancelled()) return 1;
      if (write && !SaveResult(&picture)) return 0;
    } else if (write && !IsCancelled() && !SaveResult(&picture)) {
      return 0;
    }
  }
  SetProgress(100);
  return 1;
}

int CJpegOptimize::ResizeStep() {
  const JpegOptimizeParams& p = m_params;
  const ImageBGRA8* src = p.source;
  const int64_t w = src->width, h = src->height, v = p.resizeValue;
  int64_t nw = w, nh = h;
  bool applies = false;
  if (v > 0) {
    switch (p.resizeMode) {
      case 1:
        applies = w > v;
        if (applies) nw = v, nh = v * h / w;
        break;
      case 2:
        applies = h > v;
        if (applies) nw = v * w / h, nh = v;
        break;
      case 3:
        applies = std::max(w, h) > v;
        if (applies) {
          nw = w > h ? v : v * w / h;
          nh = w > h ? v * h / w : v;
        }
        break;
      case 4:
        applies = w * h > v;
        if (applies) {
          // Both sides shrink by the square root of the area ratio: 4000 x 3000 with a limit of
          // 3000000 pixels gives s = 0.5 and 2000 x 1500.
          const double s = std::sqrt((double)v / (double)(w * h));
          nw = std::max<int64_t>((int64_t)(w * s), 10);
          nh = std::max<int64_t>((int64_t)(h * s), 10);
        }
        break;
      default:
        break;
    }
  }
  // An extreme aspect ratio can round a side down to 0, and the minimum of 10 above can exceed a
  // tiny original; the clamps allow neither an empty nor an enlarged picture.
  nw = std::clamp<int64_t>(nw, 1, w);
  nh = std::clamp<int64_t>(nh, 1, h);
  if (!applies || (nw == w && nh == h)) return p.output->CopyFrom(src);

  CImageSize size;
  SetUpResizer(size, *this, 0, 10);
  size.m_params.sharpen = KernelVariant((double)nw / w);
  // Resampling works on 16-bit pixels, and the way back to 8 bits is dithered.
  Temp<ImageBGRA16> wide, resized;
  return wide.FromBGRA8(src, 1) && size.ResampleAdvanced(&wide, &resized, (int32_t)nw, (int32_t)nh) &&
         resized.ToBGRA8Dithered(p.output);
}

int CJpegOptimize::IsBlocky(const ImageBGRA8* picture) {
  Temp<ImageBGRA8> copy;
  if (!picture || !copy.CopyFrom(picture)) return 0;
  const int32_t w = copy.width, h = copy.height;
  if (w < 4 || h < 4) return 1;
  copy.RGBToYCbCr();
  std::atomic<int64_t> count{0};
  // The last even row is at most h - 3, so the row two below it still exists: h = 8 gives rows 0,
  // 2 and 4.
  const int32_t pairs = (h - 3) / 2 + 1;  // even rows 0 .. h - 3
  ForEachRowBand(pairs, w, [&](int32_t r0, int32_t r1) {
    int64_t n = 0;
    for (int32_t r = r0; r < r1; ++r) {
      const int32_t y = 2 * r;
      const uint8_t* row = copy.Row(y);
      const uint8_t* next = copy.Row(y + 1);
      const uint8_t* below = copy.Row(y + 2);
      for (int32_t x = 0; x <= w - 3; x += 2) {
        int32_t worst = 0;
        for (int k = 0; k < 2; ++k) {  // Cr in byte 0, Cb in byte 1
          const int32_t c = row[x * 4 + k];
          // Compares the pixel between two neighbours with their mean, in chroma only. Neighbours
          // of 100 around a 130 differ by 30, which is above the limit of 20 and counts as a jump.
          worst = std::max(worst, std::abs((c + row[(x + 2) * 4 + k]) / 2 - row[(x + 1) * 4 + k]));
          worst = std::max(worst, std::abs((c + below[x * 4 + k]) / 2 - next[x * 4 + k]));
        }
        if (worst > 20) ++n;
      }
    }
    count += n;
  });
  // The limit grows with the area: a 1000 x 800 picture needs more than 410 jumps.
  return count > (int64_t)w * h / 2000 + 10 ? 1 : 0;
}

int CJpegOptimize::SmoothStep() {
  const int32_t s = std::clamp(m_params.smoothing, 0, 100);
  if (s == 0) return 1;
  ImageBGRA8* out = m_params.output;
  static const int32_t kSmooth[25] = {1, 2, 2, 2, 1, 2, 4, 4, 4, 2, 2, 4, 8, 4, 2, 2, 4, 4, 4, 2, 1, 2, 2, 2, 1};
  Temp<ImageBGRA8> blurred;
  // The divisor 68 is the sum of the kernel's weights, so flat areas keep their level.
  if (!blurred.CopyFrom(out) || !ConvolutionKernel::ApplyBGRA8({kSmooth, 68, 5, 5, 2, 2}, out, &blurred)) return 0;
  const int32_t w = out->width, h = out->height;
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    // The outermost rows and columns keep their pixels, whichever band they fall into. Inside, s
    // is the blurred share in percent: with s = 25, a value of 100 over a blurred 60 becomes 90.
    for (int32_t y = std::max(1, y0); y < std::min(h - 1, y1); ++y) {
      uint8_t* o = out->Row(y);
      const uint8_t* b = blurred.Row(y);
      for (int32_t x = 1; x < w - 1; ++x)
        for (int c = 0; c < 3; ++c) o[x * 4 + c] = (uint8_t)(((100 - s) * o[x * 4 + c] + s * b[x * 4 + c]) / 100);
    }
  });
  return 1;
}

void CJpegOptimize::DeblockCoefficients(int16_t c[64]) {
  const int32_t m = c[0] / 8;  // the block's mean level
  // Blocks of middle brightness are left alone, and the effect grows toward white and, half as
  // far, toward black. The cube keeps it small until the mean is well away from 128.
  const double base = m > 128 ? (m - 128) / 128.0 : (128 - m) / 256.0;
  const double b = base * base * base;
  for (int k = 1; k < 64; ++k) {
    // Coefficients come in zigzag order, so the threshold rises with frequency. At k = 63 it is 31
    // for a mean of 255 but only 3 for a mean of 0. Each value moves toward zero by that amount
    // and stops there; c[0] is untouched, which preserves the block's mean.
    const int32_t t = (int32_t)(std::sqrt((double)k) * 4 * b);
    const int32_t mag = std::max(std::abs((int32_t)c[k]) - t, 0);
    c[k] = (int16_t)(c[k] < 0 ? -mag : mag);
  }
}

int CJpegOptimize::AnalyseBlocks() {
  ImageBGRA8* out = m_params.output;
  // Only whole 8 x 8 blocks are handled; leftover columns and rows at the right and bottom stay as
  // they are. The output must be in YCbCr by now.
  const int32_t bw = out->width / 8, bh = out->height / 8;
  const bool deblock = m_params.deblock != 0;
  using Sums = std::array<int64_t, 64>;
  platform::PerThread<Sums> partial;
  std::atomic<int32_t> rowsDone{0};
  std::mutex progressLock;
  int32_t lastReported = -1;
  ForEachRowBand(bh, (int64_t)bw * 64 * 8, [&](int32_t r0, int32_t r1) {
    Sums& sums = partial.Local();
    int32_t samples[64];
    int16_t coef[64];
    for (int32_t br = r0; br < r1; ++br) {
      for (int32_t bx = 0; bx < bw; ++bx) {
        for (int32_t y = 0; y < 8; ++y) {
          const uint8_t* row = out->Row(br * 8 + y) + (size_t)bx * 32;
          for (int32_t x = 0; x < 8; ++x) samples[y * 8 + x] = row[x * 4 + 2];  // Y
        }
        ForwardDct8x8(samples, coef);
        if (deblock) {
          DeblockCoefficients(coef);
          InverseDct8x8(coef, samples);
          for (int32_t y = 0; y < 8; ++y) {
            uint8_t* row = out->Row(br * 8 + y) + (size_t)bx * 32;
            for (int32_t x = 0; x < 8; ++x) row[x * 4 + 2] = (uint8_t)std::clamp(samples[y * 8 + x], 0, 255);
          }
        }
        // The sums are taken after deblocking, so the table is fitted to the coefficients that
        // remain. Each thread adds to its own record, which needs no lock.
        for (int k = 1; k < 64; ++k) sums[k] += std::abs((int32_t)coef[k]);
      }
      // Block rows finish out of order on several threads: report how many are done.
      const int32_t done = rowsDone.fetch_add(1);
      const int32_t v = 20 * done / std::max(bh, 1) + 20;
      std::lock_guard<std::mutex> g(progressLock);
      // The lock and this test keep the reported progress from going backwards when a slower
      // thread arrives with an older count.
      if (v > lastReported) {
        lastReported = v;
        SetProgress(v);
      }
    }
  });
  SetProgress(40);
  Sums total{};
  partial.ForEach([&](const Sums& s) {
    for (int k = 0; k < 64; ++k) total[k] += s[k];
  });
  const int64_t blocks = (int64_t)bw * bh;
  int32_t average[64] = {};
  for (int k = 1; k < 64 && blocks > 0; ++k) average[k] = (int32_t)(total[k] / blocks);
  ComputeQuantTable(average, blocks);
  return 1;
}

void CJpegOptimize::ComputeQuantTable(const int32_t average[64], int64_t blocks) {
  // Without the option, or without a single whole block to learn from, the standard table.
  if (!m_params.optimizeTable || blocks <= 0) {
    for (int p = 0; p < 64; ++p) m_customTable[p] = JPEG_STD_LUMA[p];
    return;
  }
  int32_t a = 0;
  // The largest average is the reference: frequencies with weaker content get coarser steps
  // relative to it.
  for (int j = 1; j < 64; ++j) a = std::max(a, average[j]);
  m_customTable[0] = JPEG_STD_LUMA[0];
  // Each frequency's entry comes from its own statistics, its own distance from the DC term and
  // its own standard value, and lands at its own natural position.
  for (int j = 1; j < 64; ++j) {
    const int p = JPEG_NATURAL[j];
    const double r = std::sqrt((double)((p / 8) * (p / 8) + (p % 8) * (p % 8)));
    uint32_t entry;
    // A frequency that does not occur gets the coarsest step, unless no frequency occurs at all.
    // This branch also avoids a division by zero.
    if (average[j] == 0)
      entry = a > 0 ? 255 : 1;
    else
      entry = (uint32_t)(std::min(JPEG_STD_LUMA[p] * (double)a / (r * average[j]), 255.0) + 0.5);
    m_customTable[p] = std::max<uint32_t>(entry, 1);
  }
}

int32_t CJpegOptimize::EncodeTrial(const ImageBGRA8* picture, ImageBGRA8* out, int32_t quality, int useTable,
                                   int decode) {
  if (!picture || picture->IsEmpty()) return 0;
  if (out && !decode && out != picture && !out->CopyFrom(picture)) return 0;
  int32_t q = quality;
  // The added 100 marks full chroma resolution and is taken off again below: 75 becomes 175, then
  // 75 without subsampling. Quality 100 becomes 200, leaves the remainder 0 and is restored to
  // 100.
  if (m_params.blockiness != 0 && q != 0) q += 100;  // no chroma subsampling for blocky pictures
  platform::CodecEncodeOptions options;
  if (q > 100) {
    options.jpegSubsample = false;
    q %= 100;
  }
  if (q == 0) q = 100;
  if (q == 1) q = 2;  // the encoder's lowest setting, as the saved file gets it
  options.jpegQuality = q;
  // A first entry of 0 means that no table has been computed. The return value is the encoded size
  // in bytes, with 0 for failure.
  if (useTable && m_customTable[0] != 0) options.jpegLumaTable = m_customTable;
  std::vector<uint8_t> bytes;
  if (!EncodeImageMemory(*picture, platform::kCodecJpeg, options, &bytes) || bytes.empty()) return 0;
  if (bytes.size() > (size_t)INT32_MAX) return 0;
  if (decode && (!out || !DecodeJpegMemory(bytes.data(), (uint32_t)bytes.size(), out))) return 0;
  return (int32_t)bytes.size();
}

int CJpegOptimize::MeasureSize() {
  ImageBGRA8* out = m_params.output;
  const int32_t q = m_params.quality;
  if (!m_params.optimizeTable) {
    m_nCurrentSize = EncodeTrial(out, &m_scratch1, q, 0, 1);
    return m_nCurrentSize && out->CopyFrom(&m_scratch1);
  }
  const int32_t standard = EncodeTrial(out, &m_scratch1, q, 0, 1);
  m_nCurrentSize = standard;
  if (!standard) return 0;
  if (IsCancelled()) return 1;
  const int32_t custom = EncodeTrial(out, &m_scratch2, q, 1, 1);
  if (!custom) return 0;
  // The custom table must be strictly smaller to win. Choice 0 stands for the custom table and 1
  // for the standard one, but 0 is also the initial value, so readers must test optimizeTable as
  // well.
  if (custom < standard) {
    m_nCurrentSize = custom;
    m_nTableChoice = 0;
    return out->CopyFrom(&m_scratch2);
  }
  m_nTableChoice = 1;
  return out->CopyFrom(&m_scratch1);
}

int CJpegOptimize::ShrinkToTarget(ImageBGRA8* picture) {
  const JpegOptimizeParams& p = m_params;
  const ImageBGRA8* src = p.source;
  ImageBGRA8* out = p.output;
  // Aiming at 90 percent of the limit leaves a margin, because size follows the area only roughly.
  const double goal = std::trunc((double)p.targetKB * 1024 * 0.9);
  CImageSize size;
  SetUpResizer(size, *this, 60, 60);  // its progress is not shown
  Temp<ImageBGRA16> wide, resized;
  if (!wide.FromBGRA8(src, 1)) return 0;
  // Each pass takes at least a tenth off each side; once a side cannot shrink any further, the
  // smallest picture is what there is.
  for (;;) {
    if (m_nCurrentSize <= 0) return 0;
    // Size is taken as proportional to area, hence the square root. With a goal of 92160 bytes and
    // a current size of 368640, d is 0.5 and both sides are halved.
    const double d = std::min(std::sqrt(std::max(goal, 0.0) / m_nCurrentSize), 0.9);
    const int32_t nw = std::max(1, (int32_t)(out->width * d + 0.5));
    const int32_t nh = std::max(1, (int32_t)(out->height * d + 0.5));
    if (nw == out->width && nh == out->height) break;
    size.m_params.sharpen = KernelVariant((double)nw / src->width);
    // Each pass resamples from the wide source copy instead of the previous result, so losses do
    // not add up. The output keeps the size of the last trial, from which the next one is derived.
    if (!size.ResampleAdvanced(&wide, &resized, nw, nh) || !resized.ToBGRA8Dithered(picture)) return 0;
    m_nCurrentSize = EncodeTrial(picture, out, p.quality, 0, 1);
    if (!m_nCurrentSize) return 0;
    if (m_nCurrentSize < goal) break;
    if (IsCancelled()) return 1;
  }
  // The trials used the standard table, so SaveResult must use it as well.
  m_nTableChoice = 1;
  SetProgress(100);
  return 1;
}

int CJpegOptimize::FindQualityForTarget(ImageBGRA8* picture) {
  const int64_t target = (int64_t)m_params.targetKB * 1024;
  const int useTable = m_params.optimizeTable && m_nTableChoice == 0;
  // Despite its name, lo is the lowest quality known to be too large; it starts at the requested
  // one, which has already missed the target. hi is the quality on trial, and prev the highest
  // that fitted, or 0.
  int32_t lo = m_params.quality, hi = lo / 2, best = 1, prev = 0;
  int32_t size = EncodeTrial(picture, nullptr, hi, useTable, 0);
  // The halving search needs about log2(quality) trials; the bound only guards the loop.
  for (int trials = 0; size != 0 && trials < 64; ++trials) {
    if (size > target) {
      // Even the lowest step was too large; best then keeps its starting value of 1, and the
      // result may still exceed the target.
      if (hi < 1) break;
      lo = hi;
      hi = prev;
    } else {
      best = std::max(best, hi);
      if (hi >= lo - 1) break;
    }
    SetProgress((hi - lo + 100) / 5 + 80);
    if (IsCancelled()) return 1;
    // From 80 with a true limit of 50 the trials are 40, 60, 50, 55, 52, 51 and 50; the last one
    // fits and lies directly below lo, which ends the search.
    const int32_t mid = (lo + hi) / 2;
    size = EncodeTrial(picture, nullptr, mid, useTable, 0);
    prev = hi;
    hi = mid;
  }
  if (size == 0) return 0;
  // The trials kept no picture, so the best quality is encoded once more to put its decoded result
  // into the output.
  m_nCurrentSize = EncodeTrial(picture, m_params.output, best, useTable, 1);
  if (!m_nCurrentSize) return 0;
  m_nChosenQuality = best;
  SetProgress(100);
  return 1;
}

int CJpegOptimize::SaveResult(const ImageBGRA8* picture) {
  char16_t path[512];
  std::memcpy(path, m_params.path, sizeof path);
  path[511] = 0;  // a stored path need not end inside its array
  if (!path[0] || !(m_params.flags & JPEG_OPTIMIZE_WRITE)) return 1;
  int32_t quality = m_nChosenQuality > 0 ? m_nChosenQuality : m_params.quality;
  // Carries the same mark of 100 that EncodeTrial uses, so the file is requested with the settings
  // that were measured.
  if (m_params.blockiness != 0 && quality != 0) quality += 100;
  const uint32_t* table = m_params.optimizeTable && m_nTableChoice == 0 ? m_customTable : nullptr;
  return SaveJpegFile(path, *picture, quality, table);
}
