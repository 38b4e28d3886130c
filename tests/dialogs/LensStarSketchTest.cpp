// The lens blur, starlight and sketch dialogs: the depth that grows from a focus point or below a
// horizon and the blur it gives, clicks in the depth area, what each dialog hands its algorithm,
// what Apply puts back, the steps they record, the missing sketch model, and how they look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "FilterTestSupport.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "app/AppData.h"
#include "app/AppText.h"
#include "core/ColorTables.h"
#include "dialogs/LensBlurDlg.h"
#include "dialogs/SharpenDlg.h"
#include "dialogs/SketchDlg.h"
#include "dialogs/StarlightDlg.h"
#include "ui/Screenshot.h"
#include "ui/controls/CheckBox.h"

namespace {

using namespace filtertest;

template <class Base>
class Counted : public OnTestDocument<Base> {
 public:
  // JobsInFlight is reached through this-> because the base depends on the template parameter; the
  // wrapper makes the count readable from a test.
  int32_t InFlight() const { return this->JobsInFlight(); }
};
using TestLensDlg = Counted<CLensBlurDlg>;
using TestStarDlg = Counted<CStarlightDlg>;
using TestSketchDlg = Counted<CSketchDlg>;

// Ten decimals are about 1e-11 away from pi, well inside the 1e-9 that the rotation checks allow.
constexpr double kPi = 3.1415926536;

int32_t WorstDifference(const ImageBGRA16& a, const ImageBGRA16& b) {
  // Pictures that are empty or differ in size give 65536, one more than two 16-bit channels can
  // differ, so a check against a tolerance fails on them.
  if (a.width != b.width || a.height != b.height || a.IsEmpty() || b.IsEmpty()) return 65536;
  int32_t worst = 0;
  for (uint32_t i = 0; i < a.pixelCount * 4; i++)
    worst = std::max(worst, std::abs((int32_t)a.Pixels()[i] - (int32_t)b.Pixels()[i]));
  return worst;
}

std::atomic<int32_t> g_messages{0};
// Takes the place of the message display while a handler scope is active: it counts the call and
// answers 1 at once, so nothing waits for a user.
int CountMessage(const char16_t*, int, int) {
  g_messages++;
  return 1;
}

// The depth map as the rule reads, pixel by pixel in real numbers.
int32_t ReferenceDiameter(int32_t mode, int32_t c, int32_t r, int32_t w, int32_t h, int32_t fx, int32_t fy,
                          int32_t horizon, int32_t focus, double radius) {
  // Positions are thousandths of the picture, rounded down. The last column or row gives at most
  // 999, never 1000: column 36 of 37 becomes 972.
  const int32_t x = c * 1000 / w, y = r * 1000 / h;
  double d = 0;
  if (mode == kDepthTunnel) {
    // The distance is divided by the room on the pixel's own side of the focus, so the depth nears
    // 1 at both edges. With fx 500, x 0 gives 500/500 and x 999 gives 499/501. With fx 0 no x is
    // smaller, so the division by fx is not reached.
    const double dx = std::abs(fx - x) / (double)(x < fx ? fx : 1001 - fx);
    const double dy = std::abs(fy - y) / (double)(y < fy ? fy : 1001 - fy);
    d = std::max(dx, dy);
  } else if (mode == kDepthHorizon) {
    d = y < horizon ? 0 : (double)(y - horizon) / (1001 - horizon);
  }
  const int32_t v = (int32_t)std::trunc(d * 255);
  // f stands for the depth that stays sharp and g for the pixel's depth, both on one scale. Focus
  // 100 gives f 285, which equals g at depth 0; focus 0 gives 30, which equals g at depth 255;
  // focus -10 gives 5, which g never reaches because it is at least 30.
  const int32_t f = (int32_t)std::trunc(focus * 255 / 100.0) + 30, g = 285 - v;
  // The larger is divided by the smaller, so the ratio is 1 at the sharp depth and grows in both
  // directions from it.
  const double q = (double)std::max(f, g) / std::min(f, g);
  // A ratio of 1 gives no blur, and from 11 upward the diameter stays at twice the radius. The 0.5
  // rounds to the nearest whole number.
  return (int32_t)std::trunc(radius * 2 * std::min((q - 1) / 10, 1.0) + 0.5);
}

TEST(LensDepth, TunnelAndHorizonDepthsReachTheEdges) {
  struct Case {
    int32_t mode, x, y, fx, fy, horizon, depth;
    const char* what;
  };
  // Depths are cut, not rounded. A corner focus gives 999/1001 * 255 = 254.49, so 254. In the row
  // at (250, 900) the shares are 250/500 and 400/501; the larger gives 203.6, so 203.
  const Case cases[] = {
      {kDepthTunnel, 0, 0, 0, 0, 500, 0, "at the focus point"},
      {kDepthTunnel, 999, 999, 0, 0, 500, 254, "a corner focus divides by 1001: just under 255"},
      {kDepthTunnel, 999, 0, 0, 0, 500, 254, "the right edge, focus at the corner"},
      {kDepthTunnel, 0, 500, 500, 500, 500, 255, "the left edge of a centred focus"},
      {kDepthTunnel, 500, 0, 500, 500, 500, 255, "the top edge of a centred focus"},
      {kDepthTunnel, 999, 500, 500, 500, 500, 253, "the right edge of a centred focus"},
      {kDepthTunnel, 250, 900, 500, 500, 500, 203, "the larger of the two shares"},
      {kDepthHorizon, 300, 499, 0, 0, 500, 0, "above the horizon"},
      {kDepthHorizon, 300, 500, 0, 0, 500, 0, "on the horizon"},
      {kDepthHorizon, 300, 999, 0, 0, 500, 253, "the bottom row"},
      {kDepthPlain, 999, 999, 0, 0, 500, 0, "plain mode has no depth"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LensDepthValue(c.mode, c.x, c.y, c.fx, c.fy, c.horizon), c.depth) << c.what;
}

TEST(LensDepth, TheFocusDepthDecidesWhatStaysSharp) {
  EXPECT_EQ(LensBlurDiameter(0, 100, 8), 0) << "focus depth 100 keeps the focus point sharp";
  // f is 285 and g is 30, so the ratio is 9.5, the share 0.85 and the diameter 16 * 0.85 = 13.6,
  // rounded to 14.
  EXPECT_EQ(LensBlurDiameter(255, 100, 8), 14) << "and blurs the far edges";
  EXPECT_EQ(LensBlurDiameter(255, 0, 8), 0) << "focus depth 0 keeps the far edges sharp";
  EXPECT_EQ(LensBlurDiameter(0, 0, 8), 14);
  // At -10 no depth is sharp: the smallest ratio is 6, one radius of blur.
  int32_t least = 1000;
  for (int32_t v = 0; v < 256; v++) least = std::min(least, LensBlurDiameter(v, -10, 8));
  EXPECT_EQ(least, 8);
  EXPECT_EQ(LensBlurDiameter(255, -10, 8), 8);
  // The ratio is 285/5 = 57, far past the cap, so the diameter is the full twice the radius.
  EXPECT_EQ(LensBlurDiameter(0, -10, 8), 16);
}

TEST(LensDepth, TheMapMatchesTheRuleAtEveryPixel) {
  struct Case {
    int32_t mode, w, h, fx, fy, horizon, focus;
    double radius;
  };
  // The sizes do not divide 1000 evenly, which brings out differences in rounding. The focus
  // points include a corner and one beside two edges, and the focus depths include both ends, -10
  // and 100. Radius 64 gives at most 128, which still fits a mask byte.
  const Case cases[] = {{kDepthTunnel, 37, 23, 300, 700, 500, 40, 8},  {kDepthTunnel, 64, 48, 0, 0, 500, -10, 13},
                        {kDepthTunnel, 31, 97, 999, 1, 500, 100, 64}, {kDepthHorizon, 41, 77, 0, 0, 380, 55, 8},
                        {kDepthHorizon, 20, 300, 0, 0, 0, 0, 1},     {kDepthPlain, 9, 9, 500, 500, 500, 0, 8}};
  for (const Case& c : cases) {
    ImageMask8 map;
    ASSERT_EQ(BuildLensDepthMap(&map, c.w, c.h, c.mode, c.fx, c.fy, c.horizon, c.focus, c.radius), 1);
    ASSERT_EQ(map.width, c.w);
    ASSERT_EQ(map.height, c.h);
    // Wrong pixels are counted so that a broken rule gives one failure for each case and not one
    // for each pixel.
    int32_t wrong = 0;
    for (int32_t r = 0; r < c.h; r++)
      for (int32_t col = 0; col < c.w; col++)
        wrong += map.Row(r)[col] != ReferenceDiameter(c.mode, col, r, c.w, c.h, c.fx, c.fy, c.horizon, c.focus, c.radius);
    EXPECT_EQ(wrong, 0) << "mode " << c.mode << ", " << c.w << " x " << c.h;
    map.Free();
  }
}

class LensStarSketchTest : public FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    InitColorTables();
  }
  void TearDown() override {
    // The program folder is global, so a path into this test's folder must not remain for the next
    // test.
    AppData.programFolder[0] = 0;
    FilterFixture::TearDown();
  }
  static void Send(CFilterDialog& dlg, CSprite* sender, int32_t id, uint64_t wParam = 0, int64_t lParam = 0) {
    // Calls the handler directly, so the dialog has dealt with the message when this returns. Only
    // the work it starts on the algorithm thread still needs Settle.
    dlg.OnNotify(SpriteMessage{sender, &dlg, id, 0, wParam, lParam});
  }
  static int Enabled(CFilterDialog& dlg, int32_t id) { return dlg.GetControl(id)->m_acceptsInput.load(); }
  static int Checked(CFilterDialog& dlg, int32_t id) {
    // The id must belong to a check box, since the result of the cast is used at once.
    return dynamic_cast<CSCheckBox*>(dlg.GetControl(id))->m_checkState.load();
  }
  static void SetBox(CFilterDialog& dlg, int32_t id, int on) {
    auto* box = dynamic_cast<CSCheckBox*>(dlg.GetControl(id));
    ASSERT_NE(box, nullptr);
    // The state is set before the message goes out, so that a handler that reads the box finds the
    // new value. The message carries the id and the state too.
    box->m_checkState = on;
    Send(dlg, box, SM_CHECK_CHANGED, (uint64_t)id, on);
  }
  // The steps a journal holds after its opening step.
  void OpenJournal(CQWDoc& doc, HistoryJournal& journal) {
    ASSERT_EQ(journal.Open(&doc), 1);
    // The opening step takes index 0, so the step a dialog records on OK is the second one and
    // going to 0 undoes it.
    ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
  }
  // OK recorded one step under |key| that no scheme can take, and undoing it brings |opening|
  // back.
  static void ExpectPlainLayerStep(HistoryJournal& journal, const char16_t* key, CQWDoc& doc, const ImageBGRA16& opening) {
    ASSERT_EQ(journal.steps.size(), 2u);
    const HistoryStep& step = journal.steps.back();
    EXPECT_EQ(step.algorithmId, 0);
    EXPECT_EQ(step.automatable, 0);
    EXPECT_EQ(step.paramSize, 0);
    EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(key)));
    // The picture must first differ clearly from the opening one. Otherwise the check after the
    // undo would pass for a dialog that changed nothing.
    EXPECT_GT(WorstDifference(opening, doc.layers[0]->pixels), 4000);
    ASSERT_EQ(journal.GoTo(0, 1), 1);
    EXPECT_LE(WorstDifference(opening, doc.layers[0]->pixels), 256)
        << "undo brings the picture back, as far as the journal's packed pixels keep it";
  }
  static bool SameMask(const ImageMask8& a, const ImageMask8& b) {
    // Empty masks never count as equal, so two failed builds cannot pass as a match. The sizes are
    // compared first because memcmp reads width * height bytes from both.
    return a.width == b.width && a.height == b.height && !a.IsEmpty() && !b.IsEmpty() &&
           std::memcmp(a.data, b.data, (size_t)a.width * a.height) == 0;
  }
  // The green channel of cell |i| of |cells|.
  static void GreenOf(const ImageList& cells, int i, ImageMask8& out) { ASSERT_EQ(out.FromChannel(cells.Get(i), 1), 1); }
  // The shipped sketch model in a program folder of the test's own.
  void InstallSketchModel() {
    const fs::path folder = root / "program";
    fs::create_directories(folder / "NN");
    fs::copy_file(fs::path(QV_SOURCE_DIR) / "resources/NN/sketch.nnm", folder / "NN" / "sketch.nnm",
                  fs::copy_options::overwrite_existing);
    UseProgramFolder(folder);
  }
  static void UseProgramFolder(const fs::path& folder) {
    // The folder is stored with its closing slash. 1024 is the room in the buffer, and a longer
    // path would be cut.
    const std::u16string text = platform::FromUtf8(folder.string() + "/");
    CopyStringCut(AppData.programFolder, 1024, text.c_str());
  }
};

// ---------------------------------------------------------------------------------------
// Lens blur

TEST_F(LensStarSketchTest, PlainModeGreysTheFocusIgnoresClicksAndSendsNoDepthMap) {
  CQWDoc doc;
  MakeDocument(doc);
  TestLensDlg dlg;
  Open(dlg, &doc, nullptr, kLensBlurTemplate);
  Settle();
  EXPECT_EQ(dlg.m_nDepthMode, kDepthPlain);
  EXPECT_EQ(Enabled(dlg, kLensFocusId), 0);
  // With no depth there is no diameter for each pixel, so the algorithm gets a null map and works
  // from the radius.
  EXPECT_EQ(dlg.m_algorithm.m_params.diameterMap, nullptr);
  EXPECT_EQ(dlg.m_algorithm.m_params.radius, 8);
  // The rotation slider stands at 0, yet the algorithm receives pi: the dialog adds half a turn to
  // the slider's angle.
  EXPECT_NEAR(dlg.m_algorithm.m_params.rotation, kPi, 1e-9);
  EXPECT_EQ(dlg.m_aperturePanel.ItemCount(), (size_t)kApertureCount);
  EXPECT_EQ(dlg.m_aperturePanel.FindItem(0)->checked.load(), 1);
  EXPECT_FALSE(SamePixels(dlg.m_before, doc.layers[0]->pixels)) << "the first preview blurred the layer";

  const RECT a = dlg.m_depthRect;
  // The click below lands five pixels inside the area, so the area has to be wider than that for
  // the test to mean anything.
  ASSERT_GT(a.right - a.left, 10);
  dlg.OnLButtonDown(POINT{a.left + 5, a.top + 5}, 0);
  EXPECT_EQ(dlg.m_nFocusX, 500);
  EXPECT_EQ(dlg.m_nFocusY, 500);
  EXPECT_EQ(dlg.InFlight(), 0) << "a click in plain mode starts no run";
  // Both checks are needed: a run asked for while another is busy would appear as a pending rerun
  // and not as a new job.
  EXPECT_EQ(dlg.m_bRerunPending, 0);
  dlg.OnCancel();
}

TEST_F(LensStarSketchTest, TunnelAndHorizonClicksMoveTheDepthAndBuildTheMap) {
  CQWDoc doc;
  MakeDocument(doc, 50, 30);
  TestLensDlg dlg;
  Open(dlg, &doc, nullptr, kLensBlurTemplate);
  Settle();
  // The menu command is the first depth command plus the mode.
  Send(dlg, &dlg.m_depthMenu, SM_MENU_COMMAND, kLensDepthCmdFirst + kDepthTunnel);
  EXPECT_EQ(Enabled(dlg, kLensFocusId), 1);
  const RECT a = dlg.m_depthRect;
  const int32_t w = a.right - a.left, h = a.bottom - a.top;
  Settle();
  dlg.OnLButtonDown(POINT{a.left + w / 4, a.top + h * 3 / 4}, 0);
  // The click becomes thousandths of the depth area with whole-number division, the same scale
  // that the depth map uses for its pixels. In an area 200 wide, a quarter of the width would be
  // 50 * 1000 / 200 = 250.
  EXPECT_EQ(dlg.m_nFocusX, (w / 4) * 1000 / w);
  EXPECT_EQ(dlg.m_nFocusY, (h * 3 / 4) * 1000 / h);
  Settle();
  // The algorithm points at the dialog's own map and not at a copy, so the dialog has to keep that
  // map alive while a run reads it.
  ASSERT_EQ(dlg.m_algorithm.m_params.diameterMap, &dlg.m_depthMap);
  ImageMask8 expected;
  // Horizon 500, focus depth 0 and radius 8 are the starting values, as only the mode and the
  // focus point have changed. The map has the layer's size, 50 x 30.
  ASSERT_EQ(BuildLensDepthMap(&expected, 50, 30, kDepthTunnel, dlg.m_nFocusX, dlg.m_nFocusY, 500, 0, 8), 1);
  EXPECT_TRUE(SameMask(expected, dlg.m_depthMap));

  // Horizon: a click sets only the horizon; the focus point stays.
  Send(dlg, &dlg.m_depthMenu, SM_MENU_COMMAND, kLensDepthCmdFirst + kDepthHorizon);
  Settle();
  // The click is far from the earlier focus point in x as well, so a handler that also moved the
  // focus point would be caught below.
  dlg.OnLButtonDown(POINT{a.left + w - 3, a.top + h / 5}, 0);
  EXPECT_EQ(dlg.m_nHorizon, (h / 5) * 1000 / h);
  EXPECT_EQ(dlg.m_nFocusX, (w / 4) * 1000 / w);
  dynamic_cast<CSliderSprite*>(dlg.GetControl(kLensFocusId))->SetPosition(100, 1);
  Settle();
  // The focus point is passed as 0, 0 because horizon mode does not read it.
  ASSERT_EQ(BuildLensDepthMap(&expected, 50, 30, kDepthHorizon, 0, 0, dlg.m_nHorizon, 100, 8), 1);
  EXPECT_TRUE(SameMask(expected, dlg.m_depthMap));
  EXPECT_EQ(dlg.m_depthMap.Row(0)[0], 0) << "focus depth 100 keeps what lies above the horizon sharp";

  // Back to plain: the focus slider greys again and the algorithm gets no map.
  Send(dlg, &dlg.m_depthMenu, SM_MENU_COMMAND, kLensDepthCmdFirst + kDepthPlain);
  Settle();
  EXPECT_EQ(Enabled(dlg, kLensFocusId), 0);
  EXPECT_EQ(dlg.m_algorithm.m_params.diameterMap, nullptr);
  expected.Free();
  dlg.OnCancel();
}

TEST_F(LensStarSketchTest, LensApertureApplyAndItsStep) {
  CQWDoc doc;
  MakeDocument(doc);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  ImageBGRA16 opening;
  // The copy is taken before the dialog opens, since the preview writes into the layer itself.
  ASSERT_EQ(opening.CopyFrom(&doc.layers[0]->pixels), 1);
  TestLensDlg dlg;
  Open(dlg, &doc, &journal, kLensBlurTemplate);
  Settle();
  Send(dlg, &dlg.m_aperturePanel, SM_PANEL_ITEM_CLICKED, 5);
  // The index one past the last shape must be ignored; the loop below finds item 5 still checked
  // and no other.
  Send(dlg, &dlg.m_aperturePanel, SM_PANEL_ITEM_CLICKED, kApertureCount);  // no such aperture
  for (int32_t i = 0; i < kApertureCount; i++) EXPECT_EQ(dlg.m_aperturePanel.FindItem(i)->checked.load(), i == 5) << i;
  Send(dlg, &dlg.m_depthMenu, SM_MENU_COMMAND, kLensDepthCmdFirst + kDepthTunnel);
  dlg.m_pRadius->SetPosition(20, 1);
  dlg.m_pRotation->SetPosition(90, 1);
  dlg.m_pHighlight->SetPosition(30, 1);
  Settle();
  ImageMask8 green;
  GreenOf(dlg.m_apertures, 5, green);
  EXPECT_TRUE(SameMask(green, *dlg.m_algorithm.m_params.aperture));
  EXPECT_EQ(dlg.m_algorithm.m_params.radius, 20);
  EXPECT_EQ(dlg.m_algorithm.m_params.highlight, 30);
  // The slider's 90 degrees are pi / 2, and the half turn is added to that.
  EXPECT_NEAR(dlg.m_algorithm.m_params.rotation, kPi / 2 + kPi, 1e-9);

  dlg.OnApply();
  Settle();
  EXPECT_EQ(SliderWhole(dlg.m_pRadius), 1) << "Apply goes to radius 1, not the start value 8";
  EXPECT_EQ(SliderWhole(dlg.m_pRotation), 0);
  EXPECT_EQ(SliderWhole(dlg.m_pHighlight), 0);
  EXPECT_EQ(dlg.m_algorithm.m_params.radius, 1);
  // Apply resets the sliders but leaves the choices alone: the depth mode, the aperture and the
  // enabled focus slider stay.
  EXPECT_EQ(dlg.m_nDepthMode, kDepthTunnel);
  EXPECT_EQ(dlg.m_nAperture, 5);
  EXPECT_EQ(Enabled(dlg, kLensFocusId), 1);

  // After both Apply and OK the journal holds just one step besides the opening one, and undoing
  // it takes back the applied blur as well.
  dlg.OnOK();
  ExpectPlainLayerStep(journal, u"hisLensBlur", doc, opening);
  opening.Free();
  green.Free();
}

TEST_F(LensStarSketchTest, WithoutApertureShapesTheLensBlurDoesNotOpen) {
  // The file goes before the dialog is created, so that loading the shapes fails. OnInitDialog is
  // then called directly and its 0 refuses the dialog.
  fs::remove(root / "skin" / "aperture.png");
  CQWDoc doc;
  MakeDocument(doc);
  TestLensDlg dlg;
  dlg.doc = &doc;
  RECT r{};
  ASSERT_EQ(dlg.Create(kLensBlurTemplate, &r), 1);
  EXPECT_EQ(dlg.OnInitDialog(), 0);
}

// ---------------------------------------------------------------------------------------
// Starlight

TEST_F(LensStarSketchTest, StarlightRecordShapesColoursApplyAndStep) {
  CQWDoc doc;
  MakeDocument(doc);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  ImageBGRA16 opening;
  ASSERT_EQ(opening.CopyFrom(&doc.layers[0]->pixels), 1);
  TestStarDlg dlg;
  Open(dlg, &doc, &journal, kStarlightTemplate);
  Settle();
  // This is a reference to the algorithm's live parameters, so each check after a Settle reads
  // what the latest run was given.
  const StarlightParams& sent = dlg.m_algorithm.m_params;
  EXPECT_EQ(sent.radius, 32);
  EXPECT_EQ(sent.highlight, 50);
  EXPECT_EQ(sent.amount, 50);
  EXPECT_NEAR(sent.rotation, kPi, 1e-9);
  EXPECT_EQ(sent.colorful, 0);
  ImageMask8 green;
  // The shape is handed over as a mask made from the green channel of its cell in the strip.
  GreenOf(dlg.m_stars, 4, green);
  ASSERT_NE(sent.starShape, nullptr);
  EXPECT_TRUE(SameMask(green, *sent.starShape)) << "shape 4 at start";
  EXPECT_EQ(Checked(dlg, kStarOriginalId), 1);
  EXPECT_EQ(Checked(dlg, kStarColorfulId), 0);

  Send(dlg, &dlg.m_shapePanel, SM_PANEL_ITEM_CLICKED, 2);
  // An index past the last shape must leave shape 2 selected.
  Send(dlg, &dlg.m_shapePanel, SM_PANEL_ITEM_CLICKED, kStarShapeCount);  // no such shape
  // The two colour boxes exclude each other: checking this one has to clear the original-colour
  // box, as checked below.
  SetBox(dlg, kStarColorfulId, 1);
  dlg.m_pRadius->SetPosition(10, 1);
  dlg.m_pAmount->SetPosition(80, 1);
  dlg.m_pHighlight->SetPosition(20, 1);
  dlg.m_pRotation->SetPosition(45, 1);
  Settle();
  GreenOf(dlg.m_stars, 2, green);
  EXPECT_TRUE(SameMask(green, *sent.starShape));
  // Comparing the four values as one list shows them together when one is wrong.
  EXPECT_EQ((std::vector<int32_t>{sent.radius, sent.amount, sent.highlight, sent.colorful}),
            (std::vector<int32_t>{10, 80, 20, 1}));
  EXPECT_NEAR(sent.rotation, kPi / 4 + kPi, 1e-9);
  EXPECT_EQ(Checked(dlg, kStarOriginalId), 0);
  EXPECT_EQ(Checked(dlg, kStarColorfulId), 1);
  for (int32_t i = 0; i < kStarShapeCount; i++) EXPECT_EQ(dlg.m_shapePanel.FindItem(i)->checked.load(), i == 2) << i;

  dlg.OnApply();
  Settle();
  EXPECT_EQ((std::vector<int32_t>{sent.radius, sent.amount, sent.highlight, sent.colorful}),
            (std::vector<int32_t>{32, 50, 50, 1}))
      << "Apply puts the sliders back; shape and colours stay";
  EXPECT_NEAR(sent.rotation, kPi, 1e-9);
  EXPECT_TRUE(SameMask(green, *sent.starShape));

  dlg.OnOK();
  ExpectPlainLayerStep(journal, u"hisStarlight", doc, opening);
  opening.Free();
  green.Free();
}

TEST_F(LensStarSketchTest, StarlightRunsCancelledForTheNextOneShowNoError) {
  // The handler stays in place until the end of the test, so an error reported by a cancelled run
  // is counted.
  AppShowMessageHandlerScope messages(CountMessage);
  g_messages = 0;
  CQWDoc doc;
  // A larger picture makes a run last longer, so the second message is more likely to meet one
  // still working.
  MakeDocument(doc, 600, 400);
  TestStarDlg dlg;
  Open(dlg, &doc, nullptr, kStarlightTemplate);
  Settle();
  for (int i = 0; i < 12; i++) {
    dlg.m_pRadius->SetPosition(10 + i, 0);
    Send(dlg, dlg.m_pRadius, SM_VALUE_CHANGED);
    // The second message follows without a Settle between them, so it asks for a new run while the
    // first may still be going and has to be cancelled.
    Send(dlg, dlg.m_pRadius, SM_VALUE_CHANGED);
    Settle();
  }
  // The last of the twelve rounds sets 10 + 11 = 21, so the newest value is the one that was run.
  EXPECT_EQ(dlg.m_algorithm.m_params.radius, 21);
  EXPECT_EQ(g_messages.load(), 0) << "a cancelled preview is replaced, not an error";
  dlg.OnCancel();
}

// ---------------------------------------------------------------------------------------
// Sketch

TEST_F(LensStarSketchTest, SketchStrengthIsTheDetailsComplementAndItsStepReplays) {
  // The model has to be installed before Open, because the dialog does not start without it.
  InstallSketchModel();
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  TestSketchDlg dlg;
  Open(dlg, &doc, &journal, kSketchTemplate);
  Settle();
  EXPECT_EQ(dlg.m_algorithm.m_params.strength, 50) << "the first run at detail 50";
  EXPECT_EQ(dlg.m_algorithm.m_params.keepColor, 0);
  struct Case {
    int32_t detail, strength;
  };
  // Strength is 100 minus detail. The last case leaves 63, which the recorded step must hold
  // further down.
  for (const Case c : {Case{100, 0}, Case{0, 100}, Case{37, 63}}) {
    dlg.m_pDetail->SetPosition(c.detail, 1);
    Settle();
    EXPECT_EQ(dlg.m_algorithm.m_params.strength, c.strength) << "detail " << c.detail;
  }
  SetBox(dlg, kSketchColorfulId, 1);
  Settle();
  EXPECT_EQ(dlg.m_algorithm.m_params.keepColor, 1);
  ImageBGRA16 before;
  // The layer already shows the preview, so the untouched pixels come from the dialog. They are
  // copied before OK closes it and serve as the source for the replay.
  ASSERT_EQ(before.CopyFrom(&dlg.m_before), 1);
  dlg.OnOK();
  ASSERT_EQ(journal.steps.size(), 2u);
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.algorithmId, ALG_SKETCH);
  EXPECT_EQ(step.automatable, 1);
  ASSERT_EQ(step.paramSize, 12);
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisSketch")));
  // The record is three 32-bit numbers, low byte first: 12, which equals the size of the record,
  // then strength 63 and keepColor 1.
  const uint8_t expected[12] = {12, 0, 0, 0, 63, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::memcmp(step.Params(), expected, 12), 0);

  ImageBGRA16 replayed;
  ASSERT_EQ(replayed.Create(before.width, before.height), 1);
  // The string is kept in a local because the target stores only a pointer to its characters,
  // which must last through the replay.
  const std::u16string program(FixedText(AppData.programFolder, 1024));
  ReplayTarget target;
  target.source = &before;
  target.dest = &replayed;
  target.programFolder = program.c_str();
  ASSERT_EQ(ReplayAlgorithmStep(step.algorithmId, step.Params(), (uint32_t)step.paramSize, target), 1);
  // The recorded step, run on the original pixels, has to give exactly what the dialog left in the
  // layer, with no tolerance.
  EXPECT_TRUE(SamePixels(replayed, doc.layers[0]->pixels));
  before.Free();
  replayed.Free();
}

TEST_F(LensStarSketchTest, WithoutTheSketchModelTheDialogDoesNotOpen) {
  // This folder is never created, so no model can be found in it.
  UseProgramFolder(root / "empty");
  CQWDoc doc;
  MakeDocument(doc);
  ImageBGRA16 before;
  ASSERT_EQ(before.CopyFrom(&doc.layers[0]->pixels), 1);
  TestSketchDlg dlg;
  dlg.doc = &doc;
  RECT r{};
  ASSERT_EQ(dlg.Create(kSketchTemplate, &r), 1);
  EXPECT_EQ(dlg.OnInitDialog(), 0);
  Settle();
  // A refused dialog must not leave a run behind, and the layer must still hold its first pixels.
  EXPECT_EQ(dlg.InFlight(), 0);
  EXPECT_TRUE(SamePixels(before, doc.layers[0]->pixels));
  before.Free();
}

}  // namespace
