// Which algorithm or step function replays each stored step id. An algorithm's file that builds a
// replayable edit adds its line here, so that the replay links it in whatever program runs it:
//   catalog.AddAlgorithm(ALG_GAUSS_BLUR, MakeReplayAlgorithm<CGaussBlur>);
//   catalog.AddStep(ALG_ROTATE_RIGHT, ReplayRotateRight);
// An id with no line here is refused by the replay.
#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/geometry/Rotate.h"
#include "core/Geometry.h"
// Film, dynamic range, sharpening, noise, edge and glow steps.
#include "algorithms/filters/AddSomething.h"
#include "algorithms/filters/DiffuseFilter.h"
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

namespace {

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

#include "algorithms/filters/GaussBlur.h"
#include "algorithms/geometry/ImageSize.h"

void RegisterBuiltInReplaySteps(ReplayCatalog& catalog) {
  catalog.AddStep(ALG_ROTATE_RIGHT, ReplayTurnStep);
  catalog.AddStep(ALG_ROTATE_LEFT, ReplayTurnStep);
  catalog.AddStep(ALG_FLIP_HORIZONTAL, ReplayTurnStep);
  catalog.AddStep(ALG_FLIP_VERTICAL, ReplayTurnStep);
  // Free rotation and lens correction.
  catalog.AddAlgorithm(ALG_ROTATE, MakeReplayAlgorithm<CRotate>);
  catalog.AddAlgorithm(ALG_BARREL_DISTORT, MakeReplayAlgorithm<CBarrelDistort>);
  catalog.AddAlgorithm(ALG_GAUSS_BLUR, MakeReplayAlgorithm<CGaussBlur>);
  catalog.AddAlgorithm(ALG_IMAGE_SIZE, MakeReplayAlgorithm<CImageSize>);

  // Film, dynamic range, sharpening, noise, edge and glow steps.
  catalog.AddAlgorithm(ALG_FILM_ADJUST, MakeReplayAlgorithm<CAFilmAdjust>);
  catalog.AddAlgorithm(ALG_RES_ENHANCE, MakeReplayAlgorithm<CResEnhance>);
  catalog.AddAlgorithm(ALG_ADD_NOISE, MakeReplayAlgorithm<CAddSomething>);
  catalog.AddAlgorithm(ALG_ENHANCE_DYNAMIC, MakeReplayAlgorithm<CEnhanceDynamic>);
  catalog.AddAlgorithm(ALG_SHARPEN, MakeReplayAlgorithm<CSharpen>);
  catalog.AddAlgorithm(ALG_DIFFUSE, MakeReplayAlgorithm<CDiffuseFilter>);
  catalog.AddAlgorithm(ALG_GRADIENT_FILTER, MakeReplayAlgorithm<CGradientFilter>);

  // Tone and colour adjustments.
  catalog.AddStep(ALG_AUTO_LEVELS, ReplayAutoLevels);
  catalog.AddStep(ALG_AUTO_CONTRAST, ReplayAutoContrast);
  catalog.AddAlgorithm(ALG_AUTO_WHITE_BALANCE, MakeReplayAlgorithm<CWhiteBalance>);
  catalog.AddAlgorithm(ALG_BRIGHTNESS_CONTRAST, MakeReplayAlgorithm<CBrightnessContrast>);
  catalog.AddAlgorithm(ALG_COLOR_MIXER, MakeReplayAlgorithm<CColorMixer>);
  catalog.AddAlgorithm(ALG_COLOR_ADJUST, MakeReplayAlgorithm<CColorAdjust>);
  catalog.AddAlgorithm(ALG_TONE_MAKER, MakeReplayAlgorithm<CToneMaker>);
  catalog.AddAlgorithm(ALG_CURVE, MakeReplayAlgorithm<CCurve>);
  catalog.AddAlgorithm(ALG_HSB_CURVE, MakeReplayAlgorithm<CHSBCurve>);
  catalog.AddAlgorithm(ALG_THRESHOLD, MakeReplayAlgorithm<CThreshold>);
  catalog.AddAlgorithm(ALG_DEFOG, MakeReplayAlgorithm<CDefog>);
}
