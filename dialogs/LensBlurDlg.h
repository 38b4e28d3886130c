// Lens blur (template 171): the blur of an open aperture of a chosen shape and rotation, with
// highlights that turn into bright discs, either uniform or growing with a depth that rises away
// from a focus point (tunnel) or below a horizon. A small copy of the photo in the depth area
// shows the depth guide; a click there moves the focus point or the horizon.
//
// The record carries pointers to the aperture mask and the depth map, which live in the dialog,
// so OK records a plain layer step that no scheme can replay.
#pragma once
#include <atomic>
#include <cstdint>

#include "algorithms/filters/LensBlur.h"
#include "core/ImageBuffer.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/Button.h"
#include "ui/controls/Menu.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/Slider.h"

constexpr int32_t kLensBlurTemplate = 171;
constexpr int32_t kLensRadiusId = 1130;
constexpr int32_t kLensHighlightId = 1140;
constexpr int32_t kLensShapePlaceId = 1121;
constexpr int32_t kLensMoreShapesId = 1148;
constexpr int32_t kLensRotationId = 1149;
constexpr int32_t kLensDepthButtonId = 1145;
constexpr int32_t kLensDepthAreaId = 1146;
constexpr int32_t kLensFocusId = 1147;
constexpr int32_t kLensPanelId = 9990;
constexpr int32_t kLensDepthMenuId = 9991;
// Depth menu commands: 200 + the depth mode.
constexpr int32_t kLensDepthCmdFirst = 200;
constexpr int32_t kLensDepthCmdLast = 202;
// Depth modes.
constexpr int32_t kDepthPlain = 0;
constexpr int32_t kDepthTunnel = 1;
constexpr int32_t kDepthHorizon = 2;
// aperture.png of the skin: 12 cells of 128 x 128.
constexpr int32_t kApertureCount = 12;

// The depth 0..255 at the point (x, y) of the picture in thousandths of its width and height:
// in tunnel mode it grows from the focus point (fx, fy) toward the picture's edges, in horizon
// mode from the horizon (thousandths of the height) downward; 0 everywhere in plain mode.
int32_t LensDepthValue(int32_t mode, int32_t x, int32_t y, int32_t fx, int32_t fy, int32_t horizon);
// The blur diameter at depth |depth| for the focus depth |focus| (-10..100) and |radius|: 0 where
// the depth matches the focus depth, up to twice the radius where it lies far from it.
int32_t LensBlurDiameter(int32_t depth, int32_t focus, double radius);
// Fills |map| (created at w x h) with the diameter of each pixel. 1, or 0 without memory.
int BuildLensDepthMap(ImageMask8* map, int32_t w, int32_t h, int32_t mode, int32_t fx, int32_t fy, int32_t horizon,
                      int32_t focus, double radius);

class CLensBlurDlg : public CFilterDialog {
 public:
  CLensBlurDlg();
  ~CLensBlurDlg() override;

  int Draw(uint32_t tick) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  int OnSetCursor(POINT pt) override;
  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;
  void OnApply() override;
  void Destroy(int flag) override;

  // The depth button's caption, the checked aperture and whether the focus slider is usable.
  void UpdateControls();
  void SetDepthMode(int32_t mode);
  void ChooseAperture(int32_t index);
  // Fills the record from the controls and rebuilds the masks it points to. 0 when the aperture
  // mask or the depth map cannot be made (no run then).
  int FillParams();

  CLensBlur m_algorithm;
  LensBlurParams m_params;
  ImageMask8 m_depthMap;      // the live layer's size: the blur diameter of each pixel
  ImageMask8 m_apertureMask;  // 128 x 128
  CSliderSprite* m_pRadius = nullptr;  // the template's, not owned
  CSliderSprite* m_pHighlight = nullptr;
  CSliderSprite* m_pFocus = nullptr;
  CSliderSprite* m_pRotation = nullptr;
  CSButton* m_pDepthButton = nullptr;
  CPanelSprite m_aperturePanel;
  CSMenu m_depthMenu;
  ImageList m_apertures;  // the 128-pixel cells
  int32_t m_nIconCell = 0;
  int32_t m_nAperture = 0;
  ImageBGRA8 m_depthPreview;  // the photo at the depth area's size; under the sprite's lock
  // Written on the window thread, read by the guide's drawing on the render thread.
  std::atomic<int32_t> m_nFocusX{500}, m_nFocusY{500};  // thousandths of the depth area
  std::atomic<int32_t> m_nHorizon{500};                  // thousandths of its height
  RECT m_depthRect{};  // set once before the dialog shows
  std::atomic<int32_t> m_nDepthMode{kDepthPlain};

 private:
  void ShowDepthMenu();
  void DrawGuide();
  int32_t m_bMenuFilled = 0;
};

// Opens the lens blur dialog on the current editor page; the dialog's result (0 when it could not
// open).
int RunLensBlurDialog();
