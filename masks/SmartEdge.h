// Smart edge: after an edit of the matte (a brush stroke, a shape applied) the alpha in a band
// around the touched pixels is solved again from the photo's colours, so that a hard painted
// edge follows the subject's real edge. The option is a band width picked from a small menu on
// the tool's option bar; the brushes and the matte selection tool share this code.
//
// Window thread only: the optimisation runs on the algorithm thread under the modal progress
// box, and EdgeOptimize waits for the box to close.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "nn/LaplacianMatting.h"
#include "editor/TextTool.h"
#include "ui/controls/Menu.h"

class CMessageSprite;
class CPanelSprite;
struct MaskImageSet;

// Menu commands: width = command - 3400.
constexpr int32_t kSmartEdgeMenuFirst = 3400;
constexpr int32_t kSmartEdgeMenuLast = 3419;
// The band reaches this many pixels beyond the width.
constexpr int32_t kSmartEdgeBandMargin = 3;

// Runs |optimiser| on its record under a progress box captioned |caption|; 1 when it finished
// successfully. The optimiser's source and destination are set.
using SmartEdgeRunner = int (*)(CLaplasianMattingOptimize& optimiser, const LaplacianMattingParams& params,
                                const char16_t* caption);
int RunSmartEdgeInProgressBox(CLaplasianMattingOptimize& optimiser, const LaplacianMattingParams& params,
                              const char16_t* caption);

// Refines |alphaPlane| (the matte after the edit, photo-sized) in the band of width + 3 pixels
// around the non-zero pixels of |changedMask| and, when the optimisation succeeds, copies it
// into the alpha of |workingImage|; otherwise the working picture keeps the edit's own matte.
// 1 when the optimisation ran (successful or not); 0 for a width of 0 or less, images of
// different sizes, or a band that could not be made (nothing is run then).
int EdgeOptimize(int32_t width, const ImageMask8& changedMask, ImageGray16& alphaPlane, ImageBGRA16& originalPhoto,
                 ImageBGRA16& workingImage, SmartEdgeRunner run = &RunSmartEdgeInProgressBox);

// The brushes' end of stroke, as their hook: the working alpha copied into an alpha plane, then
// EdgeOptimize over the stroke's coverage. 1 when it ran; 0 (matte unchanged) when a buffer or
// the band cannot be made.
using MaskSmartEdgeFn = int (*)(MaskImageSet& set, const ImageMask8& coverage, const ImageRect& dirty, int32_t width);
int SmartEdgeAfterStroke(MaskImageSet& set, const ImageMask8& coverage, const ImageRect& dirty, int32_t width);
int SmartEdgeAfterStrokeWith(MaskImageSet& set, const ImageMask8& coverage, int32_t width, SmartEdgeRunner run);

// "smartedge [8px]" or "smartedge [none]" in the current language, cut to 64 units.
void FormatSmartEdgeCaption(char16_t caption[64], int32_t width);

// "checkbox.png" in 20-pixel cells (0 unchecked, 1 checked, then the disabled pair) followed by
// "edgeopt.png" as the last image. 0 when a picture does not load.
int LoadCheckAndEdgeIcons(ImageList& icons);

// The option's item on a tool's option bar, its caption and its width menu.
class CSmartEdgeOption {
 public:
  // Adds the item (style 1, caption for |width|, tip with its picture, |icon|) to |bar| and
  // makes the menu's sprite in the current window. 0 when either cannot be made.
  int AddItem(CPanelSprite& bar, int32_t itemId, const RECT& rect, const ImageBGRA8* icon, int32_t width);
  // Refills the menu (the current width checked) and opens it at the item's top right corner,
  // owned by |owner|, which passes the choice back as SM_MENU_COMMAND.
  void OpenMenu(int32_t width, CMessageSprite* owner);
  // A menu command 3400..3419 sets |width| and the item's caption: 1. Anything else: 0.
  int OnMenuCommand(int32_t command, int32_t& width);
  void UpdateCaption(int32_t width);

  char16_t m_szCaption[64] = {};
  CToolMenu m_menu;
  CPanelSprite* m_pBar = nullptr;
  int32_t m_nItemId = 0;
};
