// qv-nntrain: train <model> [--resume], eval <model|all>, check.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/nntrain/Trainer.h"

namespace {

// Prints to stderr and returns 1, so callers can write return Usage() or std::exit(Usage()). A bad
// command line thus ends with status 1, while a failed export ends with 2.
int Usage() {
  std::fprintf(stderr,
               "usage: qv-nntrain train <model> [--resume] [--steps N] [--stop-at N] [--threads N] [--rate R]\n"
               "                  [--photos photos.tsv] [--ckpt DIR] [--out FILE]\n"
               "       qv-nntrain eval <model|all> [--models PROGRAMFOLDER] [--photos photos.tsv | --crops DIR]\n"
               "                  [--png DIR] [--composites N] [--large N]\n"
               "       qv-nntrain check [--models PROGRAMFOLDER] [model]\n"
               "       qv-nntrain export <model> --out FILE [--ckpt DIR]\n"
               "models: jpeg focus enlargenorm fixoverex sketch coarsemat maskup matting mask2x mask3x edgeopt\n");
  return 1;
}

}  // namespace

// Options are parsed into locals before the command is looked at, so each one is accepted with
// every command and ignored where it has no use.
int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  std::string model, photos = QV_NNTRAIN_DIR "/photos.tsv", ckpt = "/work/nntrain-ckpt", out, models = QV_RESOURCES_DIR,
                     crops, png;
  int composites = 200, large = 30;
  nntrain::TrainOptions t;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the option's argument by advancing the loop's own index, so the loop never sees that
    // word as an option or model name. The next word is taken whatever it looks like: "--out
    // --png" sets out to "--png".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(Usage());
      return argv[++i];
    };
    // Order matters: the "--" prefix test catches unknown options only after the known ones, and
    // before a bare word can become the model name. A second bare word is an error. atoi gives 0
    // for text without a number, so "--threads x" is raised to 1.
    if (a == "--resume") t.resume = true;
    else if (a == "--steps") t.steps = std::atoi(value().c_str());
    else if (a == "--stop-at") t.stopAt = std::atoi(value().c_str());
    else if (a == "--threads") t.threads = std::max(1, std::atoi(value().c_str()));
    else if (a == "--checkpoint-every") t.checkpointEvery = std::max(1, std::atoi(value().c_str()));
    else if (a == "--rate") t.rate = (float)std::atof(value().c_str());
    else if (a == "--photos") photos = value();
    else if (a == "--ckpt") ckpt = value();
    else if (a == "--out") out = value();
    else if (a == "--models") models = value();
    else if (a == "--crops") crops = value();
    else if (a == "--png") png = value();
    else if (a == "--composites") composites = std::max(0, std::atoi(value().c_str()));
    else if (a == "--large") large = std::max(0, std::atoi(value().c_str()));
    else if (a.rfind("--", 0) == 0) return Usage();
    else if (model.empty()) model = a;
    else return Usage();
  }
  if (cmd == "train") {
    const nntrain::ModelSpec* spec = nntrain::FindSpec(model);
    if (!spec) return Usage();
    t.photoList = photos;
    t.wallpaperList = QV_NNTRAIN_DIR "/wallpapers.tsv";
    t.ckptDir = ckpt;
    // Without --out, training "jpeg" targets NN/jpeg.nnm under the models folder, the same file
    // eval looks for.
    t.outPath = out.empty() ? models + "/NN/" + model + ".nnm" : out;
    return nntrain::Train(*spec, t);
  }
  if (cmd == "export") {
    // The network of a checkpoint as a model file: a run can be evaluated before it ends.
    if (model.empty() || out.empty()) return Usage();
    CNNet net;
    int64_t step = 0;
    std::vector<std::vector<float>> state;
    // A failed load short-circuits the save, so no model file is written from an unfilled network.
    // The optimizer state is loaded but not exported.
    if (!nntrain::LoadCheckpoint(ckpt + "/" + model + ".ckpt", net, step, state) || !nntrain::SaveModel(out, net)) {
      std::fprintf(stderr, "qv-nntrain: cannot export %s\n", model.c_str());
      return 2;
    }
    std::printf("%s: step %lld written to %s\n", model.c_str(), (long long)step, out.c_str());
    return 0;
  }
  // An empty model name is allowed here and matches Check's default for its filter.
  if (cmd == "check") return nntrain::Check(models + "/NN", model);
  if (cmd == "eval") {
    if (model.empty()) return Usage();
    nntrain::EvalOptions e;
    e.modelFolder = models;
    e.cropFolder = crops;
    // photos has a default, so it must be cleared for --crops to be the only source.
    e.photoList = crops.empty() ? photos : "";
    e.ciMargins = !crops.empty();
    e.pngFolder = png;
    e.composites = composites;
    e.largeComposites = large;
    // Keeps the highest status, so one failing model doesn't stop the rest: 0, 1, 0 returns 1.
    int worst = 0;
    bool known = false;
    for (const char* m : {"jpeg", "focus", "enlargenorm", "fixoverex", "sketch", "coarsemat", "maskup", "matting",
                          "mask2x", "mask3x", "edgeopt"}) {
      if (model != "all" && model != m) continue;
      known = true;
      // "all" covers the models shipped; a model named on its own must be there.
      const std::string file = models + "/NN/" + m + ".nnm";
      // Skipping leaves worst untouched, so "all" on a folder without models returns 0.
      if (model == "all" && !std::filesystem::exists(file)) {
        std::printf("%s: not shipped\n", m);
        continue;
      }
      worst = std::max(worst, nntrain::Evaluate(m, e));
    }
    return known ? worst : Usage();
  }
  return Usage();
}
