// The four matte brushes: free paint, re-matte, desaturate and feather; their dabs on a data set
// of their own, their modes and picking, and the desaturate brush on a real page.
#include <gtest/gtest.h>

#include <cstring>

#include "MaskFrameTestSupport.h"
#include "MaskTestSupport.h"
#include "core/ColorTables.h"
#include "core/PixelConvert.h"
#include "masks/MaskDesatTool.h"
#include "masks/MaskFeatherTool.h"
#include "masks/MaskFreePaint.h"
#include "masks/MaskReMatte.h"

namespace {

// Copies the four 16-bit channels into one integer, so a single comparison covers the whole pixel.
// On a little-endian machine blue fills the low 16 bits and alpha the top 16. The memcpy avoids
// reading the channels through a pointer of another type.
uint64_t At(const ImageBGRA16& img, int x, int y) {
  uint64_t v;
  std::memcpy(&v, img.Pixel(x, y), 8);
  return v;
}
void Put(ImageBGRA16& img, int x, int y, uint16_t b, uint16_t g, uint16_t r, uint16_t a) {
  uint16_t* p = img.Pixel(x, y);
  p[0] = b, p[1] = g, p[2] = r, p[3] = a;
}

// A brush on its own data set: coverage and backup made by hand, dabs called directly.
template <class Tool>
struct Bench {
  // The set is initialised from the address of this picture and the tool points at the set.
  // Members are destroyed in reverse order, so the tool goes first and the photo last.
  PictureHold photo;
  MaskImageSet set;
  Tool tool;
  Bench(int w, int h, uint32_t seed = 3, bool randomAlpha = false) {
    InitColorTables();
    FillRandom(photo.img, w, h, seed, randomAlpha);
    EXPECT_TRUE(set.Init(&photo.img, nullptr));
    tool.m_pImageSet = &set;
    EXPECT_TRUE(tool.m_coverage.Create(w, h));
    std::memset(tool.m_coverage.data, 0, tool.m_coverage.byteSize);
  }
  // A stroke's dab with coverage |v| over |r| (0 elsewhere), the backup taken now.
  void Dab(const ImageRect& r, uint8_t v) {
    // Coverage is cleared outside |r| as well, so nothing of an earlier dab remains. |r| has
    // exclusive right and bottom edges and is not clipped here, so callers must keep it inside the
    // picture.
    std::memset(tool.m_coverage.data, 0, tool.m_coverage.byteSize);
    for (int y = r.top; y < r.bottom; ++y) std::memset(tool.m_coverage.Row(y) + r.left, v, r.right - r.left);
    // Copying the working picture first makes it the state this dab mixes from. Tests that want a
    // second pass over the same backup call ApplyDab directly instead.
    ASSERT_TRUE(tool.m_backup.CopyFrom(&set.m_working));
    tool.ApplyDab(r);
  }
  // A real stroke from a to b through the base's stamping (hard 5-pixel tip).
  void Stroke(POINT a, POINT b) {
    // The tip is built after the three settings so that it reflects them, and before StartStroke
    // so that the first stamp already uses it.
    tool.m_brush.size = 5;
    tool.m_brush.softness = 0;
    tool.m_brush.opacity = 100;
    tool.m_brush.BuildTip();
    tool.StartStroke();
    tool.StampLine(a, b);
    tool.StopStroke();
  }
};

// ---------------------------------------------------------------------------------------
// Free paint

TEST(MaskFreePaint, FullCoveragePaintsOrErasesExactlyAndRecoversTheOriginalColourOnlyWhenAsked) {
  struct Case {
    int32_t mode, recover;
    uint16_t alpha;
    bool originalColour;
  } cases[] = {{1, 1, 65535, true}, {1, 0, 65535, false}, {0, 1, 0, false}, {0, 0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " recover " << c.recover);
    Bench<CMaskFreePaint> b(12, 10);
    // A cut-out pixel whose colour has drifted from the photo's.
    Put(b.set.m_working, 5, 5, 100, 200, 300, 20000);
    // Both values are read before the dab: the drifted colour for the cases that must leave colour
    // alone, and (9, 9) as a pixel beyond the 3 to 8 rectangle.
    const uint64_t drifted = At(b.set.m_working, 5, 5);
    const uint64_t outside = At(b.set.m_working, 9, 9);
    b.tool.m_bRecoverColour = c.recover;
    b.tool.m_nStrokeMode = c.mode;
    // Cleared first, so that the 1 checked at the end can come only from the dab.
    b.set.m_bRedraw = 0;
    b.Dab(ImageRect{3, 3, 8, 8}, 255);
    EXPECT_EQ(b.set.m_working.Pixel(5, 5)[3], c.alpha);
    const uint64_t want = c.originalColour ? At(b.set.m_original, 5, 5) : drifted;
    // The mask keeps the low 48 bits, which are blue, green and red. Alpha was compared on its own
    // above because it changes in the painting and erasing cases alike.
    EXPECT_EQ(At(b.set.m_working, 5, 5) & 0xFFFFFFFFFFFFull, want & 0xFFFFFFFFFFFFull);
    EXPECT_EQ(At(b.set.m_working, 9, 9), outside);
    EXPECT_EQ(b.set.m_bRedraw.load(), 1);
  }
}

TEST(MaskFreePaint, PartialCoverageKeepsOpaquePixelsOpaqueAndNeverGoesPastTheStrongestCoverage) {
  Bench<CMaskFreePaint> b(12, 10);
  b.tool.m_nStrokeMode = 1;
  // The one fully cut-out pixel. With coverage 100 its matte should rise to 100 x 257 = 25700,
  // while its opaque neighbours have nowhere to rise to.
  Put(b.set.m_working, 2, 2, 1, 2, 3, 0);
  b.Dab(ImageRect{0, 0, 12, 10}, 100);
  EXPECT_EQ(b.set.m_working.Pixel(7, 7)[3], 65535);  // opaque before
  EXPECT_EQ(b.set.m_working.Pixel(2, 2)[3], 100 * 65535 / 255);
  // A second pass from the same backup and coverage lands on the same value.
  b.tool.ApplyDab(ImageRect{0, 0, 12, 10});
  // Mixing from the working picture instead of the backup would start at 25700 and climb further
  // with each overlapping dab of a stroke.
  EXPECT_EQ(b.set.m_working.Pixel(2, 2)[3], 100 * 65535 / 255);
}

// The Shift state the tool reads, set by the test.
int g_shift = 0;
// Matches the tool's hook signature and ignores the tool, so a test can change the key state in
// the middle of a stroke.
int TestShift(const CMaskFreePaint&) { return g_shift; }

// Follows two mode values: m_nMode, which a Shift change flips at once, and the mode a running
// stroke was started with, which must hold until that stroke ends.
TEST(MaskFreePaint, ShiftChangesTheNextStrokeOnlyAndIsReadAgainAfterTheRefinement) {
  Bench<CMaskFreePaint> b(40, 20);
  b.tool.m_shiftDown = &TestShift;
  b.tool.m_smartEdge = nullptr;
  // The key state is a global shared between tests, so it is set before the first stroke starts.
  g_shift = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) b.set.m_working.Pixel(x, y)[3] = 0;
  b.tool.m_bRecoverColour = 0;
  b.tool.m_brush.size = 5;
  b.tool.m_brush.softness = 0;
  b.tool.m_brush.BuildTip();
  b.tool.StartStroke();
  b.tool.StampLine(POINT{5, 10}, POINT{10, 10});
  g_shift = 1;
  // 16 is the Windows virtual-key code of Shift. The mode goes to 0 here, but the stroke begun in
  // paint mode still has its second segment to draw.
  b.tool.OnModifierKey(16, 1, 0);
  EXPECT_EQ(b.tool.m_nMode, 0);
  b.tool.StampLine(POINT{10, 10}, POINT{30, 10});
  b.tool.StopStroke();
  EXPECT_EQ(b.set.m_working.Pixel(20, 10)[3], 65535);  // the whole stroke painted
  b.Stroke(POINT{15, 10}, POINT{25, 10});
  EXPECT_EQ(b.set.m_working.Pixel(20, 10)[3], 0);  // the next one erased
  // The erasing stroke starts at x = 15 with a 5-pixel tip and cannot reach x = 8, so the paint
  // left there by the first stroke shows that erasing stayed local.
  EXPECT_EQ(b.set.m_working.Pixel(8, 10)[3], 65535);

  // The refinement's progress box swallowed Shift's release: the mode is read again.
  static int refinements;
  // The counter is static so that the lambda below can use it without a capture. A static keeps
  // its value between runs of the test in one process, hence the explicit reset.
  refinements = 0;
  b.tool.m_smartEdge = [](MaskImageSet&, const ImageMask8&, const ImageRect&, int32_t width) {
    EXPECT_EQ(width, 8);
    ++refinements;
    g_shift = 0;
    return 1;
  };
  // Shift still counts as down when this stroke begins. The hook then sets it to 0 without any
  // OnModifierKey call, so mode 1 afterwards can come only from reading the key state again once
  // the hook has returned.
  b.Stroke(POINT{15, 5}, POINT{25, 5});
  EXPECT_EQ(refinements, 1);
  EXPECT_EQ(b.tool.m_nMode, 1);
  // The hook stays set, so the unchanged count shows that this flag alone keeps the refinement
  // from running.
  b.tool.m_nSmartEdge = 0;
  b.Stroke(POINT{15, 5}, POINT{25, 5});
  EXPECT_EQ(refinements, 1);
}

TEST(MaskFreePaint, ALostCaptureEndsTheStrokeAndTheModeButtonsSetTheMode) {
  Bench<CMaskFreePaint> b(20, 20);
  b.tool.m_brush.BuildTip();
  b.tool.StartStroke();
  EXPECT_EQ(b.tool.m_bStroking.load(), 1);
  // No StopStroke is called: losing the mouse capture has to end the stroke by itself, since the
  // button's release may then never arrive.
  b.tool.OnCaptureLost();
  EXPECT_EQ(b.tool.m_bStroking.load(), 0);
  // For a panel click the fifth field, wParam, carries the id of the clicked item. The same
  // message is reused below with other ids.
  SpriteMessage m{nullptr, nullptr, SM_PANEL_ITEM_CLICKED, 0, kMaskEraseModeId, 0};
  b.tool.OnNotify(m);
  EXPECT_EQ(b.tool.m_nMode, 0);
  m.wParam = kMaskPaintModeId;
  b.tool.OnNotify(m);
  EXPECT_EQ(b.tool.m_nMode, 1);
  m.wParam = kMaskRecoverColourId;
  b.tool.OnNotify(m);
  EXPECT_EQ(b.tool.m_bRecoverColour, 0);
}

// ---------------------------------------------------------------------------------------
// Re-matte

constexpr uint64_t kBlue = 0xFFFF00000000FFFFull;   // B only
// Read from the right, the four groups of hex digits are blue, green, red and alpha, the order in
// which the channels lie in memory on a little-endian machine.
constexpr uint64_t kGreen = 0xFFFF0000FFFF0000ull;  // G only
constexpr uint64_t kRed = 0xFFFFFFFF00000000ull;    // R only

void PutColour(ImageBGRA16& img, int x, int y, uint64_t c) { std::memcpy(img.Pixel(x, y), &c, 8); }

TEST(MaskReMatte, BackgroundColoursOnlyClearTheirOwnColourKeepFarColoursAndNeverRaiseTheMatte) {
  Bench<CMaskReMatte> b(8, 4);
  // No foreground colours are set, so this exercises the path that judges a pixel by its distance
  // from the background colours alone.
  b.tool.m_backColours = {kBlue, kGreen};
  // Row 0: the photo holds a background colour / a far red, working alpha opaque.
  PutColour(b.set.m_original, 0, 0, kBlue);
  PutColour(b.set.m_original, 1, 0, kRed);
  // Row 1: far red under a half matte (stays, never rises) and under a 0.97 matte (takes the
  // photo's own alpha).
  PutColour(b.set.m_original, 0, 1, kRed);
  // Keeps red's three colour channels and puts 60000 in the alpha bits, a value that differs from
  // both the opaque matte and the working one and so shows where the result came from.
  PutColour(b.set.m_original, 1, 1, (kRed & 0x0000FFFFFFFFFFFFull) | (uint64_t)60000 << 48);
  b.set.m_working.Pixel(0, 1)[3] = 30000;
  // 63570 / 65535 is just above 0.97, so this pixel takes the photo's 60000, whereas the 30000
  // beside it is far below and stays.
  b.set.m_working.Pixel(1, 1)[3] = 63570;
  b.Dab(ImageRect{0, 0, 2, 2}, 255);
  EXPECT_EQ(b.set.m_working.Pixel(0, 0)[3], 0);
  EXPECT_EQ(b.set.m_working.Pixel(1, 0)[3], 65535);
  // The pair of limits allows the matte to lose one step to rounding but never to gain one.
  EXPECT_LE(b.set.m_working.Pixel(0, 1)[3], 30000);
  EXPECT_GE(b.set.m_working.Pixel(0, 1)[3], 29999);
  EXPECT_EQ(b.set.m_working.Pixel(1, 1)[3], 60000);
  // Half coverage mixes with the backup's alpha.
  b.set.m_working.Pixel(0, 0)[3] = 65535;
  // 51 of 255 is one fifth. The background pixel's target is 0, so four fifths of the opaque
  // backup remain: 204 x 257 = 52428.
  b.Dab(ImageRect{0, 0, 1, 1}, 51);
  EXPECT_EQ(b.set.m_working.Pixel(0, 0)[3], 204 * 65535 / 255);
  // Without background colours a dab changes nothing.
  b.tool.m_backColours.clear();
  // With the flag cleared and the bytes saved, the test can tell a dab that returns early from one
  // that rewrites equal values and asks for a redraw.
  b.set.m_bRedraw = 0;
  const auto before = Bytes(b.set.m_working);
  b.Dab(ImageRect{0, 0, 8, 4}, 255);
  EXPECT_EQ(Bytes(b.set.m_working), before);
  EXPECT_EQ(b.set.m_bRedraw.load(), 0);
}

int g_messages = 0;
// The comma expression counts the call and then answers 1, so no message box has to be closed
// during the test.
int CountMessage(const char16_t*, int, int) { return ++g_messages, 1; }
ColorBGRA16 g_answer{};
// Ignores the colour it is offered and returns the prepared one. The tests use an all-zero colour,
// alpha included, as the cancelled answer.
ColorBGRA16 Answer(ColorBGRA16) { return g_answer; }

TEST(MaskReMatte, PickingRefusesNearColoursKeepsSixAndTheResetsEmptyBothLists) {
  Bench<CMaskReMatte> b(20, 4);
  b.tool.m_showMessage = &CountMessage;
  g_messages = 0;
  // Six distinct colours in uniform columns, a seventh, and a near twin of the first.
  const uint16_t levels[] = {0, 6000, 12000, 20000, 30000, 42000, 56000};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 20; ++x) {
      // Columns are two pixels wide. The index stops at 6, so x = 12 to 19 share the last level.
      const uint16_t l = levels[std::min(x / 2, 6)];
      Put(b.set.m_original, x, y, l, l, 65535 - l, 65535);
    }
  // Column 0 holds blue 0, green 0, red 65535. This pixel differs from it by one step of blue,
  // which is too close to tell the two apart.
  Put(b.set.m_original, 19, 1, 1, 0, 65535, 65535);  // within 4 of column 0's colour
  EXPECT_EQ(b.tool.AddColour(POINT{0, 1}, 1), 1);
  // The first colour went into the foreground list, so the refusal shows that a background pick is
  // also compared with the other list.
  EXPECT_EQ(b.tool.AddColour(POINT{19, 1}, 0), 0);  // refused while picking background
  EXPECT_EQ(g_messages, 1);
  // x = 2, 4 and so on to 12 reads levels[1] to levels[6], six colours far enough apart to be
  // taken without a message.
  for (int k = 1; k <= 6; ++k) b.tool.AddColour(POINT{2 * k, 1}, 0);
  EXPECT_EQ(b.tool.m_backColours.size(), 6u);  // the seventh was ignored silently
  EXPECT_EQ(g_messages, 1);
  EXPECT_EQ(b.tool.AddColour(POINT{-1, 1}, 0), 0);

  // Keys: M paints only with background colours.
  b.tool.OnKey('f', 0, 0);
  EXPECT_EQ(b.tool.m_nMode, 1);
  b.tool.OnKey('M', 0, 0);
  EXPECT_EQ(b.tool.m_nMode, 0);
  EXPECT_EQ(b.tool.m_bShowCursor, 1);
  // The first argument is the isLeft flag, so 0 means the right button. It empties both lists, and
  // M then has no background colour to paint with and leaves the mode at 2.
  b.tool.OnButtonDown(0, POINT{1, 1}, 0);  // right click
  EXPECT_TRUE(b.tool.m_foreColours.empty());
  EXPECT_TRUE(b.tool.m_backColours.empty());
  EXPECT_EQ(b.tool.m_nMode, 2);
  EXPECT_EQ(b.tool.m_bShowCursor, 0);
  b.tool.OnKey('m', 0, 0);
  EXPECT_EQ(b.tool.m_nMode, 2);

  // Swatches: an empty slot asks the picker (cancel adds nothing), a used slot is removed.
  SpriteMessage m{nullptr, nullptr, SM_PANEL_ITEM_CLICKED, 0, kReMatteBackSwatch + 3, 0};
  b.tool.m_pickColor = &Answer;
  g_answer = ColorBGRA16{};
  b.tool.OnNotify(m);
  EXPECT_TRUE(b.tool.m_backColours.empty());
  g_answer = ColorBGRA16{1, 2, 3, 65535};
  b.tool.OnNotify(m);
  ASSERT_EQ(b.tool.m_backColours.size(), 1u);
  // The colour was asked for through slot 3 but lands at index 0, because the list has no gaps.
  // The value reads alpha FFFF, red 3, green 2, blue 1.
  EXPECT_EQ(b.tool.m_backColours[0], 0xFFFF000300020001ull);
  m.wParam = kReMatteBackSwatch;
  b.tool.OnNotify(m);
  EXPECT_TRUE(b.tool.m_backColours.empty());
  m.wParam = kReMatteForeSwatch;
  // The foreground slot is empty, so this click asks the picker, which still answers with the
  // colour set above.
  b.tool.OnNotify(m);
  EXPECT_EQ(b.tool.m_foreColours.size(), 1u);
  m.wParam = kReMatteResetId;
  b.tool.OnNotify(m);
  EXPECT_TRUE(b.tool.m_foreColours.empty());
}

TEST(MaskReMatte, WithForegroundColoursTheDabMattesBackgroundPixelsThroughTheRegionRematte) {
  Bench<CMaskReMatte> b(24, 24);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) PutColour(b.set.m_original, x, y, x < 12 ? kBlue : kRed);
  // The set was initialised from the random photo, so the working picture has to be brought in
  // line with the two flat halves before the dab.
  b.set.m_working.CopyFrom(&b.set.m_original);
  b.tool.m_backColours = {kBlue};
  b.tool.m_foreColours = {kRed};
  b.Dab(ImageRect{0, 0, 24, 24}, 255);
  // Both samples lie well away from the colour edge at x = 12. The limits are about 3 and 96
  // percent of 65535, which leaves room for the region matting's own rounding.
  EXPECT_LT(b.set.m_working.Pixel(2, 12)[3], 2000);
  EXPECT_GT(b.set.m_working.Pixel(21, 12)[3], 63000);
}

TEST(MaskReMatte, SwatchesShowACheckerboardWhenEmptyAndTheColourInAGreyFrameWhenUsed) {
  InitColorTables();
  ImageBGRA8 s;
  // Reads an 8-bit pixel as one number, which on a little-endian machine prints as alpha, red,
  // green, blue. Hence 0xFFFF0000 is opaque red.
  auto px = [&](int x, int y) { return reinterpret_cast<const uint32_t*>(s.Row(y))[x]; };
  DrawReMatteSwatch(s, nullptr);
  ASSERT_EQ(s.width, 16);
  EXPECT_EQ(px(0, 0), 0xFF909090u);
  // Squares are four pixels wide: one step of four in x changes the shade, and a further step of
  // four in y changes it back.
  EXPECT_EQ(px(4, 0), 0xFFE0E0E0u);
  EXPECT_EQ(px(4, 4), 0xFF909090u);
  const uint64_t red = kRed;
  DrawReMatteSwatch(s, &red);
  // The frame is one pixel wide, so in a 16-pixel swatch the colour fills 1 to 14, whose two
  // corners are checked next.
  EXPECT_EQ(px(0, 7), 0xFF808080u);
  EXPECT_EQ(px(15, 15), 0xFF808080u);
  EXPECT_EQ(px(1, 1), 0xFFFF0000u);
  EXPECT_EQ(px(14, 14), 0xFFFF0000u);
  // The desaturate swatch: transparent ring, colour inside.
  DrawDesatSwatch(s, kBlue);
  // The picture still has the 16-pixel size of the other swatch, so the drawing function must also
  // resize it.
  ASSERT_EQ(s.width, 24);
  EXPECT_EQ(px(0, 0), 0u);
  EXPECT_EQ(px(23, 12), 0u);
  EXPECT_EQ(px(1, 1), 0xFF0000FFu);
  EXPECT_EQ(px(22, 22), 0xFF0000FFu);
  s.Free();
}

// ---------------------------------------------------------------------------------------
// Desaturate

TEST(MaskDesatTool, HueWeightsFallOffBetween2500And4999StepsAndWrapAroundTheCircle) {
  struct {
    int32_t d, w;
  } table[] = {{0, 255}, {2499, 255}, {2500, 255}, {3000, (50000 - 30000) / 98}, {4998, 0}, {4999, 0}, {5000, 0}, {32768, 0}};
  // The middle of the ramp is (50000 - 10 x 3000) / 98 = 204 in integer division. The same
  // expression gives 255 at 2500 and 0 at 4998, so the ramp joins both flat parts without a jump.
  for (auto& t : table) EXPECT_EQ(DesatHueWeight(t.d), t.w) << t.d;
  // The hue circle has 65536 steps, so the short way round is 536 + 500 = 1036, whichever hue
  // comes first.
  EXPECT_EQ(HueDistance(65000, 500), 1036);
  EXPECT_EQ(HueDistance(500, 65000), 1036);
  CMaskDesatTool tool;
  tool.m_nHue = 500;
  tool.BuildHueWeights();
  EXPECT_EQ(tool.m_hueWeights[65000], 255);
  EXPECT_EQ(tool.m_hueWeights[500 + 3000], (50000 - 30000) / 98);
  // 500 - 3000 is -2500, which the mask wraps to 63036, the entry 3000 steps below the hue across
  // zero.
  EXPECT_EQ(tool.m_hueWeights[(500 - 3000) & 0xFFFF], (50000 - 30000) / 98);
  EXPECT_EQ(tool.m_hueWeights[500 + 4999], 0);
  // The default black target turns into a grey (saturation 0).
  EXPECT_EQ((uint16_t)(tool.m_targetHsl >> 16), 0);
  // -1 means that no hue has been picked. The weights must then be zero, or a dab would change
  // colours before a pick.
  tool.m_nHue = -1;
  tool.BuildHueWeights();
  for (int h : {0, 500, 40000}) EXPECT_EQ(tool.m_hueWeights[h], 0);
}

TEST(MaskDesatTool, ThePickedHueTurnsGreyAtItsOwnLightnessOtherHuesAndTheMatteStay) {
  Bench<CMaskDesatTool> b(10, 6);
  b.tool.m_nPickState = 1;
  b.tool.m_nHue = -1;
  b.tool.SetTarget(0xFFFF000000000000ull);
  // Left half a saturated orange, right half a blue; the matte half transparent.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) {
      if (x < 5) Put(b.set.m_working, x, y, 3000, 20000, 50000, 30000);
      else Put(b.set.m_working, x, y, 50000, 3000, 3000, 30000);
    }
  b.tool.PickColour(POINT{2, 2});
  EXPECT_EQ(b.tool.m_nPickState, 0);
  // The conversion works in place and leaves lightness in slot 0, saturation in 1 and hue in 2,
  // with alpha in the last. The expected grey below is built in the same order.
  uint16_t hsl[4] = {3000, 20000, 50000, 30000};
  ConvertBGRA16ToHSL(hsl, 1);
  EXPECT_EQ(b.tool.m_nHue, hsl[2]);
  // Blue lies far more than 5000 hue steps from the orange, so its weight is 0 and the whole
  // pixel, matte included, must stay as it is.
  const uint64_t blue = At(b.set.m_working, 7, 2);
  b.Dab(ImageRect{0, 0, 10, 6}, 255);
  const uint16_t* p = b.set.m_working.Pixel(2, 2);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
  // Keeps the orange's lightness and sets saturation to 0. This is the result at full strength,
  // full coverage and weight 255.
  uint16_t grey[4] = {hsl[0], 0, 0, 30000};
  ConvertHSLToBGRA16(grey, 1);
  EXPECT_EQ(p[0], grey[0]);
  EXPECT_EQ(p[3], 30000);
  EXPECT_EQ(At(b.set.m_working, 7, 2), blue);
  // Strength 40 mixes 102 / 255 of the way.
  b.tool.m_nStrength = 40;
  // The first dab has turned this pixel grey, so the orange is put back before the weaker dab. 40
  // percent of 255 is 102, which leaves 153 parts of the old colour.
  Put(b.set.m_working, 1, 1, 3000, 20000, 50000, 30000);
  b.Dab(ImageRect{1, 1, 2, 2}, 255);
  EXPECT_EQ(b.set.m_working.Pixel(1, 1)[2], (102 * grey[2] + 153 * 50000) / 255);
}

TEST(MaskDesatTool, ACancelledPickerLeavesHueTargetAndPickStateAlone) {
  Bench<CMaskDesatTool> b(4, 4);
  b.tool.m_nPickState = 2;
  // The two values are chosen so that any write by the cancelled picker would show.
  b.tool.m_nHue = 1234;
  b.tool.m_pickColor = &Answer;
  g_answer = ColorBGRA16{};
  SpriteMessage m{nullptr, nullptr, SM_PANEL_ITEM_DBLCLK, 0, kDesatHueId, 0};
  b.tool.OnNotify(m);
  EXPECT_EQ(b.tool.m_nHue, 1234);
  EXPECT_EQ(b.tool.m_nPickState, 2);
  g_answer = ColorBGRA16{0, 0, 65535, 65535};  // pure red: hue 0
  b.tool.OnNotify(m);
  EXPECT_EQ(b.tool.m_nHue, 0);
  EXPECT_EQ(b.tool.m_nPickState, 0);
  SpriteMessage menu{nullptr, nullptr, SM_MENU_COMMAND, 0, 30060, 0};
  b.tool.OnNotify(menu);
  EXPECT_EQ(b.tool.m_nStrength, 60);
}

class MaskDesatPageTest : public MaskFrameTest {};

TEST_F(MaskDesatPageTest, ARightClickWhileBrushingReturnsToHuePickingAndTheNextClickPicks) {
  // The page keeps a pointer to the tool, so the tool is owned by the fixture, whose TearDown
  // closes the pages before its members are destroyed.
  auto& tool = MakeTool<CMaskDesatTool>();
  TestMaskPage* page = OpenPage(120, 80);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->m_toolPage.SetTool(3, &tool));
  ASSERT_TRUE(page->SetActiveTool(&tool));
  CMaskView& v = page->m_view;
  EXPECT_EQ(tool.m_nPickState, 1);
  // Over() turns a photo pixel into a view point using the current zoom and scroll, so the test
  // does not depend on how the page was fitted.
  v.OnLButtonDown(Over(v, 40, 30), 1);
  v.OnLButtonUp(Over(v, 40, 30), 0);
  EXPECT_EQ(tool.m_nPickState, 0);
  EXPECT_GE(tool.m_nHue, 0);
  EXPECT_EQ(tool.m_bStroking.load(), 0);  // the pick made no stroke
  v.OnLButtonDown(Over(v, 40, 30), 1);
  EXPECT_EQ(tool.m_bStroking.load(), 1);
  v.OnLButtonUp(Over(v, 40, 30), 0);
  v.OnRButtonDown(Over(v, 40, 30), 0);
  EXPECT_EQ(tool.m_nPickState, 1);
  EXPECT_EQ(tool.m_nHue, -1);
  // Taken after the first stroke, which may have changed the picture, so that the comparison
  // covers the second pick alone.
  const auto before = Bytes(page->m_set.m_working);
  v.OnLButtonDown(Over(v, 60, 30), 1);
  EXPECT_EQ(tool.m_bStroking.load(), 0);
  EXPECT_EQ(tool.m_nPickState, 0);
  EXPECT_EQ(Bytes(page->m_set.m_working), before);
  v.OnLButtonUp(Over(v, 60, 30), 0);
}

// ---------------------------------------------------------------------------------------
// Feather

TEST(MaskFeatherTool, TheMatteMovesToThe3x3MeanOfTheBackupAndTheBorderNeverChanges) {
  Bench<CMaskFeatherTool> b(9, 7, 5, true);
  PictureHold hold;
  ImageBGRA16& before = hold.img;
  // A separate copy is needed because Dab renews the tool's backup and then overwrites the working
  // picture.
  ASSERT_TRUE(before.CopyFrom(&b.set.m_working));
  b.Dab(ImageRect{0, 0, 9, 7}, 255);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      // A border pixel lacks some of its eight neighbours, so it has no full 3x3 mean and must
      // keep its value.
      if (x == 0 || y == 0 || x == 8 || y == 6) {
        EXPECT_EQ(At(b.set.m_working, x, y), At(before, x, y)) << x << "," << y;
        continue;
      }
      // Nine alphas add up to at most 589815, which needs more than 16 bits. The division by 9
      // then rounds down.
      uint32_t sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += before.Pixel(x + dx, y + dy)[3];
      EXPECT_EQ(b.set.m_working.Pixel(x, y)[3], sum / 9);
      EXPECT_EQ(b.set.m_working.Pixel(x, y)[0], before.Pixel(x, y)[0]);
    }
}

}  // namespace
