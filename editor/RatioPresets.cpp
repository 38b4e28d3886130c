/*
 * Keeps the crop ratio presets in memory and moves them to and from their file. Load reads through
 * a buffer and Parse into a scratch list, and replaces the presets once the whole file has been
 * accepted. Save writes what ToBytes lays out, but needs a path that PreparePath has set, either
 * directly or through Load. The editing calls change the list in memory and leave saving to the
 * caller.
 */
#include "editor/RatioPresets.h"

#include <algorithm>
#include <cstring>

#include "platform/File.h"
#include "platform/Failure.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {
constexpr char16_t kRatioFileName[] = u"lockratio.set";
// A preset list is a handful of records; a larger file is read only this far.
constexpr size_t kMaxRatioFileBytes = 2 + 4096 * (size_t)kRatioPresetBytes;

std::u16string_view NameOf(const RatioPreset& p) {
  return std::u16string_view(p.name, platform::TextLength(p.name));
}
}  // namespace

int RatioPresetList::PreparePath() {
  if (!folder.empty()) return 1;
  std::u16string f = platform::VendorConfigFolder();
  if (f.empty()) return 0;
  if (f.back() != u'/') f += u'/';
  if (!platform::CreateDirectories(f)) return 0;
  // Set after the directory exists, because a non-empty folder is what later calls take as done; a
  // failed attempt leaves it empty and is tried again.
  folder = f;
  path = f + kRatioFileName;
  return 1;
}

int RatioPresetList::Parse(const uint8_t* bytes, size_t count, std::vector<RatioPreset>* out) {
  if (count < 2) {
    out->clear();  // an empty file holds no presets
    return 1;
  }
  uint16_t size;
  std::memcpy(&size, bytes, 2);
  if (size == 0 || size > kRatioPresetBytes) return 0;
  out->clear();
  // A smaller record size leaves the fields beyond it zero, and a cut-off tail is dropped: 150
  // bytes with size 72 give records at 2 and 74, and the last 4 bytes are ignored.
  for (size_t at = 2; at + size <= count; at += size) {
    RatioPreset p{};
    std::memcpy(&p, bytes + at, size);
    // Outside input: the name ends at its first zero unit and never runs past 31 units.
    p.name[kRatioPresetNameUnits - 1] = 0;
    const size_t n = platform::TextLength(p.name);
    std::fill(p.name + n, p.name + kRatioPresetNameUnits, u'\0');
    out->push_back(p);
  }
  return 1;
}

int RatioPresetList::Load() {
  if (!PreparePath()) return 0;
  std::u16string from = path;
  platform::File f;
  if (!platform::IsRegularFile(from) || !f.Open(from, platform::File::ModeRead)) {
    from = platform::ProgramFolder() + kRatioFileName;
    if (!platform::IsRegularFile(from) || !f.Open(from, platform::File::ModeRead)) return 1;
  }
  std::vector<uint8_t> bytes;
  if (!platform::TryResize(bytes, kMaxRatioFileBytes)) return 0;
  size_t got = 0;
  if (!platform::TryRun([&] { got = f.Read(bytes.data(), bytes.size()); })) return 0;
  std::vector<RatioPreset> read;
  if (!Parse(bytes.data(), got, &read)) return 0;
  presets = std::move(read);
  return 1;
}

std::vector<uint8_t> RatioPresetList::ToBytes() const {
  std::vector<uint8_t> out(2 + presets.size() * kRatioPresetBytes);
  const uint16_t s = kRatioPresetBytes;
  std::memcpy(out.data(), &s, 2);
  // Records go out as they lie in memory, so the struct layout is the file format. An empty list
  // still writes the two size bytes, which Parse reads back as no presets.
  if (!presets.empty()) std::memcpy(out.data() + 2, presets.data(), presets.size() * kRatioPresetBytes);
  return out;
}

int RatioPresetList::Save() {
  if (path.empty()) return 0;
  const std::vector<uint8_t> bytes = ToBytes();
  return platform::ReplaceFileAtomic(path, bytes.data(), bytes.size()) ? 1 : 0;
}

void RatioPresetList::SortByName() {
  std::stable_sort(presets.begin(), presets.end(),
                   [](const RatioPreset& a, const RatioPreset& b) { return NameOf(a) < NameOf(b); });
}

size_t RatioPresetList::AddOrUpdate(const char16_t* name, int32_t width, int32_t height) {
  const std::u16string_view wanted(name ? name : u"", name ? platform::TextLength(name) : 0);
  for (size_t i = 0; i < presets.size(); ++i)
    if (NameOf(presets[i]) == wanted) {
      presets[i].width = width;
      presets[i].height = height;
      return i;
    }
  RatioPreset p{};
  // At most 31 units are copied; the zeroed record supplies the terminator and the zero rest of
  // the name.
  const size_t n = std::min<size_t>(wanted.size(), kRatioPresetNameUnits - 1);
  std::copy_n(wanted.data(), n, p.name);
  p.width = width;
  p.height = height;
  presets.push_back(p);
  return presets.size() - 1;
}

int RatioPresetList::RemoveByRatio(int32_t width, int32_t height) {
  for (size_t i = 0; i < presets.size(); ++i)
    if (presets[i].width == width && presets[i].height == height) {
      presets.erase(presets.begin() + (ptrdiff_t)i);
      return 1;
    }
  return 0;
}
