// Scheme files (reader limits, writer layout) and the runner: copies, resize types, a failing
// step, strength, skip-resize, progress weights, nesting depth and cancel between steps.
#include "batch/Scheme.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "algorithms/geometry/ImageSize.h"
#include "algorithms/tone/BrightnessContrast.h"
#include "batch/BatchTestSupport.h"
#include "platform/Text.h"

namespace {

using namespace batchtest;

// |length| and |n| are passed separately from |data|, so a test can build a head that contradicts
// its contents. Numbers are written low byte first, whatever the host's byte order.
std::vector<uint8_t> Record(uint32_t length, uint16_t id, uint32_t n, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> r;
  for (int i = 0; i < 4; ++i) r.push_back((uint8_t)(length >> (8 * i)));
  r.push_back((uint8_t)id);
  r.push_back((uint8_t)(id >> 8));
  for (int i = 0; i < 4; ++i) r.push_back((uint8_t)(n >> (8 * i)));
  r.insert(r.end(), data.begin(), data.end());
  return r;
}
// A well-formed record: the length covers the id (2 bytes), the data size (4) and the data, but
// not itself. A step without data has length 6 and takes 10 bytes in the file.
std::vector<uint8_t> Step(uint16_t id, const std::vector<uint8_t>& data) {
  return Record((uint32_t)data.size() + 6, id, (uint32_t)data.size(), data);
}
// Takes the memory image of the struct, so T has to be a plain record without pointers to other
// data.
template <class T>
std::vector<uint8_t> Bytes(const T& record) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
  return std::vector<uint8_t>(p, p + sizeof record);
}
std::vector<uint8_t> Brightness(int32_t b) {
  BrightnessContrastParams p;
  p.brightness = b;
  return Bytes(p);
}
std::vector<uint8_t> Resize(int32_t type, int32_t w, int32_t h) {
  ImageSizeParams p;
  p.width = w;
  p.height = h;
  p.method = IMAGE_SIZE_BILINEAR;
  p.resizeMode = type;
  return Bytes(p);
}
// Each unit is written low byte first, and two zero bytes end the path: "a" becomes 61 00 00 00.
std::vector<uint8_t> Utf16Path(const std::u16string& path) {
  std::vector<uint8_t> r;
  for (char16_t c : path) r.push_back((uint8_t)c), r.push_back((uint8_t)(c >> 8));
  r.push_back(0), r.push_back(0);
  return r;
}
void Add(SchemeFile& s, uint16_t id, const std::vector<uint8_t>& data) {
  ASSERT_NE(s.AddStep(id, data.data(), (uint32_t)data.size()), nullptr);
}

// Progress posted to the algorithm client.
struct Recorder : AlgorithmProgressSink {
  // The progress value arrives in wParam. The lock keeps the list whole should posts come from
  // different threads.
  void Post(const AlgorithmClient&, int32_t, uint64_t wParam, int64_t) override {
    std::lock_guard<std::mutex> g(mutex);
    values.push_back((int32_t)wParam);
  }
  std::mutex mutex;
  std::vector<int32_t> values;
};

class SchemeTest : public SaveTest {
 protected:
  std::u16string WriteFile(const char* name, const std::vector<uint8_t>& bytes) {
    const std::u16string path = Dir() + platform::FromUtf8(name);
    WriteBytes(path, bytes);
    return path;
  }
  // The tests reuse one |run| for several calls, and this sets only source, destination and
  // scheme. m_bSkipResize and m_nStrength therefore keep their last value until a test changes
  // them.
  int Run(CAutomationScheme& run, const SchemeFile* scheme, ImageBGRA16& in, ImageBGRA16& out) {
    run.m_pSource = &in;
    run.m_pDest = &out;
    run.m_pParams = scheme;
    return run.Run();
  }
};

TEST_F(SchemeTest, ReaderKeepsCompleteRecordsAndStopsAtBadOnes) {
  const std::vector<uint8_t> a = Step(ALG_ROTATE_RIGHT, {}), b = Step(ALG_AUTO_LEVELS, {1});
  const std::vector<uint8_t> c3 = Step(ALG_BRIGHTNESS_CONTRAST, Brightness(5));
  struct Case {
    // Each tail follows two good records and breaks one rule: "cut" lacks its last 3 bytes, "head"
    // is too short for a length, "toolong" has 65531 + 6 = 65537 bytes, "n_over" claims 2 data
    // bytes where length 7 leaves room for 1, and "short_l" has a length of 5, less than id and
    // data size need.
    const char* name;
    std::vector<uint8_t> tail;
    size_t steps;
  } cases[] = {
      {"whole", {}, 2},
      {"cut", std::vector<uint8_t>(c3.begin(), c3.end() - 3), 2},
      {"head", {9, 0}, 2},
      {"toolong", Record(65537, ALG_AUTO_LEVELS, 1, std::vector<uint8_t>(65531, 0)), 2},
      {"n_over", Record(7, ALG_AUTO_LEVELS, 2, {1}), 2},
      {"short_l", Record(5, ALG_AUTO_LEVELS, 0, {}), 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = a;
    bytes.insert(bytes.end(), b.begin(), b.end());
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    SchemeFile s;
    // A bad tail is no load error: the call succeeds and the records before it stay.
    ASSERT_TRUE(LoadSchemeFile(&s, WriteFile((std::string(c.name) + ".qwscm").c_str(), bytes).c_str())) << c.name;
    ASSERT_EQ(s.m_steps.size(), c.steps) << c.name;
    EXPECT_EQ(s.m_steps[1]->id, ALG_AUTO_LEVELS);
    EXPECT_EQ(s.m_steps[1]->size, 1u);
    EXPECT_EQ(s.m_steps[1]->Data()[0], 1);
    EXPECT_EQ(std::u16string(s.m_szName), platform::FromUtf8(c.name));
  }
  // The largest record is still read.
  SchemeFile big;
  // 65530 bytes of data plus 6 make 65536, one less than the length refused above.
  const std::vector<uint8_t> full = Record(65536, ALG_AUTO_LEVELS, 65530, std::vector<uint8_t>(65530, 1));
  ASSERT_TRUE(LoadSchemeFile(&big, WriteFile("full.qwscm", full).c_str()));
  ASSERT_EQ(big.m_steps.size(), 1u);
  EXPECT_EQ(big.m_steps[0]->size, 65530u);
  EXPECT_EQ(big.m_steps[0]->Data()[65529], 1);

  SchemeFile empty;
  // An empty file is a valid scheme without steps, while an absent one fails to load.
  EXPECT_TRUE(LoadSchemeFile(&empty, WriteFile("empty.qwscm", {}).c_str()));
  EXPECT_TRUE(empty.m_steps.empty());
  EXPECT_FALSE(LoadSchemeFile(&empty, (Dir() + u"absent.qwscm").c_str()));
}

TEST_F(SchemeTest, ReaderStopsAtTheStepLimit) {
  std::vector<uint8_t> bytes;
  // Three records more than allowed, all of them valid, so only the limit can end the reading.
  for (size_t i = 0; i < kSchemeMaxSteps + 3; ++i) {
    const std::vector<uint8_t> r = Step(ALG_FLIP_VERTICAL, {});
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  SchemeFile s;
  EXPECT_EQ(ParseSchemeBytes(bytes.data(), bytes.size(), &s), kSchemeMaxSteps);
}

TEST_F(SchemeTest, WriterLayoutAndRoundTrip) {
  SchemeFile s;
  std::vector<uint8_t> curve(CURVE_STEP_ONE_BYTES, 0x11);
  curve[0] = 4;  // channel mode
  Add(s, ALG_CURVE, curve);
  std::vector<uint8_t> longer(3000);
  // The running values wrap at 256 and would reveal data that was shifted or cut.
  for (size_t i = 0; i < longer.size(); ++i) longer[i] = (uint8_t)i;
  Add(s, ALG_HSB_CURVE, longer);
  Add(s, ALG_ROTATE_LEFT, {});
  const std::u16string path = Dir() + u"written.qwscm";
  ASSERT_EQ(WriteSchemeFile(s, path.c_str()), 1);
  const std::vector<uint8_t> bytes = ReadBytes(path);
  // Each record adds 10 bytes of head to its data, and nothing else is in the file, neither a
  // header nor an end mark.
  ASSERT_EQ(bytes.size(), 10 + curve.size() + 10 + longer.size() + 10);
  uint32_t l;
  std::memcpy(&l, bytes.data(), 4);
  EXPECT_EQ(l, curve.size() + 6);
  EXPECT_EQ(bytes[4], ALG_CURVE);
  EXPECT_EQ(bytes[10], 4) << "the data starts with the mode byte";

  SchemeFile back;
  ASSERT_TRUE(LoadSchemeFile(&back, path.c_str()));
  ASSERT_EQ(back.m_steps.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(back.m_steps[1]->Data(), back.m_steps[1]->Data() + 3000), longer);
  EXPECT_EQ(back.m_steps[2]->size, 0u);
  EXPECT_EQ(std::u16string(back.m_szPath), path);
}

TEST_F(SchemeTest, ResizeTypes) {
  struct Case {
    // Type 1 sets the width: 800 * 3000 / 4000 = 600. Type 2 does so with the height. Type 3 sets
    // the longer side from W, so 3000 x 4000 becomes 750 x 1000 and the 600 has no effect. Type 4
    // keeps the area of W x H: 1000 * 750 = 750000, whose square root gives 866 for a square
    // picture. Type 7 takes both as given. 3 * 800 / 100000 is below one pixel and is raised to 1.
    int32_t type, W, H, w, h, outW, outH;
  } cases[] = {
      {1, 800, 0, 4000, 3000, 800, 600},      {2, 0, 600, 4000, 3000, 800, 600},
      {3, 1000, 600, 3000, 4000, 750, 1000},  {3, 1000, 600, 4000, 3000, 1000, 750},
      {4, 1000, 750, 4000, 3000, 1000, 750},  {4, 1000, 750, 2000, 2000, 866, 866},
      {7, 321, 123, 4000, 3000, 321, 123},
      // 32-bit products would overflow here.
      {1, 30000, 0, 30000, 29000, 30000, 29000}, {1, 800, 0, 100000, 3, 800, 1},
  };
  for (const Case& c : cases) {
    int32_t w = 0, h = 0;
    ASSERT_EQ(ResizeStepSize(c.type, c.W, c.H, c.w, c.h, &w, &h), 1) << c.type;
    EXPECT_EQ(w, c.outW) << c.type << " " << c.w;
    EXPECT_EQ(h, c.outH) << c.type << " " << c.w;
  }
  int32_t w, h;
  EXPECT_EQ(ResizeStepSize(0, 800, 600, 4000, 3000, &w, &h), 0);
}

TEST_F(SchemeTest, RunnerCopiesResizesAndStopsAtAFailingStep) {
  ImageBGRA16 in = Pattern16(40, 30), out;
  CAutomationScheme run;
  SchemeFile none;
  // A scheme without steps still produces an output, an exact copy of the source.
  ASSERT_EQ(Run(run, &none, in, out), 1);
  EXPECT_EQ(std::memcmp(in.data, out.data, in.byteSize), 0);

  SchemeFile resize;
  Add(resize, ALG_IMAGE_SIZE, Resize(1, 20, 0));
  ASSERT_EQ(Run(run, &resize, in, out), 1);
  EXPECT_EQ(out.width, 20);
  EXPECT_EQ(out.height, 15);
  // The resize step is passed over, not failed: the run returns 1 and the width stays 40. The flag
  // is cleared again for the next case.
  run.m_bSkipResize = 1;
  ASSERT_EQ(Run(run, &resize, in, out), 1);
  EXPECT_EQ(out.width, 40);
  run.m_bSkipResize = 0;
  SchemeFile type0;
  Add(type0, ALG_IMAGE_SIZE, Resize(0, 20, 10));
  EXPECT_EQ(Run(run, &type0, in, out), 0);

  // Id 33 has no step routine: the turn before it stays, the flip after it never runs.
  SchemeFile middle;
  Add(middle, ALG_ROTATE_RIGHT, {});
  Add(middle, 33, {});
  Add(middle, ALG_FLIP_VERTICAL, {});
  // The run reports failure, but |out| keeps the result of the steps before the failing one.
  ASSERT_EQ(Run(run, &middle, in, out), 0);
  ASSERT_EQ(out.width, 30);
  ASSERT_EQ(out.height, 40);
  // A right turn moves the top left pixel to the top right, x = 30 - 1 = 29. A flip after it would
  // have put that pixel in the bottom row. The 8 bytes are one pixel of four 16-bit channels.
  EXPECT_EQ(std::memcmp(out.Pixel(29, 0), in.Pixel(0, 0), 8), 0) << "turned right, not flipped";
  in.Free();
  out.Free();
}

TEST_F(SchemeTest, StrengthMixesHalfwayButNotAfterATurn) {
  ImageBGRA16 in = Pattern16(24, 16), full, half;
  SchemeFile s;
  Add(s, ALG_BRIGHTNESS_CONTRAST, Brightness(40));
  CAutomationScheme run;
  ASSERT_EQ(Run(run, &s, in, full), 1);
  run.m_nStrength = 50;
  ASSERT_EQ(Run(run, &s, in, half), 1);
  int changed = 0;
  for (uint32_t i = 0; i < in.pixelCount * 4; ++i) {
    const uint16_t a = in.Pixels()[i], b = full.Pixels()[i];
    // Every fourth value is alpha. It comes from the full result and is not mixed.
    if (i % 4 == 3) {
      EXPECT_EQ(half.Pixels()[i], b);
      continue;
    }
    changed += a != b;
    // Integer arithmetic that rounds down: 1000 and 1301 give (50000 + 65050) / 100 = 1150. The
    // sum is taken in 32 bits because it does not fit into 16.
    ASSERT_EQ(half.Pixels()[i], (uint16_t)(((uint32_t)a * 50 + (uint32_t)b * 50) / 100)) << i;
  }
  // Had the step changed nothing, the comparison above would pass without proving a mix.
  EXPECT_GT(changed, 0);

  SchemeFile turn;
  // The turn makes 16 x 24 out of 24 x 16, so source and result have no matching pixels to mix.
  // Half strength must equal full strength.
  Add(turn, ALG_ROTATE_RIGHT, {});
  ASSERT_EQ(Run(run, &turn, in, half), 1);
  ImageBGRA16 turned;
  run.m_nStrength = 100;
  ASSERT_EQ(Run(run, &turn, in, turned), 1);
  EXPECT_EQ(std::memcmp(half.data, turned.data, turned.byteSize), 0);
  for (ImageBGRA16* p : {&in, &full, &half, &turned}) p->Free();
}

TEST_F(SchemeTest, ProgressFollowsTheWeights) {
  EXPECT_EQ(GetSchemeStepWeight(ALG_FILM_ADJUST), 8);
  EXPECT_EQ(GetSchemeStepWeight(33), 0);
  Recorder rec;
  SetAlgorithmProgressSink(&rec);
  // Only its address is used, as a non-null client to post to.
  int client = 0;
  g_algorithmClient.Set(&client, 1);
  SchemeFile s;
  Add(s, ALG_FILM_ADJUST, {});
  Add(s, ALG_BRIGHTNESS_CONTRAST, Brightness(10));
  double sigma = 1.5;
  std::vector<uint8_t> blur(8);
  std::memcpy(blur.data(), &sigma, 8);
  Add(s, ALG_GAUSS_BLUR, blur);
  ImageBGRA16 in = Pattern16(32, 32), out;
  CAutomationScheme run;
  ASSERT_EQ(Run(run, &s, in, out), 1);
  // The client and the sink are global. Both are reset before |rec| and |client| go out of scope,
  // or later tests would post to dead objects.
  g_algorithmClient.Clear();
  SetAlgorithmProgressSink(nullptr);
  // 16, 26 and 97 appear in this order, and nothing goes back or reaches 100.
  size_t next = 0;
  // Other values may lie between the marks: |next| moves on only when the mark it waits for
  // arrives, so reaching 3 proves that all came in order.
  const int32_t marks[] = {16, 26, 97};
  for (size_t i = 0; i < rec.values.size(); ++i) {
    if (i) {
      EXPECT_GE(rec.values[i], rec.values[i - 1]);
    }
    EXPECT_LT(rec.values[i], 100);
    if (next < 3 && rec.values[i] == marks[next]) ++next;
  }
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(rec.values.back(), 97);
  in.Free();
  out.Free();
}

TEST_F(SchemeTest, NestedSchemesRunToTheDepthLimit) {
  // chain_k holds one step 36 naming chain_(k-1); chain_0 brightens.
  std::u16string inner = WriteFile("chain_0.qwscm", Step(ALG_BRIGHTNESS_CONTRAST, Brightness(30)));
  std::vector<std::u16string> chain{inner};
  // The upper-case ending also checks that nested schemes are recognised without regard to case.
  for (int k = 1; k <= MAX_SCHEME_DEPTH; ++k)
    chain.push_back(WriteFile(("chain_" + std::to_string(k) + ".QWSCM").c_str(), Step(ALG_SCHEME, Utf16Path(chain.back()))));
  ImageBGRA16 in = Pattern16(16, 16), direct, nested;
  CAutomationScheme run;
  SchemeFile plain;
  ASSERT_TRUE(LoadSchemeFile(&plain, inner.c_str()));
  ASSERT_EQ(Run(run, &plain, in, direct), 1);
  // The outer step is the first level.
  for (int depth : {1, MAX_SCHEME_DEPTH}) {
    SchemeFile outer;
    // A depth of 1 names chain_0 directly. At the limit the step names chain_(MAX_SCHEME_DEPTH -
    // 1), the deepest chain that still runs. The nested result must equal the plain brightening.
    Add(outer, ALG_SCHEME, Utf16Path(chain[(size_t)depth - 1]));
    ASSERT_EQ(Run(run, &outer, in, nested), 1) << depth;
    EXPECT_EQ(std::memcmp(direct.data, nested.data, direct.byteSize), 0) << depth;
  }
  SchemeFile tooDeep;
  // One link more than the deepest allowed. The run fails as a whole and does not just leave out
  // the innermost scheme.
  Add(tooDeep, ALG_SCHEME, Utf16Path(chain[MAX_SCHEME_DEPTH]));
  EXPECT_EQ(Run(run, &tooDeep, in, nested), 0);
  SchemeFile notScheme;
  // The contents are a valid scheme, so it is the .txt ending alone that makes this fail.
  Add(notScheme, ALG_SCHEME, Utf16Path(WriteFile("brighten.txt", Step(ALG_BRIGHTNESS_CONTRAST, Brightness(30)))));
  EXPECT_EQ(Run(run, &notScheme, in, nested), 0);
  SchemeFile missing;
  Add(missing, ALG_SCHEME, Utf16Path(Dir() + u"gone.qwscm"));
  // A nested scheme that cannot be loaded fails the run; it is not skipped.
  EXPECT_EQ(Run(run, &missing, in, nested), 0);
  for (ImageBGRA16* p : {&in, &direct, &nested}) p->Free();
}

TEST_F(SchemeTest, CancelBetweenStepsKeepsWhatWasDone) {
  struct Stopping : CAutomationScheme {
    // Asks to stop at the first question, and |checks| counts how often the runner asks.
    bool StopRequested() override { return ++checks >= 1; }
    int checks = 0;
  } run;
  SchemeFile s;
  Add(s, ALG_FLIP_VERTICAL, {});
  Add(s, ALG_FLIP_VERTICAL, {});
  ImageBGRA16 in = Pattern16(20, 10), out;
  run.m_nStrength = 50;  // no mix after a cancel either
  // A cancelled run still returns 1, unlike one with a failing step.
  ASSERT_EQ(Run(run, &s, in, out), 1);
  // Two steps lead to a single question, the one between them.
  EXPECT_EQ(run.checks, 1);
  // One flip brings row 9 to the top. A second one would restore the source, so this also shows
  // that the second step did not run.
  EXPECT_EQ(std::memcmp(out.Row(0), in.Row(9), 20 * 8), 0) << "flipped once, not mixed";
  in.Free();
  out.Free();
}

}  // namespace
