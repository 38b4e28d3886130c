// The chroma-key page in the headless main window: picking, runs on the algorithm thread, the
// matte levels, the show-once warning and the batch record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "AfterMattingTestSupport.h"
#include "MaskFrameTestSupport.h"
#include "app/AlgorithmSink.h"
#include "app/UsageReports.h"
#include "batch/BatchDlg.h"
#include "batch/Scheme.h"
#include "editor/EditorCommands.h"
#include "masks/BlueMaskPage.h"
#include "platform/KeyCodes.h"
#include "platform/Text.h"
#include "ui/skin/SkinRenderer.h"

namespace {
// Builds flat two-colour photos, opens a chroma-key page on them in a headless main window and
// drives it by sending the messages its controls would send. OpenBlue hands the picture to a new
// page and, unless told not to, starts the algorithm thread. PickAndWait then sends a pick and
// pumps messages until the run has been counted and the thread is idle, after which a test reads
// alpha values, button states, history or the batch record. The thread, its sink and its client
// are globals shared between tests, so each test has to leave them stopped and cleared.
constexpr uint16_t kGreen[4] = {3000, 52000, 4000, 65535};
constexpr uint16_t kRed[4] = {2000, 3000, 50000, 65535};
constexpr uint16_t kGrey[4] = {30000, 30000, 30000, 65535};

// A |w| x |h| backdrop of |back| with a disc of |disc| of radius h / 4 in the middle.
ImageBGRA16 DiscPhoto(int32_t w, int32_t h, const uint16_t back[4], const uint16_t disc[4]) {
  ImageBGRA16 img;
  EXPECT_TRUE(img.Create(w, h));
  // A 96 x 64 photo gives radius 16 around (48, 32), so a pixel near a corner is surely backdrop
  // and the middle is surely disc. The run tests sample at such points.
  const int32_t r = h / 4;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t dx = x - w / 2, dy = y - h / 2;
      // Eight bytes are the four 16-bit channels of one pixel. Squared distances keep the test in
      // integers, and a pixel exactly at distance r belongs to the disc.
      std::memcpy(img.Pixel(x, y), dx * dx + dy * dy <= r * r ? disc : back, 8);
    }
  return img;
}

// Takes the place of the batch dialog. The members are static because the page calls it through a
// plain function pointer, which can carry no object. What a test needs is copied out of the scheme
// during the call, since Run owns the scheme and destroys it on return.
struct BatchCall {
  static inline int calls = 0;
  static inline std::vector<uint8_t> record;
  static inline uint16_t algorithm = 0;
  static inline std::u16string name, path;
  // Only the address is kept, to compare with the page's working picture; it is not a copy of the
  // pixels.
  static inline ImageBGRA16* picture = nullptr;
  // The starting values differ from the 1 and 0 that the test expects, so values that Run never
  // stored cannot pass.
  static inline int32_t skip = 0, state = -1;
  static int Run(std::unique_ptr<SchemeFile> scheme, BatchFileEntry& current) {
    ++calls;
    // A scheme with any other number of steps leaves the record untouched, and the caller's size
    // check then fails instead of reading a wrong step.
    if (scheme && scheme->m_steps.size() == 1) {
      algorithm = scheme->m_steps[0]->id;
      record.assign(scheme->m_steps[0]->Data(), scheme->m_steps[0]->Data() + scheme->m_steps[0]->size);
    }
    name = current.displayName;
    path = current.path;
    picture = current.picture;
    skip = current.skipScheme;
    state = current.state;
    return 1;
  }
};
}  // namespace

class BlueMaskPageTest : public MaskFrameTest {
 protected:
  void TearDown() override {
    // The thread goes first, while the sink, the client and the window it reports to still exist;
    // the base class takes the window down last.
    g_algorithmThread.Stop();
    SetAlgorithmProgressSink(nullptr);
    g_algorithmClient.Clear();
    MaskFrameTest::TearDown();
  }
  // Can be called with a window already open, as the screenshot test does, and then reuses it.
  // Pass false for |thread| when the test looks only at picking or levels and needs no matting
  // run. Returns null when the tab frame refuses the page.
  CBlueMaskPage* OpenBlue(ImageBGRA16 picture, bool thread = true) {
    if (!dlg) {
      Open(1280, 800);
      // Without this the startup timer could fire inside one of the later pumps and mix its work
      // into the test.
      dlg->PlatformWindow()->KillTimer(kStartupTimerId);
    }
    if (thread && !g_algorithmThread.IsRunning()) {
      InstallAlgorithmSink();
      // The size of the literal is in bytes and includes the terminator, so the copied folder name
      // is a complete string.
      if (!g_algorithmThread.m_szProgramFolder[0])
        std::memcpy(g_algorithmThread.m_szProgramFolder, u"/opt/quorvane/", sizeof(u"/opt/quorvane/"));
      EXPECT_EQ(g_algorithmThread.Start(4), 1);
    }
    // The page is initialised with the address of this fixture member, so the picture has to sit
    // in |photo| before InitPage and must not be a local.
    photo.Free();
    photo = std::move(picture);
    auto* page = new CBlueMaskPage();
    EXPECT_TRUE(page->InitPage(&photo, &CompletionLog::Complete, nullptr));
    std::memcpy(page->m_set.m_szPath, u"/photos/key.png", sizeof(u"/photos/key.png"));
    // Once AddPage succeeds the tab frame holds the page; only a refused page is still ours to
    // delete.
    if (dlg->m_tabFrame.AddPage(page) < 0) {
      delete page;
      return nullptr;
    }
    dlg->m_tabFrame.SelectPage(page, 0);
    Pump();
    return page;
  }
  // Pumps before it tests the condition, so results waiting in the message queue are seen, and
  // tests the condition before the deadline, so it is checked at least once even with a timeout of
  // 0.
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      Pump();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Picks at photo pixel (x, y) through the picker's message and waits for the run's end.
  void PickAndWait(CBlueMaskPage* page, int32_t x, int32_t y) {
    // Read before the pick is sent, because a short run may already be counted by the time Send
    // returns.
    const int before = page->m_nRuns;
    Send(page, SM_KEY_COLOR_PICKED, 0, (int64_t)x + (int64_t)y * 65536);
    // Both halves are needed: the count shows that this run was handled, the busy flag that the
    // thread can take another. The last pump delivers whatever was still queued at that moment.
    ASSERT_TRUE(PumpUntil([&] { return page->m_nRuns > before && !g_algorithmThread.m_bBusy.load(); }));
    Pump();
  }
  static uint16_t Alpha(CBlueMaskPage* p, int32_t x, int32_t y) { return p->m_set.m_working.Pixel(x, y)[3]; }
};

TEST_F(BlueMaskPageTest, PickingAveragesThePhotoPixelsInsideTheDiscAndKeepsOneKey) {
  // Columns 0 and 1 green, the rest red: a pick 3 pixels left of the photo sees only green.
  ImageBGRA16 img = DiscPhoto(40, 30, kRed, kRed);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 2; ++x) std::memcpy(img.Pixel(x, y), kGreen, 8);
  CBlueMaskPage* page = OpenBlue(std::move(img), false);
  ASSERT_NE(page, nullptr);
  // The point travels as x + y * 65536, so a negative x borrows from y: -3 + 655360 = 655357,
  // whose low half is 0xFFFD and whose upper half is 9. The page has to undo the borrow to get
  // back (-3, 10).
  Send(page, SM_KEY_COLOR_PICKED, 0, -3 + 10 * 65536);
  ASSERT_EQ(page->m_keys.size(), 1u);
  uint16_t c[4];
  UnpackBGRA16(page->m_keys[0].colour, c);
  EXPECT_EQ(std::vector<uint16_t>(c, c + 4), std::vector<uint16_t>(kGreen, kGreen + 4));
  // A stored key keeps x in the low and y in the high 32 bits; the cast through 32 bits brings the
  // sign of x back.
  EXPECT_EQ((int32_t)(uint32_t)page->m_keys[0].point, -3);
  EXPECT_EQ((int32_t)(page->m_keys[0].point >> 32), 10);
  EXPECT_EQ(page->m_param.m_range.m_keyColor[1], kGreen[1]);

  // A disc with no photo pixel under it changes nothing.
  Send(page, SM_KEY_COLOR_PICKED, 0, -10 + 10 * 65536);
  ASSERT_EQ(page->m_keys.size(), 1u);

  // A second pick replaces the first; the record holds one key.
  Send(page, SM_KEY_COLOR_PICKED, 0, 20 + 15 * 65536);
  ASSERT_EQ(page->m_keys.size(), 1u);
  UnpackBGRA16(page->m_keys[0].colour, c);
  EXPECT_EQ(c[2], kRed[2]);
  page->FillRecord();
  EXPECT_EQ(page->m_record.keyCount, 1);
  EXPECT_EQ(page->m_record.keys[0][2], kRed[2]);
}

TEST_F(BlueMaskPageTest, PickerToolPostsThePixelUnderTheClickAndRestoresTheViewMode) {
  CBlueMaskPage* page = OpenBlue(DiscPhoto(60, 40, kGreen, kRed), false);
  ASSERT_NE(page, nullptr);
  page->m_view.m_nViewMode = kMaskViewBlackWhite;
  Send(&page->m_param, SM_BUTTON_CLICKED, kBluePickerId, 0, &page->m_param.m_pickerButton);
  ASSERT_EQ(page->m_view.m_pTool, &page->m_param.m_picker);
  EXPECT_EQ(page->m_param.m_pickerButton.m_checked.load(), 1);
  // Changed while the picker is active, so the check at the end can tell the mode saved on
  // choosing the picker from the mode current when it is left.
  page->m_view.m_nViewMode = kMaskViewChecker;
  const POINT at = Over(page->m_view, 5, 7);
  // Over gives a point in the view, while the tool expects one relative to the image area, hence
  // the subtraction of the area's corner.
  const POINT area{at.x - page->m_view.m_rcImageArea.left, at.y - page->m_view.m_rcImageArea.top};
  EXPECT_EQ(page->m_param.m_picker.OnButtonDown(1, area, 0), 1);
  Pump();
  ASSERT_EQ(page->m_keys.size(), 1u);
  EXPECT_EQ((int32_t)(uint32_t)page->m_keys[0].point, 5);
  EXPECT_EQ((int32_t)(page->m_keys[0].point >> 32), 7);
  // The pick leaves the picker, which sets back the mode it was chosen in.
  EXPECT_EQ(page->m_view.m_pTool, nullptr);
  EXPECT_EQ(page->m_view.m_nViewMode.load(), kMaskViewBlackWhite);
  EXPECT_EQ(page->m_param.m_pickerButton.m_checked.load(), 0);
}

TEST_F(BlueMaskPageTest, RunCutsTheBackdropAndApplyFollowsTheControls) {
  CBlueMaskPage* page = OpenBlue(DiscPhoto(96, 64, kGreen, kRed));
  ASSERT_NE(page, nullptr);
  CBlueMaskParamPage& param = page->m_param;
  EXPECT_EQ(page->m_ok.m_acceptsInput.load(), 0);
  EXPECT_EQ(param.m_batch.m_acceptsInput.load(), 0);

  // Before any pick neither a slider nor Space does anything.
  Send(&param, SM_VALUE_CHANGED, 3, 1, &param.m_feather);
  EXPECT_EQ(param.m_apply.m_acceptsInput.load(), 0);
  page->OnKeyDown(platform::VK_SPACE, 0, 0);
  Pump();
  EXPECT_EQ(page->m_nRuns, 0);

  PickAndWait(page, 4, 4);
  EXPECT_EQ(page->m_nRuns, 1);
  // The limits leave room for soft matting results: 0x1000 is 4096 of 65535, about 6 percent, and
  // 0xF000 is 61440, about 94 percent.
  EXPECT_LT(Alpha(page, 3, 3), 0x1000);
  EXPECT_GT(Alpha(page, 48, 32), 0xF000);
  EXPECT_EQ(page->m_ok.m_acceptsInput.load(), 1);
  EXPECT_EQ(page->m_ok.m_alpha.load(), 255);
  EXPECT_EQ(page->m_save.m_acceptsInput.load(), 0);  // no document behind this page
  EXPECT_EQ(param.m_batch.m_acceptsInput.load(), 1);
  // A refinement after the run, which the next run's restart drops.
  ASSERT_TRUE(page->m_history.Push(kMaskStepPicture, 0, nullptr));
  // One step is the state left by the run, the other the step just pushed.
  EXPECT_EQ(page->m_history.StepCount(), 2);

  // A curve lifting everything to 65535 acts from the next run: the matte becomes opaque and
  // the histogram one bar at the top.
  param.m_curve.m_points[0].y = 65535;
  param.m_curve.BuildCurveLut(1);
  Send(&param, SM_CURVE_CHANGED, 0, 0, &param.m_curve);
  // Changing the curve alone leaves the matte as it was; it only makes Apply available.
  EXPECT_LT(Alpha(page, 3, 3), 0x1000);
  ASSERT_EQ(param.m_apply.m_acceptsInput.load(), 1);
  page->OnKeyDown(platform::VK_SPACE, 0, 0);
  Pump();
  EXPECT_EQ(param.m_apply.m_acceptsInput.load(), 0);
  // Batch stays off until the run ends; on a small photo the run can end within that pump.
  if (page->m_nRuns < 2 || g_algorithmThread.m_bBusy.load()) {
    EXPECT_EQ(param.m_batch.m_acceptsInput.load(), 0);
  }
  ASSERT_TRUE(PumpUntil([&] { return page->m_nRuns == 2 && !g_algorithmThread.m_bBusy.load(); }));
  Pump();
  EXPECT_EQ(param.m_batch.m_acceptsInput.load(), 1);
  // Rows 0 to 63 by 7 and columns 0 to 95 by 5 give 10 x 20 samples, which fall on both backdrop
  // and disc.
  for (int32_t y = 0; y < 64; y += 7)
    for (int32_t x = 0; x < 96; x += 5) ASSERT_EQ(Alpha(page, x, y), 65535) << x << "," << y;
  const auto& grey = param.m_curve.m_histogram[0];
  uint64_t total = 0;
  for (uint32_t v : grey) total += v;
  // Needed beside the next check: in an empty histogram the last bar would equal the total as
  // well, both being 0.
  EXPECT_GT(total, 0u);
  EXPECT_EQ(grey.back(), total);
  // Every run restarts the history.
  EXPECT_EQ(page->m_history.StepCount(), 1);
  EXPECT_EQ(page->m_history.Current(), 0);
}

TEST_F(BlueMaskPageTest, GreyBackdropWarnsOnce) {
  CBlueMaskPage* page = OpenBlue(DiscPhoto(64, 48, kGrey, kRed));
  ASSERT_NE(page, nullptr);
  auto warnings = [] {
    return std::count(EditorAnswers::asked.begin(), EditorAnswers::asked.end(), std::u16string(LookupString(u"badchromakeycolor")));
  };
  PickAndWait(page, 2, 2);
  EXPECT_EQ(warnings(), 1);
  EXPECT_TRUE(page->m_chromakey.GreyKey());
  PickAndWait(page, 3, 3);
  EXPECT_EQ(warnings(), 1);
  // The second grey pick still runs the matting; only the message is held back.
  EXPECT_EQ(page->m_nRuns, 2);
}

TEST_F(BlueMaskPageTest, BatchListsTheCurrentPhotoFirstWithTheLevelTable) {
  CBlueMaskPage* page = OpenBlue(DiscPhoto(64, 48, kGreen, kRed));
  ASSERT_NE(page, nullptr);
  PickAndWait(page, 2, 2);
  CBlueMaskParamPage& param = page->m_param;
  // A curve that halves: table byte i = high byte of entry i x 257.
  param.m_curve.m_points[1].y = 32768;
  param.m_curve.BuildCurveLut(1);
  // Replaces the dialog call, so the button click comes straight back with the recorded arguments.
  param.m_runBatch = &BatchCall::Run;
  BatchCall::calls = 0;
  Send(&param, SM_BUTTON_CLICKED, kBlueBatchId, 0, &param.m_batch);
  ASSERT_EQ(BatchCall::calls, 1);
  EXPECT_EQ(BatchCall::algorithm, 38);
  // Has to stop the test on a mismatch, because the copy below reads 360 bytes from the record.
  ASSERT_EQ(BatchCall::record.size(), 360u);
  ChromakeyParams r;
  std::memcpy(&r, BatchCall::record.data(), 360);
  EXPECT_EQ(r.size, 360);
  EXPECT_EQ(r.levelFlag, 1);
  EXPECT_EQ(r.keyCount, 1);
  EXPECT_EQ(std::memcmp(r.keys, page->m_record.keys, sizeof r.keys), 0);
  const std::vector<uint16_t>& lut = param.m_curve.m_lut;
  // Multiplying by 257 spreads 0..255 over the whole 16-bit table: index 255 reads entry 65535,
  // which holds 32768, and its high byte is 128.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(r.levelTable[i], lut[i * 257] >> 8) << i;
  EXPECT_EQ(r.levelTable[255], 128);
  // The page's own record keeps the table off.
  EXPECT_EQ(page->m_record.levelFlag, 0);
  EXPECT_EQ(BatchCall::name, std::u16string(LookupString(u"CurrentPhoto")));
  EXPECT_EQ(BatchCall::path, u"/photos/key.png");
  // The entry points at the page's working picture itself, so the batch gets the matte as it
  // stands on the page.
  EXPECT_EQ(BatchCall::picture, &page->m_set.m_working);
  EXPECT_EQ(BatchCall::skip, 1);
  EXPECT_EQ(BatchCall::state, 0);
}

TEST_F(BlueMaskPageTest, ThinMatteStillGivesAHistogram) {
  CBlueMaskPage* page = OpenBlue(DiscPhoto(40, 30, kGreen, kRed), false);
  ASSERT_NE(page, nullptr);
  ImageBGRA16 thin;
  ASSERT_TRUE(thin.Create(2000, 1));
  for (int32_t x = 0; x < 2000; ++x) thin.Pixel(x, 0)[3] = 0;
  page->m_param.ApplyMatteLevels(&thin);
  // The histogram picture is 512 wide here. Scaling the height alike gives 512 / 2000, less than
  // one row, so the height has to be held at 1 or nothing would be counted.
  EXPECT_EQ(page->m_param.m_histogram.width, 512);
  EXPECT_EQ(page->m_param.m_histogram.height, 1);
  EXPECT_EQ(page->m_param.m_curve.m_histogram[0][0], 512u);
}

TEST_F(BlueMaskPageTest, EditorCommandOpensThePageAndOkPutsTheMatteIntoTheLayer) {
  Open(1280, 800);
  dlg->PlatformWindow()->KillTimer(kStartupTimerId);
  CQWDoc doc;
  ImageBGRA16 img = DiscPhoto(80, 60, kGreen, kRed);
  ASSERT_GT(doc.AddLayer(&img, u"Background", -1), 0);
  CSEditPage* edit = OpenDocument(doc);
  ASSERT_NE(edit, nullptr);
  const int pages = PageCount();
  // An unknown page type opens nothing and counts no use; a real one counts one.
  const size_t events = g_serverThread.QueuedEvents();
  EXPECT_EQ(dlg->CreateMaskPage(&edit->m_doc.GetCurrentLayer()->pixels, 3, &RunAfterMatting, u""), 0);
  EXPECT_EQ(g_serverThread.QueuedEvents(), events);
  EXPECT_TRUE(EditorAnswers::asked.empty());
  EXPECT_EQ(PageCount(), pages);

  edit->RunCommand(CMD_MASK_CHROMAKEY);
  EXPECT_EQ(g_serverThread.QueuedEvents(), events + 1);
  Pump();
  ASSERT_EQ(PageCount(), pages + 1);
  auto* page = dynamic_cast<CBlueMaskPage*>(dlg->m_tabFrame.CurrentPage());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->m_pOpenerPage, edit);
  EXPECT_EQ(page->m_pEditPage, edit);
  EXPECT_EQ(page->m_pCompletion, &RunAfterMatting);

  // Started only now because the editor command opened this page, not OpenBlue, which otherwise
  // does it.
  InstallAlgorithmSink();
  std::memcpy(g_algorithmThread.m_szProgramFolder, u"/opt/quorvane/", sizeof(u"/opt/quorvane/"));
  ASSERT_EQ(g_algorithmThread.Start(4), 1);
  PickAndWait(page, 2, 2);
  ASSERT_EQ(page->m_ok.m_acceptsInput.load(), 1);
  EXPECT_EQ(page->m_save.m_acceptsInput.load(), 1);
  const int steps = (int)edit->m_history.steps.size();
  // OK asks what to do with the cut-out: the duplicate tile puts it into a layer of its own.
  InjectClick(headless, AfterMattingPoint(0, AFTERMAT_DUPLICATE));
  // The click on the tile is queued before OK is sent, so that it is already waiting when the
  // question comes up during this call.
  Send(page, SM_BUTTON_CLICKED, kMaskOkId, 0, &page->m_ok);
  Pump();
  EXPECT_EQ(PageCount(), pages);
  EXPECT_EQ(dlg->m_tabFrame.CurrentPage(), edit);
  ASSERT_EQ(edit->m_doc.LayerCount(), 2);
  const CQWLayer* cut = edit->m_doc.GetCurrentLayer();
  // Trimmed to the disc, which stays where it was.
  EXPECT_GT(cut->x, 0);
  const ImageBGRA16& layer = cut->pixels;
  EXPECT_LT(layer.Pixel(0, 0)[3], 0x1000);
  // Subtracting the layer's offset turns the photo's middle (40, 30) into a layer position. The
  // layer's own corner (0, 0) is transparent because a disc does not reach the corners of its
  // bounding box.
  EXPECT_GT(layer.Pixel(40 - cut->x, 30 - cut->y)[3], 0xF000);
  EXPECT_EQ(layer.Pixel(40 - cut->x, 30 - cut->y)[2], kRed[2]);
  EXPECT_EQ(edit->m_doc.GetLayer(0)->pixels.Pixel(1, 1)[3], 0xFFFF);
  EXPECT_EQ((int)edit->m_history.steps.size(), steps + 1);
}

// The page after a pick, at 96 and 192 dpi: build/chromakey-page.png and chromakey-page-dpi2.png.
TEST_F(BlueMaskPageTest, ScreenshotsAtDpiFactorsOneAndTwo) {
  for (int factor : {1, 2}) {
    OpenAtFactor(factor);
    dlg->PlatformWindow()->KillTimer(kStartupTimerId);
    dlg->OpenPresenter();
    CBlueMaskPage* page = OpenBlue(DiscPhoto(900, 600, kGreen, kRed));
    ASSERT_NE(page, nullptr);
    PickAndWait(page, 20, 20);
    Send(&page->m_param, SM_VALUE_CHANGED, 3, 1, &page->m_param.m_feather);
    page->m_view.Refresh();
    // Twelve frames with a clock advancing 40 per frame give repaints and animations time to
    // settle before the picture is taken.
    for (uint32_t t = 0; t < 12; ++t) {
      Pump();
      dlg->RenderFrame(1000 + t * 40);
    }
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> pixels = headless->Pixels(&w, &h);
    ASSERT_GT(w, 0);
    ImageBGRA8 shot;
    ASSERT_TRUE(shot.Create(w, h));
    for (int32_t i = 0; i < w * h; ++i) {
      // Forces full alpha, so the saved picture does not turn out see-through where the window's
      // pixels carry none.
      const uint32_t v = pixels[(size_t)i] | 0xFF000000u;
      std::memcpy(shot.data + (size_t)i * 4, &v, 4);
    }
    const std::string path =
        std::string(QV_BIN_DIR) + (factor == 1 ? "/../chromakey-page.png" : "/../chromakey-page-dpi2.png");
    EXPECT_TRUE(shot.SaveFile(platform::FromUtf8(path).c_str(), 0));
    shot.Free();
    // Runs from the last tab down, because closing a page shifts the indexes of those behind it.
    for (int i = dlg->m_tabFrame.PageCount() - 1; i >= 0; --i)
      if (CSTabPage* p = dlg->m_tabFrame.Page(i); p && (p->m_kind & kMaskPageKind)) dlg->ClosePage(p);
    g_algorithmThread.Stop();
    dlg.reset();
    // The skin pictures are dropped along with the window so that the next round loads them afresh
    // for its own dpi factor.
    GetSkinRenderer().FreeAll();
  }
}
