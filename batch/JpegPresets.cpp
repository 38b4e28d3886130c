/*
 * Keeps a list of named JPEG settings in a small binary file: a 2-byte record size, then the
 * records one after another. Reading prefers the file in the configuration folder and falls back
 * to one in the program folder, while writing goes to the configuration folder. Settings are
 * reduced by JpegPresetParamsFrom to a fixed byte form, which is what gets stored, compared and
 * later applied.
 */
#include "batch/JpegPresets.h"

#include <algorithm>
#include <cstring>

#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {
constexpr char16_t kPresetFileName[] = u"jpgsave.set";
// Larger files cannot hold more than the presets a list keeps anyway.
constexpr size_t kMaxPresetFileBytes = 2 + (kJpegPresetMax + 1) * (size_t)kJpegPresetBytes;

// Copied bytewise because the value may lie at an unaligned address.
int32_t GetI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

JpegOptimizeParams JpegPreset::Params() const {
  JpegOptimizeParams p;
  (void)JpegOptimizeParamsFromBytes(params, JPEG_OPTIMIZE_PARAMS_BYTES, &p);
  return p;
}

// The folder is remembered only after it exists, so a failed call leaves the list unset and the
// next one tries again.
bool GetJpegPresetsPath(JpegPresetList& list) {
  if (!list.folder.empty()) return true;
  std::u16string folder = platform::VendorConfigFolder();
  if (folder.empty()) return false;
  if (folder.back() != u'/') folder += u'/';
  if (!platform::CreateDirectories(folder)) return false;
  list.folder = folder;
  list.path = folder + kPresetFileName;
  return true;
}

// Records are raw copies of JpegPreset, so changing that struct's layout changes the file format.
std::vector<uint8_t> JpegPresetsToBytes(const std::vector<JpegPreset>& presets) {
  std::vector<uint8_t> out(2 + presets.size() * kJpegPresetBytes);
  const uint16_t s = (uint16_t)kJpegPresetBytes;
  std::memcpy(out.data(), &s, 2);
  for (size_t i = 0; i < presets.size(); i++)
    std::memcpy(out.data() + 2 + i * kJpegPresetBytes, &presets[i], kJpegPresetBytes);
  return out;
}

bool JpegPresetsFromBytes(const uint8_t* bytes, size_t n, std::vector<JpegPreset>* out) {
  out->clear();
  if (n < 2) return true;  // an empty file holds no presets
  uint16_t s;
  std::memcpy(&s, bytes, 2);
  // Shorter records are accepted and padded with zeros, but longer ones would overrun JpegPreset.
  if (s > kJpegPresetBytes) return false;
  // A record size of 0 has no records (reading it would never advance).
  if (s == 0) return true;
  // An incomplete record at the end is ignored: with s = 10 and n = 25, records are read at 2 and
  // 12, and the last 3 bytes are dropped.
  for (size_t at = 2; at + s <= n && out->size() < kJpegPresetMax; at += s) {
    JpegPreset p;  // zeroed beyond a shorter record
    std::memcpy(&p, bytes + at, s);
    // Ends the name even when the file filled it completely; later searches measure its length.
    p.name[kJpegPresetNameUnits - 1] = 0;
    out->push_back(p);
  }
  return true;
}

bool ReadJpegPresets(JpegPresetList& list) {
  if (!GetJpegPresetsPath(list)) return false;
  std::vector<uint8_t> bytes;
  std::u16string from = list.path;
  if (!platform::IsRegularFile(from)) from = platform::ProgramFolder() + kPresetFileName;
  // Having no file is not an error: the list keeps what it held.
  if (!platform::IsRegularFile(from)) return true;
  // Only as many records as a list keeps are read; the rest of a longer file is ignored.
  platform::File f;
  if (!f.Open(from, platform::File::ModeRead)) return true;
  bytes.resize(kMaxPresetFileBytes);
  size_t got = 0;
  if (!platform::TryRun([&] { got = f.Read(bytes.data(), bytes.size()); })) return true;
  // Parsed into a separate list, so a refused file leaves the current presets untouched.
  std::vector<JpegPreset> presets;
  if (!JpegPresetsFromBytes(bytes.data(), got, &presets)) return false;
  list.presets = std::move(presets);
  return true;
}

bool WriteJpegPresets(JpegPresetList& list) {
  if (!GetJpegPresetsPath(list)) return false;
  const std::vector<uint8_t> bytes = JpegPresetsToBytes(list.presets);
  return platform::ReplaceFileAtomic(list.path, bytes.data(), bytes.size()) != 0;
}

void JpegPresetParamsFrom(const JpegOptimizeParams& settings, uint8_t out[JPEG_OPTIMIZE_PARAMS_BYTES]) {
  uint8_t all[JPEG_OPTIMIZE_PARAMS_BYTES];
  JpegOptimizeParamsToBytes(settings, all);
  // Everything not copied below stays zero, so settings that differ only in other fields give
  // identical bytes. FindSameJpegPreset depends on this for its plain byte comparison.
  std::memset(out, 0, JPEG_OPTIMIZE_PARAMS_BYTES);
  out[0] = kJpegParamsMark;
  std::memcpy(out + 4, all + 4, 4);  // quality
  out[8] = all[8];                   // high-quality chroma
  out[9] = all[9];                   // EXIF policy
  out[11] = all[11];                 // optimise more
  out[16] = all[16];                 // size-limit mode
  std::memcpy(out + 20, all + 20, 4);
  out[24] = all[24];  // file-size policy
  std::memcpy(out + 28, all + 28, 4);
}

int FindSameJpegPreset(const std::vector<JpegPreset>& presets, const uint8_t stored[JPEG_OPTIMIZE_PARAMS_BYTES]) {
  for (size_t i = 0; i < presets.size(); i++)
    if (std::memcmp(presets[i].params, stored, JPEG_OPTIMIZE_PARAMS_BYTES) == 0) return (int)i;
  return -1;
}

int FindJpegPresetNoCase(const std::vector<JpegPreset>& presets, const char16_t* name) {
  // A null name is treated as an empty one.
  const std::u16string_view wanted(name ? name : u"");
  for (size_t i = 0; i < presets.size(); i++) {
    const char16_t* n = presets[i].name;
    if (platform::EqualsNoCase(std::u16string_view(n, platform::TextLength(n)), wanted)) return (int)i;
  }
  return -1;
}

// An existing name is overwritten in place, taking the new spelling. A full list returns -1 for
// new names but still accepts such updates.
int StoreJpegPreset(std::vector<JpegPreset>& presets, const char16_t* name,
                    const uint8_t stored[JPEG_OPTIMIZE_PARAMS_BYTES]) {
  int i = FindJpegPresetNoCase(presets, name);
  if (i < 0) {
    if (presets.size() >= kJpegPresetMax) return -1;
    presets.emplace_back();
    i = (int)presets.size() - 1;
  }
  JpegPreset& p = presets[(size_t)i];
  // The whole field is zeroed so no tail of a longer old name reaches the file.
  std::memset(p.name, 0, sizeof p.name);
  const size_t n = std::min<size_t>(platform::TextLength(name ? name : u""), kJpegPresetNameUnits - 1);
  if (n) std::memcpy(p.name, name, n * sizeof(char16_t));
  std::memcpy(p.params, stored, JPEG_OPTIMIZE_PARAMS_BYTES);
  return i;
}

void ApplyJpegPreset(const JpegPreset& preset, JpegOptimizeParams* settings) {
  const uint8_t* b = preset.params;
  settings->exifMode = b[9];
  settings->targetMode = (uint8_t)GetI32(b + 24);
  settings->resizeValue = GetI32(b + 20);
  // The stored number may come from a file, so it is brought into 1..100 here.
  settings->quality = std::clamp(GetI32(b + 4), 1, 100);
  settings->resizeMode = b[16];
  settings->targetKB = GetI32(b + 28);
}

// Takes the EXIF bytes off the target and rounds to the nearest KB, with a floor of 1. For 100 KB
// and 3000 bytes, 99400 remain, giving 97.
int32_t JpegTargetKB(int32_t targetKB, int32_t exifBytes) {
  const int64_t bytes = std::max<int64_t>(1024, (int64_t)targetKB * 1024 - exifBytes);
  return (int32_t)((bytes + 512) >> 10);
}
