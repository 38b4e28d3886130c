// The background dialogs: the fit rules of a picture background and what OK does to the canvas
// and its layers; the generated background's styles against the maker, the live preview with
// and without a shadow, the two-layer document of OK, the handles and the remembered styles;
// and how both dialogs look, at 96 and 192 dpi.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/ColorTables.h"
#include "app/AppText.h"
#include "core/QWLayer.h"
#include "dialogs/FilterTestSupport.h"
#include "masks/ChangeBaseDlg.h"
#include "masks/GraphicBackDlg.h"
#include "ui/Screenshot.h"

namespace {

using namespace filtertest;

// The tests run the two background dialogs without a user: these subclasses answer the questions a
// dialog would ask, and the test bodies call its message handlers directly or let its modal loop
// run a queued step. A test builds a small layered document, gives it to the dialog and compares
// the document and the dialog's fields after OK or cancel. The generated background is worked out
// on the algorithm thread, so its tests let a run end before reading the result, except the one
// that presses OK during it. The dialogs keep pointers to the test's document and cut-out, which
// therefore have to outlive them. Two tests need neither window nor document and check the fit
// calculation and the style renderer alone.
class TestChangeBaseDlg : public CChangeBaseDlg {
 public:
  std::u16string AskPicturePath() override {
    asked++;
    return answer;
  }
  std::u16string answer;
  // Counts the questions, so a test can tell a dialog that never asked from one that asked and was
  // refused. An empty answer stands for a cancelled chooser.
  int asked = 0;
};

// The generated-background dialog with a scripted colour picker and a count of its runs.
class TestGraphicBackDlg : public OnTestDocument<CGraphicBackDlg> {
 public:
  ColorBGRA16 ChooseColor(ColorBGRA16 c) override {
    asked++;
    // A cancelled picker hands back the colour it was given with alpha 0, while the scripted
    // answer has alpha 65535, so alpha alone sets the two outcomes apart.
    return cancel ? ColorBGRA16{c.b, c.g, c.r, 0} : answer;
  }
  void RunAlgorithm() override {
    // Counted before the real run is started, so the preview is still made and a test can check
    // how many runs an action caused.
    runs++;
    CGraphicBackDlg::RunAlgorithm();
  }
  ColorBGRA16 answer{4000, 30000, 60000, 65535};
  int cancel = 0, asked = 0, runs = 0;
};

// Global because the message handler is a plain function and cannot carry a fixture; SetUp empties
// it so that no text from an earlier test is counted.
std::vector<std::u16string> g_messages;
int RecordMessage(const char16_t* text, int, int) {
  // A null text is kept as an empty entry, as a string must not be built from a null pointer.
  g_messages.push_back(text ? text : u"");
  return 1;
}

// Compares blue, green and red in their order in memory and leaves alpha out.
bool SameColor(const uint16_t* p, ColorBGRA16 c) { return p[0] == c.b && p[1] == c.g && p[2] == c.r; }

class BackgroundDlgsTest : public FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    InitColorTables();
    g_messages.clear();
    // Installed after the base fixture is up and removed in TearDown before the base goes down, so
    // the recording covers just the test's own time.
    messages = std::make_unique<AppShowMessageHandlerScope>(&RecordMessage);
  }
  void TearDown() override {
    messages.reset();
    FilterFixture::TearDown();
  }
  // A PNG file of w x h with a pattern, in the test's folder.
  std::u16string WritePicture(const std::string& name, int32_t w, int32_t h) {
    ImageBGRA8 p;
    EXPECT_EQ(p.Create(w, h), 1);
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) {
        uint8_t* q = p.Pixel(x, y);
        // The casts wrap at 256, for example x = 40 gives 280 and is stored as 24. The channels
        // vary along different axes, so a shifted or swapped picture would not compare equal.
        q[0] = (uint8_t)(x * 7);
        q[1] = (uint8_t)(y * 5);
        q[2] = (uint8_t)(x + y);
        q[3] = 255;
      }
    const std::u16string path = platform::FromUtf8((root / name).string());
    EXPECT_EQ(p.SaveFile(path.c_str(), 0), 1);
    p.Free();
    return path;
  }
  // A background of w x h named "Photo" and a 20 x 10 floating layer centred on it.
  static void MakeLayeredDocument(CQWDoc& doc, int32_t w, int32_t h) {
    ImageBGRA16 img;
    FillPattern(img, w, h, 3);
    ASSERT_GT(doc.AddLayer(&img, u"Photo", -1), 0);
    img.Free();
    FillPattern(img, 20, 10, 5);
    ASSERT_GT(doc.AddLayer(&img, u"Top", -1), 0);
    img.Free();
  }
  // A transparent cut-out of w x h with an opaque 20 x 16 block in the middle and a half
  // transparent row under it.
  static void MakeCutout(ImageBGRA16& cut, int32_t w, int32_t h) {
    ASSERT_EQ(cut.Create(w, h), 1);
    // Clears all four channels first, since the loop below writes the block alone and the rest
    // must have alpha 0.
    std::memset(cut.data, 0, cut.byteSize);
    // The upper bound is inclusive, which gives 17 rows: at 64 x 48 the block covers columns 22 to
    // 41, rows 16 to 31 are opaque and row 32 is the half transparent one.
    for (int32_t y = h / 2 - 8; y <= h / 2 + 8; y++)
      for (int32_t x = w / 2 - 10; x < w / 2 + 10; x++) {
        uint16_t* p = cut.Pixel(x, y);
        p[0] = 1000;
        p[1] = 2000;
        p[2] = 60000;
        p[3] = y == h / 2 + 8 ? 32768 : 65535;
      }
  }
  // The generated-background dialog over a 64 x 48 layered document with its cut-out, the
  // background current, after its first run.
  void OpenGraphicBack(CQWDoc& doc, ImageBGRA16& cut, TestGraphicBackDlg& dlg) {
    MakeLayeredDocument(doc, 64, 48);
    doc.SetCurrentLayer(0);
    MakeCutout(cut, 64, 48);
    // Set before Open, because the first run already needs the cut-out. The dialog keeps this
    // pointer, so the caller frees the image only after ending the dialog.
    dlg.m_pCutImage = &cut;
    Open(dlg, &doc, nullptr, kGraphicBackTemplate);
    Settle();
  }
  std::unique_ptr<AppShowMessageHandlerScope> messages;
};

// ---------------------------------------------------------------------------------------
// Background from a picture

TEST(ChangeBaseFit, SizesOfTheThreeModes) {
  struct Case {
    // P x Q is the picture and W x H the canvas. The result is 1 for a scaled picture, 0 for one
    // used as it is and -1 for a refusal; w and h are the expected size.
    int32_t P, Q, W, H, mode, result, w, h;
  };
  // Covering takes the larger of the two ratios. For 400 x 300 on 800 x 800 they are 2 and 2.67,
  // so the height decides and the width is 400 * 800 / 300 = 1066. The last two rows are an
  // unknown mode and a picture without width.
  const Case cases[] = {
      {300, 160, 200, 100, kFitSmart, 0, 300, 160},    // covers both ways: unchanged
      {200, 100, 200, 100, kFitSmart, 0, 200, 100},    // equal counts as covering
      {150, 300, 200, 100, kFitSmart, 1, 200, 400},    // too narrow: scaled to cover
      {400, 300, 800, 800, kFitCover, 1, 1066, 800},   // height decides, width truncated
      {300, 160, 200, 100, kFitCover, 1, 200, 106},    // scaled down as well
      {150, 60, 200, 100, kFitUnchanged, 0, 150, 60},  // smaller stays smaller
      {60000, 50000, 40000, 40000, kFitCover, 1, 48000, 40000},  // products beyond 32 bits
      {60000, 40000, 50000, 50000, kFitCover, -1, 0, 0},         // 75000 wide: too large
      {60000, 30000, 30000, 30000, kFitSmart, 0, 60000, 30000},
      {100, 100, 200, 100, 3, -1, 0, 0},
      {0, 100, 200, 100, kFitCover, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.P << "x" << c.Q << " on " << c.W << "x" << c.H << " mode " << c.mode);
    int32_t w = 0, h = 0;
    const int r = ChangeBaseFitSize(c.P, c.Q, c.W, c.H, c.mode, &w, &h);
    EXPECT_EQ(r, c.result);
    // After a refusal the size has no meaning, so the zeros in the table are not compared.
    if (r >= 0) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    }
  }
}

TEST_F(BackgroundDlgsTest, OkGivesTheCanvasThePicturesSizeAndKeepsTheLayersCentred) {
  struct Case {
    int32_t P, Q, W, H, mode, w, h;
  };
  const Case cases[] = {
      {300, 160, 200, 100, kFitSmart, 300, 160},
      {400, 300, 800, 800, kFitCover, 1066, 800},
      {150, 300, 200, 100, kFitSmart, 200, 400},
      {150, 60, 200, 100, kFitUnchanged, 150, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.P << "x" << c.Q << " on " << c.W << "x" << c.H << " mode " << c.mode);
    CQWDoc doc;
    MakeLayeredDocument(doc, c.W, c.H);
    // Read before OK, which moves the floating layer.
    const int32_t topX = doc.layers[1]->x, topY = doc.layers[1]->y;
    TestChangeBaseDlg dlg;
    dlg.m_pDocument = &doc;
    // The answer has to be ready before OnInitDialog, which asks for the picture at once.
    dlg.answer = WritePicture("pic.png", c.P, c.Q);
    RECT r{};
    ASSERT_EQ(dlg.Create(kChangeBaseTemplate, &r), 1);
    ASSERT_EQ(dlg.OnInitDialog(), 1);
    EXPECT_EQ(dlg.asked, 1);  // the chooser opens with the dialog
    // The menu's command numbers start at 1 and the modes at 0, hence the added one.
    dlg.OnNotify(SpriteMessage{&dlg.m_fitMenu, &dlg, SM_MENU_COMMAND, 0, (uint64_t)(c.mode + 1), 0});
    EXPECT_EQ(dlg.m_nFitMode, c.mode);
    dlg.OnOK();
    EXPECT_EQ(dlg.m_result.load(), 1);
    EXPECT_EQ(doc.width, c.w);
    EXPECT_EQ(doc.height, c.h);
    ASSERT_EQ(doc.LayerCount(), 2);
    EXPECT_EQ(doc.layers[0]->pixels.width, c.w);
    EXPECT_EQ(doc.layers[0]->pixels.height, c.h);
    // A layer moves by half the growth of the canvas. From 200 x 100 to 300 x 160 that is 50 right
    // and 30 down; on the smaller 150 x 60 it is 25 left and 20 up.
    EXPECT_EQ(doc.layers[1]->x, topX + (c.w - c.W) / 2);
    EXPECT_EQ(doc.layers[1]->y, topY + (c.h - c.H) / 2);
    // Only an unscaled picture can match the new background pixel for pixel, which here means the
    // 300 x 160 and 150 x 60 cases. The comparison comes before Destroy, while the dialog still
    // holds its picture.
    if (c.w == c.P && c.h == c.Q) {
      EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, dlg.m_picture));
    }
    dlg.Destroy(0);
  }
}

// Three dialogs share one document: the first gets no path, the second an unreadable file, and the
// third a good picture followed by the unreadable file.
TEST_F(BackgroundDlgsTest, NoPictureAtTheOpeningClosesTheDialogAndABadOneLaterChangesNothing) {
  CQWDoc doc;
  MakeLayeredDocument(doc, 60, 40);
  {
    TestChangeBaseDlg dlg;
    dlg.m_pDocument = &doc;  // the chooser cancelled
    RECT r{};
    ASSERT_EQ(dlg.Create(kChangeBaseTemplate, &r), 1);
    // With nothing queued to end the loop, the return itself shows that the dialog closed on its
    // own. The result 0 differs from the 2 of a cancel.
    EXPECT_EQ(dlg.DoModal(), 0);
    EXPECT_EQ(dlg.asked, 1);
    dlg.Destroy(0);
  }
  const std::u16string broken = platform::FromUtf8((root / "broken.png").string());
  WriteFile(root / "broken.png", "not a picture");
  {
    TestChangeBaseDlg dlg;
    dlg.m_pDocument = &doc;
    dlg.answer = broken;
    RECT r{};
    ASSERT_EQ(dlg.Create(kChangeBaseTemplate, &r), 1);
    EXPECT_EQ(dlg.DoModal(), 0);
    dlg.Destroy(0);
  }
  TestChangeBaseDlg dlg;
  dlg.m_pDocument = &doc;
  dlg.answer = WritePicture("good.png", 30, 20);
  RECT r{};
  ASSERT_EQ(dlg.Create(kChangeBaseTemplate, &r), 1);
  // Called directly instead of through DoModal, so the dialog stays open between the steps and its
  // fields can be read.
  ASSERT_EQ(dlg.OnInitDialog(), 1);
  dlg.answer = broken;
  dlg.OnCommand(kChangeBaseChooseId);
  EXPECT_EQ(dlg.asked, 2);
  // The failed load must leave both the earlier picture and its path in place, so that OK would
  // still use a matching pair.
  EXPECT_EQ(dlg.m_picture.width, 30);
  EXPECT_EQ(std::u16string(dlg.m_szPicturePath), platform::FromUtf8((root / "good.png").string()));
  dlg.OnCommand(2);
  EXPECT_EQ(dlg.m_result.load(), 2);
  // Still the document's own width, not the 30 of the picture that had been loaded before the
  // cancel.
  EXPECT_EQ(doc.width, 60);
  dlg.Destroy(0);
}

// ---------------------------------------------------------------------------------------
// Generated background

TEST(GraphicStyles, ThePreviewRendersWhatTheMakerMakes) {
  struct Case {
    int32_t style;
    GraphicPoint p0, p1;
  };
  const Case cases[] = {
      {GRAPHIC_PLAIN, {20, 30}, {80, 90}},     {GRAPHIC_LINEAR, {50, 0}, {50, 100}},
      {GRAPHIC_LINEAR, {10, 80}, {90, 20}},    {GRAPHIC_RADIAL, {50, 50}, {100, 100}},
      {GRAPHIC_MIRRORED, {50, 50}, {50, 100}}, {GRAPHIC_MIRRORED, {30, 40}, {70, 60}},
      {GRAPHIC_LINEAR, {40, 40}, {40, 40}},    {GRAPHIC_RADIAL, {0, 100}, {0, 100}},
      {GRAPHIC_MIRRORED, {100, 0}, {100, 0}},
  };
  const ColorBGRA16 c0{1000, 20000, 50000, 65535}, c1{60000, 30000, 500, 65535};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.style << " (" << c.p0.x << "," << c.p0.y << ")-(" << c.p1.x
                                    << "," << c.p1.y << ")");
    GraphicStyle s;
    s.point0 = c.p0;
    s.point1 = c.p1;
    s.color0 = c0;
    s.color1 = c1;
    ImageBGRA16 source, made, rendered;
    // An odd size that is not square brings out rounding differences and swapped axes between the
    // two.
    FillPattern(source, 57, 31, 9);
    CGraphicMaker maker;
    GraphicMakerParams params;
    params.style = c.style;
    params.x1 = c.p0.x, params.y1 = c.p0.y, params.x2 = c.p1.x, params.y2 = c.p1.y;
    // The maker takes each colour as four 16-bit values in the order blue, green, red, alpha, 8
    // bytes in all.
    const uint16_t a[4] = {c0.b, c0.g, c0.r, 65535}, b[4] = {c1.b, c1.g, c1.r, 65535};
    std::memcpy(params.color1, a, 8);
    std::memcpy(params.color2, b, 8);
    maker.m_pSource = &source;
    maker.m_pDest = &made;
    maker.m_pParams = &params;
    ASSERT_EQ(maker.Run(), 1);
    // The renderer draws into an image that already has its size, whereas the maker gives its own
    // destination one.
    ASSERT_EQ(rendered.Create(57, 31), 1);
    RenderGraphicStyle(c.style, s, &rendered);
    bool same = true, allFirst = true;
    for (int32_t y = 0; y < 31; y++)
      for (int32_t x = 0; x < 57; x++) {
        // Six bytes are the three colour channels; alpha is not compared.
        same = same && std::memcmp(made.Pixel(x, y), rendered.Pixel(x, y), 6) == 0;
        allFirst = allFirst && SameColor(rendered.Pixel(x, y), c0);
      }
    EXPECT_TRUE(same);
    // Coinciding points fill with the first colour; distinct ones reach the second somewhere.
    EXPECT_EQ(allFirst, c.style == GRAPHIC_PLAIN || (c.p0.x == c.p1.x && c.p0.y == c.p1.y));
    source.Free();
    made.Free();
    rendered.Free();
  }
}

TEST_F(BackgroundDlgsTest, WithoutOffsetAndBlurNoShadowIsMadeAndTheCutoutLiesOverTheBackground) {
  CQWDoc doc;
  ImageBGRA16 cut;
  TestGraphicBackDlg dlg;
  OpenGraphicBack(doc, cut, dlg);
  EXPECT_EQ(dlg.runs, 1);
  EXPECT_EQ(dlg.m_nStyle, GRAPHIC_PLAIN);
  EXPECT_EQ(dlg.m_shadowMaker.m_pSource, nullptr);  // the shadow job never started
  EXPECT_TRUE(dlg.m_shadow.IsEmpty());
  // The live preview is drawn into the document's own background layer, so that is where the tests
  // read it.
  const ImageBGRA16& live = doc.layers[0]->pixels;
  const ColorBGRA16 white{65535, 65535, 65535, 65535};
  EXPECT_TRUE(SameColor(live.Pixel(2, 2), white));
  EXPECT_TRUE(SameColor(live.Pixel(32, 24), (ColorBGRA16{1000, 2000, 60000, 65535})));
  // Half transparent: halfway between the cut-out and white.
  const uint16_t* half = live.Pixel(32, 32);
  EXPECT_NEAR(half[2], (60000 + 65535) / 2, 2);
  EXPECT_NEAR(half[0], (1000 + 65535) / 2, 2);
  EXPECT_TRUE(g_messages.empty());
  // Cancels the dialog before the cut-out it points to is freed.
  dlg.OnCommand(2);
  cut.Free();
}

// Follows one shadow from the press on the pad through the preview to the layers OK makes, and
// checks that their composition matches what was shown.
TEST_F(BackgroundDlgsTest, TheShadowDarkensThePreviewAndOkMakesTheTwoLayersOfIt) {
  CQWDoc doc;
  ImageBGRA16 cut;
  TestGraphicBackDlg dlg;
  OpenGraphicBack(doc, cut, dlg);
  // A press on the pad 6 right and 4 below its centre.
  const RECT pad = dlg.m_padFrame;
  const POINT centre{(pad.left + pad.right) / 2, (pad.top + pad.bottom) / 2};
  dlg.OnLButtonDown(POINT{centre.x + 6, centre.y + 4}, 0);
  EXPECT_EQ(dlg.m_ptShadowOffset.x, 6);
  EXPECT_EQ(dlg.m_ptShadowOffset.y, 4);
  Settle();
  EXPECT_EQ(dlg.m_shadowMaker.m_pSource, &cut);
  ASSERT_FALSE(dlg.m_shadow.IsEmpty());
  const ImageBGRA16& live = doc.layers[0]->pixels;
  // Right of and below the block the shadow shows; left of and above it the background is white.
  EXPECT_LT(live.Pixel(32 + 12, 24 + 10)[1], 40000);
  EXPECT_EQ(live.Pixel(32 - 12, 24 - 10)[1], 65535);
  ImageBGRA16 preview;
  // A copy is needed because live refers to layer 0, which OK replaces.
  ASSERT_EQ(preview.CopyFrom(&live), 1);
  dlg.OnOK();
  EXPECT_EQ(dlg.m_result.load(), 1);
  ASSERT_EQ(doc.LayerCount(), 2);
  // The document had two layers before OK as well, so the names are the proof: the new background
  // is at the bottom, Photo is above it and the former Top is gone.
  EXPECT_EQ(std::u16string(FixedText(doc.layers[0]->name, 32)), std::u16string(LookupString(u"NewGraphicLayer")));
  EXPECT_EQ(std::u16string(FixedText(doc.layers[1]->name, 32)), u"Photo");
  EXPECT_EQ(doc.layers[0]->floating, 0);
  EXPECT_EQ(doc.width, 64);
  EXPECT_EQ(doc.currentLayer, 1);
  // The layers give back what the preview showed, soft edge and shadow included.
  ImageBGRA16 flat;
  ASSERT_EQ(doc.Flatten(&flat, 0xFFFFFFFFFFFFFFFFull), 1);
  int32_t worst = 0, at = 0;
  // Finds the largest colour difference and its position, leaving out each fourth value, the
  // alpha.
  for (uint32_t i = 0; i < flat.pixelCount * 4; i++)
    if (i % 4 != 3 && std::abs((int32_t)flat.Pixels()[i] - (int32_t)preview.Pixels()[i]) > worst) {
      worst = std::abs((int32_t)flat.Pixels()[i] - (int32_t)preview.Pixels()[i]);
      at = (int32_t)i;
    }
  // The document's composition weighs by the alpha's high byte: within two of its steps.
  EXPECT_LE(worst, 512) << "pixel " << at / 4 % 64 << "," << at / 4 / 64;
  flat.Free();
  preview.Free();
  cut.Free();
}

TEST_F(BackgroundDlgsTest, OkDuringTheFirstRunStillMakesTheShadow) {
  CQWDoc doc;
  MakeLayeredDocument(doc, 64, 48);
  doc.SetCurrentLayer(0);
  ImageBGRA16 cut;
  MakeCutout(cut, 64, 48);
  TestGraphicBackDlg dlg;
  dlg.m_pCutImage = &cut;
  // Set before the opening, so a shadow is already due with the first run and no press on the pad
  // is needed.
  dlg.m_ptShadowOffset = POINT{6, 4};
  Open(dlg, &doc, nullptr, kGraphicBackTemplate);
  // No message pumped: the background's end is taken by OK's wait, not by the dialog.
  dlg.OnOK();
  EXPECT_EQ(dlg.m_result.load(), 1);
  // Shows that OK itself went on from the background to the shadow job, as no message was handled
  // in between that could have started it.
  EXPECT_EQ(dlg.m_shadowMaker.m_pSource, &cut);
  ASSERT_EQ(doc.LayerCount(), 2);
  ImageBGRA16 flat;
  ASSERT_EQ(doc.Flatten(&flat, 0xFFFFFFFFFFFFFFFFull), 1);
  EXPECT_LT(flat.Pixel(32 + 12, 24 + 10)[1], 40000);
  EXPECT_EQ(flat.Pixel(32 - 12, 24 - 10)[1], 65535);
  EXPECT_TRUE(g_messages.empty());
  flat.Free();
  cut.Free();
}

// The first dialog changes a style and ends with OK; a second one over a new document must then
// open with the same style, points and colours.
TEST_F(BackgroundDlgsTest, HandlesStyleAndColoursAreKeptForTheNextOpening) {
  ImageBGRA16 cut;
  MakeCutout(cut, 64, 48);
  GraphicStyle kept;
  {
    CQWDoc doc;
    MakeLayeredDocument(doc, 64, 48);
    TestGraphicBackDlg dlg;
    dlg.m_pCutImage = &cut;
    Open(dlg, &doc, nullptr, kGraphicBackTemplate);
    Settle();
    dlg.OnNotify(SpriteMessage{&dlg.m_stylePanel, &dlg, SM_PANEL_ITEM_PRESSED, 0, GRAPHIC_RADIAL, 1});
    EXPECT_EQ(dlg.m_nStyle, GRAPHIC_RADIAL);
    Settle();
    // Taken once the style change has settled, so the later counts include only what the picker
    // and the drag cause.
    const int runs = dlg.runs;
    // A cancelled picker keeps the colour and starts nothing.
    dlg.cancel = 1;
    dlg.OnLButtonDblClk(dlg.HandlePoint(0), 0);
    EXPECT_EQ(dlg.asked, 1);
    EXPECT_EQ(dlg.runs, runs);
    // The first colour still has its default red of 65535; the scripted answer would have made it
    // 60000.
    EXPECT_EQ(dlg.m_styles[GRAPHIC_RADIAL].color0.r, 65535);
    dlg.cancel = 0;
    dlg.OnLButtonDblClk(dlg.HandlePoint(0), 0);
    EXPECT_EQ(dlg.m_styles[GRAPHIC_RADIAL].color0.b, 4000);
    EXPECT_EQ(dlg.runs, runs + 1);
    Settle();
    // Handle 1 dragged past the preview's corner: clamped, and one run when it is let go.
    const RECT pr = dlg.PreviewRect();
    dlg.OnLButtonDown(dlg.HandlePoint(1), 0);
    EXPECT_EQ(dlg.m_nDragHandle, 1);
    dlg.OnMouseMove(POINT{pr.left - 30, (pr.top + pr.bottom) / 2}, 1);
    // The second move lies left of the preview at a quarter of its height, so on release x is held
    // at 0 and y comes to about 25 percent.
    dlg.OnMouseMove(POINT{pr.left - 40, pr.top + (pr.bottom - pr.top) / 4}, 1);
    // Moving the handle starts no run; the release below starts the single one.
    EXPECT_EQ(dlg.runs, runs + 1);
    dlg.OnLButtonUp(POINT{pr.left - 40, pr.top + (pr.bottom - pr.top) / 4}, 0);
    EXPECT_EQ(dlg.m_nDragHandle, -1);
    EXPECT_EQ(dlg.runs, runs + 2);
    EXPECT_EQ(dlg.m_styles[GRAPHIC_RADIAL].point1.x, 0);
    EXPECT_NEAR(dlg.m_styles[GRAPHIC_RADIAL].point1.y, 25, 2);
    Settle();
    // Copied before OK, as this dialog is gone by the time the second one is compared with it.
    kept = dlg.m_styles[GRAPHIC_RADIAL];
    dlg.OnOK();
    EXPECT_EQ(dlg.m_result.load(), 1);
  }
  CQWDoc doc;
  MakeLayeredDocument(doc, 64, 48);
  TestGraphicBackDlg dlg;
  dlg.m_pCutImage = &cut;
  Open(dlg, &doc, nullptr, kGraphicBackTemplate);
  Settle();
  EXPECT_EQ(dlg.m_nStyle, GRAPHIC_RADIAL);
  // Compares the whole structure byte by byte, so both points and both colours must come back
  // exactly.
  EXPECT_EQ(std::memcmp(&dlg.m_styles[GRAPHIC_RADIAL], &kept, sizeof kept), 0);
  // The other styles keep their defaults.
  EXPECT_EQ(dlg.m_styles[GRAPHIC_LINEAR].point0.y, 0);
  EXPECT_EQ(dlg.m_styles[GRAPHIC_LINEAR].point1.y, 100);
  EXPECT_EQ(dlg.m_styles[GRAPHIC_LINEAR].color1.r, 0);
  dlg.OnCommand(2);
  cut.Free();
}

// ---------------------------------------------------------------------------------------
// Screenshots over a generated photo, at 96 and 192 dpi.

class BackgroundDlgsScreenshotTest : public DpiShots<BackgroundDlgsTest> {
 protected:
  // A beach under a sky, w x h, as 8 bits.
  static void MakeScene(ImageBGRA8& p8, int32_t w, int32_t h, double warm) {
    ASSERT_EQ(p8.Create(w, h), 1);
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) {
        const double horizon = h * 0.55;
        double r, g, b;
        if (y < horizon) {
          const double t = y / horizon;
          r = 110 + 120 * t * warm, g = 160 + 60 * t, b = 230 - 20 * t;
        } else if (y < horizon + h * 0.12) {
          r = 30, g = 90 + 20 * std::sin(x * 0.05), b = 140;
        } else {
          const double t = (y - horizon) / (h - horizon);
          r = 220 - 30 * t, g = 200 - 30 * t, b = 150 - 20 * t;
        }
        uint8_t* q = p8.Pixel(x, y);
        // Clamped before the cast, because converting a double outside the range of a byte is
        // undefined.
        q[0] = (uint8_t)std::clamp(b, 0.0, 255.0);
        q[1] = (uint8_t)std::clamp(g, 0.0, 255.0);
        q[2] = (uint8_t)std::clamp(r, 0.0, 255.0);
        q[3] = 255;
      }
  }
  // A figure with a soft edge over transparency: a head and a body.
  static void MakeFigure(ImageBGRA16& cut, int32_t w, int32_t h) {
    ASSERT_EQ(cut.Create(w, h), 1);
    std::memset(cut.data, 0, cut.byteSize);
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) {
        // Distances are measured in units of the ellipse's radii, so the length of (hx, hy) is 1
        // exactly on the head's outline; the body below works the same way.
        const double hx = (x - w * 0.5) / (h * 0.08), hy = (y - h * 0.3) / (h * 0.1);
        const double bx = (x - w * 0.5) / (h * 0.17), by = (y - h * 0.72) / (h * 0.3);
        // The smaller distance joins the two ellipses into one figure.
        const double d = std::min(std::sqrt(hx * hx + hy * hy), std::sqrt(bx * bx + by * by));
        // Fully opaque up to a distance of 0.975 and fading to nothing at 1. A distance of 0.99,
        // for example, gives 0.4, an alpha of about 26214.
        const double a = std::clamp((1.0 - d) * 40, 0.0, 1.0);
        // Skipped pixels keep the zeros of the cleared image; this also cuts the figure off in the
        // lowest 2 percent.
        if (y > h * 0.98 || a <= 0) continue;
        uint16_t* p = cut.Pixel(x, y);
        const bool head = std::sqrt(hx * hx + hy * hy) < 1;
        p[0] = head ? 9000 : 6000;
        p[1] = head ? 16000 : 9000;
        p[2] = head ? 30000 : 40000;
        p[3] = (uint16_t)(a * 65535);
      }
  }
  // Keeps the shots of the two scale factors in separate files.
  std::string Suffix() const { return "-dpi" + std::to_string(GetParam()); }
};

TEST_P(BackgroundDlgsScreenshotTest, PictureBackground) {
  ImageBGRA8 p8;
  MakeScene(p8, 1200, 700, 1.0);
  const std::u16string path = platform::FromUtf8((root / "beach.png").string());
  ASSERT_EQ(p8.SaveFile(path.c_str(), 0), 1);
  p8.Free();
  CQWDoc doc;
  MakeLayeredDocument(doc, 800, 600);
  TestChangeBaseDlg dlg;
  dlg.m_pDocument = &doc;
  dlg.answer = path;
  RECT r{};
  ASSERT_EQ(dlg.Create(kChangeBaseTemplate, &r), 1);
  // Queued before DoModal, which does not return until this step has taken the shot and cancelled.
  // Its condition is always true, as the picture needs no background job.
  StepWhen([] { return true; }, [&] {
    Shoot("background-picture" + Suffix());
    dlg.OnCommand(2);
  });
  EXPECT_EQ(dlg.DoModal(), 2);
  dlg.Destroy(0);
}

TEST_P(BackgroundDlgsScreenshotTest, GeneratedBackground) {
  ImageBGRA8 p8;
  MakeScene(p8, 900, 600, 0.6);
  ImageBGRA16 photo;
  ASSERT_EQ(photo.FromBGRA8(&p8, 1), 1);
  p8.Free();
  CQWDoc doc;
  ASSERT_GT(doc.AddLayer(&photo, u"Photo", -1), 0);
  photo.Free();
  ImageBGRA16 cut;
  MakeFigure(cut, 900, 600);
  TestGraphicBackDlg dlg;
  // This test does not go through the fixture's Open, so it hands over the document itself.
  dlg.doc = &doc;
  dlg.m_pCutImage = &cut;
  RECT r{};
  ASSERT_EQ(dlg.Create(kGraphicBackTemplate, &r), 1);
  // An idle thread alone is not enough, since it is idle before the first run too; the count makes
  // sure that a run has been started.
  auto idle = [&] { return g_algorithmThread.m_bBusy == 0 && dlg.runs > 0; };
  StepWhen(idle, [&] {
    dlg.SelectStyle(GRAPHIC_LINEAR);
    dlg.m_styles[GRAPHIC_LINEAR].color0 = ColorBGRA16{60000, 52000, 42000, 65535};
    dlg.m_styles[GRAPHIC_LINEAR].color1 = ColorBGRA16{30000, 9000, 2500, 65535};
    dlg.m_styles[GRAPHIC_LINEAR].point0 = GraphicPoint{30, 10};
    dlg.m_styles[GRAPHIC_LINEAR].point1 = GraphicPoint{60, 95};
    const RECT pad = dlg.m_padFrame;
    dlg.OnLButtonDown(POINT{(pad.left + pad.right) / 2 + 14, (pad.top + pad.bottom) / 2 + 8}, 0);
    // If the control is missing or is no slider, the blur keeps its value and the shot is still
    // taken.
    if (auto* blur = dynamic_cast<CSliderSprite*>(dlg.GetControl(kGraphicBlurId))) blur->SetPosition(30, 1);
    // Waits for the shadow as well as the idle thread, or the shot could show the background
    // without it.
    StepWhen([&] { return g_algorithmThread.m_bBusy == 0 && !dlg.m_shadow.IsEmpty(); }, [&] {
      // Checks the thread once more in a step of its own, so that a job begun after the shadow
      // arrived has ended before the shot.
      StepWhen([] { return g_algorithmThread.m_bBusy == 0; }, [&] {
        Shoot("background-generated" + Suffix());
        dlg.OnCommand(2);
      });
    });
  });
  EXPECT_EQ(dlg.DoModal(), 2);
  dlg.Destroy(0);
  cut.Free();
}

INSTANTIATE_TEST_SUITE_P(Dpi, BackgroundDlgsScreenshotTest, testing::Values(1, 2));

}  // namespace
