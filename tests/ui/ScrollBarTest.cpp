#include "ui/controls/ScrollBar.h"

#include <gtest/gtest.h>

#include "SkinTestSupport.h"
#include "platform/KeyCodes.h"

namespace {

constexpr uint32_t kTopRow = 0xFF0000FF;   // the skin picture's top row: blue
constexpr uint32_t kBody = 0xC0404040;

class ScrollBarTest : public SkinFixture {
 protected:
  void SetUp() override {
    SkinFixture::SetUp();
    ImageBGRA8& skin = GetSkinRenderer().scrollBarPicture;
    ASSERT_EQ(skin.Create(17, 40), 1);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 17; ++x) std::memcpy(skin.Pixel(x, y), y == 0 ? &kTopRow : &kBody, 4);
    Make(owner, nullptr, &host, RECT{0, 0, 300, 300});
  }
  // A bar of |w| x |h| under the owner.
  CSScrollBar& Bar(int w, int h) {
    Make(bar, &owner, nullptr, RECT{0, 0, w, h});
    return bar;
  }
  // The ids the owner got since the last call.
  std::vector<int32_t> Messages() {
    host.PumpSpriteMessages();
    std::vector<int32_t> ids;
    for (const SpriteMessage& m : owner.got) {
      EXPECT_EQ(m.sender, &bar);
      ids.push_back(m.id);
    }
    owner.got.clear();
    return ids;
  }
  void Range(int max, int page, int pos) {
    bar.m_maximum = max;
    bar.m_page = page;
    bar.m_position = pos;
  }

  TestHost host;
  Recorder owner;
  CSScrollBar bar;
};

TEST_F(ScrollBarTest, OrientationAndParts) {
  Bar(17, 100);
  EXPECT_FALSE(bar.IsHorizontal());
  EXPECT_EQ(bar.Length(), 100);
  struct {
    int c;
    int32_t part;
  } cases[] = {{0, 1}, {14, 1}, {15, -1}, {85, -1}, {86, 2}, {99, 2}};
  for (const auto& c : cases) EXPECT_EQ(bar.HitTest(POINT{8, c.c}), c.part) << c.c;

  bar.SetBounds(0, 0, 21, 17);
  EXPECT_TRUE(bar.IsHorizontal());
  EXPECT_EQ(bar.Length(), 21);
  EXPECT_EQ(bar.HitTest(POINT{14, 8}), 1);
  bar.SetBounds(0, 0, 20, 100);
  EXPECT_FALSE(bar.IsHorizontal());
}

TEST_F(ScrollBarTest, ThumbAndValues) {
  Bar(17, 100);  // track 70 pixels
  Range(100, 50, 0);
  ASSERT_EQ(bar.Draw(1000), 1);
  EXPECT_EQ(bar.m_thumbStart, 15);
  EXPECT_EQ(bar.m_thumbEnd, 50);
  EXPECT_EQ(PixelWord(bar.m_canvas, 2, 15), 0xC0EBEBEBu);  // thumb: grey 235, alpha kept
  EXPECT_EQ(PixelWord(bar.m_canvas, 14, 49), 0xC0EBEBEBu);
  EXPECT_EQ(PixelWord(bar.m_canvas, 1, 30), kBody);   // outside its columns
  EXPECT_EQ(PixelWord(bar.m_canvas, 8, 50), kBody);   // past its end
  EXPECT_EQ(PixelWord(bar.m_canvas, 8, 0), kTopRow);  // the skin's top edge stays on top
  // Track zones come from the drawn thumb.
  bar.HitTest(POINT{8, 14 + 1});
  EXPECT_EQ(bar.m_trackZone, 0);
  bar.HitTest(POINT{8, 51});
  EXPECT_EQ(bar.m_trackZone, 2);
  Range(100, 20, 80);
  bar.m_fullRedraw = 1;
  bar.Draw(1000);
  EXPECT_EQ(bar.m_thumbStart, 15 + 56);
  EXPECT_EQ(bar.m_thumbEnd, 85);
  bar.HitTest(POINT{8, 40});
  EXPECT_EQ(bar.m_trackZone, 1);

  // The value under a point runs along the track only.
  EXPECT_EQ(bar.ValueFromPoint(POINT{0, 0}), 0);
  EXPECT_EQ(bar.ValueFromPoint(POINT{0, 50}), 50);
  EXPECT_EQ(bar.ValueFromPoint(POINT{0, 99}), 100);

  // Empty content: no thumb and nothing divided by zero.
  Range(0, 0, 0);
  bar.m_thumbStart = -7;
  bar.m_fullRedraw = 1;
  bar.Draw(1000);
  EXPECT_EQ(bar.m_thumbStart, -7);
  for (int y = 15; y < 85; ++y) ASSERT_EQ(PixelWord(bar.m_canvas, 8, y), kBody) << y;
  // A bar too short for a track.
  bar.SetBounds(0, 0, 17, 20);
  EXPECT_EQ(bar.ValueFromPoint(POINT{0, 10}), 0);
}

TEST_F(ScrollBarTest, HorizontalBarIsTheSkinTurnedClockwise) {
  Bar(100, 17);
  Range(100, 50, 50);
  bar.EnsureCanvas();
  ASSERT_EQ(bar.Draw(1000), 1);
  // The picture's top edge runs down the right edge.
  for (int y = 0; y < 17; ++y) EXPECT_EQ(PixelWord(bar.m_canvas, 99, y), kTopRow) << y;
  EXPECT_EQ(PixelWord(bar.m_canvas, 0, 8), kBody);
  // Thumb columns 50 .. 84, lines 2 .. 14.
  EXPECT_EQ(PixelWord(bar.m_canvas, 50, 2), 0xC0EBEBEBu);
  EXPECT_EQ(PixelWord(bar.m_canvas, 84, 14), 0xC0EBEBEBu);
  EXPECT_EQ(PixelWord(bar.m_canvas, 49, 8), kBody);
  EXPECT_EQ(PixelWord(bar.m_canvas, 60, 1), kBody);
  // Without the skin picture nothing is drawn.
  GetSkinRenderer().scrollBarPicture.Free();
  bar.m_fullRedraw = 1;
  EXPECT_EQ(bar.Draw(1000), 0);
}

TEST_F(ScrollBarTest, PageClicksClamp) {
  Bar(17, 100);
  struct {
    int max, page, pos, y;
    int32_t want;
  } cases[] = {
      {200, 50, 10, 90 - 15, 60},   // after the thumb: one page on
      {200, 50, 10, 15, 0},         // before it: 0, not -40
      {200, 50, 140, 84, 150},      // after it: stops at maximum - page
  };
  for (const auto& c : cases) {
    Range(c.max, c.page, c.pos);
    bar.m_fullRedraw = 1;
    bar.Draw(1000);
    bar.OnLButtonDown(POINT{8, c.y}, platform::MK_LBUTTON);
    bar.OnLButtonUp(POINT{8, c.y}, 0);
    EXPECT_EQ(bar.m_position, c.want) << c.max << " " << c.pos << " " << c.y;
    EXPECT_EQ(Messages(), std::vector<int32_t>{SM_SCROLLED}) << "posted even when clamped";
  }
}

TEST_F(ScrollBarTest, DraggingTheThumbClamps) {
  Bar(17, 100);  // track 70: one pixel is 2 units of 140
  Range(140, 70, 20);
  bar.Draw(1000);
  const int32_t grab = bar.m_thumbStart + 5;
  bar.OnLButtonDown(POINT{8, grab}, platform::MK_LBUTTON);
  ASSERT_EQ(bar.m_dragging, 1);
  EXPECT_TRUE(Messages().empty());
  bar.OnMouseMove(POINT{8, grab + 10}, platform::MK_LBUTTON);
  EXPECT_EQ(bar.m_position, 40);
  EXPECT_EQ(Messages(), std::vector<int32_t>{SM_SCROLLED});
  bar.OnMouseMove(POINT{8, grab + 10}, platform::MK_LBUTTON);  // no change: nothing posted
  EXPECT_TRUE(Messages().empty());
  bar.OnMouseMove(POINT{8, 400}, platform::MK_LBUTTON);
  EXPECT_EQ(bar.m_position, 70);
  bar.OnMouseMove(POINT{8, -400}, platform::MK_LBUTTON);
  EXPECT_EQ(bar.m_position, 0);
  EXPECT_EQ(Messages(), (std::vector<int32_t>{SM_SCROLLED, SM_SCROLLED}));
  // Released: the next move only hovers.
  bar.OnMouseMove(POINT{8, 60}, 0);
  EXPECT_EQ(bar.m_dragging, 0);
  EXPECT_EQ(bar.m_position, 0);
  // Content that fits: a drag never leaves the minimum.
  Range(50, 70, 0);
  bar.OnLButtonDown(POINT{8, 50}, platform::MK_LBUTTON);
  bar.OnMouseMove(POINT{8, 90}, platform::MK_LBUTTON);
  EXPECT_EQ(bar.m_position, 0);
  bar.OnLButtonUp(POINT{8, 90}, 0);
}

TEST_F(ScrollBarTest, HeldArrowRepeatsEvery200ms) {
  Bar(17, 100);
  Range(300, 100, 100);
  const uint32_t t0 = 5000000;
  CSScrollBar::s_lastRepeatTick = t0;
  bar.OnLButtonDown(POINT{8, 5}, platform::MK_LBUTTON);
  ASSERT_EQ(bar.m_pressedArrow, 1);
  std::vector<uint32_t> postedAt;
  for (uint32_t t = t0 + 30; t <= t0 + 1000; t += 30) {
    bar.Draw(t);
    if (!Messages().empty()) postedAt.push_back(t - t0);
  }
  EXPECT_EQ(postedAt, (std::vector<uint32_t>{210, 420, 630, 840}));
  // The held arrow is drawn lit: (64 + 235) / 2, opaque.
  bar.m_fullRedraw = 1;
  bar.Draw(t0 + 1010);
  EXPECT_EQ(PixelWord(bar.m_canvas, 8, 5), 0xFF959595u);
  EXPECT_EQ(PixelWord(bar.m_canvas, 8, 95), kBody);

  // Moving onto the track releases the arrow: no more messages.
  bar.m_hovered = 1;
  bar.OnMouseMove(POINT{8, 50}, platform::MK_LBUTTON);
  EXPECT_EQ(bar.m_pressedArrow, -1);
  for (uint32_t t = t0 + 1100; t <= t0 + 2000; t += 30) bar.Draw(t);
  EXPECT_TRUE(Messages().empty());

  // The last arrow sends line-down messages; a release stops them.
  CSScrollBar::s_lastRepeatTick = t0;
  bar.OnLButtonDown(POINT{8, 95}, platform::MK_LBUTTON);
  bar.Draw(t0 + 300);
  EXPECT_EQ(Messages(), std::vector<int32_t>{SM_SCROLL_LINE_DOWN});
  bar.OnLButtonUp(POINT{8, 95}, 0);
  bar.Draw(t0 + 900);
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
