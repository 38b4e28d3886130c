// The display-independent parts of the window layer's input: key codes, double clicks, the
// file lists of drops, program cursors and the headless key state.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/KeyCodes.h"
#include "platform/WindowHeadless.h"
#include "platform/WindowInput.h"

using namespace platform;

// The rows fix the choices that are easy to upset: either letter case gives the capital's code,
// both Shift keys give one unextended VK_SHIFT, and the flag tells the arrow keys from the keypad,
// so XK_Left and XK_KP_Left share VK_LEFT with 1 and 0.
TEST(InputKeyCodes, KeysymsTranslateToWindowsVirtualKeys) {
  const struct {
    uint32_t keysym;
    uint32_t vk;
    int extended;
  } cases[] = {
      {XK_a, 'A', 0},           {XK_Z, 'Z', 0},           {XK_0, '0', 0},          {XK_9, '9', 0},
      {XK_F1, VK_F1, 0},        {XK_F12, VK_F1 + 11, 0},  {XK_Tab, VK_TAB, 0},     {XK_ISO_Left_Tab, VK_TAB, 0},
      {XK_Return, VK_RETURN, 0}, {XK_KP_Enter, VK_RETURN, 1}, {XK_Escape, VK_ESCAPE, 0},
      {XK_BackSpace, VK_BACK, 0}, {XK_space, VK_SPACE, 0}, {XK_Shift_L, VK_SHIFT, 0}, {XK_Shift_R, VK_SHIFT, 0},
      {XK_Control_R, VK_CONTROL, 1}, {XK_Alt_L, VK_MENU, 0}, {XK_Left, VK_LEFT, 1},  {XK_KP_Left, VK_LEFT, 0},
      {XK_Delete, VK_DELETE, 1}, {XK_KP_7, VK_NUMPAD0 + 7, 0}, {XK_KP_Add, VK_ADD, 0}, {XK_Prior, VK_PRIOR, 1},
      {XK_minus, VK_OEM_MINUS, 0}, {XK_plus, VK_OEM_PLUS, 0}, {XK_bracketleft, VK_OEM_4, 0},
      {XK_adiaeresis, 0, 0},     {0, 0, 0},
  };
  for (const auto& c : cases) {
    // Starts at a value no row expects, so a translation that leaves the flag unwritten fails even
    // where 0 is right.
    int ext = -1;
    EXPECT_EQ(c.vk, VirtualKeyFromKeysym(c.keysym, &ext)) << std::hex << c.keysym;
    EXPECT_EQ(c.extended, ext) << std::hex << c.keysym;
  }
}

TEST(InputClicks, SecondPressCloseInTimeAndPlaceIsADoubleClick) {
  const struct {
    int32_t button;
    uint32_t time;
    int32_t x, y;
    int dbl;
  } presses[] = {
      {1, 1000, 10, 10, 0}, {1, 1500, 12, 8, 1},   // within 500 ms and 2 pixels
      {1, 1600, 12, 8, 0},                          // a third press starts over
      {1, 2101, 12, 8, 0},                          // 501 ms after: plain
      {1, 2200, 15, 8, 0},                          // 3 pixels away: plain
      {3, 2300, 15, 8, 0}, {1, 2350, 15, 8, 0},     // another button between breaks it
      {1, 0xFFFFFF00u, 0, 0, 0}, {1, 0x00000010u, 0, 0, 1},  // across the clock's wrap
  };
  // One tracker takes the presses in order, so a row depends on those before it. The press at 1600
  // is plain although the last one was near, because the double click at 1500 used that up. Across
  // the wrap the unsigned difference 0x10 - 0xFFFFFF00 is 0x110, or 272 ms, within the limit.
  ClickTracker t;
  for (const auto& p : presses) EXPECT_EQ(p.dbl, t.Press(p.button, p.time, p.x, p.y)) << p.time;
}

TEST(InputDrops, UriListsGiveLocalFileNames) {
  const std::string list =
      "# dragged from a file manager\r\n"
      "file:///home/user/My%20Photos/IMG_0001.JPG\r\n"
      "file://localhost/tmp/a.png\r\n"
      "file://thishost/tmp/b.png\r\n"
      "file://elsewhere/tmp/c.png\r\n"
      "http://example.com/d.png\r\n"
      "file:///tmp/%C3%A9t%C3%A9.tif\n"
      "file:///tmp/bad%2\n"
      "file:///tmp/nul%00name\n"
      "file:///tmp/bad%FFutf8\n"
      "FILE:/tmp/short.raw";
  // Six of the ten URIs survive. Another host, another scheme, a cut-off escape and an encoded NUL
  // each drop their own line without ending the list. The byte FF is not UTF-8 and comes through
  // as the lone surrogate DCFF.
  const std::vector<std::u16string> expect = {u"/home/user/My Photos/IMG_0001.JPG", u"/tmp/a.png", u"/tmp/b.png",
                                              u"/tmp/\u00e9t\u00e9.tif", u"/tmp/bad\xDCFFutf8", u"/tmp/short.raw"};
  EXPECT_EQ(expect, ParseUriList(list, "thishost"));
  EXPECT_TRUE(ParseUriList("").empty());
  // The encoder and the parser agree on awkward names.
  const std::u16string odd = u"/tmp/50% off #1 [x]?\xDCE9.jpg";
  EXPECT_EQ(std::vector<std::u16string>{odd}, ParseUriList(FileUriFromPath(odd)));
}

TEST(InputDrops, ListsAreCappedInCountAndLength) {
  std::string many;
  for (size_t i = 0; i < kMaxDropFiles + 10; i++) many += "file:///f" + std::to_string(i) + "\n";
  // The surplus ten are dropped and the rest kept; the list is not refused as a whole.
  EXPECT_EQ(kMaxDropFiles, ParseUriList(many).size());
  const std::string longName = "file:///" + std::string(kMaxDropPathUnits + 1, 'x');
  // The path is a slash and kMaxDropPathUnits + 1 letters, two over the limit. It is left out, not
  // cut short, since a shortened path would name another file.
  EXPECT_TRUE(ParseUriList(longName).empty());
}

TEST(InputCursors, ProgramCursorsFromPicturesAndPlanes) {
  const uint8_t bgra[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  auto c = MakeCursorImage(bgra, 8, 2, 2, 1, 1);
  ASSERT_NE(nullptr, c);
  // Bytes in B, G, R, A order become 0xAARRGGBB, so 1, 2, 3, 4 gives 0x04030201.
  EXPECT_EQ((std::vector<uint32_t>{0x04030201u, 0x08070605u, 0x0C0B0A09u, 0x100F0E0Du}), c->argb);
  EXPECT_EQ(nullptr, MakeCursorImage(bgra, 8, 2, 2, 2, 0));  // hot spot outside
  EXPECT_EQ(nullptr, MakeCursorImage(bgra, 4, 2, 2, 0, 0));  // stride too short
  EXPECT_EQ(nullptr, MakeCursorImage(bgra, 8, 0, 2, 0, 0));

  // Planes: 1 in AND shows the screen; 1 in XOR is white.
  const uint8_t andPlane[2] = {0b10100000, 0b00000000};
  const uint8_t xorPlane[2] = {0b11000000, 0b01000000};
  // Each row is one byte read from its high bit. Row 0 has AND 101 and XOR 110: both set gives
  // opaque black, XOR alone white, AND alone transparent.
  auto p = MakeCursorFromPlanes(andPlane, xorPlane, 3, 2, 0, 1);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ((std::vector<uint32_t>{0xFF000000u, 0xFFFFFFFFu, 0u, 0xFF000000u, 0xFFFFFFFFu, 0xFF000000u}), p->argb);

  HeadlessWindow w;
  ASSERT_EQ(1, w.Create(WindowOptions{}, nullptr));
  w.SetCursorImage(p);
  EXPECT_EQ(p, w.ShownCursorImage());
  w.SetCursor(StandardCursor::SizeNWSE);
  EXPECT_EQ(nullptr, w.ShownCursorImage());
  EXPECT_EQ(StandardCursor::SizeNWSE, w.ShownCursor());
}

TEST(InputKeyState, HeadlessKeysFollowTheInjectedEventsAsTheyAreTaken) {
  HeadlessWindow w;
  ASSERT_EQ(1, w.Create(WindowOptions{}, nullptr));
  WindowEvent down;
  down.kind = WindowEventKind::KeyDown;
  down.key = VK_SHIFT;
  w.Inject(down);
  EXPECT_EQ(0, w.IsKeyDown(VK_SHIFT));  // not yet taken
  WindowEvent e;
  ASSERT_EQ(1, w.GetEvent(e, 0));
  // The state changes when GetEvent hands the event out, so it matches the event being handled and
  // not those still queued.
  EXPECT_EQ(1, w.IsKeyDown(VK_SHIFT));
  EXPECT_EQ(0, w.IsKeyDown(VK_CONTROL));
  WindowEvent up = down;
  up.kind = WindowEventKind::KeyUp;
  w.Inject(up);
  ASSERT_EQ(1, w.GetEvent(e, 0));
  EXPECT_EQ(0, w.IsKeyDown(VK_SHIFT));
  w.SetKeyDown(VK_SPACE, 1);
  EXPECT_EQ(1, w.IsKeyDown(VK_SPACE));
  EXPECT_EQ(0, w.IsKeyDown(100000));
}
