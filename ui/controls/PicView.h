// CSPicView shows one picture with zoom (steps 0.1 to 20, best fit, real size, a zoom menu),
// panning, an overview navigator, a caption and its own tool bar (zoom in, zoom out, real size,
// best fit). The owner keeps the ImageBGRA8 or ImageBGRA16 alive and unchanged while the view
// points at it (or changes it under the view's lock); the view never frees or writes it, and
// resamples only the visible region, only on a full redraw.
//
// The parent (when it takes input) gets SM_PICVIEW_NOTIFY with wParam 0 while the zoom or
// the visible region changes (zoom at least 0.1 only), 10 when a pan of more than 4 pixels
// ended, and, with m_clickNotify set, 1 for a click with lParam = y * 65536 + x of the
// picture pixel.
//
// CSToolBar: a row (or column) of picture buttons cut from a strip; a click reaches the
// bar's parent as SM_BUTTON_CLICKED with wParam = bar id * 65536 + strip cell + 1.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/controls/Button.h"
#include "ui/controls/Menu.h"
#include "ui/sprite/MessageSprite.h"

struct ToolBarButton {
  int32_t cell = 0;
  char16_t tip[128] = {};
  int32_t gapBefore = 0;
  CSButton* button = nullptr;  // owned through the sprite tree once created
};

class CSToolBar : public CMessageSprite {
 public:
  CSToolBar();
  ~CSToolBar() override;

  // Before Create; at most 32 buttons.
  void AddButton(int32_t cell, const char16_t* tip, int gapBefore);
  // Id 1 under |parent|; loads picviewtool.png (skin folder, then basic) in 28-pixel cells and
  // makes the buttons. 1 or 0.
  int Create(CSprite* parent, const RECT& rect);
  // 30 per button and 10 per gap.
  int32_t GetExtent() const;

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void Destroy(int flag) override;
  int OnNotify(const SpriteMessage& msg) override;
  int CanFocus() override { return 0; }

  ImageList m_strip;
  std::vector<ToolBarButton> m_buttons;
  int32_t m_extent = 0;
};

// Tool bar commands as the view receives them.
constexpr uint64_t kPicViewZoomIn = 65537;
constexpr uint64_t kPicViewZoomOut = 65538;
constexpr uint64_t kPicViewRealSize = 65540;
constexpr uint64_t kPicViewBestFit = 65541;

class CSPicView : public CMessageSprite {
 public:
  CSPicView();
  ~CSPicView() override;

  // A picture with pixels starts at best fit; null (or empty) drops it. Null caption empties.
  void SetImage(const ImageBGRA8* image, const char16_t* caption);
  void SetImage16(const ImageBGRA16* image, const char16_t* caption);
  // The point (picture coordinates) becomes the visible top-left, as far as the picture allows.
  void ScrollTo(int32_t x, int32_t y);
  // Takes another view's zoom and place; posts nothing.
  void CopyZoomFrom(const CSPicView* other);
  void BestFit();
  // One step of the zoom table in (|in|) or out, |anchor| (picture) moved to the centre.
  void ZoomStep(int in, POINT anchor);
  // The zoom menu's factors, keeping the centre where it is.
  void SetZoom(double factor);
  // The picture pixel under a view point; (0, 0) outside the shown picture.
  POINT ViewToPicture(POINT pt) const;
  // Clicked place of the navigator (relative to it) becomes the centre.
  void NavigateTo(POINT pt);
  // Resamples and draws the visible region (render thread, under the lock).
  virtual void FitPicture();

  double Zoom() const { return m_zoom.load(); }
  // The zoom label's text, "%d%%" of the zoom in percent rounded.
  std::u16string ZoomLabelText() const;
  RECT PictureArea() const { return m_pictureArea.Load(); }
  RECT VisibleRegion() const { return m_visible.Load(); }
  RECT DisplayRect() const { return m_displayRect.Load(); }
  RECT NavigatorRect() const { return m_navigatorRect.Load(); }
  RECT ZoomLabelRect() const { return m_zoomLabelRect.Load(); }
  bool HasPicture() const { return m_picture.load() || m_picture16.load(); }

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  RECT GetFocusRect() override;
  int OnCreate() override;
  int Draw(uint32_t tick) override;
  void OnMouseWheel(POINT pt, int16_t delta) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  int CanFocus() override { return 1; }
  int ShowsFocusFrame() override { return 0; }
  void OnCaptureLost() override;
  int OnSetCursor(POINT pt) override;
  int OnNotify(const SpriteMessage& msg) override;

  // --- fields ---
  std::atomic<const ImageBGRA8*> m_picture{nullptr};
  char16_t m_caption[64] = {};
  std::atomic<const ImageBGRA16*> m_picture16{nullptr};
  AtomicRect m_pictureArea;
  AtomicRect m_displayRect;
  AtomicRect m_visible;
  AtomicRect m_navigatorRect;
  AtomicRect m_zoomLabelRect;
  std::atomic<int32_t> m_picWidth{0}, m_picHeight{0};
  std::atomic<double> m_zoom{1.0};
  std::atomic<int32_t> m_picturePending{0};
  CSMenu m_zoomMenu;
  ImageBGRA8 m_zoomLabelImage;  // under the lock
  ImageBGRA8 m_captionImage;    // under the lock
  POINT m_pressPoint{};
  std::atomic<int32_t> m_pictureCursor{-1};  // a platform::StandardCursor chosen by the owner; -1 none
  std::atomic<int32_t> m_clickNotify{0};
  CSToolBar m_toolBar;
  std::atomic<int32_t> m_panning{0};
  POINT m_panAnchor{};
  std::atomic<int32_t> m_zoomLabelStale{1};

 private:
  void NotifyViewChanged();
  void PostToParent(uint64_t wParam, int64_t lParam);
  void RenderZoomLabel();
  void DrawCaption();
  void DrawNavigator();
  void OpenZoomMenu();
  POINT CentreAnchor() const;
  // The whole picture is visible.
  bool ShowsWholePicture() const;
  int32_t AreaWidth() const;
  int32_t AreaHeight() const;
  ImageBGRA8 m_scaled;     // render thread
  ImageBGRA8 m_navThumb;   // render thread
};
