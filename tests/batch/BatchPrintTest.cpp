// Batch printing: the preparation of the printer pictures (fitting, smart crop, loading once,
// finding them again), the page layout by halving, the preview geometry and scrolling, the
// paper-size file, and the dialog on a recording print service: its lists, presets, copies,
// the print run through the algorithm thread and its failures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "algorithms/geometry/ImageSize.h"
#include "batch/BatchPrintDlg.h"
#include "batch/BatchTestSupport.h"
#include "core/ColorTables.h"
#include "core/RawDump.h"
#include "dialogs/FilterTestSupport.h"
#include "platform/Folders.h"
#include "platform/PrintTestSupport.h"
#include "ui/controls/EditSprite.h"
#include "ui/controls/StaticText.h"
#include "ui/controls/Tree.h"

namespace {

using namespace filtertest;
using namespace printtest;
using batchtest::Messages;
namespace fs = std::filesystem;

constexpr int32_t kInch = 2540;  // hundredths of a millimetre

// A picture of one sRGB colour, or with |paint| deciding each pixel's colour.
void WritePhoto(const std::u16string& path, int32_t w, int32_t h, uint32_t rgb,
                uint32_t (*paint)(int32_t x, int32_t y) = nullptr) {
  ImageBGRA8 img;
  ASSERT_EQ(img.Create(w, h), 1);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = paint ? paint(x, y) : rgb;
      uint8_t* p = img.Pixel(x, y);
      p[0] = (uint8_t)c, p[1] = (uint8_t)(c >> 8), p[2] = (uint8_t)(c >> 16), p[3] = 255;
    }
  fs::create_directories(fs::path(platform::ToUtf8(path)).parent_path());
  ASSERT_EQ(img.SaveFile(path.c_str(), 0), 1);
  img.Free();
}

bool Near(const uint8_t* bgra, uint32_t rgb, int tol = 3) {
  return std::abs(bgra[2] - (int)((rgb >> 16) & 255)) <= tol && std::abs(bgra[1] - (int)((rgb >> 8) & 255)) <= tol &&
         std::abs(bgra[0] - (int)(rgb & 255)) <= tol;
}

// --- preparation ---------------------------------------------------------------------------

TEST(PrintPrepareFit, BoxTurnedAndPhotoCroppedOrPadded) {
  struct Case {
    const char* what;
    int32_t pw, ph, tw, th, mode;
    int32_t turnedW, turnedH;
    PrintFit fit;
  };
  const Case cases[] = {
      // 4 x 6 inches for a landscape photo of the same aspect: all pixels kept.
      {"6000x4000 crop", 6000, 4000, 1200, 1800, kPrintCropCrop, 1800, 1200, {0, 0, 6000, 4000, 6000, 4000, 0, 0}},
      // A square photo on a portrait print: 1000 white rows above and 1000 below.
      {"4000x4000 leave", 4000, 4000, 1200, 1800, kPrintCropLeave, 1200, 1800, {0, 0, 4000, 4000, 4000, 6000, 0, 1000}},
      {"square crop loses columns",
       4000,
       4000,
       1200,
       1800,
       kPrintCropCrop,
       1200,
       1800,
       {667, 0, 2666, 4000, 2666, 4000, 0, 0}},
      {"tall photo on a wide box loses rows",
       1000,
       3000,
       1000,
       2000,
       kPrintCropCrop,
       1000,
       2000,
       {0, 500, 1000, 2000, 1000, 2000, 0, 0}},
      {"tall photo left whole gains columns",
       1000,
       3000,
       1000,
       2000,
       kPrintCropLeave,
       1000,
       2000,
       {0, 0, 1000, 3000, 1500, 3000, 250, 0}},
      {"smart crop window", 6000, 3000, 1200, 1800, kPrintCropSmart, 1800, 1200, {0, 0, 4500, 3000, 4500, 3000, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t tw = c.tw, th = c.th;
    TurnPrintBox(c.pw, c.ph, &tw, &th);
    EXPECT_EQ(tw, c.turnedW);
    EXPECT_EQ(th, c.turnedH);
    const PrintFit f = FitPhotoToBox(c.pw, c.ph, tw, th, c.mode);
    EXPECT_EQ((std::vector<int32_t>{f.srcX, f.srcY, f.srcW, f.srcH, f.outW, f.outH, f.dstX, f.dstY}),
              (std::vector<int32_t>{c.fit.srcX, c.fit.srcY, c.fit.srcW, c.fit.srcH, c.fit.outW, c.fit.outH, c.fit.dstX,
                                    c.fit.dstY}));
  }
}

class PrintPrepareTest : public ::testing::Test {
 protected:
  void SetUp() override { InitColorTables(); }
  std::u16string Path(const std::string& rel) { return env.Path(rel); }
  PrintItem Item(PrintPhotoEntry& photo, int32_t index, int32_t w, int32_t h, int32_t mode, const std::string& out) {
    PrintItem item;
    item.photo = &photo;
    const std::u16string p = Path(out);
    fs::create_directories(fs::path(platform::ToUtf8(p)).parent_path());
    std::memcpy(item.tempPath, p.c_str(), (p.size() + 1) * sizeof(char16_t));
    item.width = w;
    item.height = h;
    item.cropMode = mode;
    item.photoIndex = index;
    return item;
  }
  static void SetPath(PrintPhotoEntry& e, const std::u16string& p) {
    std::memcpy(e.path, p.c_str(), (p.size() + 1) * sizeof(char16_t));
  }
  AppTestEnv env;
};

TEST_F(PrintPrepareTest, LeaveModePadsWithWhiteAndTheColourSurvives) {
  PrintPhotoEntry photo;
  SetPath(photo, Path("in/square.png"));
  WritePhoto(photo.path, 120, 120, 0xC87828);
  CPrintPrepare prep;
  prep.m_items = {Item(photo, 0, 60, 90, kPrintCropLeave, "out/a.raw")};
  ASSERT_EQ(prep.Run(), 1);
  ImageBGRA8 out;
  ASSERT_EQ(LoadRawDump(&out, prep.m_items[0].tempPath), 1);
  ASSERT_EQ(out.width, 60);
  ASSERT_EQ(out.height, 90);
  // 30 white rows of 180 above and below: 15 of 90 after the reduction.
  EXPECT_TRUE(Near(out.Pixel(30, 5), 0xFFFFFF, 1));
  EXPECT_TRUE(Near(out.Pixel(30, 84), 0xFFFFFF, 1));
  EXPECT_TRUE(Near(out.Pixel(30, 45), 0xC87828));
  EXPECT_TRUE(Near(out.Pixel(0, 20), 0xC87828));
  out.Free();
}

TEST_F(PrintPrepareTest, SmartCropFollowsTheDetail) {
  CPrintPrepare prep;
  // Detail only in the right-most 20 columns: the window ends at the last column.
  ASSERT_EQ(prep.m_photo.Create(200, 100), 1);
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      const uint16_t v = x >= 180 && (x / 2) % 2 ? 60000 : 2000;  // stripes two columns wide
      uint16_t* p = prep.m_photo.Pixel(x, y);
      p[0] = p[1] = p[2] = v;
      p[3] = (uint16_t)(65535 - x);  // tells the columns apart without adding edges
    }
  ASSERT_EQ(prep.ComputeEdgeProfiles(), 1);
  ImageBGRA16 out;
  ASSERT_EQ(prep.SmartCrop(&prep.m_photo, &out, 150, 100), 1);
  ASSERT_EQ(out.width, 150);
  EXPECT_EQ(out.Pixel(0, 0)[3], prep.m_photo.Pixel(50, 0)[3]);
  EXPECT_EQ(std::memcmp(out.Pixel(149, 99), prep.m_photo.Pixel(199, 99), 8), 0);
  // Detail along the top of a tall photo: the rows from the first.
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      uint16_t* p = prep.m_photo.Pixel(x, y);
      p[0] = p[1] = p[2] = y < 10 && (y / 2) % 2 ? 60000 : 2000;
    }
  ASSERT_EQ(prep.ComputeEdgeProfiles(), 1);
  ASSERT_EQ(prep.SmartCrop(&prep.m_photo, &out, 200, 40), 1);
  EXPECT_EQ(std::memcmp(out.Row(0), prep.m_photo.Row(0), 200 * 8), 0);
  // The photo's own size is a copy.
  ASSERT_EQ(prep.SmartCrop(&prep.m_photo, &out, 200, 100), 1);
  EXPECT_EQ(std::memcmp(out.data, prep.m_photo.data, out.byteSize), 0);
  out.Free();
}

TEST_F(PrintPrepareTest, PhotoLoadedOnceForConsecutiveItemsAndFoundBySizeEitherWay) {
  PrintPhotoEntry a, b, sameAsA;
  SetPath(a, Path("in/a.png"));
  SetPath(b, Path("in/b.png"));
  SetPath(sameAsA, Path("in/a.png"));
  WritePhoto(a.path, 150, 100, 0x3060A0);
  WritePhoto(b.path, 150, 100, 0xA06030);
  for (int32_t mode : {kPrintCropCrop, kPrintCropSmart}) {
    SCOPED_TRACE(mode);
    CPrintPrepare prep;
    prep.m_items = {Item(a, 0, 60, 90, mode, "out/1"), Item(a, 0, 30, 45, mode, "out/2")};
    ASSERT_EQ(prep.Run(), 1);
    EXPECT_EQ(prep.m_nPhotoLoads, 1);
    prep.m_items = {Item(a, 0, 60, 90, mode, "out/1"), Item(b, 1, 30, 45, mode, "out/3"),
                    Item(a, 0, 30, 45, mode, "out/2")};
    ASSERT_EQ(prep.Run(), 1);
    EXPECT_EQ(prep.m_nPhotoLoads, 3);  // the first photo is still loaded from the last run
    ImageBGRA8 out;
    ASSERT_EQ(LoadRawDump(&out, prep.m_items[1].tempPath), 1);
    EXPECT_EQ(out.width, 45);  // turned to the landscape photo
    EXPECT_TRUE(Near(out.Pixel(20, 15), 0xA06030));
    out.Free();
  }
  CPrintPrepare prep;
  prep.m_items = {Item(a, 0, 1200, 1800, 0, "x/1"), Item(b, 1, 1800, 1200, 0, "x/2")};
  EXPECT_EQ(prep.FindPreparedFile(&a, 1800, 1200), prep.m_items[0].tempPath);
  EXPECT_EQ(prep.FindPreparedFile(&sameAsA, 1200, 1800), prep.m_items[0].tempPath);
  EXPECT_EQ(prep.FindPreparedFile(&b, 1200, 1800), prep.m_items[1].tempPath);
  EXPECT_EQ(prep.FindPreparedFile(&a, 1200, 1801), nullptr);
  PrintPhotoEntry otherCase;
  SetPath(otherCase, Path("in/A.png"));
  EXPECT_EQ(prep.FindPreparedFile(&otherCase, 1200, 1800), nullptr);  // paths compare exactly
}

TEST_F(PrintPrepareTest, FailedItemIsRecordedAndTheNextRunLoadsAgain) {
  ASSERT_EQ(GetNetworkEnlarger(), nullptr);
  PrintPhotoEntry good, missing;
  SetPath(good, Path("in/good.png"));
  SetPath(missing, Path("in/missing.png"));
  WritePhoto(good.path, 60, 40, 0x808080);
  struct Case {
    const char* what;
    PrintPhotoEntry* second;
    int32_t w, h;
  };
  for (const Case& c : {Case{"a photo that does not load", &missing, 30, 20},
                        Case{"an enlargement without the network enlarger", &good, 600, 400}}) {
    SCOPED_TRACE(c.what);
    CPrintPrepare prep;
    prep.m_items = {Item(good, 0, 30, 20, 0, "out/1"), Item(*c.second, c.second == &good ? 0 : 1, c.w, c.h, 0, "out/2"),
                    Item(good, 0, 15, 10, 0, "out/3")};
    EXPECT_EQ(prep.Run(), 0);
    EXPECT_EQ(prep.m_nFailedItem, 1);
    EXPECT_FALSE(fs::exists(env.Path8("out/3")));
  }
}

// --- layout ----------------------------------------------------------------------------------

PrintCopyEntry Copy(double w, double h) {
  PrintCopyEntry c;
  c.width = w;
  c.height = h;
  return c;
}
std::vector<int32_t> Cell(const PrintCopyEntry& c) { return {c.page, c.x0, c.y0, c.x1, c.y1}; }

TEST(PrintLayout, HalvingGivesTheSmallestHalfThatHoldsTheCopy) {
  // One 4 x 6 copy: the top half; the bottom half stays free.
  PrintLayout layout;
  PrintCopyEntry one = Copy(4, 6);
  ASSERT_EQ(PlacePrintCopy(layout, 2000, 2800, &one), 1);
  EXPECT_EQ(Cell(one), (std::vector<int32_t>{0, 0, 0, 2000, 1400}));
  EXPECT_EQ(layout.pageCount, 1);
  ASSERT_EQ(layout.free.size(), 1u);
  EXPECT_EQ((std::vector<int32_t>{layout.free[0].x0, layout.free[0].y0, layout.free[0].x1, layout.free[0].y1}),
            (std::vector<int32_t>{0, 1400, 2000, 2800}));

  // Eight 2 x 3 copies fill one page with 1000 x 700 cells; a ninth opens page 2.
  PrintLayout eight;
  std::vector<PrintCopyEntry> copies(9, Copy(2, 3));
  std::set<std::vector<int32_t>> cells;
  for (int i = 0; i < 8; i++) {
    ASSERT_EQ(PlacePrintCopy(eight, 2000, 2800, &copies[(size_t)i]), 1);
    const PrintCopyEntry& c = copies[(size_t)i];
    EXPECT_EQ(c.page, 0);
    EXPECT_EQ(c.x1 - c.x0, 1000);
    EXPECT_EQ(c.y1 - c.y0, 700);
    cells.insert(Cell(c));
  }
  EXPECT_EQ(cells.size(), 8u);
  EXPECT_EQ(eight.pageCount, 1);
  ASSERT_EQ(PlacePrintCopy(eight, 2000, 2800, &copies[8]), 1);
  EXPECT_EQ(copies[8].page, 1);

  // Larger than the area both ways: not placed.
  PrintCopyEntry huge = Copy(9, 12);
  EXPECT_EQ(PlacePrintCopy(layout, 2000, 2800, &huge), 0);
  EXPECT_EQ(huge.page, -1);
}

TEST(PrintLayout, FiveUnitsOfTolerance) {
  for (auto [over, page] : {std::pair{0, 0}, {4, 0}, {5, 0}, {6, 1}}) {
    SCOPED_TRACE(over);
    PrintLayout layout;
    layout.pageCount = 1;
    layout.free = {PrintFreeRect{0, 100, 100, 600, 900}};
    // int(inches x 254) lands on the unit, whatever the rounding of the division.
    PrintCopyEntry c = Copy((500 + over + 0.5) / 254.0, (800 + 0.5) / 254.0);
    ASSERT_EQ(PlacePrintCopy(layout, 2000, 2800, &c), 1);
    EXPECT_EQ(c.page, page);
    if (page == 0) {
      EXPECT_EQ(Cell(c), (std::vector<int32_t>{0, 100, 100, 600, 900}));
      // Drawn and printed within the cell.
      int32_t cw, ch;
      ASSERT_EQ(FitCopyToCell(c, &cw, &ch), 1);
      EXPECT_EQ(cw, 500);
      EXPECT_EQ(ch, 800);
    }
  }
}

TEST(PrintLayout, LargestFirstEqualAreasInOrderAndCellsTurned) {
  PrintPhotoEntry a, b;
  a.copies = {Copy(2, 3), Copy(4, 6), Copy(3, 2)};
  b.copies = {Copy(6, 4)};
  PrintLayout layout;
  ArrangePrintCopies(layout, 2000, 2800, {&a, &b});
  ASSERT_EQ(layout.arranged.size(), 4u);
  EXPECT_EQ(layout.arranged[0], &a.copies[1]);
  EXPECT_EQ(layout.arranged[1], &b.copies[0]);
  EXPECT_EQ(layout.arranged[2], &a.copies[0]);
  EXPECT_EQ(layout.arranged[3], &a.copies[2]);
  EXPECT_EQ(layout.pageCount, 2);  // the two large ones fill the first page
  EXPECT_EQ(a.copies[0].photo, &a);
  EXPECT_EQ(a.copies[0].page, 1);

  // A 4 x 6 copy lies turned in its 2000 x 1400 cell, centred; its device rectangle at 300 dpi
  // on an area of 2000 x 2800 units (2362 x 3307 printer pixels).
  const PrintCopyEntry& big = a.copies[1];
  int32_t cw, ch;
  ASSERT_EQ(FitCopyToCell(big, &cw, &ch), 1);
  EXPECT_EQ(cw, 1524);
  EXPECT_EQ(ch, 1016);
  RECT r{};
  ASSERT_EQ(PrintCopyDeviceRect(big, 2000, 2800, 2362, 3307, &r), 1);
  EXPECT_EQ((std::vector<int32_t>{r.left, r.top, r.right, r.bottom}),
            (std::vector<int32_t>{238 * 2362 / 2000, 192 * 3307 / 2800, 1762 * 2362 / 2000, 1208 * 3307 / 2800}));
  PrintCopyEntry tooBig = big;
  tooBig.x1 = tooBig.x0 + 1000;
  EXPECT_EQ(PrintCopyDeviceRect(tooBig, 2000, 2800, 2362, 3307, &r), 0);
}

TEST(PrintLayout, PreviewGeometryScrollAndTurning) {
  const PrintPreviewGeometry g = SetUpPrintPreview(RECT{10, 20, 610, 220}, 2000, 2800);
  EXPECT_DOUBLE_EQ(g.scale, 200.0 / 2800);
  EXPECT_EQ(g.pageWidth, 142);
  EXPECT_EQ(g.pagesPerView, 4);  // 600 / 146
  EXPECT_EQ(g.area.left, 18);    // the 16 pixels left over split on both sides
  EXPECT_EQ(g.area.right, 602);

  double c = 0;
  int frames = 0;
  while (StepPrintScroll(&c, 1)) ASSERT_LT(++frames, 10);
  EXPECT_EQ(c, 1.0);
  EXPECT_GE(frames, 3);
  EXPECT_EQ(StepPrintScroll(&c, 1), 0);  // settled: no more redrawing

  // Counter-clockwise: the right edge becomes the top.
  ImageBGRA8 src, out;
  ASSERT_EQ(src.Create(2, 1), 1);
  std::memcpy(src.data, "\x01\x01\x01\xFF\x02\x02\x02\xFF", 8);
  ASSERT_EQ(TurnCounterClockwise(src, &out), 1);
  EXPECT_EQ(out.width, 1);
  EXPECT_EQ(out.height, 2);
  EXPECT_EQ(out.Pixel(0, 0)[0], 2);
  EXPECT_EQ(out.Pixel(0, 1)[0], 1);
  src.Free();
  out.Free();
}

// --- papersize.set -------------------------------------------------------------------------

PaperSizePreset Preset(const char16_t* name, double w, double h) {
  PaperSizePreset p;
  p.width = w;
  p.height = h;
  std::memcpy(p.name, name, platform::TextLength(name) * sizeof(char16_t));
  return p;
}

TEST(PaperSizes, RecordSizesAndFallbacks) {
  AppTestEnv env;
  const std::vector<PaperSizePreset> two = {Preset(u"10x15", 4, 6), Preset(u"A very long preset name here", 5, 7)};
  std::vector<uint8_t> bytes = PaperSizesToBytes(two);
  ASSERT_EQ(bytes.size(), 2u + 160u);
  EXPECT_EQ(bytes[0], 80);
  std::vector<PaperSizePreset> read;
  ASSERT_TRUE(PaperSizesFromBytes(bytes.data(), bytes.size(), &read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(std::u16string(read[1].name), u"A very long preset name here");
  EXPECT_EQ(read[1].height, 7);

  // Records of 40 bytes: the sizes and the first 12 characters of the name.
  std::vector<uint8_t> short40 = {40, 0};
  for (const PaperSizePreset& p : two) short40.insert(short40.end(), (const uint8_t*)&p, (const uint8_t*)&p + 40);
  ASSERT_TRUE(PaperSizesFromBytes(short40.data(), short40.size(), &read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(std::u16string(read[1].name), u"A very long ");
  EXPECT_EQ(read[1].width, 5);
  // Size 0: no presets, and no endless loop; 81: refused, the list as it was.
  const uint8_t zero[] = {0, 0, 1, 2, 3};
  ASSERT_TRUE(PaperSizesFromBytes(zero, sizeof zero, &read));
  EXPECT_TRUE(read.empty());
  read = two;
  const uint8_t big[] = {81, 0, 1, 2, 3};
  EXPECT_FALSE(PaperSizesFromBytes(big, sizeof big, &read));
  EXPECT_EQ(read.size(), 2u);

  // Neither file: the list stays; the program folder's copy serves until the user has one.
  std::vector<PaperSizePreset> presets = {Preset(u"kept", 1, 1)};
  ASSERT_TRUE(ReadPaperSizes(presets));
  EXPECT_EQ(presets.size(), 1u);
  batchtest::WriteBytes(platform::ProgramFolder() + u"papersize.set", bytes);
  ASSERT_TRUE(ReadPaperSizes(presets));
  EXPECT_EQ(presets.size(), 2u);
  ASSERT_EQ(WritePaperSizes({Preset(u"mine", 2, 3)}), 1);
  EXPECT_EQ(fs::path(platform::ToUtf8(GetPaperSizesPath())),
            fs::path(env.Path8("config/Tavrin Softwares/papersize.set")));
  ASSERT_TRUE(ReadPaperSizes(presets));
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(std::u16string(presets[0].name), u"mine");
  batchtest::WriteBytes(GetPaperSizesPath(), {81, 0});
  EXPECT_FALSE(ReadPaperSizes(presets));
  EXPECT_EQ(presets.size(), 1u);
}

// --- the dialog ----------------------------------------------------------------------------

class BatchPrintDlgTest : public FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    InitColorTables();
    // 8 x 10 inches without margins: 2032 x 2540 units.
    system.destinations = {Printer("Desk", {Paper("8x10", 8 * kInch, 10 * kInch)})};
    // The banner is too long for the area and sorts between 9x13 and 10x15.
    ASSERT_EQ(WritePaperSizes({Preset(u"13x18", 5, 7), Preset(u"Poster", 20, 30), Preset(u"10x15", 4, 6),
                               Preset(u"9x13", 3.5, 5), Preset(u"Banner", 2, 11)}),
              1);
    photoA = env->Path("photos/Harbour.png");
    photoB = env->Path("photos/Field.png");
    WritePhoto(photoA, 2000, 1500, 0xC83C28);
    WritePhoto(photoB, 1500, 2000, 0x2864C8);
  }
  void TearDown() override {
    messages.reset();
    FilterFixture::TearDown();
  }
  void Open(CBatchPrintDlg& dlg, std::vector<std::u16string> photos) {
    dlg.m_print.m_pSystem = &system;
    dlg.m_print.m_pChooseSetup = &ChooseFirst;
    for (const auto& p : photos) ASSERT_EQ(dlg.AddPhoto(p.c_str()), 1);
    RECT r{};
    ASSERT_EQ(dlg.Create(kBatchPrintTemplate, &r), 1);
    ASSERT_EQ(dlg.OnInitDialog(), 1);
  }
  static std::vector<std::u16string> Rows(CFlatSimpleList* list) {
    std::vector<std::u16string> rows;
    for (const CTreeNode* n : list->Top().m_children) rows.push_back(n->Text() ? n->Text() : u"");
    return rows;
  }
  static void SelectPreset(CBatchPrintDlg& dlg, const char16_t* name) {
    const auto rows = Rows(dlg.m_pPresetList);
    for (size_t i = 0; i < rows.size(); i++)
      if (rows[i] == name) return dlg.m_pPresetList->SelectRow((int32_t)i, 0, 0);
    ADD_FAILURE() << "no preset row " << platform::ToUtf8(name);
  }
  static void TypeSize(CBatchPrintDlg& dlg, const char16_t* w, const char16_t* h) {
    dynamic_cast<CEditSprite*>(dlg.GetControl(kBatchPrintWidth))->SetText(w);
    dynamic_cast<CEditSprite*>(dlg.GetControl(kBatchPrintHeight))->SetText(h);
  }
  static void DoubleClick(CBatchPrintDlg& dlg, CFlatSimpleList* list) {
    dlg.OnNotify(SpriteMessage{list, &dlg, SM_ROW_DBLCLK, 0, (uint64_t)list->m_selectedRow.load(), 0});
  }

  RecordingSystem system;
  std::u16string photoA, photoB;
  std::unique_ptr<Messages> messages = std::make_unique<Messages>();
};

TEST_F(BatchPrintDlgTest, PresetsThatFitAreListedAndEachRowActsOnItsOwnPreset) {
  CBatchPrintDlg dlg;
  Open(dlg, {photoA});
  // By area; the banner and the poster do not fit the 8 x 10 area.
  EXPECT_EQ(Rows(dlg.m_pPresetList),
            (std::vector<std::u16string>{LookupString(u"dlgCustomPrintSize"), u"9x13", u"10x15", u"13x18"}));
  // The panel's commands follow the selections.
  auto enabled = [&](int32_t id) { return dlg.m_panel.FindItem(id)->enabled.load(); };
  auto panel = [&] {
    dlg.UpdateControls();
    std::vector<int> on;
    for (int32_t id = kBatchPrintAddPhoto; id <= kBatchPrintFullPage; id++) on.push_back(enabled(id));
    return on;
  };
  dlg.m_pPresetList->SelectRow(0, 0, 0);
  EXPECT_EQ(panel(), (std::vector<int>{1, 0, 0, 0, 0, 1, 1}));
  TypeSize(dlg, u"3", u"4");
  EXPECT_EQ(panel(), (std::vector<int>{1, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(dlg.GetControl(kBatchPrintWidth)->m_acceptsInput.load(), 1);
  dlg.m_pCopyList->SelectRow(0, 0, 0);
  SelectPreset(dlg, u"13x18");
  EXPECT_EQ(panel(), (std::vector<int>{1, 1, 1, 1, 0, 1, 1}));
  EXPECT_EQ(dlg.GetControl(kBatchPrintWidth)->m_acceptsInput.load(), 0);
  dlg.m_pCopyList->SelectRow(-1, 0, 0);
  DoubleClick(dlg, dlg.m_pPresetList);
  ASSERT_EQ(dlg.m_photos[0]->copies.size(), 1u);
  EXPECT_EQ(dlg.m_photos[0]->copies[0].width, 5);
  EXPECT_EQ(dlg.m_photos[0]->copies[0].height, 7);
  // The last row deletes its own preset (the last of the list); its copy keeps its size.
  dlg.DeletePreset();
  EXPECT_EQ(Rows(dlg.m_pPresetList),
            (std::vector<std::u16string>{LookupString(u"dlgCustomPrintSize"), u"9x13", u"10x15"}));
  std::vector<PaperSizePreset> onDisk;
  ASSERT_TRUE(ReadPaperSizes(onDisk));
  EXPECT_EQ(onDisk.size(), 4u);
  EXPECT_EQ(Rows(dlg.m_pCopyList)[1], platform::FormatText(LookupString(u"CustomizeCopy"), 5.0, 7.0));
  SelectPreset(dlg, u"10x15");
  dlg.DeletePreset();
  SelectPreset(dlg, u"9x13");
  dlg.DeletePreset();
  EXPECT_EQ(Rows(dlg.m_pPresetList).size(), 1u);
  ASSERT_TRUE(ReadPaperSizes(onDisk));
  ASSERT_EQ(onDisk.size(), 2u);
  EXPECT_EQ(std::u16string(onDisk[0].name), u"Banner");
  EXPECT_EQ(std::u16string(onDisk[1].name), u"Poster");
}

TEST_F(BatchPrintDlgTest, CopyRowsCustomSizesAndFullPage) {
  CBatchPrintDlg dlg;
  Open(dlg, {photoA, photoB});
  // Three of 10x15 and one custom 5 x 7 for the first photo.
  dlg.m_pCopyList->SelectRow(0, 0, 0);
  SelectPreset(dlg, u"10x15");
  for (int i = 0; i < 3; i++) dlg.AddCopies(0);
  dlg.m_pPresetList->SelectRow(0, 0, 0);
  TypeSize(dlg, u"5", u"7");
  dlg.AddCopies(0);
  EXPECT_EQ(Rows(dlg.m_pCopyList),
            (std::vector<std::u16string>{u"Harbour", platform::FormatText(LookupString(u"CustomizeCopy"), 5.0, 7.0),
                                         u"10x15(3)", u"Field"}));
  EXPECT_EQ(dlg.m_nTotalCopies, 4);
  // Too large either way: said, nothing added.
  TypeSize(dlg, u"9", u"9");
  dlg.AddCopies(1);
  EXPECT_EQ(Messages::shown, std::vector<std::u16string>{LookupString(u"Cannotfitin")});
  EXPECT_EQ(dlg.m_nTotalCopies, 4);
  // The full-page copy, for every photo with no copy row selected.
  dlg.m_pCopyList->SelectRow(-1, 0, 0);
  dlg.AddFullPageCopy();
  EXPECT_EQ(dlg.m_nTotalCopies, 6);
  const PrintCopyEntry& full = dlg.m_photos[1]->copies.back();
  // Through the fields ("%g"): six digits.
  EXPECT_NEAR(full.width, dlg.m_fPrintableWidth - 0.01, 1e-5);
  EXPECT_NEAR(full.height, dlg.m_fPrintableHeight - 0.01, 1e-5);
  EXPECT_LT(full.width, dlg.m_fPrintableWidth);
  // Removing the custom row removes that one copy; the photo row the photo.
  dlg.m_pCopyList->SelectRow(1, 0, 0);
  DoubleClick(dlg, dlg.m_pCopyList);
  EXPECT_EQ(dlg.m_photos[0]->copies.size(), 4u);
  dlg.m_pCopyList->SelectRow(0, 0, 0);
  dlg.RemoveSelected();
  ASSERT_EQ(dlg.m_photos.size(), 1u);
  EXPECT_EQ(Rows(dlg.m_pCopyList)[0], u"Field");
}

TEST_F(BatchPrintDlgTest, SavingPresetsPhotosFromFilesAndRefusedPhotos) {
  CBatchPrintDlg dlg;
  Open(dlg, {photoA});
  dlg.m_pPresetList->SelectRow(0, 0, 0);
  // Equal to 10x15 turned: nothing is asked and nothing saved.
  TypeSize(dlg, u"6", u"4");
  dlg.SavePreset();
  EXPECT_EQ(dlg.m_presets.size(), 5u);
  // A name in other letter case changes that preset; a new name adds one.
  dlg.StorePreset(u"POSTER", 7, 9);
  ASSERT_EQ(dlg.m_presets.size(), 5u);
  dlg.StorePreset(u"Square", 6, 6);
  std::vector<PaperSizePreset> onDisk;
  ASSERT_TRUE(ReadPaperSizes(onDisk));
  ASSERT_EQ(onDisk.size(), 6u);
  EXPECT_EQ(std::u16string(onDisk[4].name), u"Poster");
  EXPECT_EQ(onDisk[4].width, 7);
  EXPECT_EQ(Rows(dlg.m_pPresetList).size(), 6u);  // the poster fits now

  // From the file dialog: once, however often chosen; a listed photo is not added again.
  EXPECT_EQ(dlg.AddChosenFiles({photoB, photoB, photoA, env->Path("photos/none.png")}), 1);
  EXPECT_EQ(Rows(dlg.m_pCopyList), (std::vector<std::u16string>{u"Harbour", u"Field"}));
  EXPECT_EQ(dlg.m_photos[1]->thumbnail.height, 100);
  EXPECT_EQ(dlg.m_photos[0]->thumbnail.width, 120);
  EXPECT_EQ(dlg.m_photos[0]->icon.width, 22);
  // From the album: no camera RAW file, nothing of unknown type.
  batchtest::WriteBytes(env->Path("photos/shot.cr2"), {1, 2, 3});
  EXPECT_EQ(dlg.AddPhoto(env->Path("photos/shot.cr2").c_str()), 0);
  EXPECT_EQ(dlg.AddPhoto(env->Path("photos/notes.txt").c_str()), 0);
}

TEST_F(BatchPrintDlgTest, ArrangementIsDroppedWhenCopiesChangeAndPagesAreShownInTurn) {
  CBatchPrintDlg dlg;
  Open(dlg, {photoA});
  dlg.m_pCopyList->SelectRow(0, 0, 0);
  dlg.m_pPresetList->SelectRow(0, 0, 0);
  TypeSize(dlg, u"7", u"9");
  for (int i = 0; i < 7; i++) dlg.AddCopies(0);
  dlg.OnNotify(SpriteMessage{dlg.GetControl(kBatchPrintArrange), &dlg, SM_BUTTON_CLICKED, 0, kBatchPrintArrange, 0});
  Pump();
  EXPECT_EQ(dlg.m_layout.pageCount, 7);
  const int32_t perView = dlg.m_preview.pagesPerView;
  ASSERT_GE(perView, 1);
  ASSERT_LT(perView, 7);
  auto pageText = [&] { return dynamic_cast<CSStaticText*>(dlg.GetControl(kBatchPrintPageCount))->Text(); };
  EXPECT_EQ(pageText(), platform::FormatText(LookupString(u"pagescount"), 1, perView, 7));
  for (int i = 0; i < 10; i++) dlg.ShowPage(1);
  EXPECT_EQ(dlg.m_nFirstPage, 7 - perView);
  EXPECT_EQ(pageText(), platform::FormatText(LookupString(u"pagescount"), 8 - perView, 7, 7));
  // The preview strip: the pages settle and the redrawing stops.
  for (uint32_t t = 0; t < 20 && dlg.m_fScroll != dlg.m_nFirstPage; t++) dlg.Draw(5000 + t * 40);
  EXPECT_EQ(dlg.m_fScroll, (double)dlg.m_nFirstPage);
  dlg.Draw(6000);
  EXPECT_EQ(dlg.m_bPreviewRedraw.load(), 0);
  EXPECT_EQ(dlg.ScrollStep(), 0);
  dlg.m_pCopyList->SelectRow(1, 0, 0);
  dlg.RemoveSelected();
  EXPECT_EQ(dlg.m_layout.pageCount, 0);
  EXPECT_TRUE(dlg.m_layout.arranged.empty());
  EXPECT_EQ(pageText(), u"");
}

TEST_F(BatchPrintDlgTest, PrintPreparesEachPhotoAndSizeOnceAndPrintsEveryPage) {
  CBatchPrintDlg dlg;
  Open(dlg, {photoA, photoB});
  // Harbour (landscape): three 10x15 and one custom 4 x 5; Field (portrait): one 9x13. Two
  // pages: two 10x15 copies, then one with the 4 x 5 and the 9x13 side by side below it.
  dlg.m_pCopyList->SelectRow(0, 0, 0);
  SelectPreset(dlg, u"10x15");
  for (int i = 0; i < 3; i++) dlg.AddCopies(0);
  dlg.m_pPresetList->SelectRow(0, 0, 0);
  TypeSize(dlg, u"4", u"5");
  dlg.AddCopies(0);
  dlg.m_pCopyList->SelectRow(3, 0, 0);
  SelectPreset(dlg, u"9x13");
  dlg.AddCopies(0);
  dlg.m_nCropMode = kPrintCropCrop;
  dlg.AutoArrange();
  ASSERT_EQ(dlg.m_layout.pageCount, 2);

  dlg.OnOK();
  EXPECT_EQ(dlg.m_nState.load(), kBatchPrintPreparing);
  ASSERT_EQ(dlg.m_prepare.m_items.size(), 3u);
  EXPECT_NE(std::u16string(dlg.m_prepare.m_items[0].tempPath).find(u"/prt001"), std::u16string::npos);
  EXPECT_NE(std::u16string(dlg.m_prepare.m_items[2].tempPath).find(u"/prt004"), std::u16string::npos);
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0; }, 60000));
  EXPECT_EQ(dlg.m_result.load(), 1);
  EXPECT_TRUE(Messages::shown.empty());
  const std::vector<std::string>& calls = system.record.calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "page"), 2);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "draw"), 5);
  EXPECT_EQ(calls.back(), "end");
  // Every copy's picture fills its device rectangle's orientation, in its photo's colour.
  for (const Drawn& d : system.record.drawn) {
    const bool wideRect = d.right - d.left > d.bottom - d.top;
    EXPECT_EQ(d.header.width > d.header.height, wideRect);
    const uint8_t* mid = d.pixels.data() + ((size_t)(d.header.height / 2) * d.header.width + d.header.width / 2) * 4;
    EXPECT_TRUE(Near(mid, 0xC83C28, 4) || Near(mid, 0x2864C8, 4));
  }
}

TEST_F(BatchPrintDlgTest, PreparationFailureAndRefusedJobPrintNothing) {
  {
    CBatchPrintDlg dlg;
    Open(dlg, {photoA});
    dlg.m_pCopyList->SelectRow(0, 0, 0);
    SelectPreset(dlg, u"13x18");
    dlg.AddCopies(0);  // 2100 x 1500 pixels from a 2000 x 1500 photo: an enlargement
    dlg.AutoArrange();
    dlg.OnOK();
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0; }, 60000));
    EXPECT_EQ(dlg.m_result.load(), 2);
    EXPECT_EQ(Messages::shown,
              std::vector<std::u16string>{platform::FormatText(LookupString(u"errwhenprintprepare"), u"Harbour")});
    EXPECT_EQ(std::count(system.record.calls.begin(), system.record.calls.end(), "draw"), 0);
  }
  Messages::shown.clear();
  system.record = Record{};
  system.record.failStart = 1;
  CBatchPrintDlg dlg;
  Open(dlg, {photoA});
  dlg.m_pCopyList->SelectRow(0, 0, 0);
  SelectPreset(dlg, u"9x13");
  dlg.AddCopies(0);
  dlg.AutoArrange();
  dlg.OnOK();
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_result.load() != 0; }, 60000));
  EXPECT_EQ(Messages::shown, std::vector<std::u16string>{LookupString(u"unexpect")});
  EXPECT_EQ(std::count(system.record.calls.begin(), system.record.calls.end(), "draw"), 0);
}

}  // namespace
