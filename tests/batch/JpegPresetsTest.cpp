// jpgsave.set: its byte layout, record sizes, where it is read from and written to, and the
// preset list's rules (same settings, names in other letter case, applying, the 100 limit).
#include "BatchTestSupport.h"
#include "batch/JpegPresets.h"
#include "platform/File.h"
#include "platform/Folders.h"

using namespace batchtest;

namespace {

JpegOptimizeParams Settings(int32_t quality, uint8_t exif = 2) {
  JpegOptimizeParams p;
  p.quality = quality;
  p.blockiness = 1;
  p.exifMode = exif;
  p.optimizeTable = 1;  // not kept by a preset
  p.deblock = 1;
  p.smoothing = 40;     // not kept
  p.resizeMode = 3;
  p.resizeValue = 2048;
  p.targetMode = 2;
  p.targetKB = 300;
  p.flags = JPEG_OPTIMIZE_WRITE;  // not kept
  p.path[0] = u'x';               // not kept
  return p;
}

JpegPreset Preset(const char16_t* name, int32_t quality) {
  std::vector<JpegPreset> list;
  uint8_t stored[JPEG_OPTIMIZE_PARAMS_BYTES];
  JpegPresetParamsFrom(Settings(quality), stored);
  EXPECT_EQ(StoreJpegPreset(list, name, stored), 0);
  return list[0];
}

int32_t I32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A file of record size |s| holding |count| records whose byte i is (i + r) & 0xFF, then |tail|
// stray bytes.
std::vector<uint8_t> FileOfRecords(uint16_t s, int count, size_t tail = 0) {
  std::vector<uint8_t> f = {(uint8_t)s, (uint8_t)(s >> 8)};
  for (int r = 0; r < count; r++)
    for (uint32_t i = 0; i < s; i++) f.push_back((uint8_t)(i + r));
  f.insert(f.end(), tail, 0xEE);
  return f;
}

}  // namespace

TEST(JpegPresets, StoredBytesKeepOnlyWhatAPresetCarries) {
  const JpegPreset p = Preset(u"Web", 85);
  const std::vector<uint8_t> file = JpegPresetsToBytes({p});
  ASSERT_EQ(file.size(), 2u + 2432u);
  EXPECT_EQ(file[0] | file[1] << 8, 2432);
  EXPECT_EQ(file[2], 'W');
  EXPECT_EQ(file[3], 0);
  EXPECT_EQ(file[6], 'b');
  EXPECT_EQ(file[8], 0);  // terminator
  const uint8_t* b = file.data() + 2 + 64;
  EXPECT_EQ(b[0], 2);                  // mark
  EXPECT_EQ(I32(b + 4), 85);           // quality
  EXPECT_EQ(b[8], 1);                  // high-quality chroma
  EXPECT_EQ(b[9], 2);                  // EXIF policy
  EXPECT_EQ(b[10], 0);                 // adaptive table: not kept
  EXPECT_EQ(b[11], 1);                 // optimise more
  EXPECT_EQ(I32(b + 12), 0);           // smoothing: not kept
  EXPECT_EQ(b[16], 3);                 // size-limit mode
  EXPECT_EQ(I32(b + 20), 2048);        // size-limit value
  EXPECT_EQ(I32(b + 24), 2);           // file-size policy, read as one i32
  EXPECT_EQ(I32(b + 28), 300);         // target KB
  EXPECT_EQ(b[32], 0);                 // step flags: not kept
  for (size_t i = 34; i < 2368; i++) ASSERT_EQ(b[i], 0) << "byte " << i;  // path, pointers, reserve
  std::vector<JpegPreset> back;
  ASSERT_TRUE(JpegPresetsFromBytes(file.data(), file.size(), &back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(std::memcmp(&back[0], &p, sizeof p), 0);
}

TEST(JpegPresets, RecordSizes) {
  struct Case {
    uint16_t s;
    int records;
    size_t tail;
    bool ok;
    size_t expected;
  };
  const Case cases[] = {
      {2432, 3, 0, true, 3},     // as written
      {2432, 2, 100, true, 2},   // a cut last record ends the list
      {2000, 2, 0, true, 2},     // shorter records fill the start of zeroed presets
      {1, 5, 0, true, 5},
      {2433, 2, 0, false, 0},    // larger than a preset: refused
      {65535, 0, 0, false, 0},
      {0, 0, 50, true, 0},       // no record size: no presets (never an endless list)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    const std::vector<uint8_t> f = FileOfRecords(c.s, c.records, c.tail);
    std::vector<JpegPreset> out = {Preset(u"old", 50)};
    EXPECT_EQ(JpegPresetsFromBytes(f.data(), f.size(), &out), c.ok);
    if (!c.ok) continue;
    ASSERT_EQ(out.size(), c.expected);
    for (size_t r = 0; r < out.size(); r++) {
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&out[r]);
      for (uint32_t i = 0; i < kJpegPresetBytes; i++) {
        // The name's last unit is always a terminator.
        const uint8_t want = i >= c.s || i == 62 || i == 63 ? 0 : (uint8_t)(i + r);
        ASSERT_EQ(bytes[i], want) << "record " << r << " byte " << i;
      }
    }
  }
  std::vector<JpegPreset> out = {Preset(u"old", 50)};
  EXPECT_TRUE(JpegPresetsFromBytes(nullptr, 0, &out));  // an empty file
  EXPECT_TRUE(out.empty());
}

TEST(JpegPresets, AtMostOneHundred) {
  std::vector<JpegPreset> list;
  uint8_t stored[JPEG_OPTIMIZE_PARAMS_BYTES];
  for (int i = 0; i < 100; i++) {
    JpegPresetParamsFrom(Settings(1 + i % 100), stored);
    const std::u16string name = u"p" + platform::FromUtf8(std::to_string(i));
    ASSERT_EQ(StoreJpegPreset(list, name.c_str(), stored), i);
  }
  // The 101st new name is refused; an existing one (in other letter case) still replaces.
  EXPECT_EQ(StoreJpegPreset(list, u"one more", stored), -1);
  EXPECT_EQ(list.size(), 100u);
  EXPECT_EQ(StoreJpegPreset(list, u"P7", stored), 7);
  EXPECT_EQ(list.size(), 100u);
  // A file of 101 records reads as its first 100.
  list.push_back(list[0]);
  const std::vector<uint8_t> f = JpegPresetsToBytes(list);
  std::vector<JpegPreset> back;
  ASSERT_TRUE(JpegPresetsFromBytes(f.data(), f.size(), &back));
  EXPECT_EQ(back.size(), 100u);
}

TEST(JpegPresets, SameSettingsNamesAndApplying) {
  std::vector<JpegPreset> list = {Preset(u"Web", 85), Preset(u"Print", 95)};
  uint8_t stored[JPEG_OPTIMIZE_PARAMS_BYTES];
  // Settings that differ only in what a preset does not keep are the same preset.
  JpegOptimizeParams s = Settings(95);
  s.smoothing = 0;
  s.optimizeTable = 0;
  s.flags = JPEG_OPTIMIZE_PREVIEW;
  JpegPresetParamsFrom(s, stored);
  EXPECT_EQ(FindSameJpegPreset(list, stored), 1);
  s.targetKB = 301;
  JpegPresetParamsFrom(s, stored);
  EXPECT_EQ(FindSameJpegPreset(list, stored), -1);

  // A name in other letter case replaces that preset.
  EXPECT_EQ(FindJpegPresetNoCase(list, u"wEB"), 0);
  EXPECT_EQ(StoreJpegPreset(list, u"WEB", stored), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::u16string(list[0].name), u"WEB");
  EXPECT_EQ(list[0].Params().targetKB, 301);
  EXPECT_EQ(StoreJpegPreset(list, u"Web small", stored), 2);

  // Applying takes quality, EXIF, size limit, policy and target; the rest stays.
  JpegOptimizeParams dialog;
  dialog.quality = 10;
  dialog.blockiness = 0;
  dialog.optimizeTable = 1;
  dialog.deblock = 0;
  dialog.smoothing = 77;
  dialog.exifMode = 0;
  ApplyJpegPreset(list[1], &dialog);
  EXPECT_EQ(dialog.quality, 95);
  EXPECT_EQ(dialog.exifMode, 2);
  EXPECT_EQ(dialog.resizeMode, 3);
  EXPECT_EQ(dialog.resizeValue, 2048);
  EXPECT_EQ(dialog.targetMode, 2);
  EXPECT_EQ(dialog.targetKB, 300);
  EXPECT_EQ(dialog.blockiness, 0);
  EXPECT_EQ(dialog.optimizeTable, 1);
  EXPECT_EQ(dialog.deblock, 0);
  EXPECT_EQ(dialog.smoothing, 77);
}

TEST(JpegPresetFile, PerUserFileElseTheProgramCopy) {
  AppTestEnv env;
  JpegPresetList list;
  // Neither file: true and the list as it was.
  list.presets = {Preset(u"kept", 70)};
  ASSERT_TRUE(ReadJpegPresets(list));
  EXPECT_EQ(list.presets.size(), 1u);
  EXPECT_EQ(list.path, platform::VendorConfigFolder() + u"jpgsave.set");
  EXPECT_TRUE(platform::IsDirectory(list.folder));

  // The copy beside the program.
  WriteBytes(platform::ProgramFolder() + u"jpgsave.set", JpegPresetsToBytes({Preset(u"a", 60), Preset(u"b", 61)}));
  ASSERT_TRUE(ReadJpegPresets(list));
  ASSERT_EQ(list.presets.size(), 2u);
  EXPECT_EQ(std::u16string(list.presets[1].name), u"b");

  // Writing goes to the per-user file, which is read from then on.
  list.presets.pop_back();
  ASSERT_TRUE(WriteJpegPresets(list));
  EXPECT_EQ(ReadBytes(list.path), JpegPresetsToBytes(list.presets));
  JpegPresetList again;
  ASSERT_TRUE(ReadJpegPresets(again));
  ASSERT_EQ(again.presets.size(), 1u);
  EXPECT_EQ(std::u16string(again.presets[0].name), u"a");

  // A per-user file with an unknown record size keeps the list.
  WriteBytes(list.path, FileOfRecords(2433, 1));
  EXPECT_FALSE(ReadJpegPresets(again));
  EXPECT_EQ(again.presets.size(), 1u);
}

TEST(JpegPresetFile, ShippedPresetsRead) {
  const std::vector<uint8_t> f = ReadBytes(platform::FromUtf8(QV_BIN_DIR "/jpgsave.set"));
  std::vector<JpegPreset> list;
  ASSERT_TRUE(JpegPresetsFromBytes(f.data(), f.size(), &list));
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(f.size(), 2 + list.size() * 2432);
  for (const JpegPreset& p : list) {
    EXPECT_NE(p.name[0], 0);
    const JpegOptimizeParams q = p.Params();
    EXPECT_GE(q.quality, 1);
    EXPECT_LE(q.quality, 100);
    EXPECT_LE(q.exifMode, 2);
    EXPECT_LE(q.targetMode, 2);
    uint8_t stored[JPEG_OPTIMIZE_PARAMS_BYTES];
    JpegPresetParamsFrom(q, stored);
    EXPECT_EQ(std::memcmp(stored, p.params, sizeof stored), 0);  // as the dialog would store it
  }
}
