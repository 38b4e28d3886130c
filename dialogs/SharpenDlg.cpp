/*
 * Connects the sharpen controls to a background job and records the accepted result as a step. A
 * change of slider, curve, unit or preset arrives in OnNotify and asks for a run; RunAlgorithm
 * then copies the controls into m_params and the curve table into m_runTable, which the job reads.
 * OnOK packs that same record and table into the step block, so the recorded step matches the last
 * run. The slider and radius helpers at the top serve other parameter dialogs too.
 */
#include "dialogs/SharpenDlg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/framework/ToneLut.h"
#include "app/AppResources.h"
#include "platform/Failure.h"
#include "ui/host/SpriteHost.h"

namespace {

struct PointSpec {
  int32_t x, y, kind;
};
// The correction climbs to 16000 at a difference of 8000, stays level up to 32767 and falls back
// to 0 at 65535. SetCurve copies exactly four points, so both tables must have four.
constexpr PointSpec kDefaultCurve[] = {
    {0, 0, kCurvePointEnd}, {8000, 16000, kCurvePointFree}, {32767, 16000, kCurvePointFree}, {65535, 0, kCurvePointEnd}};
// Corrects only differences below 2000: fine texture, not edges.
constexpr PointSpec kTextureCurve[] = {
    {0, 0, kCurvePointEnd}, {500, 2000, kCurvePointFree}, {2000, 0, kCurvePointFree}, {65535, 0, kCurvePointEnd}};

struct PresetSpec {
  int32_t id;
  const char16_t* label;
};
// The menu shows the presets in this order.
constexpr PresetSpec kPresets[] = {{kSharpenPresetPixel, u"dlgspSharpenPixel"},
                                   {kSharpenPresetCCD, u"dlgspSharpenCCD"},
                                   {kSharpenPresetContrast, u"dlgspSharenContrast"},
                                   {kSharpenPresetTexture, u"dlgspSharpenTexture"}};

// Pixels: 0.1..32 px in tenths, 0.5 px by default; percent: 1..60 %, 1 % by default.
constexpr int32_t kPixelMin = 1, kPixelMax = 320, kPixelDefault = 5, kPixelScale = 10;
constexpr int32_t kPercentMin = 1, kPercentMax = 60, kPercentDefault = 1;

}  // namespace

// ---------------------------------------------------------------------------------------
// What the parameter dialogs share

double SliderValue(const CSliderSprite* slider) {
  if (!slider) return 0;
  // A scale of zero or less counts as 1, which keeps the divisor positive. Position 5 at scale 10
  // gives 0.5.
  const int32_t scale = slider->m_scale.load() > 0 ? slider->m_scale.load() : 1;
  return (double)slider->m_value.load() / scale;
}

// Integer division drops the fraction: position 19 at scale 10 gives 1. A missing slider gives 0.
int32_t SliderWhole(const CSliderSprite* slider) {
  if (!slider) return 0;
  const int32_t scale = slider->m_scale.load() > 0 ? slider->m_scale.load() : 1;
  return slider->m_value.load() / scale;
}

// The divisor is 300, so 100 stands for a third of the short side: 25 on a 4000 x 3000 picture
// gives 25 * 3000 / 300 = 250 pixels.
double RadiusFromPercent(double percent, int32_t width, int32_t height) {
  return percent * std::min(width, height) / 300.0;
}

double RadiusInPixels(const CSliderSprite* radius, int pixels, const ImageBGRA16* live) {
  double r = SliderValue(radius);
  // A percentage has no size without a picture; it becomes 0 here and leaves as 0.1 below, so the
  // result is not zero in that case either.
  if (!pixels) r = live ? RadiusFromPercent(r, live->width, live->height) : 0.0;
  return r == 0.0 ? 0.1 : r;
}

// The position is in raw slider steps, so 5 at scale 10 shows as 0.5, whereas the SetPosition
// calls in these dialogs pass the value itself.
void SetSliderDirect(CSliderSprite* slider, int32_t minimum, int32_t maximum, int32_t position, int32_t scale,
                     const char16_t* unit) {
  if (!slider) return;
  slider->SetRange(minimum, maximum, position, scale, unit);
  slider->UpdateValueText();
  slider->m_fullRedraw = 1;
  slider->InvalidateRect(RECT{}, 1);
}

// Does not convert the present radius but replaces it with the default of the new unit. A caller
// that wants another radius must set it afterwards.
void SetRadiusUnit(CSliderSprite* radius, CSButton* unitButton, int pixels) {
  if (pixels) SetSliderDirect(radius, kPixelMin, kPixelMax, kPixelDefault, kPixelScale, u"");
  else SetSliderDirect(radius, kPercentMin, kPercentMax, kPercentDefault, 1, u"%");
  if (unitButton) unitButton->SetCaption(LookupString(pixels ? u"dlginpixel" : u"dlginpercent"));
}

// ---------------------------------------------------------------------------------------
// The sharpen dialog

CSharpenDlg::CSharpenDlg() {
  m_params.size = sizeof(SharpenParams);
  m_algorithm.m_params.size = sizeof(SharpenParams);
}

CSharpenDlg::~CSharpenDlg() = default;

// The menu is created without a parent and is not added as a child, so it is destroyed here
// explicitly, ahead of the dialog.
void CSharpenDlg::Destroy(int flag) {
  m_presetMenu.Destroy(flag);
  CFilterDialog::Destroy(flag);
}

int CSharpenDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  m_pRadius = dynamic_cast<CSliderSprite*>(GetControl(kFilterRadiusId));
  m_pAmount = dynamic_cast<CSliderSprite*>(GetControl(kFilterAmountId));
  m_pUnitButton = dynamic_cast<CSButton*>(GetControl(kFilterUnitId));
  m_pPresetButton = dynamic_cast<CSButton*>(GetControl(kSharpenPresetButtonId));
  CDialogControl* place = GetControl(kSharpenCurvePlaceId);
  // A control of the wrong type fails its cast and ends here like a missing one. The later code
  // uses these pointers mostly unchecked.
  if (!m_pRadius || !m_pAmount || !m_pUnitButton || !m_pPresetButton || !place)
    return platform::Fail("dialog", "the sharpen template lacks a control");
  m_pUnitButton->m_dropDownArrow = 1;
  m_pPresetButton->m_dropDownArrow = 1;

  // The template control just marks the spot: it is hidden and the curve box takes over its
  // bounds.
  place->ShowSprite(0);
  if (!m_curveBox.Create(this, nullptr, kSharpenCurveBoxId, place->Bounds(), 2)) return 0;
  AddChild(&m_curveBox);
  {
    std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
    m_curveBox.m_nCurveMode = kCurveMode16;
    m_curveBox.m_nAxisKind = kCurveAxis16;
    m_curveBox.m_bSmooth = 1;
  }
  // Needs the created box, and must come before the first run so that there is a table to copy.
  SetCurve(SharpenCurve::kDefault);
  if (!m_presetMenu.Create(nullptr, m_renderWindow, kSharpenPresetMenuId, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;

  m_bPixels = 1;
  SetRadiusUnit(m_pRadius, m_pUnitButton, m_bPixels);
  SetSliderDirect(m_pAmount, 0, 100, 50, 1, u"");
  RequestRun();
  // Posted rather than called, so the preset is chosen through OnNotify like a menu choice. A
  // nonzero start value selects the contrast preset whatever its number, and must be set before
  // this point.
  if (m_nStartPreset) PostSpriteMessage(this, SM_MENU_COMMAND, (uint64_t)kSharpenPresetContrast, 0, this);
  return 1;
}

void CSharpenDlg::SetCurve(SharpenCurve curve) {
  const PointSpec* points = curve == SharpenCurve::kTexture ? kTextureCurve : kDefaultCurve;
  {
    std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
    m_curveBox.m_points.clear();
    for (int i = 0; i < 4; i++) {
      CurvePoint p;
      // Gives the point its initial state before position and kind are filled in.
      InitCurvePoint(&p);
      p.x = points[i].x;
      p.y = points[i].y;
      p.kind = points[i].kind;
      m_curveBox.m_points.push_back(p);
    }
  }
  // Runs read the table and not the points, so new points have no effect until it is rebuilt. The
  // lock taken above has been released by now.
  m_curveBox.BuildCurveLut(1);
}

void CSharpenDlg::ChoosePreset(int32_t item) {
  struct Values {
    int32_t pixels;
    double radius;
    int32_t amount;
    SharpenCurve curve;
  };
  Values v{};
  switch (item) {
    case kSharpenPresetPixel: v = {1, 0.5, 50, SharpenCurve::kDefault}; break;
    case kSharpenPresetCCD: v = {1, 1.0, 40, SharpenCurve::kDefault}; break;
    case kSharpenPresetContrast: v = {0, 25, 5, SharpenCurve::kDefault}; break;
    case kSharpenPresetTexture: v = {1, 0.5, 50, SharpenCurve::kTexture}; break;
    // An unknown item changes nothing and asks for no run.
    default: return;
  }
  // These two need the unit set first: SetRadiusUnit would overwrite their radius with its
  // default, and 25 percent needs the percent range.
  if (item == kSharpenPresetCCD || item == kSharpenPresetContrast) {
    m_bPixels = v.pixels;
    SetCurve(v.curve);
    SetRadiusUnit(m_pRadius, m_pUnitButton, m_bPixels);
    m_pRadius->SetPosition(v.radius, 1);
    m_pAmount->SetPosition(v.amount, 1);
  } else {
    // Here the unit may come last, since its default of 0.5 pixels equals the radius of both
    // presets.
    m_pRadius->SetPosition(v.radius, 1);
    m_pAmount->SetPosition(v.amount, 1);
    SetCurve(v.curve);
    m_bPixels = 1;
    SetRadiusUnit(m_pRadius, m_pUnitButton, m_bPixels);
  }
  RequestRun();
}

// The radius is not carried over: the slider restarts at 0.5 pixels or 1 percent.
void CSharpenDlg::SwitchUnit() {
  m_bPixels = !m_bPixels;
  SetRadiusUnit(m_pRadius, m_pUnitButton, m_bPixels);
  RequestRun();
}

void CSharpenDlg::ShowPresetMenu() {
  for (const PresetSpec& p : kPresets) m_presetMenu.AppendItem(nullptr, p.id, LookupString(p.label));
  CWindowHost* window = WindowHostOf(this);
  if (!window || !m_pPresetButton) return;
  // Opens at the button's top right corner. The choice comes back to OnNotify as SM_MENU_COMMAND.
  window->TrackPopupMenu(&m_presetMenu, m_pPresetButton->ClientToWindowPoint(POINT{m_pPresetButton->Width(), 0}), 1, 1,
                         this);
}

void CSharpenDlg::FillParams() {
  m_params.size = sizeof(SharpenParams);
  m_params.sigma = RadiusInPixels(m_pRadius, m_bPixels, m_pLive);
  m_params.amount = SliderWhole(m_pAmount);
  {
    std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
    m_runTable.assign(m_curveBox.m_lut.begin(), m_curveBox.m_lut.end());
  }
  // Brings the copy to full length, with zeros if the box's table is shorter. The pointer is taken
  // afterwards because a resize may move the data.
  m_runTable.resize(kCurveLutSize, 0);
  m_params.curve = m_runTable.data();
}

void CSharpenDlg::RunAlgorithm() {
  (void)UpdateData(1);
  if (!m_pRadius || !m_pLive || m_before.IsEmpty()) return;
  // Only here, with no job of this dialog running, are the record and the table rewritten.
  FillParams();
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

// Builds the 304 bytes: the 40-byte record, then 264 for the compact curve. The table pointer is
// cleared in a copy, since an address means nothing in a stored step, and m_params keeps its own.
// Without a full-length table the curve part is made from a zeroed compact curve.
std::vector<uint8_t> CSharpenDlg::StepBlock() const {
  std::vector<uint8_t> block(kSharpenStepBytes, 0);
  SharpenParams record = m_params;
  record.curve = nullptr;
  std::memcpy(block.data(), &record, sizeof record);
  CompactCurve compact{};
  if (m_runTable.size() == (size_t)kCurveLutSize) CompactCurveFromLut(m_runTable.data(), &compact);
  CompactCurveToBytes(&compact, block.data() + sizeof record);
  return block;
}

void CSharpenDlg::OnOK() {
  CFilterDialog::OnOK();
  // The base class goes first because m_result is tested here; a step is recorded only for result
  // 1, with recording switched on and a history present.
  if (m_result.load() != 1 || !m_bRecordHistory || !m_pHistory) return;
  // The record of the run that made the picture; without one, what the controls say.
  if (m_runTable.empty()) FillParams();
  const std::vector<uint8_t> block = StepBlock();
  AddHistory(u"hisAdvSharpen", ALG_SHARPEN, block.data(), kSharpenStepBytes);
}

void CSharpenDlg::OnApply() {
  CFilterDialog::OnApply();
  // Once the base class has applied the result, the controls return to their opening values: 0.5
  // pixels, amount 50 and the default curve.
  m_bPixels = 1;
  SetRadiusUnit(m_pRadius, m_pUnitButton, m_bPixels);
  m_pRadius->SetPosition(0.5, 1);
  m_pAmount->SetPosition(50, 1);
  SetCurve(SharpenCurve::kDefault);
  RequestRun();
}

int CSharpenDlg::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_VALUE_CHANGED:
      // The null test matters because the slider pointers are null too until OnInitDialog has
      // found them. The message still goes on to the base class.
      if (msg.sender && (msg.sender == m_pRadius || msg.sender == m_pAmount)) RequestRun();
      break;
    case SM_CURVE_CHANGED:
      if (msg.sender == &m_curveBox) {
        RequestRun();
        return 1;
      }
      break;
    case SM_MENU_COMMAND:
      // The dialog itself counts as a sender because the start preset is posted in its own name.
      if (msg.sender == &m_presetMenu || msg.sender == this) {
        ChoosePreset((int32_t)msg.wParam);
        return 1;
      }
      break;
    case SM_BUTTON_CLICKED:
      if (msg.wParam == (uint64_t)kFilterUnitId) {
        SwitchUnit();
        return 1;
      }
      if (msg.wParam == (uint64_t)kSharpenPresetButtonId) {
        ShowPresetMenu();
        return 1;
      }
      break;
    default: break;
  }
  return CFilterDialog::OnNotify(msg);
}

int RunSharpenDialog(int32_t startPreset) {
  CSharpenDlg dlg;
  RECT r{};
  if (!dlg.Create(kSharpenTemplate, &r)) return 0;
  dlg.m_nStartPreset = startPreset;
  return dlg.DoModal();
}
