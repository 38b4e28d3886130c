/*
 * Recolours pixels of one hue range towards a target colour with a brush. The tool alternates
 * between picking and painting: while m_nPickState is 1 or 2 a left click goes to PickColour, and
 * once it is 0 the base class handles the press and ApplyDab hands the coverage to DesatDab.
 * BuildHueWeights turns a picked hue into a table of 65536 weights, and SetTarget keeps the
 * target's HSL form in step with its colour, so a dab needs no distance calculation per pixel.
 * Activate goes back to hue picking with a black target and full strength.
 */
#include "masks/MaskDesatTool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <string>

#include "algorithms/tone/SampleDisc.h"
#include "app/AppResources.h"
#include "core/PixelConvert.h"
#include "editor/EditView.h"
#include "masks/MaskImageSet.h"
#include "masks/MaskView.h"
#include "platform/Parallel.h"
#include "platform/Text.h"
#include "ui/host/SpriteHost.h"

namespace {
constexpr uint64_t kOpaqueBlack = 0xFFFF000000000000ull;
constexpr int32_t kStrengthMenuBase = 30000;
constexpr POINT kStrengthMenuAt{268, 33};

// Channel 0 sits in the lowest 16 bits, for B, G, R, A and for L, S, H, A alike, so a shift by 32
// brings down red or hue.
uint64_t Pack(const uint16_t p[4]) {
  return (uint64_t)p[0] | ((uint64_t)p[1] << 16) | ((uint64_t)p[2] << 32) | ((uint64_t)p[3] << 48);
}
void Unpack(uint64_t v, uint16_t p[4]) {
  for (int c = 0; c < 4; ++c) p[c] = (uint16_t)(v >> (16 * c));
}
uint64_t ToHsl(uint64_t colour) {
  uint16_t p[4];
  Unpack(colour, p);
  ConvertBGRA16ToHSL(p, 1);
  return Pack(p);
}
ColorBGRA16 ToColor(uint64_t v) {
  return ColorBGRA16{(uint16_t)v, (uint16_t)(v >> 16), (uint16_t)(v >> 32), (uint16_t)(v >> 48)};
}
uint64_t FromColor(ColorBGRA16 c) { return (uint64_t)c.b | ((uint64_t)c.g << 16) | ((uint64_t)c.r << 32) | ((uint64_t)c.a << 48); }
}  // namespace

int32_t HueDistance(int32_t a, int32_t b) {
  // Hues 65000 and 500 are 64500 apart directly but 1036 across zero; the shorter way counts.
  const int32_t d = std::abs(a - b);
  return std::min(d, 65536 - d);
}

int32_t DesatHueWeight(int32_t d) {
  if (d <= 2499) return 255;
  if (d > 4999) return 0;
  // The slope joins the two limits: a distance of 2500 gives 25000 / 98 = 255, 3750 gives 127 and
  // 4999 gives 0.
  return (50000 - 10 * d) / 98;
}

// Blends each pixel afresh from the backup, not from the working picture, so repeated dabs over
// one spot do not build on each other's result; only the coverage decides how strong the effect
// is.
void DesatDab(ImageBGRA16& working, const ImageBGRA16& backup, const ImageMask8& coverage, const ImageRect& dirty,
              const uint8_t* hueWeights, int32_t strength, const uint16_t targetHsl[4]) {
  const int32_t n = dirty.right - dirty.left;
  if (n <= 0 || dirty.bottom <= dirty.top) return;
  platform::ParallelFor(dirty.top, dirty.bottom, 4, [&](int64_t y0, int64_t y1) {
    std::vector<uint16_t> hsl((size_t)n * 4), mixed((size_t)n * 4);
    for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
      const uint8_t* cov = coverage.Row(y) + dirty.left;
      const uint16_t* b = backup.Pixel(dirty.left, y);
      std::memcpy(hsl.data(), b, (size_t)n * 8);
      ConvertBGRA16ToHSL(hsl.data(), n);
      // The new colour: the backup's lightness with the target's saturation and hue.
      for (int32_t i = 0; i < n; ++i) {
        mixed[4 * i] = hsl[4 * i];
        mixed[4 * i + 1] = targetHsl[1];
        mixed[4 * i + 2] = targetHsl[2];
        mixed[4 * i + 3] = b[4 * i + 3];
      }
      ConvertHSLToBGRA16(mixed.data(), n);
      uint16_t* w = working.Pixel(dirty.left, y);
      for (int32_t i = 0; i < n; ++i) {
        // Coverage 128 at strength 50 gives s = 64, and a hue weight of 127 then gives c = 31, so
        // 31/255 of the new colour is mixed in. Where s or c comes to zero the working pixel is
        // not written at all and keeps what it had.
        const int32_t s = cov[i] * strength / 100;
        if (!s) continue;
        const int32_t c = hueWeights[hsl[4 * i + 2]] * s / 255;
        if (!c) continue;
        for (int k = 0; k < 3; ++k)
          w[4 * i + k] = (uint16_t)((c * mixed[4 * i + k] + (255 - c) * b[4 * i + k]) / 255);
      }
    }
  });
}

void DrawDesatSwatch(ImageBGRA8& swatch, uint64_t colour) {
  ImageBGRA8 made;
  if (!made.Create(24, 24)) return;  // the old picture stays
  std::memset(made.data, 0, made.byteSize);
  uint16_t p[4];
  for (int c = 0; c < 4; ++c) p[c] = (uint16_t)(colour >> (16 * c));
  uint8_t bgra[4];
  ConvertBGRA16PixelsToBGRA8(p, bgra, 1);
  for (int y = 1; y < 23; ++y)
    for (int x = 1; x < 23; ++x) std::memcpy(made.Row(y) + 4 * x, bgra, 4);
  swatch.Free();
  swatch = made;
  made = ImageBGRA8{};
}

// The table starts zeroed, so no hue has any weight before one has been picked.
CMaskDesatTool::CMaskDesatTool() : m_hueWeights(new uint8_t[65536]()) {
  CopyStringCut(m_szRegName, 32, u"MaskDesatTool");
}

CMaskDesatTool::~CMaskDesatTool() {
  m_hueSwatch.Free();
  m_targetSwatch.Free();
}

int CMaskDesatTool::Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) {
  if (!CMaskPaintTool::Create(id, icon, caption)) return 0;
  // The pointer stays null until both the bar and the menu exist, so a failure below leaves the
  // tool without an option bar.
  m_pOptionBar = nullptr;
  DrawDesatSwatch(m_hueSwatch, m_hueColor);
  DrawDesatSwatch(m_targetSwatch, m_targetColor);
  const std::u16string strength = platform::FormatText(u"%d%%", m_nStrength);
  CToolOptionBar& bar = m_optionBar;
  if (!bar.AddItem(kDesatHueId, RECT{120, 2, 156, 38}, 2, nullptr, TextOrEmpty(u"maskDesatHue"), &m_hueSwatch, nullptr) ||
      !bar.AddItem(kDesatToId, RECT{156, 2, 192, 38}, 3, TextOrEmpty(u"maskto"), nullptr, nullptr, nullptr) ||
      !bar.AddItem(kDesatTargetId, RECT{192, 2, 228, 38}, 2, nullptr, TextOrEmpty(u"maskDesatTo"), &m_targetSwatch, nullptr) ||
      !bar.AddItem(kDesatStrengthId, RECT{248, 2, 298, 38}, 1, strength.c_str(), nullptr, nullptr, nullptr))
    return 0;
  UpdateSwatches();
  m_strengthMenu.Release();
  if (!m_strengthMenu.Create(nullptr, CurrentWindowHost(), kStrengthMenuBase, RECT{0, 0, 100, 100}, kMenuZOrder))
    return 0;
  m_strengthMenu.ShowSprite(0);
  if (!FillStrengthMenu()) return 0;
  m_pOptionBar = &m_optionBar;
  return 1;
}

int CMaskDesatTool::FillStrengthMenu() {
  // Emptying the menu first lets this run before each opening without doubling the items.
  m_strengthMenu.Close(0);
  m_strengthMenu.Destroy(0);
  for (int32_t percent = 100; percent >= 20; percent -= 20) {
    const std::u16string label = platform::FormatText(u"%d%%", percent);
    if (m_strengthMenu.AppendItem(nullptr, kStrengthMenuBase + percent, label.c_str()) < 0) return 0;
  }
  return 1;
}

void CMaskDesatTool::OpenStrengthMenu() {
  CWindowHost* host = m_pView ? WindowHostOf(m_pView) : nullptr;
  // A menu gives its items up when it closes.
  if (host && FillStrengthMenu()) host->TrackPopupMenu(&m_strengthMenu, m_optionBar.ClientToWindowPoint(kStrengthMenuAt), 1, 1, m_pView);
}

int CMaskDesatTool::Activate() {
  m_nPickState = 1;
  m_nHue = -1;
  std::memset(m_hueWeights.get(), 0, 65536);
  m_nStrength = 100;
  m_hueColor = kOpaqueBlack;
  SetTarget(kOpaqueBlack);
  UpdateSwatches();
  return CMaskPaintTool::Activate();
}

void CMaskDesatTool::SetTarget(uint64_t colour) {
  m_targetColor = colour;
  m_targetHsl = ToHsl(colour);
}

void CMaskDesatTool::BuildHueWeights() {
  if (m_nHue >= 0) {
    // Half lightness and full saturation make the swatch show the pure hue, however dark or pale
    // the picked pixel was.
    uint16_t p[4] = {0x8000, 0xFFFF, (uint16_t)m_nHue, 0xFFFF};
    ConvertHSLToBGRA16(p, 1);
    m_hueColor = Pack(p);
  } else {
    m_hueColor = kOpaqueBlack;
  }
  uint16_t t[4];
  Unpack(m_targetColor, t);
  // A weighted brightness below 1 counts as black: G = 1 with B = 3 gives 9 / 10 = 0, while G = 1
  // with B = 5 gives 1 and is kept. A black target becomes a grey at the level of the hue colour's
  // blue channel. Grey has no saturation and DesatDab takes the lightness from the backup, so that
  // level shows in the swatch but not in the painting.
  if ((6 * t[1] + 3 * t[2] + t[0]) / 10 == 0) {
    const uint64_t grey = m_nHue >= 0 ? (uint16_t)m_hueColor : 0;
    SetTarget(grey | (grey << 16) | (grey << 32) | ((uint64_t)t[3] << 48));
  }
  for (int32_t h = 0; h < 65536; ++h)
    m_hueWeights[h] = m_nHue >= 0 ? (uint8_t)DesatHueWeight(HueDistance(h, m_nHue)) : 0;
}

void CMaskDesatTool::PickColour(POINT pixel) {
  if (!m_pImageSet || !PixelInPhoto(pixel)) return;
  uint16_t work[4], orig[4];
  SampleDiscAverage(work, m_pImageSet->m_working, pixel.x, pixel.y, 1);
  SampleDiscAverage(orig, m_pImageSet->m_original, pixel.x, pixel.y, 1);
  // Where the working picture is almost cut away, with an alpha below 17 of 65535, the colour
  // comes from the original instead.
  const uint64_t colour = work[3] >= 17 ? Pack(work) : Pack(orig);
  if (m_nPickState == 1) {
    m_nHue = (uint16_t)(ToHsl(colour) >> 32);
    BuildHueWeights();
  } else if (m_nPickState == 2) {
    SetTarget(colour);
  }
  m_nPickState = 0;
  UpdateSwatches();
  UpdateCursor();
}

void CMaskDesatTool::UpdateSwatches() {
  m_optionBar.SetItemChecked(kDesatHueId, m_nPickState == 1);
  m_optionBar.SetItemChecked(kDesatTargetId, m_nPickState == 2);
  DrawDesatSwatch(m_hueSwatch, m_hueColor);
  DrawDesatSwatch(m_targetSwatch, m_targetColor);
  // DrawDesatSwatch puts a new picture into each swatch, so the bar is given them again after the
  // drawing.
  m_optionBar.SetItemImage(kDesatHueId, &m_hueSwatch);
  m_optionBar.SetItemImage(kDesatTargetId, &m_targetSwatch);
  m_optionBar.SetItemCaption(kDesatStrengthId, platform::FormatText(u"%d%%", m_nStrength).c_str());
  m_optionBar.m_fullRedraw = 1;
}

int CMaskDesatTool::OnButtonDown(int isLeft, POINT point, uint32_t flags) {
  // A press during a stroke goes straight to the base class, so the right button cannot switch to
  // picking halfway through.
  if (m_bStroking.load()) return CMaskPaintTool::OnButtonDown(isLeft, point, flags);
  if (m_nPickState == 1 || m_nPickState == 2) {
    if (isLeft) PickColour(MaskToolPixel(m_pView, point));
    return 1;
  }
  if (!isLeft) {
    m_nHue = -1;
    m_nPickState = 1;
    UpdateSwatches();
    UpdateCursor();
    return 1;
  }
  return CMaskPaintTool::OnButtonDown(isLeft, point, flags);
}

int CMaskDesatTool::OnMouseMove(int leftHeld, POINT previousPoint, POINT point) {
  // The base class gets moves only while brushing; during a pick the pointer is tracked here, with
  // X = -1 for a pointer off the photo.
  if (m_nPickState == 0) return CMaskPaintTool::OnMouseMove(leftHeld, previousPoint, point);
  if (!m_pView) return 1;
  if (!PixelInPhoto(MaskToolPixel(m_pView, point))) {
    SetToolCursor(0);
    m_ptPointerX = -1;
    return 1;
  }
  UpdateCursor();
  m_ptPointerX = point.x;
  m_ptPointerY = point.y;
  return 1;
}

void CMaskDesatTool::OnNotify(const SpriteMessage& msg) {
  const int32_t id = (int32_t)msg.wParam;
  if (msg.id == SM_PANEL_ITEM_CLICKED && id == kDesatHueId) {
    m_nHue = -1;
    m_nPickState = 1;
    UpdateSwatches();
    return;
  }
  if (msg.id == SM_PANEL_ITEM_CLICKED && id == kDesatTargetId) {
    m_nPickState = 2;
    UpdateSwatches();
    return;
  }
  if (msg.id == SM_PANEL_ITEM_CLICKED && id == kDesatStrengthId) {
    OpenStrengthMenu();
    return;
  }
  if (msg.id == SM_MENU_COMMAND && id >= 30001 && id <= 30100) {
    // The command carries the percentage itself: 30080 sets 80.
    m_nStrength = id - 30000;
    UpdateSwatches();
    return;
  }
  if (msg.id == SM_PANEL_ITEM_DBLCLK && (id == kDesatHueId || id == kDesatTargetId)) {
    const ColorBGRA16 picked = m_pickColor(ToColor(m_hueColor));
    // A cancelled picker answers alpha 0: hue, target and pick state stay.
    if (picked.a == 0) return;
    m_nPickState = 0;
    if (id == kDesatHueId) {
      m_hueColor = FromColor(picked);
      m_nHue = (uint16_t)(ToHsl(m_hueColor) >> 32);
      // This works out m_hueColor again from the hue alone, so the lightness and saturation chosen
      // in the picker are dropped.
      BuildHueWeights();
    } else {
      SetTarget(FromColor(picked));
    }
    UpdateSwatches();
    return;
  }
  CMaskPaintTool::OnNotify(msg);
}

void CMaskDesatTool::ApplyDab(const ImageRect& dirty) {
  if (!m_pImageSet) return;
  uint16_t t[4];
  Unpack(m_targetHsl, t);
  DesatDab(m_pImageSet->m_working, m_backup, m_coverage, dirty, m_hueWeights.get(), m_nStrength, t);
  m_pImageSet->m_bRedraw = 1;
}

void CMaskDesatTool::UpdateCursor() { SetToolCursor(m_nPickState ? kDesatCursorPick : kMaskBrushCursor); }
