// The curves dialog and the curves-by-hue dialog: channels, runs, resets, automatic curves,
// the pickers, their history records, and how they look over a photo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "FilterTestSupport.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/framework/ToneLut.h"
#include "algorithms/tone/SampleDisc.h"
#include "core/ColorTables.h"
#include "core/PixelConvert.h"
#include "dialogs/CurveDlg.h"
#include "dialogs/HSBCurveDlg.h"
#include "ui/Screenshot.h"
#include "ui/dialogs/MessageDlg.h"

namespace {

using namespace filtertest;
using TestCurveDlg = OnTestDocument<CCurveDlg>;
using TestHSBCurveDlg = OnTestDocument<CHSBCurveDlg>;

// Exact comparison over the whole table: one entry a single step off, say t[100] == 101, already
// makes it false. A curve that is merely close to straight therefore counts as changed.
bool IsIdentity(const uint16_t* t) {
  for (int32_t v = 0; v < kCurveLutSize; v++)
    if (t[v] != v) return false;
  return true;
}

// A picture whose channels each keep to a range of their own.
void FillRanges(ImageBGRA16& img, int32_t w, int32_t h) {
  // ASSERT_EQ needs a function returning void, so the picture comes back through img and the
  // caller frees it.
  ASSERT_EQ(img.Create(w, h), 1);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      uint16_t* p = img.Pixel(x, y);
      // The pixel index scaled to 0..999. With 60 x 40 the last pixel gives 2399 * 1000 / 2400 =
      // 999, so blue ends at 14990, green at 29985 and red at 39980, just short of the round
      // figures below.
      const int32_t t = (x + y * w) * 1000 / (w * h);
      p[0] = (uint16_t)(5000 + t * 10);   // B 5000..15000
      p[1] = (uint16_t)(15000 + t * 15);  // G 15000..30000
      p[2] = (uint16_t)(20000 + t * 20);  // R 20000..40000
      p[3] = 0xFFFF;
    }
}

// Shared base for the tests of both dialogs. The helpers act on a dialog as its child controls
// would, by calling OnNotify with the child as sender, and the tests then read the dialog's
// members directly.
class CurveDlgTest : public FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    InitColorTables();
  }
  // Calls the handler directly, so it has returned before the next line of a test. The sender
  // pointer matters: the same message id can come from different children, such as the before view
  // and the after view.
  static void Send(CFilterDialog& dlg, CSprite* sender, int32_t id, uint64_t wParam = 0, int64_t lParam = 0) {
    dlg.OnNotify(SpriteMessage{sender, &dlg, id, 0, wParam, lParam});
  }
  // Sets the box's points as a drag would leave them and reports the finished edit.
  static void Edit(TestCurveDlg& dlg, std::vector<CurvePoint> points) {
    // The order counts: new points first, then the table built from them, then the notification. A
    // handler called earlier would find the points and the table describing different curves.
    dlg.m_curveBox.m_points = std::move(points);
    dlg.m_curveBox.BuildCurveLut(1);
    Send(dlg, &dlg.m_curveBox, SM_CURVE_CHANGED);
  }
  // Channel 0 is the RGB curve, 1 red, 2 green, 3 blue and 4 luminance. This is not the order of
  // the pixel words, where blue is word 0 and red word 2.
  static void Choose(TestCurveDlg& dlg, int32_t channel) {
    Send(dlg, &dlg.m_channelMenu, SM_MENU_COMMAND, (uint64_t)(kCurveChannelCmdFirst + channel));
  }
  // Takes the base dialog and the bar as arguments, so it serves the curve bar here and the pick
  // bar of the hue dialog.
  static void Tool(CFilterDialog& dlg, CPanelSprite& bar, int32_t id) { Send(dlg, &bar, SM_PANEL_ITEM_CLICKED, (uint64_t)id); }
  // The middle point lifts 20000 to 34000. It also makes the list three points long, so a size of
  // 3 tells an edited channel from a straight one, which has 2.
  static std::vector<CurvePoint> Bent() {
    return {CurvePoint{0, 0, kCurvePointEnd, 1.0, {}}, CurvePoint{20000, 34000, kCurvePointFree, 1.0, {}},
            CurvePoint{65535, 65535, kCurvePointEnd, 1.0, {}}};
  }
  // Checks the tables as well as the stored points, since either could be reset without the other.
  // A straight channel holds two end points, and the empty kind at index 2 ends its list. The box
  // must also be back on the RGB curve, so this fails while another channel is shown.
  static void ExpectAllIdentity(TestCurveDlg& dlg) {
    for (int32_t c = 0; c < kCurveChannels; c++) {
      EXPECT_TRUE(IsIdentity(dlg.ChannelLut(c))) << "channel " << c;
      EXPECT_EQ(dlg.m_channelPoints[c][0].x, 0);
      EXPECT_EQ(dlg.m_channelPoints[c][1].x, 65535);
      EXPECT_EQ(dlg.m_channelPoints[c][1].y, 65535);
      EXPECT_EQ(dlg.m_channelPoints[c][2].kind, kCurvePointEmpty) << "channel " << c;
    }
    EXPECT_EQ(dlg.m_curveBox.m_points.size(), 2u);
    EXPECT_EQ(dlg.m_curveBox.m_nChannel, 0);
  }
  void OpenJournal(CQWDoc& doc, HistoryJournal& journal) {
    ASSERT_EQ(journal.Open(&doc), 1);
    // This becomes step 0, the opening picture. The dialog's own step is then number 1, which is
    // why the tests expect two steps after OK and undo with GoTo(0, 1).
    ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
  }
};

TEST_F(CurveDlgTest, OpensInEightBitModeOnTheRgbCurveWithItsHistogram) {
  // The document is declared before the dialog here and in the other tests, so it is destroyed
  // after the dialog that points to it.
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  TestCurveDlg dlg;
  Open(dlg, &doc, nullptr, kCurveTemplate);
  Settle();
  EXPECT_EQ(dlg.m_curveBox.m_nCurveMode, kCurveModePerceptual);
  EXPECT_EQ(dlg.m_curveBox.m_nAxisKind, kCurveAxis8);
  const RECT box = dlg.m_curveBox.Bounds();
  EXPECT_EQ(box.right - box.left, box.bottom - box.top) << "the box is square";
  EXPECT_EQ(box.bottom, dlg.GetControl(kCurveBoxPlaceId)->Bounds().bottom);
  EXPECT_EQ(dlg.m_curveBar.ItemCount(), 7u);
  EXPECT_EQ(dlg.m_curveBar.FindItem(kCurve8BitId)->checked.load(), 1);
  EXPECT_EQ(dlg.m_curveBar.FindItem(kCurveSmoothId)->checked.load(), 1);
  EXPECT_EQ(std::u16string(dlg.m_pChannelButton->Caption()), std::u16string(LookupString(u"channelRGB")));
  // Each pixel must land in exactly one column, so the columns add up to the pixel count, 40 * 30
  // = 1200.
  uint64_t counted = 0;
  for (uint32_t n : dlg.m_curveBox.m_histogram[0]) counted += n;
  EXPECT_EQ(counted, 40u * 30u);
  ExpectAllIdentity(dlg);
}

TEST_F(CurveDlgTest, AColourCurveReplacesTheRgbCurveInTheRunAndTheRecord) {
  CQWDoc doc;
  MakeDocument(doc, 48, 32);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  TestCurveDlg dlg;
  Open(dlg, &doc, &journal, kCurveTemplate);
  Settle();
  // The RGB curve is bent first on purpose. If the later red run still applied it, green and blue
  // would move too and the comparison with the before picture would fail.
  Edit(dlg, Bent());
  Settle();
  EXPECT_EQ(dlg.m_curveParams.mode, 0);
  EXPECT_FALSE(IsIdentity(dlg.ChannelLut(0)));
  Choose(dlg, 1);
  Edit(dlg, Bent());
  Settle();
  EXPECT_EQ(dlg.m_curveParams.mode, 1);
  // A colour run carries the red, green and blue tables together, even though only red was edited.
  EXPECT_EQ(dlg.m_curveParams.entries, 3 * kCurveLutSize);
  // Only red moved: green and blue come through as they were, so the RGB curve is not applied.
  const ImageBGRA16& live = doc.layers[0]->pixels;
  int32_t redChanged = 0;
  for (uint32_t i = 0; i < live.pixelCount; i++) {
    const uint16_t* a = live.Pixels() + i * 4;
    const uint16_t* b = dlg.m_before.Pixels() + i * 4;
    ASSERT_EQ(a[0], b[0]);
    ASSERT_EQ(a[1], b[1]);
    // Red must be exactly one lookup of the before value in red's table. Had the RGB curve been
    // applied first, the index would have been its output instead of b[2].
    EXPECT_EQ(a[2], dlg.ChannelLut(1)[b[2]]);
    redChanged += a[2] != b[2];
  }
  EXPECT_GT(redChanged, 0);
  // Taken before OK, so the replay and undo checks below have the opening picture whatever the
  // dialog does with its own copy on closing.
  ImageBGRA16 before;
  ASSERT_EQ(before.CopyFrom(&dlg.m_before), 1);
  dlg.OnOK();
  ASSERT_EQ(dlg.m_result.load(), 1);
  ASSERT_EQ(journal.steps.size(), 2u);
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.algorithmId, ALG_CURVE);
  EXPECT_EQ(step.automatable, 1);
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisCurve")));
  // One mode byte and three compact curves of 264 bytes: 1 + 3 * 264 = 793.
  ASSERT_EQ(step.paramSize, 793);
  EXPECT_EQ(step.Params()[0], 1);
  // The stored step replays to the previewed picture, within the compact curve's sampling.
  ImageBGRA16 replayed;
  ASSERT_EQ(replayed.Create(before.width, before.height), 1);
  ReplayTarget target;
  target.source = &before;
  target.dest = &replayed;
  ASSERT_EQ(ReplayAlgorithmStep(ALG_CURVE, step.Params(), (uint32_t)step.paramSize, target), 1);
  // A compact curve keeps far fewer samples than the full table, so the replay cannot match
  // exactly. The largest difference in any channel is measured against a small limit.
  int32_t worst = 0;
  for (uint32_t i = 0; i < live.pixelCount * 4; i++)
    worst = std::max(worst, std::abs((int32_t)replayed.Pixels()[i] - (int32_t)live.Pixels()[i]));
  EXPECT_LE(worst, 64);
  // Undo brings the opening picture back.
  ASSERT_EQ(journal.GoTo(0, 1), 1);
  int32_t undone = 0;
  for (uint32_t i = 0; i < before.pixelCount * 4; i++)
    undone = std::max(undone, std::abs((int32_t)doc.layers[0]->pixels.Pixels()[i] - (int32_t)before.Pixels()[i]));
  EXPECT_LE(undone, 256) << "as far as the journal's packed pixels keep it";
  before.Free();
  replayed.Free();
}

TEST_F(CurveDlgTest, RecordsHoldOneOrThreeCompactCurves) {
  std::vector<uint16_t> tables((size_t)kCurveChannels * kCurveLutSize);
  // Each table gets its own slope, so a record built from the wrong channel cannot match. The
  // value 60000 maps to 60000, 30000, 20000, 15000 and 12000 in tables 0 to 4.
  for (int32_t c = 0; c < kCurveChannels; c++)
    for (int32_t v = 0; v < kCurveLutSize; v++) tables[(size_t)c * kCurveLutSize + v] = (uint16_t)(v / (c + 1));
  // Modes 1, 2 and 3 give the same content apart from the mode byte: all three colour tables,
  // starting at table 1. RGB and luminance store just their own table, which takes 1 + 264 = 265
  // bytes.
  const struct {
    int32_t mode;
    size_t bytes;
    int32_t firstTable;
  } cases[] = {{0, 265, 0}, {1, 793, 1}, {2, 793, 1}, {3, 793, 1}, {4, 265, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::vector<uint8_t> record = MakeCurveRecord(c.mode, tables.data());
    ASSERT_EQ(record.size(), c.bytes);
    EXPECT_EQ(record[0], c.mode);
    const size_t count = (c.bytes - 1) / sizeof(CompactCurve);
    for (size_t k = 0; k < count; k++) {
      CompactCurve stored, expected;
      // The + 1 steps over the mode byte. For k = 2 in a colour record the curve starts at byte 1
      // + 2 * 264 = 529 and is compared with table 3, blue.
      CompactCurveFromBytes(record.data() + 1 + k * sizeof(CompactCurve), &stored);
      CompactCurveFromLut(tables.data() + (size_t)(c.firstTable + (int32_t)k) * kCurveLutSize, &expected);
      EXPECT_EQ(std::memcmp(&stored, &expected, sizeof stored), 0) << "curve " << k;
    }
  }
}

TEST_F(CurveDlgTest, ALuminanceStepIsRecordedWithOneCurve) {
  CQWDoc doc;
  MakeDocument(doc, 24, 16);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  TestCurveDlg dlg;
  Open(dlg, &doc, &journal, kCurveTemplate);
  Settle();
  Choose(dlg, 4);
  Edit(dlg, Bent());
  Settle();
  dlg.OnOK();
  ASSERT_EQ(journal.steps.size(), 2u);
  // The full record size is checked before the mode byte, so a missing parameter block stops the
  // test before Params() is read.
  ASSERT_EQ(journal.steps.back().paramSize, 265);
  EXPECT_EQ(journal.steps.back().Params()[0], 4);
}

TEST_F(CurveDlgTest, OkRecordsWhatTheLastRunApplied) {
  // A channel switch starts no run: the picture still shows the RGB curve, and so does the step.
  CQWDoc doc;
  MakeDocument(doc, 24, 16);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  TestCurveDlg dlg;
  Open(dlg, &doc, &journal, kCurveTemplate);
  Settle();
  Edit(dlg, Bent());
  Settle();
  // From here the box shows green while the last finished run used the RGB curve. Recording the
  // visible channel would store a step that does not reproduce the picture.
  Choose(dlg, 2);
  dlg.m_curveBox.m_points = Bent();  // moved, but the drag has not ended
  dlg.m_curveBox.BuildCurveLut(1);
  dlg.OnOK();
  ASSERT_EQ(journal.steps.size(), 2u);
  const HistoryStep& step = journal.steps.back();
  ASSERT_EQ(step.paramSize, 265);
  EXPECT_EQ(step.Params()[0], 0);
  CompactCurve stored, expected;
  CompactCurveFromBytes(step.Params() + 1, &stored);
  // The expected curve comes from the dialog's RGB table, which the box no longer shows.
  CompactCurveFromLut(dlg.ChannelLut(0), &expected);
  EXPECT_EQ(std::memcmp(&stored, &expected, sizeof stored), 0);
}

TEST_F(CurveDlgTest, SwitchingChannelsKeepsEachChannelsPoints) {
  CQWDoc doc;
  MakeDocument(doc, 24, 16);
  TestCurveDlg dlg;
  Open(dlg, &doc, nullptr, kCurveTemplate);
  Settle();
  Edit(dlg, Bent());
  // Green was never edited, so it must come up with two points although the RGB curve just left
  // has three.
  Choose(dlg, 2);
  EXPECT_EQ(dlg.m_curveBox.m_points.size(), 2u);
  EXPECT_EQ(dlg.m_curveBox.m_histColor, 0xFF347A34u) << "green columns";
  EXPECT_EQ(std::u16string(dlg.m_pChannelButton->Caption()), std::u16string(LookupString(u"channelG")));
  auto green = Bent();
  // A height unlike the RGB curve's 34000, so that mixing up the two stored lists shows when
  // switching back and forth.
  green[1].y = 9000;
  Edit(dlg, green);
  Choose(dlg, 0);
  ASSERT_EQ(dlg.m_curveBox.m_points.size(), 3u);
  EXPECT_EQ(dlg.m_curveBox.m_points[1].y, 34000);
  Choose(dlg, 2);
  ASSERT_EQ(dlg.m_curveBox.m_points.size(), 3u);
  EXPECT_EQ(dlg.m_curveBox.m_points[1].y, 9000);
  Settle();
}

TEST_F(CurveDlgTest, ResetApplyAndAConfirmedBitModeChangeBringBackIdentityCurves) {
  // Static so that the handler can use both without capturing anything. The test changes answer to
  // steer later questions and reads asked to count them.
  static int answer = kAnswerYes;
  static int asked = 0;
  AppShowMessageHandlerScope messages([](const char16_t*, int, int) {
    asked++;
    return answer;
  });
  // Every way back to straight curves must leave the same state. The last case clicks the bit mode
  // that is already active, and that resets the curves as well.
  const struct {
    const char* what;
    std::function<void(TestCurveDlg&)> act;
    int32_t mode;
  } cases[] = {
      {"reset", [](TestCurveDlg& d) { d.OnCommand(kCurveResetId); }, kCurveModePerceptual},
      {"apply", [](TestCurveDlg& d) { d.OnCommand(kFilterApplyId); }, kCurveModePerceptual},
      {"16-bit", [](TestCurveDlg& d) { Tool(d, d.m_curveBar, kCurve16BitId); }, kCurveMode16},
      {"8-bit again", [](TestCurveDlg& d) { Tool(d, d.m_curveBar, kCurve8BitId); }, kCurveModePerceptual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CQWDoc doc;
    MakeDocument(doc, 24, 16);
    TestCurveDlg dlg;
    Open(dlg, &doc, nullptr, kCurveTemplate);
    Settle();
    // Two channels are bent and blue is left showing, so a reset that handled only the visible
    // channel, or did not return to RGB, would be noticed.
    Edit(dlg, Bent());
    Choose(dlg, 3);
    Edit(dlg, Bent());
    Settle();
    asked = 0;
    c.act(dlg);
    Settle();
    ExpectAllIdentity(dlg);
    EXPECT_EQ(dlg.m_curveBox.m_nCurveMode, c.mode);
    EXPECT_EQ(dlg.m_curveBox.m_nAxisKind, c.mode == kCurveMode16 ? kCurveAxis16 : kCurveAxis8);
    // The dialog's tables must be exactly straight, but the box's own table may be one step off in
    // perceptual mode. In 16-bit mode it has to be exact.
    int32_t worst = 0;
    for (int32_t v = 0; v < kCurveLutSize; v++) worst = std::max(worst, std::abs(dlg.m_curveBox.m_lut[v] - v));
    EXPECT_LE(worst, c.mode == kCurveMode16 ? 0 : 1);
  }
  // No keeps the curves, whichever button.
  answer = kAnswerNo;
  CQWDoc doc;
  MakeDocument(doc, 24, 16);
  TestCurveDlg dlg;
  Open(dlg, &doc, nullptr, kCurveTemplate);
  Settle();
  Edit(dlg, Bent());
  Settle();
  asked = 0;
  Tool(dlg, dlg.m_curveBar, kCurve16BitId);
  // Exactly one question for one click. The mode, the points and the table must then all be as
  // they were before it.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(dlg.m_curveBox.m_nCurveMode, kCurveModePerceptual);
  EXPECT_EQ(dlg.m_curveBox.m_points.size(), 3u);
  EXPECT_FALSE(IsIdentity(dlg.ChannelLut(0)));
  // The static outlives the test, so it is put back for a repeated run in the same process.
  answer = kAnswerYes;
}

TEST_F(CurveDlgTest, AutomaticOnRedMakesAllThreeColourCurves) {
  CQWDoc doc;
  ImageBGRA16 img;
  FillRanges(img, 60, 40);
  ASSERT_GT(doc.AddLayer(&img, u"Background", -1), 0);
  img.Free();
  TestCurveDlg dlg;
  Open(dlg, &doc, nullptr, kCurveTemplate);
  Settle();
  Choose(dlg, 1);
  Tool(dlg, dlg.m_curveBar, kCurveAutoId);
  Settle();
  for (int32_t c = 1; c <= 3; c++) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(IsIdentity(dlg.ChannelLut(c)));
    // The low point sits on black and the high point on white, and only their x positions depend
    // on the picture. The low x may not pass 4000 nor the high x fall below 40000, so even blue,
    // which starts at 5000, is cut at 4000 or lower.
    EXPECT_EQ(dlg.m_channelPoints[c][0].y, 0);
    EXPECT_EQ(dlg.m_channelPoints[c][1].y, 65535);
    EXPECT_LE(dlg.m_channelPoints[c][0].x, 4000);
    EXPECT_GE(dlg.m_channelPoints[c][1].x, 40000);
  }
  EXPECT_TRUE(IsIdentity(dlg.ChannelLut(0)));
  EXPECT_TRUE(IsIdentity(dlg.ChannelLut(4)));
  // Blue's high end lies far under 40000: its curve stops there, mapping it to white.
  EXPECT_EQ(dlg.m_channelPoints[3][1].x, 40000);
  EXPECT_EQ(dlg.ChannelLut(3)[40000], 65535);
  // The box shows red's curve and the preview used the three colour curves.
  EXPECT_EQ(dlg.m_curveBox.m_points[1].x, dlg.m_channelPoints[1][1].x);
  // Sizes are in bytes, two for each entry. The box must hold the very table the dialog keeps for
  // red, without even a rounding difference.
  EXPECT_EQ(std::memcmp(dlg.m_curveBox.m_lut.data(), dlg.ChannelLut(1), kCurveLutSize * 2), 0);
  EXPECT_EQ(dlg.m_curveParams.mode, 1);
}

TEST_F(CurveDlgTest, AutomaticLevelsStayWithinTheirLimits) {
  // Extremes for the level search. A black picture has no bright end and a white one no dark end,
  // while a single grey would put both ends at the same x if nothing held them apart.
  const struct {
    const char* name;
    uint16_t dark, light;
  } pictures[] = {{"black", 0, 0}, {"white", 65535, 65535}, {"two levels", 0, 65535}, {"mid grey", 30000, 30000}};
  for (int32_t mode : {kCurveModePerceptual, kCurveMode16})
    for (const auto& p : pictures) {
      SCOPED_TRACE(testing::Message() << p.name << " mode " << mode);
      CQWDoc doc;
      ImageBGRA16 img;
      ASSERT_EQ(img.Create(30, 20), 1);
      for (uint32_t i = 0; i < img.pixelCount; i++) {
        uint16_t* q = img.Pixels() + i * 4;
        // The first 300 of the 600 pixels are dark and the rest light, so "two levels" has equal
        // weight at both ends.
        q[0] = q[1] = q[2] = i < img.pixelCount / 2 ? p.dark : p.light;
        q[3] = 0xFFFF;
      }
      ASSERT_GT(doc.AddLayer(&img, u"Background", -1), 0);
      img.Free();
      TestCurveDlg dlg;
      Open(dlg, &doc, nullptr, kCurveTemplate);
      Settle();
      // Set directly instead of through the button, because a click would bring up the question
      // about resetting the curves.
      dlg.m_curveBox.m_nCurveMode = mode;
      dlg.AutoCurve(1);
      Settle();
      const int32_t low = dlg.m_channelPoints[0][0].x, high = dlg.m_channelPoints[0][1].x;
      EXPECT_LE(low, 4000);
      EXPECT_GE(high, 40000);
      // The ends must stay apart, since the straight piece between them needs a width to rise
      // over.
      EXPECT_LT(low, high);
      const uint16_t* t = dlg.ChannelLut(0);
      EXPECT_EQ(t[0], 0);
      EXPECT_EQ(t[65535], 65535);
      // ASSERT rather than EXPECT: a falling curve stops the test at its first bad entry instead
      // of reporting tens of thousands of them.
      for (int32_t v = 1; v < kCurveLutSize; v++) ASSERT_GE(t[v], t[v - 1]) << v;
    }
}

TEST_F(CurveDlgTest, AdaptiveCurveEqualisesAndKeepsTheEndPoints) {
  CQWDoc doc;
  ImageBGRA16 img;
  FillRanges(img, 60, 40);
  ASSERT_GT(doc.AddLayer(&img, u"Background", -1), 0);
  img.Free();
  TestCurveDlg dlg;
  Open(dlg, &doc, nullptr, kCurveTemplate);
  Settle();
  Choose(dlg, 4);
  Tool(dlg, dlg.m_curveBar, kCurveAdaptiveId);
  Settle();
  const uint16_t* t = dlg.ChannelLut(4);
  for (int32_t v = 1; v < kCurveLutSize; v++) ASSERT_GE(t[v], t[v - 1]) << v;
  // Luminance lives in 15500..31500: the equalised curve rises there twice as steeply as the
  // identity would (the floor added to every bin keeps the rest from going flat).
  EXPECT_GT(t[31500] - t[15500], 2 * 16000);
  // The stored points run straight from 0 to 65535 with nothing between them, so the equalised
  // shape lives in the table alone.
  EXPECT_EQ(dlg.m_channelPoints[4][0].x, 0);
  EXPECT_EQ(dlg.m_channelPoints[4][1].x, 65535);
  EXPECT_TRUE(IsIdentity(dlg.ChannelLut(1)));
  EXPECT_EQ(dlg.m_curveParams.mode, 4);
}

TEST_F(CurveDlgTest, TheEyedropperSamplesTheBeforePictureAndReturnsToTheView) {
  CQWDoc doc;
  ImageBGRA16 img;
  ASSERT_EQ(img.Create(40, 30), 1);
  for (uint32_t i = 0; i < img.pixelCount; i++) {
    uint16_t* q = img.Pixels() + i * 4;
    q[0] = 4000, q[1] = 9000, q[2] = 20000, q[3] = 0xFFFF;
  }
  ASSERT_GT(doc.AddLayer(&img, u"Background", -1), 0);
  img.Free();
  TestCurveDlg dlg;
  Open(dlg, &doc, nullptr, kCurveTemplate);
  Settle();
  // A view other than the one the eyedropper switches to, so that coming back to it can be told
  // from staying put.
  dlg.SetViewMode(kViewSideBySide);
  Tool(dlg, dlg.m_curveBar, kCurveEyedropperId);
  EXPECT_EQ(dlg.m_bEyedropper, 1);
  EXPECT_EQ(dlg.m_nViewMode, kViewBefore);
  EXPECT_EQ(dlg.m_curveBar.FindItem(kCurveEyedropperId)->checked.load(), 1);
  // A click in the corner: only the positions inside the picture count.
  Send(dlg, &dlg.m_beforeView, SM_PICVIEW_NOTIFY, 1, 0);
  EXPECT_EQ(dlg.m_bEyedropper, 0);
  EXPECT_EQ(dlg.m_nViewMode, kViewSideBySide);
  const uint16_t expected[4] = {4000, 9000, 20000, 0xFFFF};
  for (int i = 0; i < 4; i++) EXPECT_EQ(dlg.m_lastSample[i], expected[i]) << i;
  // The button shows the sample in its corner; no curve changed.
  const ImageBGRA8* icon = dlg.m_curveBar.FindItem(kCurveEyedropperId)->icon.IsEmpty() ? nullptr
                                                                                     : &dlg.m_curveBar.FindItem(kCurveEyedropperId)->icon;
  ASSERT_NE(icon, nullptr);
  // Pixels are in BGRA order, so this compares red with blue. The sample has red 20000 against
  // blue 4000.
  EXPECT_GT(icon->Pixel(3, 3)[2], icon->Pixel(3, 3)[0]) << "reddish";
  ExpectAllIdentity(dlg);
  // A click at the far corner while the eyedropper is off still samples, in picture pixels.
  Send(dlg, &dlg.m_afterView, SM_PICVIEW_NOTIFY, 1, 29 * 65536 + 39);
  EXPECT_EQ(dlg.m_lastSample[2], 20000);
  EXPECT_EQ(dlg.m_nViewMode, kViewSideBySide);
}

// ---------------------------------------------------------------------------------------
// Curves by hue

class HSBCurveDlgTest : public CurveDlgTest {
 protected:
  // Unlike Edit, this sends only the notification. The caller sets the points and calls
  // BuildCurveLut first.
  static void EditHSB(TestHSBCurveDlg& dlg) { Send(dlg, &dlg.m_curveBox, SM_CURVE_CHANGED); }
  // The three tables lie one after another in a single block of 3 * 65536 entries, and one entry
  // off neutral is enough to return false.
  static bool Flat(const TestHSBCurveDlg& dlg) {
    const uint16_t* t = dlg.m_pTables.get();
    return std::all_of(t, t + 3 * 65536, [](uint16_t v) { return v == HSB_CURVE_NEUTRAL; });
  }
  // Turns curve coordinates into a mouse position. Screen rows grow downwards, so y is measured up
  // from the bottom: in a plot 300 pixels high, 50000 lies 228 pixels above it. The box has to be
  // a CHSBCurveBox because the cast is unchecked.
  static POINT PointAt(CCurveBox& box, int32_t x, int32_t y) {
    const RECT r = static_cast<CHSBCurveBox&>(box).HSBPlot();
    return POINT{r.left + (int32_t)((int64_t)(r.right - r.left) * x / 65535),
                 r.bottom - (int32_t)((int64_t)(r.bottom - r.top) * y / 65535)};
  }
};

TEST_F(HSBCurveDlgTest, OpensOnTheSaturationCurveWithThirteenLevelPoints) {
  CQWDoc doc;
  MakeDocument(doc, 24, 16);
  TestHSBCurveDlg dlg;
  Open(dlg, &doc, nullptr, kHSBCurveTemplate);
  Settle();
  EXPECT_EQ(dlg.GetControl(kFilterApplyId)->m_acceptsInput.load(), 0) << "flat curves start no run";
  EXPECT_EQ(dlg.m_curveBox.m_nChannel, kHSBChannelSat);
  ASSERT_EQ(dlg.m_curveBox.m_points.size(), 13u);
  for (int32_t i = 0; i < 13; i++) {
    // Twelve equal hue steps with fractions cut off: 0, 5461, 10922 and so on to 60074. The
    // thirteenth would be 65536, one past the 16-bit range, so it sits at 65535.
    EXPECT_EQ(dlg.m_curveBox.m_points[i].x, i < 12 ? i * 65536 / 12 : 65535);
    EXPECT_EQ(dlg.m_curveBox.m_points[i].y, 0x8000);
    EXPECT_EQ(dlg.m_curveBox.m_points[i].kind, kCurvePointVertical);
  }
  EXPECT_TRUE(Flat(dlg));
  EXPECT_EQ(std::u16string(dlg.m_pChannelButton->Caption()), std::u16string(LookupString(u"dlgSat")));
}

TEST_F(HSBCurveDlgTest, TheEndsOfTheHueCircleStayLevel) {
  CQWDoc doc;
  MakeDocument(doc, 24, 16);
  TestHSBCurveDlg dlg;
  Open(dlg, &doc, nullptr, kHSBCurveTemplate);
  Settle();
  CHSBCurveBox& box = dlg.m_curveBox;
  // The first and last points stand for the same hue, so moving either one must carry the other
  // along. A pixel covers many curve units, which is why the heights are checked with a margin
  // rather than against exactly 50000.
  box.MovePoint(0, PointAt(box, 0, 50000));
  EXPECT_EQ(box.m_points[0].x, 0) << "points move vertically only";
  EXPECT_GT(box.m_points[0].y, 45000);
  EXPECT_EQ(box.m_points[12].y, box.m_points[0].y);
  box.MovePoint(12, PointAt(box, 65535, 20000));
  EXPECT_LT(box.m_points[12].y, 25000);
  EXPECT_EQ(box.m_points[0].y, box.m_points[12].y);
  EXPECT_EQ(box.m_lut[0], box.m_lut[65535]);
  box.MovePoint(6, PointAt(box, 32768, 60000));
  EXPECT_EQ(box.m_points[0].y, box.m_points[12].y) << "an inner point leaves the ends alone";
}

TEST_F(HSBCurveDlgTest, NoPointIsAddedOrRemoved) {
  CQWDoc doc;
  MakeDocument(doc, 24, 16);
  TestHSBCurveDlg dlg;
  Open(dlg, &doc, nullptr, kHSBCurveTemplate);
  Settle();
  CHSBCurveBox& box = dlg.m_curveBox;
  // A full redraw comes first because the handle rectangle of point 5 is read right after it, and
  // drawing needs a canvas.
  box.m_fullRedraw = 1;
  ASSERT_EQ(box.EnsureCanvas(), 1);
  box.Draw(0);
  const RECT h = box.m_points[5].handle;
  const POINT on{(h.left + h.right) / 2, (h.top + h.bottom) / 2};
  box.OnRButtonDown(on, 0);
  EXPECT_EQ(box.m_points.size(), 13u);
  // Halfway between points 5 and 6, (27306 + 32768) / 2 = 30037, and on the level curve itself. A
  // click there is the one most likely to add a point.
  const POINT between = PointAt(box, (5 * 65536 / 12 + 6 * 65536 / 12) / 2, 0x8000);
  box.OnMouseMove(between, 0);
  EXPECT_NE(box.m_nHot, kCurveHotAdd);
  box.OnLButtonDown(between, 0);
  box.OnLButtonUp(between, 0);
  EXPECT_EQ(box.m_points.size(), 13u);
}

TEST_F(HSBCurveDlgTest, AnUntouchedOkRecordsFlatCurvesThatChangeNothing) {
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  HistoryJournal journal;
  OpenJournal(doc, journal);
  TestHSBCurveDlg dlg;
  Open(dlg, &doc, &journal, kHSBCurveTemplate);
  Settle();
  dlg.OnOK();
  ASSERT_EQ(dlg.m_result.load(), 1);
  ASSERT_EQ(journal.steps.size(), 2u);
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.algorithmId, ALG_HSB_CURVE);
  EXPECT_EQ(step.automatable, 1);
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisHSBCurve")));
  // Three curves of 264 bytes and no mode byte, unlike the other dialog's 793: all three hue
  // curves belong to every step.
  ASSERT_EQ(step.paramSize, 792);
  for (int32_t i = 0; i < 3 * COMPACT_CURVE_SAMPLES; i++) ASSERT_EQ(GetU16(step.Params() + 2 * i), 0x8000) << i;
  ImageBGRA16 replayed;
  ASSERT_EQ(replayed.Create(40, 30), 1);
  ReplayTarget target;
  target.source = &doc.layers[0]->pixels;
  target.dest = &replayed;
  ASSERT_EQ(ReplayAlgorithmStep(ALG_HSB_CURVE, step.Params(), (uint32_t)step.paramSize, target), 1);
  // Flat curves leave every colour where it was; what remains is the algorithm's exact HSL
  // round trip, a few units of 65535.
  ImageBGRA16 roundTrip;
  // The same conversion there and back without any curve. Matching it exactly shows that the flat
  // curves add nothing of their own, and the limit of 8 below bounds what the conversion alone
  // costs.
  ASSERT_EQ(roundTrip.CopyFrom(&doc.layers[0]->pixels), 1);
  ConvertBGRA16ToHSL(roundTrip.Pixels(), roundTrip.pixelCount);
  ConvertHSLToBGRA16(roundTrip.Pixels(), roundTrip.pixelCount);
  EXPECT_TRUE(SamePixels(replayed, roundTrip));
  int32_t worst = 0;
  for (uint32_t i = 0; i < replayed.pixelCount * 4; i++)
    worst = std::max(worst, std::abs((int32_t)replayed.Pixels()[i] - (int32_t)doc.layers[0]->pixels.Pixels()[i]));
  EXPECT_LE(worst, 8);
  roundTrip.Free();
  replayed.Free();
}

TEST_F(HSBCurveDlgTest, ApplyKeepsTheResultAndFlattensTheCurves) {
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  TestHSBCurveDlg dlg;
  Open(dlg, &doc, nullptr, kHSBCurveTemplate);
  Settle();
  CHSBCurveBox& box = dlg.m_curveBox;
  // All points share one height below the neutral 32768, so the curve is level and any table
  // entry, such as 1234, must read exactly 20000. The hue table stays neutral.
  for (int32_t i = 0; i < 13; i++) box.m_points[i].y = 20000;  // less saturation everywhere
  box.BuildCurveLut(1);
  EditHSB(dlg);
  Settle();
  EXPECT_FALSE(Flat(dlg));
  EXPECT_EQ(dlg.Table(kHSBChannelSat)[1234], 20000);
  EXPECT_EQ(dlg.Table(kHSBChannelHue)[1234], 0x8000);
  // Copied before Apply, so it can be compared afterwards with both the layer and the dialog's new
  // before picture. A second pass of the curve over the applied result would show up here.
  ImageBGRA16 result;
  ASSERT_EQ(result.CopyFrom(&doc.layers[0]->pixels), 1);
  EXPECT_FALSE(SamePixels(result, dlg.m_before));
  dlg.OnCommand(kFilterApplyId);
  Settle();
  EXPECT_TRUE(Flat(dlg));
  for (const CurvePoint& p : box.m_points) EXPECT_EQ(p.y, 0x8000);
  EXPECT_TRUE(SamePixels(result, doc.layers[0]->pixels));
  EXPECT_TRUE(SamePixels(result, dlg.m_before)) << "the applied picture is the new start";
  result.Free();
}

TEST_F(HSBCurveDlgTest, SwitchingCurvesKeepsThePointsAndPickingNeedsNoButton) {
  CQWDoc doc;
  MakeDocument(doc, 24, 16);
  TestHSBCurveDlg dlg;
  Open(dlg, &doc, nullptr, kHSBCurveTemplate);
  Settle();
  // The point moves but no change is reported, so the dialog's tables stay flat throughout the
  // switches below.
  dlg.m_curveBox.MovePoint(3, PointAt(dlg.m_curveBox, 3 * 65536 / 12, 50000));
  // The height actually reached is kept, because a mouse position rounds to whole pixels and
  // seldom gives exactly 50000.
  const int32_t raised = dlg.m_curveBox.m_points[3].y;
  Send(dlg, &dlg.m_channelMenu, SM_MENU_COMMAND, (uint64_t)(200 + kHSBChannelHue));
  EXPECT_EQ(dlg.m_curveBox.m_nChannel, kHSBChannelHue);
  EXPECT_EQ(dlg.m_curveBox.m_points[3].y, 0x8000);
  EXPECT_EQ(std::u16string(dlg.m_pChannelButton->Caption()), std::u16string(LookupString(u"dlgHue")));
  Send(dlg, &dlg.m_channelMenu, SM_MENU_COMMAND, (uint64_t)(200 + kHSBChannelSat));
  EXPECT_EQ(dlg.m_curveBox.m_points[3].y, raised);
  EXPECT_TRUE(Flat(dlg)) << "a switch leaves the tables alone";
  // A click on the picture picks without the pick button.
  ASSERT_EQ(dlg.m_bPickMode, 0);
  // Packed as y * 65536 + x, so this is column 12, row 8, the place the expected average is taken
  // from.
  Send(dlg, &dlg.m_afterView, SM_PICVIEW_NOTIFY, 1, 8 * 65536 + 12);
  uint16_t expected[4];
  SampleDiscAverage(expected, dlg.m_before, 12, 8, 5);
  for (int i = 0; i < 4; i++) EXPECT_EQ(dlg.m_picked[i], expected[i]);
  Tool(dlg, dlg.m_pickBar, kHSBPickId);
  EXPECT_EQ(dlg.m_nViewMode, kViewBefore);
  // In pick mode one click takes the colour, ends the mode and brings the after picture back.
  Send(dlg, &dlg.m_beforeView, SM_PICVIEW_NOTIFY, 1, 0);
  EXPECT_EQ(dlg.m_bPickMode, 0);
  EXPECT_EQ(dlg.m_nViewMode, kViewAfter);
}

// ---------------------------------------------------------------------------------------
// Screenshots: both dialogs over a generated photo at 96 and 192 dpi.

class CurveScreenshotTest : public DpiShots<CurveDlgTest> {
 protected:
  // A dim harbour at dusk: sky, a low sun, water, a quay and a red boat, 1500 x 1000.
  static void MakePhoto(CQWDoc& doc) {
    ImageBGRA8 p8;
    const int32_t w = 1500, h = 1000;
    ASSERT_EQ(p8.Create(w, h), 1);
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) {
        double r, g, b;
        // The horizon waves between rows 508 and 532, so sky and water do not meet in a straight
        // line.
        const double horizon = 520 + 12 * std::sin(x * 0.01);
        if (y < horizon) {
          const double t = y / horizon;
          r = 40 + 150 * t;
          g = 50 + 90 * t;
          b = 90 + 40 * t;
          const double d = std::hypot(x - 980.0, y - 430.0);
          if (d < 40) r = 250, g = 220, b = 170;
          else if (d < 220) {
            // The glow fades with distance from the sun: k is 0.5 at its rim, where d is 40, and 0
            // at 220, so it blends into the sky without an edge.
            const double k = (220 - d) / 180 * 0.5;
            r += (250 - r) * k, g += (190 - g) * k, b += (140 - b) * k;
          }
        } else if (y < 800) {
          const double t = (y - horizon) / (800 - horizon);
          const double ripple = 14 * std::sin(x * 0.05 + y * 0.3);
          r = 60 - 30 * t + ripple;
          g = 70 - 25 * t + ripple;
          b = 95 - 30 * t + ripple;
          // The sun's reflection, centred under it at column 980. Its half width shrinks from 60
          // at the horizon to 20 at the quay.
          if (std::abs(x - 980) < 60 - 40 * t) r += 90, g += 60, b += 30;
        } else {
          const double n = 10 * std::sin(x * 0.3) * std::cos(y * 0.2);
          r = 75 + n, g = 68 + n, b = 60 + n;
        }
        // Painted last, so the boat covers both water and quay. Its half width is about 102 at the
        // top row and reaches the limits of 300 and 560 some 14 rows lower. The position 430, 735
        // clicked by both screenshot tests lies inside it.
        if (x > 300 && x < 560 && y > 700 && y < 770 && y - 700 > (std::abs(x - 430) - 100) * 0.5) r = 170, g = 35, b = 30;
        uint8_t* p = p8.Pixel(x, y);
        // Clamped before the cast, since converting a double outside the range of uint8_t is
        // undefined.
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
  // Both conditions are needed: Apply accepts input once a run has left a result, and the worker
  // must have nothing in hand, or the shot could show a half-finished preview.
  static bool Idle(CFilterDialog& dlg) {
    return dlg.GetControl(kFilterApplyId)->m_acceptsInput.load() == 1 && g_algorithmThread.m_bBusy == 0;
  }
};

TEST_P(CurveScreenshotTest, TheCurvesDialogWithItsHistogram) {
  CQWDoc doc;
  MakePhoto(doc);
  TestCurveDlg dlg;
  dlg.doc = &doc;
  RECT r{};
  ASSERT_EQ(dlg.Create(kCurveTemplate, &r), 1);
  const std::string suffix = "-dpi" + std::to_string(GetParam());
  // Registered before DoModal and carried out while it runs. The inner step waits again, because
  // the edit starts a new run whose result has to be on screen before the shot.
  StepWhen([&] { return Idle(dlg); }, [&] {
    // Brighter shadows and a lifted midtone, sampled on the boat.
    Edit(dlg, {CurvePoint{0, 0, kCurvePointEnd, 1.0, {}}, CurvePoint{2500, 6500, kCurvePointFree, 1.0, {}},
               CurvePoint{14000, 24000, kCurvePointFree, 1.0, {}}, CurvePoint{65535, 65535, kCurvePointEnd, 1.0, {}}});
    Send(dlg, &dlg.m_afterView, SM_PICVIEW_NOTIFY, 1, 735 * 65536 + 430);
    dlg.SetViewMode(kViewSideBySide);
    StepWhen([&] { return Idle(dlg); }, [&] {
      Shoot("curves-dialog" + suffix);
      dlg.OnCommand(2);
    });
  });
  // The shot step ends the dialog with command 2. Getting 2 back shows that the steps were
  // reached.
  EXPECT_EQ(dlg.DoModal(), 2);
}

TEST_P(CurveScreenshotTest, TheHueCurvesDialog) {
  CQWDoc doc;
  MakePhoto(doc);
  TestHSBCurveDlg dlg;
  dlg.doc = &doc;
  RECT r{};
  ASSERT_EQ(dlg.Create(kHSBCurveTemplate, &r), 1);
  const std::string suffix = "-dpi" + std::to_string(GetParam());
  // Waits for the box to have a size instead of for Idle: flat hue curves start no run, so Apply
  // stays disabled and Idle would not become true before the first edit.
  StepWhen([&] { return dlg.m_curveBox.Width() > 0; }, [&] {
    // More saturation in the reds and oranges, less in the blues.
    CHSBCurveBox& box = dlg.m_curveBox;
    // Levels above 32768 add saturation and lower ones take it away. The first and last are both
    // 52000 because they are the same hue, and writing the points directly skips MovePoint, which
    // otherwise keeps them equal.
    const int32_t levels[13] = {52000, 50000, 42000, 34000, 32768, 30000, 24000, 22000, 26000, 32768, 40000, 48000, 52000};
    for (int32_t i = 0; i < 13; i++) box.m_points[(size_t)i].y = levels[i];
    box.BuildCurveLut(1);
    Send(dlg, &box, SM_CURVE_CHANGED);
    Send(dlg, &dlg.m_afterView, SM_PICVIEW_NOTIFY, 1, 735 * 65536 + 430);
    StepWhen([&] { return Idle(dlg); }, [&] {
      Shoot("hsb-curves" + suffix);
      dlg.OnCommand(2);
    });
  });
  EXPECT_EQ(dlg.DoModal(), 2);
}

// Each screenshot test runs once per value, and the value goes into the file name so that the
// second shot does not overwrite the first.
INSTANTIATE_TEST_SUITE_P(Dpi, CurveScreenshotTest, testing::Values(1, 2));

}  // namespace
