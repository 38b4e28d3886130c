/*
 * Turns clicks on the wheel, the bar and the swatches, and typed numbers, into one linear 16-bit
 * colour. m_color and m_hsl hold that colour in two forms: SetCurrent derives the HSL form from a
 * colour, ApplyHsl goes the other way, and both request a redraw. Draw repaints the wheel, bar and
 * sample on the render thread and finds the marker positions on the way, by looking for the pixel
 * nearest to m_hsl. The dialog for typed colours works in 8-bit sRGB, and the picker converts on
 * the way in and out.
 */
#include "ui/dialogs/ColorPicker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ColorTables.h"
#include "core/PixelConvert.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "ui/controls/EditSprite.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr int kIconMarker = 11;
constexpr uint32_t kOutline = MakeColorWord(230, 230, 230);
constexpr int32_t kSwatchPicture = 12;
constexpr int32_t kSwatchCell = 16;
// Clicks this many pixels outside the wheel or the bar still count, so the extreme values are easy
// to hit.
constexpr int32_t kPressReach = 5;
// At half lightness HSL colours are at their purest, so the wheel is drawn there.
constexpr uint16_t kMidLightness = 32768;

// The struct stores blue first, hence the swapped order.
constexpr ColorBGRA16 Rgb(uint16_t r, uint16_t g, uint16_t b) { return ColorBGRA16{b, g, r, 65535}; }
// The values are linear light: 32767 is half the light, which is about 188 in 8-bit sRGB and not
// 128.
constexpr ColorBGRA16 kPresets[kColorPickerSwatches] = {
    Rgb(65535, 65535, 65535), Rgb(0, 0, 0),           Rgb(65535, 0, 0),         Rgb(0, 65535, 0),
    Rgb(0, 0, 65535),         Rgb(0, 65535, 65535),   Rgb(65535, 0, 65535),     Rgb(65535, 65535, 0),
    Rgb(32767, 32767, 32767), Rgb(16384, 16384, 16384), Rgb(65535, 32767, 32767), Rgb(32767, 65535, 32767),
    Rgb(32767, 32767, 65535), Rgb(32767, 65535, 65535), Rgb(65535, 32767, 65535), Rgb(65535, 65535, 32767)};

uint32_t ToWord(const uint8_t px[4]) {
  uint32_t w;
  std::memcpy(&w, px, 4);
  return w;
}

// A linear Adobe RGB pixel as the display shows it: pulled toward sRGB primaries by the range
// strip's approximation, then encoded.
uint32_t DisplayWord(const uint16_t bgra[4]) {
  const double g = bgra[1];
  // Red moves away from green by about 40 percent of their difference: green 20000 and red 30000
  // give about 33983. Greys stay as they are, and the clamp catches strong colours such as red 0
  // with green 65535.
  const double r = std::clamp(bgra[2] + 0.39832 * (bgra[2] - g), 0.0, 65535.0);
  const double b = std::clamp(bgra[0] + 0.0429289 * (bgra[0] - g), 0.0, 65535.0);
  const uint8_t px[4] = {SrgbEncodeTable[(uint16_t)b], SrgbEncodeTable[bgra[1]], SrgbEncodeTable[(uint16_t)r], 255};
  return ToWord(px);
}

void Put(ImageBGRA8& c, int32_t x, int32_t y, uint32_t word) {
  // Points outside the canvas are dropped, so callers need not clip their shapes.
  if (x >= 0 && y >= 0 && x < c.width && y < c.height) std::memcpy(c.Pixel(x, y), &word, 4);
}

void Outline(ImageBGRA8& c, const RECT& r) {
  // Right and bottom are exclusive, so the last column and row are one less.
  for (int32_t x = r.left; x < r.right; ++x) {
    Put(c, x, r.top, kOutline);
    Put(c, x, r.bottom - 1, kOutline);
  }
  for (int32_t y = r.top; y < r.bottom; ++y) {
    Put(c, r.left, y, kOutline);
    Put(c, r.right - 1, y, kOutline);
  }
}

// Hue of a point seen from the centre: 0 to the right, growing counter-clockwise.
uint16_t HueAt(int32_t x, int32_t y, int32_t cx, int32_t cy) {
  double theta;
  // A vertical line would divide by zero. The centre falls in here too; its hue does not matter
  // because its saturation is 0.
  if (x == cx) theta = y < cy ? 1.570796325 : -1.570796325;
  else theta = std::atan((double)(cy - y) / (double)(x - cx)) + (x < cx ? 3.14159265 : 0.0);
  // Adding a full turn before the remainder makes negative angles positive: straight down is
  // -16383 and becomes 49153.
  return (uint16_t)((65536 + (int64_t)(theta * 65535 / 6.2831853)) % 65536);
}

}  // namespace

// ---------------------------------------------------------------------------------------

ColorBGRA16 PickColor(ColorBGRA16 color) {
  ColorBGRA16 cancelled = color;
  cancelled.a = 0;
  CColorPickerDlg dlg(color);
  RECT rect{};
  if (!dlg.Create(kColorPickerTemplate, &rect)) return cancelled;
  if (dlg.DoModal() != 1) return cancelled;
  ColorBGRA16 chosen = dlg.m_color;
  // The dialog carries the alpha it was given, which may be 0, so a confirmed colour has to be
  // made opaque here to differ from a cancelled one.
  chosen.a = 65535;
  return chosen;
}

CColorPickerDlg::CColorPickerDlg(ColorBGRA16 color) : m_color(color) {}

CColorPickerDlg::~CColorPickerDlg() {
  // The base destructor does this as well, but only after this class's members are gone; the
  // render thread must let go of the dialog before the swatch pictures are freed.
  if (m_renderWindow) m_renderWindow->ForgetSprite(this);
  platform::CriticalLock g(m_lock);
  m_swatchPictures.Free();
}

void CColorPickerDlg::SetCurrent(ColorBGRA16 c) {
  {
    // The render thread reads both forms of the colour, so they change together under the lock.
    platform::CriticalLock g(m_lock);
    m_color = c;
    // Converted in place: blue, green, red go in, and lightness, saturation, hue come out in the
    // same three slots.
    uint16_t p[4] = {c.b, c.g, c.r, c.a};
    ConvertBGRA16ToHSL(p, 1);
    std::memcpy(m_hsl, p, sizeof(p));
  }
  m_fullRedraw = 1;
}

void CColorPickerDlg::ApplyHsl() {
  {
    platform::CriticalLock g(m_lock);
    // m_hsl is not recomputed from the result. At lightness 0 or 65535 the colour is plain black
    // or white, and the hue and saturation chosen before would be lost.
    uint16_t p[4] = {m_hsl[0], m_hsl[1], m_hsl[2], m_color.a};
    ConvertHSLToBGRA16(p, 1);
    m_color = ColorBGRA16{p[0], p[1], p[2], m_color.a};
  }
  m_fullRedraw = 1;
}

int CColorPickerDlg::OnInitDialog() {
  if (!CDialogSprite::OnInitDialog()) return 0;
  CDialogControl* separator = GetControl(kColorPickerSeparatorId);
  // The layout hangs on the separator's position; without it the dialog refuses to start.
  if (!separator) return 0;
  const int32_t w = DialogWidth(), a = separator->Bounds().top;
  // With a width of 300 and the separator at 260, the wheel is centred at (130, 120) with radius
  // 110, the bar spans 260..280 by 40..240, and the sample starts at (10, 268).
  m_wheelX = (w - 40) / 2;
  m_wheelY = a / 2 - 10;
  m_wheelRadius = (w - 40) / 2 - 20;
  m_bar = RECT{w - 40, 40, w - 20, a - 20};
  m_sample = RECT{10, a + 8, 40, a + 38};
  std::copy(std::begin(kPresets), std::end(kPresets), m_swatches);

  // 128 by 32 pixels, just enough for two rows of eight 16-pixel cells.
  const RECT panel{m_wheelX - 64, a - 40, m_wheelX + 64, a - 8};
  if (!m_swatchPanel.Create(this, nullptr, kColorPickerPanelId, panel, 2)) return 0;
  AddChild(&m_swatchPanel);
  m_swatchPictures.Free();
  ImageBGRA8 picture;
  for (int i = 0; i < kColorPickerSwatches; ++i) {
    ImageBGRA8* pic = &picture;
    if (!pic->Create(kSwatchPicture, kSwatchPicture)) return 0;
    std::memset(pic->data, 0, pic->byteSize);
    DrawFrameRect(*pic, RECT{0, 0, kSwatchPicture, kSwatchPicture}, kOutline, 255);
    const uint16_t src[4] = {m_swatches[i].b, m_swatches[i].g, m_swatches[i].r, 65535};
    uint8_t px[4];
    ConvertBGRA16PixelsToBGRA8(src, px, 1);
    px[3] = 255;
    // Fills the inside only and leaves the one-pixel outline drawn above.
    for (int32_t y = 1; y < kSwatchPicture - 1; ++y)
      for (int32_t x = 1; x < kSwatchPicture - 1; ++x) std::memcpy(pic->Pixel(x, y), px, 4);
    // Eight cells to a row: swatch 10 is column 2 of row 1 and covers 32..48 by 16..32.
    const RECT cell{kSwatchCell * (i % 8), kSwatchCell * (i / 8), kSwatchCell * (i % 8) + kSwatchCell,
                    kSwatchCell * (i / 8) + kSwatchCell};
    // The item number is the swatch's index, which OnNotify uses to look up the colour.
    if (!m_swatchPictures.AppendCopy(pic) || !m_swatchPanel.AddItem(i, cell, 1, nullptr, nullptr, pic, nullptr)) {
      picture.Free();
      return 0;
    }
  }
  picture.Free();
  // The constructor sets only m_color; this fills m_hsl before anything is drawn from it.
  SetCurrent(m_color);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Drawing (render thread, under the lock)

int CColorPickerDlg::Draw(uint32_t tick) {
  const int full = m_fullRedraw.load();
  // The base clears the canvas and paints the frame, so the wheel, bar and sample have to follow
  // it.
  int drawn = CDialogSprite::Draw(tick);
  // The radius is 0 until OnInitDialog has laid out the wheel.
  if (!full || m_canvas.IsEmpty() || m_wheelRadius <= 0) return drawn;
  DrawWheel();
  DrawLightnessBar();
  DrawSample();
  const ImageList& icons = GetSkinRenderer().SkinIcons;
  // The markers come last: they lie on top, and their positions were found by the drawing just
  // done.
  if (const ImageBGRA8* marker = icons.Get(kIconMarker)) {
    BlendImage(m_canvas, *marker, m_wheelMarker.x - 5, m_wheelMarker.y - 5, 1, nullptr, 256);
    BlendImage(m_canvas, *marker, (m_bar.left + m_bar.right) / 2 - 5, m_barMarkerY - 5, 1, nullptr, 256);
  }
  InvalidateRect(RECT{}, 1);
  return 1;
}

void CColorPickerDlg::DrawWheel() {
  ImageBGRA8& c = m_canvas;
  const int32_t cx = m_wheelX, cy = m_wheelY, r = m_wheelRadius;
  // Larger than any real distance, so the first pixel inside the wheel becomes the first
  // candidate.
  m_bestWheel = 1e300;
  for (int32_t y = cy - r; y <= cy + r; ++y) {
    for (int32_t x = cx - r; x <= cx + r; ++x) {
      const double d = std::hypot((double)(x - cx), (double)(y - cy));
      if (d >= r) continue;
      const uint16_t hue = HueAt(x, y, cx, cy);
      // Saturation grows evenly from the centre: at radius 110 a pixel 55 away gets 32767.
      const uint16_t sat = (uint16_t)(std::min(d, (double)r) / r * 65535);
      uint16_t p[4] = {kMidLightness, sat, hue, 65535};
      ConvertHSLToBGRA16(p, 1);
      uint8_t px[4];
      ConvertBGRA16PixelsToBGRA8(p, px, 1);
      // The outermost pixel ring fades out to smooth the rim: at radius 110 and distance 109.25
      // the coverage is 191 of 255.
      const int coverage = d < r - 1 ? 255 : (int)((r - d) * 255);
      if (x >= 0 && y >= 0 && x < c.width && y < c.height) {
        uint8_t* q = c.Pixel(x, y);
        for (int k = 0; k < 3; ++k) q[k] = (uint8_t)(q[k] + (px[k] - q[k]) * coverage / 255);
        q[3] = 255;
      }
      // Hue and saturation differences are simply added; on a tie the pixel scanned first keeps
      // the marker.
      const double distance = std::abs((double)hue - m_hsl[2]) + std::abs((double)sat - m_hsl[1]);
      if (distance < m_bestWheel) {
        m_bestWheel = distance;
        m_wheelMarker = POINT{x, y};
      }
    }
  }
}

void CColorPickerDlg::DrawLightnessBar() {
  ImageBGRA8& c = m_canvas;
  Outline(c, m_bar);
  const int32_t h = m_bar.bottom - m_bar.top;
  // Without a row inside the outline there is nothing to fill, and at h = 2 the division below
  // would be by zero.
  if (h <= 2) return;
  m_bestBar = 1e300;
  for (int32_t y = m_bar.top + 1; y <= m_bar.bottom - 2; ++y) {
    // Black at the top, lighter downward: with h = 200, offset 99 gives 32767 and the last row,
    // offset 197, gives 65204.
    const uint16_t lightness = (uint16_t)((int64_t)(y - m_bar.top - 1) * 65535 / (h - 2));
    // Uses the current hue and saturation, so the whole bar changes colour after a click on the
    // wheel.
    uint16_t p[4] = {lightness, m_hsl[1], m_hsl[2], 65535};
    ConvertHSLToBGRA16(p, 1);
    const uint32_t word = DisplayWord(p);
    for (int32_t x = m_bar.left + 1; x <= m_bar.right - 2; ++x) Put(c, x, y, word);
    const double distance = std::abs((double)lightness - m_hsl[0]);
    if (distance < m_bestBar) {
      m_bestBar = distance;
      m_barMarkerY = y;
    }
  }
}

void CColorPickerDlg::DrawSample() {
  ImageBGRA8& c = m_canvas;
  // The outline lies one pixel outside m_sample, so the sample area keeps its full size.
  Outline(c, RECT{m_sample.left - 1, m_sample.top - 1, m_sample.right + 1, m_sample.bottom + 1});
  const uint16_t p[4] = {m_color.b, m_color.g, m_color.r, 65535};
  const uint32_t word = DisplayWord(p);
  for (int32_t y = m_sample.top; y < m_sample.bottom; ++y)
    for (int32_t x = m_sample.left; x < m_sample.right; ++x) Put(c, x, y, word);
}

// ---------------------------------------------------------------------------------------
// Input

void CColorPickerDlg::OnLButtonDown(POINT pt, uint32_t flags) {
  const double d = std::hypot((double)(pt.x - m_wheelX), (double)(pt.y - m_wheelY));
  const RECT reach{m_bar.left - kPressReach, m_bar.top - kPressReach, m_bar.right + kPressReach,
                   m_bar.bottom + kPressReach};
  if (m_wheelRadius > 0 && d <= m_wheelRadius + kPressReach) {
    {
      platform::CriticalLock g(m_lock);
      m_hsl[2] = HueAt(pt.x, pt.y, m_wheelX, m_wheelY);
      // A click beyond the rim counts as full saturation.
      m_hsl[1] = (uint16_t)(std::min(d, (double)m_wheelRadius) / m_wheelRadius * 65535);
      // The wheel shows colours at this lightness, so a click takes exactly what is seen there and
      // discards a lightness set on the bar before.
      m_hsl[0] = kMidLightness;
    }
    ApplyHsl();
    return;
  }
  const int32_t h = m_bar.bottom - m_bar.top;
  if (h > 2 && PtInRect(reach, pt)) {
    {
      platform::CriticalLock g(m_lock);
      // The slack above and below the bar gives values outside the range: with the top at 40, a
      // click at 38 is negative and becomes 0, and one below the last row can reach 65535.
      m_hsl[0] = (uint16_t)std::clamp<int64_t>((int64_t)(pt.y - m_bar.top - 1) * 65535 / (h - 2), 0, 65535);
    }
    ApplyHsl();
    return;
  }
  CDialogSprite::OnLButtonDown(pt, flags);
}

int CColorPickerDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_BUTTON_CLICKED && (int32_t)msg.wParam == kColorPickerTypeButtonId) {
    uint8_t px[4];
    const uint16_t src[4] = {m_color.b, m_color.g, m_color.r, 65535};
    ConvertBGRA16PixelsToBGRA8(src, px, 1);
    // The converted pixel is in blue, green, red order, hence the indexes 2, 1, 0.
    CColorTypeDlg typed(px[2], px[1], px[0]);
    RECT rect{};
    // The empty rectangle asks Create to centre the dialog.
    if (typed.Create(kColorTypeTemplate, &rect) && typed.DoModal() == 1) {
      // Confirming puts the colour on the 8-bit grid even if nothing was typed. The bindings keep
      // the values within 0..255, so the casts lose nothing.
      SetCurrent(ColorBGRA16{SrgbDecodeTable[(uint8_t)typed.m_blue], SrgbDecodeTable[(uint8_t)typed.m_green],
                             SrgbDecodeTable[(uint8_t)typed.m_red], m_color.a});
    }
  } else if (msg.id == SM_PANEL_ITEM_CLICKED && msg.sender == &m_swatchPanel && msg.wParam < kColorPickerSwatches) {
    ColorBGRA16 swatch = m_swatches[msg.wParam];
    swatch.a = m_color.a;
    SetCurrent(swatch);
  }
  // The OK and Cancel buttons are answered by the base, so every message is passed on.
  return CDialogSprite::OnNotify(msg);
}

// ---------------------------------------------------------------------------------------
// Typed colours

int ParseHexColor(const char16_t* text, uint8_t* red, uint8_t* green, uint8_t* blue) {
  if (!text) return 0;
  if (*text == u'#') ++text;
  uint32_t v = 0;
  int n = 0;
  for (; text[n]; ++n) {
    const char16_t ch = text[n];
    int digit;
    if (ch >= u'0' && ch <= u'9') digit = ch - u'0';
    else if (ch >= u'a' && ch <= u'f') digit = ch - u'a' + 10;
    else if (ch >= u'A' && ch <= u'F') digit = ch - u'A' + 10;
    else return 0;
    // A seventh digit fails before it is added, so v stays within 24 bits.
    if (n >= 6) return 0;
    v = v * 16 + (uint32_t)digit;
  }
  // Short forms such as "#fff" fail. The outputs are written only after this test, so a failed
  // parse leaves them untouched; "#ff8000" gives 255, 128, 0.
  if (n != 6) return 0;
  *red = (uint8_t)(v >> 16);
  *green = (uint8_t)(v >> 8);
  *blue = (uint8_t)v;
  return 1;
}

CColorTypeDlg::CColorTypeDlg(uint8_t red, uint8_t green, uint8_t blue) : m_red(red), m_green(green), m_blue(blue) {}

int CColorTypeDlg::OnInitDialog() {
  // The arguments are maximum, then minimum. The limits are checked when the dialog is confirmed,
  // not while typing.
  BindControl(kColorTypeRedId, &m_red, 255, 0);
  BindControl(kColorTypeGreenId, &m_green, 255, 0);
  BindControl(kColorTypeBlueId, &m_blue, 255, 0);
  for (int32_t id : {kColorTypeRedId, kColorTypeGreenId, kColorTypeBlueId}) {
    if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(id))) {
      edit->m_filter = kEditFilterListed;
      // OnNotify turns characters into numbers without checking them, which relies on this filter.
      CopyStringCut(edit->m_allowedChars, 256, u"0123456789");
      // A set text of the limit less one unit or more is cut, so the limit is the length + 2.
      edit->m_maxLength = 5;
    }
  }
  if (auto* hex = dynamic_cast<CEditSprite*>(GetControl(kColorTypeHexId))) {
    hex->m_filter = kEditFilterListed;
    CopyStringCut(hex->m_allowedChars, 256, u"#0123456789abcdefABCDEF");
    // Seven units for "#rrggbb" plus the same two extra.
    hex->m_maxLength = 9;
    hex->SetText(platform::FormatText(u"#%02x%02x%02x", m_red, m_green, m_blue).c_str());
  }
  if (!UpdateData(0)) return 0;
  return CDialogSprite::OnInitDialog();
}

int CColorTypeDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_EDIT_CHANGED) {
    auto* hex = dynamic_cast<CEditSprite*>(GetControl(kColorTypeHexId));
    CEditSprite* fields[3] = {dynamic_cast<CEditSprite*>(GetControl(kColorTypeRedId)),
                              dynamic_cast<CEditSprite*>(GetControl(kColorTypeGreenId)),
                              dynamic_cast<CEditSprite*>(GetControl(kColorTypeBlueId))};
    if (hex && fields[0] && fields[1] && fields[2]) {
      uint8_t rgb[3];
      if (msg.sender == hex) {
        // A complete code fills the three fields.
        if (ParseHexColor(hex->GetText(), &rgb[0], &rgb[1], &rgb[2])) {
          for (int k = 0; k < 3; ++k) {
            const std::u16string t = platform::FormatText(u"%d", rgb[k]);
            // Only differing texts are set, so a change notice caused by setting one field cannot
            // bounce back and forth.
            if (t != fields[k]->GetText()) fields[k]->SetText(t.c_str());
          }
        }
      } else if (msg.sender == fields[0] || msg.sender == fields[1] || msg.sender == fields[2]) {
        int ok = 1;
        for (int k = 0; k < 3; ++k) {
          const std::u16string t = fields[k]->GetText();
          // An empty field becomes -1 and fails the range test, so the code waits until all three
          // fields hold a number.
          int v = t.empty() ? -1 : 0;
          for (char16_t ch : t) v = v * 10 + (ch - u'0');
          if (v < 0 || v > 255) ok = 0;
          else rgb[k] = (uint8_t)v;
        }
        uint8_t shown[3];
        // Compares values and not text, so a matching code typed in capitals is left as it is; an
        // incomplete code counts as different.
        const bool same = ParseHexColor(hex->GetText(), &shown[0], &shown[1], &shown[2]) &&
                          std::equal(shown, shown + 3, rgb);
        if (ok && !same) hex->SetText(platform::FormatText(u"#%02x%02x%02x", rgb[0], rgb[1], rgb[2]).c_str());
      }
    }
  }
  return CDialogSprite::OnNotify(msg);
}
