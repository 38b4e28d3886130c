/*
 * Re-solves the matte near an edit and offers the width of that region as a menu on a tool's
 * option bar. A stroke enters through SmartEdgeAfterStroke, which copies the working alpha into a
 * plane of its own; EdgeOptimize turns the coverage into a band, runs the solver on the plane and
 * writes the result back into the working picture. CSmartEdgeOption holds the caption and menu but
 * not the width: the caller keeps that value, passes it in and receives the new one from
 * OnMenuCommand.
 */
#include "masks/SmartEdge.h"

#include <string>

#include "algorithms/masks/ChannelOP.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "core/ImageParallel.h"
#include "dialogs/ProgDlg.h"
#include "masks/MaskImageSet.h"
#include "platform/Text.h"
#include "ui/controls/PanelSprite.h"
#include "ui/host/SpriteHost.h"

namespace {
// Images free their memory explicitly; these hold one for the length of a call.
struct HeldMask {
  ImageMask8 img;
  ~HeldMask() { img.Free(); }
};
struct HeldGray {
  ImageGray16 img;
  ~HeldGray() { img.Free(); }
};

bool SameSize(const ImageBuffer& a, const ImageBuffer& b) { return a.width == b.width && a.height == b.height; }

// A width becomes the command kSmartEdgeMenuFirst + width, so a new entry must stay at 19 or below
// to fit under kSmartEdgeMenuLast. 0 is shown as "none" and switches the refinement off.
constexpr int32_t kMenuWidths[] = {0, 2, 4, 8};
constexpr int32_t kCheckCell = 20;
}  // namespace

// The strip must yield at least the unchecked and checked cells before the edge picture is
// appended; a failure at any step skips the later ones and gives 0.
int LoadCheckAndEdgeIcons(ImageList& icons) {
  icons.Free();
  const std::u16string boxes = std::u16string(FixedText(AppResources.basicFolder, 512)) + u"checkbox.png";
  const std::u16string edge = std::u16string(FixedText(AppResources.skinFolder, 512)) + u"edgeopt.png";
  return icons.LoadStrip(boxes.c_str(), kCheckCell) && icons.Count() >= 2 && icons.AppendFile(edge.c_str()) ? 1 : 0;
}

int RunSmartEdgeInProgressBox(CLaplasianMattingOptimize& optimiser, const LaplacianMattingParams& params,
                              const char16_t* caption) {
  // No target: the optimiser keeps the pictures it was given and writes only the alpha plane.
  return RunWithProgress(&optimiser, &params, caption, nullptr);
}

// alphaPlane is both input and output: it holds the edited matte on entry and receives the
// solution. workingImage changes only after a successful run, so a failed one leaves the edit's
// matte in place. With width 4 the touched area is expanded by 4 + 3 = 7 pixels.
int EdgeOptimize(int32_t width, const ImageMask8& changedMask, ImageGray16& alphaPlane, ImageBGRA16& originalPhoto,
                 ImageBGRA16& workingImage, SmartEdgeRunner run) {
  if (width <= 0 || !run || changedMask.IsEmpty() || alphaPlane.IsEmpty() || workingImage.IsEmpty()) return 0;
  if (!SameSize(changedMask, workingImage) || !SameSize(alphaPlane, workingImage) ||
      !SameSize(originalPhoto, workingImage))
    return 0;
  HeldMask band;
  {
    CChannelOP op;
    if (!op.ExpandMask(&changedMask, &band.img, width + kSmartEdgeBandMargin)) return 0;
  }
  // The optimiser solves where the band is 0 and keeps every other pixel.
  const int32_t w = band.img.width;
  // Inverts the band into the solver's "known" mask: 255 inside the band becomes 0 and is solved,
  // 0 outside becomes 255 and is kept.
  ForEachRowBand(band.img.height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* m = band.img.Row(y);
      for (int32_t x = 0; x < w; ++x) m[x] = (uint8_t)(255 - m[x]);
    }
  });

  LaplacianMattingParams params;
  params.colour = &originalPhoto;
  params.singleWindow = 1;
  params.alpha = &alphaPlane;
  params.known = &band.img;
  // The width also sets the number of sweeps, so a wider band gets more iterations and costs more
  // on both counts.
  params.sweeps = width;
  CLaplasianMattingOptimize optimiser;
  optimiser.m_pSource = &originalPhoto;
  optimiser.m_pDest = &workingImage;
  // Still 1, since the return value says that the optimisation was run, not that it succeeded.
  if (!run(optimiser, params, TextOrEmpty(u"inprog"))) return 1;

  ForEachRowBand(workingImage.height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* a = alphaPlane.Row(y);
      uint16_t* p = workingImage.Row(y);
      for (int32_t x = 0; x < w; ++x) p[4 * x + 3] = a[x];
    }
  });
  return 1;
}

// The alpha is solved on a copy of channel 3, which HeldGray frees on each way out.
int SmartEdgeAfterStrokeWith(MaskImageSet& set, const ImageMask8& coverage, int32_t width, SmartEdgeRunner run) {
  if (width <= 0) return 0;
  HeldGray alpha;
  if (!alpha.img.FromChannel(&set.m_working, 3)) return 0;
  return EdgeOptimize(width, coverage, alpha.img, set.m_original, set.m_working, run);
}

int SmartEdgeAfterStroke(MaskImageSet& set, const ImageMask8& coverage, const ImageRect& dirty, int32_t width) {
  (void)dirty;  // the band reaches beyond the stroke's rectangle
  return SmartEdgeAfterStrokeWith(set, coverage, width, &RunSmartEdgeInProgressBox);
}

void FormatSmartEdgeCaption(char16_t caption[64], int32_t width) {
  const std::u16string amount = width > 0 ? platform::FormatText(u"%dpx", width) : std::u16string(TextOrEmpty(u"none"));
  const std::u16string text = platform::FormatText(u"%s [%s]", TextOrEmpty(u"smartedge"), amount);
  CopyStringCut(caption, 64, text.c_str());
}

// ---------------------------------------------------------------------------------------

int CSmartEdgeOption::AddItem(CPanelSprite& bar, int32_t itemId, const RECT& rect, const ImageBGRA8* icon,
                              int32_t width) {
  // The bar is kept as a bare pointer that UpdateCaption and OpenMenu use later, so it must
  // outlive those calls.
  m_pBar = &bar;
  m_nItemId = itemId;
  m_menu.Release();
  if (!m_menu.Create(nullptr, CurrentWindowHost(), kSmartEdgeMenuFirst, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;
  m_menu.ShowSprite(0);
  FormatSmartEdgeCaption(m_szCaption, width);
  const std::u16string tipPicture = std::u16string(FixedText(AppResources.dataFolder, 1024)) + u"tips/edgeoptimize.jpg";
  return bar.AddItem(itemId, rect, 1, m_szCaption, TextOrEmpty(u"smartedgetip"), icon, tipPicture.c_str());
}

void CSmartEdgeOption::UpdateCaption(int32_t width) {
  FormatSmartEdgeCaption(m_szCaption, width);
  if (m_pBar) m_pBar->SetItemCaption(m_nItemId, m_szCaption);
}

void CSmartEdgeOption::OpenMenu(int32_t width, CMessageSprite* owner) {
  // The menu is cleared before it is refilled, so that opening it again does not add a second set
  // of entries.
  m_menu.Close(0);
  m_menu.Destroy(0);
  for (int32_t w : kMenuWidths) {
    const std::u16string label = w ? platform::FormatText(u"%dpx", w) : std::u16string(TextOrEmpty(u"none"));
    m_menu.AppendItem(nullptr, kSmartEdgeMenuFirst + w, label.c_str());
    // A width that is not in the list, such as 5, leaves all entries unchecked.
    m_menu.CheckItem(kSmartEdgeMenuFirst + w, w == width);
  }
  CWindowHost* host = owner ? WindowHostOf(owner) : nullptr;
  const PanelItem* item = m_pBar ? m_pBar->FindItem(m_nItemId) : nullptr;
  if (!host || !item) return;
  host->TrackPopupMenu(&m_menu, m_pBar->ClientToWindowPoint(POINT{item->rect.right, item->rect.top}), 1, 1, owner);
}

// The command carries the width itself: 3408 gives 8 and 3400 gives 0. width is left alone when
// the command is out of range.
int CSmartEdgeOption::OnMenuCommand(int32_t command, int32_t& width) {
  if (command < kSmartEdgeMenuFirst || command > kSmartEdgeMenuLast) return 0;
  width = command - kSmartEdgeMenuFirst;
  UpdateCaption(width);
  return 1;
}
