// The brightness and contrast, channel mixer, colour adjustment, click and threshold dialogs:
// when they run, how their controls become the stored records, their menus and panels, Apply,
// and the history steps they record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "FilterTestSupport.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "core/ByteStream.h"
#include "core/ColorTables.h"
#include "dialogs/BrightnessContrastDlg.h"
#include "dialogs/ClickDlg.h"
#include "dialogs/ColorAdjDlg.h"
#include "dialogs/ColorMixerDlg.h"
#include "dialogs/ThresholdDlg.h"
#include "ui/controls/CheckBox.h"

namespace {

using namespace filtertest;

// A dialog on the test's document that counts the runs it was asked for and started.
template <class D>
class Counted : public OnTestDocument<D> {
 public:
  // A run counts when the dialog's own RunAlgorithm leaves more jobs in flight than there were
  // before. A call that starts no job leaves the count alone, so runs == 0 means that nothing was
  // started.
  void RunAlgorithm() override {
    const int32_t before = this->JobsInFlight();
    D::RunAlgorithm();
    if (this->JobsInFlight() > before) runs++;
  }
  int32_t runs = 0;
};

// Reads a field by its byte offset, so the tests pin the layout of the stored records and not just
// their member names. memcpy keeps the read valid at any alignment.
int32_t I32At(const void* record, int offset) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, 4);
  return v;
}

// A picture of one opaque colour.
void FillFlat(ImageBGRA16& img, int32_t w, int32_t h, uint16_t b, uint16_t g, uint16_t r) {
  ASSERT_EQ(img.Create(w, h), 1);
  for (uint32_t i = 0; i < img.pixelCount; i++) {
    // Four 16-bit values a pixel, in the order B, G, R, A, with the rows following each other
    // without gaps.
    uint16_t* p = img.Pixels() + (size_t)i * 4;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 0xFFFF;
  }
}

class AdjustDialogsTest : public FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    InitColorTables();
  }
  // Calls the handler directly, so it has finished when Send returns. A run that it starts may
  // still be working: call Settle() before looking at the picture or the controls.
  static void Send(CFilterDialog& dlg, CSprite* sender, int32_t id, uint64_t wParam = 0, int64_t lParam = 0) {
    dlg.OnNotify(SpriteMessage{sender, &dlg, id, 0, wParam, lParam});
  }
  // Gives null when the control is missing or is no slider. The callers use the result unchecked,
  // so the id must belong to a slider of the open template.
  static CSliderSprite* Slider(CDialogSprite& dlg, int32_t id) { return dynamic_cast<CSliderSprite*>(dlg.GetControl(id)); }
  static int Enabled(CDialogSprite& dlg, int32_t id) { return dlg.GetControl(id)->m_acceptsInput.load(); }
  // A user's move of a slider: the value and the notification.
  void Move(CDialogSprite& dlg, int32_t id, double value) {
    Slider(dlg, id)->SetPosition(value, 1);
    Settle();
  }
  // Puts the opening step into the journal, as for a document just opened. A dialog closed with OK
  // therefore leaves two steps, its own being the last.
  void OpenJournal(CQWDoc& doc, HistoryJournal& journal) {
    ASSERT_EQ(journal.Open(&doc), 1);
    ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
  }
  void MakeFlatDocument(CQWDoc& doc, int32_t w, int32_t h, uint16_t b, uint16_t g, uint16_t r) {
    ImageBGRA16 img;
    FillFlat(img, w, h, b, g, r);
    ASSERT_GT(doc.AddLayer(&img, u"Background", -1), 0);
    img.Free();
  }
  // The bottom layer's live pixels, not a copy: what is read through it changes with every
  // finished run. Keep a CopyFrom() of it to compare with later.
  static ImageBGRA16& Layer(CQWDoc& doc) { return doc.layers[0]->pixels; }
};

// ---------------------------------------------------------------------------------------
// Brightness and contrast

TEST_F(AdjustDialogsTest, BrightnessOpensWithoutARunAndItsSlidersFillTheRecord) {
  CQWDoc doc;
  MakeDocument(doc, 48, 32);
  ImageBGRA16 opening;
  ASSERT_EQ(opening.CopyFrom(&Layer(doc)), 1);
  // Declared after the document and so destroyed before it, since the dialog keeps a pointer to
  // the document.
  Counted<CBrightnessContrastDlg> dlg;
  Open(dlg, &doc, nullptr, kBriConTemplate);
  Settle();
  // Both sliders start at 0, which changes nothing, so opening starts no preview and there is
  // nothing to apply yet.
  EXPECT_EQ(dlg.runs, 0);
  EXPECT_EQ(Enabled(dlg, kFilterApplyId), 0);
  EXPECT_TRUE(SamePixels(Layer(doc), opening));
  for (int32_t id : {kBriConBrightnessId, kBriConContrastId}) {
    EXPECT_EQ(Slider(dlg, id)->m_minimum.load(), -100);
    EXPECT_EQ(Slider(dlg, id)->m_maximum.load(), 100);
    EXPECT_EQ(Slider(dlg, id)->m_value.load(), 0);
  }
  // The rows build on each other: a move changes one value and the record keeps the other from the
  // row before. Values outside the range are clamped, 250 to 100 and -101 to -100.
  const struct {
    int32_t id;
    double value;
    int32_t brightness, contrast;
  } cases[] = {{kBriConBrightnessId, 35, 35, 0},   {kBriConContrastId, -60, 35, -60},
               {kBriConBrightnessId, 250, 100, -60}, {kBriConContrastId, -101, 100, -100},
               {kBriConBrightnessId, -100, -100, -100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " at " << c.value);
    Move(dlg, c.id, c.value);
    // Twelve bytes: a head of four that starts with the size, then brightness at 4 and contrast at
    // 8.
    EXPECT_EQ(dlg.m_params.size, 12);
    EXPECT_EQ(I32At(&dlg.m_params, 4), c.brightness);
    EXPECT_EQ(I32At(&dlg.m_params, 8), c.contrast);
  }
  // One run for each of the five moves, the clamped ones included.
  EXPECT_EQ(dlg.runs, 5);
  EXPECT_FALSE(SamePixels(Layer(doc), opening));
  EXPECT_EQ(Enabled(dlg, kFilterApplyId), 1);
  opening.Free();
}

// Apply makes the picture as shown the new starting point and sets the sliders back to 0. That
// reset must not start a run of its own, and later runs must work from the applied picture, or the
// change of 40 would be lost or added twice.
TEST_F(AdjustDialogsTest, BrightnessApplyZeroesTheSlidersWithoutARunAndTheNextMoveStartsFromTheAppliedPicture) {
  CQWDoc doc;
  MakeDocument(doc, 48, 32);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  ImageBGRA16 opening;
  ASSERT_EQ(opening.CopyFrom(&Layer(doc)), 1);
  Counted<CBrightnessContrastDlg> dlg;
  Open(dlg, &doc, &journal, kBriConTemplate);
  Move(dlg, kBriConBrightnessId, 40);
  ASSERT_EQ(dlg.runs, 1);
  ImageBGRA16 applied;
  ASSERT_EQ(applied.CopyFrom(&Layer(doc)), 1);
  ASSERT_FALSE(SamePixels(applied, opening));

  dlg.OnCommand(kFilterApplyId);
  Settle();
  EXPECT_EQ(dlg.runs, 1) << "Apply starts no run";
  EXPECT_EQ(Slider(dlg, kBriConBrightnessId)->m_value.load(), 0);
  EXPECT_EQ(Slider(dlg, kBriConContrastId)->m_value.load(), 0);
  // The number beside the slider has to follow as well, although the reset sends no notification
  // that starts a run.
  EXPECT_EQ(std::u16string(Slider(dlg, kBriConBrightnessId)->m_valueButton.Caption()), u"0");
  EXPECT_TRUE(SamePixels(Layer(doc), applied));
  EXPECT_EQ(Enabled(dlg, kFilterApplyId), 0);

  // A move to 0 copies the applied picture, not the opening one.
  Move(dlg, kBriConBrightnessId, 0);
  // The slider stood at 0 already, yet the move still starts a run.
  EXPECT_EQ(dlg.runs, 2);
  EXPECT_TRUE(SamePixels(Layer(doc), applied));
  Move(dlg, kBriConContrastId, 30);
  EXPECT_FALSE(SamePixels(Layer(doc), applied));

  dlg.OnOK();
  ASSERT_EQ(dlg.m_result.load(), 1);
  // The opening step and the dialog's own: Apply adds no step to the journal.
  ASSERT_EQ(journal.steps.size(), 2u);
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisBricon")));
  EXPECT_EQ(step.automatable, 0) << "after an Apply the record alone does not give the picture";
  // The record holds what came after Apply, 0 and 30. The 40 applied before is not in it, so
  // replaying the record would give another picture.
  EXPECT_EQ(dlg.m_params.brightness, 0);
  EXPECT_EQ(dlg.m_params.contrast, 30);
  opening.Free();
  applied.Free();
}

// Without an Apply, the record and the opening picture together give the result, so the step can
// be replayed. It carries the algorithm's id and the 12 bytes of the record.
TEST_F(AdjustDialogsTest, BrightnessOkWithoutApplyRecordsAnAutomatableStep) {
  CQWDoc doc;
  MakeDocument(doc, 32, 24);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  Counted<CBrightnessContrastDlg> dlg;
  Open(dlg, &doc, &journal, kBriConTemplate);
  Move(dlg, kBriConBrightnessId, -25);
  Move(dlg, kBriConContrastId, 15);
  dlg.OnOK();
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.automatable, 1);
  EXPECT_EQ(step.algorithmId, ALG_BRIGHTNESS_CONTRAST);
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisBricon")));
  ASSERT_EQ(step.paramSize, 12);
  // The first two bytes of a record hold its own size and must agree with paramSize.
  EXPECT_EQ(GetU16(step.Params()), 12);
  EXPECT_EQ(I32At(step.Params(), 4), -25);
  EXPECT_EQ(I32At(step.Params(), 8), 15);
}

// ---------------------------------------------------------------------------------------
// Channel mixer

class MixerTest : public AdjustDialogsTest {
 protected:
  // Acts as a choice from the output menu; the menu need not be open for it.
  static void Choose(CColorMixerDlg& dlg, int32_t command) {
    Send(dlg, &dlg.m_outputMenu, SM_MENU_COMMAND, (uint64_t)command);
  }
  // The values of the row on show, in the order red, green, blue, constant.
  static std::vector<int32_t> Shown(CColorMixerDlg& dlg) {
    std::vector<int32_t> v;
    for (CSliderSprite* s : dlg.m_sliders) v.push_back(s->m_value.load());
    return v;
  }
  static std::u16string ButtonText(CColorMixerDlg& dlg) { return dlg.m_outputButton->Caption(); }
  static int MenuChecked(CColorMixerDlg& dlg, int32_t command) {
    // The menu has to be filled by ShowOutputMenu() first. A missing item gives -1, which differs
    // from an item without a check, 0.
    MenuItem* item = dlg.m_outputMenu.Item(dlg.m_outputMenu.FindItem(nullptr, command));
    return item ? (int)item->checked : -1;
  }
};

// Unlike brightness and contrast, this dialog runs on opening: setting the sliders to the row's
// values sends notifications. How many runs that makes is left open, so the test asks for at least
// one.
TEST_F(MixerTest, OpensWithARunFromItsRowAndTheDefaultRecord) {
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  ImageBGRA16 opening;
  ASSERT_EQ(opening.CopyFrom(&Layer(doc)), 1);
  Counted<CColorMixerDlg> dlg;
  Open(dlg, &doc, nullptr, kMixerTemplate);
  Settle();
  EXPECT_GE(dlg.runs, 1) << "the row's notifications start the first preview";
  EXPECT_EQ(Enabled(dlg, kFilterApplyId), 1);
  EXPECT_TRUE(SamePixels(Layer(doc), opening)) << "the default record copies the picture";
  // 72 bytes: the head with the size, the mode at 4, then four rows (red, green, blue, luminance)
  // of four 32-bit values from 8 on.
  EXPECT_EQ(dlg.m_params.size, 72);
  EXPECT_EQ(dlg.m_params.mode, 0);
  EXPECT_EQ(dlg.m_nOutputRow, 0);
  // 100 % red and nothing else: the red output is the red input. With the other rows alike, the
  // picture is copied unchanged.
  EXPECT_EQ(Shown(dlg), (std::vector<int32_t>{100, 0, 0, 0}));
  EXPECT_EQ(ButtonText(dlg), std::u16string(LookupString(u"dlgRed")));
  EXPECT_EQ(dlg.m_outputButton->m_dropDownArrow.load(), 1);
  for (CSliderSprite* s : dlg.m_sliders) {
    EXPECT_EQ(s->m_minimum.load(), -200);
    EXPECT_EQ(s->m_maximum.load(), 200);
  }
  opening.Free();
}

TEST_F(MixerTest, TheOutputMenuSwitchesRowsAndModes) {
  CQWDoc doc;
  MakeDocument(doc, 24, 16);
  Counted<CColorMixerDlg> dlg;
  Open(dlg, &doc, nullptr, kMixerTemplate);
  Settle();
  // The menu's items and checks for the red row of mode 0.
  dlg.ShowOutputMenu();
  dlg.ShowOutputMenu();  // a second opening adds nothing
  ASSERT_EQ(dlg.m_outputMenu.ItemCount(), 7);
  // One check for the mode and one for the row: the colour mode and its red row.
  EXPECT_EQ(MenuChecked(dlg, kMixerCmdRGB), 1);
  EXPECT_EQ(MenuChecked(dlg, kMixerCmdLuma), 0);
  EXPECT_EQ(MenuChecked(dlg, kMixerCmdRowFirst), 1);
  dlg.m_outputMenu.Close(0);

  // "dlgY" from the red row: mode 1, the luminance row.
  Choose(dlg, kMixerCmdRowFirst + 3);
  Settle();
  // Choosing the luminance row switches the mode along with it; the two must agree, as mode 0 does
  // not use that row.
  EXPECT_EQ(dlg.m_params.mode, 1);
  EXPECT_EQ(dlg.m_nOutputRow, 3);
  EXPECT_EQ(Shown(dlg), (std::vector<int32_t>{30, 60, 10, 0}));
  EXPECT_EQ(ButtonText(dlg), std::u16string(LookupString(u"dlgY")));
  Move(dlg, kMixerBlueId, 25);
  EXPECT_EQ(dlg.m_params.luma.b, 25);

  // "dlgGreen" from there: mode 0 again, the green row as it was.
  Move(dlg, kMixerRedId, 30);  // the luminance row keeps its own values
  Choose(dlg, kMixerCmdRowFirst + 1);
  Settle();
  // A colour row leads back to mode 0 in the same way. The luminance values stay in the record, so
  // the blue weight of 25 is still there although its row is hidden.
  EXPECT_EQ(dlg.m_params.mode, 0);
  EXPECT_EQ(dlg.m_nOutputRow, 1);
  EXPECT_EQ(Shown(dlg), (std::vector<int32_t>{0, 100, 0, 0}));
  EXPECT_EQ(dlg.m_params.luma.b, 25);

  // The shown row, and the mode already in force: nothing changes, nothing runs.
  const int32_t runs = dlg.runs;
  // A copy of the whole record, so the comparison below catches a change in any field and not just
  // in the row on show.
  const ColorMixerParams kept = dlg.m_params;
  for (int32_t command : {kMixerCmdRowFirst + 1, kMixerCmdRGB}) {
    Choose(dlg, command);
    Settle();
  }
  EXPECT_EQ(dlg.runs, runs);
  EXPECT_EQ(std::memcmp(&kept, &dlg.m_params, sizeof kept), 0);
  EXPECT_EQ(dlg.m_nOutputRow, 1);

  // The luminance mix by its own item, and back to the colours on the red row.
  Choose(dlg, kMixerCmdLuma);
  Settle();
  EXPECT_EQ(dlg.m_params.mode, 1);
  EXPECT_EQ(dlg.m_nOutputRow, 3);
  EXPECT_GT(dlg.runs, runs);
  // The luminance row has no place in mode 0, so the dialog falls back to the red row and not to
  // the green one shown earlier.
  Choose(dlg, kMixerCmdRGB);
  Settle();
  EXPECT_EQ(dlg.m_params.mode, 0);
  EXPECT_EQ(dlg.m_nOutputRow, 0);
}

TEST_F(MixerTest, SliderValuesBecomeTheShownRowOfTheRecord) {
  CQWDoc doc;
  MakeDocument(doc, 16, 12);
  Counted<CColorMixerDlg> dlg;
  Open(dlg, &doc, nullptr, kMixerTemplate);
  Settle();
  // The offset of a field is 8 + 16 x row + 4 x slider: row 2, slider 3 gives 8 + 32 + 12 = 52.
  // The weights end at 200, so 201 is stored as 200.
  const struct {
    int32_t row;       // chosen with 202 + row
    int32_t slider;    // 0 red .. 3 constant
    double value;
    int offset, field;  // in the record
  } cases[] = {{0, 1, -200, 12, -200}, {0, 3, 50, 20, 50},   {1, 0, 75, 24, 75},  {2, 2, 201, 48, 200},
               {2, 3, -5, 52, -5},     {3, 0, 10, 56, 10},   {3, 3, -200, 68, -200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " slider " << c.slider);
    Choose(dlg, kMixerCmdRowFirst + c.row);
    Settle();
    dlg.m_sliders[c.slider]->SetPosition(c.value, 1);
    Settle();
    EXPECT_EQ(I32At(&dlg.m_params, c.offset), c.field);
    // The mode field follows the row: 1 for the luminance row, 0 for the three colour rows.
    EXPECT_EQ(I32At(&dlg.m_params, 4), c.row == 3 ? 1 : 0);
  }
}

TEST_F(MixerTest, NegativeWeightsSubtractAndResultsClamp) {
  // Two pixels: R 40000 over G 10000, and R 10000 under G 30000.
  CQWDoc doc;
  // With green at -200 %, the first pixel's red is 40000 - 2 x 10000 = 20000. The second's would
  // be 10000 - 2 x 30000, below zero, and must stop at 0 instead of wrapping round to a large
  // value.
  ImageBGRA16 img;
  FillFlat(img, 2, 1, 5000, 10000, 40000);
  uint16_t* second = img.Pixel(1, 0);
  second[1] = 30000;
  second[2] = 10000;
  ASSERT_GT(doc.AddLayer(&img, u"Background", -1), 0);
  img.Free();
  Counted<CColorMixerDlg> dlg;
  Open(dlg, &doc, nullptr, kMixerTemplate);
  Settle();
  Move(dlg, kMixerGreenId, -200);  // red = R - 2 G
  EXPECT_EQ(Layer(doc).Pixel(0, 0)[2], 20000);
  EXPECT_EQ(Layer(doc).Pixel(1, 0)[2], 0) << "clamped at 0";
  EXPECT_EQ(Layer(doc).Pixel(0, 0)[1], 10000) << "the green row is untouched";
  // Green goes back to 0 so that red acts alone. Every run starts from the opening picture: 2 x
  // 40000 passes the top and stops at 65535, while 2 x 10000 gives 20000. Started from the last
  // result, the second pixel would stay at 0.
  Move(dlg, kMixerGreenId, 0);
  Move(dlg, kMixerRedId, 200);  // red = 2 R
  EXPECT_EQ(Layer(doc).Pixel(0, 0)[2], 65535) << "clamped at full scale";
  EXPECT_EQ(Layer(doc).Pixel(1, 0)[2], 20000);
}

TEST_F(MixerTest, ApplyResetsTheRecordAndShowsARowOfModeZero) {
  CQWDoc doc;
  MakeDocument(doc, 24, 16);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  Counted<CColorMixerDlg> dlg;
  Open(dlg, &doc, &journal, kMixerTemplate);
  Settle();
  // Apply is first pressed with the luminance row on show, the one that cannot stay when the mode
  // returns to 0.
  Choose(dlg, kMixerCmdRowFirst + 3);
  Settle();
  Move(dlg, kMixerRedId, 80);
  ImageBGRA16 applied;
  ASSERT_EQ(applied.CopyFrom(&Layer(doc)), 1);
  dlg.OnCommand(kFilterApplyId);
  Settle();
  const ColorMixerParams defaults;
  // Compared as raw bytes, so the mode, the hidden rows and the size are covered along with the
  // visible sliders.
  EXPECT_EQ(std::memcmp(&dlg.m_params, &defaults, sizeof defaults), 0) << "the whole record is back at its defaults";
  EXPECT_EQ(dlg.m_nOutputRow, 0) << "mode 0 does not mix the luminance row";
  EXPECT_EQ(Shown(dlg), (std::vector<int32_t>{100, 0, 0, 0}));
  EXPECT_TRUE(SamePixels(Layer(doc), applied)) << "the defaults keep the applied picture";

  // A colour row shown at Apply stays shown.
  Choose(dlg, kMixerCmdRowFirst + 2);
  Settle();
  Move(dlg, kMixerConstantId, 10);
  dlg.OnCommand(kFilterApplyId);
  Settle();
  EXPECT_EQ(dlg.m_nOutputRow, 2);
  // The blue row's defaults: 100 % of blue, and the constant of 10 back at 0.
  EXPECT_EQ(Shown(dlg), (std::vector<int32_t>{0, 0, 100, 0}));

  applied.Free();
}

TEST_F(MixerTest, OkRecordsTheRecordAsAReplayableStep) {
  CQWDoc doc;
  MakeDocument(doc, 24, 16);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  Counted<CColorMixerDlg> dlg;
  Open(dlg, &doc, &journal, kMixerTemplate);
  Settle();
  Choose(dlg, kMixerCmdRowFirst + 2);
  Settle();
  Move(dlg, kMixerRedId, 90);
  dlg.OnOK();
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.algorithmId, ALG_COLOR_MIXER);
  EXPECT_EQ(step.automatable, 1);
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisColorMix")));
  ASSERT_EQ(step.paramSize, 72);
  EXPECT_EQ(GetU16(step.Params()), 72);
  // Offset 40 is 8 + 16 x 2 + 0. The row's own blue weight at 48 keeps its default of 100, as one
  // slider alone was moved.
  EXPECT_EQ(I32At(step.Params(), 40), 90) << "blue row, weight of red";
  EXPECT_EQ(I32At(step.Params(), 48), 100);
}

// ---------------------------------------------------------------------------------------
// Colour adjustment

class ColorAdjTest : public AdjustDialogsTest {
 protected:
  // Sets the state and then notifies the dialog, as a click would do both. The message goes
  // straight to the dialog and would not tick the box by itself.
  static void Check(CColorAdjDlg& dlg, int32_t id, int state) {
    auto* box = dynamic_cast<CSCheckBox*>(dlg.GetControl(id));
    box->m_checkState = state;
    Send(dlg, box, SM_CHECK_CHANGED, (uint64_t)id, state);
  }
  static int Checked(CColorAdjDlg& dlg, int32_t id) {
    return dynamic_cast<CSCheckBox*>(dlg.GetControl(id))->m_checkState.load();
  }
};

TEST_F(ColorAdjTest, OpensOnTheHslPanelWithoutARun) {
  CQWDoc doc;
  MakeDocument(doc, 32, 24);
  Counted<CColorAdjDlg> dlg;
  Open(dlg, &doc, nullptr, kAdjTemplate);
  Settle();
  EXPECT_EQ(dlg.runs, 0);
  // The panel not in use has its sliders disabled. The hue range's check box belongs to the HSL
  // panel and can be used, but its selector waits until the box is ticked.
  for (int32_t id : {kAdjRedCyanId, kAdjGreenMagentaId, kAdjBlueYellowId}) EXPECT_EQ(Enabled(dlg, id), 0) << id;
  for (int32_t id : {kAdjHueId, kAdjSaturationId, kAdjLightnessId}) EXPECT_EQ(Enabled(dlg, id), 1) << id;
  EXPECT_EQ(Checked(dlg, kAdjBalanceRadioId), 0);
  EXPECT_EQ(Checked(dlg, kAdjHslRadioId), 1);
  EXPECT_EQ(Checked(dlg, kAdjHueRangeCheckId), 0);
  EXPECT_EQ(Enabled(dlg, kAdjHueRangeCheckId), 1);
  EXPECT_EQ(dlg.m_hueRange.m_acceptsInput.load(), 0);
  // Under the check box: 10 px below it, indented 20 px left and 10 px right, 32 px high.
  const RECT box = dlg.GetControl(kAdjHueRangeCheckId)->Bounds();
  const RECT sel = dlg.m_hueRange.Bounds();
  EXPECT_EQ(sel.top, box.bottom + 10);
  EXPECT_EQ(sel.left, box.left + 20);
  EXPECT_EQ(sel.right, box.right - 10);
  EXPECT_EQ(sel.bottom - sel.top, 32);
}

TEST_F(ColorAdjTest, ControlsFillTheWholeRecordOnEveryRun) {
  CQWDoc doc;
  MakeDocument(doc, 32, 24);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  Counted<CColorAdjDlg> dlg;
  Open(dlg, &doc, &journal, kAdjTemplate);
  Settle();
  // The selector's handles and offset travel in the record while the box is unticked.
  dlg.m_hueRange.m_offset = 1234;
  // Writing the members notifies nobody, so the message below is needed to start a run. The other
  // three handles keep their opening values, which the expected list repeats.
  dlg.m_hueRange.m_handles[3] = 50000;
  Send(dlg, &dlg.m_hueRange, SM_RANGE_CHANGED, kAdjRangeSelectorId);
  Settle();
  EXPECT_EQ(dlg.runs, 1);
  // 56 bytes: the size head, the panel at 4, six slider values from 8 to 28, the range switch at
  // 32, four handles from 36 and the selector's offset at 52.
  EXPECT_EQ(dlg.m_params.size, 56);
  EXPECT_EQ(I32At(&dlg.m_params, 32), 0);
  const int32_t handles[4] = {35000, 39000, 43000, 50000};
  for (int i = 0; i < 4; i++) EXPECT_EQ(I32At(&dlg.m_params, 36 + 4 * i), handles[i]);
  EXPECT_EQ(I32At(&dlg.m_params, 52), 1234);

  // Ticking the box enables the selector and runs again with the range on.
  Check(dlg, kAdjHueRangeCheckId, 1);
  Settle();
  EXPECT_EQ(dlg.runs, 2);
  EXPECT_EQ(dlg.m_hueRange.m_acceptsInput.load(), 1);
  EXPECT_EQ(I32At(&dlg.m_params, 32), 1);

  // Each slider into its field, on either panel.
  Check(dlg, kAdjBalanceRadioId, 1);
  Settle();
  // 1 stands for the balance panel and 0 for the HSL panel. Ticking one radio button must also
  // clear the other and exchange the enabled sliders.
  EXPECT_EQ(I32At(&dlg.m_params, 4), 1);
  EXPECT_EQ(Checked(dlg, kAdjHslRadioId), 0);
  EXPECT_EQ(Enabled(dlg, kAdjRedCyanId), 1);
  EXPECT_EQ(Enabled(dlg, kAdjHueId), 0);
  // The last three sliders are disabled while the balance panel is in force, yet their values
  // still reach the record. The range ends at 100, so 140 is stored as 100.
  const struct {
    int32_t id;
    double value;
    int offset, field;
  } cases[] = {{kAdjRedCyanId, -40, 8, -40},  {kAdjGreenMagentaId, 55, 12, 55}, {kAdjBlueYellowId, 140, 16, 100},
               {kAdjHueId, 12, 20, 12},       {kAdjSaturationId, -100, 24, -100}, {kAdjLightnessId, 7, 28, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Move(dlg, c.id, c.value);
    EXPECT_EQ(I32At(&dlg.m_params, c.offset), c.field);
  }
  // Back to the HSL panel: mode 0, every value still written.
  Check(dlg, kAdjHslRadioId, 1);
  Settle();
  EXPECT_EQ(I32At(&dlg.m_params, 4), 0);
  EXPECT_EQ(I32At(&dlg.m_params, 8), -40);
  EXPECT_EQ(I32At(&dlg.m_params, 24), -100);
  EXPECT_EQ(Enabled(dlg, kAdjRedCyanId), 0);

  dlg.OnOK();
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.algorithmId, ALG_COLOR_ADJUST);
  EXPECT_EQ(step.automatable, 1);
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisAdjColor")));
  ASSERT_EQ(step.paramSize, 56);
  // The step must hold the record byte for byte, the values of the panel not in use included.
  EXPECT_EQ(std::memcmp(step.Params(), &dlg.m_params, 56), 0);
}

TEST_F(ColorAdjTest, ApplyZeroesTheSlidersAndKeepsThePanelAndRange) {
  CQWDoc doc;
  MakeDocument(doc, 32, 24);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  Counted<CColorAdjDlg> dlg;
  Open(dlg, &doc, &journal, kAdjTemplate);
  Check(dlg, kAdjHueRangeCheckId, 1);
  Settle();
  Move(dlg, kAdjSaturationId, -100);
  // Counted from here, so the check does not depend on how many runs the tick and the move made.
  const int32_t runs = dlg.runs;
  ImageBGRA16 applied;
  ASSERT_EQ(applied.CopyFrom(&Layer(doc)), 1);
  dlg.OnCommand(kFilterApplyId);
  Settle();
  EXPECT_EQ(dlg.runs, runs) << "Apply starts no run";
  for (int32_t id : {kAdjRedCyanId, kAdjGreenMagentaId, kAdjBlueYellowId, kAdjHueId, kAdjSaturationId, kAdjLightnessId})
    EXPECT_EQ(Slider(dlg, id)->m_value.load(), 0) << id;
  // Apply resets the values that change the picture but not the choices of how to work: the hue
  // range stays on, its selector enabled and the HSL panel in force.
  EXPECT_EQ(dlg.m_bHueRange, 1u);
  EXPECT_EQ(dlg.m_hueRange.m_acceptsInput.load(), 1);
  EXPECT_EQ(dlg.m_bBalanceMode.load(), 0);
  // The next move starts from the applied picture: lightness 0 copies it.
  Move(dlg, kAdjLightnessId, 0);
  EXPECT_TRUE(SamePixels(Layer(doc), applied));

  dlg.OnOK();
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisAdjColor")));
  // The saturation of -100 was applied earlier and is missing from the final record, so the step
  // cannot be replayed.
  EXPECT_EQ(step.automatable, 0);
  applied.Free();
}

TEST_F(ColorAdjTest, TheBalanceSwatchesLightUpWithTheirPanel) {
  CQWDoc doc;
  MakeDocument(doc, 32, 24);
  Counted<CColorAdjDlg> dlg;
  Open(dlg, &doc, nullptr, kAdjTemplate);
  Settle();
  // The swatches are read from the dialog's canvas, so it has to exist before the first drawing.
  ASSERT_EQ(dlg.EnsureCanvas(), 1);
  // Forces a complete redraw and then takes one pixel 15 px outside each end of the slider, at
  // half its height. The result is B, G, R of the left swatch followed by B, G, R of the right
  // one.
  auto swatches = [&](int32_t id) {
    const RECT b = Slider(dlg, id)->Bounds();
    const int32_t y = (b.top + b.bottom) / 2;
    dlg.m_fullRedraw = 1;
    (void)dlg.Draw(0);
    const uint8_t* l = dlg.m_canvas.Pixel(b.left - 15, y);
    const uint8_t* r = dlg.m_canvas.Pixel(b.right + 15, y);
    return std::vector<int>{l[0], l[1], l[2], r[0], r[1], r[2]};
  };
  // Dimmed, as the HSL panel is in force: red at 64 on the left, cyan at 64 on the right. With the
  // balance panel the same colours come at 200.
  EXPECT_EQ(swatches(kAdjRedCyanId), (std::vector<int>{0, 0, 64, 64, 64, 0}));
  Check(dlg, kAdjBalanceRadioId, 1);
  Settle();
  EXPECT_EQ(swatches(kAdjRedCyanId), (std::vector<int>{0, 0, 200, 200, 200, 0}));
  EXPECT_EQ(swatches(kAdjGreenMagentaId), (std::vector<int>{0, 200, 0, 200, 0, 200}));
  EXPECT_EQ(swatches(kAdjBlueYellowId), (std::vector<int>{200, 0, 0, 0, 200, 200}));
}

// ---------------------------------------------------------------------------------------
// Click dialogs

class ClickTest : public AdjustDialogsTest {
 protected:
  // Sends a pick from either view. The position is packed into one number, x in the low 16 bits
  // and y above them: (30, 20) travels as 20 x 65536 + 30 = 1310750.
  static void Click(CClickDlg& dlg, int32_t x, int32_t y, bool after = false) {
    Send(dlg, after ? (CSprite*)&dlg.m_afterView : (CSprite*)&dlg.m_beforeView, SM_PICVIEW_NOTIFY, 1,
         (int64_t)x + (int64_t)y * 65536);
  }
};

// The disc's radius is 16 divided by the zoom, in picture pixels, and a column at exactly that
// distance is not reached. At zoom 1 a distance of 15 counts and 16 does not; at zoom 2 the pair
// is 7 and 8, at zoom 0.25 it is 63 and 64.
TEST_F(ClickTest, SpotMeteringSamplesAboutSixteenScreenPixels) {
  // A black picture with one white column: a pick sees it only when it lies inside the disc.
  const struct {
    double zoom;
    int32_t column, inside, outside;  // the picked x that reaches it, and one that does not
  } cases[] = {{1.0, 120, 105, 104}, {2.0, 107, 100, 99}, {0.25, 164, 101, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zoom);
    CQWDoc doc;
    ImageBGRA16 img;
    FillFlat(img, 240, 80, 0, 0, 0);
    // Green alone is raised, which is the value of the sample looked at below.
    for (int32_t y = 0; y < 80; y++) img.Pixel(c.column, y)[1] = 60000;
    ASSERT_GT(doc.AddLayer(&img, u"Background", -1), 0);
    img.Free();
    Counted<CSpotMeteringDlg> dlg;
    Open(dlg, &doc, nullptr, kClickTemplate);
    // Set after opening and before the first click, as the size of the disc follows from the zoom
    // of the view.
    dlg.m_beforeView.m_zoom = c.zoom;
    Click(dlg, c.outside, 40);
    EXPECT_EQ(dlg.m_sample[1], 0);
    // Tells a sample of black pixels from an empty one: the colours are 0 in both, but here the
    // fourth value is full.
    EXPECT_EQ(dlg.m_sample[3], 0xFFFF);
    Click(dlg, c.inside, 40);
    // One column is a small part of the disc, so the average is well below 60000; being above 0 is
    // enough to show that it was reached.
    EXPECT_GT(dlg.m_sample[1], 0);
    Settle();
    dlg.OnCancel();
  }
}

TEST_F(ClickTest, ClickDialogsOpenOnTheBeforePictureAndGoSideBySideAfterTheFirstRun) {
  for (int wb : {0, 1}) {
    SCOPED_TRACE(wb ? "white balance" : "spot metering");
    CQWDoc doc;
    MakeDocument(doc, 64, 48);
    // The cast gives both branches one pointer type. The casts back in the calls of Open must
    // follow the same wb, as they name the type created here.
    std::unique_ptr<CClickDlg> owned(wb ? (CClickDlg*)new Counted<CWBDlg>() : new Counted<CSpotMeteringDlg>());
    CClickDlg& dlg = *owned;
    if (wb) Open(static_cast<Counted<CWBDlg>&>(dlg), &doc, nullptr, kClickTemplate);
    else Open(static_cast<Counted<CSpotMeteringDlg>&>(dlg), &doc, nullptr, kClickTemplate);
    Settle();
    EXPECT_EQ(dlg.m_nViewMode, kViewBefore);
    EXPECT_EQ(Enabled(dlg, kFilterApplyId), 0) << "no run before a click";
    EXPECT_EQ(dlg.m_pTipText->Text(), std::u16string(LookupString(wb ? u"WBTip" : u"SpotMeteringTip")));
    EXPECT_EQ(std::u16string(dlg.Caption()), std::u16string(LookupString(wb ? u"WhiteBalance" : u"SpotMetering")));
    EXPECT_EQ(dlg.m_beforeView.m_clickNotify.load(), 1);
    // The first click starts the first run, and with it there is a result to show beside the
    // original.
    Click(dlg, 30, 20);
    Settle();
    EXPECT_EQ(Enabled(dlg, kFilterApplyId), 1);
    EXPECT_EQ(dlg.m_nViewMode, kViewSideBySide);
    // A later click keeps the views as the user left them.
    dlg.SetViewMode(kViewAfter);
    // Sent from the after view: a click there counts as well, and the view mode chosen just before
    // must survive it.
    Click(dlg, 10, 10, true);
    Settle();
    EXPECT_EQ(dlg.m_nViewMode, kViewAfter);
    dlg.OnCancel();
  }
}

// A pick outside the picture finds no pixels. Spot metering has nothing to measure then and stays
// as it was opened, while the white balance still runs and finds its white point by itself.
TEST_F(ClickTest, AnEmptySampleStartsNoSpotMeteringButTheAutomaticWhiteBalance) {
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  {
    // The inner scopes end the first dialog before the second one opens on the same document.
    Counted<CSpotMeteringDlg> dlg;
    Open(dlg, &doc, nullptr, kClickTemplate);
    Click(dlg, 500, 400);  // far outside the 40 x 30 picture
    Settle();
    EXPECT_EQ(dlg.runs, 0);
    EXPECT_EQ(Enabled(dlg, kFilterApplyId), 0);
    EXPECT_EQ(dlg.m_nViewMode, kViewBefore);
    dlg.OnCancel();
  }
  {
    Counted<CWBDlg> dlg;
    Open(dlg, &doc, nullptr, kClickTemplate);
    Click(dlg, 500, 400);
    Settle();
    EXPECT_EQ(dlg.runs, 1);
    // The loop covers the fourth value too, which holds the mode and not a colour.
    for (uint16_t v : dlg.m_sample) EXPECT_EQ(v, 0) << "mode 0: the white point is found automatically";
    dlg.OnCancel();
  }
}

TEST_F(ClickTest, AWhiteBalanceClickMakesThatPointNeutral) {
  // A bluish picture with a patch that should be grey.
  CQWDoc doc;
  ImageBGRA16 img;
  FillFlat(img, 60, 40, 30000, 20000, 12000);
  for (int32_t y = 10; y < 30; y++)
    for (int32_t x = 20; x < 40; x++) {
      uint16_t* p = img.Pixel(x, y);
      p[0] = 24000;
      p[1] = 18000;
      p[2] = 15000;
    }
  ASSERT_GT(doc.AddLayer(&img, u"Background", -1), 0);
  img.Free();
  Counted<CWBDlg> dlg;
  Open(dlg, &doc, nullptr, kClickTemplate);
  dlg.m_beforeView.m_zoom = 1.0;
  // The centre of the 20 x 20 patch. The sample must equal the patch exactly, so none of the
  // bluish surroundings may be mixed in.
  Click(dlg, 30, 20);
  Settle();
  EXPECT_EQ(dlg.m_sample[0], 24000);
  EXPECT_EQ(dlg.m_sample[1], 18000);
  EXPECT_EQ(dlg.m_sample[2], 15000);
  // For the white balance the fourth value says that the white point was given by the click.
  EXPECT_EQ(dlg.m_sample[3], WB_MODE_GIVEN);
  const uint16_t* p = Layer(doc).Pixel(30, 20);
  const int32_t lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
  // Neutral means that the channels lie within 2 % of the largest: with 18000 as the largest, they
  // may be 360 apart.
  EXPECT_LE(hi - lo, hi / 50) << p[0] << " " << p[1] << " " << p[2];
  dlg.OnCancel();
}

// The result depends on a point picked in this one picture, so the step is stored without an
// algorithm id or a record, and is not automatable. The picture still changes and the step keeps
// its caption.
TEST_F(ClickTest, NeitherClickStepIsOfferedToSchemes) {
  for (int wb : {0, 1}) {
    SCOPED_TRACE(wb ? "white balance" : "spot metering");
    CQWDoc doc;
    MakeDocument(doc, 40, 30);
    HistoryJournal journal;
    OpenJournal(doc, journal);
    std::unique_ptr<CClickDlg> owned(wb ? (CClickDlg*)new Counted<CWBDlg>() : new Counted<CSpotMeteringDlg>());
    if (wb) Open(static_cast<Counted<CWBDlg>&>(*owned), &doc, &journal, kClickTemplate);
    else Open(static_cast<Counted<CSpotMeteringDlg>&>(*owned), &doc, &journal, kClickTemplate);
    Click(*owned, 20, 15);
    Settle();
    owned->OnOK();
    ASSERT_EQ(owned->m_result.load(), 1);
    ASSERT_EQ(journal.steps.size(), 2u);
    const HistoryStep& step = journal.steps.back();
    EXPECT_EQ(step.automatable, 0);
    EXPECT_EQ(step.algorithmId, 0);
    EXPECT_EQ(step.paramSize, 0);
    EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(wb ? u"WhiteBalance" : u"SpotMetering")));
  }
}

// ---------------------------------------------------------------------------------------
// Threshold

class ThresholdDlgTest : public AdjustDialogsTest {
 protected:
  static void Choose(CThresholdDlg& dlg, int32_t method) {
    // A command is the first method's number plus the method, so the menu's numbers follow the
    // values of the methods.
    Send(dlg, &dlg.m_methodMenu, SM_MENU_COMMAND, (uint64_t)(kThresholdCmdFirst + method));
  }
};

TEST_F(ThresholdDlgTest, OpensOnTheFixedMethodAtThirtyAndShowsTheResult) {
  // Grey 19660 is exactly 30 % of full scale: white; one below: black.
  CQWDoc doc;
  ImageBGRA16 img;
  FillFlat(img, 2, 1, 19660, 19660, 19660);
  uint16_t* below = img.Pixel(1, 0);
  // 30 % of 65535 is 19660.5. White at 19660 and black at 19659 place the limit between the two,
  // the upper one included.
  below[0] = below[1] = below[2] = 19659;
  ASSERT_GT(doc.AddLayer(&img, u"Background", -1), 0);
  img.Free();
  Counted<CThresholdDlg> dlg;
  Open(dlg, &doc, nullptr, kThresholdTemplate);
  Settle();
  // This dialog runs on opening, as its starting values already change the picture.
  EXPECT_EQ(dlg.runs, 1);
  EXPECT_EQ(dlg.m_nMethod, THRESHOLD_FIXED);
  EXPECT_EQ(Slider(dlg, kThresholdLevelId)->m_value.load(), 30);
  EXPECT_EQ(Slider(dlg, kThresholdTransitionId)->m_value.load(), 0);
  EXPECT_EQ(Slider(dlg, kThresholdAreaId)->m_value.load(), 5);
  EXPECT_EQ(std::u16string(dlg.m_methodButton->Caption()), std::u16string(LookupString(u"TM_fix")));
  EXPECT_EQ(dlg.m_methodButton->m_dropDownArrow.load(), 1);
  EXPECT_EQ(Layer(doc).Pixel(0, 0)[1], 65535);
  EXPECT_EQ(Layer(doc).Pixel(1, 0)[1], 0);
  EXPECT_EQ(Enabled(dlg, kFilterApplyId), 1);
}

TEST_F(ThresholdDlgTest, EachMethodEnablesTheSlidersItUsesAndFillsTheRecord) {
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  Counted<CThresholdDlg> dlg;
  Open(dlg, &doc, &journal, kThresholdTemplate);
  Settle();
  // The dialog opens on the fixed method, so with that row last every choice is a real change and
  // must start a run. Diffusion and halftone use none of the sliders; the area belongs to the
  // adaptive method alone.
  const struct {
    int32_t method;
    int level, transition, area;
    const char16_t* key;
  } cases[] = {{THRESHOLD_DIFFUSION, 0, 0, 0, u"TM_Diffuse"},
               {THRESHOLD_ADAPTIVE, 1, 1, 1, u"TM_adaptive"},
               {THRESHOLD_HALFTONE, 0, 0, 0, u"TM_Halftone"},
               {THRESHOLD_FIXED, 1, 1, 0, u"TM_fix"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const int32_t runs = dlg.runs;
    Choose(dlg, c.method);
    Settle();
    // More runs than before and no exact number, as one choice may start more than one.
    EXPECT_GT(dlg.runs, runs);
    EXPECT_EQ(Enabled(dlg, kThresholdLevelId), c.level);
    EXPECT_EQ(Enabled(dlg, kThresholdTransitionId), c.transition);
    EXPECT_EQ(Enabled(dlg, kThresholdAreaId), c.area);
    EXPECT_EQ(std::u16string(dlg.m_methodButton->Caption()), std::u16string(LookupString(c.key)));
    EXPECT_EQ(I32At(&dlg.m_params, 4), c.method);
  }
  // The method that enables all three sliders, so each value moved below is one a user could set.
  Choose(dlg, THRESHOLD_ADAPTIVE);
  Move(dlg, kThresholdLevelId, 45);
  Move(dlg, kThresholdTransitionId, 12);
  Move(dlg, kThresholdAreaId, 7);
  dlg.OnOK();
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.algorithmId, ALG_THRESHOLD);
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisThreshold")));
  EXPECT_EQ(step.automatable, 1);
  ASSERT_EQ(step.paramSize, 20);
  // The first entry is the size and is read as 16 bits at offset 0; the others are 32-bit fields
  // at 4, 8, 12 and 16.
  const int32_t expected[5] = {20, THRESHOLD_ADAPTIVE, 45, 12, 7};
  EXPECT_EQ(GetU16(step.Params()), expected[0]);
  for (int i = 1; i < 5; i++) EXPECT_EQ(I32At(step.Params(), 4 * i), expected[i]) << i;
}

}  // namespace

namespace {

using namespace filtertest;

// The entries the editor's commands call: each dialog opens (here on no document, as there is
// no main window) from its own template, and Cancel ends it.
TEST_F(AdjustDialogsTest, EachCommandEntryOpensItsDialogAndCancelEndsIt) {
  const struct {
    const char* name;
    int (*run)();
    std::function<CFilterDialog*()> top;
  } entries[] = {
      {"brightness", RunBrightnessContrastDialog, [this] { return TopPopupAs<CBrightnessContrastDlg>(); }},
      {"mixer", RunColorMixerDialog, [this] { return TopPopupAs<CColorMixerDlg>(); }},
      {"colour", RunColorAdjustDialog, [this] { return TopPopupAs<CColorAdjDlg>(); }},
      {"spot", RunSpotMeteringDialog, [this] { return TopPopupAs<CSpotMeteringDlg>(); }},
      {"white balance", RunClickWhiteBalanceDialog, [this] { return TopPopupAs<CWBDlg>(); }},
      {"threshold", RunThresholdDialog, [this] { return TopPopupAs<CThresholdDlg>(); }},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    bool seen = false;
    auto top = e.top;
    // Has to be arranged before run(), which returns when the dialog has ended: the step waits for
    // the dialog to appear, looks at it and closes it. Holding seen by reference works because it
    // outlives that call.
    StepWhen([top] { return top() != nullptr; }, [&seen, top] {
      CFilterDialog* dlg = top();
      // With no main window there is no document and no live picture, and the dialog must still
      // open.
      seen = dlg->m_pDoc == nullptr && dlg->m_pLive == nullptr;
      // Command 2 is Cancel, and the same number comes back from run() below.
      dlg->OnCommand(2);
    });
    EXPECT_EQ(e.run(), 2);
    EXPECT_TRUE(seen);
  }
}

TEST(PickCursor, TheClickDialogsCursorIsDrawn) {
  ImageBGRA8 picture;
  // The file name is built from the cursor's number, so a changed number without its picture fails
  // here and not when the dialog is used.
  const std::string path = std::string(QV_BIN_DIR) + "/basic/cursor" + std::to_string(kPickCursor) + ".png";
  ASSERT_TRUE(picture.LoadFile(platform::FromUtf8(path).c_str())) << path;
  EXPECT_EQ(picture.width, 32);
  EXPECT_EQ(picture.height, 32);
  // The fourth value is the opacity: near the middle of the 32 x 32 picture the cursor must be
  // more than half opaque.
  EXPECT_GT(picture.Pixel(15, 15)[3], 128) << "the hot spot is marked";
  picture.Free();
}

}  // namespace
