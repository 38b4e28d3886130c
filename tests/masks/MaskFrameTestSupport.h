// A cut-out page in the headless main window: a test page without a matting method, tools that
// record what they are handed, and a brush that turns its coverage into the matte.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "editor/EditorTestSupport.h"
#include "masks/InOutMaskPage.h"
#include "masks/MaskPage.h"
#include "masks/MaskTool.h"

// Completion answers and calls.
struct CompletionLog {
  static inline int answer = 1;
  static inline std::vector<CMaskPage*> calls;
  static int Complete(CMaskPage* page) {
    calls.push_back(page);
    return answer;
  }
};

class TestMaskPage : public CMaskPage {
 public:
  TestMaskPage() : CMaskPage(u"Cut-out") {}
  int OnSelectTool(CMaskTool* tool) override { return tool && tool == refused ? 0 : 1; }
  void StartMatting() override { ++runs; }

  CMaskTool* refused = nullptr;
  int runs = 0;
};

class RecordingMaskTool : public CMaskTool {
 public:
  int DrawOverlay(ImageBGRA8&, uint32_t) override { return 1; }
  int OnButtonDown(int isLeft, POINT, uint32_t) override {
    downs.push_back(isLeft);
    return 1;
  }
  int OnButtonUp(int isLeft, POINT, uint32_t) override {
    ups.push_back(isLeft);
    return 1;
  }
  int OnDoubleClick(int, POINT, uint32_t) override {
    ++doubleClicks;
    return 1;
  }
  int OnMouseMove(int, POINT, POINT point) override {
    moves.push_back(point);
    return 1;
  }
  int Activate() override { return activate; }
  void Deactivate() override { ++deactivated; }

  int activate = 1, deactivated = 0, doubleClicks = 0;
  std::vector<int> downs, ups;
  std::vector<POINT> moves;
};

// Cuts the photo away where the brush went: alpha = 65535 - coverage x 257, inside the
// rectangle it is handed only.
class CutBrush : public CMaskPaintTool {
 public:
  void ApplyDab(const ImageRect& dirty) override {
    ++dabs;
    rects.push_back(dirty);
    ImageBGRA16& w = m_pImageSet->m_working;
    for (int32_t y = dirty.top; y < dirty.bottom; ++y)
      for (int32_t x = dirty.left; x < dirty.right; ++x)
        w.Pixel(x, y)[3] = (uint16_t)(m_backup.Pixel(x, y)[3] - std::min<int>(m_backup.Pixel(x, y)[3], m_coverage.Row(y)[x] * 257));
    m_pImageSet->m_bRedraw = 1;
  }
  int dabs = 0;
  std::vector<ImageRect> rects;
};

class MaskFrameTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    if (IsSkipped()) return;
    if (!std::filesystem::exists(QV_BIN_DIR "/skin/masktool.png")) GTEST_SKIP() << "build the skin pictures first";
    CompletionLog::answer = 1;
    CompletionLog::calls.clear();
  }
  void TearDown() override {
    if (dlg) {
      for (int i = dlg->m_tabFrame.PageCount() - 1; i >= 0; --i)
        if (CSTabPage* p = dlg->m_tabFrame.Page(i); p && (p->m_kind & kMaskPageKind)) dlg->ClosePage(p);
    }
    photo.Free();
    EditorTest::TearDown();
  }
  // A page on a |w| x |h| photo in a window of the given size, shown and drawn once.
  TestMaskPage* OpenPage(int32_t w, int32_t h, MaskCompletion completion = &CompletionLog::Complete,
                         int32_t windowW = 1280, int32_t windowH = 800) {
    if (!dlg) Open(windowW, windowH);
    photo.Free();
    photo = PatternPicture(w, h);
    auto* page = new TestMaskPage();
    EXPECT_TRUE(page->InitPage(&photo, completion, nullptr));
    if (dlg->m_tabFrame.AddPage(page) < 0) {
      delete page;
      return nullptr;
    }
    dlg->m_tabFrame.SelectPage(page, 0);
    Pump();
    return page;
  }
  int PageCount() const { return dlg->m_tabFrame.PageCount(); }
  // Sends a sprite message to |target| as its sender would.
  static void Send(CMessageSprite* target, int32_t id, uint64_t wParam, int64_t lParam = 0, CSprite* sender = nullptr) {
    SpriteMessage m{sender, target, id, 0, wParam, lParam};
    target->OnNotify(m);
  }
  // The view point over photo pixel (x, y).
  static POINT Over(CMaskView& v, int32_t x, int32_t y) {
    const RECT place = v.Placement();
    return POINT{place.left + (int32_t)((x - v.m_rcVisible.left) * v.m_dZoom),
                 place.top + (int32_t)((y - v.m_rcVisible.top) * v.m_dZoom)};
  }
  static std::vector<uint8_t> Display(CMaskView& v) {
    std::lock_guard<std::recursive_mutex> g(v.m_lock);
    return std::vector<uint8_t>(v.m_display.data, v.m_display.data + v.m_display.byteSize);
  }

  // A tool that outlives the pages (they keep pointers to their tools until closed).
  template <class T>
  T& MakeTool() {
    tools.push_back(std::make_unique<T>());
    return static_cast<T&>(*tools.back());
  }

  ImageBGRA16 photo;
  std::vector<std::unique_ptr<CMaskTool>> tools;
};

// The screenshots' scene: a blue bird-like blob before foliage; the trimap rings it and the
// matte keeps it softly.
inline void PaintBlueSubjectScene(MaskImageSet& set) {
  ImageBGRA16& working = set.m_working;
  const int32_t w = working.width, h = working.height;
  ImageMask8& inside = *set.Mask(kInsideMask);
  ImageMask8& outside = *set.Mask(kOutsideMask);
  ASSERT_TRUE(inside.Create(w, h));
  ASSERT_TRUE(outside.Create(w, h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double fx = (double)x / w - 0.5, fy = (double)y / h - 0.5;
      const double r = std::hypot(fx * w / h, fy);
      const double alpha = std::clamp((0.27 - r) * 50, 0.0, 1.0);
      const double leaf = 0.5 + 0.5 * std::sin(x * 0.05) * std::cos(y * 0.07);
      const double R = 0.15 * alpha + (0.25 + 0.2 * leaf) * (1 - alpha);
      const double G = 0.35 * alpha + (0.45 + 0.3 * leaf) * (1 - alpha);
      const double B = 0.85 * alpha + 0.15 * (1 - alpha);
      uint16_t* p = working.Pixel(x, y);
      p[0] = (uint16_t)(B * 65535), p[1] = (uint16_t)(G * 65535), p[2] = (uint16_t)(R * 65535);
      p[3] = (uint16_t)(alpha * 65535);
      std::memcpy(set.m_original.Pixel(x, y), p, 6);
      *inside.Pixel(x, y) = r < 0.2 ? 255 : 0;
      *outside.Pixel(x, y) = r < 0.34 ? 255 : 0;
    }
}

// The screenshots' inside/outside page: a 1200 x 800 photo with the blue subject scene in the
// main window at |factor|, its panel up to date. Null when the page cannot be made.
inline CInOutMaskPage* OpenSceneInOutPage(CQuorvaneDlg* dlg, ImageBGRA16& photo, const std::function<void()>& pump) {
  dlg->OpenPresenter();
  photo.Free();
  photo = PatternPicture(1200, 800);
  auto* page = new CInOutMaskPage();
  if (!page->InitPage(&photo, &CompletionLog::Complete, nullptr) || dlg->m_tabFrame.AddPage(page) < 0) {
    delete page;
    return nullptr;
  }
  dlg->m_tabFrame.SelectPage(page, 0);
  pump();
  PaintBlueSubjectScene(page->m_set);
  page->UpdatePanel();
  return page;
}
