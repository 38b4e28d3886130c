// The crop, transform and free-crop tools and the crop ratio presets: frames drawn, resized,
// held to a ratio, stopped at the border and turned; what applying does to the document and
// its history; the questions on leaving; the preset file as outside input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "EditorTestSupport.h"
#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "core/QWLayer.h"
#include "editor/CropTool.h"
#include "editor/FreeCropTool.h"
#include "editor/LockRatioDlg.h"
#include "editor/RatioPresets.h"
#include "editor/ToolPage.h"
#include "editor/TransTool.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "ui/controls/EditSprite.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Puts a document on a real editor page, makes one of the three frame tools current through the
// tool page, and reads the outcome from the tool's frame, the document and the history. Tests act
// in two ways: through mouse events in view coordinates, or directly on a tool's handle, start
// corners and frame when exact image points matter. EditorAnswers is shared state: next supplies
// the answer to a question and asked records which were put. The plain preset tests need no page
// and run without the fixture.
class CropToolsTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    // A skip in the base set-up returns from that function alone, so without this check the set-up
    // would carry on without an editor.
    if (IsSkipped()) return;
    Open();
    ASSERT_TRUE(CreateEditTools());
    crop = dynamic_cast<CCropTool*>(FindEditTool(kToolCrop));
    trans = dynamic_cast<CTransTool*>(FindEditTool(kToolTrans));
    free = dynamic_cast<CFreeCropTool*>(FindEditTool(kToolFreeCrop));
    ASSERT_TRUE(crop && trans && free);
    // 0 stands for Shift up and 1 for Shift down. Pinning it here keeps the ratio lock as a test
    // sets it, because Shift inverts the lock.
    crop->m_shiftOverride = 0;
    trans->m_shiftOverride = 0;
  }
  void TearDown() override {
    EditorAnswers::next = 7;  // leaving asks nothing of the tests that are done
    // The tool is left while its page and document still exist, before the base class takes the
    // editor down. The page is null when the set-up was skipped or a test opened none, and the
    // tear-down runs in those cases too.
    if (page) page->m_toolPage.SelectTool(nullptr);
    ReleaseToolOptionBars();
    EditorTest::TearDown();
  }
  // A page on a w x h background, with a floating layer of fw x fh when asked.
  CSEditPage* PageOn(int32_t w, int32_t h, int32_t fw = 0, int32_t fh = 0) {
    CQWDoc doc;
    MakeDocument(doc, PatternPicture(w, h));
    // With the default width of 0 the document keeps its background as its one layer, which is
    // what rotating the crop frame and the free crop require.
    if (fw > 0) {
      ImageBGRA16 top = PatternPicture(fw, fh, 0xFFFF, 3);
      EXPECT_TRUE(doc.AddLayer(&top, u"Top", -1));
      top.Free();
    }
    // Select, Doc, At and Drag all go through this pointer, so a second PageOn in a test moves
    // them to the new page.
    page = OpenDocument(doc);
    return page;
  }
  int Select(CTool* tool) { return page->m_toolPage.SelectTool(tool); }
  CTool* Current() { return page->m_view.CurrentTool(); }
  CQWDoc& Doc() { return *page->m_view.Document(); }
  // Turns an image point into the view coordinates that mouse events carry: relative to the
  // visible part, scaled by the zoom, rounded, then shifted by the picture's place within the
  // area. With zoom 0.5, nothing scrolled, the picture at 20 and the area at 10, x = 101 gives
  // 50.5, rounds to 51 and ends as 61.
  POINT At(POINT p) {
    CSEditView& v = page->m_view;
    const RECT pic = v.PictureRect();
    return POINT{(int32_t)((p.x - v.m_visible.left) * v.m_zoom + 0.5) + pic.left - v.m_area.left,
                 (int32_t)((p.y - v.m_visible.top) * v.m_zoom + 0.5) + pic.top - v.m_area.top};
  }
  // A drag of |tool| in image points: hover, press, one move, release.
  template <class T>
  void Drag(T* tool, POINT from, POINT to) {
    // The hover must come first, because the tools choose their handle from the pointer's position
    // while no button is down. It starts one image pixel to the left so that there is a movement
    // to report.
    tool->OnMouseMove(0, At(POINT{from.x - 1, from.y}), At(from));
    tool->OnButtonDown(1, At(from), 0);
    // One move covers the whole distance, so a limit such as the image border has to be found in a
    // single step rather than crept up to.
    tool->OnMouseMove(1, At(from), At(to));
    tool->OnButtonUp(1, At(to), 0);
  }
  // The crop frame drawn from a to b (lock off).
  void DrawFrame(POINT a, POINT b) {
    // Bypasses the mouse: with the new-frame handle, SetFrame takes a and b as opposite corners.
    // The shown flag is set by hand afterwards, since painting, dragging and leaving depend on it.
    // A failed assert here ends this helper but not the calling test.
    crop->m_handle = kCropNew;
    crop->m_dragging = 0;
    ASSERT_TRUE(crop->SetFrame(a, b));
    crop->m_frameShown = 1;
  }
  // The caller owns the returned canvas and must free it. Drawing also places the OK plate, so
  // m_okRect is to be read only after a call to this.
  ImageBGRA8 Overlay(CTool* tool) {
    ImageBGRA8 canvas;
    canvas.Create(page->m_view.AreaWidth(), page->m_view.AreaHeight());
    tool->DrawOverlay(canvas, 0);
    return canvas;
  }
  // Measures between the opposite corners 0 and 3, so it is the frame's width only while the frame
  // is not turned. Corners name pixels that both belong to the crop: 20 and 119 measure 99 here
  // but crop to 100 pixels.
  int32_t FrameWidth() { return crop->m_frame.corner[3].x - crop->m_frame.corner[0].x; }
  int32_t FrameHeight() { return crop->m_frame.corner[3].y - crop->m_frame.corner[0].y; }

  CSEditPage* page = nullptr;
  // Borrowed from the tool registry that CreateEditTools fills; the fixture never deletes them.
  CCropTool* crop = nullptr;
  CTransTool* trans = nullptr;
  CFreeCropTool* free = nullptr;
};

// ---------------------------------------------------------------------------------------
// Crop tool

TEST_F(CropToolsTest, AClickWithoutADragMakesAOnePixelFrameWithTheOkButtonBeside) {
  PageOn(600, 400);
  ASSERT_EQ(Select(crop), 1);
  // Press and release on the same point still have to leave corners one apart, not a frame of zero
  // size.
  Drag(crop, POINT{100, 100}, POINT{100, 100});
  ASSERT_EQ(crop->m_frameShown, 1);
  EXPECT_EQ(FrameWidth(), 1);
  EXPECT_EQ(FrameHeight(), 1);
  ImageBGRA8 canvas = Overlay(crop);
  const POINT mc = crop->ToOverlay(crop->m_frame.centre);
  // Left of the canvas middle: the button sits 70 pixels right of the centre.
  ASSERT_LT(mc.x, canvas.width / 2);
  EXPECT_EQ(crop->m_okRect.left, mc.x + 70);
  EXPECT_EQ(crop->m_okRect.top, mc.y - 12);
  // The handles are drawn: the corner marker's pixels at the frame.
  EXPECT_GT(canvas.Pixel(mc.x, mc.y)[3], 0);
  canvas.Free();
}

TEST_F(CropToolsTest, SmallFramesShowNoGoldenMarksAndPutTheOkButtonBeside) {
  PageOn(600, 400);
  ASSERT_EQ(Select(crop), 1);
  const double z = page->m_view.m_zoom;
  // The limits are screen sizes, so they are divided by the zoom to get image sizes: at zoom 0.5,
  // 90 and 200 overlay pixels become 180 and 400 image pixels. The first case is narrow but tall
  // and the second is low, so one short side is enough to make a frame small.
  const int32_t small = (int32_t)(90 / z), large = (int32_t)(200 / z);
  struct Case {
    POINT a, b;
    bool large;
  } cases[] = {{{10, 10}, {10 + small, 10 + large}, false},
               {{400, 10}, {400 + large / 2, 10 + small}, false},
               {{10, 10}, {10 + large, 10 + large}, true}};
  for (const Case& c : cases) {
    DrawFrame(c.a, c.b);
    ImageBGRA8 canvas = Overlay(crop);
    const POINT mc = crop->ToOverlay(crop->m_frame.centre);
    // A large frame carries the plate on its centre. A small one has it 70 pixels to the right of
    // the centre, or starting 82 to the left when the centre lies past the middle of the canvas.
    const int32_t expected = c.large ? mc.x - 12 : (mc.x > canvas.width / 2 ? mc.x - 82 : mc.x + 70);
    EXPECT_EQ(crop->m_okRect.left, expected) << c.a.x;
    // A golden mark: the frame point 0.382 of the way in, as the crosses are drawn.
    const CropFrame& f = crop->m_frame;
    // The weights place the point nearer the left and top edges: for edges at 10 and 110, 6.18 +
    // 42.02 + 0.5 truncates to 48.
    const POINT g = crop->ToOverlay(POINT{(int32_t)(f.left * 0.618 + f.right * 0.382 + 0.5),
                                          (int32_t)(f.top * 0.618 + f.bottom * 0.382 + 0.5)});
    int marked = 0;
    // Looks at the point and its eight neighbours, since rounding to image pixels and again to
    // overlay pixels can move the mark by one.
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) marked |= canvas.Pixel(g.x + dx, g.y + dy)[3] > 64;
    EXPECT_EQ(marked != 0, c.large) << c.a.x;
    canvas.Free();
  }
}

TEST_F(CropToolsTest, TheRatioLockSetsTheShortSideAndShiftInvertsItForOneStep) {
  PageOn(600, 400);
  ASSERT_EQ(Select(crop), 1);
  crop->m_ratioLock = 1;
  crop->m_ratio = 3.0 / 2.0;
  crop->m_handle = kCropNew;
  // The request is square, so the lock has to choose: the width of 300 is kept and the height
  // becomes 300 / 1.5 = 200.
  ASSERT_TRUE(crop->SetFrame(POINT{0, 0}, POINT{300, 300}));
  EXPECT_EQ(FrameWidth(), 300);
  EXPECT_EQ(FrameHeight(), 200);
  // Dragging corner 3 of a shown frame, with Shift: no lock for that step, then the lock again.
  crop->m_frameShown = 1;
  crop->m_handle = 3;
  crop->m_shiftOverride = 1;
  // The same target point is applied with Shift down and then up. Getting 300 and then 200 shows
  // that Shift acts on the step alone and leaves m_ratioLock as it was.
  ASSERT_TRUE(crop->ApplyDrag(POINT{300, 300}));
  EXPECT_EQ(FrameHeight(), 300);
  crop->m_shiftOverride = 0;
  ASSERT_TRUE(crop->ApplyDrag(POINT{300, 300}));
  EXPECT_EQ(FrameHeight(), 200);
  // Lock off, Shift on: locked for the step.
  crop->m_ratioLock = 0;
  crop->m_shiftOverride = 1;
  // Lock off and Shift down count as locked, still at 3:2: the width of 150 gives a height of 100
  // although the pointer is at 300.
  ASSERT_TRUE(crop->ApplyDrag(POINT{150, 300}));
  EXPECT_EQ(FrameWidth(), 150);
  EXPECT_EQ(FrameHeight(), 100);
}

TEST_F(CropToolsTest, TheRatioButtonOpensTheDialogAndFitsTheFrameOnOk) {
  PageOn(600, 400);
  ASSERT_EQ(Select(crop), 1);
  DrawFrame(POINT{100, 50}, POINT{300, 100});
  // Static, because the lambda below captures nothing and could not reach a local variable.
  static uint32_t offeredWidth;
  // Takes the place of the dialog: it notes the size offered, writes a 1:1 lock through the
  // pointers and returns 1, as OK does.
  crop->m_editRatio = [](int32_t* lock, uint32_t* w, uint32_t* h) {
    offeredWidth = *w;
    *lock = 1;
    *w = 1;
    *h = 1;
    return 1;
  };
  crop->OnNotify(SpriteMessage{nullptr, nullptr, SM_PANEL_ITEM_CLICKED, 0, (uint64_t)kCropRatioItemId, 0});
  crop->m_editRatio = nullptr;
  EXPECT_EQ(offeredWidth, 600u) << "unlocked, the dialog starts from the document's size";
  EXPECT_EQ(crop->m_ratioLock, 1);
  // The frame was 200 by 50. Ratio 1 keeps the width and raises the height to 200, which still
  // fits the 400 rows.
  EXPECT_EQ(FrameWidth(), 200);
  EXPECT_EQ(FrameHeight(), 200) << "the frame is fitted to the new ratio at once";
}

TEST_F(CropToolsTest, ACornerStopsAtTheImageBorder) {
  PageOn(600, 400);
  ASSERT_EQ(Select(crop), 1);
  DrawFrame(POINT{100, 100}, POINT{300, 200});
  // The target lies far outside the document, so the corner must end on the last pixel, 599 and
  // 399 in a 600 by 400 image.
  Drag(crop, POINT{300, 200}, POINT{5000, 3000});
  EXPECT_EQ(crop->m_frame.corner[3].x, 599);
  EXPECT_EQ(crop->m_frame.corner[3].y, 399);
  EXPECT_EQ(crop->m_frame.corner[0].x, 100) << "the opposite corner stays";
  // Locked at 1:1 the frame grows only as far as it still fits.
  crop->m_ratioLock = 1;
  crop->m_ratio = 1;
  DrawFrame(POINT{100, 100}, POINT{200, 200});
  // From (100, 100) there is room for 499 pixels across but only 299 down, so the square stops at
  // a side of 299 with corner 3 at (399, 399).
  Drag(crop, POINT{200, 200}, POINT{5000, 3000});
  EXPECT_EQ(FrameWidth(), FrameHeight());
  EXPECT_EQ(crop->m_frame.corner[3].y, 399);
}

TEST_F(CropToolsTest, TheNearestAcceptedPointMatchesTheFullScan) {
  PageOn(300, 200);
  ASSERT_EQ(Select(crop), 1);
  // A fixed seed repeats the same rounds with the same standard library, so the round number in a
  // failure message leads back to its case.
  std::mt19937 rng(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int found = 0;
  for (int round = 0; round < 120; ++round) {
    crop->m_ratioLock = round % 3 == 0;
    crop->m_ratio = 0.5 + pick(0, 20) / 10.0;
    // Starting from a fresh frame drops the angle that an earlier round may have left.
    crop->m_frame = CropFrame{};
    crop->m_frame.centre = POINT{150, 100};
    DrawFrame(POINT{pick(20, 120), pick(20, 80)}, POINT{pick(150, 280), pick(110, 180)});
    if (round % 4 == 1) {
      // A turned frame.
      crop->m_handle = kCropRotate;
      crop->m_dragStart = POINT{299, crop->m_frame.centre.y};
      crop->m_startAngle = 0;
      // A drag is measured from these saved corners and the start angle, so they have to be copied
      // before ApplyDrag. Its result is ignored: a turn may be refused, and the round then goes on
      // with the upright frame.
      std::copy(crop->m_frame.corner, crop->m_frame.corner + 4, crop->m_startCorner);
      (void)crop->ApplyDrag(POINT{299, crop->m_frame.centre.y + pick(-30, 30)});
    }
    // 0 to 3 are the corners and 4 to 7 the middles of the sides. The corners are saved again
    // below because the turn may have changed them.
    crop->m_handle = pick(0, 8);
    crop->m_dragStart = crop->m_frame.corner[0];
    std::copy(crop->m_frame.corner, crop->m_frame.corner + 4, crop->m_startCorner);
    const POINT t{pick(0, 299), pick(0, 199)}, p{pick(0, 299), pick(0, 199)};
    POINT fast{-1, -1}, full{-1, -1};
    const int a = crop->FindNearestAccepted(t, p, CCropTool::kSearchPruned, &fast);
    const int b = crop->FindNearestAccepted(t, p, CCropTool::kSearchFullScan, &full);
    // Both searches must first agree on whether an accepted point exists; the points are compared
    // only when there is one.
    ASSERT_EQ(a, b) << round;
    if (a) {
      found++;
      EXPECT_EQ(fast.x, full.x) << round;
      EXPECT_EQ(fast.y, full.y) << round;
    }
  }
  // Two searches that both find nothing also agree, so this makes sure that enough rounds really
  // compared points.
  EXPECT_GT(found, 40);
}

// Drags carried far past the border, where the pruned search skips most of the rectangle:
// all three searches agree, and the pruned one tries far fewer frames.
TEST_F(CropToolsTest, FarDragsPastTheBorderFindTheFullScansPointWithFewTrials) {
  PageOn(600, 400);
  ASSERT_EQ(Select(crop), 1);
  // A ratio is held when lock and shift differ, so the second case holds 3:2 although its lock is
  // off. Pointers sit on the image's border, beyond what the frame can reach.
  struct Case {
    const char* what;
    int32_t lock;
    double ratio;
    int32_t shift;
    double turn;  // pointer offset of a rotation drag before, 0 for none
    int32_t handle;
    POINT a, b, pointer;
  } cases[] = {
      {"corner, 1:1", 1, 1, 0, 0, 3, {100, 100}, {300, 300}, {599, 399}},
      {"corner, 3:2 by Shift", 0, 1.5, 1, 0, 3, {100, 100}, {250, 200}, {599, 399}},
      {"corner 0, 2:3", 1, 2.0 / 3, 0, 0, 0, {50, 200}, {150, 350}, {0, 0}},
      {"turned corner, 1:1", 1, 1, 0, 40, 3, {150, 120}, {350, 320}, {599, 399}},
      {"turned corner, lock off", 0, 1, 0, 40, 1, {150, 120}, {350, 300}, {599, 0}},
      {"right edge, 9:16", 1, 9.0 / 16, 0, 0, 5, {100, 100}, {190, 260}, {599, 150}},
      {"bottom edge, turned", 1, 0.8, 0, -30, 6, {400, 100}, {560, 300}, {480, 399}},
      {"move into the corner", 0, 1, 0, 0, kCropMove, {200, 150}, {350, 250}, {599, 399}},
      {"turned move, 1:1", 1, 1, 0, 25, kCropMove, {200, 120}, {360, 280}, {0, 399}},
      {"turning past the border", 0, 1, 0, 0, kCropRotate, {20, 15}, {580, 385}, {599, 399}},
      {"turning a turned frame back", 1, 1.5, 0, 20, kCropRotate, {80, 60}, {520, 340}, {599, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The frame is drawn and turned with the lock off so that it takes a and b exactly. The case's
    // own lock, ratio and Shift are set only afterwards.
    crop->m_ratioLock = 0;
    crop->m_shift = 0;
    crop->m_frame = CropFrame{};
    crop->m_frame.centre = POINT{300, 200};
    DrawFrame(c.a, c.b);
    if (c.turn != 0) {
      crop->m_handle = kCropRotate;
      // The turn is the angle between two directions from the centre. For the frame from (150,
      // 120) to (350, 320) the pointer starts 349 pixels right of the centre, and moving it 40
      // down gives about 0.11 radians.
      crop->m_dragStart = POINT{599, crop->m_frame.centre.y};
      crop->m_startAngle = 0;
      std::copy(crop->m_frame.corner, crop->m_frame.corner + 4, crop->m_startCorner);
      ASSERT_TRUE(crop->ApplyDrag(POINT{599, crop->m_frame.centre.y + (int32_t)c.turn}));
    }
    crop->m_ratioLock = c.lock;
    crop->m_ratio = c.ratio;
    crop->m_shiftOverride = c.shift;
    crop->m_handle = c.handle;
    // Turning starts right of the centre, moving starts on it.
    const POINT from = c.handle < 4 ? crop->m_frame.corner[c.handle]
                       : c.handle < 8 ? crop->m_frame.mid[c.handle - 4]
                       : c.handle == kCropRotate ? POINT{crop->m_frame.centre.x + 100, crop->m_frame.centre.y}
                                                 : crop->m_frame.centre;
    // The start point, angle and corners are saved after the turn, so the searched drag begins
    // from the turned frame. The searches below share this one starting state.
    crop->m_dragStart = from;
    crop->m_startAngle = crop->m_frame.angle;
    std::copy(crop->m_frame.corner, crop->m_frame.corner + 4, crop->m_startCorner);
    POINT got[3] = {{-1, -1}, {-1, -1}, {-1, -1}};
    int found[3];
    int64_t trials[3];
    // The kSearch constants double as indexes into these arrays, so their values must stay within
    // 0 to 2.
    for (int mode = 0; mode < 3; ++mode) {
      found[mode] = crop->FindNearestAccepted(from, c.pointer, mode, &got[mode]);
      // The counter belongs to the latest search and must be read before the next one runs.
      trials[mode] = crop->m_searchTrials;
    }
    crop->m_shiftOverride = 0;
    ASSERT_TRUE(found[CCropTool::kSearchFullScan]);
    for (int mode : {CCropTool::kSearchPruned, CCropTool::kSearchRings}) {
      EXPECT_EQ(found[mode], 1) << mode;
      EXPECT_EQ(got[mode].x, got[CCropTool::kSearchFullScan].x) << mode;
      EXPECT_EQ(got[mode].y, got[CCropTool::kSearchFullScan].y) << mode;
    }
    // The frame really had to stop short of the pointer.
    EXPECT_FALSE(got[0].x == c.pointer.x && got[0].y == c.pointer.y);
    // The pruned search must need less than a fifth of the ring search's trials: 100 pruned trials
    // call for more than 500 by rings.
    EXPECT_LT(trials[CCropTool::kSearchPruned] * 5, trials[CCropTool::kSearchRings]);
  }
}

// Random frames, locks, turns and handles with the pointer anywhere: the pruned search keeps
// the full scan's point, also where it has to fall back to the plain search.
TEST_F(CropToolsTest, ThePrunedSearchMatchesTheFullScanOnRandomFarDrags) {
  PageOn(320, 240);
  ASSERT_EQ(Select(crop), 1);
  std::mt19937 rng(11);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Covers tall and wide extremes as well as a ratio so near 1 that, within 320 pixels, it differs
  // from a square by less than a pixel and rounding decides.
  const double ratios[] = {1, 1.5, 2.0 / 3, 16.0 / 9, 0.3, 5, 1.0004};
  int fewer = 0;
  for (int round = 0; round < 200; ++round) {
    crop->m_ratioLock = 0;
    crop->m_shift = 0;
    crop->m_frame = CropFrame{};
    crop->m_frame.centre = POINT{160, 120};
    DrawFrame(POINT{pick(30, 140), pick(30, 100)}, POINT{pick(170, 290), pick(130, 210)});
    if (round % 3 == 1) {
      crop->m_handle = kCropRotate;
      crop->m_dragStart = POINT{319, crop->m_frame.centre.y};
      crop->m_startAngle = 0;
      std::copy(crop->m_frame.corner, crop->m_frame.corner + 4, crop->m_startCorner);
      (void)crop->ApplyDrag(POINT{319, crop->m_frame.centre.y + pick(-60, 60)});
    }
    crop->m_ratioLock = pick(0, 2) != 0;
    crop->m_ratio = ratios[pick(0, 6)];
    crop->m_shiftOverride = pick(0, 4) == 0;
    const int handle = pick(0, 9);
    crop->m_handle = handle == 9 ? kCropRotate : handle;
    std::copy(crop->m_frame.corner, crop->m_frame.corner + 4, crop->m_startCorner);
    crop->m_startAngle = crop->m_frame.angle;
    const POINT t = handle < 4   ? crop->m_frame.corner[handle]
                    : handle < 8 ? crop->m_frame.mid[handle - 4]
                    : handle == 8 ? crop->m_frame.centre
                                  : POINT{pick(0, 319), pick(0, 239)};
    crop->m_dragStart = handle == 9 ? t : crop->m_frame.centre;
    // Mostly toward a border or a corner of the image.
    const POINT p{pick(0, 2) ? pick(0, 1) * 319 : pick(0, 319), pick(0, 2) ? pick(0, 1) * 239 : pick(0, 239)};
    POINT pruned{-1, -1}, full{-1, -1};
    const int a = crop->FindNearestAccepted(t, p, CCropTool::kSearchPruned, &pruned);
    // Read at once, since the ring search below overwrites the counter.
    const int64_t prunedTrials = crop->m_searchTrials;
    POINT ring{-1, -1};
    (void)crop->FindNearestAccepted(t, p, CCropTool::kSearchRings, &ring);
    const int64_t ringTrials = crop->m_searchTrials;
    const int b = crop->FindNearestAccepted(t, p, CCropTool::kSearchFullScan, &full);
    // Shift is released before the first assert, which could leave the test early.
    crop->m_shiftOverride = 0;
    ASSERT_EQ(a, b) << round;
    if (a) {
      EXPECT_EQ(pruned.x, full.x) << round;
      EXPECT_EQ(pruned.y, full.y) << round;
    }
    fewer += prunedTrials * 2 < ringTrials;
  }
  // Equal points alone would also pass if each search fell back to the plain one, so some rounds
  // must show less than half the ring search's trials.
  EXPECT_GT(fewer, 20) << "the pruning hardly ever took part";
}

TEST_F(CropToolsTest, OutsideTheFrameRotatesOnlyOnOneLayerDocuments) {
  for (int layers : {1, 2}) {
    PageOn(600, 400, layers == 2 ? 50 : 0, 50);
    ASSERT_EQ(Select(crop), 1);
    DrawFrame(POINT{200, 100}, POINT{400, 300});
    const POINT outside{550, 200};
    crop->HitTest(outside);
    EXPECT_EQ(crop->m_handle, layers == 1 ? kCropRotate : kCropNone);
    // The frame's centre is (300, 200), so the pointer goes from 250 right of it to 250 right and
    // 100 down: about 0.38 radians, above the 0.3 asked for. With a second layer the same drag
    // finds no handle and the angle stays 0.
    Drag(crop, outside, POINT{550, 300});
    if (layers == 1) EXPECT_GT(crop->m_frame.angle, 0.3);
    else EXPECT_EQ(crop->m_frame.angle, 0);
    // Leaves the tool while its page is still current, because the next turn of the loop replaces
    // the page.
    page->m_toolPage.SelectTool(nullptr);
  }
}

TEST_F(CropToolsTest, RotatingWithThePointerOnTheCentreIsRefused) {
  PageOn(600, 400);
  ASSERT_EQ(Select(crop), 1);
  DrawFrame(POINT{200, 100}, POINT{400, 300});
  crop->m_handle = kCropRotate;
  crop->m_dragStart = POINT{500, 200};
  std::copy(crop->m_frame.corner, crop->m_frame.corner + 4, crop->m_startCorner);
  const CropFrame before = crop->m_frame;
  // A pointer on the centre has no direction, so no angle can be formed. The step must return 0
  // and leave the frame untouched.
  EXPECT_EQ(crop->ApplyDrag(crop->m_frame.centre), 0);
  EXPECT_EQ(std::memcmp(before.corner, crop->m_frame.corner, sizeof before.corner), 0);
  EXPECT_EQ(crop->m_frame.angle, 0);
}

TEST_F(CropToolsTest, AnUnrotatedFrameCropsEveryLayerAndBothKindsOfSelection) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(300, 200));
  ImageBGRA16 top = PatternPicture(100, 100, 0xFFFF, 3);
  ASSERT_TRUE(doc.AddLayer(&top, u"Top", -1));
  top.Free();
  doc.layers[1]->x = 50;
  doc.layers[1]->y = 50;
  ASSERT_TRUE(doc.selection.Create(300, 200));
  // Selects everything, so the masks take part in the crop without limiting it.
  std::memset(doc.selection.data, 255, doc.selection.byteSize);
  auto named = std::make_unique<NamedMask>();
  named->mask.Create(300, 200);
  std::memset(named->mask.data, 255, named->mask.byteSize);
  named->docWidth = 300;
  named->docHeight = 200;
  doc.namedMasks.push_back(std::move(named));
  page = OpenDocument(doc);
  ASSERT_EQ(Select(crop), 1);
  const size_t steps = page->m_history.steps.size();
  // Both corners belong to the crop: 20 to 119 and 30 to 129 are 100 pixels each way. The floating
  // layer at 50 therefore ends at 50 - 20 = 30.
  DrawFrame(POINT{20, 30}, POINT{119, 129});
  ASSERT_EQ(crop->Apply(), 1);
  CQWDoc& d = Doc();
  EXPECT_EQ(d.width, 100);
  EXPECT_EQ(d.height, 100);
  EXPECT_EQ(d.selection.width, 100);
  EXPECT_EQ(d.layers[0]->pixels.width, 100);
  EXPECT_EQ(d.layers[1]->x, 30) << "the floating layer moved with the crop";
  ASSERT_EQ(d.namedMasks.size(), 1u);
  EXPECT_EQ(d.namedMasks[0]->mask.width, 100);
  ImageBGRA16 expected = PatternPicture(300, 200);
  // Eight bytes are one pixel of four 16-bit channels. The new origin must hold what was at (20,
  // 30), which catches a crop of the right size from the wrong place.
  EXPECT_EQ(std::memcmp(d.layers[0]->pixels.Pixel(0, 0), expected.Pixel(20, 30), 8), 0);
  expected.Free();
  // The layers, the selection and the named mask change together in one history step, so a single
  // undo covers the whole crop.
  ASSERT_EQ(page->m_history.steps.size(), steps + 1);
  EXPECT_EQ(page->m_history.steps.back().kind, kHistoryDocument);
  EXPECT_EQ(std::u16string(page->m_history.steps.back().caption), std::u16string(LookupString(u"hisCrop")));
}

TEST_F(CropToolsTest, ARotatedFrameWarpsTheSingleLayer) {
  PageOn(400, 300);
  ASSERT_EQ(Select(crop), 1);
  DrawFrame(POINT{100, 100}, POINT{300, 200});
  crop->m_handle = kCropRotate;
  crop->m_dragStart = POINT{390, crop->m_frame.centre.y};
  crop->m_startAngle = 0;
  std::copy(crop->m_frame.corner, crop->m_frame.corner + 4, crop->m_startCorner);
  // The pointer moves 30 down at 190 right of the centre, about 0.16 radians. The turned corners
  // stay inside the 400 by 300 image, so the step is accepted.
  ASSERT_TRUE(crop->ApplyDrag(POINT{390, crop->m_frame.centre.y + 30}));
  ASSERT_NE(crop->m_frame.angle, 0);
  ASSERT_EQ(crop->Apply(), 1);
  // An upright picture of about the frame's size.
  EXPECT_NEAR(Doc().width, 200, 3);
  EXPECT_NEAR(Doc().height, 100, 3);
  EXPECT_EQ(Doc().layers.size(), 1u);
}

TEST_F(CropToolsTest, LeavingWithAFrameAsksAndNoDropsIt) {
  PageOn(300, 200);
  ASSERT_EQ(Select(crop), 1);
  DrawFrame(POINT{20, 20}, POINT{100, 100});
  // 7 is the answer No and 6 is Yes, as message boxes return them.
  EditorAnswers::next = 7;
  page->m_toolPage.SelectTool(nullptr);
  ASSERT_EQ(EditorAnswers::asked.size(), 1u);
  EXPECT_EQ(EditorAnswers::asked[0], std::u16string(LookupString(u"Cropwarning")));
  EXPECT_EQ(Doc().width, 300);
  EXPECT_EQ(crop->m_frameShown, 0);
  // Yes crops.
  ASSERT_EQ(Select(crop), 1);
  DrawFrame(POINT{20, 20}, POINT{100, 100});
  EditorAnswers::next = 6;
  page->m_toolPage.SelectTool(nullptr);
  // Columns 20 to 100 inclusive make 81.
  EXPECT_EQ(Doc().width, 81);
}

TEST_F(CropToolsTest, TheOkButtonCropsAndLeavesTheTool) {
  PageOn(600, 400);
  ASSERT_EQ(Select(crop), 1);
  Drag(crop, POINT{50, 50}, POINT{550, 350});
  ASSERT_EQ(crop->m_frameShown, 1);
  // Painted only to place the OK plate, whose rectangle is needed for the click.
  ImageBGRA8 canvas = Overlay(crop);
  canvas.Free();
  const POINT ok{(crop->m_okRect.left + crop->m_okRect.right) / 2, (crop->m_okRect.top + crop->m_okRect.bottom) / 2};
  // The plate's rectangle is already in the coordinates that mouse events use, so it is not passed
  // through At. The hover selects the OK handle, and the press alone then crops and leaves the
  // tool.
  crop->OnMouseMove(0, ok, ok);
  ASSERT_EQ(crop->m_handle, kCropOk);
  crop->OnButtonDown(1, ok, 0);
  EXPECT_EQ(Doc().width, 501);
  EXPECT_EQ(Current(), nullptr);
  EXPECT_TRUE(EditorAnswers::asked.empty());
}

TEST_F(CropToolsTest, UpdateQuadRefusesFoldedAndThinQuads) {
  PageOn(600, 400, 100, 100);
  ASSERT_EQ(Select(trans), 1);
  // In this mode a corner moves by itself instead of scaling the whole frame, so the four points
  // can form a folded or very thin shape.
  trans->m_quadMode = 1;
  const CropFrame start = trans->m_frame;
  struct Case {
    int corner;
    POINT to;
    bool accepted;
  } cases[] = {
      {3, {start.corner[3].x + 40, start.corner[3].y + 10}, true},
      {3, {start.corner[0].x - 20, start.corner[0].y - 20}, false},  // across the opposite diagonal
      {1, {start.corner[2].x + 52, start.corner[2].y - 48}, false},  // almost on the diagonal 0-3
  };
  for (const Case& c : cases) {
    // Starts each case from the same rectangle, so an accepted move does not affect the next one.
    trans->m_frame = start;
    trans->m_handle = c.corner;
    EXPECT_EQ(trans->ApplyDrag(c.to) != 0, c.accepted) << c.corner << " " << c.to.x;
    if (!c.accepted) {
      EXPECT_EQ(std::memcmp(trans->m_frame.corner, start.corner, sizeof start.corner), 0);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Transform tool

int RunSynchronously(CAlgorithm* algorithm, const void* params, const char16_t*, ImageBGRA16* target) {
  // The cast is unchecked, so this may only be installed as the transform tool's hook, which
  // passes a CShapeTransform.
  auto* t = static_cast<CShapeTransform*>(algorithm);
  ImageBGRA16 source;
  // The warp reads one image while it writes the other, so it needs a copy of the target as its
  // source. If copying fails, the target is left as it was.
  if (!source.CopyFrom(target)) return 0;
  const int ok = t->Warp(&source, target, params);
  source.Free();
  return ok;
}

TEST_F(CropToolsTest, TheBackgroundLayerCannotBeTransformed) {
  PageOn(300, 200);
  EXPECT_EQ(Select(trans), 0);
  EXPECT_EQ(Current(), nullptr);
  ASSERT_EQ(EditorAnswers::asked.size(), 1u);
  EXPECT_EQ(EditorAnswers::asked[0], std::u16string(LookupString(u"toolCannotTrans")));
}

TEST_F(CropToolsTest, TheUntouchedFrameSpansTheLayerCornersAndLeavingAsksNothing) {
  PageOn(600, 400, 120, 60);
  ASSERT_EQ(Select(trans), 1);
  CQWLayer& layer = *Doc().layers[1];
  const POINT offset{layer.x, layer.y};
  // The frame spans the layer's outer edges, so corner 3 is at x + 120, not on the last pixel x +
  // 119 as with the crop tool.
  EXPECT_EQ(trans->m_frame.corner[3].x, offset.x + 120);
  // 120 / 60 is 2, while the 600 by 400 document would give 1.5.
  EXPECT_EQ(trans->m_ratio, 2.0) << "the layer's ratio, not the document's";
  EXPECT_EQ(trans->m_ratioLock, 1);
  trans->UpdatePreview();
  EXPECT_EQ(layer.pixels.width, 121) << "the corner points' box is one pixel larger";
  EXPECT_EQ(layer.pixels.height, 61);
  // The preview has replaced the layer's pixels, so they are put back before the tool is left.
  trans->RestoreLayer();
  const size_t steps = page->m_history.steps.size();
  page->m_toolPage.SelectTool(nullptr);
  EXPECT_TRUE(EditorAnswers::asked.empty());
  EXPECT_EQ(page->m_history.steps.size(), steps);
}

TEST_F(CropToolsTest, NoToConfirmTransRestoresTheLayerAndYesRecordsOneStep) {
  for (int answer : {7, 6}) {
    PageOn(600, 400, 100, 80);
    ASSERT_EQ(Select(trans), 1);
    // Runs the final warp inside the call, so the result can be checked as soon as the tool is
    // left.
    trans->m_runFinal = &RunSynchronously;
    CQWLayer& layer = *Doc().layers[1];
    const POINT offset{layer.x, layer.y};
    ImageBGRA16 before;
    ASSERT_TRUE(before.CopyFrom(&layer.pixels));
    const uint32_t id = layer.id;
    const size_t steps = page->m_history.steps.size();
    Drag(trans, trans->m_frame.corner[3], POINT{trans->m_frame.corner[3].x + 100, trans->m_frame.corner[3].y + 100});
    // Fetched anew from the document instead of using the earlier reference, so the checks hold
    // even if the layer object was replaced.
    CQWLayer* now = Doc().layers[1].get();
    EXPECT_GT(now->pixels.width, 150) << "the preview shows the larger layer";
    EditorAnswers::next = answer;
    // Drops questions recorded earlier, so the count below is that of leaving the tool.
    EditorAnswers::asked.clear();
    page->m_toolPage.SelectTool(nullptr);
    ASSERT_EQ(EditorAnswers::asked.size(), 1u);
    EXPECT_EQ(EditorAnswers::asked[0], std::u16string(LookupString(u"confirmtrans")));
    now = Doc().layers[1].get();
    EXPECT_EQ(now->id, id);
    if (answer == 7) {
      EXPECT_EQ(now->x, offset.x);
      EXPECT_EQ(now->y, offset.y);
      ASSERT_EQ(now->pixels.byteSize, before.byteSize);
      EXPECT_EQ(std::memcmp(now->pixels.data, before.data, before.byteSize), 0);
      EXPECT_EQ(page->m_history.steps.size(), steps);
    } else {
      // The corner moved from 100 to 200, and the points 0 to 200 inclusive take 201 pixels.
      EXPECT_EQ(now->pixels.width, 201);
      ASSERT_EQ(page->m_history.steps.size(), steps + 1);
      EXPECT_EQ(std::u16string(page->m_history.steps.back().caption), std::u16string(LookupString(u"histrans")));
    }
    before.Free();
    trans->m_runFinal = nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Free-crop tool

TEST_F(CropToolsTest, FreeCropRectanglesClampAndZeroSizeDrawsNothing) {
  PageOn(300, 200);
  ASSERT_EQ(Select(free), 1);
  free->SetRectangle(RECT{50, 50, 50, 120});
  EXPECT_EQ(free->m_frameShown, 0);
  // Reversed and outside on purpose: 400 and -30 are ordered and clamped to 0 and 299, 250 and 20
  // to 20 and 199.
  free->SetRectangle(RECT{400, 250, -30, 20});
  ASSERT_EQ(free->m_frameShown, 1);
  EXPECT_EQ(free->m_corner[0].x, 0);
  EXPECT_EQ(free->m_corner[0].y, 20);
  EXPECT_EQ(free->m_corner[3].x, 299);
  EXPECT_EQ(free->m_corner[3].y, 199);
  // A corner dragged out clamps to 1 .. size - 1.
  free->m_handle = 0;
  free->DragTo(POINT{-50, -50});
  EXPECT_EQ(free->m_corner[0].x, 1);
  EXPECT_EQ(free->m_corner[0].y, 1);
}

TEST_F(CropToolsTest, FreeCropCornersPushEachOtherTenPixelsApart) {
  PageOn(300, 200);
  ASSERT_EQ(Select(free), 1);
  free->SetRectangle(RECT{100, 50, 200, 150});
  free->m_handle = 2;
  // Corner 2 is moved to x = 20 first, which leaves corner 0 as the one left-hand corner in the
  // way of corner 1. Corner 1 at 60 then pushes it to 60 - 10 = 50.
  free->DragTo(POINT{20, 150});
  free->m_handle = 1;
  free->DragTo(POINT{60, 50});
  EXPECT_EQ(free->m_corner[1].x, 60);
  EXPECT_EQ(free->m_corner[0].x, 50) << "corner 0 pushed to 10 left of corner 1";
  // Corner 2 pulled up toward corner 1 stops 10 below it even with corner 0 higher.
  free->SetRectangle(RECT{100, 50, 200, 150});
  // With corner 0 at 5, a target of 30 would clear it by more than ten pixels, so what stops
  // corner 2 must be its distance from corner 1.
  free->m_corner[0].y = 5;
  free->m_handle = 2;
  free->DragTo(POINT{100, 30});
  EXPECT_EQ(free->m_corner[2].y, free->m_corner[1].y + 10);
  EXPECT_GT(free->m_corner[2].y, free->m_corner[0].y + 10);
}

TEST_F(CropToolsTest, FreeCropRefusesLayersAndNoToTheWarningKeepsTheSelections) {
  PageOn(300, 200, 40, 40);
  EXPECT_EQ(Select(free), 0);
  ASSERT_EQ(EditorAnswers::asked.size(), 1u);
  EXPECT_EQ(EditorAnswers::asked[0], std::u16string(LookupString(u"freecropnolayer")));
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(300, 200));
  // This page has no extra layer, so the refusal below can come only from answering No to the
  // warning about the selection.
  ASSERT_TRUE(doc.selection.Create(300, 200));
  std::memset(doc.selection.data, 255, doc.selection.byteSize);
  page = OpenDocument(doc);
  EditorAnswers::asked.clear();
  EditorAnswers::next = 7;
  EXPECT_EQ(Select(free), 0);
  EXPECT_EQ(Current(), nullptr);
  EXPECT_EQ(EditorAnswers::asked.size(), 1u);
  EXPECT_FALSE(Doc().selection.IsEmpty());
}

TEST_F(CropToolsTest, FreeCropWarpsTheQuadrilateralAndAClickBesideDropsIt) {
  PageOn(300, 200);
  ASSERT_EQ(Select(free), 1);
  Drag(free, POINT{20, 20}, POINT{220, 120});
  ASSERT_EQ(free->m_frameShown, 1);
  // A click away from the corners and the OK button drops the frame.
  ImageBGRA8 canvas = Overlay(free);
  canvas.Free();
  free->OnMouseMove(0, At(POINT{280, 180}), At(POINT{280, 180}));
  free->OnButtonDown(1, At(POINT{280, 180}), 0);
  free->OnButtonUp(1, At(POINT{280, 180}), 0);
  EXPECT_EQ(free->m_frameShown, 0);
  Drag(free, POINT{20, 20}, POINT{220, 120});
  // Pulls corner 1 alone, so the shape is no longer a rectangle.
  Drag(free, POINT{220, 20}, POINT{240, 10});
  EXPECT_EQ(free->m_corner[1].x, 240);
  const size_t steps = page->m_history.steps.size();
  free->OnDoubleClick(1, At(POINT{100, 60}), 0);
  EXPECT_EQ(Current(), nullptr);
  // The expected size agrees with the means of opposite sides: about 220 and 200 across give 210,
  // and 100 and 112 down give about 106, within the tolerance of 3.
  EXPECT_NEAR(Doc().width, 210, 3);
  EXPECT_NEAR(Doc().height, 105, 3);
  ASSERT_EQ(page->m_history.steps.size(), steps + 1);
  EXPECT_EQ(std::u16string(page->m_history.steps.back().caption), std::u16string(LookupString(u"hisfreecrop")));
}

// ---------------------------------------------------------------------------------------
// Ratio presets and the ratio dialog

std::vector<uint8_t> PresetFile(uint16_t recordSize, const std::vector<std::pair<std::u16string, std::pair<int, int>>>& records,
                                size_t tail = 0) {
  std::vector<uint8_t> out(2);
  // The file begins with a two-byte record size, followed by the records without any count.
  std::memcpy(out.data(), &recordSize, 2);
  for (const auto& r : records) {
    RatioPreset p{};
    // The zeroed record ends shorter names by itself. A name of 32 units fills the field and has
    // no terminator, which one of the tests relies on.
    std::memcpy(p.name, r.first.data(), std::min<size_t>(r.first.size(), 32) * 2);
    p.width = r.second.first;
    p.height = r.second.second;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&p);
    // Copies the leading recordSize bytes of the structure, so a smaller size cuts fields off the
    // end. A size above the structure's own would read past it.
    out.insert(out.end(), b, b + recordSize);
  }
  out.insert(out.end(), tail, 0x41);
  return out;
}

TEST(RatioPresetFile, RecordSizesNamesAndFragments) {
  std::vector<RatioPreset> got;
  // 72-byte records and a trailing fragment that is dropped.
  std::vector<uint8_t> f = PresetFile(72, {{u"Square", {1, 1}}, {u"Photo", {3, 2}}}, 30);
  ASSERT_EQ(RatioPresetList::Parse(f.data(), f.size(), &got), 1);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].width, 3);
  EXPECT_EQ(std::u16string(got[1].name), u"Photo");
  // Record size 60: width and height lie beyond the stored bytes.
  f = PresetFile(60, {{u"Short", {4, 5}}});
  ASSERT_EQ(RatioPresetList::Parse(f.data(), f.size(), &got), 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].width, 0);
  EXPECT_EQ(got[0].height, 0);
  // Refused sizes keep the list.
  for (uint16_t size : {0, 73, 400}) {
    got.assign(1, RatioPreset{});
    f = PresetFile(72, {{u"x", {1, 1}}});
    // The size is patched into a finished file because building records of 73 or 400 bytes would
    // read past the structure. 73 is one more than a full record.
    std::memcpy(f.data(), &size, 2);
    EXPECT_EQ(RatioPresetList::Parse(f.data(), f.size(), &got), 0) << size;
  }
  // A name without an end and one with units after its zero.
  f = PresetFile(72, {{std::u16string(32, u'N'), {1, 1}}, {std::u16string(u"ab\0cd", 5), {2, 1}}});
  ASSERT_EQ(RatioPresetList::Parse(f.data(), f.size(), &got), 1);
  // The last of the 32 units gives way to the terminator, which leaves 31.
  EXPECT_EQ(std::u16string(got[0].name).size(), 31u);
  EXPECT_EQ(std::u16string(got[1].name), u"ab");
  EXPECT_EQ(got[1].name[3], 0) << "nothing kept after the first zero";
}

TEST(RatioPresetFile, AddUpdatesByNameRemoveGoesByRatioSortIsOrdinal) {
  RatioPresetList list;
  list.AddOrUpdate(u"b", 3, 2);
  list.AddOrUpdate(u"B", 16, 9);
  list.AddOrUpdate(u"a", 3, 2);
  // The return value is the entry's index. Names are compared with case, so b and B are two
  // entries and only the first is updated.
  EXPECT_EQ(list.AddOrUpdate(u"b", 5, 4), 0u) << "the same name updates in place";
  ASSERT_EQ(list.presets.size(), 3u);
  EXPECT_EQ(list.presets[0].width, 5);
  // Ordinal order goes by code unit, so capital B comes before a and b.
  list.SortByName();
  EXPECT_EQ(std::u16string(list.presets[0].name), u"B");
  EXPECT_EQ(std::u16string(list.presets[1].name), u"a");
  list.AddOrUpdate(u"c", 3, 2);
  // The list is now B, a, b, c, and both a and c are 3:2. Removing the first of them leaves b at
  // index 1.
  ASSERT_EQ(list.RemoveByRatio(3, 2), 1);
  EXPECT_EQ(std::u16string(list.presets[1].name), u"b") << "the first of the same ratio went";
  EXPECT_EQ(list.RemoveByRatio(7, 7), 0);
}

TEST_F(CropToolsTest, ThePerUserFileWinsAndSavingNeverWritesTheProgramCopy) {
  const std::u16string progCopy = platform::ProgramFolder() + u"lockratio.set";
  const std::vector<uint8_t> prog = PresetFile(72, {{u"Program", {5, 4}}});
  {
    // The stream lives in its own block so that the file is written and closed before Load reads
    // it.
    std::ofstream o(platform::ToUtf8(progCopy), std::ios::binary);
    o.write(reinterpret_cast<const char*>(prog.data()), (std::streamsize)prog.size());
  }
  RatioPresetList list;
  ASSERT_EQ(list.Load(), 1);
  ASSERT_EQ(list.presets.size(), 1u);
  EXPECT_EQ(std::u16string(list.presets[0].name), u"Program");
  list.AddOrUpdate(u"Mine", 7, 5);
  ASSERT_EQ(list.Save(), 1);
  RatioPresetList again;
  // Finding two presets shows that the saved per-user file was read, because the program's copy
  // still holds one.
  ASSERT_EQ(again.Load(), 1);
  EXPECT_EQ(again.presets.size(), 2u);
  EXPECT_EQ(list.path, platform::VendorConfigFolder() + u"lockratio.set");
  std::ifstream in(platform::ToUtf8(progCopy), std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, prog);
}

TEST_F(CropToolsTest, TheRatioDialogChecksForZeroAndAPresetSwitchesTheLockOn) {
  RatioPresetList seed;
  // Save needs the file's path, which has not been set here by an earlier Load.
  ASSERT_EQ(seed.PreparePath(), 1);
  seed.AddOrUpdate(u"Wide", 16, 9);
  ASSERT_EQ(seed.Save(), 1);
  CLockRatioDlg dlg;
  RECT r{};
  ASSERT_EQ(dlg.Create(kLockRatioTemplate, &r), 1);
  // Set before OnInitDialog, which fills and enables the controls from these members.
  dlg.m_lock = 0;
  dlg.m_width = 0;
  dlg.m_height = 5;
  ASSERT_EQ(dlg.OnInitDialog(), 1);
  EXPECT_EQ(dlg.GetControl(kLockRatioWidthId)->m_acceptsInput.load(), 0) << "disabled while unlocked";
  // Called directly, without a modal loop, so m_result tells whether the dialog would close: 0
  // means that it stays open.
  dlg.OnOK();
  EXPECT_EQ(dlg.m_result.load(), 0) << "a zero keeps the dialog open, lock off or on";
  ASSERT_EQ(EditorAnswers::asked.size(), 1u);
  EXPECT_EQ(EditorAnswers::asked[0], std::u16string(LookupString(u"Valuenotzero")));
  dlg.ChoosePreset(0);
  EXPECT_EQ(dlg.m_lock, 1);
  EXPECT_EQ(dlg.m_width, 16u);
  EXPECT_EQ(dlg.GetControl(kLockRatioWidthId)->m_acceptsInput.load(), 1);
  // Adding under an existing name updates it in the file.
  dlg.m_askName = [](char16_t* buffer, int) {
    // Ten bytes are the four letters and the terminating zero, two bytes each.
    std::memcpy(buffer, u"Wide", 10);
    return 1;
  };
  auto* widthEdit = dynamic_cast<CEditSprite*>(dlg.GetControl(kLockRatioWidthId));
  ASSERT_NE(widthEdit, nullptr);
  // Only the edit control is changed, so finding 21 in the file shows that AddPreset reads the
  // field and not the 16 from the preset chosen before.
  widthEdit->SetText(u"21");
  dlg.AddPreset();
  RatioPresetList reread;
  ASSERT_EQ(reread.Load(), 1);
  ASSERT_EQ(reread.presets.size(), 1u);
  EXPECT_EQ(reread.presets[0].width, 21);
  dlg.OnOK();
  EXPECT_EQ(dlg.m_result.load(), 1);
  dlg.Destroy(0);
}

}  // namespace
