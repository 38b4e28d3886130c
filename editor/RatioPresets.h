// Named crop ratios and their file lockratio.set (a u16 record size, then 72-byte records).
// Kept free of any tool or dialog so that other ratio pickers can share the list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kRatioPresetNameUnits = 32;
// At most this many characters are typed for a name.
constexpr int kRatioPresetNameTyped = 30;
constexpr uint16_t kRatioPresetBytes = 72;

struct RatioPreset {
  char16_t name[kRatioPresetNameUnits];  // zero-ended, the rest zero
  int32_t width;
  int32_t height;
};
static_assert(sizeof(RatioPreset) == 72);

class RatioPresetList {
 public:
  // The per-user folder and the file path, made once; later calls answer 1 at once. 0 when
  // the folder cannot be found or made.
  int PreparePath();
  // The per-user file, else the copy beside the program; neither: no presets and 1. 0, the
  // list unchanged, for a record size of 0 or above 72.
  int Load();
  // Writes the per-user file (never the program's copy) through a temporary file renamed over
  // the old one. 0 when it cannot be written.
  int Save();
  // Parses a whole file's bytes into |out| (see Load); 0 for a refused record size.
  static int Parse(const uint8_t* bytes, size_t count, std::vector<RatioPreset>* out);
  std::vector<uint8_t> ToBytes() const;

  // Sorts by name, ordinal comparison of the code units (stable for equal names).
  void SortByName();
  // A preset of exactly that name gets the ratio; else a new one is appended. Its index.
  size_t AddOrUpdate(const char16_t* name, int32_t width, int32_t height);
  // Removes the first preset with that width and height; 0 when there is none.
  int RemoveByRatio(int32_t width, int32_t height);

  std::vector<RatioPreset> presets;
  std::u16string folder;  // ends in '/', empty until prepared
  std::u16string path;
};
