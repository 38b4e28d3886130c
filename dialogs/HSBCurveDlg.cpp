/*
 * Edits three curves over the hue circle and previews their effect on the picture. The box holds
 * one curve at a time; the points of the others wait in m_curvePoints, while the finished tables
 * of all three lie in m_pTables. A curve change reported by the box is copied into its table and
 * requests a run, and the run works on a snapshot of all the tables. The box's lock guards both
 * its points and the tables. OK packs the tables into a history record. Reset has to run after the
 * tables are allocated, since it fills them and lends them to the box.
 */
#include "dialogs/HSBCurveDlg.h"

#include <algorithm>
#include <cstring>

#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/framework/ToneLut.h"
#include "algorithms/tone/SampleDisc.h"
#include "app/AppResources.h"
#include "core/PixelConvert.h"
#include "dialogs/CurveDlg.h"
#include "platform/Failure.h"
#include "platform/Window.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Same order as the tables and m_curvePoints, so the index is the channel number less
// kHSBChannelHue. The strings serve both as menu item keys and as text lookups.
constexpr const char16_t* kCurveKeys[3] = {u"dlgHue", u"dlgSat", u"dlgLumin"};
constexpr int32_t kPickCell = 4;
constexpr uint32_t kGuideLine = 0xFFE6E6E6;
constexpr uint32_t kPlotGround = 0xFF2C2C2C;

// One HSL colour (16-bit hue, saturation, lightness) as an 8-bit colour word.
uint32_t HslColor(int32_t hue, int32_t saturation, int32_t lightness) {
  // The HSL pixel is laid out as lightness, saturation, hue. Hue is an angle and wraps, so 67232
  // becomes 1696, while the other two are clamped.
  uint16_t px[4] = {(uint16_t)std::clamp(lightness, 0, 65535), (uint16_t)std::clamp(saturation, 0, 65535),
                    (uint16_t)(hue & 0xFFFF), 0xFFFF};
  // Converted in place at 16 bits and then narrowed. The bytes come out blue first, hence the
  // reversed order below.
  ConvertHSLToBGRA16(px, 1);
  uint8_t c[4];
  ConvertBGRA16PixelsToBGRA8(px, c, 1);
  return MakeColorWord(c[2], c[1], c[0]);
}

// Pixels outside the canvas are dropped, so callers may draw shapes that overhang its edge.
void SetPixel(ImageBGRA8& c, int32_t x, int32_t y, uint32_t color) {
  if (x < 0 || y < 0 || x >= c.width || y >= c.height) return;
  std::memcpy(c.Pixel(x, y), &color, 4);
}

uint32_t Grey(int32_t g) { return MakeColorWord((uint8_t)g, (uint8_t)g, (uint8_t)g); }

}  // namespace

// |tables| must hold 3 * 65536 entries. The record has room for three compact curves of 264 bytes,
// 792 in all, so a larger CompactCurve would write past its end unless kHSBStepBytes grows too.
std::vector<uint8_t> MakeHSBCurveRecord(const uint16_t* tables) {
  std::vector<uint8_t> record(kHSBStepBytes);
  for (int32_t i = 0; i < 3; i++) {
    CompactCurve c;
    CompactCurveFromLut(tables + (size_t)i * 65536, &c);
    CompactCurveToBytes(&c, record.data() + sizeof(CompactCurve) * (size_t)i);
  }
  return record;
}

// ---------------------------------------------------------------------------------------
// The box

void CHSBCurveBox::OnRButtonDown(POINT pt, uint32_t flags) { CMessageSprite::OnRButtonDown(pt, flags); }

// Only moving the first or last point touches the opposite end: both stand for the same hue, and
// different levels would put a jump where the circle closes. The table is built again afterwards
// because it depends on the end just changed.
void CHSBCurveBox::MovePoint(int32_t index, POINT pt) {
  CCurveBox::MovePoint(index, pt);
  const int32_t n = (int32_t)m_points.size();
  if (n < 2 || (index != 0 && index != n - 1)) return;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (index == 0) m_points[(size_t)n - 1].y = m_points[0].y;
    else m_points[0].y = m_points[(size_t)n - 1].y;
  }
  BuildCurveLut(1);
}

// Paints only on a full redraw and returns 1 when it has run, 0 when there was nothing to do. The
// lock is held throughout, as the points and tables are read and the handle rectangles are
// written.
int CHSBCurveBox::Draw(uint32_t) {
  if (!m_fullRedraw.load() || m_canvas.IsEmpty()) return 0;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  ImageBGRA8& c = m_canvas;
  const int32_t w = c.width, h = c.height;
  SkinRenderer& skin = GetSkinRenderer();
  const uint32_t ground = skin.ThemeColor(3);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) std::memcpy(c.Pixel(x, y), &ground, 4);
  ::DrawRectOutline(c, skin.PenPosition, RECT{5, 5, w - 6, h - 6}, skin.ThemeColor(2), 10, 0);
  const RECT r = HSBPlot();
  m_plotRect = r;
  const int32_t span = r.right - r.left;
  if (span <= 0 || r.bottom <= r.top) return 1;
  for (int32_t y = r.top; y < r.bottom; y++)
    for (int32_t x = r.left; x < r.right; x++) SetPixel(c, x, y, kPlotGround);
  // The hue strip takes rows bottom + 1 to bottom + 10, within the 18 rows HSBPlot keeps free
  // below. Each column shows the hue it stands for: in a plot 600 wide, column 300 gives 300 *
  // 65535 / 600 = 32767.
  for (int32_t x = r.left; x < r.right; x++) {
    const uint32_t color = HslColor((int32_t)((int64_t)(x - r.left) * 65535 / span), 65535, 20000);
    for (int32_t y = r.bottom + 1; y <= r.bottom + 10; y++) SetPixel(c, x, y, color);
  }
  // Twelfths of the circle, the same spacing Reset gives the points, with every second line
  // brighter.
  for (int32_t i = 1; i <= 11; i++) {
    const int32_t x = r.left + span * i / 12;
    for (int32_t y = r.top; y < r.bottom; y++) SetPixel(c, x, y, Grey(i % 2 ? 70 : 100));
  }
  for (int32_t i = 1; i <= 3; i++) {
    const int32_t y = r.top + (r.bottom - r.top) * i / 4;
    for (int32_t x = r.left; x < r.right; x++) SetPixel(c, x, y, Grey(i % 2 ? 70 : 100));
  }
  // The two curves not being edited come from their finished tables and are drawn first, so the
  // current one lies on top.
  if (m_pReferenceLuts) {
    for (int32_t ch = kHSBChannelHue; ch <= kHSBChannelLumin; ch++)
      if (ch != m_nChannel) DrawCurve(m_pReferenceLuts + (size_t)(ch - kHSBChannelHue) * 65536, skin.ThemeColor(2));
  }
  DrawCurve(m_lut.data(), skin.ThemeColor(0));
  for (size_t i = 0; i < m_points.size(); i++) {
    CurvePoint& p = m_points[i];
    const int32_t x = r.left + (int32_t)((int64_t)span * p.x / 65535);
    // Levels grow upwards: 0 lies on the plot's bottom edge and 65535 on its top edge.
    const int32_t y = r.bottom - (int32_t)((int64_t)p.y * (r.bottom - r.top) / 65535);
    uint32_t color;
    // A handle is filled with a colour that follows its point. On the hue curve, level 32768 shows
    // the point's own hue; x 60000 at level 40000 gives 67232, which HslColor wraps to 1696.
    if (m_nChannel == kHSBChannelHue) color = HslColor(p.x + p.y - 32768, 65535, 32768);
    else if (m_nChannel == kHSBChannelSat) color = HslColor(p.x, p.y, 32768);
    else color = HslColor(p.x, 65535, p.y / 3);
    // Even points are drawn 9 pixels wide and odd ones 7, but the stored handle rectangle is the
    // same size for both.
    const int32_t half = i % 2 ? 3 : 4;
    for (int32_t yy = y - half; yy <= y + half; yy++)
      for (int32_t xx = x - half; xx <= x + half; xx++) {
        const bool edge = yy == y - half || yy == y + half || xx == x - half || xx == x + half;
        SetPixel(c, xx, yy, edge ? Grey(230) : color);
      }
    if ((int32_t)i == m_nHot)
      ::DrawRectOutline(c, skin.PenPosition, RECT{x - half - 2, y - half - 2, x + half + 2, y + half + 2},
                        skin.ThemeColor(kThemeAccentColor), 10, 0);
    p.handle = RECT{x - 3, y - 3, x + 4, y + 4};
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// The dialog

CHSBCurveDlg::CHSBCurveDlg() {
  for (auto& set : m_curvePoints)
    for (CurvePoint& p : set) InitCurvePoint(&p);
}

CHSBCurveDlg::~CHSBCurveDlg() {
  m_icons.Free();
  m_pickIcon.Free();
  m_marker.Free();
}

// The box's reference pointer points into m_pTables, so it is cleared before the tables are freed.
void CHSBCurveDlg::Destroy(int flag) {
  m_curveBox.m_pReferenceLuts = nullptr;
  m_pTables.reset();
  CFilterDialog::Destroy(flag);
}

// The template only supplies places: two hidden controls lend their bounds to the curve box and
// the tool bar created here. Any 0 returned means the dialog cannot open. The marker picture is
// optional, and Draw leaves it out when it did not load.
int CHSBCurveDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  CDialogControl* boxPlace = GetControl(kHSBBoxPlaceId);
  CDialogControl* barPlace = GetControl(kHSBBarPlaceId);
  if (!boxPlace || !barPlace) return platform::Fail("dialog", "the hue curves template lacks its curve or tool bar place");
  boxPlace->ShowSprite(0);
  if (!m_curveBox.Create(this, nullptr, kCurveBoxId, boxPlace->Bounds(), 2)) return 0;
  AddChild(&m_curveBox);
  SkinRenderer& skin = GetSkinRenderer();
  const std::u16string iconPath = skin.MakeSkinFilePath(u"curvetool.png");
  if (iconPath.empty() || !m_icons.LoadStrip(iconPath.c_str(), kCurveIconWidth) || m_icons.Count() <= kPickCell)
    return platform::Fail("dialog", "the curve tool pictures cannot be loaded");
  (void)m_marker.LoadFile(skin.MakeSkinFilePath(u"huemarker.png"));
  barPlace->ShowSprite(0);
  if (!m_pickBar.Create(this, nullptr, kCurveBarId, barPlace->Bounds(), 2)) return 0;
  AddChild(&m_pickBar);
  m_pickBar.m_fillBackground = 0;  // the one button, not a black band across its place
  if (!m_pickBar.AddItem(kHSBPickId, RECT{0, 0, 30, 30}, 2, nullptr, nullptr, m_icons.Get(kPickCell), nullptr)) return 0;
  if (!m_channelMenu.Create(nullptr, m_renderWindow, kCurveChannelMenuId, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;
  // Command ids are 205 to 207; OnNotify subtracts 200 to get the channel numbers 5 to 7.
  for (int32_t i = 0; i < 3; i++) m_channelMenu.AppendItem(kCurveKeys[i], kHSBChannelCmdFirst + i, LookupString(kCurveKeys[i]));
  m_pChannelButton = dynamic_cast<CSButton*>(GetControl(kHSBChannelButtonId));
  if (m_pChannelButton) m_pChannelButton->m_dropDownArrow = 1;
  m_beforeView.m_clickNotify = 1;
  m_afterView.m_clickNotify = 1;

  // Levels span the full 16 bits, matching the 65536 entries each table holds.
  m_curveBox.m_nCurveMode = kCurveMode16;
  m_curveBox.m_nAxisKind = kCurveAxis16;
  m_curveBox.m_nRangeMin = 0;
  m_curveBox.m_nRangeMax = 65535;
  m_curveBox.BuildCurveLut(1);
  // Kept so that SetPickMode can pass the view in use at opening to ShowBeforeForPicking.
  m_nSavedViewMode = m_nViewMode;
  m_pTables.reset(new (std::nothrow) uint16_t[3 * 65536]);
  if (!m_pTables) return platform::Fail("dialog", "no memory for the hue curve tables");
  Reset();
  // Flat curves change nothing: no first run.
  return 1;
}

// Puts all three curves back to neutral and shows the saturation curve. It does not request a run;
// a caller that wants the preview refreshed has to do so.
void CHSBCurveDlg::Reset() {
  {
    std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
    m_curveBox.m_bSmooth = 1;
    for (auto& set : m_curvePoints) {
      for (CurvePoint& p : set) InitCurvePoint(&p);
      for (int32_t i = 0; i < kHSBCurvePoints; i++) {
        // Point 1 lands at 5461 and point 6 at 32768. Point 12 would come to 65536, one past the
        // 16-bit range, so it is set to 65535.
        set[i].x = i < 12 ? (int32_t)((int64_t)i * 65536 / 12) : 65535;
        set[i].y = HSB_CURVE_NEUTRAL;
        set[i].kind = kCurvePointVertical;
      }
    }
    if (m_pTables) std::fill(m_pTables.get(), m_pTables.get() + 3 * 65536, HSB_CURVE_NEUTRAL);
    m_curveBox.m_pReferenceLuts = m_pTables.get();
    m_curveBox.m_nChannel = kHSBChannelSat;
    m_curveBox.m_points.assign(m_curvePoints[1], m_curvePoints[1] + kHSBCurvePoints);
  }
  m_curveBox.BuildCurveLut(1);
  UpdateButtons();
}

// Stores the box's points in the current channel's slots, then loads those of |channel|. Both
// happen under one lock, so a paint cannot see one channel's number with another's points.
void CHSBCurveDlg::SelectCurve(int32_t channel) {
  if (channel < kHSBChannelHue || channel > kHSBChannelLumin) return;
  {
    std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
    const int32_t current = std::clamp(m_curveBox.m_nChannel, kHSBChannelHue, kHSBChannelLumin) - kHSBChannelHue;
    CurvePoint* set = m_curvePoints[current];
    // Loading stops at the first empty slot, so old entries are cleared before the points are
    // copied in.
    for (int32_t i = 0; i < kHSBPointSlots; i++) InitCurvePoint(&set[i]);
    for (size_t i = 0; i < m_curveBox.m_points.size() && i < (size_t)kHSBPointSlots; i++) set[i] = m_curveBox.m_points[i];
    m_curveBox.m_nChannel = channel;
    m_curveBox.m_points.clear();
    const CurvePoint* next = m_curvePoints[channel - kHSBChannelHue];
    for (int32_t i = 0; i < kHSBPointSlots && next[i].kind != kCurvePointEmpty; i++) m_curveBox.m_points.push_back(next[i]);
  }
  m_curveBox.BuildCurveLut(1);
  UpdateButtons();
}

void CHSBCurveDlg::UpdateButtons() {
  const int32_t current = std::clamp(m_curveBox.m_nChannel, kHSBChannelHue, kHSBChannelLumin) - kHSBChannelHue;
  if (m_pChannelButton) m_pChannelButton->SetCaption(LookupString(kCurveKeys[current]));
  for (int32_t i = 0; i < 3; i++) m_channelMenu.CheckItem(kHSBChannelCmdFirst + i, i == current);
  // The pick button's picture is rebuilt with the last sampled colour; if that fails, the button
  // keeps the picture it has.
  if (MakeSampleIcon(m_icons.Get(kPickCell), m_picked, &m_pickIcon)) m_pickBar.SetItemImage(kHSBPickId, &m_pickIcon);
  m_pickBar.SetItemChecked(kHSBPickId, m_bPickMode);
  m_pickBar.m_fullRedraw = 1;
  m_pickBar.InvalidateRect(RECT{}, 1);
}

void CHSBCurveDlg::SetPickMode(int on) {
  m_bPickMode = on ? 1 : 0;
  ShowBeforeForPicking(on, m_nSavedViewMode);
  UpdateButtons();
}

// One click ends pick mode, yet a click outside pick mode samples too. The colour is averaged from
// the picture before the change, even when the click was on the other view. The full redraw is
// needed because Draw places the marker only then.
void CHSBCurveDlg::PickAt(int32_t x, int32_t y) {
  if (m_bPickMode) SetPickMode(0);
  SampleDiscAverage(m_picked, m_before, x, y, 5);
  UpdateButtons();
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

void CHSBCurveDlg::RunAlgorithm() {
  (void)UpdateData(1);
  if (!m_pLive || m_before.IsEmpty() || !m_pTables) return;
  if (!platform::TryResize(m_runTables, (size_t)3 * 65536)) return;
  {
    // Pairs with the lock in OnNotify, so the snapshot cannot catch a table halfway through a
    // copy.
    std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
    std::copy(m_pTables.get(), m_pTables.get() + 3 * 65536, m_runTables.begin());
  }
  (void)StartJob(&m_algorithm, &m_before, m_pLive, m_runTables.data(), 0);
}

void CHSBCurveDlg::OnCommand(int32_t id) {
  if (id == kHSBChannelButtonId) {
    if (CWindowHost* window = WindowHostOf(this); window && m_pChannelButton)
      window->TrackPopupMenu(&m_channelMenu, m_pChannelButton->ClientToWindowPoint(POINT{m_pChannelButton->Width(), 0}),
                             1, 1, this);
    return;
  }
  // The request is explicit because Reset alone leaves the preview as it was.
  if (id == kHSBResetId) {
    Reset();
    RequestRun();
    return;
  }
  CFilterDialog::OnCommand(id);
}

int CHSBCurveDlg::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_CURVE_CHANGED:
      if (msg.sender == &m_curveBox && m_pTables) {
        {
          std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
          const int32_t channel = std::clamp(m_curveBox.m_nChannel, kHSBChannelHue, kHSBChannelLumin);
          // Replaces only the edited channel's table, so a run still combines all three curves.
          // The box's table must have exactly 65536 entries, or the copy would reach into the next
          // channel.
          std::copy(m_curveBox.m_lut.begin(), m_curveBox.m_lut.end(), Table(channel));
        }
        RequestRun();
        return 1;
      }
      break;
    case SM_MENU_COMMAND:
      if (msg.sender == &m_channelMenu) {
        const int32_t c = (int32_t)msg.wParam - 200;
        if (c >= kHSBChannelHue && c <= kHSBChannelLumin) SelectCurve(c);
        return 1;
      }
      break;
    case SM_PANEL_ITEM_CLICKED:
      if (msg.sender == &m_pickBar) {
        if (msg.wParam == (uint64_t)kHSBPickId) SetPickMode(!m_bPickMode);
        return 1;
      }
      break;
    case SM_PICVIEW_NOTIFY:
      if (msg.wParam == 1 && (msg.sender == &m_beforeView || msg.sender == &m_afterView)) {
        // The position is packed with x in the low 16 bits and y above: 13107500 is x 300, y 200.
        PickAt((int32_t)(msg.lParam % 65536), (int32_t)(msg.lParam / 65536));
        return 1;
      }
      break;
    default: break;
  }
  return CFilterDialog::OnNotify(msg);
}

// The step is recorded only when the base class has set the result to 1 and the tables still
// exist.
void CHSBCurveDlg::OnOK() {
  CFilterDialog::OnOK();
  if (m_result.load() != 1 || !m_pTables) return;
  const std::vector<uint8_t> record = MakeHSBCurveRecord(m_pTables.get());
  AddHistory(u"hisHSBCurve", ALG_HSB_CURVE, record.data(), (uint16_t)record.size());
}

void CHSBCurveDlg::OnApply() {
  CFilterDialog::OnApply();
  Reset();
}

// The flag is read before the base class paints, and the marker and guide lines go on top of its
// output. A sample with grey value 0, which is also the starting state, shows no marker.
int CHSBCurveDlg::Draw(uint32_t tick) {
  const int full = m_fullRedraw.load();
  int changed = CFilterDialog::Draw(tick);
  if (!full || m_canvas.IsEmpty() || SampleGrey(m_picked) == 0) return changed;
  // Works on a copy, since the conversion is done in place and m_picked must stay a colour.
  // Afterwards hsl[2] is the hue.
  uint16_t hsl[4] = {m_picked[0], m_picked[1], m_picked[2], 0xFFFF};
  ConvertBGRA16ToHSL(hsl, 1);
  // The plot starts 7 pixels into the box and is 15 narrower. With the box at 20 and 615 wide, hue
  // 32768 puts the marker at 20 + 7 + 300 = 327.
  const RECT box = m_curveBox.Bounds(), bar = m_pickBar.Bounds();
  // Under the plot's own hue column, so the marker sits on the strip's colour.
  const int32_t x = box.left + 7 + (int32_t)((int64_t)(box.right - box.left - 15) * hsl[2] / 65535);
  int32_t y = box.bottom + 1;
  if (!m_marker.IsEmpty()) {
    BlendImage(m_canvas, m_marker, x - m_marker.width / 2, y, 1, nullptr, 256);
    y += m_marker.height;
  }
  const int32_t mid = (box.bottom + bar.top) / 2, barX = bar.left + 8;
  SkinRenderer& skin = GetSkinRenderer();
  // The three lines form one path through the shared pen position: down from the marker, across at
  // half height, then down to the tool bar.
  skin.PenPosition = POINT{x, y + 1};
  ::DrawLineAA(m_canvas, skin.PenPosition, x, mid, kGuideLine, 10, 0, 255);
  ::DrawLineAA(m_canvas, skin.PenPosition, barX, mid, kGuideLine, 10, 0, 255);
  ::DrawLineAA(m_canvas, skin.PenPosition, barX, bar.top, kGuideLine, 10, 0, 255);
  return 1;
}

int RunHSBCurveDialog() { return RunModalDialog<CHSBCurveDlg>(kHSBCurveTemplate); }
