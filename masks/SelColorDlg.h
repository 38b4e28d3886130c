// The colour-range selection dialog (template 137): selects the pixels of the current layer by
// a range of hues (with presets for six colour families and skin), by tonal bands (highlights,
// midtones, shadows) and by an edge filter, previews the result over a checkerboard, and on OK
// replaces, extends or reduces the document's selection with it. The editor's colour-range
// tool runs it on the current editor page.
//
// The preview is rebuilt at the dialog timer (every kSelColorTimerFrames frames) after a
// change, and at once when the preview mode changes. Window thread only, except Draw.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/controls/Menu.h"
#include "ui/controls/PicView.h"
#include "ui/controls/RangeControls.h"
#include "ui/dialogs/DialogSprite.h"

class CQWDoc;
class CSEditPage;

constexpr int32_t kSelColorTemplate = 137;
constexpr int32_t kSelColorFromAllId = 1034;
constexpr int32_t kSelColorFromSelectionId = 1035;
constexpr int32_t kSelColorHueId = 1036;
constexpr int32_t kSelColorHighlightId = 1037;
constexpr int32_t kSelColorMidtoneId = 1038;
constexpr int32_t kSelColorShadowId = 1039;
constexpr int32_t kSelColorReplaceId = 1040;
constexpr int32_t kSelColorAddId = 1041;
constexpr int32_t kSelColorSubtractId = 1042;
constexpr int32_t kSelColorEdgeId = 1043;
constexpr int32_t kSelColorPresetButtonId = 1044;
constexpr int32_t kSelColorMaskModeId = 1046;
constexpr int32_t kSelColorTransparentModeId = 1047;
constexpr int32_t kSelColorPreviewButtonId = 1048;
constexpr int32_t kSelColorRangeSelectorId = 9999;
constexpr int32_t kSelColorPresetMenuId = 9998;
constexpr int32_t kSelColorPreviewViewId = 9997;
constexpr int32_t kSelColorTimerFrames = 20;

// Presets of the preset menu (its command ids).
constexpr int32_t kColourPresetRed = 1;
constexpr int32_t kColourPresetYellow = 2;
constexpr int32_t kColourPresetGreen = 3;
constexpr int32_t kColourPresetCyan = 4;
constexpr int32_t kColourPresetBlue = 5;
constexpr int32_t kColourPresetMagenta = 6;
constexpr int32_t kColourPresetSkin = 7;

// Combine modes and preview modes.
constexpr int32_t kSelColorReplace = 0;
constexpr int32_t kSelColorAdd = 1;
constexpr int32_t kSelColorSubtract = 2;
constexpr int32_t kSelColorPreviewMask = 1;
constexpr int32_t kSelColorPreviewTransparent = 2;

// What a colour-range selection is built from: the checked parts, the range selector's four
// ordered positions (0..65536) and its offset k, which turns hue h into track position h + k.
struct ColourRangeSpec {
  int32_t hue = 0, highlight = 0, midtone = 0, shadow = 0, edge = 0;
  int32_t handles[4] = {35000, 39000, 43000, 46000};
  int32_t offset = 0;
};

// The weight 0..255 of every hue 0..65535 (index: the hue of RGBToHueLightness modulo 65536):
// 0 below s1, rising to 255 at s2, 255 up to s3, falling to 0 at s4, 0 from s4 on, all at
// position (h + offset) mod 65536. A ramp of zero width is a step.
void BuildHueWeights(const int32_t handles[4], int32_t offset, uint8_t* weights);
// The united membership 0..255 of the checked tonal bands for every luminance 0..65535.
void BuildToneWeights(int highlight, int midtone, int shadow, uint8_t* weights);
// The hue of RGBToHueLightness for 16-bit R, G, B, in integers.
int32_t ColourRangeHue(int32_t r, int32_t g, int32_t b);
// Hue membership 0..255 of one pixel: chroma times a lightness factor times the hue's weight.
uint32_t HueMembership(int32_t r, int32_t g, int32_t b, const uint8_t* hueWeights);

class CSelColorDlg : public CDialogSprite {
 public:
  CSelColorDlg();
  ~CSelColorDlg() override;

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  int Draw(uint32_t tick) override;
  void OnOK() override;
  void Destroy(int flag) override;

  // A document-sized selection (0 outside the layer's rectangle at its offset) from |layer|
  // placed at (layerX, layerY) on a docWidth x docHeight canvas; rows run in parallel with
  // the same result as one thread. 0 when nothing is checked or memory is short.
  static int BuildSelection(const ColourRangeSpec& spec, const ImageBGRA16& layer, int32_t layerX, int32_t layerY,
                            int32_t docWidth, int32_t docHeight, ImageMask8* out);
  // The edge filter on one row of |count| values inside the filtered box: each inner value
  // times min(255, max(|Gx|, |Gy|)) / 255 from the brightness rows above, at and below; the
  // first and last value become 0.
  static void ApplyEdgeFilter(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint8_t* values,
                              int32_t count);
  // Multiplies |mask| by |selection| (s x m / 255) when both have the same size.
  static void RestrictToSelection(ImageMask8* mask, const ImageMask8& selection);

  // The current editor page and its document; null without one.
  CSEditPage* Page() const;
  CQWDoc* Document() const;
  // The spec of the checks and the range selector as they stand.
  ColourRangeSpec Spec() const;
  int AnyChecked() const { return m_bHue || m_bHighlight || m_bMidtone || m_bShadow || m_bEdge; }
  // The selection of the current layer as the controls say; 0 without a layer or memory.
  int BuildSelection(ImageMask8* out);
  // Builds the selection under the busy indicator, limited to the document's selection when
  // asked, and shows it (RenderPreview).
  void UpdatePreview();
  // The current layer at its offset on a document-sized picture, shown through |selection|
  // as the preview mode says, over a checkerboard.
  void RenderPreview(const ImageMask8& selection);
  void ApplyPreset(int32_t id);
  void ShowPresetMenu();
  // The members into the radios; the range selector enabled with the hue check.
  void SyncControls();

  // --- fields ---
  int32_t m_bFromAll = 1;
  int32_t m_nCombine = kSelColorReplace;
  int32_t m_bHue = 0, m_bHighlight = 0, m_bMidtone = 0, m_bShadow = 0, m_bEdge = 0;
  CRangeSelector m_rangeSelector;
  CSMenu m_presetMenu;
  ImageBGRA8 m_preview;  // under m_previewView's lock while it is shown
  CSPicView m_previewView;
  int32_t m_nPreviewMode = kSelColorPreviewTransparent;
  int32_t m_bPreviewDirty = 0;
  int32_t m_bPreviewShown = 0;
  std::atomic<uint32_t> m_frames{0};
};

// Runs the dialog on the current editor page; its result (1 OK, 2 Cancel, 0 not shown, also
// when no editor page is current).
int RunSelColorDialog();
