/*
 * Shows pictures of known size in a picture view and compares zoom, visible region and drawn
 * rectangle with values worked out by hand. Visible regions are in picture pixels; pointer
 * positions and drawn rectangles are in the view's own coordinates, where the picture area starts
 * at (4, 35). Messages to the owner wait in the window's queue until Notes pumps it, so the tests
 * call Notes both to check them and to discard those of earlier steps. The drawn rectangles are
 * read after a frame.
 */
#include "ui/controls/PicView.h"

#include <gtest/gtest.h>

#include <memory>

#include "DialogSpriteTestSupport.h"
#include "SpriteTestSupport.h"

namespace {

using namespace dialogtest;

// A view of 808 x 639 has a picture area of 800 x 600.
constexpr RECT kViewRect{10, 10, 818, 649};

class PicViewTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    ASSERT_EQ(owner.Create(nullptr, window.get(), 77, RECT{0, 0, 1000, 700}, 1), 1);
    window->AppendRootSprite(&owner);
    view = std::make_unique<CSPicView>();
    ASSERT_EQ(view->Create(&owner, nullptr, 8, kViewRect, 2), 1);
    owner.AddChild(view.get());
  }
  void TearDown() override {
    // The owner holds a plain pointer to the view as its child, and the view was created with that
    // owner, so the two go together before the fixture closes its window.
    view.reset();
    ownerPtr.reset();
    DialogFixture::TearDown();
  }
  // A picture whose pixel (x, y) has blue x % 256 and green y % 256.
  static void Fill(ImageBGRA8& img, int32_t w, int32_t h) {
    ASSERT_EQ(img.Create(w, h), 1);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* p = img.Pixel(x, y);
        // The cast keeps the low 8 bits: column 300 is stored as 44.
        p[0] = (uint8_t)x;
        p[1] = (uint8_t)y;
        p[2] = 128;
        p[3] = 255;
      }
  }
  void Frame() { view->Update(1000 + ++frames); }
  // wParams of the SM_PICVIEW_NOTIFY messages (with their lParams) since the last call.
  std::vector<std::pair<uint64_t, int64_t>> Notes() {
    window->PumpSpriteMessages();
    std::vector<std::pair<uint64_t, int64_t>> v;
    for (const SpriteMessage& m : owner.got)
      if (m.id == SM_PICVIEW_NOTIFY) v.emplace_back(m.wParam, m.lParam);
    // Clears the other messages as well, so the next call counts from zero.
    owner.got.clear();
    return v;
  }
  void Menu(int command) {
    // Acts as if the entry had been picked, without opening the menu.
    view->OnNotify(SpriteMessage{&view->m_zoomMenu, view.get(), SM_MENU_COMMAND, 0, (uint64_t)command, 0});
  }

  std::unique_ptr<Recorder> ownerPtr = std::make_unique<Recorder>();
  Recorder& owner = *ownerPtr;
  std::unique_ptr<CSPicView> view;
  uint32_t frames = 0;
};

TEST_F(PicViewTest, BestFitZoomStepsAndTheMenu) {
  ImageBGRA8 pic;
  Fill(pic, 4000, 3000);
  view->SetImage(&pic, u"photo.jpg");
  EXPECT_EQ(view->PictureArea(), (RECT{4, 35, 804, 635}));
  // 800 / 4000 and 600 / 3000 both give 0.2, so the picture fills the area exactly.
  EXPECT_DOUBLE_EQ(view->Zoom(), 0.2);
  EXPECT_EQ(view->ZoomLabelText(), u"20%");
  EXPECT_EQ(view->VisibleRegion(), (RECT{0, 0, 4000, 3000}));
  EXPECT_EQ(Notes().size(), 1u);
  Frame();
  EXPECT_EQ(view->DisplayRect(), (RECT{4, 35, 804, 635}));
  EXPECT_EQ(view->NavigatorRect(), RECT{});

  // A step goes to the next larger or smaller factor, such as 0.2 to 0.25. Past the ends nothing
  // changes: 20 and 25 stay when stepping in, 0.1 when stepping out, while 0.05 and 25 return to
  // the range from outside.
  struct Step {
    double from;
    int in;
    double to;
  } steps[] = {{0.2, 1, 0.25},          {0.66666666666, 1, 1}, {10, 1, 20},  {20, 1, 20},   {25, 1, 25},
               {0.1, 0, 0.1},           {0.05, 1, 0.1},        {25, 0, 20},  {1, 0, 0.66666666666},
               {0.333333333, 0, 0.25}};
  for (const Step& s : steps) {
    view->m_zoom = s.from;
    view->ZoomStep(s.in, POINT{2000, 1500});
    EXPECT_DOUBLE_EQ(view->Zoom(), s.to) << s.from << (s.in ? " in" : " out");
  }
  // Returns to 0.2 and empties the queue, so the counts below start afresh.
  view->BestFit();
  Frame();
  Notes();
  // "100%" keeps the centre.
  Menu(5);
  EXPECT_DOUBLE_EQ(view->Zoom(), 1);
  // The centre is (2000, 1500); half of 800 x 600 on each side gives these edges.
  EXPECT_EQ(view->VisibleRegion(), (RECT{1600, 1200, 2400, 1800}));
  EXPECT_EQ(Notes().size(), 1u);
  Menu(5);  // the same factor again changes nothing
  EXPECT_TRUE(Notes().empty());
  Menu(6);
  EXPECT_EQ(view->ZoomLabelText(), u"67%");
  Menu(1);
  EXPECT_DOUBLE_EQ(view->Zoom(), 0.2);

  // The tool bar: four buttons, a gap before real size, clicks forwarded with the bar's id.
  ASSERT_EQ(view->m_toolBar.m_buttons.size(), 4u);
  // Four buttons of 30 and a gap of 10. The third therefore starts at 2 * 30 + 10 = 70.
  EXPECT_EQ(view->m_toolBar.GetExtent(), 130);
  EXPECT_EQ(view->m_toolBar.Bounds(), (RECT{4, 4, 134, 34}));
  EXPECT_EQ(view->m_toolBar.m_buttons[2].button->Bounds(), (RECT{70, 0, 100, 30}));
  CSButton* realSize = view->m_toolBar.m_buttons[2].button;
  EXPECT_EQ(realSize->m_id, 4);
  realSize->Click();
  // The click passes from the button to the bar and from there to the view, one pump for each hop.
  window->PumpSpriteMessages();
  window->PumpSpriteMessages();
  EXPECT_DOUBLE_EQ(view->Zoom(), 1);
  // Unlike the menu's 100%, the button shows the top left corner and not the centre.
  EXPECT_EQ(view->VisibleRegion(), (RECT{0, 0, 800, 600}));
  // The view works on the caller's picture, so it must let go before the pixels are freed.
  view->SetImage(nullptr, nullptr);
  EXPECT_FALSE(view->HasPicture());
  pic.Free();
}

TEST_F(PicViewTest, SmallPicturesStayAtRealSizeCentredWithoutPanOrNavigator) {
  ImageBGRA8 pic;
  Fill(pic, 100, 100);
  view->SetImage(&pic, nullptr);
  EXPECT_DOUBLE_EQ(view->Zoom(), 1);
  EXPECT_EQ(view->ZoomLabelText(), u"100%");
  Frame();
  // Centred: 4 + (800 - 100) / 2 = 354 and 35 + (600 - 100) / 2 = 285.
  EXPECT_EQ(view->DisplayRect(), (RECT{354, 285, 454, 385}));
  EXPECT_EQ(view->NavigatorRect(), RECT{});
  // Pixel (10, 20) of the picture is drawn 1:1.
  const uint8_t* p = view->m_canvas.Pixel(354 + 10, 285 + 20);
  EXPECT_EQ(p[0], 10);
  EXPECT_EQ(p[1], 20);
  // The press is on the picture, but all of it is visible and there is nothing to pan.
  view->OnLButtonDown(POINT{400, 330}, 0);
  EXPECT_EQ(view->m_panning.load(), 0);
  view->OnLButtonUp(POINT{400, 330}, 0);
  EXPECT_EQ(Notes().size(), 1u);  // the best fit only
  pic.Free();
}

TEST_F(PicViewTest, NavigatorClicksAndPans) {
  ImageBGRA8 pic;
  Fill(pic, 4000, 3000);
  view->SetImage(&pic, nullptr);
  view->m_clickNotify = 1;
  Frame();
  Menu(5);  // 100 %: 800 x 600 of the picture, less than half of it
  Frame();
  const RECT nav = view->NavigatorRect();
  // 150 wide, and 150 * 3000 / 4000 = 112.5 cut to 112 high, one pixel inside the top right corner
  // of the picture area.
  EXPECT_EQ(nav, (RECT{804 - 1 - 150, 36, 803, 36 + 112}));
  Notes();
  // A click on the navigator's middle centres the view on the picture's middle.
  view->ScrollTo(0, 0);
  Frame();
  view->OnLButtonDown(POINT{nav.left + 75, nav.top + 56}, 0);
  EXPECT_EQ(view->VisibleRegion(), (RECT{1600, 1200, 2400, 1800}));
  view->OnLButtonUp(POINT{nav.left + 75, nav.top + 56}, 0);
  Frame();
  Notes();

  // A click within 4 pixels reports the picture pixel; a longer drag pans and reports its end.
  view->OnLButtonDown(POINT{104, 135}, 0);
  EXPECT_EQ(view->m_panning.load(), 1);
  view->OnLButtonUp(POINT{108, 131}, 0);
  auto notes = Notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].first, 1u);
  // The release point counts: (108, 131) is (104, 96) inside the area, added to the region's
  // corner (1600, 1200), with y in the upper half.
  EXPECT_EQ(notes[0].second, (1200 + 96) * 65536 + 1600 + 104);
  view->OnLButtonDown(POINT{300, 300}, 0);
  view->OnMouseMove(POINT{250, 290}, 0);
  // The picture follows the pointer: 50 to the left and 10 up move the region 50 right and 10
  // down.
  EXPECT_EQ(view->VisibleRegion().left, 1650);
  EXPECT_EQ(view->VisibleRegion().top, 1210);
  view->OnLButtonUp(POINT{250, 290}, 0);
  notes = Notes();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.back().first, 10u);
  EXPECT_EQ(view->m_panning.load(), 0);
  pic.Free();
}

TEST_F(PicViewTest, TinyZoomsPostNothingAndTheOwnerMayResizeThePicture) {
  ImageBGRA8 wide;
  Fill(wide, 12000, 100);
  view->SetImage(&wide, nullptr);
  // 800 / 12000 is about 0.067.
  EXPECT_LT(view->Zoom(), 0.1);
  EXPECT_TRUE(Notes().empty());
  wide.Free();

  ImageBGRA16 pic;
  ASSERT_EQ(pic.Create(2000, 1000), 1);
  std::fill(pic.Pixels(), pic.Pixels() + (size_t)pic.pixelCount * 4, (uint16_t)30000);
  view->SetImage16(&pic, u"16 bit");
  // The smaller of 800 / 2000 and 600 / 1000 wins. The picture is then 400 high, which leaves 100
  // above and below.
  EXPECT_DOUBLE_EQ(view->Zoom(), 0.4);
  Frame();
  EXPECT_EQ(view->DisplayRect(), (RECT{4, 135, 804, 535}));
  // The owner makes its buffer smaller under the same pointer.
  view->m_zoom = 1;
  // Scrolls far to the right, to a place that a picture of 600 columns no longer has.
  view->ScrollTo(1500, 600);
  Frame();
  ASSERT_EQ(pic.Create(600, 500), 1);
  // Create tells the view nothing, so the redraw is asked for by hand.
  view->m_fullRedraw = 1;
  Frame();
  EXPECT_EQ(view->VisibleRegion(), (RECT{0, 0, 600, 500}));
  window->PumpSpriteMessages();  // the view's own redraw request
  Frame();
  // The region is right after one frame, the drawn place only after the requested redraw: 4 + (800
  // - 600) / 2 = 104, 35 + (600 - 500) / 2 = 85.
  EXPECT_EQ(view->DisplayRect(), (RECT{104, 85, 704, 585}));
  pic.Free();
}

}  // namespace
