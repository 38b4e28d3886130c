// Mouse, wheel, cursor, keys, characters and drops reaching the sprites of a headless render
// window through injected events.
#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "ui/sprite/LiveObjectRegistry.h"

using platform::WindowEventKind;
using K = platform::WindowEventKind;

namespace {

// A popup menu whose measured size the test chooses.
class FakeMenu : public CPopupMenuBase {
 public:
  // TrackPopupMenu calls this before it places the menu. The size is written even when ok is 0, so
  // a refusal to open rests on the return value alone.
  int Measure() override {
    measured++;
    m_contentWidth = w;
    m_contentHeight = h;
    return ok;
  }
  int32_t w = 100, h = 300;
  int ok = 1;
  int measured = 0;
};

}  // namespace

TEST(InputMouse, PointsAtFactorTwoReachSpritesHalved) {
  DpiEnv env;
  InputWindow w(1920, 1080, 192);
  // 192 dpi is twice the usual 96, so 1920 window pixels make 960 sprite units; the rectangles
  // below are in those units, while injected points are in window pixels.
  ASSERT_EQ(960, w->BackBufferWidth());
  RecSprite page, child;
  w.Add(page, RECT{0, 0, 960, 540});
  w.Add(child, RECT{400, 200, 600, 300}, 0, &page);

  for (int button : {1, 3}) {
    w.Click(1000, 500, button);
    const char* down = button == 1 ? "ldown" : "rdown";
    const char* up = button == 1 ? "lup" : "rup";
    const uint32_t held = button == 1 ? platform::MK_LBUTTON : platform::MK_RBUTTON;
    // The point (1000, 500) halves to (500, 250). The page gets it as it is and the child, whose
    // corner is at (400, 200), gets (100, 50): a button event goes to the parent and on to the
    // child under it.
    EXPECT_EQ((std::vector<InputRecord>{{down, {500, 250}, held}, {up, {500, 250}, 0}}), page.Take()) << button;
    EXPECT_EQ((std::vector<InputRecord>{{down, {100, 50}, held}, {up, {100, 50}, 0}}), child.Take()) << button;
  }
  // Moves and double clicks scale the same way.
  w.Mouse(K::MouseMove, 2, 1079, 0, platform::MK_SHIFT);
  // An odd pixel rounds down: 1079 halves to 539. Rounding up would give 540, which is already
  // outside the page.
  EXPECT_EQ((std::vector<InputRecord>{{"move", {1, 539}, platform::MK_SHIFT}}), page.Take());
  w.Mouse(K::ButtonDoubleClick, 1001, 501);
  // 1001 and 501 also round down, to (500, 250), so the child sees the same (100, 50) as for the
  // clicks.
  EXPECT_EQ((std::vector<InputRecord>{{"ldbl", {100, 50}, 0}}), child.Take());
}

TEST(InputMouse, HitTestTakesTheHighestLivingVisibleInputSprite) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite low, high, deaf, hidden;
  w.Add(low, RECT{0, 0, 500, 500}, 20);
  w.Add(high, RECT{100, 100, 300, 300}, 30);
  w.Add(deaf, RECT{100, 100, 200, 200}, 40);
  w.Add(hidden, RECT{100, 100, 200, 200}, 50);
  // Both sprites stay above the expected one in z, so the hit test has to skip them and go on down
  // instead of giving up at the first rectangle that contains the point.
  deaf.m_acceptsInput = 0;
  hidden.ShowSprite(0);

  EXPECT_EQ(&high, w->RootSpriteFromPoint(POINT{150, 150}));  // the deaf and hidden ones above pass
  EXPECT_EQ(&high, w->RootSpriteFromPoint(POINT{100, 100}));  // left and top edges belong to it
  EXPECT_EQ(&low, w->RootSpriteFromPoint(POINT{300, 300}));   // right and bottom do not
  // Elsewhere the window frame (a root of its own) takes the point.
  EXPECT_EQ(w->m_frame.get(), w->RootSpriteFromPoint(POINT{600, 600}));

  // A root drawn inside a hidden parent is not hit either.
  RecSprite owner, inner;
  w.Add(owner, RECT{0, 0, 10, 10}, 5);
  inner.Create(nullptr, w.window.get(), 0, RECT{100, 100, 300, 300}, 60);
  // The sprite is made a root by AppendRootSprite but also gets a parent by hand. The hit test
  // must therefore look at the parent chain for visibility, even for sprites in the root list.
  inner.m_parent = &owner;
  w->AppendRootSprite(&inner);
  w->SnapshotRootSprites();
  // At 60 this is the highest root that may take input here, and it is hit although the point lies
  // outside the owner's 10 x 10 rectangle: a parent's visibility matters, its bounds do not.
  EXPECT_EQ(&inner, w->RootSpriteFromPoint(POINT{150, 150}));
  owner.ShowSprite(0);
  EXPECT_EQ(&high, w->RootSpriteFromPoint(POINT{150, 150}));
  // The link was made by hand, so it is undone by hand before the sprites are destroyed.
  inner.m_parent = nullptr;
}

TEST(InputMouse, TopPopupTakesEveryClickInItsOwnCoordinates) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite behind;
  RecPopup dialog(SPRITE_KIND_DIALOG);
  w.Add(behind, RECT{0, 0, 1000, 700}, 10);
  dialog.Create(nullptr, w.window.get(), 0, RECT{300, 200, 500, 400}, 100);
  w->PushPopup(&dialog);
  w->SnapshotRootSprites();
  EXPECT_EQ(1, dialog.shows);
  EXPECT_EQ(&dialog, w->FocusSprite());

  w.Click(10, 20);
  // The dialog starts at (300, 200), so the click at (10, 20) becomes (-290, -180). Popups must
  // expect negative points, which is how they can tell a click outside themselves.
  EXPECT_EQ((std::vector<InputRecord>{{"ldown", {-290, -180}, platform::MK_LBUTTON}, {"lup", {-290, -180}, 0}}),
            dialog.Take());
  EXPECT_EQ(0u, behind.log.size());

  // A popup that takes no input lets points through to the hit test.
  dialog.m_acceptsInput = 0;
  w.Click(10, 20);
  EXPECT_EQ(2u, behind.Take().size());
}

TEST(InputMouse, InactiveWindowDropsMouseButNotKeys) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite page;
  page.focusable = 1;
  w.Add(page, RECT{0, 0, 1000, 700});
  w->SetFocusSprite(&page, 0);
  platform::WindowEvent off;
  off.kind = K::Activate;
  off.active = 0;
  w.Inject(off);
  w.Click(50, 50);
  w.Mouse(K::MouseWheel, 50, 50);
  w.Press('A');
  // The click and the wheel both lie inside the page, so only the inactive state can have stopped
  // them.
  EXPECT_EQ(0u, page.Count("ldown") + page.Count("lup") + page.Count("wheel"));
  // The focus outlives the deactivation, and the key follows the focus without asking whether the
  // window is active.
  EXPECT_EQ(1u, page.Count("key"));
}

TEST(InputMouse, WheelGoesToTheRootUnderThePointNotToTheCapture) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite a, b;
  w.Add(a, RECT{0, 0, 500, 700});
  w.Add(b, RECT{500, 0, 1000, 700});
  w->SetCapture(&a);
  platform::WindowEvent e;
  e.kind = K::MouseWheel;
  e.x = 600;
  e.y = 30;
  e.delta = -120;
  w.Inject(e);
  EXPECT_EQ(0u, a.Count("wheel"));
  // The root under x = 600 starts at 500, hence 100. The record keeps the wheel delta in an
  // unsigned field, so the expected -120 is cast the same way.
  EXPECT_EQ((std::vector<InputRecord>{{"wheel", {100, 30}, 0, (uint32_t)-120}}), b.Take("wheel"));
}

TEST(InputCapture, CapturersGetEveryEventInTheirOwnCoordinatesWithTheFlag) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite page, button, other;
  w.Add(page, RECT{100, 100, 900, 600});
  w.Add(button, RECT{50, 50, 150, 80}, 0, &page);
  w.Add(other, RECT{0, 0, 1000, 700}, 5);
  w->SetCapture(&button);
  w->SetCapture(&button);  // once only
  EXPECT_EQ(1u, w->CaptureList().size());
  EXPECT_EQ(1, w.headless->HasMouseCapture());

  w.Mouse(K::MouseMove, 900, 650);
  w.Mouse(K::ButtonUp, 900, 650);
  const uint32_t cap = MOUSE_FLAG_CAPTURED;
  // The button's corner in the window is (150, 150), the sum of its own offset and the page's.
  // (900, 650) therefore arrives as (750, 500), well outside the button, with the flag to tell it
  // from an ordinary hit.
  EXPECT_EQ((std::vector<InputRecord>{{"move", {750, 500}, cap}, {"lup", {750, 500}, cap}}), button.Take());
  // The page saw nothing: capture goes straight to the capturer.
  EXPECT_EQ(0u, page.log.size());
  EXPECT_EQ(0u, other.log.size());

  // A captured button event stops at the capturer; a move is forwarded to its children.
  RecSprite kid;
  w.Add(kid, RECT{0, 0, 100, 30}, 0, &button);
  w.Mouse(K::MouseMove, 160, 160);
  w.Mouse(K::ButtonDown, 160, 160);
  // The point is (10, 10) within the button and so inside the child. Only the move gets there; a
  // captured press must not start a second action in a child while the parent is tracking one.
  EXPECT_EQ(1u, kid.Count("move"));
  EXPECT_EQ(0u, kid.Count("ldown"));

  w->ReleaseCapture(&button);
  // A deliberate release tells the capturer, once, and with the list now empty the system capture
  // goes too.
  EXPECT_EQ(1u, button.Count("lost"));
  EXPECT_EQ(0, w.headless->HasMouseCapture());
}

TEST(InputCapture, OneSecondCheckKeepsTheCaptureWithinThirtyTwoPixels) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite page, handle;
  w.Add(page, RECT{100, 100, 900, 600});
  w.Add(handle, RECT{100, 100, 200, 150}, 0, &page);  // (200, 200)-(300, 250) in the window
  w->SetCapture(&handle);

  const struct {
    int32_t x, y;
    bool keeps;
  } cases[] = {{250, 225, true}, {331, 225, true}, {168, 168, true}, {250, 281, true},
               {332, 225, false}, {250, 282, false}, {167, 200, false}};
  // The handle grown by 32 covers 168 to 331 across and 168 to 281 down. The right and bottom
  // edges are exclusive: 300 + 32 = 332 is already out, while 200 - 32 = 168 is still in.
  for (const auto& c : cases) {
    // A row that fails to keep the capture leaves the list empty, so each round captures again;
    // the log is cleared so that "lost" counts this round only.
    w->SetCapture(&handle);
    handle.log.clear();
    w.headless->SetCursorPosValue(c.x, c.y);
    w->CheckCaptureAndTip();
    EXPECT_EQ(c.keeps ? 1u : 0u, w->CaptureList().size()) << c.x << "," << c.y;
    EXPECT_EQ(c.keeps ? 0u : 1u, handle.Count("lost")) << c.x << "," << c.y;
  }

  // Hidden: released wherever the cursor is.
  w->SetCapture(&handle);
  // The cursor is back in the middle of the handle, so distance cannot be the reason for the
  // release.
  w.headless->SetCursorPosValue(250, 225);
  page.ShowSprite(1);
  handle.ShowSprite(0);
  w->CheckCaptureAndTip();
  EXPECT_TRUE(w->CaptureList().empty());

  // A capturer that died is dropped without a call.
  {
    RecSprite gone;
    w.Add(gone, RECT{0, 0, 10, 10});
    w->SetCapture(&gone);
    // The sprite leaves the live registry while its storage still exists. The window thus sees it
    // as dead, and the test can still read its log to show that no method was called on it.
    UnregisterLiveObject(gone.m_liveKey.exchange(0));
    w->CheckCaptureAndTip();
    EXPECT_TRUE(w->CaptureList().empty());
    EXPECT_EQ(0u, gone.Count("lost"));
  }
}

TEST(InputCapture, PushingAPopupEmptiesTheCaptureWithoutTellingAnyone) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite button;
  RecPopup dialog(SPRITE_KIND_DIALOG);
  w.Add(button, RECT{0, 0, 100, 30});
  dialog.Create(nullptr, w.window.get(), 0, RECT{300, 200, 500, 400}, 100);
  w.Mouse(K::ButtonDown, 10, 10, 1, platform::MK_LBUTTON);
  w->SetCapture(&button);
  w->PushPopup(&dialog);
  EXPECT_TRUE(w->CaptureList().empty());
  // A sprite that keeps a pressed look cannot rely on being told of the loss when a popup opens
  // during the press.
  EXPECT_EQ(0u, button.Count("lost"));
  // The system capture lasts while the button is held, and ends with its release.
  EXPECT_EQ(1, w.headless->HasMouseCapture());
  w.Mouse(K::ButtonUp, 10, 10, 1, 0);
  EXPECT_EQ(0, w.headless->HasMouseCapture());
  // The release goes to the popup on top, so the button never sees the end of its own press.
  EXPECT_EQ(0u, button.Count("lup"));
}

TEST(InputCursor, CapturersThenTheRootUnderThePointSetTheCursor) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite a, b;
  w.Add(a, RECT{0, 0, 500, 700});
  w.Add(b, RECT{500, 0, 1000, 700});
  b.setsCursor = 1;
  // Hand is neither the default arrow nor set by the test sprites, so it shows whether the window
  // touched the cursor itself.
  w.headless->SetCursor(platform::StandardCursor::Hand);
  EXPECT_EQ(1, w->OnSetCursor(POINT{600, 10}));
  EXPECT_EQ((std::vector<POINT>{{100, 10}}), b.cursorPoints);
  // A sprite that answers 1 has the last word; the window must not put the arrow back afterwards.
  EXPECT_EQ(platform::StandardCursor::Hand, w.headless->ShownCursor());
  // No sprite sets one: the arrow.
  EXPECT_EQ(0, w->OnSetCursor(POINT{10, 10}));
  EXPECT_EQ(platform::StandardCursor::Arrow, w.headless->ShownCursor());
  // With a capture only the capturers are asked, in their own coordinates.
  w->SetCapture(&a);
  a.setsCursor = 1;
  b.cursorPoints.clear();
  EXPECT_EQ(1, w->OnSetCursor(POINT{600, 10}));
  EXPECT_TRUE(b.cursorPoints.empty());
  // The capturer is asked although x = 600 lies beyond its width of 500, and its answer ends the
  // search before the root under the point is tried.
  EXPECT_EQ((POINT{600, 10}), a.cursorPoints.back());
}

TEST(InputFocus, ClickFocusesTheDeepestFocusableSpriteOnly) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite page, panel, field, label;
  page.focusable = 1;
  field.focusable = 1;
  w.Add(page, RECT{0, 0, 1000, 700});
  w.Add(panel, RECT{100, 100, 500, 500}, 0, &page);
  w.Add(field, RECT{10, 10, 110, 40}, 0, &panel);
  w.Add(label, RECT{10, 50, 110, 80}, 0, &panel);

  w.Click(150, 120);
  // The field covers (110, 110) to (210, 140) in the window, the offsets of page and panel added
  // up, so the click lands in it.
  EXPECT_EQ(&field, w->FocusSprite());
  // The deepest sprite under a label click cannot take the focus: it stays.
  w.Click(150, 160);
  // The search finds the deepest sprite first and only then asks whether it can take the focus. It
  // does not climb to a focusable ancestor, or the page would have taken the focus from the field
  // here.
  EXPECT_EQ(&field, w->FocusSprite());
  // Nothing below the page there: the page itself is deepest.
  w.Click(900, 650);
  EXPECT_EQ(&page, w->FocusSprite());
}

TEST(InputFocus, FocusChangesAreToldToBothSidesWithTheNewFocusAsSender) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite a, b;
  a.focusable = b.focusable = 1;
  w.Add(a, RECT{0, 0, 100, 100});
  w.Add(b, RECT{100, 0, 200, 100});
  // The call returns the sprite that had the focus before, or null when there was none.
  EXPECT_EQ(nullptr, w->SetFocusSprite(&a, 1));
  EXPECT_EQ(&a, w->SetFocusSprite(&b, 0));
  EXPECT_EQ(&b, w->SetFocusSprite(&b, 0));  // unchanged: nothing posted
  w.Deliver();
  // The messages are posted and arrive only in Deliver, in posting order: 1 for the focus gained,
  // then 0 for the focus lost. The sender is the new focus both times, so a sprite losing it can
  // see where it went.
  EXPECT_EQ((std::vector<InputRecord>{{"notify", {}, 0, SM_FOCUS_CHANGED, 1}, {"notify", {}, 0, SM_FOCUS_CHANGED, 0}}),
            a.Take("notify"));
  EXPECT_EQ((std::vector<CSprite*>{&a, &b}), a.senders);
  EXPECT_EQ((std::vector<InputRecord>{{"notify", {}, 0, SM_FOCUS_CHANGED, 1}}), b.Take("notify"));
  w->SetFocusSprite(nullptr, 0);
  w.Deliver();
  EXPECT_EQ((std::vector<InputRecord>{{"notify", {}, 0, SM_FOCUS_CHANGED, 0}}), b.Take("notify"));
  // When the focus is cleared there is no new sprite to name, so receivers must accept a null
  // sender.
  EXPECT_EQ(nullptr, b.senders.back());
}

TEST(InputFocus, TabAndShiftTabWrapOverTheRootsInOrder) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite page, a, hiddenBox, b, c, tool;
  page.focusable = 1;
  a.focusable = b.focusable = c.focusable = tool.focusable = 1;
  w.Add(page, RECT{0, 0, 1000, 600}, 10);
  w.Add(a, RECT{0, 0, 10, 10}, 0, &page);
  w.Add(hiddenBox, RECT{0, 20, 10, 30}, 0, &page);
  w.Add(b, RECT{0, 0, 5, 5}, 0, &hiddenBox);  // hidden with its parent
  w.Add(c, RECT{0, 40, 10, 50}, 0, &page);
  w.Add(tool, RECT{0, 600, 100, 700}, 5);  // a later root, though lower in z
  hiddenBox.ShowSprite(0);

  // The window frame is the first root: its three buttons come first.
  CFrame& f = *w->m_frame;
  // The order is root by root as they were added, a parent before its children. The tool comes
  // last despite its lower z, and the box under the hidden parent is missing although it is
  // visible itself.
  const std::vector<CMessageSprite*> order = {&f.m_closeButton, &f.m_maxButton, &f.m_minButton, &page, &a, &c, &tool};
  std::vector<CMessageSprite*> seen;
  // One press more than there are candidates, so that the last one shows the wrap to the close
  // button. The first press starts with no focus and takes the first candidate.
  for (size_t i = 0; i <= order.size(); i++) {
    w.Press(platform::VK_TAB);
    seen.push_back(w->FocusSprite());
  }
  std::vector<CMessageSprite*> cycle = order;
  cycle.push_back(order.front());
  EXPECT_EQ(cycle, seen);

  // Shift+Tab on the first candidate goes to the last.
  w.Key(K::KeyDown, platform::VK_SHIFT);
  w.Press(platform::VK_TAB);
  // Shift counts because its key-down came before and its key-up has not; the walk then runs
  // backwards, from the close button round to the tool and next to c.
  EXPECT_EQ(&tool, w->FocusSprite());
  w.Press(platform::VK_TAB);
  EXPECT_EQ(&c, w->FocusSprite());
  w.Key(K::KeyUp, platform::VK_SHIFT);
  // Tab itself reaches no sprite.
  EXPECT_EQ(0u, c.Count("key", platform::VK_TAB));
  EXPECT_EQ(0u, page.Count("key", platform::VK_TAB));
}

TEST(InputFocus, TabStaysInsideTheTopPopupAndClosingTheLastLeavesNoFocus) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite page, behind;
  page.focusable = behind.focusable = 1;
  w.Add(page, RECT{0, 0, 1000, 700});
  w.Add(behind, RECT{0, 0, 10, 10}, 0, &page);
  RecPopup dialog(SPRITE_KIND_DIALOG);
  RecSprite ok, cancel;
  ok.focusable = cancel.focusable = 1;
  dialog.focusable = 1;
  dialog.Create(nullptr, w.window.get(), 0, RECT{300, 200, 500, 400}, 100);
  w.Add(ok, RECT{10, 150, 90, 180}, 0, &dialog);
  w.Add(cancel, RECT{110, 150, 190, 180}, 0, &dialog);
  w->PushPopup(&dialog);
  w.Press(platform::VK_TAB);
  EXPECT_EQ(&ok, w->FocusSprite());  // the popup itself is no candidate
  w.Press(platform::VK_TAB);
  // Two children and three presses: the third comes back to the first button, so the walk wraps
  // inside the popup and never reaches the focusable page behind it.
  EXPECT_EQ(&cancel, w->FocusSprite());
  w.Press(platform::VK_TAB);
  EXPECT_EQ(&ok, w->FocusSprite());

  w->PopPopup(&dialog);
  EXPECT_EQ(nullptr, w->FocusSprite());
  // The popup is only marked here. It stays in the root list until a later purge, so it must
  // outlive the call.
  EXPECT_EQ(1, dialog.m_removed.load());
  EXPECT_TRUE(w->PopupStack().empty());
}

TEST(InputKeys, SameKeyWithinAHundredMillisecondsIsDropped) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite field;
  field.focusable = 1;
  w.Add(field, RECT{0, 0, 100, 30});
  w->SetFocusSprite(&field, 1);

  const struct {
    uint32_t step;
    uint32_t vk;
    bool delivered;
  } presses[] = {{150, 'A', true}, {30, 'A', false}, {30, 'A', false}, {39, 'A', false},
                 {1, 'A', true},    {10, 'B', true},  {10, 'A', true},  {99, 'A', false}};
  for (const auto& p : presses) {
    w.keyStep = p.step;
    // The time runs from the last delivered press, not from the last dropped one. After the first
    // A, 30 + 30 + 39 = 99 ms is still dropped and 1 ms more makes 100 and passes; otherwise a
    // held key would never get through. B in between makes the next A a new key after only 10 ms.
    w.Key(K::KeyDown, p.vk);
    const size_t got = field.Take("key").size();
    EXPECT_EQ(p.delivered ? 1u : 0u, got) << "step " << p.step << " key " << char(p.vk);
  }
  // Key-ups are never filtered.
  w.Key(K::KeyUp, 'A');
  w.Key(K::KeyUp, 'A');
  EXPECT_EQ(2u, field.Take("keyup").size());
}

TEST(InputKeys, KeysAndCharactersReachOnlyAVisibleFocusInsideTheTopPopup) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite page, field;
  field.focusable = 1;
  w.Add(page, RECT{0, 0, 1000, 700});
  w.Add(field, RECT{10, 10, 110, 40}, 0, &page);
  w->SetFocusSprite(&field, 0);
  w.Press('X');
  w.Type(u'x');
  EXPECT_EQ((std::vector<InputRecord>{{"key", {}, 0, 'X'}, {"keyup", {}, 0, 'X'}, {"char", {}, 0, u'x'}}),
            field.Take());

  // Hidden with its parent: nothing.
  page.ShowSprite(0);
  w.Press('Y');
  w.Type(u'y');
  EXPECT_TRUE(field.Take().empty());
  page.ShowSprite(1);

  // A popup is open and the focus is set back outside it: the field gets nothing.
  RecPopup menu(SPRITE_KIND_MENU);
  menu.Create(nullptr, w.window.get(), 0, RECT{0, 0, 50, 50}, 200);
  w->PushPopup(&menu);
  // SetFocusSprite itself accepts a sprite outside the popup. The check is made when a key or
  // character is delivered, so it also covers a focus that was set before the popup opened.
  w->SetFocusSprite(&field, 0);
  w.Press('Z');
  w.Type(u'z');
  EXPECT_TRUE(field.Take().empty());
  w->SetFocusSprite(&menu, 0);
  w.Type(u'z');
  EXPECT_EQ(1u, menu.Count("char"));
  w->PopPopup(&menu);
}

// A box that closes on its key-down: the character of that press arrives after the focus went
// back to the field beneath, and must not be typed there.
TEST(InputKeys, TheCharacterOfAKeyThatClosedABoxStaysOutOfTheNextFocus) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite page, field;
  field.focusable = 1;
  w.Add(page, RECT{0, 0, 1000, 700});
  w.Add(field, RECT{10, 10, 110, 40}, 0, &page);
  struct ClosingBox : RecPopup {
    CRenderWindow* window = nullptr;
    CMessageSprite* back = nullptr;
    void OnKeyDown(uint32_t vk, int32_t r, uint32_t f) override {
      // The press is recorded first, then the box closes and moves the focus from within its own
      // handler. When the character comes next, the field already has the focus.
      RecPopup::OnKeyDown(vk, r, f);
      window->PopPopup(this);
      window->SetFocusSprite(back, 0);
    }
  } box;
  box.window = w.window.get();
  box.back = &field;
  box.Create(nullptr, w.window.get(), 0, RECT{0, 0, 50, 50}, 200);
  w->PushPopup(&box);
  w.Key(K::KeyDown, 'Y');
  w.Type(u'y');
  w.Key(K::KeyUp, 'Y');
  EXPECT_EQ(1u, box.Count("key", 'Y'));
  // The character belongs to the press that the box received. Since the box is gone and the field
  // did not get that press, neither may have it.
  EXPECT_EQ(0u, box.Count("char"));
  EXPECT_EQ(0u, field.Count("char"));
  // The field's own next press types.
  w.Key(K::KeyDown, 'A');
  w.Type(u'a');
  w.Key(K::KeyUp, 'A');
  // The suppression ends with the key it was meant for; a key-down that goes to the field lets its
  // character through again.
  EXPECT_EQ(1u, field.Count("char", u'a'));
  EXPECT_EQ(1u, field.Count("char"));
}

TEST(InputAccelerators, RunWithTheModifiersHeldAndLeaveTheKeyToTheFocus) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite page, field;
  page.focusable = field.focusable = 1;
  w.Add(page, RECT{0, 0, 1000, 700});
  w.Add(field, RECT{10, 10, 110, 40}, 0, &page);
  // The last two arguments are Shift and Ctrl, in that order: this is Ctrl+V, and the third call
  // adds Ctrl+Shift+V.
  w->AddAccelerator(&page, 'V', 0, 1);
  w->AddAccelerator(&page, 'V', 0, 1);  // identical: once
  w->AddAccelerator(&page, 'V', 1, 1);
  EXPECT_EQ(2u, w->Accelerators().size());
  w->SetFocusSprite(&field, 0);

  w.Key(K::KeyDown, platform::VK_CONTROL);
  // The Ctrl press itself goes to the focused field as a key, so the logs are emptied before the
  // key under test.
  page.log.clear();
  field.log.clear();
  w.Key(K::KeyDown, 'V');
  EXPECT_EQ((std::vector<InputRecord>{{"key", {}, 0, 'V'}}), page.Take());
  EXPECT_EQ(1u, field.Take("key").size());
  w.Key(K::KeyUp, 'V');
  // The key-up goes to the accelerator's sprite as well, so a handler that acts on release works
  // too.
  EXPECT_EQ((std::vector<InputRecord>{{"keyup", {}, 0, 'V'}}), page.Take());
  // Ctrl+Shift+V runs only the other binding.
  w.Key(K::KeyDown, platform::VK_SHIFT);
  page.log.clear();
  w.Key(K::KeyDown, 'V');
  EXPECT_EQ(1u, page.Count("key"));
  w.Key(K::KeyUp, platform::VK_SHIFT);
  w.Key(K::KeyUp, platform::VK_CONTROL);
  // Without Ctrl: no accelerator.
  page.log.clear();
  w.Key(K::KeyDown, 'V');
  EXPECT_EQ(0u, page.Count("key"));

  // A sprite that cannot take the focus does not run its accelerators.
  page.focusable = 0;
  // Whether the sprite can take the focus is asked when the key arrives, not when the accelerator
  // was added, so a change in between counts.
  w.Key(K::KeyDown, platform::VK_CONTROL);
  page.log.clear();
  w.Key(K::KeyDown, 'V');
  EXPECT_EQ(0u, page.Count("key"));
  w.Key(K::KeyUp, platform::VK_CONTROL);

  w->RemoveAccelerators(&page);
  EXPECT_TRUE(w->Accelerators().empty());
}

TEST(InputAccelerators, BlockedWhileADialogIsOpenUnlessInsideIt) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite page;
  page.focusable = 1;
  w.Add(page, RECT{0, 0, 1000, 700});
  w->AddAccelerator(&page, 'S', 0, 1);
  RecPopup dialog(SPRITE_KIND_DIALOG);
  dialog.focusable = 1;
  dialog.Create(nullptr, w.window.get(), 0, RECT{300, 200, 500, 400}, 100);
  // An accelerator may be added before its popup is open; whether it lies inside the top popup is
  // judged at each key.
  w->AddAccelerator(&dialog, platform::VK_ESCAPE, 0, 0);
  w->PushPopup(&dialog);

  w.Key(K::KeyDown, platform::VK_CONTROL);
  w.Key(K::KeyDown, 'S');
  // The page keeps its accelerator while the dialog is open, but a sprite outside the top popup
  // does not run it.
  EXPECT_EQ(0u, page.Count("key"));
  w.Key(K::KeyUp, 'S');
  w.Key(K::KeyUp, platform::VK_CONTROL);
  dialog.log.clear();
  w.Key(K::KeyDown, platform::VK_ESCAPE);
  // The accelerator, and the focus is the dialog itself: once (twice asked its question twice).
  EXPECT_EQ(1u, dialog.Count("key"));

  w->PopPopup(&dialog);
  w.Key(K::KeyDown, platform::VK_CONTROL);
  w.Key(K::KeyDown, 'S');
  // The binding was blocked, not removed, so the same keys work again once the dialog is closed.
  EXPECT_EQ(1u, page.Count("key"));
}

TEST(InputAccelerators, AHandlerThatRemovesALaterAcceleratorStopsIt) {
  DpiEnv env;
  InputWindow w(1000, 700);
  struct Remover : RecSprite {
    CRenderWindow* window = nullptr;
    CSprite* victim = nullptr;
    void OnKeyDown(uint32_t vk, int32_t r, uint32_t f) override {
      RecSprite::OnKeyDown(vk, r, f);
      // This changes the accelerator list while the window is still running the bindings of this
      // very key, so the window must check that a binding still exists before it calls the next
      // one. A copy taken at the start is not enough on its own.
      window->RemoveAccelerators(victim);
    }
  };
  Remover first;
  RecSprite second;
  first.focusable = second.focusable = 1;
  w.Add(first, RECT{0, 0, 10, 10});
  w.Add(second, RECT{10, 0, 20, 10});
  first.window = w.window.get();
  first.victim = &second;
  w->AddAccelerator(&first, platform::VK_F1 + 4, 0, 0);
  w->AddAccelerator(&second, platform::VK_F1 + 4, 0, 0);
  w.Key(K::KeyDown, platform::VK_F1 + 4);
  EXPECT_EQ(1u, first.Count("key"));
  EXPECT_EQ(0u, second.Count("key"));
}

TEST(InputPopups, PushedAgainBeforeThePurgeItIsModalOnceMore) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite behind;
  w.Add(behind, RECT{0, 0, 1000, 700});
  RecPopup menu(SPRITE_KIND_MENU);
  menu.Create(nullptr, w.window.get(), 0, RECT{0, 0, 50, 50}, 200);
  w->PushPopup(&menu);
  w->PushPopup(&menu);
  // Pushing a popup that is already open adds no second entry; otherwise one PopPopup would leave
  // it on the stack.
  EXPECT_EQ(1u, w->PopupStack().size());
  w->PopPopup(&menu);
  EXPECT_EQ(1, menu.m_removed.load());
  // Opened again at once: still a root, so it only loses the removed mark ...
  w->PushPopup(&menu);
  // The mark has to go, or the next purge would take away a popup that is open again. Adding it to
  // the roots a second time would be wrong as well, which the count below checks.
  EXPECT_EQ(0, menu.m_removed.load());
  const auto roots = w->RootSprites();
  EXPECT_EQ(1, (int)std::count(roots.begin(), roots.end(), (CSprite*)&menu));
  // ... and takes the clicks it is shown for.
  EXPECT_EQ((std::vector<CMessageSprite*>{&menu}), w->PopupStack());
  w.Click(500, 500);
  EXPECT_EQ(0u, behind.log.size());
  EXPECT_EQ(1u, menu.Count("ldown"));
  w->PopPopup(&menu);
  // The frame carries out the purge: the popup, closed for good this time, leaves the root list.
  w.Frame();
  const auto after = w->RootSprites();
  EXPECT_EQ(0, (int)std::count(after.begin(), after.end(), (CSprite*)&menu));
}

TEST(InputPopups, DialogsThatAskDimTheWindowUntilTheLastPopupCloses) {
  DpiEnv env;
  InputWindow w(800, 600);
  RecPopup plain(SPRITE_KIND_DIALOG), dimming(SPRITE_KIND_DIALOG), menu(SPRITE_KIND_MENU);
  dimming.dims = 1;
  menu.dims = 1;  // only dialogs are asked
  for (RecPopup* p : {&plain, &dimming, &menu}) p->Create(nullptr, w.window.get(), 0, RECT{0, 0, 50, 50}, 100);
  w->PushPopup(&menu);
  w->PushPopup(&plain);
  // The menu wants dimming but is no dialog, and the plain dialog does not ask for it, so two open
  // popups still leave the layer hidden.
  EXPECT_EQ(0, w->m_dimmingLayer->m_visible.load());
  w->PushPopup(&dimming);
  EXPECT_EQ(1, w->m_dimmingLayer->m_visible.load());
  w->PopPopup(&dimming);
  EXPECT_EQ(1, w->m_dimmingLayer->m_visible.load());  // others are still open
  w->PopPopup(&plain);
  w->PopPopup(&menu);
  // The layer goes with the last popup, not with the one that asked for it.
  EXPECT_EQ(0, w->m_dimmingLayer->m_visible.load());
}

TEST(InputMenus, PlacementFlipsWhereTheMenuWouldNotFit) {
  DpiEnv env;
  InputWindow w(800, 600);
  ASSERT_EQ(600, w->BackBufferHeight());
  RecSprite owner;
  w.Add(owner, RECT{0, 0, 10, 10});
  const struct {
    int32_t x, y, h;
    int down, right;
    int upward, leftward;
    int32_t left;
  } cases[] = {
      {100, 500, 300, 1, 1, 1, 0, 100},  // 100 left below, 500 above: up
      {100, 250, 300, 1, 1, 0, 0, 100},  // 350 below is more than 250 above: stays down
      {100, 500, 50, 1, 1, 0, 0, 100},   // fits below
      {100, 200, 300, 0, 1, 0, 0, 100},  // up asked, 200 above < 300: down
      {100, 400, 300, 0, 1, 1, 0, 100},  // up fits
      {750, 100, 50, 1, 1, 0, 1, 650},   // 50 right of 750 < 100 wide: opens left
      {50, 100, 50, 1, 0, 0, 0, 50},     // left asked, only 50 room: opens right
      {300, 100, 50, 1, 0, 0, 1, 200},   // left fits
  };
  for (const auto& c : cases) {
    FakeMenu menu;
    menu.h = c.h;
    // The 1 x 1 rectangle is a placeholder; TrackPopupMenu replaces it with one built from the
    // measured size.
    menu.Create(nullptr, w.window.get(), 0, RECT{0, 0, 1, 1}, 201);
    // A tip is shown each round so that the check below can prove that opening a menu hides it.
    w->ShowTip(5, 5, u"tip", 0, 0);
    w->TrackPopupMenu(&menu, POINT{c.x, c.y}, c.down, c.right, &owner);
    EXPECT_EQ(0, w->m_tooltip->m_visible.load());
    EXPECT_EQ(&owner, menu.m_owner.load());
    EXPECT_EQ(c.upward, menu.m_opensUpward.load()) << c.x << "," << c.y;
    EXPECT_EQ(c.leftward, menu.m_opensLeftward.load()) << c.x << "," << c.y;
    EXPECT_EQ(c.y, menu.m_anchorY.load());
    // The bounds always span the window's full 600 in height, whatever the menu's own height; the
    // anchor and the upward flag tell where the menu really is. Only x is placed: 750 opened
    // leftward with a width of 100 starts at 650.
    EXPECT_EQ((RECT{c.left, 0, c.left + 100, 600}), menu.Bounds()) << c.x << "," << c.y;
    EXPECT_EQ(&menu, w->TopPopup());
    EXPECT_EQ(&menu, w->FocusSprite());
    // The menu is a local of this round, so it must leave the popup stack before it is destroyed.
    w->PopPopup(&menu);
  }
  // A menu that cannot measure itself does not open.
  FakeMenu broken;
  broken.ok = 0;
  broken.Create(nullptr, w.window.get(), 0, RECT{0, 0, 1, 1}, 201);
  w->TrackPopupMenu(&broken, POINT{10, 10}, 1, 1, &owner);
  // It was asked once and refused, and nothing may be left behind: a menu without a size on the
  // stack would take all clicks.
  EXPECT_EQ(1, broken.measured);
  EXPECT_TRUE(w->PopupStack().empty());
}

TEST(InputDrops, DragOverAsksTheRootAndDropsReachItRelative) {
  DpiEnv env;
  InputWindow w(1920, 1080, 192);
  RecSprite list, tree;
  w.Add(list, RECT{0, 0, 480, 540});
  w.Add(tree, RECT{480, 0, 960, 540});
  tree.acceptsDrops = 1;
  EXPECT_EQ(0, w.headless->DragOver(100, 100));
  EXPECT_EQ(1, w.headless->DragOver(1000, 100));
  // The drag point is in window pixels like the mouse: (1000, 100) halves to (500, 50), and the
  // tree starts at 480, which leaves (20, 50).
  EXPECT_EQ((std::vector<POINT>{{20, 50}}), tree.dragPoints);

  platform::WindowEvent drop;
  drop.kind = K::DropFiles;
  drop.x = 1100;
  drop.y = 300;
  drop.files = {u"/tmp/a b.jpg", u"/tmp/c.png"};
  w.Inject(drop);
  // The drop takes the same route as the drag: (1100, 300) becomes (550, 150) and then (70, 150)
  // within the tree.
  EXPECT_EQ((std::vector<InputRecord>{{"drop", {70, 150}}}), tree.Take());
  EXPECT_EQ(drop.files, tree.dropped);
  // Outside every root nothing accepts.
  list.ShowSprite(0);
  EXPECT_EQ(0, w->CanDropFilesAt(POINT{10, 10}));
}
