/*
 * Checks the network model format from both sides: records built by hand with ModelBytes are
 * loaded and the resulting layers inspected, and networks built in code are stored, loaded and
 * stored again. Bytes reach the loader through a MemoryFile, or through a TempFolder where a real
 * folder matters. BuildEveryLayer supplies the network for the round trip, and its stored form is
 * also the base for the truncated and altered files and for the fuzz seeds. A load that fails
 * while reading must leave no layers behind.
 */
#include "nn/ModelFile.h"

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ModelBytes.h"
#include "NNTestUtil.h"
#include "nn/FlatLayer.h"
#include "nn/HubLayer.h"
#include "nn/LineConv.h"
#include "nn/AbsLayer.h"
#include "nn/BNLayer.h"
#include "nn/LocalMaxLayer.h"
#include "nn/PoolLayer.h"
#include "nn/ShuffleLayer.h"
#include "nn/UpsamplingLayer.h"
#include "nn/ResnetLayer.h"
#include "platform/Folders.h"

namespace {
// Loads |bytes| into a fresh network through a file.
int LoadBytes(CNNet& net, const std::vector<uint8_t>& bytes) {
  // The path dies with |mem| on return, so Load must have read everything by then.
  MemoryFile mem;
  return net.Load(mem.Set(bytes.data(), bytes.size()));
}

CLineConv* AppendLine(CNNet& net, int dir, int f, int l, int k, uint32_t seed) {
  auto* line = Append<CLineConv>(net, NN_LAYER_LINECONV);
  line->Init((uint8_t)dir, f, l, k, NN_ACT_LEAKYRELU);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  for (auto& node : line->filters) {
    for (float& w : node->weights) w = d(rng);
    node->bias = d(rng);
    node->act.param = 0.1f;
  }
  // The packed weights are a separate copy, so they are rebuilt after the filters have been filled
  // by hand.
  line->PackWeights();
  return line;
}

// A network holding every image layer type (codes 2 to 13) that maps c channels of a
// 40 x 40 input to a 44 x 44 x 3 output: conv, normalisation, abs, residual block, max
// pooling, horizontal and vertical line convolutions, local maximum, branch layer,
// transposed convolution, upsampling, a run of two dense layers, a 1 x 1 convolution and a
// shuffle. |c| filters per convolution keep it small or make it wide.
void BuildEveryLayer(CNNet& net, int c = 8) {
  // Width for a 40-pixel input: the convolution gives 38, the residual block 34, the pool 17; the
  // horizontal line, the local maximum and the branch layer take 2 each, leaving 11; the
  // upsampling doubles that to 22 and the shuffle to 44. Changing a kernel or a window changes
  // these sums, and the sizes the tests expect with them.
  AppendConv(net, c, 3, 3, NN_ACT_PRELU, 1);
  auto* bn = Append<CBNLayer>(net, NN_LAYER_BN);
  bn->SetChannels(c);
  for (int i = 0; i < c; ++i) bn->table[i] = {1.0f + 0.1f * (float)i, 0.05f * (float)i};
  Append<CAbsLayer>(net, NN_LAYER_ABS);
  auto* block = Append<CResnetLayer>(net, NN_LAYER_RESNET);
  for (int i = 0; i < c; ++i) block->channelActs.push_back({NN_ACT_PRELU, 0.1f + 0.01f * (float)i});
  AppendConv(block->nested, c, 3, c, NN_ACT_LEAKYRELU, 2);
  AppendConv(block->nested, c, 3, c, NN_ACT_LINEAR, 3);
  // Half the margin of the two nested 3 x 3 convolutions, 4 / 2. The loader works this out itself;
  // a block built in code has to be given it.
  block->crop = 2;
  Append<CPoolLayer>(net, NN_LAYER_POOL);
  AppendLine(net, 1, c, 3, c, 4);
  AppendLine(net, 0, c, 3, c, 5);
  Append<CLocalMaxLayer>(net, NN_LAYER_LOCALMAX)->window = 3;
  auto* hub = Append<CHubLayer>(net, NN_LAYER_HUB);
  // The first branch stays as constructed and passes its c input channels through; the second adds
  // c / 2 more. The transposed convolution after the layer therefore reads c + c / 2 channels, 12
  // for c = 8.
  hub->branches.push_back(std::make_unique<HubBranch>());
  hub->branches.push_back(std::make_unique<HubBranch>());
  AppendConv(hub->branches[1]->net, c / 2, 3, c, NN_ACT_RELU, 6);
  hub->inChannels = c;
  // Called once the branches and the input channel count are in place, since crops, offsets and
  // the channel total follow from them.
  hub->PrepareBranches();
  auto* deconv = Append<CDeconvLayer>(net, NN_LAYER_DECONV);
  deconv->CreatePadded(c, 3, c + c / 2, 1, NN_ACT_LEAKYRELU);
  RandomizeWeights(*deconv, 7);
  Append<CUpsamplingLayer>(net, NN_LAYER_UPSAMPLING);
  for (uint32_t seed : {8u, 9u}) {
    auto* dense = Append<CDensConvLayer>(net, NN_LAYER_DENSCONV);
    dense->CreatePadded(c, 3, c, 1, NN_ACT_LOGISTIC);
    RandomizeWeights(*dense, seed);
  }
  // 12 channels whatever |c| is, because the shuffle by 2 turns 2 * 2 * 3 channels into 3 at twice
  // the size.
  AppendConv(net, 12, 1, c, NN_ACT_LINEAR, 10);
  Append<CShuffleLayer>(net, NN_LAYER_SHUFFLE)->factor = 2;
  // Both dense layers must already be in the network for the run to be linked.
  net.LinkDenseBlocks();
}

std::vector<uint8_t> Every(int c = 8) {
  CNNet net;
  BuildEveryLayer(net, c);
  return Stored(net);
}

struct Fixture {
  const char* what;
  ModelBytes bytes;
};
}  // namespace

TEST(ModelFile, BadFilesFailAndLeaveTheNetworkEmpty) {
  ModelBytes conv3;
  conv3.Conv(3, 2, 2);
  // A residual record: channel count, activation code and one parameter per channel, then the
  // nested network with its own layer count and codes. |n| is written as given, so it can disagree
  // with the nested network.
  auto resnet = [](int n, const ModelBytes& nested) {
    ModelBytes b;
    b.Codes({NN_LAYER_RESNET}).U16(n).I32(NN_ACT_LINEAR);
    for (int i = 0; i < n; ++i) b.F32(0.1f);
    return b.Add(nested);
  };
  // Codes in these records: 1 fully connected, 2 convolution, 3 pool, 4 transposed convolution, 5
  // upsampling, 6 local maximum, 7 abs, 8 shuffle, 9 normalisation, 10 residual, 11 line, 12
  // branches, 13 dense. Where a count or limit is tested, the data is supplied in full where
  // possible: Conv(1, 1, 1025) really holds 1025 filters, so the count has to be what fails, not a
  // short read.
  std::vector<Fixture> bad = {
      {"empty file", ModelBytes()},
      {"layer count 0", ModelBytes().U8(0)},
      {"codes 3 and 14", ModelBytes().Codes({3, 14}).U8(0x21)},
      {"code 0", ModelBytes().Codes({0})},
      {"fewer codes than layers", ModelBytes().U8(3).U8(7).U8(7)},
      {"k 3 with 1000 channels", ModelBytes().Codes({2}).Conv(3, 1000, 1)},
      {"tap step 0", ModelBytes().Codes({2}).Conv(3, 2, 2, NN_ACT_LINEAR, 0)},
      {"tap step 2", ModelBytes().Codes({2}).Conv(3, 2, 2, NN_ACT_LINEAR, 2)},
      {"no filters", ModelBytes().Codes({2}).Conv(3, 2, 0)},
      {"1025 filters", ModelBytes().Codes({2}).Conv(1, 1, 1025)},
      {"even kernel with stride 2", ModelBytes().Codes({4}).Deconv(2, 4, 1, 0, 1)},
      {"pool mode 3", ModelBytes().Codes({3}).U8(0x03)},
      {"pool size 4", ModelBytes().Codes({3}).U8(0x41)},
      {"upsampling after pool size 3", ModelBytes().Codes({3, 2, 5}).U8(0x31).Conv(1, 2, 2)},
      {"upsampling without pool", ModelBytes().Codes({2, 5}).Conv(1, 2, 2)},
      {"local max window 0", ModelBytes().Codes({6}).U8(0)},
      {"local max window 9", ModelBytes().Codes({6}).U8(9)},
      {"normalisation of 0 channels", ModelBytes().Codes({9}).I32(0)},
      {"normalisation of -1 channels", ModelBytes().Codes({9}).I32(-1)},
      {"normalisation count beyond the file", ModelBytes().Codes({9}).I32(1000).F32(1).F32(0)},
      {"normalisation channel mismatch", ModelBytes().Codes({2, 9}).Conv(3, 2, 2).I32(3).F32(1).F32(0).F32(1).F32(0).F32(1).F32(0)},
      {"convolution channel mismatch", ModelBytes().Codes({2, 2}).Conv(3, 2, 2).Conv(3, 3, 2)},
      {"residual channel mismatch", resnet(3, ModelBytes().Codes({2, 2}).Conv(3, 3, 3).Conv(3, 3, 2))},
      {"residual nested takes other channels", resnet(2, ModelBytes().Codes({2}).Conv(3, 3, 2))},
      {"residual nested without image", resnet(2, ModelBytes().Codes({2, 3}).Conv(3, 2, 2).U8(0x21))},
      {"residual nested empty", resnet(2, ModelBytes().U8(0))},
      {"residual nested halves the resolution", resnet(2, ModelBytes().Codes({2, 3, 2}).Conv(3, 2, 2).U8(0x21).Conv(1, 2, 2))},
      {"residual of 0 channels", resnet(0, ModelBytes().Codes({2}).Add(conv3))},
      {"hub of 0 branches", ModelBytes().Codes({12}).U16(0)},
      {"hub of 1025 branches", ModelBytes().Codes({12}).U16(1025)},
      {"hub branch kind 2", ModelBytes().Codes({12}).U16(1).U8(2)},
      {"hub of identities only", ModelBytes().Codes({12}).U16(2).U8(0).U8(0)},
      {"hub whose first network starts with a pool", ModelBytes().Codes({12}).U16(1).U8(1).Codes({3, 2}).U8(0x21).Add(conv3)},
      {"hub of 1200 channels", ModelBytes().Codes({12}).U16(2).U8(1).Codes({2}).Conv(1, 1, 600).U8(1).Codes({2}).Conv(1, 1, 600)},
      {"hub branch halves the resolution", ModelBytes().Codes({12}).U16(1).U8(1).Codes({2, 3, 2}).Conv(3, 2, 2).U8(0x21).Conv(1, 2, 2)},
      {"hub nested network fails", ModelBytes().Codes({12}).U16(1).U8(1).Codes({2}).Conv(3, 1000, 1)},
      {"dense run with other channels", ModelBytes().Codes({13, 13}).Deconv(1, 3, 2, 1, 2).Deconv(1, 3, 2, 1, 3)},
      {"line of 0 filters", ModelBytes().Codes({11}).Line(1, 3, 2, 0, 2)},
      {"line of length 0", ModelBytes().Codes({11}).Line(1, 0, 2, 1, 2)},
      {"fully connected after a pool", ModelBytes().Codes({3, 1}).U8(0x21)},
  };
  {
    ModelBytes nan;
    // Written field by field because Conv fills in finite weights: one 1 x 1 filter of one
    // channel, 4 weight bytes, then weight, bias and parameter.
    nan.Codes({2}).U8(1).U8(1).U16(1).U16(1).U16(0).I32(4).I32(4).F32(NAN).F32(0).F32(0);
    bad.push_back({"weight not a number", nan});
    ModelBytes inf;
    inf.Codes({9}).I32(1).F32(INFINITY).F32(0);
    bad.push_back({"infinite scale", inf});
    ModelBytes cut;
    cut.Codes({2}).Conv(3, 2, 2);
    // The last four bytes are the second filter's activation parameter, so the loader gets through
    // all the weights and misses a single byte at the very end.
    cut.bytes.resize(cut.bytes.size() - 1);
    bad.push_back({"last weight cut short", cut});
  }
  for (const Fixture& f : bad) {
    CNNet net;
    EXPECT_EQ(0, LoadBytes(net, f.bytes.bytes)) << f.what;
    // Layers read before the fault must be gone too: in the channel mismatch cases the first
    // convolution is valid on its own.
    EXPECT_EQ(0, net.LayerCount()) << f.what;
  }

  // A file that cannot be opened leaves the network as it was.
  CNNet kept;
  AppendConv(kept, 2, 3, 1, NN_ACT_LINEAR, 1);
  EXPECT_EQ(0, kept.Load(u"/nonexistent/model.nnm"));
  EXPECT_EQ(1, kept.LayerCount());
}

TEST(ModelFile, RecordsAreReadAsStored) {
  // The low hex digit of the byte is the mode, the high one the size. A mode of 0 or a size of 0
  // is not the same thing: 0x01 and 0x02 have size digit 0 and load as size 2.
  struct Pool {
    int byte, mode, size;
  } pools[] = {{0x21, 1, 2}, {0x31, 1, 3}, {0x01, 1, 2}, {0x02, 2, 2}, {0x32, 2, 3}};
  for (const Pool& p : pools) {
    CNNet net;
    ASSERT_EQ(1, LoadBytes(net, ModelBytes().Codes({3}).U8(p.byte).bytes)) << p.byte;
    auto* l = static_cast<CPoolLayer*>(net.Layer(0));
    EXPECT_EQ(p.mode, l->mode);
    EXPECT_EQ(p.size, l->size);
  }
  // Factors are brought into 2 to 4 instead of being refused: 0 and 1 load as 2, 9 and 255 as 4.
  struct Shuffle {
    int byte, factor;
  } shuffles[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 4}, {9, 4}, {255, 4}};
  for (const Shuffle& s : shuffles) {
    CNNet net;
    ASSERT_EQ(1, LoadBytes(net, ModelBytes().Codes({8}).U8(s.byte).bytes));
    EXPECT_EQ(s.factor, static_cast<CShuffleLayer*>(net.Layer(0))->factor) << s.byte;
  }

  // Convolution weights by row, column, channel; then bias and activation parameter.
  CNNet net;
  ASSERT_EQ(1, LoadBytes(net, ModelBytes().Codes({2, 4, 4, 6, 7}).Conv(2, 3, 2, NN_ACT_PRELU)
                                  .Deconv(0, 3, 2, 1, 2).Deconv(2, 3, 2, 0, 1).U8(4).bytes));
  auto* conv = static_cast<CConvLayer*>(net.Layer(0));
  ASSERT_EQ(2, conv->filterCount);
  EXPECT_EQ(2, conv->kernel);
  EXPECT_EQ(3, conv->inChannels);
  // Index (0 * 2 + 1) * 3 + 2 = 5; ModelBytes::Filters wrote 2 * 0.01 * 6 = 0.12 there.
  EXPECT_FLOAT_EQ(2 * 0.01f * 6, conv->filters[1]->weights[5]);  // (y 0, x 1, c 2) of filter 1
  EXPECT_FLOAT_EQ(0.1f, conv->filters[1]->bias);
  EXPECT_EQ(0.25f, conv->filters[1]->act.param);
  EXPECT_EQ(NN_ACT_PRELU, conv->filters[0]->act.code);
  // Filter 0 takes the first 2 * 2 * 3 = 12 packed weights, so filter 1 starts at 12.
  EXPECT_EQ(conv->filters[1]->weights[5], conv->packed.data[12 + 5]);  // packed after reading
  auto* padded = static_cast<CDeconvLayer*>(net.Layer(1));
  // The record says stride 0, which loads as 1.
  EXPECT_EQ(1, padded->stride);
  EXPECT_EQ(1, padded->lead);
  EXPECT_EQ(0, padded->inner);
  auto* strided = static_cast<CDeconvLayer*>(net.Layer(2));
  EXPECT_EQ(2, strided->stride);
  // One less than the stride, as in the padded layer above, where stride 1 gives 0.
  EXPECT_EQ(1, strided->inner);
  EXPECT_EQ(4, static_cast<CLocalMaxLayer*>(net.Layer(3))->window);
  EXPECT_EQ(1 + 0 + 1 + 3, net.GetMargin());  // conv 2 x 2, padded 3 x 3, strided, window 4

  // Normalisation pairs by channel; a residual block's crop is half its nested margin.
  CNNet bn;
  ASSERT_EQ(1, LoadBytes(bn, ModelBytes().Codes({9}).I32(2).F32(1.5f).F32(-1).F32(2).F32(0.5f).bytes));
  auto* b = static_cast<CBNLayer*>(bn.Layer(0));
  EXPECT_EQ(2, b->channelCount);
  // The file holds gamma and beta side by side for each channel: (1.5, -1), then (2, 0.5).
  EXPECT_EQ(2.0f, b->table[1].gamma);
  EXPECT_EQ(0.5f, b->table[1].beta);
  CNNet res;
  ASSERT_EQ(1, LoadBytes(res, ModelBytes().Codes({10}).U16(2).I32(NN_ACT_PRELU).F32(0.3f).F32(0.4f)
                                  .Codes({2, 2}).Conv(3, 2, 2).Conv(3, 2, 2).bytes));
  auto* block = static_cast<CResnetLayer*>(res.Layer(0));
  EXPECT_EQ(2, block->crop);
  EXPECT_EQ(0.4f, block->channelActs[1].param);
  EXPECT_EQ(NN_ACT_PRELU, block->channelActs[1].code);
  EXPECT_EQ(4, res.GetMargin());
}

TEST(ModelFile, LineLayerTakesItsChannelsFromTheLayersBefore) {
  // Two convolutions make 4 channels; the line record says 7 but its filters are 4 wide.
  CNNet net;
  // Trusting the 7 would mean 2 * 7 = 14 weights per filter and 32 floats in all with biases and
  // parameters, but only 2 * (2 * 4 + 2) = 20 follow. Loading succeeds only if the width comes
  // from the second convolution's 4 filters.
  ASSERT_EQ(1, LoadBytes(net, ModelBytes().Codes({2, 2, 11}).Conv(1, 1, 3).Conv(1, 3, 4).Line(0, 2, 7, 2, 4).bytes));
  auto* line = static_cast<CLineConv*>(net.Layer(2));
  EXPECT_EQ(4, line->inChannels);
  EXPECT_EQ(0, line->Horizontal());
  EXPECT_FLOAT_EQ(2 * 0.01f * 8, line->filters[1]->weights[7]);
  EXPECT_EQ(0, net.GetMargin());  // a vertical line adds nothing to the margin
  // First in its network the record's count is used.
  CNNet alone;
  ASSERT_EQ(1, LoadBytes(alone, ModelBytes().Codes({11}).Line(1, 3, 5, 1, 5).bytes));
  EXPECT_EQ(5, static_cast<CLineConv*>(alone.Layer(0))->inChannels);
  // A horizontal line of length 3 costs 3 - 1 = 2.
  EXPECT_EQ(2, alone.GetMargin());
}

TEST(ModelFile, BranchRecordsAndNesting) {
  CNNet net;
  ASSERT_EQ(1, LoadBytes(net, ModelBytes().Codes({12}).U16(3).U8(0).U8(1).Codes({2, 2}).Conv(3, 2, 3).Conv(3, 3, 2)
                                  .U8(1).Codes({2}).Conv(1, 2, 1).bytes));
  auto* hub = static_cast<CHubLayer*>(net.Layer(0));
  ASSERT_EQ(3u, hub->branches.size());
  // The record holds no input count for the layer; the 2 is what the branches' first convolutions
  // read.
  EXPECT_EQ(2, hub->inChannels);
  EXPECT_EQ(4, hub->maxMargin);
  // The identity passes 2 channels, the first network makes 2 and the second 1. The last branch
  // therefore starts at channel 4, and having no margin of its own it is cropped by the full 4 to
  // match the widest branch.
  EXPECT_EQ(5, hub->totalChannels);
  EXPECT_EQ(4, hub->branches[2]->crop);
  EXPECT_EQ(4, hub->branches[2]->offset);

  // Residual blocks nested 16 deep load; one more is refused.
  auto nestedBlocks = [](int depth) {
    ModelBytes b;
    // Each round opens a one-channel block whose nested network is the next round's; the 1 x 1
    // convolution closes the innermost one. It has no margin, so depth alone decides the outcome.
    for (int i = 0; i < depth; ++i) b.Codes({10}).U16(1).I32(NN_ACT_LINEAR).F32(0);
    return b.Codes({2}).Conv(1, 1, 1);
  };
  CNNet deep;
  EXPECT_EQ(1, LoadBytes(deep, nestedBlocks(kMaxModelNesting).bytes));
  CNNet deeper;
  EXPECT_EQ(0, LoadBytes(deeper, nestedBlocks(kMaxModelNesting + 1).bytes));
  // The refusal happens in the innermost block and must still empty the outermost network.
  EXPECT_EQ(0, deeper.LayerCount());
}

TEST(ModelFile, StoreAndLoadGiveTheSameNetwork) {
  CNNet net;
  BuildEveryLayer(net);
  CNNImage in;
  MakeRandom(in, 40, 40, 3, 11);
  ASSERT_EQ(1, net.Forward(in));
  ASSERT_NE(nullptr, net.GetOutput());
  EXPECT_EQ(44, net.GetOutput()->width);
  EXPECT_EQ(3, net.GetOutput()->channels);

  const std::vector<uint8_t> bytes = Stored(net);
  ASSERT_FALSE(bytes.empty());
  // The first byte counts top-level layers only; the convolutions inside the residual block and
  // the branch layer belong to their own nested records.
  EXPECT_EQ(15, bytes[0]);
  TempFolder folder;
  CNNet loaded;
  ASSERT_EQ(1, loaded.Load(folder.Write("every.nnm", bytes)));
  ASSERT_EQ(net.LayerCount(), loaded.LayerCount());
  for (int i = 0; i < net.LayerCount(); ++i) EXPECT_EQ(net.Layer(i)->type, loaded.Layer(i)->type);
  EXPECT_EQ(net.GetMargin(), loaded.GetMargin());
  ASSERT_EQ(1, loaded.Forward(in));
  EXPECT_TRUE(SameImage(*net.GetOutput(), *loaded.GetOutput()));
  // Storing what was loaded must give the same bytes, which also covers fields that do not show in
  // the output image.
  EXPECT_EQ(bytes, Stored(loaded));

  // Every layer copies, so the tile-wise runner can clone the network.
  CNNet copy;
  ASSERT_EQ(1, copy.CopyFrom(loaded));
  ASSERT_EQ(1, copy.Forward(in));
  EXPECT_TRUE(SameImage(*net.GetOutput(), *copy.GetOutput()));

  // A fully connected layer has no record: only its code travels.
  CNNet flat;
  AppendConv(flat, 2, 3, 1, NN_ACT_LINEAR, 12);
  static_cast<CFlatLayer*>(flat.AddLayer(NN_LAYER_FLAT))->Create(3, 8, nullptr, NN_ACT_LINEAR);
  CNNet flatLoaded;
  ASSERT_EQ(1, LoadBytes(flatLoaded, Stored(flat)));
  // The layer comes back by its kind alone, and it is accepted here because no pool stands before
  // it.
  ASSERT_EQ(2, flatLoaded.LayerCount());
  EXPECT_EQ(NN_LAYER_FLAT, flatLoaded.Layer(1)->type);

  // What the format cannot hold is not stored.
  CNNet unread;
  Append<CShuffleLayer>(unread, NN_LAYER_SHUFFLE);  // factor 1: never read from a file
  // The loader would turn a stored 1 into 2, so storing it would silently give another network.
  EXPECT_TRUE(Stored(unread).empty());
  CNNet empty;
  // A layer count of 0 is a file the loader refuses.
  EXPECT_TRUE(Stored(empty).empty());
}

TEST(ModelFile, CutAndFlippedFilesNeverCrash) {
  ScopedCpu probedOnce(RealCpu());  // thousands of networks need not ask the processor again
  const std::vector<uint8_t> good = Every(2);
  ASSERT_FALSE(good.empty());
  CNNImage in;
  MakeRandom(in, 22, 22, 3, 13);
  MemoryFile mem;
  // Any file that ends inside a record fails.
  for (size_t n = 0; n < good.size(); ++n) {
    CNNet net;
    ASSERT_EQ(0, net.Load(mem.Set(good.data(), n))) << n;
    ASSERT_EQ(0, net.LayerCount());
  }
  // Flipped bits load or fail cleanly; what loads runs or fails cleanly, and stores again
  // into a file that loads to the same record.
  int loaded = 0, ran = 0;
  // An ASSERT that fails in here leaves only this lambda, and the loops below carry on with the
  // next variant.
  auto tryBytes = [&](const std::vector<uint8_t>& bytes) {
    CNNet net;
    if (!net.Load(mem.Set(bytes.data(), bytes.size()))) {
      EXPECT_EQ(0, net.LayerCount());
      return;
    }
    // Counted before the test below, so the 1st, 17th, 33rd and so on are candidates to run. The
    // margin limit of 20 keeps the 22-pixel input larger than what the layers cut off.
    ++loaded;
    net.parallel = 0;
    // Running is slower than loading: every sixteenth model that loads runs.
    if (loaded % 16 == 1 && net.GetMargin() >= 0 && net.GetMargin() < 20) ran += net.Forward(in);
    const std::vector<uint8_t> again = Stored(net);
    // Whatever the loader accepts must be storable.
    ASSERT_FALSE(again.empty());
    CNNet reloaded;
    ASSERT_EQ(1, reloaded.Load(mem.Set(again.data(), again.size())));
    // Compared with the stored form, not with the altered bytes, because loading normalises some
    // fields: shuffle bytes 9 and 255 both come back as 4.
    EXPECT_EQ(again, Stored(reloaded));
  };
  std::vector<uint8_t> bytes = good;
  for (size_t i = 0; i < bytes.size(); ++i)
    for (int bit = 0; bit < 8; ++bit) {
      // Each variant differs from the good file in exactly one bit; the byte is restored before
      // the next flip.
      bytes[i] ^= (uint8_t)(1 << bit);
      tryBytes(bytes);
      bytes[i] = good[i];
    }
  std::mt19937 rng(14);
  for (int round = 0; round < 500; ++round) {
    bytes = good;
    // One to four overwrites, at most: a position can be drawn twice, or a byte can receive its
    // old value. The fixed seed makes a failing round repeatable.
    const int changes = 1 + (int)(rng() % 4);
    for (int k = 0; k < changes; ++k) bytes[rng() % bytes.size()] = (uint8_t)rng();
    tryBytes(bytes);
  }
  // Without these two the test would also pass if every altered file were refused and the checks
  // on loaded networks never ran.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(ran, 0);
}

TEST(ModelFile, ModelsAreFoundByBareNameInTheNNFolder) {
  // The separator after the program folder is added only when it is missing.
  EXPECT_EQ(u"/opt/q/NN/focus.nnm", NNModelPath(u"/opt/q/", u"focus.nnm"));
  EXPECT_EQ(u"/opt/q/NN/focus.nnm", NNModelPath(u"/opt/q", u"focus.nnm"));
  // Names that are no bare file name give an empty path: empty, dots, either kind of slash, an
  // embedded NUL, and 256 characters. The NUL case needs its length spelled out, or the string
  // would end after the first letter.
  for (std::u16string name : {std::u16string(u""), std::u16string(u"."), std::u16string(u".."),
                              std::u16string(u"../focus.nnm"), std::u16string(u"sub/focus.nnm"),
                              std::u16string(u"/etc/passwd"), std::u16string(u"..\\focus.nnm"),
                              std::u16string(u"a\0b", 3), std::u16string(256, u'a')})
    EXPECT_EQ(u"", NNModelPath(u"/opt/q/", name)) << platform::ToUtf8(name);
  EXPECT_EQ(u"", NNModelPath(u"", u"focus.nnm"));

  TempFolder folder;
  ASSERT_EQ(1, platform::CreateDirectories(folder.Path("NN/sub")));
  const std::vector<uint8_t> model = ModelBytes().Codes({2}).Conv(1, 1, 1).bytes;
  folder.Write("NN/tiny.nnm", model);
  // Valid models are placed in the subfolder and outside NN as well, so the refusals below come
  // from the names and not from absent files.
  folder.Write("NN/sub/tiny.nnm", model);
  folder.Write("outside.nnm", model);
  CNNet a;
  EXPECT_EQ(1, a.LoadModel(u"tiny.nnm", folder.Path()));
  for (const char16_t* name : {u"sub/tiny.nnm", u"../outside.nnm", u"missing.nnm"}) {
    CNNet b;
    EXPECT_EQ(0, b.LoadModel(name, folder.Path())) << platform::ToUtf8(name);
    EXPECT_EQ(0, b.LayerCount());
  }
  // Without a folder the program's own is used.
  platform::ProgramFolderScope prog(folder.Path());
  CNNet c;
  EXPECT_EQ(1, c.LoadModel(u"tiny.nnm"));
}

// Model files for the fuzz target's starting corpus; written to $QV_NNM_SEED_DIR when the
// build's fuzz run asks for them, and checked to load here either way.
TEST(ModelFile, FuzzSeedsLoad) {
  // Small files that together use layer codes 2 to 13. The pool is paired with an upsampling,
  // which needs one before it, and the normalisation has 4 channels so that the shuffle by 2 has
  // its 2 * 2 to merge.
  std::vector<std::vector<uint8_t>> seeds = {
      Every(2),
      Every(4),
      ModelBytes().Codes({2, 3, 2, 5}).Conv(3, 1, 2).U8(0x21).Conv(3, 2, 2).bytes,
      ModelBytes().Codes({10}).U16(2).I32(NN_ACT_PRELU).F32(0.3f).F32(0.4f).Codes({2, 2}).Conv(3, 2, 2).Conv(3, 2, 2).bytes,
      ModelBytes().Codes({12}).U16(2).U8(0).U8(1).Codes({2}).Conv(3, 2, 3).bytes,
      ModelBytes().Codes({11, 11}).Line(1, 3, 2, 2, 2).Line(0, 3, 2, 2, 2).bytes,
      ModelBytes().Codes({13, 13}).Deconv(1, 3, 2, 1, 2).Deconv(1, 3, 2, 1, 2).bytes,
      ModelBytes().Codes({9, 6, 7, 8}).I32(4).F32(1).F32(0).F32(1).F32(0).F32(1).F32(0).F32(1).F32(0).U8(2).U8(2).bytes,
  };
  TempFolder scratch;
  const char* env = std::getenv("QV_NNM_SEED_DIR");
  // An unset or empty variable sends the files to the scratch folder, which goes away at the end
  // of the test.
  const std::u16string dir = env && *env ? platform::FromUtf8(env) : scratch.Path();
  ASSERT_EQ(1, platform::CreateDirectories(dir));
  for (size_t i = 0; i < seeds.size(); ++i) {
    // Numbered names make a later run replace the earlier seeds instead of adding to them.
    const std::u16string path = dir + u"/seed" + platform::FromUtf8(std::to_string(i)) + u".nnm";
    ASSERT_EQ(1, platform::ReplaceFileAtomic(path, seeds[i].data(), seeds[i].size()));
    CNNet net;
    EXPECT_EQ(1, net.Load(path)) << i;
  }
}

TEST(ModelFile, FailedLoadsSayWhy) {
  ModelBytes nan;
  nan.Codes({2}).U8(1).U8(1).U16(1).U16(1).U16(0).I32(4).I32(4).F32(NAN).F32(0).F32(0);
  const std::vector<uint8_t> whole = Every(2);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    // Text that must occur somewhere in the failure message; the rest of the wording is free to
    // change.
    const char* mentions;
  } cases[] = {
      {"empty file", {}, "short read"},
      {"layer count 0", ModelBytes().U8(0).bytes, "no layers"},
      {"unknown layer code", ModelBytes().Codes({0xEE}).bytes, "unknown layer kind"},
      {"weight not a number", nan.bytes, "finite"},
      {"channel mismatch", ModelBytes().Codes({2, 2}).Conv(3, 2, 2).Conv(3, 3, 2).bytes, "channels"},
      {"cut in half", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2), ""},
  };
  for (const auto& c : cases) {
    CNNet net;
    // The last failure outlives the call that set it, so without this an earlier case's message
    // could satisfy the checks.
    platform::ClearFailure();
    EXPECT_EQ(0, LoadBytes(net, c.bytes)) << c.what;
    EXPECT_STREQ(platform::LastFailure().m_domain, "model") << c.what;
    EXPECT_NE(platform::LastFailure().m_message.find(c.mentions), std::string::npos)
        << c.what << ": " << platform::DescribeLastFailure();
  }

  CNNet net;
  platform::ClearFailure();
  EXPECT_EQ(0, net.Load(u"/nonexistent/model.nnm"));
  // Opening fails before any model data is read, so the report comes from the file layer and
  // carries the system's error number.
  EXPECT_STREQ(platform::LastFailure().m_domain, "file");
  EXPECT_EQ(platform::LastFailure().m_errno, ENOENT);
}
