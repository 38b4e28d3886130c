// Which algorithm or step function replays each stored step id. An algorithm's file that builds a
// replayable edit adds its line here, so that the replay links it in whatever program runs it:
//   catalog.AddAlgorithm(ALG_GAUSS_BLUR, MakeReplayAlgorithm<CGaussBlur>);
//   catalog.AddStep(ALG_ROTATE_RIGHT, ReplayRotateRight);
// An id with no line here is refused by the replay.
#include "algorithms/ReplayableSteps.h"

#include "algorithms/GaussBlur.h"
#include "algorithms/ImageSize.h"

void RegisterBuiltInReplaySteps(ReplayCatalog& catalog) {
  (void)catalog;
  catalog.AddAlgorithm(ALG_GAUSS_BLUR, MakeReplayAlgorithm<CGaussBlur>);
  catalog.AddAlgorithm(ALG_IMAGE_SIZE, MakeReplayAlgorithm<CImageSize>);
}
