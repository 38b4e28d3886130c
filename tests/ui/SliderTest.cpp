/*
 * Drives a real CSliderSprite under a recording owner sprite by calling its input handlers
 * directly, then checks the value, caption, geometry and the messages the owner received. The
 * fixture creates the owner, and tests add their slider through Make. Values pumps the posted
 * notifications and empties the record, so it returns just what was announced since the previous
 * call. Track and thumb rectangles are read after an Update has drawn the slider. The slider holds
 * an integer: the scale divides it for display and multiplies numbers that are typed or set in
 * shown units.
 */
#include "ui/controls/Slider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DialogSpriteTestSupport.h"
#include "SpriteTestSupport.h"
#include "ui/controls/EditSprite.h"
#include "ui/dialogs/MessageDlg.h"
#include "ui/dialogs/StringDialog.h"

namespace {

using namespace dialogtest;

// A slider 235 pixels wide has an inner track of 150 pixels.
constexpr int32_t kWidth = 235;
// The width less the value button with its two 5 pixel gaps and less both track insets: 235 - (35
// + 10) - 2 * 20 = 150. The expected steps and drag values below are derived from it.
constexpr int32_t kInner = 150;

// Reads the slider's own canvas, not a composed picture, so child buttons do not show in it. The
// fourth byte of a BGRA pixel is alpha, so shifting the word right by 24 yields alpha on a
// little-endian machine.
uint32_t PixelWordOfCanvas(const CSprite& s, int x, int y) {
  uint32_t v;
  std::memcpy(&v, s.m_canvas.Pixel(x, y), 4);
  return v;
}

class SliderTest : public DialogFixture {
 protected:
  // The base runs first because it supplies the window that the owner is created on. The "Not a
  // number" string must stay equal to the literal that TypeIntoPrompt expects in the message box.
  void SetUp() override {
    DialogFixture::SetUp();
    ASSERT_EQ(owner.Create(nullptr, window.get(), 77, RECT{100, 100, 600, 200}, 1), 1);
    window->AppendRootSprite(&owner);
    Strings()[u"sliderInputTip"] = u"From %g to %g";
    Strings()[u"sliderInputValue"] = u"Value";
    Strings()[u"sliderInputFormat"] = u"Not a number";
  }
  // Takes things down from the leaf up: the slider is a child of the owner, and both go before the
  // base dismantles its part. The owner reference must not be used after this.
  void TearDown() override {
    slider.reset();
    ownerPtr.reset();
    DialogFixture::TearDown();
  }
  // Places the slider at (10, 10) in the owner. Mouse points in the tests are relative to the
  // slider instead, which is why the track starts at x = 20 whatever the position here. The
  // closing Update draws once, so the rectangles are filled in before a test reads them.
  CSliderSprite& Make(int32_t width = kWidth) {
    slider = std::make_unique<CSliderSprite>();
    EXPECT_EQ(slider->Create(&owner, nullptr, 5, RECT{10, 10, 10 + width, 30}, 2), 1);
    owner.AddChild(slider.get());
    slider->Update(1000);
    return *slider;
  }
  // The values of the SM_VALUE_CHANGED messages since the last call.
  std::vector<int64_t> Values() {
    // Notifications are queued rather than delivered at once, so without this pump the owner's
    // record would still be empty.
    window->PumpSpriteMessages();
    std::vector<int64_t> v;
    for (const SpriteMessage& m : owner.got) {
      if (m.id != SM_VALUE_CHANGED) continue;
      EXPECT_EQ(m.sender, slider.get());
      // Compares with the scale at the time of the call, so a test has to collect its values
      // before it sets a range with another scale.
      EXPECT_EQ(m.lParam, slider->m_scale.load());
      v.push_back((int64_t)m.wParam);
    }
    owner.got.clear();
    return v;
  }
  std::u16string Text() { return slider->m_valueButton.Caption(); }
  // A wider value text ("-1500", "-0.9Ev") widens the value button; the slider grows so that
  // the track stays kInner pixels.
  void KeepInnerWidth() {
    // The inverse of the inner width formula: track, both insets, value button and its two 5 pixel
    // gaps. With the narrowest button this gives 150 + 40 + 35 + 10 = 235, which is kWidth.
    slider->SetBounds(10, 10, kInner + 2 * kSliderTrackInset + slider->ValueButtonWidth() + 10, 20);
    ASSERT_EQ(slider->InnerWidth(), kInner);
  }
  void Redraw() {
    // Marks the whole slider as stale first, so that the Update draws it again even if nothing
    // changed.
    slider->m_fullRedraw = 1;
    slider->Update(2000);
  }
  // Types |text| into the value prompt and confirms it, from inside its loop.
  void TypeIntoPrompt(std::u16string text, bool expectFormatMessage) {
    // The step has to be registered before the click at the end, because OnNotify runs the
    // prompt's modal loop and returns only once the prompt has closed. The format message opens a
    // further loop inside that one, hence the nested step.
    Step([this, text, expectFormatMessage] {
      auto* dlg = TopPopupAs<CSStringDialog>();
      ASSERT_NE(dlg, nullptr);
      auto* edit = dynamic_cast<CEditSprite*>(dlg->GetControl(kStringEditId));
      ASSERT_NE(edit, nullptr);
      edit->SetText(text.c_str());
      SendKey(platform::VK_RETURN);
      if (expectFormatMessage) {
        Step([this] {
          auto* box = TopPopupAs<CSMessageDlg>();
          ASSERT_NE(box, nullptr) << "no format message";
          EXPECT_EQ(std::u16string(box->m_text), u"Not a number");
          SendKey(platform::VK_RETURN);
        });
      }
    });
    slider->OnNotify(SpriteMessage{&slider->m_valueButton, slider.get(), SM_BUTTON_CLICKED, 0, kSliderValueId, 0});
  }

  // Made before and gone after each test's window.
  std::unique_ptr<Recorder> ownerPtr = std::make_unique<Recorder>();
  // Must be declared after ownerPtr: members are initialised in declaration order, and this one
  // binds to the object that pointer already holds.
  Recorder& owner = *ownerPtr;
  std::unique_ptr<CSliderSprite> slider;
};

// A step is the range divided by the inner track width, cut to an integer and at least 1: 100 /
// 150 gives 1, 3000 / 150 gives 20, and 10000 / 150 = 66.7 gives 66. Wheel, keys and buttons share
// that step.
TEST_F(SliderTest, DefaultsAndStepsOfWheelKeysAndButtons) {
  CSliderSprite& s = Make();
  EXPECT_EQ(s.m_minimum.load(), 0);
  EXPECT_EQ(s.m_maximum.load(), 100);
  EXPECT_EQ(s.m_value.load(), 0);
  EXPECT_EQ(Text(), u"0");
  EXPECT_EQ(s.m_trackRect.Load(), (RECT{20, 0, 20 + kInner, 20}));
  EXPECT_EQ(s.m_valueButton.Bounds(), (RECT{kWidth - 40, 0, kWidth - 5, 20}));

  struct Case {
    int32_t lo, hi, start, step;
  } cases[] = {{0, 100, 50, 1}, {-1500, 1500, 0, 20}, {0, 10000, 5000, 66}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hi);
    s.SetRange(c.lo, c.hi, c.start, 1, nullptr);
    KeepInnerWidth();
    EXPECT_EQ(s.Step(), c.step);
    s.OnMouseWheel(POINT{50, 10}, -120);  // toward the user: up
    EXPECT_EQ(s.m_value.load(), c.start + c.step);
    s.OnMouseWheel(POINT{50, 10}, 120);
    s.OnKeyDown(37, 1, 0);
    EXPECT_EQ(s.m_value.load(), c.start - c.step);
    s.OnKeyDown(39, 1, 0);
    s.OnKeyDown(65, 1, 0);  // other keys do nothing
    s.OnNotify(SpriteMessage{&s.m_plusButton, &s, SM_BUTTON_CLICKED, 0, kSliderPlusId, 0});
    s.OnNotify(SpriteMessage{&s.m_minusButton, &s, SM_BUTTON_CLICKED, 0, kSliderMinusId, 0});
    s.OnNotify(SpriteMessage{&s.m_minusButton, &s, SM_BUTTON_CLICKED, 0, kSliderMinusId, 0});
    EXPECT_EQ(s.m_value.load(), c.start - c.step);
    const int64_t a = c.start + c.step, b = c.start, d = c.start - c.step;
    // One message per step in the order of the input, and none for key 65. For the second range
    // the list is 20, 0, -20, 0, 20, 0, -20.
    EXPECT_EQ(Values(), (std::vector<int64_t>{a, b, d, b, b + c.step, b, d}));
  }
  // Steps stop at the ends.
  s.SetRange(0, 100, 100, 1, nullptr);
  s.OnMouseWheel(POINT{50, 10}, -120);
  EXPECT_EQ(s.m_value.load(), 100);
}

// Covers the three ways a drag can go: release, lost capture, and a press beside the thumb. While
// dragging, value and caption change at once but the owner hears nothing until the drag ends, so
// costly work in a listener runs once.
TEST_F(SliderTest, ADragPostsOneMessageAtTheReleaseWhileTheTextFollows) {
  CSliderSprite& s = Make();
  const RECT thumb = s.m_thumbRect.Load();
  EXPECT_EQ(thumb, (RECT{20, 3, 20 + s.m_thumbPicture.width, 17}));
  const POINT grab{thumb.left + 3, 10};
  s.OnMouseMove(grab, 0);
  s.OnLButtonDown(grab, platform::MK_LBUTTON);
  ASSERT_EQ(s.m_dragging.load(), 1);
  s.OnMouseMove(POINT{grab.x + 30, 10}, platform::MK_LBUTTON);
  EXPECT_EQ(s.m_value.load(), 20);  // 30 of 150 pixels
  EXPECT_EQ(Text(), u"20");
  s.OnMouseMove(POINT{grab.x + 60, 12}, platform::MK_LBUTTON);
  EXPECT_EQ(Text(), u"40");
  EXPECT_TRUE(Values().empty());
  // A pointer movement by the inner width is the whole range.
  s.OnLButtonUp(POINT{grab.x + kInner, 10}, 0);
  EXPECT_EQ(s.m_value.load(), 100);
  EXPECT_EQ(s.m_dragging.load(), 0);
  EXPECT_EQ(Values(), (std::vector<int64_t>{100}));
  Redraw();
  // The thumb moved by the inner width less its own width.
  EXPECT_EQ(s.m_thumbRect.Load().left, 20 + kInner - s.m_thumbPicture.width);

  // A lost capture ends the drag with the value reached, announced once.
  s.SetRange(-10, 10, 0, 10, u"Ev");
  KeepInnerWidth();
  Redraw();
  const RECT t2 = s.m_thumbRect.Load();
  s.OnLButtonDown(POINT{t2.left + 2, 10}, platform::MK_LBUTTON);
  s.OnMouseMove(POINT{t2.left + 2 - 45, 10}, platform::MK_LBUTTON);
  // 45 of 150 pixels to the left over a range of 20 is -6, which scale 10 shows as -0.6.
  EXPECT_EQ(s.m_value.load(), -6);
  EXPECT_EQ(Text(), u"-0.6Ev");
  s.OnCaptureLost();
  EXPECT_EQ(s.m_dragging.load(), 0);
  EXPECT_EQ(Values(), (std::vector<int64_t>{-6}));

  // A press on the track away from the thumb puts the thumb's centre under the pointer.
  s.SetRange(0, 100, 0, 1, u"");
  KeepInnerWidth();
  Redraw();
  const int32_t span = kInner - s.m_thumbPicture.width;
  // With a 14 pixel thumb the span is 136 and the press lands at 20 + 7 + 68 = 95. Centring puts
  // the thumb's left edge 68 pixels along the span, which is half the range.
  s.OnLButtonDown(POINT{20 + s.m_thumbPicture.width / 2 + span / 2, 10}, platform::MK_LBUTTON);
  EXPECT_EQ(s.m_value.load(), 50);
  // Unlike a drag, the jump is announced on the press, before any release.
  EXPECT_EQ(Values(), (std::vector<int64_t>{50}));
}

// Typed numbers are in shown units: 1/4 at scale 100 becomes 25 and 0.5 at scale 10 becomes 5.
// Results outside the range are clamped, so 5000 becomes 100 and -3 becomes 0. Text that is no
// number brings up the message; empty text leaves the value alone without one.
TEST_F(SliderTest, TypedValues) {
  struct Case {
    std::u16string text;
    int32_t scale, expected;
    bool formatMessage;
  } cases[] = {
      {u"1/4", 100, 25, false}, {u"5000", 1, 100, false}, {u"-3", 1, 0, false},
      {u"0.5", 10, 5, false},   {u"abc", 1, 7, true},     {u"", 1, 7, false},
  };
  CSliderSprite& s = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.text));
    s.SetRange(0, 100, 7, c.scale, nullptr);
    Values();
    TypeIntoPrompt(c.text, c.formatMessage);
    EXPECT_EQ(s.m_value.load(), c.expected);
    // 7 is the starting value, so an expected 7 means the input was rejected and must not be
    // announced.
    EXPECT_EQ(Values().size(), c.expected != 7 ? 1u : 0u);
  }
}

TEST_F(SliderTest, TextAndWindowText) {
  CSliderSprite& s = Make();
  // The order of the cases matters: the third passes a null unit and still shows "Ev", because
  // null keeps the unit set before it. An empty string clears the unit, as the range set after the
  // loop relies on. A unit that is too long is cut and ends in two dots.
  struct Case {
    int32_t lo, hi, value, scale;
    const char16_t* unit;
    std::u16string text;
  } cases[] = {{0, 100, 50, 1, u"%", u"50%"},
               {-10, 10, 5, 10, u"Ev", u"0.5Ev"},
               {-10, 10, -10, 10, nullptr, u"-1Ev"},
               {-1500, 1500, 1500, 1, u"K", u"1500K"},
               {0, 100, 3, 1, u"toolongunit", u"3toolo.."}};
  for (const Case& c : cases) {
    s.SetRange(c.lo, c.hi, c.value, c.scale, c.unit);
    EXPECT_EQ(Text(), c.text);
  }
  EXPECT_TRUE(Values().empty());  // configuring posts nothing

  s.SetRange(0, 100, 40, 1, u"");
  char16_t buffer[16];
  // The result counts the characters without the terminator.
  EXPECT_EQ(s.GetWindowText(buffer, 16), 2);
  EXPECT_EQ(std::u16string(buffer), u"40");
  // The current value again still announces it; SetPosition without notify stays silent.
  s.SetWindowText(u"40");
  EXPECT_EQ(Values(), (std::vector<int64_t>{40}));
  s.m_fullRedraw = 0;
  s.SetPosition(40, 0);
  // Setting the value it already has must not cause a redraw.
  EXPECT_EQ(s.m_fullRedraw.load(), 0);
  s.SetPosition(41, 0);
  EXPECT_EQ(s.m_value.load(), 41);
  EXPECT_TRUE(Values().empty());
  s.SetWindowText(u"900");
  s.SetPosition(-2.5, 1);  // shown units, half away from zero, clamped
  // 900 is clamped to 100. -2.5 rounds to -3 and is then clamped to 0.
  EXPECT_EQ(Values(), (std::vector<int64_t>{100, 0}));
  s.SetRange(-10, 10, 0, 10, nullptr);
  s.SetPosition(-0.25, 0);
  // The scale is applied before rounding: -0.25 * 10 = -2.5, which goes to -3 rather than -2.
  EXPECT_EQ(s.m_value.load(), -3);
}

// Compares pixels drawn before and after input is switched off, then sends each kind of input and
// expects no change of state and no message.
TEST_F(SliderTest, DisabledSliderIgnoresInputAndDrawsHalfWithoutThumb) {
  CSliderSprite& s = Make();
  s.SetRange(0, 100, 50, 1, nullptr);
  Redraw();
  const RECT thumb = s.m_thumbRect.Load();
  const int32_t cx = (thumb.left + thumb.right) / 2;
  // x = 5 lies left of the inner track, which starts at 20, so the thumb cannot cover this sample.
  const uint32_t trackAlpha = PixelWordOfCanvas(s, 5, 10) >> 24;
  // With a faint track the halving check below, which allows a difference of 2, would prove
  // little.
  ASSERT_GT(trackAlpha, 100u);
  const uint32_t thumbPixel = PixelWordOfCanvas(s, cx, 10);

  s.m_acceptsInput = 0;
  Redraw();
  EXPECT_NEAR((double)(PixelWordOfCanvas(s, 5, 10) >> 24), trackAlpha / 2.0, 2.0);
  EXPECT_NE(PixelWordOfCanvas(s, cx, 10), thumbPixel) << "no thumb";
  // The rectangle is kept although the thumb is not drawn, so the press below does land where the
  // thumb was.
  EXPECT_EQ(s.m_thumbRect.Load(), thumb);
  s.OnMouseWheel(POINT{50, 10}, -120);
  s.OnKeyDown(39, 1, 0);
  s.OnLButtonDown(POINT{thumb.left + 2, 10}, platform::MK_LBUTTON);
  s.OnMouseMove(POINT{thumb.left + 40, 10}, platform::MK_LBUTTON);
  s.OnNotify(SpriteMessage{&s.m_plusButton, &s, SM_BUTTON_CLICKED, 0, kSliderPlusId, 0});
  EXPECT_EQ(s.m_value.load(), 50);
  EXPECT_EQ(s.m_dragging.load(), 0);
  EXPECT_EQ(s.m_hovered.load(), 0);
  EXPECT_TRUE(Values().empty());
}

// The button is sized for the range, not for the current value, so the track does not change
// length while the value moves.
TEST_F(SliderTest, TheValueButtonWidensToTheWidestTextOfItsRange) {
  CSliderSprite& s = Make(270);
  const auto textWidth = [](const char16_t* text) {
    ImageBGRA8 img;
    GetSkinRenderer().RenderTextLocked(text, &img);
    const int32_t w = img.width;
    img.Free();
    return w;
  };
  // The widest text need not belong to an end of the range: at scale 10 the ends of -40..40 read
  // "-4Ev" and "4Ev", while -39 reads "-3.9Ev". The last case also shows that the button shrinks
  // again.
  struct Case {
    int32_t lo, hi, value, scale;
    const char16_t* unit;
    const char16_t* widest;
  } cases[] = {{2000, 12000, 5600, 1, u"K", u"12000K"}, {-40, 40, 7, 10, u"Ev", u"-3.9Ev"}, {0, 10, 5, 1, u"", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hi);
    s.SetRange(c.lo, c.hi, c.value, c.scale, c.unit);
    const int32_t button = s.m_valueButton.Width();
    if (c.widest) EXPECT_GE(button, textWidth(c.widest) + 10) << "the widest text fits with its margins";
    else EXPECT_EQ(button, 35) << "never narrower than 35";
    // The track gives up what the button takes; the gaps stay.
    const RECT b = s.m_valueButton.Bounds();
    EXPECT_EQ(b.right, 270 - 5);
    EXPECT_EQ(s.m_plusButton.Bounds().right, b.left - 5);
    Redraw();
    EXPECT_EQ(s.m_trackRect.Load().right, b.left - 5 - kSliderTrackInset);
    // At the minimum of 35 this is 270 - 45 - 40 = 185, matching a track from 20 to 205.
    EXPECT_EQ(s.InnerWidth(), 270 - (button + 10) - 2 * kSliderTrackInset);
  }
}

// Three sliders of equal width: two with the same left and right edges, one beside them. A range
// set on one has to widen the button of the other in its column without that one being touched.
TEST_F(SliderTest, SlidersStackedInOneColumnShareTheWidestValueButton) {
  CSliderSprite& wide = Make(270);
  CSliderSprite below, beside;
  ASSERT_EQ(below.Create(&owner, nullptr, 6, RECT{10, 40, 280, 60}, 2), 1);
  ASSERT_EQ(beside.Create(&owner, nullptr, 7, RECT{300, 10, 570, 30}, 2), 1);
  owner.AddChild(&below);
  owner.AddChild(&beside);
  below.SetRange(0, 10, 5, 1, u"");
  beside.SetRange(0, 10, 5, 1, u"");
  EXPECT_EQ(below.ValueButtonWidth(), 35);
  wide.SetRange(-4000, 4000, 0, 1, u"K");
  const int32_t need = wide.ValueButtonWidth();
  EXPECT_GT(need, 35);
  EXPECT_EQ(below.ValueButtonWidth(), need) << "the column's tracks end together";
  EXPECT_EQ(below.m_valueButton.Bounds().left, wide.m_valueButton.Bounds().left);
  EXPECT_EQ(beside.ValueButtonWidth(), 35) << "another column keeps its own width";
  // A narrower range set later keeps the column's width.
  below.SetRange(0, 5, 1, 1, u"");
  EXPECT_EQ(below.ValueButtonWidth(), need);
  // These two live on the stack while the owner lives until TearDown, so they leave its child list
  // before they go out of scope.
  owner.RemoveChild(&below);
  owner.RemoveChild(&beside);
}

// An empty range must not lead to a division by zero: the thumb rests at the track's start and the
// step is still 1. A scale of 0 is replaced by 1 for the same reason.
TEST_F(SliderTest, EmptyRangeKeepsTheThumbLeftAndTooNarrowFails) {
  CSliderSprite& s = Make();
  s.SetRange(30, 30, 30, 0, nullptr);
  EXPECT_EQ(s.m_scale.load(), 1);
  Redraw();
  EXPECT_EQ(s.m_thumbRect.Load().left, 20);
  EXPECT_EQ(s.Step(), 1);

  CSliderSprite narrow;
  // The narrowest slider holds the fixed parts, 35 + 10 + 2 * 20 = 85, and a 14 pixel thumb. At 98
  // pixels Create refuses; at 99 the thumb just fills the track.
  EXPECT_EQ(narrow.Create(&owner, nullptr, 6, RECT{0, 0, 85 + 14 - 1, 20}, 2), 0);
  CSliderSprite fits;
  ASSERT_EQ(fits.Create(&owner, nullptr, 7, RECT{0, 0, 85 + 14, 20}, 2), 1);
  EXPECT_EQ(fits.m_thumbPicture.width, 14);
}

// Checks that a trackbar line in a dialog template produces a slider once the factory is
// installed, and that a slider which fails to create makes the whole dialog fail.
TEST_F(SliderTest, TrackbarTemplatesMakeSlidersAndTheShippedTemplatesStillLoad) {
  WriteTemplate(310,
                "310 \"t\" 200 60\n"
                "msctls_trackbar32 20 \"\" 7 7 180 14\n"
                "Button 1 \"OK\" 7 30 50 14\n");
  WriteTemplate(311, "311 \"t\" 200 60\nmsctls_trackbar32 20 \"\" 7 7 40 14\n");
  // The factory setting outlives this test, so the previous one is kept and put back at the end.
  const DialogControlFactory old = InstallSliderFactory();
  {
    CDialogSprite dlg;
    RECT r{};
    ASSERT_EQ(dlg.Create(310, &r), 1);
    auto* s = dynamic_cast<CSliderSprite*>(dlg.GetControl(20));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Parent(), &dlg);
    EXPECT_EQ(s->Bounds(), dlg.TemplateControls()[0].rect);
    // Data exchange goes through the window text.
    int32_t member = 64;
    dlg.BindControl(20, &member);
    // 0 copies the bound member into the control, 1 copies the control back into the member. The
    // wheel step in between turns 64 into 65.
    ASSERT_EQ(dlg.UpdateData(0), 1);
    EXPECT_EQ(s->m_value.load(), 64);
    EXPECT_EQ(std::u16string(s->m_valueButton.Caption()), u"64");
    s->OnMouseWheel(POINT{30, 10}, -120);
    ASSERT_EQ(dlg.UpdateData(1), 1);
    EXPECT_EQ(member, 65);
  }
  {
    CDialogSprite dlg;
    RECT r{};
    EXPECT_EQ(dlg.Create(311, &r), 0) << "a trackbar too narrow for its parts";
  }
  // The file name is the template id, so a file here whose name does not begin with a number makes
  // std::stoi throw and fails the test.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(QV_SOURCE_DIR) / "resources/basic/dialogs")) {
    SCOPED_TRACE(e.path().string());
    CDialogSprite dlg;
    RECT r{};
    EXPECT_EQ(dlg.Create(std::stoi(e.path().stem().string()), &r), 1);
  }
  SetDialogControlFactory(kTemplateTrackbar, old);
}

}  // namespace
