// The click ripple, the fade of a closing view, the dimming layer and back-buffer copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "InputTestSupport.h"
#include "ui/effects/ClickWave.h"
#include "ui/effects/FadeEffect.h"
#include "ui/sprite/LiveObjectRegistry.h"

namespace {

// Drives the effect sprites with fixed ticks or plain frames and reads the resulting pixels back
// from their canvases and work pictures. Window tests append a sprite to the root list, or let the
// window create one, then run frames that draw, advance and delete it. The window deletes its own
// effects during a frame, so tests copy the live key first and ask the registry before touching
// the pointer again. Expected values are integer results, truncated at each division.
struct Picture : ImageBGRA8 {
  ~Picture() { Free(); }
};

uint8_t AlphaAt(const ImageBGRA8& img, int x, int y) { return img.Pixel(x, y)[3]; }

// A wave of 200 x 200 with its animation from 1000 to 1500.
struct WaveAt1000 : CClickWave {
  explicit WaveAt1000(CRenderWindow* w) {
    Create(nullptr, w, 0, RECT{0, 0, 200, 200}, CLICK_WAVE_Z);
    // Set after Create so that these times stand whatever Create stored, and the steps below need
    // no real clock.
    m_animStart = 1000;
    m_animEnd = 1500;
  }
};

}  // namespace

TEST(EffectsClickWave, RingGrowsAndFadesOverHalfASecond) {
  DpiEnv env;
  InputWindow w(800, 600);
  WaveAt1000 wave(w.window.get());
  w->AppendRootSprite(&wave);
  // The radii fit 10 + 90 * p / 256, with p running from 0 to 256 over the 500 ms. Tick 1250 gives
  // p = 128 and radius 55; tick 1499 gives p = 255 and radius 99. The alpha is (255 - p) / 4, so
  // 127 / 4 = 31 halfway.
  const struct {
    uint32_t tick;
    int32_t radius;
    uint8_t alpha;
  } steps[] = {
      {1000, 10, 63},   // start: radius 10, alpha 255 / 4
      {1250, 55, 31},   // halfway: p = 128, a = 127
      {1499, 99, 0},    // a = 0 just before the end
      {995, 10, 63},    // a tick a little before the start shows the first state
  };
  for (const auto& s : steps) {
    ASSERT_EQ(1, wave.Update(s.tick));
    const ImageBGRA8& c = wave.m_canvas;
    // On the ring (just inside the outer radius): white at the alpha; outside and inside: 0.
    const int32_t r = s.radius;
    // The centre is (100, 100), so at radius 55 this samples x = 154.
    EXPECT_EQ(s.alpha, AlphaAt(c, 100 + r - 1, 100)) << s.tick;
    if (s.alpha) {
      EXPECT_EQ(255, c.Pixel(100 + r - 1, 100)[0]) << s.tick;
    }
    // At radius 99 the sample would be x = 200, one past the last column, hence the clamp to 199.
    EXPECT_EQ(0, AlphaAt(c, std::min(100 + r + 1, 199), 100)) << s.tick;
    // At radius 10 the inner sample would land at x = 89, beyond the centre and outside the
    // circle, so the small ring skips this check.
    if (r > 21) {
      EXPECT_EQ(0, AlphaAt(c, 100 + r - 21, 100)) << s.tick;
    }
    EXPECT_EQ(0, wave.m_closed.load()) << s.tick;
  }
  // At the end it closes itself, invisible.
  ASSERT_EQ(1, wave.Update(1500));
  EXPECT_EQ(1, wave.m_closed.load());
  EXPECT_EQ(0, AlphaAt(wave.m_canvas, 100 + 98, 100));
}

TEST(EffectsClickWave, ShownUnderTheCursorAndDeletedAfterItsEnd) {
  DpiEnv env;
  InputWindow w(1920, 1080, 192);
  w.headless->SetCursorPosValue(1000, 500);
  const size_t before = w->RootSprites().size();
  w->ShowClickWave();
  const auto roots = w->RootSprites();
  ASSERT_EQ(before + 1, roots.size());
  auto* wave = dynamic_cast<CClickWave*>(roots.back());
  ASSERT_NE(nullptr, wave);
  // The cursor position is halved at 192 DPI: (1000, 500) becomes (500, 250). The 200-pixel square
  // is centred there, so left is 500 - 100 = 400 and top is 250 - 100 = 150.
  EXPECT_EQ((RECT{400, 150, 600, 350}), wave->Bounds());
  EXPECT_EQ(CLICK_WAVE_Z, wave->m_zOrder.load());
  EXPECT_EQ(1, wave->m_autoDelete.load());
  EXPECT_EQ(SPRITE_KIND_ANIMATION, wave->m_kind);
  EXPECT_EQ(CLICK_WAVE_MS, wave->m_animEnd - wave->m_animStart);
  // Copied while the wave exists, because the key must still be readable after the frame that
  // deletes it.
  const int32_t key = wave->m_liveKey;
  w.Frame(wave->m_animStart + 100);
  EXPECT_TRUE(IsLiveKey(key));
  w.Frame(wave->m_animEnd + 10);  // closes itself and is deleted by the frame
  EXPECT_FALSE(IsLiveKey(key));
  EXPECT_EQ(before, w->RootSprites().size());
}

TEST(EffectsFade, SetImageLightensAndFramesTheCopy) {
  Picture pic;
  ASSERT_TRUE(pic.Create(2, 1));
  const uint8_t px[8] = {0, 128, 255, 40, 255, 255, 255, 0};
  std::memcpy(pic.data, px, 8);
  CSFadeEffect opaque, kept;
  // The second argument chooses the alpha: 1 makes the copy opaque, 0 keeps the picture's own
  // alpha, here 40 and 0.
  opaque.SetImage(pic, 1);
  kept.SetImage(pic, 0);
  // Ten clear pixels on each side: 2 + 20 wide and 1 + 20 high. The picture therefore starts at
  // (10, 10) in the work picture.
  ASSERT_EQ(22, opaque.m_work.width);
  ASSERT_EQ(21, opaque.m_work.height);
  const uint8_t* o = opaque.m_work.Pixel(10, 10);
  // Each colour becomes (v + 85) * 3 / 4: 0 gives 63, 128 gives 159, and 255 stays 255.
  EXPECT_EQ((std::vector<int>{63, 159, 255, 255, 255, 255, 255, 255}),
            (std::vector<int>{o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7]}));
  EXPECT_EQ(40, kept.m_work.Pixel(10, 10)[3]);
  EXPECT_EQ(0, kept.m_work.Pixel(11, 10)[3]);
  EXPECT_EQ(0, opaque.m_work.Pixel(9, 10)[3]);  // the margin stays clear
  // A picture without pixels changes nothing.
  Picture empty;
  opaque.SetImage(empty, 1);
  EXPECT_EQ(22, opaque.m_work.width);
}

TEST(EffectsFade, OccupiesTheRectangleWithAMarginAndEndsAfterTwelveFrames) {
  DpiEnv env;
  InputWindow w(800, 600);
  struct White : CSprite {
    int Draw(uint32_t) override {
      std::memset(m_canvas.data, 200, m_canvas.byteSize);
      for (uint32_t i = 3; i < m_canvas.byteSize; i += 4) m_canvas.data[i] = 255;
      return 1;
    }
  } view;
  view.Create(nullptr, w.window.get(), 0, RECT{100, 100, 200, 150}, 20);
  w->AppendRootSprite(&view);
  // The view must be drawn into the back buffer first, since FadeOutRect copies its pixels from
  // there when no picture is given.
  w.Frame();

  RECT r{100, 100, 200, 150};
  w->FadeOutRect(&r, nullptr);
  // The rectangle is enlarged in place by the margin of 10, so the caller gets back the area the
  // fade covers.
  EXPECT_EQ((RECT{90, 90, 210, 160}), r);
  auto* fade = dynamic_cast<CSFadeEffect*>(w->RootSprites().back());
  ASSERT_NE(nullptr, fade);
  EXPECT_EQ(120, fade->Width());
  EXPECT_EQ(70, fade->Height());
  EXPECT_EQ(FADE_EFFECT_Z, fade->m_zOrder.load());
  // The back buffer's pixels, lightened and opaque.
  EXPECT_EQ((200 + 85) * 3 / 4, fade->m_work.Pixel(10, 10)[0]);
  EXPECT_EQ(255, fade->m_work.Pixel(10, 10)[3]);

  view.ShowSprite(0);
  const int32_t key = fade->m_liveKey;
  std::vector<int> alphas;
  for (int frame = 0; frame < 12 && IsLiveKey(key); frame++) {
    w.Frame(2000 + frame * 30);
    // The key is checked again because the frame just run may have deleted the fade.
    if (IsLiveKey(key)) alphas.push_back(fade->m_alpha.load());
  }
  // The alpha drops by 24 a frame, from 254 to 14 in eleven frames. The twelfth would go below
  // zero; there the fade is deleted and adds no value.
  EXPECT_EQ((std::vector<int>{254, 230, 206, 182, 158, 134, 110, 86, 62, 38, 14}), alphas);
  EXPECT_FALSE(IsLiveKey(key));
}

TEST(EffectsFade, AGivenPictureOfTheRightSizeKeepsItsAlpha) {
  DpiEnv env;
  InputWindow w(800, 600);
  Picture pic, wrong;
  ASSERT_TRUE(pic.Create(30, 20));
  // Fills all four channels, so an alpha of 100 in the fade shows that this picture was used,
  // while 255 shows a back-buffer copy.
  std::memset(pic.data, 100, pic.byteSize);  // alpha 100
  ASSERT_TRUE(wrong.Create(31, 20));
  std::memset(wrong.data, 100, wrong.byteSize);
  RECT r{10, 10, 40, 30};
  w->FadeOutRect(&r, &pic);
  auto* fade = dynamic_cast<CSFadeEffect*>(w->RootSprites().back());
  ASSERT_NE(nullptr, fade);
  EXPECT_EQ(100, fade->m_work.Pixel(10, 10)[3]);
  // A fresh rectangle, because the first call has already enlarged r.
  RECT r2{10, 10, 40, 30};
  w->FadeOutRect(&r2, &wrong);  // wrong size: the back buffer instead, opaque
  fade = dynamic_cast<CSFadeEffect*>(w->RootSprites().back());
  EXPECT_EQ(255, fade->m_work.Pixel(10, 10)[3]);
}

TEST(EffectsBackBuffer, CopiesAreClippedInPlace) {
  DpiEnv env;
  InputWindow w(800, 600);
  Picture out;
  RECT r{-10, 590, 30, 700};
  ASSERT_EQ(1, w->CopyBackBuffer(&r, &out));
  // Left -10 moves to 0 and bottom 700 to 600, which leaves 30 x 10 pixels. The caller's rectangle
  // is changed to match the copy.
  EXPECT_EQ((RECT{0, 590, 30, 600}), r);
  EXPECT_EQ(30, out.width);
  EXPECT_EQ(10, out.height);
  RECT outside{900, 0, 950, 10};
  EXPECT_EQ(0, w->CopyBackBuffer(&outside, &out));
  // Left equals right, so there is no width to copy; like a rectangle wholly outside the window,
  // it yields 0.
  RECT empty{5, 5, 5, 50};
  EXPECT_EQ(0, w->CopyBackBuffer(&empty, &out));
}

TEST(EffectsDimming, BackgroundIsHalfBrightGreyAndOpaque) {
  CDialogBaseLayer layer;
  Picture pic;
  ASSERT_TRUE(pic.Create(2, 1));
  const uint8_t px[8] = {50, 100, 200, 0, 255, 255, 255, 255};  // B, G, R, A
  std::memcpy(pic.data, px, 8);
  layer.SetBackground(pic);
  ASSERT_EQ(2, layer.m_canvas.width);
  const uint8_t* c = layer.m_canvas.data;
  // (3 x 200 + 6 x 100 + 50) / 10 = 125, halved to 62; white stays 127.
  EXPECT_EQ((std::vector<int>{62, 62, 62, 255, 127, 127, 127, 255}),
            (std::vector<int>{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]}));
  // SetBackground leaves a full redraw pending. The first Update reports it and uses it up, so the
  // second returns 0.
  EXPECT_EQ(1, layer.m_fullRedraw.load());
  EXPECT_EQ(1, layer.Update(5));
  EXPECT_EQ(0, layer.Update(6));  // nothing pending: no change, no repaint
}

TEST(EffectsDimming, ADimmingDialogTakesAGreyCopyOfTheWindow) {
  DpiEnv env;
  InputWindow w(800, 600);
  struct Red : CSprite {
    int Draw(uint32_t) override {
      for (int32_t i = 0; i < m_canvas.width * m_canvas.height; i++) {
        uint8_t* p = m_canvas.data + i * 4;
        p[0] = 0, p[1] = 0, p[2] = 250, p[3] = 255;
      }
      return 1;
    }
  } page;
  page.Create(nullptr, w.window.get(), 0, RECT{0, 0, 800, 600}, 20);
  w->AppendRootSprite(&page);
  // Puts the red page into the back buffer before the dialog opens; the dimming layer takes its
  // grey copy from the window's pixels.
  w.Frame();
  RecPopup dialog(SPRITE_KIND_DIALOG);
  dialog.dims = 1;
  dialog.Create(nullptr, w.window.get(), 0, RECT{300, 200, 500, 400}, 100);
  w->PushPopup(&dialog);
  ASSERT_EQ(1, w->m_dimmingLayer->m_visible.load());
  ASSERT_EQ(800, w->m_dimmingLayer->m_canvas.width);
  // Only red is set, so the grey is 250 * 3 / 10 = 75, halved to 37. The point lies within the
  // dialog's rectangle, yet holds the page's colour.
  EXPECT_EQ(250 * 3 / 10 / 2, w->m_dimmingLayer->m_canvas.Pixel(400, 300)[2]);
  w->PopPopup(&dialog);
  EXPECT_EQ(0, w->m_dimmingLayer->m_visible.load());
}
