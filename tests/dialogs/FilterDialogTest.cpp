// The algorithm-dialog frame: opening, view modes, the run protocol, post-processing, masks,
// Apply with its exact backup, OK with its history step, Cancel, late job ends.
#include <gtest/gtest.h>

#include <thread>

#include "FilterTestSupport.h"
#include "dialogs/FilterBlendDlg.h"
#include "platform/File.h"

namespace {

using namespace filtertest;

// Expected pictures are computed here with Shifted, independently of the dialog, and compared
// sample by sample. AddFilterDialog's algorithm adds its value to the colour samples, so a wrong
// starting picture, a doubled run or a skipped one shows up as a wrong sum.
class FilterDialogTest : public FilterFixture {
 protected:
  // The opening picture plus |add| in B, G and R (clamped), alpha kept.
  static ImageBGRA16 Shifted(const ImageBGRA16& src, int32_t add) {
    // The caller gets a picture of its own and frees it.
    ImageBGRA16 out;
    EXPECT_EQ(out.CopyFrom(&src), 1);
    uint16_t* p = out.Pixels();
    for (uint32_t i = 0; i < out.pixelCount * 4; i++) {
      if (i % 4 == 3) continue;
      // The sum is formed in 32 bits, so 65000 + 1000 ends at 65535 instead of wrapping round to
      // 464.
      const int32_t v = p[i] + add;
      p[i] = (uint16_t)(v < 0 ? 0 : v > 65535 ? 65535 : v);
    }
    return out;
  }
  // The value has to be set before the request, as the run works with it. Afterwards the layer
  // holds the finished result, while m_before still holds the picture the run started from.
  void RunAndSettle(AddFilterDialog& dlg, int32_t value) {
    dlg.value = value;
    dlg.RequestRun();
    Settle();
  }
  static int ApplyEnabled(CDialogSprite& dlg) { return dlg.GetControl(kFilterApplyId)->m_acceptsInput.load(); }
};

// ---------------------------------------------------------------------------------------
// Opening

TEST_F(FilterDialogTest, OpensInModeFourOnlyOverAVisibleUpperLayer) {
  // The in-editor view is chosen when another layer lies above the current one and is shown. With
  // a hidden upper layer, or with the top layer current, the dialog starts in the After view.
  struct Case {
    int layers, current, upperVisible, mode;
  } cases[] = {{1, 0, 1, kViewAfter}, {2, 0, 1, kViewInEditor}, {2, 0, 0, kViewAfter}, {2, 1, 1, kViewAfter}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layers << " layers, current " << c.current << ", upper shown " << c.upperVisible);
    CQWDoc doc;
    MakeDocument(doc);
    if (c.layers > 1) {
      ImageBGRA16 small;
      FillPattern(small, 10, 10, 3);
      ASSERT_GT(doc.AddLayer(&small, u"upper", -1), 0);
      small.Free();
      // Visibility and current layer are set before Open, because the view mode is chosen while
      // the dialog opens.
      doc.layers[1]->visible = (uint8_t)c.upperVisible;
    }
    doc.SetCurrentLayer(c.current);
    AddFilterDialog dlg;
    Open(dlg, &doc);
    EXPECT_EQ(dlg.m_nViewMode, c.mode);
    const RECT page = dlg.GetPageArea();
    EXPECT_EQ(dlg.Bounds().left, page.left);
    EXPECT_EQ(dlg.Height(), page.bottom - page.top);
    // In the editor view the dialog shrinks to its control column plus 35 pixels, so the page
    // beside it stays in sight. In the After view it fills the page area.
    EXPECT_EQ(dlg.Width(), c.mode == kViewInEditor ? dlg.m_nTemplateWidth + 35 : page.right - page.left);
    // m_pLive points at the layer's own pixels, so runs change the document directly, while
    // m_before is a separate copy to start from and to go back to.
    EXPECT_EQ(dlg.m_pLive, &doc.GetCurrentLayer()->pixels);
    EXPECT_TRUE(SamePixels(dlg.m_before, doc.GetCurrentLayer()->pixels));
    EXPECT_FALSE(dlg.m_beforeView.CSprite::m_visible.load());
    EXPECT_EQ(ApplyEnabled(dlg), 0) << "Apply waits for a finished run";
  }
}

TEST_F(FilterDialogTest, LaysOutTheColumnButtonsAndTheViewsOfEachMode) {
  CQWDoc doc;
  MakeDocument(doc, 2000, 1000);
  AddFilterDialog dlg;
  Open(dlg, &doc);
  const int32_t w0 = dlg.m_nTemplateWidth, W = dlg.Width(), H = dlg.Height();
  EXPECT_EQ(w0, 180);  // 120 dialog units
  // The three buttons share the column in whole pixels: 178 / 3 gives 59. The last one ends at w0
  // - 2 = 178 instead of 3 * 59 = 177 and so takes up the remainder.
  const int32_t s = (w0 - 2) / 3;
  EXPECT_EQ(dlg.GetControl(1)->Bounds(), (RECT{1, H - 29, s, H - 1}));
  EXPECT_EQ(dlg.GetControl(2)->Bounds(), (RECT{1 + s, H - 29, 2 * s, H - 1}));
  EXPECT_EQ(dlg.GetControl(kFilterApplyId)->Bounds(), (RECT{1 + 2 * s, H - 29, w0 - 2, H - 1}));
  EXPECT_EQ(dlg.m_closeButton.Bounds(), (RECT{W - 32, 1, W - 1, 32}));
  EXPECT_EQ(dlg.m_viewBar.Bounds(), (RECT{w0 + 10, 50, w0 + 30, 220}));
  EXPECT_EQ(dlg.m_progressRect, (RECT{w0 + 5, 250, w0 + 20, H - 50}));
  const RECT p = dlg.m_rcPreview;
  EXPECT_EQ(p, (RECT{w0 + 35, 35, W - 5, H - 5}));
  // Halves are rounded down and both views get the same size, so they can show the picture at the
  // same zoom. With an odd width or height one pixel stays free at the right or bottom.
  const int32_t hw = (p.right - p.left) / 2, hh = (p.bottom - p.top) / 2;
  struct Case {
    int32_t mode;
    bool before, after;
    RECT beforeRect, afterRect;
  } cases[] = {
      {kViewBefore, true, false, p, {}},
      {kViewSideBySide, true, true, {p.left, p.top, p.left + hw, p.bottom}, {p.left + hw, p.top, p.left + 2 * hw, p.bottom}},
      {kViewStacked, true, true, {p.left, p.top, p.right, p.top + hh}, {p.left, p.top + hh, p.right, p.top + 2 * hh}},
      {kViewAfter, false, true, {}, p},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    dlg.SetViewMode(c.mode);
    EXPECT_EQ(dlg.m_nViewMode, c.mode);
    // The view buttons have consecutive ids in the order of the modes, so the mode is also the
    // distance from the first id. The next line looks at the following button, with % 4 leading
    // from the last back to the first.
    EXPECT_EQ(dlg.m_viewBar.FindItem(kFilterViewBeforeId + c.mode)->checked.load(), 1);
    EXPECT_EQ(dlg.m_viewBar.FindItem(kFilterViewBeforeId + (c.mode + 1) % 4)->checked.load(), 0);
    EXPECT_EQ(dlg.m_beforeView.CSprite::m_visible.load() != 0, c.before);
    EXPECT_EQ(dlg.m_afterView.CSprite::m_visible.load() != 0, c.after);
    if (c.before) {
      EXPECT_EQ(dlg.m_beforeView.Bounds(), c.beforeRect);
    }
    if (c.after) {
      EXPECT_EQ(dlg.m_afterView.Bounds(), c.afterRect);
    }
    // A view laid out anew shows the whole picture; two views show it alike.
    CSPicView& shown = c.after ? dlg.m_afterView : dlg.m_beforeView;
    const RECT seen = shown.VisibleRegion();
    EXPECT_GE(seen.right - seen.left, 1999);  // a pixel may go to rounding
    EXPECT_GE(seen.bottom - seen.top, 999);
    if (c.before && c.after) {
      EXPECT_EQ(dlg.m_beforeView.Zoom(), dlg.m_afterView.Zoom());
    }
  }
  // The preview in the editor narrows the dialog to its column; leaving it widens it again.
  doc.changed = 0;
  dlg.SetViewMode(kViewInEditor);
  EXPECT_EQ(dlg.Width(), w0 + 35);
  // The flag was cleared just before the switch, so this 1 comes from entering the editor view,
  // where the page has to show the preview.
  EXPECT_EQ(doc.changed.load(), 1);
  EXPECT_FALSE(dlg.m_afterView.CSprite::m_visible.load());
  // A mode outside the known range is ignored and the current one stays.
  dlg.SetViewMode(5);
  EXPECT_EQ(dlg.m_nViewMode, kViewInEditor);
  dlg.SetViewMode(kViewSideBySide);
  EXPECT_EQ(dlg.Width(), W);
  EXPECT_EQ(dlg.m_closeButton.Bounds().left, W - 32);
  EXPECT_TRUE(dlg.algorithm.Values().empty()) << "changing the view never runs";
}

TEST_F(FilterDialogTest, TheMaskButtonShowsOnlyWithASelectionOrAStoredOne) {
  // A stored selection alone brings up the button, as there is something to choose, but it is not
  // put to use by itself: m_pMask stays null until the user picks it.
  struct Case {
    bool selection, stored, button, active;
  } cases[] = {{false, false, false, false}, {true, false, true, true}, {false, true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "selection " << c.selection << ", stored " << c.stored);
    CQWDoc doc;
    MakeDocument(doc);
    if (c.selection) {
      ASSERT_EQ(doc.selection.Create(doc.width, doc.height), 1);
      std::memset(doc.selection.data, 255, doc.selection.byteSize);
    }
    if (c.stored) {
      auto m = std::make_unique<NamedMask>();
      // The stored mask is smaller than the document, which does not matter for showing the
      // button.
      ASSERT_EQ(m->mask.Create(4, 4), 1);
      doc.namedMasks.push_back(std::move(m));
    }
    AddFilterDialog dlg;
    Open(dlg, &doc);
    PanelItem* item = dlg.m_viewBar.FindItem(kFilterMaskButtonId);
    ASSERT_EQ(item != nullptr, c.button);
    EXPECT_EQ(dlg.m_pMask, c.active ? &doc.selection : nullptr);
    if (item) {
      // The expected blue sample is the cell number times 30: 180 for cell 6 and 210 for cell 7.
      // One pixel thus tells which cell was cut out for the button.
      EXPECT_EQ(item->icon.Pixel(8, 8)[0], c.active ? 6 * 30 : 7 * 30) << "cell 6 active, 7 none";
    }
    EXPECT_NE(dlg.m_viewBar.FindItem(kFilterBlendButtonId), nullptr);
  }
}

// The in-editor and blend buttons need a document and are left out, while the views that lie
// inside the dialog remain.
TEST_F(FilterDialogTest, WithoutADocumentItOpensWithoutLivePictureOrEditorButtons) {
  AddFilterDialog dlg;
  Open(dlg, nullptr);
  EXPECT_EQ(dlg.m_pLive, nullptr);
  EXPECT_EQ(dlg.m_viewBar.FindItem(kFilterViewPreviewId), nullptr);
  EXPECT_EQ(dlg.m_viewBar.FindItem(kFilterBlendButtonId), nullptr);
  EXPECT_NE(dlg.m_viewBar.FindItem(kFilterViewCompVId), nullptr);
}

TEST_F(FilterDialogTest, AMissingViewModeStripRefusesToOpen) {
  // The strip goes before the dialog is created. Create still succeeds without it, and the refusal
  // is the 0 from OnInitDialog, which is called here by hand.
  fs::remove(root / "basic" / "viewmode.png");
  CQWDoc doc;
  MakeDocument(doc);
  AddFilterDialog dlg;
  dlg.doc = &doc;
  RECT r{};
  ASSERT_EQ(dlg.Create(kPlainTemplate, &r), 1);
  EXPECT_EQ(dlg.OnInitDialog(), 0);
}

// ---------------------------------------------------------------------------------------
// Runs

TEST_F(FilterDialogTest, ThreeChangesDuringOneRunGiveOneRerunWithTheLastValues) {
  CQWDoc doc;
  MakeDocument(doc);
  ImageBGRA16 opening;
  ASSERT_EQ(opening.CopyFrom(&doc.layers[0]->pixels), 1);
  AddFilterDialog dlg;
  Open(dlg, &doc);
  // A closed gate holds the algorithm inside its run, so the changes below surely fall within it.
  // It must be closed before the request, or the run could be over before they come.
  dlg.algorithm.gateOpen = 0;
  dlg.value = 1;
  dlg.RequestRun();
  // Waits until the run has really started with value 1. Without this, a later value could replace
  // it before the algorithm had read it.
  ASSERT_TRUE(PumpUntil([&] { return dlg.algorithm.running.load() == 1; }));
  // A request during a run only notes that another run is due. The values 2 and 3 are overwritten
  // before that run starts, so they never reach the algorithm.
  for (int32_t v : {2, 3, 4}) {
    dlg.value = v;
    dlg.RequestRun();
    Pump();
  }
  dlg.algorithm.gateOpen = 1;
  // Both conditions are needed: the thread can be idle for a moment between the two runs, and the
  // second value can be listed while its run is still going.
  ASSERT_TRUE(PumpUntil([&] { return dlg.algorithm.Values().size() >= 2 && g_algorithmThread.m_bBusy.load() == 0; }));
  Settle();
  EXPECT_EQ(dlg.algorithm.Values(), (std::vector<int32_t>{1, 4}));
  // The rerun starts from m_before, not from the first result, so the shift is 4 and not 1 + 4 =
  // 5.
  ImageBGRA16 expected = Shifted(opening, 4);
  EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, expected));
  EXPECT_EQ(dlg.m_bRerunPending, 0);
  EXPECT_EQ(ApplyEnabled(dlg), 1);
  EXPECT_EQ(dlg.m_nProgress.load(), 0);
  expected.Free();
  opening.Free();
}

TEST_F(FilterDialogTest, AFailedRunTellsTheUserAndStillRunsAgain) {
  // The handler lambda captures nothing, so it can reach this list only because it is static. A
  // static outlives the test body, hence the clear for repeated runs.
  static std::vector<std::u16string> shown;
  shown.clear();
  AppShowMessageHandlerScope messages([](const char16_t* text, int, int) {
    shown.push_back(text ? text : u"");
    return 1;
  });
  CQWDoc doc;
  MakeDocument(doc);
  AddFilterDialog dlg;
  Open(dlg, &doc);
  dlg.algorithm.gateOpen = 0;
  // The test algorithm fails for the value -999. The second request arrives while that run is
  // held, so the failure is reported with a rerun already waiting, and the rerun must still take
  // place.
  dlg.value = -999;
  dlg.RequestRun();
  ASSERT_TRUE(PumpUntil([&] { return dlg.algorithm.running.load() == 1; }));
  dlg.value = 5;
  dlg.RequestRun();
  dlg.algorithm.gateOpen = 1;
  ASSERT_TRUE(PumpUntil([&] { return dlg.algorithm.Values().size() >= 2; }));
  Settle();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], std::u16string(LookupString(u"algorithmerror")));
  EXPECT_EQ(dlg.algorithm.Values(), (std::vector<int32_t>{-999, 5}));
}

// ---------------------------------------------------------------------------------------
// Post-processing

TEST_F(FilterDialogTest, BlendResultMixesByModeAndOpacityWithTheAlphaOfTheResult) {
  CQWDoc doc;
  MakeDocument(doc, 3, 1);
  AddFilterDialog dlg;
  Open(dlg, &doc);
  const uint16_t before[3][4] = {{1000, 40000, 65535, 65535}, {0, 30000, 12345, 65535}, {65535, 1, 500, 65535}};
  const uint16_t result[3][4] = {{50000, 20000, 100, 1000}, {65535, 30001, 54321, 0}, {7, 60000, 500, 32768}};
  // The product is rounded and shifted back to 16 bits: 40000 and 20000 give (800000000 + 32767)
  // >> 16 = 12207. The sample pairs in the tables are small enough for the product to fit an int;
  // 30000 * 30001 is the largest.
  auto mul = [](int a, int b) { return (a * b + 0x7FFF) >> 16; };
  // Opacity is the share of the mixed value in percent, the rest comes from the picture before,
  // and the division rounds down. At 30 percent, 1000 before and 50000 after give (70 * 1000 + 30
  // * 50000) / 100 = 15700.
  struct Case {
    uint16_t mode, opacity;
    std::function<int(int b, int r)> mix;  // before, result -> mixed sample
  } cases[] = {
      {0, 100, [](int, int r) { return r; }},
      {0, 0, [](int b, int) { return b; }},
      {0, 30, [](int b, int r) { return (70 * b + 30 * r) / 100; }},
      {5, 100, [&](int b, int r) { return mul(b, r); }},
      {5, 50, [&](int b, int r) { return (50 * b + 50 * mul(b, r)) / 100; }},
      {1, 100, [](int b, int r) { return std::min(b, r); }},
      {3, 100, [](int, int r) { return r; }},  // not offered: the result as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", opacity " << c.opacity);
    // BlendResult writes its mix over the live picture, so both pictures are filled again for each
    // case. A pixel is four 16-bit samples, hence 8 bytes.
    for (int i = 0; i < 3; i++) {
      std::memcpy(dlg.m_before.Pixel(i, 0), before[i], 8);
      std::memcpy(dlg.m_pLive->Pixel(i, 0), result[i], 8);
    }
    dlg.m_nBlendMode = c.mode;
    dlg.m_nOpacity = c.opacity;
    dlg.BlendResult();
    for (int i = 0; i < 3; i++)
      for (int k = 0; k < 4; k++)
        EXPECT_EQ(dlg.m_pLive->Pixel(i, 0)[k], k == 3 ? result[i][3] : c.mix(before[i][k], result[i][k]))
            << "pixel " << i << " sample " << k;
  }
}

TEST_F(FilterDialogTest, BlendThroughMaskFollowsTheLayerOffsetInTheDocument) {
  CQWDoc doc;
  MakeDocument(doc, 8, 4);
  // A floating layer of 4 x 2 whose right half lies outside the 8 x 4 document.
  ImageBGRA16 small;
  FillPattern(small, 4, 2, 9);
  ASSERT_GT(doc.AddLayer(&small, u"float", -1), 0);
  small.Free();
  CQWLayer* layer = doc.layers[1].get();
  // With the layer at column 6, row 1, its pixel (0, 0) belongs to mask pixel (6, 1). Layer
  // columns 2 and 3 would need mask columns 8 and 9, which an 8 wide mask does not have.
  layer->x = 6;
  layer->y = 1;
  ASSERT_EQ(doc.selection.Create(8, 4), 1);
  // The fill of 7 is a marker: a lookup at a wrong place would find it instead of the four values
  // set below and give a different mix.
  std::memset(doc.selection.data, 7, doc.selection.byteSize);
  // Document row 1 under the layer's first row: 0, 128; row 2 under its second: 255, 1.
  *doc.selection.Pixel(6, 1) = 0;
  *doc.selection.Pixel(7, 1) = 128;
  *doc.selection.Pixel(6, 2) = 255;
  *doc.selection.Pixel(7, 2) = 1;
  AddFilterDialog dlg;
  Open(dlg, &doc);
  ASSERT_EQ(dlg.m_pLive, &layer->pixels);
  ASSERT_EQ(dlg.m_pMask, &doc.selection);
  // Within each picture the pixels are alike, so a difference between them after blending can only
  // come from the mask.
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 4; x++) {
      const uint16_t b[4] = {10000, 60000, 30000, 65535};
      const uint16_t r[4] = {60000, 10000, 30001, 4000};
      std::memcpy(dlg.m_before.Pixel(x, y), b, 8);
      std::memcpy(dlg.m_pLive->Pixel(x, y), r, 8);
    }
  // The finished result is copied first, because blending overwrites it in the live picture and
  // the expectations need both sources.
  ImageBGRA16 result;
  ASSERT_EQ(result.CopyFrom(dlg.m_pLive), 1);
  dlg.BlendThroughMask(dlg.m_pMask);
  auto expect = [&](int x, int y, int m) {
    const uint16_t* p = dlg.m_pLive->Pixel(x, y);
    const uint16_t* q = dlg.m_before.Pixel(x, y);
    const uint16_t* r = result.Pixel(x, y);
    for (int k = 0; k < 3; k++) {
      // The mask value is the weight of the result out of 255, and the integer division drops the
      // fraction towards zero. For 60000 over 10000 at m = 128 this is 60000 + (-50000 * 127) /
      // 255 = 60000 - 24901 = 35099. The two ends, 0 and 255, take one source exactly.
      const int want = m == 255 ? r[k] : m == 0 ? q[k] : r[k] + (q[k] - r[k]) * (255 - m) / 255;
      EXPECT_EQ(p[k], want) << x << "," << y << " sample " << k;
    }
    // Alpha is not mixed. A mask value of 0 brings back the old alpha along with the colours, and
    // from 1 upwards the alpha of the result stays.
    EXPECT_EQ(p[3], m == 0 ? q[3] : r[3]) << "alpha at " << x << "," << y;
  };
  expect(0, 0, 0);
  expect(1, 0, 128);
  expect(0, 1, 255);
  expect(1, 1, 1);
  // Columns 2 and 3 lie right of the document: they keep the result.
  for (int y = 0; y < 2; y++)
    for (int x = 2; x < 4; x++) EXPECT_EQ(std::memcmp(dlg.m_pLive->Pixel(x, y), result.Pixel(x, y), 8), 0);
  // A mask of another size changes nothing.
  ImageMask8 odd;
  // One column narrower than the document and filled with zeros: if it were used, the old picture
  // would come back wherever it reached, so unchanged pixels prove that the size was checked.
  ASSERT_EQ(odd.Create(7, 4), 1);
  std::memset(odd.data, 0, odd.byteSize);
  ImageBGRA16 now;
  ASSERT_EQ(now.CopyFrom(dlg.m_pLive), 1);
  dlg.BlendThroughMask(&odd);
  EXPECT_TRUE(SamePixels(*dlg.m_pLive, now));
  odd.Free();
  now.Free();
  result.Free();
}

// ---------------------------------------------------------------------------------------
// Apply, Cancel, OK

TEST_F(FilterDialogTest, ApplyTwiceThenCancelRestoresTheOpeningPictureExactly) {
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  ImageBGRA16 opening;
  ASSERT_EQ(opening.CopyFrom(&doc.layers[0]->pixels), 1);
  AddFilterDialog dlg;
  Open(dlg, &doc);
  // The backup's name is set while the dialog opens; the flag m_bBackupWritten tells whether there
  // is a file to restore from.
  ASSERT_NE(dlg.m_szBackupFile[0], 0);
  RunAndSettle(dlg, 1000);
  dlg.OnApply();
  EXPECT_EQ(dlg.applied, 1);
  EXPECT_EQ(ApplyEnabled(dlg), 0);
  // The first Apply must save the opening picture, since m_before is replaced by the applied one
  // and would no longer lead back to it. Undoing the sum would not do either: 65000 + 1000 is cut
  // to 65535, and the old value is lost.
  EXPECT_EQ(dlg.m_bBackupWritten, 1);
  EXPECT_TRUE(platform::Exists(dlg.m_szBackupFile));
  ImageBGRA16 first = Shifted(opening, 1000);
  EXPECT_TRUE(SamePixels(dlg.m_before, first)) << "runs start from the applied picture";
  RunAndSettle(dlg, 2000);
  dlg.OnApply();
  // The second run adds to the applied picture, so the two shifts add up.
  ImageBGRA16 second = Shifted(first, 2000);
  EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, second));
  // The name is copied first, so the file can be looked up after Cancel whatever the dialog does
  // with its own string.
  const std::u16string backup = dlg.m_szBackupFile;
  doc.changed = 0;
  dlg.OnCancel();
  EXPECT_EQ(dlg.m_result.load(), 2);
  EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, opening)) << "every sample as it was";
  EXPECT_FALSE(platform::Exists(backup));
  EXPECT_EQ(dlg.m_bBackupWritten, 0);
  EXPECT_EQ(doc.changed.load(), 1);
  // After Cancel the dialog is no longer the algorithm's client, so later progress is not sent to
  // a closed dialog.
  EXPECT_EQ(g_algorithmClient.Get().sprite, nullptr);
  opening.Free();
  first.Free();
  second.Free();
}

// Two ways back without a usable file: m_before is still the opening picture when nothing was
// applied, and it is the last applied picture otherwise.
TEST_F(FilterDialogTest, CancelWithoutApplyAndCancelWithABrokenBackup) {
  // Without Apply the layer gets the opening picture back.
  {
    CQWDoc doc;
    MakeDocument(doc);
    ImageBGRA16 opening;
    ASSERT_EQ(opening.CopyFrom(&doc.layers[0]->pixels), 1);
    AddFilterDialog dlg;
    Open(dlg, &doc);
    RunAndSettle(dlg, 300);
    dlg.OnCancel();
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, opening));
    opening.Free();
  }
  // A backup that cannot be read leaves the picture of the last Apply.
  {
    CQWDoc doc;
    MakeDocument(doc);
    AddFilterDialog dlg;
    Open(dlg, &doc);
    RunAndSettle(dlg, 300);
    dlg.OnApply();
    ImageBGRA16 applied;
    ASSERT_EQ(applied.CopyFrom(&dlg.m_before), 1);
    // Another run makes the layer differ from the applied picture; without it, a Cancel that
    // restored nothing would pass too.
    RunAndSettle(dlg, 600);
    // Cutting the file to 10 bytes leaves it in place but unreadable, so Cancel has to notice the
    // failure and fall back to m_before. The damaged file is deleted as well.
    fs::resize_file(platform::ToUtf8(dlg.m_szBackupFile), 10);
    const std::u16string backup = dlg.m_szBackupFile;
    dlg.OnCancel();
    EXPECT_EQ(dlg.m_result.load(), 2);
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, applied));
    EXPECT_FALSE(platform::Exists(backup));
    applied.Free();
  }
}

TEST_F(FilterDialogTest, ApplyAndOkTakeTheRunOfTheLastParameters) {
  CQWDoc doc;
  MakeDocument(doc);
  ImageBGRA16 opening;
  ASSERT_EQ(opening.CopyFrom(&doc.layers[0]->pixels), 1);
  AddFilterDialog dlg;
  Open(dlg, &doc);
  dlg.algorithm.gateOpen = 0;
  dlg.value = 5;
  dlg.RequestRun();
  ASSERT_TRUE(PumpUntil([&] { return dlg.algorithm.running.load() == 1; }));
  dlg.value = 9;
  dlg.RequestRun();  // cancels the run of 5 and waits for its end
  // OnApply blocks this thread until the last parameters have been run, so the gate has to be
  // opened from another one. The delay lets OnApply begin its wait while the run of 5 is still
  // held.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    dlg.algorithm.gateOpen = 1;
  });
  dlg.OnApply();
  // The thread uses dlg by reference, so it has to end before dlg does.
  opener.join();
  // The run of 9 starts from the opening picture, so nothing of the run of 5 may be left in the
  // sum.
  ImageBGRA16 nine = Shifted(opening, 9);
  EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, nine));
  EXPECT_TRUE(SamePixels(dlg.m_before, nine));
  // The ends that the wait took are dropped when they arrive, even while a new run goes on:
  // they neither post-process nor count as the new run's end.
  EXPECT_EQ(ApplyEnabled(dlg), 0);
  dlg.algorithm.gateOpen = 0;
  dlg.value = 11;
  dlg.RequestRun();
  ASSERT_TRUE(PumpUntil([&] { return dlg.algorithm.running.load() == 1; }));
  // Gives the ends of the runs 5 and 9 time to arrive in the message queue, and Pump then delivers
  // them while the run of 11 is held at the gate.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Pump();
  EXPECT_EQ(ApplyEnabled(dlg), 0);
  // Had an old end been counted for the new run, this would already be 0 and Apply would be
  // enabled over an unfinished picture.
  EXPECT_EQ(dlg.JobsInFlightForTest(), 1);
  dlg.algorithm.gateOpen = 1;
  Settle();
  EXPECT_EQ(ApplyEnabled(dlg), 1);
  // Apply made the picture of 9 the new starting point, so this result is 9 + 11 above the opening
  // one, apart from clamped samples.
  ImageBGRA16 eleven = Shifted(nine, 11);
  EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, eleven));
  EXPECT_EQ(dlg.algorithm.Values(), (std::vector<int32_t>{5, 9, 11}));
  eleven.Free();
  nine.Free();
  opening.Free();
}

TEST_F(FilterDialogTest, TheStepIsAutomatableOnlyWithoutApplyMaskBlendModeOrLowerOpacity) {
  // A step can be replayed from its parameters only if they alone lead from the old picture to the
  // new one. Each case after the first changes a single condition, so a wrong result points at
  // that one.
  struct Case {
    const char* what;
    bool apply, mask;
    uint16_t mode, opacity;
    int automatable;
  } cases[] = {{"plain", false, false, 0, 100, 1},
               {"applied", true, false, 0, 100, 0},
               {"through the selection", false, true, 0, 100, 0},
               {"multiplied", false, false, 5, 100, 0},
               {"at 99 %", false, false, 0, 99, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQWDoc doc;
    MakeDocument(doc);
    if (c.mask) {
      ASSERT_EQ(doc.selection.Create(doc.width, doc.height), 1);
      std::memset(doc.selection.data, 200, doc.selection.byteSize);
    }
    HistoryJournal journal;
    ASSERT_EQ(journal.Open(&doc), 1);
    ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
    AddFilterDialog dlg;
    Open(dlg, &doc, &journal);
    // Mode and opacity are set before the run, as they are applied to the result when the run
    // ends.
    dlg.m_nBlendMode = c.mode;
    dlg.m_nOpacity = c.opacity;
    RunAndSettle(dlg, 1234);
    if (c.apply) {
      // After this Apply the dialog's parameters describe only the last run, the shift of 10.
      // Replaying them would miss the 1234 applied before, so the step must not be automatable.
      dlg.OnApply();
      RunAndSettle(dlg, 10);
    }
    const std::u16string backup = dlg.m_szBackupFile;
    dlg.OnOK();
    EXPECT_EQ(dlg.m_result.load(), 1);
    EXPECT_FALSE(platform::Exists(backup)) << "OK removes the backup";
    ASSERT_EQ(journal.steps.size(), 2u);
    const HistoryStep& step = journal.steps.back();
    EXPECT_EQ(step.automatable, c.automatable);
    EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisFilmAdjust")));
    // The algorithm id and the parameter bytes are compared only for the step that can be
    // replayed.
    if (c.automatable) {
      EXPECT_EQ(step.algorithmId, 77);
      ASSERT_EQ(step.paramSize, (int32_t)sizeof(AddParams));
      EXPECT_EQ(std::memcmp(step.Params(), &dlg.params, sizeof(AddParams)), 0);
    }
  }
}

TEST_F(FilterDialogTest, NoHistoryWhenRecordingIsOffOrThereIsNoJournal) {
  CQWDoc doc;
  MakeDocument(doc);
  HistoryJournal journal;
  ASSERT_EQ(journal.Open(&doc), 1);
  AddFilterDialog dlg;
  // Has to be cleared before Open, where the dialog decides whether to keep the journal;
  // m_pHistory is then null although a journal was passed in.
  dlg.m_bRecordHistory = 0;
  Open(dlg, &doc, &journal);
  EXPECT_EQ(dlg.m_pHistory, nullptr);
  dlg.OnOK();
  EXPECT_EQ(dlg.m_result.load(), 1);
  // No opening step was pushed in this test, so an empty list means that OK added nothing.
  EXPECT_TRUE(journal.steps.empty());
}

// ---------------------------------------------------------------------------------------
// Late job ends

TEST_F(FilterDialogTest, AJobEndWithoutARunOfThisDialogIsIgnored) {
  CQWDoc doc;
  MakeDocument(doc);
  AddFilterDialog dlg;
  Open(dlg, &doc);
  // Live and before differ, so any blending would show.
  ImageBGRA16 live = Shifted(dlg.m_before, 4000);
  ASSERT_EQ(dlg.m_pLive->CopyFrom(&live), 1);
  // Opacity and pending flag are set as traps: if the stray end were accepted, blending at 50
  // percent would pull the samples halfway back to m_before, and the pending rerun would add an
  // entry to Values.
  dlg.m_nOpacity = 50;
  dlg.m_bRerunPending = 1;
  // Posts the same message a finished job sends, though this dialog has started none. The dialog
  // has to tell the two apart by its own count of jobs in flight.
  ASSERT_EQ(PostSpriteMessage(&dlg, SM_ALGORITHM_PROGRESS, ALGORITHM_DONE_BASE, 1, nullptr), 1);
  Settle();
  EXPECT_TRUE(SamePixels(*dlg.m_pLive, live));
  EXPECT_TRUE(dlg.algorithm.Values().empty());
  EXPECT_EQ(ApplyEnabled(dlg), 0);
  live.Free();
}

TEST_F(FilterDialogTest, AfterOkOrCancelAQueuedJobEndNeitherBlendsNorRunsAgain) {
  // OK: the end of the last run is taken while OK waits; delivered later, it is dropped.
  {
    CQWDoc doc;
    MakeDocument(doc);
    ImageBGRA16 opening;
    ASSERT_EQ(opening.CopyFrom(&doc.layers[0]->pixels), 1);
    AddFilterDialog dlg;
    Open(dlg, &doc);
    dlg.m_nOpacity = 50;
    dlg.value = 3000;
    dlg.RequestRun();
    // Called straight after the request, without Settle, so OnOK itself has to wait for the run
    // and do the blending.
    dlg.OnOK();
    ASSERT_EQ(dlg.m_result.load(), 1);
    // Delivers the end that is still queued although OnOK has dealt with it already.
    Settle();
    // Half of the run's result over the opening picture.
    ImageBGRA16 once = Shifted(opening, 3000);
    // A sample of 10000 becomes 13000 in the run and 11500 after one blend at 50 percent. A second
    // blend with the opening picture would pull it down to 10750, so doubled processing cannot go
    // unnoticed.
    for (uint32_t i = 0; i < once.pixelCount * 4; i++)
      if (i % 4 != 3) once.Pixels()[i] = (uint16_t)((50 * opening.Pixels()[i] + 50 * once.Pixels()[i]) / 100);
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, once)) << "blended exactly once";
    EXPECT_EQ(dlg.algorithm.Values().size(), 1u);
    once.Free();
    opening.Free();
  }
  // Cancel with a rerun pending: the cancelled run's end starts nothing.
  {
    CQWDoc doc;
    MakeDocument(doc);
    ImageBGRA16 opening;
    ASSERT_EQ(opening.CopyFrom(&doc.layers[0]->pixels), 1);
    AddFilterDialog dlg;
    Open(dlg, &doc);
    dlg.algorithm.gateOpen = 0;
    dlg.value = 700;
    dlg.RequestRun();
    ASSERT_TRUE(PumpUntil([&] { return dlg.algorithm.running.load() == 1; }));
    dlg.value = 800;
    dlg.RequestRun();
    // Confirms that the request for 800 is really waiting; otherwise the single entry in Values
    // further down would prove little.
    EXPECT_EQ(dlg.m_bRerunPending, 1);
    dlg.OnCancel();
    Settle();
    EXPECT_EQ(dlg.algorithm.Values(), (std::vector<int32_t>{700}));
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, opening));
    opening.Free();
  }
}

// ---------------------------------------------------------------------------------------
// Masks

TEST_F(FilterDialogTest, TheMaskMenuChoosesTheWholePictureTheSelectionOrAStoredSelection) {
  CQWDoc doc;
  MakeDocument(doc, 20, 10);
  ASSERT_EQ(doc.selection.Create(20, 10), 1);
  std::memset(doc.selection.data, 255, doc.selection.byteSize);
  // Two stored selections with different fill, 100 and 101, at neighbouring columns 5 and 6, so a
  // single pixel shows which of them was taken and where it was placed.
  for (int i = 0; i < 2; i++) {
    auto m = std::make_unique<NamedMask>();
    ASSERT_EQ(m->mask.Create(3, 2), 1);
    std::memset(m->mask.data, 100 + i, m->mask.byteSize);
    m->x = 5 + i;
    m->y = 4;
    std::memcpy(m->name, i ? u"Sky" : u"Face", 10);
    doc.namedMasks.push_back(std::move(m));
  }
  AddFilterDialog dlg;
  Open(dlg, &doc);

  dlg.FillMaskMenu(&dlg.m_maskMenu, -2, &doc);
  ASSERT_EQ(dlg.m_maskMenu.ItemCount(), 5);
  // Stored selections get commands from 9001 upwards in the order of the document's list, after
  // the two fixed entries and a separator. The check mark is on the selection because the dialog
  // opened with it. A null label means the text is not compared.
  const struct {
    int32_t command;
    int separator, checked;
    const char16_t* label;
  } items[] = {{kMaskCmdAll, 0, 0, nullptr}, {kMaskCmdSelection, 0, 1, nullptr}, {0, 1, 0, nullptr},
               {9001, 0, 0, u"Face"}, {9002, 0, 0, u"Sky"}};
  for (int i = 0; i < 5; i++) {
    MenuItem* it = dlg.m_maskMenu.Item(i);
    EXPECT_EQ(it->commandId, items[i].command);
    EXPECT_EQ(it->separator, items[i].separator);
    EXPECT_EQ(it->checked, items[i].checked);
    if (items[i].label) {
      EXPECT_EQ(std::u16string(it->label), items[i].label);
    }
  }
  EXPECT_EQ(std::u16string(dlg.m_maskMenu.Item(0)->keyText), u"A");
  dlg.m_maskMenu.Close(0);

  // Sends the command as a message from the menu instead of clicking, then waits for the run that
  // follows the choice.
  auto choose = [&](int32_t cmd) {
    ASSERT_EQ(PostSpriteMessage(&dlg, SM_MENU_COMMAND, (uint64_t)cmd, 0, &dlg.m_maskMenu), 1);
    Settle();
  };
  choose(9002);
  EXPECT_EQ(dlg.m_pMask, &dlg.m_storedMask);
  EXPECT_EQ(dlg.m_nMaskIndex, 1);
  // The stored mask is copied into a mask in document coordinates with its corner at column 6, row
  // 4, so 101 stands there. Column 5 is outside it and 0; the first stored selection would have
  // left 100 there.
  EXPECT_EQ(*dlg.m_storedMask.Pixel(6, 4), 101);
  EXPECT_EQ(*dlg.m_storedMask.Pixel(5, 4), 0);
  EXPECT_EQ(dlg.algorithm.Values().size(), 1u) << "the mask applies to each result";
  // Command 9005 would be index 4 of a list of two. The current mask and its index are kept.
  choose(9005);  // no such stored selection
  EXPECT_EQ(dlg.m_nMaskIndex, 1);
  EXPECT_EQ(dlg.m_pMask, &dlg.m_storedMask);
  EXPECT_EQ(dlg.algorithm.Values().size(), 2u) << "and still runs again";
  choose(kMaskCmdAll);
  EXPECT_EQ(dlg.m_pMask, nullptr);
  EXPECT_EQ(dlg.m_nMaskIndex, -1);
  // Going back to the whole picture also empties the copy of the stored selection, so no old mask
  // stays behind.
  EXPECT_TRUE(dlg.m_storedMask.IsEmpty());
  EXPECT_EQ(dlg.m_viewBar.FindItem(kFilterMaskButtonId)->icon.Pixel(8, 8)[0], 7 * 30);
  choose(kMaskCmdSelection);
  EXPECT_EQ(dlg.m_pMask, &doc.selection);
  EXPECT_EQ(dlg.m_viewBar.FindItem(kFilterMaskButtonId)->icon.Pixel(8, 8)[0], 6 * 30);
  // One run for each of the four choices, the refused one included; opening the dialog had started
  // none.
  EXPECT_EQ(dlg.algorithm.Values().size(), 4u);
}

// ---------------------------------------------------------------------------------------
// Blend mode and opacity

TEST_F(FilterDialogTest, TheBlendDialogStoresANewModeAndOpacityAndRunsAgain) {
  CQWDoc doc;
  MakeDocument(doc);
  AddFilterDialog dlg;
  Open(dlg, &doc);
  auto blendOpen = [this] { return TopPopupAs<CFilterBlendDlg>() != nullptr; };
  // The mode is the command's distance from kBlendModeCmdFirst: 23005 stores mode 5. The cases
  // share one dialog, so the run counts add up. Confirming the values already in use starts no
  // run, and Cancel changes neither the values nor the count.
  struct Case {
    const char* what;
    int32_t command, opacity, button;
    uint16_t mode, wantOpacity;
    size_t runs;
  } cases[] = {
      {"multiply at 40", 23005, 40, 1, 5, 40, 1},
      {"the same again", 23005, 40, 1, 5, 40, 1},
      {"changed, then Cancel", 23010, 10, 2, 5, 40, 1},
      {"normal at 100", 23000, 100, 1, 0, 100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to be queued before ShowBlendDialog, which blocks until the blend dialog is closed.
    StepWhen(blendOpen, [&] {
      auto* blend = TopPopupAs<CFilterBlendDlg>();
      // The blend dialog starts from the values in force, so after the cancelled case it must show
      // mode 5 and opacity 40 again.
      EXPECT_EQ(blend->m_nBlendMode, dlg.m_nBlendMode);
      EXPECT_EQ(blend->m_nOpacity, dlg.m_nOpacity);
      blend->OnCommand(kBlendDlgModeButton);
      EXPECT_EQ(blend->m_modeMenu.ItemCount(), 9);
      // The menu was opened only to count its entries. It is closed here, and the choice is handed
      // to OnNotify directly.
      blend->m_modeMenu.Close(0);
      blend->OnNotify(SpriteMessage{&blend->m_modeMenu, blend, SM_MENU_COMMAND, 0, (uint64_t)c.command, 0});
      // The caption follows the choice at once, before OK or Cancel decides whether the filter
      // dialog takes it over.
      EXPECT_EQ(std::u16string(blend->m_modeButton->Caption()),
                std::u16string(LookupString(BlendModeKey(c.command - kBlendModeCmdFirst))));
      dynamic_cast<CSliderSprite*>(blend->GetControl(kBlendDlgOpacitySlider))->SetPosition(c.opacity, 0);
      blend->OnCommand(c.button);
    });
    dlg.ShowBlendDialog();
    Settle();
    EXPECT_EQ(dlg.m_nBlendMode, c.mode);
    EXPECT_EQ(dlg.m_nOpacity, c.wantOpacity);
    EXPECT_EQ(dlg.algorithm.Values().size(), c.runs);
  }
}

// ---------------------------------------------------------------------------------------
// Progress bar

TEST_F(FilterDialogTest, TheVerticalProgressBarFillsFromTheBottom) {
  CQWDoc doc;
  MakeDocument(doc);
  AddFilterDialog dlg;
  Open(dlg, &doc);
  // DrawProgress is called without a window painting itself, so the canvas it draws on has to
  // exist first.
  ASSERT_EQ(dlg.EnsureCanvas(), 1);
  // With a bar 100 pixels long, one percent is one pixel, and step i lies i rows above the bottom
  // edge.
  dlg.m_progressRect = RECT{10, 100, 20, 200};  // 100 long
  dlg.m_nProgress = 50;
  dlg.DrawProgress();
  const int back = kFrameGrey, fore = 235;
  auto at = [&](int i) { return (int)dlg.m_canvas.Pixel(15, 200 - i)[1]; };
  // Mixes the bar colour over the background with weight t out of 256. The weight grows with the
  // step: i * 128 / 100 + 64 is 65 at step 1 and 126 at step 49. Step 5 has 70 and, being halved,
  // ends at 35.
  auto want = [&](int t) { return ((256 - t) * back + t * fore) >> 8; };
  EXPECT_EQ(at(1), want(1 * 128 / 100 + 64));
  EXPECT_EQ(at(5), want((5 * 128 / 100 + 64) / 2)) << "every fifth step is halved";
  EXPECT_EQ(at(50), want((50 * 128 / 100 + 64) / 2));
  EXPECT_EQ(at(49), want(49 * 128 / 100 + 64));
  // Step 50 is the last one filled at 50 percent, so checking steps 50 and 51 pins down the exact
  // end of the bar.
  EXPECT_EQ(at(51), back) << "above the filled part";
  EXPECT_EQ(at(100), back);
  // Drawing leaves the change flag cleared, so the same progress does not count as new again.
  EXPECT_EQ(dlg.m_bProgressChanged.load(), 0);
}

}  // namespace
