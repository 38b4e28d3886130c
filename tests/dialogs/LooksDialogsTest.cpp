// The vivid-colour comparison and the visual variations: thumbnails, the chain of variant runs,
// the views kept in step, what OK and Cancel leave in the layer and the history, and the
// variations' field, clicks, animations, zoom and reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FilterTestSupport.h"
#include "dialogs/ColorEnhanceDlg.h"
#include "dialogs/CompareDlg.h"
#include "dialogs/VisualDlg.h"

namespace {

using namespace filtertest;

// Opens the comparison and variation dialogs on generated documents, feeds them input by calling
// their handlers directly, and reads their state back. Algorithm jobs run beside the test, so a
// change is followed by Pump, Settle or PumpUntil before its result is checked. The variation
// tests draw frames by hand with Frame, because drawing is what fills the thumbnail caches and
// moves an animation on. Message texts go to a static list through a handler that LooksTest
// installs for each test. The tests with a journal push one opening step first, so a recorded
// change shows up as the second step.
struct Shown {
  static int Show(const char16_t* text, int, int) {
    // A null text is kept as an empty string, because a string built from a null pointer is
    // undefined.
    texts.push_back(text ? text : u"");
    return 1;
  }
  // Static because the handler is a plain function pointer without a context. The list outlives a
  // single test, so SetUp has to clear it.
  static inline std::vector<std::u16string> texts;
};

class LooksTest : public FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    Shown::texts.clear();
    // Installed after the base set-up and taken out again before the base tear-down, so the list
    // holds the messages of the test body.
    SetAppShowMessageHandler(&Shown::Show);
  }
  void TearDown() override {
    SetAppShowMessageHandler(nullptr);
    FilterFixture::TearDown();
  }
  // Puts a hand-made notification together. The sender matters as much as the id: the dialog tells
  // its four views, and its panel, apart by it.
  static SpriteMessage From(CSprite* sender, CSprite* target, int32_t id, uint64_t w, int64_t l = 0) {
    return SpriteMessage{sender, target, id, 0, w, l};
  }
  // Sample 1 of each four-sample BGRA pixel is green. The picture must have pixels: a count of
  // zero would make the quotient NaN.
  static double MeanGreen(const ImageBGRA16& img) {
    double s = 0;
    for (uint32_t i = 0; i < img.pixelCount; i++) s += img.Pixels()[i * 4 + 1];
    return s / img.pixelCount;
  }
};

// The chain with a recording algorithm: every started job's id and amount; job 5 fails when
// |failFinal| is set.
class RecordingCompare : public OnTestDocument<CCompareDlg> {
 public:
  // Stands in for the real variants. Jobs 1 to 3 read thumbnail 0 and write thumbnail n, while the
  // final job reads the layer's full picture and writes the result image. The start is noted
  // before the job runs, so a run that is later abandoned is in the list too.
  void ComputeVariant(int32_t n) override {
    starts.push_back({n, Amount()});
    // An amount of -999 makes AddAlgorithm report failure. It is limited to the final job, so the
    // three thumbnails still succeed.
    params.value = n == kCompareFinalJob && failFinal ? -999 : Amount();
    if (n == kCompareFinalJob) {
      // Thumbnail 0 is the untouched picture, so there is nothing to render and the dialog ends by
      // the Cancel path.
      if (m_nSelected == 0) return CAlgorithmDialog::OnCancel();
      (void)StartJob(&algorithm, m_pLayerPicture, &m_resultImage, &params, n);
      return;
    }
    (void)StartJob(&algorithm, &m_thumbs[0], &m_thumbs[n], &params, n);
  }
  // Counts and does not close the dialog, so m_result stays 0 after a successful render and the
  // test has to end the dialog itself. Writing the layer does not depend on this method.
  void FinishVariant() override { finished++; }
  AddAlgorithm algorithm;
  AddParams params;
  // Pairs of job number and amount, in the order the jobs were started.
  std::vector<std::pair<int32_t, int32_t>> starts;
  int failFinal = 0;
  int finished = 0;
};

using TestEnhance = OnTestDocument<CColorEnhanceDlg>;
using TestVisual = OnTestDocument<CVisualDlg>;

// --- the comparison ------------------------------------------------------------------------

TEST_F(LooksTest, ThumbnailsKeepTheAspectWithinTheLongSide) {
  // The long side is brought to 1280 and the short side follows: 4000 x 3000 scales by 0.32, which
  // gives 1280 x 960. A picture whose long side is already 1280 keeps its size.
  const struct {
    int32_t w, h, tw, th;
  } cases[] = {{4000, 3000, 1280, 960}, {3000, 4000, 960, 1280}, {2000, 2000, 1280, 1280}, {1280, 900, 1280, 900}};
  for (const auto& c : cases) {
    const CompareSize s = CompareThumbnailSize(c.w, c.h);
    EXPECT_EQ(s.cx, c.tw) << c.w << " x " << c.h;
    EXPECT_EQ(s.cy, c.th) << c.w << " x " << c.h;
  }
  // The dialog makes all four from the layer at that size.
  CQWDoc doc;
  MakeDocument(doc, 3000, 4000);
  TestEnhance dlg;
  Open(dlg, &doc, nullptr, kCompareTemplate);
  for (const ImageBGRA16& t : dlg.m_thumbs) {
    EXPECT_EQ(t.width, 960);
    EXPECT_EQ(t.height, 1280);
  }
  EXPECT_TRUE(dlg.m_views[3].HasPicture());
  Settle();
  dlg.OnCancel();
}

TEST_F(LooksTest, AmountZeroLeavesEveryVariantAsTheOriginal) {
  CQWDoc doc;
  MakeDocument(doc, 64, 48);
  TestEnhance dlg;
  Open(dlg, &doc, nullptr, kCompareTemplate);
  Settle();
  // Shows that the first run did change something. Without it the equal pictures below could also
  // come from a chain that did not run.
  EXPECT_FALSE(SamePixels(dlg.m_thumbs[0], dlg.m_thumbs[1])) << "amount 50 changes the first variant";
  dlg.m_amount.SetPosition(0, 1);
  Pump();
  Settle();
  for (int n = 1; n < kCompareVariants; n++) EXPECT_TRUE(SamePixels(dlg.m_thumbs[0], dlg.m_thumbs[n])) << n;
  // Only the first variant was seen to differ at 50, so the zero is also looked up in the three
  // parameter records.
  EXPECT_EQ(dlg.m_filmParams.saturation, 0);
  EXPECT_EQ(dlg.m_colorAdjustParams.saturation, 0);
  EXPECT_EQ(dlg.m_colorContrastParams.strength, 0);
  dlg.OnCancel();
}

TEST_F(LooksTest, AnAmountChangeDuringARunRestartsTheChainFromTheFirstVariant) {
  CQWDoc doc;
  MakeDocument(doc, 32, 24);
  RecordingCompare dlg;
  // Closed before Open, so that the first job is held inside the algorithm as soon as it starts.
  dlg.algorithm.gateOpen = 0;
  Open(dlg, &doc, nullptr, kCompareTemplate);
  // Once the job is running it has already taken amount 50, so the slider change below surely
  // falls into a run.
  ASSERT_TRUE(PumpUntil([&] { return dlg.algorithm.running.load() == 1; }));
  dlg.m_amount.SetPosition(20, 1);
  // Delivers the slider's change while job 1 is still held. Opening the gate first would let the
  // chain go on with the old amount.
  Pump();
  dlg.algorithm.gateOpen = 1;
  // Idle alone is not enough, because the thread is also idle between two jobs. Four starts are
  // the abandoned job plus the three of the new chain.
  ASSERT_TRUE(PumpUntil([&] { return dlg.starts.size() >= 4 && g_algorithmThread.m_bBusy.load() == 0; }));
  Settle();
  // Job 1 with 50 is given up after it ends: no job 2 with 50 follows, and the chain begins again
  // at job 1 with 20.
  const std::vector<std::pair<int32_t, int32_t>> expected = {{1, 50}, {1, 20}, {2, 20}, {3, 20}};
  EXPECT_EQ(dlg.starts, expected);
  // The starts tell what the dialog asked for, these values what the algorithm really ran with.
  EXPECT_EQ(dlg.algorithm.Values(), (std::vector<int32_t>{50, 20, 20, 20}));
  // The variants hold the last amount's pictures.
  EXPECT_EQ(dlg.m_thumbs[3].Pixels()[1], (uint16_t)std::min(65535, dlg.m_thumbs[0].Pixels()[1] + 20));
  dlg.OnCancel();
}

TEST_F(LooksTest, AZoomInOneViewMovesTheOtherThree) {
  CQWDoc doc;
  MakeDocument(doc, 1600, 1200);
  TestEnhance dlg;
  Open(dlg, &doc, nullptr, kCompareTemplate);
  Settle();
  // Zoom and scroll are set on the view itself, so the other three can learn of them only through
  // the notification sent next.
  dlg.m_views[2].SetZoom(2.0);
  dlg.m_views[2].ScrollTo(300, 200);
  // The first parameter is 0 for a changed view. The tests that click a picture send 1 instead.
  dlg.OnNotify(From(&dlg.m_views[2], &dlg, SM_PICVIEW_NOTIFY, 0));
  const RECT v = dlg.m_views[2].VisibleRegion();
  // The four thumbnails have the same size, so the same zoom and the same top left corner mean the
  // same part of the picture.
  for (int i : {0, 1, 3}) {
    EXPECT_DOUBLE_EQ(dlg.m_views[i].Zoom(), 2.0) << i;
    const RECT o = dlg.m_views[i].VisibleRegion();
    EXPECT_EQ(o.left, v.left) << i;
    EXPECT_EQ(o.top, v.top) << i;
  }
  dlg.OnCancel();
}

TEST_F(LooksTest, OkOnTheOriginalEndsLikeCancel) {
  CQWDoc doc;
  MakeDocument(doc, 64, 48);
  ImageBGRA16 before;
  // Taken before the dialog opens, so it holds the layer as it was, whatever the dialog does to it
  // later.
  ASSERT_EQ(before.CopyFrom(&doc.layers[0]->pixels), 1);
  HistoryJournal journal;
  ASSERT_EQ(journal.Open(&doc), 1);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
  TestEnhance dlg;
  Open(dlg, &doc, &journal, kCompareTemplate);
  Settle();
  // No view was clicked, so the selection is still the original. No job is needed and the result
  // can be read at once: 2, the answer of Cancel, with the opening step alone in the journal.
  dlg.OnOK();
  EXPECT_EQ(dlg.m_result.load(), 2);
  EXPECT_EQ(journal.steps.size(), 1u);
  EXPECT_TRUE(SamePixels(before, doc.layers[0]->pixels));
  before.Free();
}

TEST_F(LooksTest, OkRendersTheChosenVariantAndRecordsItsName) {
  CQWDoc doc;
  MakeDocument(doc, 64, 48);
  ImageBGRA16 before;
  ASSERT_EQ(before.CopyFrom(&doc.layers[0]->pixels), 1);
  HistoryJournal journal;
  ASSERT_EQ(journal.Open(&doc), 1);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
  TestEnhance dlg;
  Open(dlg, &doc, &journal, kCompareTemplate);
  Settle();
  // A click on the third view's picture chooses it and moves the check mark there.
  dlg.OnNotify(From(&dlg.m_views[2], &dlg, SM_PICVIEW_NOTIFY, 1, 5 * 65536 + 5));
  EXPECT_EQ(dlg.m_nSelected, 2);
  // The check mark sits 30 to the right of and 60 below the top left corner of the chosen view.
  EXPECT_EQ(dlg.m_checkMark.Bounds().left, dlg.m_views[2].Bounds().left + 30);
  EXPECT_EQ(dlg.m_checkMark.Bounds().top, dlg.m_views[2].Bounds().top + 60);
  dlg.OnOK();
  // The chosen variant is rendered at full size by a job, so the result arrives later, unlike OK
  // on the original.
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0; }));
  EXPECT_EQ(dlg.m_result.load(), 1);
  EXPECT_FALSE(SamePixels(before, doc.layers[0]->pixels));
  // The full render takes the amount of the thumbnails: at this size they are the same picture.
  EXPECT_TRUE(SamePixels(dlg.m_thumbs[2], doc.layers[0]->pixels));
  ASSERT_EQ(journal.steps.size(), 2u);
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"SaturateImprove")));
  EXPECT_EQ(step.kind, kHistoryDocument);
  // The step keeps a document state and names no algorithm, so it cannot be replayed from
  // parameters.
  EXPECT_EQ(step.automatable, 0);
  EXPECT_EQ(step.algorithmId, 0);
  EXPECT_EQ(doc.changed, 1);
  before.Free();
}

TEST_F(LooksTest, AFailedFinalRenderLeavesTheLayerAndLetsTheUserTryAgain) {
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  ImageBGRA16 before;
  ASSERT_EQ(before.CopyFrom(&doc.layers[0]->pixels), 1);
  RecordingCompare dlg;
  dlg.failFinal = 1;
  Open(dlg, &doc, nullptr, kCompareTemplate);
  Settle();
  // A variant has to be chosen first, because OK on the original would take the Cancel path and
  // start no render.
  dlg.OnNotify(From(&dlg.m_views[1], &dlg, SM_PICVIEW_NOTIFY, 1, 0));
  dlg.OnOK();
  // Read straight after OnOK, before any message is pumped, while the failing job has not been
  // answered yet.
  EXPECT_EQ(dlg.GetControl(1)->m_acceptsInput.load(), 0) << "OK waits for the render";
  Settle();
  // A result of 0 means the dialog is still open, which is what makes the second try possible.
  EXPECT_EQ(dlg.m_result.load(), 0);
  EXPECT_EQ(dlg.finished, 0);
  EXPECT_TRUE(SamePixels(before, doc.layers[0]->pixels));
  ASSERT_FALSE(Shown::texts.empty());
  EXPECT_EQ(Shown::texts.back(), std::u16string(LookupString(u"algorithmerror")));
  EXPECT_EQ(dlg.GetControl(1)->m_acceptsInput.load(), 1);
  // A second try that works takes the picture.
  dlg.failFinal = 0;
  dlg.OnOK();
  Settle();
  EXPECT_EQ(dlg.finished, 1);
  EXPECT_FALSE(SamePixels(before, doc.layers[0]->pixels));
  before.Free();
  // FinishVariant only counts here, so the dialog is still open after the successful render.
  dlg.OnCancel();
}

// --- the variations --------------------------------------------------------------------------

class VisualTest : public LooksTest {
 protected:
  // Draws one frame of |dlg| as the render thread would.
  static void Frame(CVisualDlg& dlg) {
    // The canvas comes first, since Draw needs it. A failed assertion leaves only this helper, and
    // the calling test goes on.
    ASSERT_EQ(dlg.EnsureCanvas(), 1);
    dlg.RequestRedraw();
    dlg.Draw(1);
  }
  // Frames until the animation ended (at most |limit|).
  void Animate(CVisualDlg& dlg, int limit = 200) {
    // The limit keeps an animation that does not end from hanging the test. Messages are pumped
    // between frames, as they would be in the running program.
    for (int i = 0; i < limit && dlg.m_nAnimation.load() != kVisualAnimNone; i++) {
      Frame(dlg);
      Pump();
    }
    // One more frame after the end, so that caches and hits belong to the resting field.
    Frame(dlg);
  }
  static POINT CentreOf(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  // The move comes first because it sets what lies under the pointer, which the press then acts
  // on. Press and release are separate points so that a test can let the pointer travel.
  static void Click(CVisualDlg& dlg, POINT down, POINT up) {
    dlg.OnMouseMove(down, 0);
    dlg.OnLButtonDown(down, 0);
    dlg.OnLButtonUp(up, 0);
  }
  // The hit whose coordinates are |c| (contrast, exposure, red, green, blue), or null.
  static const VisualHit* HitAt(const std::vector<VisualHit>& hits, std::vector<int32_t> c) {
    // Compares as many coordinates as the caller gives, here five. Null lets a test state that a
    // variant cannot be clicked.
    for (const VisualHit& h : hits)
      if (std::equal(c.begin(), c.end(), h.coords)) return &h;
    return nullptr;
  }
};

TEST_F(VisualTest, AtRestThePlusAndTheHexagonWithAnUnclickableMiddle) {
  CQWDoc doc;
  MakeDocument(doc, 300, 200);
  TestVisual dlg;
  Open(dlg, &doc, nullptr, kVisualTemplate);
  EXPECT_EQ(dlg.m_preview.width, dlg.m_nCell - 20) << "the crop is the centred square";
  EXPECT_EQ(dlg.m_preview.height, dlg.m_nCell - 20);
  Frame(dlg);
  // The middle and its four neighbours are drawn, but only the neighbours can be hit: five
  // thumbnails, four hits.
  EXPECT_EQ(dlg.m_caches[0].size(), 5u);
  std::vector<VisualHit> hits = dlg.HitList();
  ASSERT_EQ(hits.size(), 4u);
  for (auto c : std::vector<std::vector<int32_t>>{{1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, -1, 0, 0, 0}})
    EXPECT_NE(HitAt(hits, c), nullptr);
  // The brighter variant lies above the middle.
  EXPECT_LT(HitAt(hits, {0, 1, 0, 0, 0})->rect.bottom, CentreOf(dlg.m_rcArea).y);

  // Sets the view without the animation, so the caches are emptied by hand and the next frame
  // fills them for the colour field.
  dlg.m_nView = 1;
  dlg.EmptyCaches();
  Frame(dlg);
  // The middle and one step up and down in red, green and blue make seven thumbnails, of which six
  // can be clicked.
  EXPECT_EQ(dlg.m_caches[1].size(), 7u);
  hits = dlg.HitList();
  EXPECT_EQ(hits.size(), 6u);
  EXPECT_EQ(HitAt(hits, {0, 0, 0, 0, 0}), nullptr);
  EXPECT_NE(HitAt(hits, {0, 0, 0, 0, -1}), nullptr);
  dlg.OnCancel();
}

TEST_F(VisualTest, NothingBeyondTheOuterSteps) {
  CQWDoc doc;
  MakeDocument(doc, 200, 200);
  TestVisual dlg;
  Open(dlg, &doc, nullptr, kVisualTemplate);
  // Contrast and exposure both stand at the last step, 4. The neighbours at 5 are left out, which
  // leaves (4, 4), (3, 4) and (4, 3).
  dlg.m_current[0] = dlg.m_current[1] = 4;
  Frame(dlg);
  EXPECT_EQ(dlg.m_caches[0].size(), 3u) << "the corner of the field: itself and two neighbours";
  for (const VisualThumb& t : dlg.m_caches[0]) EXPECT_LE(std::max(std::abs(t.key[0]), std::abs(t.key[1])), 4);
  EXPECT_EQ(dlg.HitList().size(), 2u);

  dlg.m_nView = 1;
  dlg.m_current[0] = dlg.m_current[1] = 0;
  // The colour steps end at 7 on either side. Red 8 and green -8 drop out of the six neighbours,
  // so five thumbnails remain with the middle.
  dlg.m_current[2] = 7, dlg.m_current[3] = -7;
  dlg.EmptyCaches();
  Frame(dlg);
  for (const VisualThumb& t : dlg.m_caches[1])
    for (int k = 0; k < 3; k++) EXPECT_LE(std::abs(t.key[k]), 7);
  EXPECT_EQ(dlg.m_caches[1].size(), 5u);
  dlg.OnCancel();
}

TEST_F(VisualTest, AClickMovesTheFieldButNotDuringAnAnimationOrWhenThePointerTravelled) {
  CQWDoc doc;
  MakeDocument(doc, 200, 150);
  TestVisual dlg;
  Open(dlg, &doc, nullptr, kVisualTemplate);
  Frame(dlg);
  const VisualHit* up = HitAt(dlg.HitList(), {0, 1, 0, 0, 0});
  ASSERT_NE(up, nullptr);
  const POINT p = CentreOf(up->rect);
  // Five pixels of travel on either axis is no click.
  Click(dlg, p, POINT{p.x + 5, p.y});
  Click(dlg, p, POINT{p.x, p.y - 5});
  EXPECT_EQ(dlg.m_nAnimation.load(), kVisualAnimNone);
  // Four pixels on both axes together still count as a click, so the limit applies to each axis by
  // itself.
  Click(dlg, p, POINT{p.x + 4, p.y - 4});
  EXPECT_EQ(dlg.m_nAnimation.load(), kVisualAnimMove);
  EXPECT_EQ(dlg.m_target[1], 1);
  // During the move another click does nothing.
  Frame(dlg);
  const VisualHit* left = HitAt(dlg.HitList(), {-1, 0, 0, 0, 0});
  // The variant may be out of reach in the middle of the move, so its absence is accepted. What
  // counts is that the target stays put.
  if (left) Click(dlg, CentreOf(left->rect), CentreOf(left->rect));
  EXPECT_EQ(dlg.m_target[0], 0);
  Animate(dlg);
  EXPECT_EQ(dlg.m_current[0], 0);
  EXPECT_EQ(dlg.m_current[1], 1);
  EXPECT_NE(HitAt(dlg.HitList(), {0, 2, 0, 0, 0}), nullptr) << "the field recentred on the clicked variant";
  // Reset goes back to the middle at once.
  dlg.OnNotify(From(&dlg.m_panel, &dlg, SM_PANEL_ITEM_CLICKED, kVisualItemReset));
  EXPECT_EQ(dlg.m_nAnimation.load(), kVisualAnimNone);
  for (double c : dlg.m_current) EXPECT_EQ(c, 0);
  // Reset drops the thumbnails too, so the next frame builds them around the middle.
  EXPECT_TRUE(dlg.m_caches[0].empty());
  dlg.OnCancel();
}

TEST_F(VisualTest, SwitchingViewsAnimatesAndUpdatesThePanel) {
  CQWDoc doc;
  MakeDocument(doc, 120, 120);
  TestVisual dlg;
  Open(dlg, &doc, nullptr, kVisualTemplate);
  Frame(dlg);
  dlg.OnNotify(From(&dlg.m_panel, &dlg, SM_PANEL_ITEM_CLICKED, kVisualItemColor));
  EXPECT_EQ(dlg.m_nAnimation.load(), kVisualAnimToColor);
  Animate(dlg);
  // Animate ends with a frame, so this delivers what that frame may have posted before the panel
  // is read.
  Pump();
  EXPECT_EQ(dlg.m_nView.load(), 1);
  EXPECT_EQ(dlg.m_fade, 1.0);
  EXPECT_EQ(dlg.m_panel.FindItem(kVisualItemColor)->checked.load(), 1);
  EXPECT_EQ(dlg.m_panel.FindItem(kVisualItemExposure)->checked.load(), 0);
  dlg.OnNotify(From(&dlg.m_panel, &dlg, SM_PANEL_ITEM_CLICKED, kVisualItemExposure));
  Animate(dlg);
  Pump();
  EXPECT_EQ(dlg.m_nView.load(), 0);
  EXPECT_EQ(dlg.m_spread, 1.0);
  EXPECT_EQ(dlg.m_panel.FindItem(kVisualItemExposure)->checked.load(), 1);
  dlg.OnCancel();
}

TEST_F(VisualTest, ZoomShrinksTheCropAndZoomOutGoesBackToTheWholeLayer) {
  CQWDoc doc;
  MakeDocument(doc, 1800, 1800);
  TestVisual dlg;
  Open(dlg, &doc, nullptr, kVisualTemplate);
  EXPECT_EQ(dlg.m_rcCrop.right - dlg.m_rcCrop.left, 1800);
  dlg.OnNotify(From(&dlg.m_panel, &dlg, SM_PANEL_ITEM_CLICKED, kVisualItemZoomIn));
  EXPECT_EQ(dlg.m_rcCrop.right - dlg.m_rcCrop.left, 1200) << "a square layer shrinks to two thirds at once";
  // The crop shrinks around its centre: (1800 - 1200) / 2 = 300.
  EXPECT_EQ(dlg.m_rcCrop.left, 300);
  EXPECT_EQ(dlg.m_panel.FindItem(kVisualItemZoomOut)->enabled.load(), 1);
  // A drag pans the crop inside the layer.
  Frame(dlg);
  const POINT mid = CentreOf(dlg.m_rcArea);
  dlg.OnMouseMove(mid, 0);
  EXPECT_EQ(dlg.m_nHover, kVisualHoverDrag);
  dlg.OnLButtonDown(mid, 0);
  // Dragging right moves the crop left over the layer. From 300 it stops at the layer's edge, 0,
  // and keeps its width of 1200.
  dlg.OnMouseMove(POINT{mid.x + 1000, mid.y}, 0);
  dlg.OnLButtonUp(POINT{mid.x + 1000, mid.y}, 0);
  EXPECT_EQ(dlg.m_rcCrop.left, 0);
  EXPECT_EQ(dlg.m_rcCrop.right - dlg.m_rcCrop.left, 1200);
  dlg.OnNotify(From(&dlg.m_panel, &dlg, SM_PANEL_ITEM_CLICKED, kVisualItemZoomOut));
  EXPECT_EQ(dlg.m_rcCrop.right - dlg.m_rcCrop.left, 1800);
  // The crop is the whole layer again, so there is nothing left to zoom out to.
  EXPECT_EQ(dlg.m_panel.FindItem(kVisualItemZoomOut)->enabled.load(), 0);
  dlg.OnCancel();
}

TEST_F(VisualTest, OkAppliesTheMiddleVariantAndRecordsTheStep) {
  const struct {
    bool brighter;
  } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    CQWDoc doc;
    MakeDocument(doc, 90, 60);
    ImageBGRA16 before;
    ASSERT_EQ(before.CopyFrom(&doc.layers[0]->pixels), 1);
    HistoryJournal journal;
    ASSERT_EQ(journal.Open(&doc), 1);
    ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
    TestVisual dlg;
    Open(dlg, &doc, &journal, kVisualTemplate);
    // Without a click the middle is still the unchanged picture. OK then applies it and records a
    // step all the same, unlike the comparison, where OK on the original counts as Cancel.
    if (c.brighter) {
      Frame(dlg);
      const VisualHit* up = HitAt(dlg.HitList(), {0, 1, 0, 0, 0});
      ASSERT_NE(up, nullptr);
      Click(dlg, CentreOf(up->rect), CentreOf(up->rect));
      Animate(dlg);
    }
    dlg.OnOK();
    EXPECT_EQ(dlg.m_result.load(), 1);
    // One exposure step has to lift the mean green by more than 5 percent, so a rounding
    // difference would not pass.
    if (c.brighter) EXPECT_GT(MeanGreen(doc.layers[0]->pixels), MeanGreen(before) * 1.05);
    else EXPECT_TRUE(SamePixels(before, doc.layers[0]->pixels)) << "the untouched middle is the picture";
    ASSERT_EQ(journal.steps.size(), 2u);
    EXPECT_EQ(std::u16string(journal.steps.back().caption), std::u16string(LookupString(u"VisualChanges")));
    EXPECT_EQ(journal.steps.back().kind, kHistoryDocument);
    EXPECT_EQ(journal.steps.back().automatable, 0);
    before.Free();
  }
}

}  // namespace
