// The multi-photo merges: the rules (reference, brightness, result name), the averaging, and
// the three commands on an album page inside the headless main window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "album/AlbumPage.h"
#include "album/FolderPage.h"
#include "album/MultiMerge.h"
#include "app/AlgorithmSink.h"
#include "core/ColorTables.h"
#include "core/DngWriter.h"
#include "core/QWDoc.h"
#include "dialogs/HDRDialog.h"
#include "editor/EditorTestSupport.h"
#include "platform/Text.h"

namespace {

// --- rules ---------------------------------------------------------------------------------

TEST(MergeRules, ReferenceChoice) {
  // The expected indexes agree with count / 2: 2 and 3 shots give 1, and 4 give 2.
  EXPECT_EQ(NoiseReferenceIndex(2), 1);
  EXPECT_EQ(NoiseReferenceIndex(3), 1);
  EXPECT_EQ(NoiseReferenceIndex(4), 2);
  // Of two exposures the darker is the reference, and the second one on a tie. Of three it is the
  // middle brightness, wherever it stands: 120 among 120, 60 and 200 is at index 0. Ties among
  // three follow the table: 100, 100, 150 picks index 1, while 100, 150, 100 and three equal
  // values pick index 0.
  const struct {
    std::vector<uint8_t> b;
    int32_t reference;
  } cases[] = {
      {{120, 60, 200}, 0}, {{80, 80}, 1},        {{60, 80}, 0},         {{90, 30}, 1},
      {{60, 120, 200}, 1}, {{200, 120, 60}, 1},  {{60, 200, 120}, 2},   {{200, 60, 120}, 2},
      {{120, 200, 60}, 0}, {{100, 100, 100}, 0}, {{100, 100, 150}, 1},  {{100, 150, 100}, 0},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (uint8_t v : c.b) trace += std::to_string(v) + " ";
    EXPECT_EQ(HdrReferenceIndex(c.b.data(), (int32_t)c.b.size()), c.reference) << trace;
  }
}

TEST(MergeRules, BrightnessIsTheMeanOfWholePixelValues) {
  ImageBGRA8 t;
  ASSERT_EQ(t.Create(3, 1), 1);
  // A pixel's value is (3 * red + 6 * green + blue) / 10, cut to a whole number before the mean is
  // taken. The third pixel has only blue 9, so 9 / 10 counts as 0.
  const uint8_t px[3][4] = {{10, 10, 10, 255}, {13, 13, 13, 255}, {9, 0, 0, 255}};  // 10, 13, 0
  std::memcpy(t.data, px, sizeof px);
  EXPECT_EQ(ThumbnailBrightness(t), 7);  // 23 / 3
  t.data[8] = 0, t.data[9] = 1, t.data[10] = 8;  // (6 + 24 + 0) / 10 = 3
  // The third pixel now counts 3, so the mean is (10 + 13 + 3) / 3 = 8.67, cut to 8.
  EXPECT_EQ(ThumbnailBrightness(t), 8);
  t.Free();
  // An image without pixels gives 0 instead of a division by zero.
  EXPECT_EQ(ThumbnailBrightness(t), 0);
}

TEST(MergeRules, ResultNameKeepsFolderTitleAndExtension) {
  // The suffix goes before the last dot of the file name. A dot in a folder name does not count,
  // so /p.d/raw gets the suffix at its end.
  const struct {
    const char16_t* path;
    const char16_t* name;
  } cases[] = {{u"/p/a.jpg", u"/p/a(merged).jpg"},
               {u"/p/a.b.tif", u"/p/a.b(merged).tif"},
               {u"/p.d/raw", u"/p.d/raw(merged)"},
               {u"a.png", u"a(merged).png"}};
  for (const auto& c : cases) EXPECT_EQ(MergeResultName(c.path, u"merged"), c.name) << platform::ToUtf8(c.path);
}

// --- averaging -----------------------------------------------------------------------------

// A photo whose channels tell its index and position apart.
ImageBGRA8 Shot(int32_t w, int32_t h, int k) {
  // The caller owns the pixels and has to call Free, as the tests below do.
  ImageBGRA8 p;
  p.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* q = p.Pixel(x, y);
      // Blue follows x, green follows y and red follows only k, so a swapped axis or shot changes
      // the result. In the large images the values wrap at 256, which still gives every run the
      // same picture.
      q[0] = (uint8_t)(x * 20 + k * 7), q[1] = (uint8_t)(y * 30 + k * 11), q[2] = (uint8_t)(200 - k * 40), q[3] = 255;
    }
  return p;
}

// An output pixel (x, y) reads the shot at (x + dx, y + dy); the rest of the transform stays as
// InitAlignTransform leaves it.
AlignTransform Shift(double dx, double dy) {
  AlignTransform t;
  InitAlignTransform(&t);
  t.m2 = dx, t.m5 = dy;
  return t;
}

TEST(ShotAverager, ExactMeansWhereCoveredAndOpaqueBlackElsewhere) {
  // The colour tables come first because the 16-bit values are looked up in them.
  InitColorTables();
  const int32_t w = 8, h = 6;
  ImageBGRA8 shots[3] = {Shot(w, h, 0), Shot(w, h, 1), Shot(w, h, 2)};
  const int32_t dx[3] = {0, 2, -3}, dy[3] = {0, 1, -2};
  ImageBGRA8 other = Shot(w + 1, h, 3);
  // Apart from its valid flag this is a plain zero shift, so the flag alone must make Add refuse
  // it.
  AlignTransform invalid = Shift(0, 0);
  invalid.valid = 0;

  CShotAverager avg;
  ASSERT_EQ(avg.Begin(w, h), 1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(avg.Add(shots[k], Shift(dx[k], dy[k])), 1);
  // Another size or an invalid transform adds nothing.
  EXPECT_EQ(avg.Add(other, Shift(0, 0)), 0);
  EXPECT_EQ(avg.Add(shots[0], invalid), 0);
  // Refused shots must not raise the count, which stays at the three that were added.
  EXPECT_EQ(avg.Contributed(), 3);
  ImageBGRA16 out;
  ASSERT_EQ(avg.Finish(&out), 1);
  ASSERT_EQ(out.width, w);
  ASSERT_EQ(out.height, h);
  // The means of the covering shots, as an 8-bit photo opened the usual way.
  ImageBGRA8 means;
  ASSERT_EQ(means.Create(w, h), 1);
  // With these shifts five pixels have no shot: column 7 in rows 0 and 1, and row 5 in columns 0
  // to 2. The check on this count at the end makes sure the black case was really exercised.
  int uncovered = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The divisor is counted per pixel, not taken from the number of shots. Where one shot
      // covers a pixel the result is that shot's own value, with no darkening toward the edges.
      uint32_t sum[3] = {}, n = 0;
      for (int k = 0; k < 3; ++k) {
        const int32_t sx = x + dx[k], sy = y + dy[k];
        // The last column and row are outside for the bilinear sampler.
        if (sx < 0 || sy < 0 || sx >= w - 1 || sy >= h - 1) continue;
        for (int c = 0; c < 3; ++c) sum[c] += shots[k].Pixel(sx, sy)[c];
        n++;
      }
      uint8_t* m = means.Pixel(x, y);
      // Whole division drops the remainder, and the averager must do the same for the exact
      // comparison below to hold.
      for (int c = 0; c < 3; ++c) m[c] = (uint8_t)(n ? sum[c] / n : 0);
      m[3] = 255;
      uncovered += n == 0;
      if (n == 0) {
        EXPECT_EQ(out.Pixel(x, y)[0] | out.Pixel(x, y)[1] | out.Pixel(x, y)[2], 0) << x << "," << y;
      }
    }
  // The mean is cut to 8 bits first and widened to 16 bits afterwards. Averaging in 16 bits would
  // give slightly different numbers and fail here.
  ImageBGRA16 expected;
  ASSERT_EQ(expected.FromBGRA8(&means, 1), 1);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(out.Pixel(x, y)[c], expected.Pixel(x, y)[c]) << x << "," << y << " " << c;
  expected.Free();
  means.Free();
  EXPECT_GT(uncovered, 0) << "the shifts leave a corner that no shot covers";
  out.Free();
  for (ImageBGRA8& s : shots) s.Free();
  other.Free();
}

TEST(ShotAverager, BandsGiveTheResultOfOneThread) {
  InitColorTables();
  // About 1.6 million pixels with odd sides, so the rows cannot be split into two equal halves.
  const int32_t w = 1501, h = 1099;
  ImageBGRA8 a = Shot(w, h, 0), b = Shot(w, h, 1);
  AlignTransform turn = Shift(4.3, -2.7);
  // A turn of 0.01 radians about the origin moves a pixel 1500 columns away by about 15 rows. With
  // the fractional shift on top, sampling falls between pixels nearly everywhere.
  turn.m0 = turn.m4 = std::cos(0.01);
  turn.m1 = -std::sin(0.01), turn.m3 = std::sin(0.01);
  CShotAverager avg;
  ASSERT_EQ(avg.Begin(w, h), 1);
  ASSERT_EQ(avg.Add(a, Shift(0, 0)), 1);
  ASSERT_EQ(avg.Add(b, turn), 1);
  ImageBGRA16 out;
  ASSERT_EQ(avg.Finish(&out), 1);
  const AlignTransform identity = Shift(0, 0);
  ImageBGRA8 means;
  ASSERT_EQ(means.Create(w, h), 1);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // One plain loop works out what the bands must produce. A shot counts at a pixel only where
      // the sampler returns nonzero, that is, where the turned position lies inside the image.
      uint32_t sum[3] = {}, n = 0;
      uint8_t s[4];
      // The cast gives both pairs the same type, which the braced list needs: the address of
      // identity is already a pointer to const, while that of turn is not.
      for (auto [img, t] : {std::pair{&a, &identity}, std::pair{&b, (const AlignTransform*)&turn}})
        if (SampleAffineBilinear(img, x, y, t, s)) {
          for (int c = 0; c < 3; ++c) sum[c] += s[c];
          n++;
        }
      uint8_t* m = means.Pixel(x, y);
      for (int c = 0; c < 3; ++c) m[c] = (uint8_t)(n ? sum[c] / n : 0);
      m[3] = 255;
    }
  ImageBGRA16 expected;
  ASSERT_EQ(expected.FromBGRA8(&means, 1), 1);
  // Byte for byte without tolerance, so a difference in the last bit at the edge of a band counts.
  // The result is kept in a variable so the images can be freed before it is checked.
  const int wrong = std::memcmp(out.data, expected.data, out.byteSize);
  expected.Free();
  means.Free();
  EXPECT_EQ(wrong, 0);
  out.Free();
  a.Free();
  b.Free();
}

TEST(ShotAverager, ThreeHundredShotsDoNotOverflow) {
  InitColorTables();
  ImageBGRA8 white;
  ASSERT_EQ(white.Create(4, 3), 1);
  std::memset(white.data, 255, white.byteSize);
  CShotAverager avg;
  ASSERT_EQ(avg.Begin(4, 3), 1);
  // The sum reaches 76,500 per channel. In 16 bits it would wrap to 10,964 and come out as a dark
  // 36 instead of 255.
  for (int k = 0; k < 300; ++k) ASSERT_EQ(avg.Add(white, Shift(0, 0)), 1);
  ImageBGRA16 out;
  ASSERT_EQ(avg.Finish(&out), 1);
  // The covered 3 x 2 corner is white; 300 x 255 needs more than 16 bits.
  EXPECT_EQ(out.Pixel(1, 1)[0], SrgbDecodeTable[255]);
  EXPECT_EQ(out.Pixel(2, 0)[2], SrgbDecodeTable[255]);
  EXPECT_EQ(out.Pixel(3, 2)[1], 0);
  out.Free();
  white.Free();
}

// --- the commands --------------------------------------------------------------------------

// A busy scene at any integer position: waves and 5-pixel blocks of noise.
uint8_t SceneAt(int32_t x, int32_t y) {
  // The offset keeps the dividend positive for the shifted scenes, which ask for positions
  // slightly below zero. Without it division would round toward zero and merge -4 to 4 into one
  // block almost twice as wide.
  const int32_t bx = (x + 4000) / 5, by = (y + 4000) / 5;
  const uint32_t hash = (uint32_t)(bx * 73856093) ^ (uint32_t)(by * 19349663);
  // The waves and the noise add at most 45 + 35 + 20 to either side of 128, so values stay within
  // 28 to 228 and the clamp does not flatten the scene.
  const double v = 128 + 45 * std::sin(0.11 * x + 0.05 * y) + 35 * std::sin(0.031 * x - 0.093 * y) +
                   40 * ((double)(hash % 1000) / 1000 - 0.5);
  return (uint8_t)std::clamp((int)std::lround(v), 0, 255);
}

// The album page with the steps that need a person or the whole program replaced.
class MergePage : public CSAlbumPage {
 public:
  MergePage() : CSAlbumPage(u"Album") {}
  int AlignShot(const ImageBGRA8& reference, const ImageBGRA8& moving, const MergeAlignValues& values,
                const std::u16string& name, AlignTransform* out) override {
    // Recorded before the branch, so the tests see which photos were aligned, and in what order,
    // for real and scripted alignment alike. The scripted path hands back an identity transform
    // with alignResult.
    aligned.push_back(name);
    alignValues.push_back(values);
    if (realAlignment) return CSAlbumPage::AlignShot(reference, moving, values, name, out);
    InitAlignTransform(out);
    return alignResult;
  }
  int RunMergeDialog(CDialogSprite& dialog) override {
    if (auto* hdr = dynamic_cast<CHDRDialog*>(&dialog)) {
      // Names and brightness are copied out now because the dialog is destroyed a few lines below.
      for (auto& p : hdr->m_photos) hdrPhotos.push_back({p->name, p->brightness});
    }
    dialogs++;
    dialog.Destroy(0);
    // Stands for the button a person would press: 1 accepts the dialog and 2 cancels it.
    return dialogResult;
  }
  void OpenMergedDocument(const CQWDoc& document) override {
    opened.push_back(document.path);
    // The document belongs to the caller, so its pixels are copied for checks made after the
    // command returns. With any other number of layers only the path is kept.
    if (document.LayerCount() == 1) {
      openedLayer = document.layers[0]->name;
      (void)openedPixels.CopyFrom(&document.layers[0]->pixels);
      openedSize = {document.width, document.height};
    }
  }
  // The copied pixels are held until Free is called.
  ~MergePage() override { openedPixels.Free(); }

  // The defaults let a merge run to its end: alignment succeeds without real work and the dialog
  // is accepted. A test changes only the step it is about.
  int realAlignment = 0, alignResult = 1, dialogResult = 1, dialogs = 0;
  std::vector<std::u16string> aligned;
  std::vector<MergeAlignValues> alignValues;
  std::vector<std::pair<std::u16string, uint8_t>> hdrPhotos;
  std::vector<std::u16string> opened;
  std::u16string openedLayer;
  ImageBGRA16 openedPixels;
  std::pair<int32_t, int32_t> openedSize{0, 0};
};

class MultiMergeTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    // A skip in the base class leaves only its own SetUp. Going on would use a window that was not
    // opened.
    if (IsSkipped()) return;
    InitColorTables();
    folder = platform::FromUtf8(env.Path8("Pictures/burst"));
    // The subfolder gives the selection test an entry in the grid that is not a photo.
    std::filesystem::create_directories(platform::ToUtf8(folder) + "/sub");
    Open();
    // Stopped so that the startup work does not run in the middle of a test.
    dlg->PlatformWindow()->KillTimer(kStartupTimerId);
    page = new MergePage;
    ASSERT_GE(dlg->m_tabFrame.AddPage(page), 0);
    // 6 answers Yes to every question box; 7 answers No.
    EditorAnswers::next = 6;
  }
  void TearDown() override {
    // The page is null when the test was skipped. Otherwise it leaves the tab frame before it is
    // destroyed and deleted, and the base class closes the window last.
    if (page) {
      dlg->m_tabFrame.RemovePage(page);
      page->Destroy(0);
      delete page;
    }
    EditorTest::TearDown();
  }
  std::u16string Path(const char* name) { return folder + u"/" + platform::FromUtf8(name); }
  // A PNG of the scene moved by (dx, dy), plus |level| on every channel.
  std::u16string ScenePhoto(const char* name, int32_t w, int32_t h, int32_t dx = 0, int32_t dy = 0) {
    ImageBGRA8 p;
    EXPECT_EQ(p.Create(w, h), 1);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* q = p.Pixel(x, y);
        // Equal channels make a grey picture, so a test can compare any one channel with SceneAt.
        q[0] = q[1] = q[2] = SceneAt(x - dx, y - dy);
        q[3] = 255;
      }
    const std::u16string path = Path(name);
    EXPECT_EQ(p.SaveFile(path.c_str(), 0), 1);
    p.Free();
    return path;
  }
  std::u16string FlatPhoto(const char* name, int32_t w, int32_t h, uint8_t level) {
    ImageBGRA8 p;
    EXPECT_EQ(p.Create(w, h), 1);
    // With all channels equal the brightness is the level itself: (3 + 6 + 1) * 120 / 10 = 120.
    // The HDR test relies on this to set exposures exactly.
    std::memset(p.data, level, p.byteSize);
    const std::u16string path = Path(name);
    EXPECT_EQ(p.SaveFile(path.c_str(), 0), 1);
    p.Free();
    return path;
  }
  // Lists the folder into the grid and selects the named entries.
  void Select(const std::vector<std::u16string>& names) {
    std::vector<FolderPhotoEntry> entries;
    // The folder is read from disk, so photos have to be saved before they can be selected.
    ASSERT_EQ(ListFolderForPhotos(folder + u"/", 0, entries), 1);
    page->ShowFolderEntries(folder, entries);
    // Held for the whole walk, as the item list must not change while its flags are set.
    platform::CriticalLock g(page->m_grid.Lock());
    int found = 0;
    for (CListItem* item : page->m_grid.m_items) {
      const std::u16string path = static_cast<CPhotoItem*>(item)->m_path;
      // Cleared first, so that a selection from an earlier call does not carry over.
      item->m_selected = 0;
      for (const std::u16string& n : names)
        if (path == folder + u"/" + n) item->m_selected = 1, found++;
    }
    // Catches a name that is missing from the grid; otherwise a test could pass with fewer photos
    // than it means to merge.
    ASSERT_EQ(found, (int)names.size());
  }
  // Expected messages come from the same string table as the shown ones, so the tests do not
  // depend on their wording.
  static std::u16string Said(const char16_t* key) { return LookupString(key); }

  std::u16string folder;
  MergePage* page = nullptr;
};

TEST_F(MultiMergeTest, TwoShotsAlignOntoTheSecondAndOpenTheirAverage) {
  // This is the one test here that sets realAlignment, and it starts the algorithm thread for it.
  InstallAlgorithmSink();
  // sizeof of the literal includes its closing zero, so the copied folder name is terminated.
  std::memcpy(g_algorithmThread.m_szProgramFolder, u"/opt/quorvane/", sizeof(u"/opt/quorvane/"));
  ASSERT_EQ(g_algorithmThread.Start(4), 1);
  const int32_t w = 1100, h = 1030;
  ScenePhoto("a.png", w, h, 0, 0);
  // b shows the scene 3 pixels further right and 2 further down than a, so aligning onto b has to
  // undo exactly that shift.
  ScenePhoto("b.png", w, h, 3, 2);
  Select({u"a.png", u"b.png"});
  page->realAlignment = 1;
  page->MergeNoiseReduction();
  // The second photo is the reference; the first is aligned onto it in the progress box.
  ASSERT_EQ(page->aligned, std::vector<std::u16string>{u"a"});
  EXPECT_EQ(page->alignValues[0].v[1], 2);
  EXPECT_EQ(EditorAnswers::asked, std::vector<std::u16string>{Said(u"Sharpensuggest")});
  // The result is named after the first photo even though its pixels lie in the frame of the
  // second, the reference.
  ASSERT_EQ(page->opened, std::vector<std::u16string>{folder + u"/a(merged).png"});
  EXPECT_EQ(page->openedLayer, u"a");
  ASSERT_EQ(page->openedSize, std::make_pair(w, h));
  // The average is the reference scene wherever the aligned shots agree: a few levels at most.
  int64_t off = 0, far = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint16_t* p = page->openedPixels.Pixel(x, y);
      // Encoded back to 8 bits and compared with the scene as b shows it. Where the moved a leaves
      // a border uncovered, b alone supplies the value, so the borders need no exception.
      const int d = std::abs((int)SrgbEncodeTable[p[1]] - (int)SceneAt(x - 3, y - 2));
      off += d;
      far += d > 8;
      ASSERT_EQ(p[3], 0xFFFF);
    }
  // Resampling softens the noise blocks a little. The mean error must stay under one level, and at
  // most one pixel in 200, here 5665, may be off by more than 8.
  EXPECT_LT((double)off / (w * h), 1.0);
  EXPECT_LT(far, w * h / 200);
}

TEST_F(MultiMergeTest, FourShotsAlignOntoTheThird) {
  const char* names[] = {"s1.png", "s2.png", "s3.png", "s4.png"};
  for (const char* n : names) ScenePhoto(n, 1024, 1024);
  Select({u"s1.png", u"s2.png", u"s3.png", u"s4.png"});
  page->MergeNoiseReduction();
  // The third photo is missing from the list because it is the reference; the others are aligned
  // in list order.
  EXPECT_EQ(page->aligned, (std::vector<std::u16string>{u"s1", u"s2", u"s4"}));
  ASSERT_EQ(page->opened.size(), 1u);
  // Identical shots through identity transforms average to themselves.
  EXPECT_EQ(page->openedPixels.Pixel(500, 400)[0], SrgbDecodeTable[SceneAt(500, 400)]);
}

TEST_F(MultiMergeTest, TheSelectionCheckTellsWhyNothingIsMerged) {
  ScenePhoto("big.png", 1024, 1024);
  ScenePhoto("small1.png", 400, 300);
  ScenePhoto("small2.png", 400, 300, 1, 0);
  ScenePhoto("small3.png", 400, 300, 0, 1);
  ScenePhoto("other.png", 300, 400);
  {
    // A RAW photo whose preview stands upright: unlike the photos lying on their side.
    DngPicture raw;
    // The main picture is square; the upright shape comes only from the 120 x 160 preview.
    raw.width = raw.height = 64;
    raw.samples.assign(64 * 64, 20000);
    raw.preview = DngPicture::Preview::Rgb8;
    raw.previewWidth = 120, raw.previewHeight = 160;
    for (int i = 0; i < 120 * 160; ++i)
      for (int c = 0; c < 3; ++c) raw.previewBytes.push_back((uint8_t)(i % 120 < 60 ? 30 : 220));
    ASSERT_TRUE(WriteDng(platform::ToUtf8(Path("araw.dng")), raw));
    // The same file is saved under two names so that it lists once before small1 and once after
    // it, which lets the cases test a RAW photo in either place.
    ASSERT_TRUE(WriteDng(platform::ToUtf8(Path("zraw.dng")), raw));
  }
  // Each case expects the exact list of messages, so a second question fails it as well. The
  // unlike photo is judged against the first in list order: other.png comes before small1.png, so
  // the message names small1.
  const struct {
    const char* name;
    std::vector<std::u16string> selection;
    int32_t command;
    int answer;
    std::vector<std::u16string> asked;
  } cases[] = {
      {"one photo and a folder", {u"sub", u"big.png"}, CMD_MULTI_NR, 6, {Said(u"2photoatleast")}},
      {"shots too small to align", {u"small1.png", u"small2.png"}, CMD_MULTI_NR, 6, {Said(u"toosmalltoalign")}},
      {"a RAW photo after a JPEG", {u"small1.png", u"zraw.dng"}, CMD_MULTI_3D, 6, {Said(u"cannotmergeraw")}},
      {"a RAW photo first, No to the unlike photo",
       {u"araw.dng", u"small1.png"},
       CMD_MULTI_3D,
       7,
       {platform::FormatText(Said(u"photonotsame"), u"small1")}},
      {"three photos for a pair", {u"small1.png", u"small2.png", u"small3.png"}, CMD_MULTI_3D, 6, {Said(u"leftright")}},
      {"one exposure", {u"small1.png"}, CMD_MULTI_HDR, 6, {Said(u"2or3photo")}},
      {"exposures of other shapes, No", {u"small1.png", u"other.png"}, CMD_MULTI_HDR, 7,
       {platform::FormatText(Said(u"photonotsame"), u"small1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record of messages is shared by all cases and would otherwise grow from one to the next.
    EditorAnswers::asked.clear();
    EditorAnswers::next = c.answer;
    Select(c.selection);
    page->OnCommand(c.command);
    EXPECT_EQ(EditorAnswers::asked, c.asked);
    // These lists are not cleared between cases, because in none of them may a merge get this far.
    EXPECT_TRUE(page->aligned.empty());
    EXPECT_EQ(page->dialogs, 0);
    EXPECT_TRUE(page->opened.empty());
  }
}

TEST_F(MultiMergeTest, HdrAlignsOntoTheMiddleExposureAndNamesTheResultAfterIt) {
  // The middle brightness belongs to the first file, so the reference is e1 and the two others are
  // aligned onto it.
  FlatPhoto("e1.png", 1024, 1024, 120);
  FlatPhoto("e2.png", 1024, 1024, 60);
  FlatPhoto("e3.png", 1024, 1024, 200);
  Select({u"e1.png", u"e2.png", u"e3.png"});
  EditorAnswers::next = 6;  // a tripod
  page->OnCommand(CMD_MULTI_HDR);
  EXPECT_EQ(EditorAnswers::asked, std::vector<std::u16string>{Said(u"tripodused")});
  EXPECT_EQ(page->aligned, (std::vector<std::u16string>{u"e2", u"e3"}));
  ASSERT_EQ(page->alignValues.size(), 2u);
  // Answering Yes to the tripod question selects the tripod values; the second half answers No and
  // expects the hand-held ones.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(page->alignValues[0].v[i], kAlignHdrTripod.v[i]);
  // The dialog got the photos in list order with their brightness.
  EXPECT_EQ(page->hdrPhotos, (std::vector<std::pair<std::u16string, uint8_t>>{
                                 {u"e1", 120}, {u"e2", 60}, {u"e3", 200}}));
  EXPECT_EQ(page->opened, std::vector<std::u16string>{folder + u"/e1(merged).png"});

  // Two of equal brightness: the second; hand-held; Cancel opens nothing.
  FlatPhoto("f1.png", 1024, 1024, 80);
  FlatPhoto("f2.png", 1024, 1024, 80);
  Select({u"f1.png", u"f2.png"});
  // The page adds to its records with every command, so they are emptied before the second merge
  // is checked.
  page->aligned.clear();
  page->alignValues.clear();
  page->opened.clear();
  page->dialogResult = 2;
  EditorAnswers::next = 7;
  page->OnCommand(CMD_MULTI_HDR);
  EXPECT_EQ(page->aligned, std::vector<std::u16string>{u"f1"});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(page->alignValues[0].v[i], kAlignHdrHandHeld.v[i]);
  EXPECT_TRUE(page->opened.empty());
  // A failed alignment says so and opens no dialog.
  page->alignResult = 0;
  page->dialogs = 0;
  EditorAnswers::asked.clear();
  page->OnCommand(CMD_MULTI_HDR);
  // The tripod question is asked before the alignment is tried, so the failure message is the last
  // one and not the only one.
  EXPECT_EQ(EditorAnswers::asked.back(), Said(u"Cannotalign"));
  EXPECT_EQ(page->dialogs, 0);
}

}  // namespace
