/*
 * Replays stored picture steps through ReplayAlgorithmStep and checks what reaches the algorithm
 * behind an id. Probe classes and RecordCall are registered in place of real algorithms; they copy
 * what they were handed into file-level globals, which the expectations then read. The fixture
 * resets the main globals and supplies an 8 x 4 source, while Registration puts back the earlier
 * entry when its scope ends. A test therefore registers first, builds the stored bytes, calls
 * Play, and then compares the globals, with the run counter showing whether a refused record got
 * as far as the algorithm.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/framework/ToneLut.h"
#include "AlgorithmTestSupport.h"

namespace {

// What the last replayed probe algorithm was handed.
struct Seen {
  int runs = 0;
  const void* params = nullptr;
  // Copied during the run, so the expectations do not depend on the handed record or its tables
  // outliving the step.
  std::vector<uint8_t> head;      // first bytes of the record
  std::vector<uint16_t> tables;   // tables the record points at
  // The value -1 means that no curve record or progress range has been captured since the last
  // reset.
  int32_t mode = -1, entries = -1;
  CAlgorithm* parent = nullptr;
  int32_t start = -1, end = -1, nest = -1;
  ImageBGRA16* source = nullptr;
  ImageBGRA16* dest = nullptr;
};
Seen g_seen;
// What Probe::Run and RecordCall return. A test sets it to 0 to see a failure travel back through
// ReplayAlgorithmStep; SetUp returns it to 1.
int g_result = 1;

// The framework's curve record as the curve algorithm reads it.
struct CurveView {
  // The view covers the leading fields and no more: with 8-byte pointers it takes 24 bytes, while
  // the record announces a size of 32. The field order and both pads must match the framework's
  // layout, or mode, entries and tables are read from the wrong offsets.
  uint16_t size;
  uint16_t pad0;
  int32_t mode;
  // Counts the values of the tables together, so three curves give 3 * 65536 = 196608 rather than
  // 65536.
  int32_t entries;
  int32_t pad1;
  const uint16_t* tables;
};

// An algorithm that records its inputs and writes no pixels. The replay code must have set the
// inherited members before Run, since they are read here exactly as they stand.
class Probe : public CAlgorithm {
 public:
  int Run() override {
    g_seen.runs++;
    g_seen.params = m_pParams;
    g_seen.parent = m_pParent;
    g_seen.start = m_nProgressStart;
    g_seen.end = m_nProgressEnd;
    g_seen.nest = m_nNestLevel;
    g_seen.source = m_pSource;
    g_seen.dest = m_pDest;
    // Called after the common fields are stored and before the return, while m_pParams still
    // points at the record handed to this run.
    Capture();
    return g_result;
  }
  // Empty here, so Probe can be registered by itself for steps where it matters just whether and
  // with what result they ran.
  virtual void Capture() {}
};

// A size-prefixed record of 16 bytes with defaults a = 7, b = 8, c = 9.
struct SmallRecord {
  uint16_t size;
  uint16_t pad;
  int32_t a, b, c;
};
SmallRecord g_record;
class RecordProbe : public Probe {
  void Capture() override {
    // The defaults go in first and CopyParams lays the stored bytes over them. With a stored size
    // of 8, a becomes 42 from bytes 4 to 7, while b and c keep 8 and 9 and size is expected to
    // stay 16.
    g_record = SmallRecord{16, 0, 7, 8, 9};
    CopyParams(g_record);
    auto* p = static_cast<const uint8_t*>(m_pParams);
    // Just the two bytes of the size field are read raw, because a record of size 0 promises
    // nothing behind them.
    g_seen.head.assign(p, p + 2);
  }
};

class CurveProbe : public Probe {
  void Capture() override {
    const auto* r = static_cast<const CurveView*>(m_pParams);
    g_seen.mode = r->mode;
    g_seen.entries = r->entries;
    g_seen.head.assign((const uint8_t*)r, (const uint8_t*)r + 2);
    // The tables lie end to end behind one pointer, so a single copy of entries values takes them
    // in order.
    g_seen.tables.assign(r->tables, r->tables + r->entries);
  }
};

class HsbProbe : public Probe {
  void Capture() override {
    auto* t = static_cast<const uint16_t*>(m_pParams);
    // This step gets no header: the parameter is the first of three tables of TONE_LUT_SIZE values
    // that follow one another directly.
    g_seen.tables.assign(t, t + 3 * TONE_LUT_SIZE);
  }
};

class SharpenProbe : public Probe {
  void Capture() override {
    auto* p = static_cast<const uint8_t*>(m_pParams);
    g_seen.head.assign(p, p + 40);
    const uint16_t* table;
    // The record holds a table pointer at byte 24. Copying it out with memcpy avoids reading a
    // pointer through a byte buffer of another type and alignment.
    std::memcpy(&table, p + 24, sizeof table);
    g_seen.tables.assign(table, table + TONE_LUT_SIZE);
  }
};

// How many bytes BytesProbe copies. A test sets it before Play and keeps it within the record that
// the step hands over, since SetUp does not reset it.
size_t g_bytesToRead = 0;
class BytesProbe : public Probe {
  void Capture() override {
    auto* p = static_cast<const uint8_t*>(m_pParams);
    g_seen.head.assign(p, p + g_bytesToRead);
  }
};

ReplayStepCall g_call;
std::vector<uint8_t> g_callBytes;
// The counterpart of Probe for steps that are registered as functions. It shares the run counter
// and g_result, and copies the bytes separately so that no test has to follow call.data after the
// step has returned.
int RecordCall(const ReplayStepCall& call) {
  g_call = call;
  g_callBytes.assign(call.data, call.data + call.size);
  g_seen.runs++;
  return g_result;
}

// Registers a probe for an id and restores what was there.
class Registration {
 public:
  // The initialiser list looks up the present factory before the body replaces it; the other way
  // round, the probe itself would be saved and restored. A null factory is accepted and leaves the
  // id not replayable.
  Registration(uint16_t id, ReplayAlgorithmFactory f) : m_id(id), m_factory(FindReplayAlgorithm(id)) {
    EXPECT_EQ(RegisterReplayAlgorithm(id, f), 1);
  }
  Registration(uint16_t id, ReplayStepFunction f) : m_id(id), m_function(FindReplayStepFunction(id)), m_isStep(true) {
    EXPECT_EQ(RegisterReplayStepFunction(id, f), 1);
  }
  // The registration tables outlive a single test, so the earlier entry has to return: a later
  // test in this program runs the real tone maker. The flag picks the table, because an id takes
  // just one of the two forms.
  ~Registration() {
    if (m_isStep)
      RegisterReplayStepFunction(m_id, m_function);
    else
      RegisterReplayAlgorithm(m_id, m_factory);
  }

 private:
  uint16_t m_id;
  ReplayAlgorithmFactory m_factory = nullptr;
  ReplayStepFunction m_function = nullptr;
  bool m_isStep = false;
};

class Replay : public testing::Test {
 protected:
  // Gives a test fresh records, a successful result and a source of 8 x 4, with dst still without
  // a picture. g_record, g_callBytes and g_bytesToRead are not touched here and hold what the last
  // run or test left in them.
  void SetUp() override {
    g_seen = Seen();
    g_call = ReplayStepCall();
    g_result = 1;
    FillPattern(src, 8, 4);
    target.source = &src;
    target.dest = &dst;
  }
  void TearDown() override {
    src.Free();
    dst.Free();
  }
  // An empty vector passes a size of 0 with a data pointer that may be null, which is how the
  // tests store a step without bytes.
  int Play(uint16_t id, const std::vector<uint8_t>& data) {
    return ReplayAlgorithmStep(id, data.data(), (uint32_t)data.size(), target);
  }
  ImageBGRA16 src, dst;
  ReplayTarget target;
};

std::vector<uint8_t> CurveBytes(uint16_t scale) {
  // A curve whose sample i is scale * i, stored little-endian.
  std::vector<uint8_t> b(264);
  for (int i = 0; i < 132; ++i) {
    b[2 * i] = (uint8_t)((scale * i) & 0xFF);
    // Sample 2 at scale 300 is 600, or 0x0258, stored as 0x58 then 0x02. The last sample is 131 *
    // scale, so scales up to 500 fit in 16 bits (65500); a larger one would wrap and the curve
    // would no longer rise steadily.
    b[2 * i + 1] = (uint8_t)((scale * i) >> 8);
  }
  return b;
}

// Builds the expected table with the framework's own conversion functions. A comparison against it
// therefore checks that the right curve landed in the right table, not how the samples are
// interpolated.
std::vector<uint16_t> Expanded(uint16_t scale) {
  std::vector<uint8_t> b = CurveBytes(scale);
  CompactCurve c;
  CompactCurveFromBytes(b.data(), &c);
  std::vector<uint16_t> lut(TONE_LUT_SIZE);
  LutFromCompactCurve(lut.data(), &c);
  return lut;
}

std::vector<uint8_t> Utf16(const std::u16string& s, size_t padTo = 0) {
  std::vector<uint8_t> b;
  for (char16_t c : s) {
    b.push_back((uint8_t)(c & 0xFF));
    b.push_back((uint8_t)(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  // Padding is non-zero rubbish after the terminator, so a reader that ran past the terminator
  // would give a visibly different name. "focus.nnm" takes 20 bytes with its terminator and is
  // followed by 44 bytes of 0xAB when padded to 64; longer text is not cut.
  if (b.size() < padTo) b.resize(padTo, 0xAB);
  return b;
}

TEST(ReplayTable, IdsNamesCaptionsWeights) {
  for (uint16_t id : {0, 6, 7, 9, 11, 16, 17, 33, 42, 65535}) EXPECT_EQ(FindAlgorithmStep(id), nullptr) << id;
  int assigned = 0, total = 0;
  for (uint16_t id = 0; id <= 41; ++id)
    if (const AlgorithmStepInfo* s = FindAlgorithmStep(id)) {
      ++assigned;
      total += s->weight;
      EXPECT_EQ(s->id, id);
    }
  // The 42 ids from 0 to 41, less the eight gaps among them that were looked up above.
  EXPECT_EQ(assigned, 34);
  EXPECT_EQ(total, 629);
  const AlgorithmStepInfo* curve = FindAlgorithmStep(ALG_CURVE);
  EXPECT_STREQ(curve->name, "ALG_CURVE");
  EXPECT_STREQ(curve->captionKeys[0], "hisCurve");
  EXPECT_EQ(curve->weight, 5);
  EXPECT_STREQ(FindAlgorithmStep(ALG_SHARPEN)->captionKeys[2], "hisSharpenTexture");
  EXPECT_STREQ(FindAlgorithmStep(ALG_AUTO_WHITE_BALANCE)->captionKeys[0], "menuColorAuto");
  EXPECT_EQ(FindAlgorithmStep(ALG_SCHEME)->captionKeys[0], nullptr);
  EXPECT_EQ(GetAlgorithmStepWeight(ALG_DESCREEN), 120);
  // A weight of 0 does not tell an assigned id from an unassigned one: this step exists and weighs
  // 0, and the gap at 7 reports 0 as well.
  EXPECT_EQ(GetAlgorithmStepWeight(ALG_NEURAL_FILTER), 0);
  EXPECT_EQ(GetAlgorithmStepWeight(7), 0);
}

TEST(ReplayTable, SchemeProgressByWeights) {
  const uint16_t one[] = {ALG_SHARPEN};
  // The total is the sum of the weights plus 1, here 35 + 1. The last step then ends at 100 * 35 /
  // 36 = 97 after truncation, so the steps alone do not reach 100.
  EXPECT_EQ(SchemeTotalWeight(one, 1), 36);
  int32_t start, end;
  SchemeStepProgressRange(0, 35, 36, &start, &end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 97);

  const uint16_t three[] = {ALG_FILM_ADJUST, ALG_CURVE, ALG_SHARPEN};
  const int32_t total = SchemeTotalWeight(three, 3);
  EXPECT_EQ(total, 49);
  int32_t done = 0;
  std::vector<int32_t> after;
  for (uint16_t id : three) {
    // The first argument is the weight finished before this step. With weights of 8, 5 and 35 and
    // a total of 49, the ends are 800 / 49 = 16, 1300 / 49 = 26 and 4800 / 49 = 97.
    SchemeStepProgressRange(done, GetAlgorithmStepWeight(id), total, &start, &end);
    done += GetAlgorithmStepWeight(id);
    after.push_back(end);
  }
  EXPECT_EQ(after, (std::vector<int32_t>{16, 26, 97}));
}

TEST(ReplayTable, RegistrationFormFollowsTheId) {
  // The id settles whether a step is a class or a function, and the other form is turned down with
  // 0, as is an unassigned id.
  EXPECT_EQ(RegisterReplayAlgorithm(ALG_ROTATE_RIGHT, MakeReplayAlgorithm<Probe>), 0);
  EXPECT_EQ(RegisterReplayStepFunction(ALG_CURVE, RecordCall), 0);
  EXPECT_EQ(RegisterReplayAlgorithm(7, MakeReplayAlgorithm<Probe>), 0);
  EXPECT_FALSE(IsReplayable(7));
  Registration r(ALG_DEFOG, MakeReplayAlgorithm<Probe>);
  EXPECT_TRUE(IsReplayable(ALG_DEFOG));
}

TEST_F(Replay, CurveStepModes) {
  Registration reg(ALG_CURVE, MakeReplayAlgorithm<CurveProbe>);
  std::vector<uint8_t> one = {0};
  std::vector<uint8_t> c1 = CurveBytes(100);
  one.insert(one.end(), c1.begin(), c1.end());
  // One mode byte and 132 samples of two bytes. Mode 2 carries three such curves after its single
  // mode byte, which makes 1 + 3 * 264 = 793.
  ASSERT_EQ(one.size(), 265u);
  EXPECT_EQ(Play(ALG_CURVE, one), 1);
  EXPECT_EQ(g_seen.mode, 0);
  EXPECT_EQ(g_seen.entries, 65536);
  EXPECT_EQ(g_seen.head, (std::vector<uint8_t>{32, 0}));
  EXPECT_EQ(g_seen.tables, Expanded(100));
  EXPECT_EQ(g_seen.source, &src);
  EXPECT_EQ(g_seen.dest, &dst);

  std::vector<uint8_t> three = {2};
  for (uint16_t s : {100, 200, 300}) {
    std::vector<uint8_t> c = CurveBytes(s);
    three.insert(three.end(), c.begin(), c.end());
  }
  ASSERT_EQ(three.size(), 793u);
  EXPECT_EQ(Play(ALG_CURVE, three), 1);
  EXPECT_EQ(g_seen.mode, 2);
  EXPECT_EQ(g_seen.entries, 196608);
  std::vector<uint16_t> expected = Expanded(100), e2 = Expanded(200), e3 = Expanded(300);
  expected.insert(expected.end(), e2.begin(), e2.end());
  expected.insert(expected.end(), e3.begin(), e3.end());
  EXPECT_EQ(g_seen.tables, expected);

  // Records too short for their mode are refused and run nothing.
  g_seen.runs = 0;
  EXPECT_EQ(Play(ALG_CURVE, std::vector<uint8_t>(one.begin(), one.end() - 1)), 0);
  std::vector<uint8_t> threeShort = three;
  // 265 bytes would satisfy mode 0, but the leading 2 asks for 793, so the length has to be judged
  // after the mode is read.
  threeShort.resize(265);
  EXPECT_EQ(Play(ALG_CURVE, threeShort), 0);
  EXPECT_EQ(Play(ALG_CURVE, {}), 0);
  EXPECT_EQ(g_seen.runs, 0);

  // A mode above 4 is a plain copy.
  EXPECT_EQ(Play(ALG_CURVE, {9}), 1);
  EXPECT_EQ(g_seen.runs, 0);
  EXPECT_TRUE(SameImage(dst, src));
}

TEST_F(Replay, UnassignedAndUnregisteredIdsAreRefused) {
  EXPECT_EQ(Play(7, {1, 2, 3}), 0);
  EXPECT_EQ(Play(0, {}), 0);
  EXPECT_EQ(Play(42, {}), 0);
  // A well-formed record, so the refusals below come from the missing factory and then the missing
  // destination, not from the bytes.
  std::vector<uint8_t> rec(16, 0);
  rec[0] = 16;
  {
    // The cast picks the factory constructor, as a bare nullptr would fit both. The block ends
    // before the next registration starts, so that one saves the original entry and not this null.
    Registration none(ALG_DESCREEN, (ReplayAlgorithmFactory) nullptr);
    EXPECT_FALSE(IsReplayable(ALG_DESCREEN));
    EXPECT_EQ(Play(ALG_DESCREEN, rec), 0);
  }
  Registration reg(ALG_DESCREEN, MakeReplayAlgorithm<RecordProbe>);
  target.dest = nullptr;
  EXPECT_EQ(Play(ALG_DESCREEN, rec), 0);
  EXPECT_EQ(g_seen.runs, 0);
}

TEST_F(Replay, SizePrefixedRecords) {
  Registration reg(ALG_BRIGHTNESS_CONTRAST, MakeReplayAlgorithm<RecordProbe>);
  // A stored record shorter than the class's keeps the defaults it lacks.
  std::vector<uint8_t> shortRec = {8, 0, 0, 0, 42, 0, 0, 0};
  EXPECT_EQ(Play(ALG_BRIGHTNESS_CONTRAST, shortRec), 1);
  EXPECT_EQ(g_record.size, 16);
  EXPECT_EQ(g_record.a, 42);
  EXPECT_EQ(g_record.b, 8);
  EXPECT_EQ(g_record.c, 9);

  // No bytes: all defaults, through a record of size 0.
  EXPECT_EQ(Play(ALG_BRIGHTNESS_CONTRAST, {}), 1);
  EXPECT_EQ(g_seen.head, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(g_record.a, 7);

  // The run's result comes back.
  g_result = 0;
  EXPECT_EQ(Play(ALG_BRIGHTNESS_CONTRAST, shortRec), 0);
  g_result = 1;

  // A size field claiming more than is stored, or a lone byte, is refused.
  g_seen.runs = 0;
  EXPECT_EQ(Play(ALG_BRIGHTNESS_CONTRAST, {12, 0, 0, 0, 1, 0}), 0);
  EXPECT_EQ(Play(ALG_BRIGHTNESS_CONTRAST, {5}), 0);
  EXPECT_EQ(g_seen.runs, 0);
}

TEST_F(Replay, StepsReportIntoTheirParent) {
  Registration reg(ALG_COLOR_MIXER, MakeReplayAlgorithm<RecordProbe>);
  CAlgorithm runner;
  runner.m_nNestLevel = 2;
  target.parent = &runner;
  target.progressStart = 10;
  target.progressEnd = 40;
  EXPECT_EQ(Play(ALG_COLOR_MIXER, {}), 1);
  EXPECT_EQ(g_seen.parent, &runner);
  EXPECT_EQ(g_seen.start, 10);
  EXPECT_EQ(g_seen.end, 40);
  // One level below the runner's 2, while the progress range is handed over unchanged.
  EXPECT_EQ(g_seen.nest, 3);
}

TEST_F(Replay, SharpenCurveFollowsTheRecord) {
  Registration reg(ALG_SHARPEN, MakeReplayAlgorithm<SharpenProbe>);
  struct Case {
    uint16_t sizeField;
    uint32_t curveAt;
  };
  // The curve starts at the stored size or at byte 40, whichever is larger. Sizes of 0 and 24
  // still leave it at 40, while 48 moves it to 48.
  for (Case c : {Case{40, 40}, Case{0, 40}, Case{24, 40}, Case{48, 48}}) {
    SCOPED_TRACE(c.sizeField);
    // The filler also forms the double at bytes 8 to 15, a tiny positive number that passes the
    // range check on sigma.
    std::vector<uint8_t> data(c.curveAt, 0x11);
    data[0] = (uint8_t)c.sizeField;
    data[1] = 0;
    data[17] = data[18] = data[19] = 0;  // an amount of 17, in range
    std::vector<uint8_t> curve = CurveBytes(50);
    data.insert(data.end(), curve.begin(), curve.end());
    // Each pass uses the same curve, so tables left over from the previous pass would otherwise
    // satisfy the comparison.
    g_seen = Seen();
    EXPECT_EQ(Play(ALG_SHARPEN, data), 1);
    EXPECT_EQ(g_seen.tables, Expanded(50));
    const uint16_t size = (uint16_t)(g_seen.head[0] | (g_seen.head[1] << 8));
    EXPECT_EQ(size, std::max<uint16_t>(c.sizeField, 40));
    EXPECT_EQ(g_seen.head[16], 0x11);  // the record's own fields pass through
    data.pop_back();
    EXPECT_EQ(Play(ALG_SHARPEN, data), 0) << "one byte short";
  }
}

TEST_F(Replay, HsbCurveTablesAndOtherStoredForms) {
  {
    Registration reg(ALG_HSB_CURVE, MakeReplayAlgorithm<HsbProbe>);
    std::vector<uint8_t> data;
    for (uint16_t s : {10, 20, 30}) {
      std::vector<uint8_t> c = CurveBytes(s);
      data.insert(data.end(), c.begin(), c.end());
    }
    // Three curves of 264 bytes without a mode byte or size field, 792 in all; one byte less is
    // refused.
    EXPECT_EQ(Play(ALG_HSB_CURVE, data), 1);
    std::vector<uint16_t> expected = Expanded(10), b = Expanded(20), c = Expanded(30);
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(g_seen.tables, expected);
    data.pop_back();
    EXPECT_EQ(Play(ALG_HSB_CURVE, data), 0);
  }
  {
    // The stored document pointer is never trusted; the rest of the record passes through.
    Registration reg(ALG_IMAGE_SIZE, MakeReplayAlgorithm<BytesProbe>);
    g_bytesToRead = 48;
    std::vector<uint8_t> data(48, 0x5A);
    data[0] = 48;
    data[1] = 0;
    for (size_t field : {4, 8, 12, 28, 32}) data[field + 1] = data[field + 2] = data[field + 3] = 0;  // in range
    // Clearing the upper three bytes leaves 0x5A, or 90, in the other fields. That is too large
    // for the method at byte 12, where the range test below already has 6 refused.
    data[12] = 1;
    EXPECT_EQ(Play(ALG_IMAGE_SIZE, data), 1);
    // The eight bytes of the pointer arrive as zero, while byte 24 directly behind them keeps its
    // filler.
    for (int i = 16; i < 24; ++i) EXPECT_EQ(g_seen.head[i], 0) << i;
    EXPECT_EQ(g_seen.head[4], 0x5A);
    EXPECT_EQ(g_seen.head[24], 0x5A);
  }
  {
    Registration reg(ALG_AUTO_WHITE_BALANCE, MakeReplayAlgorithm<BytesProbe>);
    g_bytesToRead = 8;
    EXPECT_EQ(Play(ALG_AUTO_WHITE_BALANCE, {1, 2, 3}), 1);
    // The three stored bytes are not passed on: the algorithm gets zeros instead.
    EXPECT_EQ(g_seen.head, std::vector<uint8_t>(8, 0));
  }
  {
    Registration reg(ALG_GAUSS_BLUR, MakeReplayAlgorithm<BytesProbe>);
    g_bytesToRead = 8;
    const double sigma = 2.5;
    std::vector<uint8_t> data(8);
    std::memcpy(data.data(), &sigma, 8);
    EXPECT_EQ(Play(ALG_GAUSS_BLUR, data), 1);
    double seen;
    std::memcpy(&seen, g_seen.head.data(), 8);
    EXPECT_EQ(seen, 2.5);
    data.pop_back();
    EXPECT_EQ(Play(ALG_GAUSS_BLUR, data), 0);
  }
  {
    Registration reg(ALG_AUTO_LEVELS, RecordCall);
    // This step stores a single byte, of which 1 is accepted and 2 is refused; a record without
    // that byte is refused too.
    EXPECT_EQ(Play(ALG_AUTO_LEVELS, {1}), 1);
    EXPECT_EQ(g_callBytes, (std::vector<uint8_t>{1}));
    EXPECT_EQ(Play(ALG_AUTO_LEVELS, {2}), 0);
    EXPECT_EQ(Play(ALG_AUTO_LEVELS, {}), 0);
  }
}

TEST_F(Replay, ModelFileNamesStayInTheNnFolder) {
  Registration reg(ALG_NEURAL_FILTER, RecordCall);
  const char16_t folder[] = u"/opt/quorvane";
  target.programFolder = folder;
  EXPECT_EQ(Play(ALG_NEURAL_FILTER, Utf16(u"focus.nnm", 64)), 1);
  // The folder was given without a closing slash, and the sketch case further down gives one with
  // it. The joined path has a single slash either way.
  EXPECT_EQ(g_call.path, u"/opt/quorvane/NN/focus.nnm");
  EXPECT_EQ(g_call.id, ALG_NEURAL_FILTER);

  // Names that hold a separator of either kind, begin with a dot, are empty or end in something
  // other than .nnm. The run counter shows that the step function is not reached for them.
  const std::u16string bad[] = {u"../focus.nnm", u"sub/jpeg.nnm", u"a\\b.nnm", u"focus.txt", u".nnm",
                                u"", u"focus.nnm.bak", u".hidden.nnm"};
  for (const std::u16string& name : bad) {
    g_seen.runs = 0;
    EXPECT_EQ(Play(ALG_NEURAL_FILTER, Utf16(name, 64)), 0);
    EXPECT_EQ(g_seen.runs, 0);
  }
  // 32 units without a terminator, and a folder-less thread.
  EXPECT_EQ(Play(ALG_NEURAL_FILTER, std::vector<uint8_t>(64, 'a')), 0);
  target.programFolder = nullptr;
  // Without a folder in the target, the one of the algorithm thread is used. It is emptied here so
  // that a valid name still has no folder to be joined to.
  g_algorithmThread.m_szProgramFolder[0] = 0;
  EXPECT_EQ(Play(ALG_NEURAL_FILTER, Utf16(u"jpeg.nnm", 64)), 0);

  Registration sketch(ALG_SKETCH, RecordCall);
  std::memcpy(g_algorithmThread.m_szProgramFolder, u"/usr/lib/qv/", sizeof(u"/usr/lib/qv/"));
  EXPECT_EQ(Play(ALG_SKETCH, {12, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0}), 1);
  // The file name comes from the id and not from the record, which holds just numbers. The shorter
  // record below fails because its size field claims 12 bytes and 4 are stored.
  EXPECT_EQ(g_call.path, u"/usr/lib/qv/NN/sketch.nnm");
  EXPECT_EQ(Play(ALG_SKETCH, {12, 0, 1, 0}), 0);
  // The thread object is shared beyond this fixture, so the folder is emptied again for later
  // tests.
  g_algorithmThread.m_szProgramFolder[0] = 0;
}

TEST_F(Replay, SchemeStepsAreBoundedInDepth) {
  Registration reg(ALG_SCHEME, RecordCall);
  std::vector<uint8_t> path = Utf16(u"/home/u/.config/Quorvane/Schemes/warm.qwscm");
  // The deepest level still accepted. The function receives this depth as it is, so replay does
  // not raise it on the way.
  target.schemeDepth = MAX_SCHEME_DEPTH - 1;
  EXPECT_EQ(Play(ALG_SCHEME, path), 1);
  EXPECT_EQ(g_call.path, u"/home/u/.config/Quorvane/Schemes/warm.qwscm");
  EXPECT_EQ(g_call.target.schemeDepth, MAX_SCHEME_DEPTH - 1);
  target.schemeDepth = MAX_SCHEME_DEPTH;
  EXPECT_EQ(Play(ALG_SCHEME, path), 0);
  target.schemeDepth = 0;
  EXPECT_EQ(Play(ALG_SCHEME, std::vector<uint8_t>(path.begin(), path.end() - 2)), 0) << "no terminator";
  EXPECT_EQ(Play(ALG_SCHEME, {0, 0}), 0) << "empty path";
  EXPECT_EQ(Play(ALG_SCHEME, std::vector<uint8_t>(path.begin(), path.end() - 1)), 0) << "odd size";
}

}  // namespace

namespace {
// A stored record of |size| bytes (size field included) with i32 and double fields set.
struct RecordBytes {
  std::vector<uint8_t> bytes;
  // Fields that are not set stay 0. The size is stored low byte first, matching the readers of the
  // records above.
  explicit RecordBytes(size_t size) : bytes(size, 0) {
    bytes[0] = (uint8_t)(size & 0xFF);
    bytes[1] = (uint8_t)(size >> 8);
  }
  // The offset plus the width of the value must lie within the size given to the constructor, as
  // nothing is checked here. Returning the record lets calls be chained, and a copy such as
  // RecordBytes(tone) is changed without touching its base.
  RecordBytes& I(size_t offset, int32_t v) {
    std::memcpy(bytes.data() + offset, &v, sizeof v);
    return *this;
  }
  RecordBytes& D(size_t offset, double v) {
    std::memcpy(bytes.data() + offset, &v, sizeof v);
    return *this;
  }
};

std::vector<uint8_t> BareDouble(double v) {
  std::vector<uint8_t> b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}
}  // namespace

// Stored records come from files anyone can write: every value must lie in the range its
// algorithm takes, or the step is refused before the algorithm sees it.
TEST_F(Replay, StoredValuesOutOfRangeAreRefused) {
  // NaN compares false with both ends of a range, so a test of the form v < min || v > max would
  // let it through. That makes it a separate case from infinity.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<uint8_t> curve = CurveBytes(500);
  auto sharpen = [&](double sigma, int32_t amount) {
    std::vector<uint8_t> b = RecordBytes(40).D(8, sigma).I(16, amount).bytes;
    b.insert(b.end(), curve.begin(), curve.end());
    return b;
  };
  struct Case {
    const char* what;
    uint16_t id;
    // The good record shows that id and length are acceptable, so the refusal of the bad one can
    // be put down to its values.
    std::vector<uint8_t> good, bad;
  };
  // The weights 30, 59 and 11 add up to exactly 100, the largest sum allowed. The case with 60 and
  // 60 reaches 131, although neither weight is above 100 by itself.
  const RecordBytes tone = RecordBytes(48).I(4, 30).I(8, 59).I(12, 11).I(16, 100).I(20, 20);
  const RecordBytes size = RecordBytes(48).I(4, 640).I(8, 480).I(12, 4).I(28, 75).I(32, 35);
  const RecordBytes defog = RecordBytes(12).I(4, 40).I(8, 50);
  const Case cases[] = {
      {"tone maker grey weight", ALG_TONE_MAKER, tone.bytes, RecordBytes(tone).I(4, INT32_MAX).bytes},
      {"tone maker weights over 100 in sum", ALG_TONE_MAKER, tone.bytes, RecordBytes(tone).I(4, 60).I(8, 60).bytes},
      {"tone maker negative weight", ALG_TONE_MAKER, tone.bytes, RecordBytes(tone).I(12, -1).bytes},
      {"tone maker desaturation", ALG_TONE_MAKER, tone.bytes, RecordBytes(tone).I(16, INT32_MIN).bytes},
      {"tone maker tint", ALG_TONE_MAKER, tone.bytes, RecordBytes(tone).I(20, 101).bytes},
      {"film exposure", ALG_FILM_ADJUST, RecordBytes(28).I(4, -10).bytes, RecordBytes(28).I(4, 11).bytes},
      {"film temperature", ALG_FILM_ADJUST, RecordBytes(28).I(12, 1500).bytes, RecordBytes(28).I(12, INT32_MIN).bytes},
      {"brightness", ALG_BRIGHTNESS_CONTRAST, RecordBytes(12).I(4, 100).bytes, RecordBytes(12).I(4, 101).bytes},
      {"contrast", ALG_BRIGHTNESS_CONTRAST, RecordBytes(12).I(8, -100).bytes, RecordBytes(12).I(8, INT32_MAX).bytes},
      {"mixer constant", ALG_COLOR_MIXER, RecordBytes(72).I(20, -200).bytes, RecordBytes(72).I(20, INT32_MIN).bytes},
      {"colour balance", ALG_COLOR_ADJUST, RecordBytes(56).I(8, 127).bytes, RecordBytes(56).I(8, 128).bytes},
      {"hue range corners out of order", ALG_COLOR_ADJUST, RecordBytes(56).I(36, 10).I(40, 20).I(44, 20).I(48, 30).bytes,
       RecordBytes(56).I(36, 10).I(40, 5).I(44, 20).I(48, 30).bytes},
      {"hue range offset", ALG_COLOR_ADJUST, RecordBytes(56).I(52, 65535).bytes, RecordBytes(56).I(52, 65536).bytes},
      {"threshold method", ALG_THRESHOLD, RecordBytes(20).I(4, 3).bytes, RecordBytes(20).I(4, 4).bytes},
      {"threshold level", ALG_THRESHOLD, RecordBytes(20).I(8, 100).bytes, RecordBytes(20).I(8, -1).bytes},
      {"defog window", ALG_DEFOG, defog.bytes, RecordBytes(defog).I(4, -40).bytes},
      {"defog strength", ALG_DEFOG, defog.bytes, RecordBytes(defog).I(8, 1000).bytes},
      {"dynamic range strength", ALG_ENHANCE_DYNAMIC, RecordBytes(40).D(8, 2.0).bytes, RecordBytes(40).D(8, nan).bytes},
      {"dynamic range radius", ALG_ENHANCE_DYNAMIC, RecordBytes(40).I(28, 100).bytes, RecordBytes(40).I(28, 101).bytes},
      {"image size width", ALG_IMAGE_SIZE, size.bytes, RecordBytes(size).I(4, 0).bytes},
      {"image size height", ALG_IMAGE_SIZE, size.bytes, RecordBytes(size).I(8, 32769).bytes},
      {"image size method", ALG_IMAGE_SIZE, size.bytes, RecordBytes(size).I(12, 6).bytes},
      {"rotation angle", ALG_ROTATE, RecordBytes(24).D(8, 0.1).bytes, RecordBytes(24).D(8, inf).bytes},
      {"rotation crop flag", ALG_ROTATE, RecordBytes(24).I(16, 1).bytes, RecordBytes(24).I(16, 2).bytes},
      {"barrel amount", ALG_BARREL_DISTORT, RecordBytes(24).D(8, -1.0).bytes, RecordBytes(24).D(8, 1.5).bytes},
      {"sharpen sigma", ALG_SHARPEN, sharpen(0.8, 30), sharpen(nan, 30)},
      {"sharpen amount", ALG_SHARPEN, sharpen(0.8, 100), sharpen(0.8, -1)},
      {"glow radius", ALG_DIFFUSE, RecordBytes(32).D(8, 3.0).bytes, RecordBytes(32).D(8, -3.0).bytes},
      {"gradient middle", ALG_GRADIENT_FILTER, RecordBytes(48).D(8, -1.0).bytes, RecordBytes(48).D(8, 2.0).bytes},
      {"gradient angle", ALG_GRADIENT_FILTER, RecordBytes(48).I(36, 360).bytes, RecordBytes(48).I(36, 361).bytes},
      {"added noise", ALG_ADD_NOISE, RecordBytes(32).I(4, 100).bytes, RecordBytes(32).I(4, 30000000).bytes},
      {"skin lighten", ALG_SKIN_CLEAN, RecordBytes(40).I(12, -10).bytes, RecordBytes(40).I(12, 11).bytes},
      {"skin pink", ALG_SKIN_CLEAN, RecordBytes(40).I(16, 100).bytes, RecordBytes(40).I(16, 30000000).bytes},
      {"blur sigma", ALG_GAUSS_BLUR, BareDouble(0.8), BareDouble(nan)},
      {"blur sigma huge", ALG_GAUSS_BLUR, BareDouble(0.8), BareDouble(1e300)},
      {"edge strength", ALG_RES_ENHANCE, BareDouble(1.6), BareDouble(-inf)},
  };
  for (const Case& c : cases) {
    Registration reg(c.id, MakeReplayAlgorithm<Probe>);  // the check belongs to the id, not the class
    g_seen.runs = 0;
    EXPECT_EQ(Play(c.id, c.good), 1) << c.what;
    EXPECT_EQ(g_seen.runs, 1) << c.what;
    EXPECT_EQ(Play(c.id, c.bad), 0) << c.what;
    // Still 1 from the good record: the bad one was refused before the algorithm ran.
    EXPECT_EQ(g_seen.runs, 1) << c.what;
  }

  // A field the stored record does not reach keeps the algorithm's default and is not judged
  // (the height of 0 here); the grey weights are judged with the defaults they join.
  Registration sizeReg(ALG_IMAGE_SIZE, MakeReplayAlgorithm<Probe>);
  EXPECT_EQ(Play(ALG_IMAGE_SIZE, RecordBytes(8).I(4, 100).bytes), 1);
  Registration toneReg(ALG_TONE_MAKER, MakeReplayAlgorithm<Probe>);
  // The stored 30 joins the defaults 59 and 11 for a sum of exactly 100, which still passes.
  EXPECT_EQ(Play(ALG_TONE_MAKER, RecordBytes(8).I(4, 30).bytes), 1);
  EXPECT_EQ(Play(ALG_TONE_MAKER, RecordBytes(8).I(4, 31).bytes), 0);  // 31 + 59 + 11
}

// The real tone maker: a crafted record is refused and the picture left alone; a sound one runs.
TEST_F(Replay, CraftedToneMakerRecordsNeverRun) {
  // A picture of another size than the source, so a refused step that wrote anything would show,
  // and the width matching src after the sound record proves that output was produced.
  ASSERT_TRUE(dst.Create(3, 3));
  FillPattern(dst, 3, 3);
  ImageBGRA16 before;
  ASSERT_TRUE(before.CopyFrom(&dst));
  for (int32_t weight : {INT32_MAX, INT32_MIN, 101}) {
    EXPECT_EQ(Play(ALG_TONE_MAKER, RecordBytes(48).I(4, weight).I(16, 100).bytes), 0) << weight;
    EXPECT_EQ(std::memcmp(dst.data, before.data, before.byteSize), 0) << weight;
  }
  EXPECT_EQ(Play(ALG_TONE_MAKER, RecordBytes(48).I(4, 30).I(8, 59).I(12, 11).I(16, 100).bytes), 1);
  ASSERT_EQ(dst.width, src.width);
  for (int32_t i = 0; i < dst.width * dst.height; ++i) {
    const uint16_t* p = dst.Pixel(i % dst.width, i / dst.width);
    EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << i;  // fully desaturated
  }
  // This local copy is outside the fixture's TearDown, which frees just src and dst.
  before.Free();
}
