// Small helpers shared by the adjustment dialogs' sliders.
#pragma once
#include <algorithm>
#include <cstdint>

#include "ui/controls/Slider.h"
#include "ui/dialogs/DialogSprite.h"

namespace adjust {

// The template's slider |id| with its range, value and scale set (value text renewed); null
// when the template has no slider of that id.
inline CSliderSprite* SetUpSlider(CDialogSprite* dlg, int32_t id, int32_t minimum, int32_t maximum, int32_t value,
                                  int32_t scale = 1) {
  auto* s = dynamic_cast<CSliderSprite*>(dlg->GetControl(id));
  if (!s) return nullptr;
  s->SetRange(minimum, maximum, value, scale, u"");
  s->UpdateValueText();
  s->m_fullRedraw = 1;
  s->InvalidateRect(RECT{}, 1);
  return s;
}

// The slider's shown value as an integer (value / scale, truncated toward zero); 0 without one.
inline int32_t WholeValue(const CSliderSprite* s) {
  if (!s) return 0;
  const int32_t scale = s->m_scale.load() > 0 ? s->m_scale.load() : 1;
  return s->m_value.load() / scale;
}

// Puts the slider at |value| (clamped to its range) without telling the parent; the value
// text and the picture are renewed.
inline void ResetSlider(CSliderSprite* s, int32_t value = 0) {
  if (!s) return;
  const int32_t v = std::clamp(value, s->m_minimum.load(), s->m_maximum.load());
  s->m_value = v;
  s->UpdateValueText();
  s->m_fullRedraw = 1;
  s->InvalidateRect(RECT{}, 1);
}

// Enables or disables a control (its input flag) and redraws it.
inline void EnableInput(CSprite* c, int enabled) {
  auto* m = dynamic_cast<CMessageSprite*>(c);
  if (!m) return;
  m->m_acceptsInput = enabled ? 1 : 0;
  m->m_fullRedraw = 1;
  m->InvalidateRect(RECT{}, 1);
}

}  // namespace adjust
