/*
 * Ages a picture with grain, scratches, fade and dark corners, with a live result while the
 * controls move. Slider values reach bound integer fields, the film or paper choice and the
 * clicked centre are stored directly, and FillParams gathers them all into one parameter block for
 * the job that turns the before picture into the live one. The dialog paints a small copy of the
 * before picture itself and uses that copy's rectangle for hit tests. The copy and its rectangle
 * change together under m_lock.
 */
#include "dialogs/AddNoiseDialog.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "algorithms/framework/ReplayableSteps.h"
#include "app/AppResources.h"
#include "platform/Failure.h"
#include "ui/skin/SkinRenderer.h"
#include "platform/Window.h"
#include "ui/controls/CheckBox.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"

RECT FitPictureInto(RECT area, int32_t width, int32_t height) {
  const int32_t aw = area.right - area.left, ah = area.bottom - area.top;
  if (width <= 0 || height <= 0 || aw <= 0 || ah <= 0) return RECT{};
  int32_t w = aw, h = ah;
  // Comparing cross products avoids fractions: the side that would overflow the area is the one
  // scaled. A 400 x 300 picture in a 100 x 100 area gives 40000 > 30000, so the width stays 100
  // and the height becomes 75, placed 12 pixels down.
  if ((int64_t)width * ah > (int64_t)height * aw) h = std::max<int32_t>(1, (int32_t)((int64_t)aw * height / width));
  else w = std::max<int32_t>(1, (int32_t)((int64_t)ah * width / height));
  const int32_t x = area.left + (aw - w) / 2, y = area.top + (ah - h) / 2;
  return RECT{x, y, x + w, y + h};
}

CAddNoiseDialog::CAddNoiseDialog() {
  m_params.size = sizeof(AddSomethingParams);
  m_algorithm.m_params.size = sizeof(AddSomethingParams);
}

CAddNoiseDialog::~CAddNoiseDialog() {
  m_centrePicture.Free();
  m_marker.Free();
}

int CAddNoiseDialog::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  SkinRenderer& skin = GetSkinRenderer();
  const std::u16string path = skin.MakeFilePath(skin.BasicFolder(), u"indicator.png");
  if (path.empty() || !m_marker.LoadStrip(path.c_str(), kIndicatorCellWidth) || m_marker.Count() < 1)
    return platform::Fail("dialog", "the marker picture cannot be loaded");
  CDialogControl* area = GetControl(kAddNoiseCentreAreaId);
  if (!area) return platform::Fail("dialog", "the add-noise template lacks the centre area");
  m_areaRect = area->Bounds();
  // The control only supplies the rectangle. It is hidden because Draw paints that area itself,
  // and its bounds must be stored before MakeCentrePicture fits the copy into them.
  area->ShowSprite(0);
  BindControl(kAddNoiseGrainId, &m_nGrain);
  BindControl(kAddNoiseScratchId, &m_nScratch);
  BindControl(kAddNoiseCornerId, &m_nCorner);
  BindControl(kAddNoiseFadeId, &m_nFade);
  UpdateRadios();
  MakeCentrePicture();
  // No run: the picture stays as it is until a control is touched.
  return 1;
}

void CAddNoiseDialog::UpdateRadios() {
  for (const int32_t id : {kAddNoiseFilmId, kAddNoisePaperId}) {
    auto* radio = dynamic_cast<CSCheckBox*>(GetControl(id));
    if (!radio) continue;
    // Both sides are booleans, so exactly one radio is checked: film when m_nBase is 1, paper
    // otherwise.
    radio->m_checkState = (id == kAddNoiseFilmId) == (m_nBase == 1);
    radio->m_fullRedraw = 1;
    radio->InvalidateRect(RECT{}, 1);
  }
}

// Resampling happens before the lock is taken, so Draw waits only for the exchange. With no before
// picture or a failed resample the rectangle becomes empty, which also turns off clicks and the
// cross cursor.
void CAddNoiseDialog::MakeCentrePicture() {
  ImageBGRA8 small;
  const RECT fit = m_before.IsEmpty() ? RECT{} : FitPictureInto(m_areaRect, m_before.width, m_before.height);
  if (fit.right > fit.left && !m_before.ResampleToBGRA8(&small, fit.right - fit.left, fit.bottom - fit.top, 2))
    small.Free();
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_centrePicture.Free();
    m_centrePicture = small;
    m_pictureRect = small.IsEmpty() ? RECT{} : fit;
  }
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

// Returns a copy, so a caller tests and divides by one consistent rectangle even if the picture is
// replaced meanwhile.
RECT CAddNoiseDialog::PictureRect() const {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_pictureRect;
}

int CAddNoiseDialog::Draw(uint32_t tick) {
  // Read before the base class draws, so that nothing it does to the flag can affect the decision
  // below.
  const int full = m_fullRedraw.load();
  int changed = CFilterDialog::Draw(tick);
  if (!full || m_canvas.IsEmpty()) return changed;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // The area darkens to black where the dialog's ground shows.
  const int32_t x0 = std::max<int32_t>(m_areaRect.left, 0), x1 = std::min<int32_t>(m_areaRect.right, m_canvas.width);
  const int32_t y0 = std::max<int32_t>(m_areaRect.top, 0), y1 = std::min<int32_t>(m_areaRect.bottom, m_canvas.height);
  for (int32_t y = y0; y < y1; y++)
    for (int32_t x = x0; x < x1; x++) {
      uint8_t* p = m_canvas.Pixel(x, y);
      if (p[3] == 0) p[3] = 255;
      // Subtracts the share given by alpha: at alpha 255 a channel drops to 0, at alpha 128 a
      // value of 200 becomes 100. Alpha 0 was raised to 255 just above, so those pixels turn black
      // too.
      for (int k = 0; k < 3; k++) p[k] = (uint8_t)(p[k] - p[k] * p[3] / 255);
    }
  if (!m_centrePicture.IsEmpty()) {
    BlendImage(m_canvas, m_centrePicture, m_pictureRect.left, m_pictureRect.top, 1, nullptr, 256);
    const int32_t w = m_pictureRect.right - m_pictureRect.left, h = m_pictureRect.bottom - m_pictureRect.top;
    // The percentages are scaled to the copy, and the cell starts 5 pixels left of and above the
    // point: at width 200 and 50 percent it starts 95 pixels in.
    if (const ImageBGRA8* marker = m_marker.Get(0))
      BlendImage(m_canvas, *marker, m_pictureRect.left + w * m_nCentreX.load() / 100 - 5,
                 m_pictureRect.top + h * m_nCentreY.load() / 100 - 5, 1, nullptr, 256);
  }
  return 1;
}

void CAddNoiseDialog::OnMouseMove(POINT pt, uint32_t flags) {
  CFilterDialog::OnMouseMove(pt, flags);
  if (!Dragging() && PtInRect(PictureRect(), pt))
    if (CWindowHost* window = WindowHostOf(this)) window->SetCursor(platform::StandardCursor::Cross);
}

int CAddNoiseDialog::OnSetCursor(POINT pt) {
  if (PtInRect(PictureRect(), pt)) {
    if (CWindowHost* window = WindowHostOf(this)) window->SetCursor(platform::StandardCursor::Cross);
    return 1;
  }
  return CFilterDialog::OnSetCursor(pt);
}

void CAddNoiseDialog::OnLButtonDown(POINT pt, uint32_t flags) {
  const RECT r = PictureRect();
  // An empty rectangle contains no point, so the divisions below never see a zero width or height.
  // The right and bottom edges lie outside, which keeps the results within 0 to 99: 150 pixels
  // into a width of 200 gives 75.
  if (!(flags & MOUSE_FLAG_CAPTURED) && PtInRect(r, pt)) {
    m_nCentreX = (pt.x - r.left) * 100 / (r.right - r.left);
    m_nCentreY = (pt.y - r.top) * 100 / (r.bottom - r.top);
    m_fullRedraw = 1;
    InvalidateRect(RECT{}, 1);
    RequestRun();
    return;
  }
  CFilterDialog::OnLButtonDown(pt, flags);
}

void CAddNoiseDialog::FillParams() {
  m_params.size = sizeof(AddSomethingParams);
  m_params.pad = 0;
  m_params.noise = m_nGrain;
  m_params.sepia = m_nFade;
  m_params.oldFilm = m_nBase;
  m_params.marks = m_nScratch;
  m_params.vignette = m_nCorner;
  m_params.centreX = m_nCentreX.load();
  m_params.centreY = m_nCentreY.load();
}

void CAddNoiseDialog::RunAlgorithm() {
  // UpdateData must come before FillParams, which reads the fields bound to the sliders.
  if (!UpdateData(1) || !m_pLive || m_before.IsEmpty()) return;
  FillParams();
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

void CAddNoiseDialog::OnOK() {
  CFilterDialog::OnOK();
  // The step is recorded only when the base class has left a result of 1, with the parameters last
  // gathered by FillParams.
  if (m_result.load() != 1) return;
  AddHistory(u"hisAddNoise", ALG_ADD_NOISE, &m_params, (uint16_t)sizeof m_params);
}

int CAddNoiseDialog::OnNotify(const SpriteMessage& msg) {
  // A slider change requests a run and still goes on to the base class, whereas a film or paper
  // click is fully handled here.
  if (msg.id == SM_VALUE_CHANGED) RequestRun();
  if (msg.id == SM_CHECK_CHANGED && (msg.wParam == (uint64_t)kAddNoiseFilmId || msg.wParam == (uint64_t)kAddNoisePaperId)) {
    m_nBase = msg.wParam == (uint64_t)kAddNoiseFilmId ? 1 : 0;
    UpdateRadios();
    RequestRun();
    return 1;
  }
  return CFilterDialog::OnNotify(msg);
}

int RunAddNoiseDialog() { return RunModalDialog<CAddNoiseDialog>(kAddNoiseTemplate); }
