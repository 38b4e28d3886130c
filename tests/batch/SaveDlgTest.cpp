// The save panel's files: the project envelope, saving over the photo, PNG, other formats, layer
// export, JPEG through a preset, and the remembered folders.
#include <signal.h>
#include <sys/resource.h>

#include "BatchTestSupport.h"
#include "album/AlbumPage.h"
#include "app/Registry.h"
#include "batch/JpgSaveDlg.h"
#include "batch/SaveDlg.h"
#include "core/ByteStream.h"
#include "core/ImageCodec.h"
#include "platform/File.h"

using namespace batchtest;

namespace {

// Sorted because directory_iterator returns names in no fixed order, so two listings can be
// compared with ==. Entries are not filtered, so a leftover temporary file shows up as a
// difference.
std::vector<std::string> Listing(const std::u16string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(platform::ToUtf8(dir))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A document whose block breaks off after some bytes.
class FailingDoc : public CQWDoc {
 public:
  // Writes first and fails afterwards, so the caller already holds a partly written output when
  // the 0 arrives. A document that failed at once would not put the clean-up to the test.
  int Serialize(ByteStream& file, int load, int full) override {
    (void)load;
    (void)full;
    const uint8_t junk[100] = {1, 2, 3};
    (void)file.Write(junk, sizeof junk);
    return 0;
  }
};

// File writes beyond |bytes| fail (EFBIG) while one is alive, also for root.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit is lowered: by default SIGXFSZ ends the process, while
  // with SIG_IGN the write call returns an error that the code under test can handle. Both
  // settings belong to the whole process, so keep the scope of an instance small.
  explicit FileSizeLimit(rlim_t bytes) {
    m_old = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_saved);
    rlimit r = m_saved;
    // Only the soft limit changes. The hard limit stays as it was, so the destructor may raise the
    // soft one again without special rights.
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  // Undoes the constructor in reverse order, so no write can meet the low limit with the old
  // signal action back in place.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_saved);
    signal(SIGXFSZ, m_old);
  }

 private:
  rlimit m_saved{};
  sighandler_t m_old;
};

// Compares the number, size and pixel bytes of the layers; names and other layer properties are
// not looked at. The sizes come first because memcmp reads p.byteSize bytes from both buffers.
bool SameLayerPixels(const CQWDoc& a, const CQWDoc& b) {
  if (a.LayerCount() != b.LayerCount()) return false;
  for (int i = 0; i < a.LayerCount(); i++) {
    const ImageBGRA16& p = a.GetLayer(i)->pixels;
    const ImageBGRA16& q = b.GetLayer(i)->pixels;
    if (p.width != q.width || p.height != q.height || std::memcmp(p.data, q.data, p.byteSize) != 0) return false;
  }
  return true;
}

// A photo with EXIF: the picture as |path|'s type, then the items "Make" and "Model".
void WritePhotoWithExif(const std::u16string& path, Info& info) {
  // The documents saved over this photo have other sizes than 64 x 48, so a replaced picture can
  // be told by its dimensions.
  ImageBGRA16 p = Pattern16(64, 48);
  ImageBGRA8 p8;
  ASSERT_TRUE(p.ToBGRA8(&p8));
  ASSERT_EQ(p8.SaveFile(path.c_str(), 0), 1);
  p.Free();
  p8.Free();
  Info source;
  source.make = u"Acme";
  source.model = u"Lake camera";
  source.items.push_back(TextItem(0x010F, "Acme"));
  source.items.push_back(TextItem(0x0110, "Lake camera"));
  // The items go in after SaveFile because they are added to the picture that now exists at
  // |path|.
  ASSERT_EQ(source.CopyItemsToFile(path.c_str()), 1);
  // Fills the caller's |info| from the file and not from |source|, so the tests pass on what was
  // really read from the photo.
  ASSERT_EQ(info.ReadFile(path.c_str()), 1);
  ASSERT_EQ(info.make, u"Acme");
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The project file

TEST_F(SaveTest, ProjectOfOneLayerWithoutExifIsZeroCountThenTheDocumentBlock) {
  CQWDoc doc;
  OneLayerDocument(doc, 40, 30);
  const std::u16string path = Dir() + u"p.qwoc";
  Messages m;
  ASSERT_TRUE(WriteProjectFile(path.c_str(), doc, nullptr));
  MemoryStream block;
  // A second argument of 0 writes the block and 1 reads it; the round trip test below uses both
  // directions.
  ASSERT_EQ(doc.Serialize(block, 0, 1), 1);
  // The item count takes four bytes. Without items it is zero, and the document block starts at
  // offset 4.
  std::vector<uint8_t> expected = {0, 0, 0, 0};
  expected.insert(expected.end(), block.Bytes().begin(), block.Bytes().end());
  EXPECT_EQ(ReadBytes(path), expected);
  // An ImageInfo without items writes the same.
  Info empty;
  // Goes to the same path, so this call also replaces an existing project.
  ASSERT_TRUE(WriteProjectFile(path.c_str(), doc, &empty));
  EXPECT_EQ(ReadBytes(path), expected);
  EXPECT_TRUE(m.shown.empty());
}

TEST_F(SaveTest, ProjectRoundTripWithExifItemsAndMattingBlock) {
  CQWDoc doc;
  OneLayerDocument(doc, 50, 20, 0x8000);
  ImageBGRA16 top = Pattern16(10, 12);
  ASSERT_TRUE(doc.AddLayer(&top, u"Top", -1));
  top.Free();
  const std::vector<uint8_t> matting = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  ASSERT_TRUE(doc.SetExtraBlock(matting.data(), (uint32_t)matting.size()));
  Info info;
  info.items.push_back(TextItem(0x010F, "Acme"));
  info.items.push_back(TextItem(0x9286, std::string(700, 'c').c_str()));  // kept on the heap
  const std::u16string path = Dir() + u"p.qwoc";
  ASSERT_TRUE(WriteProjectFile(path.c_str(), doc, &info));
  const std::vector<uint8_t> bytes = ReadBytes(path);
  ASSERT_GE(bytes.size(), 4u);
  // The count is stored low byte first: two items give 02 00 00 00.
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[1] | bytes[2] | bytes[3], 0);
  // The last bytes are the second item: 18 bytes of head, then its value.
  const uint32_t len = info.items[1]->length;
  ASSERT_GE(bytes.size(), len + 18);
  EXPECT_EQ(std::memcmp(bytes.data() + bytes.size() - len, info.items[1]->Value(), len), 0);

  CQWDoc back;
  Info backInfo;
  ASSERT_EQ(LoadProjectFile(path.c_str(), back, &backInfo), 1);
  // Layers are stored in the document block's own (packed) form: the project reads back what
  // the block alone reads back.
  MemoryStream block;
  ASSERT_EQ(doc.Serialize(block, 0, 1), 1);
  // Writing left the position at the end of the block, and reading has to start at its beginning.
  block.Seek(0);
  CQWDoc direct;
  ASSERT_EQ(direct.Serialize(block, 1, 1), 1);
  EXPECT_EQ(back.LayerCount(), 2);
  EXPECT_TRUE(SameLayerPixels(direct, back));
  // The size must match before the bytes are compared, or memcmp could read past a shorter block;
  // hence ASSERT and not EXPECT.
  ASSERT_EQ(back.extraSize, matting.size());
  EXPECT_EQ(std::memcmp(back.extraBlock.get(), matting.data(), matting.size()), 0);
  ASSERT_EQ(backInfo.items.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(backInfo.items[i]->tag, info.items[i]->tag);
    EXPECT_EQ(backInfo.items[i]->type, info.items[i]->type);
    ASSERT_EQ(backInfo.items[i]->length, info.items[i]->length);
    EXPECT_EQ(std::memcmp(backInfo.items[i]->Value(), info.items[i]->Value(), info.items[i]->length), 0);
  }
  // The album's project open reads the same envelope.
  CQWDoc album;
  uint32_t count = 0;
  ASSERT_EQ(ReadProjectFile(path, &album, &count), 1);
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(SameLayerPixels(direct, album));

  // A file that is no project loads nothing.
  WriteBytes(Dir() + u"junk.qwoc", {1, 0, 0, 0, 7, 7});
  CQWDoc none;
  // The junk starts with a count of one item, but only two bytes follow, too few even for the
  // 18-byte head of an item. The load returns 0 and leaves the document without layers.
  EXPECT_EQ(LoadProjectFile((Dir() + u"junk.qwoc").c_str(), none, &backInfo), 0);
  EXPECT_EQ(none.LayerCount(), 0);
}

TEST_F(SaveTest, FailedProjectBlockLeavesNoFileAndTheOldOneIntact) {
  FailingDoc bad;
  const std::u16string fresh = Dir() + u"new.qwoc";
  const auto before = Listing(Dir());
  {
    // The inner scope ends this message record before the next one begins, so each is checked
    // against its own complete list.
    Messages m;
    EXPECT_FALSE(WriteProjectFile(fresh.c_str(), bad, nullptr));
    EXPECT_EQ(m.shown, std::vector<std::u16string>{u"ErrorSave"});
  }
  EXPECT_EQ(Listing(Dir()), before);  // no project, no temporary file

  CQWDoc good;
  OneLayerDocument(good, 8, 8);
  const std::u16string old = Dir() + u"old.qwoc";
  ASSERT_TRUE(WriteProjectFile(old.c_str(), good, nullptr));
  const std::vector<uint8_t> oldBytes = ReadBytes(old);
  EXPECT_EQ(WriteProjectFileResult(old.c_str(), bad, nullptr), kSaveFailed);
  EXPECT_EQ(ReadBytes(old), oldBytes);

  Messages m;
  // A target that cannot be opened has its own code, apart from the kSaveFailed of a document that
  // breaks off while it is written.
  EXPECT_EQ(WriteProjectFileResult((Dir() + u"no/such/folder/p.qwoc").c_str(), good, nullptr), kSaveCannotOpen);
  EXPECT_FALSE(WriteProjectFile((Dir() + u"no/such/folder/p.qwoc").c_str(), good, nullptr));
  // Both calls above fail, yet one message is expected: WriteProjectFileResult reports through its
  // return value, and WriteProjectFile turns the failure into a message.
  EXPECT_EQ(m.shown, std::vector<std::u16string>{u"Cannotopenfile"});
}

// ---------------------------------------------------------------------------------------
// Over the original

TEST(SaveOverOriginal, OnlyPictureTypesTheCodecsWrite) {
  // The ending is compared without regard to case, as .JPEG and .CR2 show, and a path without an
  // ending is refused like an empty one. Raw photos, projects and PSD files give 0, so the caller
  // has to save them under another name.
  const struct {
    const char16_t* path;
    int allowed;
  } cases[] = {{u"", 0},          {u"/a/b", 0},       {u"/a/b.nef", 0},   {u"/a/b.CR2", 0}, {u"/a/b.dng", 0},
               {u"/a/b.qwoc", 0}, {u"/a/b.psd", 0},   {u"/a/b.jpg", 1},   {u"/a/b.JPEG", 1}, {u"/a/b.png", 1},
               {u"/a/b.tif", 1},  {u"/a/b.bmp", 1},   {u"/a/b.gif", 1},   {u"/a/b.tga", 1},  {u"/a/b.pcx", 1}};
  for (const auto& c : cases) EXPECT_EQ(CanSaveOverOriginal(c.path), c.allowed) << platform::ToUtf8(c.path);
  EXPECT_EQ(CanSaveOverOriginal(nullptr), 0);
}

TEST_F(SaveTest, OverTheOriginalReplacesThePictureAndKeepsItsExif) {
  for (const char16_t* name : {u"photo.jpg", u"photo.png", u"photo.tif"}) {
    SCOPED_TRACE(platform::ToUtf8(name));
    const std::u16string path = Dir() + name;
    Info info;
    WritePhotoWithExif(path, info);
    const std::vector<uint8_t> before = ReadBytes(path);
    CQWDoc doc;
    OneLayerDocument(doc, 120, 90);
    EXPECT_EQ(SaveOverOriginalFile(doc, &info, path.c_str()), kSaveDone);
    EXPECT_NE(ReadBytes(path), before);
    ImageBGRA8 back;
    ASSERT_EQ(back.LoadFile(path.c_str()), 1);
    EXPECT_EQ(back.width, 120);
    EXPECT_EQ(back.height, 90);
    back.Free();
    Info after;
    ASSERT_EQ(after.ReadFile(path.c_str()), 1);
    EXPECT_EQ(after.make, u"Acme");
    EXPECT_EQ(after.model, u"Lake camera");
  }
  // Types without EXIF are written plainly.
  for (const char16_t* name : {u"photo.bmp", u"photo.gif"}) {
    const std::u16string path = Dir() + name;
    ImageBGRA8 p;
    ASSERT_TRUE(p.Create(4, 4));
    std::memset(p.data, 0x80, p.byteSize);
    ASSERT_EQ(p.SaveFile(path.c_str(), 0), 1);
    p.Free();
    CQWDoc doc;
    OneLayerDocument(doc, 30, 20);
    // These types need no ImageInfo: null is accepted and the save still reports kSaveDone.
    EXPECT_EQ(SaveOverOriginalFile(doc, nullptr, path.c_str()), kSaveDone);
    ASSERT_EQ(p.LoadFile(path.c_str()), 1);
    EXPECT_EQ(p.width, 30);
    p.Free();
  }
}

TEST_F(SaveTest, FailedSaveOverTheOriginalLeavesItByteIdentical) {
  const std::u16string path = Dir() + u"photo.jpg";
  Info info;
  WritePhotoWithExif(path, info);
  const std::vector<uint8_t> before = ReadBytes(path);
  const auto listing = Listing(Dir());
  CQWDoc doc;
  // The picture has to encode to more than the 4096 bytes allowed below; a small one could fit,
  // and the save would succeed.
  OneLayerDocument(doc, 600, 400);
  {
    FileSizeLimit limit(4096);  // the new picture cannot be written whole
    EXPECT_EQ(SaveOverOriginalFile(doc, &info, path.c_str()), kSaveFailed);
  }
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(Listing(Dir()), listing);
  // Nothing to save, and a RAW photo, are refused without touching the file.
  CQWDoc empty;
  EXPECT_EQ(SaveOverOriginalFile(empty, &info, path.c_str()), kSaveNothing);
  const std::u16string raw = Dir() + u"photo.nef";
  WriteBytes(raw, {1, 2, 3});
  EXPECT_EQ(SaveOverOriginalFile(doc, &info, raw.c_str()), kSaveFailed);
  EXPECT_EQ(ReadBytes(raw), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(ReadBytes(path), before);
}

// ---------------------------------------------------------------------------------------
// PNG, other formats, layers

TEST_F(SaveTest, LayerExportWritesPngOnlyForAPngEnding) {
  // The last argument is the alpha. 0x4000 in 16 bits becomes 0x40 in 8 bits, which is the value
  // checked in the PNG that is read back.
  ImageBGRA16 layer = Pattern16(20, 10, 0x4000);
  const struct {
    const char16_t* name;
    // A name that does not end in .png, in whatever case, is written as PSD, even one with no
    // ending or with .tif. In layer.png.bak only the last ending counts.
    bool png;
  } cases[] = {{u"layer.PNG", true}, {u"layer.png", true}, {u"layer.Png", true},
               {u"layer.psd", false}, {u"layer", false},    {u"layer.tif", false}, {u"layer.png.bak", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.name));
    const std::u16string path = Dir() + c.name;
    ASSERT_EQ(ExportLayerFile(layer, path.c_str()), kSaveDone);
    const std::vector<uint8_t> b = ReadBytes(path);
    ASSERT_GE(b.size(), 8u);
    if (c.png) {
      EXPECT_EQ(std::memcmp(b.data(), "\x89PNG", 4), 0);
      ImageBGRA8 back;
      ASSERT_EQ(back.LoadFile(path.c_str()), 1);
      EXPECT_EQ(back.width, 20);
      EXPECT_EQ(back.Pixel(3, 3)[3], 0x40);  // the layer's transparency stays
      back.Free();
    } else {
      // A PSD file starts with the signature 8BPS, so this tells the real format whatever the name
      // says.
      EXPECT_EQ(std::memcmp(b.data(), "8BPS", 4), 0);
    }
  }
  // An image that was never created has no pixels, and both formats report that as nothing to
  // save, not as a failure.
  ImageBGRA16 none;
  EXPECT_EQ(ExportLayerFile(none, (Dir() + u"x.png").c_str()), kSaveNothing);
  EXPECT_EQ(ExportLayerFile(none, (Dir() + u"x.psd").c_str()), kSaveNothing);
  layer.Free();
}

TEST_F(SaveTest, PictureFilesReplaceOnlyWhenWritten) {
  ImageBGRA8 p;
  ASSERT_TRUE(p.Create(16, 16));
  std::memset(p.data, 0xC0, p.byteSize);
  const std::u16string png = Dir() + u"a.png";
  ASSERT_EQ(SavePictureFile(p, png.c_str(), 1), kSaveDone);
  const std::vector<uint8_t> before = ReadBytes(png);
  // An extension no codec writes fails and leaves nothing behind.
  const auto listing = Listing(Dir());
  EXPECT_EQ(SavePictureFile(p, (Dir() + u"a.xyz").c_str(), 0), kSaveFailed);
  EXPECT_EQ(Listing(Dir()), listing);
  // A writer that fails after writing leaves the target as it was.
  EXPECT_EQ(WriteFileReplacing(png.c_str(), [&](const char16_t* temp) {
              // The writer gets a temporary path, not the target. It leaves a complete picture
              // there and then returns 0, so only the return value can hold back the replacement.
              EXPECT_EQ(p.SaveFile(temp, 0), 1);
              return 0;
            }),
            0);
  EXPECT_EQ(ReadBytes(png), before);
  EXPECT_EQ(Listing(Dir()), listing);
  // A name as long as a file system allows still saves (the temporary name stays short).
  const std::u16string longName = Dir() + std::u16string(250, u'n') + u".png";
  // The name has 250 + 4 = 254 characters, just under the usual limit of 255 bytes. A temporary
  // name made by appending to it would be too long.
  EXPECT_EQ(SavePictureFile(p, longName.c_str(), 1), kSaveDone);
  EXPECT_EQ(ReadBytes(longName).size() > 8, true);
  p.Free();
  // Free leaves the picture empty, so this is again kSaveNothing although the path is a good one.
  EXPECT_EQ(SavePictureFile(p, png.c_str(), 1), kSaveNothing);
}

// ---------------------------------------------------------------------------------------
// Remembered folders and proposed names

TEST_F(SaveTest, ProposedNamesFollowTheRememberedFolder) {
  const std::u16string photo = u"/photos/trip/Lake at noon.jpg";
  // No folder is stored for SaveJPG yet, so the photo's own folder is proposed. The extension is
  // dropped here and also once a folder is remembered.
  EXPECT_EQ(GetLastPathFileName(photo.c_str(), u"SaveJPG"), u"/photos/trip/Lake at noon");
  EXPECT_EQ(GetLastPathFileName(nullptr, u"SaveJPG"), u"");
  EXPECT_EQ(GetLastPathFileName(u"", u"SaveJPG"), u"");

  const std::u16string out = Dir() + u"exports/";
  // Nothing in this test creates the exports folder: remembering takes the folder part of the path
  // and does not need it to exist.
  ASSERT_EQ(RememberLastPath((out + u"first.jpg").c_str(), u"SaveJPG"), 1);
  char16_t stored[1024] = {};
  ASSERT_EQ(ReadRegString(u"Last Path", u"SaveJPG", u"", stored, 1024, 1), 1);
  EXPECT_EQ(std::u16string(stored), out);  // the folder, ending in '/'
  // The folder comes from the last save and the title from the photo, so "first" does not appear.
  EXPECT_EQ(GetLastPathFileName(photo.c_str(), u"SaveJPG"), out + u"Lake at noon");
  // Each kind of save keeps its own folder.
  EXPECT_EQ(GetLastPathFileName(photo.c_str(), u"SavePNG"), u"/photos/trip/Lake at noon");
  EXPECT_EQ(RememberLastPath(u"", u"SavePNG"), 0);
}

// The target is in KB, the EXIF in bytes. 200 KB are 204800 bytes; less 50000 that leaves 154800,
// or 151.2 KB, giving 151. With 256 bytes of EXIF, 199.75 KB remain and round to 200. When the
// EXIF takes up the whole target or more, the result is held at 1 instead of reaching zero or
// going negative.
TEST(JpegTarget, ExifEstimateComesOffTheTarget) {
  const struct {
    int32_t kb, exif, expected;
  } cases[] = {{200, 50000, 151}, {200, 300000, 1}, {200, 204800, 1}, {200, 0, 200}, {1, 0, 1}, {200, 256, 200}, {10000, 0, 10000}};
  for (const auto& c : cases) EXPECT_EQ(JpegTargetKB(c.kb, c.exif), c.expected) << c.kb << " " << c.exif;
}

TEST_F(SaveTest, ProposedJpegNameCarriesNewSizeAndExpectedKilobytes) {
  // A 4000 x 3000 picture limited to a long side of 2000 with the policy "shrink".
  ImageBGRA8 before;
  ASSERT_TRUE(before.Create(4000, 3000));
  for (int32_t y = 0; y < 3000; y++)
    for (int32_t x = 0; x < 4000; x++) {
      uint8_t* p = before.Pixel(x, y);
      // The casts keep the low 8 bits, so the pattern wraps around and keeps changing from pixel
      // to pixel.
      p[0] = (uint8_t)(x * 7 + y);
      p[1] = (uint8_t)(y * 3);
      p[2] = (uint8_t)(x ^ y);
      p[3] = 255;
    }
  JpegOptimizeParams params;
  params.quality = 80;
  params.resizeMode = 3;
  params.resizeValue = 2000;
  params.targetMode = 1;
  // A target with room to spare: even uncompressed, 2000 x 1500 pixels of 3 bytes are 9,000,000
  // bytes, about 8789 KB.
  params.targetKB = 100000;
  params.flags = JPEG_OPTIMIZE_WRITE | JPEG_OPTIMIZE_PREVIEW;
  ImageBGRA8 after;
  params.source = &before;
  // Run puts the reduced picture here. Its dimensions go into the proposed name, and it has to be
  // freed like the source.
  params.output = &after;
  CJpegOptimize opt;
  opt.m_pParams = &params;
  ASSERT_EQ(opt.Run(), 1);
  ASSERT_EQ(after.width, 2000);
  ASSERT_EQ(after.height, 1500);
  ASSERT_GT(opt.m_nCurrentSize, 0);
  const int32_t exif = 3000;
  const std::u16string name = ProposeJpegFileName(u"/photos/Big.jpg", u"Untitled", 4000, 3000, after.width, after.height,
                                                  1, opt.m_nCurrentSize, exif);
  // The number is the encoded size plus the EXIF, shifted right by 10 and so rounded down. The
  // 3000 bytes of EXIF raise it by two or three.
  EXPECT_EQ(name, u"/photos/Big-2000x1500-" + platform::FromUtf8(std::to_string((opt.m_nCurrentSize + exif) >> 10)) + u"K");
  before.Free();
  after.Free();

  // Same pixel count, no policy: the title alone; without a path the untitled text.
  EXPECT_EQ(ProposeJpegFileName(u"/photos/Big.jpg", u"Untitled", 40, 30, 30, 40, 0, 5000, 0), u"/photos/Big");
  // (10240 + 512) >> 10 is 10, since the half kilobyte is cut off. Equal sizes add no dimensions.
  EXPECT_EQ(ProposeJpegFileName(nullptr, u"Untitled", 40, 30, 40, 30, 2, 10240, 512), u"Untitled-10K");
}

TEST_F(SaveTest, JpegPresetSaveWritesTheExifByPolicy) {
  const std::u16string photo = Dir() + u"photo.jpg";
  Info info;
  WritePhotoWithExif(photo, info);
  ImageBGRA16 p16 = Pattern16(300, 200);
  ImageBGRA8 picture;
  ASSERT_TRUE(p16.ToBGRA8(&picture));
  p16.Free();
  const struct {
    // Policies 2 and 1 both keep Make in the saved file; 0 leaves it out.
    uint8_t policy;
    const char16_t* make;
  } cases[] = {{2, u"Acme"}, {1, u"Acme"}, {0, u""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    JpegOptimizeParams settings;
    settings.quality = 85;
    settings.exifMode = c.policy;
    uint8_t stored[JPEG_OPTIMIZE_PARAMS_BYTES];
    // The settings pass through the fixed-size byte form that a preset stores, so the save works
    // from those bytes and not from |settings|.
    JpegPresetParamsFrom(settings, stored);
    std::vector<JpegPreset> list;
    // The list is new in each round, so the preset lands at index 0, where the save picks it up.
    ASSERT_EQ(StoreJpegPreset(list, u"web", stored), 0);
    // The name stays the same in all rounds. The last one, with policy 0, therefore replaces a
    // file that had a Make, and that must not show through.
    const std::u16string out = Dir() + u"out.jpg";
    ASSERT_EQ(SaveJpegWithPresetFile(picture, list[0], &info, out.c_str()), kSaveDone);
    ImageBGRA8 back;
    ASSERT_EQ(back.LoadFile(out.c_str()), 1);
    EXPECT_EQ(back.width, 300);
    back.Free();
    Info got;
    ASSERT_EQ(got.ReadFile(out.c_str()), 1);
    EXPECT_EQ(got.make, c.make);
  }
  // A file-size target is met with the EXIF included.
  JpegOptimizeParams settings;
  // Quality 100 pulls towards a large file, against a target of only 12 KB for 300 x 200 pixels.
  settings.quality = 100;
  settings.exifMode = 2;
  settings.targetMode = 2;
  settings.targetKB = 12;
  uint8_t stored[JPEG_OPTIMIZE_PARAMS_BYTES];
  JpegPresetParamsFrom(settings, stored);
  std::vector<JpegPreset> list;
  ASSERT_EQ(StoreJpegPreset(list, u"small", stored), 0);
  const std::u16string small = Dir() + u"small.jpg";
  ASSERT_EQ(SaveJpegWithPresetFile(picture, list[0], &info, small.c_str()), kSaveDone);
  // 12 KB are 12288 bytes. The whole file on disk is measured, picture and EXIF together.
  EXPECT_LE(ReadBytes(small).size(), 12u * 1024);
  // A folder that does not exist: nothing is written, nothing reported as saved.
  EXPECT_EQ(SaveJpegWithPresetFile(picture, list[0], &info, (Dir() + u"none/x.jpg").c_str()), kSaveFailed);
  picture.Free();
}
