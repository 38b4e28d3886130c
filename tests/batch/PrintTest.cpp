// The print manager and the single-photo print dialog on a recording print service: the
// printable area and its inches, the job's name, pictures left as they were, the size fields
// tied by the aspect ratio, placement on the page and in the preview, printing at 300 pixels
// per inch with or without resampling, and failures that say "unexpect".
#include <gtest/gtest.h>

#include <cstring>

#include "algorithms/geometry/ImageSize.h"
#include "batch/PrintManage.h"
#include "batch/SinglePrintDlg.h"
#include "core/PixelConvert.h"
#include "dialogs/FilterTestSupport.h"
#include "platform/PrintTestSupport.h"
#include "ui/controls/EditSprite.h"
#include "ui/controls/Button.h"

namespace {

using namespace filtertest;
using namespace printtest;

constexpr int32_t kInch = 2540;  // hundredths of a millimetre

// Collects the messages the code under test shows. The handler is a plain function pointer without
// a context, so the list is static and has to be cleared for each test.
struct Shown {
  static inline std::vector<std::u16string> texts;
  static int Show(const char16_t* text, int, int) {
    texts.push_back(text ? text : u"");
    return 1;
  }
};

// The setups the manager tests choose: the first printer's default paper, turned as asked.
int g_landscape = 0;
// The chooser is also a plain function, so the orientation reaches it through g_landscape, which
// must be set before SelectPrinter. A failed choice is passed on as 0 with the orientation
// untouched.
int ChooseTurned(platform::PrintSystem& system, platform::PrintSetup* out) {
  if (!ChooseFirst(system, out)) return 0;
  out->landscape = g_landscape;
  return 1;
}

class PrintTest : public FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    Shown::texts.clear();
    messages = std::make_unique<AppShowMessageHandlerScope>(&Shown::Show);
  }
  // Takes things down in the reverse order of SetUp: the message handler is removed while the base
  // fixture still stands.
  void TearDown() override {
    messages.reset();
    doc.Free();
    FilterFixture::TearDown();
  }

  // A dialog on one printer with |paper|, a document of w x h pixels of one colour, and an
  // 8-bit picture of its own colour (1, 2, 3), so that a print of it shows which one was used.
  void OpenDialog(CSinglePrintDlg& dlg, int32_t w, int32_t h, platform::PrintMedia paper, int32_t dpi = 300) {
    // The printer list is replaced on each call, so a test that opens several dialogs has one
    // printer with the paper it asked for each time.
    system.destinations = {Printer("Desk", {paper}, dpi)};
    // Tests that call this in a loop free doc at the end of each pass, before it is created again
    // here.
    ASSERT_EQ(doc.Create(w, h), 1);
    for (uint32_t i = 0; i < doc.pixelCount; i++) std::memcpy(doc.Pixels() + i * 4, kColour, sizeof kColour);
    ImageBGRA8 picture;
    ASSERT_EQ(picture.Create(w, h), 1);
    for (uint32_t i = 0; i < picture.pixelCount; i++) std::memcpy(picture.data + i * 4, "\x01\x02\x03\xFF", 4);
    dlg.m_print.m_pSystem = &system;
    dlg.m_print.m_pChooseSetup = &ChooseFirst;
    dlg.SetPictures(&picture, &doc);
    // SetPictures has taken the 8-bit pixels over, so the local picture needs no Free. doc still
    // belongs to the fixture and must live until the dialog has printed.
    EXPECT_TRUE(picture.IsEmpty());
    RECT r{};
    ASSERT_EQ(dlg.Create(kPrintSingleTemplate, &r), 1);
    // The printer is chosen during OnInitDialog, so the print system and the chooser have to be in
    // place before it. The printable size and the first field texts are there once it returns.
    ASSERT_EQ(dlg.OnInitDialog(), 1);
  }
  static std::u16string FieldText(CSinglePrintDlg& dlg, int32_t id) {
    return dynamic_cast<CEditSprite*>(dlg.GetControl(id))->GetText();
  }
  // Acts as a user's edit: the new text first, then the change message, on which the dialog reads
  // the field and updates the other one.
  static void Type(CSinglePrintDlg& dlg, int32_t id, const char16_t* text) {
    auto* e = dynamic_cast<CEditSprite*>(dlg.GetControl(id));
    e->SetText(text);
    dlg.OnNotify(SpriteMessage{e, &dlg, SM_EDIT_CHANGED, 0, 0, 0});
  }
  // Delivers a placement command as though it came from the dialog's own menu, without opening the
  // menu.
  static void Choose(CSinglePrintDlg& dlg, int32_t command) {
    dlg.OnNotify(SpriteMessage{&dlg.m_menu, &dlg, SM_MENU_COMMAND, 0, (uint64_t)command, 0});
  }
  static std::u16string Caption(CSinglePrintDlg& dlg, int32_t id) {
    return dynamic_cast<CSButton*>(dlg.GetControl(id))->Caption();
  }

  // Blue, green, red and alpha in 16 bits. It is far from the (1, 2, 3) of the 8-bit picture, so
  // one printed pixel tells which of the two was used.
  static constexpr uint16_t kColour[4] = {9000, 30000, 52000, 0xFFFF};
  RecordingSystem system;
  ImageBGRA16 doc;
  std::unique_ptr<AppShowMessageHandlerScope> messages;
};

// --- the print manager ---------------------------------------------------------------------

TEST_F(PrintTest, PrintableAreaInTenthsInchesAndPrinterPixels) {
  struct Case {
    const char* what;
    platform::PrintMedia paper;
    int landscape;
    int16_t tenthsW, tenthsH;
  };
  platform::PrintMedia margins = Paper("A4", 21000, 29700);
  // Four different margins show up a mixed-up side: 210.00 - 3.00 - 5.00 = 202.0 mm wide and
  // 297.00 - 4.00 - 6.00 = 287.0 mm high, that is 2020 and 2870 tenths. Turning the paper swaps
  // the two results.
  margins.left = 300, margins.right = 500, margins.top = 400, margins.bottom = 600;
  const Case cases[] = {
      {"203.2 mm without margins", Paper("w", 20320, 25400), 0, 2032, 2540},
      {"A4 less its margins", margins, 0, 2020, 2870},
      {"A4 turned", margins, 1, 2870, 2020},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    system.destinations = {Printer("Desk", {c.paper}, 600)};
    // Makes the vertical resolution differ from the horizontal one, so that swapped axes would be
    // noticed.
    system.destinations[0].dpiY = 300;
    g_landscape = c.landscape;
    CPrintManage pm;
    pm.m_pSystem = &system;
    pm.m_pChooseSetup = &ChooseTurned;
    ASSERT_EQ(pm.SelectPrinter(), 1);
    EXPECT_EQ(pm.m_nPrintableWidth, c.tenthsW);
    EXPECT_EQ(pm.m_nPrintableHeight, c.tenthsH);
    EXPECT_EQ(pm.m_nDpiX, 600);
    EXPECT_EQ(pm.m_nDpiY, 300);
    double w = 0, h = 0;
    pm.GetPrintableSizeInches(&w, &h);
    // 2.54 in single precision: tenths / 100 / 2.5399999618530273.
    EXPECT_EQ(w, c.tenthsW / 100.0 / 2.5399999618530273);
    // The comparison is exact, so the expected value has to be divided in the same order as in the
    // code: by 100 first, then by the single-precision 2.54.
    EXPECT_EQ(h, c.tenthsH / 100.0 / 2.5399999618530273);
  }
  // 2032 tenths are not exactly 8 inches.
  CPrintManage pm;
  // The width is set by hand, without a printer: the conversion works from the stored tenths
  // alone, and the null pointer leaves out the height. 20.32 / 2.53999996 is about 8.00000012,
  // which is off 8 but well within 1e-6.
  pm.m_nPrintableWidth = 2032;
  double w = 0;
  pm.GetPrintableSizeInches(&w, nullptr);
  EXPECT_NE(w, 8.0);
  EXPECT_NEAR(w, 8.0, 1e-6);
}

TEST_F(PrintTest, ManagerWithoutAPrinterStartsNothingButReportsSuccess) {
  system.destinations = {Printer("Desk", {Paper("A4", 21000, 29700)})};
  CPrintManage pm;
  pm.m_pSystem = &system;
  pm.m_pChooseSetup = &ChooseNothing;
  EXPECT_EQ(pm.SelectPrinter(), 0);
  EXPECT_EQ(pm.m_pDevice, nullptr);
  // With no device the start counts as a success although nothing is sent, while drawing returns
  // 0. Callers therefore can't take a 1 from StartDocument as proof that a job exists.
  EXPECT_EQ(pm.StartDocument(), 1);
  ImageBGRA8 img;
  ASSERT_EQ(img.Create(2, 2), 1);
  EXPECT_EQ(pm.DrawImage(&img, RECT{0, 0, 10, 10}), 0);
  img.Free();
  EXPECT_TRUE(system.opened.empty());
  EXPECT_TRUE(system.record.calls.empty());
  EXPECT_TRUE(Shown::texts.empty());
  // A printer that went away after it was chosen: said, and no device.
  system.gone = 1;
  pm.m_pChooseSetup = &ChooseFirst;
  EXPECT_EQ(pm.SelectPrinter(), 0);
  EXPECT_EQ(pm.m_pDevice, nullptr);
  // Choosing no printer left the list empty above, so the single text here belongs to the printer
  // that could not be opened.
  EXPECT_EQ(Shown::texts, std::vector<std::u16string>{LookupString(u"unexpect")});
}

TEST_F(PrintTest, JobIsNamedAndThePictureDrawnIsLeftAsItWas) {
  system.destinations = {Printer("Desk", {Paper("A4", 21000, 29700)})};
  CPrintManage pm;
  pm.m_pSystem = &system;
  pm.m_pChooseSetup = &ChooseFirst;
  ASSERT_EQ(pm.SelectPrinter(), 1);
  ImageBGRA8 img, before;
  ASSERT_EQ(img.Create(3, 2), 1);
  // The 24 bytes run from 1 to 162 without a repeat, so a swapped row, pixel or channel would
  // break the comparisons below.
  for (uint32_t i = 0; i < img.byteSize; i++) img.data[i] = (uint8_t)(i * 7 + 1);
  ASSERT_EQ(before.CopyFrom(&img), 1);

  ASSERT_EQ(pm.StartDocument(), 1);
  ASSERT_EQ(pm.StartPage(), 1);
  ASSERT_EQ(pm.DrawImage(&img, RECT{10, 20, 310, 220}), 1);
  ASSERT_EQ(pm.EndPage(), 1);
  ASSERT_EQ(pm.EndDocument(), 1);
  // Ending the document gives the device up; another job has to begin with SelectPrinter.
  EXPECT_EQ(pm.m_pDevice, nullptr);
  EXPECT_EQ(system.record.calls, (std::vector<std::string>{"start " + platform::ToUtf8(LookupString(u"quorvaneprtfile")),
                                                           "page", "draw", "end page", "end"}));
  ASSERT_EQ(system.record.drawn.size(), 1u);
  const Drawn& d = system.record.drawn[0];
  EXPECT_EQ(d.header.width, 3);
  EXPECT_EQ(d.header.height, 2);
  // 3 pixels of 4 bytes, with no padding between the rows.
  EXPECT_EQ(d.header.stride, 12);
  EXPECT_EQ((std::vector<int32_t>{d.left, d.top, d.right, d.bottom}), (std::vector<int32_t>{10, 20, 310, 220}));
  // Top row first, as the picture holds it; the picture itself is not turned over.
  EXPECT_EQ(0, std::memcmp(d.pixels.data(), before.data, before.byteSize));
  EXPECT_EQ(0, std::memcmp(img.data, before.data, before.byteSize));
  img.Free();
  before.Free();

  // A refused start.
  system.record.failStart = 1;
  // A printer must be chosen again first: without a device StartDocument would return 1, and the
  // refusal would not be reached.
  ASSERT_EQ(pm.SelectPrinter(), 1);
  EXPECT_EQ(pm.StartDocument(), 0);
}

// --- the single-photo dialog ---------------------------------------------------------------

TEST_F(PrintTest, InitialSizeFitsThePrintableArea) {
  // An 8 x 10 inch printable area; pictures of its aspect, wider and taller.
  struct Case {
    int32_t w, h;
    const char16_t *width, *height;
  };
  // The side that meets the area first sets the size: 1000 x 500 fills the 8 inch width and gets 4
  // inches of height, while 500 x 1000 fills the 10 inch height and gets 5 inches of width.
  for (const Case& c : {Case{800, 1000, u"8", u"10"}, Case{1000, 500, u"8", u"4"}, Case{500, 1000, u"5", u"10"}}) {
    SCOPED_TRACE(c.w);
    CSinglePrintDlg dlg;
    OpenDialog(dlg, c.w, c.h, Paper("8x10", 8 * kInch, 10 * kInch));
    // The single-precision 2.54 puts the area a hair above 8 inches, so cutting to two decimals
    // still gives "8" and not "7.99".
    EXPECT_EQ(FieldText(dlg, kPrintWidthField), c.width);
    EXPECT_EQ(FieldText(dlg, kPrintHeightField), c.height);
    // Cross-multiplied, so the aspect ratio is compared exactly, without the rounding of a
    // division.
    EXPECT_EQ(dlg.m_fMaxWidth * c.h, dlg.m_fMaxHeight * c.w);
    EXPECT_TRUE(dlg.m_fMaxWidth == dlg.m_fPrintableWidth || dlg.m_fMaxHeight == dlg.m_fPrintableHeight);
    EXPECT_LE(dlg.m_fMaxWidth, dlg.m_fPrintableWidth);
    EXPECT_LE(dlg.m_fMaxHeight, dlg.m_fPrintableHeight);
    EXPECT_EQ(Caption(dlg, kPrintAcrossButton), LookupString(u"Center"));
    doc.Free();
  }
}

TEST_F(PrintTest, TypedSizesFollowTheAspectRatioAndStayWithinTheLimits) {
  // A 3:2 picture on a 10 x 20 inch area: the largest width is 10.
  CSinglePrintDlg dlg;
  OpenDialog(dlg, 300, 200, Paper("10x20", 10 * kInch, 20 * kInch));
  EXPECT_EQ(FieldText(dlg, kPrintWidthField), u"10");
  Type(dlg, kPrintWidthField, u"12.345");
  // 12.345 is over the limit, so the width becomes 10, and the height follows as 10 x 200 / 300 =
  // 6.666..., kept as 6.66.
  EXPECT_EQ(dlg.m_fWidth, 10);
  EXPECT_EQ(dlg.m_fHeight, 6.66);  // cut, not rounded
  EXPECT_EQ(FieldText(dlg, kPrintWidthField), u"10");
  EXPECT_EQ(FieldText(dlg, kPrintHeightField), u"6.66");

  struct Step {
    int32_t field;
    const char16_t* typed;
    double width, height;
    const char16_t *widthText, *heightText;
  };
  const Step steps[] = {
      {kPrintWidthField, u"0.1", 10, 6.66, u"0.1", u"6.66"},   // 0.1 or less: ignored
      {kPrintWidthField, u"4", 4, 2.66, u"4", u"2.66"},         // the height follows
      {kPrintHeightField, u"3", 4.5, 3, u"4.5", u"3"},          // the width follows
      {kPrintHeightField, u"", 4.5, 3, u"4.5", u""},            // nothing typed: ignored
      {kPrintHeightField, u"100", 10, 6.66, u"10", u"6.66"},   // over the limit: the largest
      {kPrintWidthField, u"1.2.3", 1.2, 0.8, u"1.2.3", u"0.8"},  // the number before a second point
  };
  // The rows depend on their order, since each starts from the size the one before it left. The
  // empty text, for example, keeps the 4.5 x 3 that typing 3 as the height has just produced.
  for (const Step& s : steps) {
    SCOPED_TRACE(platform::ToUtf8(s.typed));
    Type(dlg, s.field, s.typed);
    EXPECT_DOUBLE_EQ(dlg.m_fWidth, s.width);
    EXPECT_DOUBLE_EQ(dlg.m_fHeight, s.height);
    // The typed text is replaced when it goes over the limit. Ignored or partly read text stays in
    // the field, so "1.2.3" is still shown while the width in use is 1.2.
    EXPECT_EQ(FieldText(dlg, kPrintWidthField), s.widthText);
    EXPECT_EQ(FieldText(dlg, kPrintHeightField), s.heightText);
  }
}

TEST_F(PrintTest, PlacementOnThePageAndInThePreview) {
  CSinglePrintDlg dlg;
  OpenDialog(dlg, 300, 200, Paper("8x10", 8 * kInch, 10 * kInch));
  Type(dlg, kPrintWidthField, u"4");
  ImageBGRA8 canvas;
  ASSERT_EQ(canvas.Create(dlg.Width(), dlg.Height()), 1);
  const double W = dlg.m_fPrintableWidth, H = dlg.m_fPrintableHeight;
  // Works out the page's place in the preview with the same function the product offers, so the
  // checks below don't depend on the layout of the dialog.
  const RECT page = FitPrintPage(dlg.m_previewRect, W, H);
  // The printable area at 300 pixels per inch: 2400 x 3000.
  const int32_t pageW = (int32_t)(W * 300), pageH = (int32_t)(H * 300);
  struct Case {
    int32_t across, down;
    const char16_t *acrossKey, *downKey;
  };
  // Centred comes last because the dialog starts out centred across; after the other two cases the
  // choice has to change something.
  for (const Case& c : {Case{kPrintLeft + 2, kPrintTop + 2, u"Right", u"Bottom"}, Case{kPrintLeft, kPrintTop, u"Left", u"Top"},
                        Case{kPrintLeft + 1, kPrintTop + 1, u"Center", u"Center"}}) {
    SCOPED_TRACE(platform::ToUtf8(c.acrossKey));
    Choose(dlg, c.across);
    Choose(dlg, c.down);
    EXPECT_EQ(Caption(dlg, kPrintAcrossButton), LookupString(c.acrossKey));
    EXPECT_EQ(Caption(dlg, kPrintDownButton), LookupString(c.downKey));
    // Cleared for each case, so that pixels left by the previous placement can't satisfy the
    // colour checks.
    std::memset(canvas.data, 0, canvas.byteSize);
    dlg.DrawPreview(canvas);
    // m_previewPicture is read after DrawPreview, which sets it. PageRect gives the same placement
    // in printer pixels and not in preview pixels.
    const RECT pic = dlg.m_previewPicture, dev = dlg.PageRect();
    ASSERT_GT(pic.right, pic.left);
    // 4 inches x 300 = 1200. The height uses the cut 2.66 inches, not the exact 2.666..., so the
    // printed rectangle is about two pixels lower than the full aspect ratio would give.
    EXPECT_EQ(dev.right - dev.left, 1200);
    EXPECT_EQ(dev.bottom - dev.top, (int32_t)(2.66 * 300));
    EXPECT_EQ(dlg.m_pageRect, dev);
    if (c.across == kPrintLeft + 2) {
      // Right and bottom: the picture reaches the printable area's right and bottom edges.
      EXPECT_NEAR(pic.right, page.right, 1);
      EXPECT_NEAR(pic.bottom, page.bottom, 1);
      EXPECT_NEAR(dev.right, pageW, 1);
      EXPECT_NEAR(dev.bottom, pageH, 1);
    } else if (c.across == kPrintLeft) {
      EXPECT_EQ(pic.left, page.left);
      EXPECT_EQ(pic.top, page.top);
      EXPECT_EQ(dev.left, 0);
      EXPECT_EQ(dev.top, 0);
    } else {
      EXPECT_NEAR(pic.left - page.left, page.right - pic.right, 2);  // position cut, size rounded
      // Centred, the 1200 pixels leave 600 on either side of a 2400 pixel page; cutting to whole
      // pixels may shift one side by 1.
      EXPECT_NEAR(dev.left, pageW - dev.right, 1);
    }
    // The picture (of its own colour) inside, the opaque grey page around it.
    const uint8_t* in = canvas.Pixel((pic.left + pic.right) / 2, (pic.top + pic.bottom) / 2);
    EXPECT_EQ((std::vector<uint8_t>(in, in + 4)), (std::vector<uint8_t>{1, 2, 3, 255}));
    // Picks a point the picture does not reach: near the right edge when it sits on the left,
    // otherwise near the left edge. The row is chosen in the same way.
    const int32_t gx = c.across == kPrintLeft ? page.right - 2 : page.left + 1;
    const uint8_t* grey = canvas.Pixel(gx, c.down == kPrintTop ? page.bottom - 2 : page.top + 1);
    EXPECT_EQ((std::vector<uint8_t>(grey, grey + 4)), (std::vector<uint8_t>{230, 230, 230, 255}));
  }
  canvas.Free();
}

TEST_F(PrintTest, PreviewBelowTwoPixelsShowsOnlyThePage) {
  // 120 inches of paper in a few hundred preview pixels: 0.2 inch is under two of them.
  CSinglePrintDlg dlg;
  OpenDialog(dlg, 300, 200, Paper("huge", 120 * kInch, 120 * kInch));
  // 0.2 is just above the 0.1 that is ignored, so the size is accepted. On a page drawn 600 pixels
  // wide it would come to a single pixel.
  Type(dlg, kPrintWidthField, u"0.2");
  ASSERT_DOUBLE_EQ(dlg.m_fWidth, 0.2);
  ImageBGRA8 canvas;
  ASSERT_EQ(canvas.Create(dlg.Width(), dlg.Height()), 1);
  std::memset(canvas.data, 0, canvas.byteSize);
  dlg.DrawPreview(canvas);
  // An empty rectangle is how the preview records that no picture was drawn.
  EXPECT_EQ(dlg.m_previewPicture.right, dlg.m_previewPicture.left);
  const RECT page = FitPrintPage(dlg.m_previewRect, dlg.m_fPrintableWidth, dlg.m_fPrintableHeight);
  int notGrey = 0;
  for (int32_t y = page.top; y < page.bottom; y++)
    for (int32_t x = page.left; x < page.right; x++) notGrey += canvas.Pixel(x, y)[0] != 230;
  EXPECT_EQ(notGrey, 0);
  canvas.Free();
}

TEST_F(PrintTest, PrintsAtThreeHundredPixelsPerInch) {
  // Without a network enlarger an enlargement can't be made, which the third case relies on.
  SetNetworkEnlarger(nullptr);
  uint8_t converted[4];
  // The expected colour comes from the plain conversion of the document's colour, for comparison
  // with the print that was reduced first.
  ConvertBGRA16PixelsToBGRA8(kColour, converted, 1);
  struct Case {
    const char* what;
    int32_t docW, docH;
    int printed;           // 0: nothing printed, "unexpect" shown
    int own;               // the dialog's 8-bit picture printed as it is
  };
  const Case cases[] = {
      {"exactly 300 x width pixels wide: no resampling", 1200, 800, 1, 1},
      {"wider: reduced and converted", 1500, 1000, 1, 0},
      {"narrower: an enlargement, which needs the network enlarger", 300, 200, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record and the texts are emptied so that the checks see this pass alone.
    system.record = Record{};
    Shown::texts.clear();
    CSinglePrintDlg dlg;
    OpenDialog(dlg, c.docW, c.docH, Paper("8x10", 8 * kInch, 10 * kInch));
    // 4 inches need 1200 pixels across. The 1200 wide document fits as it is, 1500 has to be
    // reduced, and 300 would have to be enlarged four times.
    Type(dlg, kPrintWidthField, u"4");
    ASSERT_DOUBLE_EQ(dlg.m_fHeight, 2.66);
    dlg.OnOK();
    // The dialog closes with 1 even when nothing could be printed; the message is what tells of
    // the failure.
    EXPECT_EQ(dlg.m_result.load(), 1);
    if (!c.printed) {
      EXPECT_EQ(Shown::texts, std::vector<std::u16string>{LookupString(u"unexpect")});
      EXPECT_TRUE(system.record.drawn.empty());
      // The continue skips the Free at the end of the loop, so the document is released here for
      // the next OpenDialog.
      doc.Free();
      continue;
    }
    EXPECT_TRUE(Shown::texts.empty());
    ASSERT_EQ(system.record.drawn.size(), 1u);
    const Drawn& d = system.record.drawn[0];
    EXPECT_EQ(system.record.calls.back(), "end");
    if (c.own) {
      // The 8-bit picture itself, at the document's size.
      EXPECT_EQ(d.header.width, 1200);
      // The picture keeps its 800 rows although its place on the page is only about 798 high:
      // fitting it is left to the drawing call.
      EXPECT_EQ(d.header.height, 800);
      EXPECT_EQ(d.pixels[0], 1);
      EXPECT_EQ(d.pixels[2], 3);
    } else {
      EXPECT_EQ(d.header.width, 1200);
      EXPECT_EQ(d.header.height, (int32_t)(2.66 * 300));
      // Half the rows, then half a row, at 4 bytes a pixel: the middle, away from any effect of
      // the edges.
      const uint8_t* mid = d.pixels.data() + ((size_t)(d.header.height / 2) * d.header.width + d.header.width / 2) * 4;
      for (int k = 0; k < 3; k++) EXPECT_NEAR(mid[k], converted[k], 1) << k;
    }
    const RECT page = dlg.PageRect();
    // The target is the rectangle the dialog gives for the page, in both the resampled and the
    // unresampled print.
    EXPECT_EQ((std::vector<int32_t>{d.left, d.top, d.right, d.bottom}),
              (std::vector<int32_t>{page.left, page.top, page.right, page.bottom}));
    doc.Free();
  }
}

TEST_F(PrintTest, RefusedJobsSayUnexpectAndTheDialogStillCloses) {
  for (int end : {0, 1}) {
    SCOPED_TRACE(end ? "the printer refuses the finished job" : "the job does not start");
    system.record = Record{};
    // Exactly one of the two failures is set per pass, so the single message below can be put down
    // to that stage.
    system.record.failStart = !end;
    system.record.failEnd = end;
    Shown::texts.clear();
    CSinglePrintDlg dlg;
    OpenDialog(dlg, 1200, 800, Paper("8x10", 8 * kInch, 10 * kInch));
    Type(dlg, kPrintWidthField, u"4");
    dlg.OnOK();
    EXPECT_EQ(dlg.m_result.load(), 1);
    EXPECT_EQ(Shown::texts, std::vector<std::u16string>{LookupString(u"unexpect")});
    // The device is given up after a failure too, whether the job failed at its start or at its
    // end.
    EXPECT_EQ(dlg.m_print.m_pDevice, nullptr);
    doc.Free();
  }
}

TEST_F(PrintTest, NoPrinterChosenOrNoPictureOpensNothing) {
  system.destinations = {Printer("Desk", {Paper("A4", 21000, 29700)})};
  ImageBGRA16 flat;
  ASSERT_EQ(flat.Create(4, 4), 1);
  ImageBGRA8 picture;
  ASSERT_EQ(picture.Create(4, 4), 1);
  {
    CSinglePrintDlg dlg;
    dlg.m_print.m_pSystem = &system;
    dlg.m_print.m_pChooseSetup = &ChooseNothing;
    dlg.SetPictures(&picture, &flat);
    RECT r{};
    ASSERT_EQ(dlg.Create(kPrintSingleTemplate, &r), 1);
    // No step is queued to close the dialog: without a printer the initialisation fails, and
    // DoModal returns 0 by itself.
    EXPECT_EQ(dlg.DoModal(), 0);
  }
  {
    CSinglePrintDlg dlg;
    dlg.m_print.m_pSystem = &system;
    dlg.m_print.m_pChooseSetup = &ChooseFirst;
    // A printer can be chosen here, but the 8-bit picture is missing. OnInitDialog then returns 0,
    // and the check on opened shows that no device was opened first.
    dlg.SetPictures(nullptr, &flat);
    RECT r{};
    ASSERT_EQ(dlg.Create(kPrintSingleTemplate, &r), 1);
    EXPECT_EQ(dlg.OnInitDialog(), 0);
  }
  EXPECT_TRUE(system.opened.empty());
  flat.Free();
  picture.Free();
}

}  // namespace
