// The trainer's data pipeline, teacher, checkpoints and model check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "core/ColorTables.h"
#include "nn/ConvLayer.h"
#include "nn/Layer.h"
#include "platform/Text.h"
#include "tools/nntrain/Trainer.h"

namespace fs = std::filesystem;
using namespace nntrain;

namespace nntrain {
double GainFor(const ImageBGRA16& full, double fraction);
void OverExposed(const ImageBGRA16& full, double gain, ImageBGRA8& input, ImageBGRA8& target);
}

namespace {

struct Scratch {
  fs::path dir;
  Scratch() {
    dir = fs::temp_directory_path() / ("qv-nntrain-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name)) << text;
    return Path(name);
  }
};

std::string Crop(int i) { return std::string(QV_TEST_DATA) + "/nn/crop" + std::to_string(i) + ".png"; }

// The three test crops as a training list.
std::string CropList(const Scratch& s) {
  std::string text = "# package\tpath\tsplit\n";
  for (int i = 1; i <= 3; ++i) text += "test\t" + Crop(i) + "\ttrain\n";
  return s.Write("photos.tsv", text);
}

std::string Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(NNTrainPhotos, ListErrorsStopTheTrainer) {
  Scratch s;
  struct Case {
    const char* name;
    std::string text;
    const char* split;
    const char* error;
  } cases[] = {
      {"missing file", "pkg-a\t/nonexistent/photo.jpg\ttrain\n", "", "pkg-a"},
      {"bad split", "pkg\t" + Crop(1) + "\ttest\n", "", "bad split"},
      {"too few fields", "pkg\t" + Crop(1) + "\n", "", "bad line"},
      {"nothing of the split", "pkg\t" + Crop(1) + "\ttrain\n", "held", "no photos"},
  };
  for (const Case& c : cases) {
    std::vector<Photo> photos;
    std::string error;
    EXPECT_FALSE(LoadPhotos(s.Write("list.tsv", c.text), c.split, photos, error)) << c.name;
    EXPECT_NE(std::string::npos, error.find(c.error)) << c.name << ": " << error;
  }
  std::vector<Photo> photos;
  std::string error;
  EXPECT_FALSE(LoadPhotos(s.Path("absent.tsv"), "", photos, error));
}

TEST(NNTrainPhotos, HeldOutPhotosAreNotReadForTraining) {
  Scratch s;
  // The held-out entry does not exist: reading it would fail the load.
  const std::string list = s.Write("list.tsv", "a\t" + Crop(1) + "\ttrain\nb\t/nonexistent.jpg\theld\n");
  std::vector<Photo> photos;
  std::string error;
  ASSERT_TRUE(LoadPhotos(list, "train", photos, error)) << error;
  ASSERT_EQ(1u, photos.size());
  // Halved by area averaging.
  EXPECT_EQ(96, photos[0].clean.width);
  EXPECT_EQ(96, photos[0].clean.height);
}

// The samples need more than the crops' halves: the crops whole as clean pictures, each as
// four copies side by side (room for the largest crop: fixoverex reads 4 x its tile).
void TiledCrops(std::vector<Photo>& photos) {
  for (int i = 1; i <= 3; ++i) {
    Photo p;
    Local<ImageBGRA8> pic;
    ASSERT_TRUE(pic.LoadFile(platform::FromUtf8(Crop(i)).c_str()));
    Local<ImageBGRA16> small;
    ASSERT_TRUE(small.FromBGRA8(&pic, 0));
    p.clean.Create(small.width * 2, small.height * 2);
    for (int y = 0; y < p.clean.height; ++y)
      for (int x = 0; x < p.clean.width; ++x)
        std::copy_n(small.Pixel(x % small.width, y % small.height), 4, p.clean.Pixel(x, y));
    photos.push_back(std::move(p));
  }
}

TEST(NNTrainSamples, ShapesFollowEachModelsContract) {
  Scratch s;
  std::vector<Photo> photos;
  ASSERT_NO_FATAL_FAILURE(TiledCrops(photos));
  struct Case {
    const char* model;
    int inChannels, outChannels;
  } cases[] = {{"jpeg", 1, 1},      {"focus", 1, 1},   {"sketch", 1, 1},  {"enlargenorm", 1, 9},
               {"fixoverex", 3, 3}, {"coarsemat", 4, 1}, {"maskup", 4, 1}, {"matting", 4, 1},
               {"mask2x", 4, 1},    {"mask3x", 4, 1},   {"edgeopt", 4, 1}};
  for (const Case& c : cases) {
    const ModelSpec* spec = FindSpec(c.model);
    ASSERT_NE(nullptr, spec);
    CNNet net;
    ASSERT_TRUE(BuildModel(*spec, net)) << c.model;
    EXPECT_LE(MacsPerPixel(net), spec->macCap) << c.model;
    EXPECT_EQ(0, net.GetMargin() % 2) << c.model;
    Sample a, b, other;
    ASSERT_TRUE(MakeSample(*spec, net, photos, 5, a)) << c.model;
    const int in = spec->outTile + net.GetMargin();
    EXPECT_EQ(in, a.input.width) << c.model;
    EXPECT_EQ(in, a.input.height) << c.model;
    EXPECT_EQ(c.inChannels, a.input.channels) << c.model;
    EXPECT_EQ(spec->outTile, a.target.width) << c.model;
    EXPECT_EQ(c.outChannels, a.target.channels) << c.model;
    // The network's output has the target's shape.
    ASSERT_TRUE(net.Forward(a.input)) << c.model;
    EXPECT_EQ(a.target.width, net.GetOutput()->width) << c.model;
    EXPECT_EQ(a.target.channels, net.GetOutput()->channels) << c.model;
    const int64_t n = (int64_t)a.target.planeSize * a.target.channels;
    EXPECT_TRUE(std::all_of(a.target.data, a.target.data + n, [](float v) { return v >= 0 && v <= 1.01f; })) << c.model;
    if (IsMatteModel(c.model)) {
      // Only the pixels the algorithm hands the network count, and each at most once.
      ASSERT_EQ((size_t)n, a.weight.size()) << c.model;
      EXPECT_TRUE(std::all_of(a.weight.begin(), a.weight.end(), [](float w) { return w >= 0 && w <= 1; })) << c.model;
      EXPECT_TRUE(std::any_of(a.weight.begin(), a.weight.end(), [](float w) { return w > 0; })) << c.model;
      // The algorithms truncate the output in the levels they read it in, so clear pixels sit
      // half a level up: an 8-bit level, a 16-bit one for edgeopt's alpha.
      const float half = std::string(c.model) == "edgeopt" ? 0.5f / 65535 : 0.5f / 255;
      const auto [lo, hi] = std::minmax_element(a.target.data, a.target.data + n);
      EXPECT_GE(*lo, half - 1e-6f) << c.model;
      EXPECT_TRUE(std::abs(*lo - half) < 1e-6f || std::abs(*hi - 1 - half) < 1e-6f) << c.model << " " << *lo << " " << *hi;
    }
    // Each sample is fixed by its step.
    ASSERT_TRUE(MakeSample(*spec, net, photos, 5, b));
    ASSERT_TRUE(MakeSample(*spec, net, photos, 6, other));
    EXPECT_TRUE(std::equal(a.input.data, a.input.data + (int64_t)a.input.planeSize * a.input.channels, b.input.data))
        << c.model;
    EXPECT_FALSE(std::equal(a.input.data, a.input.data + (int64_t)a.input.planeSize * a.input.channels, other.input.data))
        << c.model;
  }
}

TEST(NNTrainSamples, OverExposureLossJudgesRebuiltPixelsBySquaredError) {
  std::vector<Photo> photos;
  ASSERT_NO_FATAL_FAILURE(TiledCrops(photos));
  const ModelSpec& spec = *FindSpec("fixoverex");
  CNNet net;
  ASSERT_TRUE(BuildModel(spec, net));
  const int h = net.GetMargin() / 2, in = spec.outTile + net.GetMargin(), o = spec.outTile;
  int64_t blownSeen = 0, restSeen = 0;
  Sample smp;
  for (int64_t step = 0; step < 6; ++step) {
    ASSERT_TRUE(MakeSample(spec, net, photos, step, smp));
    ASSERT_EQ((size_t)o * o * 3, smp.weight.size());
    ASSERT_EQ(smp.weight.size(), smp.squaredWeight.size());
    for (int y = 0; y < o; ++y)
      for (int x = 0; x < o; ++x) {
        const float* p = smp.input.data + ((size_t)(y + h) * in + x + h) * 3;
        const bool blown = std::any_of(p, p + 3, [](float v) { return v * 255 > 253.5f; });
        for (int k = 0; k < 3; ++k) {
          const size_t i = ((size_t)y * o + x) * 3 + k;
          // Each pixel is judged one way: blown ones by their squared error, the others by
          // the Charbonnier loss; those the repair blacks out not at all.
          EXPECT_EQ(0.0f, smp.weight[i] * smp.squaredWeight[i]);
          EXPECT_EQ(0.0f, blown ? smp.weight[i] : smp.squaredWeight[i]);
          blownSeen += smp.squaredWeight[i] > 0, restSeen += smp.weight[i] > 0;
        }
      }
  }
  EXPECT_GT(blownSeen, 0);
  EXPECT_GT(restSeen, blownSeen);
  // The next model's sample in the same record carries no squared term.
  CNNet sketch;
  ASSERT_TRUE(BuildModel(*FindSpec("sketch"), sketch));
  ASSERT_TRUE(MakeSample(*FindSpec("sketch"), sketch, photos, 0, smp));
  EXPECT_TRUE(smp.squaredWeight.empty());
}

TEST(NNTrainTeacher, ShoulderKeepsHueAndStaysBelowWhite) {
  struct Case {
    float b, g, r;
  } cases[] = {{0.5f, 0.4f, 0.3f}, {0.8f, 0.2f, 0.1f}, {1.0f, 0.5f, 0.25f}, {2.0f, 1.0f, 0.5f}, {8.0f, 8.0f, 8.0f}};
  float last = 0;
  for (const Case& c : cases) {
    float b = c.b, g = c.g, r = c.r;
    Shoulder(b, g, r);
    const float m = std::max({c.b, c.g, c.r});
    if (m <= 0.8f) {
      EXPECT_EQ(c.b, b);
      EXPECT_EQ(c.r, r);
    } else {
      EXPECT_LE(std::max({b, g, r}), 1.0f);
      EXPECT_GE(std::max({b, g, r}), last);
      EXPECT_LT(std::max({b, g, r}), m);
      EXPECT_NEAR(c.g / c.b, g / b, 1e-5);
      EXPECT_NEAR(c.r / c.b, r / b, 1e-5);
    }
    last = std::max({b, g, r});
  }
}

TEST(NNTrainTeacher, SketchIsWhitePaperWithLinesOnTheDarkSideOfEdges) {
  ImageMask8 lifted;
  lifted.Create(64, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) *lifted.Pixel(x, y) = x < 32 ? 70 : 200;
  Plane out;
  SketchTeacher(lifted, out);
  // Flat areas far from the edge are paper white, whatever their grey.
  EXPECT_NEAR(1.0f, out.at(2, 16), 1e-4);
  EXPECT_NEAR(1.0f, out.at(61, 16), 1e-4);
  // The darkest pixel of a row lies just on the dark side of the edge.
  int darkest = 0;
  for (int x = 0; x < 64; ++x)
    if (out.at(x, 16) < out.at(darkest, 16)) darkest = x;
  EXPECT_GE(darkest, 28);
  EXPECT_LT(darkest, 32);
  EXPECT_LT(out.at(darkest, 16), 0.6f);
  // The support stays within the stated radius.
  EXPECT_NEAR(1.0f, out.at(32 - kTeacherSupport - 2, 16), 1e-4);
}

TEST(NNTrainTeacher, GainBlowsOutTheAskedShareOfTheQuarterPicture) {
  ImageBGRA16 ramp;
  ramp.Create(256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      uint16_t* p = ramp.Pixel(x, y);
      p[0] = p[1] = p[2] = (uint16_t)((x + 256 * y) / 4 + 1000), p[3] = 65535;
    }
  for (double fraction : {0.02, 0.05, 0.10}) {
    ImageBGRA8 input, target;
    OverExposed(ramp, GainFor(ramp, fraction), input, target);
    int blown = 0;
    for (int i = 0; i < input.width * input.height; ++i) blown += input.data[i * 4] > 253;
    EXPECT_NEAR(fraction, (double)blown / (input.width * input.height), 0.01) << fraction;
    // The target rolls off instead of clipping: its brightest level is below the input's.
    int topTarget = 0;
    for (int i = 0; i < target.width * target.height; ++i) topTarget = std::max<int>(topTarget, target.data[i * 4]);
    EXPECT_LT(topTarget, 255) << fraction;
  }
}

TEST(NNTrainRun, ResumedRunWritesTheFileOfAStraightRun) {
  Scratch s;
  const ModelSpec* spec = FindSpec("tiny");
  ASSERT_NE(nullptr, spec);
  TrainOptions o;
  o.photoList = CropList(s);
  o.steps = 24;
  o.checkpointEvery = 1000;
  o.threads = 4;
  o.ckptDir = s.Path("straight");
  o.outPath = s.Path("straight.nnm");
  ASSERT_EQ(0, Train(*spec, o));
  // Half, then the rest from the checkpoint.
  o.ckptDir = s.Path("halves");
  o.outPath = s.Path("halves.nnm");
  o.stopAt = 12;
  ASSERT_EQ(0, Train(*spec, o));
  EXPECT_FALSE(fs::exists(o.outPath));
  o.stopAt = -1;
  o.resume = true;
  ASSERT_EQ(0, Train(*spec, o));
  // One thread gives the same bytes as four.
  o.resume = false;
  o.threads = 1;
  o.ckptDir = s.Path("single");
  o.outPath = s.Path("single.nnm");
  ASSERT_EQ(0, Train(*spec, o));
  const std::string straight = Bytes(s.Path("straight.nnm"));
  ASSERT_FALSE(straight.empty());
  EXPECT_EQ(straight, Bytes(s.Path("halves.nnm")));
  EXPECT_EQ(straight, Bytes(s.Path("single.nnm")));
  // The training moved the weights away from the seeded start.
  CNNet start, trained;
  ASSERT_TRUE(BuildModel(*spec, start));
  ASSERT_TRUE(trained.Load(platform::FromUtf8(s.Path("straight.nnm"))));
  std::vector<CConvLayer*> a, b;
  CollectConv(start, a);
  CollectConv(trained, b);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_NE(a[0]->filters[0]->weights, b[0]->filters[0]->weights);
}

TEST(NNTrainRun, ResumeWithoutACheckpointFails) {
  Scratch s;
  TrainOptions o;
  o.photoList = CropList(s);
  o.ckptDir = s.Path("none");
  o.outPath = s.Path("x.nnm");
  o.resume = true;
  EXPECT_NE(0, Train(*FindSpec("tiny"), o));
}

TEST(NNTrainCheck, ModelsMustMeetTheirContracts) {
  struct Case {
    const char* file;      // the name it is shipped under
    const char* built;     // the architecture written there ("" for garbage bytes)
    int expected;
  } cases[] = {
      {"jpeg", "jpeg", 0}, {"enlargenorm", "enlargenorm", 0}, {"fixoverex", "fixoverex", 0},
      {"sketch", "fixoverex", 1},   // three channels where one is expected
      {"fixoverex", "sketch", 1},   // one channel where three are expected
      {"focus", "", 1},             // not a model
      {"matting", "matting", 0}, {"mask2x", "mask2x", 0}, {"coarsemat", "coarsemat", 0}, {"edgeopt", "maskup", 0},
      {"mask3x", "sketch", 1},      // one input channel where four are expected
      {"maskup", "conv4", 0},       // even margin: the output is exactly the tile
      {"matting", "conv4", 1},      // a margin of 2 leaves the confidence window empty
  };
  for (const Case& c : cases) {
    Scratch s;
    const std::string path = s.Path(std::string(c.file) + ".nnm");
    if (std::string(c.built) == "conv4") {
      // One 3 x 3 convolution, four channels to one: margin 2.
      CNNet net;
      auto* conv = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
      ASSERT_TRUE(conv && conv->Create(1, 3, 4, 1, NN_ACT_LINEAR) && conv->PackWeights());
      ASSERT_TRUE(SaveModel(path, net));
    } else if (*c.built) {
      CNNet net;
      ASSERT_TRUE(BuildModel(*FindSpec(c.built), net));
      ASSERT_TRUE(SaveModel(path, net));
    } else {
      s.Write(std::string(c.file) + ".nnm", "not a model");
    }
    EXPECT_EQ(c.expected, Check(s.dir.string())) << c.file << " built as " << c.built;
  }
  // An empty folder ships nothing and fails nothing; a model asked for by name must be there.
  Scratch s;
  EXPECT_EQ(0, Check(s.dir.string()));
  EXPECT_EQ(1, Check(s.dir.string(), "jpeg"));
}

// Sources of one flat colour each: where a composite's alpha is 0, its pixel is the background.
Photo Flat(uint16_t b, uint16_t g, uint16_t r, bool held) {
  Photo p;
  p.heldOut = held;
  p.clean.Create(300, 300);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x) {
      uint16_t* px = p.clean.Pixel(x, y);
      px[0] = b, px[1] = g, px[2] = r, px[3] = 65535;
    }
  return p;
}

TEST(NNTrainComposite, HeldOutCompositesAreExactAndUseOnlyHeldOutPhotos) {
  std::vector<Photo> photos;
  photos.push_back(Flat(0, 0, 60000, false));  // training: red
  photos.push_back(Flat(0, 50000, 0, true));   // held out: green
  int partial = 0;
  for (int i = 0; i < 4; ++i) {
    Composite a, b;
    ASSERT_TRUE(HeldOutComposite(photos, i, 160, 120, a));
    ASSERT_TRUE(HeldOutComposite(photos, i, 160, 120, b));
    ASSERT_EQ(160, a.alpha.w);
    EXPECT_EQ(a.alpha.v, b.alpha.v) << "composite " << i << " is fixed by its seed";
    bool clear = false, opaque = false;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x) {
        const float al = a.alpha.at(x, y);
        ASSERT_TRUE(al >= 0 && al <= 1);
        const uint16_t* p = a.image.Pixel(x, y);
        if (al == 0) {
          // The background: the held-out photo's green, never the training photo's red.
          clear = true;
          EXPECT_EQ(50000, p[1]);
          EXPECT_EQ(0, p[2]);
        }
        opaque = opaque || al == 1;
        partial += al > 0.05f && al < 0.95f;
      }
    EXPECT_TRUE(clear && opaque) << "composite " << i;
  }
  EXPECT_GT(partial, 100) << "anti-aliased and soft edges";
  // No held-out photo: nothing to build from.
  photos.pop_back();
  Composite c;
  EXPECT_FALSE(HeldOutComposite(photos, 0, 160, 120, c));
}

TEST(NNTrainComposite, TrimapBandReachesItsRadiusFromTheEdge) {
  // A hard vertical edge between columns 29 and 30, and a soft one of mixed pixels.
  for (bool soft : {false, true})
    for (int radius : {3, 8, 15}) {
      Plane alpha;
      alpha.Create(64, 8);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) alpha.at(x, y) = x < 30 ? 1.0f : soft && x < 33 ? 0.5f : 0.0f;
      Local<ImageMask8> inside, object;
      TrimapMasks(alpha, radius, inside, object);
      // The band runs from radius before the last opaque column to radius past the last mixed one.
      const int first = 29 - radius, last = (soft ? 32 : 29) + radius;
      for (int x = 0; x < 64; ++x) {
        const bool unknown = x >= first && x <= last;
        EXPECT_EQ(!unknown && x < 30 ? 255 : 0, *inside.Pixel(x, 4)) << x << " radius " << radius << " soft " << soft;
        EXPECT_EQ(unknown || x < 30 ? 255 : 0, *object.Pixel(x, 4)) << x << " radius " << radius << " soft " << soft;
      }
    }
}

TEST(NNTrainComposite, RoughSelectionAndBrushAlphaStayNearTheTrueEdge) {
  // A disc of radius 40: away from the edge both inputs agree with the binarised truth, except
  // where a stray blob or hole (at most 6 pixels across) falls.
  Plane alpha;
  alpha.Create(128, 128);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) alpha.at(x, y) = std::hypot(x - 64, y - 64) < 40 ? 1.0f : 0.0f;
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed), rng2(seed);
    Local<ImageMask8> rough;
    Local<ImageGray16> brush;
    RoughSelection(alpha, rng, rough);
    BrushAlpha(alpha, rng2, brush);
    int roughFar = 0, differ = 0;
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) {
        const double d = std::abs(std::hypot(x - 64, y - 64) - 40);
        const bool in = alpha.at(x, y) == 1;
        if (d > 11) roughFar += (*rough.Pixel(x, y) != 0) != in;
        if (d > 8) {
          EXPECT_EQ(in ? 65535 : 0, brush.Row(y)[x]) << x << "," << y << " seed " << seed;
        }
        differ += (*rough.Pixel(x, y) != 0) != in;
      }
    EXPECT_LE(roughFar, 4 * 113) << "seed " << seed;
    EXPECT_GT(differ, 0) << "the rough selection is not the truth";
  }
}

}  // namespace
