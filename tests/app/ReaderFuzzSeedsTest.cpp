// Writes the seed inputs of the reader fuzz target: one well-formed input per reader, made by
// the program's own writers, into QV_READER_SEED_DIR/<reader>/. Without the variable it only
// checks that every seed can be made.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/AppData.h"
#include "core/ByteStream.h"
#include "core/Clipboard.h"
#include "core/HistoryJournal.h"
#include "core/ImageBuffer.h"
#include "core/ImageInfo.h"
#include "core/MaskBlock.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "core/RawDump.h"
#include "core/RegionSnapshot.h"
#include "platform/Codec.h"
#include "platform/Metadata.h"
#include "platform/Text.h"

namespace {

// Collects the seeds for the one test below. Put counts a seed whether or not a folder is set, so
// a run without the variable still proves that each one could be made.
struct Seeds {
  // The variable is tested first because a std::string must not be built from a null pointer.
  std::string dir = getenv("QV_READER_SEED_DIR") ? getenv("QV_READER_SEED_DIR") : "";
  int written = 0;
  void Put(const std::string& reader, const std::string& name, const std::vector<uint8_t>& bytes) {
    // An empty seed fails the test but only leaves Put; the seeds after it are still made.
    ASSERT_FALSE(bytes.empty()) << reader << "/" << name;
    ++written;
    if (dir.empty()) return;
    std::filesystem::create_directories(dir + "/" + reader);
    std::ofstream(dir + "/" + reader + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  }
};

// Puts one byte before a seed to tell its variants apart: the format's index for pictures, the
// |full| flag for documents, and the kind of block for regions and clipboard data.
std::vector<uint8_t> WithPrefix(uint8_t first, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out{first};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// Returns void because ASSERT_EQ needs it; a failed Create ends only this helper, not the test.
void Picture16(ImageBGRA16& img, int w, int h) {
  ASSERT_EQ(img.Create(w, h), 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      // The casts wrap in the 40 x 30 picture: column 39 gives 156000, stored as 24928. In the 10
      // x 7 picture every value fits.
      p[0] = (uint16_t)(x * 4000), p[1] = (uint16_t)(y * 5000), p[2] = 30000, p[3] = (uint16_t)(65535 - x * 2000);
    }
}

// Starts with the byte order mark FF FE, followed by each unit's low byte first.
std::vector<uint8_t> Utf16Le(std::u16string_view text) {
  std::vector<uint8_t> out{0xFF, 0xFE};
  for (char16_t c : text) out.push_back((uint8_t)c), out.push_back((uint8_t)(c >> 8));
  return out;
}

std::vector<uint8_t> Text(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A file that cannot be opened gives an empty vector, which Put then reports as a failure.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ReaderFuzzSeeds, Write) {
  Seeds seeds;
  // Pictures of every format, for the codecs, the photo facts and the thumbnails.
  std::vector<uint8_t> px((size_t)12 * 9 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (uint8_t)(i * 7);
  // |view| only points into |px|, which must outlive the encoding; a row is 48 bytes with no
  // padding.
  platform::CodecPixels view{px.data(), 12, 9, 12 * 4};
  // The position in this list becomes the prefix byte of the picture seeds, so a change of order
  // changes what each prefix means.
  const int formats[] = {platform::kCodecBmp, platform::kCodecGif, platform::kCodecJpeg, platform::kCodecPng,
                         platform::kCodecTiff, platform::kCodecTga, platform::kCodecPcx};
  std::vector<uint8_t> jpeg;
  for (int k = 0; k < 7; ++k) {
    platform::CodecEncodeOptions opt;
    opt.withAlpha = formats[k] != platform::kCodecJpeg && formats[k] != platform::kCodecPcx;
    std::vector<uint8_t> file;
    ASSERT_EQ(platform::CodecEncodeMemory(view, formats[k], opt, &file), 1);
    // Kept as the base for the EXIF seeds below.
    if (formats[k] == platform::kCodecJpeg) jpeg = file;
    const std::string name = "format" + std::to_string(k);
    seeds.Put("codec", name, WithPrefix((uint8_t)k, file));
    seeds.Put("photoinfo", name, WithPrefix((uint8_t)k, file));
    seeds.Put("thumbnail", name, WithPrefix((uint8_t)k, file));
  }

  // A JPEG carrying EXIF items, and the items as a project file stores them.
  platform::MetadataImage meta;
  ASSERT_EQ(meta.LoadMemory(jpeg.data(), jpeg.size()), 1);
  const char make[] = "Maker";
  const uint16_t iso = 200;
  // The size counts the closing zero, 6 bytes for "Maker", as an EXIF text item includes it.
  ASSERT_EQ(meta.SetProperty(0x010F, 2, make, sizeof make), 1);
  ASSERT_EQ(meta.SetProperty(0x8827, 3, &iso, 2), 1);
  std::vector<uint8_t> exifJpeg;
  ASSERT_EQ(meta.SaveToMemory(&exifJpeg), 1);
  seeds.Put("exif", "jpeg", exifJpeg);
  // 2 is the index of JPEG in |formats|.
  seeds.Put("photoinfo", "exif", WithPrefix(2, exifJpeg));
  {
    platform::MetadataImage again;
    ASSERT_EQ(again.LoadMemory(exifJpeg.data(), exifJpeg.size()), 1);
    ImageInfo info;
    // A writable array, since mkstemps replaces the X's in place; its 4 is the length of ".jpg".
    // The detour over a file is needed because ReadFile takes a path.
    char path[] = "/tmp/qvseedXXXXXX.jpg";
    const int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, exifJpeg.data(), exifJpeg.size()), (ssize_t)exifJpeg.size());
    close(fd);
    ASSERT_EQ(info.ReadFile(platform::FromUtf8(path).c_str()), 1);
    unlink(path);
    MemoryStream out;
    ASSERT_EQ(info.SerializeItems(out, 0), 1);
    seeds.Put("exifitems", "items", out.Bytes());
  }

  // Document, layer, mask, region and raw-dump blocks, and a whole-document journal step.
  ImageBGRA16 img;
  Picture16(img, 10, 7);
  CQWDoc doc;
  doc.width = 10, doc.height = 7;
  ASSERT_GE(doc.AddLayer(&img, u"Background", -1), 0);
  ASSERT_GE(doc.AddLayer(&img, u"Layer", -1), 0);
  // Both forms become document seeds, but only the one with |full| at 0 goes on into the journal
  // seed.
  for (int full : {0, 1}) {
    MemoryStream out;
    ASSERT_EQ(doc.Serialize(out, 0, full), 1);
    seeds.Put("document", "full" + std::to_string(full), WithPrefix((uint8_t)full, out.Bytes()));
    if (full) continue;
    HistoryStep step{};
    step.snapshotOffset = 0;
    // The size is that of the document bytes alone, without the 1120-byte record that stands
    // before them in the seed.
    step.snapshotSize = (uint32_t)out.Bytes().size();
    step.kind = 255;
    step.layerId = -1;
    std::vector<uint8_t> record(1120);
    // Fills the fixed-size record first; the document bytes are appended directly behind it.
    PackHistoryStep(step, record.data());
    record.insert(record.end(), out.Bytes().begin(), out.Bytes().end());
    seeds.Put("journal", "document", record);
  }
  {
    MemoryStream out;
    ASSERT_GT(HistoryJournal::WriteLayerSnapshot(out, doc.GetLayer(1), nullptr), 0u);
    seeds.Put("layer", "layer", out.Bytes());
  }
  {
    ImageMask8 mask;
    ASSERT_EQ(mask.Create(9, 5), 1);
    // 45 is 9 * 5, the whole mask; the largest value is 220, so none wraps.
    for (int i = 0; i < 45; ++i) mask.data[i] = (uint8_t)(i * 5);
    MemoryStream out;
    ASSERT_EQ(WriteMaskBlock(&mask, out), 1);
    seeds.Put("mask", "mask", out.Bytes());
    mask.Free();
  }
  {
    // Large enough to hold the rectangle written from its 8-bit copy below.
    ImageBGRA16 big;
    Picture16(big, 40, 30);
    MemoryStream out;
    ASSERT_EQ(WriteRegionSnapshot(&big, out), 1);
    seeds.Put("region", "snapshot", WithPrefix(0, out.Bytes()));
    ImageBGRA8 small;
    ASSERT_EQ(big.ToBGRA8Dithered(&small), 1);
    MemoryStream out8;
    ASSERT_EQ(WriteRegionBGRA8(&small, out8, ImageRect{3, 4, 20, 17}, 1), 1);
    seeds.Put("region", "bgra8", WithPrefix(1, out8.Bytes()));
    char path[] = "/tmp/qvseedXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed, as SaveRawDump opens the file by its path. The dump has to
    // be read back before the unlink.
    close(fd);
    ASSERT_EQ(SaveRawDump(&small, platform::FromUtf8(path).c_str()), 1);
    seeds.Put("rawdump", "dump", FileBytes(path));
    unlink(path);
    big.Free(), small.Free();
  }

  // Texts: a dialog template, a string table, a settings file, config.dat.
  seeds.Put("dialog", "template", FileBytes(std::string(QV_SOURCE_DIR) + "/resources/basic/dialogs/129.txt"));
  // Has a plain entry, a comment and an entry with quotes and spaces, so the seed reaches several
  // forms of a table line.
  seeds.Put("strings", "table", Utf16Le(u"[StringTab]\r\nOK=OK\r\n// note\r\nCancel = \"Cancel\"\r\n"));
  seeds.Put("settings", "ini", Text("[Program]\nAnimation=dword:00000001\nLanguage=\"English\"\n"));
  seeds.Put("configdat", "config", BuildConfigBytes(AppData));

  // Clipboard blocks and drop lists.
  ImageBGRA8 pic;
  ASSERT_EQ(pic.Create(5, 4), 1);
  for (int v5 : {0, 1}) {
    std::vector<uint8_t> dib;
    ASSERT_EQ(MakeDibBlock(pic, v5, &dib), 1);
    seeds.Put("clipboard", "dib" + std::to_string(v5), WithPrefix(0, dib));
  }
  std::vector<uint8_t> drop;
  ASSERT_EQ(MakeDropFilesBlock({u"/tmp/a.jpg", u"/home/b c.png"}, &drop), 1);
  seeds.Put("clipboard", "drop", WithPrefix(1, drop));
  // One address has no host; the other has a host and an escaped space, which stands for the kind
  // of name that the drop list above holds unescaped.
  seeds.Put("clipboard", "uris", WithPrefix(2, Text("file:///tmp/a.jpg\r\nfile://host/home/b%20c.png\r\n")));
  pic.Free(), img.Free();
  // A floor, not the exact count: the seven formats alone give 21 seeds, three each.
  EXPECT_GT(seeds.written, 20);
}

}  // namespace
