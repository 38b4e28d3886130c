// The album's large preview: one photo over the whole album page. It opens with a zoom from
// the photo's cell, fits the photo, zooms in steps around the point under the wheel, pans a
// zoomed photo by dragging, steps through the grid's photos by the side bands, a swipe or the
// arrow keys with a cross-fade, and closes with a fade.
//
// Threads: only the window thread changes the preview; the render thread calls Draw under the
// sprite's lock, which also guards the pictures and the frames.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/sprite/MessageSprite.h"

constexpr int32_t kPreviewId = 109;
constexpr uint32_t kPreviewZOrder = 4;
constexpr int kPreviewZoomLevels = 16;
extern const double kPreviewZooms[kPreviewZoomLevels];

// Drawing states.
constexpr int32_t kPreviewNormal = 0;
constexpr int32_t kPreviewOpening = 1;
constexpr int32_t kPreviewFading = 2;
constexpr int32_t kPreviewFadeDone = 98;
constexpr int32_t kPreviewLoading = 99;
// Hover zones.
constexpr int32_t kZoneOutside = -1;
constexpr int32_t kZonePrevious = 0;
constexpr int32_t kZoneNext = 1;
constexpr int32_t kZonePan = 10;
constexpr int32_t kZoneWhole = 11;
constexpr int32_t kZoneUnknown = 99;
// A release this close to the press is a click; this far away a swipe.
constexpr int32_t kPreviewClickSlop = 5;
constexpr int32_t kPreviewSwipe = 80;

class CSAlbumPreview : public CMessageSprite {
 public:
  CSAlbumPreview();
  ~CSAlbumPreview() override;

  // The grid's file items, in order; a path over 1023 units keeps 1021 and gets "..".
  void ClearPhotos();
  void AddPhoto(const std::u16string& path);
  size_t PhotoCount() const { return m_photos.size(); }
  // Makes the first entry equal to |path| current and loads it (the previous index when none
  // matches). The loader's result.
  int SelectPhoto(const std::u16string& path);
  // Decodes the current photo (regular files only). 1 or 0.
  int LoadCurrent();
  // Where the current picture lies when fitted into |r| (shrunk by one pixel on each side).
  RECT FitRect(const RECT& r) const;
  // Shows the preview over |bounds| with the opening zoom from |start| to |end|.
  void Open(const RECT& start, const RECT& end, const RECT& bounds);
  void Close();
  void FitToView();
  void SetVisibleOrigin(int32_t x, int32_t y);
  void ZoomStep(int in, POINT anchor);
  POINT PictureToImagePoint(POINT pt) const;
  // Previous or next photo with a cross-fade; wraps around. 1 when it changed.
  int ShowNeighbour(int next);
  // The zone under |pt| in the normal state.
  int32_t ZoneFromPoint(POINT pt) const;

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int Draw(uint32_t tick) override;
  void OnMouseWheel(POINT pt, int16_t delta) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnRButtonDown(POINT pt, uint32_t flags) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  int CanFocus() override { return 1; }
  int ShowsFocusFrame() override { return 0; }
  void OnCaptureLost() override;
  int OnSetCursor(POINT pt) override;

  // Render thread, under the lock.
  void DrawPicture(ImageBGRA8& canvas);
  void CrossFadeStep();

  // --- fields ---
  std::vector<std::u16string> m_photos;
  int32_t m_current = 0;
  ImageBGRA8 m_picture;  // under the lock
  int32_t m_pictureWidth = 0, m_pictureHeight = 0;
  ImageBGRA8 m_oldFrame, m_newFrame;  // under the lock
  double m_zoom = 1.0;
  RECT m_visiblePart{};     // picture pixels
  RECT m_pictureRect{};  // where the visible part is drawn
  RECT m_view{};
  RECT m_animRect{};
  std::atomic<int32_t> m_animAlpha{0};
  std::atomic<int32_t> m_state{kPreviewNormal};
  int32_t m_fadeStep = 0;
  int32_t m_dragging = 0;
  POINT m_dragAnchor{};
  int32_t m_pressed = 0;
  POINT m_pressPoint{};
  int32_t m_zone = kZoneUnknown;
  // Takes the keyboard focus back when the preview closes (the grid); may be null.
  CMessageSprite* m_returnFocus = nullptr;
  // Milliseconds between the frames of the opening zoom; tests set 0.
  uint32_t m_openFrameMs = 30;

 private:
  void SetZoneCursor(int32_t zone);
  void ReleaseOwnCapture();
};
