// Smart edge: the band the refinement solves, the record it hands the optimiser, the copy back
// on success only, the option's caption and menu, and a real refinement after a brush stroke.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MaskFrameTestSupport.h"
#include "MaskTestSupport.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/masks/ChannelOP.h"
#include "app/AlgorithmSink.h"
#include "app/AppResources.h"
#include "editor/PaintTool.h"
#include "masks/MaskFreePaint.h"
#include "masks/SmartEdge.h"

namespace {

// What the optimiser was handed, and how the fake answers.
struct FakeRun {
  // The test hands over Run as a plain static function with no object behind it, so what it sees
  // and what it answers live in static fields. They outlast a test, so Reset has to come before
  // each call under test.
  static inline int calls = 0;
  static inline int answer = 1;
  static inline LaplacianMattingParams params;
  static inline std::vector<uint8_t> band;
  static inline const ImageBGRA16* source = nullptr;
  static inline const ImageBGRA16* dest = nullptr;
  static inline std::u16string caption;
  static void Reset(int a) {
    calls = 0;
    answer = a;
    band.clear();
  }
  static int Run(CLaplasianMattingOptimize& optimiser, const LaplacianMattingParams& p, const char16_t* text) {
    ++calls;
    params = p;
    // The band is copied out while the call is still running, so the test can read it after
    // EdgeOptimize has returned. The pictures are kept as pointers only, since the test compares
    // their addresses.
    band = MaskBytes(p.known);
    source = optimiser.m_pSource;
    dest = optimiser.m_pDest;
    // A null caption gets its own text, so it can't pass for the empty caption the first test
    // expects.
    caption = text ? text : u"(null)";
    // The refinement's answer: a recognisable alpha everywhere.
    for (int32_t y = 0; y < p.alpha->height; ++y)
      for (int32_t x = 0; x < p.alpha->width; ++x) p.alpha->Row(y)[x] = (uint16_t)(1000 + x + 7 * y);
    // By now the plane is overwritten whatever the answer is. With answer 0 this leaves a plane
    // full of wrong alpha, which would show in the working picture if it were copied back.
    return answer;
  }
};

// Frees the mask when the scope ends, also when a failed ASSERT returns from the test early.
struct HeldMask8 {
  ImageMask8 img;
  ~HeldMask8() { img.Free(); }
};
struct HeldPlane {
  ImageGray16 img;
  ~HeldPlane() { img.Free(); }
};

TEST(SmartEdge, TheBandIsTheChangedPixelsGrownByWidthPlusThreeInvertedAndTheRecordCarriesThePictures) {
  constexpr int W = 40, H = 30;
  // The widths give radii of 5, 7 and 11. Only at 11 do the discs round the two marks, about 18.4
  // pixels apart, overlap, and only there does the second disc reach past the picture's top and
  // right edges.
  for (int32_t width : {2, 4, 8}) {
    SCOPED_TRACE(width);
    PictureHold photo;
    MaskImageSet set;
    FillRandom(photo.img, W, H, 9);
    ASSERT_EQ(set.Init(&photo.img, nullptr), 1);
    HeldMask8 changed;
    ASSERT_TRUE(changed.img.Create(W, H));
    std::memset(changed.img.data, 0, changed.img.byteSize);
    *changed.img.Pixel(12, 14) = 255;  // a fully changed pixel
    *changed.img.Pixel(30, 10) = 100;  // a partly covered one
    HeldPlane plane;
    // The refinement works on a separate plane that starts as a copy of channel 3, the alpha, so
    // the working picture can stay untouched until the run has succeeded.
    ASSERT_TRUE(plane.img.FromChannel(&set.m_working, 3));
    const std::vector<uint8_t> colours = Bytes(set.m_working);

    FakeRun::Reset(1);
    EXPECT_EQ(EdgeOptimize(width, changed.img, plane.img, set.m_original, set.m_working, &FakeRun::Run), 1);
    ASSERT_EQ(FakeRun::calls, 1);
    const LaplacianMattingParams& p = FakeRun::params;
    EXPECT_EQ(p.size, 56);
    EXPECT_EQ(p.colour, &set.m_original);
    EXPECT_EQ(p.unused, nullptr);
    EXPECT_EQ(p.singleWindow, 1);
    EXPECT_EQ(p.reserved1, 0);
    EXPECT_EQ(p.alpha, &plane.img);
    // The width is used twice: width 4 grows the band by 7 pixels and also asks for 4 sweeps.
    EXPECT_EQ(p.sweeps, width);
    EXPECT_EQ(p.reserved2, 0);
    EXPECT_EQ(FakeRun::source, &set.m_original);
    EXPECT_EQ(FakeRun::dest, &set.m_working);
    EXPECT_EQ(FakeRun::caption, std::u16string(u""));  // "inprog" without a string table

    // 0 within width + 3 of the full pixel, 155 near the partial one, 255 beyond.
    ASSERT_EQ(FakeRun::band.size(), (size_t)W * H);
    const int r = width + 3;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Squared distances keep the test in whole numbers, and the rim counts as inside. For r =
        // 5, the pixel 3 across and 4 down gives 25 and is in; 6 across gives 36 and is out.
        const auto near = [&](int cx, int cy) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
        // The partial mark of 100 inverts to 255 - 100 = 155. The full mark is asked first because
        // the stronger change wins where discs overlap: at width 8, pixel (21, 12) lies in both
        // and must be 0.
        const int want = near(12, 14) ? 0 : near(30, 10) ? 155 : 255;
        ASSERT_EQ(FakeRun::band[(size_t)y * W + x], want) << x << "," << y;
      }

    // Success: the plane becomes the working alpha; colours stay.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint16_t* px = set.m_working.Pixel(x, y);
        ASSERT_EQ(px[3], 1000 + x + 7 * y);
        // A pixel is four 16-bit channels, 8 bytes, and the first 6 are the colours. Alpha is left
        // out here because it has just been replaced.
        ASSERT_EQ(std::memcmp(px, colours.data() + ((size_t)y * W + x) * 8, 6), 0);
      }
  }
}

TEST(SmartEdge, AFailedRunOrNoWidthLeavesTheEditsMatteAndANoneWidthRunsNothing) {
  PictureHold photo;
  MaskImageSet set;
  FillRandom(photo.img, 20, 16, 4, true);
  ASSERT_EQ(set.Init(&photo.img, nullptr), 1);
  HeldMask8 changed;
  ASSERT_TRUE(changed.img.Create(20, 16));
  std::memset(changed.img.data, 0, changed.img.byteSize);
  *changed.img.Pixel(5, 5) = 255;
  const std::vector<uint8_t> before = Bytes(set.m_working);

  FakeRun::Reset(0);  // failed or cancelled
  // The result is 1 although the run answered 0: it doesn't tell whether the refinement succeeded.
  // Width 0 below gives 0 because nothing is run.
  EXPECT_EQ(SmartEdgeAfterStrokeWith(set, changed.img, 4, &FakeRun::Run), 1);
  EXPECT_EQ(FakeRun::calls, 1);
  EXPECT_EQ(Bytes(set.m_working), before);

  FakeRun::Reset(1);
  EXPECT_EQ(SmartEdgeAfterStrokeWith(set, changed.img, 0, &FakeRun::Run), 0);
  HeldPlane plane;
  ASSERT_TRUE(plane.img.FromChannel(&set.m_working, 3));
  EXPECT_EQ(EdgeOptimize(0, changed.img, plane.img, set.m_original, set.m_working, &FakeRun::Run), 0);
  // A changed mask of another size makes no band.
  HeldMask8 small;
  ASSERT_TRUE(small.img.Create(10, 16));
  // Every pixel is marked as changed, so the refusal can't come from an empty mask, only from the
  // width of 10 against 20.
  std::memset(small.img.data, 255, small.img.byteSize);
  EXPECT_EQ(EdgeOptimize(4, small.img, plane.img, set.m_original, set.m_working, &FakeRun::Run), 0);
  // The count was reset before the three refused calls, so this one check covers them all.
  EXPECT_EQ(FakeRun::calls, 0);
  EXPECT_EQ(Bytes(set.m_working), before);
}

// ---------------------------------------------------------------------------------------
// On the program's window

class SmartEdgePageTest : public MaskFrameTest {
 protected:
  // The thread is stopped before the sink and the client are cleared, and the window goes last.
  // These are globals that would carry over into the next test. This also runs after tests that
  // never started the thread.
  void TearDown() override {
    g_algorithmThread.Stop();
    SetAlgorithmProgressSink(nullptr);
    g_algorithmClient.Clear();
    MaskFrameTest::TearDown();
  }
  void StartAlgorithmThread() {
    InstallAlgorithmSink();
    // A folder that is already set is kept. The sizeof covers the closing zero of the text as
    // well.
    if (!g_algorithmThread.m_szProgramFolder[0])
      std::memcpy(g_algorithmThread.m_szProgramFolder, u"/opt/quorvane/", sizeof(u"/opt/quorvane/"));
    ASSERT_EQ(g_algorithmThread.Start(4), 1);
  }
};

TEST_F(SmartEdgePageTest, TheCaptionFollowsEachMenuChoiceAndTheMenuChecksTheCurrentWidth) {
  TestMaskPage* page = OpenPage(60, 40);
  ASSERT_NE(page, nullptr);
  CToolOptionBar bar;
  ASSERT_TRUE(bar.Create(nullptr, CurrentWindowHost(), 39999, RECT{0, 0, 700, 40}, 5));
  CSmartEdgeOption option;
  ASSERT_EQ(option.AddItem(bar, 30003, RECT{290, 2, 460, 38}, nullptr, 8), 1);
  const std::u16string smartEdge = LookupString(u"smartedge");
  // Without a loaded string table the caption checks below would compare against an empty name and
  // prove little.
  ASSERT_FALSE(smartEdge.empty());
  EXPECT_EQ(std::u16string(bar.FindItem(30003)->caption), smartEdge + u" [8px]");
  EXPECT_NE(bar.FindItem(30003)->tipText[0], 0);

  option.OpenMenu(8, &page->m_view);
  ASSERT_EQ(option.m_menu.ItemCount(), 4);
  // A command id is 3400 plus the width, so 3408 stands for 8 pixels and 3400 for width 0, shown
  // as "none".
  const struct {
    int32_t id;
    std::u16string label;
  } rows[] = {{3400, LookupString(u"none")}, {3402, u"2px"}, {3404, u"4px"}, {3408, u"8px"}};
  for (int i = 0; i < 4; ++i) {
    const MenuItem* item = option.m_menu.Item(i);
    EXPECT_EQ(item->commandId, rows[i].id);
    EXPECT_EQ(std::u16string(item->label), rows[i].label);
    EXPECT_EQ(item->checked, rows[i].id == 3408);
  }
  option.m_menu.Close(0);

  int32_t width = 8;
  EXPECT_EQ(option.OnMenuCommand(3404, width), 1);
  EXPECT_EQ(width, 4);
  EXPECT_EQ(std::u16string(bar.FindItem(30003)->caption), smartEdge + u" [4px]");
  EXPECT_EQ(option.OnMenuCommand(3400, width), 1);
  EXPECT_EQ(std::u16string(bar.FindItem(30003)->caption), smartEdge + u" [" + LookupString(u"none") + u"]");
  // 3420 would work out as width 20, which the menu doesn't offer. It is refused, and the width
  // stays at the 0 set by the command before.
  EXPECT_EQ(option.OnMenuCommand(3420, width), 0);
  EXPECT_EQ(width, 0);
  bar.Destroy(0);
}

// The working picture just before the refinement, and the stroke's coverage.
struct Snapshot {
  // These point at pictures owned by the test, which must set them before the stroke and keep them
  // alive until it is over.
  static inline ImageBGRA16* working = nullptr;
  static inline ImageMask8* coverage = nullptr;
  static int Hook(MaskImageSet& set, const ImageMask8& cov, const ImageRect& dirty, int32_t width) {
    // EXPECT is used because a gtest ASSERT can't return from a function that has a result.
    EXPECT_TRUE(working->CopyFrom(&set.m_working));
    EXPECT_TRUE(coverage->CopyFrom(&cov));
    return SmartEdgeAfterStroke(set, cov, dirty, width);
  }
};

// Runs the real optimiser on the calling thread, without a progress box. The optimiser only holds
// a pointer to the record, which is enough because Run finishes before this returns.
int RunHere(CLaplasianMattingOptimize& optimiser, const LaplacianMattingParams& params, const char16_t*) {
  optimiser.m_pParams = &params;
  return optimiser.Run();
}

TEST_F(SmartEdgePageTest, AStrokeIsRefinedUnderTheProgressBoxExactlyAsADirectRunWould) {
  auto& tool = MakeTool<CMaskFreePaint>();
  TestMaskPage* page = OpenPage(90, 60);
  ASSERT_NE(page, nullptr);
  StartAlgorithmThread();
  // A subject on the left half: the matte is cut there along a straight line.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 90; ++x) {
      // The colours change at x = 45 but the matte ends at x = 30, so the stroke from 32 to 36
      // runs between the two edges. The third channel also shifts from row to row, so neither side
      // is one flat colour.
      uint16_t* o = page->m_set.m_original.Pixel(x, y);
      o[0] = x < 45 ? 52000 : 9000;
      o[1] = x < 45 ? 30000 : 40000;
      o[2] = (uint16_t)(x < 45 ? 12000 + 37 * y : 61000 - 29 * y);
      page->m_set.m_working.Pixel(x, y)[3] = x < 30 ? 65535 : 0;
    }
  ASSERT_TRUE(page->m_toolPage.SetTool(1, &tool));
  ASSERT_TRUE(page->SetActiveTool(&tool));
  tool.m_nSmartEdge = 2;
  PictureHold before;
  HeldMask8 coverage;
  Snapshot::working = &before.img;
  Snapshot::coverage = &coverage.img;
  tool.m_smartEdge = &Snapshot::Hook;

  CMaskView& v = page->m_view;
  v.OnLButtonDown(Over(v, 32, 30), 1);
  v.OnMouseMove(Over(v, 36, 30), 1);
  v.OnLButtonUp(Over(v, 36, 30), 0);
  Pump();
  // An empty picture would mean the hook was never reached and there is nothing to compare.
  ASSERT_FALSE(before.img.IsEmpty());

  // The same refinement run here on the state the stroke left.
  MaskImageSet direct;
  ASSERT_EQ(direct.Init(&page->m_set.m_original, nullptr), 1);
  ASSERT_TRUE(direct.m_working.CopyFrom(&before.img));
  // Width 2 must match the tool's setting above. This call takes no dirty rectangle, while the
  // tool's path does, so equal bytes also show that the rectangle doesn't alter the result.
  ASSERT_EQ(SmartEdgeAfterStrokeWith(direct, coverage.img, 2, &RunHere), 1);
  // The 1 returned above would also come from a failed run, so this check is what shows that the
  // matte changed.
  EXPECT_NE(Bytes(direct.m_working), Bytes(before.img));  // it did refine something
  EXPECT_EQ(Bytes(page->m_set.m_working), Bytes(direct.m_working));
  // The stroke and its refinement are one history step.
  EXPECT_EQ(page->m_history.StepCount(), 2);
}

}  // namespace
