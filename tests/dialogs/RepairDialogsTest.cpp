// The noise, skin, defog, grain, descreen, fringe and dynamic-range dialogs: the strength the
// noise dialog proposes, the two colour pickers, the grain dialog's centre picker and its quiet
// opening, the fringe dialog's modes, the dynamic-range dialog's delayed first preview, Apply,
// and the bytes each records (replayed through the catalogue).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "FilterTestSupport.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/tone/SampleDisc.h"
#include "core/ColorTables.h"
#include "dialogs/AddNoiseDialog.h"
#include "dialogs/DefogDlg.h"
#include "dialogs/DescreenDlg.h"
#include "dialogs/EnhanceDynamicDlg.h"
#include "dialogs/NRDlg.h"
#include "dialogs/PurpleFringeDlg.h"
#include "dialogs/SharpenDlg.h"
#include "dialogs/SkinCleanDlg.h"
#include "ui/Screenshot.h"
#include "ui/controls/CheckBox.h"

namespace {

using namespace filtertest;

using TestNRDlg = OnTestDocument<CNRDlg>;
using TestSkinDlg = OnTestDocument<CSkinCleanDlg>;
using TestDefogDlg = OnTestDocument<CDefogDlg>;
using TestAddNoiseDlg = OnTestDocument<CAddNoiseDialog>;
using TestDescreenDlg = OnTestDocument<CDescreenDlg>;
using TestPurpleDlg = OnTestDocument<CPurpleFringeDlg>;
using TestDynamicDlg = OnTestDocument<CEnhanceDynamicDlg>;

// The i32 at |offset| of a record.
int32_t Word(const uint8_t* p, size_t offset) {
  int32_t v;
  // Copied byte by byte, since a record is plain bytes and need not be aligned for an int32_t.
  std::memcpy(&v, p + offset, 4);
  return v;
}

class RepairDialogsTest : public FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    InitColorTables();
  }
  // Calls the handler directly instead of posting, so the dialog has reacted by the time this
  // returns. The algorithm run it may start still needs Settle.
  static void Send(CFilterDialog& dlg, CSprite* sender, int32_t id, uint64_t wParam = 0, int64_t lParam = 0) {
    dlg.OnNotify(SpriteMessage{sender, &dlg, id, 0, wParam, lParam});
  }
  // A hand-made message does not change the control, so the box is set first, for a dialog that
  // reads the state back. The cast lets ids of other controls through with the message alone.
  static void Check(CFilterDialog& dlg, int32_t id) {
    if (auto* box = dynamic_cast<CSCheckBox*>(dlg.GetControl(id))) box->m_checkState = 1;
    Send(dlg, dlg.GetControl(id), SM_CHECK_CHANGED, (uint64_t)id, 1);
  }
  // As Check, but for either state, and the id must be a check box. A failed assertion leaves this
  // helper and not the test.
  static void SetBox(CFilterDialog& dlg, int32_t id, int on) {
    auto* box = dynamic_cast<CSCheckBox*>(dlg.GetControl(id));
    ASSERT_NE(box, nullptr);
    box->m_checkState = on;
    Send(dlg, box, SM_CHECK_CHANGED, (uint64_t)id, on);
  }
  // The id must belong to a check box of the dialog, because the cast is used without a test.
  static int Checked(CFilterDialog& dlg, int32_t id) {
    return dynamic_cast<CSCheckBox*>(dlg.GetControl(id))->m_checkState.load();
  }
  static int Enabled(CFilterDialog& dlg, int32_t id) { return dlg.GetControl(id)->m_acceptsInput.load(); }
  // Gives null when the control is not a slider.
  static CSliderSprite* Slider(CFilterDialog& dlg, int32_t id) {
    return dynamic_cast<CSliderSprite*>(dlg.GetControl(id));
  }
  // The opening step is the first in the journal, so the step a dialog records is the second.
  void OpenJournal(CQWDoc& doc, HistoryJournal& journal) {
    ASSERT_EQ(journal.Open(&doc), 1);
    ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
  }
  // The stored step replayed on |before| gives |live| exactly.
  static void ExpectReplays(const HistoryStep& step, const ImageBGRA16& before, const ImageBGRA16& live) {
    ImageBGRA16 replayed, source;
    ASSERT_EQ(replayed.Create(before.width, before.height), 1);
    // The target is given a copy, because the former picture is const here. The destination has to
    // exist at the same size before the replay.
    ASSERT_EQ(source.CopyFrom(&before), 1);
    ReplayTarget target;
    target.source = &source;
    target.dest = &replayed;
    // Only the id and the stored bytes go in. A value the dialog used but did not store would
    // therefore show as a difference in the pixels.
    ASSERT_EQ(ReplayAlgorithmStep(step.algorithmId, step.Params(), (uint32_t)step.paramSize, target), 1);
    EXPECT_TRUE(SamePixels(replayed, live)) << "the stored record does not reproduce the preview";
    replayed.Free();
    source.Free();
  }
  // A flat grey picture with a black square at its top left (0..9, 0..9) and a warm patch
  // at its right (40..63, 10..29).
  static void MakeFlatDocument(CQWDoc& doc, int32_t w = 64, int32_t h = 48) {
    ImageBGRA16 img;
    ASSERT_EQ(img.Create(w, h), 1);
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) {
        uint16_t* p = img.Pixels() + ((size_t)y * w + x) * 4;
        // Grey first, then the square and the patch over it. Samples run blue, green, red, so the
        // patch has red 31000, the value the skin picker test looks for.
        p[0] = p[1] = p[2] = 20000;
        if (x < 10 && y < 10) p[0] = p[1] = p[2] = 0;
        if (x >= 40 && y >= 10 && y < 30) p[0] = 9000, p[1] = 16000, p[2] = 31000;
        p[3] = 0xFFFF;
      }
    ASSERT_GT(doc.AddLayer(&img, u"Background", -1), 0);
    img.Free();
  }

  // Apply, then |change|: the controls |kept| reports stay as they were, and the preview after
  // the change is the record (|id|, |record|) run on the applied picture.
  template <class D>
  void ApplyThenChange(D& dlg, CQWDoc& doc, uint16_t id, const void* record, uint16_t size,
                       const std::function<void()>& change, const std::function<std::vector<int32_t>()>& kept) {
    // Apply becomes available once a preview is ready, and an idle thread means no newer run is
    // under way.
    ASSERT_TRUE(PumpUntil([&] { return Enabled(dlg, kFilterApplyId) == 1 && g_algorithmThread.m_bBusy == 0; }));
    const std::vector<int32_t> shown = kept();
    dlg.OnApply();
    Settle();
    EXPECT_EQ(kept(), shown);
    ImageBGRA16 applied;
    // After Apply the dialog's former picture is the applied one, and the layer shows the same
    // until a control moves.
    ASSERT_EQ(applied.CopyFrom(&dlg.m_before), 1);
    EXPECT_TRUE(SamePixels(applied, doc.layers[0]->pixels));
    change();
    Settle();
    ImageBGRA16 replayed, source;
    ASSERT_EQ(replayed.Create(applied.width, applied.height), 1);
    ASSERT_EQ(source.CopyFrom(&applied), 1);
    ReplayTarget target;
    target.source = &source;
    target.dest = &replayed;
    // The record points into the dialog's own parameters. It is read here, after the change, so it
    // holds the values of the last run and not those from before Apply.
    ASSERT_EQ(ReplayAlgorithmStep(id, static_cast<const uint8_t*>(record), size, target), 1);
    // Had the dialog gone on from the picture before Apply, the first effect would be missing and
    // the pixels would differ.
    EXPECT_TRUE(SamePixels(replayed, doc.layers[0]->pixels)) << "the change ran on the applied picture";
    replayed.Free();
    source.Free();
    applied.Free();
    dlg.OnCancel();
  }

  // Opens a dialog of type D on a fresh patterned document with a journal, lets |setUp| set its
  // controls, presses OK and hands the recorded step, the picture before and the result to
  // |check|.
  template <class D>
  void RecordCase(int32_t templateId, const std::function<void(D&)>& setUp,
                  const std::function<void(const HistoryStep&, const ImageBGRA16&, const ImageBGRA16&)>& check) {
    CQWDoc doc;
    MakeDocument(doc, 64, 48);
    HistoryJournal journal;
    OpenJournal(doc, journal);
    D dlg;
    Open(dlg, &doc, &journal, templateId);
    setUp(dlg);
    Settle();
    ImageBGRA16 before;
    // Copied from the dialog and not from the layer, because the preview has already written its
    // result into the layer.
    ASSERT_EQ(before.CopyFrom(&dlg.m_before), 1);
    dlg.OnOK();
    ASSERT_EQ(dlg.m_result.load(), 1);
    ASSERT_EQ(journal.steps.size(), 2u);
    const HistoryStep& step = journal.steps.back();
    EXPECT_EQ(step.automatable, 1);
    // The step and the picture belong to the local journal and document, so the check must not
    // keep references to them.
    check(step, before, doc.layers[0]->pixels);
    before.Free();
  }
};

// ---------------------------------------------------------------------------------------
// Noise reduction

TEST(NoiseStrength, CleanPicturesGet20AndNoneMoreThan49) {
  // The values fit 20 plus one for each full 20 of noise, up to 49: 300 gives 20 + 15 = 35, 579.9
  // gives 20 + 28 = 48, and 580 is the first to reach 49.
  const struct {
    double noise;
    int32_t strength;
  } cases[] = {{0, 20}, {19.9, 20}, {20, 21}, {300, 35}, {579.9, 48}, {580, 49}, {1e9, 49}};
  for (const auto& c : cases) EXPECT_EQ(ProposedNoiseStrength(c.noise), c.strength) << c.noise;
}

TEST_F(RepairDialogsTest, NoiseStrengthIsMeasuredFromThePicture) {
  {
    CQWDoc clean;
    MakeFlatDocument(clean);
    TestNRDlg dlg;
    Open(dlg, &clean, nullptr, kNRTemplate);
    EXPECT_EQ(dlg.m_pAmount->m_value.load(), 20);
    EXPECT_EQ(dlg.m_pAmount->m_minimum.load(), 1);
    EXPECT_EQ(dlg.m_pAmount->m_maximum.load(), 100);
    Settle();
    // The slider alone could show 20 while the run used another value, so the record is checked
    // too.
    EXPECT_EQ(dlg.m_params.strength, 20) << "the first preview ran with it";
  }
  // Strong grain on mid grey measures far above what 49 asks for.
  CQWDoc noisy;
  {
    ImageBGRA16 img;
    ASSERT_EQ(img.Create(96, 96), 1);
    uint32_t seed = 3;
    for (uint32_t i = 0; i < img.pixelCount * 4; i++) {
      // A fixed seed gives the same grain in each run of the test, so the measured level does not
      // vary.
      seed = seed * 1664525u + 1013904223u;
      // The remainder is 0 to 5999, so the colour samples lie between 29768 and 35767, around mid
      // grey. Every fourth sample is alpha and stays opaque.
      img.Pixels()[i] = i % 4 == 3 ? 0xFFFF : (uint16_t)(32768 - 3000 + (seed >> 16) % 6000);
    }
    ASSERT_GT(noisy.AddLayer(&img, u"Background", -1), 0);
    img.Free();
  }
  TestNRDlg dlg;
  Open(dlg, &noisy, nullptr, kNRTemplate);
  CNoiseReductionNLM probe;
  // Measured with the algorithm's own estimate, to show that 49 comes from the upper limit and not
  // from a level that happens to fit.
  const double level = probe.EstimateNoise(&dlg.m_before);
  EXPECT_GT(level, 580.0);
  EXPECT_EQ(dlg.m_pAmount->m_value.load(), 49);
  // Lets the first preview end before the dialog and the document it works on go away.
  Settle();
}

TEST_F(RepairDialogsTest, ColourOnlyAlwaysClearsChromaSpots) {
  CQWDoc doc;
  MakeDocument(doc, 64, 48);
  TestNRDlg dlg;
  Open(dlg, &doc, nullptr, kNRTemplate);
  Settle();
  EXPECT_EQ(Checked(dlg, kNRTextureModeId), 1);
  EXPECT_EQ(Checked(dlg, kNRChromaSpotsId), 1);
  EXPECT_EQ(dlg.m_params.colourPass, 1);
  EXPECT_EQ(dlg.m_params.colourOnly, 0);
  // In texture mode the box decides about the colour pass, so clearing it has to reach the record.
  SetBox(dlg, kNRChromaSpotsId, 0);
  Settle();
  EXPECT_EQ(dlg.m_params.colourPass, 0);
  // Colour only: the greyed box still shows 0, the record says 1.
  Check(dlg, kNRColourModeId);
  Settle();
  EXPECT_EQ(Checked(dlg, kNRTextureModeId), 0);
  EXPECT_EQ(Checked(dlg, kNRColourModeId), 1);
  EXPECT_EQ(Checked(dlg, kNRChromaSpotsId), 0);
  // Colour only has no use for the amount, and it settles the chroma spots itself, so both
  // controls are greyed.
  EXPECT_EQ(Enabled(dlg, kFilterAmountId), 0);
  EXPECT_EQ(Enabled(dlg, kNRChromaSpotsId), 0);
  EXPECT_EQ(dlg.m_params.colourPass, 1);
  EXPECT_EQ(dlg.m_params.colourOnly, 1);
  // The greyed box may show either state. The record stays at 1 for both.
  SetBox(dlg, kNRChromaSpotsId, 1);
  Settle();
  EXPECT_EQ(dlg.m_params.colourPass, 1);
  EXPECT_EQ(dlg.m_params.colourOnly, 1);
  // Going back to texture mode frees the amount again and takes colour only out of the record.
  Check(dlg, kNRTextureModeId);
  Settle();
  EXPECT_EQ(Enabled(dlg, kFilterAmountId), 1);
  EXPECT_EQ(dlg.m_params.colourOnly, 0);
}

// ---------------------------------------------------------------------------------------
// The colour pickers

TEST_F(RepairDialogsTest, SkinPickerSamplesOnAnyClickAndShowsTheColour) {
  CQWDoc doc;
  MakeFlatDocument(doc);
  TestSkinDlg dlg;
  Open(dlg, &doc, nullptr, kSkinTemplate);
  Settle();
  CColourPicker& picker = dlg.m_picker;
  const ImageBGRA8* plain = picker.m_pictures.Get(kEyedropperPictureCell);
  ASSERT_NE(plain, nullptr);
  const PanelItem* item = picker.m_panel.FindItem(kSkinPickerItem);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->rect.right - item->rect.left, item->rect.bottom - item->rect.top) << "a square";
  auto iconIsPlain = [&] {
    // The widths are compared first, so the byte comparison does not run on an icon of another
    // width.
    return item->icon.width == plain->width && std::memcmp(item->icon.data, plain->data, plain->byteSize) == 0;
  };
  EXPECT_FALSE(iconIsPlain()) << "the start colour shows on the eyedropper";

  // Picking: the before picture, then back to the view of before.
  const int32_t mode = dlg.m_nViewMode;
  // The first click on the item starts picking and switches to the former picture, the second ends
  // it and restores the view mode.
  Send(dlg, &picker.m_panel, SM_PANEL_ITEM_CLICKED, kSkinPickerItem);
  EXPECT_EQ(picker.m_bPicking, 1);
  EXPECT_EQ(item->checked.load(), 1);
  EXPECT_EQ(dlg.m_nViewMode, kViewBefore);
  Send(dlg, &picker.m_panel, SM_PANEL_ITEM_CLICKED, kSkinPickerItem);
  EXPECT_EQ(picker.m_bPicking, 0);
  EXPECT_EQ(item->checked.load(), 0);
  EXPECT_EQ(dlg.m_nViewMode, mode);

  // A click on the warm patch without picking: the average of the disc of radius 5.
  Send(dlg, &dlg.m_afterView, SM_PICVIEW_NOTIFY, 1, 50 + 20 * 65536);
  Settle();
  uint16_t expected[4];
  SampleDiscAverage(expected, dlg.m_before, 50, 20, 5);
  // Eight bytes are the four 16-bit samples of one colour.
  EXPECT_EQ(std::memcmp(picker.m_colour, expected, 8), 0);
  EXPECT_EQ(dlg.m_params.skin[2], 31000) << "the run took the colour";
  EXPECT_EQ(dlg.m_nViewMode, mode) << "no view mode was saved, none restored";
  EXPECT_FALSE(iconIsPlain());
  EXPECT_GT(item->icon.Pixel(3, 3)[2], item->icon.Pixel(3, 3)[0]) << "a warm swatch";

  // Picking, then a click on the black square: the plain eyedropper, the saved view back.
  Send(dlg, &picker.m_panel, SM_PANEL_ITEM_CLICKED, kSkinPickerItem);
  // At (2, 2) the disc reaches no further than 7, so it stays in the black square and the average
  // is zero. Black is the case in which the eyedropper is shown without a swatch.
  Send(dlg, &dlg.m_beforeView, SM_PICVIEW_NOTIFY, 1, 2 + 2 * 65536);
  Settle();
  EXPECT_EQ(picker.m_bPicking, 0);
  EXPECT_EQ(dlg.m_nViewMode, mode);
  EXPECT_EQ(picker.m_colour[0] + picker.m_colour[1] + picker.m_colour[2], 0);
  EXPECT_TRUE(iconIsPlain());
}

TEST(PickerSwatch, TransparentPixelsTakeTheColourWhole) {
  ImageBGRA8 cell;
  ASSERT_EQ(cell.Create(24, 24), 1);
  // All pixels start fully transparent, so wherever the swatch is laid down the picker's colour
  // shows unmixed.
  std::memset(cell.data, 0, cell.byteSize);
  for (int k = 0; k < 4; k++) cell.Pixel(5, 5)[k] = k == 3 ? 128 : 200;  // half-covered white
  InitColorTables();
  const uint16_t red[4] = {0, 0, 65535, 65535};
  ImageBGRA8 out;
  ASSERT_EQ(MakePickerSwatch(&cell, red, &out), 1);
  EXPECT_EQ(out.Pixel(1, 0)[2], 255);
  EXPECT_EQ(out.Pixel(1, 0)[0], 0);
  EXPECT_EQ(out.Pixel(1, 0)[3], 255);
  EXPECT_EQ(out.Pixel(0, 0)[3], 0) << "column 0 is left";
  EXPECT_EQ(out.Pixel(1, 8)[3], 0) << "row 8 is left";
  // The cell's 200 counts 127 parts and the picker's 255 counts 128: (25400 + 32640) / 255 = 227.
  // Blue has nothing to add, which leaves 25400 / 255 = 99. One step of rounding is allowed.
  EXPECT_NEAR(out.Pixel(5, 5)[2], (200 * 127 + 255 * 128) / 255, 1);
  EXPECT_NEAR(out.Pixel(5, 5)[0], 200 * 127 / 255, 1);
  const uint16_t black[4] = {0, 0, 0, 65535};
  // For black the cell is handed back byte for byte. The same output picture is used again, so the
  // red swatch must be gone completely.
  ASSERT_EQ(MakePickerSwatch(&cell, black, &out), 1);
  EXPECT_EQ(std::memcmp(out.data, cell.data, cell.byteSize), 0);
  out.Free();
  cell.Free();
}

TEST_F(RepairDialogsTest, FringeModesGreyTheirControlsAndTheRecordKeepsAll) {
  CQWDoc doc;
  MakeFlatDocument(doc);
  TestPurpleDlg dlg;
  Open(dlg, &doc, nullptr, kPurpleTemplate);
  Settle();
  PanelItem* item = dlg.m_picker.m_panel.FindItem(kPurplePickerItem);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(Checked(dlg, kPurpleFringeModeId), 1);
  EXPECT_EQ(Enabled(dlg, kPurpleRedId), 0);
  EXPECT_EQ(Enabled(dlg, kPurpleBlueId), 0);
  EXPECT_EQ(item->enabled.load(), 1);
  EXPECT_EQ(dlg.m_params.fringe[0], 40000);
  EXPECT_EQ(dlg.m_params.fringe[2], 20000);
  // A click on the picture sets the fringe colour without the picker: a disc of radius 1.
  Send(dlg, &dlg.m_afterView, SM_PICVIEW_NOTIFY, 1, 40 + 15 * 65536);
  Settle();
  uint16_t expected[4];
  SampleDiscAverage(expected, dlg.m_before, 40, 15, 1);
  EXPECT_EQ(std::memcmp(dlg.m_params.fringe, expected, 8), 0);
  uint16_t wider[4];
  SampleDiscAverage(wider, dlg.m_before, 40, 15, 5);
  EXPECT_NE(std::memcmp(expected, wider, 8), 0) << "radius 1, not the skin dialog's 5";
  // Aberration mode greys the picker and ends picking, with the view it started from.
  const int32_t mode = dlg.m_nViewMode;
  // Picking is started first, so that the change of mode has something to end and a saved view to
  // restore.
  Send(dlg, &dlg.m_picker.m_panel, SM_PANEL_ITEM_CLICKED, kPurplePickerItem);
  EXPECT_EQ(dlg.m_nViewMode, kViewBefore);
  Check(dlg, kPurpleAberrationModeId);
  EXPECT_EQ(dlg.m_picker.m_bPicking, 0);
  EXPECT_EQ(dlg.m_nViewMode, mode);
  // Values set in aberration mode. They have to outlast the return to fringe mode, where both
  // sliders are greyed.
  Slider(dlg, kPurpleRedId)->SetPosition(-20, 1);
  Slider(dlg, kPurpleBlueId)->SetPosition(35, 1);
  Settle();
  EXPECT_EQ(Checked(dlg, kPurpleFringeModeId), 0);
  EXPECT_EQ(Enabled(dlg, kPurpleRedId), 1);
  EXPECT_EQ(item->enabled.load(), 0);
  EXPECT_EQ(dlg.m_params.mode, 1);
  EXPECT_EQ(dlg.m_params.redScale, -20);
  EXPECT_EQ(dlg.m_params.blueScale, 35);
  // The record is stored whole, so the colour that aberration mode does not offer is still in it.
  EXPECT_EQ(std::memcmp(dlg.m_params.fringe, expected, 8), 0) << "the colour rides along";
  Check(dlg, kPurpleFringeModeId);
  Settle();
  EXPECT_EQ(dlg.m_params.mode, 0);
  EXPECT_EQ(dlg.m_params.redScale, -20) << "the greyed sliders ride along";
  EXPECT_EQ(dlg.m_params.blueScale, 35);
}

// ---------------------------------------------------------------------------------------
// Grain and ageing

TEST_F(RepairDialogsTest, AddNoiseChangesNothingUntilAControlMoves) {
  CQWDoc doc;
  MakeDocument(doc, 64, 48);
  TestAddNoiseDlg dlg;
  Open(dlg, &doc, nullptr, kAddNoiseTemplate);
  // About 40 milliseconds in which a preview started by mistake could begin. Settle alone might
  // return at once, because nothing is running.
  for (int i = 0; i < 20; i++) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Settle();
  EXPECT_TRUE(SamePixels(dlg.m_before, doc.layers[0]->pixels));
  // The record is filled when a run starts, so it still holds its initial zero.
  EXPECT_EQ(dlg.m_params.noise, 0) << "no run filled the record";
  // With no preview there is nothing to apply yet.
  EXPECT_EQ(Enabled(dlg, kFilterApplyId), 0);
  EXPECT_EQ(Checked(dlg, kAddNoisePaperId), 1);
  // The first movement of a control starts the first run. The fade slider's value is stored as
  // sepia.
  Slider(dlg, kAddNoiseFadeId)->SetPosition(60, 1);
  Settle();
  EXPECT_EQ(dlg.m_params.sepia, 60);
  EXPECT_FALSE(SamePixels(dlg.m_before, doc.layers[0]->pixels));
}

TEST_F(RepairDialogsTest, AddNoiseCentreReachesTheEdgesOfTheFittedPicture) {
  CQWDoc doc;
  // At 80 x 30 the picture takes the whole width of the area and leaves bands above and below,
  // which the ignored clicks further down need.
  MakeDocument(doc, 80, 30);  // wide: narrowed vertically in the area
  TestAddNoiseDlg dlg;
  Open(dlg, &doc, nullptr, kAddNoiseTemplate);
  const RECT area = dlg.m_areaRect, pic = dlg.PictureRect();
  ASSERT_GT(pic.right, pic.left);
  EXPECT_EQ(pic.left, area.left);
  EXPECT_EQ(pic.right, area.right);
  EXPECT_GT(pic.top, area.top + 5);
  // The height follows from the width: 80 wide gives 30 high, with one pixel allowed for rounding.
  EXPECT_NEAR((pic.right - pic.left) * 30.0 / 80, pic.bottom - pic.top, 1.0);
  const struct {
    POINT pt;
    int32_t x, y;  // percent, within 1 (within 3 for the short side)
  } cases[] = {{{pic.left, pic.top}, 0, 0},
               {{pic.right - 1, pic.bottom - 1}, 99, 97},
               {{(pic.left + pic.right) / 2, pic.top}, 50, 0},
               // Beside the fitted picture, inside the area: ignored.
               {{pic.left + 3, pic.top - 2}, 50, 0},
               {{pic.right - 3, pic.bottom + 1}, 50, 0}};
  // The rows build on each other. The last two click into the bands and expect the centre of the
  // third row, 50 and 0, to be still in place.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pt.x << "," << c.pt.y);
    dlg.OnLButtonDown(c.pt, 0);
    EXPECT_NEAR(dlg.m_nCentreX.load(), c.x, 1);
    EXPECT_NEAR(dlg.m_nCentreY.load(), c.y, 3);
  }
  Settle();
  // The last click that counted is the one the run used, so the ignored clicks did not reach the
  // record either.
  EXPECT_EQ(dlg.m_params.centreX, dlg.m_nCentreX.load()) << "a click runs with the new centre";
  EXPECT_EQ(dlg.m_params.centreY, 0);
}

// ---------------------------------------------------------------------------------------
// Dynamic range

TEST_F(RepairDialogsTest, DynamicRangeWaitsASecondAndAnswersMeanwhile) {
  CQWDoc doc;
  MakeDocument(doc, 64, 48);
  TestDynamicDlg dlg;
  // None of the methods checked here is -1, so any other value shows that a run has filled the
  // record.
  dlg.m_params.method = -1;  // a run fills it
  // Taken before Open, so the measured time includes the whole delay and the lower bound below
  // holds.
  const auto t0 = std::chrono::steady_clock::now();
  Open(dlg, &doc, nullptr, kEnhanceDynamicTemplate);
  EXPECT_EQ(Checked(dlg, kDynamicHdrId), 1);
  EXPECT_EQ(Enabled(dlg, kFilterRadiusId), 1);
  // Input during the wait is taken at once, but runs nothing yet.
  ASSERT_EQ(PostSpriteMessage(&dlg, SM_CHECK_CHANGED, kDynamicCurveId, 1, dlg.GetControl(kDynamicCurveId)), 1);
  // The limit is a tenth of the one for the run further down, because the choice has to be taken
  // up during the delay.
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_nMethod == 0; }, 500));
  EXPECT_EQ(Checked(dlg, kDynamicCurveId), 1);
  // The curve method uses neither the radius nor the enhancement, so both are greyed at once,
  // before any run.
  EXPECT_EQ(Enabled(dlg, kFilterRadiusId), 0);
  EXPECT_EQ(Enabled(dlg, kDynamicEnhanceId), 0);
  EXPECT_EQ(dlg.m_params.method, -1);
  EXPECT_EQ(dlg.Waiting(), 1);
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_params.method != -1; }, 5000));
  // Only the lower bound is tested. A slow machine may take longer without failing.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kDynamicFirstRunDelayMs));
  EXPECT_EQ(dlg.m_params.method, 0) << "the first preview shows what was chosen meanwhile";
  EXPECT_EQ(dlg.m_params.shadow, 50);
  Settle();
  EXPECT_FALSE(SamePixels(dlg.m_before, doc.layers[0]->pixels));
}

TEST_F(RepairDialogsTest, DynamicRangeOkInsideTheFirstSecondStillApplies) {
  CQWDoc doc;
  MakeDocument(doc, 64, 48);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  TestDynamicDlg dlg;
  Open(dlg, &doc, &journal, kEnhanceDynamicTemplate);
  // The first preview has not run yet, so OK below has to do the run itself.
  ImageBGRA16 before;
  ASSERT_EQ(before.CopyFrom(&dlg.m_before), 1);
  dlg.OnOK();
  ASSERT_EQ(journal.steps.size(), 2u);
  // The record has to be filled on this path as well, although no preview came before it.
  ExpectReplays(journal.steps.back(), before, doc.layers[0]->pixels);
  // The replay would also match if both pictures were unchanged, so a real effect is asked for
  // too.
  EXPECT_FALSE(SamePixels(before, doc.layers[0]->pixels));
  before.Free();
}

// ---------------------------------------------------------------------------------------
// Apply in the descreen, fringe and dynamic-range dialogs keeps the controls

TEST_F(RepairDialogsTest, DescreenApplyKeepsTheControls) {
  CQWDoc doc;
  MakeDocument(doc, 64, 48);
  TestDescreenDlg dlg;
  Open(dlg, &doc, nullptr, kDescreenTemplate);
  EXPECT_EQ(dlg.m_sizePanel.FindItem(kDescreenSmallItem + 1)->checked.load(), 1);
  // Moves the size away from the middle one, which is checked at the start, so a reset by Apply
  // would be noticed.
  Send(dlg, &dlg.m_sizePanel, SM_PANEL_ITEM_CLICKED, kDescreenSmallItem + 2);
  SetBox(dlg, kDescreenFastId, 0);
  Settle();
  ApplyThenChange(
      dlg, doc, ALG_DESCREEN, &dlg.m_params, sizeof dlg.m_params,
      [&] { Send(dlg, &dlg.m_sizePanel, SM_PANEL_ITEM_CLICKED, kDescreenSmallItem); },
      [&] {
        return std::vector<int32_t>{dlg.m_sizePanel.FindItem(kDescreenSmallItem + 2)->checked.load(),
                                    Checked(dlg, kDescreenFastId)};
      });
  // The new choice is in the record, and the size that was kept through Apply has lost its mark.
  EXPECT_EQ(dlg.m_params.patternSize, 0);
  EXPECT_EQ(dlg.m_sizePanel.FindItem(kDescreenSmallItem)->checked.load(), 1);
  EXPECT_EQ(dlg.m_sizePanel.FindItem(kDescreenSmallItem + 2)->checked.load(), 0) << "only one size is checked";
}

TEST_F(RepairDialogsTest, FringeApplyKeepsTheControls) {
  CQWDoc doc;
  MakeDocument(doc, 64, 48);
  TestPurpleDlg dlg;
  Open(dlg, &doc, nullptr, kPurpleTemplate);
  Check(dlg, kPurpleAberrationModeId);
  // Set before Apply and not touched again. Its 40 has to appear in the record of the run that the
  // blue slider starts afterwards.
  Slider(dlg, kPurpleRedId)->SetPosition(40, 1);
  Settle();
  ApplyThenChange(
      dlg, doc, ALG_PURPLE_FRINGE, &dlg.m_params, sizeof dlg.m_params,
      [&] { Slider(dlg, kPurpleBlueId)->SetPosition(-30, 1); },
      [&] { return std::vector<int32_t>{dlg.m_nMode, SliderWhole(Slider(dlg, kPurpleRedId))}; });
  EXPECT_EQ(dlg.m_params.redScale, 40);
  EXPECT_EQ(dlg.m_params.blueScale, -30);
}

TEST_F(RepairDialogsTest, DynamicRangeApplyKeepsTheControls) {
  CQWDoc doc;
  MakeDocument(doc, 64, 48);
  TestDynamicDlg dlg;
  Open(dlg, &doc, nullptr, kEnhanceDynamicTemplate);
  Check(dlg, kDynamicDefogId);
  // Moved away from its starting value of 50, so that a reset by Apply would show.
  dlg.m_pShadow->SetPosition(80, 1);
  // The delay of the first preview has to be over before Apply can be tested, and Settle does the
  // rest.
  ASSERT_TRUE(PumpUntil([&] { return dlg.Waiting() == 0; }, 5000));
  Settle();
  ApplyThenChange(
      dlg, doc, ALG_ENHANCE_DYNAMIC, &dlg.m_params, sizeof dlg.m_params,
      [&] { dlg.m_pHighlight->SetPosition(20, 1); },
      [&] { return std::vector<int32_t>{dlg.m_nMethod, SliderWhole(dlg.m_pShadow)}; });
  // The method chosen before Apply is still in the record of the run after it, beside the new
  // highlight value.
  EXPECT_EQ(dlg.m_params.method, 1);
  EXPECT_EQ(dlg.m_params.highlight, 20);
}

// ---------------------------------------------------------------------------------------
// Skin Apply resets the tone and the amount, nothing else

TEST_F(RepairDialogsTest, SkinApplyResetsToneAndAmount) {
  CQWDoc doc;
  MakeFlatDocument(doc);
  TestSkinDlg dlg;
  Open(dlg, &doc, nullptr, kSkinTemplate);
  // All these controls leave their starting values, so the checks can tell those that Apply resets
  // from those it keeps.
  dlg.m_pPink->SetPosition(70, 1);
  dlg.m_pLight->SetPosition(-2, 1);
  dlg.m_pRadius->SetPosition(9, 1);
  dlg.m_pAmount->SetPosition(90, 1);
  SetBox(dlg, kSkinMethodId, 1);
  // Picks the warm patch, so the colour too differs from the one the dialog opens with.
  Send(dlg, &dlg.m_afterView, SM_PICVIEW_NOTIFY, 1, 50 + 20 * 65536);
  Settle();
  const uint16_t colour = dlg.m_picker.m_colour[2];
  dlg.OnApply();
  // Apply is followed by a new run, and its record shows which values the controls had afterwards.
  Settle();
  EXPECT_EQ(dlg.m_params.pink, 0);
  EXPECT_EQ(dlg.m_params.lighten, 0);
  // The amount goes back to its starting value, 50, while pinkness and lightness go back to 0.
  EXPECT_EQ(dlg.m_params.amount, 50);
  EXPECT_EQ(dlg.m_params.radius, 9);
  EXPECT_EQ(dlg.m_params.blockMethod, 1);
  EXPECT_EQ(dlg.m_params.skin[2], colour);
  dlg.OnCancel();
}

// ---------------------------------------------------------------------------------------
// The records, byte by byte, and their replay

TEST_F(RepairDialogsTest, RecordsFromControlValues) {
  // Noise reduction: strength, chroma spots, colour only.
  const struct {
    int32_t mode, spots, strength;
    std::vector<int32_t> words;  // at 4, 8, 12
  } nr[] = {{1, 1, 33, {33, 1, 0}}, {1, 0, 60, {60, 0, 0}}, {2, 0, 25, {25, 1, 1}}};
  // The third row shows the special case: the box is cleared, yet the record has 1 for the spots,
  // because colour only forces that pass.
  for (const auto& c : nr) {
    SCOPED_TRACE(c.strength);
    RecordCase<TestNRDlg>(
        kNRTemplate,
        [&](TestNRDlg& d) {
          // Amount and spots are set before the mode, since colour only greys both of them.
          d.m_pAmount->SetPosition(c.strength, 1);
          SetBox(d, kNRChromaSpotsId, c.spots);
          Check(d, c.mode == 1 ? kNRTextureModeId : kNRColourModeId);
        },
        [&](const HistoryStep& s, const ImageBGRA16& before, const ImageBGRA16& live) {
          EXPECT_EQ(s.algorithmId, ALG_NOISE_REDUCTION);
          EXPECT_EQ(std::u16string(s.caption), std::u16string(LookupString(u"hisNR")));
          ASSERT_EQ(s.paramSize, 16);
          // The low 16 bits hold the size of the record. The upper half is masked off and not
          // compared.
          EXPECT_EQ(Word(s.Params(), 0) & 0xFFFF, 16);
          EXPECT_EQ((std::vector<int32_t>{Word(s.Params(), 4), Word(s.Params(), 8), Word(s.Params(), 12)}), c.words);
          ExpectReplays(s, before, live);
        });
  }
  // Skin: radius, amount, lightness, pinkness, method, texture, colour.
  RecordCase<TestSkinDlg>(
      kSkinTemplate,
      [&](TestSkinDlg& d) {
        d.m_pRadius->SetPosition(6, 1);
        d.m_pAmount->SetPosition(40, 1);
        d.m_pLight->SetPosition(-2, 1);
        d.m_pPink->SetPosition(30, 1);
        SetBox(d, kSkinMethodId, 1);
      },
      [&](const HistoryStep& s, const ImageBGRA16& before, const ImageBGRA16& live) {
        EXPECT_EQ(s.algorithmId, ALG_SKIN_CLEAN);
        // Eight words of four bytes and a colour of four 16-bit samples: 32 + 8 = 40.
        ASSERT_EQ(s.paramSize, 40);
        const uint8_t* p = s.Params();
        EXPECT_EQ((std::vector<int32_t>{Word(p, 0) & 0xFFFF, Word(p, 4), Word(p, 8), Word(p, 12), Word(p, 16),
                                        Word(p, 20), Word(p, 24), Word(p, 28)}),
                  (std::vector<int32_t>{40, 6, 40, -2, 30, 1, 0, 0}));
        uint16_t skin[4];
        std::memcpy(skin, p + 32, 8);
        // No picture was clicked, so this is the colour the dialog opens with.
        EXPECT_EQ((std::vector<int32_t>{skin[0], skin[1], skin[2], skin[3]}),
                  (std::vector<int32_t>{12000, 18000, 30000, 65535}));
        ExpectReplays(s, before, live);
      });
  // Defog: the constant 40 and the amount.
  RecordCase<TestDefogDlg>(
      kDefogTemplate, [&](TestDefogDlg& d) { d.m_pAmount->SetPosition(70, 1); },
      [&](const HistoryStep& s, const ImageBGRA16& before, const ImageBGRA16& live) {
        EXPECT_EQ(s.algorithmId, ALG_DEFOG);
        EXPECT_EQ(std::u16string(s.caption), std::u16string(LookupString(u"hisDefog")));
        ASSERT_EQ(s.paramSize, 12);
        // Here the first word is compared whole, so its upper half has to be zero.
        EXPECT_EQ((std::vector<int32_t>{Word(s.Params(), 0), Word(s.Params(), 4), Word(s.Params(), 8)}),
                  (std::vector<int32_t>{12, 40, 70}));
        ExpectReplays(s, before, live);
      });
  // Grain and ageing (no grain or scratches, so the replay is exact).
  RecordCase<TestAddNoiseDlg>(
      kAddNoiseTemplate,
      [&](TestAddNoiseDlg& d) {
        Check(d, kAddNoiseFilmId);
        Slider(d, kAddNoiseFadeId)->SetPosition(30, 1);
        Slider(d, kAddNoiseCornerId)->SetPosition(60, 1);
        // The picture's rectangle is known once the dialog is open. A click on its lowest row at
        // the left edge gives the centre 0 and 99 that ends the record.
        const RECT r = d.PictureRect();
        d.OnLButtonDown(POINT{r.left, r.bottom - 1}, 0);
      },
      [&](const HistoryStep& s, const ImageBGRA16& before, const ImageBGRA16& live) {
        EXPECT_EQ(s.algorithmId, ALG_ADD_NOISE);
        ASSERT_EQ(s.paramSize, 32);
        std::vector<int32_t> words;
        for (size_t o = 0; o < 32; o += 4) words.push_back(Word(s.Params(), o));
        // The size comes first, then fade 30 at byte 8, corner 60 at byte 20, and the centre in
        // the last two words.
        EXPECT_EQ(words, (std::vector<int32_t>{32, 0, 30, 1, 0, 60, 0, 99}));
        ExpectReplays(s, before, live);
      });
  // Descreen: size, the constant 50, fast processing.
  RecordCase<TestDescreenDlg>(
      kDescreenTemplate,
      [&](TestDescreenDlg& d) {
        // Picks the third size, which the record counts from 0 as 2.
        Send(d, &d.m_sizePanel, SM_PANEL_ITEM_CLICKED, kDescreenSmallItem + 2);
        SetBox(d, kDescreenFastId, 0);
      },
      [&](const HistoryStep& s, const ImageBGRA16& before, const ImageBGRA16& live) {
        EXPECT_EQ(s.algorithmId, ALG_DESCREEN);
        EXPECT_EQ(std::u16string(s.caption), std::u16string(LookupString(u"hisDescreen")));
        ASSERT_EQ(s.paramSize, 16);
        EXPECT_EQ((std::vector<int32_t>{Word(s.Params(), 0), Word(s.Params(), 4), Word(s.Params(), 8),
                                        Word(s.Params(), 12)}),
                  (std::vector<int32_t>{16, 2, 50, 0}));
        ExpectReplays(s, before, live);
      });
  // Colour fringes: mode, the two shifts, the colour.
  RecordCase<TestPurpleDlg>(
      kPurpleTemplate,
      [&](TestPurpleDlg& d) {
        Check(d, kPurpleAberrationModeId);
        Slider(d, kPurpleRedId)->SetPosition(-20, 1);
        Slider(d, kPurpleBlueId)->SetPosition(35, 1);
      },
      [&](const HistoryStep& s, const ImageBGRA16& before, const ImageBGRA16& live) {
        EXPECT_EQ(s.algorithmId, ALG_PURPLE_FRINGE);
        // Four words and an eight-byte colour make 24. The colour is the starting one, as nothing
        // was picked.
        ASSERT_EQ(s.paramSize, 24);
        const uint8_t* p = s.Params();
        uint16_t fringe[4];
        std::memcpy(fringe, p + 16, 8);
        EXPECT_EQ((std::vector<int32_t>{Word(p, 0), Word(p, 4), Word(p, 8), Word(p, 12), fringe[0], fringe[1],
                                        fringe[2], fringe[3]}),
                  (std::vector<int32_t>{24, 1, -20, 35, 40000, 0, 20000, 65535}));
        ExpectReplays(s, before, live);
      });
  // Dynamic range: 0.0 at 8, then method, shadows, highlights, radius, enhancement.
  RecordCase<TestDynamicDlg>(
      kEnhanceDynamicTemplate,
      [&](TestDynamicDlg& d) {
        Check(d, kDynamicDefogId);
        d.m_pShadow->SetPosition(30, 1);
        d.m_pHighlight->SetPosition(70, 1);
        // The delay has to pass first, so that the run recorded by OK follows a normal preview. A
        // failed assertion leaves only this lambda.
        ASSERT_TRUE(PumpUntil([&] { return d.Waiting() == 0; }, 5000));
      },
      [&](const HistoryStep& s, const ImageBGRA16& before, const ImageBGRA16& live) {
        EXPECT_EQ(s.algorithmId, ALG_ENHANCE_DYNAMIC);
        ASSERT_EQ(s.paramSize, 40);
        const uint8_t* p = s.Params();
        double strength;
        // The double starts at byte 8, as its alignment asks. Bytes 4 to 7 and 36 to 39 are not
        // compared.
        std::memcpy(&strength, p + 8, 8);
        EXPECT_EQ(strength, 0.0);
        EXPECT_EQ((std::vector<int32_t>{Word(p, 0) & 0xFFFF, Word(p, 16), Word(p, 20), Word(p, 24), Word(p, 28),
                                        Word(p, 32)}),
                  (std::vector<int32_t>{40, 1, 30, 70, 10, 50}));
        ExpectReplays(s, before, live);
      });
}

// ---------------------------------------------------------------------------------------
// Screenshots of the seven dialogs over a generated photo, at 96 and 192 dpi.

class RepairScreenshotTest : public DpiShots<RepairDialogsTest> {
 protected:
  // A hazy harbour: sky, a hill, water and a warm face-coloured buoy, 1500 x 1000.
  static void MakePhoto(CQWDoc& doc) {
    ImageBGRA8 p8;
    const int32_t w = 1500, h = 1000;
    ASSERT_EQ(p8.Create(w, h), 1);
    // A fixed seed, so the photo and with it the screenshots have the same grain each time.
    uint32_t seed = 11;
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) {
        double r, g, b;
        // A bell curve around x = 500 lifts the horizon from 430 to 340 at its peak.
        const double hill = 430 - 90 * std::exp(-((x - 500.0) * (x - 500.0)) / 60000.0);
        if (y < hill) {
          const double t = y / hill;
          r = 150 + 60 * t, g = 170 + 50 * t, b = 210 + 20 * t;
        } else if (y < 560) {
          r = 110, g = 125, b = 115;
        } else {
          const double wave = 10 * std::sin(x * 0.05 + y * 0.2);
          r = 95 + wave, g = 120 + wave, b = 140 + wave;
        }
        const double dx = x - 1050, dy = y - 640;
        // Painted over whatever lies below, at (1050, 640) with radius 90. The skin screenshot
        // clicks on this centre.
        if (dx * dx + dy * dy < 90 * 90) r = 215, g = 160, b = 130;
        seed = seed * 1664525u + 1013904223u;
        // Grain from -6 to 6, the same for the three colours of a pixel, so it changes brightness
        // and not hue.
        const double n = (double)((seed >> 16) % 13) - 6;
        // Haze lifts everything toward a pale grey.
        uint8_t* p = p8.Pixel(x, y);
        // The scene is squeezed to 70 percent and raised by 70, so 85 becomes about 130 and 230
        // becomes 231. The clamp comes before the cast, because a double outside the byte range
        // must not be converted.
        p[0] = (uint8_t)std::clamp(b * 0.7 + 70 + n, 0.0, 255.0);
        p[1] = (uint8_t)std::clamp(g * 0.7 + 70 + n, 0.0, 255.0);
        p[2] = (uint8_t)std::clamp(r * 0.7 + 70 + n, 0.0, 255.0);
        p[3] = 255;
      }
    ImageBGRA16 p16;
    ASSERT_EQ(p16.FromBGRA8(&p8, 1), 1);
    ASSERT_GT(doc.AddLayer(&p16, u"Background", -1), 0);
    p16.Free();
    p8.Free();
  }
  // The same two conditions that ApplyThenChange waits for: a preview is ready and no run is under
  // way.
  static bool Idle(CFilterDialog& dlg) {
    return dlg.GetControl(kFilterApplyId)->m_acceptsInput.load() == 1 && g_algorithmThread.m_bBusy == 0;
  }
  // Runs the dialog in its real modal loop. The steps are queued before DoModal and carried out
  // inside it: set the controls, wait for the preview, take the shot, close.
  template <class D>
  void ShootDialog(D& dlg, int32_t templateId, const std::string& name, std::function<void()> setUp) {
    CQWDoc doc;
    MakePhoto(doc);
    dlg.doc = &doc;
    RECT r{};
    ASSERT_EQ(dlg.Create(templateId, &r), 1);
    const std::string suffix = "-dpi" + std::to_string(GetParam());
    StepWhen([&] { return true; }, [&] {
      setUp();
      // Queued from inside the first step, so the wait begins after the controls were set.
      StepWhen([&] { return Idle(dlg); }, [&] {
        Shoot("repair-dialogs-" + name + suffix);
        // Command 2 is Cancel. It ends the loop, and DoModal answers with the same 2.
        dlg.OnCommand(2);
      });
    });
    EXPECT_EQ(dlg.DoModal(), 2);
  }
};

TEST_P(RepairScreenshotTest, NoiseReduction) {
  TestNRDlg dlg;
  ShootDialog(dlg, kNRTemplate, "nr", [&] { dlg.SetViewMode(kViewSideBySide); });
}

TEST_P(RepairScreenshotTest, SkinWithItsPicker) {
  TestSkinDlg dlg;
  ShootDialog(dlg, kSkinTemplate, "skin", [&] {
    // Clicks the centre of the warm buoy, so the picker shows a skin-like colour in the shot.
    Send(dlg, &dlg.m_afterView, SM_PICVIEW_NOTIFY, 1, 1050 + 640 * 65536);
    dlg.m_pPink->SetPosition(40, 1);
  });
}

TEST_P(RepairScreenshotTest, Defog) {
  TestDefogDlg dlg;
  ShootDialog(dlg, kDefogTemplate, "defog", [&] {
    dlg.m_pAmount->SetPosition(80, 1);
    dlg.SetViewMode(kViewSideBySide);
  });
}

TEST_P(RepairScreenshotTest, AddNoiseWithItsCentre) {
  TestAddNoiseDlg dlg;
  ShootDialog(dlg, kAddNoiseTemplate, "addnoise", [&] {
    Check(dlg, kAddNoiseFilmId);
    Slider(dlg, kAddNoiseFadeId)->SetPosition(50, 1);
    Slider(dlg, kAddNoiseCornerId)->SetPosition(70, 1);
    const RECT p = dlg.PictureRect();
    // Seven tenths across and six tenths down, reckoned from the fitted picture, so the centre is
    // the same at both scales.
    dlg.OnLButtonDown(POINT{p.left + (p.right - p.left) * 7 / 10, p.top + (p.bottom - p.top) * 6 / 10}, 0);
  });
}

TEST_P(RepairScreenshotTest, DescreenSizes) {
  TestDescreenDlg dlg;
  // Nothing is set: the shot shows the dialog as it opens, once its first preview is done.
  ShootDialog(dlg, kDescreenTemplate, "descreen", [] {});
}

TEST_P(RepairScreenshotTest, PurpleFringe) {
  TestPurpleDlg dlg;
  ShootDialog(dlg, kPurpleTemplate, "purple", [] {});
}

TEST_P(RepairScreenshotTest, DynamicRange) {
  TestDynamicDlg dlg;
  // The method is chosen before the delayed first preview, so the shot has to wait until that run
  // is over.
  ShootDialog(dlg, kEnhanceDynamicTemplate, "dynamic", [&] { Check(dlg, kDynamicCurveId); });
}

// The parameter is the scale: 1 stands for 96 dpi and 2 for 192, and it also ends the file names.
INSTANTIATE_TEST_SUITE_P(Dpi, RepairScreenshotTest, testing::Values(1, 2));

}  // namespace
