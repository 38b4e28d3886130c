// JPEG presets: named JpegOptimizeParams records kept in jpgsave.set, read by the save panel
// (one-click saves), the JPEG options dialog and the batch dialog.
//
// jpgsave.set, little-endian: u16 record size S, then records of S bytes to the end of the
// file. Written with S = 2432; read with 1 <= S <= 2432, a shorter record filling the start of
// a zeroed one. S = 0 (and an empty file) reads as no presets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "algorithms/export/JpegOptimize.h"

constexpr uint32_t kJpegPresetNameUnits = 32;
constexpr uint32_t kJpegPresetBytes = 64 + JPEG_OPTIMIZE_PARAMS_BYTES;  // 2432
// Menu ids 400-499 carry the presets.
constexpr size_t kJpegPresetMax = 100;
// The first byte of every parameter record.
constexpr uint8_t kJpegParamsMark = 2;

struct JpegPreset {
  char16_t name[kJpegPresetNameUnits] = {};
  uint8_t params[JPEG_OPTIMIZE_PARAMS_BYTES] = {};  // the stored JpegOptimizeParams bytes

  JpegOptimizeParams Params() const;
};
static_assert(sizeof(JpegPreset) == kJpegPresetBytes);

struct JpegPresetList {
  std::vector<JpegPreset> presets;
  std::u16string folder;  // the per-user folder, ending in '/'; empty until GetJpegPresetsPath
  std::u16string path;    // the per-user jpgsave.set
};

// Forms (once) the per-user folder and file path and creates the folder. false when it cannot be.
bool GetJpegPresetsPath(JpegPresetList& list);
// Reads the per-user file, else the copy beside the program. Neither: true, list unchanged.
// A record size above 2432: false, list unchanged. At most kJpegPresetMax presets are kept.
bool ReadJpegPresets(JpegPresetList& list);
// Replaces the per-user file with every preset (S = 2432). false when it cannot be written.
bool WriteJpegPresets(JpegPresetList& list);

// The bytes of a jpgsave.set file and back (the program-folder copy is made by the same code).
std::vector<uint8_t> JpegPresetsToBytes(const std::vector<JpegPreset>& presets);
// false when the record size is above 2432 (|out| untouched); else |out| holds the presets.
bool JpegPresetsFromBytes(const uint8_t* bytes, size_t n, std::vector<JpegPreset>* out);

// The stored form of settings: only what a preset carries (quality, chroma, EXIF policy,
// optimise more, size limit, file-size policy and target); the rest zero, the mark set.
void JpegPresetParamsFrom(const JpegOptimizeParams& settings, uint8_t out[JPEG_OPTIMIZE_PARAMS_BYTES]);
// The preset whose stored bytes equal |stored|; -1 when none.
int FindSameJpegPreset(const std::vector<JpegPreset>& presets, const uint8_t stored[JPEG_OPTIMIZE_PARAMS_BYTES]);
// The first preset named |name| in any letter case; -1 when none.
int FindJpegPresetNoCase(const std::vector<JpegPreset>& presets, const char16_t* name);
// Stores |stored| under |name|: a preset of that name in any letter case is replaced,
// otherwise one is appended. The index, or -1 when the list is full (nothing changed).
int StoreJpegPreset(std::vector<JpegPreset>& presets, const char16_t* name,
                    const uint8_t stored[JPEG_OPTIMIZE_PARAMS_BYTES]);
// Takes a preset's EXIF policy, file-size policy, size limit, quality and target into
// |settings|; everything else stays.
void ApplyJpegPreset(const JpegPreset& preset, JpegOptimizeParams* settings);

// The record target in KB for a target in KB and an EXIF estimate in bytes:
// (max(1024, target * 1024 - exif) + 512) >> 10.
int32_t JpegTargetKB(int32_t targetKB, int32_t exifBytes);
