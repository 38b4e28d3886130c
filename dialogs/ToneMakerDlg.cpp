/*
 * Runs the toning dialog: three reference colours, a channel mixing bar and two sliders feed one
 * record, which a background job applies to the before image. A colour change goes through
 * UpdateSwatches, which remakes the small pictures on the panel and forces a full redraw, and Draw
 * then paints the black to white strip over the finished dialog canvas. The reference colours are
 * shared between message handling and drawing, so they are replaced under the dialog's lock.
 */
#include "dialogs/ToneMakerDlg.h"

#include <cstring>
#include <mutex>

#include "algorithms/framework/ReplayableSteps.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "core/ColorTables.h"
#include "core/PixelConvert.h"
#include "dialogs/SharpenDlg.h"
#include "platform/Failure.h"

namespace {

constexpr int kIconInfo = 0;
constexpr int kButtonsOk = 4;

// The record keeps its colours as four numbers with blue first, the order of the pixels.
void ToPixel(ColorBGRA16 c, uint16_t out[4]) {
  out[0] = c.b;
  out[1] = c.g;
  out[2] = c.r;
  out[3] = c.a;
}

// A swatch of |w| x |h| in the colour as the display shows it.
int MakeSwatch(ImageBGRA8& img, ColorBGRA16 c, int32_t w, int32_t h) {
  // A picture that already has the right size is painted over in place; only a missing or
  // differently sized one is created again.
  if ((img.width != w || img.height != h || img.IsEmpty()) && !img.Create(w, h)) return 0;
  const uint16_t px[4] = {c.b, c.g, c.r, 0xFFFF};
  uint8_t q[4];
  ConvertBGRA16PixelsToBGRA8(px, q, 1);
  q[3] = 255;
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) std::memcpy(img.Pixel(x, y), q, 4);
  return 1;
}

}  // namespace

CToneMakerDlg::CToneMakerDlg() {
  m_params.size = sizeof(ToneMakerParams);
  m_algorithm.m_params.size = sizeof(ToneMakerParams);
  // The start colours have equal channels, so the first toning is a neutral grey. Full alpha marks
  // them as real colours, since alpha 0 stands for a cancelled choice.
  m_colors[0] = ColorBGRA16{15000, 15000, 15000, 0xFFFF};
  m_colors[1] = ColorBGRA16{32768, 32768, 32768, 0xFFFF};
  m_colors[2] = ColorBGRA16{50000, 50000, 50000, 0xFFFF};
}

CToneMakerDlg::~CToneMakerDlg() {
  for (ImageBGRA8& s : m_swatches) s.Free();
}

int CToneMakerDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  CDialogControl* colorPlace = GetControl(kToneColorPlaceId);
  CDialogControl* barPlace = GetControl(kToneBarPlaceId);
  m_pStrength = dynamic_cast<CSliderSprite*>(GetControl(kToneStrengthId));
  m_pAmount = dynamic_cast<CSliderSprite*>(GetControl(kToneAmountId));
  if (!colorPlace || !barPlace || !m_pStrength || !m_pAmount)
    return platform::Fail("dialog", "the tone maker template lacks a control");

  const RECT pr = colorPlace->Bounds();
  colorPlace->ShowSprite(0);
  if (!m_colorPanel.Create(this, nullptr, kToneColorPanelId, pr, 2)) return 0;
  AddChild(&m_colorPanel);
  // The strip above the items is the dialog's own drawing.
  m_colorPanel.m_fillBackground = 0;
  const int32_t w = pr.right - pr.left, h = pr.bottom - pr.top;
  // The strip sits one pixel inside the place and stops above the buttons, which take the lowest
  // 49 rows. With a height of 120 it covers rows 1 to 68 and the buttons begin at row 71.
  m_stripRect = RECT{pr.left + 1, pr.top + 1, pr.left + w - 1, pr.top + h - 51};
  // Three equal columns with a gap between them: a width of 300 gives 2 to 98, 102 to 198 and 202
  // to 298.
  const struct {
    int32_t id;
    const char16_t* key;
    RECT r;
  } items[] = {{kToneShadowItem, u"dlgShadow", RECT{2, h - 49, w / 3 - 2, h}},
               {kToneMidItem, u"dlgMid", RECT{w / 3 + 2, h - 49, 2 * w / 3 - 2, h}},
               {kToneHighItem, u"dlgHigh", RECT{2 * w / 3 + 2, h - 49, w - 2, h}}};
  for (const auto& it : items)
    if (!m_colorPanel.AddItem(it.id, it.r, 1, LookupString(it.key), nullptr, nullptr, nullptr)) return 0;
  m_colorPanel.m_layout = CPanelSprite::kLayoutStacked;

  SetSliderDirect(m_pStrength, 0, 100, 100, 1, u"");
  SetSliderDirect(m_pAmount, 0, 100, 20, 1, u"");

  barPlace->ShowSprite(0);
  if (!m_blender.Create(this, nullptr, kToneBarId, barPlace->Bounds(), 2)) return 0;
  AddChild(&m_blender);

  UpdateSwatches();
  RequestRun();
  return 1;
}

void CToneMakerDlg::UpdateSwatches() {
  constexpr int32_t ids[3] = {kToneShadowItem, kToneMidItem, kToneHighItem};
  // A swatch that cannot be made leaves its item's present image alone.
  for (int i = 0; i < 3; i++)
    if (MakeSwatch(m_swatches[i], m_colors[i], 40, 10)) m_colorPanel.SetItemImage(ids[i], &m_swatches[i]);
  // The strip follows the colours.
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

int CToneMakerDlg::PaintStrip(ImageBGRA8& out) const {
  // A tone maker of its own builds the tables, so painting never disturbs m_algorithm, which a
  // running job may be using.
  CToneMaker tones;
  ToPixel(m_colors[0], tones.m_params.shadow);
  ToPixel(m_colors[1], tones.m_params.midtone);
  ToPixel(m_colors[2], tones.m_params.highlight);
  if (!tones.BuildToneTables()) return 0;
  const int32_t w = out.width;
  for (int32_t x = 0; x < w; x++) {
    // Each column stands for one display level, decoded to the 16-bit scale that indexes the
    // tables. In a strip 200 wide, column 100 is level 100 * 255 / 200 = 127.
    const uint16_t level = SrgbDecodeTable[x * 255 / w];
    // The tables are numbered red, green, blue while the pixel starts with blue, hence 2, 1, 0.
    // The results are encoded again for display.
    const uint8_t q[4] = {SrgbEncodeTable[tones.Table(2)[level]], SrgbEncodeTable[tones.Table(1)[level]],
                          SrgbEncodeTable[tones.Table(0)[level]], 255};
    for (int32_t y = 0; y < out.height; y++) std::memcpy(out.Pixel(x, y), q, 4);
  }
  return 1;
}

int CToneMakerDlg::Draw(uint32_t tick) {
  // Read before the base class draws, which may clear the flag. Only a full redraw wipes the
  // strip, so only then is it painted again.
  const int full = m_fullRedraw.load();
  int changed = CFilterDialog::Draw(tick);
  const int32_t w = m_stripRect.right - m_stripRect.left, h = m_stripRect.bottom - m_stripRect.top;
  if (!full || m_canvas.IsEmpty() || w <= 0 || h <= 0) return changed;
  ImageBGRA8 strip;
  if (strip.Create(w, h) && PaintStrip(strip)) {
    for (int32_t y = 0; y < h; y++) {
      const int32_t cy = m_stripRect.top + y;
      // Rows and columns outside the canvas are skipped, so a dialog smaller than its template
      // cannot cause a write past the picture.
      if (cy < 0 || cy >= m_canvas.height) continue;
      for (int32_t x = 0; x < w; x++) {
        const int32_t cx = m_stripRect.left + x;
        if (cx >= 0 && cx < m_canvas.width) std::memcpy(m_canvas.Pixel(cx, cy), strip.Pixel(x, y), 4);
      }
    }
    changed = 1;
  }
  strip.Free();
  return changed;
}

void CToneMakerDlg::FillParams() {
  m_params.size = sizeof(ToneMakerParams);
  m_blender.GetShares(&m_params.weightR, &m_params.weightG, &m_params.weightB);
  // The strength slider drives the desaturation and the amount slider the tint.
  m_params.desaturation = SliderWhole(m_pStrength);
  m_params.tint = SliderWhole(m_pAmount);
  ToPixel(m_colors[0], m_params.shadow);
  ToPixel(m_colors[1], m_params.midtone);
  ToPixel(m_colors[2], m_params.highlight);
}

void CToneMakerDlg::RunAlgorithm() {
  (void)UpdateData(1);
  if (!m_pStrength || !m_pLive || m_before.IsEmpty()) return;
  FillParams();
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

void CToneMakerDlg::OnOK() {
  CFilterDialog::OnOK();
  if (m_result.load() != 1) return;
  // Stores the whole record, so the step can be replayed without the dialog.
  AddHistory(u"hisToneMaker", ALG_TONE_MAKER, &m_params, (uint16_t)sizeof m_params);
}

int CToneMakerDlg::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_BUTTON_CLICKED:
      if (msg.wParam == (uint64_t)kToneHelpId) {
        AppShowMessage(LookupString(u"refColorTip"), kIconInfo, kButtonsOk);
        return 1;
      }
      break;
    case SM_VALUE_CHANGED:
      if (msg.sender && (msg.sender == m_pStrength || msg.sender == m_pAmount)) RequestRun();
      break;
    case SM_BLENDER_CHANGED:
      if (msg.sender == &m_blender) {
        RequestRun();
        return 1;
      }
      break;
    case SM_PANEL_ITEM_CLICKED:
      if (msg.sender == &m_colorPanel) {
        // The item number becomes a colour index: 9002 - 9001 = 1, the midtones. Other items fall
        // outside 0 to 2 and are ignored.
        const int32_t i = (int32_t)msg.wParam - kToneShadowItem;
        if (i >= 0 && i < 3) {
          // The picker runs before the lock is taken, so the dialog can go on drawing while it is
          // open.
          const ColorBGRA16 chosen = ChooseColor(m_colors[i]);
          // A cancelled picker keeps the colour; the preview still runs again.
          if (chosen.a != 0) {
            std::lock_guard<std::recursive_mutex> g(m_lock);  // the strip reads them while drawing
            m_colors[i] = chosen;
          }
          UpdateSwatches();
          RequestRun();
        }
        return 1;
      }
      break;
    default: break;
  }
  return CFilterDialog::OnNotify(msg);
}

int RunToneMakerDialog() { return RunModalDialog<CToneMakerDlg>(kToneMakerTemplate); }
