// The tooltip: escapes, lines and wrapping, placement in the window, the picture tip, the
// opaque interior, hiding, and tips asked for by controls on another thread.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "InputTestSupport.h"
#include "ui/host/ButtonWindow.h"
#include "ui/skin/SkinRenderer.h"

namespace {

std::u16string Decoded(const char16_t* text) {
  std::u16string s(text);
  s.push_back(0);
  CSTip::DecodeEscapes(s.data());
  return std::u16string(s.c_str());
}

int32_t TextWidthOf(const char16_t* text) {
  ImageBGRA8 img;
  GetSkinRenderer().RenderTextLocked(text, &img);
  const int32_t w = img.width;
  img.Free();
  return w;
}

struct Picture : ImageBGRA8 {
  ~Picture() { Free(); }
};

}  // namespace

TEST(TipText, OnlyTheListedEscapesAreDecoded) {
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"one\\ntwo", u"one\ntwo"},
      {u"a\\rb", u"a\rb"},
      {u"back\\\\slash", u"back\\slash"},
      // File names keep their backslashes where no escape is meant.
      {u"C:\\Photos\\2024\\IMG_01.jpg", u"C:\\Photos\\2024\\IMG_01.jpg"},
      {u"tab\\t", u"tab\\t"},
      {u"ends with\\", u"ends with\\"},
      {u"\\\\\\n", u"\\\n"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(std::u16string(c.out), Decoded(c.in));
}

TEST(TipText, BreakRunsCountOnceAndALeadingBreakGivesAnEmptyLine) {
  const struct {
    const char16_t* text;
    std::vector<std::u16string> lines;
  } cases[] = {
      {u"a\r\n\r\nb", {u"a", u"b"}},
      {u"\nabc", {u"", u"abc"}},
      {u"abc\n\n", {u"abc"}},
      {u"x\ry\nz", {u"x", u"y", u"z"}},
      {u"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.lines, CSTip::SplitLines(c.text));
}

TEST(TipText, OneLineWrapsSeveralLinesDoNot) {
  DpiEnv env;
  InputWindow w(1600, 1000);
  CSTip& tip = *w->m_tooltip;
  const std::u16string words = u"Adjusts the colour balance of the whole picture by the grey point you choose";
  const int32_t full = TextWidthOf(words.c_str());
  ASSERT_GT(full, 200);
  ASSERT_EQ(1, tip.SetText(words.c_str(), 200));
  EXPECT_LE(tip.TextWidth(), 200);
  const int32_t lineHeight = tip.TextHeight();
  ASSERT_EQ(1, tip.SetText(u"Short", 200));
  const int32_t oneLine = tip.TextHeight();
  EXPECT_GE(lineHeight, 3 * oneLine);

  // With a line break nothing wraps: the long line keeps its width.
  const std::u16string two = words + u"\\nsecond";
  ASSERT_EQ(1, tip.SetText(two.c_str(), 200));
  EXPECT_EQ(full, tip.TextWidth());
  EXPECT_EQ(2 * oneLine, tip.TextHeight());

  // A leading break: an empty line of one pixel first.
  ASSERT_EQ(1, tip.SetText(u"\\nShort", 200));
  EXPECT_EQ(1 + oneLine, tip.TextHeight());

  // A path keeps its backslashes in the picture as well: as wide as the text drawn plainly.
  ASSERT_EQ(1, tip.SetText(u"C:\\Photos\\img.jpg", 1024));
  EXPECT_EQ(TextWidthOf(u"C:\\Photos\\img.jpg"), tip.TextWidth());

  // An empty text leaves no picture.
  ASSERT_EQ(1, tip.SetText(u"", 1024));
  EXPECT_EQ(0, tip.TextWidth());
}

TEST(TipText, LongTextsAreCutWithTwoDots) {
  DpiEnv env;
  InputWindow w(1600, 1000);
  CSTip& tip = *w->m_tooltip;
  const std::u16string longText(1500, u'x');
  ASSERT_EQ(1, tip.SetText(longText.c_str(), 1024));
  const std::u16string stored(tip.m_text);
  EXPECT_EQ(1023u, stored.size());
  EXPECT_EQ(u"..", stored.substr(1021));
}

TEST(TipPlacement, TextTipsAreEightLargerAndStayInsideTheWindow) {
  DpiEnv env;
  InputWindow w(1000, 700);
  CSTip& tip = *w->m_tooltip;
  w->ShowTip(100, 50, u"Crop", 0, 0);
  ASSERT_EQ(1, tip.m_visible.load());
  const int32_t tw = tip.TextWidth(), th = tip.TextHeight();
  EXPECT_EQ((RECT{100, 50, 100 + tw + 8, 50 + th + 8}), tip.Bounds());

  w->ShowTip(100, 50, u"Crop", 1, 1);  // left of the point, opaque
  EXPECT_EQ((RECT{100 - tw - 8, 50, 100, 50 + th + 8}), tip.Bounds());
  EXPECT_EQ(1, tip.m_opaque.load());

  w->ShowTip(995, 698, u"Crop", 0, 0);
  EXPECT_EQ((RECT{1000 - tw - 8, 700 - th - 8, 1000, 700}), tip.Bounds());

  // The opaque interior: every pixel two in from the border is solid.
  w->ShowTip(100, 50, u"Crop", 1, 0);
  w.Frame(7000);
  {
    std::lock_guard<std::recursive_mutex> g(tip.Lock());
    ASSERT_FALSE(tip.m_canvas.IsEmpty());
    EXPECT_EQ(255, tip.m_canvas.Pixel(2, 2)[3]);
    EXPECT_EQ(255, tip.m_canvas.Pixel(tip.m_canvas.width - 3, tip.m_canvas.height - 3)[3]);
  }
  w->HideTip();
  EXPECT_EQ(0, tip.m_visible.load());
  EXPECT_TRUE(tip.m_canvas.IsEmpty());
}

TEST(TipPlacement, PictureTipsWrapTheTextToThePicture) {
  DpiEnv env;
  InputWindow w(1000, 700);
  CSTip& tip = *w->m_tooltip;
  Picture pic;
  ASSERT_TRUE(pic.Create(120, 60));
  std::memset(pic.data, 200, pic.byteSize);
  for (uint32_t i = 3; i < pic.byteSize; i += 4) pic.data[i] = 255;
  const char16_t* text = u"Removes red eyes from portraits taken with a flash close to the lens";
  w->ShowTipWithImage(50, 40, text, &pic);
  ASSERT_EQ(1, tip.m_visible.load());
  const int32_t tw = tip.TextWidth(), th = tip.TextHeight();
  EXPECT_LE(tw, 120);
  EXPECT_EQ((RECT{50, 40, 50 + std::max(tw, 120) + 10, 40 + th + 60 + 10}), tip.Bounds());
  w.Frame(7000);
  {
    // The picture under the text, centred.
    std::lock_guard<std::recursive_mutex> g(tip.Lock());
    const int32_t x = (tip.Width() - 120) / 2 + 5, y = th + 7 + 5;
    EXPECT_EQ(200, tip.m_canvas.Pixel(x, y)[0]);
  }
  // Without text: the picture's own size.
  w->ShowTipWithImage(50, 40, nullptr, &pic);
  EXPECT_EQ((RECT{50, 40, 170, 100}), tip.Bounds());
}

TEST(TipPlacement, TheOneSecondCheckHidesATipTheCursorLeft) {
  DpiEnv env;
  InputWindow w(1000, 700);
  CSTip& tip = *w->m_tooltip;
  w->ShowTip(100, 100, u"Zoom", 0, 0);
  const RECT b = tip.Bounds();
  const POINT centre{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
  const int32_t hw = std::max(120, RectWidth(b) + 100);
  w.headless->SetCursorPosValue(centre.x + hw - 1, centre.y);
  w->CheckCaptureAndTip();
  EXPECT_EQ(1, tip.m_visible.load());
  w.headless->SetCursorPosValue(centre.x + hw + 1, centre.y);
  w->CheckCaptureAndTip();
  EXPECT_EQ(0, tip.m_visible.load());
}

TEST(TipControls, TipsAskedForOnAnotherThreadAreShownByTheWindowThread) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite button;
  w.Add(button, RECT{10, 10, 60, 40});
  std::thread renderSide([&] { ControlShowTip(&button, POINT{60, 40}, u"Open a photo"); });
  renderSide.join();
  EXPECT_EQ(0, w->m_tooltip->m_visible.load());  // not built on that thread
  w.Pump();
  EXPECT_EQ(1, w->m_tooltip->m_visible.load());
  EXPECT_EQ(60, w->m_tooltip->Bounds().left);
  // On the window thread it is immediate.
  ControlHideTip(&button);
  EXPECT_EQ(0, w->m_tooltip->m_visible.load());
  const size_t roots = w->RootSprites().size();
  ControlShowClickWave(&button);
  EXPECT_EQ(roots + 1, w->RootSprites().size());
}
