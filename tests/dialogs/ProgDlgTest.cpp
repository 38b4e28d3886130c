// The progress box: a run through the selection, failure, Cancel and runs without a target.
#include "dialogs/ProgDlg.h"

#include "FilterTestSupport.h"

using namespace filtertest;

namespace {

class TestProgDlg : public OnTestDocument<CProgDlg> {
 public:
  TestProgDlg(CAlgorithm* a, const void* p, const char16_t* c, ImageBGRA16* t) { Init(a, p, c, t); }
  void Init(CAlgorithm* a, const void* p, const char16_t* c, ImageBGRA16* t) {
    m_pAlgorithm = a;
    m_pParams = p;
    m_pszCaption = c;
    m_pGivenTarget = t;
  }
};

class ProgDlgTest : public FilterFixture {
 protected:
  // Runs the box on |doc| and answers its result.
  int Run(TestProgDlg& dlg, CQWDoc* doc) {
    dlg.doc = doc;
    return RunProgressDialog(dlg);
  }
};

// Adds 1000 to every colour sample of the layer: through a soft selection only the selected
// part changes, and a layer off the origin reads the selection at its offset.
TEST_F(ProgDlgTest, TheResultIsWrittenThroughTheSelectionAtTheLayerOffset) {
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  ImageBGRA16 upper;
  FillPattern(upper, 10, 10, 3);
  for (uint32_t i = 0; i < upper.pixelCount * 4; i++) upper.Pixels()[i] &= 0x7FFF;  // room for + 1000
  ASSERT_GT(doc.AddLayer(&upper, u"Upper", -1), 0);
  CQWLayer* layer = doc.GetCurrentLayer();
  ASSERT_EQ(layer->x, 15);
  ASSERT_EQ(layer->y, 10);
  ASSERT_EQ(doc.selection.Create(40, 30), 1);
  std::memset(doc.selection.data, 0, doc.selection.byteSize);
  *doc.selection.Pixel(15, 10) = 255;  // layer (0, 0)
  *doc.selection.Pixel(16, 10) = 51;   // layer (1, 0): a fifth of the change
  doc.changed = 0;

  AddParams params;
  params.value = 1000;
  AddAlgorithm algorithm;
  TestProgDlg dlg(&algorithm, &params, u"Sharpen", nullptr);
  ASSERT_EQ(Run(dlg, &doc), 1);
  EXPECT_EQ(doc.changed.load(), 1);
  const uint16_t* p0 = layer->pixels.Pixel(0, 0);
  const uint16_t* p1 = layer->pixels.Pixel(1, 0);
  const uint16_t* p2 = layer->pixels.Pixel(2, 0);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(p0[k], upper.Pixel(0, 0)[k] + 1000);
    // (result + (before - result) * 204 / 255), truncated toward zero
    EXPECT_EQ(p1[k], upper.Pixel(1, 0)[k] + 1000 - 1000 * 204 / 255);
    EXPECT_EQ(p2[k], upper.Pixel(2, 0)[k]);
  }
  upper.Free();
}

// A picture that is no layer of the document reads the selection from the origin.
TEST_F(ProgDlgTest, ATargetOutsideTheDocumentHasNoOffset) {
  CQWDoc doc;
  MakeDocument(doc, 20, 20);
  ASSERT_EQ(doc.selection.Create(20, 20), 1);
  std::memset(doc.selection.data, 0, doc.selection.byteSize);
  *doc.selection.Pixel(0, 0) = 255;
  ImageBGRA16 picture;
  FillPattern(picture, 20, 20, 5);
  for (uint32_t i = 0; i < picture.pixelCount * 4; i++) picture.Pixels()[i] &= 0x7FFF;
  ImageBGRA16 before;
  ASSERT_EQ(before.CopyFrom(&picture), 1);
  AddParams params;
  params.value = 7;
  AddAlgorithm algorithm;
  TestProgDlg dlg(&algorithm, &params, nullptr, &picture);
  ASSERT_EQ(Run(dlg, &doc), 1);
  EXPECT_EQ(picture.Pixel(0, 0)[1], before.Pixel(0, 0)[1] + 7);
  EXPECT_EQ(picture.Pixel(1, 0)[1], before.Pixel(1, 0)[1]);
  EXPECT_EQ(picture.Pixel(0, 1)[1], before.Pixel(0, 1)[1]);
  picture.Free();
  before.Free();
}

TEST_F(ProgDlgTest, AFailedRunOrCancelLeavesTheFormerPixels) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "failure");
    CQWDoc doc;
    MakeDocument(doc, 16, 16);
    ImageBGRA16 before;
    ASSERT_EQ(before.CopyFrom(&doc.GetCurrentLayer()->pixels), 1);
    doc.changed = 0;
    AddParams params;
    params.value = cancel ? 5 : -999;
    AddAlgorithm algorithm;
    TestProgDlg dlg(&algorithm, &params, u"Blur", nullptr);
    if (cancel) {
      // The job writes its result, then holds until Cancel; Cancel must put the layer back.
      algorithm.gateOpen = 0;
      StepWhen([&] { return algorithm.running.load() == 1; }, [&] { dlg.OnCommand(2); });
    }
    EXPECT_EQ(Run(dlg, &doc), 0);
    Settle();
    EXPECT_TRUE(SamePixels(doc.GetCurrentLayer()->pixels, before));
    EXPECT_EQ(doc.changed.load(), 0);
    EXPECT_FALSE(g_algorithmClient.Get());
    before.Free();
  }
}

// Without a target the algorithm keeps the pictures its owner gave it.
TEST_F(ProgDlgTest, WithoutATargetTheAlgorithmsOwnPicturesAreUsed) {
  ImageBGRA16 source, dest;
  FillPattern(source, 8, 8, 9);
  for (uint32_t i = 0; i < source.pixelCount * 4; i++) source.Pixels()[i] &= 0x7FFF;
  AddParams params;
  params.value = 3;
  AddAlgorithm algorithm;
  algorithm.m_pSource = &source;
  algorithm.m_pDest = &dest;
  TestProgDlg dlg(&algorithm, &params, u"FOE", nullptr);
  ASSERT_EQ(Run(dlg, nullptr), 1);
  ASSERT_EQ(dest.width, 8);
  EXPECT_EQ(dest.Pixel(3, 3)[0], source.Pixel(3, 3)[0] + 3);
  EXPECT_EQ(algorithm.m_pSource, &source);
  source.Free();
  dest.Free();
}

}  // namespace
