// qv-nntrain: builds, trains, checks and evaluates the photo models shipped in resources/NN.
// Training uses the engine's own backward pass (nn/); nothing here is linked into the program.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/ImageBuffer.h"
#include "nn/NNImage.h"
#include "nn/NNet.h"

namespace nntrain {

// The picture buffers free their memory only when told; a local one that owns its pixels.
template <class T>
class Local : public T {
 public:
  Local() = default;
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;
  ~Local() { this->Free(); }
};

// A float plane (linear light or 0..1 levels), row-major.
struct Plane {
  int32_t w = 0, h = 0;
  std::vector<float> v;
  void Create(int32_t width, int32_t height, float fill = 0) {
    w = width, h = height;
    v.assign((size_t)w * h, fill);
  }
  float& at(int32_t x, int32_t y) { return v[(size_t)y * w + x]; }
  float at(int32_t x, int32_t y) const { return v[(size_t)y * w + x]; }
  // Edge-clamped read.
  float clamped(int32_t x, int32_t y) const;
};

// One photograph of the list: the clean picture (decoded, halved by area averaging in linear
// light), 16-bit linear BGRA.
struct Photo {
  std::string package, path;
  bool heldOut = false;
  bool wallpaper = false;  // an abstract wallpaper: a composite background only
  ImageBGRA16 clean;
};

// Reads the list (package, path, split: "train" or "held"); paths that do not start with '/'
// are taken relative to the list's folder. Loads the pictures of |split| ("train", "held" or
// "" for all). A missing or undecodable file is an error: false with |error| set.
bool LoadPhotos(const std::string& listPath, const std::string& split, std::vector<Photo>& out, std::string& error);
// Decodes a picture file and halves it by area averaging in linear light.
bool LoadClean(const std::string& path, ImageBGRA16& clean, std::string& error);

// Gaussian blur of a plane (separable, edges clamped), the kernel cut at ceil(2 sigma).
void GaussPlane(const Plane& in, Plane& out, double sigma);
// Luma (6 G + 3 R + B) / 10 of a 16-bit picture, in linear 0..65535 floats.
void LinearLuma(const ImageBGRA16& image, Plane& out);
// 8-bit encoded levels of a linear plane, through SrgbEncodeTable (the table the program uses).
uint8_t Encode(float linear);

// The sketch teacher on a 0..255 plane of lifted grey: the colour dodge of the grey by its
// blurred negative (sigma 4), darkened where a difference of Gaussians (1.0 / 1.6) marks the
// dark side of an edge. Result in 0..1. Its support is 8 pixels.
void SketchTeacher(const ImageMask8& lifted, Plane& out);
inline constexpr int32_t kTeacherSupport = 8;
// The tone shoulder of the over-exposure model: linear values (0..1 = 0..65535) above 0.8
// compress smoothly toward 1; applied to the largest channel, the others scaled with it so
// that the hue stays.
void Shoulder(float& b, float& g, float& r);

// A training sample: the network's input tile and the target of its output.
struct Sample {
  CNNImage input, target;
  // Per element weights of the loss; empty when all count once.
  std::vector<float> weight;
  // Squared error scaled by |scale| (the restoration models: each sample weighs by how far its
  // input is from the target, so light degradations count as much as heavy ones); otherwise
  // the Charbonnier loss.
  bool squared = false;
  float scale = 1;
  // Per element weights of an added squared-error term; empty when there is none.
  std::vector<float> squaredWeight;
};

struct ModelSpec {
  std::string name;
  uint32_t seed = 0;
  int32_t steps = 0;        // fixed training length
  int32_t outTile = 0;      // output side of a training tile (source pixels for enlargenorm)
  float rate = 0;           // base learning rate
  // Step schedule: the rate is divided by 10 after each of these fractions of the steps.
  std::vector<double> drops;
  // MACs per output pixel (enlargenorm: per source pixel) allowed.
  int64_t macCap = 40000;
  // The first share of the steps learns with the squared error, the rest with the loss the
  // sample asks for.
  double squaredShare = 0;
};

const std::vector<ModelSpec>& Specs();
const ModelSpec* FindSpec(const std::string& name);

// The model's architecture with He-scaled Gaussian weights from |seed|.
bool BuildModel(const ModelSpec& spec, CNNet& net);
// Fills |s| for training step |step| (each sample seeded by its step).
bool MakeSample(const ModelSpec& spec, const CNNet& net, const std::vector<Photo>& photos, int64_t step, Sample& s);
// Multiply-adds per output pixel of one pass (per source pixel for nine-channel outputs).
int64_t MacsPerPixel(const CNNet& net);

struct TrainOptions {
  std::string photoList;   // photos.tsv
  std::string wallpaperList;  // wallpapers.tsv (the matte models' backgrounds)
  std::string ckptDir;     // where checkpoints go
  std::string outPath;     // the finished .nnm
  bool resume = false;
  int32_t steps = -1;      // overrides the model table's step count when >= 0
  int32_t stopAt = -1;     // ends the run after this step (a checkpoint is written), when >= 0
  int32_t threads = 16;
  int32_t checkpointEvery = 1000;
  float rate = 0;          // overrides the model table's base rate when above 0
};
int Train(const ModelSpec& spec, const TrainOptions& options);

// check: every model in |folder| loads, meets its contract and cap. Prints one line per model.
int Check(const std::string& folder, const std::string& only = "");

struct EvalOptions {
  std::string modelFolder;  // program folder holding NN/
  std::string photoList;    // held-out photos, or
  std::string cropFolder;   // the small crops of tests/data/nn (CI)
  std::string pngFolder;    // before/after pictures, when set
  bool ciMargins = false;   // half the required margins (the small crops)
  int32_t composites = 200;       // matte models: held-out composites of 800 x 600
  int32_t largeComposites = 30;   // and of 2400 x 1600
};
// Runs the model through its algorithm class; prints the table lines and returns 0 when every
// requirement holds.
int Evaluate(const std::string& model, const EvalOptions& options);

// Checkpoint of a model in training: the step (which is also the data position: samples are
// seeded by it), the network and the optimizer's memory (first and second moments).
bool SaveCheckpoint(const std::string& path, CNNet& net, int64_t step, const std::vector<std::vector<float>>& state);
bool LoadCheckpoint(const std::string& path, CNNet& net, int64_t& step, std::vector<std::vector<float>>& state);
// Writes the network as a model file.
bool SaveModel(const std::string& path, CNNet& net);

// The matte models: coarsemat, maskup, matting, mask2x, mask3x, edgeopt.
bool IsMatteModel(const std::string& name);

// A composite with its exact alpha: a foreground of shapes, strands and veils over a
// background, blended in linear light.
struct Composite {
  Local<ImageBGRA16> image;  // linear 16-bit, alpha channel 65535
  Plane alpha;               // the true alpha, 0..1
};
// |fg| and |bg| sources: training photos (and wallpapers, backgrounds only) or held-out photos.
bool MakeComposite(const std::vector<const Photo*>& sources, std::mt19937& rng, int32_t w, int32_t h, Composite& c);
// The held-out composite |index| (its own seed) of w x h from the held-out photos.
bool HeldOutComposite(const std::vector<Photo>& held, int32_t index, int32_t w, int32_t h, Composite& c);
// 8-bit alpha: the true alpha rounded.
void AlphaLevels(const Plane& alpha, ImageMask8& out);
// Inside and object masks of a trimap whose unknown band reaches |radius| pixels on each side
// of every edge or mixed pixel of |alpha|.
void TrimapMasks(const Plane& alpha, int32_t radius, ImageMask8& inside, ImageMask8& object);

// The matte models' inputs built from a composite (training, evaluation and tests share them).
void RoughSelection(const Plane& alpha, std::mt19937& rng, ImageMask8& rough);
void BrushAlpha(const Plane& alpha, std::mt19937& rng, ImageGray16& out);
void EdgeRegion(const Plane& alpha, int32_t radius, ImageMask8& region);
Plane AlphaPlane(const ImageGray16& alpha);
bool MakeMatteSample(const ModelSpec& spec, const CNNet& net, const std::vector<Photo>& photos, std::mt19937& rng,
                     Sample& s);

// Every convolution layer of a network, nested blocks included, in order.
void CollectConv(CNNet& net, std::vector<class CConvLayer*>& out);

}  // namespace nntrain
