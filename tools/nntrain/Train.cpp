// The training loop, its checkpoints and the model files it writes.
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <cmath>
#include <cstdio>

#include "nn/ConvLayer.h"
#include "nn/ModelFile.h"
#include "platform/File.h"
#include "platform/Parallel.h"
#include "platform/Text.h"
#include "tools/nntrain/Trainer.h"

namespace nntrain {

namespace {

constexpr uint32_t kCheckpointMagic = 0x4B435651;  // "QVCK"
constexpr float kEpsilon = 1.0f / 255;

bool WriteAtomically(const std::string& path, const std::function<void(platform::File&)>& body) {
  const std::string part = path + ".part";
  try {
    platform::File f;
    if (!f.Open(platform::FromUtf8(part), platform::File::ModeCreateTruncate)) return false;
    body(f);
  } catch (const platform::FileError&) {
    return false;
  }
  return std::rename(part.c_str(), path.c_str()) == 0;
}

}  // namespace

bool SaveModel(const std::string& path, CNNet& net) {
  bool ok = true;
  return WriteAtomically(path, [&](platform::File& f) { ok = net.Serialize(f, 0) == 1; }) && ok;
}

bool SaveCheckpoint(const std::string& path, CNNet& net, int64_t step, const std::vector<std::vector<float>>& state) {
  bool ok = true;
  return WriteAtomically(path,
                         [&](platform::File& f) {
                           nnfile::WriteI32(f, (int32_t)kCheckpointMagic);
                           nnfile::WriteI32(f, (int32_t)step);
                           ok = net.Serialize(f, 0) == 1;
                           nnfile::WriteI32(f, (int32_t)state.size());
                           for (const std::vector<float>& v : state) {
                             nnfile::WriteI32(f, (int32_t)v.size());
                             nnfile::WriteFloats(f, v.data(), (int64_t)v.size());
                           }
                         }) &&
         ok;
}

bool LoadCheckpoint(const std::string& path, CNNet& net, int64_t& step, std::vector<std::vector<float>>& state) {
  try {
    platform::File f;
    if (!f.Open(platform::FromUtf8(path), platform::File::ModeRead)) return false;
    if ((uint32_t)nnfile::ReadI32(f) != kCheckpointMagic) return false;
    step = nnfile::ReadI32(f);
    net.Clear();
    if (!net.Serialize(f, 1)) return false;
    const int32_t n = nnfile::ReadI32(f);
    if (n < 0 || n > 4096) return false;
    state.assign((size_t)n, {});
    for (std::vector<float>& v : state) {
      const int32_t size = nnfile::ReadI32(f);
      if (size < 0 || !nnfile::Remains(f, (int64_t)size * 4)) return false;
      v.resize((size_t)size);
      if (!nnfile::ReadFloats(f, v.data(), size)) return false;
    }
    return true;
  } catch (const platform::FileError&) {
    return false;
  }
}

namespace {

// The step of every weight: the engine's own update computes the gradient (a plain step of
// rate 1 without momentum leaves it in each filter's step memory); the trainer then takes an
// Adam step from it (momentum 0.9 on the gradient, scaled per weight by its running RMS).
// Plain momentum steps stalled on these residual stacks: a rate large enough to move the
// inner layers made the outer ones diverge.
struct Optimizer {
  static constexpr double kBeta1 = 0.9, kBeta2 = 0.999, kEps = 1e-8;
  std::vector<std::vector<float>> m, v;  // per convolution: weights then biases

  void Init(const std::vector<CConvLayer*>& convs) {
    m.clear(), v.clear();
    for (CConvLayer* c : convs) {
      const size_t n = c->filters.size() * ((size_t)c->kernel * c->kernel * c->inChannels + 1);
      m.emplace_back(n, 0.0f), v.emplace_back(n, 0.0f);
    }
  }
};

bool Step(Optimizer& opt, std::vector<CConvLayer*>& convs, const std::vector<double>& rates, int64_t t, CNNet& net) {
  std::vector<std::vector<float>> keep(convs.size());
  for (size_t l = 0; l < convs.size(); ++l) {
    CConvLayer* c = convs[l];
    for (auto& f : c->filters) {
      keep[l].insert(keep[l].end(), f->weights.begin(), f->weights.end());
      keep[l].push_back(f->bias);
    }
    c->learningRate = 1, c->momentum = 0;
  }
  for (int32_t i = net.LayerCount() - 1; i >= 0; --i)
    if (!net.Layer(i)->UpdateWeights(0)) return false;
  const double c1 = 1 - std::pow(Optimizer::kBeta1, (double)t), c2 = 1 - std::pow(Optimizer::kBeta2, (double)t);
  for (size_t l = 0; l < convs.size(); ++l) {
    CConvLayer* c = convs[l];
    size_t k = 0;
    for (auto& f : c->filters) {
      const size_t n = f->weights.size();
      for (size_t j = 0; j <= n; ++j, ++k) {
        const float old = keep[l][k];
        const double g = j < n ? f->weightStep.data[j] : (double)f->bias - old;
        float& m = opt.m[l][k];
        float& v = opt.v[l][k];
        m = (float)(Optimizer::kBeta1 * m + (1 - Optimizer::kBeta1) * g);
        v = (float)(Optimizer::kBeta2 * v + (1 - Optimizer::kBeta2) * g * g);
        const float next = (float)(old + rates[l] * (m / c1) / (std::sqrt(v / c2) + Optimizer::kEps));
        if (j < n) f->weights[j] = next, f->weightStep.data[j] = 0;
        else f->bias = next;
      }
    }
    if (!c->PackWeights()) return false;
  }
  return true;
}

// The rate of every convolution at |step|: the base over the step schedule, scaled by the
// layer's fan-in so that wide layers move as much, relatively, as narrow ones.
void Rates(double base, const ModelSpec& spec, int64_t steps, int64_t step, size_t layers, std::vector<double>& out) {
  double rate = base;
  for (double d : spec.drops)
    if (step >= (int64_t)(d * steps)) rate *= 0.1;
  out.assign(layers, rate);
  // A first layer that starts as a fixed interpolation moves slower.
  if (spec.name == "enlargenorm" && layers) out[0] = rate * 0.1;
}

}  // namespace

int Train(const ModelSpec& spec, const TrainOptions& o) {
  platform::ParallelLimit limit(o.threads);
  const int64_t steps = o.steps >= 0 ? o.steps : spec.steps;
  std::vector<Photo> photos;
  std::string error;
  if (!LoadPhotos(o.photoList, "train", photos, error)) {
    std::fprintf(stderr, "qv-nntrain: %s\n", error.c_str());
    return 2;
  }
  // The matte models' backgrounds include abstract wallpapers.
  if (IsMatteModel(spec.name) && !o.wallpaperList.empty()) {
    std::vector<Photo> walls;
    if (!LoadPhotos(o.wallpaperList, "train", walls, error)) {
      std::fprintf(stderr, "qv-nntrain: %s\n", error.c_str());
      return 2;
    }
    for (Photo& p : walls) p.wallpaper = true, photos.push_back(std::move(p));
  }
  mkdir(o.ckptDir.c_str(), 0755);
  const std::string ckpt = o.ckptDir + "/" + spec.name + ".ckpt";
  CNNet net;
  int64_t step = 0;
  std::vector<std::vector<float>> state;
  if (o.resume && LoadCheckpoint(ckpt, net, step, state)) {
    std::printf("%s: resumed at step %lld\n", spec.name.c_str(), (long long)step);
  } else if (o.resume) {
    std::fprintf(stderr, "qv-nntrain: no checkpoint %s\n", ckpt.c_str());
    return 2;
  } else if (!BuildModel(spec, net)) {
    std::fprintf(stderr, "qv-nntrain: cannot build %s\n", spec.name.c_str());
    return 2;
  }
  std::vector<CConvLayer*> convs;
  CollectConv(net, convs);
  Optimizer opt;
  opt.Init(convs);
  if (o.resume) {
    if (state.size() != 2 * convs.size()) {
      std::fprintf(stderr, "qv-nntrain: checkpoint %s does not fit %s\n", ckpt.c_str(), spec.name.c_str());
      return 2;
    }
    for (size_t l = 0; l < convs.size(); ++l) {
      if (state[l].size() != opt.m[l].size() || state[convs.size() + l].size() != opt.v[l].size()) return 2;
      opt.m[l] = state[l], opt.v[l] = state[convs.size() + l];
    }
  }
  auto moments = [&] {
    std::vector<std::vector<float>> all(opt.m);
    all.insert(all.end(), opt.v.begin(), opt.v.end());
    return all;
  };
  std::vector<double> rates;
  const auto t0 = std::chrono::steady_clock::now();
  Sample s;
  CNNImage g, d;
  double errSum = 0, sigSum = 0;
  for (; step < steps; ++step) {
    if (o.stopAt >= 0 && step >= o.stopAt) break;
    Rates(o.rate > 0 ? o.rate : spec.rate, spec, steps, step, convs.size(), rates);
    if (!MakeSample(spec, net, photos, step, s) || !net.Forward(s.input)) {
      std::fprintf(stderr, "qv-nntrain: step %lld failed\n", (long long)step);
      return 3;
    }
    const CNNImage* out = net.GetOutput();
    if (!out || out->width != s.target.width || out->height != s.target.height || out->channels != s.target.channels ||
        !g.CopyFrom(*out)) {
      std::fprintf(stderr, "qv-nntrain: output of %s does not match its target\n", spec.name.c_str());
      return 3;
    }
    const int64_t n = (int64_t)g.planeSize * g.channels;
    // A loss with an L1 slope holds a matte refiner at the identity while its input is mostly
    // right already: the squared error lets the few wrong pixels move it first.
    const bool squared = s.squared || step < (int64_t)(spec.squaredShare * (double)steps);
    for (int64_t i = 0; i < n; ++i) {
      const float w = s.weight.empty() ? 1.0f : s.weight[(size_t)i];
      const float e = s.target.data[i] - out->data[i];
      errSum += (double)w * e * e, sigSum += w;
      // Charbonnier loss: its gradient keeps a useful size for errors of a level or two,
      // where the squared error's would vanish and plain steps would stall.
      g.data[i] = squared ? w * s.scale * e : w * e / std::sqrt(e * e + kEpsilon * kEpsilon);
      if (!s.squaredWeight.empty()) g.data[i] += s.squaredWeight[(size_t)i] * e;
    }
    if (!net.Backward(g, d)) return 3;
    if (!Step(opt, convs, rates, step + 1, net)) return 3;
    const int64_t done = step + 1;
    if (done % 200 == 0) {
      const double mse = errSum / std::max(1.0, sigSum);
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("%s step %lld  train PSNR %.2f dB  %.1f s\n", spec.name.c_str(), (long long)done,
                  10 * std::log10(1 / std::max(mse, 1e-12)), secs);
      std::fflush(stdout);
      errSum = sigSum = 0;
    }
    if (done % o.checkpointEvery == 0 && !SaveCheckpoint(ckpt, net, done, moments())) {
      std::fprintf(stderr, "qv-nntrain: cannot write %s\n", ckpt.c_str());
      return 4;
    }
  }
  if (!SaveCheckpoint(ckpt, net, step, moments())) return 4;
  if (step < steps) {
    std::printf("%s: stopped at step %lld\n", spec.name.c_str(), (long long)step);
    return 0;
  }
  if (!SaveModel(o.outPath, net)) {
    std::fprintf(stderr, "qv-nntrain: cannot write %s\n", o.outPath.c_str());
    return 4;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s: %lld steps, %.0f s, written to %s\n", spec.name.c_str(), (long long)steps, secs, o.outPath.c_str());
  return 0;
}

}  // namespace nntrain
