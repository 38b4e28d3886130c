// The film dialog: its sliders, its record and history step, and how it looks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "FilterTestSupport.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "core/ColorTables.h"
#include "dialogs/FilterBlendDlg.h"
#include "ui/Screenshot.h"

namespace {

using namespace filtertest;

// Copies four bytes out of the record at a byte offset, so a table of offsets can name the field
// to check. Going through memcpy keeps the read valid whatever the type of the field. Nothing
// checks the offset: with a record of 28 bytes it must not pass 24.
int32_t Field(const FilmAdjustParams& p, int offset) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&p) + offset, 4);
  return v;
}

// Samples lie as B, G, R, A, so index 1 of each group of four is green. The picture needs at least
// one pixel, since the sum is divided by the pixel count.
double MeanGreen(const ImageBGRA16& img) {
  double sum = 0;
  for (uint32_t i = 0; i < img.pixelCount; i++) sum += img.Pixels()[i * 4 + 1];
  return sum / img.pixelCount;
}

class FilmFilterTest : public FilterFixture {
 protected:
  // The tests read an enabled Apply button as the sign that a run has finished.
  static int ApplyEnabled(CDialogSprite& dlg) { return dlg.GetControl(kFilterApplyId)->m_acceptsInput.load(); }
  // Gives null when the id belongs to a control of another kind, so a test can assert on the
  // result before using it.
  static CSliderSprite* Slider(CDialogSprite& dlg, int32_t id) { return dynamic_cast<CSliderSprite*>(dlg.GetControl(id)); }
};

// DoModal blocks until the dialog ends, so the click on OK is queued with StepWhen beforehand. The
// record is then read back from the journal byte by byte instead of from the dialog's own copy.
TEST_F(FilmFilterTest, AnUntouchedOkRecordsAnAutomatableAllZeroStep) {
  CQWDoc doc;
  MakeDocument(doc, 80, 60);
  ImageBGRA16 opening;
  ASSERT_EQ(opening.CopyFrom(&doc.layers[0]->pixels), 1);
  HistoryJournal journal;
  ASSERT_EQ(journal.Open(&doc), 1);
  // Puts an opening step in the journal first, so the dialog's step must be the second one.
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
  TestFilmFilter dlg;
  dlg.doc = &doc;
  dlg.journal = &journal;
  RECT r{};
  ASSERT_EQ(dlg.Create(kFilmTemplate, &r), 1);
  // The first preview starts by itself; OK is clicked once it has ended.
  StepWhen([&] { return ApplyEnabled(dlg) == 1; }, [&] { SendClick(CentreOf(dlg.GetControl(1))); });
  ASSERT_EQ(dlg.DoModal(), 1);
  ASSERT_EQ(journal.steps.size(), 2u);
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.automatable, 1);
  EXPECT_EQ(step.algorithmId, ALG_FILM_ADJUST);
  EXPECT_EQ(std::u16string(step.caption), std::u16string(LookupString(u"hisFilmAdjust")));
  // The record has its 16-bit size at offset 0 and six 32-bit fields at offsets 4 to 24, which
  // makes 28 bytes.
  ASSERT_EQ(step.paramSize, 28);
  const uint8_t* p = step.Params();
  EXPECT_EQ(GetU16(p), 28);
  for (int offset = 4; offset < 28; offset += 4) EXPECT_EQ(GetU32(p + offset), 0u) << "field at " << offset;
  EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, opening)) << "all zero copies the picture";
  opening.Free();
}

TEST_F(FilmFilterTest, TheSlidersHaveTheirRangesAndFillTheRecord) {
  CQWDoc doc;
  MakeDocument(doc, 40, 30);
  TestFilmFilter dlg;
  Open(dlg, &doc, nullptr, kFilmTemplate);
  Settle();
  // Limits are in the slider's whole steps and the scale turns them into the shown value: exposure
  // runs from -10 to 10 at scale 10, which the user sees as -1.0 to 1.0 Ev.
  const struct {
    int32_t id, minimum, maximum, scale;
    const char16_t* unit;
  } ranges[] = {{kFilmExposureId, -10, 10, 10, u"Ev"}, {kFilmRangeId, -70, 30, 1, u""},
                {kFilmTemperatureId, -1500, 1500, 1, u"K"}, {kFilmBoostId, -50, 50, 1, u""},
                {kFilmGrainId, 0, 100, 1, u""}, {kFilmSharpnessId, -50, 50, 1, u""}};
  for (const auto& c : ranges) {
    SCOPED_TRACE(c.id);
    CSliderSprite* s = Slider(dlg, c.id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_minimum.load(), c.minimum);
    EXPECT_EQ(s->m_maximum.load(), c.maximum);
    EXPECT_EQ(s->m_scale.load(), c.scale);
    EXPECT_EQ(s->m_value.load(), 0);
    EXPECT_EQ(std::u16string(s->m_unit), c.unit);
  }
  EXPECT_EQ(dlg.m_params.size, 28);
  // The field receives the shown value times the scale, held within the slider's limits. Exposure
  // 0.7 gives 7; exposure 3.0 would give 30 and stops at 10; range 31 stops at 30.
  const struct {
    int32_t id;
    double shown;
    int offset, field;
  } cases[] = {{kFilmExposureId, 0.7, 4, 7},        {kFilmExposureId, -1.0, 4, -10}, {kFilmExposureId, 3.0, 4, 10},
               {kFilmRangeId, -70, 8, -70},         {kFilmRangeId, 31, 8, 30},       {kFilmTemperatureId, -1500, 12, -1500},
               {kFilmBoostId, 50, 16, 50},          {kFilmGrainId, 100, 20, 100},    {kFilmSharpnessId, -50, 24, -50}};
  size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " at " << c.shown);
    // The dialog is not reset between cases, so values pile up: exposure still stands at 10 when
    // the range slider moves. The comparison is therefore with the record just before this move,
    // not with zero.
    const FilmAdjustParams before = dlg.m_params;
    Slider(dlg, c.id)->SetPosition(c.shown, 1);
    Settle();
    EXPECT_EQ(Field(dlg.m_params, c.offset), c.field);
    // The other fields keep what they had.
    for (int offset = 4; offset < 28; offset += 4)
      if (offset != c.offset) {
        EXPECT_EQ(Field(dlg.m_params, offset), Field(before, offset));
      }
    EXPECT_EQ(ApplyEnabled(dlg), 1);
    runs++;
  }
  (void)runs;
}

TEST_F(FilmFilterTest, MoreExposureBrightensTheLayerAndOkRecordsIt) {
  CQWDoc doc;
  MakeDocument(doc, 60, 40);
  HistoryJournal journal;
  ASSERT_EQ(journal.Open(&doc), 1);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0), 1);
  TestFilmFilter dlg;
  Open(dlg, &doc, &journal, kFilmTemplate);
  Settle();
  // The mean comes from the dialog's copy of the opening picture, which the runs leave alone,
  // while the layer itself already holds a preview.
  const double opening = MeanGreen(dlg.m_before);
  Slider(dlg, kFilmExposureId)->SetPosition(0.5, 1);
  Settle();
  EXPECT_GT(MeanGreen(doc.layers[0]->pixels), opening * 1.2);
  dlg.OnOK();
  ASSERT_EQ(dlg.m_result.load(), 1);
  const HistoryStep& step = journal.steps.back();
  EXPECT_EQ(step.automatable, 1);
  // The field is signed, hence the cast; a shown 0.5 at scale 10 is stored as 5.
  EXPECT_EQ((int32_t)GetU32(step.Params() + 4), 5);
}

TEST_F(FilmFilterTest, TheShellsEntryRunsTheDialogOnTheCurrentPage) {
  // No main window here, so no current editor page: the dialog opens on nothing and changes
  // nothing; Cancel ends it.
  StepWhen([this] { return TopPopupAs<CFilmFilter>() != nullptr; }, [this] {
    auto* dlg = TopPopupAs<CFilmFilter>();
    EXPECT_EQ(dlg->m_pDoc, nullptr);
    EXPECT_EQ(dlg->m_pLive, nullptr);
    EXPECT_NE(dlg->m_exposure, nullptr);
    // Command 2 is Cancel. It ends the modal loop inside RunFilmDialog, which hands the same 2
    // back as its result.
    dlg->OnCommand(2);
  });
  EXPECT_EQ(RunFilmDialog(), 2);
}

// ---------------------------------------------------------------------------------------
// Screenshots: the dialog over a generated photo at 96 and 192 dpi, and the blend dialog.

class FilmScreenshotTest : public DpiShots<FilmFilterTest> {
 protected:
  void SetUp() override {
    DpiShots::SetUp();
    InitColorTables();
    // The editor's own view-mode pictures when they are there; else simple stand-ins.
    const fs::path real = fs::path(QV_BIN_DIR) / "basic" / "viewmode.png";
    // The fixture has already put a strip at this path, and copy_file fails on an existing target
    // unless told to overwrite it.
    if (fs::exists(real)) fs::copy_file(real, root / "basic" / "viewmode.png", fs::copy_options::overwrite_existing);
    else WriteStandInViewIcons(root / "basic" / "viewmode.png");
  }
  // Draws a strip of eight cells, 16 by 16 pixels each, on a fully transparent ground. A failed
  // ASSERT in here returns from this helper alone, so SetUp would carry on.
  static void WriteStandInViewIcons(const fs::path& path) {
    ImageBGRA8 img;
    ASSERT_EQ(img.Create(8 * 16, 16), 1);
    std::memset(img.data, 0, img.byteSize);
    // Coordinates count within one cell, and points outside 0 to 15 are dropped. Without that
    // test, x = 16 in cell 0 would land in the first column of cell 1.
    auto dot = [&](int cell, int x, int y) {
      if (x < 0 || y < 0 || x > 15 || y > 15) return;
      uint8_t* p = img.Pixel(cell * 16 + x, y);
      p[0] = p[1] = p[2] = 225;
      p[3] = 255;
    };
    // The corners are inclusive. A dashed edge leaves out the pixels where x + y divides by 3, and
    // a fill sets every second inner pixel like a chessboard, so it stays distinct from the solid
    // edge.
    auto frame = [&](int cell, int l, int t, int r, int b, bool fill, bool dashed) {
      for (int y = t; y <= b; y++)
        for (int x = l; x <= r; x++) {
          const bool edge = x == l || x == r || y == t || y == b;
          if ((edge && (!dashed || (x + y) % 3 != 0)) || (fill && !edge && (x + y) % 2 == 0)) dot(cell, x, y);
        }
    };
    frame(0, 2, 3, 13, 12, false, false);
    frame(0, 2, 3, 7, 12, true, false);
    frame(1, 2, 3, 13, 12, false, false);
    frame(1, 8, 3, 13, 12, true, false);
    frame(2, 2, 1, 13, 7, true, false);
    frame(2, 2, 8, 13, 14, false, false);
    frame(3, 1, 3, 7, 12, true, false);
    frame(3, 8, 3, 14, 12, false, false);
    frame(4, 1, 1, 10, 10, false, false);
    frame(4, 5, 5, 14, 14, true, false);
    // Two circles of radius 4 around columns 6 and 10 overlap in the middle of cell 5. The 64
    // angles round to fewer pixels than that, and setting one twice does no harm.
    for (int a = 0; a < 64; a++) {
      const double t = a * 6.2832 / 64;
      dot(5, (int)std::lround(6 + 4 * std::cos(t)), (int)std::lround(8 + 4 * std::sin(t)));
      dot(5, (int)std::lround(10 + 4 * std::cos(t)), (int)std::lround(8 + 4 * std::sin(t)));
    }
    // Cells 6 and 7 are the mask button's pictures, with a mask active and without one, so they
    // share the dashed frame and differ in the fill.
    frame(6, 2, 2, 13, 13, true, true);
    frame(7, 2, 2, 13, 13, false, true);
    ASSERT_EQ(img.SaveFile(platform::FromUtf8(path.string()).c_str(), 1), 1);
    img.Free();
  }
  // A landscape: sky, sun, hills and a red house, 1600 x 1067.
  static void MakePhoto(CQWDoc& doc) {
    ImageBGRA8 p8;
    const int32_t w = 1600, h = 1067;
    ASSERT_EQ(p8.Create(w, h), 1);
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) {
        uint8_t* p = p8.Pixel(x, y);
        // The skyline stays within 85 rows of row 661, so each column has both sky and ground, and
        // neither of the divisions by hill and h - hill below can meet a zero.
        const double hill = 0.62 * h + 60 * std::sin(x * 0.004) + 25 * std::sin(x * 0.013 + 1.0);
        double r, g, b;
        if (y < hill) {
          const double t = (double)y / hill;
          r = 70 + 120 * t;
          g = 120 + 90 * t;
          b = 200 + 40 * t;
          const double d = std::hypot(x - 1150.0, y - 260.0);
          if (d < 70) r = g = b = 250;
          else if (d < 160) {
            // The glow fades from 0.6 at the rim of the sun, 70 pixels from its centre, to 0 at
            // 160. At 115 pixels it is 45 / 90 * 0.6 = 0.3.
            const double k = (160 - d) / 90 * 0.6;
            r += (255 - r) * k;
            g += (240 - g) * k;
            b += (200 - b) * k;
          }
        } else {
          const double t = (y - hill) / (h - hill);
          r = 60 + 40 * t + 10 * std::sin(x * 0.05);
          g = 110 + 30 * t;
          b = 40 + 10 * t;
        }
        if (x > 380 && x < 560 && y > 560 && y < 700) {
          r = 170;
          g = 40;
          b = 35;
        }
        // The roof widens downwards from its tip: at row 530 it reaches less than 30 * 110 / 60 =
        // 55 columns to either side of column 470. It ends at row 560, just where the wall begins.
        if (x > 360 && x < 580 && y > 500 && y <= 560 && std::abs(x - 470) < (y - 500) * 110 / 60) {
          r = 90;
          g = 60;
          b = 50;
        }
        // Converting a double outside 0 to 255 to a byte is undefined in C++, so the clamp comes
        // before the cast.
        p[0] = (uint8_t)std::clamp(b, 0.0, 255.0);
        p[1] = (uint8_t)std::clamp(g, 0.0, 255.0);
        p[2] = (uint8_t)std::clamp(r, 0.0, 255.0);
        p[3] = 255;
      }
    ImageBGRA16 p16;
    ASSERT_EQ(p16.FromBGRA8(&p8, 1), 1);
    ASSERT_GT(doc.AddLayer(&p16, u"Background", -1), 0);
    p16.Free();
    p8.Free();
  }
};

// The steps are nested because two modal loops are involved: each later step is queued from inside
// the one before it, and DoModal at the end sets the chain going.
TEST_P(FilmScreenshotTest, TheFilmDialogAndTheBlendDialogOverAPhoto) {
  CQWDoc doc;
  MakePhoto(doc);
  TestFilmFilter dlg;
  dlg.doc = &doc;
  RECT r{};
  ASSERT_EQ(dlg.Create(kFilmTemplate, &r), 1);
  const std::string suffix = "-dpi" + std::to_string(GetParam());
  StepWhen([&] { return ApplyEnabled(dlg) == 1; }, [&] {
    Slider(dlg, kFilmExposureId)->SetPosition(0.3, 1);
    Slider(dlg, kFilmTemperatureId)->SetPosition(-400, 1);
    // Apply may still be enabled from the first run just after the sliders move. Waiting for the
    // new temperature in the record and for an idle algorithm thread as well keeps the old preview
    // out of the picture.
    StepWhen([&] { return ApplyEnabled(dlg) == 1 && dlg.m_params.temperature == -400 && g_algorithmThread.m_bBusy == 0; },
             [&] {
               dlg.SetViewMode(kViewSideBySide);
               Shoot("film-dialog" + suffix);
               // Queued before ShowBlendDialog, which returns only after the blend dialog has been
               // closed.
               StepWhen([this] { return TopPopupAs<CFilterBlendDlg>() != nullptr; }, [&] {
                 auto* blend = TopPopupAs<CFilterBlendDlg>();
                 // The mode is written straight into the field, so the button's caption has to be
                 // refreshed by hand before the shot.
                 blend->m_nBlendMode = BlendSoftLight;
                 blend->UpdateModeCaption();
                 Shoot("blend-dialog" + suffix);
                 blend->OnCommand(2);
               });
               dlg.ShowBlendDialog();
               dlg.OnCommand(2);
             });
  });
  EXPECT_EQ(dlg.DoModal(), 2);
}

INSTANTIATE_TEST_SUITE_P(Dpi, FilmScreenshotTest, testing::Values(1, 2));

}  // namespace
