// Screenshots of the scheme dialogs over a generated photo at 96 and 192 dpi, written into the
// build tree: make-batch, the resize question, the instant filters and a batch run under way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "algorithms/geometry/ImageSize.h"
#include "algorithms/tone/BrightnessContrast.h"
#include "batch/BatchDlg.h"
#include "batch/BatchTestSupport.h"
#include "batch/InstantFilterDlg.h"
#include "batch/MakeBatchDlg.h"
#include "core/ColorTables.h"
#include "dialogs/FilterTestSupport.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "ui/controls/Tree.h"
#include "ui/Screenshot.h"

namespace {

using namespace filtertest;

// Paints a made-up photo: a sky that fades towards a wavy hill line, a pale disc in it, and ground
// below. It is drawn in 8 bits and converted to 16 at the end; the caller frees |out|.
void Landscape(ImageBGRA16& out, int32_t w, int32_t h, int evening) {
  ImageBGRA8 p8;
  ASSERT_EQ(p8.Create(w, h), 1);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      uint8_t* p = p8.Pixel(x, y);
      // The line lies at 62 % of the height and swings by 5 % either way. 6.4 is just over two pi,
      // so about one wave spans the width. With h = 600 it runs between 342 and 402.
      const double hill = 0.62 * h + 0.05 * h * std::sin(x * 6.4 / w);
      double r, g, b;
      if (y < hill) {
        const double t = y / hill;
        r = evening ? 240 - 40 * t : 70 + 120 * t, g = evening ? 150 + 40 * t : 120 + 90 * t,
        b = evening ? 90 + 60 * t : 200 + 40 * t;
        // For 900 x 600 the disc is centred at (630, 150) with a radius of 45 pixels, well above
        // the hill line.
        if (std::hypot(x - 0.7 * w, y - 0.25 * h) < 0.05 * w) r = g = b = 250;
      } else {
        // At least a third of the height, less a little, lies below the line, so the divisor
        // cannot be zero.
        const double t = (y - hill) / (h - hill);
        r = 60 + 40 * t, g = 110 + 30 * t, b = 40 + 10 * t;
      }
      p[0] = (uint8_t)std::clamp(b, 0.0, 255.0);
      p[1] = (uint8_t)std::clamp(g, 0.0, 255.0);
      p[2] = (uint8_t)std::clamp(r, 0.0, 255.0);
      p[3] = 255;
    }
  ASSERT_EQ(out.FromBGRA8(&p8, 1), 1);
  p8.Free();
}

// The first field counts what follows it, the id (2 bytes), the data size (4) and the data, but
// not its own 4 bytes. 8 bytes of data give 14, and the whole record takes 18.
std::vector<uint8_t> Record(uint16_t id, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> r(10, 0);
  const uint32_t l = (uint32_t)data.size() + 6, n = (uint32_t)data.size();
  std::memcpy(r.data(), &l, 4);
  std::memcpy(r.data() + 4, &id, 2);
  std::memcpy(r.data() + 6, &n, 4);
  r.insert(r.end(), data.begin(), data.end());
  return r;
}
std::vector<uint8_t> Brightness(int32_t b, int32_t c) {
  BrightnessContrastParams p;
  p.brightness = b;
  p.contrast = c;
  std::vector<uint8_t> v(sizeof p);
  std::memcpy(v.data(), &p, sizeof p);
  return Record(ALG_BRIGHTNESS_CONTRAST, v);
}

HistoryStep Recorded(const char16_t* caption, uint16_t id) {
  HistoryStep s{};
  CopyStringCut(s.caption, kHistoryCaptionUnits, caption);
  s.automatable = 1;
  s.algorithmId = id;
  return s;
}

class SchemeScreenshotTest : public DpiShots<FilterFixture> {
 protected:
  void SetUp() override {
    DpiShots::SetUp();
    InitColorTables();
  }
  void Shoot(const std::string& name) { DpiShots::Shoot(name, 8); }
  std::string Suffix() const { return "-dpi" + std::to_string(96 * GetParam()); }
};

TEST_P(SchemeScreenshotTest, MakeBatchAndTheResizeQuestion) {
  {
    CMakeBatchDlg dlg;
    for (auto s : {Recorded(u"Film", ALG_FILM_ADJUST), Recorded(u"Curves", ALG_CURVE),
                   Recorded(u"Image size", ALG_IMAGE_SIZE), Recorded(u"Sharpen", ALG_SHARPEN)})
      dlg.AppendStep(s);
    RECT r{};
    ASSERT_EQ(dlg.Create(kMakeBatchTemplate, &r), 1);
    // Queued before DoModal, which returns only when the dialog closes. The inner Step keeps the
    // shot apart from the selection, and command 2 ends the dialog with the result checked below.
    Step([&] {
      dlg.m_pList->SelectRow(1, 0, 0);
      Step([&] {
        Shoot("make-batch" + Suffix());
        dlg.OnCommand(2);
      });
    });
    EXPECT_EQ(dlg.DoModal(), 2);
  }
  ImageSizeParams p;
  p.width = 1600;
  p.height = 1200;
  uint8_t bytes[48];
  // Copies the first 48 bytes of the parameters, so ImageSizeParams must not be shorter than that.
  std::memcpy(bytes, &p, sizeof bytes);
  CAskImageSizeTypeDlg ask(bytes);
  RECT r{};
  ASSERT_EQ(ask.Create(kAskImageSizeTypeTemplate, &r), 1);
  Step([&] {
    ask.SetType(3);
    Step([&] {
      Shoot("resize-question" + Suffix());
      ask.OnCommand(2);
    });
  });
  EXPECT_EQ(ask.DoModal(), 2);
}

TEST_P(SchemeScreenshotTest, InstantFilters) {
  const std::u16string user = UserSchemeFolder();
  ASSERT_EQ(platform::CreateDirectories(user + u"Portraits"), 1);
  // File names are appended directly, so the folder path has to end with a separator.
  batchtest::WriteBytes(user + u"Bright.qwscm", Brightness(35, 10));
  batchtest::WriteBytes(user + u"Dark and hard.qwscm", Brightness(-40, 40));
  batchtest::WriteBytes(user + u"Soft.qwscm", Brightness(10, -40));
  std::vector<uint8_t> turned = Record(ALG_FLIP_HORIZONTAL, {});
  batchtest::WriteBytes(user + u"Mirror.qwscm", turned);
  CQWDoc doc;
  ImageBGRA16 photo;
  Landscape(photo, 1600, 1067, 0);
  ASSERT_GT(doc.AddLayer(&photo, u"Background", -1), 0);
  photo.Free();
  OnTestDocument<CInstantFilterDlg> dlg;
  // |doc| is declared before the dialog and so outlives it, which keeps this pointer valid.
  dlg.doc = &doc;
  RECT r{};
  ASSERT_EQ(dlg.Create(kInstantFilterTemplate, &r), 1);
  Step([&] {
    // Looked up by name, since the position depends on what else is in the list.
    int32_t bright = -1;
    for (size_t i = 0; i < dlg.m_entries.size(); ++i)
      if (std::u16string(dlg.m_entries[i]->m_szName) == u"Bright") bright = (int32_t)i;
    dlg.m_grid.SelectItem(bright, kSelectSingle);
    dlg.RequestRun();
    // The filter runs on the algorithm thread. The shot waits until the busy flag is down, then
    // for one more Step so that the result can be drawn.
    StepWhen([&] { return g_algorithmThread.m_bBusy == 0; }, [&] {
      Step([&] {
        Shoot("instant-filters" + Suffix());
        dlg.OnCommand(2);
      });
    });
  });
  EXPECT_EQ(dlg.DoModal(), 2);
}

TEST_P(SchemeScreenshotTest, ABatchUnderWay) {
  CBatchDlg dlg;
  std::vector<ImageBGRA16> photos(4);
  for (int i = 0; i < 4; ++i) {
    // Odd pictures are evening scenes and 750 wide instead of 900, so the list shows two looks and
    // two shapes.
    Landscape(photos[(size_t)i], 900 - 150 * (i % 2), 600, i % 2);
    BatchFileEntry e;
    CopyStringCut(e.displayName, 64, platform::FormatText(u"IMG_%04d.jpg", 4711 + i).c_str());
    CopyStringCut(e.path, 1024, platform::FormatText(u"/home/me/Pictures/IMG_%04d.jpg", 4711 + i).c_str());
    ASSERT_EQ(dlg.AddEntry(e), 1);
  }
  dlg.SetOutputFolder(u"/home/me/Pictures/web/");
  RECT r{};
  ASSERT_EQ(dlg.Create(kBatchTemplate, &r), 1);
  Step([&] {
    // Two files done, the third half-way.
    for (int i = 0; i < 3; ++i) dlg.MakeThumbnail(dlg.Files()[(size_t)i], photos[(size_t)i]);
    // The states are set by hand and no batch is started, so the shot does not depend on timing.
    dlg.Files()[0].state = kBatchDone;
    dlg.Files()[1].state = kBatchDone;
    dlg.Files()[2].state = kBatchRunning;
    dlg.m_bRunning = 1;
    dlg.m_nCurrent = 2;
    dlg.m_nFileProgress = 55;
    // Two finished files count 100 each and the third adds its 55.
    dlg.m_nOverall = 255;
    dlg.UpdateControls();
    dlg.RefreshList();
    dlg.m_fullRedraw = 1;
    dlg.InvalidateRect(RECT{}, 1);
    Step([&] {
      Shoot("batch-running" + Suffix());
      // The flag was raised only for the shot. It is cleared before the command so that the dialog
      // closes as an idle one.
      dlg.m_bRunning = 0;
      dlg.OnCommand(2);
    });
  });
  EXPECT_EQ(dlg.DoModal(), 2);
  // Freed only here because the thumbnails are made from these pictures while DoModal runs.
  for (ImageBGRA16& p : photos) p.Free();
}

// The parameter is the scale: 1 stands for 96 dpi and 2 for 192, and Suffix puts that number into
// the file name.
INSTANTIATE_TEST_SUITE_P(Dpi, SchemeScreenshotTest, testing::Values(1, 2));

}  // namespace
