/*
 * Runs the dialog that collects a layer name and a fill colour. The chosen colour is painted into
 * a preview image when the dialog opens and after each visit to the picker, and Draw lays that
 * image over the dialog on full redraws. Changing the preview therefore has to be followed by a
 * full redraw request.
 */
#include "editor/NewLayerDlg.h"

#include <algorithm>

#include "core/PixelConvert.h"
#include "platform/Sync.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"

void PaintColorPreview(ImageBGRA8& out, ColorBGRA16 color) {
  const uint16_t c16[4] = {color.b, color.g, color.r, color.a};
  uint8_t c8[4];
  ConvertBGRA16PixelsToBGRA8(c16, c8, 1);
  const int a = c8[3];
  for (int32_t i = 0; i < out.height; ++i) {
    uint8_t* p = out.Row(i);
    for (int32_t j = 0; j < out.width; ++j, p += 4) {
      // The top left square is white (255) and its neighbours are grey (128). Black at 8-bit alpha
      // 128 becomes 127 on white and 63 on grey.
      const int ground = (((i / kNewLayerChecker) + (j / kNewLayerChecker)) & 1) ? 128 : 255;
      for (int c = 0; c < 3; ++c) p[c] = (uint8_t)((c8[c] * a + ground * (255 - a)) / 255);
      p[3] = 255;
    }
  }
}

CNewLayerDlg::~CNewLayerDlg() {
  platform::CriticalLock g(m_lock);
  m_preview.Free();
}

int CNewLayerDlg::OnInitDialog() {
  if (!CDialogSprite::OnInitDialog()) return 0;
  BindControl(kNewLayerNameId, &m_name);
  UpdateData(0);
  // Alpha starts at 0, so the first preview is the bare checkerboard.
  m_color = ColorBGRA16{};
  CDialogControl* area = GetControl(kNewLayerPreviewId);
  if (!area) return 0;
  {
    platform::CriticalLock g(m_lock);
    m_previewRect = area->Bounds();
    // A control with no extent still gets a 1 by 1 image.
    if (!m_preview.Create(std::max(1, m_previewRect.right - m_previewRect.left),
                          std::max(1, m_previewRect.bottom - m_previewRect.top)))
      return 0;
    PaintColorPreview(m_preview, m_color);
  }
  LayoutOkCancel();
  return 1;
}

void CNewLayerDlg::ChooseColor() {
  // A missing picker counts as a cancel. Because alpha 0 means cancel, a fully transparent pick
  // also leaves the colour unchanged.
  const ColorBGRA16 picked = m_pickColor ? m_pickColor(m_color) : ColorBGRA16{};
  // The shared picker answers a cancel with alpha 0; a cancel keeps the colour there is.
  if (picked.a != 0) m_color = picked;
  {
    platform::CriticalLock g(m_lock);
    if (!m_preview.IsEmpty()) PaintColorPreview(m_preview, m_color);
  }
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

int CNewLayerDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_BUTTON_CLICKED && msg.wParam == (uint64_t)kNewLayerColorId) ChooseColor();
  return CDialogSprite::OnNotify(msg);
}

int CNewLayerDlg::Draw(uint32_t tick) {
  // Read before the base class draws, so the decision below does not depend on what that call does
  // to the flag.
  const int full = m_fullRedraw.load();
  const int drawn = CDialogSprite::Draw(tick);
  if (!full || m_canvas.IsEmpty() || m_preview.IsEmpty()) return drawn;
  BlendImage(m_canvas, m_preview, m_previewRect.left, m_previewRect.top, 1, nullptr, 256);
  return 1;
}

void CNewLayerDlg::SetInitialFocus() {
  CWindowHost* window = WindowHostOf(this);
  CDialogControl* edit = GetControl(kNewLayerNameId);
  if (window && edit) window->SetFocusSprite(edit, 1);
}
