// The content-aware resize dialog (corner drag, presets, protect mask, OK) and the HDR merge
// dialog (photos, reference, the weight sliders), each with its algorithm as landed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "core/ColorTables.h"
#include "dialogs/ContentResizeDlg.h"
#include "dialogs/HDRDialog.h"
#include "editor/RatioPresets.h"
#include "platform/Text.h"
#include "ui/controls/Button.h"
#include "ui/dialogs/MessageDlg.h"

namespace {

using namespace filtertest;

// Stands in for the message box: it records each text and returns a preset answer at once, so no
// test waits for a user. The members are static because the handler is a plain function pointer
// without an object. They therefore outlive a test and must be reset in SetUp.
struct Answers {
  static int Show(const char16_t* text, int, int) {
    // A null text is recorded as an empty string, since building a u16string from a null pointer
    // is undefined.
    shown.push_back(text ? text : u"");
    return answer;
  }
  static inline std::vector<std::u16string> shown;
  static inline int answer = 7;
};

using TestResize = OnTestDocument<CContentResizeDlg>;

class ContentResizeTest : public FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    InitColorTables();
    Answers::shown.clear();
    Answers::answer = 7;
    SetAppShowMessageHandler(&Answers::Show);
  }
  // The handler goes first, so messages after this point no longer end up in Answers.
  void TearDown() override {
    SetAppShowMessageHandler(nullptr);
    FilterFixture::TearDown();
  }
  // Opens the dialog and waits for the analysis and the first (full-size) preview.
  void OpenShown(TestResize& dlg, CQWDoc& doc, HistoryJournal* journal = nullptr) {
    Open(dlg, &doc, journal, kContentResizeTemplate);
    // Both conditions are needed: the dialog can be visible while its maps are still being made,
    // and the end of the analysis does not mean that the preview run has ended.
    ASSERT_TRUE(PumpUntil([&] { return dlg.Shown() && !dlg.m_bAnalysing && g_algorithmThread.m_bBusy.load() == 0; }));
    Settle();
  }
  // Presses at the handle, moves to |to| and releases there.
  static void Drag(TestResize& dlg, POINT to) {
    // The press lands 5 pixels up and left of the corner, within the handle's reach. The assertion
    // after it catches a miss, which would otherwise make the move and release below meaningless.
    dlg.OnLButtonDown(POINT{dlg.m_ptCorner.x - 5, dlg.m_ptCorner.y - 5}, platform::MK_LBUTTON);
    ASSERT_EQ(dlg.m_bDragCorner, 1);
    dlg.OnMouseMove(to, platform::MK_LBUTTON);
    dlg.OnLButtonUp(to, 0);
  }
  // Handled at once, so a quick analysis cannot end before the test looks.
  static void MenuCommand(TestResize& dlg, int32_t cmd) {
    dlg.OnNotify(SpriteMessage{&dlg, &dlg, SM_MENU_COMMAND, 0, (uint64_t)cmd, 0});
  }
  void WaitIdle(TestResize& dlg) {
    // Waits on the thread and on the dialog's own analysing flag, because a finished run may still
    // have to be taken over by the dialog. Tests call this before they look at m_resultPicture.
    ASSERT_TRUE(PumpUntil([&] { return g_algorithmThread.m_bBusy.load() == 0 && !dlg.m_bAnalysing; }));
    Settle();
  }
  // What the algorithm makes of |picture| at w x h with fresh maps.
  static void Carve(const ImageBGRA16& picture, int32_t w, int32_t h, ImageBGRA16* out,
                    const ImageMask8* protect = nullptr) {
    // Works in two runs on the same object: the first, with prepare at 1, builds the maps from the
    // source and the mask, and the second, with prepare at 0, carves to the target size into
    // |out|. The source and parameters must stay alive across both.
    CContentAwareScale scale;
    ContentAwareScaleParams p;
    p.prepare = 1;
    p.protectMask = protect;
    // The const_cast is needed because m_pSource takes a non-const pointer.
    scale.m_pSource = const_cast<ImageBGRA16*>(&picture);
    scale.m_pParams = &p;
    ASSERT_EQ(scale.Run(), 1);
    p.prepare = 0;
    p.protectMask = protect;
    p.targetWidth = w;
    p.targetHeight = h;
    scale.m_pDest = out;
    ASSERT_EQ(scale.Run(), 1);
  }
  // Gives the document a selection of 30 x 20 pixels, covering x 20 to 49 and y 10 to 29. With
  // |stored| set it also adds a fully selected 8 x 8 named mask placed at (4, 6), much smaller
  // than the document, so that its offset matters.
  static void Select(CQWDoc& doc, int stored) {
    ASSERT_EQ(doc.selection.Create(doc.width, doc.height), 1);
    // The mask is cleared first, so everything outside the rectangle is known to be 0.
    std::memset(doc.selection.data, 0, (size_t)doc.width * doc.height);
    for (int32_t y = 10; y < 30; y++) std::memset(doc.selection.data + (size_t)y * doc.width + 20, 255, 30);
    if (!stored) return;
    auto named = std::make_unique<NamedMask>();
    ASSERT_EQ(named->mask.Create(8, 8), 1);
    std::memset(named->mask.data, 255, 64);
    CopyStringCut(named->name, 32, u"Face");
    named->x = 4, named->y = 6;
    doc.namedMasks.push_back(std::move(named));
  }
};

TEST_F(ContentResizeTest, PresetsListedFollowTheDocumentsOrientation) {
  RatioPresetList list;
  ASSERT_EQ(list.PreparePath(), 1);
  list.AddOrUpdate(u"Wide", 16, 9);
  list.AddOrUpdate(u"Tall", 2, 3);
  list.AddOrUpdate(u"Square", 1, 1);
  list.AddOrUpdate(u"Photo", 3, 2);
  // The list is not passed to the dialog, so it has to be saved before Open for the dialog to find
  // the presets.
  ASSERT_EQ(list.Save(), 1);
  struct Case {
    int32_t w, h;
    std::vector<std::u16string> names;
  };
  // A landscape document drops Tall (2:3), a portrait one drops Wide and Photo, and a square one
  // keeps all four. Square fits everywhere, and the names stay in the order in which they were
  // added.
  const Case cases[] = {{80, 60, {u"Wide", u"Square", u"Photo"}},
                        {60, 60, {u"Wide", u"Tall", u"Square", u"Photo"}},
                        {60, 80, {u"Tall", u"Square"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    CQWDoc doc;
    MakeDocument(doc, c.w, c.h);
    TestResize dlg;
    Open(dlg, &doc, nullptr, kContentResizeTemplate);
    std::vector<std::u16string> names;
    for (const RatioPreset& p : dlg.m_fittingPresets) names.push_back(p.name);
    EXPECT_EQ(names, c.names);
    dlg.OnCommand(2);
    Settle();
  }
}

TEST_F(ContentResizeTest, ACornerDragChangesOneSideAndStaysInsideTheFrame) {
  CQWDoc doc;
  MakeDocument(doc, 160, 120);
  TestResize dlg;
  OpenShown(dlg, doc);
  const RECT f = dlg.m_rcFrame;
  ASSERT_EQ(dlg.m_ptCorner.x, f.right);
  ASSERT_EQ(dlg.m_ptCorner.y, f.bottom);
  // Straight up: only the height.
  Drag(dlg, POINT{f.right, f.bottom - (f.bottom - f.top) / 4});
  EXPECT_EQ(dlg.TargetWidth(), 160);
  // Lifting the corner by a quarter of the frame leaves 120 * 3 / 4 = 90 rows. The tolerance of 1
  // absorbs the rounding between screen pixels and picture pixels.
  EXPECT_NEAR(dlg.TargetHeight(), 90, 1);
  WaitIdle(dlg);
  EXPECT_EQ(dlg.m_resultPicture.width, 160);
  // The preview must match the dialog's own target exactly, as both come from the same rounded
  // size.
  EXPECT_EQ(dlg.m_resultPicture.height, dlg.TargetHeight());
  // Left, a little low: the corner goes back to the bottom edge and only the width changes.
  Drag(dlg, POINT{f.left + (f.right - f.left) / 2, f.bottom + 3});
  EXPECT_EQ(dlg.m_ptCorner.y, f.bottom);
  EXPECT_NEAR(dlg.TargetWidth(), 80, 1);
  // The height is back at 120 although the previous drag had cut it to about 90: a drag sets the
  // target from the frame, not from the last result.
  EXPECT_EQ(dlg.TargetHeight(), 120);
  WaitIdle(dlg);
  EXPECT_EQ(dlg.m_resultPicture.width, dlg.TargetWidth());
  // Far out right and below: the frame's corner, never larger.
  Drag(dlg, POINT{f.right + 400, f.bottom + 500});
  EXPECT_EQ(dlg.m_ptCorner.x, f.right);
  EXPECT_EQ(dlg.m_ptCorner.y, f.bottom);
  EXPECT_EQ(dlg.TargetWidth(), 160);
  EXPECT_EQ(dlg.TargetHeight(), 120);
  // Far out left: held inside the frame, the target never below two pixels.
  WaitIdle(dlg);
  // The drag ends 2 pixels above the bottom edge and far outside on the left, so the width is the
  // side that changes.
  Drag(dlg, POINT{f.left - 300, f.bottom - 2});
  EXPECT_GT(dlg.m_ptCorner.x, f.left);
  EXPECT_EQ(dlg.TargetWidth(), 2);
  WaitIdle(dlg);
  // The smallest target must also run through the algorithm, not just be accepted as a number.
  EXPECT_EQ(dlg.m_resultPicture.width, 2);
  EXPECT_TRUE(Answers::shown.empty()) << "no run failed";
  dlg.OnCommand(2);
  EXPECT_EQ(doc.layers[0]->pixels.width, 160) << "Cancel leaves the layer";
}

TEST_F(ContentResizeTest, ReleasingAtFullSizePreviewsACopyAndOkEndsLikeCancel) {
  CQWDoc doc;
  MakeDocument(doc, 160, 120);
  ImageBGRA16 original;
  // Taken before the dialog opens, as the yardstick for the preview as well as for the layer after
  // OK.
  ASSERT_EQ(original.CopyFrom(&doc.layers[0]->pixels), 1);
  HistoryJournal journal;
  ASSERT_EQ(journal.Open(&doc), 1);
  TestResize dlg;
  OpenShown(dlg, doc, &journal);
  const RECT f = dlg.m_rcFrame;
  // Narrowing first replaces the opening preview, so the equality checked below can come only from
  // a new preview made on the way back to full size.
  Drag(dlg, POINT{f.left + 40, f.bottom});
  WaitIdle(dlg);
  Drag(dlg, POINT{f.right, f.bottom});
  WaitIdle(dlg);
  EXPECT_TRUE(SamePixels(dlg.m_resultPicture, original)) << "the full size is a plain copy";
  dlg.OnOK();
  // With the target at full size there is nothing to apply, so OK ends with 2, the result of
  // Cancel, and the journal gets no step.
  EXPECT_EQ(dlg.m_result.load(), 2);
  EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, original));
  EXPECT_TRUE(journal.steps.empty());
  original.Free();
}

TEST_F(ContentResizeTest, TheProtectMaskMenuAnalysesAgainOnlyWhenTheMaskChanges) {
  CQWDoc doc;
  MakeDocument(doc, 160, 120);
  Select(doc, 1);
  TestResize dlg;
  OpenShown(dlg, doc);
  ASSERT_EQ(dlg.m_pProtectMask, nullptr) << "the dialog opens without protection";
  MenuCommand(dlg, kMaskCmdAll);
  // MenuCommand calls OnNotify directly, so the flag already shows the command's effect here
  // without a message loop in between.
  EXPECT_EQ(dlg.m_bAnalysing, 0) << "no mask to remove: nothing happens";

  MenuCommand(dlg, kMaskCmdSelection);
  // The document's selection is used in place, by address. A stored selection, further down, is
  // copied into m_ownMask instead, because it has its own size and offset and must first be laid
  // out at the document's size.
  EXPECT_EQ(dlg.m_pProtectMask, &doc.selection);
  EXPECT_EQ(dlg.m_bAnalysing, 1);
  EXPECT_EQ(dlg.m_params.protectMask, &doc.selection);
  WaitIdle(dlg);

  MenuCommand(dlg, kMaskCmdStoredFirst);
  ASSERT_EQ(dlg.m_pProtectMask, &dlg.m_ownMask);
  EXPECT_EQ(dlg.m_nStoredSelection, 0);
  EXPECT_EQ(dlg.m_ownMask.width, 160);
  // Row 6, column 4 is the top left pixel of the 8 x 8 mask stored at (4, 6). Index 0 lies outside
  // it and must stay 0.
  EXPECT_EQ(dlg.m_ownMask.data[(size_t)6 * 160 + 4], 255) << "the stored selection at its place";
  EXPECT_EQ(dlg.m_ownMask.data[0], 0);
  WaitIdle(dlg);

  // An index past the stored selections changes nothing.
  MenuCommand(dlg, kMaskCmdStoredFirst + 5);
  EXPECT_EQ(dlg.m_pProtectMask, &dlg.m_ownMask);
  EXPECT_EQ(dlg.m_bAnalysing, 0);

  MenuCommand(dlg, kMaskCmdAll);
  EXPECT_EQ(dlg.m_pProtectMask, nullptr);
  // Dropping the protection also empties the dialog's own copy, not just the pointer to it.
  EXPECT_TRUE(dlg.m_ownMask.IsEmpty());
  EXPECT_EQ(dlg.m_bAnalysing, 1) << "the mask went, so the maps are made again";
  EXPECT_EQ(dlg.m_params.protectMask, nullptr);
  WaitIdle(dlg);
  dlg.OnCommand(2);
}

TEST_F(ContentResizeTest, ANewProtectMaskCarvesTheSameTargetAgainAroundIt) {
  CQWDoc doc;
  MakeDocument(doc, 160, 120);
  Select(doc, 0);
  TestResize dlg;
  OpenShown(dlg, doc);
  const RECT f = dlg.m_rcFrame;
  Drag(dlg, POINT{f.left + (f.right - f.left) / 2, f.bottom});
  WaitIdle(dlg);
  const int32_t tw = dlg.TargetWidth();
  ImageBGRA16 plain, protectedCarve;
  // Both reference pictures use the target width read from the dialog, because the drag's rounding
  // decides the exact value. They are made before OK, while the layer still holds its original
  // pixels.
  Carve(doc.layers[0]->pixels, tw, 120, &plain);
  Carve(doc.layers[0]->pixels, tw, 120, &protectedCarve, &doc.selection);
  // If the mask made no difference, the comparisons below would pass even with the old maps still
  // in use.
  ASSERT_FALSE(SamePixels(plain, protectedCarve)) << "the fixture's mask must matter";
  EXPECT_TRUE(SamePixels(dlg.m_resultPicture, plain));
  PostSpriteMessage(&dlg, SM_MENU_COMMAND, kMaskCmdSelection, 0, &dlg);
  Pump();
  // The command starts an analysis, and the carve of the preview follows it. The thread may be
  // idle for a moment between the two, so a second wait covers the later run.
  WaitIdle(dlg);
  WaitIdle(dlg);
  EXPECT_EQ(dlg.TargetWidth(), tw) << "the corner stays";
  EXPECT_TRUE(SamePixels(dlg.m_resultPicture, protectedCarve)) << "the preview follows the new maps";
  dlg.OnOK();
  // OK on a changed size does not finish within the call, so the layer can be compared only once
  // m_result is set.
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0; }));
  EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, protectedCarve));
  plain.Free();
  protectedCarve.Free();
}

TEST_F(ContentResizeTest, ThePresetMenuListsFreeThenTheFittingPresets) {
  RatioPresetList list;
  ASSERT_EQ(list.PreparePath(), 1);
  list.AddOrUpdate(u"Square", 1, 1);
  list.AddOrUpdate(u"Tall", 2, 3);
  list.AddOrUpdate(u"Wide", 16, 9);
  ASSERT_EQ(list.Save(), 1);
  CQWDoc doc;
  MakeDocument(doc, 160, 120);
  Select(doc, 0);
  TestResize dlg;
  OpenShown(dlg, doc);
  dlg.ShowPresetMenu();
  std::vector<int32_t> ids;
  for (int i = 0; i < dlg.m_menu.ItemCount(); i++) ids.push_back(dlg.m_menu.Item(i)->commandId);
  // Tall does not fit a landscape document and gets no entry. The ids count the fitting presets,
  // not the saved ones: Wide is third in the list but has 202, right after Square with 201.
  EXPECT_EQ(ids, (std::vector<int32_t>{kContentResizeCustomCmd, 0, 201, 202}));
  EXPECT_EQ(std::u16string(dlg.m_menu.Item(3)->label), u"Wide");
  // The menu is closed without a choice, and the commands are then posted to the dialog as the
  // menu would send them.
  dlg.m_menu.Close(0);
  auto* button = dynamic_cast<CSButton*>(dlg.GetControl(kContentResizePresetId));
  ASSERT_NE(button, nullptr);
  PostSpriteMessage(&dlg, SM_MENU_COMMAND, 202, 0, &dlg);
  Pump();
  EXPECT_EQ(std::u16string(button->Caption()), u"Wide");
  // At 16:9 the full width of 160 gives a height of 160 * 9 / 16 = 90.
  EXPECT_NEAR(dlg.TargetHeight(), 90, 1);
  WaitIdle(dlg);
  // "Free" only names itself; a new protect mask names "Free" again.
  PostSpriteMessage(&dlg, SM_MENU_COMMAND, kContentResizeCustomCmd, 0, &dlg);
  Pump();
  EXPECT_EQ(std::u16string(button->Caption()), std::u16string(LookupString(u"dlgCustom")));
  // The height still belongs to the Wide preset, so choosing the free entry changes the caption
  // but leaves the corner where it was.
  EXPECT_NEAR(dlg.TargetHeight(), 90, 1);
  PostSpriteMessage(&dlg, SM_MENU_COMMAND, 201, 0, &dlg);
  Pump();
  EXPECT_EQ(std::u16string(button->Caption()), u"Square");
  WaitIdle(dlg);
  // Square is the caption at this point, so the change back to the free entry's name can come only
  // from the mask command.
  PostSpriteMessage(&dlg, SM_MENU_COMMAND, kMaskCmdSelection, 0, &dlg);
  Pump();
  EXPECT_EQ(std::u16string(button->Caption()), std::u16string(LookupString(u"dlgCustom")));
  EXPECT_EQ(std::u16string(dynamic_cast<CSButton*>(dlg.GetControl(kContentResizeMaskId))->Caption()),
            std::u16string(LookupString(u"menuMaskSelCur")));
  WaitIdle(dlg);
  dlg.OnCommand(2);
}

TEST_F(ContentResizeTest, AMaskMenuWithoutAnySelectionOnlyTellsSo) {
  CQWDoc doc;
  MakeDocument(doc, 160, 120);
  TestResize dlg;
  OpenShown(dlg, doc);
  dlg.ShowMaskMenu();
  // The document has neither a selection nor stored ones, so one message appears in place of the
  // menu and the maps are left alone.
  ASSERT_EQ(Answers::shown.size(), 1u);
  EXPECT_EQ(Answers::shown[0], std::u16string(LookupString(u"nomasktoselect")));
  EXPECT_EQ(dlg.m_bAnalysing, 0);
  dlg.OnCommand(2);
}

TEST_F(ContentResizeTest, APresetKeepsTheFullWidthOrTheFullHeight) {
  CQWDoc doc;
  MakeDocument(doc, 160, 120);
  TestResize dlg;
  OpenShown(dlg, doc);
  struct Case {
    int32_t pw, ph, w, h;
  };
  // At 160 x 120, 1:1 keeps the height and gives 120 x 120, 16:9 keeps the width and gives 160 x
  // 90, and 4:3 is the document's own ratio and gives the full size. Each case starts from the
  // last one's target, so growing back from 120 to 160 shows that presets measure from the full
  // picture.
  for (const Case& c : {Case{1, 1, 120, 120}, Case{16, 9, 160, 90}, Case{4, 3, 160, 120}}) {
    SCOPED_TRACE(std::to_string(c.pw) + ":" + std::to_string(c.ph));
    dlg.ApplyPreset(c.pw, c.ph);
    EXPECT_NEAR(dlg.TargetWidth(), c.w, 1);
    EXPECT_NEAR(dlg.TargetHeight(), c.h, 1);
    // The side that is kept must be exact, without the tolerance allowed above, or the preset
    // would cut a pixel off both sides.
    EXPECT_TRUE(dlg.TargetWidth() == 160 || dlg.TargetHeight() == 120);
    WaitIdle(dlg);
  }
  dlg.OnCommand(2);
}

TEST_F(ContentResizeTest, OkOnTheBackgroundResizesTheDocumentAndAsksAboutSelections) {
  for (int answer : {kAnswerNo, kAnswerYes}) {
    SCOPED_TRACE(answer);
    // SetUp runs once for the whole test, so the second round has to clear the recorded messages
    // itself.
    Answers::shown.clear();
    Answers::answer = answer;
    CQWDoc doc;
    MakeDocument(doc, 160, 120);
    Select(doc, 1);
    ImageBGRA16 expected;
    HistoryJournal journal;
    ASSERT_EQ(journal.Open(&doc), 1);
    TestResize dlg;
    OpenShown(dlg, doc, &journal);
    const RECT f = dlg.m_rcFrame;
    Drag(dlg, POINT{f.left + (f.right - f.left) * 3 / 4, f.bottom});
    const int32_t tw = dlg.TargetWidth();
    ASSERT_LT(tw, 160);
    // The reference is carved before OK, because afterwards the layer holds the resized picture
    // and no longer the source.
    Carve(doc.layers[0]->pixels, tw, 120, &expected);
    WaitIdle(dlg);
    dlg.OnOK();
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0; }));
    EXPECT_EQ(dlg.m_result.load(), 1);
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, expected));
    // Resizing the background layer takes the document's size along, here to about 120 x 120.
    EXPECT_EQ(doc.width, tw);
    EXPECT_EQ(doc.height, 120);
    ASSERT_EQ(Answers::shown.size(), 1u);
    EXPECT_EQ(Answers::shown[0], std::u16string(LookupString(u"CavasChangeToDeleteMask")));
    // Yes removes the current selection and the stored ones together; No keeps both, even though
    // the document's size has changed.
    EXPECT_EQ(doc.selection.IsEmpty(), answer == kAnswerYes);
    EXPECT_EQ(doc.namedMasks.empty(), answer == kAnswerYes);
    // Both the new pixels and the changed document size go into a single history step of the
    // document kind.
    ASSERT_EQ(journal.steps.size(), 1u);
    const HistoryStep& step = journal.steps.back();
    EXPECT_EQ(step.kind, kHistoryDocument);
    EXPECT_EQ(step.automatable, 0);
    EXPECT_EQ(step.algorithmId, 0);
    EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"CAR")));
    expected.Free();
  }
}

TEST_F(ContentResizeTest, AFloatingLayerNarrowsAloneAndTheDocumentKeepsItsSize) {
  CQWDoc doc;
  MakeDocument(doc, 160, 120);
  ImageBGRA16 upper;
  FillPattern(upper, 100, 80, 3);
  ASSERT_GT(doc.AddLayer(&upper, u"Upper", -1), 0);
  upper.Free();
  // The dialog works on the current layer, so this confirms that adding the upper layer made it
  // current.
  ASSERT_EQ(doc.currentLayer, 1);
  TestResize dlg;
  OpenShown(dlg, doc);
  const RECT f = dlg.m_rcFrame;
  Drag(dlg, POINT{f.right, f.top + (f.bottom - f.top) / 2});
  WaitIdle(dlg);
  dlg.OnOK();
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0; }));
  EXPECT_EQ(dlg.m_result.load(), 1);
  // Half of the layer's own 80 rows remain, which shows that the frame measures the layer and not
  // the 120 rows of the document.
  EXPECT_NEAR(doc.layers[1]->pixels.height, 40, 1);
  EXPECT_EQ(doc.layers[1]->pixels.width, 100);
  EXPECT_EQ(doc.width, 160);
  EXPECT_EQ(doc.height, 120);
  EXPECT_EQ(doc.layers[0]->pixels.width, 160);
  // The document keeps its size, so there is no reason to ask about the selections.
  EXPECT_TRUE(Answers::shown.empty());
}

TEST_F(ContentResizeTest, OkDuringRunningOrCancelledPreviewsDeliversTheCurrentTarget) {
  // 1: OK while the preview of the last drag still runs; 2: a second drag cancelled the first
  // preview and its rerun has not ended when OK comes.
  for (int drags : {1, 2}) {
    SCOPED_TRACE(drags);
    CQWDoc doc;
    // A larger picture than in the other tests makes the carving take longer, giving the drags and
    // OK a run to interrupt.
    MakeDocument(doc, 1200, 900);
    TestResize dlg;
    OpenShown(dlg, doc);
    const RECT f = dlg.m_rcFrame;
    const int32_t fw = f.right - f.left;
    // The first drag aims at about 800 columns and the second at about 600. No wait separates
    // them, so the second arrives while the first may still be carving.
    if (drags == 2) Drag(dlg, POINT{f.left + fw * 2 / 3, f.bottom});
    Drag(dlg, POINT{f.left + fw / 2, f.bottom});
    const int32_t tw = dlg.TargetWidth();
    ImageBGRA16 expected;
    Carve(doc.layers[0]->pixels, tw, 900, &expected);
    dlg.OnOK();
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0; }, 30000));
    EXPECT_EQ(dlg.m_result.load(), 1);
    EXPECT_EQ(doc.width, tw);
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, expected)) << "a complete run of the last target";
    EXPECT_TRUE(Answers::shown.empty());
    expected.Free();
    // Lets pending work drain before the dialog and the document go out of scope in this round.
    Settle();
  }
}

// --- HDR ----------------------------------------------------------------------------------

class HDRDialogTest : public FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    InitColorTables();
  }
  // A PNG photo of a gradient at brightness |level|; its path.
  std::u16string Photo(const std::string& name, uint8_t level, int32_t w = 96, int32_t h = 64) {
    ImageBGRA8 img;
    EXPECT_EQ(img.Create(w, h), 1);
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) {
        uint8_t* p = img.Pixel(x, y);
        // The gradient rises from level - 30 to about level + 29 across the width: level 180 at 96
        // pixels wide gives 150 to 209. Green is shifted up by 5 and red down by 5, each held
        // within the byte range.
        const int v = std::clamp(level - 30 + x * 60 / w, 0, 255);
        p[0] = (uint8_t)v, p[1] = (uint8_t)std::min(255, v + 5), p[2] = (uint8_t)std::max(0, v - 5), p[3] = 255;
      }
    const std::u16string path = platform::FromUtf8((root / (name + ".png")).string());
    EXPECT_EQ(img.SaveFile(path.c_str(), 1), 1);
    img.Free();
    return path;
  }
  // Adds photos of the given brightnesses in that order, named after them.
  void AddPhotos(CHDRDialog& dlg, const std::vector<uint8_t>& levels) {
    AlignTransform identity;
    InitAlignTransform(&identity);
    for (uint8_t v : levels) {
      // The running count keeps file names apart when two photos share a brightness: two photos of
      // level 100 become b100_0 and b100_1.
      const std::string name = "b" + std::to_string(v) + "_" + std::to_string(dlg.m_photos.size());
      const std::u16string n16 = platform::FromUtf8(name);
      // Photo writes the file and returns its path, and AddPhoto reads it from there. The
      // temporary path string lives until the end of this full expression, so its c_str() is valid
      // during the call.
      ASSERT_EQ(dlg.AddPhoto(Photo(name, v).c_str(), n16.c_str(), v, identity), 1);
    }
  }
  // Calls OnInitDialog directly in place of DoModal, so the test keeps control while the dialog is
  // open. The photos must be added before it, since it picks the reference and starts the first
  // merge from them.
  void OpenWith(CHDRDialog& dlg, const std::vector<uint8_t>& levels) {
    RECT r{};
    ASSERT_EQ(dlg.Create(kHDRTemplate, &r), 1);
    AddPhotos(dlg, levels);
    ASSERT_EQ(dlg.OnInitDialog(), 1);
    ASSERT_TRUE(PumpUntil([] { return g_algorithmThread.m_bBusy.load() == 0; }));
    Settle();
  }
  static int32_t Value(const CSliderSprite* s) { return s->m_value.load(); }
};

TEST_F(HDRDialogTest, TwoPhotosDisableTheMiddleAndShadowAndHighlightShareHundred) {
  CHDRDialog dlg;
  // The brighter photo is added first, so the darkest and brightest checked below must come from
  // the brightness and not from the order of adding.
  OpenWith(dlg, {180, 60});
  EXPECT_EQ(Value(dlg.m_pShadow), 30);
  EXPECT_EQ(Value(dlg.m_pHighlight), 70);
  EXPECT_EQ(Value(dlg.m_pMiddleSlider), 0);
  EXPECT_EQ(dlg.m_pMiddleSlider->m_acceptsInput.load(), 0);
  EXPECT_EQ(Value(dlg.m_pEnhance), 25);
  EXPECT_EQ(Value(dlg.m_pRadius), 10);
  EXPECT_EQ(dlg.m_pRadius->m_maximum.load(), 128);
  dlg.m_pShadow->SetPosition(40, 1);
  Pump();
  // With two photos the sliders add up to 100: shadow at 40 leaves 60, and highlight at 90 below
  // leaves 10.
  EXPECT_EQ(Value(dlg.m_pHighlight), 60);
  dlg.m_pHighlight->SetPosition(90, 1);
  Pump();
  EXPECT_EQ(Value(dlg.m_pShadow), 10);
  Settle();
  // The record: darkest and brightest, the brighter as the guide, the weights in 1/256.
  const HdrMergeParams& p = dlg.m_params;
  EXPECT_EQ(p.photoCount, 2);
  EXPECT_EQ(p.photos[0], &dlg.m_pDarkest->picture);
  EXPECT_EQ(p.photos[1], nullptr);
  EXPECT_EQ(p.photos[2], &dlg.m_pBrightest->picture);
  EXPECT_EQ(p.guide, &dlg.m_pBrightest->picture);
  // The weights cross over: the first comes from the highlight slider and the last from the shadow
  // slider. Integer division gives 90 * 256 / 100 = 230 and 10 * 256 / 100 = 25, so their sum is
  // 255 and not 256.
  EXPECT_EQ(p.weight0, 90 * 256 / 100);
  EXPECT_EQ(p.weight1, 0);
  EXPECT_EQ(p.weight2, 10 * 256 / 100);
  EXPECT_EQ(p.contrast, 25);
  EXPECT_EQ(p.guideBlur, 10);
  dlg.OnCommand(2);
}

TEST_F(HDRDialogTest, ThreePhotosShareTheRestInProportion) {
  CHDRDialog dlg;
  OpenWith(dlg, {200, 40, 120});
  EXPECT_EQ(Value(dlg.m_pShadow), 20);
  EXPECT_EQ(Value(dlg.m_pMiddleSlider), 30);
  EXPECT_EQ(Value(dlg.m_pHighlight), 50);
  EXPECT_EQ(dlg.m_pMiddleSlider->m_acceptsInput.load(), 1);
  dlg.m_pShadow->SetPosition(40, 1);
  Pump();
  // Shadow at 40 leaves 60 for two sliders that stood at 30 and 50: 60 * 30 / 80 = 22 and 60 * 50
  // / 80 = 37. Both are rounded down, so the three add up to 99.
  EXPECT_EQ(Value(dlg.m_pMiddleSlider), 22);
  EXPECT_EQ(Value(dlg.m_pHighlight), 37);
  // The middle slider moves the other two.
  dlg.m_pMiddleSlider->SetPosition(50, 1);
  Pump();
  // The remaining 50 are shared by the previous 37 and 40, giving 24 for highlight and 25 for
  // shadow.
  EXPECT_EQ(Value(dlg.m_pHighlight), 50 * 37 / 77);
  EXPECT_EQ(Value(dlg.m_pShadow), 50 * 40 / 77);
  // All three at 0 runs without dividing by 0.
  dlg.m_pHighlight->SetPosition(100, 1);
  Pump();
  // Highlight at 100 has pushed the other two to 0. Taking it back to 0 leaves 100 to share
  // between sliders whose sum is 0, the case in which a proportion would divide by zero.
  dlg.m_pHighlight->SetPosition(0, 1);
  Pump();
  Settle();
  EXPECT_EQ(Value(dlg.m_pShadow) + Value(dlg.m_pMiddleSlider) + Value(dlg.m_pHighlight), 0);
  EXPECT_EQ(dlg.m_params.weight0, 0);
  // With three photos the middle one is the guide, while two photos use the brighter.
  EXPECT_EQ(dlg.m_params.guide, &dlg.m_pMiddle->picture);
  dlg.OnCommand(2);
}

TEST_F(HDRDialogTest, TheReferenceBuildsTheDocumentAndNamesItsLayer) {
  struct Case {
    std::vector<uint8_t> levels;
    size_t reference;  // index in the order added
  };
  // The darker of two; the middle of three; equal brightness keeps the order of adding.
  for (const Case& c : {Case{{190, 70}, 1}, Case{{200, 40, 120}, 2}, Case{{100, 100}, 0}}) {
    SCOPED_TRACE(c.reference);
    CHDRDialog dlg;
    RECT r{};
    ASSERT_EQ(dlg.Create(kHDRTemplate, &r), 1);
    AddPhotos(dlg, c.levels);
    std::vector<const HdrPhoto*> added;
    // Remembers the photos in the order of adding before OnInitDialog runs, which may sort the
    // list. The pointers stay good after a reorder because the list owns each photo through a
    // smart pointer.
    for (auto& p : dlg.m_photos) added.push_back(p.get());
    ImageBGRA16 expected;
    ASSERT_EQ(expected.FromBGRA8(&added[c.reference]->picture, 1), 1);
    const std::u16string name = added[c.reference]->name, path = added[c.reference]->path;
    ASSERT_EQ(dlg.OnInitDialog(), 1);
    EXPECT_EQ(dlg.Reference(), added[c.reference]);
    CQWDoc& doc = dlg.Document();
    ASSERT_EQ(doc.LayerCount(), 1);
    EXPECT_EQ(std::u16string(doc.layers[0]->name), name);
    EXPECT_EQ(std::u16string(doc.path), path);
    EXPECT_EQ(doc.width, 96);
    // m_before holds the untouched reference as 16-bit pixels. Cancel has to bring the layer back
    // to this state after the preview has written into it.
    EXPECT_TRUE(SamePixels(dlg.m_before, expected));
    Settle();
    EXPECT_FALSE(SamePixels(doc.layers[0]->pixels, expected)) << "the preview merged the photos";
    // Cancel brings the reference back.
    dlg.OnCommand(2);
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, expected));
    expected.Free();
  }
}

TEST_F(HDRDialogTest, OkKeepsTheMergedPictureWithoutAHistoryStep) {
  CHDRDialog dlg;
  OpenWith(dlg, {60, 180});
  ImageBGRA16 merged;
  // OpenWith has already waited for the merge, so this copies the merged preview, and OK must
  // leave exactly these pixels.
  ASSERT_EQ(merged.CopyFrom(&dlg.Document().layers[0]->pixels), 1);
  dlg.OnOK();
  EXPECT_EQ(dlg.m_result.load(), 1);
  EXPECT_TRUE(SamePixels(dlg.Document().layers[0]->pixels, merged));
  EXPECT_EQ(dlg.m_pHistory, nullptr);
  merged.Free();
}

TEST_F(HDRDialogTest, OnlyTwoOrThreeDecodablePhotosOpenTheDialog) {
  // One and four lie just outside the accepted range of two to three. DoModal must return 0 by
  // itself, since no step is set up here to close the dialog.
  for (size_t n : {size_t{1}, size_t{4}}) {
    SCOPED_TRACE(n);
    CHDRDialog dlg;
    RECT r{};
    ASSERT_EQ(dlg.Create(kHDRTemplate, &r), 1);
    AddPhotos(dlg, std::vector<uint8_t>(n, 100));
    EXPECT_EQ(dlg.DoModal(), 0);
  }
  CHDRDialog dlg;
  AlignTransform t;
  InitAlignTransform(&t);
  // A file that cannot be read makes AddPhoto return 0, and no half-filled entry may remain in the
  // list.
  EXPECT_EQ(dlg.AddPhoto(platform::FromUtf8((root / "missing.jpg").string()).c_str(), u"x", 10, t), 0);
  EXPECT_TRUE(dlg.m_photos.empty());
}

}  // namespace
