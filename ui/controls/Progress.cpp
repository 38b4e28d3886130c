/*
 * Draws a ring whose arc position comes from the frame time alone, so no animation state is kept
 * between frames. The constructor fills a table of unevenly spaced angles; Draw looks up both ends
 * of the arc in it and colours the canvas pixel by pixel. SetPercent prepares the digits once in
 * m_digits, which Draw blends over each frame and hiding drops, so a percentage has to be set
 * while the ring is shown.
 */
#include "ui/controls/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kFirstStep = 0.01570796326795;  // pi / 200
}  // namespace

CSProgress::CSProgress() { BuildAngleTable(m_angles); }

CSProgress::~CSProgress() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_digits.Free();
}

void CSProgress::Destroy(int) {}

void CSProgress::BuildAngleTable(double table[PROGRESS_ANGLES]) {
  double angle = 0, step = kFirstStep;
  // sqrt(1 - cos) is 0 at the top and about 1.41 at the bottom, so the steps grow from about 0.016
  // to 0.22 radians and shrink again.
  for (int i = 0; i < PROGRESS_ANGLES; i++) {
    angle += step;
    table[i] = angle;
    step = std::sqrt(1 - std::cos(angle)) * 0.144 + kFirstStep;
  }
}

void CSProgress::Show(int visible) {
  if (!visible) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_digits.Free();
    m_showDigits = 0;
    // The digits are gone: the next percentage draws them again, whatever it is.
    m_percent = -1;
  }
  if ((m_visible != 0) == (visible != 0)) return;
  if (visible) {
    m_fullRedraw = 1;
    ShowSprite(1);
  } else {
    ShowSprite(0);
  }
}

void CSProgress::SetPercent(int32_t percent) {
  if (percent == m_percent || !m_visible) return;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_digits.Free();
    m_percent = percent;
    // The cast turns negative values into huge ones, so one comparison refuses both ends.
    m_showDigits = (uint32_t)percent <= 99 ? 1 : 0;
  }
  if (m_showDigits) {
    SkinRenderer& skin = GetSkinRenderer();
    ImageBGRA8 text;
    if (text.Create(PROGRESS_DIGITS_WIDTH, PROGRESS_DIGITS_HEIGHT)) {
      std::memset(text.data, 0, text.byteSize);
      const uint32_t colour = skin.ThemeColor(1);
      const int digits[2] = {percent / 10, percent % 10};
      for (int i = 0; i < 2; i++) {
        if (const ImageBGRA8* cell = skin.digits.Get(digits[i])) BlendImageColored(text, *cell, i * 20, 0, colour, nullptr);
      }
      // Fitted to the ring: a third of its size, full size from 54 pixels on.
      const int32_t g = std::min(Width(), Height()) * 16 / 50;
      // The text was built without the sprite's lock; only the change of m_digits, which Draw
      // reads, needs it.
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      if (g >= 54) {
        if (!m_digits.CopyFrom(&text)) m_digits.Free();
      } else if (!text.ResampleTo(&m_digits, std::max(g, 1), std::max(g / 2, 1), 2)) {
        m_digits.Free();
      }
      text.Free();
    }
  }
  m_fullRedraw = 1;
}

int CSProgress::Draw(uint32_t frameTime) {
  const int32_t w = m_canvas.width, h = m_canvas.height;
  const int32_t m = std::min(w, h);
  const int32_t r = (m - 1) / 2;
  const int32_t t = m / 20;
  const double R = r - t - 1;
  const int32_t cx = w / 2, cy = h / 2;

  const int64_t step = frameTime / PROGRESS_STEP_MS;
  const int head = (int)(step % PROGRESS_ANGLES);
  // At time 0 the inner remainder is -10, and adding 64 makes it 54, a valid index behind head 0.
  const int tail = (int)(((step - PROGRESS_ARC_STEPS) % PROGRESS_ANGLES + PROGRESS_ANGLES) % PROGRESS_ANGLES);
  const double H = m_angles[head], T = m_angles[tail];
  const double headX = cx + std::sin(H) * R, headY = cy - std::cos(H) * R;
  const double tailX = cx + std::sin(T) * R, tailY = cy - std::cos(T) * R;
  const bool wraps = head < tail;
  const double arc = wraps ? 2 * kPi - T + H : H - T;
  // A shorter arc is drawn stronger: 0.5 radians gives 90 + 64 = 154, 2 radians 22 + 64 = 86.
  const int arcAlpha = (int)std::min(45.0 / arc, 128.0) + 64;

  const uint32_t colour = GetSkinRenderer().ThemeColor(4);
  const uint8_t cb = ColorB(colour), cg = ColorG(colour), cr = ColorR(colour);
  const double t2 = (double)t * t;
  for (int32_t y = std::max(cy - r, 0); y <= std::min(cy + r, h - 1); y++) {
    for (int32_t x = std::max(cx - r, 0); x <= std::min(cx + r, w - 1); x++) {
      uint8_t* p = m_canvas.Pixel(x, y);
      const double dx = x - cx, dy = y - cy;
      const double D = std::sqrt(dx * dx + dy * dy);
      if (!(D > R - t && D < R + t)) {
        // Clearing here also removes the digits of the last frame, which would otherwise be
        // blended over themselves again and again.
        std::memset(p, 0, 4);
        continue;
      }
      int alpha;
      if ((x - headX) * (x - headX) + (y - headY) * (y - headY) <= t2) {
        alpha = 240;
      } else if ((x - tailX) * (x - tailX) + (y - tailY) * (y - tailY) <= t2) {
        alpha = 220;
      } else {
        // acos covers only 0 to pi from the top, so the left half is mirrored to get the clockwise
        // angle the table uses.
        double A = std::acos(std::clamp(-dy / D, -1.0, 1.0));
        if (x < cx) A = 2 * kPi - A;
        const bool inArc = wraps ? (A > T || A < H) : (A > T && A < H);
        alpha = inArc ? arcAlpha : 32;
      }
      p[0] = cb;
      p[1] = cg;
      p[2] = cr;
      p[3] = (uint8_t)alpha;
    }
  }
  if (m_showDigits && !m_digits.IsEmpty())
    BlendImage(m_canvas, m_digits, cx - m_digits.width / 2, cy - m_digits.height / 2, 1, nullptr, 256);
  InvalidateRect(RECT{}, 1);
  return 1;
}
