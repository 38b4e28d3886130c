// The sharpen, blur, diffuse-glow and anti-shake dialogs, the proportion bar, the tone maker and
// the graduated filter: units and presets, what each records and how it replays, the bar's
// arithmetic under the mouse, and how the dialogs look over a photo.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "FilterTestSupport.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/framework/ToneLut.h"
#include "core/ColorTables.h"
#include "dialogs/AdvBlurDlg.h"
#include "dialogs/AntiShakeBlurDlg.h"
#include "dialogs/DiffuseDlg.h"
#include "dialogs/GradientDlg.h"
#include "dialogs/SharpenDlg.h"
#include "dialogs/ToneMakerDlg.h"
#include "ui/Screenshot.h"
#include "ui/controls/CheckBox.h"

namespace {

using namespace filtertest;

// Colour pickers that answer without a window: a fixed colour, or a cancel (alpha 0).
template <class Base>
class ScriptedColors : public OnTestDocument<Base> {
 public:
  // Counts every call, the cancelled ones too, so a test can tell "asked and cancelled" from
  // "never asked". A cancel hands back the old colour with alpha 0, so the alpha is what marks it.
  ColorBGRA16 ChooseColor(ColorBGRA16 c) override {
    asked++;
    if (cancel) return ColorBGRA16{c.b, c.g, c.r, 0};
    return answer;
  }
  // Channels are in blue, green, red, alpha order, so this default is a dark reddish brown with
  // 3000 in red. The alpha must not be 0, or it would read as a cancel.
  ColorBGRA16 answer{1000, 2000, 3000, 65535};
  int cancel = 0;
  int asked = 0;
};

using TestSharpenDlg = OnTestDocument<CSharpenDlg>;
using TestBlurDlg = OnTestDocument<CAdvBlurDlg>;
using TestDiffuseDlg = OnTestDocument<CDiffuseDlg>;
using TestAntiShakeDlg = OnTestDocument<CAntiShakeBlurDlg>;
using TestToneMakerDlg = ScriptedColors<CToneMakerDlg>;
using TestGradientDlg = ScriptedColors<CGradientDlg>;

// Exact on all four channels, alpha included; two near-white shades ten steps apart count as
// different, which the gradient tests rely on.
bool Same(ColorBGRA16 a, ColorBGRA16 b) { return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a; }

// Largest difference of a single channel over all pixels, alpha included, and 0 for identical
// pictures. Only the size of |a| is used, so |b| must hold at least as many pixels. Values are
// widened to signed 32 bits because the difference of two 16-bit values can be negative.
int32_t WorstDifference(const ImageBGRA16& a, const ImageBGRA16& b) {
  int32_t worst = 0;
  for (uint32_t i = 0; i < a.pixelCount * 4; i++) worst = std::max(worst, std::abs((int32_t)a.Pixels()[i] - (int32_t)b.Pixels()[i]));
  return worst;
}

class FilterDlgsTest : public FilterFixture {
 protected:
  // The base fixture is set up first, then the colour tables are built, before any test body opens
  // a dialog.
  void SetUp() override {
    FilterFixture::SetUp();
    InitColorTables();
  }
  // Calls the handler directly instead of queueing a message, so what the handler itself sets can
  // be checked on the next line. Results of an algorithm run still need Settle() or PumpUntil()
  // first.
  static void Send(CFilterDialog& dlg, CSprite* sender, int32_t id, uint64_t wParam = 0, int64_t lParam = 0) {
    dlg.OnNotify(SpriteMessage{sender, &dlg, id, 0, wParam, lParam});
  }
  // Passes the control both as the sender and, by its id, in wParam.
  static void Click(CFilterDialog& dlg, int32_t id) { Send(dlg, dlg.GetControl(id), SM_BUTTON_CLICKED, (uint64_t)id); }
  // Leaves exactly one step, "Open", in the journal. That is why the tests expect 2 steps after an
  // OK that records and 1 after an OK that does not.
  void OpenJournal(CQWDoc& doc, HistoryJournal& journal) {
    ASSERT_EQ(journal.Open(&doc), 1);
    ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
  }
  // The stored step replayed on |before| matches the live picture within |tolerance|.
  void ExpectReplays(const HistoryStep& step, const ImageBGRA16& before, const ImageBGRA16& live, int32_t tolerance) {
    // The replay reads from one picture and writes to another, so |before| stays untouched. With a
    // tolerance of 0 the replay has to match the live layer bit for bit.
    ImageBGRA16 replayed;
    ASSERT_EQ(replayed.Create(before.width, before.height), 1);
    ImageBGRA16 source;
    ASSERT_EQ(source.CopyFrom(&before), 1);
    ReplayTarget target;
    target.source = &source;
    target.dest = &replayed;
    ASSERT_EQ(ReplayAlgorithmStep(step.algorithmId, step.Params(), (uint32_t)step.paramSize, target), 1);
    EXPECT_LE(WorstDifference(replayed, live), tolerance);
    replayed.Free();
    source.Free();
  }
};

// ---------------------------------------------------------------------------------------
// The radius and its unit

TEST(FilterRadius, PercentOfTheShortSideAndTheSmallestRadius) {
  // The rule is percent * short side / 300: 30 * 2000 / 300 = 200. The swapped sizes on the next
  // line show that the shorter side counts, whichever way the picture is turned.
  EXPECT_DOUBLE_EQ(RadiusFromPercent(30, 3000, 2000), 200.0);
  EXPECT_DOUBLE_EQ(RadiusFromPercent(30, 2000, 3000), 200.0);
  EXPECT_LT(RadiusFromPercent(1, 640, 299), 1.0) << "1 % of a short side under 300 px is below a pixel";
  // 1 * 300 / 300 is exactly 1 pixel, while a short side of 299 gives about 0.997.
  EXPECT_GE(RadiusFromPercent(1, 640, 300), 1.0);
  CSliderSprite zero;  // position 0, scale 1
  ImageBGRA16 picture;
  ASSERT_EQ(picture.Create(40, 30), 1);
  // A slider at 0 gives 0.1 in both units, so the filters never receive a radius of 0.
  EXPECT_DOUBLE_EQ(RadiusInPixels(&zero, 1, &picture), 0.1);
  EXPECT_DOUBLE_EQ(RadiusInPixels(&zero, 0, &picture), 0.1);
  zero.m_value = 30;
  // 30 % of a short side of 30 px: 30 * 30 / 300 = 3.0, well above the 0.1 floor.
  EXPECT_DOUBLE_EQ(RadiusInPixels(&zero, 0, &picture), 3.0);
  picture.Free();
}

TEST_F(FilterDlgsTest, SwitchingTheUnitResetsTheRadiusInBothDialogs) {
  CQWDoc doc;
  MakeDocument(doc, 90, 60);
  TestSharpenDlg sharpen;
  Open(sharpen, &doc, nullptr, kSharpenTemplate);
  TestBlurDlg blur;
  Open(blur, &doc, nullptr, kAdvBlurTemplate);
  // Pointers to the matching members of the two dialogs, so that one loop runs the same steps on
  // both. Both dialogs open in pixels.
  struct Case {
    CFilterDialog* dlg;
    CSliderSprite* radius;
    int32_t* pixels;
    CSButton* unit;
  } cases[] = {{&sharpen, sharpen.m_pRadius, &sharpen.m_bPixels, sharpen.m_pUnitButton},
               {&blur, blur.m_pRadius, &blur.m_bPixels, blur.m_pUnitButton}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.dlg == &sharpen ? "sharpen" : "blur");
    EXPECT_EQ(*c.pixels, 1);
    EXPECT_EQ(c.unit->m_dropDownArrow.load(), 1);
    // An odd value that neither unit starts from; after the click it must be gone, not converted
    // to percent.
    c.radius->SetPosition(7.3, 0);
    Click(*c.dlg, kFilterUnitId);
    EXPECT_EQ(*c.pixels, 0);
    // Percent mode uses whole steps from a scale of 1, starts at 1 and ends at 60.
    EXPECT_EQ(c.radius->m_value.load(), 1);
    EXPECT_EQ(c.radius->m_scale.load(), 1);
    EXPECT_EQ(c.radius->m_maximum.load(), 60);
    EXPECT_EQ(std::u16string(c.unit->Caption()), std::u16string(LookupString(u"dlginpercent")));
    c.radius->SetPosition(40, 0);
    Click(*c.dlg, kFilterUnitId);
    EXPECT_EQ(*c.pixels, 1);
    // The 40 set in percent is dropped as well: going back to pixels starts at 0.5, not at a
    // converted radius.
    EXPECT_DOUBLE_EQ(SliderValue(c.radius), 0.5);
    EXPECT_EQ(c.radius->m_maximum.load(), 320);
    EXPECT_EQ(std::u16string(c.unit->Caption()), std::u16string(LookupString(u"dlginpixel")));
    Settle();
  }
  // The percent radius is taken from the live picture: 1 % of a 60 px short side.
  Click(sharpen, kFilterUnitId);
  Settle();
  // 1 * 60 / 300 = 0.2. The loop left the dialog in pixels, so the one click above brings it to
  // percent at its start value of 1.
  EXPECT_DOUBLE_EQ(sharpen.m_params.sigma, 0.2);
}

// ---------------------------------------------------------------------------------------
// Sharpen

TEST_F(FilterDlgsTest, SharpenPresetsSetUnitRadiusAmountAndCurve) {
  CQWDoc doc;
  MakeDocument(doc, 60, 40);
  TestSharpenDlg dlg;
  Open(dlg, &doc, nullptr, kSharpenTemplate);
  // The contrast preset is the only one here in percent (pixels = 0), so its 25 grows with the
  // picture; the others are fixed pixel radii. All four run in one dialog, so each has to
  // overwrite what the one before it left.
  const struct {
    int32_t item, pixels;
    double radius;
    int32_t amount;
    bool texture;
  } cases[] = {{kSharpenPresetContrast, 0, 25, 5, false},
               {kSharpenPresetTexture, 1, 0.5, 50, true},
               {kSharpenPresetCCD, 1, 1.0, 40, false},
               {kSharpenPresetPixel, 1, 0.5, 50, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    Send(dlg, &dlg.m_presetMenu, SM_MENU_COMMAND, (uint64_t)c.item);
    Settle();
    EXPECT_EQ(dlg.m_bPixels, c.pixels);
    EXPECT_DOUBLE_EQ(SliderValue(dlg.m_pRadius), c.radius);
    EXPECT_EQ(SliderWhole(dlg.m_pAmount), c.amount);
    const std::vector<uint16_t>& lut = dlg.m_curveBox.m_lut;
    ASSERT_EQ(lut.size(), (size_t)kCurveLutSize);
    if (c.texture) {
      // Only differences below 2000 are corrected.
      EXPECT_GT(lut[500], 1000);
      // The maximum being 0 proves that every entry from 2000 to the end is 0, not just a sampled
      // few.
      EXPECT_EQ(*std::max_element(lut.begin() + 2000, lut.end()), 0);
    } else {
      // The other presets correct medium differences strongly and fall to nothing at the largest
      // difference, the last entry of the table.
      EXPECT_GT(lut[8000], 15000);
      EXPECT_GT(lut[20000], 15000);
      EXPECT_EQ(lut[65535], 0);
    }
    // m_params holds what the run was given, so this checks the whole way from the menu to the
    // algorithm, not just the slider position.
    EXPECT_EQ(dlg.m_params.amount, c.amount) << "the run took the preset";
  }
}

TEST_F(FilterDlgsTest, TheWizardsStartPresetOpensInLocalContrast) {
  CQWDoc doc;
  MakeDocument(doc, 60, 40);
  TestSharpenDlg dlg;
  // The dialog is opened by hand here because the start preset has to be set after Create() and
  // before OnInitDialog().
  dlg.doc = &doc;
  RECT r{};
  ASSERT_EQ(dlg.Create(kSharpenTemplate, &r), 1);
  dlg.m_nStartPreset = 1;
  ASSERT_EQ(dlg.OnInitDialog(), 1);
  // The switch to percent is the sign that the preset has been applied; the slider checks below
  // would be too early without this wait.
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_bPixels == 0; }));
  Settle();
  EXPECT_EQ(SliderWhole(dlg.m_pRadius), 25);
  EXPECT_EQ(SliderWhole(dlg.m_pAmount), 5);
  // The preset's 25 % of the 40 px short side, 25 * 40 / 300, is about 3.33 px.
  EXPECT_DOUBLE_EQ(dlg.m_params.sigma, 25 * 40 / 300.0);
}

TEST_F(FilterDlgsTest, TheSharpenStepCarriesItsCurveAndReplaysThePreview) {
  CQWDoc doc;
  MakeDocument(doc, 64, 48);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  TestSharpenDlg dlg;
  Open(dlg, &doc, &journal, kSharpenTemplate);
  Settle();
  dlg.m_pRadius->SetPosition(1.5, 1);
  dlg.m_pAmount->SetPosition(70, 1);
  // The preset overwrites both sliders set above with 0.5 and 50. The radius is then set to 1.5
  // again, so the stored step must show 1.5 together with the preset's amount of 50, not 70.
  Send(dlg, &dlg.m_presetMenu, SM_MENU_COMMAND, (uint64_t)kSharpenPresetTexture);
  dlg.m_pRadius->SetPosition(1.5, 1);
  Settle();
  // A copy of the unsharpened picture, taken before OnOK(), to have an independent starting point
  // for the replay.
  ImageBGRA16 before;
  ASSERT_EQ(before.CopyFrom(&dlg.m_before), 1);
  // A reference, not a copy: after OnOK() it shows the final state of the layer.
  const ImageBGRA16& live = doc.layers[0]->pixels;
  EXPECT_GT(WorstDifference(before, live), 0) << "the preview sharpened";
  // The run reads its own copy of the table, which the box may rebuild at any time.
  EXPECT_NE(dlg.m_params.curve, dlg.m_curveBox.m_lut.data());
  dlg.OnOK();
  ASSERT_EQ(dlg.m_result.load(), 1);
  ASSERT_EQ(journal.steps.size(), 2u);
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.algorithmId, ALG_SHARPEN);
  EXPECT_EQ(step.automatable, 1);
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisAdvSharpen")));
  // 40 bytes of parameters followed by 264 bytes of compact curve, two for each of its 132
  // samples.
  ASSERT_EQ(step.paramSize, 304);
  SharpenParams stored;
  // Copied out rather than cast, so the byte buffer needs no particular alignment.
  std::memcpy(&stored, step.Params(), sizeof stored);
  EXPECT_EQ(stored.size, 40);
  // An address would mean nothing when the step is replayed later, so the pointer is stored as
  // null and the curve itself follows the parameters.
  EXPECT_EQ(stored.curve, nullptr);
  EXPECT_DOUBLE_EQ(stored.sigma, 1.5);
  EXPECT_EQ(stored.amount, 50);
  CompactCurve compact{}, expected{};
  CompactCurveFromBytes(step.Params() + 40, &compact);
  // The expected curve is compacted from the table the run used. Both structures start zeroed, so
  // the byte comparison below does not meet leftover stack contents.
  CompactCurveFromLut(dlg.RunTable().data(), &expected);
  EXPECT_EQ(std::memcmp(&compact, &expected, sizeof compact), 0);
  // Within what the compact curve's 132 samples keep of the texture curve's sharp bend.
  ExpectReplays(step, before, live, 256);
  before.Free();
}

// ---------------------------------------------------------------------------------------
// Blur, diffuse glow, anti-shake

TEST_F(FilterDlgsTest, TheBlurStepIsTheBareSigma) {
  CQWDoc doc;
  MakeDocument(doc, 64, 48);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  TestBlurDlg dlg;
  Open(dlg, &doc, &journal, kAdvBlurTemplate);
  dlg.m_pRadius->SetPosition(2.4, 1);
  Settle();
  ImageBGRA16 before;
  ASSERT_EQ(before.CopyFrom(&dlg.m_before), 1);
  dlg.OnOK();
  ASSERT_EQ(journal.steps.size(), 2u);
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.algorithmId, ALG_GAUSS_BLUR);
  // The whole record is one double with no header around it, so any added parameter would show up
  // here.
  ASSERT_EQ(step.paramSize, 8);
  double sigma = 0;
  std::memcpy(&sigma, step.Params(), 8);
  EXPECT_DOUBLE_EQ(sigma, 2.4);
  // The bare sigma loses nothing when stored, so the replay has to be exact, unlike the sharpen
  // step with its compacted curve.
  ExpectReplays(step, before, doc.layers[0]->pixels, 0);
  before.Free();
}

TEST_F(FilterDlgsTest, DiffuseModesGreyTheShadowSliderAndEnterTheRecord) {
  CQWDoc doc;
  MakeDocument(doc, 90, 60);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  TestDiffuseDlg dlg;
  Open(dlg, &doc, &journal, kDiffuseTemplate);
  Settle();
  EXPECT_EQ(dlg.m_params.amount, 35) << "the start values ran";
  // 3 % of the 60 px short side: 3 * 60 / 300 = 0.6 px.
  EXPECT_DOUBLE_EQ(dlg.m_params.radius, 3.0 * 60 / 300);
  // Reads the check state by control id; the id must belong to a check box, as the cast result is
  // used at once.
  auto checked = [&](int32_t id) { return dynamic_cast<CSCheckBox*>(dlg.GetControl(id))->m_checkState.load(); };
  EXPECT_EQ(checked(kDiffuseNormalId), 1);
  EXPECT_EQ(dlg.m_pShadow->m_acceptsInput.load(), 1);
  // The last argument is the new check state, 1 for checked. The dialog itself has to clear the
  // other mode's box, which is checked next.
  Send(dlg, dlg.GetControl(kDiffuseHighlightModeId), SM_CHECK_CHANGED, kDiffuseHighlightModeId, 1);
  Settle();
  EXPECT_EQ(checked(kDiffuseNormalId), 0);
  EXPECT_EQ(checked(kDiffuseHighlightModeId), 1);
  EXPECT_EQ(dlg.m_pShadow->m_acceptsInput.load(), 0);
  EXPECT_EQ(dlg.m_params.blendMode, 1);
  // Going back proves that the shadow slider is released again, and leaves blend mode 0 for the
  // step recorded below.
  Send(dlg, dlg.GetControl(kDiffuseNormalId), SM_CHECK_CHANGED, kDiffuseNormalId, 1);
  Settle();
  EXPECT_EQ(dlg.m_pShadow->m_acceptsInput.load(), 1);
  EXPECT_EQ(dlg.m_params.blendMode, 0);
  ImageBGRA16 before;
  ASSERT_EQ(before.CopyFrom(&dlg.m_before), 1);
  dlg.OnOK();
  ASSERT_EQ(journal.steps.size(), 2u);
  EXPECT_EQ(journal.steps.back().algorithmId, ALG_DIFFUSE);
  ASSERT_EQ(journal.steps.back().paramSize, 32);
  ExpectReplays(journal.steps.back(), before, doc.layers[0]->pixels, 0);
  before.Free();
}

TEST_F(FilterDlgsTest, AntiShakeOkKeepsTheResultWithoutAStep) {
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  // Declared before the dialog so that it is destroyed after it; the dialog keeps a pointer to it.
  AddAlgorithm stand;  // the dialog's run protocol without a photo that needs deblurring
  TestAntiShakeDlg dlg;
  // Has to be set before Open(), because a run starts as soon as the dialog is open.
  dlg.m_pAlgorithm = &stand;
  Open(dlg, &doc, &journal, kAntiShakeTemplate);
  Settle();
  ASSERT_EQ(stand.Values().size(), 1u) << "a run starts at once";
  ImageBGRA16 before;
  ASSERT_EQ(before.CopyFrom(&dlg.m_before), 1);
  stand.values.clear();
  dlg.OnOK();
  EXPECT_EQ(dlg.m_result.load(), 1);
  // Only "Open" is in the journal: this dialog records no step of its own.
  EXPECT_EQ(journal.steps.size(), 1u);
  EXPECT_TRUE(SamePixels(dlg.m_before, doc.layers[0]->pixels));
  before.Free();
}

// ---------------------------------------------------------------------------------------
// The proportion bar

class BlenderTest : public FilterDlgsTest {
 protected:
  // Stores a pointer to the bar inside |dlg|, so |bar| is valid only while the test's dialog
  // lives. UpdateDividers() brings m_x1 and m_x2 in line with the shares before a test aims the
  // mouse at them.
  void OpenTone(TestToneMakerDlg& dlg, CQWDoc& doc) {
    MakeDocument(doc, 40, 30);
    Open(dlg, &doc, nullptr, kToneMakerTemplate);
    Settle();
    bar = &dlg.m_blender;
    w = bar->Width();
    // Above 100 px each percent has at least one pixel of its own.
    ASSERT_GT(w, 100);
    bar->UpdateDividers();
  }
  // The full order of a real drag: hover, press, move, release. The release is part of it, since
  // the end of the drag is what makes the dialog run.
  void Drag(int32_t from, int32_t to) {
    bar->OnMouseMove(POINT{from, 5}, 0);
    bar->OnLButtonDown(POINT{from, 5}, 0);
    bar->OnMouseMove(POINT{to, 5}, 0);
    bar->OnLButtonUp(POINT{to, 5}, 0);
  }
  // A copy by value, so shares taken before a drag can be compared with those after it.
  std::array<int32_t, 3> Shares() { return {bar->m_s1, bar->m_s2, bar->m_s3}; }
  CRGBBlender* bar = nullptr;
  int32_t w = 0;
};

TEST_F(BlenderTest, DefaultsAndRescaledSums) {
  CQWDoc doc;
  TestToneMakerDlg dlg;
  OpenTone(dlg, doc);
  EXPECT_EQ(Shares(), (std::array<int32_t, 3>{31, 60, 9}));
  // The dividers sit at the running sums of the shares: the first at 31 %, the second at 31 + 60 =
  // 91 %.
  EXPECT_EQ(bar->m_x1, w * 31 / 100);
  EXPECT_EQ(bar->m_x2, w * 91 / 100);
  const struct {
    // The first two shares are scaled and rounded down, and the third takes the rest, so the sum
    // is always 100: 50 of 150 gives 33, 33 and 100 - 66 = 34.
    std::array<int32_t, 3> set, expected;
  } cases[] = {{{50, 50, 50}, {33, 33, 34}}, {{10, 10, 0}, {50, 50, 0}}, {{1, 1, 1}, {33, 33, 34}}, {{70, 20, 10}, {70, 20, 10}}};
  for (const auto& c : cases) {
    bar->m_s1 = c.set[0], bar->m_s2 = c.set[1], bar->m_s3 = c.set[2];
    bar->Normalise();
    EXPECT_EQ(Shares(), c.expected);
  }
}

TEST_F(BlenderTest, DraggingADividerStopsAtTheOtherAndTellsTheDialog) {
  CQWDoc doc;
  TestToneMakerDlg dlg;
  OpenTone(dlg, doc);
  // The first divider dragged past the second stops there: the middle share is 0.
  Drag(bar->m_x1, w - 1);
  // The first divider stops at 91 %, so the first share takes over the whole middle one, 31 + 60,
  // and the third keeps its 9.
  EXPECT_EQ(Shares(), (std::array<int32_t, 3>{91, 0, 9}));
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_params.weightG == 0; })) << "the drag's end ran the tone maker";
  EXPECT_EQ(dlg.m_params.weightR, 91);
  // The second divider dragged left of the first stops there too.
  bar->SetShares(30, 40, 30);
  bar->UpdateDividers();
  Drag(bar->m_x2, 0);
  // The second divider starts at 70 % and stops at the first one's 30 %, which leaves 100 - 30 =
  // 70 for the third share.
  EXPECT_EQ(Shares(), (std::array<int32_t, 3>{30, 0, 70}));
  // Within reach of both dividers the first one moves.
  bar->SetShares(50, 2, 48);
  bar->UpdateDividers();
  // Makes sure that the midpoint pressed below is only a few pixels from both dividers; on a much
  // wider bar the press would test something else.
  ASSERT_LT(bar->m_x2 - bar->m_x1, 7);
  Drag((bar->m_x1 + bar->m_x2) / 2, w / 10);
  // An unchanged third share proves that the second divider stayed where it was.
  EXPECT_EQ(bar->m_s3, 48);
  // The target is 10 % of the width; the limit of 15 leaves room for rounding and for where the
  // divider was grabbed.
  EXPECT_LT(bar->m_s1, 15);
  EXPECT_EQ(bar->m_s1 + bar->m_s2 + bar->m_s3, 100);
  // A press away from the dividers drags nothing.
  const auto before = Shares();
  // The first divider is now near 10 % and the second at 52 %, so a press 20 px to the right of
  // the first is out of reach of both.
  Drag(bar->m_x1 + 20, bar->m_x1 + 60);
  EXPECT_EQ(Shares(), before);
  Settle();
}

// ---------------------------------------------------------------------------------------
// Tone maker

TEST_F(FilterDlgsTest, ToneMakerGreyMixAndNeutralSettings) {
  CQWDoc doc;
  MakeDocument(doc, 48, 32);
  TestToneMakerDlg dlg;
  Open(dlg, &doc, nullptr, kToneMakerTemplate);
  Settle();
  EXPECT_EQ(dlg.m_params.desaturation, 100);
  EXPECT_EQ(dlg.m_params.tint, 20);
  // Without the tint the result is the plain grey mix, which can be worked out by hand below.
  dlg.m_pAmount->SetPosition(0, 1);
  Settle();
  const ImageBGRA16& live = doc.layers[0]->pixels;
  for (uint32_t i = 0; i < live.pixelCount; i++) {
    const uint16_t* s = dlg.m_before.Pixels() + i * 4;
    const uint16_t* d = live.Pixels() + i * 4;
    // The bar's default shares as weights, with red at index 2: red 3000, green 2000 and blue 1000
    // give (93000 + 120000 + 9000) / 100 = 2220. The largest sum, 65535 * 100, fits easily in 32
    // bits.
    const int32_t grey = ((int32_t)s[2] * 31 + (int32_t)s[1] * 60 + (int32_t)s[0] * 9) / 100;
    // One step of tolerance for different rounding in the algorithm.
    for (int c = 0; c < 3; c++) ASSERT_NEAR(d[c], grey, 1) << "pixel " << i << " channel " << c;
    ASSERT_EQ(d[3], s[3]);
  }
  // At strength 0 the picture must come back exactly, although the desaturation is still at 100.
  dlg.m_pStrength->SetPosition(0, 1);
  Settle();
  EXPECT_TRUE(SamePixels(dlg.m_before, live));
}

TEST_F(FilterDlgsTest, ToneMakerReferenceColoursAndItsStep) {
  CQWDoc doc;
  MakeDocument(doc, 48, 32);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  TestToneMakerDlg dlg;
  Open(dlg, &doc, &journal, kToneMakerTemplate);
  Settle();
  EXPECT_EQ(dlg.m_params.midtone[2], 32768);
  // A cancelled picker keeps the colour, and the preview still runs again: the sliders were
  // moved without telling the dialog, so only a new run shows them.
  dlg.cancel = 1;
  dlg.m_pStrength->m_value = 0;
  dlg.m_pAmount->m_value = 0;
  Send(dlg, &dlg.m_colorPanel, SM_PANEL_ITEM_CLICKED, kToneMidItem);
  Settle();
  EXPECT_EQ(dlg.asked, 1);
  EXPECT_TRUE(Same(dlg.m_colors[1], ColorBGRA16{32768, 32768, 32768, 0xFFFF}));
  // At strength 0 a new run gives the untouched picture; without that run the layer would still
  // show the toned preview from opening.
  EXPECT_TRUE(SamePixels(dlg.m_before, doc.layers[0]->pixels));
  // A chosen colour replaces it and its swatch.
  dlg.cancel = 0;
  dlg.answer = ColorBGRA16{9000, 20000, 40000, 65535};
  dlg.m_pStrength->SetPosition(100, 1);
  dlg.m_pAmount->SetPosition(60, 1);
  Send(dlg, &dlg.m_colorPanel, SM_PANEL_ITEM_CLICKED, kToneHighItem);
  Settle();
  EXPECT_TRUE(Same(dlg.m_colors[2], dlg.answer));
  // Index 2 is red, so this is the 40000 of the answer and also proves that the channel order was
  // kept.
  EXPECT_EQ(dlg.m_params.highlight[2], 40000);
  const PanelItem* item = dlg.m_colorPanel.FindItem(kToneHighItem);
  ASSERT_FALSE(item->icon.IsEmpty());
  EXPECT_EQ(item->icon.width, 40);
  EXPECT_GT(item->icon.Pixel(5, 5)[2], item->icon.Pixel(5, 5)[0]) << "the swatch is warm";
  // The strip runs from black to white through the tint.
  ImageBGRA8 strip;
  ASSERT_EQ(strip.Create(100, 4), 1);
  ASSERT_EQ(dlg.PaintStrip(strip), 1);
  EXPECT_LT(strip.Pixel(0, 0)[1], 10);
  // Only green is looked at, and loosely, because the tint may colour the ends a little.
  EXPECT_GT(strip.Pixel(99, 0)[1], 200);
  strip.Free();

  ImageBGRA16 before;
  ASSERT_EQ(before.CopyFrom(&dlg.m_before), 1);
  dlg.OnOK();
  ASSERT_EQ(journal.steps.size(), 2u);
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.algorithmId, ALG_TONE_MAKER);
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisToneMaker")));
  ASSERT_EQ(step.paramSize, 48);
  ExpectReplays(step, before, doc.layers[0]->pixels, 0);
  before.Free();
}

// ---------------------------------------------------------------------------------------
// Graduated filter

TEST_F(FilterDlgsTest, GradientModesKeepTheirColours) {
  CQWDoc doc;
  MakeDocument(doc, 48, 32);
  TestGradientDlg dlg;
  Open(dlg, &doc, nullptr, kGradientTemplate);
  Settle();
  // The dialog opens with an end colour of 65525, while choosing black and white by hand sets
  // 65535. Both are kept here because the checks below depend on telling them apart.
  const ColorBGRA16 black{0, 0, 0, 65535}, nearWhite{65525, 65525, 65525, 65535}, white{65535, 65535, 65535, 65535};
  EXPECT_EQ(dlg.m_nMode, 1);
  EXPECT_TRUE(Same(dlg.m_blender.m_start, black));
  EXPECT_TRUE(Same(dlg.m_blender.m_end, nearWhite));
  EXPECT_EQ(dlg.m_params.tintB[0], 65525);
  EXPECT_DOUBLE_EQ(dlg.m_params.middle, -1.0);
  // The gradient's limits are the running sums of the bar's shares, so they start at about one and
  // two thirds.
  EXPECT_EQ(dlg.m_params.start, 33);
  EXPECT_EQ(dlg.m_params.end, 66);
  EXPECT_EQ(dlg.m_pExposure->m_acceptsInput.load(), 1);
  EXPECT_EQ(dlg.m_colorPanel.FindItem(kGradientFromItem)->enabled.load(), 0);
  // The colour buttons do nothing in black and white.
  Send(dlg, &dlg.m_colorPanel, SM_PANEL_ITEM_CLICKED, kGradientFromItem);
  // The message was sent straight to the dialog, past the disabled button, so the handler itself
  // has to turn it down in this mode.
  EXPECT_EQ(dlg.asked, 0);
  // Colour mode brings red and blue.
  Send(dlg, dlg.GetControl(kGradientColorId), SM_CHECK_CHANGED, kGradientColorId, 1);
  Settle();
  EXPECT_TRUE(Same(dlg.m_blender.m_start, ColorBGRA16{0, 0, 65535, 65535}));
  EXPECT_TRUE(Same(dlg.m_blender.m_end, ColorBGRA16{65535, 0, 0, 65535}));
  EXPECT_EQ(dlg.m_params.mode, 0);
  EXPECT_EQ(dlg.m_pExposure->m_acceptsInput.load(), 0);
  Send(dlg, &dlg.m_colorPanel, SM_PANEL_ITEM_CLICKED, kGradientToItem);
  // No Settle() is needed: the picker is asked and the colour stored before Send() returns.
  EXPECT_EQ(dlg.asked, 1);
  EXPECT_TRUE(Same(dlg.m_blender.m_end, dlg.answer));
  // Black and white keeps the colours for colour mode, and explicitly sets full white.
  Send(dlg, dlg.GetControl(kGradientBlackWhiteId), SM_CHECK_CHANGED, kGradientBlackWhiteId, 1);
  EXPECT_TRUE(Same(dlg.m_blender.m_end, white));
  Send(dlg, dlg.GetControl(kGradientColorId), SM_CHECK_CHANGED, kGradientColorId, 1);
  // The picked colour comes back, not the default blue, so the mode switch restores what was last
  // in use.
  EXPECT_TRUE(Same(dlg.m_blender.m_end, dlg.answer));
  // Black and white chosen twice: black and white become the colours for colour mode.
  Send(dlg, dlg.GetControl(kGradientBlackWhiteId), SM_CHECK_CHANGED, kGradientBlackWhiteId, 1);
  // At this second message the bar already shows black and white, so these are the colours put
  // aside, and the picked ones are lost.
  Send(dlg, dlg.GetControl(kGradientBlackWhiteId), SM_CHECK_CHANGED, kGradientBlackWhiteId, 1);
  Send(dlg, dlg.GetControl(kGradientColorId), SM_CHECK_CHANGED, kGradientColorId, 1);
  EXPECT_TRUE(Same(dlg.m_blender.m_start, black));
  EXPECT_TRUE(Same(dlg.m_blender.m_end, white));
  Settle();
}

TEST_F(FilterDlgsTest, GradientDiagramFollowsTheRotation) {
  CQWDoc doc;
  MakeDocument(doc, 48, 32);
  TestGradientDlg dlg;
  Open(dlg, &doc, nullptr, kGradientTemplate);
  Settle();
  const int32_t W = dlg.m_diagram.width, H = dlg.m_diagram.height;
  ASSERT_GT(W, 100);
  // The radius of the disc in the diagram, with a margin of 5 px to the shorter side.
  const int32_t R = std::min(W, H) / 2 - 5;
  // Blocks of 2 x 2 checker squares on the disc 0.8 R from the middle, top / bottom / left /
  // right: each holds both shades, so blocks compare by the gradient alone.
  auto grey = [&](int32_t x, int32_t y) {
    // Rounds down to a corner of the 10 px checker grid, so the 20 x 20 block around it always
    // covers four whole squares. An unaligned block could hold more light than dark squares.
    x = x / 10 * 10, y = y / 10 * 10;
    int32_t sum = 0;
    for (int32_t j = -10; j < 10; j++)
      for (int32_t i = -10; i < 10; i++) sum += dlg.m_diagram.Pixel(x + i, y + j)[1];
    // 20 * 20 = 400 pixels, so this is the mean of the green channel.
    return sum / 400;
  };
  const int32_t cx = W / 2, cy = H / 2, d = R * 8 / 10;
  // The start end is at the top for 0 degrees, on the left for 90 and at the bottom for 180, so
  // growing angles turn it anticlockwise.
  const struct {
    int32_t degrees;
    int32_t darkX, darkY, lightX, lightY;  // the start (black) end and the other
  } cases[] = {{0, cx, cy - d, cx, cy + d}, {90, cx - d, cy, cx + d, cy}, {180, cx, cy + d, cx, cy - d}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    dlg.m_pRotation->SetPosition(c.degrees, 1);
    Settle();
    // The margin of 20 levels asks for a clear gradient, not just a rounding difference.
    EXPECT_LT(grey(c.darkX, c.darkY) + 20, grey(c.lightX, c.lightY));
  }
  // Outside the disc only the checker shows; the ring is dark grey.
  EXPECT_EQ(dlg.m_diagram.Pixel(2, 2)[0], 0xDC);
  // 10 px further right is the next square of the checker, so the other shade shows.
  EXPECT_EQ(dlg.m_diagram.Pixel(12, 2)[0], 0x64);
  EXPECT_EQ(dlg.m_diagram.Pixel(cx + R, cy)[0], 0x40);
  // A second share of 0 gives a hard edge and runs.
  dlg.m_blender.SetShares(50, 0, 50);
  // Stands in for the message a real drag sends at its end.
  Send(dlg, &dlg.m_blender, SM_BLENDER_CHANGED);
  Settle();
  EXPECT_EQ(dlg.m_params.start, 50);
  EXPECT_EQ(dlg.m_params.end, 50);
}

TEST_F(FilterDlgsTest, GradientApplyResetsToZeroEv) {
  CQWDoc doc;
  MakeDocument(doc, 48, 32);
  TestGradientDlg dlg;
  Open(dlg, &doc, nullptr, kGradientTemplate);
  Send(dlg, dlg.GetControl(kGradientColorId), SM_CHECK_CHANGED, kGradientColorId, 1);
  dlg.m_pAmount->SetPosition(80, 1);
  dlg.m_pRotation->SetPosition(45, 1);
  // Every control is moved off its default first, so that each check after OnApply() proves a real
  // reset.
  dlg.m_blender.SetShares(20, 30, 50);
  Settle();
  dlg.OnApply();
  Settle();
  EXPECT_EQ(dlg.m_nMode, 1);
  EXPECT_EQ(dlg.m_pExposure->m_value.load(), 0) << "0.0 EV, not the start value";
  EXPECT_EQ(SliderWhole(dlg.m_pAmount), 50);
  EXPECT_EQ(SliderWhole(dlg.m_pRotation), 0);
  EXPECT_EQ(dlg.m_blender.m_s1, 33);
  // Back to the opening near-white, not the 65535 that a click on black and white would set.
  EXPECT_EQ(dlg.m_blender.m_end.b, 65525);
  // The reset to black and white still keeps colour mode's red for the next switch.
  EXPECT_TRUE(Same(dlg.m_keptStart, ColorBGRA16{0, 0, 65535, 65535}));
  // The dialog opens with -1.0 here, but after Apply it is 0.0, so a further run does not darken
  // the picture again unasked.
  EXPECT_DOUBLE_EQ(dlg.m_params.middle, 0.0);
  dlg.OnCancel();
}

TEST_F(FilterDlgsTest, GradientStepReplays) {
  CQWDoc doc;
  MakeDocument(doc, 48, 32);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  TestGradientDlg dlg;
  Open(dlg, &doc, &journal, kGradientTemplate);
  Send(dlg, dlg.GetControl(kGradientColorId), SM_CHECK_CHANGED, kGradientColorId, 1);
  dlg.m_pRotation->SetPosition(45, 1);
  dlg.m_blender.SetShares(20, 30, 50);
  Send(dlg, &dlg.m_blender, SM_BLENDER_CHANGED);
  Settle();
  ImageBGRA16 before;
  ASSERT_EQ(before.CopyFrom(&dlg.m_before), 1);
  dlg.OnOK();
  ASSERT_EQ(journal.steps.size(), 2u);
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.algorithmId, ALG_GRADIENT_FILTER);
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisGradient")));
  ASSERT_EQ(step.paramSize, 48);
  GradientFilterParams stored;
  std::memcpy(&stored, step.Params(), sizeof stored);
  EXPECT_EQ(stored.mode, 0);
  // A slanted angle and uneven shares, so swapped or dropped fields would show. The end is the
  // running sum 20 + 30 = 50, not the second share.
  EXPECT_EQ(stored.angle, 45);
  EXPECT_EQ(stored.start, 20);
  EXPECT_EQ(stored.end, 50);
  ExpectReplays(step, before, doc.layers[0]->pixels, 0);
  before.Free();
}

// ---------------------------------------------------------------------------------------
// Screenshots: the sharpen dialog with its curve, the tone maker and the graduated filter's
// diagram over a generated photo, at 96 and 192 dpi.

class FilterDlgsScreenshotTest : public DpiShots<FilterDlgsTest> {
 protected:
  // A meadow under a sky with a row of trees and a white house, 1500 x 1000.
  static void MakePhoto(CQWDoc& doc) {
    ImageBGRA8 p8;
    const int32_t w = 1500, h = 1000;
    ASSERT_EQ(p8.Create(w, h), 1);
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) {
        double r, g, b;
        // A gentle wave between 460 and 500 px. The parts below are painted in order, each over
        // the last, so their order decides what covers what.
        const double horizon = 480 + 20 * std::sin(x * 0.004);
        if (y < horizon) {
          // 0 at the top and 1 at the horizon: the sky fades from (90, 140, 220) to (200, 220,
          // 240) in red, green, blue.
          const double t = y / horizon;
          r = 90 + 110 * t, g = 140 + 80 * t, b = 220 + 20 * t;
          const double cloud = std::sin(x * 0.011 + y * 0.02) * std::cos(x * 0.005 - y * 0.03);
          if (cloud > 0.55) r = g = b = 235;
          // Trees reach 60 to 85 px above the horizon and come after the clouds, so they cover
          // them.
          if (y > horizon - 60 - 25 * std::fabs(std::sin(x * 0.05))) r = 40, g = 80, b = 40;  // trees
        } else {
          const double t = (y - horizon) / (h - horizon);
          const double grass = 12 * std::sin(x * 0.9 + y * 0.7);
          r = 80 + 40 * t + grass, g = 140 + 30 * t + grass, b = 50 + grass;
        }
        if (x > 900 && x < 1100 && y > 380 && y < 500) r = g = b = 240;  // house
        // Comes after the house, as it lies inside it and would otherwise be painted over.
        if (x > 960 && x < 1000 && y > 430 && y < 500) r = 90, g = 60, b = 40;
        uint8_t* p = p8.Pixel(x, y);
        // Converting a double outside the range of uint8_t is undefined, so the values are clamped
        // first; bytes go in blue, green, red order.
        p[0] = (uint8_t)std::clamp(b, 0.0, 255.0);
        p[1] = (uint8_t)std::clamp(g, 0.0, 255.0);
        p[2] = (uint8_t)std::clamp(r, 0.0, 255.0);
        p[3] = 255;
      }
    ImageBGRA16 p16;
    ASSERT_EQ(p16.FromBGRA8(&p8, 1), 1);
    ASSERT_GT(doc.AddLayer(&p16, u"Background", -1), 0);
    p16.Free();
    p8.Free();
  }
  // Both conditions are needed for a stable picture: the dialog accepts Apply again and the
  // algorithm thread has no work left.
  static bool Idle(CFilterDialog& dlg) {
    return dlg.GetControl(kFilterApplyId)->m_acceptsInput.load() == 1 && g_algorithmThread.m_bBusy == 0;
  }
  template <class D>
  void ShootDialog(D& dlg, int32_t templateId, const std::string& name, std::function<void()> setUp) {
    CQWDoc doc;
    MakePhoto(doc);
    dlg.doc = &doc;
    RECT r{};
    ASSERT_EQ(dlg.Create(templateId, &r), 1);
    const std::string suffix = "-dpi" + std::to_string(GetParam());
    // Queued before DoModal(), whose message loop carries it out. The second step is queued only
    // after setUp() has changed the controls, so the shot waits for the run those changes start
    // and not for the one from opening.
    StepWhen([&] { return Idle(dlg); }, [&] {
      setUp();
      StepWhen([&] { return Idle(dlg); }, [&] {
        Shoot("filter-dialogs-" + name + suffix);
        dlg.OnCommand(2);
      });
    });
    // Blocks until the step above sends command 2, which closes the dialog as a cancel.
    EXPECT_EQ(dlg.DoModal(), 2);
  }
};

TEST_P(FilterDlgsScreenshotTest, SharpenWithItsCurve) {
  TestSharpenDlg dlg;
  ShootDialog(dlg, kSharpenTemplate, "sharpen", [&] {
    dlg.m_pRadius->SetPosition(1.2, 1);
    // Shows the picture before and after next to each other in the shot.
    dlg.SetViewMode(kViewSideBySide);
  });
}

TEST_P(FilterDlgsScreenshotTest, ToneMakerWithItsBarAndStrip) {
  TestToneMakerDlg dlg;
  ShootDialog(dlg, kToneMakerTemplate, "tonemaker", [&] {
    dlg.m_colors[0] = ColorBGRA16{12000, 9000, 6000, 65535};
    dlg.m_colors[2] = ColorBGRA16{40000, 52000, 60000, 65535};
    // The colours were written straight into the array, past the picker, so the swatches have to
    // be redrawn by hand.
    dlg.UpdateSwatches();
    dlg.m_pAmount->SetPosition(70, 1);
  });
}

TEST_P(FilterDlgsScreenshotTest, GradientDiagram) {
  TestGradientDlg dlg;
  ShootDialog(dlg, kGradientTemplate, "gradient", [&] {
    Send(dlg, dlg.GetControl(kGradientColorId), SM_CHECK_CHANGED, kGradientColorId, 1);
    // Puts the gradient between 25 % and 25 + 35 = 60 %, off centre, so the shot shows the uneven
    // shares.
    dlg.m_blender.SetShares(25, 35, 40);
    dlg.m_pRotation->SetPosition(30, 1);
  });
}

// The parameter is the scale, 1 for 96 dpi and 2 for 192, and ends up in the file names, as in
// "filter-dialogs-sharpen-dpi2".
INSTANTIATE_TEST_SUITE_P(Dpi, FilterDlgsScreenshotTest, testing::Values(1, 2));

}  // namespace
