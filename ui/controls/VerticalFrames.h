// A side column of collapsible frames: each frame is a tab page under a 20-pixel title bar, and
// a click on the bar opens or closes it. An opening frame that does not fit closes the other
// open frames, lowest priority first, until it fits with at least one pixel to spare.
//
// Threads: frames are added and laid out, and input arrives, on the window thread; Draw runs
// on the render thread under the sprite's lock, which also guards the frame list.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "ui/controls/TabFrame.h"
#include "ui/sprite/MessageSprite.h"

constexpr int32_t kFrameTitleHeight = 20;
constexpr int32_t kFrameMargin = 8;
// Frames of this priority or more are never closed to make room.
constexpr int32_t kFrameKeepPriority = 1000;
// Layout arguments besides a frame's index.
constexpr int kLayoutRelayout = -1;
constexpr int kLayoutPositionsOnly = -2;

struct VerticalFrame {
  CSTabPage* page = nullptr;
  uint8_t open = 0;
  int32_t height = 0;  // content height
  int32_t titleTop = 0;
  int32_t priority = 0;
};

class CSVerticalFrames : public CMessageSprite {
 public:
  CSVerticalFrames();
  ~CSVerticalFrames() override;

  // The frame's index (also when the page is a frame already), or -1 when the page cannot be
  // created. New frames start closed; the relayout that follows may open them.
  int AddFrame(CSTabPage* page, int32_t priority, int32_t height);
  int FindFrame(const CSTabPage* page) const;
  // |which| = an index opens that frame; kLayoutRelayout after an addition or a resize;
  // kLayoutPositionsOnly after a frame was closed.
  void Layout(int which);
  size_t FrameCount() const { return m_frames.size(); }
  const VerticalFrame& Frame(size_t index) const { return m_frames[index]; }
  // Frame i's title bar (own coordinates).
  RECT TitleBarRect(size_t index) const;

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int Draw(uint32_t tick) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  int CanFocus() override { return 0; }

  std::vector<VerticalFrame> m_frames;  // top to bottom
  std::atomic<int32_t> m_hovered{-1};   // title bar index, 1000 inside elsewhere, -1 outside
  std::atomic<int32_t> m_pressed{-1};

 private:
  void DrawTitleBar(size_t index);
  int TitleBarAt(POINT pt) const;
  // The visible page under |pt|, or null.
  CSTabPage* PageAt(POINT pt) const;
};
