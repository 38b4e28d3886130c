// The rotation, barrel, canvas size and image size dialogs: their records and history steps,
// what they do to the document, and their controls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "core/DocGeometry.h"
#include "dialogs/CavasSizeDlg.h"
#include "dialogs/FreeRotateDlg.h"
#include "dialogs/ImageSizeDlg.h"
#include "ui/controls/EditSprite.h"
#include "ui/dialogs/MessageDlg.h"
#include "ui/dialogs/ColorPicker.h"
#include "core/PixelConvert.h"

namespace {

using namespace filtertest;

// Messages the dialogs show through the shell, answered with |answer|.
struct Messages {
  // A null text is recorded as an empty string, so the size of the list still equals the number of
  // messages shown. The text is copied, so a test can compare it after the dialog has moved on.
  static int Show(const char16_t* text, int, int) {
    shown.push_back(text ? text : u"");
    return answer;
  }
  // Shared by the whole test program, not by one fixture object, so SetUp has to empty it before
  // each test. A test that loops over several cases must also clear it between them.
  static inline std::vector<std::u16string> shown;
  // 7 is the answer No, so a question that a test does not expect is declined rather than
  // confirmed.
  static inline int answer = 7;
};

// Reads one value out of a history step's raw parameter bytes. Copying with memcpy avoids
// alignment and aliasing trouble when a double or a 64-bit value is taken from a byte pointer. The
// offset is not checked, so offset + sizeof(T) must lie inside the record.
template <class T>
T FieldAt(const uint8_t* p, int offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

// Adds message capture to the filter fixture, plus helpers for flat documents, selections and
// control states. Texts the dialogs show through the shell's message handler end up in Messages
// and need no window of their own.
class GeometryDialogTest : public FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    Messages::shown.clear();
    Messages::answer = 7;
    // Installed last, when the list is empty and the answer is reset, so nothing from an earlier
    // test can be counted here.
    SetAppShowMessageHandler(&Messages::Show);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the handler goes first, then the base fixture takes
    // down the thread, the hooks and the environment.
    SetAppShowMessageHandler(nullptr);
    FilterFixture::TearDown();
  }
  // A one-layer document of w x h in one flat colour.
  static void FlatDocument(CQWDoc& doc, int32_t w, int32_t h, uint16_t grey = 40000) {
    // A flat grey makes pixel checks simple after a rotation: the default 40000 is well above the
    // 30000 that the crop test asks of picture pixels, while empty area reads 0. It also survives
    // the journal's packed colours unchanged.
    ImageBGRA16 img;
    ASSERT_EQ(img.Create(w, h), 1);
    for (uint32_t i = 0; i < img.pixelCount; i++) {
      uint16_t* p = img.Pixels() + i * 4;
      p[0] = p[1] = p[2] = grey;
      p[3] = 0xFFFF;
    }
    ASSERT_GT(doc.AddLayer(&img, u"Background", -1), 0);
    img.Free();
  }
  static void AddSelections(CQWDoc& doc) {
    // The document must already have a layer, because the selection takes its size from the
    // document. Masks hold one byte per pixel, so the fills are width * height bytes here and 4 *
    // 4 = 16 bytes for the named mask.
    ASSERT_EQ(doc.selection.Create(doc.width, doc.height), 1);
    std::memset(doc.selection.data, 255, (size_t)doc.width * doc.height);
    auto named = std::make_unique<NamedMask>();
    ASSERT_EQ(named->mask.Create(4, 4), 1);
    std::memset(named->mask.data, 255, 16);
    doc.namedMasks.push_back(std::move(named));
  }
  // The control must exist, since the pointer from GetControl is used without a check.
  static bool Enabled(CDialogSprite& dlg, int32_t id) { return dlg.GetControl(id)->m_acceptsInput.load() != 0; }
};

using TestRotate = OnTestDocument<CFreeRotateDlg>;
using TestBarrel = OnTestDocument<CBarrelDistortDlg>;
using TestImageSize = OnTestDocument<CImageSizeDlg>;

// --- rotation and barrel ----------------------------------------------------------------

TEST_F(GeometryDialogTest, AQuarterTurnGivesTheTurnedSizeAndARotateStep) {
  CQWDoc doc;
  MakeDocument(doc, 4000, 3000);
  HistoryJournal journal;
  // The journal is opened and given an "Open" step before the dialog starts, so that there is a
  // state to return to. That is why the tests expect two steps after a successful OK and one after
  // an OK that changed nothing.
  ASSERT_EQ(journal.Open(&doc), 1);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
  TestRotate dlg;
  Open(dlg, &doc, &journal, kFreeRotateTemplate);
  EXPECT_EQ(dlg.m_slider->m_minimum.load(), -1800);
  EXPECT_EQ(dlg.m_slider->m_maximum.load(), 1800);
  EXPECT_EQ(dlg.m_slider->m_scale.load(), 10);
  dlg.m_bAutoCrop = 0;
  dlg.UpdateData(0);
  dlg.m_slider->SetPosition(90, 0);
  dlg.OnOK();
  // OnOK only starts the run on the algorithm thread; the result is set when the end message is
  // pumped here. Checking m_result straight after OnOK would find 0. The longer timeout allows for
  // a picture of 4000 x 3000, or 12 million pixels.
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0; }, 60000));
  EXPECT_EQ(dlg.m_result.load(), 1);
  EXPECT_EQ(doc.width, 3000);
  EXPECT_EQ(doc.height, 4000);
  EXPECT_EQ(doc.layers[0]->pixels.width, 3000);
  ASSERT_EQ(journal.steps.size(), 2u);
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.algorithmId, ALG_ROTATE);
  EXPECT_EQ(step.automatable, 1);
  EXPECT_EQ(step.kind, kHistoryDocument) << "a one-layer rotation is stored as the whole document";
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisRotate")));
  // The 24-byte record as it is checked here: its own size as a 16-bit value at 0, the angle in
  // radians at 8 and the auto-crop flag at 16. These offsets are a stored format, so moving a
  // field breaks steps that are replayed from the record.
  ASSERT_EQ(step.paramSize, 24);
  EXPECT_EQ(FieldAt<uint16_t>(step.Params(), 0), 24);
  // An exact comparison of doubles, which holds only if the dialog uses the same shortened pi and
  // the same order of operations. 90 degrees gives about 1.5707963; a longer pi would already
  // differ in the later digits.
  EXPECT_EQ(FieldAt<double>(step.Params(), 8), 90 * 3.1415926 / 180);
  EXPECT_EQ(FieldAt<int32_t>(step.Params(), 16), 0);
  // Undo brings the old size back.
  ASSERT_EQ(journal.GoTo(0, 1), 1);
  EXPECT_EQ(doc.width, 4000);
  EXPECT_EQ(doc.height, 3000);
}

TEST_F(GeometryDialogTest, AutoCropKeepsTheTurnedBoxAspectWithoutEmptyCorners) {
  const double a = 10 * 3.1415926 / 180;
  // The box around a 400 x 300 picture turned by 10 degrees: about 393.9 + 52.1 = 446.0 wide and
  // 69.5 + 295.4 = 364.9 high, an aspect of about 1.22. The cropped result must keep this aspect,
  // not the 1.33 of the original.
  const double boxW = 400 * std::cos(a) + 300 * std::sin(a), boxH = 400 * std::sin(a) + 300 * std::cos(a);
  for (uint32_t crop : {1u, 0u}) {
    SCOPED_TRACE(crop);
    CQWDoc doc;
    FlatDocument(doc, 400, 300);
    TestRotate dlg;
    Open(dlg, &doc, nullptr, kFreeRotateTemplate);
    dlg.m_bAutoCrop = crop;
    dlg.UpdateData(0);
    dlg.m_slider->SetPosition(10, 0);
    dlg.OnOK();
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0; }));
    const ImageBGRA16& p = doc.layers[0]->pixels;
    ASSERT_EQ(doc.width, p.width);
    const POINT corners[4] = {{0, 0}, {p.width - 1, 0}, {0, p.height - 1}, {p.width - 1, p.height - 1}};
    for (POINT c : corners) {
      const uint16_t* px = p.Pixel(c.x, c.y);
      // Alpha is opaque with and without cropping, so it cannot tell picture from empty area. The
      // checks below look at the green sample instead.
      EXPECT_EQ(px[3], 0xFFFF) << "every pixel opaque";
      if (crop) {
        // The corner pixel itself may be an anti-aliased edge; one pixel in is picture.
        EXPECT_GT(px[1], 0) << "no empty corner at " << c.x << "," << c.y;
        // Moves one pixel diagonally inwards: the corner (0, 0) becomes (1, 1), and (width - 1,
        // height - 1) becomes (width - 2, height - 2).
        const int32_t ix = c.x == 0 ? 1 : c.x - 1, iy = c.y == 0 ? 1 : c.y - 1;
        EXPECT_GT(p.Pixel(ix, iy)[1], 30000) << "picture inside the corner at " << ix << "," << iy;
      } else {
        EXPECT_EQ(px[1], 0) << "an empty corner is black at " << c.x << "," << c.y;
      }
    }
    if (crop) {
      EXPECT_LT(p.width, 400);
      // The size is rounded to whole pixels, so the aspect can only be met within a tolerance. The
      // uncropped box below gets two pixels of play for the same reason.
      EXPECT_NEAR((double)p.width / p.height, boxW / boxH, 0.02);
    } else {
      EXPECT_NEAR(p.width, boxW, 2);
      EXPECT_NEAR(p.height, boxH, 2);
    }
  }
}

TEST_F(GeometryDialogTest, BarrelSliderEndsStoreTheNegatedAmountAsAWholeDocumentStep) {
  // The slider's percentage is divided by 100 and its sign is turned: 25 becomes -0.25. The chosen
  // amounts have exact binary values, so the stored double can be compared without a tolerance.
  const struct {
    double slider, amount;
  } cases[] = {{100, -1.0}, {-100, 1.0}, {25, -0.25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slider);
    CQWDoc doc;
    MakeDocument(doc, 64, 48);
    HistoryJournal journal;
    ASSERT_EQ(journal.Open(&doc), 1);
    ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
    TestBarrel dlg;
    // Barrel correction shares the rotation dialog's template. The range and the caption are
    // checked because the class has to replace what the rotation dialog would show, such as its
    // -1800 to 1800 slider.
    Open(dlg, &doc, &journal, kFreeRotateTemplate);
    EXPECT_EQ(dlg.m_slider->m_minimum.load(), -100);
    EXPECT_EQ(dlg.m_slider->m_maximum.load(), 100);
    EXPECT_EQ(std::u16string(dlg.Caption()), std::u16string(LookupString(u"Correct Barrel Distort")));
    dlg.m_slider->SetPosition(c.slider, 0);
    dlg.OnOK();
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0; }));
    ASSERT_EQ(journal.steps.size(), 2u);
    const HistoryStep& step = journal.steps.back();
    EXPECT_EQ(step.kind, kHistoryDocument);
    EXPECT_EQ(step.algorithmId, ALG_BARREL_DISTORT);
    EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisBarrel")));
    EXPECT_EQ(FieldAt<double>(step.Params(), 8), c.amount);
    EXPECT_EQ(FieldAt<int32_t>(step.Params(), 16), 1) << "auto crop is on by default";
  }
}

TEST_F(GeometryDialogTest, OkAtZeroKeepsTheSelectionAnyOtherOkDropsBothKinds) {
  for (double value : {0.0, 5.0}) {
    SCOPED_TRACE(value);
    CQWDoc doc;
    MakeDocument(doc, 80, 60);
    AddSelections(doc);
    HistoryJournal journal;
    ASSERT_EQ(journal.Open(&doc), 1);
    ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
    TestRotate dlg;
    Open(dlg, &doc, &journal, kFreeRotateTemplate);
    dlg.m_slider->SetPosition(value, 1);  // a preview runs first
    // Waits for the preview to finish and its messages to arrive, so the OK that follows meets an
    // idle thread. At 0 this also shows that a finished preview does not by itself make OK change
    // the document.
    Settle();
    dlg.OnOK();
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0; }));
    if (value == 0) {
      // OK with nothing to do ends with 2, the same result as Cancel, and leaves the journal at
      // its opening step.
      EXPECT_EQ(dlg.m_result.load(), 2);
      EXPECT_EQ(journal.steps.size(), 1u);
      EXPECT_FALSE(doc.selection.IsEmpty());
      EXPECT_EQ(doc.namedMasks.size(), 1u);
      EXPECT_EQ(doc.width, 80);
    } else {
      EXPECT_EQ(dlg.m_result.load(), 1);
      EXPECT_EQ(journal.steps.size(), 2u);
      EXPECT_TRUE(doc.selection.IsEmpty());
      EXPECT_TRUE(doc.namedMasks.empty());
      EXPECT_NE(doc.width, 80) << "turned and cropped";
    }
  }
}

TEST_F(GeometryDialogTest, APreviewTurnsTheWorkingCopyAndLeavesTheLayerAlone) {
  CQWDoc doc;
  MakeDocument(doc, 120, 80);
  ImageBGRA16 opening;
  // A separate copy taken before the dialog opens, because the layer itself is what must be shown
  // not to change. It is compared once while the preview is up and again after Cancel.
  ASSERT_EQ(opening.CopyFrom(&doc.layers[0]->pixels), 1);
  TestRotate dlg;
  Open(dlg, &doc, nullptr, kFreeRotateTemplate);
  dlg.m_slider->SetPosition(-180, 1);
  Settle();
  EXPECT_EQ(dlg.m_work.width, 120) << "a half turn keeps the box";
  EXPECT_EQ(dlg.m_display.width, 120);
  // A half turn keeps the size at 120 x 80, so only the pixels can show that something happened.
  // The pattern of MakeDocument varies from pixel to pixel and so looks different upside down.
  EXPECT_FALSE(SamePixels(dlg.m_work, opening)) << "turned";
  dlg.m_slider->SetPosition(30, 1);
  Settle();
  // At 30 degrees the box is about 120 * 0.866 + 80 * 0.5 = 144 wide. A crop that removed the
  // empty corners would make the picture narrower than 120 instead.
  EXPECT_GT(dlg.m_work.width, 120) << "the preview is never cropped";
  EXPECT_EQ(dlg.m_display.width, dlg.m_work.width);
  EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, opening));
  dlg.OnCancel();
  EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, opening));
  opening.Free();
}

// A final run whose algorithm fails: the layer keeps its picture and OK works again.
class FailingAlgorithm : public CAlgorithm {
 public:
  // A return of 0 reports failure to the algorithm thread. The destination picture is left
  // untouched.
  int Run() override { return 0; }
};
class FailingRotate : public TestRotate {
 protected:
  // The base call still runs, so the dialog prepares everything as usual and only the algorithm is
  // exchanged. The condition reads as (crop || failAll): with failAll at 0 just the cropping runs
  // fail and previews work; otherwise every run fails. The returned algorithm is a member, so the
  // dialog must outlive the run.
  CAlgorithm* PrepareRun(int32_t crop) override {
    CAlgorithm* a = CFreeRotateDlg::PrepareRun(crop);
    return crop || failAll ? &failing : a;
  }

 public:
  FailingAlgorithm failing;
  int failAll = 0;
};

TEST_F(GeometryDialogTest, AFailedFinalRunLeavesTheLayerAndEnablesOkAgain) {
  CQWDoc doc;
  MakeDocument(doc, 64, 48);
  ImageBGRA16 opening;
  ASSERT_EQ(opening.CopyFrom(&doc.layers[0]->pixels), 1);
  FailingRotate dlg;
  dlg.failAll = 1;
  Open(dlg, &doc, nullptr, kFreeRotateTemplate);
  dlg.m_slider->SetPosition(12, 0);
  dlg.OnOK();
  // After a failure m_result stays 0, so waiting for it as the other tests do would run into the
  // timeout. The error message is the sign that the run's end has been handled.
  ASSERT_TRUE(PumpUntil([&] { return !Messages::shown.empty(); }));
  EXPECT_EQ(Messages::shown[0], std::u16string(LookupString(u"algorithmerror")));
  EXPECT_EQ(dlg.m_result.load(), 0);
  EXPECT_TRUE(Enabled(dlg, 1));
  EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, opening));
  EXPECT_EQ(doc.width, 64);
  dlg.OnCancel();
  opening.Free();
}

TEST_F(GeometryDialogTest, GuidesFollowTheDragButStopAtThePicturesEdge) {
  CQWDoc doc;
  MakeDocument(doc, 300, 200);
  TestRotate dlg;
  Open(dlg, &doc, nullptr, kFreeRotateTemplate);
  const RECT p = dlg.m_rcPicture;
  ASSERT_GT(p.right - p.left, 100);
  // Vertical guide: grab it within 4 px, drag far right and far left.
  const int32_t midY = (p.top + p.bottom) / 2 + 20;
  // The grab point must be more than 4 px from the horizontal guide. Within that reach the
  // horizontal guide would win and the next check would see 2 instead of 1.
  ASSERT_GT(std::abs(midY - dlg.m_nGuideY), 4);
  dlg.OnLButtonDown(POINT{dlg.m_nGuideX + 3, midY}, platform::MK_LBUTTON);
  EXPECT_EQ(dlg.m_nDragGuide, 1);
  dlg.OnMouseMove(POINT{p.right + 500, midY}, platform::MK_LBUTTON);
  // The picture rectangle excludes its right and bottom edges, so the last position for a guide is
  // right - 1, while on the left it is the edge itself.
  EXPECT_EQ(dlg.m_nGuideX, p.right - 1);
  dlg.OnMouseMove(POINT{p.left - 500, midY}, platform::MK_LBUTTON);
  EXPECT_EQ(dlg.m_nGuideX, p.left);
  dlg.OnMouseMove(POINT{p.left + 40, midY}, platform::MK_LBUTTON);
  // The guide goes to the pointer's own position: it was grabbed 3 px to its right, yet that
  // distance is not kept during the drag.
  EXPECT_EQ(dlg.m_nGuideX, p.left + 40);
  dlg.OnLButtonUp(POINT{p.left + 40, midY}, 0);
  EXPECT_EQ(dlg.m_nDragGuide, 0);
  // Horizontal guide wins where both are within reach.
  dlg.OnLButtonDown(POINT{dlg.m_nGuideX + 2, dlg.m_nGuideY - 2}, platform::MK_LBUTTON);
  EXPECT_EQ(dlg.m_nDragGuide, 2);
  dlg.OnMouseMove(POINT{dlg.m_nGuideX, p.bottom + 300}, platform::MK_LBUTTON);
  EXPECT_EQ(dlg.m_nGuideY, p.bottom - 1);
  // Losing the mouse capture ends a drag just as releasing the button does; otherwise later mouse
  // moves would still pull the guide.
  dlg.OnCaptureLost();
  EXPECT_EQ(dlg.m_nDragGuide, 0);
  dlg.OnCancel();
}

// --- canvas size ------------------------------------------------------------------------

class CavasSizeTest : public GeometryDialogTest {
 protected:
  // This dialog is given its document through SetDocument, not through the overrides of
  // OnTestDocument, so the fixture's Open does not fit it. The document must be set before
  // OnInitDialog, which fills the edits with its size.
  void OpenCavas(CCavasSizeDlg& dlg, CQWDoc* doc, HistoryJournal* journal) {
    RECT r{};
    ASSERT_EQ(dlg.Create(kCavasSizeTemplate, &r), 1);
    dlg.SetDocument(doc, journal);
    ASSERT_EQ(dlg.OnInitDialog(), 1);
  }
  // Gives null when the control is missing or is not an edit.
  static CEditSprite* Edit(CDialogSprite& dlg, int32_t id) { return dynamic_cast<CEditSprite*>(dlg.GetControl(id)); }
  static std::u16string Text(CEditSprite* e) { return e->GetText(); }
};

TEST_F(CavasSizeTest, TheEditsTakeSevenDigitsAndNothingElse) {
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  CCavasSizeDlg dlg;
  OpenCavas(dlg, &doc, nullptr);
  CEditSprite* w = Edit(dlg, kCavasWidthId);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Text(w), u"40");
  EXPECT_EQ(Text(Edit(dlg, kCavasHeightId)), u"30");
  w->SetText(u"");
  // The characters go through OnChar like real keystrokes. The letter, the hyphen and the space
  // are dropped, 1 to 7 are taken, and 8 and 9 come after the limit of seven.
  for (char16_t c : std::u16string(u"12a-34567 89")) w->OnChar(c, 1, 0);
  EXPECT_EQ(Text(w), u"1234567") << "letters refused, and no eighth digit";
}

TEST_F(CavasSizeTest, ASmallerSizeIsRefusedTheSameSizeIsRecorded) {
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  ImageBGRA16 opening;
  ASSERT_EQ(opening.CopyFrom(&doc.layers[0]->pixels), 1);
  HistoryJournal journal;
  ASSERT_EQ(journal.Open(&doc), 1);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
  CCavasSizeDlg dlg;
  OpenCavas(dlg, &doc, &journal);
  std::u16string refused;
  // DoModal blocks, so the whole conversation is queued beforehand. The first step enters 39,
  // below the document's 40, and clicks OK; the nested step runs inside the message box's own loop
  // and closes it; the innermost one is back in the dialog and enters the accepted size, which
  // ends DoModal.
  Step([&] {
    Edit(dlg, kCavasWidthId)->SetText(u"39");
    SendClick(CentreOf(dlg.GetControl(1)));
    Step([&] {
      auto* box = TopPopupAs<CSMessageDlg>();
      ASSERT_NE(box, nullptr);
      // Kept in a variable of the test because the box is gone by the time the text is checked.
      refused = box->m_text;
      SendClick(CentreOf(box->GetControl(kAnswerOk)));
      Step([&] {
        EXPECT_EQ(dlg.m_result.load(), 0) << "still open";
        EXPECT_EQ(journal.steps.size(), 1u);
        Edit(dlg, kCavasWidthId)->SetText(u"40");
        SendClick(CentreOf(dlg.GetControl(1)));
      });
    });
  });
  ASSERT_EQ(dlg.DoModal(), 1);
  EXPECT_NE(refused.find(u"39"), std::u16string::npos) << "the range message names the value";
  // Even an unchanged size adds a step. It stores the whole document and is not automatable, so
  // unlike a rotation it carries no algorithm id.
  ASSERT_EQ(journal.steps.size(), 2u);
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.kind, kHistoryDocument);
  EXPECT_EQ(step.automatable, 0);
  EXPECT_EQ(step.algorithmId, 0);
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisCavasSize")));
  EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, opening));
  opening.Free();
}

TEST_F(CavasSizeTest, TheAnchorPlacesThePictureAndTheFillTakesTheRest) {
  // The last two numbers are where the old top-left pixel lands. A centred side gets half of the
  // growth, rounded down: anchor 2 goes from 40 to 61 wide, and 21 / 2 gives 10. A side anchored
  // at the far edge gets it whole: anchor 8 goes from 30 to 41 high, which gives 11.
  const struct {
    int32_t anchor, W, H, x, y;
  } cases[] = {
      {0, 141, 30, 50, 0},  // 101 more: 50 left, 51 right
      {7, 60, 50, 20, 20},  // bottom-right: the new area left and above
      {1, 45, 37, 0, 0},    {2, 61, 30, 10, 0}, {5, 40, 44, 0, 14}, {8, 50, 41, 5, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.anchor);
    CQWDoc doc;
    MakeDocument(doc, 40, 30);
    ImageBGRA16 opening;
    ASSERT_EQ(opening.CopyFrom(&doc.layers[0]->pixels), 1);
    CCavasSizeDlg dlg;
    OpenCavas(dlg, &doc, nullptr);
    dlg.m_nAnchor = c.anchor;
    Edit(dlg, kCavasWidthId)->SetText(platform::FormatText(u"%d", c.W).c_str());
    Edit(dlg, kCavasHeightId)->SetText(platform::FormatText(u"%d", c.H).c_str());
    dlg.OnOK();
    // No pumping is needed here: the canvas change is finished when OnOK returns.
    ASSERT_EQ(dlg.m_result.load(), 1);
    const ImageBGRA16& p = doc.layers[0]->pixels;
    ASSERT_EQ(p.width, c.W);
    ASSERT_EQ(p.height, c.H);
    // Eight bytes are one pixel of four 16-bit samples. Comparing the first and the last pixel of
    // the 40 x 30 picture shows that it was moved without being scaled.
    EXPECT_EQ(std::memcmp(p.Pixel(c.x, c.y), opening.Pixel(0, 0), 8), 0);
    EXPECT_EQ(std::memcmp(p.Pixel(c.x + 39, c.y + 29), opening.Pixel(39, 29), 8), 0);
    // Every pixel outside the old picture is the opaque black fill.
    for (int32_t y = 0; y < c.H; y++)
      for (int32_t x = 0; x < c.W; x++) {
        if (x >= c.x && x < c.x + 40 && y >= c.y && y < c.y + 30) continue;
        const uint16_t* q = p.Pixel(x, y);
        ASSERT_TRUE(q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0xFFFF) << x << "," << y;
      }
    opening.Free();
  }
}

TEST_F(CavasSizeTest, UndoTakesTheGrownCanvasBack) {
  CQWDoc doc;
  FlatDocument(doc, 40, 30);  // flat: the journal's packed colours keep it exactly
  ImageBGRA16 opening;
  ASSERT_EQ(opening.CopyFrom(&doc.layers[0]->pixels), 1);
  HistoryJournal journal;
  ASSERT_EQ(journal.Open(&doc), 1);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
  CCavasSizeDlg dlg;
  OpenCavas(dlg, &doc, &journal);
  Edit(dlg, kCavasWidthId)->SetText(u"50");
  dlg.OnOK();
  ASSERT_EQ(dlg.m_result.load(), 1);
  ASSERT_EQ(doc.width, 50);
  // Undo and redo are moves relative to the current step: from 1 to 0 here, and back to 1 below.
  ASSERT_EQ(journal.GoTo(journal.currentStep - 1, 1), 1);
  EXPECT_EQ(doc.width, 40);
  EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, opening));
  ASSERT_EQ(journal.GoTo(journal.currentStep + 1, 1), 1);
  EXPECT_EQ(doc.width, 50);
  opening.Free();
}

TEST_F(CavasSizeTest, EachAnchorShowsArrowsPointingWhereTheCanvasGrows) {
  // Reading-order cell ids and the directions the table gives each anchor.
  const int32_t order[9] = {1, 2, 3, 4, 0, 6, 5, 8, 7};
  // Pairs of a neighbour's cell id and the arrow it must show. With anchor 7 at the bottom right,
  // cell 6 above it points up and cell 8 beside it points left, since the canvas can only grow
  // that way. Cells that are not listed, the anchor included, show the marker.
  const struct {
    int32_t anchor;
    std::vector<std::pair<int32_t, int>> arrows;
  } cases[] = {
      {0, {{4, kArrowLeft}, {2, kArrowUp}, {6, kArrowRight}, {8, kArrowDown}}},
      {1, {{2, kArrowRight}, {4, kArrowDown}}},
      {2, {{1, kArrowLeft}, {3, kArrowRight}, {0, kArrowDown}}},
      {3, {{2, kArrowLeft}, {6, kArrowDown}}},
      {4, {{1, kArrowUp}, {0, kArrowRight}, {5, kArrowDown}}},
      {5, {{4, kArrowUp}, {8, kArrowRight}}},
      {6, {{3, kArrowUp}, {0, kArrowLeft}, {7, kArrowDown}}},
      {7, {{6, kArrowUp}, {8, kArrowLeft}}},
      {8, {{0, kArrowUp}, {5, kArrowLeft}, {7, kArrowRight}}},
  };
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  CCavasSizeDlg dlg;
  OpenCavas(dlg, &doc, nullptr);
  // A null bitmap counts as different, so a missing arrow picture fails the expectation instead of
  // being read.
  auto same = [](const ImageBGRA8& a, const ImageBGRA8* b) {
    return b && a.width == b->width && a.height == b->height && std::memcmp(a.data, b->data, a.byteSize) == 0;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.anchor);
    // Through the panel's own click message, twice: a second click on the anchor changes nothing.
    for (int twice = 0; twice < 2; twice++) {
      // The message is posted rather than handled at once, so the anchor and the icons change only
      // after the Pump that follows.
      PostSpriteMessage(&dlg, SM_PANEL_ITEM_CLICKED, (uint64_t)c.anchor, 0, &dlg.m_anchorPanel);
      Pump();
      EXPECT_EQ(dlg.m_nAnchor, c.anchor);
      for (int i = 0; i < 9; i++) {
        const int32_t id = order[i];
        PanelItem* item = dlg.m_anchorPanel.FindItem(id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->checked.load(), id == c.anchor ? 1 : 0) << "cell " << id;
        int cell = kArrowMarker;
        for (const auto& a : c.arrows)
          if (a.first == id) cell = a.second;
        EXPECT_TRUE(same(item->icon, dlg.m_arrows.Get(cell))) << "cell " << id << " should show " << cell;
      }
    }
  }
}

TEST_F(CavasSizeTest, TheFillStartsOpaqueBlackAndACancelledPickerKeepsIt) {
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  CCavasSizeDlg dlg;
  RECT r{};
  ASSERT_EQ(dlg.Create(kCavasSizeTemplate, &r), 1);
  dlg.SetDocument(&doc, nullptr);
  Step([&] {
    // The colour packs four 16-bit samples with blue lowest and alpha highest, so 0xFFFF shifted
    // by 48 is opaque black. The value set next reads blue 0x4000, green 0x8000, red 0, alpha
    // 0xFFFF, the same order as in c16 below.
    EXPECT_EQ(dlg.m_fillColor, 0xFFFFull << 48);
    dlg.m_fillColor = 0xFFFF000080004000ull;
    PostSpriteMessage(&dlg, SM_PANEL_ITEM_CLICKED, kCavasColorItemId, 0, &dlg.m_colorPanel);
    // The picker opens some messages after the click, so Escape has to wait until it is on top.
    // Cancel in turn waits until the picker is gone, because a click made earlier would not reach
    // the dialog beneath it.
    StepWhen([&] { return TopPopupAs<CColorPickerDlg>() != nullptr; },
             [&] {
               SendKey(platform::VK_ESCAPE);
               StepWhen([&] { return TopPopupAs<CColorPickerDlg>() == nullptr; },
                        [&] { SendClick(CentreOf(dlg.GetControl(2))); });
             });
  });
  EXPECT_EQ(dlg.DoModal(), 2);
  EXPECT_EQ(dlg.m_fillColor, 0xFFFF000080004000ull);
  // The swatch shows the colour inside its frame.
  const ImageBGRA8* swatch = dlg.m_arrows.Get(kArrowSwatch);
  ASSERT_NE(swatch, nullptr);
  uint16_t c16[4] = {0x4000, 0x8000, 0, 0xFFFF};
  uint8_t c8[4];
  // The expected colour comes from the program's own conversion, so the check does not depend on
  // how 16 bits are rounded to 8. Only blue, green and red are compared.
  ConvertBGRA16PixelsToBGRA8(c16, c8, 1);
  EXPECT_EQ(std::memcmp(swatch->Pixel(15, 15), c8, 3), 0);
  EXPECT_EQ(swatch->Pixel(15, 0)[1], 230);
}

// --- image size ---------------------------------------------------------------------------

class ImageSizeTest : public GeometryDialogTest {
 protected:
  static CEditSprite* Edit(CDialogSprite& dlg, int32_t id) { return dynamic_cast<CEditSprite*>(dlg.GetControl(id)); }
  // Types |text| into an empty edit as the user would.
  void Type(CEditSprite* e, const char16_t* text) {
    e->SetText(u"");
    // Typing sends a change for each character, so the dialog also sees the partial numbers:
    // "1000" passes through 1, 10 and 100. The Pump delivers these changes before the test looks
    // at the other edit.
    for (const char16_t* p = text; *p; p++) e->OnChar(*p, 1, 0);
    Pump();
  }
};

TEST_F(ImageSizeTest, KeepingTheProportionFollowsTheOtherEditFromElevenUp) {
  CQWDoc doc;
  FlatDocument(doc, 4000, 3000);
  TestImageSize dlg;
  Open(dlg, &doc, nullptr, kImageSizeTemplate);
  CEditSprite* w = Edit(dlg, kImageSizeWidthId);
  CEditSprite* h = Edit(dlg, kImageSizeHeightId);
  EXPECT_EQ(std::u16string(w->GetText()), u"4000");
  Type(w, u"1000");
  // 1000 * 3000 / 4000 = 750. On the way 1 and 10 are ignored as too small, and the last character
  // decides the result.
  EXPECT_EQ(std::u16string(h->GetText()), u"750");
  EXPECT_EQ(dlg.m_nHeight, 750);
  Type(w, u"10");
  EXPECT_EQ(std::u16string(h->GetText()), u"750") << "10 changes nothing";
  Type(h, u"600");
  EXPECT_EQ(std::u16string(w->GetText()), u"800");
  // Without the proportion the edits are independent.
  dlg.m_bKeepProportion = 0;
  Type(w, u"1234");
  // With the proportion kept, 1234 would have given about 925; the 600 typed before stays.
  EXPECT_EQ(std::u16string(h->GetText()), u"600");
}

TEST_F(ImageSizeTest, DoubleSizeShowsTwiceTheDocumentAndNarrowsTheDialog) {
  CQWDoc doc;
  FlatDocument(doc, 300, 200);
  TestImageSize dlg;
  Open(dlg, &doc, nullptr, kImageSizeTemplate);
  const int32_t full = dlg.Width();
  // Read while the dialog still has its full width, because this control's left edge is the width
  // that the narrow form must take.
  const int32_t separator = dlg.GetControl(kImageSizeSeparatorId)->Bounds().left;
  dlg.SelectMethod(IMAGE_SIZE_ADVANCED2);
  EXPECT_EQ(std::u16string(Edit(dlg, kImageSizeWidthId)->GetText()), u"600");
  EXPECT_EQ(std::u16string(Edit(dlg, kImageSizeHeightId)->GetText()), u"400");
  EXPECT_FALSE(Enabled(dlg, kImageSizeWidthId));
  EXPECT_FALSE(Enabled(dlg, kImageSizeHeightId));
  EXPECT_EQ(dlg.Width(), separator);
  dlg.SelectMethod(IMAGE_SIZE_BICUBIC);
  EXPECT_EQ(dlg.Width(), separator) << "already narrow";
  EXPECT_TRUE(Enabled(dlg, kImageSizeWidthId));
  dlg.SelectMethod(IMAGE_SIZE_ADVANCED);
  EXPECT_EQ(dlg.Width(), full);
  EXPECT_TRUE(Enabled(dlg, kImageSizeHeightId));
  dlg.OnCancel();
}

TEST_F(ImageSizeTest, MoreThanThirtyMegapixelsAsksFirst) {
  // The limit itself is allowed: 6000 * 5000 is exactly 30,000,000 pixels and runs at once, while
  // one more row makes 30,006,000 and asks.
  const struct {
    int32_t w, h;
    bool asks;
  } cases[] = {{6000, 5001, true}, {6000, 5000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.h);
    Messages::shown.clear();
    Messages::answer = 7;  // No: the dialog stays open, nothing runs
    CQWDoc doc;
    FlatDocument(doc, 60, 50);
    TestImageSize dlg;
    Open(dlg, &doc, nullptr, kImageSizeTemplate);
    // Switched off before the edits are filled. Otherwise setting one edit would recompute the
    // other, and 6000 x 5001 does not have the 60 x 50 document's proportion.
    dlg.m_bKeepProportion = 0;
    dlg.UpdateData(0);
    Edit(dlg, kImageSizeWidthId)->SetText(platform::FormatText(u"%d", c.w).c_str());
    Edit(dlg, kImageSizeHeightId)->SetText(platform::FormatText(u"%d", c.h).c_str());
    // A nearest-neighbour run keeps the 30-megapixel case quick.
    dlg.SelectMethod(IMAGE_SIZE_NEAREST);
    dlg.OnOK();
    if (c.asks) {
      ASSERT_EQ(Messages::shown.size(), 1u);
      EXPECT_EQ(Messages::shown[0], std::u16string(LookupString(u"toolarge")));
      // Gives a run that was started in spite of the No time to finish and report, so that the
      // width check would notice it.
      Settle();
      EXPECT_EQ(doc.width, 60) << "No keeps the dialog open without a run";
      EXPECT_TRUE(Enabled(dlg, 1));
    } else {
      ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0; }, 60000));
      EXPECT_TRUE(Messages::shown.empty());
      EXPECT_EQ(doc.width, 6000);
      EXPECT_EQ(doc.height, 5000);
    }
    dlg.OnCancel();
  }
}

TEST_F(ImageSizeTest, OkResizesEveryLayerAndRecordsTheReplayableRecord) {
  CQWDoc doc;
  MakeDocument(doc, 64, 48);
  HistoryJournal journal;
  ASSERT_EQ(journal.Open(&doc), 1);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
  TestImageSize dlg;
  Open(dlg, &doc, &journal, kImageSizeTemplate);
  EXPECT_EQ(dlg.m_nDetails, 75u);
  EXPECT_EQ(dlg.m_nSharpen, 35u);
  Type(Edit(dlg, kImageSizeWidthId), u"32");
  EXPECT_EQ(std::u16string(Edit(dlg, kImageSizeHeightId)->GetText()), u"24");
  dlg.SelectMethod(IMAGE_SIZE_BICUBIC);
  dlg.OnOK();
  // This cannot race with the run: even if the resize is already done, its end message waits in
  // the queue until the test pumps.
  EXPECT_FALSE(Enabled(dlg, 1)) << "OK waits for the run";
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0; }));
  EXPECT_EQ(dlg.m_result.load(), 1);
  EXPECT_EQ(doc.width, 32);
  EXPECT_EQ(doc.layers[0]->pixels.height, 24);
  ASSERT_EQ(journal.steps.size(), 2u);
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.kind, kHistoryDocument);
  EXPECT_EQ(step.automatable, 1);
  EXPECT_EQ(step.algorithmId, ALG_IMAGE_SIZE);
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisIS")));
  // The 48-byte record holds its size at 0, the new width and height at 4 and 8, the method at 12,
  // a pointer field at 16, and the details and sharpen values at 28 and 32. The last two are
  // stored even though bicubic was chosen.
  ASSERT_EQ(step.paramSize, 48);
  const uint8_t* p = step.Params();
  EXPECT_EQ(FieldAt<uint16_t>(p, 0), 48);
  EXPECT_EQ(FieldAt<int32_t>(p, 4), 32);
  EXPECT_EQ(FieldAt<int32_t>(p, 8), 24);
  EXPECT_EQ(FieldAt<int32_t>(p, 12), IMAGE_SIZE_BICUBIC);
  // An address means nothing when the step is replayed later, so the field has to be cleared
  // before the record goes into the journal.
  EXPECT_EQ(FieldAt<uint64_t>(p, 16), 0u) << "no pointer is stored";
  EXPECT_EQ(FieldAt<int32_t>(p, 24), 1);
  EXPECT_EQ(FieldAt<int32_t>(p, 28), 75);
  EXPECT_EQ(FieldAt<int32_t>(p, 32), 35);
  for (int o = 36; o < 48; o += 4) EXPECT_EQ(FieldAt<int32_t>(p, o), 0) << o;
}

TEST_F(ImageSizeTest, ACancelAfterTheResizeFinishedStillRecordsIt) {
  CQWDoc doc;
  FlatDocument(doc, 64, 48);
  HistoryJournal journal;
  ASSERT_EQ(journal.Open(&doc), 1);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
  TestImageSize dlg;
  Open(dlg, &doc, &journal, kImageSizeTemplate);
  Type(Edit(dlg, kImageSizeWidthId), u"128");
  dlg.SelectMethod(IMAGE_SIZE_NEAREST);
  dlg.OnOK();
  // The run ends before Cancel is pressed; its end message is not taken yet.
  g_algorithmThread.WaitWhileBusy();
  // The document has already been resized, but the dialog has not pumped the message that says so.
  // Cancel must notice the finished run itself and add the step; otherwise the document would be
  // 128 wide with no step to undo it.
  dlg.OnCancel();
  // The dialog still reports a cancel although it recorded a step, so a result of 2 does not prove
  // that the document is unchanged.
  EXPECT_EQ(dlg.m_result.load(), 2);
  ASSERT_EQ(doc.width, 128);
  ASSERT_EQ(journal.steps.size(), 2u) << "the document changed, so undo must know it";
  EXPECT_EQ(journal.steps.back().algorithmId, ALG_IMAGE_SIZE);
  ASSERT_EQ(journal.GoTo(0, 1), 1);
  EXPECT_EQ(doc.width, 64);
}

TEST_F(ImageSizeTest, DoubleSizeFailsWithUnexpectUntilTheNetworkEnlargerIsThere) {
  // The failure is expected only while no enlarger is registered, so the test is skipped when one
  // is.
  if (GetNetworkEnlarger()) GTEST_SKIP() << "a network enlarger is installed";
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  TestImageSize dlg;
  Open(dlg, &doc, nullptr, kImageSizeTemplate);
  dlg.SelectMethod(IMAGE_SIZE_ADVANCED2);
  dlg.OnOK();
  // As with a failed rotation, the dialog stays open with a result of 0, and the message is what
  // marks the end of the run.
  ASSERT_TRUE(PumpUntil([&] { return !Messages::shown.empty(); }));
  EXPECT_EQ(Messages::shown[0], std::u16string(LookupString(u"unexpect")));
  EXPECT_EQ(dlg.m_result.load(), 0);
  EXPECT_EQ(doc.width, 40);
  EXPECT_EQ(doc.layers[0]->pixels.width, 40);
  dlg.OnCancel();
}

}  // namespace
