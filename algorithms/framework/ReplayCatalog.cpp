// Which algorithm or step function replays each stored step id. An algorithm's file that builds a
// replayable edit adds its line here, so that the replay links it in whatever program runs it:
//   catalog.AddAlgorithm(ALG_GAUSS_BLUR, MakeReplayAlgorithm<CGaussBlur>, CheckBareDouble);
//   catalog.AddStep(ALG_ROTATE_RIGHT, ReplayRotateRight);
// An id with no line here is refused by the replay.
#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/filters/GaussBlur.h"
#include "algorithms/geometry/ImageSize.h"
#include "algorithms/geometry/Rotate.h"
#include "core/Geometry.h"
// Film, dynamic range, sharpening, noise, edge and glow steps.
#include "algorithms/filters/AddSomething.h"
#include "algorithms/filters/DiffuseFilter.h"
#include "algorithms/filters/Descreen.h"
#include "algorithms/tone/EnhanceDynamic.h"
#include "algorithms/colour/FilmAdjust.h"
#include "algorithms/filters/GradientFilter.h"
#include "algorithms/filters/ResEnhance.h"
#include "algorithms/filters/Sharpen.h"

// Tone and colour adjustments.
#include "algorithms/tone/AutoLevel.h"
#include "algorithms/tone/BrightnessContrast.h"
#include "algorithms/colour/ColorAdjust.h"
#include "algorithms/colour/ColorMixer.h"
#include "algorithms/tone/Curve.h"
#include "algorithms/tone/Defog.h"
#include "algorithms/tone/HSBCurve.h"
#include "algorithms/tone/Threshold.h"
#include "algorithms/colour/ToneMaker.h"
#include "algorithms/colour/WhiteBalance.h"

// Colour-defect repair.
#include "algorithms/colour/PurpleFringe.h"

// Noise reduction and skin smoothing.
#include "algorithms/noise/NoiseReductionNLM.h"
#include "algorithms/noise/SkinClean.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// A stored record as its algorithm's Run sees it: the stored bytes (as many as the size field says,
// never more than the record) over the record's defaults. Only stored fields are checked; the
// defaults are the algorithm's own.
template <class P>
struct Stored {
  P p{};
  size_t n = 0;
  Stored(const uint8_t* record, uint32_t bytes) {
    if (bytes >= 2) n = std::min<size_t>((size_t)(record[0] | (record[1] << 8)), sizeof(P));
    n = std::min<size_t>(n, bytes);
    std::memcpy(&p, record, n);
  }
  // True when the field was not stored or lies in lo..hi (NaN never does).
  template <class F>
  bool In(const F& field, double lo, double hi) const {
    const size_t offset = (size_t)(reinterpret_cast<const uint8_t*>(&field) - reinterpret_cast<const uint8_t*>(&p));
    if (offset + sizeof(F) > n) return true;
    return (double)field >= lo && (double)field <= hi;
  }
};

// Gaussian sigmas: the dialogs reach a fifth of the shorter side of a 32768-pixel image.
constexpr double kMaxSigma = 10000.0;
constexpr double kPi = 3.14159265358979323846;

bool CheckFilmAdjust(const uint8_t* r, uint32_t n) {
  const Stored<FilmAdjustParams> s(r, n);
  const auto& p = s.p;
  return s.In(p.exposure, -10, 10) && s.In(p.contrast, -70, 30) && s.In(p.temperature, -1500, 1500) &&
         s.In(p.saturation, -50, 50) && s.In(p.grain, 0, 100) && s.In(p.sharpen, -50, 50);
}

bool CheckRotate(const uint8_t* r, uint32_t n) {
  const Stored<RotateParams> s(r, n);
  return s.In(s.p.angle, -2 * kPi, 2 * kPi) && s.In(s.p.crop, 0, 1);
}

bool CheckBarrel(const uint8_t* r, uint32_t n) {
  const Stored<BarrelDistortParams> s(r, n);
  return s.In(s.p.amount, -1, 1) && s.In(s.p.crop, 0, 1);
}

bool CheckImageSize(const uint8_t* r, uint32_t n) {
  const Stored<ImageSizeParams> s(r, n);
  const auto& p = s.p;
  return s.In(p.width, 1, 32768) && s.In(p.height, 1, 32768) && s.In(p.method, IMAGE_SIZE_NEAREST, IMAGE_SIZE_ADVANCED2) &&
         s.In(p.sharpness, 0, 100) && s.In(p.sharpen, 0, 100);
}

bool CheckBrightnessContrast(const uint8_t* r, uint32_t n) {
  const Stored<BrightnessContrastParams> s(r, n);
  return s.In(s.p.brightness, -100, 100) && s.In(s.p.contrast, -100, 100);
}

bool CheckColorMixer(const uint8_t* r, uint32_t n) {
  const Stored<ColorMixerParams> s(r, n);
  for (const ColorMixerRow* row : {&s.p.red, &s.p.green, &s.p.blue, &s.p.luma})
    if (!s.In(row->r, -200, 200) || !s.In(row->g, -200, 200) || !s.In(row->b, -200, 200) ||
        !s.In(row->constant, -200, 200))
      return false;
  return true;
}

bool CheckColorAdjust(const uint8_t* r, uint32_t n) {
  const Stored<ColorAdjustParams> s(r, n);
  const auto& p = s.p;
  for (int i = 0; i < 3; ++i)
    if (!s.In(p.balance[i], -128, 127)) return false;
  for (int i = 0; i < 4; ++i)
    if (!s.In(p.range[i], i ? p.range[i - 1] : 0, 65535)) return false;  // non-decreasing corners
  return s.In(p.hue, -100, 100) && s.In(p.saturation, -100, 100) && s.In(p.lightness, -100, 100) &&
         s.In(p.rangeOffset, 0, 65535);
}

bool CheckToneMaker(const uint8_t* r, uint32_t n) {
  const Stored<ToneMakerParams> s(r, n);
  const auto& p = s.p;
  // Grey weights above 100 in sum would index past the tone tables.
  return s.In(p.weightR, 0, 100) && s.In(p.weightG, 0, 100) && s.In(p.weightB, 0, 100) &&
         p.weightR + p.weightG + p.weightB <= 100 && s.In(p.desaturation, 0, 100) && s.In(p.tint, 0, 100);
}

bool CheckThreshold(const uint8_t* r, uint32_t n) {
  const Stored<ThresholdParams> s(r, n);
  return s.In(s.p.mode, THRESHOLD_FIXED, THRESHOLD_HALFTONE) && s.In(s.p.level, 0, 100) &&
         s.In(s.p.softness, 0, 100) && s.In(s.p.window, 0, 100);
}

bool CheckDefog(const uint8_t* r, uint32_t n) {
  const Stored<DefogParams> s(r, n);
  return s.In(s.p.window, 2, 1000) && s.In(s.p.strength, 0, 100);
}

bool CheckEnhanceDynamic(const uint8_t* r, uint32_t n) {
  const Stored<EnhanceDynamicParams> s(r, n);
  const auto& p = s.p;
  return s.In(p.strength, 0, 100) && s.In(p.shadow, 0, 100) && s.In(p.highlight, 0, 100) &&
         s.In(p.radius, 0, 100) && s.In(p.enhance, 0, 100);
}

bool CheckSharpen(const uint8_t* r, uint32_t n) {
  const Stored<SharpenParams> s(r, n);
  return s.In(s.p.sigma, 0, kMaxSigma) && s.In(s.p.amount, 0, 100);
}

bool CheckDiffuse(const uint8_t* r, uint32_t n) {
  const Stored<DiffuseParams> s(r, n);
  const auto& p = s.p;
  return s.In(p.radius, 0, kMaxSigma) && s.In(p.amount, 0, 100) && s.In(p.highlight, 0, 100) &&
         s.In(p.shadow, 0, 100);
}

bool CheckGradientFilter(const uint8_t* r, uint32_t n) {
  const Stored<GradientFilterParams> s(r, n);
  const auto& p = s.p;
  return s.In(p.middle, -1, 1) && s.In(p.strength, 0, 100) && s.In(p.angle, 0, 360) && s.In(p.start, 0, 100) &&
         s.In(p.end, 0, 100);
}

bool CheckAddSomething(const uint8_t* r, uint32_t n) {
  const Stored<AddSomethingParams> s(r, n);
  const auto& p = s.p;
  return s.In(p.noise, 0, 100) && s.In(p.sepia, 0, 100) && s.In(p.marks, 0, 100) && s.In(p.vignette, 0, 100) &&
         s.In(p.centreX, 0, 100) && s.In(p.centreY, 0, 100);
}

// The dialog's channel sliders reach -100..100; any mode other than 0 is chromatic aberration.
bool CheckPurpleFringe(const uint8_t* r, uint32_t n) {
  const Stored<PurpleFringeParams> s(r, n);
  return s.In(s.p.redScale, -100, 100) && s.In(s.p.blueScale, -100, 100);
}

// Strength, radius and amount are clamped by the algorithms; the tone shift goes to the film
// adjustment (its exposure range) and into a tone table's knee.
bool CheckSkinClean(const uint8_t* r, uint32_t n) {
  const Stored<SkinCleanParams> s(r, n);
  return s.In(s.p.lighten, -10, 10) && s.In(s.p.pink, 0, 100);
}

// The bare double of the blur (its sigma) and the edge step (its strength).
bool CheckBareDouble(const uint8_t* r, uint32_t n) {
  double v;
  if (n < sizeof v) return false;
  std::memcpy(&v, r, sizeof v);
  return v >= 0 && v <= kMaxSigma;
}

// Turn and mirror steps: the input is copied into the output and turned or mirrored there.
int ReplayTurnStep(const ReplayStepCall& call) {
  ImageBGRA16* dest = call.target.dest;
  if (!dest || !call.target.source || !dest->CopyFrom(call.target.source)) return 0;
  switch (call.id) {
    case ALG_ROTATE_RIGHT: return RotateImageRight(dest);
    case ALG_ROTATE_LEFT: return RotateImageLeft(dest);
    case ALG_FLIP_HORIZONTAL: return FlipImageHorizontal(dest);
    case ALG_FLIP_VERTICAL: return FlipImageVertical(dest);
    default: return 0;
  }
}

}  // namespace

void RegisterBuiltInReplaySteps(ReplayCatalog& catalog) {
  catalog.AddStep(ALG_ROTATE_RIGHT, ReplayTurnStep);
  catalog.AddStep(ALG_ROTATE_LEFT, ReplayTurnStep);
  catalog.AddStep(ALG_FLIP_HORIZONTAL, ReplayTurnStep);
  catalog.AddStep(ALG_FLIP_VERTICAL, ReplayTurnStep);
  // Free rotation and lens correction.
  catalog.AddAlgorithm(ALG_ROTATE, MakeReplayAlgorithm<CRotate>, CheckRotate);
  catalog.AddAlgorithm(ALG_BARREL_DISTORT, MakeReplayAlgorithm<CBarrelDistort>, CheckBarrel);
  catalog.AddAlgorithm(ALG_GAUSS_BLUR, MakeReplayAlgorithm<CGaussBlur>, CheckBareDouble);
  catalog.AddAlgorithm(ALG_IMAGE_SIZE, MakeReplayAlgorithm<CImageSize>, CheckImageSize);

  // Film, dynamic range, sharpening, noise, edge and glow steps.
  catalog.AddAlgorithm(ALG_FILM_ADJUST, MakeReplayAlgorithm<CAFilmAdjust>, CheckFilmAdjust);
  catalog.AddAlgorithm(ALG_RES_ENHANCE, MakeReplayAlgorithm<CResEnhance>, CheckBareDouble);
  catalog.AddAlgorithm(ALG_ADD_NOISE, MakeReplayAlgorithm<CAddSomething>, CheckAddSomething);
  catalog.AddAlgorithm(ALG_ENHANCE_DYNAMIC, MakeReplayAlgorithm<CEnhanceDynamic>, CheckEnhanceDynamic);
  catalog.AddAlgorithm(ALG_SHARPEN, MakeReplayAlgorithm<CSharpen>, CheckSharpen);
  catalog.AddAlgorithm(ALG_DIFFUSE, MakeReplayAlgorithm<CDiffuseFilter>, CheckDiffuse);
  catalog.AddAlgorithm(ALG_GRADIENT_FILTER, MakeReplayAlgorithm<CGradientFilter>, CheckGradientFilter);
  // Every stored descreen record runs: an unknown pattern size filters nothing, the strength is clamped.
  catalog.AddAlgorithm(ALG_DESCREEN, MakeReplayAlgorithm<CDescreen>);

  // Tone and colour adjustments.
  catalog.AddStep(ALG_AUTO_LEVELS, ReplayAutoLevels);
  catalog.AddStep(ALG_AUTO_CONTRAST, ReplayAutoContrast);
  catalog.AddAlgorithm(ALG_AUTO_WHITE_BALANCE, MakeReplayAlgorithm<CWhiteBalance>);
  catalog.AddAlgorithm(ALG_BRIGHTNESS_CONTRAST, MakeReplayAlgorithm<CBrightnessContrast>, CheckBrightnessContrast);
  catalog.AddAlgorithm(ALG_COLOR_MIXER, MakeReplayAlgorithm<CColorMixer>, CheckColorMixer);
  catalog.AddAlgorithm(ALG_COLOR_ADJUST, MakeReplayAlgorithm<CColorAdjust>, CheckColorAdjust);
  catalog.AddAlgorithm(ALG_TONE_MAKER, MakeReplayAlgorithm<CToneMaker>, CheckToneMaker);
  catalog.AddAlgorithm(ALG_CURVE, MakeReplayAlgorithm<CCurve>);
  catalog.AddAlgorithm(ALG_HSB_CURVE, MakeReplayAlgorithm<CHSBCurve>);
  catalog.AddAlgorithm(ALG_THRESHOLD, MakeReplayAlgorithm<CThreshold>, CheckThreshold);
  catalog.AddAlgorithm(ALG_DEFOG, MakeReplayAlgorithm<CDefog>, CheckDefog);

  // Colour-defect repair.
  catalog.AddAlgorithm(ALG_PURPLE_FRINGE, MakeReplayAlgorithm<CPurpleFringe>, CheckPurpleFringe);

  // Noise reduction and skin smoothing.
  catalog.AddAlgorithm(ALG_NOISE_REDUCTION, MakeReplayAlgorithm<CNoiseReductionNLM>);
  catalog.AddAlgorithm(ALG_SKIN_CLEAN, MakeReplayAlgorithm<CSkinClean>, CheckSkinClean);
}
