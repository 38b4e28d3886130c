/*
 * Exercises the photo preview on its own, without the album page around it. Tests write small
 * one-colour pictures to a scratch folder, add them to the preview, open it on one of them and
 * then feed it mouse, key and zoom calls, checking its state, geometry and canvas pixels. Opening
 * and fading advance only when Update() is called, so the tests step them by hand. Geometry tests
 * skip the files and set the picture size directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "album/AlbumPreview.h"
#include "platform/ScratchDir.h"
#include "platform/Text.h"
#include "ui/SkinTestSupport.h"
#include "ui/SpriteTestSupport.h"

namespace {

// A w x h picture file of one colour.
std::u16string WritePicture(const ScratchDir& d, const std::u16string& name, int32_t w, int32_t h, uint32_t color) {
  ImageBGRA8 pic;
  // EXPECT is used here because the fatal ASSERT macros need a function that returns void.
  EXPECT_EQ(pic.Create(w, h), 1);
  uint32_t* p = reinterpret_cast<uint32_t*>(pic.data);
  // Each pixel is written as one 32-bit value, 0xAARRGGBB. In little-endian memory that is blue,
  // green, red, alpha, which is why the tests read blue at byte 0 and green at byte 1.
  std::fill(p, p + pic.pixelCount, color);
  const std::u16string path = d / name;
  EXPECT_EQ(pic.SaveFile(path.c_str(), 0), 1);
  return path;
}

class PreviewTest : public SkinFixture {
 protected:
  void SetUp() override {
    SkinFixture::SetUp();
    Make(owner, nullptr, &host, RECT{0, 0, 1280, 900});
    ASSERT_EQ(preview.Create(&owner, nullptr, kPreviewId, RECT{0, 0, 1280, 900}, kPreviewZOrder), 1);
    owner.AddChild(&preview);
    // The preview starts hidden; opening it is what makes it visible.
    preview.ShowSprite(0);
    preview.m_openFrameMs = 0;
  }
  void TearDown() override {
    // The preview is a member of the fixture, so it is destroyed but not deleted, and this happens
    // before the base fixture is torn down.
    preview.Destroy(0);
    SkinFixture::TearDown();
  }
  // SelectPhoto comes first because FitRect works from the picture size it loads. With the frame
  // time at 0, the single Update is enough to finish the opening and reach kPreviewNormal.
  void OpenOn(const std::u16string& path) {
    preview.SelectPhoto(path);
    preview.Open(RECT{10, 10, 110, 90}, preview.FitRect(RECT{0, 0, 1280, 900}), RECT{0, 0, 1280, 900});
    preview.Update(1);
  }
  // Three photos of different colours.
  void AddThree() {
    for (int i = 0; i < 3; i++) {
      const std::u16string name = u"p" + std::u16string(1, (char16_t)(u'0' + i)) + u".png";
      // Shifting 0x40 by 8 * i gives each photo its own channel: blue for 0, green for 1, red for
      // 2. One pixel then tells which photo is on screen.
      paths.push_back(WritePicture(d, name, 640, 480, 0xFF000000u | (0x40u << (8 * i))));
      preview.AddPhoto(paths.back());
    }
  }
  ScratchDir d;
  TestHost host;
  Recorder owner;
  CSAlbumPreview preview;
  std::vector<std::u16string> paths;
};

TEST_F(PreviewTest, ASmallPhotoIsShownAtItsSizeInTheMiddle) {
  AddThree();
  OpenOn(paths[1]);
  EXPECT_EQ(preview.m_current, 1);
  EXPECT_EQ(preview.m_zoom, 1.0);
  EXPECT_EQ(preview.m_state.load(), kPreviewNormal);
  // 640 x 480 fits into 1280 x 900 unscaled, so the margins are (1280 - 640) / 2 = 320 and (900 -
  // 480) / 2 = 210.
  const RECT r = preview.m_pictureRect;
  EXPECT_EQ(r.left, 320);
  EXPECT_EQ(r.top, 210);
  EXPECT_EQ(r.right, 960);
  EXPECT_EQ(r.bottom, 690);
  // The middle shows the photo, the corner the dim ground.
  const uint8_t* mid = preview.m_canvas.Pixel(640, 450);
  EXPECT_EQ(mid[1], 0x40);
  EXPECT_EQ(mid[3], 255);
  EXPECT_EQ(preview.m_canvas.Pixel(2, 2)[3], 0xC0);
  // Zooming out is refused while the whole photo shows.
  preview.ZoomStep(0, POINT{320, 240});
  EXPECT_EQ(preview.m_zoom, 1.0);
}

// Large pictures keep a one-pixel border. In 1002 x 802 that leaves 1000 x 800, so 4000 x 1000
// shrinks by 4 to 1000 x 250 and its top is 1 + (800 - 250) / 2 = 276. An empty picture yields the
// bordered area itself instead of dividing by zero.
TEST_F(PreviewTest, FitRectKeepsSmallPicturesAndFitsLargeOnes) {
  const struct {
    int32_t w, h;
    RECT in, out;
  } cases[] = {{640, 480, {0, 0, 1280, 900}, {320, 210, 960, 690}},
               {4000, 1000, {0, 0, 1002, 802}, {1, 276, 1001, 526}},
               {1000, 4000, {0, 0, 1002, 802}, {401, 1, 601, 801}},
               {0, 0, {0, 0, 100, 100}, {1, 1, 99, 99}}};
  for (const auto& c : cases) {
    preview.m_pictureWidth = c.w;
    preview.m_pictureHeight = c.h;
    const RECT r = preview.FitRect(c.in);
    EXPECT_EQ(r.left, c.out.left) << c.w;
    EXPECT_EQ(r.top, c.out.top) << c.w;
    EXPECT_EQ(r.right, c.out.right) << c.w;
    EXPECT_EQ(r.bottom, c.out.bottom) << c.w;
  }
}

// A step goes to the next level in its direction, even from a zoom between levels: fitted at 0.3,
// one step in gives a third and one step out from there 0.25. 20 is the top level, so zooming in
// from it changes nothing and zooming out from 25 lands on it. The level for a third is the
// nine-digit decimal; EXPECT_DOUBLE_EQ is too strict to accept 1.0 / 3 for it.
TEST_F(PreviewTest, WheelStepsThroughTheZoomLevels) {
  preview.SetBounds(0, 0, 900, 600);
  const struct {
    int32_t w, h;
    double start;
    std::vector<int> steps;  // 1 in, 0 out
    std::vector<double> zooms;
  } cases[] = {
      {640, 480, 1, {1, 1}, {2, 3}},
      {3000, 2000, 0, {1, 0}, {0.333333333, 0.25}},  // fitted at 0.3
      {18000, 12000, 0.05, {1}, {0.1}},
      {100, 100, 25, {0}, {20}},
      {100, 100, 20, {1}, {20}},
  };
  for (const auto& c : cases) {
    preview.m_pictureWidth = c.w;
    preview.m_pictureHeight = c.h;
    preview.FitToView();
    // A start of 0 keeps the zoom that FitToView chose.
    if (c.start) {
      preview.m_zoom = c.start;
      preview.SetVisibleOrigin(0, 0);
    }
    if (c.w == 3000) {
      EXPECT_DOUBLE_EQ(preview.m_zoom, 0.3);
    }
    for (size_t i = 0; i < c.steps.size(); i++) {
      preview.ZoomStep(c.steps[i], POINT{c.w / 2, c.h / 2});
      EXPECT_DOUBLE_EQ(preview.m_zoom, c.zooms[i]) << c.w << " step " << i;
    }
  }
  // The anchor lands in the middle of the view.
  preview.m_pictureWidth = 3000;
  preview.m_pictureHeight = 2000;
  preview.m_zoom = 1;
  // The zoom goes from 1 to 2, so the 900 x 600 view covers 450 x 300 picture pixels, that is 225
  // and 150 on either side of the anchor.
  preview.ZoomStep(1, POINT{1500, 1000});
  EXPECT_EQ(preview.m_visiblePart.left, 1500 - 225);
  EXPECT_EQ(preview.m_visiblePart.top, 1000 - 150);
  EXPECT_EQ(preview.m_visiblePart.right, 1500 + 225);
}

TEST_F(PreviewTest, ClicksSwipesKeysAndWrapAround) {
  AddThree();
  OpenOn(paths[2]);
  // A 3-pixel move on the right band is a click: next, wrapping to the first photo.
  preview.OnMouseMove(POINT{1250, 450}, 0);
  EXPECT_EQ(preview.m_zone, kZoneNext);
  preview.OnLButtonDown(POINT{1250, 450}, 0);
  preview.OnLButtonUp(POINT{1253, 450}, 0);
  // The current index changes at once, while the picture fades over the following updates: four
  // reach kPreviewFadeDone and one more returns to normal.
  EXPECT_EQ(preview.m_current, 0);
  EXPECT_EQ(preview.m_state.load(), kPreviewFading);
  for (int i = 0; i < 4; i++) preview.Update(10 + i);
  EXPECT_EQ(preview.m_state.load(), kPreviewFadeDone);
  preview.Update(20);
  EXPECT_EQ(preview.m_state.load(), kPreviewNormal);
  EXPECT_EQ(preview.m_canvas.Pixel(640, 450)[0], 0x40);  // the first photo is blue
  // Left from the first photo: the last.
  preview.OnKeyDown(37, 0, 0);
  EXPECT_EQ(preview.m_current, 2);
  preview.OnKeyDown(39, 0, 0);
  EXPECT_EQ(preview.m_current, 0);
  // A 100-pixel swipe to the left shows the next photo, to the right the previous one.
  preview.m_state = kPreviewNormal;
  preview.OnLButtonDown(POINT{700, 450}, 0);
  EXPECT_EQ(preview.m_zone, kZoneWhole);
  preview.OnLButtonUp(POINT{600, 450}, 0);
  EXPECT_EQ(preview.m_current, 1);
  preview.m_state = kPreviewNormal;
  preview.OnLButtonDown(POINT{600, 450}, 0);
  preview.OnLButtonUp(POINT{700, 450}, 0);
  EXPECT_EQ(preview.m_current, 0);
  // A move between click and swipe does nothing; a click on the photo closes.
  preview.m_state = kPreviewNormal;
  preview.OnLButtonDown(POINT{640, 450}, 0);
  preview.OnLButtonUp(POINT{680, 450}, 0);
  EXPECT_EQ(preview.m_current, 0);
  EXPECT_EQ(preview.m_visible.load(), 1);
  preview.OnLButtonDown(POINT{640, 450}, 0);
  preview.OnLButtonUp(POINT{643, 452}, 0);
  EXPECT_EQ(preview.m_visible.load(), 0);
}

TEST_F(PreviewTest, OnePhotoHasNoSideZonesAndBadPhotosAreNotShown) {
  const std::u16string only = WritePicture(d, u"only.png", 640, 480, 0xFF808080u);
  preview.AddPhoto(only);
  OpenOn(only);
  // The same points near the edges would fall into the side bands if there were a second photo to
  // step to.
  EXPECT_EQ(preview.ZoneFromPoint(POINT{5, 450}), kZoneWhole);
  EXPECT_EQ(preview.ZoneFromPoint(POINT{1275, 450}), kZoneWhole);
  EXPECT_EQ(preview.ZoneFromPoint(POINT{1285, 450}), kZoneOutside);
  preview.OnKeyDown(39, 0, 0);
  EXPECT_EQ(preview.m_current, 0);
  EXPECT_EQ(preview.m_state.load(), kPreviewNormal);
  // Stepping to a photo that cannot be decoded keeps the current one.
  const std::u16string broken = d / u"broken.jpg";
  { std::FILE* f = std::fopen(platform::ToUtf8(broken).c_str(), "wb"); std::fputs("no jpeg", f); std::fclose(f); }
  preview.AddPhoto(broken);
  // A failed step leaves both the index and the loaded picture alone. SelectPhoto further down
  // differs: when it fails, no picture remains and the width is 0.
  EXPECT_EQ(preview.ShowNeighbour(1), 0);
  EXPECT_EQ(preview.m_current, 0);
  EXPECT_EQ(preview.m_pictureWidth, 640);
  // A pipe named like a photo is not opened (opening it would block).
  const std::u16string pipe = d / u"pipe.jpg";
  ASSERT_EQ(::mkfifo(platform::ToUtf8(pipe).c_str(), 0644), 0);
  preview.AddPhoto(pipe);
  EXPECT_EQ(preview.SelectPhoto(pipe), 0);
  EXPECT_EQ(preview.m_pictureWidth, 0);
  // Without a picture left clicks do nothing; a right click closes.
  preview.OnLButtonDown(POINT{640, 450}, 0);
  preview.OnLButtonUp(POINT{640, 450}, 0);
  EXPECT_EQ(preview.m_visible.load(), 1);
  preview.OnRButtonDown(POINT{640, 450}, 0);
  EXPECT_EQ(preview.m_visible.load(), 0);
  // Long paths are cut visibly.
  preview.ClearPhotos();
  preview.AddPhoto(u"/" + std::u16string(2000, u'a'));
  // The 2001 characters are cut to 1023, and the last two of those, at 1021 and 1022, are the
  // dots.
  EXPECT_EQ(preview.m_photos[0].size(), 1023u);
  EXPECT_EQ(preview.m_photos[0].substr(1021), u"..");
}

TEST_F(PreviewTest, DraggingAZoomedPhotoPans) {
  const std::u16string big = WritePicture(d, u"big.png", 2000, 1500, 0xFF202020u);
  preview.AddPhoto(big);
  OpenOn(big);
  // The height decides the fit: 900 / 1500 = 0.6 is less than 1280 / 2000 = 0.64. Two steps in
  // then reach 1.0, where the photo is larger than the view and can be panned.
  EXPECT_DOUBLE_EQ(preview.m_zoom, 0.6);
  preview.ZoomStep(1, POINT{1000, 750});
  preview.ZoomStep(1, POINT{1000, 750});
  EXPECT_DOUBLE_EQ(preview.m_zoom, 1.0);
  preview.Update(2);
  EXPECT_EQ(preview.ZoneFromPoint(POINT{640, 450}), kZonePan);
  const RECT before = preview.m_visiblePart;
  preview.OnLButtonDown(POINT{640, 450}, 0);
  EXPECT_EQ(preview.m_dragging, 1);
  preview.OnMouseMove(POINT{540, 400}, 0);
  // The visible part moves against the pointer: 100 to the left and 50 up shift it 100 right and
  // 50 down, one picture pixel per screen pixel at zoom 1. Centred on the anchor it starts at 360,
  // 300, far enough from the edges not to be stopped by them.
  EXPECT_EQ(preview.m_visiblePart.left, before.left + 100);
  EXPECT_EQ(preview.m_visiblePart.top, before.top + 50);
  // A drag is no swipe.
  preview.OnLButtonUp(POINT{540, 400}, 0);
  EXPECT_EQ(preview.m_current, 0);
  EXPECT_EQ(preview.m_dragging, 0);
}

}  // namespace
