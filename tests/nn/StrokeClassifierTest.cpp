#include "nn/StrokeClassifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "StrokeScene.h"
#include "core/ColorTables.h"
#include "nn/FlatLayer.h"
#include "nn/StrokeGrow.h"
#include "platform/Parallel.h"
#include "platform/Text.h"

namespace {

bool SameMask(const ImageMask8& a, const ImageMask8& b) {
  return a.data && b.data && a.width == b.width && a.height == b.height &&
         std::memcmp(a.data, b.data, (size_t)a.width * a.height) == 0;
}

// Strokes the first |keep| pixels of the left half and the first |drop| of the right half,
// inside the border, row by row; plus unsure strokes and keep and drop strokes on the
// outermost rows and columns, which must not count.
void StrokeCounted(StrokeScene& s, int keep, int drop) {
  for (int y = 1; y < s.h - 1; ++y)
    for (int x = 1; x < s.w - 1; ++x) {
      int& left = x < s.w / 2 ? keep : drop;
      if (left > 0) {
        s.strokes.Row(y)[x] = x < s.w / 2 ? kStrokeKeep : kStrokeDrop;
        --left;
      } else if ((x + y) % 7 == 0) {
        s.strokes.Row(y)[x] = kStrokeUnsure;
      }
    }
  s.Paint(0, 0, s.w - 1, 0, kStrokeKeep);
  s.Paint(0, s.h - 1, s.w - 1, s.h - 1, kStrokeDrop);
  s.Paint(0, 0, 0, s.h - 1, kStrokeDrop);
  s.Paint(s.w - 1, 0, s.w - 1, s.h - 1, kStrokeKeep);
}

// A classifier with a cell grid of w x h set up by hand: probability |prob|, every edge byte
// |edge|, no class.
struct Grid {
  StrokeClassifier c;
  Grid(int w, int h, uint8_t prob, uint8_t edge) {
    c.m_cellPicture.Create(w, h);
    c.m_cellEdges.Create(w, h);
    c.m_cellClasses.Create(w, h);
    for (int i = 0; i < w * h; ++i) c.m_cellPicture.data[i * 4 + 3] = prob;
    std::memset(c.m_cellEdges.data, edge, c.m_cellEdges.byteSize);
    std::memset(c.m_cellClasses.data, 0, (size_t)w * h);
  }
  uint8_t& Class(int x, int y) { return c.m_cellClasses.Row(y)[x]; }
  uint8_t& Prob(int x, int y) { return c.m_cellPicture.Pixel(x, y)[3]; }
  uint8_t* Edges(int x, int y) { return c.m_cellEdges.Pixel(x, y); }
};

}  // namespace

TEST(StrokeClassifier, TrainsFrom1000SamplesAndFallsBackBelow) {
  struct Case {
    int w, h, keep, drop, fit, batches;
  } cases[] = {{100, 80, 500, 499, -1, 0}, {100, 80, 500, 500, 1, 6250}, {500, 420, 100000, 100000, 1, 12500}};
  for (const Case& k : cases) {
    StrokeScene s(k.w, k.h);
    StrokeCounted(s, k.keep, k.drop);
    ImageMask8 inside, object;
    StrokeClassifier c;
    ASSERT_EQ(1, c.MatteFromStrokes(&s.strokes, &inside, &object, &s.photo));
    EXPECT_EQ(k.batches, c.m_nBatchesRun) << k.keep + k.drop;
    if (k.fit < 0) {
      EXPECT_EQ(-1, c.m_nFit);
      // The region growing's masks, unchanged.
      ImageMask8 growInside, growObject;
      CStrokeGrow grow;
      ASSERT_EQ(1, grow.GrowFromStrokes(&s.strokes, &growInside, &growObject, &s.photo));
      EXPECT_TRUE(SameMask(inside, growInside));
      EXPECT_TRUE(SameMask(object, growObject));
      growInside.Free();
      growObject.Free();
    } else {
      EXPECT_NE(-1, c.m_nFit);
      EXPECT_EQ(0, c.m_classifier.LayerCount());  // cleared after use
    }
    EXPECT_EQ(k.w, inside.width);
    EXPECT_EQ(k.h, object.height);
    inside.Free();
    object.Free();
  }
}

TEST(StrokeClassifier, ProbabilitiesAreTheTrainedNetworksAnswers) {
  // The classification runs the weights four or eight pixels at a time; it must give the bits
  // of the network's own pass, for either dot-product order.
  for (int run = 0; run < 4; ++run) {
    const int width = run % 2 ? 1 : 4;
    StrokeScene s(91, 70);
    StrokeCounted(s, 700, 700);
    StrokeClassifier c;
    c.m_classifier.cpu.vectorWidth = width;
    c.m_bNarrowLanes = run >= 2;
    c.m_pPhoto = &s.photo;
    c.m_pStrokes = &s.strokes;
    ASSERT_EQ(1, c.TrainAndClassify());
    NNMatrix batch;
    ASSERT_EQ(1, batch.Create(kStrokeFeatureCount, 89));
    int wrong = 0, mid = 0;
    for (int y = 1; y < 69; ++y) {
      for (int x = 1; x < 90; ++x) StrokeFeatures(s.photo.Pixel(x, y), 91, batch.Column(x - 1));
      ASSERT_EQ(1, c.m_classifier.ForwardFlat(batch));
      const auto* out = static_cast<const CFlatLayer*>(c.m_classifier.Layer(3));
      for (int x = 1; x < 90; ++x) {
        const float v = out->outputMatrix.data[x - 1] * 255.0f;
        const int want = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : (int)v;
        wrong += c.m_probability.Row(y)[x] != want;
        mid += want > 0 && want < 255;
      }
    }
    EXPECT_EQ(0, wrong) << run;
    EXPECT_GT(mid, 100) << run;  // not only clamped values
    for (int x = 0; x < 91; ++x) EXPECT_EQ(0, c.m_probability.Row(0)[x] | c.m_probability.Row(69)[x]);
  }
}

TEST(StrokeClassifier, TrainingLeavesTheWeightsOfTheNetworksOwnSteps) {
  for (int width : {4, 1}) {
    StrokeScene s(91, 70);
    StrokeCounted(s, 800, 700);
    StrokeClassifier fast, plain;
    plain.m_bPlainTraining = true;
    for (StrokeClassifier* c : {&fast, &plain}) {
      c->m_classifier.cpu.vectorWidth = width;
      c->m_pPhoto = &s.photo;
      c->m_pStrokes = &s.strokes;
      ASSERT_EQ(1, c->TrainAndClassify());
    }
    EXPECT_EQ(plain.m_nBatchesRun, fast.m_nBatchesRun);
    EXPECT_EQ(plain.m_nFit, fast.m_nFit);
    ASSERT_EQ(4, fast.m_classifier.LayerCount());
    for (int i = 0; i < 4; ++i) {
      const auto* a = static_cast<const CFlatLayer*>(fast.m_classifier.Layer(i));
      const auto* b = static_cast<const CFlatLayer*>(plain.m_classifier.Layer(i));
      for (int k = 0; k < a->neuronCount; ++k) {
        EXPECT_EQ(b->neurons[k]->weights, a->neurons[k]->weights) << width << " layer " << i << " neuron " << k;
        EXPECT_EQ(b->neurons[k]->bias, a->neurons[k]->bias);
      }
    }
    EXPECT_EQ(plain.m_classifier.Layer(3)->signalSum, fast.m_classifier.Layer(3)->signalSum);
    EXPECT_EQ(plain.m_classifier.Layer(3)->errorSum, fast.m_classifier.Layer(3)->errorSum);
    EXPECT_TRUE(SameMask(plain.m_probability, fast.m_probability));
  }
}

TEST(StrokeClassifier, CellSizeKeepsTheGridNear300) {
  struct Case {
    int w, h, size, gw, gh;
  } cases[] = {{300, 3, 1, 300, 3}, {301, 3, 2, 151, 2}, {3, 301, 2, 2, 151}, {2400, 3, 8, 300, 1}, {2408, 3, 8, 301, 1}};
  for (const Case& k : cases) {
    StrokeScene s(k.w, k.h);
    StrokeClassifier c;
    c.m_pPhoto = &s.photo;
    c.m_pStrokes = &s.strokes;
    ASSERT_EQ(1, c.m_probability.Create(k.w, k.h));
    std::memset(c.m_probability.data, 0, (size_t)k.w * k.h);
    ASSERT_EQ(1, c.BuildCells());
    EXPECT_EQ(k.size, c.m_nCellSize) << k.w << "x" << k.h;
    EXPECT_EQ(k.gw, c.m_cellClasses.width);
    EXPECT_EQ(k.gh, c.m_cellClasses.height);
  }
}

TEST(StrokeClassifier, CellsAreDecidedOnlyByOneKindOfStroke) {
  // 400 x 4 photo: cells of 2 x 2 pixels; cell k covers columns 2k, 2k + 1.
  struct Case {
    uint8_t a, b, c, d;  // the four pixels' strokes
    uint8_t cls;
  } cases[] = {{3, 3, 3, 0, kCellKeep}, {1, 1, 1, 0, kCellDrop}, {3, 3, 3, 1, kCellUndecided},
               {1, 1, 1, 3, kCellUndecided}, {3, 3, 0, 0, kCellUndecided}, {3, 3, 2, 2, kCellUndecided}};
  StrokeScene s(400, 4);
  for (int k = 0; k < 6; ++k) {
    s.strokes.Row(0)[2 * k] = cases[k].a;
    s.strokes.Row(0)[2 * k + 1] = cases[k].b;
    s.strokes.Row(1)[2 * k] = cases[k].c;
    s.strokes.Row(1)[2 * k + 1] = cases[k].d;
  }
  StrokeClassifier c;
  c.m_pPhoto = &s.photo;
  c.m_pStrokes = &s.strokes;
  ASSERT_EQ(1, c.m_probability.Create(400, 4));
  for (int i = 0; i < 1600; ++i) c.m_probability.data[i] = (uint8_t)(i % 251);
  ASSERT_EQ(1, c.BuildCells());
  ASSERT_EQ(2, c.m_nCellSize);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(cases[k].cls, c.m_cellClasses.Row(0)[k]) << k;
  // Cell (1, 0): mean probability and colour of its four pixels.
  const int p[4] = {2, 3, 402, 403};
  int prob = 0, red = 0;
  for (int i : p) prob += c.m_probability.data[i], red += s.photo.Pixels()[i * 4 + 2];
  EXPECT_EQ(prob / 4, c.m_cellPicture.Pixel(1, 0)[3]);
  EXPECT_EQ(SrgbEncodeTable[red / 4], c.m_cellPicture.Pixel(1, 0)[2]);
}

TEST(StrokeClassifier, GrowingTakesBackgroundProbabilityAboveZeroOnly) {
  // Cells (1,1) drop, (2,1) the target, (3,1) keep. Every edge is 255 except drop -> target 200
  // and keep -> target 100. A target of probability 1 is accepted by the drop cell at once; one of
  // probability 0 only across its edge, so the keep cell gets there first. With a good fit the
  // network's own certainty decides it.
  struct Case {
    uint8_t prob;
    int fit;
    uint8_t cls;
  } cases[] = {{1, 0, kCellDrop}, {0, 0, kCellKeep}, {0, 1, kCellDrop}, {1, -1, kCellDrop}};
  for (const Case& k : cases) {
    Grid g(5, 3, 0, 255);
    g.Class(1, 1) = kCellDrop;
    g.Class(3, 1) = kCellKeep;
    g.Prob(3, 1) = 255;
    g.Prob(2, 1) = k.prob;
    g.Edges(1, 1)[0] = 200;  // right
    g.Edges(3, 1)[1] = 100;  // left
    g.c.m_nFit = k.fit;
    ASSERT_EQ(1, g.c.GrowCellClasses());
    EXPECT_EQ(k.cls, g.Class(2, 1)) << (int)k.prob << " fit " << k.fit;
    // Every border cell ends decided.
    for (int x = 0; x < 5; ++x) EXPECT_NE(kCellUndecided, g.Class(x, 0));
  }
}

TEST(StrokeClassifier, RegionsSpreadAlongTheGridBorder) {
  // A keep cell beside the border column: border cells pass their class on at any threshold, so
  // the keep region runs round the whole border (and one cell in) before the drop cell, walled in
  // by strong edges, can move.
  Grid g(6, 6, 0, 255);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      if (x == 0 || y == 0 || x == 5 || y == 5) std::memset(g.Edges(x, y), 0, 4);  // as built
  g.Class(1, 2) = kCellKeep;
  g.Edges(1, 2)[1] = 3;  // left, toward the border
  g.Class(4, 4) = kCellDrop;
  ASSERT_EQ(1, g.c.GrowCellClasses());
  for (int y = 0; y < 6; ++y) {
    EXPECT_EQ(kCellKeep, g.Class(0, y)) << y;
    EXPECT_EQ(kCellKeep, g.Class(5, y)) << y;
  }
  EXPECT_EQ(kCellKeep, g.Class(3, 1));
  EXPECT_EQ(kCellDrop, g.Class(4, 4));
}

TEST(StrokeClassifier, BandWidthFollowsTheSeparation) {
  // 80 x 80 cells (C0 = 2): keep on the left half, drop on the right. Separated probabilities
  // leave a band of one cell on either side of the border, equal ones C0 + 1.
  struct Case {
    uint8_t keepProb, dropProb;
    int first, last;  // cleared columns
  } cases[] = {{255, 0, 38, 40}, {128, 128, 36, 42}};
  for (const Case& k : cases) {
    Grid g(80, 80, 0, 0);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 80; ++x) {
        g.Class(x, y) = x < 40 ? kCellKeep : kCellDrop;
        g.Prob(x, y) = x < 40 ? k.keepProb : k.dropProb;
      }
    ASSERT_EQ(1, g.c.ClearUncertainBands());
    for (int x = 0; x < 80; ++x) {
      const uint8_t want = x >= k.first && x <= k.last ? kCellUndecided : x < 40 ? kCellKeep : kCellDrop;
      EXPECT_EQ(want, g.Class(x, 40)) << (int)k.keepProb << " column " << x;
    }
  }
}

TEST(StrokeClassifier, CutsTheObjectOutOfATwoColourPhoto) {
  StrokeScene s(240, 180);
  s.PaintCrossAndFrame();
  ImageMask8 inside, object, inside2, object2;
  StrokeClassifier c;
  ASSERT_EQ(1, c.MatteFromStrokes(&s.strokes, &inside, &object, &s.photo));
  EXPECT_EQ(1, c.m_nFit);
  EXPECT_EQ(0, s.Misplaced(inside, object, 12.0));
  // Some of the outline is undecided: the band between the two masks.
  int band = 0;
  for (int i = 0; i < 240 * 180; ++i) band += inside.data[i] == 0 && object.data[i] == 255;
  EXPECT_GT(band, 500);

  // The same strokes give the same masks, on one thread as on many.
  {
    platform::ParallelLimit one(1);
    StrokeClassifier again;
    ASSERT_EQ(1, again.MatteFromStrokes(&s.strokes, &inside2, &object2, &s.photo));
  }
  EXPECT_TRUE(SameMask(inside, inside2));
  EXPECT_TRUE(SameMask(object, object2));

  // For a person to look at: <build>/stroke-cutout.png with the photo and its keep (white) and
  // drop (black) strokes, the inside mask and the object mask side by side; each mask alone in
  // stroke-inside.png and stroke-object.png.
  ImageBGRA8 sheet;
  ASSERT_EQ(1, sheet.Create(240 * 3, 180));
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 240; ++x) {
      uint8_t* p = sheet.Pixel(x, y);
      const uint16_t* q = s.photo.Pixel(x, y);
      const bool stroke = s.strokes.Row(y)[x] == kStrokeKeep || s.strokes.Row(y)[x] == kStrokeDrop;
      for (int ch = 0; ch < 3; ++ch) p[ch] = stroke ? (s.strokes.Row(y)[x] == kStrokeKeep ? 255 : 0) : SrgbEncodeTable[q[ch]];
      p[3] = 255;
      for (int m = 1; m <= 2; ++m) {
        uint8_t* o = sheet.Pixel(m * 240 + x, y);
        o[0] = o[1] = o[2] = (m == 1 ? inside : object).Row(y)[x];
        o[3] = 255;
      }
    }
  const std::string dir = std::string(QV_BIN_DIR) + "/../";
  EXPECT_EQ(1, sheet.SaveFile(platform::FromUtf8(dir + "stroke-cutout.png").c_str(), 0));
  for (int m = 1; m <= 2; ++m) {
    ImageBGRA8 one;
    ASSERT_EQ(1, one.Create(240, 180));
    for (int y = 0; y < 180; ++y) std::memcpy(one.Row(y), sheet.Pixel(m * 240, y), 240 * 4);
    const char* name = m == 1 ? "stroke-inside.png" : "stroke-object.png";
    EXPECT_EQ(1, one.SaveFile(platform::FromUtf8(dir + name).c_str(), 0));
    one.Free();
  }
  sheet.Free();
  for (ImageMask8* m : {&inside, &object, &inside2, &object2}) m->Free();
}

TEST(StrokeClassifier, RefusesMissingOrMismatchedMaps) {
  StrokeScene s(40, 30);
  ImageMask8 inside, object, other;
  other.Create(40, 31);
  StrokeClassifier c;
  EXPECT_EQ(0, c.MatteFromStrokes(&other, &inside, &object, &s.photo));
  EXPECT_EQ(0, c.MatteFromStrokes(&s.strokes, &inside, &object, nullptr));
  EXPECT_EQ(0, c.MatteFromStrokes(nullptr, &inside, &object, &s.photo));
  other.Free();
}

TEST(StrokeSegments, DropStrokesTakeWholeSegments) {
  // 20 x 10: region 1 left of the boundary column 10, region 2 right of it.
  ImageGray16 labels;
  ASSERT_EQ(1, labels.Create(20, 10));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      labels.Row(y)[x] = (x == 0 || y == 0 || x == 19 || y == 9 || x == 10) ? 0xFFFF : x < 10 ? 1 : 2;
  struct Case {
    bool dropOn1, keepOn1;
    uint8_t left;  // object mask deep in region 1
  } cases[] = {{true, true, 0}, {true, false, 0}, {false, true, 255}};
  for (const Case& k : cases) {
    StrokeScene s(20, 10);
    if (k.dropOn1) s.Paint(3, 4, 4, 4, kStrokeDrop);
    if (k.keepOn1) s.Paint(5, 5, 6, 5, kStrokeKeep);
    s.Paint(14, 4, 15, 4, kStrokeKeep);
    ImageMask8 inside, object;
    ASSERT_EQ(1, MaskFromStrokedSegments(&s.strokes, &inside, &object, &labels));
    EXPECT_EQ(k.left, object.Row(5)[4]);
    EXPECT_EQ(k.left, inside.Row(5)[4]);
    EXPECT_EQ(255, object.Row(5)[14]);
    EXPECT_EQ(255, inside.Row(5)[14]);
    if (k.left == 0) {
      // The kept region grows two pixels into the dropped one (the boundary column went left).
      EXPECT_EQ(255, object.Row(5)[9]);
      EXPECT_EQ(0, object.Row(5)[8]);
    }
    inside.Free();
    object.Free();
  }
  StrokeScene wrong(21, 10);
  ImageMask8 inside, object;
  ImageGray16 empty;
  EXPECT_EQ(0, MaskFromStrokedSegments(&wrong.strokes, &inside, &object, &labels));
  StrokeScene right(20, 10);
  EXPECT_EQ(0, MaskFromStrokedSegments(&right.strokes, &inside, &object, &empty));
  labels.Free();
}
