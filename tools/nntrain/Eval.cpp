// check (contracts and caps of the shipped models) and eval (the models through their
// algorithm classes against the baselines, on held-out photos or the small test crops).
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>

#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/geometry/ImageSize.h"
#include "core/ColorTables.h"
#include "core/ImageCodec.h"
#include "nn/NNAlgorithm.h"
#include "nn/NNFixOverEx.h"
#include "nn/NNImageSize.h"
#include "nn/SketchSim.h"
#include "platform/Codec.h"
#include "platform/Parallel.h"
#include "platform/Text.h"
#include "tools/nntrain/Trainer.h"

namespace nntrain {

// Data.cpp
void BlurWith(const Plane& in, const std::vector<float>& k, Plane& out);
// Both kernel users rely on 49 weights in rows of seven that sum to 1, so a flat area keeps its
// brightness through BlurWith.
void DiscKernel(double radius, std::vector<float>& k);
// The noise depends on the seed alone, so a picture index used as seed gives the same levels on
// each run, whatever thread does the work.
void NoisyLevels(const Plane& blurred, double sigma, uint32_t seed, ImageMask8& out);
void OverExposed(const ImageBGRA16& full, double gain, ImageBGRA8& input, ImageBGRA8& target);
double GainFor(const ImageBGRA16& full, double fraction);
// |m| comes back with one byte per pixel: 255 for a good pixel or a blown one with enough good
// neighbours, 0 for one to leave out.
void Repairable(const ImageBGRA8& q, int32_t r, std::vector<uint8_t>& m);

namespace {

// 4194304 and 16777216 bytes. Both are tested with >, so a size exactly at its cap still passes.
constexpr int64_t kFileCap = 4 << 20, kFolderCap = 16 << 20;
// The names double as file stems: Check opens name + ".nnm" in the model folder.
const char* const kModels[] = {"jpeg",   "focus",  "enlargenorm", "fixoverex", "sketch", "coarsemat",
                               "maskup", "matting", "mask2x",     "mask3x",    "edgeopt"};

// The matte models' tiles: the output side each algorithm reads, and whether the output must be
// exactly that (an even margin, the scale kept) or only at least that (matting).
int32_t MatteTile(const std::string& model) {
  if (model == "maskup" || model == "edgeopt") return 32;
  return 16;
}

// A negative size marks a file that stat cannot reach, which keeps it apart from an empty file of
// size 0.
int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

// One forward pass on a zero input of |side| + margin: the output's shape.
bool ProbeShape(CNNet& net, int32_t channels, int32_t side, int32_t& w, int32_t& h, int32_t& c) {
  CNNImage in;
  // The net eats the margin, so the input is larger by that much: with a margin of 12, a side of
  // 130 needs an input of 142 to give 130 back.
  const int32_t n = side + net.GetMargin();
  if (!in.Create(n, n, channels)) return false;
  // Zeros are enough because the caller looks only at the shape of the result.
  in.Clear();
  if (!net.Forward(in) || !net.GetOutput()) return false;
  const CNNImage* o = net.GetOutput();
  w = o->width, h = o->height, c = o->channels;
  return true;
}

}  // namespace

// Returns 0 when all tests pass and 1 otherwise. An empty |only| checks the whole list; the folder
// total below is taken over the whole folder either way.
int Check(const std::string& folder, const std::string& only) {
  int failures = 0, shipped = 0;
  int64_t total = 0;
  // Every model file of the folder counts against the shared cap, the matting models too.
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      // A name must have something before ".nnm" to count. The max keeps a failed size lookup, -1,
      // from lowering the total.
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".nnm") == 0) total += std::max<int64_t>(0, FileSize(folder + "/" + n));
    }
    closedir(d);
  }
  for (const char* name : kModels) {
    if (!only.empty() && only != name) continue;
    const std::string path = folder + "/" + name + ".nnm";
    const int64_t size = FileSize(path);
    if (size < 0) {
      // Until a model ships its file may be missing; one named on its own must be there.
      std::printf("%-12s missing\n", name);
      // The bool adds 1 only when the model was asked for by name.
      failures += !only.empty();
      continue;
    }
    ++shipped;
    CNNet net;
    std::string why;
    const std::string model = name;
    if (IsMatteModel(model)) {
      const int32_t tile = MatteTile(model);
      const bool atLeast = model == "matting";
      int32_t w = 0, h = 0, c = 0;
      // The input is the tile plus the margin rounded up to even. For matting with margin 9, a
      // tile of 16 gives an input of 26; at an unchanged scale 17 pixels would come out, hence the
      // looser "at least" test there.
      CNNImage in;
      // The first test that fails gives the reason. Loading must come first because the later
      // tests read the net's layers and margin, and the shape tests need the w, h and c that the
      // comma expression takes from the forward pass.
      if (!net.Load(platform::FromUtf8(path))) why = "does not load";
      else if (size > kFileCap) why = "larger than 4 MB";
      else if (!net.Layer(0) || net.Layer(0)->ExpectedInputChannels() != 4) why = "wrong input channels";
      else if (atLeast && net.GetMargin() < 9) why = "margin below 9";
      else if (!atLeast && (net.GetMargin() % 2 != 0 || !net.KeepsScale())) why = "output not the tile's size";
      else if (!in.Create(tile + 2 * ((net.GetMargin() + 1) / 2), tile + 2 * ((net.GetMargin() + 1) / 2), 4)) why = "no memory";
      else if (in.Clear(), !net.Forward(in) || !net.GetOutput()) why = "forward pass fails";
      else if (w = net.GetOutput()->width, h = net.GetOutput()->height, c = net.GetOutput()->channels, c != 1)
        why = "wrong output channels";
      else if (atLeast ? (w < tile || h < tile) : (w != tile || h != tile)) why = "output does not cover the tile";
      else if (MacsPerPixel(net) > 40000) why = "over its multiply-add cap";
      std::printf("%-12s %-6s %7lld bytes  margin %2d  %6lld MAC/px%s%s\n", name, why.empty() ? "ok" : "FAILED",
                  (long long)size, net.GetMargin(), (long long)MacsPerPixel(net), why.empty() ? "" : "  ", why.c_str());
      failures += !why.empty();
      continue;
    }
    const int32_t inCh = model == "fixoverex" ? 3 : 1;
    // Nine channels carry the 3 x 3 enlarged pixels that belong to one input pixel, in the order
    // EnlargeSample lays them out.
    const int32_t outCh = model == "fixoverex" ? 3 : model == "enlargenorm" ? 9 : 1;
    // The tile sides the algorithms use: the largest of each range.
    const int32_t side = model == "fixoverex" ? kFixOverExTile : model == "enlargenorm" ? 200 : model == "sketch" ? 140 : 130;
    const int64_t cap = model == "enlargenorm" ? 80000 : 40000;
    int32_t w = 0, h = 0, c = 0;
    // The order matters as for the matte models: ProbeShape needs a loaded net with the right
    // input channels, and it fills w, h and c for the tests after it. The margin must be even
    // because half of it is taken off each side, as the training targets are cut.
    if (!net.Load(platform::FromUtf8(path))) why = "does not load";
    else if (size > kFileCap) why = "larger than 4 MB";
    else if (!net.Layer(0) || net.Layer(0)->ExpectedInputChannels() != inCh) why = "wrong input channels";
    else if (net.GetMargin() % 2 != 0) why = "odd margin";
    else if (!net.KeepsScale()) why = "changes the scale";
    else if (!ProbeShape(net, inCh, side, w, h, c)) why = "forward pass fails";
    else if (c != outCh) why = "wrong output channels";
    else if (w != side || h != side) why = "output does not cover the tile";
    else if (MacsPerPixel(net) > cap) why = "over its multiply-add cap";
    std::printf("%-12s %-6s %7lld bytes  margin %2d  %6lld MAC/px%s%s\n", name, why.empty() ? "ok" : "FAILED",
                (long long)size, net.GetMargin(), (long long)MacsPerPixel(net), why.empty() ? "" : "  ", why.c_str());
    failures += !why.empty();
  }
  // This is one more failure on top of those of the single models, so it can fail a run in which
  // each checked model is ok.
  if (total > kFolderCap) {
    std::printf("models together %lld bytes: over 16 MB\n", (long long)total);
    ++failures;
  }
  std::printf("%d shipped model(s) checked, %d failed\n", shipped, failures);
  return failures ? 1 : 0;
}

namespace {

std::string Fixed(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// Sum and count stay apart so that partial results can be merged by adding both. The pooled PSNR
// then weighs each picture by its samples, which a mean of PSNR values would not do.
struct Mse {
  double sum = 0;
  int64_t n = 0;
  void Add(double a, double b) { sum += (a - b) * (a - b), ++n; }
  // A mean squared error of 65.025 gives 30 dB. The floor of 1e-10 keeps identical pictures
  // finite, at about 148 dB, and an empty set gives 0 instead of dividing by zero.
  double Psnr() const { return n ? 10 * std::log10(255.0 * 255.0 / std::max(sum / n, 1e-10)) : 0; }
};

// The clean pictures: held-out photos, or the small crops (already at the clean scale).
bool CleanPictures(const EvalOptions& o, std::vector<ImageBGRA16>& out, std::string& error) {
  // The crop folder wins over the photo list. All three crops must load, and they skip the halving
  // that LoadClean does.
  if (!o.cropFolder.empty()) {
    for (int i = 1; i <= 3; ++i) {
      const std::string path = o.cropFolder + "/crop" + std::to_string(i) + ".png";
      Local<ImageBGRA8> pic;
      ImageBGRA16 clean;  // handed over to |out|
      if (!LoadPhotoFile(platform::FromUtf8(path).c_str(), &pic) || !clean.FromBGRA8(&pic, 0)) {
        error = "cannot read " + path;
        return false;
      }
      // The vector holds plain images rather than Local ones; Evaluate releases them with Free
      // once the model has been judged.
      out.push_back(std::move(clean));
    }
    return true;
  }
  std::vector<Photo> photos;
  if (!LoadPhotos(o.photoList, "held", photos, error)) return false;
  for (Photo& p : photos) out.push_back(std::move(p.clean));
  return true;
}

// Turns grey levels back into the linear 16-bit form that the algorithms take as their source,
// with the same value in all three colours.
void Grey16(const ImageMask8& g, ImageBGRA16& out) {
  out.Create(g.width, g.height);
  for (int32_t y = 0; y < g.height; ++y)
    for (int32_t x = 0; x < g.width; ++x) {
      uint16_t* p = out.Pixel(x, y);
      p[0] = p[1] = p[2] = SrgbDecodeTable[*g.Pixel(x, y)];
      p[3] = 65535;
    }
}

// Does nothing without a PNG folder. A failed save is ignored, so the pictures cannot change a
// verdict.
void SavePlane(const EvalOptions& o, const std::string& name, const ImageMask8& g) {
  if (o.pngFolder.empty()) return;
  Local<ImageBGRA8> pic;
  pic.Create(g.width, g.height);
  for (int32_t i = 0; i < g.width * g.height; ++i) {
    uint8_t* p = pic.data + (size_t)i * 4;
    p[0] = p[1] = p[2] = g.data[i];
    p[3] = 255;
  }
  (void)pic.SaveFile(platform::FromUtf8(o.pngFolder + "/" + name + ".png").c_str(), 0);
}

void SavePicture(const EvalOptions& o, const std::string& name, const ImageBGRA8& pic) {
  if (!o.pngFolder.empty()) (void)const_cast<ImageBGRA8&>(pic).SaveFile(platform::FromUtf8(o.pngFolder + "/" + name + ".png").c_str(), 0);
}

// Prints one table row and returns 0 or 1, so callers can add up failures. |need| is the gain
// wanted over |base| and |floor| an absolute minimum; -1e9 in either switches that test off, which
// the printing detects with the limit of -1e8.
int Verdict(const char* model, const char* what, double base, double out, double need, double floor = -1e9) {
  // With base 30.00 and need 1.0, an output of 30.97 fails. The 1e-9 keeps rounding in the
  // subtraction from failing an exact match.
  const bool ok = out - base >= need - 1e-9 && out >= floor;
  std::string req;
  // Only the plus is added by hand, since Fixed already prints the minus: -0.1 becomes "-0.10 dB".
  if (need > -1e8) req = (need >= 0 ? "+" : "") + Fixed(need) + " dB";
  if (floor > -1e8) req += (req.empty() ? "" : ", ") + std::string("at least ") + Fixed(floor) + " dB";
  if (need > -1e8)
    std::printf("| %-11s | %-28s | %6.2f dB | %6.2f dB | %+6.2f dB | %-24s | %s |\n", model, what, base, out, out - base,
                req.c_str(), ok ? "ok" : "FAILED");
  else
    std::printf("| %-11s | %-28s | %9s | %6.2f dB | %9s | %-24s | %s |\n", model, what, "", out, "", req.c_str(),
                ok ? "ok" : "FAILED");
  // Flushed row by row so that finished results show while a long evaluation goes on.
  std::fflush(stdout);
  return ok ? 0 : 1;
}

// Unsharp mask on levels: g + amount (g - blur_sigma(g)).
void Unsharp(const ImageMask8& in, double sigma, double amount, ImageMask8& out) {
  // The blur and the difference stay in floats, and rounding and clamping come once at the end. A
  // level of 100 over a blur of 90 with amount 0.5 becomes 105.
  Plane p, b;
  p.Create(in.width, in.height);
  for (int32_t i = 0; i < in.width * in.height; ++i) p.v[(size_t)i] = in.data[i];
  GaussPlane(p, b, sigma);
  out.Create(in.width, in.height);
  for (int32_t i = 0; i < in.width * in.height; ++i)
    out.data[i] = (uint8_t)std::clamp(std::lround(p.v[(size_t)i] + amount * (p.v[(size_t)i] - b.v[(size_t)i])), 0L, 255L);
}

// The focus degradation of the evaluation: disc radius 2 in linear light, noise sigma 1.
void Defocused(const ImageBGRA16& clean, uint32_t seed, ImageMask8& noisy) {
  // The order follows the training samples: blur in linear light first, then encode and add noise
  // on the levels.
  Plane luma, blurred;
  LinearLuma(clean, luma);
  std::vector<float> k;
  // Before scaling, radius 2 gives weight 1 up to distance 1.5, 0.5 at distance 2 and 0 from 2.5,
  // so the disc fits inside the 7 x 7 kernel.
  DiscKernel(2.0, k);
  BlurWith(luma, k, blurred);
  NoisyLevels(blurred, 1.0, seed, noisy);
}

// The unsharp mask's radius and amount that serve the training split best (a centre crop of
// each training photo); the small-crop run uses the values this found.
void TuneUnsharp(const EvalOptions& o, double& sigma, double& amount) {
  // These values stand when there is no list or the training photos cannot be loaded; the load
  // error is dropped and the evaluation goes on.
  sigma = 2.0, amount = 0.5;
  if (o.photoList.empty()) return;
  std::vector<Photo> photos;
  std::string error;
  if (!LoadPhotos(o.photoList, "train", photos, error)) return;
  std::vector<ImageMask8> noisy(photos.size()), clean(photos.size());
  for (size_t i = 0; i < photos.size(); ++i) {
    Local<ImageBGRA16> crop;
    const ImageBGRA16& c = photos[i].clean;
    // At most 256 a side, less for a smaller photo, which bounds the cost of the search below.
    const int32_t s = std::min({256, c.width, c.height});
    crop.Create(s, s);
    // A row is s * 8 bytes: four 16-bit channels per pixel. For a photo 1000 wide the crop starts
    // at column 372.
    for (int32_t y = 0; y < s; ++y)
      std::memcpy(crop.Pixel(0, y), c.Pixel((c.width - s) / 2, (c.height - s) / 2 + y), (size_t)s * 8);
    Defocused(crop, 100 + (uint32_t)i, noisy[i]);
    (void)crop.ToGray8(&clean[i]);
  }
  // Below the lowest PSNR that 8-bit levels can give, 0 dB, so the first pair tried is taken.
  double best = -1;
  // 13 sigmas by 16 amounts. The extra 0.01 in the limits lets 3.0 take part even when repeated
  // adding of 0.2 lands slightly above it.
  for (double sg = 0.6; sg <= 3.01; sg += 0.2)
    for (double a = 0.25; a <= 4.01; a += 0.25) {
      Mse m;
      for (size_t i = 0; i < photos.size(); ++i) {
        Local<ImageMask8> u;
        Unsharp(noisy[i], sg, a, u);
        for (int32_t j = 0; j < u.width * u.height; ++j) m.Add(u.data[j], clean[i].data[j]);
      }
      // The strict comparison keeps the earlier pair on a tie, that is the smaller sigma, then the
      // smaller amount.
      if (m.Psnr() > best) best = m.Psnr(), sigma = sg, amount = a;
    }
  // These images sit in plain vectors, so they are released by hand here.
  for (size_t i = 0; i < photos.size(); ++i) noisy[i].Free(), clean[i].Free(), photos[i].clean.Free();
  std::printf("unsharp mask tuned on the training split: sigma %.1f, amount %.2f (%.2f dB)\n", sigma, amount, best);
}

// Runs one grey model over a whole picture through its algorithm class. Each call builds its own
// algorithm and net, so parallel calls share neither; the result is copied out because |alg| ends
// with the call.
bool RunFilter(const std::string& folder, const char16_t* model, const ImageBGRA16& src, ImageMask8& out) {
  CNNAlgorithm alg;
  if (!alg.m_net.LoadModel(model, platform::FromUtf8(folder))) return false;
  Local<ImageBGRA16> dst;
  alg.m_pSource = const_cast<ImageBGRA16*>(&src);
  alg.m_pDest = &dst;
  return alg.Run() && out.CopyFrom(&alg.m_output);
}

int EvalJpeg(const EvalOptions& o, const std::vector<ImageBGRA16>& pics) {
  const int qualities[] = {20, 50, 90};
  // The needed gain in dB for each quality. The negative one lets the model lose up to 0.1 dB on
  // light compression, where there is little to remove.
  const double need[] = {1.0, 0.5, -0.1};
  int fails = 0;
  for (int qi = 0; qi < 3; ++qi) {
    // One slot per picture lets the parallel bodies add up their errors without a lock; the slots
    // are merged after the loop.
    std::vector<Mse> base(pics.size()), out(pics.size());
    bool ok = true;
    platform::ParallelForEach(0, (int64_t)pics.size(), [&](int64_t i) {
      Local<ImageBGRA8> pic, back;
      std::vector<uint8_t> bytes;
      platform::CodecEncodeOptions opt;
      opt.jpegQuality = qualities[qi];
      Local<ImageBGRA16> decoded;
      Local<ImageMask8> noisy, clean, result;
      if (!pics[i].ToBGRA8(&pic) || !EncodeImageMemory(pic, platform::kCodecJpeg, opt, &bytes) ||
          !DecodeJpegMemory(bytes.data(), (uint32_t)bytes.size(), &back) || !decoded.FromBGRA8(&back, 0) ||
          !decoded.ToGray8(&noisy) || !pics[i].ToGray8(&clean) || !RunFilter(o.modelFolder, u"jpeg.nnm", decoded, result)) {
        ok = false;
        return;
      }
      // The baseline is the decoded JPEG left as it is, so the gain is what the model adds to
      // doing nothing.
      for (int32_t j = 0; j < clean.width * clean.height; ++j) base[i].Add(noisy.data[j], clean.data[j]), out[i].Add(result.data[j], clean.data[j]);
      if (i == 0 && qi == 0) SavePlane(o, "jpeg-q20-before", noisy), SavePlane(o, "jpeg-q20-after", result);
    });
    // A single picture that fails ends the whole evaluation of this model, with no row for this
    // quality or the later ones.
    if (!ok) {
      std::printf("jpeg: the model did not run\n");
      return 1;
    }
    Mse b, a;
    for (size_t i = 0; i < pics.size(); ++i) b.sum += base[i].sum, b.n += base[i].n, a.sum += out[i].sum, a.n += out[i].n;
    const std::string what = "PSNR at quality " + std::to_string(qualities[qi]);
    // The relaxed margins halve 1.0 to 0.5 and 0.5 to 0.25. The negative need is left alone, as
    // halving it would make the test stricter.
    fails += Verdict("jpeg", what.c_str(), b.Psnr(), a.Psnr(), o.ciMargins && need[qi] > 0 ? need[qi] / 2 : need[qi]);
  }
  return fails;
}

int EvalFocus(const EvalOptions& o, const std::vector<ImageBGRA16>& pics) {
  double sigma, amount;
  // Tuned once on the training split before the parallel loop, so the baseline is a strong one
  // that has not seen the held-out photos.
  TuneUnsharp(o, sigma, amount);
  std::vector<Mse> base(pics.size()), out(pics.size());
  bool ok = true;
  platform::ParallelForEach(0, (int64_t)pics.size(), [&](int64_t i) {
    Local<ImageMask8> noisy, clean, sharp, result;
    Local<ImageBGRA16> src;
    // Model and unsharp mask both start from this same noisy plane, so the noise favours neither.
    Defocused(pics[i], 7 + (uint32_t)i, noisy);
    Grey16(noisy, src);
    if (!pics[i].ToGray8(&clean) || !RunFilter(o.modelFolder, u"focus.nnm", src, result)) {
      ok = false;
      return;
    }
    Unsharp(noisy, sigma, amount, sharp);
    for (int32_t j = 0; j < clean.width * clean.height; ++j) base[i].Add(sharp.data[j], clean.data[j]), out[i].Add(result.data[j], clean.data[j]);
    if (i == 0) SavePlane(o, "focus-before", noisy), SavePlane(o, "focus-unsharp", sharp), SavePlane(o, "focus-after", result);
  });
  if (!ok) {
    std::printf("focus: the model did not run\n");
    return 1;
  }
  Mse b, a;
  for (size_t i = 0; i < pics.size(); ++i) b.sum += base[i].sum, b.n += base[i].n, a.sum += out[i].sum, a.n += out[i].n;
  return Verdict("focus", "PSNR vs tuned unsharp mask", b.Psnr(), a.Psnr(), o.ciMargins ? 0.25 : 0.5);
}

int EvalEnlarge(const EvalOptions& o, const std::vector<ImageBGRA16>& pics) {
  std::u16string folder = platform::FromUtf8(o.modelFolder + "/");
  // Cut to 511 characters so that the copy, which includes the terminating zero, takes at most
  // 512.
  folder.resize(std::min<size_t>(folder.size(), 511));
  // Enlarge is given no folder below, so the model folder goes out through this global. It is set
  // before the parallel loop starts.
  std::memcpy(g_algorithmThread.m_szProgramFolder, folder.c_str(), (folder.size() + 1) * sizeof(char16_t));
  std::vector<Mse> base(pics.size()), out(pics.size());
  bool ok = true;
  platform::ParallelForEach(0, (int64_t)pics.size(), [&](int64_t i) {
    const ImageBGRA16& c = pics[i];
    // Leftover columns and rows are dropped: a width of 1000 gives 333 small pixels, and 999
    // columns come back.
    const int32_t w = c.width / 3, h = c.height / 3;
    Local<ImageBGRA16> small, big, cubic;
    small.Create(w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // Nine samples sum to at most 589815, well within 32 bits.
        uint32_t s[3] = {0, 0, 0};
        for (int32_t j = 0; j < 3; ++j)
          for (int32_t k = 0; k < 3; ++k)
            for (int ch = 0; ch < 3; ++ch) s[ch] += c.Pixel(3 * x + k, 3 * y + j)[ch];
        uint16_t* p = small.Pixel(x, y);
        // Adding 4 rounds to the nearest value: a sum of 14 gives 2, a sum of 13 gives 1.
        for (int ch = 0; ch < 3; ++ch) p[ch] = (uint16_t)((s[ch] + 4) / 9);
        p[3] = 65535;
      }
    CNNImageSize e;
    CImageSize bicubic;
    Local<ImageMask8> clean, a, b;
    if (!e.Enlarge(&small, &big) || !bicubic.ResampleBicubic(&small, &cubic, 3 * w, 3 * h) || !c.ToGray8(&clean) ||
        !big.ToGray8(&a) || !cubic.ToGray8(&b)) {
      ok = false;
      return;
    }
    // A border of six pixels, two of the small picture, is left out for both methods, so the
    // treatment of the edges does not count.
    for (int32_t y = 6; y < 3 * h - 6; ++y)
      for (int32_t x = 6; x < 3 * w - 6; ++x) {
        const double t = *clean.Pixel(x, y);
        base[i].Add(*b.Pixel(x, y), t), out[i].Add(*a.Pixel(x, y), t);
      }
    if (i == 0) {
      Local<ImageBGRA8> p1, p2;
      if (cubic.ToBGRA8(&p1) && big.ToBGRA8(&p2)) SavePicture(o, "enlargenorm-bicubic", p1), SavePicture(o, "enlargenorm-after", p2);
    }
  });
  if (!ok) {
    std::printf("enlargenorm: the model did not run\n");
    return 1;
  }
  Mse b, a;
  for (size_t i = 0; i < pics.size(); ++i) b.sum += base[i].sum, b.n += base[i].n, a.sum += out[i].sum, a.n += out[i].n;
  return Verdict("enlargenorm", "luma PSNR vs bicubic x 3", b.Psnr(), a.Psnr(), o.ciMargins ? 0.25 : 0.5);
}

int EvalFixOverEx(const EvalOptions& o, const std::vector<ImageBGRA16>& pics) {
  // |base| and |out| collect the blown pixels, before and after the model; |rest| collects the
  // pixels the model ought to leave nearly alone.
  std::vector<Mse> base(pics.size()), out(pics.size()), rest(pics.size());
  bool ok = true;
  platform::ParallelForEach(0, (int64_t)pics.size(), [&](int64_t i) {
    const ImageBGRA16& c = pics[i];
    // Picks the exposure at which about 5% of the quarter pixels are blown, within the 2 to 10%
    // that the training draws from; the gain is held to 1..8, so the share can differ.
    const double gain = GainFor(c, 0.05);
    Local<ImageBGRA8> input, target, q;
    OverExposed(c, gain, input, target);
    Local<ImageBGRA16> src;
    // The full-size picture gets the same gain, floor and clip as in OverExposed, so the algorithm
    // starts from the very samples that |input| was reduced from.
    src.Create(c.width, c.height);
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        for (int ch = 0; ch < 4; ++ch)
          src.Pixel(x, y)[ch] = ch == 3 ? 65535 : (uint16_t)std::min(65535.0, std::floor(c.Pixel(x, y)[ch] * gain));
    CNNFixOverEx alg;
    alg.m_pSource = &src;
    if (!alg.m_net.LoadModel(u"fixoverex.nnm", platform::FromUtf8(o.modelFolder)) || !alg.RepairQuarter(q)) {
      ok = false;
      return;
    }
    std::vector<uint8_t> m;
    // Radius is asked for after the model has loaded and run. The mask is built from |input|, not
    // from the repaired picture, in which blown pixels may no longer show.
    Repairable(input, alg.Radius(), m);
    for (int32_t y = 0; y < q.height; ++y)
      for (int32_t x = 0; x < q.width; ++x) {
        const uint8_t *in = input.Pixel(x, y), *t = target.Pixel(x, y), *r = q.Pixel(x, y);
        const bool blown = in[0] > 253 || in[1] > 253 || in[2] > 253;
        // Blown pixels with fewer than four good ones in reach are left out, as in the training,
        // since the repair blacks them out.
        if (blown && !m[(size_t)y * q.width + x]) continue;
        float lin[3];
        for (int ch = 0; ch < 3; ++ch) lin[ch] = SrgbDecodeTable[in[ch]] / 65535.0f;
        // The baseline is the shoulder applied to the clipped input. Clipped white, 1.0, maps to
        // about 0.926, while an unclipped 1.4 in the target maps to about 0.990; that gap is what
        // the model has to recover.
        Shoulder(lin[0], lin[1], lin[2]);
        for (int ch = 0; ch < 3; ++ch) {
          if (blown) base[i].Add(Encode(lin[ch] * 65535.0f), t[ch]), out[i].Add(r[ch], t[ch]);
          else rest[i].Add(r[ch], t[ch]);
        }
      }
    if (i == 0) SavePicture(o, "fixoverex-before", input), SavePicture(o, "fixoverex-after", q), SavePicture(o, "fixoverex-target", target);
  });
  if (!ok) {
    std::printf("fixoverex: the model did not run\n");
    return 1;
  }
  Mse b, a, r;
  for (size_t i = 0; i < pics.size(); ++i)
    b.sum += base[i].sum, b.n += base[i].n, a.sum += out[i].sum, a.n += out[i].n, r.sum += rest[i].sum, r.n += rest[i].n;
  int fails = Verdict("fixoverex", "blown pixels vs shoulder", b.Psnr(), a.Psnr(), o.ciMargins ? 0.5 : 1.0);
  // No baseline here, only the floor: 40 dB means a mean squared error of about 6.5, or some 2.5
  // levels.
  fails += Verdict("fixoverex", "other pixels", 0, r.Psnr(), -1e9, o.ciMargins ? 38 : 40);
  return fails;
}

int EvalSketch(const EvalOptions& o, const std::vector<ImageBGRA16>& pics) {
  int fails = 0;
  // The two strengths cover the grey as it comes and a clearly lifted one; training draws from 0
  // to 100.
  for (int strength : {0, 60}) {
    std::vector<Mse> base(pics.size()), out(pics.size());
    bool ok = true;
    platform::ParallelForEach(0, (int64_t)pics.size(), [&](int64_t i) {
      CSketchSim alg;
      Local<ImageBGRA16> dst;
      alg.m_pSource = const_cast<ImageBGRA16*>(&pics[i]);
      alg.m_pDest = &dst;
      alg.m_params.strength = strength;
      if (!alg.m_net.LoadModel(u"sketch.nnm", platform::FromUtf8(o.modelFolder)) || !alg.Run()) {
        ok = false;
        return;
      }
      Plane teacher;
      // The teacher works on the grey the algorithm left in m_grey, so this must follow Run;
      // target and model output then start from the same lifted picture.
      SketchTeacher(alg.m_grey, teacher);
      for (int32_t j = 0; j < alg.m_grey.width * alg.m_grey.height; ++j) {
        // Kept as a fraction of a level: the teacher is not rounded before the comparison. The
        // baseline is the lifted grey itself.
        const double t = teacher.v[(size_t)j] * 255.0;
        base[i].Add(alg.m_grey.data[j], t), out[i].Add(alg.m_sketch.data[j], t);
      }
      if (i == 0 && strength == 60) {
        Local<ImageMask8> tp;
        tp.Create(alg.m_grey.width, alg.m_grey.height);
        for (int32_t j = 0; j < tp.width * tp.height; ++j) tp.data[j] = (uint8_t)std::lround(teacher.v[(size_t)j] * 255);
        SavePlane(o, "sketch-before", alg.m_grey), SavePlane(o, "sketch-after", alg.m_sketch), SavePlane(o, "sketch-teacher", tp);
      }
    });
    if (!ok) {
      std::printf("sketch: the model did not run\n");
      return 1;
    }
    Mse b, a;
    for (size_t i = 0; i < pics.size(); ++i) b.sum += base[i].sum, b.n += base[i].n, a.sum += out[i].sum, a.n += out[i].n;
    const std::string what = "vs teacher, strength " + std::to_string(strength);
    // Both tests apply: at least 10 dB better than the plain grey, and at least 30 dB in itself.
    fails += Verdict("sketch", what.c_str(), b.Psnr(), a.Psnr(), o.ciMargins ? 5 : 10, o.ciMargins ? 28 : 30);
  }
  return fails;
}

}  // namespace

int EvaluateMatte(const std::string& model, const EvalOptions& o);

// Returns 0 when the model passes and a nonzero value otherwise: the number of failed rows, 1 if
// the model did not run, or 2 for unreadable pictures or a name that matches no branch.
int Evaluate(const std::string& model, const EvalOptions& o) {
  platform::ParallelLimit limit(16);
  // The matte models leave before the photos are loaded, as their evaluation takes only the
  // options.
  if (IsMatteModel(model)) return EvaluateMatte(model, o);
  std::vector<ImageBGRA16> pics;
  std::string error;
  if (!CleanPictures(o, pics, error)) {
    std::fprintf(stderr, "qv-nntrain: %s\n", error.c_str());
    return 2;
  }
  if (!o.pngFolder.empty()) {
    // The error code keeps create_directories from throwing; a folder that cannot be made costs
    // the pictures, not the evaluation.
    std::error_code ec;
    std::filesystem::create_directories(o.pngFolder, ec);
  }
  int result = 2;
  if (model == "jpeg") result = EvalJpeg(o, pics);
  else if (model == "focus") result = EvalFocus(o, pics);
  else if (model == "enlargenorm") result = EvalEnlarge(o, pics);
  else if (model == "fixoverex") result = EvalFixOverEx(o, pics);
  else if (model == "sketch") result = EvalSketch(o, pics);
  // Reached on failed verdicts too, since the evaluations report through |result| and the pictures
  // are owned here.
  for (ImageBGRA16& p : pics) p.Free();
  return result;
}

}  // namespace nntrain
