// Visual variations: a small crop of the current layer shown as a field of thumbnails, each
// one step of an adjustment away from the one in the middle; a click recentres the field on
// the clicked variant and OK applies the middle one to the whole layer. The exposure view is
// a plus (contrast across, exposure up and down), the colour view a hexagon of red, green and
// blue steps.
//
// Threads: thumbnails are made while drawing, on the render thread under the sprite's lock,
// from the preview; the window-thread handlers rebuild the preview and empty the caches under
// the same lock. The hit list is written while drawing and read by the mouse handlers under
// m_hitLock. No job goes to the algorithm thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "algorithms/tone/Visual.h"
#include "core/ImageBuffer.h"
#include "dialogs/AlgorithmDialog.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/Slider.h"
#include "ui/controls/StaticText.h"

constexpr int32_t kVisualTemplate = 160;
constexpr int32_t kVisualPanelId = 9991;
constexpr int32_t kVisualAmountId = 9996;
constexpr int32_t kVisualTipId = 9997;
// The dialog's note to itself that an animation switched the view.
constexpr int32_t SM_VISUAL_VIEW_SWITCHED = 10007;

enum VisualPanelItem : int32_t {
  kVisualItemExposure = 1,
  kVisualItemColor = 2,
  kVisualItemPicture = 3,
  kVisualItemZoomIn = 4,
  kVisualItemZoomOut = 5,
  kVisualItemReset = 6,
};

enum VisualAnimation : int32_t {
  kVisualAnimNone = 0,
  kVisualAnimMove = 101,
  kVisualAnimToExposure = 201,
  kVisualAnimToColor = 202,
};

// The variant coordinates: contrast, exposure, red, green, blue.
constexpr int kVisualCoords = 5;
constexpr int32_t kVisualHoverDrag = -2;

struct VisualThumb {
  int32_t key[3] = {0, 0, 0};
  ImageBGRA8 picture;
};

struct VisualHit {
  int32_t coords[kVisualCoords] = {};
  RECT rect{};
};

// The preview of |crop| (layer pixels) with its longer side |longSide|: a box reduction read
// straight from the layer, then the filtered resampler. 1 or 0.
int BuildVisualPreview(const ImageBGRA16& layer, const RECT& crop, int32_t longSide, ImageBGRA16* out);

class CVisualDlg : public CAlgorithmDialog {
 public:
  CVisualDlg();
  ~CVisualDlg() override;

  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  void OnMouseWheel(POINT pt, int16_t delta) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnCaptureLost() override;
  int OnSetCursor(POINT pt) override;
  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;

  // The crop, copied and resized so that its longer side is the cell less 20; empties the
  // caches and asks for a redraw. 1 or 0.
  int RebuildPreview();
  void EmptyCaches();
  void ZoomIn();
  void ZoomOut();
  void Reset();
  // One step of the running animation (render thread, under the lock).
  void StepAnimation();
  // Draws the current view into the view area and fills the hit list (under the lock).
  void DrawField();
  // The cached thumbnail of the current view at these coordinates, made when missing; null
  // when it cannot be made (under the lock).
  const ImageBGRA8* Thumbnail(int32_t a, int32_t b, int32_t c);
  int32_t AmountValue() const;
  // Asks for the view area to be drawn again.
  void RequestRedraw();
  std::vector<VisualHit> HitList();

  ImageList m_pictures;  // view pictures (cells 0, 1), zoom in and out (2, 3)
  ImageBGRA16 m_preview;
  std::vector<VisualThumb> m_caches[2];
  std::recursive_mutex m_hitLock;
  std::vector<VisualHit> m_hits;  // under m_hitLock
  CSliderSprite m_amount;
  CSStaticText m_amountLabel;
  CSStaticText m_tip;
  CPanelSprite m_panel;
  RECT m_rcArea{};
  RECT m_rcField{};  // where the field is drawn and clicked: the area and the room beside it
  int32_t m_nCell = 0;
  RECT m_rcCrop{};
  double m_current[kVisualCoords] = {};
  double m_target[kVisualCoords] = {};
  std::atomic<int32_t> m_nView{0};  // 0 exposure, 1 colour; set by the launcher
  int32_t m_nHover = -1;
  int32_t m_bDragging = 0;
  POINT m_ptPress{};
  RECT m_rcCropAtPress{};
  int32_t m_nCursor = 0;  // over the area: 0 arrow, 1 hand, 2 drag
  std::atomic<int32_t> m_bRedraw{0};
  std::atomic<int32_t> m_nAnimation{kVisualAnimNone};
  double m_spread = 1.0;
  double m_fade = 1.0;
  ImageBGRA16* m_pLayerPicture = nullptr;
  CVisual m_thumbVisual;  // render thread, under the lock

 private:
  void SetCrop(const RECT& r);
  void ShowViewInPanel();
};

// The dispatch's entry: |view| 0 exposure, 1 colour; builds from template 160 and runs
// modally; the result (0 when it could not open).
int RunVisualDialog(int32_t view);
