/*
 * Checks how a cut-out set takes in a photo, reports changes to its matte, keeps its list of masks
 * and classifies trimap values. Photos are filled from fixed seeds, so their bytes repeat from run
 * to run, and reach the set through Init, with or without a document. Init has to come before the
 * checks on pictures, since it makes the working and original copies that IsModified compares and
 * that give CreateFullMask its size. The mask list does not depend on it and also grows in a set
 * that never saw a photo.
 */
#include <gtest/gtest.h>

#include "MaskTestSupport.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "masks/MaskImageSet.h"

namespace {

TEST(MaskImageSet, InitWithoutPixelsFailsAndKeepsBothPictures) {
  PictureHold photo;
  MaskImageSet set;
  FillRandom(photo.img, 20, 10, 1);
  ASSERT_EQ(set.Init(&photo.img, nullptr), 1);
  const uint8_t* work = set.m_working.data;
  const uint8_t* orig = set.m_original.data;
  const auto before = Bytes(set.m_working);

  ImageBGRA16 empty;
  EXPECT_EQ(set.Init(&empty, nullptr), 0);
  EXPECT_EQ(set.Init(nullptr, nullptr), 0);
  EXPECT_EQ(set.m_working.data, work);
  EXPECT_EQ(set.m_original.data, orig);
  EXPECT_EQ(set.m_working.width, 20);
  EXPECT_EQ(Bytes(set.m_working), before);
  // One snapshot serves both pictures, because Init fills them with the same bytes.
  EXPECT_EQ(Bytes(set.m_original), before);
}

TEST(MaskImageSet, InitWithEqualByteSizeKeepsMemoryAndTakesTheNewShape) {
  PictureHold a, b;
  MaskImageSet set;
  FillRandom(a.img, 20, 10, 1);
  FillRandom(b.img, 8, 25, 2);  // 200 pixels either way
  ASSERT_EQ(set.Init(&a.img, nullptr), 1);
  uint8_t* work = set.m_working.data;
  uint8_t* orig = set.m_original.data;
  ASSERT_EQ(set.Init(&b.img, nullptr), 1);
  EXPECT_EQ(set.m_working.data, work);
  EXPECT_EQ(set.m_original.data, orig);
  for (const ImageBGRA16* p : {&set.m_working, &set.m_original}) {
    EXPECT_EQ(p->width, 8);
    EXPECT_EQ(p->height, 25);
    EXPECT_EQ(p->pixelCount, 200u);
    EXPECT_EQ(Bytes(*p), Bytes(b.img));
  }
  // Another byte size makes new pictures of the photo's size.
  PictureHold c;
  // 90 pixels of four 16-bit samples are 720 bytes against 1600 before. The addresses are not
  // compared, as an allocator may hand out the same block again.
  FillRandom(c.img, 30, 3, 3);
  ASSERT_EQ(set.Init(&c.img, nullptr), 1);
  EXPECT_EQ(set.m_working.width, 30);
  EXPECT_EQ(Bytes(set.m_original), Bytes(c.img));
}

TEST(MaskImageSet, InitTakesTheDocumentsCurrentLayer) {
  PictureHold photo;
  FillRandom(photo.img, 6, 4, 1);
  MaskImageSet set;
  ASSERT_EQ(set.Init(&photo.img, nullptr), 1);
  EXPECT_EQ(set.m_pDoc, nullptr);
  EXPECT_EQ(set.m_pLayerPixels, nullptr);

  CQWDoc empty;
  ASSERT_EQ(set.Init(&photo.img, &empty), 1);
  EXPECT_EQ(set.m_pDoc, &empty);
  EXPECT_EQ(set.m_pLayerPixels, nullptr);

  CQWDoc doc;
  ASSERT_GT(doc.AddLayer(&photo.img, u"Background", -1), 0);
  ASSERT_EQ(set.Init(&photo.img, &doc), 1);
  ASSERT_NE(doc.GetCurrentLayer(), nullptr);
  // The set points at the layer's own pixels rather than a copy, so the layer must exist before
  // Init runs.
  EXPECT_EQ(set.m_pLayerPixels, &doc.GetCurrentLayer()->pixels);
}

TEST(MaskImageSet, ModifiedCountsOnlyTheMatte) {
  struct Case {
    const char* name;
    void (*change)(MaskImageSet&);
    int modified;
  };
  // FillRandom leaves every alpha at 0xFFFF, so 0xFFFE is the smallest possible change. Pixel (11,
  // 7) is the last of 12 x 8, which a scan ending too early would miss.
  const Case cases[] = {
      {"unchanged", [](MaskImageSet&) {}, 0},
      {"colour only", [](MaskImageSet& s) { for (int c = 0; c < 3; ++c) s.m_working.Pixel(3, 2)[c] ^= 0x1234; }, 0},
      {"one alpha", [](MaskImageSet& s) { s.m_working.Pixel(11, 7)[3] = 0xFFFE; }, 1},
      {"last pixel alpha", [](MaskImageSet& s) { s.m_working.Pixel(11, 7)[3] = 0; }, 1},
      {"no original", [](MaskImageSet& s) { s.m_original.Free(); }, 1},
      {"no working picture", [](MaskImageSet& s) { s.m_working.Free(); }, 0},
  };
  PictureHold photo;
  FillRandom(photo.img, 12, 8, 4);
  for (const Case& c : cases) {
    // A new set for each case keeps a freed picture or changed sample out of the next one.
    MaskImageSet set;
    ASSERT_EQ(set.Init(&photo.img, nullptr), 1);
    c.change(set);
    EXPECT_EQ(set.IsModified(), c.modified) << c.name;
  }
}

TEST(MaskImageSet, EnsureTrimapMasksAppendsUntilThree) {
  // Masks before and after the call: a set of five is not cut back to three.
  const int cases[][2] = {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 5}};
  for (const auto& c : cases) {
    MaskImageSet set;
    ASSERT_EQ(set.GrowMasks(c[0]), 1);
    EXPECT_EQ(set.EnsureTrimapMasks(), 1);
    EXPECT_EQ(set.MaskCount(), c[1]) << c[0];
    for (int i = 0; i < set.MaskCount(); ++i) EXPECT_TRUE(set.Mask(i)->IsEmpty());
  }
  MaskImageSet set;
  EXPECT_EQ(set.Mask(0), nullptr);
  ASSERT_EQ(set.EnsureTrimapMasks(), 1);
  EXPECT_EQ(set.Mask(3), nullptr);
  EXPECT_EQ(set.Mask(-1), nullptr);
  set.FreeMasks();
  EXPECT_EQ(set.MaskCount(), 0);
}

TEST(MaskImageSet, CreateFullMaskFillsAtTheWorkingSize) {
  PictureHold photo;
  FillRandom(photo.img, 7, 5, 1);
  MaskImageSet set;
  ImageMask8 mask;
  EXPECT_EQ(set.CreateFullMask(&mask), 0);  // no working picture yet
  ASSERT_EQ(set.Init(&photo.img, nullptr), 1);
  // The mask starts with the wrong size and other values, so both must be replaced: 7 x 5 gives 35
  // bytes of 255.
  FillMask(mask, 3, 3, 2);
  ASSERT_EQ(set.CreateFullMask(&mask), 1);
  EXPECT_EQ(mask.width, 7);
  EXPECT_EQ(mask.height, 5);
  EXPECT_EQ(MaskBytes(&mask), std::vector<uint8_t>(35, 255));
  EXPECT_EQ(set.CreateFullMask(nullptr), 0);
  mask.Free();
}

TEST(MaskImageSet, TrimapCountsValuesFrom129AsSet) {
  struct Case {
    uint8_t inside, outside;
    TrimapClass expected;
  };
  // The outside value decides first: up to 128 it means background, even with 255 inside. Above
  // that, the inside value separates foreground (129 and up) from unknown.
  const Case cases[] = {
      {255, 0, TrimapClass::kBackground},   {255, 128, TrimapClass::kBackground}, {0, 129, TrimapClass::kUnknown},
      {128, 255, TrimapClass::kUnknown},    {129, 129, TrimapClass::kForeground}, {255, 255, TrimapClass::kForeground},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyTrimap(c.inside, c.outside), c.expected) << int(c.inside) << "," << int(c.outside);
}

}  // namespace
