// The repair and red-eye brushes: the green mark while stroking, the inpainting or red-eye run
// when the stroke ends, and the steps and messages they leave.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "EditorTestSupport.h"
#include "app/AlgorithmSink.h"
#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "core/QWLayer.h"
#include "editor/EditorCommands.h"
#include "editor/RepairTools.h"
#include "editor/ToolPage.h"
#include "tests/nn/MaskUpsamplerModels.h"

namespace {

// Background level of the blemish pictures. The ripple added to it is at most 160, so a repaired
// pixel within 600 of this value counts as background, while the spot's 2000 and a leftover full
// green mark of 65535 both fall far outside.
constexpr uint16_t kGrey = 30000;

// A flat grey picture with a dark square of |side| at (cx, cy).
ImageBGRA16 BlemishPicture(int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t side) {
  ImageBGRA16 img;
  img.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      // The comparison is strict, so the spot is an odd number of pixels centred on (cx, cy): side
      // 8 allows offsets -3 to 3, which at cx = 80 is x = 77 to 83, and side 4 allows three
      // pixels.
      const bool spot = std::abs(x - cx) * 2 < side && std::abs(y - cy) * 2 < side;
      // The remainder runs from 0 to 4, so the background ripples between 30000 and 30160 instead
      // of being one constant value.
      const uint16_t v = spot ? 2000 : (uint16_t)(kGrey + ((x * 7 + y * 13) % 5) * 40);
      p[0] = p[1] = p[2] = v;
      p[3] = 0xFFFF;
    }
  return img;
}

// Skin-coloured picture with two red pupils of radius 6 at (40, 40) and (80, 40).
ImageBGRA16 RedEyePicture() {
  ImageBGRA16 img;
  img.Create(120, 80);
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 120; ++x) {
      uint16_t* p = img.Pixel(x, y);
      // Squared distances to the two centres, compared with 6 x 6 = 36. The centres are 40 pixels
      // apart, which leaves room for a brush that covers one pupil without touching the other.
      const int dl = (x - 40) * (x - 40) + (y - 40) * (y - 40), dr = (x - 80) * (x - 80) + (y - 40) * (y - 40);
      const bool pupil = dl <= 36 || dr <= 36;
      p[2] = pupil ? 52000 : 50000;  // R
      p[1] = pupil ? 6000 : 38000;   // G
      p[0] = pupil ? 6000 : 30000;   // B
      p[3] = 0xFFFF;
    }
  return img;
}

// Fixture for tests that end strokes with a real algorithm run: it opens the window, finds both
// brushes and starts the algorithm thread before a test body runs. Each test then opens its own
// page, and the helpers below act on that page.
class RepairToolTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    // When the base class skips, nothing is opened and the pointers stay null. TearDown still runs
    // in that case, which is why it tests page before using it.
    if (IsSkipped()) return;
    Open();
    // Without the window's start-up sequence, whose timer the progress box's loop would run.
    dlg->PlatformWindow()->KillTimer(kStartupTimerId);
    ASSERT_TRUE(CreateEditTools());
    repair = dynamic_cast<CRepairTool*>(FindEditTool(kToolRepair));
    redeye = dynamic_cast<CRedeyeTool*>(FindEditTool(kToolRedeye));
    ASSERT_TRUE(repair && redeye);
    InstallAlgorithmSink();
    // The thread object is global and may already have its folder from an earlier test, so only an
    // empty one is filled. The sizeof counts bytes and includes the terminating zero, as memcpy
    // needs for a char16_t string.
    if (!g_algorithmThread.m_szProgramFolder[0])
      std::memcpy(g_algorithmThread.m_szProgramFolder, u"/opt/quorvane/", sizeof(u"/opt/quorvane/"));
    ASSERT_EQ(g_algorithmThread.Start(4), 1);
  }
  void TearDown() override {
    // The tool is left while the page still exists, because leaving can itself record a history
    // step, as the large-tip test shows. The option bars and the window go afterwards.
    if (page) page->m_toolPage.SelectTool(nullptr);
    ReleaseToolOptionBars();
    EditorTest::TearDown();
  }
  CSEditPage* PageOn(ImageBGRA16 picture) {
    CQWDoc doc;
    MakeDocument(doc, picture);
    page = OpenDocument(doc);
    return page;
  }
  CQWLayer* Layer() { return page->m_doc.GetLayer(0); }
  // Turns an image point into view-area coordinates: distance from the visible corner, scaled by
  // the zoom, rounded by adding 0.5 before the cast, then shifted by the picture's place inside
  // the area. At zoom 2 with the visible corner at 10, image x = 60 lies 100 pixels into the
  // picture.
  POINT At(POINT p) {
    CSEditView& v = page->m_view;
    const RECT pic = v.PictureRect();
    return POINT{(int32_t)((p.x - v.m_visible.left) * v.m_zoom + 0.5) + pic.left - v.m_area.left,
                 (int32_t)((p.y - v.m_visible.top) * v.m_zoom + 0.5) + pic.top - v.m_area.top};
  }
  int Select(CTool* tool) { return page->m_toolPage.SelectTool(tool); }
  // The tip is built from the fields, so BuildTip has to come after they are set. With softness 0
  // the tip is one pixel wider than the size: size 14 gives 15.
  void Brush(CPaintTool* tool, int32_t size) {
    tool->m_brush.size = size;
    tool->m_brush.softness = 0;
    tool->m_brush.opacity = 100;
    tool->m_brush.BuildTip();
  }
  // Moves to the start with no button down, presses there and drags to the end. The button stays
  // down, so the mark can be examined before any run replaces it; Stroke adds the release that
  // ends the stroke.
  void Press(CPaintTool* tool, POINT from, POINT to) {
    tool->OnMouseMove(0, At(POINT{from.x - 1, from.y}), At(from));
    tool->OnButtonDown(1, At(from), 0);
    tool->OnMouseMove(1, At(from), At(to));
  }
  void Stroke(CPaintTool* tool, POINT from, POINT to) {
    Press(tool, from, to);
    tool->OnButtonUp(1, At(to), 0);
  }
  size_t Steps() { return page->m_history.steps.size(); }
  std::u16string LastCaption() { return page->m_history.steps.back().caption; }

  CSEditPage* page = nullptr;
  CRepairTool* repair = nullptr;
  CRedeyeTool* redeye = nullptr;
};

// Compares the mark with its formula at one pixel, then with a single pass over the whole layer.
// Both tools use the same page, one after the other.
TEST_F(RepairToolTest, TheMarkIsGreenFromTheBackupAndTheRedEyeMarkIsHalfAsStrong) {
  ASSERT_TRUE(PageOn(PatternPicture(200, 150)));
  for (CPaintTool* tool : {(CPaintTool*)repair, (CPaintTool*)redeye}) {
    SCOPED_TRACE(tool == repair ? "repair" : "redeye");
    ASSERT_EQ(Select(tool), 1);
    Brush(tool, 12);
    Press(tool, POINT{60, 60}, POINT{90, 70});
    Press(tool, POINT{90, 70}, POINT{120, 100});  // a second segment over the first
    const ImageBGRA16& px = Layer()->pixels;
    // (90, 70) ends the first segment and starts the second, so it is stamped more than once. Were
    // the mark blended onto the layer's current pixels, the weaker red-eye mark would grow
    // stronger here with each pass.
    const uint8_t m = tool->m_coverage.Pixel(90, 70)[0];
    ASSERT_EQ(m, 255);
    // For repair h is 255, so red becomes 0 and green 65535. For red-eye h is 255 / 2 = 127, so
    // red keeps 128/255 of its backup value and green is a mix of about half and half.
    const uint32_t h = tool == repair ? m : m / 2;
    const uint16_t* b = tool->m_backup.Pixel(90, 70);
    EXPECT_EQ(px.Pixel(90, 70)[2], b[2] * (255 - h) / 255);
    EXPECT_EQ(px.Pixel(90, 70)[1], (h * 65535 + b[1] * (255 - h)) / 255);
    // The mark over the covered rectangle equals the whole-layer pass.
    ImageBGRA16 whole;
    ASSERT_TRUE(whole.CopyFrom(&tool->m_backup));
    // Starting from a full copy of the backup makes the comparison cover unmarked pixels too: a
    // pixel missed while stroking, or one changed outside the coverage, breaks the byte equality.
    MarkGreen(tool->m_coverage, tool->m_backup, whole, 0, 0, ImageRect{0, 0, 200, 150}, tool == redeye);
    EXPECT_EQ(0, std::memcmp(whole.data, px.data, px.byteSize));
    whole.Free();
    // Leave the stroke without its run: the mark comes off with the backup.
    tool->m_strokeActive = 0;
    // The loop reuses this page, so a leftover mark would become part of the picture the second
    // tool starts from.
    ASSERT_TRUE(Layer()->pixels.CopyFrom(&tool->m_backup));
    Select(nullptr);
  }
}

TEST_F(RepairToolTest, ARepairStrokeFillsTheBlemishAndItsStepRedoesTheWholeArea) {
  ASSERT_TRUE(PageOn(BlemishPicture(160, 120, 80, 60, 8)));
  const size_t opened = Steps();
  ImageBGRA16 before;
  ASSERT_TRUE(before.CopyFrom(&Layer()->pixels));
  ASSERT_EQ(Select(repair), 1);
  Brush(repair, 14);
  // The 15-pixel tip swept from x = 76 to 84 covers the whole spot, x = 77 to 83 and y = 57 to 63,
  // with a margin of good background around it.
  Stroke(repair, POINT{76, 60}, POINT{84, 60});
  EXPECT_TRUE(EditorAnswers::asked.empty());
  // The centre and two opposite corners of the spot. Reading the green channel also shows that the
  // mark is gone.
  for (POINT p : {POINT{80, 60}, POINT{77, 57}, POINT{83, 63}})
    EXPECT_NEAR(Layer()->pixels.Pixel(p.x, p.y)[1], kGrey, 600) << p.x << "," << p.y;
  ASSERT_EQ(Steps(), opened + 1);
  const HistoryStep& step = page->m_history.steps.back();
  EXPECT_EQ(step.kind, kHistoryRect);
  EXPECT_EQ(step.automatable, 0);
  EXPECT_EQ(LastCaption(), std::u16string(LookupString(u"hisTempPainting")));
  // The repaired pixels are kept before undo and redo, so that redo can be compared with what the
  // run really produced.
  ImageBGRA16 repaired;
  ASSERT_TRUE(repaired.CopyFrom(&Layer()->pixels));
  Select(nullptr);
  ASSERT_EQ(page->m_history.GoTo(page->m_history.currentStep - 1, 1), 1);
  EXPECT_LT(page->m_doc.GetLayer(0)->pixels.Pixel(80, 60)[1], 5000) << "undo brings the spot back";
  ASSERT_EQ(page->m_history.GoTo(page->m_history.currentStep + 1, 1), 1);
  // Snapshots keep colours to a packed precision.
  const ImageBGRA16& redone = page->m_doc.GetLayer(0)->pixels;
  int worst = 0;
  // Every sample of the layer is compared, not just the spot, so a pixel the run changed outside
  // the recorded rectangle would show up as a difference after redo.
  for (uint32_t i = 0; i < redone.pixelCount * 4; ++i)
    worst = std::max(worst, std::abs((int)redone.Pixels()[i] - (int)repaired.Pixels()[i]));
  EXPECT_LE(worst, 700);
  before.Free();
  repaired.Free();
}

TEST_F(RepairToolTest, OutsideTheSelectionOrOverTooMuchTheLayerKeepsItsPixels) {
  ASSERT_TRUE(PageOn(BlemishPicture(60, 40, 30, 20, 4)));
  ImageBGRA16 before;
  ASSERT_TRUE(before.CopyFrom(&Layer()->pixels));
  // A selection away from the stroke: nothing visible changes, the step is still there.
  ASSERT_EQ(page->m_doc.selection.Create(60, 40), 1);
  std::memset(page->m_doc.selection.data, 0, page->m_doc.selection.byteSize);
  // The selection is the 8 x 8 top left corner. The stroke below stays around x = 25 to 35, so the
  // two never meet and the result is masked out entirely.
  for (int32_t y = 0; y < 8; y++) std::memset(page->m_doc.selection.Row(y), 255, 8);
  const size_t opened = Steps();
  ASSERT_EQ(Select(repair), 1);
  Brush(repair, 6);
  Stroke(repair, POINT{28, 20}, POINT{32, 20});
  EXPECT_EQ(0, std::memcmp(before.data, Layer()->pixels.data, before.byteSize));
  ASSERT_EQ(Steps(), opened + 1);
  EXPECT_EQ(LastCaption(), std::u16string(LookupString(u"hisTempPainting")));
  EXPECT_TRUE(EditorAnswers::asked.empty());
  // More than a third of the layer: the message, the pre-stroke pixels, no step.
  page->m_doc.selection.Free();
  Brush(repair, 40);
  // The 41-pixel tip swept over 30 pixels covers well over 1200 of the 2400 pixels, against a
  // third of 800. The comparison with the pre-stroke copy also proves that the green mark was
  // taken off after the refusal.
  Stroke(repair, POINT{15, 20}, POINT{45, 20});
  EXPECT_EQ(EditorAnswers::asked, std::vector<std::u16string>{LookupString(u"smarterasefaild")});
  EXPECT_EQ(0, std::memcmp(before.data, Layer()->pixels.data, before.byteSize));
  EXPECT_EQ(Steps(), opened + 1);
  before.Free();
}

TEST_F(RepairToolTest, RedEyeCorrectsThePupilAndATinySpotFailsSilently) {
  ASSERT_TRUE(PageOn(RedEyePicture()));
  ImageBGRA16 before;
  ASSERT_TRUE(before.CopyFrom(&Layer()->pixels));
  const size_t opened = Steps();
  ASSERT_EQ(Select(redeye), 1);
  // A click whose spot is under 4 pixels across.
  Brush(redeye, 2);
  // Size 2 gives a tip 3 pixels wide. The click is on the right pupil, so it is the spot's extent
  // and not a lack of red that ends the run without a step or message.
  redeye->OnButtonDown(1, At(POINT{80, 40}), 0);
  redeye->OnButtonUp(1, At(POINT{80, 40}), 0);
  EXPECT_EQ(0, std::memcmp(before.data, Layer()->pixels.data, before.byteSize));
  EXPECT_EQ(Steps(), opened);
  EXPECT_TRUE(EditorAnswers::asked.empty());
  // A click covering the left pupil.
  Brush(redeye, 18);
  // The 19-pixel tip reaches about x = 31 to 49, while the right pupil begins at x = 74.
  redeye->OnButtonDown(1, At(POINT{40, 40}), 0);
  redeye->OnButtonUp(1, At(POINT{40, 40}), 0);
  const uint16_t* p = Layer()->pixels.Pixel(40, 40);
  EXPECT_LT(p[2], 30000) << "the pupil is no longer red";
  // The correction leaves the pupil's green at 6000. A remaining half-strength mark would read
  // (127 x 65535 + 6000 x 128) / 255 = 35650.
  EXPECT_EQ(p[1], before.Pixel(40, 40)[1]) << "no green mark is left";
  EXPECT_EQ(0, std::memcmp(Layer()->pixels.Pixel(80, 40), before.Pixel(80, 40), 8)) << "the other pupil";
  ASSERT_EQ(Steps(), opened + 1);
  EXPECT_EQ(page->m_history.steps.back().kind, kHistoryRect);
  EXPECT_EQ(LastCaption(), std::u16string(LookupString(u"hisTempPainting")));
  before.Free();
}

TEST_F(RepairToolTest, LargeTipStrokesLeaveOneWholeLayerStepAtLeaving) {
  ASSERT_TRUE(PageOn(BlemishPicture(300, 200, 150, 100, 6)));
  struct Case {
    CPaintTool* tool;
    const char16_t* caption;
  } cases[] = {{repair, u"hismarterase"}, {redeye, u"hisRedeye"}};
  for (const Case& c : cases) {
    // The trace shows the caption key's length, which tells the cases apart: 12 for repair and 9
    // for red-eye.
    SCOPED_TRACE(std::u16string(c.caption).size());
    // Counted anew for each tool, since the first one has already added its step to the shared
    // page.
    const size_t opened = Steps();
    ASSERT_EQ(Select(c.tool), 1);
    Brush(c.tool, 1100);
    ASSERT_GE(c.tool->m_brush.tip.width, kLargeTipSide);
    c.tool->OnButtonDown(1, At(POINT{150, 100}), 0);
    c.tool->OnButtonUp(1, At(POINT{150, 100}), 0);
    // The covered area is too large for either run: the stroke itself records nothing.
    EXPECT_EQ(Steps(), opened);
    Select(nullptr);
    ASSERT_EQ(Steps(), opened + 1);
    // A one-layer document records its whole-layer steps as whole-document ones.
    EXPECT_NE(page->m_history.steps.back().kind, kHistoryRect);
    EXPECT_EQ(LastCaption(), std::u16string(LookupString(c.caption)));
  }
}

// Smart erase and the magnetic selection on the selection bar.
TEST_F(RepairToolTest, SmartEraseFillsTheSelectionAndKeepsItAsLastArea) {
  ASSERT_TRUE(PageOn(BlemishPicture(160, 120, 80, 60, 8)));
  page->RunCommand(CMD_SMART_ERASE);
  EXPECT_EQ(EditorAnswers::asked, std::vector<std::u16string>{LookupString(u"smartEraseNeedSelection")});
  EditorAnswers::asked.clear();
  const size_t opened = Steps();
  ImageMask8& sel = page->m_doc.selection;
  ASSERT_EQ(sel.Create(160, 120), 1);
  std::memset(sel.data, 0, sel.byteSize);
  // Selects 16 x 16 pixels, x = 72 to 87 and y = 52 to 67, around the spot.
  for (int32_t y = 52; y < 68; y++) std::memset(sel.Row(y) + 72, 255, 16);
  page->RunCommand(CMD_SMART_ERASE);
  EXPECT_TRUE(EditorAnswers::asked.empty());
  EXPECT_NEAR(Layer()->pixels.Pixel(80, 60)[1], kGrey, 600);
  ASSERT_EQ(Steps(), opened + 1);
  EXPECT_EQ(LastCaption(), std::u16string(LookupString(u"hismarterase")));
  EXPECT_TRUE(page->m_doc.selection.IsEmpty());
  ASSERT_EQ(page->m_doc.namedMasks.size(), 1u);
  EXPECT_EQ(std::u16string(page->m_doc.namedMasks[0]->name), LookupString(u"Lastarea"));
  // The stored selection is the user's own, not the run's feathered copy.
  const NamedMask& kept = *page->m_doc.namedMasks[0];
  // The stored mask is cropped to the selected box, so its row 0 is picture row 52. A feathered
  // edge would show there first as values below 255.
  EXPECT_EQ(kept.mask.width, 16);
  for (int32_t i = 0; i < 16; i++) EXPECT_EQ(kept.mask.Row(0)[i], 255) << i;
}

TEST_F(RepairToolTest, MagneticSelectionWithoutItsModelsKeepsTheSelection) {
  ASSERT_TRUE(PageOn(BlemishPicture(80, 60, 40, 30, 8)));
  ImageMask8& sel = page->m_doc.selection;
  ASSERT_EQ(sel.Create(80, 60), 1);
  std::memset(sel.data, 0, sel.byteSize);
  for (int32_t y = 20; y < 40; y++) std::memset(sel.Row(y) + 30, 255, 20);
  const size_t steps = Steps();
  // The document's own selection is passed in and would also receive the result, so a failed run
  // must leave it untouched.
  EXPECT_EQ(page->m_view.MagnetSelection(&sel), 0);
  EXPECT_EQ(EditorAnswers::asked, std::vector<std::u16string>{LookupString(u"unexpect")});
  EXPECT_EQ(sel.Row(25)[35], 255);
  EXPECT_TRUE(page->m_doc.namedMasks.empty());
  EXPECT_EQ(Steps(), steps);
}

TEST_F(RepairToolTest, MagneticSelectionIsReplacedOnlyByAResultOfItsSize) {
  // Both models hand back the rough selection.
  ModelFolder models;
  CNNet coarse, up;
  MakePassThrough(coarse);
  MakePassThrough(up);
  models.Save("coarsemat.nnm", coarse);
  models.Save("maskup.nnm", up);
  CQWDoc doc;
  ImageBGRA16 bottom = BlemishPicture(80, 60, 40, 30, 8), upper = BlemishPicture(30, 20, 15, 10, 4);
  doc.AddLayer(&bottom, u"Background", -1);
  doc.AddLayer(&upper, u"Upper", -1);
  bottom.Free();
  upper.Free();
  page = OpenDocument(doc);
  ASSERT_NE(page, nullptr);
  ImageMask8& sel = page->m_doc.selection;
  // Builds the same 20 x 20 selection before each run; the first run replaces it, so the second
  // needs a fresh one.
  const auto box = [&] {
    ASSERT_EQ(sel.Create(80, 60), 1);
    std::memset(sel.data, 0, sel.byteSize);
    for (int32_t y = 20; y < 40; y++) std::memset(sel.Row(y) + 30, 255, 20);
  };
  // On the background the result has the selection's size and takes its place.
  page->m_doc.SetCurrentLayer(0);
  box();
  EXPECT_EQ(page->m_view.MagnetSelection(&sel), 1);
  ASSERT_FALSE(sel.IsEmpty());
  EXPECT_EQ(sel.width, 80);
  // The result has passed through the models, so it is only tested for being on the right side of
  // 128. After the refusal below, the exact 255 and 0 are expected.
  EXPECT_GT(sel.Row(30)[40], 128);
  EXPECT_LT(sel.Row(5)[5], 128);
  ASSERT_EQ(page->m_doc.namedMasks.size(), 1u);
  EXPECT_EQ(std::u16string(page->m_doc.namedMasks[0]->name), LookupString(u"Lastarea"));
  EXPECT_TRUE(EditorAnswers::asked.empty());
  // On the smaller floating layer no result of the selection's size can come: the run refuses
  // and the selection stays as it was.
  page->m_doc.SetCurrentLayer(1);
  box();
  EXPECT_EQ(page->m_view.MagnetSelection(&sel), 0);
  EXPECT_EQ(EditorAnswers::asked, std::vector<std::u16string>{LookupString(u"unexpect")});
  EXPECT_EQ(sel.width, 80);
  EXPECT_EQ(sel.Row(30)[40], 255);
  EXPECT_EQ(sel.Row(5)[5], 0);
  // Still the one mask from the first run: a refused run stores no last area.
  EXPECT_EQ(page->m_doc.namedMasks.size(), 1u);
}

}  // namespace

namespace {
// Checks each vector path against the plain loop on random rows, demanding exact equality. The
// fixed seed repeats the same rows on every run.
TEST(MarkGreenRow, VectorPathGivesThePlainPathsPixels) {
  if (!MarkVectorPath()) GTEST_SKIP() << "no vector path on this processor";
  std::mt19937 rng(3);
  for (int trial = 0; trial < 300; ++trial) {
    // Lengths from 1 to 70 include rows shorter than a vector and rows that leave a remainder at
    // the end.
    const int32_t n = 1 + (int32_t)(rng() % 70);
    std::vector<uint8_t> cov((size_t)n);
    std::vector<uint16_t> backup((size_t)n * 4), plain((size_t)n * 4);
    // Runs of unmarked pixels, full marks and everything between.
    for (auto& m : cov) m = (uint8_t)(rng() % 4 == 0 ? 0 : rng() % 3 == 0 ? 255 : rng());
    for (auto& v : backup) v = (uint16_t)(rng() % 5 == 0 ? 65535 : rng());
    for (auto& v : plain) v = (uint16_t)rng();
    const int half = trial % 2;
    // Both versions start from the same random destination, so a pixel that one of them writes and
    // the other leaves alone is caught as well.
    const std::vector<uint16_t> before = plain;
    MarkGreenRowPlain(cov.data(), backup.data(), plain.data(), n, half);
    // MarkVectorPath gives the highest path number usable here, and the lower ones are tested too,
    // each on a fresh copy of the destination.
    for (int path = 1; path <= MarkVectorPath(); ++path) {
      std::vector<uint16_t> vector = before;
      MarkGreenRowVector(cov.data(), backup.data(), vector.data(), n, half, path);
      ASSERT_EQ(plain, vector) << "trial " << trial << " path " << path;
    }
  }
}
}  // namespace
