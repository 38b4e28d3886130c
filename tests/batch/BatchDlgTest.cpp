// The batch: output names, the list's rules, and runs on a headless window through the
// algorithm thread (a file that cannot load, existing outputs, outputs colliding within a run,
// the chroma-key variant and a cancel).
#include "batch/BatchDlg.h"

#include <filesystem>

#include "batch/BatchTestSupport.h"
#include "dialogs/FilterTestSupport.h"
#include "platform/Text.h"

namespace {

using namespace filtertest;
using batchtest::Messages;

std::u16string U(const std::string& s) { return platform::FromUtf8(s); }

TEST(BatchNaming, OutputNames) {
  struct Case {
    const char* what;
    BatchOptions o;
    const char* source;
    const char* expected;
    ImageFileType type;
  };
  // Each case starts from the default options with /out as folder, and |f| changes only what the
  // case is about.
  auto opts = [](auto f) {
    BatchOptions o;
    o.folder = u"/out";
    f(o);
    return o;
  };
  // Every case is numbered 5, which is written as 005. The parts are joined with dots: a prefix,
  // the title, the number, then a suffix. In place, the source path is kept to the letter, even an
  // upper-case extension, but a RAW source falls back to the folder and the default JPEG format.
  const Case cases[] = {
      {"defaults", opts([](BatchOptions&) {}), "/in/IMG_7.jpg", "/out/IMG_7.jpg", kImageFileJpeg},
      {"number alone", opts([](BatchOptions& o) { o.keepTitle = 0, o.number = 1; }), "/in/IMG_7.jpg", "/out/005.jpg", kImageFileJpeg},
      {"title, number, suffix", opts([](BatchOptions& o) { o.number = 1, o.affix = u"web"; }), "/in/IMG_7.jpg",
       "/out/IMG_7.005.web.jpg", kImageFileJpeg},
      {"prefix", opts([](BatchOptions& o) { o.affix = u"web", o.affixSide = 1; }), "/in/IMG_7.jpg", "/out/web.IMG_7.jpg",
       kImageFileJpeg},
      {"neither title nor number keeps the title", opts([](BatchOptions& o) { o.keepTitle = 0; }), "/in/IMG_7.jpg",
       "/out/IMG_7.jpg", kImageFileJpeg},
      {"beside the source as PNG", opts([](BatchOptions& o) { o.besideSource = 1, o.format = kBatchPng; }),
       "/in/IMG_7.tif", "/in/IMG_7.png", kImageFilePng},
      {"no folder: beside the source", opts([](BatchOptions& o) { o.folder.clear(), o.format = kBatchBmp; }),
       "/in/a.b.jpg", "/in/a.b.bmp", kImageFileBmp},
      {"in place keeps path and type", opts([](BatchOptions& o) { o.inPlace = 1; }), "/in/IMG_7.PNG", "/in/IMG_7.PNG",
       kImageFilePng},
      {"in place on RAW writes a new name", opts([](BatchOptions& o) { o.inPlace = 1; }), "/in/IMG_7.CR2",
       "/out/IMG_7.jpg", kImageFileJpeg},
      {"chroma key", opts([](BatchOptions& o) { o.besideSource = 1, o.format = kBatchPng, o.affix = u"mat"; }),
       "/in/photo.jpg", "/in/photo.mat.png", kImageFilePng},
  };
  for (const Case& c : cases) {
    // Starts as a type that no case expects, so a call that leaves it unset fails the check.
    ImageFileType type = kImageFileOther;
    EXPECT_EQ(BatchOutputPath(c.o, U(c.source), 5, &type), U(c.expected)) << c.what;
    EXPECT_EQ(type, c.type) << c.what;
  }
  BatchOptions slash;
  // The closing slash must not be doubled in the path. These calls also show that the type pointer
  // may be null and that an empty source gives an empty path.
  slash.folder = u"/out/";
  EXPECT_EQ(BatchOutputPath(slash, u"/in/x.jpg", 1, nullptr), u"/out/x.jpg");
  EXPECT_TRUE(BatchOutputPath(slash, u"", 1, nullptr).empty());
}

TEST(BatchList, DuplicatesCapAndDisplayNames) {
  CBatchDlg dlg;
  EXPECT_EQ(dlg.AddFile(u"/p/IMG.jpg"), 1);
  EXPECT_EQ(dlg.AddFile(u"/p/IMG.jpg"), 0);
  EXPECT_EQ(dlg.AddFile(u"/p/IMG.JPG"), 1) << "another file on a case-sensitive disk";
  EXPECT_EQ(std::u16string(dlg.Files()[0].displayName), u"IMG.jpg");
  // Two files are already listed, so the last seven of these are refused and the list stops
  // exactly at its limit.
  for (int i = 0; i < kBatchMaxFiles + 5; ++i) dlg.AddFile(platform::FormatText(u"/q/%d.jpg", i).c_str());
  EXPECT_EQ((int32_t)dlg.Files().size(), kBatchMaxFiles);
  BatchFileEntry extra;
  // Entries built by hand are held to the same limit as plain paths.
  EXPECT_EQ(dlg.AddEntry(extra), 0);
  const std::u16string longName = BatchDisplayName(u"/p/" + std::u16string(50, u'x') + u".jpeg");
  // The 55 characters of the name shrink to 44: the first 37, three dots and the last four.
  EXPECT_EQ(longName, std::u16string(37, u'x') + u"...jpeg");
}

class BatchRunTest : public FilterFixture {
 protected:
  void SetUp() override {
    // Must come first, since the folders below are made under the base fixture's |root|.
    FilterFixture::SetUp();
    dir = root / "photos";
    out = root / "out";
    fs::create_directories(dir);
    fs::create_directories(out);
  }
  // A patterned picture file of w x h.
  std::u16string Photo(const std::string& name, int32_t w = 48, int32_t h = 32, uint32_t seed = 3) {
    // The pattern is drawn with 16 bits and converted to 8 for saving. |name| may contain a
    // subfolder, which has to exist already. A different size or seed gives a picture that can be
    // told apart later.
    ImageBGRA16 p;
    FillPattern(p, w, h, seed);
    ImageBGRA8 b;
    EXPECT_EQ(p.ToBGRA8(&b), 1);
    const std::u16string path = U((dir / name).string());
    EXPECT_EQ(b.SaveFile(path.c_str(), 0), 1);
    p.Free();
    b.Free();
    return path;
  }
  // Calls OnInitDialog by hand after creating the window. Options and files are set before this in
  // the tests.
  void Open(CBatchDlg& dlg) {
    RECT r{};
    ASSERT_EQ(dlg.Create(kBatchTemplate, &r), 1);
    ASSERT_EQ(dlg.OnInitDialog(), 1);
  }
  // Starts the run and waits until it ended or stopped.
  void Go(CBatchDlg& dlg) {
    dlg.OnOK();
    // OnOK returns while the run is still going, so messages have to be pumped for it to advance.
    // A finished run sets a result; a stopped one leaves it at 0 with the dialog open, which is
    // why IsRunning is asked too.
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0 || !dlg.IsRunning(); }, 30000));
    Settle();
  }
  static std::vector<int32_t> States(CBatchDlg& dlg) {
    std::vector<int32_t> s;
    for (const BatchFileEntry& e : dlg.Files()) s.push_back(e.state);
    return s;
  }
  // The caller has to free the returned picture.
  static ImageBGRA8 Decode(const fs::path& p) {
    ImageBGRA8 img;
    EXPECT_EQ(img.LoadFile(U(p.string()).c_str()), 1) << p;
    return img;
  }
  fs::path dir, out;
};

TEST_F(BatchRunTest, SchemeRunAndJpegForEveryFileThatLoads) {
  Messages messages;
  CBatchDlg dlg;
  dlg.AddFile(Photo("a.jpg").c_str());
  const std::u16string broken = U((dir / "b.jpg").string());
  // Begins like a JPEG but holds no picture, so the file is found and then fails to load.
  batchtest::WriteBytes(broken, {0xFF, 0xD8, 0x00, 0x01});
  dlg.AddFile(broken.c_str());
  dlg.AddFile(Photo("c.png", 30, 20).c_str());
  auto scheme = std::make_unique<SchemeFile>();
  // A right turn swaps the sides: 48 x 32 becomes 32 x 48, and 30 x 20 becomes 20 x 30. The output
  // sizes therefore prove that the step ran.
  ASSERT_NE(scheme->AddStep(ALG_ROTATE_RIGHT, nullptr, 0), nullptr);
  dlg.SetScheme(std::move(scheme));
  dlg.SetOutputFolder(U(out.string()).c_str());
  Open(dlg);
  Go(dlg);
  // A file that fails doesn't stop the run or change its result; it is marked in the list and
  // named in a single message.
  EXPECT_EQ(dlg.m_result.load(), 1);
  EXPECT_EQ(States(dlg), (std::vector<int32_t>{kBatchDone, kBatchFailed, kBatchDone}));
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_NE(messages.shown[0].find(u"b.jpg"), std::u16string::npos);
  // The second picture came from a PNG and is found as .jpg, because JPEG is the default output
  // format.
  ImageBGRA8 a = Decode(out / "a.jpg"), c = Decode(out / "c.jpg");
  EXPECT_EQ(a.width, 32);
  EXPECT_EQ(a.height, 48) << "turned by the scheme";
  EXPECT_EQ(c.width, 20);
  EXPECT_FALSE(fs::exists(out / "b.jpg"));
  // Nothing but the outputs is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
  a.Free();
  c.Free();
  dlg.Destroy(1);
}

TEST_F(BatchRunTest, ExistingOutputsAskOnceAndNoStops) {
  Messages messages;
  CBatchDlg dlg;
  dlg.AddFile(Photo("a.png").c_str());
  dlg.AddFile(Photo("b.png").c_str());
  // Three bytes that are no picture, so it is plain afterwards whether an output was replaced.
  const std::vector<uint8_t> old{1, 2, 3};
  batchtest::WriteBytes(U((out / "a.bmp").string()), old);
  batchtest::WriteBytes(U((out / "b.bmp").string()), old);
  dlg.SetOutputFolder(U(out.string()).c_str());
  dlg.m_options.format = kBatchBmp;
  Open(dlg);
  messages.answer = 7;  // No
  Go(dlg);
  EXPECT_EQ(dlg.m_result.load(), 0) << "the dialog stays open";
  EXPECT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(batchtest::ReadBytes(U((out / "a.bmp").string())), old);
  // The refusal ends the whole run: the first file stays marked as running and the second was
  // never begun.
  EXPECT_EQ(States(dlg), (std::vector<int32_t>{kBatchRunning, kBatchToDo}));

  messages.answer = 6;  // Yes, for the rest of the run
  // The same dialog starts again with the same list, including the file that was left as running.
  Go(dlg);
  EXPECT_EQ(dlg.m_result.load(), 1);
  // One more question in total, although both outputs exist.
  EXPECT_EQ(messages.shown.size(), 2u);
  for (const char* name : {"a.bmp", "b.bmp"}) {
    ImageBGRA8 img = Decode(out / name);
    EXPECT_EQ(img.width, 48) << name;
    img.Free();
  }
  dlg.Destroy(1);
}

TEST_F(BatchRunTest, AnOutputWrittenInThisRunIsNotReplaced) {
  Messages messages;
  fs::create_directories(dir / "x");
  CBatchDlg dlg;
  // Both sources are called IMG.png and lead to the same output. Their widths, 40 and 20, tell
  // which one was written.
  dlg.AddFile(Photo("IMG.png", 40, 30, 5).c_str());
  dlg.AddFile(Photo("x/IMG.png", 20, 10, 9).c_str());
  dlg.SetOutputFolder(U(out.string()).c_str());
  dlg.m_options.format = kBatchPng;
  Open(dlg);
  Go(dlg);
  EXPECT_EQ(dlg.m_result.load(), 1);
  // A clash within the run isn't put to the user as an overwrite, even though the answer could be
  // yes; the later file fails.
  EXPECT_EQ(States(dlg), (std::vector<int32_t>{kBatchDone, kBatchFailed}));
  ASSERT_EQ(messages.shown.size(), 1u);
  ImageBGRA8 img = Decode(out / "IMG.png");
  EXPECT_EQ(img.width, 40) << "the first photo's output stays";
  img.Free();
  dlg.Destroy(1);
}

TEST_F(BatchRunTest, ChromakeyBatchWritesMatPngBesideEachPhoto) {
  Messages messages;
  CBatchChromakeyDlg dlg;
  ImageBGRA16 cut;
  FillPattern(cut, 24, 16, 11, 0);  // with a matte
  BatchFileEntry current;
  CopyStringCut(current.displayName, 64, u"Current photo");
  const std::u16string photo = Photo("photo.jpg", 24, 16);
  CopyStringCut(current.path, 1024, photo.c_str());
  // The entry only points to |cut|, so the picture must outlive the run and is freed by this test.
  // The path serves to name the output.
  current.picture = &cut;
  current.skipScheme = 1;
  ASSERT_EQ(dlg.AddEntry(current), 1);
  Open(dlg);
  // This variant fixes the format, so the user can't change it.
  EXPECT_EQ(dlg.GetControl(kBatchFormat)->m_acceptsInput.load(), 0);
  Go(dlg);
  EXPECT_EQ(dlg.m_result.load(), 1);
  EXPECT_TRUE(messages.shown.empty());
  ImageBGRA8 img = Decode(dir / "photo.mat.png");
  EXPECT_EQ(img.width, 24);
  // The photo on disk is a JPEG, which has no alpha, so a value below 255 shows that the pixels
  // came from |cut|.
  EXPECT_LT(img.Pixel(0, 0)[3], 255) << "the matte is kept";
  img.Free();
  cut.Free();
  dlg.Destroy(1);
}

TEST_F(BatchRunTest, CancelEndsAfterTheCurrentFile) {
  Messages messages;
  CBatchDlg dlg;
  for (const char* n : {"a.png", "b.png", "c.png"}) dlg.AddFile(Photo(n).c_str());
  dlg.SetOutputFolder(U(out.string()).c_str());
  dlg.m_options.format = kBatchPng;
  Open(dlg);
  dlg.OnOK();
  // Called before any messages are pumped, so the run can't have moved on to the second file yet.
  dlg.OnCancel();  // noted while the first file is on its way
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0; }));
  Settle();
  // 2 marks a cancelled run, as against 1 for a completed one. The file in progress is still
  // written in full.
  EXPECT_EQ(dlg.m_result.load(), 2);
  EXPECT_TRUE(fs::exists(out / "a.png"));
  EXPECT_FALSE(fs::exists(out / "b.png"));
  dlg.Destroy(1);
}

}  // namespace
