// The busy indicator: its easing angle table, the ring drawn per frame, and the percentage.
#include <gtest/gtest.h>

#include <cmath>

#include "InputTestSupport.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A shown indicator of |side| x |side| on the window, drawn once.
struct Spinner {
  Spinner(InputWindow& w, int32_t side) : window(w) {
    RECT r{100, 100, 100 + side, 100 + side};
    w->ShowBusy(&r);
    w.Frame(5000);
  }
  CSProgress& operator*() { return *window->m_busyIndicator; }
  CSProgress* operator->() { return window->m_busyIndicator.get(); }
  InputWindow& window;
};

}  // namespace

TEST(ProgressAngles, TableEasesOnceAroundTheRing) {
  double t[PROGRESS_ANGLES];
  CSProgress::BuildAngleTable(t);
  EXPECT_DOUBLE_EQ(0.01570796326795, t[0]);
  // The second step: sqrt(1 - cos(pi / 200)) x 0.144 + pi / 200.
  EXPECT_NEAR(t[0] + std::sqrt(1 - std::cos(t[0])) * 0.144 + 0.01570796326795, t[1], 1e-15);
  EXPECT_NEAR(6.2819, t[63], 5e-4);
  EXPECT_LT(t[63], 2 * kPi);
  // Steps grow toward the bottom of the ring and shrink again toward the top.
  double shortest = 10, longest = 0;
  int longestAt = 0;
  for (int i = 1; i < PROGRESS_ANGLES; i++) {
    const double step = t[i] - t[i - 1];
    ASSERT_GT(step, 0);
    shortest = std::min(shortest, step);
    if (step > longest) longest = step, longestAt = i;
  }
  EXPECT_NEAR(kPi, t[longestAt], 0.5);
  EXPECT_GT(longest, 5 * shortest);
}

TEST(ProgressRing, HeadTailArcAndRestOfTheRing) {
  DpiEnv env;
  InputWindow w(1000, 700);
  Spinner s(w, 201);  // m = 201: r = 100, t = 10, ring radius 89, centre (100, 100)
  // Frame time 32 x 20: head entry 20, tail entry 10.
  const uint32_t time = 32 * 20;
  std::lock_guard<std::recursive_mutex> g(s->Lock());
  ASSERT_EQ(1, s->Draw(time));
  const ImageBGRA8& c = s->m_canvas;
  const double H = s->m_angles[20], T = s->m_angles[10];
  const auto at = [&](double angle, double radius) {
    return c.Pixel((int)std::lround(100 + std::sin(angle) * radius), (int)std::lround(100 - std::cos(angle) * radius));
  };
  EXPECT_EQ(240, at(H, 89)[3]);
  EXPECT_EQ(220, at(T, 89)[3]);
  const double arc = H - T;
  EXPECT_EQ((int)std::min(45.0 / arc, 128.0) + 64, at((H + T) / 2, 89)[3]);
  EXPECT_EQ(32, at(kPi + 1, 89)[3]);
  EXPECT_EQ(0, at(kPi + 1, 60)[3]);   // inside the ring
  EXPECT_EQ(0, c.Pixel(100, 100)[3]);  // the centre
  EXPECT_EQ(0, c.Pixel(0, 0)[3]);      // outside
  // Theme colour 4 (white).
  EXPECT_EQ(255, at(H, 89)[0]);
  EXPECT_EQ(255, at(H, 89)[2]);
}

TEST(ProgressRing, AnArcAcrossTheTopWrapsAround) {
  DpiEnv env;
  InputWindow w(1000, 700);
  Spinner s(w, 201);
  // Head entry 3, tail entry 57: the arc runs from 57 over the top to 3.
  const uint32_t time = 32 * (64 * 5 + 3);
  std::lock_guard<std::recursive_mutex> g(s->Lock());
  s->Draw(time);
  const double H = s->m_angles[3], T = s->m_angles[57];
  const double arc = 2 * kPi - T + H;
  const int inArc = (int)std::min(45.0 / arc, 128.0) + 64;
  // Straight up, near the ring's outer edge (clear of the head's and tail's spots), lies
  // inside the arc; straight down outside it.
  const double hx = 100 + std::sin(H) * 89, hy = 100 - std::cos(H) * 89;
  const double tx = 100 + std::sin(T) * 89, ty = 100 - std::cos(T) * 89;
  ASSERT_GT(std::hypot(100 - hx, 2 - hy), 10.0);
  ASSERT_GT(std::hypot(100 - tx, 2 - ty), 10.0);
  EXPECT_EQ(inArc, s->m_canvas.Pixel(100, 2)[3]);
  EXPECT_EQ(32, s->m_canvas.Pixel(100, 100 + 89)[3]);
}

TEST(ProgressDigits, ZeroToNinetyNineShowTwoDigitsFittedToTheRing) {
  DpiEnv env;
  InputWindow w(1000, 700);
  Spinner s(w, 200);  // g = 64: the digits keep their 42 x 27
  const uint32_t grey1 = GetSkinRenderer().ThemeColor(1);
  s->SetPercent(7);
  EXPECT_EQ(1, s->m_showDigits.load());
  ASSERT_EQ(42, s->m_digits.width);
  ASSERT_EQ(27, s->m_digits.height);
  // "07" in theme colour 1 wherever the digit strip has coverage.
  int coloured = 0;
  for (int32_t y = 0; y < 27; y++)
    for (int32_t x = 0; x < 42; x++) {
      const uint8_t* p = s->m_digits.Pixel(x, y);
      if (p[3] == 255) {
        coloured++;
        EXPECT_EQ(ColorR(grey1), p[2]);
      }
    }
  EXPECT_GT(coloured, 20);

  const struct {
    int32_t percent;
    int shows;
  } cases[] = {{99, 1}, {100, 0}, {250, 0}, {-1, 0}, {-7, 0}, {0, 1}};
  for (const auto& c : cases) {
    s->SetPercent(c.percent);
    EXPECT_EQ(c.shows, s->m_showDigits.load()) << c.percent;
    EXPECT_EQ(c.shows == 1, !s->m_digits.IsEmpty()) << c.percent;
  }

  // Smaller rings get the digits resampled to g x g / 2.
  RECT smaller{0, 0, 150, 150};  // g = 48
  w->ShowBusy(&smaller);
  s->SetPercent(50);
  EXPECT_EQ(48, s->m_digits.width);
  EXPECT_EQ(24, s->m_digits.height);
}

TEST(ProgressDigits, SameValueIgnoredButShownAgainAfterHideAndShow) {
  DpiEnv env;
  InputWindow w(1000, 700);
  Spinner s(w, 200);
  s->SetPercent(42);
  ASSERT_FALSE(s->m_digits.IsEmpty());
  // The same value changes nothing, not even a repaint request.
  s->m_fullRedraw = 0;
  s->SetPercent(42);
  EXPECT_EQ(0, s->m_fullRedraw.load());

  // Hidden: percentages are not taken.
  w->HideBusy();
  EXPECT_EQ(0, s->m_showDigits.load());
  EXPECT_TRUE(s->m_digits.IsEmpty());
  s->SetPercent(13);
  EXPECT_TRUE(s->m_digits.IsEmpty());

  // Shown again, the same percentage as before shows its digits again.
  RECT r{100, 100, 300, 300};
  w->ShowBusy(&r);
  s->SetPercent(42);
  EXPECT_EQ(1, s->m_showDigits.load());
  EXPECT_FALSE(s->m_digits.IsEmpty());
  w.Frame(6000);
  // The digits sit in the middle of the ring.
  std::lock_guard<std::recursive_mutex> g(s->Lock());
  int lit = 0;
  for (int32_t y = 100 - 13; y < 100 + 13; y++)
    for (int32_t x = 100 - 21; x < 100 + 21; x++) lit += s->m_canvas.Pixel(x, y)[3] != 0;
  EXPECT_GT(lit, 20);
}
