// The skinned window frame: the border, the title band with its three buttons (minimise,
// maximise or restore, close), and moving and resizing the window by dragging. A member root
// of the render window over the whole back buffer at z 0; its hollow middle shows what the
// pages draw.
#pragma once
#include <atomic>

#include "core/ImageBuffer.h"
#include "platform/Window.h"
#include "ui/controls/Button.h"
#include "ui/sprite/MessageSprite.h"

// Border width of the sizing zones, height of the title band, top of the hollow interior.
constexpr int32_t FRAME_BORDER = 8;
constexpr int32_t FRAME_TITLE_HEIGHT = 32;
constexpr int32_t FRAME_HOLLOW_TOP = 64;
constexpr int32_t FRAME_BUTTON_SIZE = 25;
// The window's minimum size (screen pixels).
constexpr int32_t FRAME_MIN_WIDTH = 980;
constexpr int32_t FRAME_MIN_HEIGHT = 610;
// Ids of the buttons.
constexpr int32_t FRAME_MINIMISE_ID = 2;
constexpr int32_t FRAME_MAXIMISE_ID = 3;
constexpr int32_t FRAME_CLOSE_ID = 4;

// Zones: column (0 left border, 1 middle, 2 right border) + 4 x row (same, top to bottom).
// 5 is the interior; 3 is no zone and stands for moving the window.
constexpr int32_t FRAME_ZONE_MOVE = 3;
constexpr int32_t FRAME_ZONE_NONE = 5;

class CFrame : public CMessageSprite {
 public:
  CFrame();
  ~CFrame() override;

  // Bounds, then the buttons along the top-right corner: close, maximise, minimise.
  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  // title.png from the skin folder and the three buttons; 0 when any fails.
  int OnCreate() override;
  // Nothing to compose inside the hollow interior.
  int HasContentIn(const RECT& r) override;
  // frame.png by nine slices over the canvas, the title picture at (-1, -1).
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnLButtonDblClk(POINT pt, uint32_t flags) override;
  // Sets the drag mode from the zone under the point and the sizing cursor for it.
  int OnSetCursor(POINT pt) override;
  int OnNotify(const SpriteMessage& msg) override;
  // A drag that loses the capture ends.
  void OnCaptureLost() override;

  // The zone of |pt| in a frame of |width| x |height|.
  static int32_t ZoneAt(int32_t width, int32_t height, POINT pt);
  // The window rectangle after one drag step of |mode| with the cursor at (cx, cy), all in
  // screen pixels; |grab| is where the move started, relative to the window.
  static platform::WindowRect DragRect(int32_t mode, const platform::WindowRect& r, int32_t cx, int32_t cy,
                                       POINT grab);
  // Maximises a restored window and restores a maximised one, as the maximise button does.
  void ToggleMaximise();

  ImageBGRA8 m_title;  // under the sprite's lock
  CSButton m_closeButton;
  CSButton m_maxButton;
  CSButton m_minButton;
  std::atomic<int32_t> m_dragMode{FRAME_ZONE_NONE};
  std::atomic<int32_t> m_dragging{0};
  std::atomic<int32_t> m_maximised{1};  // the window starts maximised
  POINT m_grab{};                        // frame coordinates

 private:
  platform::Window* PlatformWindow() const;
};
