/*
 * Checks how a picture is cut into horizontal bands, how the bands are worked and stored, how
 * progress reaches a sink and how parameter records are copied. SplitIntoBands fills the band
 * list; TakeNextBand hands bands out one at a time, and RunParallel works through them all. Bands
 * carry overlap rows around their output rows, and only the output rows count as results. Tests
 * that depend on workers open a ThreadScope first, and stopping the thread inside it leaves the
 * calling thread alone. Thread, client and sink are globals, so the scopes must restore them
 * before another test begins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "AlgorithmTestSupport.h"

namespace {

// One picture and request with the bands it must give. Ends are exclusive. A first row below 0 or
// an end row past the height stands for overlap rows that lie outside the picture.
struct SplitCase {
  int32_t w, h, overlap, bandRows;
  bool workers;
  std::vector<std::array<int32_t, 4>> bands;  // first row, end row, first output, end output
  int32_t autoRows = 0;                        // m_nAutoBandRows
};

TEST(AlgorithmBands, SplitTable) {
  // A requested band height includes the overlap on both sides: 256 - 2 * 32 = 192 output rows, so
  // 700 rows give 192, 192, 192 and 124. With 64 nothing is left, as 64 - 2 * 32 = 0. The last
  // entry shows that an explicit height wins over m_nAutoBandRows.
  const SplitCase cases[] = {
      {1000, 899, 0, 0, true, {{0, 899, 0, 899}}},
      {1000, 1000, 2, 0, true, {{-2, 302, 0, 300}, {298, 602, 300, 600}, {598, 902, 600, 900}, {898, 1002, 900, 1000}}},
      {2000, 500, 40, 0, true, {{0, 500, 0, 500}}},
      {100, 700, 32, 256, true, {{-32, 224, 0, 192}, {160, 416, 192, 384}, {352, 608, 384, 576}, {544, 732, 576, 700}}},
      {100, 700, 32, 256, false, {{-32, 224, 0, 192}, {160, 416, 192, 384}, {352, 608, 384, 576}, {544, 732, 576, 700}}},
      {100, 700, 32, 64, true, {{0, 700, 0, 700}}},   // no output rows left: one band
      {1000, 1000, 2, 0, false, {{0, 1000, 0, 1000}}},  // no worker: the automatic split keeps one band
      // Fixed output rows for the automatic split cut any picture; the last band is shorter.
      {100, 20, 3, 0, false, {{-3, 10, 0, 7}, {4, 17, 7, 14}, {11, 23, 14, 20}}, 7},
      {100, 20, 3, 0, true, {{0, 20, 0, 20}}, 20},
      {100, 700, 32, 256, true, {{-32, 224, 0, 192}, {160, 416, 192, 384}, {352, 608, 384, 576}, {544, 732, 576, 700}}, 7},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " overlap " << c.overlap << " rows " << c.bandRows
                                    << (c.workers ? "" : " no workers") << " auto rows " << c.autoRows);
    ThreadScope scope(c.workers ? 4 : 1);
    // This leaves the case without workers. The destructor of the scope stops the thread a second
    // time, so Stop has to accept being called twice.
    if (!c.workers) g_algorithmThread.Stop();
    ImageBGRA16 src, dst;
    src.Create(c.w, c.h);
    CAlgorithm alg;
    alg.m_pSource = &src;
    alg.m_pDest = &dst;
    alg.m_nAutoBandRows = c.autoRows;
    // The count has to match before the loop below may index m_bands.
    ASSERT_EQ(alg.SplitIntoBands(c.overlap, c.bandRows), (int)c.bands.size());
    for (size_t i = 0; i < c.bands.size(); ++i) {
      const AlgorithmBand& b = alg.m_bands[i];
      EXPECT_EQ((std::array<int32_t, 4>{b.firstRow, b.endRow, b.firstOutputRow, b.endOutputRow}), c.bands[i]);
      EXPECT_EQ(b.status, BAND_FREE);
      EXPECT_EQ(b.algorithm, &alg);
    }
    // A lone band works on the images themselves; cut bands get buffers only when taken.
    EXPECT_EQ(alg.m_bands[0].source, c.bands.size() == 1 ? &src : nullptr);
    EXPECT_EQ(alg.m_bands[0].dest, c.bands.size() == 1 ? &dst : nullptr);
    // An empty destination became a copy of the source first.
    EXPECT_EQ(dst.width, c.w);
    EXPECT_EQ(dst.height, c.h);
    src.Free();
    dst.Free();
  }
}

TEST(AlgorithmBands, BorderRowsInTheThreeModes) {
  // Row r holds (r + 1) * 100 in B, G, R and r + 1 in alpha.
  ImageBGRA16 src, dst;
  src.Create(3, 6);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      uint16_t* p = src.Pixel(x, y);
      p[0] = p[1] = p[2] = (uint16_t)((y + 1) * 100);
      p[3] = (uint16_t)(y + 1);
    }
  struct ModeCase {
    int32_t mode;
    int32_t rowFor[4];  // image rows read for band rows -2, -1, 6, 7; -1 = all zero
  };
  // Mirroring turns at the edge row without repeating it: row -2 reads row 2, and row 7 reads 2 *
  // 5 - 7 = 3. Clamping repeats rows 0 and 5.
  const ModeCase modes[] = {
      {BORDER_MIRROR, {2, 1, 4, 3}},
      {BORDER_CLAMP, {0, 0, 5, 5}},
      {BORDER_ZERO, {-1, -1, -1, -1}},
  };
  for (const ModeCase& m : modes) {
    SCOPED_TRACE(m.mode);
    CAlgorithm alg;
    alg.m_pSource = &src;
    alg.m_pDest = &dst;
    alg.m_nBorderMode = m.mode;
    ASSERT_EQ(alg.SplitIntoBands(2, 5), 6);  // one output row per band, two overlap rows each side
    ImageBGRA16 sb, db;
    std::vector<AlgorithmBand*> taken;
    // Both buffers are reused from band to band, so their rows must be checked before the next
    // take overwrites them.
    while (AlgorithmBand* b = alg.TakeNextBand(&sb, &db)) {
      taken.push_back(b);
      EXPECT_EQ(b->status, BAND_TAKEN);
      EXPECT_EQ(b->source, &sb);
      EXPECT_EQ(sb.height, 5);
      for (int32_t r = b->firstRow; r < b->endRow; ++r) {
        int32_t expect = r;
        if (r == -2) expect = m.rowFor[0];
        if (r == -1) expect = m.rowFor[1];
        if (r == 6) expect = m.rowFor[2];
        if (r == 7) expect = m.rowFor[3];
        const uint16_t* p = sb.Pixel(1, r - b->firstRow);
        const uint16_t value = expect < 0 ? 0 : (uint16_t)((expect + 1) * 100);
        const uint16_t alpha = expect < 0 ? 0 : (uint16_t)(expect + 1);
        EXPECT_EQ(p[2], value) << "band row " << r;
        EXPECT_EQ(p[3], alpha) << "band row " << r;
        // An algorithm that writes colour alone, as VerticalBlur does, depends on this alpha when
        // its band is stored.
        EXPECT_EQ(db.Pixel(1, r - b->firstRow)[3], alpha) << "alpha carried into the destination buffer";
      }
    }
    EXPECT_EQ(taken.size(), 6u);
    // Taking a band does not finish it, and nothing in this loop marks one as done.
    EXPECT_FALSE(alg.AllBandsDone());
    sb.Free();
    db.Free();
  }
  src.Free();
  dst.Free();
}

TEST(AlgorithmBands, BandedRunEqualsSerialRun) {
  ImageBGRA16 src;
  FillPattern(src, 1200, 800);
  // The reference is made with a single band over the whole picture, so it cannot contain seams.
  ImageBGRA16 expected = SerialBlur(src);
  for (int32_t processors : {1, 8}) {
    ThreadScope scope(processors);
    // 37 rows less one overlap row on each side leave 35 output rows, so 800 rows make 23 bands,
    // the last with 30. A height of 0 leaves the cut to the automatic split.
    for (int32_t bandRows : {0, 37}) {
      SCOPED_TRACE(testing::Message() << processors << " processors, band rows " << bandRows);
      ImageBGRA16 dst;
      VerticalBlur alg;
      alg.m_pSource = &src;
      alg.m_pDest = &dst;
      alg.bandRows = bandRows;
      EXPECT_EQ(alg.Run(), 1);
      // A run that stayed in one band would match the reference too and say nothing about seams.
      EXPECT_GT(alg.processed.load(), 1);
      EXPECT_TRUE(SameImage(dst, expected));
      EXPECT_TRUE(alg.m_bands.empty());
      dst.Free();
    }
  }
  src.Free();
  expected.Free();
}

TEST(AlgorithmBands, FailedBandEndsTheRunWithFailure) {
  ImageBGRA16 src;
  FillPattern(src, 1000, 1000);
  ImageBGRA16 expected = SerialBlur(src);
  for (bool workers : {true, false}) {
    SCOPED_TRACE(workers ? "with workers" : "calling thread alone");
    ThreadScope scope(workers ? 4 : 1);
    if (!workers) g_algorithmThread.Stop();
    ImageBGRA16 dst;
    dst.Create(1000, 1000);
    // Zeros mark the rows that are not stored. The destination already has its full size here; an
    // empty one would first become a copy of the source and hide the gap.
    std::memset(dst.data, 0, dst.byteSize);
    VerticalBlur alg;
    alg.m_pSource = &src;
    alg.m_pDest = &dst;
    alg.bandRows = 102;  // 100 output rows per band
    alg.failRow = 350;
    EXPECT_EQ(alg.Run(), 0);
    // ProcessBand counts before it tests failRow, so the failed band is among the 10. The other
    // nine are still worked after a failure.
    EXPECT_EQ(alg.processed.load(), 10);
    // Rows 299 and 400 are the direct neighbours of the failed band, which covers 300 to 399.
    for (int32_t y : {0, 299, 400, 999})
      EXPECT_EQ(std::memcmp(dst.Row(y), expected.Row(y), 1000 * 8), 0) << "row " << y;
    // A stored row 300 would hold 300 * 31 = 9300 in the red of its first pixel, so 0 cannot be a
    // blurred value.
    for (int32_t y : {300, 399}) EXPECT_EQ(dst.Row(y)[2], 0) << "failed band's row " << y << " not stored";
    dst.Free();
  }
  src.Free();
  expected.Free();
}

TEST(AlgorithmBands, PrepareBandThatLeavesNoPixelsFailsItsBand) {
  class Prepared : public VerticalBlur {
   public:
    // Empties the source buffer of the second band and still returns 1, so the run has to notice
    // the missing pixels itself. ProcessBand is not reached for that band, which makes the count 9
    // of 10.
    int PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16*) override {
      if (band->firstOutputRow != 100) return 0;
      sourceBuffer->Free();
      return 1;
    }
  };
  ThreadScope scope(4);
  ImageBGRA16 src, dst;
  FillPattern(src, 1000, 1000);
  Prepared alg;
  alg.m_pSource = &src;
  alg.m_pDest = &dst;
  alg.bandRows = 102;
  EXPECT_EQ(alg.Run(), 0);
  EXPECT_EQ(alg.processed.load(), 9);  // every other band was still worked
  src.Free();
  dst.Free();
}

// A per-pixel algorithm: every sample flipped by a mask, alpha included. It notes where its
// pieces read and write and how many rows each row was worked.
class PixelFlip : public CAlgorithm {
 public:
  explicit PixelFlip(int32_t overlap) : m_overlap(overlap) { m_bPixelwise = true; }
  int Run() override {
    SplitIntoBands(m_overlap, 0);
    RunParallel();
    return m_bSuccess;
  }
  int ProcessBand(AlgorithmBand* band) override {
    // k is the buffer row of the first output row. Equal row addresses there mean that the band
    // works on the picture's own memory; different ones mean a copy.
    const int32_t k = band->firstOutputRow - band->firstRow;
    if (band->source->Row(k) != m_pSource->Row(band->firstOutputRow)) copiedIn = true;
    if (band->dest->Row(k) != m_pDest->Row(band->firstOutputRow)) copiedOut = true;
    for (int32_t y = band->firstOutputRow; y < band->endOutputRow; ++y) {
      if (y == failRow) return 0;
      const uint16_t* in = band->source->Row(y - band->firstRow);
      uint16_t* out = band->dest->Row(y - band->firstRow);
      // Flipping twice restores the old value, so in place a row worked twice would look
      // untouched. The counter on the next line exposes that.
      for (int32_t i = 0; i < 4 * band->source->width; ++i) out[i] = (uint16_t)(in[i] ^ 0x5A5A);
      worked[y].fetch_add(1);
    }
    return 1;
  }
  // Workers may run bands at the same time, so the counters are atomic. They are indexed by image
  // row, which limits a picture to 4096 rows.
  std::vector<std::atomic<int>> worked = std::vector<std::atomic<int>>(4096);
  std::atomic<bool> copiedIn{false}, copiedOut{false};
  int32_t failRow = -1;

 private:
  int32_t m_overlap;
};

// Per-pixel bands work on the pictures' own rows, in place too, with and without workers, cut
// into pieces that cover every row once; with overlap rows the bands are copied as before.
TEST(AlgorithmBands, PixelwiseBandsWorkOnThePicturesThemselves) {
  struct Case {
    bool workers, inPlace;
    int32_t overlap, autoRows;
    bool views;
  };
  // In the fifth case two overlap rows force copies although the algorithm is still marked as
  // pixelwise.
  const Case cases[] = {{true, false, 0, 37, true},  {true, true, 0, 37, true},   {false, false, 0, 0, true},
                        {false, true, 0, 0, true},   {true, false, 2, 37, false}, {true, false, 0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.workers ? "workers" : "no workers") << (c.inPlace ? " in place" : "")
                                    << " overlap " << c.overlap << " auto rows " << c.autoRows);
    ThreadScope scope(c.workers ? 4 : 1);
    if (!c.workers) g_algorithmThread.Stop();
    ImageBGRA16 src, dst, expect;
    src.Create(1501, 1000);
    // The unsigned product wraps modulo 2^32, which is well defined, and is shifted afterwards.
    // The cast keeps the low 16 bits.
    for (uint32_t i = 0; i < src.pixelCount * 4; ++i) src.Pixels()[i] = (uint16_t)(i * 2654435761u >> 15);
    expect.Create(1501, 1000);
    for (uint32_t i = 0; i < src.pixelCount * 4; ++i) expect.Pixels()[i] = (uint16_t)(src.Pixels()[i] ^ 0x5A5A);
    dst.Create(1501, 1000);
    std::memset(dst.data, 0xEE, dst.byteSize);  // a used destination: nothing of it may show
    PixelFlip alg(c.overlap);
    alg.m_pSource = &src;
    alg.m_pDest = c.inPlace ? &src : &dst;
    alg.m_nAutoBandRows = c.autoRows;
    ASSERT_EQ(alg.Run(), 1);
    EXPECT_EQ(std::memcmp(alg.m_pDest->data, expect.data, expect.byteSize), 0);
    // A count of 0 would be a gap between pieces, a count of 2 an overlap.
    for (int32_t y = 0; y < 1000; ++y) ASSERT_EQ(alg.worked[y].load(), 1) << "row " << y;
    EXPECT_EQ(alg.copiedIn.load(), !c.views);
    EXPECT_EQ(alg.copiedOut.load(), !c.views);
    // A piece that fails fails the run.
    PixelFlip failing(c.overlap);
    failing.m_pSource = &src;
    failing.m_pDest = &dst;
    failing.m_nAutoBandRows = c.autoRows;
    // Row 555 lies inside the picture, so one piece meets it however the rows are cut. After an
    // in-place case src is already flipped, which does not matter because just the return value is
    // tested.
    failing.failRow = 555;
    EXPECT_EQ(failing.Run(), 0);
    src.Free();
    dst.Free();
    expect.Free();
  }
}

TEST(AlgorithmProgress, MappingRepeatsAndParents) {
  SinkScope sinks;
  // Returns the posted values and empties the sink, so each call sees just the reports made since
  // the last one.
  auto values = [&] {
    std::vector<uint64_t> v;
    for (const PostedMessage& m : sinks.sink.Messages()) {
      EXPECT_EQ(m.message, SM_ALGORITHM_PROGRESS);
      EXPECT_EQ(m.lParam, 0);
      EXPECT_EQ(m.client.liveKey, 77u);
      v.push_back(m.wParam);
    }
    sinks.sink.Clear();
    return v;
  };

  CAlgorithm alg;
  alg.m_nProgressStart = 30;
  alg.m_nProgressEnd = 100;
  // 30 + 70 * 50 / 100 = 65. The repeated 50 posts nothing, and 60 gives 72.
  alg.SetProgress(50);
  alg.SetProgress(50);
  alg.SetProgress(60);
  EXPECT_EQ(values(), (std::vector<uint64_t>{65, 72}));

  // A step reports through its parent, which maps again into its own range.
  CAlgorithm step;
  alg.AdoptStep(step, 0, 50);
  EXPECT_EQ(step.m_nNestLevel, 1);
  step.SetProgress(50);  // 25 of the parent's 0..100, i.e. 30 + 70 * 25 / 100
  // 47.5 is cut to 47. It is lower than the 72 posted before and still goes out, so reports may
  // step back.
  EXPECT_EQ(values(), (std::vector<uint64_t>{47}));

  // An empty range drops reports; so does a cleared client.
  CAlgorithm empty;
  alg.AdoptStep(empty, 40, 40);
  empty.SetProgress(90);
  g_algorithmClient.Clear();
  CAlgorithm orphan;
  orphan.SetProgress(10);
  EXPECT_TRUE(values().empty());

  // Stage narrowing: 20..60 of 30..100 is 44..72; restored afterwards.
  alg.NarrowProgressRange(20, 60);
  EXPECT_EQ(alg.m_nProgressStart, 44);
  EXPECT_EQ(alg.m_nProgressEnd, 72);
  // Without this call, later reports would stay squeezed into 44 to 72.
  alg.RestoreProgressRange();
  EXPECT_EQ(alg.m_nProgressStart, 30);
  EXPECT_EQ(alg.m_nProgressEnd, 100);
}

TEST(AlgorithmProgress, BandsReportDoneShare) {
  ThreadScope scope(4);
  SinkScope sinks;
  ImageBGRA16 src, dst;
  FillPattern(src, 1000, 1000);
  VerticalBlur alg;
  alg.m_pSource = &src;
  alg.m_pDest = &dst;
  // Two of the 102 rows are overlap, so there are 10 bands of 100 rows and each finished one adds
  // 10 percent.
  alg.bandRows = 102;
  EXPECT_EQ(alg.Run(), 1);
  std::vector<uint64_t> seen;
  for (const PostedMessage& m : sinks.sink.Messages()) seen.push_back(m.wParam);
  ASSERT_FALSE(seen.empty());
  for (uint64_t v : seen) {
    EXPECT_EQ(v % 10, 0u);
    EXPECT_LE(v, 100u);
  }
  // The order of the reports is left open, since workers finish bands in parallel, but 100 has to
  // be among them.
  EXPECT_NE(std::find(seen.begin(), seen.end(), 100u), seen.end());
  src.Free();
  dst.Free();
}

TEST(AlgorithmParamsRule, CopiesAtMostOwnSizeAndKeepsDefaults) {
  // The leading size field tells how many bytes the caller's record holds; the full struct has 16.
  struct Record {
    uint16_t size;
    uint16_t pad;
    int32_t a, b, c;
  };
  auto run = [](const void* params) {
    CAlgorithm alg;
    alg.m_pParams = params;
    Record own{0, 0, 1, 2, 3};
    alg.CopyParams(own);
    return own;
  };
  // 8 bytes cover size, pad and a, so b and c keep their defaults 2 and 3 although 20 and 30 lie
  // right behind.
  Record shorter{8, 0, 10, 20, 30};  // holds only a
  Record r = run(&shorter);
  EXPECT_EQ(r.size, sizeof(Record));
  EXPECT_EQ((std::array<int32_t, 3>{r.a, r.b, r.c}), (std::array<int32_t, 3>{10, 2, 3}));

  // The record claims 64 bytes but the target has 16, so the copy must stop there. The filler
  // after it would otherwise run over the target's end.
  uint8_t longer[64] = {};
  Record full{64, 0, 4, 5, 6};
  std::memcpy(longer, &full, sizeof full);
  std::memset(longer + sizeof full, 0xEE, sizeof longer - sizeof full);
  r = run(longer);
  EXPECT_EQ(r.size, sizeof(Record));
  EXPECT_EQ((std::array<int32_t, 3>{r.a, r.b, r.c}), (std::array<int32_t, 3>{4, 5, 6}));

  // This object is two bytes long, so with a size of 0 nothing behind it may be read. A null
  // pointer likewise leaves the defaults in place.
  const uint16_t zero = 0;
  for (const void* p : {(const void*)&zero, (const void*)nullptr}) {
    r = run(p);
    EXPECT_EQ((std::array<int32_t, 3>{r.a, r.b, r.c}), (std::array<int32_t, 3>{1, 2, 3}));
  }
}

}  // namespace
