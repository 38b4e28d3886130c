// libFuzzer target for every reader of outside input. QV_FUZZ_READER names the reader that
// gets the bytes; each must decode them or fail cleanly, within the memory and time limits the
// run sets. Readers that take a path get the bytes as a file with a fitting extension.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/AppData.h"
#include "app/AppMessages.h"
#include "app/StringTable.h"
#include "core/ByteStream.h"
#include "core/Clipboard.h"
#include "core/HistoryJournal.h"
#include "core/ImageBuffer.h"
#include "core/ImageInfo.h"
#include "core/MaskBlock.h"
#include "core/PixelStream.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "core/RawDump.h"
#include "core/RegionSnapshot.h"
#include "core/Thumbnail.h"
#include "platform/Codec.h"
#include "platform/File.h"
#include "platform/Metadata.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "platform/WindowInput.h"
#include "ui/dialogs/DialogTemplate.h"

namespace {

// Refuses pictures above 64 megapixels, as the program's own sinks refuse what they cannot hold.
struct Sink : platform::CodecSink {
  std::vector<uint8_t> px;
  uint8_t* Allocate(int32_t w, int32_t h) override {
    if ((int64_t)w * h > ((int64_t)1 << 26)) return nullptr;
    px.resize((size_t)w * h * 4);
    return px.data();
  }
};

const int kFormats[] = {platform::kCodecBmp, platform::kCodecGif, platform::kCodecJpeg, platform::kCodecPng,
                        platform::kCodecTiff, platform::kCodecTga, platform::kCodecPcx};
const char* const kExtensions[] = {"bmp", "gif", "jpg", "png", "tif", "tga", "pcx"};

// The bytes as a file of this process; the name keeps the extension readers look at.
std::vector<std::string> g_files;  // removed at exit

std::u16string AsFile(const uint8_t* data, size_t size, const char* extension) {
  static const std::string base = "/tmp/qv_reader_fuzz." + std::to_string(getpid()) + ".";
  const std::string path = base + extension;
  if (std::find(g_files.begin(), g_files.end(), path) == g_files.end()) g_files.push_back(path);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  return platform::FromUtf8(path);
}

// A first byte picks among n choices; the rest is the input.
int Pick(const uint8_t*& data, size_t& size, int n) {
  if (size == 0) return 0;
  const int k = data[0] % n;
  ++data, --size;
  return k;
}

void FillPicture(ImageBGRA16& img, int w, int h) {
  if (!img.Create(w, h)) abort();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      p[0] = (uint16_t)(x * 3000), p[1] = (uint16_t)(y * 3000), p[2] = 9000, p[3] = 65535;
    }
}

// A small two-layer document for the readers that work on one.
void SmallDocument(CQWDoc& doc) {
  ImageBGRA16 px;
  FillPicture(px, 16, 12);
  doc.width = 16, doc.height = 12;
  if (doc.AddLayer(&px, u"Background", -1) < 0 || doc.AddLayer(&px, u"Layer", -1) < 0) abort();
  px.Free();
}

void Codec(const uint8_t* data, size_t size) {
  const int k = Pick(data, size, 7);
  Sink sink;
  (void)platform::CodecDecodeMemory(data, size, kFormats[k], sink, 20000);
}

void Exif(const uint8_t* data, size_t size) {
  platform::MetadataImage image;
  if (!image.LoadMemory(data, size)) return;
  (void)image.Width(), (void)image.Height();
  for (uint32_t id : image.PropertyIds()) {
    platform::PropertyItem item;
    (void)image.GetProperty(id, &item);
  }
}

void PhotoInfo(const uint8_t* data, size_t size) {
  const int k = Pick(data, size, 7);
  ImageInfo info;
  (void)info.ReadFile(AsFile(data, size, kExtensions[k]).c_str());
}

void StoredExifItems(const uint8_t* data, size_t size) {
  MemoryStream in(data, size);
  ImageInfo info;
  if (info.SerializeItems(in, 1)) info.DecodeItems();
}

void Thumbnail(const uint8_t* data, size_t size) {
  const int k = Pick(data, size, 7);
  const bool full = size && (data[0] & 0x80);
  ImageBGRA8 out;
  (void)DecodeThumbnail(AsFile(data, size, kExtensions[k]).c_str(), 160, &out, full ? 1 : 0);
  out.Free();
}

void DocumentBlock(const uint8_t* data, size_t size) {
  const int full = Pick(data, size, 2);
  MemoryStream in(data, size);
  CQWDoc doc;
  (void)doc.Serialize(in, 1, full);
}

// An 80-byte layer header and the layer's pixel stream.
void LayerBlock(const uint8_t* data, size_t size) {
  if (size < 80) return;
  LayerHeaderFields f;
  if (!ParseLayerHeader(data, f)) return;
  MemoryStream in(data + 80, size - 80);
  ImageBGRA16 px;
  (void)ReadLayerPixels(in, &px);
  px.Free();
}

void Mask(const uint8_t* data, size_t size) {
  MemoryStream in(data, size);
  ImageMask8 mask;
  (void)ReadMaskBlock(in, &mask);
  mask.Free();
}

void Region(const uint8_t* data, size_t size) {
  const int k = Pick(data, size, 2);
  MemoryStream in(data, size);
  if (k == 0) {
    ImageBGRA16 img;
    FillPicture(img, 40, 30);
    (void)ReadRegionSnapshot(in, &img);
    img.Free();
  } else {
    ImageBGRA8 img;
    if (!img.Create(40, 30)) abort();
    (void)ReadRegionBGRA8(in, &img, ImageRect{3, 4, 20, 17});
    img.Free();
  }
}

void RawDump(const uint8_t* data, size_t size) {
  ImageBGRA8 img;
  (void)LoadRawDump(&img, AsFile(data, size, "dmp").c_str());
  img.Free();
}

// The first 1120 bytes are a step record as the crash-recovery file keeps it, the rest the
// journal file it points into.
void Journal(const uint8_t* data, size_t size) {
  if (size < 1120) return;
  CQWDoc doc;
  SmallDocument(doc);
  HistoryJournal journal;
  journal.doc = &doc;
  HistoryStep step;
  UnpackHistoryStep(data, step);
  journal.steps.push_back(step);
  const std::u16string path = AsFile(data + 1120, size - 1120, "his");
  const size_t n = std::min(path.size(), std::size(journal.filePath) - 1);
  std::memcpy(journal.filePath, path.data(), n * sizeof(char16_t));
  journal.filePath[n] = 0;
  (void)journal.ApplyStep(0);
  journal.steps.clear();  // the record's parameter pointer is not ours
}

void Dialog(const uint8_t* data, size_t size) {
  DialogTemplate t;
  int line = 0;
  (void)ParseDialogTemplate(std::string_view(reinterpret_cast<const char*>(data), size), &t, &line);
}

void Strings(const uint8_t* data, size_t size) {
  StringTable table;
  if (table.ParseStringTab(Utf16LeBytesToText(data, size))) {
    table.Sort();
    for (const StringEntry& e : table.Entries()) (void)e;
  }
}

void Settings(const uint8_t* data, size_t size) {
  platform::SettingsStore store(AsFile(data, size, "ini"), true);
  uint32_t v = 0;
  std::u16string s;
  (void)store.ReadDword(u"Program", u"Animation", v);
  (void)store.ReadString(u"Program", u"Language", s);
}

void ConfigDat(const uint8_t* data, size_t size) {
  const std::u16string path = AsFile(data, size, "dat");
  const size_t n = std::min(path.size(), std::size(AppData.configPath) - 1);
  std::memcpy(AppData.configPath, path.data(), n * sizeof(char16_t));
  AppData.configPath[n] = 0;
  (void)ReadConfigFile();
}

void ClipboardBlocks(const uint8_t* data, size_t size) {
  const int k = Pick(data, size, 3);
  if (k == 0) {
    ImageBGRA8 img;
    (void)ReadDibBlock(data, size, &img);
    img.Free();
  } else if (k == 1) {
    std::vector<std::u16string> paths;
    (void)ReadDropFilesBlock(data, size, &paths);
  } else {
    (void)platform::ParseUriList(std::string_view(reinterpret_cast<const char*>(data), size), "host");
  }
}

struct Reader {
  const char* name;
  void (*run)(const uint8_t*, size_t);
};
const Reader kReaders[] = {
    {"codec", Codec},       {"exif", Exif},         {"photoinfo", PhotoInfo}, {"exifitems", StoredExifItems},
    {"thumbnail", Thumbnail}, {"document", DocumentBlock}, {"layer", LayerBlock}, {"mask", Mask},
    {"region", Region},     {"rawdump", RawDump},   {"journal", Journal},     {"dialog", Dialog},
    {"strings", Strings},   {"settings", Settings}, {"configdat", ConfigDat}, {"clipboard", ClipboardBlocks},
};
const Reader* g_reader = nullptr;

}  // namespace

// The program's object lives with its other globals, which this target does not link; nor
// does it keep a log.
CAppData AppData;
void WriteLogLine(const char*) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* name = getenv("QV_FUZZ_READER");
  for (const Reader& r : kReaders)
    if (name && std::strcmp(name, r.name) == 0) g_reader = &r;
  if (!g_reader) {
    fprintf(stderr, "QV_FUZZ_READER must name a reader\n");
    abort();
  }
  // Messages go nowhere: no window here.
  SetAppMessageBoxHandler([](const char16_t*) { return 1; });
  atexit([] {
    for (const std::string& f : g_files) unlink(f.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_reader->run(data, size);
  return 0;
}
