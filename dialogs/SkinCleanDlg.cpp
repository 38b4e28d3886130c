/*
 * Smooths skin around a reference colour that the user can pick from the picture. CColourPicker
 * puts an eyedropper button into a dialog, switches to the before view while picking, and averages
 * the picture around the clicked point into m_colour. The dialog forwards panel clicks, picture
 * clicks and cursor requests to it, then copies its colour into the job record with the slider
 * values. The same record goes into the history on OK.
 */
#include "dialogs/SkinCleanDlg.h"

#include <algorithm>
#include <cstring>

#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/tone/SampleDisc.h"
#include "app/AppResources.h"
#include "core/PixelConvert.h"
#include "dialogs/CurveBox.h"
#include "dialogs/SharpenDlg.h"
#include "platform/Failure.h"
#include "ui/skin/SkinRenderer.h"
#include "platform/Window.h"
#include "ui/controls/CheckBox.h"
#include "ui/host/SpriteHost.h"

// Tints the corner of a copy of the button picture with the colour. It returns 0 when there is no
// picture or the copy fails, which leaves the caller's button image alone.
int MakePickerSwatch(const ImageBGRA8* cell, const uint16_t colour[4], ImageBGRA8* out) {
  if (!cell || cell->IsEmpty() || !out->CopyFrom(cell)) return 0;
  // Weighs green 6, red 3 and blue 1 over 10. A colour so dark that this truncates to 0 keeps the
  // plain picture, and that still counts as success.
  if ((6 * (int32_t)colour[1] + 3 * (int32_t)colour[2] + (int32_t)colour[0]) / 10 == 0) return 1;
  const uint16_t px[4] = {colour[0], colour[1], colour[2], 0xFFFF};
  uint8_t c[4];
  ConvertBGRA16PixelsToBGRA8(px, c, 1);
  // Covers at most rows 0 to 7 and columns 1 to 7, less if the picture is smaller.
  for (int32_t y = 0; y < std::min(8, out->height); y++)
    for (int32_t x = 1; x < std::min(8, out->width); x++) {
      uint8_t* p = out->Pixel(x, y);
      // A fully transparent pixel is made opaque and so takes the full colour. Others mix by their
      // own alpha: a value of 200 with colour 100 and alpha 51 gives (200 * 204 + 100 * 51) / 255
      // = 180.
      if (p[3] == 0) p[3] = 255;
      const int32_t a = p[3];
      for (int k = 0; k < 3; k++) p[k] = (uint8_t)((p[k] * (255 - a) + c[k] * a) / 255);
    }
  return 1;
}

// ---------------------------------------------------------------------------------------
// The picker

CColourPicker::CColourPicker(int32_t itemId, const uint16_t colour[4]) : m_nItemId(itemId) {
  std::memcpy(m_colour, colour, sizeof m_colour);
}

CColourPicker::~CColourPicker() {
  m_swatch.Free();
  m_pictures.Free();
}

// Must succeed before the picker's other methods are used, since it stores the dialog pointer and
// builds the panel. The dialog is not owned and has to outlive the picker.
int CColourPicker::Create(CFilterDialog* dlg, int32_t placeId, RECT itemRect, uint8_t style) {
  m_pDlg = dlg;
  CDialogControl* place = dlg->GetControl(placeId);
  if (!place) return platform::Fail("dialog", "the template lacks the place of the colour picker");
  SkinRenderer& skin = GetSkinRenderer();
  const std::u16string path = skin.MakeSkinFilePath(u"curvetool.png");
  // The strip must reach as far as the eyedropper cell, which is fetched by index below.
  if (path.empty() || !m_pictures.LoadStrip(path.c_str(), kControlPictureWidth) ||
      m_pictures.Count() <= kEyedropperPictureCell)
    return platform::Fail("dialog", "the control pictures cannot be loaded");
  const RECT pr = place->Bounds();
  place->ShowSprite(0);
  if (!m_panel.Create(dlg, nullptr, kPickerPanelId, pr, 2)) return 0;
  dlg->AddChild(&m_panel);
  // The button is cropped to the panel, which has the size of the hidden placeholder.
  itemRect.right = std::min<int32_t>(itemRect.right, pr.right - pr.left);
  itemRect.bottom = std::min<int32_t>(itemRect.bottom, pr.bottom - pr.top);
  if (!m_panel.AddItem(m_nItemId, itemRect, style, nullptr, nullptr, m_pictures.Get(kEyedropperPictureCell), nullptr))
    return 0;
  m_panel.m_fillBackground = 0;
  // Lets both picture views report clicks, which the dialog receives as SM_PICVIEW_NOTIFY.
  dlg->m_beforeView.m_clickNotify = 1;
  dlg->m_afterView.m_clickNotify = 1;
  UpdateSwatch();
  return 1;
}

void CColourPicker::UpdateSwatch() {
  // Starts from the plain strip cell each time, so an earlier colour does not show through the new
  // one.
  if (MakePickerSwatch(m_pictures.Get(kEyedropperPictureCell), m_colour, &m_swatch))
    m_panel.SetItemImage(m_nItemId, &m_swatch);
  m_panel.m_fullRedraw = 1;
  m_panel.InvalidateRect(RECT{}, 1);
}

// A second click on the button cancels the pick and leaves the colour as it was.
void CColourPicker::Toggle() {
  if (m_bPicking) {
    Stop();
    return;
  }
  m_bPicking = 1;
  m_panel.SetItemChecked(m_nItemId, 1);
  // Saved before the switch to the before view, so that Stop can bring it back.
  m_nSavedViewMode = m_pDlg->m_nViewMode;
  m_pDlg->SetViewMode(kViewBefore);
  m_panel.m_fullRedraw = 1;
  m_panel.InvalidateRect(RECT{}, 1);
}

void CColourPicker::Stop() {
  m_bPicking = 0;
  m_panel.SetItemChecked(m_nItemId, 0);
  // The value -1 means that no mode is saved, so stopping without a pick under way leaves the view
  // alone.
  if (m_nSavedViewMode >= 0) m_pDlg->SetViewMode(m_nSavedViewMode);
  m_nSavedViewMode = -1;
  m_panel.m_fullRedraw = 1;
  m_panel.InvalidateRect(RECT{}, 1);
}

void CColourPicker::PickAt(int32_t x, int32_t y, int32_t radius) {
  Stop();
  // Samples the before picture whichever view was clicked, so the colour is not affected by the
  // smoothing. With no picture the old colour stays.
  if (!m_pDlg->m_before.IsEmpty()) SampleDiscAverage(m_colour, m_pDlg->m_before, x, y, radius);
  UpdateSwatch();
  m_pDlg->m_fullRedraw = 1;
  m_pDlg->InvalidateRect(RECT{}, 1);
}

// Returns 1 only when it has set the eyedropper, so the caller can fall back to its own cursor.
int CColourPicker::SetCursor(POINT pt) {
  if (!m_bPicking) return 0;
  CSPicView& view = m_pDlg->m_beforeView;
  if (!view.CSprite::m_visible.load() || m_pDlg->ChildFromPoint(pt) != &view) return 0;
  const RECT b = view.Bounds();
  // The view's rectangles are relative to the view, so the point is shifted first. The navigator
  // is left out although it may lie over the picture.
  const POINT local{pt.x - b.left, pt.y - b.top};
  if (!PtInRect(view.m_displayRect.Load(), local) || PtInRect(view.m_navigatorRect.Load(), local)) return 0;
  SetProgramCursorPicture(m_pDlg, kEyedropperCursor, kEyedropperHotX, kEyedropperHotY,
                          (int32_t)platform::StandardCursor::Cross);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Skin smoothing

namespace {
// In blue, green, red order, as the swatch and the sampling use it: a reddish tone.
constexpr uint16_t kStartSkin[4] = {12000, 18000, 30000, 65535};
}

CSkinCleanDlg::CSkinCleanDlg() : m_picker(kSkinPickerItem, kStartSkin) {
  m_params.size = sizeof(SkinCleanParams);
  m_algorithm.m_params.size = sizeof(SkinCleanParams);
}

CSkinCleanDlg::~CSkinCleanDlg() = default;

int CSkinCleanDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  m_pPink = dynamic_cast<CSliderSprite*>(GetControl(kSkinPinkId));
  m_pLight = dynamic_cast<CSliderSprite*>(GetControl(kSkinLightId));
  m_pRadius = dynamic_cast<CSliderSprite*>(GetControl(kFilterRadiusId));
  m_pAmount = dynamic_cast<CSliderSprite*>(GetControl(kFilterAmountId));
  if (!m_pPink || !m_pLight || !m_pRadius || !m_pAmount)
    return platform::Fail("dialog", "the skin template lacks a slider");
  SetSliderDirect(m_pPink, 0, 100, 0, 1, u"");
  SetSliderDirect(m_pLight, -3, 7, 0, 1, u"");
  SetSliderDirect(m_pRadius, 1, 16, 4, 1, u"");
  SetSliderDirect(m_pAmount, 0, 100, 50, 1, u"");
  BindControl(kSkinMethodId, &m_bNRMethod);
  BindControl(kSkinTextureId, &m_bTexture);
  CDialogControl* place = GetControl(kPickerPlaceId);
  if (!place) return platform::Fail("dialog", "the skin template lacks the picker's place");
  // Makes a square button from the placeholder's height; the picker crops it if the place is
  // narrower.
  const int32_t side = place->Height();
  if (!m_picker.Create(this, kPickerPlaceId, RECT{0, 0, side, side}, 2)) return 0;
  (void)UpdateData(0);
  RequestRun();
  return 1;
}

void CSkinCleanDlg::FillParams() {
  m_params.size = sizeof(SkinCleanParams);
  // This field and reserved below are zeroed because the record goes into the history as raw
  // bytes.
  m_params.pad = 0;
  m_params.radius = SliderWhole(m_pRadius);
  m_params.amount = SliderWhole(m_pAmount);
  m_params.lighten = SliderWhole(m_pLight);
  m_params.pink = SliderWhole(m_pPink);
  m_params.blockMethod = (int32_t)m_bNRMethod;
  m_params.texture = (int32_t)m_bTexture;
  m_params.reserved = 0;
  std::memcpy(m_params.skin, m_picker.m_colour, sizeof m_params.skin);
}

void CSkinCleanDlg::RunAlgorithm() {
  // A failed UpdateData also stops the run, so the record keeps its previous values.
  if (!UpdateData(1) || !m_pRadius || !m_pLive || m_before.IsEmpty()) return;
  FillParams();
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

void CSkinCleanDlg::OnOK() {
  CFilterDialog::OnOK();
  if (m_result.load() != 1) return;
  AddHistory(u"hisSkin", ALG_SKIN_CLEAN, &m_params, (uint16_t)sizeof m_params);
}

void CSkinCleanDlg::OnApply() {
  CFilterDialog::OnApply();
  // Resets pink, lightening and amount; the radius, the two check boxes and the picked colour stay
  // for the next pass. No run is requested here: OnNotify does that on SM_VALUE_CHANGED.
  m_pPink->SetPosition(0, 1);
  m_pLight->SetPosition(0, 1);
  m_pAmount->SetPosition(50, 1);
}

int CSkinCleanDlg::OnSetCursor(POINT pt) {
  // The picker is asked first, or the base class would choose the cursor during a pick.
  if (m_picker.SetCursor(pt)) return 1;
  return CFilterDialog::OnSetCursor(pt);
}

int CSkinCleanDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && msg.sender == &m_picker.m_panel) {
    if (msg.wParam == (uint64_t)kSkinPickerItem) m_picker.Toggle();
    return 1;
  }
  if (msg.id == SM_PICVIEW_NOTIFY && msg.wParam == 1 && (msg.sender == &m_beforeView || msg.sender == &m_afterView)) {
    // The point is packed as y * 65536 + x: 13107300 unpacks to x 100 and y 200. The average is
    // taken with radius 5.
    m_picker.PickAt((int32_t)(msg.lParam % 65536), (int32_t)(msg.lParam / 65536), 5);
    RequestRun();
    return 1;
  }
  if (msg.id == SM_VALUE_CHANGED || msg.wParam == (uint64_t)kSkinMethodId || msg.wParam == (uint64_t)kSkinTextureId)
    RequestRun();
  return CFilterDialog::OnNotify(msg);
}

int RunSkinCleanDialog() { return RunModalDialog<CSkinCleanDlg>(kSkinTemplate); }
