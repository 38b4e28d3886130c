/*
 * Keeps a brush in step with three sliders and shows the result in a black square. OnInitDialog
 * loads the sliders from the brush and lays out the square; after that each slider change goes
 * through OnNotify to TakeSliderValues, which rebuilds the tip and preview and requests the redraw
 * that Draw completes.
 */
#include "editor/BrushDlg.h"

#include <algorithm>

#include "platform/Sync.h"

#include "ui/controls/Slider.h"
#include "ui/skin/Draw.h"

namespace {
int32_t SliderValue(const CSliderSprite* s) {
  // Slider positions are stored multiplied by the scale, so 50 at scale 10 reads as 5; the floor
  // of 1 prevents division by zero.
  const int32_t scale = std::max(1, s->m_scale.load());
  return s->m_value.load() / scale;
}
}  // namespace

int CBrushDlg::OnInitDialog() {
  if (!CDialogSprite::OnInitDialog()) return 0;
  m_size = dynamic_cast<CSliderSprite*>(GetControl(kBrushSizeId));
  m_soft = dynamic_cast<CSliderSprite*>(GetControl(kBrushSoftId));
  m_opacity = dynamic_cast<CSliderSprite*>(GetControl(kBrushOpacityId));
  CDialogControl* separator = GetControl(kBrushSeparatorId);
  if (!m_size || !m_soft || !m_opacity || !separator) return 0;
  // A limit below 1 would give clamp a reversed range.
  const int32_t limit = std::max<int32_t>(1, m_limit);
  m_size->SetRange(1, limit, std::clamp(m_brush.size, 1, limit), 1, nullptr);
  m_size->UpdateValueText();
  // Softness is fitted to the range the slider already has, while size and opacity get theirs set
  // here.
  m_soft->m_value = std::clamp(m_brush.softness, m_soft->m_minimum.load(), m_soft->m_maximum.load());
  m_soft->UpdateValueText();
  m_opacity->SetRange(1, 100, std::clamp(m_brush.opacity, 1, 100), 1, nullptr);
  m_opacity->UpdateValueText();
  if (m_bLock) {
    m_soft->m_acceptsInput = 0;
    m_opacity->m_acceptsInput = 0;
  }
  if (m_position.x != -1 || m_position.y != -1) {
    const RECT b = Bounds();
    SetBounds(m_position.x, m_position.y, b.right - b.left, b.bottom - b.top);
  }
  // The largest square that fits above the separator, centred: with width 300 and separator top
  // 250 the room is 280 by 200, so side is 200, x is 50 and y is 40.
  const int32_t top = 40, bottom = separator->Bounds().top - 10;
  const int32_t left = 10, right = m_width - 10;
  const int32_t side = std::max(1, std::min(right - left, bottom - top));
  const int32_t x = left + (right - left - side) / 2, y = top + (bottom - top - side) / 2;
  {
    platform::CriticalLock g(m_lock);
    m_previewSquare = RECT{x, y, x + side, y + side};
  }
  // Has to follow the layout above, because the preview is built to the side of m_previewSquare.
  TakeSliderValues();
  LayoutOkCancel();
  return 1;
}

void CBrushDlg::TakeSliderValues() {
  if (!m_size || !m_soft || !m_opacity) return;
  const int32_t side = m_previewSquare.right - m_previewSquare.left;
  {
    platform::CriticalLock g(m_lock);
    m_brush.size = SliderValue(m_size);
    m_brush.softness = SliderValue(m_soft);
    m_brush.opacity = SliderValue(m_opacity);
    m_brush.BuildTip();
    m_brush.BuildPreview(side);
  }
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

int CBrushDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_VALUE_CHANGED && (msg.sender == m_size || msg.sender == m_soft || msg.sender == m_opacity))
    TakeSliderValues();
  return CDialogSprite::OnNotify(msg);
}

int CBrushDlg::Draw(uint32_t tick) {
  // Read before the base class draws, so the test below uses the state from before that call.
  const int full = m_fullRedraw.load();
  const int drawn = CDialogSprite::Draw(tick);
  if (!full || m_canvas.IsEmpty()) return drawn;
  const RECT sq = m_previewSquare;
  if (sq.right <= sq.left) return drawn;
  for (int32_t y = std::max(0, sq.top); y < std::min(m_canvas.height, sq.bottom); ++y)
    for (int32_t x = std::max(0, sq.left); x < std::min(m_canvas.width, sq.right); ++x) {
      uint8_t* p = m_canvas.Pixel(x, y);
      p[0] = p[1] = p[2] = 0;
      p[3] = 255;
    }
  if (!m_brush.preview.IsEmpty()) BlendImage(m_canvas, m_brush.preview, sq.left, sq.top, 1, nullptr, 256);
  InvalidateRect(RECT{}, 1);
  return 1;
}
