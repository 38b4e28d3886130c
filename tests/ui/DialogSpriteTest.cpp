/*
 * Builds dialogs from small text templates in a headless window and checks their geometry,
 * answers, bound values and drawn pixels. Tests of the modal run queue steps first and then call
 * DoModal, which blocks while its loop runs them; what follows DoModal therefore sees a closed
 * dialog. The other tests call Create, UpdateData, Update or UpdateFade directly, with no loop and
 * with made-up times. The fixture sets up the string table, the template folder and the animation
 * switch anew for each test, whereas the control factories are global and are put back by the test
 * that changes them.
 */
#include <gtest/gtest.h>

#include <string>

#include "DialogSpriteTestSupport.h"
#include "ui/sprite/BlendTables.h"
#include "ui/controls/CheckBox.h"
#include "ui/effects/FadeEffect.h"
#include "ui/dialogs/MessageDlg.h"
#include "ui/controls/StaticText.h"
#include "ui/controls/Tree.h"

namespace {

using namespace dialogtest;
using K = platform::WindowEventKind;

// 200 x 100 dialog units: 300 x 163 pixels of client area, 300 x 188 with the title band.
constexpr const char* kControlsTemplate =
    "300 \"capKey\" 200 100\n"
    "Static -1 \"labelKey\" 10 30 60 10\n"
    "Button 11 \"#CshowKey\" 10 45 80 10\n"
    "Button 12 \"#C\" 100 45 40 14\n"
    "Button 13 \"#Rplain text\" 10 60 80 10\n"
    "Static 20 \"\" 100 30 60 10\n"
    "ListBox 30 \"\" 150 5 45 40\n"
    "Button 1 \"OK\" 10 80 50 14\n"
    "Button 2 \"Cancel\" 70 80 50 14\n";

class DialogSpriteTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    // Template texts are looked up as keys in this table. "plain text" and "#C" have no entry, and
    // the tests expect such texts to appear as written.
    Strings()[u"capKey"] = u"Caption text";
    Strings()[u"labelKey"] = u"Label text";
    Strings()[u"showKey"] = u"Show it";
    // The number that opens the template text has to match the file's number, or Create fails.
    WriteTemplate(300, kControlsTemplate);
  }
};

TEST_F(DialogSpriteTest, BuildsOneControlPerTemplateControl) {
  CDialogSprite dlg;
  // An empty rectangle asks Create to place the dialog and to write the chosen place back.
  RECT r{};
  ASSERT_EQ(dlg.Create(300, &r), 1);
  // Centred in the 1200 x 800 window.
  EXPECT_EQ(dlg.DialogWidth(), 300);
  // A vertical unit is 13/8 pixel, rounded: 100 units are 162.5, so 163. The 25 is the title band.
  EXPECT_EQ(dlg.DialogHeight(), 163 + 25);
  // (1200 - 300) / 2 = 450 and (800 - 188) / 2 = 306.
  EXPECT_EQ(r, (RECT{450, 306, 750, 494}));
  EXPECT_EQ(dlg.Bounds(), r);
  EXPECT_EQ(std::u16string(dlg.Caption()), u"Caption text");
  EXPECT_EQ(dlg.m_zOrder.load(), kFirstDialogZ);
  EXPECT_FALSE(dlg.m_visible.load()) << "hidden until DoModal";

  const auto& t = dlg.TemplateControls();
  // Template controls only; the close button is a ninth child but has no entry here.
  ASSERT_EQ(t.size(), 8u);
  // Static texts carry 1000 + their position, yet are found by their template ids.
  auto* label = dynamic_cast<CSStaticText*>(t[0].control);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->m_id, 1000);
  EXPECT_EQ(label->Text(), u"Label text");
  EXPECT_EQ(dlg.GetControl(-1), label);
  // It stands fifth in the template, which is position 4 counted from zero.
  EXPECT_EQ(dlg.GetControl(20)->m_id, 1004);
  // Positions in pixels, 30 pixels below the title band's top.
  EXPECT_EQ(t[0].rect, (RECT{15, 49 + 30, 15 + 90, 49 + 30 + 16}));
  EXPECT_EQ(label->Bounds(), t[0].rect);

  auto* check = dynamic_cast<CSCheckBox*>(dlg.GetControl(11));
  ASSERT_NE(check, nullptr);
  // The cast above would also succeed for a class derived from CSCheckBox, so the radio kind is
  // ruled out separately.
  EXPECT_EQ(dynamic_cast<CSRatioButton*>(check), nullptr);
  EXPECT_EQ(t[1].codeLetter, 'C');
  // The code "#C" is taken off before the lookup, so "#CshowKey" finds "showKey".
  EXPECT_EQ(check->m_text, u"Show it");
  // "#C" alone is two units: no code, a push button with that caption.
  auto* hash = dynamic_cast<CSButton*>(dlg.GetControl(12));
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(t[2].codeLetter, 0);
  EXPECT_EQ(std::u16string(hash->Caption()), u"#C");
  auto* radio = dynamic_cast<CSRatioButton*>(dlg.GetControl(13));
  ASSERT_NE(radio, nullptr);
  EXPECT_EQ(radio->m_text, u"plain text");
  auto* list = dynamic_cast<CFlatSimpleList*>(dlg.GetControl(30));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Bounds(), t[5].rect);
  // The scroll bar's place is relative to the list, not to the dialog: a strip 17 pixels wide
  // along the right edge, from top to bottom.
  EXPECT_EQ(list->m_scrollBar.Bounds(), (RECT{RectWidth(t[5].rect) - 17, 0, RectWidth(t[5].rect), RectHeight(t[5].rect)}));
  EXPECT_EQ(std::u16string(dynamic_cast<CSButton*>(dlg.GetControl(1))->Caption()), u"OK");
  EXPECT_EQ(dlg.GetControl(99), nullptr);

  // Every control is a child of the dialog; the close button comes last.
  ASSERT_EQ(dlg.m_children.size(), 9u);
  EXPECT_EQ(dlg.m_children.back(), &dlg.m_closeButton);
  // The same id as the Cancel button, in line with both ending the modal run with 2.
  EXPECT_EQ(dlg.m_closeButton.m_id, 2);
  EXPECT_EQ(dlg.m_closeButton.Bounds(), (RECT{300 - 32, 1, 300 - 1, 32}));
  // Control 1 has the focus, lit as a keyboard focus.
  EXPECT_EQ(window->FocusSprite(), dlg.GetControl(1));
}

TEST_F(DialogSpriteTest, CreationFailsForUnknownClassesMissingPicturesAndTemplates) {
  // The Static before the ComboBox is valid, so this creation fails after a control has already
  // been accepted.
  WriteTemplate(301, "301 \"t\" 100 50\nStatic -1 \"\" 1 1 10 10\nComboBox 5 \"\" 1 20 50 12\n");
  WriteTemplate(302, "302 \"t\" 100 50\nmsctls_trackbar32 5 \"\" 1 20 50 12\n");
  WriteTemplate(303, "304 \"t\" 100 50\n");  // names another template
  {
    CDialogSprite dlg;
    RECT r{};
    EXPECT_EQ(dlg.Create(301, &r), 0);
  }
  {
    CDialogSprite dlg;
    RECT r{};
    EXPECT_EQ(dlg.Create(302, &r), 0) << "no slider factory installed";
  }
  {
    CDialogSprite dlg;
    RECT r{};
    EXPECT_EQ(dlg.Create(303, &r), 0);
    EXPECT_EQ(dlg.Create(999, &r), 0);
  }
  // The slider's own code installs its factory; then the template builds.
  static int calls;
  // Reset by hand because a static keeps its count when the test is repeated in one process. It is
  // static so that the factory below can count without capturing anything.
  calls = 0;
  auto old = SetDialogControlFactory(kTemplateTrackbar, [](CDialogSprite* d, const TemplateControl& t, size_t i) {
    calls++;
    EXPECT_EQ(i, 0u);
    auto* c = new CDialogControl();
    if (!c->Create(d, nullptr, t.controlId, t.rect, 2)) {
      // Once null is returned nobody else holds the pointer, so the factory has to delete the
      // control itself.
      delete c;
      // The cast gives both returns the same type; a bare nullptr would break the deduction of the
      // lambda's return type.
      return (CDialogControl*)nullptr;
    }
    return c;
  });
  {
    CDialogSprite dlg;
    RECT r{};
    EXPECT_EQ(dlg.Create(302, &r), 1);
    EXPECT_EQ(calls, 1);
    ASSERT_NE(dlg.GetControl(5), nullptr);
    EXPECT_EQ(dlg.GetControl(5)->m_id, 5);
  }
  // The factory table outlives the test, so the earlier entry goes back for the tests that follow.
  SetDialogControlFactory(kTemplateTrackbar, old);
  // Without the frame picture no dialog can be made.
  std::filesystem::remove(root / "basic" / "dialogframe.png");
  CDialogSprite dlg;
  RECT r{};
  EXPECT_EQ(dlg.Create(300, &r), 0);
}

TEST_F(DialogSpriteTest, CentresInTheVisiblePartOfTheWindowOrMovesTheWindowToTheCorner) {
  platform::Window* pw = window->PlatformWindow();
  pw->MoveResize(platform::WindowRect{200, 100, 1400, 900});
  // Lets the window handle the events of its move before a dialog is placed by its position.
  Pump();
  window->RenderFrame(1000);
  // Screens cover x 0 .. 1000: the window shows 800 of its 1200 pixels.
  GetSkinRenderer().VirtualScreen = RECT{0, 0, 1000, 1000};
  {
    CDialogSprite dlg;
    RECT r{};
    ASSERT_EQ(dlg.Create(300, &r), 1);
    // The window covers x 200 to 1400 and the screens end at 1000, which leaves 800 pixels and a
    // left edge of 250. Vertically 100 to 900 fits, so the full height of 800 counts.
    EXPECT_EQ(r.left, (800 - 300) / 2);
    EXPECT_EQ(r.top, (800 - 188) / 2);
    EXPECT_EQ(pw->GetWindowRect().left, 200);
  }
  // 600 dialog units are 900 pixels: more than shows, so the window goes to the corner and the
  // dialog is centred in the whole back buffer.
  WriteTemplate(305, "305 \"t\" 600 100\n");
  CDialogSprite dlg;
  RECT r{};
  ASSERT_EQ(dlg.Create(305, &r), 1);
  EXPECT_EQ(pw->GetWindowRect().left, 0);
  EXPECT_EQ(pw->GetWindowRect().top, 0);
  // The window is moved only; its size stays.
  EXPECT_EQ(pw->GetWindowRect().Width(), 1200);
  EXPECT_EQ(r.left, (1200 - 900) / 2);
  // A given rectangle is used as it is.
  CDialogSprite placed;
  // Far smaller than the 300 x 188 of the template, and still not corrected.
  RECT given{10, 20, 30, 40};
  ASSERT_EQ(placed.Create(300, &given), 1);
  EXPECT_EQ(placed.Bounds(), (RECT{10, 20, 30, 40}));
}

TEST_F(DialogSpriteTest, LongTextsAreCutAndCodesTakenFromTheUnitAfterTheNumberSign) {
  CDialogSprite dlg;
  DialogTemplateItem item;
  item.className = u"Button";
  item.text = u"#R" + std::u16string(300, u'x');
  // Called without Create, so the rectangle is already in pixels: only the 30 pixel shift for the
  // title band is added, 2 becoming 32 and 4 becoming 34.
  dlg.RecordTemplateControl(item, RECT{1, 2, 3, 4});
  const TemplateControl& t = dlg.TemplateControls()[0];
  EXPECT_EQ(t.codeLetter, 'R');
  // The code is removed before the cut; 253 characters and two dots make 255.
  EXPECT_EQ(std::u16string(t.text), std::u16string(253, u'x') + u"..");
  EXPECT_EQ(t.rect, (RECT{1, 32, 3, 34}));
}

// --- the modal run -------------------------------------------------------------------------

class RecordingDialog : public CDialogSprite {
 public:
  // Returning 0 makes DoModal end with 0 before the dialog is shown, so initResult lets a test
  // refuse.
  int OnInitDialog() override {
    inits++;
    return initResult;
  }
  int initResult = 1;
  int inits = 0;
};

TEST_F(DialogSpriteTest, AnswersEndTheLoopWithTheirResults) {
  struct Case {
    const char* what;
    int expected;
  } cases[] = {{"ok button", 1}, {"cancel button", 2}, {"close button", 2}, {"escape", 2}, {"enter", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a new dialog, since the end of the loop destroys the controls.
    RecordingDialog dlg;
    RECT r{};
    ASSERT_EQ(dlg.Create(300, &r), 1);
    // Read before the loop, because DoModal raises the value by one while it runs and must bring
    // it back, or later dialogs would start too high.
    const uint32_t z = g_dialogZ.load();
    Step([&] {
      EXPECT_EQ(window->TopPopup(), &dlg);
      EXPECT_TRUE(dlg.m_visible.load());
      EXPECT_EQ(dlg.m_alpha.load(), 255) << "no fade with animations off";
      EXPECT_EQ(g_dialogZ.load(), z + 1);
      const std::string w = c.what;
      if (w == "ok button") SendClick(CentreOf(dlg.GetControl(1)));
      if (w == "cancel button") SendClick(CentreOf(dlg.GetControl(2)));
      if (w == "close button") SendClick(CentreOf(&dlg.m_closeButton));
      // Escape arrives through the accelerator whatever has the focus; Enter through the
      // dialog's own key handling once the dialog itself has the focus.
      if (w == "escape") SendKey(platform::VK_ESCAPE);
      if (w == "enter") {
        window->SetFocusSprite(&dlg, 0);
        SendKey(platform::VK_RETURN);
      }
    });
    EXPECT_EQ(dlg.DoModal(), c.expected);
    EXPECT_EQ(dlg.inits, 1);
    EXPECT_EQ(g_dialogZ.load(), z);
    EXPECT_EQ(window->TopPopup(), nullptr);
    EXPECT_FALSE(dlg.IsAlive());
    EXPECT_TRUE(dlg.TemplateControls().empty()) << "controls go with the loop";
    EXPECT_TRUE(window->Accelerators().empty());
  }
}

TEST_F(DialogSpriteTest, RefusedInitialisationNeverShowsTheDialog) {
  RecordingDialog dlg;
  dlg.initResult = 0;
  RECT r{};
  ASSERT_EQ(dlg.Create(300, &r), 1);
  const uint32_t z = g_dialogZ.load();
  // Create has given the focus to control 1. Clearing it lets the check below show that a refused
  // dialog does not take the focus again.
  window->SetFocusSprite(nullptr, 0);
  // No step is queued: if the loop did start, only the fixture's watchdog would end it, with -99
  // and a failure.
  EXPECT_EQ(dlg.DoModal(), 0);
  EXPECT_EQ(g_dialogZ.load(), z);
  EXPECT_FALSE(dlg.m_visible.load());
  EXPECT_EQ(window->FocusSprite(), nullptr);
  EXPECT_FALSE(dlg.IsAlive());
}

TEST_F(DialogSpriteTest, TitleBandDragsFromY39NotY40AndStaysInsideTheWindow) {
  RecordingDialog dlg;
  RECT r{};
  ASSERT_EQ(dlg.Create(300, &r), 1);
  Step([&] {
    const POINT o{r.left, r.top};
    SendMouse(K::ButtonDown, POINT{o.x + 100, o.y + 40}, platform::MK_LBUTTON);
    EXPECT_EQ(dlg.Dragging(), 0);
    // The release ends the first press, so that the next one is judged by its own position.
    SendMouse(K::ButtonUp, POINT{o.x + 100, o.y + 40});
    SendMouse(K::ButtonDown, POINT{o.x + 100, o.y + 39}, platform::MK_LBUTTON);
    EXPECT_EQ(dlg.Dragging(), 1);
    // From (100, 39) to (130, 49) inside the dialog, a shift of 30 and 10.
    SendMouse(K::MouseMove, POINT{o.x + 130, o.y + 49}, platform::MK_LBUTTON);
    EXPECT_EQ(dlg.Bounds(), OffsetRect(r, 30, 10));
    // Out of the window the dialog keeps its last place.
    SendMouse(K::MouseMove, POINT{o.x + 130, 900}, platform::MK_LBUTTON);
    EXPECT_EQ(dlg.Bounds(), OffsetRect(r, 30, 10));
    SendMouse(K::ButtonUp, POINT{o.x + 130, 900});
    // A release outside the window still has to end the drag, or the dialog would go on following
    // the mouse.
    EXPECT_EQ(dlg.Dragging(), 0);
    SendKey(platform::VK_ESCAPE);
  });
  EXPECT_EQ(dlg.DoModal(), 2);
}

TEST_F(DialogSpriteTest, LayoutOkCancelSharesTheBottomStrip) {
  CDialogSprite dlg;
  RECT r{};
  ASSERT_EQ(dlg.Create(300, &r), 1);
  dlg.LayoutOkCancel();
  // With a width of 300, c is 148: OK spans 1 to 149 and Cancel 150 to 298. The division drops a
  // half, so two pixels stay free at the right and one elsewhere.
  const int32_t c = (300 - 3) / 2, h = dlg.DialogHeight();
  EXPECT_EQ(dlg.GetControl(1)->Bounds(), (RECT{1, h - 29, 1 + c, h - 1}));
  EXPECT_EQ(dlg.GetControl(2)->Bounds(), (RECT{c + 2, h - 29, c + 2 + c, h - 1}));
}

// --- value exchange ------------------------------------------------------------------------

TEST_F(DialogSpriteTest, UpdateDataRoundTripsEveryBindingKind) {
  WriteTemplate(310,
                "310 \"t\" 200 100\nStatic 1 \"\" 1 1 50 10\nStatic 2 \"\" 1 12 50 10\nStatic 3 \"\" 1 24 50 10\n"
                "Static 4 \"\" 1 36 50 10\nButton 5 \"#Cbox\" 1 48 50 10\n");
  CDialogSprite dlg;
  RECT r{};
  ASSERT_EQ(dlg.Create(310, &r), 1);
  int32_t number = -42, ranged = 7, checked = 1;
  // Above the largest int32_t, so a binding that formatted it as signed would show -294967296.
  uint32_t unsignedValue = 4000000000u;
  std::u16string text = u"hello";
  dlg.BindControl(1, &number);
  dlg.BindControl(2, &text);
  dlg.BindControl(3, &unsignedValue);
  // The upper limit comes before the lower one.
  dlg.BindControl(4, &ranged, 10, 0);
  dlg.BindControl(5, &checked);
  dlg.BindControl(77, &number);  // no such control: not bound
  ASSERT_EQ(dlg.Bindings().size(), 5u);

  // 0 copies the variables into the controls; 1, further down, reads the controls back into the
  // variables.
  ASSERT_EQ(dlg.UpdateData(0), 1);
  auto textOf = [&](int id) {
    char16_t buf[64];
    dlg.GetControl(id)->GetWindowText(buf, 64);
    return std::u16string(buf);
  };
  EXPECT_EQ(textOf(1), u"-42");
  EXPECT_EQ(textOf(2), u"hello");
  EXPECT_EQ(textOf(3), u"4000000000");
  EXPECT_EQ(textOf(4), u"7");
  EXPECT_EQ(static_cast<CSCheckBox*>(dlg.GetControl(5))->m_checkState.load(), 1);

  // Leading spaces and a plus sign are accepted, and reading stops at the first character that is
  // no digit, which leaves 123.
  dlg.GetControl(1)->SetWindowText(u"  +123abc");
  dlg.GetControl(2)->SetWindowText(u"changed");
  dlg.GetControl(3)->SetWindowText(u"17");
  dlg.GetControl(4)->SetWindowText(u"10");
  static_cast<CSCheckBox*>(dlg.GetControl(5))->m_checkState = 0;
  ASSERT_EQ(dlg.UpdateData(1), 1);
  EXPECT_EQ(number, 123);
  EXPECT_EQ(text, u"changed");
  EXPECT_EQ(unsignedValue, 17u);
  // Equal to the upper limit, which belongs to the range.
  EXPECT_EQ(ranged, 10);
  EXPECT_EQ(checked, 0);

  dlg.GetControl(1)->SetWindowText(u"no digits");
  ASSERT_EQ(dlg.UpdateData(1), 1);
  // Text without digits reads as 0 and does not count as a failed check, as UpdateData has
  // returned 1.
  EXPECT_EQ(number, 0);
}

TEST_F(DialogSpriteTest, FailedChecksShowTheirMessageAndKeepTheDialogOpen) {
  WriteTemplate(311,
                "311 \"t\" 200 100\nStatic 3 \"\" 1 1 50 10\nStatic 4 \"\" 1 12 50 10\n"
                "Button 1 \"OK\" 10 80 50 14\nButton 2 \"Cancel\" 70 80 50 14\n");
  RecordingDialog dlg;
  RECT r{};
  ASSERT_EQ(dlg.Create(311, &r), 1);
  uint32_t count = 3;
  int32_t percent = 50;
  dlg.BindControl(3, &count);
  dlg.BindControl(4, &percent, 100, 0);
  std::vector<std::u16string> shown;
  // Presses OK, then answers the message box the failed check opens (a loop inside the
  // dialog's loop) and goes on with |next| once the box is gone.
  std::function<void(std::function<void()>)> pressOkAndAnswer = [&](std::function<void()> next) {
    SendClick(CentreOf(dlg.GetControl(1)));
    // Queued after the click, so the loop takes the button's message first and the box is open
    // when this step runs. |next| is captured by copy because the parameter is gone by then.
    Step([&, next] {
      auto* box = TopPopupAs<CSMessageDlg>();
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->m_iconKind, 3);
      EXPECT_EQ(box->m_buttonKind, kMessageOk);
      EXPECT_EQ(box->m_zOrder.load(), kFirstDialogZ + 1) << "above the dialog that opened it";
      shown.push_back(box->m_text);
      SendClick(CentreOf(box->GetControl(kAnswerOk)));
      // Again queued behind the click, so |next| runs in the outer dialog's loop after the box has
      // closed.
      Step(next);
    });
  };
  Step([&] {
    dlg.GetControl(3)->SetWindowText(u"-5");
    pressOkAndAnswer([&] {
      EXPECT_EQ(dlg.m_result.load(), 0) << "still open after the failed check";
      EXPECT_EQ(window->TopPopup(), &dlg);
      dlg.GetControl(3)->SetWindowText(u"5");
      dlg.GetControl(4)->SetWindowText(u"150");
      pressOkAndAnswer([&] {
        EXPECT_EQ(count, 5u) << "members bound before the failing one are written";
        // A translation whose placeholders do not fit the values shows as it stands.
        Strings()[u"dlgUpdateRange"] = u"Between %s and %d: %d?";
        // Control 4 still holds 150, so the same check fails again, now with the replaced text.
        pressOkAndAnswer([&] {
          dlg.GetControl(4)->SetWindowText(u"100");
          SendClick(CentreOf(dlg.GetControl(1)));
        });
      });
    });
  });
  EXPECT_EQ(dlg.DoModal(), 1);
  // The fourth press of OK passes its checks and opens no box.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], u"Please enter a number that is not negative.");
  EXPECT_EQ(shown[1], u"Please enter a number from 0 to 100; 150 is out of range.");
  EXPECT_EQ(shown[2], u"Between %s and %d: %d?");
  // A failed check leaves its variable alone, so percent keeps 50 until the last press writes 100,
  // the upper limit itself.
  EXPECT_EQ(percent, 100);
}

// --- drawing -------------------------------------------------------------------------------

TEST_F(DialogSpriteTest, SmallDialogsStayTranslucentLargeOnesAreOpaque) {
  // 333 x 231 dialog units make 500 x 375 pixels, 500 x 400 with the title band.
  WriteTemplate(320, "320 \"t\" 333 231\n");
  CDialogSprite dlg;
  RECT r{};
  ASSERT_EQ(dlg.Create(320, &r), 1);
  ASSERT_EQ(dlg.Width(), 500);
  ASSERT_EQ(dlg.Height(), 400);
  auto maxAlpha = [&] {
    std::lock_guard<std::recursive_mutex> g(dlg.Lock());
    uint8_t m = 0;
    // Byte 3 of a pixel is its alpha. A maximum of 220 proves that no pixel is opaque, while 255
    // only proves that some pixel is.
    for (uint32_t i = 0; i < dlg.m_canvas.pixelCount; i++) m = std::max(m, dlg.m_canvas.data[i * 4 + 3]);
    return m;
  };
  dlg.m_fullRedraw = 1;
  dlg.Update(1000);
  EXPECT_EQ(maxAlpha(), 255);
  dlg.m_alwaysTranslucent = 1;
  // Changing the flag alone is not relied on to redraw; the full redraw is asked for explicitly.
  dlg.m_fullRedraw = 1;
  dlg.Update(1000);
  EXPECT_EQ(maxAlpha(), 220);
  dlg.m_alwaysTranslucent = 0;
  // One pixel narrower than before is enough to make the dialog count as small, even with the flag
  // off again.
  dlg.SetBounds(r.left, r.top, 499, 400);
  dlg.Update(1000);
  EXPECT_EQ(maxAlpha(), 220);
}

TEST_F(DialogSpriteTest, TitleBandIsShadedTowardTheLightGrey) {
  CDialogSprite dlg;
  RECT r{};
  ASSERT_EQ(dlg.Create(300, &r), 1);
  dlg.m_alwaysTranslucent = 0;
  dlg.Update(1000);
  std::lock_guard<std::recursive_mutex> g(dlg.Lock());
  // The frame is grey 64 everywhere. m = (((255 - 64) * 255 / 256) * 120) >> 8 = 89; the grey
  // of theme colour 4 is 255: 89 * 255 / 255 + (255 - 89) * 64 / 255 = 89 + 42.
  const int32_t x = dlg.Width() - 5;
  EXPECT_EQ(dlg.m_canvas.Pixel(x, 20)[0], 131);
  // Rows 31 and 32 pin the lower edge of the shading. The three checks read different channels,
  // which are equal in a grey.
  EXPECT_EQ(dlg.m_canvas.Pixel(x, 31)[1], 131);
  EXPECT_EQ(dlg.m_canvas.Pixel(x, 32)[2], kFrameGrey) << "below the title band";
  EXPECT_EQ(dlg.m_canvas.Pixel(x, 20)[3], 220) << "a small dialog";
  // The icon sits at (7, 5 + (25 - 16) / 2) and is shaded too: its green 128 gives m = 59,
  // 59 + (255 - 59) * 128 / 255 = 59 + 98.
  EXPECT_EQ(dlg.m_canvas.Pixel(8, 10)[1], 157);
}

TEST_F(DialogSpriteTest, FadeRunsOverHalfASecondAndAClosingDialogStaysInvisible) {
  CDialogSprite dlg;
  dlg.m_animStart = 1000;
  dlg.m_animEnd = 1500;
  dlg.m_animState = 1;
  // State 1 fades in: 250 of 500 ms is half of 255, cut to 127.
  dlg.UpdateFade(1250);
  EXPECT_EQ(dlg.m_alpha.load(), 127);
  dlg.m_animState = 2;
  dlg.UpdateFade(1100);
  // State 2 fades out: 100 of 500 ms takes away a fifth of 255, which is 51.
  EXPECT_EQ(dlg.m_alpha.load(), 255 - 51);
  dlg.UpdateFade(1500);
  EXPECT_EQ(dlg.m_animState.load(), 0);
  // A finished fade leaves an unanswered dialog opaque, even after fading out. With m_result set,
  // as below, it ends at 0, so a closing dialog cannot flash up again.
  EXPECT_EQ(dlg.m_alpha.load(), 255);
  dlg.m_animState = 1;
  dlg.m_result = 2;
  dlg.UpdateFade(900);  // before the start counts as ended too
  EXPECT_EQ(dlg.m_alpha.load(), 0);
}

TEST_F(DialogSpriteTest, WithAnimationsTheDialogFadesInAndItsPlaceFadesOut) {
  // Set before DoModal, which starts the fade; TearDown switches it off again.
  g_animationsOn = 1;
  RecordingDialog dlg;
  RECT r{};
  ASSERT_EQ(dlg.Create(300, &r), 1);
  Step([&] {
    EXPECT_EQ(dlg.m_animState.load(), 1);
    EXPECT_EQ(dlg.m_animEnd.load() - dlg.m_animStart.load(), 500u);
    // The time is given relative to the start of the fade, so the result does not depend on the
    // clock: 100 of 500 ms gives 51.
    window->RenderFrame(dlg.m_animStart.load() + 100);
    EXPECT_EQ(dlg.m_alpha.load(), 51);
    SendKey(platform::VK_ESCAPE);
  });
  EXPECT_EQ(dlg.DoModal(), 2);
  // The fade of the dialog's place is a root of its own.
  int fades = 0;
  // The effect has to outlive the dialog, which is already closed here, so it is looked for among
  // the window's root sprites.
  for (CSprite* s : window->RootSprites()) fades += dynamic_cast<CSFadeEffect*>(s) != nullptr;
  EXPECT_EQ(fades, 1);
}

}  // namespace
