/*
 * Drives message boxes through the blocking ShowMessage, or builds a CSMessageDlg directly and
 * calls its handlers without showing it. For a shown box, an action is handed to Step first; it
 * runs while the box is the top popup and supplies the input that lets ShowMessage return. The
 * direct tests look at layout, text and drawing. The last fixture repeats one answer on a real X11
 * window, with an outside tool making the click.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "DialogSpriteTestSupport.h"
#include "ui/controls/CheckBox.h"
#include "ui/dialogs/MessageDlg.h"
#include "ui/controls/StaticText.h"

namespace {

using namespace dialogtest;

class MessageDlgTest : public DialogFixture {};

// What a step does to the box; "then close" ones check that the first action changed nothing.
enum class Act { Ok, Yes, No, Cancel, Close, Enter, Escape, KeyY, KeyN, KeyYThenClose, EnterThenClose, EscapeThenClose };

TEST_F(MessageDlgTest, EveryAnswerOfEveryButtonKind) {
  struct Case {
    int kind;
    Act act;
    // What ShowMessage returns: 1 for OK, 2 for Cancel, 6 for Yes, 7 for No. The close button
    // gives 7 on a Yes/No box, which has no Cancel, and 2 on the other kinds.
    int expected;
  } cases[] = {
      {kMessageOk, Act::Ok, 1},           {kMessageOk, Act::Enter, 1},
      {kMessageOk, Act::Close, 2},        {kMessageOk, Act::EscapeThenClose, 2},
      {kMessageOk, Act::KeyYThenClose, 2},
      {kMessageYesNo, Act::Yes, 6},       {kMessageYesNo, Act::No, 7},
      {kMessageYesNo, Act::Close, 7},     {kMessageYesNo, Act::KeyY, 6},
      {kMessageYesNo, Act::KeyN, 7},      {kMessageYesNo, Act::EnterThenClose, 7},
      {kMessageYesNo, Act::EscapeThenClose, 7},
      {kMessageYesNoCancel, Act::Yes, 6}, {kMessageYesNoCancel, Act::No, 7},
      {kMessageYesNoCancel, Act::Cancel, 2}, {kMessageYesNoCancel, Act::Close, 2},
      {kMessageYesNoCancel, Act::KeyYThenClose, 2},
      {9, Act::Close, 2},  // no buttons: only the close button ends it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " act " << (int)c.act);
    // Has to come before ShowMessage, which does not return until the box is answered; the box
    // looked up inside does not exist yet at this point.
    Step([&] {
      auto* box = TopPopupAs<CSMessageDlg>();
      ASSERT_NE(box, nullptr);
      const auto click = [&](int32_t id) { SendClick(CentreOf(box->GetControl(id))); };
      const auto thenClose = [&] {
        // 0 means not answered yet. The return value alone could not show this: if Enter wrongly
        // answered No on a Yes/No box, the result would be 7, the same as from the close button.
        EXPECT_EQ(box->m_result.load(), 0) << "the first action must do nothing";
        SendClick(CentreOf(&box->m_closeButton));
      };
      switch (c.act) {
        case Act::Ok: click(kAnswerOk); break;
        case Act::Yes: click(kAnswerYes); break;
        case Act::No: click(kAnswerNo); break;
        case Act::Cancel: click(kAnswerCancel); break;
        case Act::Close: SendClick(CentreOf(&box->m_closeButton)); break;
        case Act::Enter: SendKey(platform::VK_RETURN); break;
        case Act::Escape: SendKey(platform::VK_ESCAPE); break;
        case Act::KeyY: SendKey('Y'); break;
        case Act::KeyN: SendKey('N'); break;
        case Act::KeyYThenClose: SendKey('Y'); thenClose(); break;
        case Act::EnterThenClose: SendKey(platform::VK_RETURN); thenClose(); break;
        case Act::EscapeThenClose: SendKey(platform::VK_ESCAPE); thenClose(); break;
      }
    });
    EXPECT_EQ(ShowMessage(u"Question?", 1, c.kind), c.expected);
    // A box left open would be found as the top popup by the next case's step.
    EXPECT_EQ(window->TopPopup(), nullptr);
  }
}

TEST_F(MessageDlgTest, LowerCaseKeysAnswerAYesNoBox) {
  CSMessageDlg box;
  ASSERT_EQ(box.Create(u"Question?", 2, kMessageYesNo), 1);
  box.OnKeyDown('n', 1, 0);
  EXPECT_EQ(box.m_result.load(), kAnswerNo);
  // Back to unanswered, so that the second key starts from the same state as the first.
  box.m_result = 0;
  box.OnKeyDown('y', 1, 0);
  EXPECT_EQ(box.m_result.load(), kAnswerYes);
}

TEST_F(MessageDlgTest, ButtonsShareTheBottomStripByKind) {
  struct Case {
    int kind;
    std::vector<std::pair<int32_t, RECT>> shown;
  };
  // The box is 438 x 178 (292 x 94 dialog units and the title band).
  const int32_t W = 438, H = 178, y = H - 29;
  // Integer division: a2 = 435 / 2 = 217 and a3 = 436 / 3 = 145. Two buttons span 1 to 218 and 219
  // to 436. Of three, the first two are 144 wide (1 to 145, 146 to 290) and Cancel runs from 291
  // to W - 1 = 437, taking up the remainder.
  const int32_t a2 = (W - 3) / 2, a3 = (W - 2) / 3;
  const Case cases[] = {
      {kMessageOk, {{kAnswerOk, RECT{1, y, W - 1, y + 28}}}},
      {kMessageYesNo, {{kAnswerYes, RECT{1, y, 1 + a2, y + 28}}, {kAnswerNo, RECT{a2 + 2, y, 2 * a2 + 2, y + 28}}}},
      {kMessageYesNoCancel,
       {{kAnswerYes, RECT{1, y, a3, y + 28}},
        {kAnswerNo, RECT{a3 + 1, y, 2 * a3, y + 28}},
        {kAnswerCancel, RECT{2 * a3 + 1, y, W - 1, y + 28}}}},
      {3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    CSMessageDlg box;
    ASSERT_EQ(box.Create(u"Short.", 0, c.kind), 1);
    ASSERT_EQ(box.DialogWidth(), W);
    ASSERT_EQ(box.DialogHeight(), H);
    // Called by hand because the box is never shown; the button layout is checked after it.
    ASSERT_EQ(box.OnInitDialog(), 1);
    for (int32_t id : {kAnswerOk, kAnswerYes, kAnswerNo, kAnswerCancel}) {
      const auto it = std::find_if(c.shown.begin(), c.shown.end(), [&](const auto& p) { return p.first == id; });
      // All four buttons exist in every kind of box; the kind decides only which are visible. An
      // id missing from the shown list must therefore be hidden, not absent.
      EXPECT_EQ(box.GetControl(id)->m_visible.load(), it != c.shown.end()) << id;
      if (it != c.shown.end()) {
        EXPECT_EQ(box.GetControl(id)->Bounds(), it->second) << id;
      }
    }
    auto* check = dynamic_cast<CSCheckBox*>(box.GetControl(kMessageCheckId));
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->m_visible.load());
    EXPECT_EQ(check->m_text, u"Show next time");
    // The window outlives the boxes of this loop, so the two accelerators of the Yes/No box must
    // be gone again when the Yes/No/Cancel case expects none.
    EXPECT_EQ(window->Accelerators().size(), c.kind == kMessageYesNo ? 2u : 0u);
  }
}

TEST_F(MessageDlgTest, LongTextsGrowTheBoxAndMoveEveryButtonDown) {
  std::u16string text;
  for (int i = 0; i < 40; i++) text += u"A rather long line of the message. ";
  CSMessageDlg shortBox, longBox;
  ASSERT_EQ(shortBox.Create(u"Short.", 0, kMessageYesNoCancel), 1);
  ASSERT_EQ(longBox.Create(text.c_str(), 0, kMessageYesNoCancel), 1);
  auto* label = dynamic_cast<CSStaticText*>(longBox.GetControl(kMessageTextId));
  ASSERT_NE(label, nullptr);
  // Taken between Create and OnInitDialog, while the template's sizes still hold; OnInitDialog is
  // what makes the box grow.
  const RECT labelBefore = label->Bounds(), checkBefore = longBox.GetControl(kMessageCheckId)->Bounds();
  const RECT boxBefore = longBox.Bounds();
  ASSERT_EQ(shortBox.OnInitDialog(), 1);
  ASSERT_EQ(longBox.OnInitDialog(), 1);
  // The label keeps 10 pixels of its height free of text, so the growth is whatever the text image
  // needs beyond the rest. With a label 100 high and an image 250 high, that would be 250 - 90 =
  // 160.
  const int32_t extra = label->m_textImage.height - (RectHeight(labelBefore) - 10);
  // With no growth the comparisons below would hold without anything having moved.
  ASSERT_GT(extra, 0);
  EXPECT_EQ(longBox.Bounds(), (RECT{boxBefore.left, boxBefore.top, boxBefore.right, boxBefore.bottom + extra}));
  EXPECT_EQ(longBox.DialogHeight(), shortBox.DialogHeight() + extra);
  EXPECT_EQ(RectHeight(label->Bounds()), RectHeight(labelBefore) + extra);
  EXPECT_EQ(longBox.GetControl(kMessageCheckId)->Bounds(), OffsetRect(checkBefore, 0, extra));
  // The short box serves as the reference for the buttons, since its own height does not change.
  for (int32_t id : {kAnswerYes, kAnswerNo, kAnswerCancel})
    EXPECT_EQ(longBox.GetControl(id)->Bounds(), OffsetRect(shortBox.GetControl(id)->Bounds(), 0, extra)) << id;
  // The short text leaves the box as the template made it.
  EXPECT_EQ(shortBox.DialogHeight(), 178);
}

TEST_F(MessageDlgTest, TextIsCutAndTheIconCellDrawn) {
  const std::u16string text(1500, u'w');
  CSMessageDlg box;
  ASSERT_EQ(box.Create(text.c_str(), 2, kMessageOk), 1);
  // 1021 characters and the two dots make 1023; the rest of the 1500 is dropped.
  EXPECT_EQ(std::u16string(box.m_text), std::u16string(1021, u'w') + u"..");
  EXPECT_EQ(box.m_icons.Count(), 4);
  box.m_fullRedraw = 1;
  box.Update(1000);
  // Held while the canvas is read, so that no drawing under the same lock can change the pixels in
  // between.
  std::lock_guard<std::recursive_mutex> g(box.Lock());
  // Cell 2 of the test strip (a flat colour) at (10, 40).
  EXPECT_EQ(box.m_canvas.Pixel(10, 40)[0], 0x20);
  // The cell is 64 pixels square: from (10, 40) its last pixel is (73, 103), and (74, 104) already
  // shows the frame.
  EXPECT_EQ(box.m_canvas.Pixel(73, 103)[2], 0xC0);
  EXPECT_EQ(box.m_canvas.Pixel(74, 104)[2], kFrameGrey);
}

TEST_F(MessageDlgTest, ABoxThatCannotBeMadeAnswersMinusOne) {
  // The box cannot be made without this skin picture. The failure has to come back as -1, which is
  // none of the button answers, and leave no popup behind.
  std::filesystem::remove(root / "skin" / "messagebox.png");
  EXPECT_EQ(ShowMessage(u"x", 0, kMessageOk), -1);
  EXPECT_EQ(window->TopPopup(), nullptr);
}

TEST_F(MessageDlgTest, NoBoxForAWorkerThread) {
  int answer = 0;
  std::thread worker([&] { answer = ShowMessage(u"from a worker", 0, kMessageOk); });
  // This thread only waits here and handles no window events, so the worker's call must return by
  // itself. The join also makes it sound to read answer without a lock.
  worker.join();
  EXPECT_EQ(answer, -1);
}

TEST_F(MessageDlgTest, NullTextShowsAnEmptyBox) {
  Step([&] { SendKey(platform::VK_RETURN); });
  EXPECT_EQ(ShowMessage(nullptr, 0, kMessageOk), 1);
}

}  // namespace

// --- under a real X server ------------------------------------------------------------------
// tests/smoke/message_box.sh runs this under Xvfb with QV_XDRIVE, the smoke tests' tool that
// clicks through the XTEST extension like a user.

namespace {

class MessageBoxX11 : public DialogFixture {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    // GTEST_SKIP returns from SetUp, so the base fixture is not set up and the test body does not
    // run.
    if (!std::getenv("QV_XDRIVE") || !display || !*display) GTEST_SKIP() << "needs a display and QV_XDRIVE";
    DialogFixture::SetUp();
  }
  std::unique_ptr<platform::Window> MakeBackend() override {
    // A display that has only just started may refuse the first connection.
    for (int attempt = 0; attempt < 30; ++attempt) {
      // Thirty tries with 100 ms after each failure give the display about three seconds.
      if (auto w = platform::CreateX11Window()) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A non-fatal failure, because the fatal kind cannot be used in a function that returns a
    // value.
    ADD_FAILURE() << "no X11 window";
    return nullptr;
  }
};

TEST_F(MessageBoxX11, ASyntheticClickOnYesAnswersTheBox) {
  platform::Window* pw = window->PlatformWindow();
  // Pumps events for up to about three seconds, 300 rounds of 10 ms, until the window becomes
  // active.
  for (int i = 0; i < 300 && !window->m_active.load(); i++) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(window->m_active.load(), 1);
  window->RenderFrame(1000);
  // Stays -1 if the step never gets as far as running the tool, which the check for 0 then
  // reports.
  int status = -1;
  Step([&] {
    auto* box = TopPopupAs<CSMessageDlg>();
    ASSERT_NE(box, nullptr);
    window->InvalidateAll();
    window->RenderFrame(2000);  // on screen before the user answers
    // Window coordinates are back-buffer pixels; the pointer moves in client pixels.
    const POINT yes = CentreOf(box->GetControl(kAnswerYes));
    // With a factor of 1.5 the point (200, 160) is clicked at (300, 240); the casts below drop any
    // fraction.
    const double f = window->DpiFactor();
    // The quotes keep a tool path with spaces in one piece. The arguments are the native window's
    // number, then x and y.
    const std::string cmd = std::string("'") + std::getenv("QV_XDRIVE") + "' click " +
                            std::to_string(pw->NativeWindow()) + " " + std::to_string((int)(yes.x * f)) + " " +
                            std::to_string((int)(yes.y * f)) + " > /dev/null";
    // Blocks until the tool has ended; 0 means that it ran and reported success.
    status = std::system(cmd.c_str());
  });
  const int answer = ShowMessage(u"Keep the changes?", 1, kMessageYesNo);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(answer, kAnswerYes);
  std::printf("message box answered %d by a click on Yes\n", answer);
}

}  // namespace
