/*
 * Runs the curves dialog, in which the user shapes a tone curve per channel and sees the picture
 * filtered through it. A change in the box arrives as a notification; StoreBoxLut copies the box's
 * table into the current channel's slot of m_pChannelLuts, and RunAlgorithm snapshots the tables
 * it needs into m_runTables and starts the job. The automatic curves write the channel tables
 * directly and then load the current one back into the box. The render thread reads these tables
 * while it draws, so writes to them are made under the box's m_lock. OnOK packs the tables of the
 * last run into a compact history record.
 */
#include "dialogs/CurveDlg.h"

#include <algorithm>
#include <cstring>

#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/framework/ToneLut.h"
#include "algorithms/tone/SampleDisc.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "core/ColorTables.h"
#include "core/PixelConvert.h"
#include "platform/Failure.h"
#include "platform/Window.h"
#include "ui/dialogs/MessageDlg.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Indexed by channel number, and the keys serve both as menu item names and as lookup keys for the
// captions.
constexpr const char16_t* kChannelKeys[kCurveChannels] = {u"channelRGB", u"channelR", u"channelG", u"channelB",
                                                          u"channelY"};
// Histogram columns that stand out from the plot's dark ground.
constexpr uint32_t kChannelHistColors[kCurveChannels] = {0xFF6A6A6A, 0xFF8C3434, 0xFF347A34, 0xFF3C4C9E, 0xFF6A6A6A};
// Strip cell of the eyedropper picture, shared by the tool bar set-up and UpdateEyedropperIcon,
// which paints the sample onto a copy of it.
constexpr int32_t kEyedropperCell = 4;
constexpr int kIconQuestionKind = 2;
constexpr uint32_t kMarkerLine = 0xFFE6E6E6;

// Automatic levels of a histogram of |n| values: at most 4000 and at least 40000.
void AutoLevels(const std::vector<uint32_t>& bins, int64_t n, int32_t* low, int32_t* high) {
  // One value in 300 may be cut off at each end. With n = 3000 the clip is 10: if the first filled
  // bin is 100 and holds 11 values, low is 100; if it holds exactly 10, they are all clipped and
  // low is 101.
  const int64_t clip = n / 300;
  *low = 0;
  *high = 65535;
  // Fewer than 300 values give a clip of zero, and the full range 0..65535 stays.
  if (clip == 0) return;
  int64_t sum = 0;
  // When the clip is not reached by 4000, the last pass leaves low at 4000. Together with the
  // lower bound of 40000 for high this keeps high - low at 36000 or more, so callers can divide by
  // it.
  for (int32_t v = 0; v <= 4000; v++) {
    sum += bins[(size_t)v];
    if (sum > clip) {
      *low = v;
      break;
    }
    if (sum == clip) {
      *low = std::min(v + 1, 4000);
      break;
    }
    *low = v;
  }
  sum = 0;
  // The same walk from the top down, with equality moving high one step inward.
  for (int32_t v = 65535; v >= 40000; v--) {
    sum += bins[(size_t)v];
    if (sum > clip) {
      *high = v;
      break;
    }
    if (sum == clip) {
      *high = std::max(v - 1, 40000);
      break;
    }
    *high = v;
  }
}

}  // namespace

// Builds the history record: one byte for the mode, then the compact curves. Modes 0 and 4 store
// the single table of that number; modes 1 to 3 store the R, G and B tables together, since such a
// run applies all three. |tables| must hold all five channel tables in channel order.
std::vector<uint8_t> MakeCurveRecord(int32_t channelMode, const uint16_t* tables) {
  const int32_t mode = std::clamp(channelMode, 0, 4);
  const int32_t first = mode == 0 ? 0 : mode == 4 ? 4 : 1;
  const int32_t count = (mode == 0 || mode == 4) ? 1 : 3;
  std::vector<uint8_t> record(1 + sizeof(CompactCurve) * (size_t)count);
  record[0] = (uint8_t)mode;
  for (int32_t i = 0; i < count; i++) {
    CompactCurve c;
    // Mode 2, for example, reads tables 1, 2 and 3 here, which start at entries 65536, 131072 and
    // 196608.
    CompactCurveFromLut(tables + (size_t)(first + i) * kCurveLutSize, &c);
    CompactCurveToBytes(&c, record.data() + 1 + sizeof(CompactCurve) * (size_t)i);
  }
  return record;
}

// Samples are in B, G, R order, so the weights are 6 for green, 3 for red and 1 for blue. {100,
// 200, 300} gives (1200 + 900 + 100) / 10 = 220. The sum stays within int32_t for 16-bit values.
int32_t SampleGrey(const uint16_t sample[4]) { return (6 * sample[1] + 3 * sample[2] + sample[0]) / 10; }

// Copies the eyedropper picture into |out| and paints the sampled colour into its upper left
// corner. Returns 0 without a source picture or when the copy fails, and then |out| must not be
// used.
int MakeSampleIcon(const ImageBGRA8* cell, const uint16_t sample[4], ImageBGRA8* out) {
  if (!cell || !out->CopyFrom(cell)) return 0;
  // A grey of zero stands for "nothing sampled yet", so the plain picture is kept. A black sample
  // looks the same.
  if (SampleGrey(sample) == 0) return 1;
  uint16_t px[4] = {sample[0], sample[1], sample[2], 0xFFFF};
  uint8_t c[4];
  ConvertBGRA16PixelsToBGRA8(px, c, 1);
  c[3] = 255;
  // Fills rows 0..7 and columns 1..7, clipped to the picture for small icons.
  for (int32_t y = 0; y < std::min(8, out->height); y++)
    for (int32_t x = 1; x < std::min(8, out->width); x++) std::memcpy(out->Pixel(x, y), c, 4);
  return 1;
}

// Sets all slots to the empty state, because SelectChannel reads a channel's slots up to the first
// empty one.
CCurveDlg::CCurveDlg() {
  for (auto& channel : m_channelPoints)
    for (CurvePoint& p : channel) InitCurvePoint(&p);
  m_curveParams.size = sizeof(CurveParams);
}

CCurveDlg::~CCurveDlg() {
  m_curveIcons.Free();
  m_eyedropperIcon.Free();
  m_marker.Free();
}

// The box borrows both the channel tables and the picture. Its pointers are cleared first and the
// tables are freed last, after the base class has torn the dialog down.
void CCurveDlg::Destroy(int flag) {
  m_curveBox.m_pReferenceLuts = nullptr;
  m_curveBox.m_pHistogramImage = nullptr;
  CFilterDialog::Destroy(flag);
  m_pChannelLuts.reset();
}

// Builds the dialog on top of its template: the curve box and the tool bar take the bounds of
// placeholder controls, which are then hidden. Any failure returns 0, except for a missing marker
// picture or channel button, which the later code checks for.
int CCurveDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  CDialogControl* boxPlace = GetControl(kCurveBoxPlaceId);
  CDialogControl* barPlace = GetControl(kCurveBarPlaceId);
  if (!boxPlace || !barPlace) return platform::Fail("dialog", "the curves template lacks its curve or tool bar place");
  RECT r = boxPlace->Bounds();
  // Makes the box square on the placeholder's bottom edge: left 10, right 310 and bottom 400 give
  // a top of 100.
  r.top = r.bottom - (r.right - r.left);
  boxPlace->ShowSprite(0);
  if (!m_curveBox.Create(this, nullptr, kCurveBoxId, r, 2)) return 0;
  AddChild(&m_curveBox);

  SkinRenderer& skin = GetSkinRenderer();
  const std::u16string iconPath = skin.MakeSkinFilePath(u"curvetool.png");
  // Seven pictures are required because the buttons below use cells up to 6.
  if (iconPath.empty() || !m_curveIcons.LoadStrip(iconPath.c_str(), kCurveIconWidth) || m_curveIcons.Count() < 7)
    return platform::Fail("dialog", "the curve tool pictures cannot be loaded");
  (void)m_marker.LoadFile(skin.MakeSkinFilePath(u"curvemarker.png"));
  barPlace->ShowSprite(0);
  if (!m_curveBar.Create(this, nullptr, kCurveBarId, barPlace->Bounds(), 2)) return 0;
  AddChild(&m_curveBar);
  struct ToolButton {
    int32_t id, x;
    uint8_t style;
    int32_t cell;
    const char16_t* tip;
  };
  // The buttons whose checked state UpdateToolBar sets have style 2; the two that start a one-time
  // action have style 1.
  const ToolButton buttons[] = {
      {kCurve8BitId, 0, 2, 0, u"8bitTip"},        {kCurve16BitId, 30, 2, 1, u"16bitTip"},
      {kCurveStraightId, 70, 2, 2, nullptr},      {kCurveSmoothId, 100, 2, 3, nullptr},
      {kCurveAutoId, 140, 1, 5, u"Autocurve"},    {kCurveAdaptiveId, 170, 1, 6, u"Adaptivecurve"},
      {kCurveEyedropperId, 210, 2, kEyedropperCell, nullptr},
  };
  for (const ToolButton& b : buttons) {
    if (!m_curveBar.AddItem(b.id, RECT{b.x, 0, b.x + 30, 30}, b.style, nullptr, b.tip ? LookupString(b.tip) : nullptr,
                            m_curveIcons.Get(b.cell), nullptr))
      return 0;
  }

  if (!m_channelMenu.Create(nullptr, m_renderWindow, kCurveChannelMenuId, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;
  for (int32_t c = 0; c < kCurveChannels; c++)
    m_channelMenu.AppendItem(kChannelKeys[c], kCurveChannelCmdFirst + c, LookupString(kChannelKeys[c]));
  m_pChannelButton = dynamic_cast<CSButton*>(GetControl(kCurveChannelButtonId));
  if (m_pChannelButton) m_pChannelButton->m_dropDownArrow = 1;
  m_beforeView.m_clickNotify = 1;
  m_afterView.m_clickNotify = 1;

  m_curveBox.m_nCurveMode = kCurveModePerceptual;
  m_curveBox.m_nAxisKind = kCurveAxis8;
  m_curveBox.m_nRangeMin = 0;
  m_curveBox.m_nRangeMax = 65535;
  m_curveBox.BuildCurveLut(1);
  // Remembered so that SetEyedropper can hand it back when picking ends.
  m_nSavedViewMode = m_nViewMode;
  // The entries are uninitialised until ResetCurves fills them, so the allocation has to come
  // before that call and before the first run.
  m_pChannelLuts.reset(new (std::nothrow) uint16_t[(size_t)kCurveChannels * kCurveLutSize]);
  if (!m_pChannelLuts) return platform::Fail("dialog", "no memory for the curve tables");
  ResetCurves();
  RequestRun();
  return 1;
}

// Returns all channels to a straight line from 0 to 65535 and selects channel 0. The bit mode is
// kept, and no run is requested, which is left to the caller.
void CCurveDlg::ResetCurves() {
  {
    std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
    m_curveBox.m_bSmooth = 1;
    m_curveBox.m_pHistogramImage = &m_before;
  }
  m_curveBox.BuildHistogram();
  for (int32_t c = 0; c < kCurveChannels; c++) {
    for (CurvePoint& p : m_channelPoints[c]) InitCurvePoint(&p);
    // Only the kind is set, so the point keeps the coordinates InitCurvePoint gave it.
    m_channelPoints[c][0].kind = kCurvePointEnd;
    m_channelPoints[c][1] = CurvePoint{65535, 65535, kCurvePointEnd, 1.0, {}};
    if (m_pChannelLuts) {
      std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
      uint16_t* t = ChannelLut(c);
      // The identity table: each value maps to itself.
      for (int32_t v = 0; v < kCurveLutSize; v++) t[v] = (uint16_t)v;
    }
  }
  m_curveBox.m_nChannel = 0;
  m_curveBox.m_pReferenceLuts = m_pChannelLuts.get();
  // Without saving, since the box still holds the old points and saving them would overwrite the
  // slots just reset.
  SelectChannel(0, 0);
  UpdateToolBar();
}

// Switches the box to |channel|. With |save| the box's points first go back to the slots of the
// channel being left; callers that have just rewritten the slots pass 0. A channel out of range is
// ignored.
void CCurveDlg::SelectChannel(int32_t channel, int save) {
  if (channel < 0 || channel >= kCurveChannels) return;
  {
    std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
    const int32_t current = std::clamp(m_curveBox.m_nChannel, 0, kCurveChannels - 1);
    if (save) {
      CurvePoint* slots = m_channelPoints[current];
      // Clearing the slots first makes removed points disappear; otherwise a shorter list would
      // leave old entries behind it.
      for (int32_t i = 0; i < kCurveMaxPoints; i++) InitCurvePoint(&slots[i]);
      for (size_t i = 0; i < m_curveBox.m_points.size() && i < (size_t)kCurveMaxPoints; i++) slots[i] = m_curveBox.m_points[i];
    }
    m_curveBox.m_nChannel = channel;
    m_curveBox.m_points.clear();
    // Used slots are contiguous from 0, so the first empty one ends the list.
    for (int32_t i = 0; i < kCurveMaxPoints && m_channelPoints[channel][i].kind != kCurvePointEmpty; i++)
      m_curveBox.m_points.push_back(m_channelPoints[channel][i]);
    m_curveBox.m_histColor = kChannelHistColors[channel];
  }
  // Rebuilds the box's own table. The channel's table in m_pChannelLuts is not written here; that
  // is StoreBoxLut's task.
  m_curveBox.BuildCurveLut(1);
}

// Derives all checks, the caption and the menu mark from the current state, so it can be called
// after any change and also to undo a check the user's click has set.
void CCurveDlg::UpdateToolBar() {
  m_curveBar.SetItemChecked(kCurve8BitId, m_curveBox.m_nCurveMode == kCurveModePerceptual);
  m_curveBar.SetItemChecked(kCurve16BitId, m_curveBox.m_nCurveMode == kCurveMode16);
  m_curveBar.SetItemChecked(kCurveStraightId, !m_curveBox.m_bSmooth);
  m_curveBar.SetItemChecked(kCurveSmoothId, m_curveBox.m_bSmooth);
  m_curveBar.SetItemChecked(kCurveEyedropperId, m_bEyedropper);
  const int32_t channel = std::clamp(m_curveBox.m_nChannel, 0, kCurveChannels - 1);
  if (m_pChannelButton) m_pChannelButton->SetCaption(LookupString(kChannelKeys[channel]));
  for (int32_t c = 0; c < kCurveChannels; c++) m_channelMenu.CheckItem(kCurveChannelCmdFirst + c, c == channel);
  UpdateEyedropperIcon();
  m_curveBar.m_fullRedraw = 1;
  m_curveBar.InvalidateRect(RECT{}, 1);
}

void CCurveDlg::UpdateEyedropperIcon() {
  // The bar gets a pointer to a member picture, which therefore has to outlive its use there.
  if (MakeSampleIcon(m_curveIcons.Get(kEyedropperCell), m_lastSample, &m_eyedropperIcon))
    m_curveBar.SetItemImage(kCurveEyedropperId, &m_eyedropperIcon);
}

void CCurveDlg::ShowChannelMenu() {
  CWindowHost* window = WindowHostOf(this);
  if (!window || !m_pChannelButton) return;
  window->TrackPopupMenu(&m_channelMenu, m_pChannelButton->ClientToWindowPoint(POINT{m_pChannelButton->Width(), 0}), 1,
                         1, this);
}

// Publishes the box's table as the current channel's table, from which RunAlgorithm and the record
// take their data. It has to follow each rebuild that should affect the picture.
void CCurveDlg::StoreBoxLut() {
  if (!m_pChannelLuts) return;
  std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
  const int32_t channel = std::clamp(m_curveBox.m_nChannel, 0, kCurveChannels - 1);
  std::copy(m_curveBox.m_lut.begin(), m_curveBox.m_lut.end(), ChannelLut(channel));
}

// Changes between 8-bit and 16-bit editing, which discards the curves of all channels; OnNotify
// asks the user before calling it.
void CCurveDlg::SetBitMode(int32_t mode) {
  ResetCurves();
  m_curveBox.m_nCurveMode = mode;
  m_curveBox.m_nAxisKind = mode == kCurveModePerceptual ? kCurveAxis8 : kCurveAxis16;
  m_curveBox.m_nRangeMin = 0;
  m_curveBox.m_nRangeMax = 65535;
  // ResetCurves has already built the table, but in the previous mode, so it is built again.
  m_curveBox.BuildCurveLut(1);
  UpdateToolBar();
  RequestRun();
}

// Computes curves from the histogram of the unfiltered picture: with |automatic| a levels stretch
// between clipped ends, otherwise a softened equalisation. Both replace the channel's points by
// two end points.
void CCurveDlg::AutoCurve(int automatic) {
  if (!m_pChannelLuts || m_before.IsEmpty()) return;
  const int32_t current = std::clamp(m_curveBox.m_nChannel, 0, kCurveChannels - 1);
  std::vector<int32_t> order;
  // For R, G or B all three channels are computed, because RunAlgorithm applies their tables
  // together. Channels 0 and 4 are computed alone.
  if (current >= 1 && current <= 3) {
    for (int32_t c = 1; c <= 3; c++)
      if (c != current) order.push_back(c);
  }
  order.push_back(current);
  std::vector<uint32_t> bins(kCurveLutSize);
  const uint16_t* px = m_before.Pixels();
  const int64_t pixels = (int64_t)m_before.width * m_before.height;
  for (int32_t channel : order) {
    std::fill(bins.begin(), bins.end(), 0u);
    int64_t n = 0;
    for (int64_t i = 0; i < pixels; i++) {
      const uint16_t* p = px + i * 4;
      switch (channel) {
        // The RGB channel counts three values per pixel, so n is three times the pixel count and
        // the clip scales with it.
        case 0: bins[p[0]]++, bins[p[1]]++, bins[p[2]]++, n += 3; break;
        case 1: bins[p[2]]++, n++; break;
        case 2: bins[p[1]]++, n++; break;
        case 3: bins[p[0]]++, n++; break;
        default: bins[(6 * p[1] + 3 * p[2] + p[0]) / 10]++, n++; break;
      }
    }
    std::vector<uint16_t> made(kCurveLutSize);
    uint16_t* table = made.data();
    CurvePoint* slots = m_channelPoints[channel];
    for (int32_t i = 0; i < kCurveMaxPoints; i++) InitCurvePoint(&slots[i]);
    if (automatic) {
      int32_t low, high;
      AutoLevels(bins, n, &low, &high);
      if (m_curveBox.m_nCurveMode == kCurveMode16) {
        // With low = 1000 and high = 61000, the value 31000 becomes 30000 * 65535 / 60000 = 32767
        // after truncation.
        for (int32_t v = 0; v < kCurveLutSize; v++)
          table[v] = v < low ? 0 : v >= high ? 65535 : (uint16_t)((double)(v - low) * 65535.0 / (high - low));
      } else {
        MakeLevelsLut(table, low, high);
      }
      slots[0] = CurvePoint{low, 0, kCurvePointEnd, 1.0, {}};
      slots[1] = CurvePoint{high, 65535, kCurvePointEnd, 1.0, {}};
    } else {
      if (n == 0) continue;
      // Each of the 64 bands gets this many extra counts, about 1.5 n in total, which limits how
      // steep or flat the curve can become. For n = 640000 the floor is 15000: an empty band still
      // rises by 614, and a band holding all the pixels rises by 26828, not by the full range.
      const int64_t floor = n * 15 / 640;
      int64_t acc = 0;
      for (int32_t k = 0; k < 64; k++) {
        int64_t count = floor;
        for (int32_t j = 0; j < 1024; j++) count += bins[(size_t)k * 1024 + j];
        const int64_t x = (int64_t)((double)count * 65535.0 / (double)(n + 64 * floor));
        // Inside a band the curve is a straight line from acc to acc + x. Truncation can leave the
        // end slightly below 65535.
        for (int32_t j = 0; j < 1024; j++) table[k * 1024 + j] = (uint16_t)std::min<int64_t>(acc + (j * x) / 1024, 65535);
        acc += x;
      }
      slots[0] = CurvePoint{0, 0, kCurvePointEnd, 1.0, {}};
      slots[1] = CurvePoint{65535, 65535, kCurvePointEnd, 1.0, {}};
    }
    // The box draws the other channels' tables on the render thread.
    std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
    // The table was computed in a local buffer, so the lock is held for the copy alone and drawing
    // is not stalled by the histogram work.
    std::copy(made.begin(), made.end(), ChannelLut(channel));
  }
  {
    std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
    m_curveBox.m_points.assign(m_channelPoints[current], m_channelPoints[current] + 2);
    // The finished table is copied rather than rebuilt from the points, because two end points
    // cannot describe the equalised curve.
    std::copy(ChannelLut(current), ChannelLut(current) + kCurveLutSize, m_curveBox.m_lut.begin());
  }
  m_curveBox.m_fullRedraw = 1;
  m_curveBox.InvalidateRect(RECT{}, 1);
  (void)UpdateData(1);
  RequestRun();
}

// While picking is on, the unfiltered picture is shown; switching it off passes the saved view
// mode on.
void CCurveDlg::SetEyedropper(int on) {
  m_bEyedropper = on ? 1 : 0;
  ShowBeforeForPicking(on, m_nSavedViewMode);
  UpdateToolBar();
}

// Takes the sample from the unfiltered picture, whichever view was clicked, and ends picking mode.
// Clicks also arrive here while the eyedropper is off.
void CCurveDlg::PickAt(int32_t x, int32_t y) {
  if (m_bEyedropper) SetEyedropper(0);
  SampleDiscAverage(m_lastSample, m_before, x, y, 5);
  UpdateToolBar();
  // Draw paints the sample marker only in a full redraw, so a plain invalidation would not move
  // it.
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

// Starts a run with a private copy of the tables, so that the user can go on dragging while the
// job reads them. The same copy later tells OnOK what was applied.
void CCurveDlg::RunAlgorithm() {
  (void)UpdateData(1);
  if (!m_pLive || m_before.IsEmpty() || !m_pChannelLuts) return;
  const int32_t channel = std::clamp(m_curveBox.m_nChannel, 0, kCurveChannels - 1);
  const bool colours = channel >= 1 && channel <= 3;
  const int32_t count = colours ? 3 : 1;
  // No run of this dialog is active here (RequestRun defers while one is): the copy is free.
  if (!platform::TryResize(m_runTables, (size_t)count * kCurveLutSize)) return;
  {
    std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
    // The colour channels start at table 1 and take three consecutive tables, 196608 entries; the
    // others take their own 65536.
    const uint16_t* first = ChannelLut(colours ? 1 : channel);
    std::copy(first, first + (size_t)count * kCurveLutSize, m_runTables.begin());
  }
  m_curveParams.size = sizeof(CurveParams);
  m_curveParams.mode = channel;
  m_curveParams.entries = count * kCurveLutSize;
  m_curveParams.tables = m_runTables.data();
  (void)StartJob(&m_curve, &m_before, m_pLive, &m_curveParams, 0);
}

void CCurveDlg::OnCommand(int32_t id) {
  if (id == kCurveChannelButtonId) {
    ShowChannelMenu();
    return;
  }
  if (id == kCurveResetId) {
    ResetCurves();
    RequestRun();
    return;
  }
  CFilterDialog::OnCommand(id);
}

// Routes the messages of the box, menu, tool bar and picture views. Each case checks the sender,
// and whatever does not match goes on to the base class.
int CCurveDlg::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_CURVE_CHANGED:
      if (msg.sender == &m_curveBox) {
        StoreBoxLut();
        RequestRun();
        return 1;
      }
      break;
    case SM_MENU_COMMAND:
      if (msg.sender == &m_channelMenu) {
        const int32_t c = (int32_t)msg.wParam - kCurveChannelCmdFirst;
        if (c >= 0 && c < kCurveChannels) {
          // Saves the points of the channel being left, so that they return when it is selected
          // again.
          SelectChannel(c, 1);
          UpdateToolBar();
        }
        return 1;
      }
      break;
    case SM_PANEL_ITEM_CLICKED:
      if (msg.sender == &m_curveBar) {
        switch ((int32_t)msg.wParam) {
          case kCurve8BitId:
          case kCurve16BitId:
            // On "no" the tool bar is refreshed, which puts the checks back to the mode still in
            // force.
            if (AppShowMessage(LookupString(u"bitmodeChangeWarning"), kIconQuestionKind, kMessageYesNo) == kAnswerYes)
              SetBitMode(msg.wParam == (uint64_t)kCurve8BitId ? kCurveModePerceptual : kCurveMode16);
            else
              UpdateToolBar();
            break;
          case kCurveStraightId:
          case kCurveSmoothId:
            {
              std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
              m_curveBox.m_bSmooth = msg.wParam == (uint64_t)kCurveSmoothId;
            }
            // Called after the block above has released the lock, and before StoreBoxLut, which
            // would otherwise copy the table of the old smoothing.
            m_curveBox.BuildCurveLut(1);
            StoreBoxLut();
            UpdateToolBar();
            RequestRun();
            break;
          case kCurveAutoId: AutoCurve(1); break;
          case kCurveAdaptiveId: AutoCurve(0); break;
          case kCurveEyedropperId: SetEyedropper(!m_bEyedropper); break;
          default: break;
        }
        return 1;
      }
      break;
    case SM_PICVIEW_NOTIFY:
      if (msg.wParam == 1 && (msg.sender == &m_beforeView || msg.sender == &m_afterView)) {
        // The position is packed as y * 65536 + x: 131172 gives x = 100 and y = 2.
        PickAt((int32_t)(msg.lParam % 65536), (int32_t)(msg.lParam / 65536));
        return 1;
      }
      break;
    default: break;
  }
  return CFilterDialog::OnNotify(msg);
}

// Adds the history entry once the base class has accepted the result. It records the mode and
// tables of the last run, not the box's present state, which may differ from what the picture
// shows.
void CCurveDlg::OnOK() {
  CFilterDialog::OnOK();
  if (m_result.load() != 1 || !m_pChannelLuts) return;
  // The tables of the last run, in the places MakeCurveRecord reads them from.
  const int32_t mode = std::clamp(m_curveParams.mode, 0, 4);
  std::vector<uint16_t> tables(m_pChannelLuts.get(), m_pChannelLuts.get() + (size_t)kCurveChannels * kCurveLutSize);
  // The size test ensures that the snapshot fits the mode before it is laid over the copy, at
  // table 1 for the colours and at the mode's own table otherwise.
  if (m_runTables.size() == (size_t)(mode >= 1 && mode <= 3 ? 3 : 1) * kCurveLutSize)
    std::copy(m_runTables.begin(), m_runTables.end(), tables.begin() + (size_t)(mode >= 1 && mode <= 3 ? 1 : mode) * kCurveLutSize);
  const std::vector<uint8_t> record = MakeCurveRecord(mode, tables.data());
  AddHistory(u"hisCurve", ALG_CURVE, record.data(), (uint16_t)record.size());
}

// Starts again from straight curves, since the old ones are already part of the applied picture.
void CCurveDlg::OnApply() {
  CFilterDialog::OnApply();
  ResetCurves();
}

// Adds a marker for the sampled value above the curve box, after the base class has drawn the
// dialog. The marker lies on the dialog's own canvas.
int CCurveDlg::Draw(uint32_t tick) {
  // Read before the base class draws, because that call may clear the flag.
  const int full = m_fullRedraw.load();
  int changed = CFilterDialog::Draw(tick);
  if (!full || m_canvas.IsEmpty() || SampleGrey(m_lastSample) == 0) return changed;
  const int32_t channel = std::clamp(m_curveBox.m_nChannel, 0, kCurveChannels - 1);
  const int32_t value = channel == 1 ? m_lastSample[2] : channel == 2 ? m_lastSample[1] : channel == 3 ? m_lastSample[0]
                                                                                          : SampleGrey(m_lastSample);
  const RECT box = m_curveBox.Bounds();
  const int32_t span = (box.right - box.left) - 20;
  // Places the value on the x axis of the current mode. In 16-bit mode a box 276 wide has a span
  // of 256, so 32768 lands at left + 12 + 128; in 8-bit mode the value is first encoded to its
  // sRGB code, as on the box's own axis.
  const int32_t x = box.left + 12 +
                    (m_curveBox.m_nCurveMode == kCurveMode16 ? (int32_t)((int64_t)span * value / 65535)
                                                             : span * SrgbEncodeTable[std::clamp(value, 0, 65535)] / 255);
  // Three light lines fan out from the axis' top edge to the marker above the box.
  SkinRenderer& skin = GetSkinRenderer();
  const int32_t tip = box.top + 4, markerBottom = box.top - 4;
  for (int32_t dx : {-4, 0, 4}) {
    skin.PenPosition = POINT{x + dx, markerBottom};
    ::DrawLineAA(m_canvas, skin.PenPosition, x, tip, kMarkerLine, 10, 0, 255);
  }
  if (!m_marker.IsEmpty())
    BlendImage(m_canvas, m_marker, x - m_marker.width / 2, markerBottom - m_marker.height, 1, nullptr, 256);
  return 1;
}

int RunCurveDialog() { return RunModalDialog<CCurveDlg>(kCurveTemplate); }
