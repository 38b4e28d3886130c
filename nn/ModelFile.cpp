/*
 * Reads and writes a network as a layer count byte, one kind code per layer, then the layer
 * records in the same order. Load opens the file and hands it to Serialize, which runs LoadLayers
 * or StoreLayers inside TryRun so that a thrown read error becomes a 0 return. LoadModel first
 * builds the path with NNModelPath. A load that fails while parsing empties the network, so no
 * half-read layers stay behind.
 */
#include "nn/ModelFile.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

#include "nn/HubLayer.h"
#include "nn/NNet.h"
#include "platform/Folders.h"

// Stored values are little-endian, so floats and integers are read straight into place.
static_assert(std::endian::native == std::endian::little);

namespace nnfile {

uint8_t ReadU8(platform::File& f) {
  uint8_t v;
  f.ReadExact(&v, 1);
  return v;
}

uint16_t ReadU16(platform::File& f) {
  uint16_t v;
  f.ReadExact(&v, 2);
  return v;
}

int32_t ReadI32(platform::File& f) {
  int32_t v;
  f.ReadExact(&v, 4);
  return v;
}

// A count of 0 succeeds without touching the file. The finite check runs after the read, so on
// failure the destination already holds the rejected values.
int ReadFloats(platform::File& f, float* dst, int64_t n) {
  if (n < 0) return platform::Fail("model", "negative weight count");
  if (n == 0) return 1;
  f.ReadExact(dst, (size_t)n * sizeof(float));
  for (int64_t i = 0; i < n; ++i)
    if (!std::isfinite(dst[i])) return platform::Fail("model", "weight not a finite number");
  return 1;
}

// The position is compared with the length before subtracting, so the unsigned difference cannot
// wrap. At position 100 of 160 bytes, 60 passes and 61 fails.
int Remains(const platform::File& f, int64_t bytes) {
  if (bytes < 0) return platform::Fail("model", "negative record length");
  uint64_t pos = f.Position(), len = f.Length();
  if (pos <= len && (uint64_t)bytes <= len - pos) return 1;
  return platform::Fail("model", "record longer than the rest of the file");
}

void WriteU8(platform::File& f, uint8_t v) { f.Write(&v, 1); }
void WriteU16(platform::File& f, uint16_t v) { f.Write(&v, 2); }
void WriteI32(platform::File& f, int32_t v) { f.Write(&v, 4); }

void WriteFloats(platform::File& f, const float* src, int64_t n) {
  if (n > 0) f.Write(src, (size_t)n * sizeof(float));
}

}  // namespace nnfile

// The flag decides what bytes 4..7 mean: 3, 0, 64, 0 gives padding 3 and 64 filters when
// transposed, but 3 filters and no padding otherwise.
void ConvRecordHeader::Decode(const uint8_t (&b)[kSize], bool transposed) {
  step = b[0];
  kernel = b[1];
  std::memcpy(&channels, b + 2, 2);
  if (transposed) {
    padding = b[4];
    std::memcpy(&filters, b + 6, 2);
  } else {
    padding = 0;
    std::memcpy(&filters, b + 4, 2);
  }
  std::memcpy(&activation, b + 8, 4);
  std::memcpy(&weightBytes, b + 12, 4);
}

void ConvRecordHeader::Encode(uint8_t (&b)[kSize], bool transposed) const {
  // Clearing first gives the reserved bytes a fixed value of 0 instead of stack leftovers.
  std::memset(b, 0, kSize);
  b[0] = step;
  b[1] = kernel;
  std::memcpy(b + 2, &channels, 2);
  if (transposed) {
    b[4] = padding;
    std::memcpy(b + 6, &filters, 2);
  } else {
    std::memcpy(b + 4, &filters, 2);
  }
  std::memcpy(b + 8, &activation, 4);
  std::memcpy(b + 12, &weightBytes, 4);
}

void ConvRecordHeader::Read(platform::File& f, bool transposed) {
  uint8_t b[kSize];
  f.ReadExact(b, kSize);
  Decode(b, transposed);
}

void ConvRecordHeader::Write(platform::File& f, bool transposed) const {
  uint8_t b[kSize];
  Encode(b, transposed);
  f.Write(b, kSize);
}

// ---------------------------------------------------------------------------------------

int CNNet::LoadLayers(platform::File& f) {
  // Checked before anything is read, so a file cannot drive the recursion through nested networks
  // deeper than the limit.
  if (nesting > kMaxModelNesting) return platform::Fail("model", "blocks nested too deep");
  const uint8_t n = nnfile::ReadU8(f);
  if (n == 0) return platform::Fail("model", "no layers");
  // The count is a single byte, so 255 entries hold the codes of the largest possible list.
  uint8_t codes[255];
  f.ReadExact(codes, n);
  for (int i = 0; i < n; ++i) {
    CLayer* layer = AddLayer(codes[i]);
    if (!layer) return platform::Fail("model", "unknown layer kind " + std::to_string(codes[i]));
    // Layers that name their own reason keep it; the others are named by their place.
    platform::ClearFailure();
    // The failure record was just cleared, so a set domain means this layer gave its own reason,
    // which must not be overwritten.
    if (!layer->Serialize(f, 1))
      return platform::LastFailure().m_domain ? 0 : platform::Fail("model", "layer " + std::to_string(i) + " record damaged");
    // A layer that cannot take what the layers before it make could never run.
    const int32_t wants = layer->ExpectedInputChannels();
    // The new layer is already in the list, hence the minus one. A 0 on either side skips the
    // comparison.
    const int32_t gets = ChannelsAfter(LayerCount() - 1, 0);
    if (wants && gets && wants != gets) return platform::Fail("model", "layer " + std::to_string(i) + " takes other channels than it gets");
  }
  // Linking waits until the whole list exists, and LinksFit is asked only after it.
  LinkDenseBlocks();
  for (CLayer* l : m_layers)
    if (l->type == NN_LAYER_DENSCONV) {
      auto* dense = dynamic_cast<CDensConvLayer*>(l);
      if (!dense || !dense->LinksFit()) return platform::Fail("model", "dense block links do not fit");
    }
  return 1;
}

int CNNet::StoreLayers(platform::File& f) const {
  // The same limits as on loading: the count must fit one byte and an empty network is refused.
  if (m_layers.empty() || m_layers.size() > 255) return platform::Fail("model", "no layers or too many to store");
  nnfile::WriteU8(f, (uint8_t)m_layers.size());
  for (const CLayer* l : m_layers) nnfile::WriteU8(f, (uint8_t)l->type);
  for (CLayer* l : m_layers)
    if (!l->Serialize(f, 0)) return platform::Fail("model", "layer not stored");
  return 1;
}

int CNNet::Serialize(platform::File& file, int load) {
  int ok = 0;
  // Short reads and no memory for what the file announces end the load as damage does.
  if (!platform::TryRun([&] { ok = load ? LoadLayers(file) : StoreLayers(file); }, "model")) ok = 0;
  // Only a load clears; a failed store leaves the network in memory as it was.
  if (!ok && load) Clear();
  return ok;
}

int CNNet::Load(std::u16string_view path) {
  platform::File file;
  if (!file.Open(path, platform::File::ModeRead)) return 0;
  return Serialize(file, 1);
}

int CNNet::LoadModel(std::u16string_view name, std::u16string_view programFolder) {
  std::u16string folder = programFolder.empty() ? platform::ProgramFolder() : std::u16string(programFolder);
  std::u16string path = NNModelPath(folder, name);
  return path.empty() ? platform::Fail("model", "no usable model name") : Load(path);
}

// Returns an empty path for a refused name. Separators and dot names are refused so that the
// result stays directly inside NN: "/app" and "a.nnm" give "/app/NN/a.nnm".
std::u16string NNModelPath(std::u16string_view programFolder, std::u16string_view name) {
  if (programFolder.empty() || name.empty() || name.size() > 255 || name == u"." || name == u"..") return {};
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == 0) return {};
  std::u16string path(programFolder);
  if (!path.empty() && path.back() != u'/') path += u'/';
  path += u"NN/";
  path += name;
  return path;
}
