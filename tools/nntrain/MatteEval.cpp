// Evaluation of the matte models through their algorithm classes on held-out composites,
// against the classical mattings, as SAD (sum of |alpha - true alpha| in 0..1 units / 1000)
// over the pixels each algorithm decides, with the MSE beside it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "algorithms/framework/AlgorithmThread.h"
#include "core/ColorTables.h"
#include "core/ImageCodec.h"
#include "nn/InOutMattingV2.h"
#include "nn/LaplacianMatting.h"
#include "nn/MaskUpsampler.h"
#include "nn/MattingAccelerator.h"
#include "nn/NNMaskAlgorithm.h"
#include "nn/NNMatting.h"
#include "nn/SmartSelect.h"
#include "platform/Failure.h"
#include "platform/Text.h"
#include "tools/nntrain/Trainer.h"

namespace nntrain {

// EvalUpsample copies this network into its matting object before PrepareLevel, in place of
// loading one from a file.
const CNNet& MattingShape();

namespace {

// Errors of one method over the measured pixels of all composites.
struct Score {
  // The sums run over pixels, while composites is raised by the evaluators once a composite is
  // finished. Sad therefore averages per composite and Mse per pixel: errors of 0.5 and -0.25 give
  // sq 0.3125 over n 2, printed as 156.25.
  double sad = 0, sq = 0;
  int64_t n = 0;
  int32_t composites = 0;
  // Leaves composites alone. A caller that forgets to raise it gets 0 from Sad, however many
  // pixels were added.
  void Add(double a, double truth) {
    const double e = a - truth;
    sad += std::abs(e), sq += e * e, ++n;
  }
  double Sad() const { return composites ? sad / 1000 / composites : 0; }  // per composite
  double Mse() const { return n ? sq / n * 1000 : 0; }                     // x 1000
};

// The held-out sources: the held photos of the list, or the committed test crops.
bool HeldSources(const EvalOptions& o, std::vector<Photo>& out, std::string& error) {
  // A crop folder takes precedence over the photo list and must hold crop1.png to crop3.png; the
  // first one that cannot be read ends the run with its path in error.
  if (!o.cropFolder.empty()) {
    for (int i = 1; i <= 3; ++i) {
      const std::string path = o.cropFolder + "/crop" + std::to_string(i) + ".png";
      Local<ImageBGRA8> pic;
      Photo p;
      p.path = path, p.heldOut = true;
      if (!LoadPhotoFile(platform::FromUtf8(path).c_str(), &pic) || !p.clean.FromBGRA8(&pic, 0)) {
        error = "cannot read " + path;
        return false;
      }
      out.push_back(std::move(p));
    }
    return true;
  }
  return LoadPhotos(o.photoList, "held", out, error);
}

// A composite size in pixels and how many composites to make at that size.
struct Size {
  int32_t w, h, count;
};

// With a crop folder, the composite counts in the options and the large flag have no effect.
// Otherwise large adds the 2400 x 1600 run, which EvalMatting alone asks for.
std::vector<Size> Sizes(const EvalOptions& o, bool large) {
  // Thirty small composites of the three crops: with fewer, one composite decides the ratio.
  if (!o.cropFolder.empty()) return {{240, 180, 30}};
  std::vector<Size> s = {{800, 600, o.composites}};
  if (large && o.largeComposites > 0) s.push_back({2400, 1600, o.largeComposites});
  return s;
}

// Stores the folder with a trailing slash in the global that algorithm classes share. The name is
// cut to 511 units, so with the terminator at most 512 are written.
void SetProgramFolder(const std::string& folder) {
  std::u16string f = platform::FromUtf8(folder + "/");
  f.resize(std::min<size_t>(f.size(), 511));
  std::memcpy(g_algorithmThread.m_szProgramFolder, f.c_str(), (f.size() + 1) * sizeof(char16_t));
}

// The three mattes (network, baseline, truth) of a composite over a checkerboard, side by side,
// each at most 400 pixels wide.
void SaveMattes(const EvalOptions& o, const std::string& name, const ImageBGRA16& image, const Plane& net,
                const Plane& base, const Plane& truth) {
  if (o.pngFolder.empty()) return;
  // Rounds up, so that a panel never exceeds 400 pixels: a width of 2400 gives step 6, 800 gives 2
  // and 240 gives 1. Pixels are picked at that step, not averaged, so thin detail can drop out of
  // the picture.
  const int32_t step = std::max(1, (image.width + 399) / 400);
  const int32_t w = image.width / step, h = image.height / step;
  Local<ImageBGRA8> pic;
  // The 8 extra columns are two gaps of 4. Panel k starts at k * (w + 4), so the third ends
  // exactly at 3 * w + 8.
  if (!pic.Create(3 * w + 8, h)) return;
  // Makes the gaps opaque white; the panels are overwritten below.
  std::memset(pic.data, 255, (size_t)pic.width * pic.height * 4);
  const Plane* planes[3] = {&net, &base, &truth};
  for (int k = 0; k < 3; ++k)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t sx = x * step, sy = y * step;
        const double a = std::clamp(planes[k]->at(sx, sy), 0.0f, 1.0f);
        // The squares are 8 pixels of the reduced picture, counted from the panel's own corner, so
        // the three panels show the same background behind the same pixel.
        const double checker = ((x / 8 + y / 8) & 1) ? 0.55 : 0.25;
        const uint16_t* s = image.Pixel(sx, sy);
        uint8_t* d = pic.Pixel(k * (w + 4) + x, y);
        // Blends in the 16-bit scale of the composite before Encode makes a byte of it. With alpha
        // 0.5, a full channel and the dark square: 0.5 * 65535 + 0.5 * 0.25 * 65535, about 40959.
        for (int c = 0; c < 3; ++c)
          d[c] = Encode((float)(a * s[c] + (1 - a) * checker * 65535));
        d[3] = 255;
      }
  (void)pic.SaveFile(platform::FromUtf8(o.pngFolder + "/" + name + ".png").c_str(), 0);
}

// Prints one table line and returns 0 for a pass and 1 for a failure, so callers can add the
// results up. The test compares the raw SAD sums, which is fair because both scores received the
// same pixels.
int Report(const char* model, const char* what, const Score& net, const Score& base, double ratio, double seconds) {
  // A baseline sum of zero, as when no pixel was measured, becomes a huge ratio, so an empty run
  // fails instead of passing.
  const double got = base.sad > 0 ? net.sad / base.sad : 1e9;
  // The small tolerance keeps a ratio that lands on the limit, such as 450 / 500 against 0.9, from
  // failing by rounding.
  const bool ok = got <= ratio + 1e-9;
  std::printf("| %-9s | %-34s | %8.3f | %8.3f | %6.3f | %6.3f | %5.3f x | at most %.3f x | %s |  (%d composites, %.0f s)\n",
              model, what, base.Sad(), net.Sad(), base.Mse(), net.Mse(), got, ratio, ok ? "ok" : "FAILED",
              net.composites, seconds);
  std::fflush(stdout);
  return ok ? 0 : 1;
}

// The input matte left as it is, beside the table line: what a model that changes nothing scores.
void ReportInput(const char* model, const Score& input, const Score& base) {
  // For information: nothing here changes the result. A zero baseline prints as 0 here, unlike the
  // 1e9 in Report.
  std::printf("  %s: the input as it is: SAD %.3f, MSE %.3f, %.3f x the baseline\n", model, input.Sad(), input.Mse(),
              base.sad > 0 ? input.sad / base.sad : 0.0);
}

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A band radius of 3..15 pixels at 800 x 600, scaled with the composite.
int32_t BandRadius(int32_t index, int32_t w) { return (3 + (int32_t)((index * 7919u) % 13)) * std::max(1, w / 800); }

// Takes the matte from the fourth channel, where the matting leaves its result; 65535 becomes 1.0.
void FromAlpha16(const ImageBGRA16& img, Plane& out) {
  out.Create(img.width, img.height);
  for (int32_t y = 0; y < img.height; ++y)
    for (int32_t x = 0; x < img.width; ++x) out.at(x, y) = img.Pixel(x, y)[3] / 65535.0f;
}

// Runs both methods on the same composite and the same trimap, so the method number is the sole
// difference between the scores. Returns the number of sizes that missed their limit, or 1 at once
// if a composite cannot be made or a method does not run.
int EvalMatting(const EvalOptions& o, const std::vector<Photo>& held) {
  int fails = 0;
  for (const Size& size : Sizes(o, true)) {
    const auto t0 = std::chrono::steady_clock::now();
    Score net, base;
    for (int32_t i = 0; i < size.count; ++i) {
      Composite c;
      if (!HeldOutComposite(held, i, size.w, size.h, c)) return 1;
      Local<ImageMask8> inside, object;
      // The radius follows from the index, so reruns use the same trimaps. Index 1 gives 3 + 7919
      // % 13 = 5 pixels at width 800 and 15 at width 2400.
      TrimapMasks(c.alpha, BandRadius(i, size.w), inside, object);
      Plane result[2];
      bool ran = true;
      // Method 3 is the network and lands in result[0]; method 2 is the baseline in result[1].
      // Each pass gets a new accelerator and a new destination, so nothing carries over from one
      // to the other.
      for (int method : {3, 2}) {
        CMattingAccelerator acc;
        Local<ImageBGRA16> dst;
        // The page's working image: the colour matting keeps the background colours it holds.
        dst.CopyFrom(&c.image);
        acc.m_params.method = (uint8_t)method;
        acc.m_params.inside = &inside;
        acc.m_params.object = &object;
        acc.m_pSource = &c.image;
        acc.m_pDest = &dst;
        if (!acc.Run()) {
          ran = false;
          break;
        }
        FromAlpha16(dst, result[method == 3 ? 0 : 1]);
      }
      if (!ran) {
        std::printf("matting: composite %d did not run: %s\n", i, platform::DescribeLastFailure().c_str());
        return 1;
      }
      // Unknown pixels are those in object but not in inside. The masks and planes share one flat
      // index, which relies on equal sizes and rows without padding.
      for (int32_t p = 0; p < size.w * size.h; ++p)
        if (object.data[p] && !inside.data[p]) net.Add(result[0].v[(size_t)p], c.alpha.v[(size_t)p]), base.Add(result[1].v[(size_t)p], c.alpha.v[(size_t)p]);
      ++net.composites, ++base.composites;
      SaveMattes(o, "matting-" + std::to_string(size.w) + "-" + std::to_string(i), c.image, result[0], result[1], c.alpha);
    }
    const std::string what = "unknown pixels, " + std::to_string(size.w) + " x " + std::to_string(size.h) + " vs method 2";
    // ciMargins loosens the limit, here from 0.9 to 0.95 of the baseline's SAD; the other
    // evaluators do the same with their own pairs.
    fails += Report("matting", what.c_str(), net, base, o.ciMargins ? 0.95 : 0.9, Since(t0));
  }
  return fails;
}

// Compares the network's enlargement of a coarse matte with a bilinear one. The factor f is 2 or
// 3; any value but 2 selects the 3x model.
int EvalUpsample(const EvalOptions& o, const std::vector<Photo>& held, int32_t f) {
  const char* name = f == 2 ? "mask2x" : "mask3x";
  const auto t0 = std::chrono::steady_clock::now();
  Score net, base;
  CNNet model;
  if (!model.LoadModel(f == 2 ? u"mask2x.nnm" : u"mask3x.nnm", platform::FromUtf8(o.modelFolder))) {
    std::printf("%s: the model did not load\n", name);
    return 1;
  }
  for (const Size& size : Sizes(o, false))
    for (int32_t i = 0; i < size.count; ++i) {
      Composite c;
      if (!HeldOutComposite(held, i, size.w, size.h, c)) return 1;
      Local<ImageMask8> inside, object;
      TrimapMasks(c.alpha, BandRadius(i, size.w), inside, object);
      CInOutMattingV2 alg;
      alg.m_params.inside = &inside;
      alg.m_params.object = &object;
      alg.m_pSource = &c.image;
      MattingLevel fine, coarse;
      // The finest level's own estimate stands in perfect where it is trusted, so that only
      // the upsampled share differs between the two.
      if (!alg.m_matting.CopyFrom(MattingShape()) || !alg.PrepareLevel(fine)) return 1;
      // Must follow PrepareLevel, which sets up the level, and precede ShrinkLevel, so that the
      // coarse matte comes from the true one.
      AlphaLevels(c.alpha, fine.matte);
      if (alg.BuildConfidence(fine) < 0 || !alg.ShrinkLevel(fine, coarse, f)) return 1;
      Local<ImageMask8> truth, bilinear;
      // The copy has to be taken before UpsampleLevel, because fine.matte is read as the network's
      // result afterwards.
      truth.CopyFrom(&fine.matte);
      bilinear.Create(size.w, size.h);
      if (!EnlargeMaskBilinear(coarse.matte.data, coarse.Width(), coarse.Height(), bilinear.data, size.w, size.h) ||
          !alg.UpsampleLevel(fine, coarse, f, model))
        return 1;
      Plane a, b;
      a.Create(size.w, size.h), b.Create(size.w, size.h);
      for (int32_t y = 0; y < size.h; ++y)
        for (int32_t x = 0; x < size.w; ++x) {
          const int32_t conf = *fine.confidence.Pixel(x, y);
          // Counts a pixel if both levels compute it and its confidence is below 255, since at 255
          // the blend below is the truth itself. Division by f finds the coarse pixel: at f = 3,
          // column 799 reads coarse column 266.
          const bool decided = *fine.compute.Pixel(x, y) && conf < 255 && *coarse.compute.Pixel(x / f, y / f);
          // Gives the baseline the same confidence mix: 0 is pure bilinear, 255 pure truth.
          // Confidence 51 with bilinear 100 and truth 200 gives (204 * 100 + 51 * 200) / 255 =
          // 120.
          const int32_t blended = ((255 - conf) * *bilinear.Pixel(x, y) + conf * *truth.Pixel(x, y)) / 255;
          a.at(x, y) = *fine.matte.Pixel(x, y) / 255.0f;
          // Pixels outside the measure show the truth in the saved picture, so visible differences
          // there are not the baseline's.
          b.at(x, y) = (decided ? blended : *truth.Pixel(x, y)) / 255.0f;
          if (decided) net.Add(a.at(x, y), c.alpha.at(x, y)), base.Add(b.at(x, y), c.alpha.at(x, y));
        }
      ++net.composites, ++base.composites;
      SaveMattes(o, std::string(name) + "-" + std::to_string(i), c.image, a, b, c.alpha);
    }
  return Report(name, "upsampled pixels vs EnlargeMaskBilinear", net, base, o.ciMargins ? 0.9 : 0.8, Since(t0));
}

// Shrinks the true matte by 2, 3 and 4, then compares RefineStep with bilinear enlargement. All
// three ratios add to one score, so the SAD per composite is the sum over them.
int EvalMaskup(const EvalOptions& o, const std::vector<Photo>& held) {
  const auto t0 = std::chrono::steady_clock::now();
  Score net, base;
  MaskUpsampler up;
  if (!up.LoadModel()) {
    std::printf("maskup: the model did not load\n");
    return 1;
  }
  for (const Size& size : Sizes(o, false))
    for (int32_t i = 0; i < size.count; ++i) {
      Composite c;
      if (!HeldOutComposite(held, i, size.w, size.h, c)) return 1;
      for (int32_t ratio = 2; ratio <= 4; ++ratio) {
        // Cuts the composite to a multiple of the ratio so that each small pixel covers a full
        // block: 800 at ratio 3 becomes 798, with a small width of 266.
        const int32_t W = size.w / ratio * ratio, H = size.h / ratio * ratio, w = W / ratio, h = H / ratio;
        Local<ImageBGRA16> colour;
        Local<ImageMask8> truth, small, out, bilinear;
        colour.Create(W, H);
        // Copies row by row, 8 bytes for four 16-bit channels, because the cut width can be less
        // than the composite's.
        for (int32_t y = 0; y < H; ++y) std::memcpy(colour.Pixel(0, y), c.image.Pixel(0, y), (size_t)W * 8);
        AlphaLevels(c.alpha, truth);
        small.Create(w, h);
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            // The block mean is truncated, not rounded; the largest sum, 16 * 255 = 4080, is far
            // inside the integer's range.
            int32_t sum = 0;
            for (int32_t j = 0; j < ratio; ++j)
              for (int32_t k = 0; k < ratio; ++k) sum += *truth.Pixel(ratio * x + k, ratio * y + j);
            *small.Pixel(x, y) = (uint8_t)(sum / (ratio * ratio));
          }
        out.Create(W, H);
        if (!up.RefineStep(&colour, &small, &out) || !small.ResizeBilinear(&bilinear, W, H)) return 1;
        // The tiles the step refines: those whose guide alpha is not uniform.
        for (int32_t y0 = 0; y0 < H; y0 += 32)
          for (int32_t x0 = 0; x0 < W; x0 += 32) {
            // Tiles at the right and bottom edges are cut short: with W = 798 the last one starts
            // at 768 and is 30 wide.
            const int32_t x1 = std::min(W, x0 + 32), y1 = std::min(H, y0 + 32);
            // Full-size coordinates are mapped to the small mask through GuideIndex, and the tile
            // is uniform if all of them hit the value of its first pixel. This test must agree
            // with the one in RefineStep, or the score covers tiles the network left alone.
            const uint8_t first = *small.Pixel(GuideIndex(x0, W, w), GuideIndex(y0, H, h));
            bool uniform = true;
            for (int32_t y = y0; y < y1 && uniform; ++y)
              for (int32_t x = x0; x < x1; ++x)
                if (*small.Pixel(GuideIndex(x, W, w), GuideIndex(y, H, h)) != first) {
                  uniform = false;
                  break;
                }
            if (uniform) continue;
            for (int32_t y = y0; y < y1; ++y)
              for (int32_t x = x0; x < x1; ++x)
                net.Add(*out.Pixel(x, y) / 255.0, c.alpha.at(x, y)), base.Add(*bilinear.Pixel(x, y) / 255.0, c.alpha.at(x, y));
          }
        // Pictures are saved at ratio 4 alone. Both 800 x 600 and 240 x 180 divide by 4, so the
        // full-size planes are filled to their edges.
        if (ratio == 4) {
          Plane a, b;
          a.Create(size.w, size.h), b.Create(size.w, size.h);
          for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) a.at(x, y) = *out.Pixel(x, y) / 255.0f, b.at(x, y) = *bilinear.Pixel(x, y) / 255.0f;
          SaveMattes(o, "maskup-x4-" + std::to_string(i), c.image, a, b, c.alpha);
        }
      }
      // Raised once per composite, outside the ratio loop, which is what makes the SAD a sum over
      // the ratios.
      ++net.composites, ++base.composites;
    }
  return Report("maskup", "refined tiles x2..4 vs ResizeBilinear", net, base, o.ciMargins ? 0.9 : 0.8, Since(t0));
}

// Scores the smart selection's coarse matte inside the uncertain band around a rough selection, at
// the reduced scale the class works in, against a Laplacian solve of the same band.
int EvalCoarse(const EvalOptions& o, const std::vector<Photo>& held) {
  const auto t0 = std::chrono::steady_clock::now();
  Score net, base, input;
  for (const Size& size : Sizes(o, false)) {
    // At the smart selection's working scale: at most 400 pixels.
    const int32_t w = std::min(size.w, 400), h = size.h * w / size.w;
    for (int32_t i = 0; i < size.count; ++i) {
      Composite c;
      if (!HeldOutComposite(held, i, w, h, c)) return 1;
      // The seed depends on the index alone, so a composite meets the same random draws in each
      // run.
      std::mt19937 rng(9100 + (uint32_t)i);
      Local<ImageMask8> rough;
      RoughSelection(c.alpha, rng, rough);
      CSmartSelect s;
      s.m_pSource = &c.image;
      s.m_pRough = &rough;
      // CropToSelection sets the box m_x0..m_y1 and the reduced image m_small, and the code below
      // takes its sizes from both.
      if (!s.LoadModel() || !s.CropToSelection()) return 1;
      // The truth over the same box at the same scale.
      Local<ImageBGRA16> truthBox, truthSmall;
      // The truth travels as a grey opaque image because ResampleArea works on colour images;
      // channel 0 is read back as alpha later.
      truthBox.Create(s.m_x1 - s.m_x0, s.m_y1 - s.m_y0);
      for (int32_t y = 0; y < truthBox.height; ++y)
        for (int32_t x = 0; x < truthBox.width; ++x) {
          uint16_t* p = truthBox.Pixel(x, y);
          p[0] = p[1] = p[2] = (uint16_t)std::lround(c.alpha.at(x + s.m_x0, y + s.m_y0) * 65535);
          p[3] = 65535;
        }
      QuietImageSize resize;
      if (!resize.ResampleArea(&truthBox, &truthSmall, s.m_small.width, s.m_small.height)) return 1;
      const int32_t sw = s.m_small.width, sh = s.m_small.height;
      Local<ImageMask8> roughSmall;
      roughSmall.Create(sw, sh);
      // The fourth channel of m_small holds the rough selection in 0..255 although the pixel is 16
      // bits wide, so it is capped and not scaled.
      for (int32_t y = 0; y < sh; ++y)
        for (int32_t x = 0; x < sw; ++x) *roughSmall.Pixel(x, y) = (uint8_t)std::min<int>(255, s.m_small.Pixel(x, y)[3]);
      std::vector<uint8_t> band;
      // Half the network's margin, rounded up, is the band radius: a margin of 7 gives 4. The same
      // band decides what the baseline solves and what is scored.
      UncertainBand(roughSmall, (s.m_net.GetMargin() + 1) / 2, band);
      // CoarseMatte comes first, since KeepConnectedChanges works on its changes; the score reads
      // m_smallMatte after both.
      if (!s.CoarseMatte() || !s.KeepConnectedChanges()) return 1;
      // The baseline: the rough selection re-solved over U by the Laplacian, U unknown.
      Local<ImageGray16> alpha;
      Local<ImageMask8> known;
      alpha.Create(sw, sh), known.Create(sw, sh);
      for (int32_t y = 0; y < sh; ++y)
        for (int32_t x = 0; x < sw; ++x) {
          // Multiplying by 257 maps 0..255 onto the full 16-bit range, as 255 * 257 = 65535.
          alpha.Row(y)[x] = (uint16_t)(*roughSmall.Pixel(x, y) * 257);
          *known.Pixel(x, y) = band[(size_t)y * sw + x] ? 0 : 255;
        }
      LaplacianMattingParams rec;
      rec.colour = &s.m_small;
      rec.alpha = &alpha;
      rec.known = &known;
      rec.sweeps = 100;
      CLaplasianMattingOptimize lap;
      lap.m_pParams = &rec;
      if (!lap.Run()) return 1;
      Plane a, b, t;
      a.Create(sw, sh), b.Create(sw, sh), t.Create(sw, sh);
      for (int32_t y = 0; y < sh; ++y)
        for (int32_t x = 0; x < sw; ++x) {
          a.at(x, y) = *s.m_smallMatte.Pixel(x, y) / 255.0f;
          b.at(x, y) = alpha.Row(y)[x] / 65535.0f;
          t.at(x, y) = truthSmall.Pixel(x, y)[0] / 65535.0f;
          if (band[(size_t)y * sw + x])
            net.Add(a.at(x, y), t.at(x, y)), base.Add(b.at(x, y), t.at(x, y)),
                input.Add(*roughSmall.Pixel(x, y) / 255.0, t.at(x, y));
        }
      // input needs its count too, or ReportInput would print a SAD of 0.
      ++net.composites, ++base.composites, ++input.composites;
      SaveMattes(o, "coarsemat-" + std::to_string(i), s.m_small, a, b, t);
    }
  }
  const int r = Report("coarsemat", "band U vs Laplacian over U", net, base, o.ciMargins ? 0.9 : 0.8, Since(t0));
  ReportInput("coarsemat", input, base);
  return r;
}

// Damages the true alpha with BrushAlpha, lets the network refine it within an edge region, and
// scores that region against a Laplacian solve started from the same damaged alpha.
int EvalEdge(const EvalOptions& o, const std::vector<Photo>& held) {
  const auto t0 = std::chrono::steady_clock::now();
  Score net, base, input;
  const std::u16string path = NNModelPath(platform::FromUtf8(o.modelFolder + "/"), u"edgeopt.nnm");
  for (const Size& size : Sizes(o, false))
    for (int32_t i = 0; i < size.count; ++i) {
      Composite c;
      if (!HeldOutComposite(held, i, size.w, size.h, c)) return 1;
      std::mt19937 rng(9200 + (uint32_t)i);
      Local<ImageGray16> previous, alpha;
      Local<ImageMask8> region, known;
      BrushAlpha(c.alpha, rng, previous);
      // Gives a width of 4 to 16. It is drawn from the same generator after BrushAlpha, so moving
      // this line would change both the damage and the widths.
      const int32_t width = 4 + (int32_t)(rng() % 13);
      EdgeRegion(AlphaPlane(previous), width, region);
      Local<ImageBGRA16> working;
      working.CopyFrom(&c.image);
      // The algorithm works on an image whose alpha is the damaged matte, while c.image keeps the
      // untouched photo for the photo parameter.
      for (int32_t y = 0; y < size.h; ++y)
        for (int32_t x = 0; x < size.w; ++x) working.Pixel(x, y)[3] = previous.Row(y)[x];
      CNNMaskAlgorithm alg;
      SetNNMaskModelPath(alg.m_params, path);
      alg.m_params.mode = kNNMaskRefine;
      alg.m_params.region = &region;
      alg.m_params.previousAlpha = &previous;
      alg.m_params.photo = &c.image;
      alg.m_params.working = &working;
      // The refined matte is left in the alpha of working, where the scoring loop reads it.
      if (!alg.Run()) {
        std::printf("edgeopt: the model did not run\n");
        return 1;
      }
      // The tool's other mode: the single-window Laplacian over the region, as many sweeps as
      // the band is wide.
      alpha.Create(size.w, size.h), known.Create(size.w, size.h);
      for (int32_t p = 0; p < size.w * size.h; ++p) {
        // The solver writes into the alpha it is given, so it gets a copy; previous is still
        // needed for the input score.
        alpha.Pixels()[p] = previous.Pixels()[p];
        // The sense is reversed: region marks pixels to change, known marks pixels to hold.
        known.data[p] = region.data[p] ? 0 : 255;
      }
      LaplacianMattingParams rec;
      rec.colour = &c.image;
      rec.singleWindow = 1;
      rec.alpha = &alpha;
      rec.known = &known;
      rec.sweeps = width;
      CLaplasianMattingOptimize lap;
      lap.m_pParams = &rec;
      if (!lap.Run()) return 1;
      Plane a, b;
      a.Create(size.w, size.h), b.Create(size.w, size.h);
      for (int32_t y = 0; y < size.h; ++y)
        for (int32_t x = 0; x < size.w; ++x) {
          a.at(x, y) = working.Pixel(x, y)[3] / 65535.0f;
          b.at(x, y) = alpha.Row(y)[x] / 65535.0f;
          if (*region.Pixel(x, y))
            net.Add(a.at(x, y), c.alpha.at(x, y)), base.Add(b.at(x, y), c.alpha.at(x, y)),
                input.Add(previous.Row(y)[x] / 65535.0, c.alpha.at(x, y));
        }
      ++net.composites, ++base.composites, ++input.composites;
      SaveMattes(o, "edgeopt-" + std::to_string(i), c.image, a, b, c.alpha);
    }
  const int r =
      Report("edgeopt", "region pixels vs single-window Laplacian", net, base, o.ciMargins ? 0.925 : 0.85, Since(t0));
  ReportInput("edgeopt", input, base);
  return r;
}

}  // namespace

// Returns 2 if the sources cannot be read or the model name matches none below; otherwise the
// evaluator's own count, where 0 means its limits were met.
int EvaluateMatte(const std::string& model, const EvalOptions& o) {
  std::vector<Photo> held;
  std::string error;
  if (!HeldSources(o, held, error)) {
    std::fprintf(stderr, "qv-nntrain: %s\n", error.c_str());
    return 2;
  }
  if (!o.pngFolder.empty()) {
    // The error code is ignored on purpose of the call form: a folder that cannot be made does not
    // throw, and the scores are still computed.
    std::error_code ec;
    std::filesystem::create_directories(o.pngFolder, ec);
  }
  // Has to come before the evaluators, because EvalMaskup and EvalCoarse load their models without
  // passing a folder.
  SetProgramFolder(o.modelFolder);
  int result = 2;
  if (model == "matting") result = EvalMatting(o, held);
  else if (model == "mask2x") result = EvalUpsample(o, held, 2);
  else if (model == "mask3x") result = EvalUpsample(o, held, 3);
  else if (model == "maskup") result = EvalMaskup(o, held);
  else if (model == "coarsemat") result = EvalCoarse(o, held);
  else if (model == "edgeopt") result = EvalEdge(o, held);
  // The photos' pixels are released by hand, and not before the evaluator returns, since it makes
  // its composites from them.
  for (Photo& p : held) p.clean.Free();
  return result;
}

}  // namespace nntrain
