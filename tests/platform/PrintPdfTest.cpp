// The PDF pages of a print device written to a file: the paper's size, the picture in its
// device rectangle from the printable area's corner, portrait and turned to landscape, and a
// dropped job that leaves no file.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "PdfPages.h"
#include "ScratchDir.h"
#include "platform/File.h"
#include "platform/Print.h"

namespace {

using namespace pdftest;

// A4 with margins of 5 mm at the sides, 10 mm top and bottom; 100 printer pixels per inch.
platform::PrintSetup A4(int landscape) {
  platform::PrintSetup s;
  s.destination = "file";
  s.media.name = "iso_a4_210x297mm";
  s.media.width = 21000;
  s.media.length = 29700;
  s.media.left = s.media.right = 500;
  s.media.top = 1000;
  s.media.bottom = 1000;
  s.landscape = landscape;
  s.dpiX = s.dpiY = 100;
  return s;
}

// 4 x 2 pixels: red on the left half, blue on the right (B, G, R, A bytes; alpha ignored).
std::vector<uint8_t> RedBlue() {
  std::vector<uint8_t> px(4 * 2 * 4);
  for (int i = 0; i < 8; i++) {
    const bool left = i % 4 < 2;
    px[i * 4 + 0] = left ? 0 : 255;
    px[i * 4 + 1] = 0;
    px[i * 4 + 2] = left ? 255 : 0;
    px[i * 4 + 3] = 0;
  }
  return px;
}

TEST(PrintPdf, PictureLandsInItsDeviceRectangleOnThePaper) {
  if (!HavePoppler()) GTEST_SKIP() << "pdfinfo and pdftoppm are not installed";
  ScratchDir dir;
  const std::vector<uint8_t> px = RedBlue();
  const platform::PrintBitmapHeader header{4, 2, 16};
  for (int landscape : {0, 1}) {
    SCOPED_TRACE(landscape ? "landscape" : "portrait");
    const std::u16string path = dir / (landscape ? u"l.pdf" : u"p.pdf");
    auto dev = platform::OpenPdfFileDevice(path, A4(landscape));
    EXPECT_EQ(dev->PrintableWidth(), landscape ? 27700 : 20000);
    EXPECT_EQ(dev->PrintableHeight(), landscape ? 20000 : 27700);
    ASSERT_GE(dev->StartDoc(u"Quorvane print"), 0);
    ASSERT_EQ(dev->StartPage(), 1);
    // One to three inches across, two to three down, from the printable area's corner.
    ASSERT_EQ(dev->DrawBitmap(header, px.data(), 100, 200, 300, 300), 1);
    ASSERT_EQ(dev->EndPage(), 1);
    ASSERT_EQ(dev->EndDoc(), 1);

    const std::string pdf = platform::ToUtf8(path);
    int pages = 0;
    double w = 0, h = 0;
    ASSERT_TRUE(PdfInfo(pdf, &pages, &w, &h));
    EXPECT_EQ(pages, 1);
    // The paper as it lies in the printer, whichever way the page is turned.
    EXPECT_NEAR(w, 595.28, 0.5);
    EXPECT_NEAR(h, 841.89, 0.5);

    Page page;
    ASSERT_TRUE(RenderFirstPage(pdf, 50, dir.utf8() + (landscape ? "/l" : "/p"), &page));
    // Where a point of the turned page (inches from its top-left corner) lies on the render.
    const double mm = 1 / 25.4, paperLength = 297 * mm;
    auto at = [&](double x, double y) {
      double px_ = x, py = y;
      if (landscape) {
        px_ = y;
        py = paperLength - x;
      }
      return page.At((int)std::lround(px_ * 50), (int)std::lround(py * 50));
    };
    const double ox = landscape ? 10 * mm : 5 * mm, oy = landscape ? 5 * mm : 10 * mm;
    EXPECT_TRUE(Near(at(ox + 1.5, oy + 2.5), 255, 0, 0)) << "red half";
    EXPECT_TRUE(Near(at(ox + 2.5, oy + 2.5), 0, 0, 255)) << "blue half";
    for (auto [x, y] : {std::pair{ox + 0.6, oy + 2.5}, {ox + 3.4, oy + 2.5}, {ox + 2.0, oy + 1.6}, {ox + 2.0, oy + 3.4}})
      EXPECT_TRUE(Near(at(x, y), 255, 255, 255)) << "white at " << x << ", " << y;
  }
}

TEST(PrintPdf, DroppedJobLeavesNoFileAndPagesNeedAJob) {
  ScratchDir dir;
  const std::u16string path = dir / u"dropped.pdf";
  auto dev = platform::OpenPdfFileDevice(path, A4(0));
  const std::vector<uint8_t> px = RedBlue();
  EXPECT_EQ(dev->StartPage(), 0);
  EXPECT_EQ(dev->EndDoc(), 0);
  ASSERT_GE(dev->StartDoc(u"x"), 0);
  EXPECT_LT(dev->StartDoc(u"again"), 0);
  // Drawing needs an open page.
  EXPECT_EQ(dev->DrawBitmap(platform::PrintBitmapHeader{4, 2, 16}, px.data(), 0, 0, 10, 10), 0);
  ASSERT_EQ(dev->StartPage(), 1);
  EXPECT_EQ(dev->DrawBitmap(platform::PrintBitmapHeader{4, 2, 16}, px.data(), 0, 0, 10, 10), 1);
  dev->AbortDoc();
  EXPECT_FALSE(platform::Exists(path));
  // A new job on the same device works after the dropped one.
  ASSERT_GE(dev->StartDoc(u"y"), 0);
  ASSERT_EQ(dev->StartPage(), 1);
  ASSERT_EQ(dev->EndPage(), 1);
  ASSERT_EQ(dev->EndDoc(), 1);
  EXPECT_TRUE(platform::IsRegularFile(path));
}

}  // namespace
