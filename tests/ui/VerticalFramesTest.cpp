#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RecordingWindowHost.h"
#include "SkinTestSupport.h"
#include "ui/controls/Overlay.h"
#include "ui/controls/VerticalFrames.h"

namespace {

class VerticalFramesTest : public SkinFixture {
 protected:
  void SetUp() override {
    SkinFixture::SetUp();
    // A dark plain frame picture behind the column.
    ImageBGRA8& round = GetSkinRenderer().roundFramePicture;
    ASSERT_EQ(round.Create(30, 30), 1);
    const uint32_t ground = MakeColorWord(46, 46, 46);
    for (uint32_t i = 0; i < round.pixelCount; ++i) std::memcpy(round.data + i * 4, &ground, 4);
    ASSERT_EQ(owner.Create(nullptr, &host, 0, RECT{0, 0, 400, 800}, 0), 1);
  }
  void TearDown() override {
    frames.Destroy(0);
    SkinFixture::TearDown();
  }
  // A column of |height| with frames of (priority, height), added in order.
  void Build(int32_t height, std::vector<std::pair<int32_t, int32_t>> spec) {
    ASSERT_EQ(frames.Create(&owner, nullptr, 3, RECT{0, 0, 240, height}, 1), 1);
    owner.AddChild(&frames);
    for (auto [priority, h] : spec) {
      pages.push_back(std::make_unique<CSTabPage>(u"Panel"));
      ASSERT_EQ(frames.AddFrame(pages.back().get(), priority, h), (int)pages.size() - 1);
    }
  }
  void ClickTitle(size_t i) {
    const RECT r = frames.TitleBarRect(i);
    const POINT p{(r.left + r.right) / 2, r.top + 10};
    frames.OnMouseMove(p, 0);
    frames.OnLButtonDown(p, 0);
    frames.OnLButtonUp(p, 0);
  }
  std::vector<int> Open() {
    std::vector<int> open;
    for (size_t i = 0; i < frames.FrameCount(); ++i) open.push_back(frames.Frame(i).open);
    return open;
  }
  std::vector<int> Visible() {
    std::vector<int> v;
    for (auto& p : pages) v.push_back(p->m_visible.load());
    return v;
  }

  RecordingWindowHost host;
  Recorder owner;
  CSVerticalFrames frames;
  std::vector<std::unique_ptr<CSTabPage>> pages;
};

}  // namespace

TEST_F(VerticalFramesTest, EditorColumnMakesRoomByPriority) {
  // Tools, history, layers, masks in a 600-pixel column: 504 pixels for contents.
  Build(600, {{5, 90}, {4, 180}, {3, 200}, {2, 120}});
  EXPECT_EQ(Open(), (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(Visible(), (std::vector<int>{1, 1, 1, 0}));
  // Stacked under their 20-pixel bars from y = 8.
  EXPECT_EQ(frames.Frame(1).titleTop, 8 + 20 + 90);
  EXPECT_EQ(pages[1]->Bounds().top, 8 + 20 + 90 + 20);
  EXPECT_EQ(pages[1]->Bounds().left, 8);
  EXPECT_EQ(pages[1]->Width(), 240 - 16);
  EXPECT_EQ(frames.Frame(3).titleTop, 8 + 3 * 20 + 470);
  // Masks needs 590: layers, the lowest of the others though above masks, makes room.
  ClickTitle(3);
  EXPECT_EQ(Open(), (std::vector<int>{1, 1, 0, 1}));
  EXPECT_EQ(Visible(), (std::vector<int>{1, 1, 0, 1}));
  EXPECT_EQ(pages[3]->Bounds().top, 8 + 3 * 20 + 270 + 20);
  // Clicking an open frame closes it and opens nothing else.
  ClickTitle(1);
  EXPECT_EQ(Open(), (std::vector<int>{1, 0, 0, 1}));
  EXPECT_EQ(Visible(), (std::vector<int>{1, 0, 0, 1}));
  EXPECT_EQ(frames.Frame(3).titleTop, 8 + 3 * 20 + 90);
  // A press on one bar released on another does nothing.
  const RECT a = frames.TitleBarRect(0), b = frames.TitleBarRect(2);
  frames.OnMouseMove(POINT{a.left + 5, a.top + 5}, 0);
  frames.OnLButtonDown(POINT{a.left + 5, a.top + 5}, 0);
  frames.OnMouseMove(POINT{b.left + 5, b.top + 5}, 0);
  frames.OnLButtonUp(POINT{b.left + 5, b.top + 5}, 0);
  EXPECT_EQ(Open(), (std::vector<int>{1, 0, 0, 1}));
  // A frame at priority 1000 or more is never closed to make room.
  frames.Destroy(0);
  pages.clear();
  CSVerticalFrames kept;
  ASSERT_EQ(kept.Create(&owner, nullptr, 4, RECT{0, 0, 240, 300}, 1), 1);
  CSTabPage big(u"Big"), other(u"Other");
  ASSERT_EQ(kept.AddFrame(&big, 1000, 150), 0);
  ASSERT_EQ(kept.AddFrame(&other, 5, 150), 1);
  EXPECT_TRUE(kept.Frame(0).open);
  kept.Layout(1);
  EXPECT_TRUE(kept.Frame(0).open);
  EXPECT_FALSE(kept.Frame(1).open);
  kept.Destroy(0);
}

TEST_F(VerticalFramesTest, ExactFitAndFramesTooTall) {
  // s = 600 - 60 - 16 = 524; A and B open (400), C needs exactly the 124 left: it stays
  // closed, since opening must leave a pixel free, and nothing closes for it.
  Build(600, {{5, 200}, {4, 200}, {3, 124}});
  EXPECT_EQ(Open(), (std::vector<int>{1, 1, 0}));
  ClickTitle(2);
  EXPECT_EQ(Open(), (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(Visible(), (std::vector<int>{1, 1, 0}));
  // Adding the same page again changes nothing.
  EXPECT_EQ(frames.AddFrame(pages[0].get(), 1, 10), 0);
  EXPECT_EQ(frames.FrameCount(), 3u);

  frames.Destroy(0);
  pages.clear();
  // D alone is taller than the space: its click marks the others closed, but the screen keeps
  // them until the next layout.
  CSVerticalFrames column;
  ASSERT_EQ(column.Create(&owner, nullptr, 4, RECT{0, 0, 240, 400}, 1), 1);
  CSTabPage a(u"A"), d(u"D");
  ASSERT_EQ(column.AddFrame(&a, 5, 100), 0);
  ASSERT_EQ(column.AddFrame(&d, 1, 500), 1);
  ASSERT_TRUE(column.Frame(0).open);
  column.Layout(1);
  EXPECT_FALSE(column.Frame(0).open);
  EXPECT_FALSE(column.Frame(1).open);
  EXPECT_TRUE(a.m_visible);
  EXPECT_FALSE(d.m_visible);
  column.Layout(kLayoutRelayout);  // the next relayout finds room for A again
  EXPECT_TRUE(column.Frame(0).open);
  column.Destroy(0);
}

TEST_F(VerticalFramesTest, TitleBarsLightUnderThePointer) {
  Build(600, {{5, 90}, {4, 180}});
  frames.Update(1);
  const RECT r = frames.TitleBarRect(0);
  auto alphaAt = [&](int row) { return frames.m_canvas.Pixel(r.left + 3, r.top + row)[3]; };
  EXPECT_EQ(alphaAt(5), 200);
  // First row in the red of theme colour 5, the others in that of colour 2.
  EXPECT_EQ(frames.m_canvas.Pixel(r.left + 3, r.top)[2], 0);
  EXPECT_EQ(frames.m_canvas.Pixel(r.left + 3, r.top + 5)[2], 140);
  frames.OnMouseMove(POINT{r.left + 3, r.top + 5}, 0);
  EXPECT_EQ(host.cursors.back(), platform::StandardCursor::Hand);
  frames.Update(2);
  EXPECT_EQ(alphaAt(5), 230);
  frames.OnLButtonDown(POINT{r.left + 3, r.top + 5}, 0);
  frames.Update(3);
  EXPECT_EQ(alphaAt(5), 255);
  // Into the open page: the bar goes back to rest and the capture is given back.
  frames.OnMouseMove(POINT{50, pages[0]->Bounds().top + 10}, 0);
  EXPECT_EQ(frames.m_pressed, -1);
  EXPECT_TRUE(host.captures.empty());
  frames.Update(4);
  EXPECT_EQ(alphaAt(5), 200);
}

namespace {

class CountingDrawer : public ISOverlayDraw {
 public:
  int DrawOverlay(ImageBGRA8& canvas, uint32_t tick) override {
    calls.push_back(tick);
    const uint32_t c = MakeColorWord(0, 0, 255);
    std::memcpy(canvas.Pixel(1, 1), &c, 4);
    return 1;
  }
  std::vector<uint32_t> calls;
};

}  // namespace

TEST_F(VerticalFramesTest, OverlayPictureWinsOverDrawer) {
  CSOverlay overlay;
  ASSERT_EQ(overlay.Create(&owner, nullptr, 9, RECT{0, 0, 8, 8}, 1), 1);
  ImageBGRA8 picture;
  ASSERT_EQ(picture.Create(4, 4), 1);
  const uint32_t red = MakeColorWord(255, 0, 0);
  for (uint32_t i = 0; i < picture.pixelCount; ++i) std::memcpy(picture.data + i * 4, &red, 4);
  CountingDrawer drawer;
  overlay.SetContent(&picture, &drawer);
  overlay.Update(7);
  EXPECT_TRUE(drawer.calls.empty());
  EXPECT_EQ(PixelWord(overlay.m_canvas, 1, 1), red);
  EXPECT_EQ(PixelWord(overlay.m_canvas, 6, 6), 0u);  // cleared to transparent
  // Without a picture the drawer draws, and only when a full redraw is due.
  overlay.SetContent(nullptr, &drawer);
  overlay.Update(8);
  EXPECT_EQ(drawer.calls, std::vector<uint32_t>{});
  overlay.m_fullRedraw = 1;
  overlay.Update(9);
  EXPECT_EQ(drawer.calls, std::vector<uint32_t>{9});
  EXPECT_EQ(PixelWord(overlay.m_canvas, 1, 1), MakeColorWord(0, 0, 255));
  overlay.Destroy(0);
  picture.Free();
}

TEST_F(VerticalFramesTest, CursorOutlineGoesOnTheThirtyFirstFrame) {
  CCursorSprite cursor;
  ASSERT_EQ(cursor.Create(&owner, nullptr, 9, RECT{0, 0, 8, 8}, 1), 1);
  ImageBGRA8 outline;
  ASSERT_EQ(outline.Create(8, 8), 1);
  const uint32_t white = MakeColorWord(255, 255, 255);
  for (uint32_t i = 0; i < outline.pixelCount; ++i) std::memcpy(outline.data + i * 4, &white, 4);
  cursor.SetContent(&outline, nullptr);
  cursor.SetHotSpot(POINT{4, 4});
  cursor.m_fullRedraw = 1;
  for (int frame = 1; frame <= 30; ++frame) cursor.Update((uint32_t)frame);
  EXPECT_EQ(cursor.Picture(), &outline);
  EXPECT_EQ(PixelWord(cursor.m_canvas, 3, 3), white);
  cursor.Update(31);
  EXPECT_EQ(cursor.Picture(), nullptr);
  EXPECT_EQ(cursor.HotSpot().x, 0);
  EXPECT_EQ(cursor.FrameCount(), 0);
  EXPECT_EQ(PixelWord(cursor.m_canvas, 3, 3), 0u);
  cursor.Destroy(0);
  outline.Free();
}
