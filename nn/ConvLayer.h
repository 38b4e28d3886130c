// Valid convolution (code 2) and transposed convolution (code 4) layers.
#pragma once
#include <memory>
#include <vector>

#include "nn/Layer.h"

struct ConvRecordHeader;

struct ConvTap {
  int32_t x, y, channel;
};

// One filter: weight (y, x, c) is number (y * k + x) * channels + c, the order of an
// interleaved k-pixel window.
class CConvNode : public CNNode {
 public:
  CLayer* layer = nullptr;
  std::vector<ConvTap> taps;
  int32_t kernel = 0;
  int32_t channels = 0;
  int32_t tapStep = 0;
  std::vector<float> weights;
  int32_t tapsPerChannel = 0;
  float bias = 0;
  CNNImage weightStep;  // k x k x channels: the last step of every weight (momentum)

  int Init(int32_t k, int32_t ch, int32_t step, int32_t code);
  void Release() override { taps.clear(); }
};

class CConvLayer : public CLayer {
 public:
  static constexpr int32_t kMaxFilterWeights = 8000;

  std::vector<std::unique_ptr<CConvNode>> filters;
  NNMatrix packed;    // 1 x (F * k * k * ch): filter f at f * k * k * ch, in weight order
  NNMatrix flipped;   // ch turned filters of k * k * F weights: the transposed kernel
  NNMatrix biases;    // 1 x F
  int32_t kernel = 0;
  int32_t inChannels = 0;
  int32_t margin = 0;  // k - 1 once a gradient is prepared
  int32_t filterCount = 0;
  NNMatrix flatBuffer;  // the flattened output when a fully connected layer follows
  float targetSum = 0;
  float momentum = 0.9f;

  CConvLayer() { learningRate = 0.02f; }
  ~CConvLayer() override { CConvLayer::Release(); }

  // F filters of k x k x ch weights (at most 8000 each); the layer must hold none yet.
  int Create(int32_t f, int32_t k, int32_t ch, int32_t step, int32_t code);
  void CenterWeights();
  // Rebuilds the banks from the filters; run after every change of weights.
  virtual int PackWeights();
  // Error terms of an output layer from the target image |t| (at least F channels and the
  // output's size).
  virtual int SetTarget(const CNNImage& t);
  // out(a, b, f) = window of |in| at (x0 + a * step, y0 + b * step) . filter f of |bank|, with
  // out.channels filters of k * k * in.channels weights in the bank. 0 when the windows or the
  // bank do not fit, or a strip buffer cannot be allocated.
  int ConvolveColumns(const CNNImage& in, CNNImage& out, const NNMatrix& bank, int32_t x0,
                      int32_t y0, int32_t step);

  void Release() override;
  int Forward(const CNNImage& in) override;
  int BackwardFromNext(const CNNImage* target, CLayer* nextLayer) override;
  int SetOutputGradient(const CNNImage& g) override;
  int PropagateGradient(CNNImage& dst, int32_t m) override;
  int UpdateWeights(int accumulate) override;
  int Serialize(platform::File& file, int load) override;
  int CopyFrom(const CLayer& other) override;
  void AddMargin(int64_t& scale, int64_t& sum) const override { sum += scale * (kernel - 1); }
  int32_t OutputChannels(const CNNet&, int32_t) const override { return filterCount; }
  int32_t ProducedChannels(int32_t) const override { return filterCount; }
  int32_t ExpectedInputChannels() const override { return inChannels; }
  NNMatrix* FlatBuffer() override { return &flatBuffer; }

 protected:
  // The valid convolution of |in| with bias and activation into the output.
  int ConvForward(const CNNImage& in);
  // The padded, cleared gradient image of the output's size grown by k - 1 on every side.
  int PrepareGradient();
  // Fills the centre of the prepared gradient image with the error of the output that
  // |nextLayer| carries back.
  int GradientFromNext(CLayer* nextLayer);
  // Turns every centre value g into its filter's activation derivative times g.
  void ApplyActivationToGradient();
  // The activation's own result, from which its derivative is taken (a dense layer adds
  // skip connections to its output afterwards).
  virtual const CNNImage& ActivatedOutput() const { return output; }
  // Checks a record header against what the layer can hold, and the file for the filters
  // it announces; then reads the filters over freshly created ones and packs them.
  static int HeaderFits(platform::File& file, const ConvRecordHeader& h);
  int ReadFilters(platform::File& file);
  void WriteFilters(platform::File& file) const;
  // Input gradient of a source of w x h pixels, read from the padded gradient at
  // (x0 + a * step, y0 + b * step).
  int PropagateInto(CNNImage& dst, int32_t m, const CNNImage& convInput, int32_t w, int32_t h,
                    int32_t x0, int32_t y0, int32_t step);
  int CopyWeightsFrom(const CConvLayer& other);

 private:
  int Convolve(const CNNImage& in, CNNImage& out, const NNMatrix& bank, const NNMatrix* wide,
               int32_t x0, int32_t y0, int32_t step, bool activate);
  void UpdateWeightsWorker(int32_t c, const CNNImage& e, const CNNImage& x);

  NNMatrix m_packedWide;   // the banks rearranged for the wide kernels
  NNMatrix m_flippedWide;
  int32_t m_wideLanes = 0;
  CNNImage m_errorScratch;  // planar copies of the update
  CNNImage m_inputScratch;
};

class CDeconvLayer : public CConvLayer {
 public:
  int32_t stride = 1;
  int32_t inner = 0;  // what the layer takes from the margin, in its input's pixels
  int32_t lead = 0;
  int32_t trail = 0;
  CNNImage intermediate;                  // the input spread or padded
  const CNNImage* givenInput = nullptr;   // the input as given

  // Stride 1 with p pixels of zeros on every side.
  int CreatePadded(int32_t f, int32_t k, int32_t ch, int32_t p, int32_t code);
  // Input pixels spread s apart; k must be odd.
  int CreateStrided(int32_t f, int32_t k, int32_t ch, int32_t s, int32_t code);

  void Release() override;
  int Forward(const CNNImage& in) override;
  int PropagateGradient(CNNImage& dst, int32_t m) override;
  int Serialize(platform::File& file, int load) override;
  int CopyFrom(const CLayer& other) override;
  void AddMargin(int64_t& scale, int64_t& sum) const override { sum += scale * inner; }
};
