/*
 * Lets the user adjust a layer by clicking among small variants of it, laid out around the current
 * setting in either an exposure and contrast grid or a colour hexagon. A crop of the layer is
 * shrunk to a preview, thumbnails are computed from the preview on demand and cached, and each
 * Draw advances the animation and rebuilds the list of clickable rectangles. A click sets a target
 * that the current coordinates glide to over the following frames. OK applies the coordinates to
 * the full layer. The dialog lock guards the crop, preview, caches and coordinates; a second lock
 * guards the hit list and is taken after it.
 */
#include "dialogs/VisualDlg.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/geometry/ImageSize.h"
#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"
#include "dialogs/CurveBox.h"
#include "platform/Parallel.h"
#include "platform/Window.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {
constexpr int32_t kViewCell = 120;
constexpr int32_t kToolCell = 28;
// A press and release count as a click only when they lie less than this many pixels apart on both
// axes.
constexpr int32_t kClickSlop = 5;
// The reaches bound the coordinates on offer: -4 to 4 makes 81 exposure variants and -7 to 7 makes
// 3375 colours. The distance tests in DrawField turn nearly all of them away before a thumbnail is
// made.
constexpr int32_t kExposureReach = 4;
constexpr int32_t kColorReach = 7;
// The program's drag cursor (basic/cursor230.png) and its hot spot.
constexpr int32_t kDragCursor = 230;
constexpr int32_t kDragCursorHot = 12;


RECT CentredSquare(int32_t lw, int32_t lh, int32_t side) {
  // The side is cut to fit the layer: 500 asked of a 300 x 200 layer gives 200, placed at (50, 0).
  side = std::min({side, lw, lh});
  const int32_t x = (lw - side) / 2, y = (lh - side) / 2;
  return RECT{x, y, x + side, y + side};
}
}  // namespace

int BuildVisualPreview(const ImageBGRA16& layer, const RECT& crop, int32_t longSide, ImageBGRA16* out) {
  const int32_t cw = RectWidth(crop), ch = RectHeight(crop);
  // The averaging below reads rows through a raw pointer, so a crop reaching outside the layer has
  // to be refused here.
  if (layer.IsEmpty() || cw <= 0 || ch <= 0 || longSide <= 0 || crop.left < 0 || crop.top < 0 ||
      crop.right > layer.width || crop.bottom > layer.height)
    return 0;
  // The longer side of the crop becomes longSide and the other follows in proportion, never below
  // 1: a crop of 1200 x 800 with 300 gives 300 x 200. The 64-bit product cannot overflow.
  const int32_t tw = cw >= ch ? longSide : std::max<int32_t>(1, (int32_t)((int64_t)cw * longSide / ch));
  const int32_t th = cw >= ch ? std::max<int32_t>(1, (int32_t)((int64_t)ch * longSide / cw)) : longSide;
  // Averaging k x k blocks first keeps the filtered pass small on large layers; it leaves at
  // least twice the target size for the filter.
  const int32_t k = std::max<int32_t>(1, std::min(cw / (2 * tw), ch / (2 * th)));
  ImageBGRA16 reduced;
  // With a crop of 3000 x 2000 and a target of 300 x 200, k is min(5, 5) = 5 and the reduced
  // picture is 600 x 400. The division drops up to k - 1 columns and rows at the right and bottom
  // edges.
  if (!reduced.Create(cw / k, ch / k)) return 0;
  const int32_t rw = reduced.width, rh = reduced.height;
  platform::ParallelFor(0, rh, 4, [&](int64_t y0, int64_t y1) {
    // Each stretch of rows has its own sums, so the parallel parts share nothing they write.
    std::vector<uint64_t> sum((size_t)rw * 4);
    for (int64_t y = y0; y < y1; y++) {
      std::fill(sum.begin(), sum.end(), 0);
      for (int32_t dy = 0; dy < k; dy++) {
        const uint16_t* s = layer.Pixel(crop.left, crop.top + (int32_t)y * k + dy);
        for (int32_t x = 0; x < rw; x++)
          for (int32_t dx = 0; dx < k; dx++, s += 4)
            for (int c = 0; c < 4; c++) sum[(size_t)x * 4 + c] += s[c];
      }
      uint16_t* d = reduced.Pixel(0, (int32_t)y);
      const uint64_t n = (uint64_t)k * k;
      // Half the divisor is added to round to the nearest value: for k = 2 a sum of 10 gives (10 +
      // 2) / 4 = 3.
      for (size_t i = 0; i < sum.size(); i++) d[i] = (uint16_t)((sum[i] + n / 2) / n);
    }
  });
  CImageSize resizer;
  resizer.m_params.sharpness = 100;
  resizer.m_nProgressStart = -1;
  const int ok = resizer.ResampleFiltered(&reduced, out, tw, th);
  reduced.Free();
  return ok;
}

CVisualDlg::CVisualDlg() { m_thumbVisual.m_params.size = sizeof(VisualParams); }

CVisualDlg::~CVisualDlg() {
  std::lock_guard<std::recursive_mutex> g(Lock());
  EmptyCaches();
  m_preview.Free();
  m_pictures.Free();
}

void CVisualDlg::Destroy(int flag) {
  {
    // Drawing holds the same lock, so no thumbnail is freed while it is being painted. The lock is
    // released before the base class takes the dialog down.
    std::lock_guard<std::recursive_mutex> g(Lock());
    EmptyCaches();
  }
  CAlgorithmDialog::Destroy(flag);
}

void CVisualDlg::EmptyCaches() {
  // The mutex is recursive, so callers that already hold it can come here. Pointers handed out by
  // Thumbnail are dead afterwards.
  std::lock_guard<std::recursive_mutex> g(Lock());
  for (auto& cache : m_caches) {
    for (VisualThumb& t : cache) t.picture.Free();
    cache.clear();
  }
}

int32_t CVisualDlg::AmountValue() const {
  // The slider keeps its value multiplied by its scale; the lower bound of 1 guards the division.
  const int32_t scale = std::max<int32_t>(1, m_amount.m_scale.load());
  return m_amount.m_value.load() / scale;
}

void CVisualDlg::RequestRedraw() {
  // Asks Draw for a new field without redrawing the whole dialog.
  m_bRedraw = 1;
  InvalidateRect(m_rcField, 1);
}

std::vector<VisualHit> CVisualDlg::HitList() {
  // Hands out a copy, because the next frame clears and refills the list.
  std::lock_guard<std::recursive_mutex> g(m_hitLock);
  return m_hits;
}

// ---------------------------------------------------------------------------------------
// Start

int CVisualDlg::OnInitDialog() {
  if (!CAlgorithmDialog::OnInitDialog()) return 0;
  BindCurrentImage();
  CQWLayer* layer = m_pDoc ? m_pDoc->GetLayer(m_pDoc->currentLayer) : nullptr;
  if (!layer || layer->pixels.IsEmpty()) return 0;
  // Points straight into the document's layer. OnOK checks that it is still the current layer
  // before writing.
  m_pLayerPicture = &layer->pixels;

  SkinRenderer& skin = GetSkinRenderer();
  {
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Exactly two cells must come first, because the code relies on the positions: 0 and 1 are the
    // view pictures, 2 and 3 the zoom icons.
    if (!m_pictures.LoadStrip(skin.MakeSkinFilePath(u"visual.png"), kViewCell) || m_pictures.Count() != 2) return 0;
    if (!m_pictures.AppendStrip(skin.MakeSkinFilePath(u"picviewtool.png"), kToolCell) || m_pictures.Count() < 4)
      return 0;
  }

  FitToPageArea(0);
  const int32_t W = m_width, H = m_height, R = W - 160;
  if (!m_panel.Create(this, nullptr, kVisualPanelId, RECT{R, 40, W - 10, 340}, 2)) return 0;
  AddChild(&m_panel);
  const int exposure = m_nView.load() == 0;
  // After the first item that fails, the chain skips the rest and the dialog does not open.
  int ok = m_panel.AddItem(kVisualItemExposure, RECT{0, 0, 145, 35}, 2, LookupString(u"ExposureVisual"), nullptr,
                           nullptr, nullptr);
  ok = ok && m_panel.AddItem(kVisualItemColor, RECT{0, 35, 145, 70}, 2, LookupString(u"ColorVisual"), nullptr,
                             nullptr, nullptr);
  ok = ok && m_panel.AddItem(kVisualItemPicture, RECT{0, 70, 145, 200}, kPanelItemPlain, nullptr, nullptr,
                             m_pictures.Get(exposure ? 0 : 1), nullptr);
  ok = ok && m_panel.AddItem(kVisualItemZoomIn, RECT{0, 200, 30, 230}, 1, nullptr, nullptr, m_pictures.Get(2), nullptr);
  ok = ok && m_panel.AddItem(kVisualItemZoomOut, RECT{30, 200, 60, 230}, 1, nullptr, nullptr, m_pictures.Get(3), nullptr);
  ok = ok && m_panel.AddItem(kVisualItemReset, RECT{60, 200, 150, 230}, 1, LookupString(u"dlgReset"), nullptr, nullptr,
                             nullptr);
  if (!ok) return 0;
  m_panel.SetItemChecked(exposure ? kVisualItemExposure : kVisualItemColor, 1);
  // The hint wraps over several lines, so it is a text of its own under the panel's buttons.
  if (!m_tip.Create(this, kVisualTipId, RECT{R, 280, W - 10, 340}, LookupString(u"VisualTip"))) return 0;
  AddChild(&m_tip);
  if (!m_amountLabel.Create(this, kVisualAmountId, RECT{R, 340, W - 10, 365}, LookupString(u"dlgAmount"))) return 0;
  AddChild(&m_amountLabel);
  if (!m_amount.Create(this, nullptr, kVisualAmountId, RECT{R, 365, W - 10, 390}, 2)) return 0;
  AddChild(&m_amount);
  if (CDialogControl* c = GetControl(1)) c->SetBounds(R, 410, 145, 25);
  if (CDialogControl* c = GetControl(2)) c->SetBounds(R, 440, 145, 25);

  CopyStringCut(m_caption, 256, LookupString(u"VisualChanges"));
  if (!RenderCaption()) return 0;

  // Cuts the excess of the longer side from the left and right. A dialog of 900 x 700 gives narrow
  // = 100, an area from x = 105 to 795 and a cell of 690 / 3 = 230.
  const int32_t narrow = std::abs(W - H) / 2;
  m_rcArea = RECT{5 + narrow, 40, W - 5 - narrow, H - 5};
  if (RectWidth(m_rcArea) < 30 || RectHeight(m_rcArea) < 30) return 0;
  m_nCell = RectWidth(m_rcArea) / 3;
  // The hexagon reaches a little past the square area: the field is drawn, cleared and
  // clicked in all the room left of the panel, below the title band.
  m_rcField = RECT{5, 36, std::max<int32_t>(m_rcArea.right, R - 5), H - 5};
  // Starts on the largest centred square of the layer.
  m_rcCrop = CentredSquare(m_pLayerPicture->width, m_pLayerPicture->height,
                           std::min(m_pLayerPicture->width, m_pLayerPicture->height));
  // The amount's notification builds the first preview; its failure fails the dialog.
  m_amount.SetRange(0, 100, 0, 1, u"");
  m_amount.SetPosition(50, 0);
  if (!RebuildPreview()) return 0;
  m_panel.EnableItem(kVisualItemZoomOut, 0);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Preview, zoom and pan

int CVisualDlg::RebuildPreview() {
  std::lock_guard<std::recursive_mutex> g(Lock());
  // The thumbnails were computed from the old preview, so they go before it is replaced.
  EmptyCaches();
  // The preview's long side is 20 pixels less than a cell, which leaves a gap between neighbours.
  const int ok = m_pLayerPicture && BuildVisualPreview(*m_pLayerPicture, m_rcCrop, m_nCell - 20, &m_preview);
  // An empty preview makes Thumbnail return null, so after a failure the field stays black instead
  // of showing the old crop.
  if (!ok) m_preview.Free();
  RequestRedraw();
  return ok;
}

void CVisualDlg::SetCrop(const RECT& r) {
  std::lock_guard<std::recursive_mutex> g(Lock());
  m_rcCrop = r;
}

void CVisualDlg::ZoomIn() {
  if (!m_pLayerPicture) return;
  const int32_t lw = m_pLayerPicture->width, lh = m_pLayerPicture->height;
  const RECT c = m_rcCrop;
  RECT next;
  // From the whole of an oblong layer the first step goes to its centred square; later steps
  // shrink the square by a third. A 600 x 400 layer goes from whole to 400, 266 and then 177,
  // cells permitting.
  if (c.left == 0 && c.top == 0 && c.right == lw && c.bottom == lh && lw != lh) {
    next = CentredSquare(lw, lh, std::min(lw, lh));
  } else {
    const int32_t side = RectWidth(c) * 2 / 3;
    // A crop narrower than one cell is refused.
    if (side < m_nCell) return;
    // Half of the lost width and height goes to each side, so zooming in keeps the centre of the
    // crop.
    const int32_t x = c.left + (RectWidth(c) - side) / 2, y = c.top + (RectHeight(c) - side) / 2;
    next = RECT{x, y, x + side, y + side};
  }
  SetCrop(next);
  // The next step would come out at or below one cell, so the button is switched off already. With
  // a cell of 230 that happens from a width of 345 down.
  if (1.5 * m_nCell >= RectWidth(next)) m_panel.EnableItem(kVisualItemZoomIn, 0);
  (void)RebuildPreview();
  m_panel.EnableItem(kVisualItemZoomOut, 1);
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

void CVisualDlg::ZoomOut() {
  if (!m_pLayerPicture) return;
  const int32_t lw = m_pLayerPicture->width, lh = m_pLayerPicture->height;
  const RECT c = m_rcCrop;
  if (c.left == 0 && c.top == 0 && c.right == lw && c.bottom == lh) return;
  RECT next{0, 0, lw, lh};
  // A crop under nine tenths of the layer in both directions grows by half; otherwise the whole
  // layer is shown. On a 600 x 400 layer 266 becomes 399, and 399 is no longer below 360, so the
  // next step is whole. The new square is centred on the layer, so a panned position is not kept.
  if (RectWidth(c) < 0.9 * lw && RectHeight(c) < 0.9 * lh) {
    next = CentredSquare(lw, lh, (int32_t)(RectWidth(c) * 1.5));
  }
  // A square layer zoomed out by the half step is whole again: nothing more to zoom out.
  if (next.left == 0 && next.top == 0 && next.right == lw && next.bottom == lh)
    m_panel.EnableItem(kVisualItemZoomOut, 0);
  SetCrop(next);
  (void)RebuildPreview();
  m_panel.EnableItem(kVisualItemZoomIn, 1);
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

void CVisualDlg::Reset() {
  {
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Current and target change together, so the field jumps to zero without a glide.
    for (int i = 0; i < kVisualCoords; i++) m_current[i] = m_target[i] = 0;
    // Only a glide is stopped; a change of view in progress runs on to its end. The crop and the
    // amount stay as they are.
    if (m_nAnimation.load() == kVisualAnimMove) m_nAnimation = kVisualAnimNone;
    EmptyCaches();
  }
  // The hover is an index into a hit list that the coming redraw replaces.
  m_nHover = -1;
  RequestRedraw();
}

// ---------------------------------------------------------------------------------------
// Drawing

const ImageBGRA8* CVisualDlg::Thumbnail(int32_t a, int32_t b, int32_t c) {
  const int32_t view = m_nView.load() ? 1 : 0;
  // The key holds only the coordinates this view varies. The others are taken from m_current when
  // the thumbnail is made, and a glide within the view leaves them unchanged. Switching views is
  // what makes them stale, so StepAnimation empties the caches there.
  for (VisualThumb& t : m_caches[view])
    if (t.key[0] == a && t.key[1] == b && t.key[2] == c) return &t.picture;
  if (m_preview.IsEmpty()) return nullptr;
  VisualParams& p = m_thumbVisual.m_params;
  p = VisualParams{};
  if (view == 0) {
    p.contrast = a, p.exposure = b;
    p.red = (int32_t)m_current[2], p.green = (int32_t)m_current[3], p.blue = (int32_t)m_current[4];
  } else {
    p.contrast = (int32_t)m_current[0], p.exposure = (int32_t)m_current[1];
    p.red = a, p.green = b, p.blue = c;
  }
  ImageBGRA16 mapped;
  VisualThumb t;
  t.key[0] = a, t.key[1] = b, t.key[2] = c;
  const int ok = m_thumbVisual.ApplyVariant(&m_preview, &mapped, AmountValue()) && mapped.ToBGRA8(&t.picture);
  mapped.Free();
  // A failed thumbnail is not cached, so a later frame tries it again.
  if (!ok) {
    t.picture.Free();
    return nullptr;
  }
  m_caches[view].push_back(std::move(t));
  // The address holds only until the next thumbnail is added, since the vector may move its items.
  // DrawField paints each picture before asking for another.
  return &m_caches[view].back().picture;
}

// Draw calls this once per frame, so speeds are counted in frames, not in time.
void CVisualDlg::StepAnimation() {
  switch (m_nAnimation.load()) {
    case kVisualAnimMove: {
      bool close = true;
      for (int i = 0; i < kVisualCoords; i++) close = close && std::abs(m_current[i] - m_target[i]) < 0.11;
      for (int i = 0; i < kVisualCoords; i++) {
        const double d = m_target[i] - m_current[i];
        // Each coordinate moves 0.15 per frame and snaps when no more than that is left. From 0 to
        // 1 it takes six steps to 0.90, and the seventh frame lands on 1 and ends the glide. It
        // has to land exactly, because drawing and OK cut the coordinates to whole numbers.
        m_current[i] = std::abs(d) <= 0.15 ? m_target[i] : m_current[i] + (d > 0 ? 0.15 : -0.15);
      }
      if (close) {
        std::copy(m_target, m_target + kVisualCoords, m_current);
        m_nAnimation = kVisualAnimNone;
      }
      break;
    }
    case kVisualAnimToExposure:
      // First the colour neighbours are drawn in to the centre, the fade falling from 1 by 0.2 a
      // frame. The limit is 0.05 rather than 0 so that rounding left over from the subtractions
      // cannot add a frame.
      if (m_fade > 0.05) {
        m_fade = std::max(0.0, m_fade - 0.2);
        break;
      }
      // This branch runs for several frames, but the exchange reports the old view, so the caches
      // are emptied only at the actual switch.
      if (m_nView.exchange(0) != 0) EmptyCaches();
      // Posted instead of called, so the panel is updated from OnNotify and not in the middle of
      // drawing.
      PostSpriteMessage(this, SM_VISUAL_VIEW_SWITCHED, 0, 0, this);
      // The exposure neighbours then close in from 3 through 2, 1.5, 1.25 and 1.125; the next
      // value, 1.0625, is under 1.1 and becomes 1.
      if (m_spread > 1) m_spread = (m_spread + 1) / 2;
      if (m_spread < 1.1) {
        m_spread = 1;
        m_nAnimation = kVisualAnimNone;
      }
      break;
    case kVisualAnimToColor:
      // The opposite way: the exposure neighbours spread out through 1.3, 1.69, 2.20 and 2.86 to
      // 3.71, then the view changes and the colour neighbours unfold in five steps of 0.2.
      if (m_spread < 3) {
        m_spread *= 1.3;
        break;
      }
      if (m_nView.exchange(1) != 1) EmptyCaches();
      PostSpriteMessage(this, SM_VISUAL_VIEW_SWITCHED, 1, 0, this);
      if (m_fade < 1) m_fade += 0.2;
      if (m_fade >= 1) {
        m_fade = 1;
        m_nAnimation = kVisualAnimNone;
      }
      break;
    default:
      break;
  }
}

void CVisualDlg::DrawField() {
  // Held until the new list is complete, so the mouse never sees half of it.
  std::lock_guard<std::recursive_mutex> hits(m_hitLock);
  m_hits.clear();
  RECT clip = m_rcField;
  const double midX = (m_rcArea.left + m_rcArea.right) / 2.0, midY = (m_rcArea.top + m_rcArea.bottom) / 2.0;
  auto place = [&](const ImageBGRA8* pic, double cx, double cy, int32_t opacity, double distance,
                   const int32_t coords[kVisualCoords]) {
    if (!pic || opacity <= 0) return;
    const int32_t x = (int32_t)std::lround(cx - pic->width / 2.0), y = (int32_t)std::lround(cy - pic->height / 2.0);
    // BlendImage gets its opacity on a scale to 256, so a full 255 becomes 256.
    BlendImage(m_canvas, *pic, x, y, 1, &clip, std::min<int32_t>(256, opacity * 256 / 255));
    // Only fully opaque pictures away from the centre can be clicked: the middle one is the
    // present setting, and the fading ones are on their way in or out.
    if (opacity >= 255 && distance > 0.2) {
      VisualHit h;
      std::copy(coords, coords + kVisualCoords, h.coords);
      h.rect = RECT{x, y, x + pic->width, y + pic->height};
      m_hits.push_back(h);
    }
  };
  int32_t base[kVisualCoords];
  for (int i = 0; i < kVisualCoords; i++) base[i] = (int32_t)m_current[i];

  if (m_nView.load() == 0) {
    const double ci = m_current[0], cj = m_current[1], s = m_spread;
    for (int32_t i = -kExposureReach; i <= kExposureReach; i++)
      for (int32_t j = -kExposureReach; j <= kExposureReach; j++) {
        const double d = std::sqrt((i - ci) * (i - ci) + (j - cj) * (j - cj));
        // The limit lies just under the diagonal distance of 1.414, so at rest the centre and its
        // four direct neighbours are shown. Pictures between 1 and 1.41 appear only during a
        // glide, dimmed with distance: at 1.25 the opacity is 220 - 100 = 120.
        if (d >= 1.41) continue;
        int32_t opacity = d < 1.00001 ? 255 : 220 - (int32_t)std::trunc(400 * (d - 1));
        const bool centre = i == ci && j == cj;
        // While the grid is spread the neighbours fade with the square of the spread: at 2 the
        // opacity falls from 255 to 63. The centre stays opaque.
        if (s > 1 && !centre) opacity /= std::max<int32_t>(1, (int32_t)std::trunc(s * s));
        int32_t coords[kVisualCoords] = {i, j, base[2], base[3], base[4]};
        // The first coordinate grows to the right and the second upward, hence the minus for y.
        place(Thumbnail(i, j, 0), midX + m_nCell * s * (i - ci), midY - m_nCell * s * (j - cj), opacity, d, coords);
      }
  } else {
    const double c = std::trunc(m_nCell * 1.15), t = m_fade;
    const double cr = m_current[2], cg = m_current[3], cb = m_current[4];
    for (int32_t r = -kColorReach; r <= kColorReach; r++)
      for (int32_t g = -kColorReach; g <= kColorReach; g++)
        for (int32_t b = -kColorReach; b <= kColorReach; b++) {
          // Distance here is the sum of the three channel steps. At rest that leaves the centre
          // and six neighbours, one channel up or down each; in a glide the others fade, 1.5
          // giving an opacity of 127.
          const double w = std::abs(r - cr) + std::abs(g - cg) + std::abs(b - cb);
          if (w >= 2) continue;
          int32_t opacity = w < 1.01 ? 255 : (int32_t)std::trunc((2 - w) * 255);
          const bool centre = r == cr && g == cg && b == cb;
          if (t < 1 && !centre) opacity = (int32_t)(opacity * t);
          // The three channels point 120 degrees apart: more red goes up and right, more green
          // down and right, more blue left, and less of each the opposite way. The factor
          // 0.8660254 is the sine of 60 degrees. With t at 0 all pictures lie on the centre.
          const double x = midX + ((r - cr) * 0.5 + (g - cg) * 0.5 - (b - cb)) * c * t;
          const double y = midY - ((r - cr) * 0.8660254 - (g - cg) * 0.8660254) * c * t;
          int32_t coords[kVisualCoords] = {base[0], base[1], r, g, b};
          place(Thumbnail(r, g, b), x, y, opacity, w, coords);
        }
  }
}

int CVisualDlg::Draw(uint32_t tick) {
  std::lock_guard<std::recursive_mutex> g(Lock());
  // Read before the base class draws, since that may clear the flag. A full redraw wipes the
  // field, so it must be painted again even when nothing in it changed.
  const int full = m_fullRedraw.load();
  int changed = CAlgorithmDialog::Draw(tick);
  if ((!full && !m_bRedraw.load()) || m_canvas.IsEmpty()) return changed;
  // Cleared before the work, so a request that arrives meanwhile is kept for the next frame.
  m_bRedraw = 0;
  StepAnimation();
  // The view area turns black; the frame's translucent edge keeps its alpha.
  const RECT a{std::max<int32_t>(0, m_rcField.left), std::max<int32_t>(0, m_rcField.top),
               std::min<int32_t>(m_canvas.width, m_rcField.right), std::min<int32_t>(m_canvas.height, m_rcField.bottom)};
  for (int32_t y = a.top; y < a.bottom; y++) {
    uint8_t* p = m_canvas.Pixel(a.left, y);
    for (int32_t x = a.left; x < a.right; x++, p += 4) {
      if (p[3] == 0) p[3] = 255;
      // Takes away the colour in proportion to alpha: at 255 the pixel turns black, at 100 a value
      // of 200 becomes 200 - 78 = 122.
      for (int k = 0; k < 3; k++) p[k] = (uint8_t)(p[k] - p[k] * p[3] / 255);
    }
  }
  DrawField();
  InvalidateRect(m_rcField, 1);
  // An animation goes on drawing frame after frame.
  if (m_nAnimation.load() != kVisualAnimNone) m_bRedraw = 1;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Mouse

void CVisualDlg::OnMouseMove(POINT pt, uint32_t flags) {
  if (m_bDragging && m_pLayerPicture) {
    const RECT c = m_rcCropAtPress;
    const int32_t cw = RectWidth(c), ch = RectHeight(c), cell = std::max<int32_t>(1, m_nCell);
    // The picture follows the mouse, so the crop moves the other way, scaled from cell to layer
    // pixels. With a crop 460 wide and a cell of 230, pulling 10 pixels to the right moves the
    // crop 20 to the left. The width serves for both axes because a crop that can be dragged is
    // square.
    const int32_t dx = (int32_t)((int64_t)(m_ptPress.x - pt.x) * cw / cell);
    const int32_t dy = (int32_t)((int64_t)(m_ptPress.y - pt.y) * cw / cell);
    // Keeps the crop inside the layer without changing its size.
    const int32_t x = std::clamp<int32_t>(c.left + dx, 0, m_pLayerPicture->width - cw);
    const int32_t y = std::clamp<int32_t>(c.top + dy, 0, m_pLayerPicture->height - ch);
    const RECT next{x, y, x + cw, y + ch};
    // Rebuilding is the costly part, so it is skipped when the crop has not moved, as at the
    // layer's edge.
    if (next.left != m_rcCrop.left || next.top != m_rcCrop.top) {
      SetCrop(next);
      (void)RebuildPreview();
    }
    return;
  }
  if (!PtInRect(m_rcField, pt)) return CAlgorithmDialog::OnMouseMove(pt, flags);
  int32_t hover = -1;
  {
    std::lock_guard<std::recursive_mutex> g(m_hitLock);
    // The search runs to the end so that the last match wins, which is the picture painted on top.
    for (size_t i = 0; i < m_hits.size(); i++)
      if (PtInRect(m_hits[i].rect, pt)) hover = (int32_t)i;
  }
  if (hover >= 0) {
    m_nCursor = 1;
  } else if (m_pLayerPicture &&
             (RectWidth(m_rcCrop) < m_pLayerPicture->width || RectHeight(m_rcCrop) < m_pLayerPicture->height)) {
    // Dragging is offered only while part of the layer lies outside the crop.
    m_nCursor = 2;
    hover = kVisualHoverDrag;
  } else {
    m_nCursor = 0;
  }
  m_nHover = hover;
  OnSetCursor(pt);
}

int CVisualDlg::OnSetCursor(POINT pt) {
  // During a drag the cursor is kept even outside the field.
  if (!PtInRect(m_rcField, pt) && !m_bDragging) return CAlgorithmDialog::OnSetCursor(pt);
  CWindowHost* window = WindowHostOf(this);
  if (!window) return 1;
  if (m_nCursor == 2 || m_bDragging)
    SetProgramCursorPicture(this, kDragCursor, kDragCursorHot, kDragCursorHot, (int32_t)platform::StandardCursor::SizeAll);
  else
    window->SetCursor(m_nCursor == 1 ? platform::StandardCursor::Hand : platform::StandardCursor::Arrow);
  return 1;
}

void CVisualDlg::OnLButtonDown(POINT pt, uint32_t flags) {
  if (!PtInRect(m_rcField, pt)) return CAlgorithmDialog::OnLButtonDown(pt, flags);
  if (m_nHover == kVisualHoverDrag && !m_bDragging) {
    m_bDragging = 1;
    m_ptPress = pt;
    // Moves are measured from the crop at the press, not from the previous move, so rounding does
    // not add up.
    m_rcCropAtPress = m_rcCrop;
    if (CWindowHost* window = WindowHostOf(this)) window->SetCapture(this);
  } else if (m_nHover >= 0) {
    // A press on a thumbnail only notes the point; the choice is made on release.
    m_ptPress = pt;
  }
}

void CVisualDlg::OnLButtonUp(POINT pt, uint32_t flags) {
  if (m_bDragging) {
    m_bDragging = 0;
    if (CWindowHost* window = WindowHostOf(this)) window->ReleaseCapture(this);
    return;
  }
  if (!PtInRect(m_rcField, pt)) return CAlgorithmDialog::OnLButtonUp(pt, flags);
  if (std::abs(pt.x - m_ptPress.x) >= kClickSlop || std::abs(pt.y - m_ptPress.y) >= kClickSlop) return;
  // A click during an animation is ignored, so a glide always starts from whole coordinates.
  if (m_nAnimation.load() != kVisualAnimNone || m_nHover < 0) return;
  // The dialog lock comes before the hit lock, the same order as in Draw; the reverse could
  // deadlock with it.
  std::lock_guard<std::recursive_mutex> g(Lock());
  std::lock_guard<std::recursive_mutex> hits(m_hitLock);
  // The list may have been rebuilt since the mouse last moved, so the index is checked again.
  if ((size_t)m_nHover >= m_hits.size()) return;
  for (int i = 0; i < kVisualCoords; i++) m_target[i] = m_hits[(size_t)m_nHover].coords[i];
  m_nAnimation = kVisualAnimMove;
  RequestRedraw();
}

void CVisualDlg::OnCaptureLost() {
  m_bDragging = 0;
  CAlgorithmDialog::OnCaptureLost();
}

void CVisualDlg::OnMouseWheel(POINT pt, int16_t delta) {
  if (!PtInRect(m_rcField, pt)) return CAlgorithmDialog::OnMouseWheel(pt, delta);
  // Only the direction of the wheel counts; each message is one zoom step.
  if (delta > 0) ZoomIn();
  else if (delta < 0) ZoomOut();
}

// ---------------------------------------------------------------------------------------
// Messages and OK

void CVisualDlg::ShowViewInPanel() {
  const int exposure = m_nView.load() == 0;
  m_panel.SetItemChecked(kVisualItemExposure, exposure);
  m_panel.SetItemChecked(kVisualItemColor, !exposure);
  m_panel.SetItemImage(kVisualItemPicture, m_pictures.Get(exposure ? 0 : 1));
}

int CVisualDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && msg.sender == &m_panel) {
    switch ((int32_t)msg.wParam) {
      case kVisualItemExposure:
        // A view can be left only when no animation is running, so two switches never overlap.
        if (m_nView.load() == 1 && m_nAnimation.load() == kVisualAnimNone) {
          std::lock_guard<std::recursive_mutex> g(Lock());
          // Both values are set before the animation starts: the fade runs down from 1 first, and
          // the spread waits at 3 for the second half.
          m_spread = 3.0, m_fade = 1.0;
          m_nAnimation = kVisualAnimToExposure;
          RequestRedraw();
        }
        break;
      case kVisualItemColor:
        if (m_nView.load() == 0 && m_nAnimation.load() == kVisualAnimNone) {
          std::lock_guard<std::recursive_mutex> g(Lock());
          m_spread = 1.0, m_fade = 0;
          m_nAnimation = kVisualAnimToColor;
          RequestRedraw();
        }
        break;
      case kVisualItemZoomIn: ZoomIn(); break;
      case kVisualItemZoomOut: ZoomOut(); break;
      case kVisualItemReset: Reset(); break;
      default: break;
    }
  } else if (msg.id == SM_VALUE_CHANGED && msg.sender == &m_amount) {
    (void)RebuildPreview();
    // The amount is baked into each thumbnail, so the rebuild was needed to empty the caches
    // although the crop is the same.
    const bool whole = m_pLayerPicture && m_rcCrop.left == 0 && m_rcCrop.top == 0 &&
                       m_rcCrop.right == m_pLayerPicture->width && m_rcCrop.bottom == m_pLayerPicture->height;
    m_panel.EnableItem(kVisualItemZoomOut, !whole);
  } else if (msg.id == SM_VISUAL_VIEW_SWITCHED) {
    ShowViewInPanel();
    return 1;
  }
  return CAlgorithmDialog::OnNotify(msg);
}

void CVisualDlg::OnOK() {
  if (m_pLayerPicture && m_pDoc) {
    CVisual visual;
    visual.m_params = VisualParams{};
    {
      // The lock covers only the copying, so the window can still draw during the long computation
      // on the full layer.
      std::lock_guard<std::recursive_mutex> g(Lock());
      visual.m_params.contrast = (int32_t)m_current[0];
      visual.m_params.exposure = (int32_t)m_current[1];
      visual.m_params.red = (int32_t)m_current[2];
      visual.m_params.green = (int32_t)m_current[3];
      visual.m_params.blue = (int32_t)m_current[4];
    }
    auto* window = dynamic_cast<CRenderWindow*>(WindowHostOf(this));
    if (window) window->ShowBusy(nullptr);
    ImageBGRA16 result;
    // The result goes into a picture of its own, so a failure here leaves the layer untouched.
    int ok = visual.ApplyVariant(m_pLayerPicture, &result, AmountValue());
    if (ok) {
      std::lock_guard<std::recursive_mutex> docLock(m_pDoc->lock);
      CQWLayer* layer = m_pDoc->GetLayer(m_pDoc->currentLayer);
      // The layer is looked up again under the document's lock and written only if it is the one
      // the dialog opened on.
      ok = layer && &layer->pixels == m_pLayerPicture;
      if (ok) {
        std::lock_guard<std::recursive_mutex> layerLock(layer->lock);
        ok = m_pLayerPicture->CopyFrom(&result);
      }
      if (ok) m_pDoc->changed = 1;
    }
    result.Free();
    if (window) window->HideBusy();
    // The history step is pushed only once the new pixels are in the layer.
    if (ok && m_pHistory)
      (void)m_pHistory->Push(kHistoryDocument, -1, LookupString(u"VisualChanges"), 0, 0, nullptr, 0);
  }
  // Lets the algorithm thread come to rest before the dialog reports its result.
  g_algorithmThread.WaitWhileBusy();
  g_algorithmClient.Clear();
  if (UpdateData(1)) {
    StopTakingJobEnds();
    m_result = 1;
  }
}

int RunVisualDialog(int32_t view) {
  CVisualDlg dlg;
  // Set before Create, because OnInitDialog reads the view to check the right button and pick the
  // panel picture. Any value other than 0 opens the colour view.
  dlg.m_nView = view ? 1 : 0;
  RECT r{};
  if (!dlg.Create(kVisualTemplate, &r)) return 0;
  return dlg.DoModal();
}
