// The inside/outside cut-out page in the headless main window: shapes, the trimap file, inject
// dots, strokes, and the matting runs on the algorithm thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "MaskFrameTestSupport.h"
#include "app/AlgorithmSink.h"
#include "app/Registry.h"
#include "masks/InOutMaskPage.h"
#include "platform/KeyCodes.h"
#include "platform/Text.h"

namespace {
constexpr uint16_t kSubject[4] = {52000, 9000, 6000, 65535};  // blue

// A |w| x |h| textured yellow-green background with a blue disc of radius h / 4 in the middle.
ImageBGRA16 SubjectPhoto(int32_t w, int32_t h) {
  ImageBGRA16 img;
  EXPECT_TRUE(img.Create(w, h));
  const int32_t r = h / 4;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t dx = x - w / 2, dy = y - h / 2;
      uint16_t* p = img.Pixel(x, y);
      if (dx * dx + dy * dy <= r * r) {
        std::memcpy(p, kSubject, 8);
      } else {
        // Gives four steps, 0 to 9000, in a pattern of small blocks: at (6, 5) the sum 2 + 1 = 3
        // yields 9000. Green then ranges from 40000 to 49000 and red from 36000 down to 27000,
        // well away from the blue subject.
        const uint16_t t = (uint16_t)(((x / 3 + y / 5) % 4) * 3000);
        p[0] = (uint16_t)(5000 + t), p[1] = (uint16_t)(40000 + t), p[2] = (uint16_t)(36000 - t), p[3] = 65535;
      }
    }
  return img;
}

// The held keys as the tools see them, set by the test instead of a keyboard. The functions are
// static so that they fit the tools' plain function pointers.
struct Keys {
  static inline bool shift = false, ctrl = false;
  static int Down(uint32_t vk) { return (vk == platform::VK_SHIFT && shift) || (vk == platform::VK_CONTROL && ctrl); }
  static int Shift() { return shift ? 1 : 0; }
};

// A fixed segmentation in place of the real one, so tests know which region a stroke touches. The
// call count shows whether the page builds the map once and keeps it.
struct Segmenter {
  static inline int calls = 0;
  // Left half one region, right half another.
  static int Build(CInOutMaskPage& page) {
    ++calls;
    const ImageBGRA16& w = page.m_set.m_working;
    if (!page.m_segments.Create(w.width, w.height)) return 0;
    for (int32_t y = 0; y < w.height; ++y)
      for (int32_t x = 0; x < w.width; ++x) page.m_segments.Row(y)[x] = x < w.width / 2 ? 1 : 2;
    return 1;
  }
};

// Walks the mask as one block of width x height bytes, adding 1 for each byte equal to |v|.
int CountOf(const ImageMask8* m, uint8_t v) {
  int n = 0;
  for (int32_t i = 0; i < m->width * m->height; ++i) n += m->data[i] == v;
  return n;
}
}  // namespace

class InOutMaskPageTest : public MaskFrameTest {
 protected:
  void SetUp() override {
    MaskFrameTest::SetUp();
    // A skip in the base class only leaves the base's SetUp, so this one has to look for it and
    // return as well.
    if (IsSkipped()) return;
    if (!std::filesystem::exists(QV_BIN_DIR "/skin/inouttool.png")) GTEST_SKIP() << "build the skin pictures first";
    // These are statics and would carry a held key or a call count over from the test before.
    Keys::shift = Keys::ctrl = false;
    Segmenter::calls = 0;
  }
  void TearDown() override {
    // Stopping the thread comes first, so that no run is still reporting while the sink, the
    // client and the window are taken away.
    g_algorithmThread.Stop();
    SetAlgorithmProgressSink(nullptr);
    g_algorithmClient.Clear();
    MaskFrameTest::TearDown();
  }
  // A second call in one test reuses the window and the running thread but replaces |photo|, so
  // the page opened on the earlier picture should be closed first. Returns null when the tab frame
  // refuses the page.
  CInOutMaskPage* OpenInOut(ImageBGRA16 picture, const char16_t* path = u"") {
    if (!dlg) {
      Open(1280, 800);
      dlg->PlatformWindow()->KillTimer(kStartupTimerId);
    }
    if (!g_algorithmThread.IsRunning()) {
      InstallAlgorithmSink();
      if (!g_algorithmThread.m_szProgramFolder[0])
        std::memcpy(g_algorithmThread.m_szProgramFolder, u"/opt/quorvane/", sizeof(u"/opt/quorvane/"));
      EXPECT_EQ(g_algorithmThread.Start(4), 1);
    }
    photo.Free();
    photo = std::move(picture);
    auto* page = new CInOutMaskPage();
    // Set before the page is shown, so the first tool that asks for segments already gets the
    // fixed map.
    page->m_buildSegments = &Segmenter::Build;
    EXPECT_TRUE(page->InitPage(&photo, &CompletionLog::Complete, nullptr));
    CopyStringCut(page->m_set.m_szPath, 1024, path);
    if (dlg->m_tabFrame.AddPage(page) < 0) {
      delete page;
      return nullptr;
    }
    dlg->m_tabFrame.SelectPage(page, 0);
    Pump();
    // At zoom 1 a photo pixel is one view pixel, so an offset of one or two pixels counts as near
    // when a shape is closed by a click.
    page->m_view.SetZoom(1.0);
    // Only polygon and stroke tools read the keys this way; for other tools both casts give null
    // and they are left alone.
    for (CMaskTool* t : page->m_tools) {
      if (auto* p = dynamic_cast<CMaskInOutPolygon*>(t)) p->m_keyDown = &Keys::Down;
      if (auto* s = dynamic_cast<CStrokeTool*>(t)) s->m_shiftDown = &Keys::Shift;
    }
    return page;
  }
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      Pump();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // |runs| is the total since the page was opened, not the number of new runs. A timeout ends only
  // this helper, and the calling test carries on with its own checks.
  void WaitForRuns(CInOutMaskPage* page, int runs) {
    ASSERT_TRUE(PumpUntil([&] { return page->m_nRuns >= runs && !g_algorithmThread.m_bBusy.load(); }));
    Pump();
  }
  // Choosing the tool that is already current deselects it, so a test must not call this twice
  // just to be sure.
  static void Choose(CInOutMaskPage* page, int32_t id) {
    Send(&page->m_param, SM_PANEL_ITEM_CLICKED, (uint64_t)id, 0, &page->m_param.m_panel);
  }
  // Pointer input at photo pixel (x, y), through the view.
  static void Move(CInOutMaskPage* page, int32_t x, int32_t y, uint32_t flags = 0) {
    page->m_view.OnMouseMove(Over(page->m_view, x, y), flags);
  }
  // Moves the pointer there first, as a real mouse would, with no button held; flag 1 then stands
  // for the left button.
  static void Click(CInOutMaskPage* page, int32_t x, int32_t y) {
    Move(page, x, y);
    page->m_view.OnLButtonDown(Over(page->m_view, x, y), 1);
    page->m_view.OnLButtonUp(Over(page->m_view, x, y), 0);
  }
  // Sends no move of its own, so a test in which the pointer's position matters calls Move
  // beforehand.
  static void RightClick(CInOutMaskPage* page, int32_t x, int32_t y) {
    page->m_view.OnRButtonDown(Over(page->m_view, x, y), 2);
    page->m_view.OnRButtonUp(Over(page->m_view, x, y), 0);
  }
  // A closed polygon by corner clicks, ended by a click near the first corner.
  static void Polygon(CInOutMaskPage* page, std::initializer_list<POINT> corners) {
    // Each corner is a complete click. The closing click lands one pixel off the first corner and
    // adds no corner of its own.
    for (const POINT& c : corners) Click(page, c.x, c.y);
    Click(page, corners.begin()->x + 1, corners.begin()->y + 1);
  }
  static void Stroke(CInOutMaskPage* page, POINT from, POINT to) {
    page->m_view.OnMouseMove(Over(page->m_view, from.x, from.y), 0);
    page->m_view.OnLButtonDown(Over(page->m_view, from.x, from.y), 1);
    page->m_view.OnMouseMove(Over(page->m_view, to.x, to.y), 1);
    page->m_view.OnLButtonUp(Over(page->m_view, to.x, to.y), 0);
  }
  static ImageMask8* Mask(CInOutMaskPage* page, int i) { return page->m_set.Mask(i); }
  // Copies the values, so they outlive the page and can be compared with those of a later one. The
  // alpha of (x, y) is at y * width + x.
  static std::vector<uint16_t> Alphas(const ImageBGRA16& img) {
    std::vector<uint16_t> a;
    for (int32_t i = 0; i < img.width * img.height; ++i) a.push_back(img.Pixels()[i * 4 + 3]);
    return a;
  }
};

TEST(InOutTrimapFile, NameSitsBesideThePhotoAndFitsItsBuffer) {
  struct Case {
    const char16_t* photo;
    const char16_t* name;  // null: refused
  } cases[] = {
      {u"/photos/holiday/sea.jpg", u"/photos/holiday/sea.trimap.png"},
      {u"/photos/v1.2/sea", u"/photos/v1.2/sea.trimap.png"},
      {u"/photos/.hidden", u"/photos/.hidden.trimap.png"},
      {u"", nullptr},
      {u"/photos/", nullptr},
  };
  // The cases turn on what counts as an extension: a dot in a folder name or at the start of the
  // file name does not, and a path without a file name is refused.
  for (const Case& c : cases) {
    std::u16string name;
    EXPECT_EQ(TrimapFileName(c.photo, &name), c.name ? 1 : 0) << platform::ToUtf8(c.photo);
    if (c.name) {
      EXPECT_EQ(name, c.name);
    }
  }
  // 512 units with the terminator: a name of 511 fits, one more does not.
  const std::u16string suffix = u".trimap.png";
  // The suffix has 11 units, so a slash and 499 letters make a stem of 500 and a result of 511;
  // the .jpg is dropped and does not count.
  std::u16string photo = u"/" + std::u16string(511 - suffix.size() - 1, u'a') + u".jpg";
  std::u16string name;
  EXPECT_EQ(TrimapFileName(photo.c_str(), &name), 1);
  EXPECT_EQ(name.size(), 511u);
  // One more letter makes the name 512 units, 513 with its terminator.
  photo.insert(1, u"b");
  EXPECT_EQ(TrimapFileName(photo.c_str(), &name), 0);
}

TEST(InOutTrimapFile, PictureHoldsThreeLevelsAndRedCountsWhenRead) {
  ImageMask8 in, out;
  ASSERT_TRUE(in.Create(4, 1));
  ASSERT_TRUE(out.Create(4, 1));
  const uint8_t inside[4] = {0, 0, 200, 128}, outside[4] = {128, 129, 255, 255};
  std::memcpy(in.data, inside, 4);
  std::memcpy(out.data, outside, 4);
  ImageBGRA8 pic;
  ASSERT_EQ(BuildTrimapPicture(in, out, &pic), 1);
  // A mask counts from 129 up and inside wins over outside. Outside 128 is still background and
  // 129 is unknown; inside 200 is foreground, while inside 128 leaves the pixel to the outside
  // mask, which makes it unknown.
  const uint8_t expected[4] = {0, 128, 255, 128};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(pic.Pixel(x, 0)[2], expected[x]) << x;
    EXPECT_EQ(pic.Pixel(x, 0)[0], expected[x]) << x;
  }
  // Only red counts: 200 and 1 are unknown, 255 foreground, 0 background.
  const uint8_t red[4] = {200, 255, 0, 1};
  // Blue is set to the opposite of red, so decoding from the wrong channel would give a different
  // answer.
  for (int x = 0; x < 4; ++x) pic.Pixel(x, 0)[2] = red[x], pic.Pixel(x, 0)[0] = 255 - red[x];
  DecodeTrimapPicture(pic, &in, &out);
  EXPECT_EQ(std::vector<uint8_t>(in.data, in.data + 4), (std::vector<uint8_t>{0, 255, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + 4), (std::vector<uint8_t>{255, 255, 0, 255}));
  ImageMask8 other;
  ASSERT_TRUE(other.Create(3, 1));
  // Masks of different sizes cannot be combined, and the call reports 0.
  EXPECT_EQ(BuildTrimapPicture(in, other, &pic), 0);
  in.Free(), out.Free(), other.Free(), pic.Free();
}

TEST(InOutInject, DotRadiusFollowsTheLongSide) {
  struct Case {
    int32_t w, h, radius, pixels;
  } cases[] = {{3000, 2000, 2, 13}, {1999, 1000, 1, 5}, {2000, 10, 2, 13}, {4001, 10, 2, 13},
               {4002, 10, 3, 29},   {6002, 10, 3, 29}, {6003, 10, 4, 49}, {20000, 10000, 4, 49}};
  // Only the longer side decides: 2000 x 10 gets the same radius as 3000 x 2000. The radius grows
  // at 2000, 4002 and 6003 and is still 4 at 20000. The pixel counts are the whole-number points
  // within the circle, 5 for radius 1 and 13 for radius 2.
  for (const Case& c : cases) {
    const int32_t r = InjectRadius(c.w, c.h);
    EXPECT_EQ(r, c.radius) << c.w;
    int n = 0;
    ForEachDotPixel(100, 100, r, 1000, 1000, [&](int32_t, int32_t) { ++n; });
    EXPECT_EQ(n, c.pixels) << c.w;
  }
  // Clipped at the photo's corner.
  int n = 0;
  ForEachDotPixel(0, 0, 1, 10, 10, [&](int32_t, int32_t) { ++n; });
  // Of the five pixels of a radius-1 dot, those to the left and above fall off the photo, leaving
  // (0, 0), (1, 0) and (0, 1).
  EXPECT_EQ(n, 3);
}

TEST_F(InOutMaskPageTest, CornerClicksFillATriangleAndRightClicksTakeCornersBack) {
  CInOutMaskPage* page = OpenInOut(SubjectPhoto(160, 120));
  ASSERT_NE(page, nullptr);
  CMaskInOutPolygon& tool = page->m_param.m_outPolygon;
  tool.m_bAutoApply = 0;
  Choose(page, kOutPolygonTool);
  ASSERT_EQ(page->m_view.m_pTool, &tool);
  // Set again after the tool is chosen, so a value put there on activation cannot start a run.
  tool.m_bAutoApply = 0;
  // An empty target: the combine buttons take no clicks.
  EXPECT_EQ(tool.m_optionBar.FindItem(kMaskAddModeId)->enabled.load(), 0);
  const int steps = page->m_history.StepCount();
  Click(page, 20, 20);
  Click(page, 120, 20);
  Click(page, 20, 100);
  EXPECT_EQ(tool.m_points.size(), 3u);
  EXPECT_EQ(tool.m_bHasMouse, 1);
  Click(page, 21, 22);  // near the first corner: closes, adds no corner
  EXPECT_EQ(tool.m_bDrawing, 0);
  EXPECT_EQ(tool.m_bHasMouse, 0);
  const ImageMask8* m = Mask(page, kOutsideMask);
  ASSERT_TRUE(MaskHoldsData(m));
  // Inside the triangle x and y satisfy (x - 20) / 100 + (y - 20) / 80 < 1: (40, 40) gives 0.45,
  // while (100, 80) gives 1.55 and stays empty.
  EXPECT_EQ(*m->Pixel(40, 40), 255);
  EXPECT_EQ(*m->Pixel(100, 80), 0);  // beyond the hypotenuse
  EXPECT_EQ(*m->Pixel(10, 10), 0);
  EXPECT_FALSE(MaskHoldsData(Mask(page, kInsideMask)));
  EXPECT_EQ(page->m_history.StepCount(), steps + 1);
  // |steps| is the count from before the shape, and so also the index of the step the shape added.
  EXPECT_EQ(page->m_history.Step(steps).type, kMaskStepMask);
  EXPECT_EQ(tool.m_optionBar.FindItem(kMaskAddModeId)->enabled.load(), 1);

  // Right clicks remove corners; the last one ends the shape and frees the mouse.
  Click(page, 60, 60);
  Click(page, 90, 60);
  RightClick(page, 90, 60);
  EXPECT_EQ(tool.m_points.size(), 1u);
  EXPECT_EQ(tool.m_bDrawing, 1);
  RightClick(page, 60, 60);
  EXPECT_EQ(tool.m_bDrawing, 0);
  EXPECT_EQ(tool.m_bHasMouse, 0);
  // A shape given up corner by corner leaves no trace in the history.
  EXPECT_EQ(page->m_history.StepCount(), steps + 1);
}

TEST_F(InOutMaskPageTest, RightDragDrawsFreeHandAndShiftActsAfterTheShape) {
  CInOutMaskPage* page = OpenInOut(SubjectPhoto(160, 120));
  ASSERT_NE(page, nullptr);
  CMaskInOutPolygon& tool = page->m_param.m_inPolygon;
  Choose(page, kInPolygonTool);
  tool.m_bAutoApply = 0;
  // A free-hand square by a right drag.
  page->m_view.OnRButtonDown(Over(page->m_view, 30, 30), 2);
  // A free-hand shape marks itself as in progress on the view from the press to the release.
  EXPECT_EQ(page->m_view.m_bShapeInProgress, 1);
  for (POINT p : {POINT{90, 30}, POINT{90, 90}, POINT{30, 90}, POINT{30, 31}}) Move(page, p.x, p.y, 2);
  page->m_view.OnRButtonUp(Over(page->m_view, 30, 31), 0);
  EXPECT_EQ(page->m_view.m_bShapeInProgress, 0);
  const ImageMask8* m = Mask(page, kInsideMask);
  ASSERT_TRUE(MaskHoldsData(m));
  EXPECT_EQ(*m->Pixel(60, 60), 255);
  EXPECT_EQ(*m->Pixel(100, 60), 0);

  // Shift pressed in the middle of a shape: the shape still replaces; the mode follows after.
  Click(page, 100, 10);
  Keys::shift = true;
  page->m_view.OnKeyDown(platform::VK_SHIFT, 0, 0);
  // The mode is held back because a shape is open; changing it now would alter how corners already
  // placed are combined.
  EXPECT_EQ(tool.m_nCombineMode, 0);
  Click(page, 150, 10);
  Click(page, 150, 50);
  Click(page, 101, 11);
  // |m| still points at the same mask, whose square from the right drag is gone.
  EXPECT_EQ(*m->Pixel(60, 60), 0);  // replaced
  // Well inside the new triangle, whose long edge is at y = 42 for x = 140. The limit of 128 only
  // asks for more than half coverage.
  EXPECT_GT(*m->Pixel(140, 20), 128);
  EXPECT_EQ(tool.m_nCombineMode, 1);
  EXPECT_EQ(tool.m_nCursor, 1);
  EXPECT_EQ(tool.m_optionBar.FindItem(kMaskAddModeId)->checked.load(), 1);
  // Now a shape adds.
  Polygon(page, {{20, 80}, {60, 80}, {60, 110}, {20, 110}});
  EXPECT_EQ(*m->Pixel(40, 95), 255);
  EXPECT_GT(*m->Pixel(140, 20), 128);
}

// Draws the same two squares twice, the second time with the inside and outside tools exchanged.
// The page is expected to notice that the supposed inside encloses the outside and to swap the
// masks before it runs.
TEST_F(InOutMaskPageTest, LinesDrawnTheWrongWayRoundGiveTheSameMatte) {
  std::vector<uint16_t> results[2];
  for (int inverted = 0; inverted < 2; ++inverted) {
    CInOutMaskPage* page = OpenInOut(SubjectPhoto(120, 96));
    ASSERT_NE(page, nullptr);
    page->m_param.m_inPolygon.m_bAutoApply = 1;
    page->m_param.m_outPolygon.m_bAutoApply = 1;
    ASSERT_TRUE(WriteRegDword(u"Mask", u"InOutTrimapAutoApply", 1));
    // The disc has radius 24 around (60, 48). This square surrounds it and the inner one lies
    // within it, so the disc's edge falls into the unknown band.
    const std::initializer_list<POINT> outer = {{30, 18}, {90, 18}, {90, 78}, {30, 78}};
    const std::initializer_list<POINT> inner = {{52, 40}, {68, 40}, {68, 56}, {52, 56}};
    Choose(page, inverted ? kInPolygonTool : kOutPolygonTool);
    Polygon(page, outer);
    Choose(page, inverted ? kOutPolygonTool : kInPolygonTool);
    // Taken between the two shapes, so the later count covers the inner shape's step and the run's
    // step.
    const int steps = page->m_history.StepCount();
    Polygon(page, inner);
    WaitForRuns(page, 1);
    // The outer shape alone must not have started a run, since one mask gives the matting nothing
    // to work with.
    EXPECT_EQ(page->m_nRuns, 1);
    EXPECT_EQ(page->m_record.method, kMattingMethodClassic);
    // An automatic run appends its state: the shapes before it stay undoable.
    EXPECT_EQ(page->m_history.StepCount(), steps + 2);
    EXPECT_EQ(page->m_history.Step(steps + 1).type, kMaskStepFull);
    EXPECT_EQ(*Mask(page, kInsideMask)->Pixel(60, 48), 255);
    EXPECT_EQ(*Mask(page, kOutsideMask)->Pixel(35, 22), 255);
    // Checked after the run: in both rounds the inside mask has to be the small square, whichever
    // tool drew it.
    EXPECT_EQ(*Mask(page, kInsideMask)->Pixel(35, 22), 0);
    results[inverted] = Alphas(page->m_set.m_working);
    EXPECT_EQ(results[inverted][48 * 120 + 60], 65535);
    EXPECT_EQ(results[inverted][5 * 120 + 5], 0);
    // The polygon tool stays: its outlines stay on.
    EXPECT_EQ(page->m_bShowOutline0, 1);
    // Closed before the next round, because OpenInOut frees and refills the photo this page was
    // opened on.
    dlg->ClosePage(page);
  }
  // Compares every alpha exactly: once the masks are swapped, both rounds feed the matting the
  // same input.
  EXPECT_EQ(results[0], results[1]);
}

TEST_F(InOutMaskPageTest, SpaceAndTheRunButtonsPickTheMethodAndRestartTheHistory) {
  CInOutMaskPage* page = OpenInOut(SubjectPhoto(120, 96));
  ASSERT_NE(page, nullptr);
  // With no masks drawn there is nothing to run, and Space must do nothing.
  page->OnKeyDown(platform::VK_SPACE, 0, 0);
  Pump();
  EXPECT_EQ(page->m_nRuns, 0);
  EXPECT_EQ(page->m_param.m_run.m_acceptsInput.load(), 0);

  // Written before a tool is chosen, so that the tools start with auto-apply off and finishing the
  // second shape does not run the matting.
  ASSERT_TRUE(WriteRegDword(u"Mask", u"InOutTrimapAutoApply", 0));
  Choose(page, kOutPolygonTool);
  Polygon(page, {{10, 10}, {110, 10}, {110, 86}, {10, 86}});
  Choose(page, kInFreeTool);
  ASSERT_EQ(page->m_view.m_pTool, &page->m_param.m_inFree);
  // The free-hand tool draws with the left button too.
  page->m_view.OnLButtonDown(Over(page->m_view, 45, 35), 1);
  for (POINT p : {POINT{75, 35}, POINT{75, 60}, POINT{45, 60}}) Move(page, p.x, p.y, 1);
  page->m_view.OnLButtonUp(Over(page->m_view, 45, 60), 0);
  EXPECT_EQ(page->m_nRuns, 0);  // auto-apply is off
  EXPECT_EQ(page->m_param.m_run.m_acceptsInput.load(), 1);

  page->OnKeyDown(platform::VK_SPACE, 0, 0);
  WaitForRuns(page, 1);
  EXPECT_EQ(page->m_record.method, kMattingMethodClassic);
  // A run asked for by the user leaves the current tool and starts the history afresh, whereas an
  // automatic run keeps the tool and adds a step.
  EXPECT_EQ(page->m_view.m_pTool, nullptr);
  EXPECT_EQ(page->m_history.StepCount(), 1);  // restarted
  EXPECT_EQ(page->m_param.m_run.m_acceptsInput.load(), 1);
  EXPECT_EQ(platform::ToUtf8(page->m_param.m_run.m_caption), "Apply");
  EXPECT_EQ(page->m_bShowOutline0, 0);  // no trimap tool current at the end
  EXPECT_EQ(page->m_ok.m_acceptsInput.load(), 1);

  // The network run: no model beside this test program, so it fails and says so; the
  // history stays and the buttons come back.
  EditorAnswers::asked.clear();
  Send(&page->m_param, SM_BUTTON_CLICKED, kInOutRunNetworkId, 0, &page->m_param.m_runNetwork);
  EXPECT_EQ(page->m_param.m_run.m_acceptsInput.load(), 0);
  // A run that fails is counted too, which lets this wait end.
  WaitForRuns(page, 2);
  EXPECT_EQ(page->m_record.method, kMattingMethodNetwork);
  EXPECT_EQ(page->m_history.StepCount(), 1);
  EXPECT_EQ(page->m_param.m_runNetwork.m_acceptsInput.load(), 1);
  // Space goes back to the classic method even though the last run used the network.
  page->OnKeyDown(platform::VK_SPACE, 0, 0);
  WaitForRuns(page, 3);
  EXPECT_EQ(page->m_record.method, kMattingMethodClassic);
}

TEST_F(InOutMaskPageTest, TrimapFileSavesBothMasksAndLoadsOnlyAPhotoSizedOne) {
  const std::string folder = env.Path8("Pictures");
  const std::u16string photoPath = platform::FromUtf8(folder + "/bird.jpg");
  const std::string trimap = folder + "/bird.trimap.png";
  CInOutMaskPage* page = OpenInOut(SubjectPhoto(80, 60), photoPath.c_str());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(WriteRegDword(u"Mask", u"InOutTrimapAutoApply", 0));
  Choose(page, kOutPolygonTool);
  CMaskInOutPolygon& tool = page->m_param.m_outPolygon;
  Polygon(page, {{10, 10}, {70, 10}, {70, 50}, {10, 50}});
  // Stays held for the rest of the test, so the S and O below are both Ctrl shortcuts.
  Keys::ctrl = true;
  // One mask only: nothing is written.
  page->m_view.OnKeyDown('S', 0, 0);
  EXPECT_FALSE(std::filesystem::exists(trimap));
  Choose(page, kInPolygonTool);
  Polygon(page, {{30, 20}, {50, 20}, {50, 40}, {30, 40}});
  page->m_view.OnKeyDown('S', 0, 0);
  ASSERT_TRUE(std::filesystem::exists(trimap));
  ImageBGRA8 file;
  ASSERT_TRUE(file.LoadFile(platform::FromUtf8(trimap).c_str()));
  EXPECT_EQ(file.width, 80);
  // One sample for each level: (40, 30) lies in the inner square, (15, 15) only in the outer one
  // and (2, 2) in neither.
  EXPECT_EQ(file.Pixel(40, 30)[2], 255);
  EXPECT_EQ(file.Pixel(15, 15)[2], 128);
  EXPECT_EQ(file.Pixel(2, 2)[2], 0);

  // Edited on disk: 200 becomes unknown; read back over the drawn masks.
  file.Pixel(40, 30)[2] = 200;
  file.Pixel(2, 2)[2] = 255;
  ASSERT_TRUE(file.SaveFile(platform::FromUtf8(trimap).c_str(), 0));
  page->m_view.OnKeyDown('O', 0, 0);
  // Red 200 is not full foreground, so the pixel leaves the inside mask and remains in the outside
  // mask as unknown.
  EXPECT_EQ(*Mask(page, kInsideMask)->Pixel(40, 30), 0);
  EXPECT_EQ(*Mask(page, kOutsideMask)->Pixel(40, 30), 255);
  // This pixel lay outside both shapes, so a mark here can only come from the file.
  EXPECT_EQ(*Mask(page, kInsideMask)->Pixel(2, 2), 255);
  EXPECT_EQ(page->m_nRuns, 0);  // loading starts no run

  // A trimap of another size is refused; the masks stay.
  ImageBGRA8 small;
  ASSERT_TRUE(small.Create(40, 30));
  std::memset(small.data, 255, small.byteSize);
  ASSERT_TRUE(small.SaveFile(platform::FromUtf8(trimap).c_str(), 0));
  // Called directly, because a key press would not show the return value.
  EXPECT_EQ(tool.LoadTrimap(), 0);
  EXPECT_EQ(*Mask(page, kInsideMask)->Pixel(40, 30), 0);
  EXPECT_EQ(Mask(page, kInsideMask)->width, 80);
  file.Free(), small.Free();
}

TEST_F(InOutMaskPageTest, InjectedDotsRestoreThePhotoAndTakeBackOnlyTheMask) {
  CInOutMaskPage* page = OpenInOut(SubjectPhoto(120, 96));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(WriteRegDword(u"Mask", u"InOutTrimapAutoApply", 0));
  Choose(page, kOutPolygonTool);
  Polygon(page, {{10, 10}, {110, 10}, {110, 86}, {10, 86}});
  Choose(page, kInPolygonTool);
  Polygon(page, {{50, 40}, {70, 40}, {70, 56}, {50, 56}});
  // A matte that cut everything away, so restored pixels show.
  for (int32_t i = 0; i < 120 * 96; ++i) page->m_set.m_working.Pixels()[i * 4 + 3] = 0;
  Choose(page, kInInjectTool);
  CInjectTool& inject = page->m_param.m_inInject;
  ASSERT_EQ(page->m_view.m_pTool, &inject);
  inject.m_bAutoApply = 0;
  ImageMask8* inside = Mask(page, kInsideMask);
  // Later counts are compared with this one, so the test does not depend on how many pixels the
  // polygon fill covers.
  const int before = CountOf(inside, 255);
  // Inside the inside mask: refused.
  Click(page, 60, 48);
  EXPECT_EQ(inject.m_nCursor, kInjectRefusedCursor);
  EXPECT_EQ(CountOf(inside, 255), before);
  Click(page, 30, 30);
  EXPECT_EQ(inject.m_nCursor, kInjectCursor);
  // The long side is 120, which gives radius 1 and so a dot of five pixels.
  EXPECT_EQ(CountOf(inside, 255), before + 5);
  EXPECT_EQ(*inside->Pixel(31, 30), 255);
  // The alpha was zeroed above, so 65535 here shows that the dot copied the photo's pixel back
  // into the matte.
  EXPECT_EQ(page->m_set.m_working.Pixel(31, 30)[3], 65535);
  // Taken back from elsewhere in the band: the mask clears, the pixels stay restored.
  Move(page, 90, 70);
  RightClick(page, 90, 70);
  EXPECT_EQ(*inside->Pixel(31, 30), 0);
  EXPECT_EQ(CountOf(inside, 255), before);
  EXPECT_EQ(page->m_set.m_working.Pixel(31, 30)[3], 65535);

  // With auto-apply a dot runs the matting; the inject tool keeps the outlines on.
  inject.m_bAutoApply = 1;
  Click(page, 30, 30);
  WaitForRuns(page, 1);
  EXPECT_EQ(page->m_bShowOutline0, 1);
  EXPECT_EQ(page->m_bShowOutline1, 1);
}

TEST_F(InOutMaskPageTest, StrokesMarkTheTrimapEraseOnlyStrokeMarksAndResetClearsThem) {
  ASSERT_TRUE(WriteRegDword(u"PaintSettings", u"PaintSize_MaskStrokeDrop", 7));
  CInOutMaskPage* page = OpenInOut(SubjectPhoto(200, 150));
  ASSERT_NE(page, nullptr);
  CInOutParamPage& param = page->m_param;
  Send(&param, SM_BUTTON_CLICKED, kInOutModeStrokesId, 0, &param.m_modeStrokes);
  // Mode 0 works with strokes and mode 1 with shapes; the panel shows only the tools of the
  // current mode.
  EXPECT_EQ(param.m_nMode, 0);
  EXPECT_EQ(param.m_panel.FindItem(kInPolygonTool)->visible.load(), 0);
  EXPECT_EQ(param.m_panel.FindItem(kDropStrokeTool)->visible.load(), 1);
  EXPECT_EQ(param.m_panel.FindItem(kDropPaintTool)->enabled.load(), 0);  // no trimap yet

  // Drop strokes alone: the segmentation (once) and the regions they touch.
  Choose(page, kDropStrokeTool);
  ASSERT_EQ(page->m_view.m_pTool, &param.m_dropStroke);
  EXPECT_EQ(Segmenter::calls, 1);
  // 200 / 80 is 2, so the lower limit of 5 applies.
  EXPECT_EQ(param.m_dropStroke.m_brush.size, 5);  // max(5, 200 / 80)
  const int steps = page->m_history.StepCount();
  Stroke(page, {20, 20}, {40, 20});
  // The result is a set of bits: 2 stands for drop marks, and a keep mark adds 1, which gives the
  // 3 further down.
  EXPECT_EQ(page->GetStrokeKinds(), 2);
  // The stroke touches only the left half, yet (30, 100), far below it, changes too, because the
  // whole region is dropped.
  EXPECT_EQ(*Mask(page, kOutsideMask)->Pixel(30, 100), 0);     // dropped region
  EXPECT_EQ(*Mask(page, kOutsideMask)->Pixel(170, 100), 255);  // kept region
  EXPECT_EQ(page->m_history.StepCount(), steps + 1);
  // A stroke changes its own marks and the trimap made from them, so the step covers all the masks
  // and undo takes them back together.
  EXPECT_EQ(page->m_history.Step(steps).maskIndex, kAllMasksStep);

  // Shift erases stroke marks here.
  Keys::shift = true;
  page->m_view.OnKeyDown(platform::VK_SHIFT, 0, 0);
  EXPECT_EQ(param.m_dropStroke.m_bErase, 1);
  EXPECT_EQ(param.m_dropStroke.m_nCursor, 24);
  Stroke(page, {20, 20}, {40, 20});
  EXPECT_EQ(*Mask(page, kStrokeMask)->Pixel(30, 20), 0);
  Keys::shift = false;
  page->m_view.OnKeyUp(platform::VK_SHIFT, 0);

  // One keep stroke switches to the classifier; too few samples to train: the warning.
  Stroke(page, {20, 20}, {40, 20});
  Choose(page, kKeepStrokeTool);
  Stroke(page, {100, 75}, {110, 75});
  EXPECT_EQ(page->GetStrokeKinds(), 3);
  EXPECT_EQ(param.m_bStrokeWarning, -1);
  EXPECT_EQ(param.m_panel.FindItem(kInOutStrokeWarning)->visible.load(), 1);
  // With both kinds of marks present, a marked pixel follows its own mark whatever the classifier
  // says: kept here, dropped at (30, 20).
  EXPECT_EQ(*Mask(page, kOutsideMask)->Pixel(105, 75), 255);
  EXPECT_EQ(*Mask(page, kOutsideMask)->Pixel(30, 20), 0);

  // Reset on a keep tool takes keep and drop marks at once.
  Send(&page->m_view, SM_PANEL_ITEM_CLICKED, kStrokeResetId, 0, &param.m_keepStroke.m_optionBar);
  // Dropping the marks also brings the stroke kinds back to 0.
  EXPECT_FALSE(MaskHoldsData(Mask(page, kStrokeMask)));
  EXPECT_EQ(page->GetStrokeKinds(), 0);

  // Trimap strokes: the masks exist now. Shift does not erase in this mode; the default size
  // wins over the stored one at the first activation only.
  Choose(page, kDropPaintTool);
  CStrokeTool& paint = param.m_dropPaint;
  ASSERT_EQ(page->m_view.m_pTool, &paint);
  EXPECT_EQ(paint.m_brush.size, 10);  // max(5, 200 / 20), not the stored 7
  Keys::shift = true;
  page->m_view.OnKeyDown(platform::VK_SHIFT, 0, 0);
  EXPECT_EQ(paint.m_bErase, 0);
  Keys::shift = false;
  Stroke(page, {100, 75}, {104, 75});
  // A drop stroke painted on the trimap clears both masks, which makes the pixel definite
  // background.
  EXPECT_EQ(*Mask(page, kInsideMask)->Pixel(102, 75), 0);
  EXPECT_EQ(*Mask(page, kOutsideMask)->Pixel(102, 75), 0);
  Choose(page, kDropPaintTool);  // deselects, storing 10
  ASSERT_EQ(page->m_view.m_pTool, nullptr);
  // Deselecting has just stored 10, so 7 is written again; only a size read from the settings can
  // then give 7.
  ASSERT_TRUE(WriteRegDword(u"PaintSettings", u"PaintSize_MaskStrokeDrop", 7));
  Choose(page, kDropPaintTool);
  EXPECT_EQ(paint.m_brush.size, 7);

  // The segment tool uses the map it already has.
  Choose(page, kKeepSegmentTool);
  // Still the one call from the first stroke tool: the map is kept with the page and shared by the
  // tools.
  EXPECT_EQ(Segmenter::calls, 1);
  Stroke(page, {150, 20}, {152, 20});
  // The short stroke lies in the right half, and this far corner shows that the whole region was
  // taken while the left half was not.
  EXPECT_EQ(*Mask(page, kInsideMask)->Pixel(190, 140), 255);
  EXPECT_EQ(*Mask(page, kInsideMask)->Pixel(10, 140), 0);
}

TEST_F(InOutMaskPageTest, StrokeWarningShowsForAnUntrainedOrOverfittedClassifierOnly) {
  CInOutMaskPage* page = OpenInOut(SubjectPhoto(60, 40));
  ASSERT_NE(page, nullptr);
  CInOutParamPage& param = page->m_param;
  // Of the six combinations only stroke mode with status -1 or 1 may show the warning. UpdatePanel
  // is called directly, so no strokes or training are needed.
  for (int mode : {1, 0})
    for (int status : {0, -1, 1}) {
      param.m_nMode = mode;
      param.m_bStrokeWarning = status;
      param.UpdatePanel();
      EXPECT_EQ(param.m_panel.FindItem(kInOutStrokeWarning)->visible.load(), mode == 0 && status != 0)
          << mode << " " << status;
    }
}

TEST_F(InOutMaskPageTest, MainWindowOpensBothTypesAndTheStrokeTypeStartsOnTheDropTool) {
  Open(1280, 800);
  dlg->PlatformWindow()->KillTimer(kStartupTimerId);
  photo = SubjectPhoto(64, 48);
  ASSERT_EQ(dlg->CreateMaskPage(&photo, 1, &CompletionLog::Complete, u"/photos/a.jpg"), 1);
  // Looks at the last tab, where a new page is added; the cast gives null if that tab is of
  // another type.
  auto newest = [&] { return dynamic_cast<CInOutMaskPage*>(dlg->m_tabFrame.Page(dlg->m_tabFrame.PageCount() - 1)); };
  auto* first = newest();
  ASSERT_NE(first, nullptr);
  Pump();
  EXPECT_EQ(first->m_param.m_nMode, 1);
  EXPECT_EQ(first->m_view.m_pTool, nullptr);
  EXPECT_EQ(std::u16string(first->m_set.m_szPath), u"/photos/a.jpg");
  EXPECT_EQ(first->m_set.MaskCount(), 3);
  // The shape tools and brushes of the general palette are in place.
  EXPECT_EQ(first->m_toolPage.Tool(1), &first->m_freePaint);
  EXPECT_EQ(first->m_toolPage.Tool(0), &first->m_modifySelect);
  EXPECT_EQ(first->m_toolPage.Tool(5), &first->m_selRematte);

  // A null path is accepted for a picture that does not come from a file.
  ASSERT_EQ(dlg->CreateMaskPage(&photo, 2, &CompletionLog::Complete, nullptr), 1);
  auto* second = newest();
  ASSERT_NE(second, first);
  ASSERT_NE(second, nullptr);
  // Replaced before the pump, because the drop tool becomes active only while messages are
  // handled, and that is when it asks for the segments.
  second->m_buildSegments = &Segmenter::Build;
  Pump();
  EXPECT_EQ(second->m_param.m_nMode, 0);
  EXPECT_EQ(second->m_view.m_pTool, &second->m_param.m_dropStroke);
  EXPECT_EQ(Segmenter::calls, 1);
  // Type 3 is not known to the window, which opens nothing and returns 0.
  EXPECT_EQ(dlg->CreateMaskPage(&photo, 3, &CompletionLog::Complete, nullptr), 0);
}
