// The generated background: a plain colour or one of three two-colour gradients placed by two
// points, with an optional drop shadow of the cut-out, previewed live on the document's current
// layer. On OK the document becomes two layers: the background and the cut-out (with its
// shadow). Styles, colours and points are remembered in the settings.
//
// The caller attaches the document with SetSourceImage and sets m_pCutImage before Create.
// Each run is the background (job 1) followed by the shadow (job 2) when there is one.
// Window thread only, except Draw (render thread, under the lock).
#pragma once
#include <cstddef>
#include <cstdint>

#include "algorithms/filters/GraphicMaker.h"
#include "core/ImageBuffer.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/PanelSprite.h"
#include "ui/dialogs/ColorPicker.h"

constexpr int32_t kGraphicBackTemplate = 224;
constexpr int32_t kGraphicStylesId = 1249;
constexpr int32_t kGraphicPreviewId = 1250;
constexpr int32_t kGraphicPadId = 1251;
constexpr int32_t kGraphicBlurId = 1093;
constexpr int32_t kGraphicOpacityId = 1062;
constexpr int32_t kGraphicStylePanelId = 1001;
constexpr int32_t kGraphicBackgroundJob = 1;
constexpr int32_t kGraphicShadowJob = 2;
constexpr int32_t kGraphicStyleCount = 4;
// The offset pad's square and the preview's margin inside its frame.
constexpr int32_t kGraphicPadSquare = 66;
constexpr int32_t kGraphicPreviewInset = 20;

// One point in percent of the picture's width and height.
struct GraphicPoint {
  int32_t x = 50, y = 50;
};

// A style's two handles: point and colour each.
struct GraphicStyle {
  GraphicPoint point0;
  ColorBGRA16 color0;
  GraphicPoint point1;
  ColorBGRA16 color1;
};
static_assert(sizeof(GraphicStyle) == 32 && offsetof(GraphicStyle, color0) == 8 && offsetof(GraphicStyle, point1) == 16);

// The style's colours over |out| (its whole size), with the points in percent of it; the same
// arithmetic as CGraphicMaker. Opaque.
void RenderGraphicStyle(int32_t style, const GraphicStyle& s, ImageBGRA16* out);

class CGraphicBackDlg : public CFilterDialog {
 public:
  CGraphicBackDlg();
  ~CGraphicBackDlg() override;

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void RunAlgorithm() override;
  void OnAlgorithmDone(int32_t jobId, int64_t result) override;
  void OnOK() override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDblClk(POINT pt, uint32_t flags) override;
  void OnCaptureLost() override;
  int OnSetCursor(POINT pt) override;
  void OnJobEnded(int32_t jobId, int64_t result, int settled) override;
  // The attached document (SetSourceImage) before the current page's.
  CQWDoc* GetCurrentImage() override;

  // The colour picker (tests answer it themselves); alpha 0 when cancelled.
  virtual ColorBGRA16 ChooseColor(ColorBGRA16 color) { return PickColor(color); }

  // Styles and colours from the settings ("Mask"), and back.
  void LoadStyles();
  void SaveStyles();
  void UpdateStyleButtons();
  void SelectStyle(int32_t style);
  // The style preview's rectangle in dialog coordinates (frame inset and fitted to the
  // document's aspect ratio); the style is rendered one pixel inside it.
  RECT PreviewRect() const;
  // The handle (0, 1) under a dialog point, -1 for none.
  int32_t HandleAt(POINT pt) const;
  POINT HandlePoint(int32_t handle) const;
  // The shadow job's record for the current background.
  void FillShadowParams();
  // After job 1: starts the shadow job, or composes at once when there is no shadow.
  void StartShadow();
  // Background, shadow and cut-out into the live picture.
  void ComposePreview();
  // The cut-out layer's picture (with its shadow) and its place on the background. 1 or 0.
  int BuildCutoutLayer(ImageBGRA16* out, int32_t* x, int32_t* y);

  // Render thread, under the lock.
  void DrawStylePreview();
  void DrawHandle(POINT at, ColorBGRA16 color);
  void DrawShadowPad();

  // --- fields ---
  GraphicStyle m_styles[kGraphicStyleCount];
  int32_t m_nStyle = GRAPHIC_PLAIN;
  CGraphicMaker m_maker;
  GraphicMakerParams m_makerParams;
  CSimpleShadowMaker m_shadowMaker;
  ShadowMakerParams m_shadowParams;
  int32_t m_nShadowBlur = 0;
  int32_t m_nShadowOpacity = 50;
  POINT m_ptShadowOffset{0, 0};
  ImageBGRA16 m_background;
  ImageBGRA16 m_shadow;
  ImageBGRA16* m_pCutImage = nullptr;
  CPanelSprite m_stylePanel;
  ImageList m_styleIcons;
  int32_t m_nDragHandle = -1;
  RECT m_previewFrame{};
  RECT m_padFrame{};
  // Job 1 ended while OK was waiting, so its shadow is still to be made.
  int32_t m_bShadowOutstanding = 0;
  // Where the shadow picture lies on the background.
  int32_t m_nShadowX = 0, m_nShadowY = 0;
};

// Runs the dialog on |doc| with |cutImage| as the cut-out: the dialog's result (0 when it did
// not open).
int RunGraphicBackDialog(CQWDoc* doc, ImageBGRA16* cutImage);
