/*
 * Keeps an integer raw value between two limits and lets the user change it by dragging, clicking
 * the track, the wheel, the arrow keys, two step buttons or a typed number. Clicks, keys and
 * buttons compute a clamped raw value, divide it by the scale and hand it to SetPosition, which
 * multiplies it back, renews the caption, asks for a redraw and posts to the parent. A drag writes
 * m_value directly and posts when it ends. Draw stores the track and thumb rectangles that the
 * mouse handlers later test. Measuring captions and matching widths with stacked sliders start
 * once OnCreate has set m_created.
 */
#include "ui/controls/Slider.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/KeyCodes.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "ui/controls/Rational.h"
#include "ui/dialogs/DialogSprite.h"
#include "ui/dialogs/ShowMessage.h"
#include "ui/dialogs/StringDialog.h"
#include "ui/host/ButtonWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"
#include "ui/sprite/LiveObjectRegistry.h"

namespace {

constexpr uint32_t kVkLeft = 37;
constexpr uint32_t kVkRight = 39;
// Rows of the white fill ramp and of the thumb.
constexpr int32_t kFillTop = 3, kFillBottom = 17;
constexpr int32_t kThumbTop = 3, kThumbBottom = 17;

int LoadBasicPicture(const char16_t* name, ImageBGRA8* out) {
  // The name is appended with no separator in between, so the folder string has to end with one.
  SkinRenderer& r = GetSkinRenderer();
  std::u16string path = std::u16string(r.BasicFolder()) + name;
  return out->LoadFile(path.c_str());
}

std::u16string Format(std::u16string_view format, double v) { return platform::FormatText(format, v); }

}  // namespace

CSliderSprite::CSliderSprite() {}

CSliderSprite::~CSliderSprite() {
  // The render thread may be composing: out of the window's lists before the pictures go.
  if (m_renderWindow) m_renderWindow->ForgetSprite(this);
  platform::CriticalLock g(m_lock);
  m_trackImage.Free();
  m_trackPicture.Free();
  m_thumbPicture.Free();
}

// ---------------------------------------------------------------------------------------
// Values

int32_t CSliderSprite::Clamp(int64_t raw) const {
  // With a maximum below the minimum, std::max makes both bounds the minimum, because std::clamp
  // is undefined when its low bound exceeds its high one.
  const int32_t lo = m_minimum.load(), hi = m_maximum.load();
  return (int32_t)std::clamp<int64_t>(raw, lo, std::max(lo, hi));
}

int32_t CSliderSprite::ScaleValue(double shown) const {
  // Shown 0.25 at scale 10 is 2.5 raw and becomes 3; -0.25 becomes -3.
  const double raw = shown * std::max(1, m_scale.load());
  // Half away from zero; far values saturate before the clamp.
  const double r = raw < 0 ? std::ceil(raw - 0.5) : std::floor(raw + 0.5);
  return Clamp((int64_t)std::clamp(r, -9.0e18, 9.0e18));
}

int32_t CSliderSprite::InnerWidth() const {
  // The stored rectangle is empty until the first Draw, so the width is derived from the layout
  // instead: 200 wide with a room of 45 gives 200 - 45 - 40 = 115.
  const RECT t = m_trackRect.Load();
  if (t.right > t.left) return t.right - t.left;
  return std::max(1, Width() - m_valueRoom.load() - 2 * kSliderTrackInset);
}

int32_t CSliderSprite::Step() const {
  // Widened to double first, since the difference of two int32 limits can exceed int32.
  const double range = (double)m_maximum.load() - m_minimum.load();
  const double step = range / InnerWidth() / std::max(1, m_scale.load());
  return std::max(1, (int32_t)step);
}

int32_t CSliderSprite::DragValue(int32_t x) const {
  const double range = (double)m_maximum.load() - m_minimum.load();
  // Measured from where the drag began, not from the last move, so rounding does not add up. With
  // range 0..100, scale 1 and an inner width of 115, a drag of 23 pixels from 50 gives 23 * 100 /
  // 115 + 50 = 70.
  const double shown = (x - m_dragStartX) * range / InnerWidth() / std::max(1, m_scale.load()) + m_dragStartValue;
  return ScaleValue(shown);
}

void CSliderSprite::NotifyParent() {
  CSprite* parent = Parent();
  if (parent && (parent->m_kind & SPRITE_KIND_MESSAGE))
    PostSpriteMessage(parent, SM_VALUE_CHANGED, (uint64_t)(int64_t)m_value.load(), m_scale.load(), this);
}

void CSliderSprite::SetPosition(double x, int notify) {
  const int32_t v = ScaleValue(x);
  // With notify set, an unchanged value still goes through. The end of a drag relies on this, as
  // m_value already holds the final value by then.
  if (v == m_value.load() && !notify) return;
  m_value = v;
  UpdateValueText();
  m_fullRedraw = 1;
  if (notify) NotifyParent();
}

void CSliderSprite::SetRange(int32_t minimum, int32_t maximum, int32_t value, int32_t scale, const char16_t* unit) {
  m_minimum = minimum;
  m_maximum = maximum;
  m_value = value;
  m_scale = std::max(1, scale);
  if (unit) CopyStringCut(m_unit, 8, unit);
  // Must follow the stores above: the width is measured from texts built with the new limits,
  // scale and unit.
  FitValueButton();
  UpdateValueText();
}

std::u16string CSliderSprite::ValueText(int32_t raw) const {
  const int32_t scale = std::max(1, m_scale.load());
  std::u16string text = scale == 1 ? platform::FormatText(u"%d%s", raw, m_unit)
                                   : platform::FormatText(u"%g%s", (double)raw / scale, m_unit);
  if (text.size() > 63) text.resize(63);
  return text;
}

void CSliderSprite::UpdateValueText() {
  // Before creation has finished the value is just kept; OnCreate calls this again once the button
  // can take a caption.
  if (!m_created || !IsLiveObject(&m_valueButton)) return;
  m_valueButton.SetCaption(ValueText(m_value.load()).c_str());
}

int32_t CSliderSprite::NaturalValueWidth() const {
  const int32_t width = Width();
  int32_t need = kSliderValueMinWidth;
  if (m_created) {
    const int32_t lo = m_minimum.load(), hi = std::max(lo, m_maximum.load());
    // One raw step inside each end shows the fraction digits at a scale above 1 ("-3.9Ev").
    int32_t widest = 0;
    // The neighbours of the ends are computed in int64 and held inside the range, so lo + 1 cannot
    // overflow and a range of one value measures that value. For -40..40 at scale 10 the texts are
    // "-4", "4", "-3.9" and "3.9", without the unit.
    for (int32_t raw : {lo, hi, (int32_t)std::min<int64_t>((int64_t)lo + 1, hi),
                        (int32_t)std::max<int64_t>((int64_t)hi - 1, lo)}) {
      ImageBGRA8 img;
      if (GetSkinRenderer().RenderTextLocked(ValueText(raw).c_str(), &img, nullptr, m_valueButton.m_fontSize))
        widest = std::max(widest, img.width);
      img.Free();
    }
    // The caption's margins inside the plate, as the button keeps them.
    need = std::max(need, widest + 10);
  }
  return ClampValueWidth(need, width);
}

int32_t CSliderSprite::ClampValueWidth(int32_t need, int32_t width) const {
  // The track keeps the length a slider of the least width has.
  return std::min(need, std::max(kSliderValueMinWidth,
                                 width - kSliderMinWidthBeforeThumb - m_thumbPicture.width + kSliderValueMinWidth));
}

void CSliderSprite::FitValueButton() {
  // Sliders stacked in one column share the widest value button, so their tracks end together.
  std::vector<CSliderSprite*> column;
  CSprite* parent = Parent();
  const RECT own = Bounds();
  if (parent && m_created) {
    std::lock_guard<std::recursive_mutex> g(parent->Lock());
    for (CSprite* child : parent->m_children) {
      auto* slider = dynamic_cast<CSliderSprite*>(child);
      // A sibling still being created is passed over; it runs this same method at the end of its
      // own OnCreate and joins the column then.
      if (!slider || slider == this || !slider->m_created) continue;
      const RECT b = slider->Bounds();
      if (b.left == own.left && b.right == own.right) column.push_back(slider);
    }
  }
  // The widest need of the column wins and is then limited for this slider's width. This slider is
  // laid out in any case, as its bounds may have changed; siblings are touched just when their
  // button width differs.
  int32_t need = NaturalValueWidth();
  for (CSliderSprite* slider : column) need = std::max(need, slider->NaturalValueWidth());
  need = ClampValueWidth(need, Width());
  LayOutValueButton(need);
  for (CSliderSprite* slider : column)
    if (slider->ValueButtonWidth() != need) slider->LayOutValueButton(need);
}

void CSliderSprite::LayOutValueButton(int32_t need) {
  const int32_t width = Width();
  // The room is the button plus 10 pixels of gaps, the sum that ValueButtonWidth undoes. At width
  // 200 and need 35 the plus button spans 137..155 and the value button 160..195.
  m_valueRoom = need + (kSliderValueRoom - kSliderValueMinWidth);
  // Steps follow the new track before it is drawn.
  if (m_trackRect.Load().right > 0)
    m_trackRect.Store(RECT{kSliderTrackInset, 0, width - m_valueRoom.load() - kSliderTrackInset, 20});
  m_minusButton.SetBounds(2, 2, 16, 16);
  m_plusButton.SetBounds(width - need - 28, 2, 18, 18);
  m_valueButton.SetBounds(width - need - 5, 0, need, 20);
  m_fullRedraw = 1;
}

int CSliderSprite::GetWindowText(char16_t* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  const std::u16string text = platform::FormatText(u"%d", m_value.load());
  // Cuts the text to leave room for the terminator, which the returned count leaves out.
  const int n = std::min<int>((int)text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), (size_t)n * 2);
  buffer[n] = 0;
  return n;
}

void CSliderSprite::SetWindowText(const char16_t* text) {
  int64_t v = 0;
  if (text) {
    const char16_t* s = text;
    while (*s == u' ' || *s == u'\t') ++s;
    const bool negative = *s == u'-';
    if (*s == u'-' || *s == u'+') ++s;
    // Reading stops at the first character that is not a digit, so "12abc" gives 12 and text
    // without digits gives 0. Capping at 2^40 keeps v * 10 far from int64 overflow, while Clamp
    // still sees a value beyond any int32 limit.
    for (; *s >= u'0' && *s <= u'9'; ++s) v = std::min<int64_t>(v * 10 + (*s - u'0'), (int64_t)1 << 40);
    if (negative) v = -v;
  }
  m_value = Clamp(v);
  UpdateValueText();
  m_fullRedraw = 1;
  NotifyParent();
}

// ---------------------------------------------------------------------------------------
// Creation and layout

int CSliderSprite::OnCreate() {
  const int32_t w = Width();
  // The rectangles given here are provisional for the plus, minus and value buttons:
  // FitValueButton below places the three again, and UpdateValueText replaces the "0".
  if (!m_valueButton.Create(this, nullptr, kSliderValueId, RECT{w - 40, 0, w - 5, 20}, 2, u"0", nullptr, 0))
    return 0;
  m_valueButton.m_fitCaption = 0;
  AddChild(&m_valueButton);
  if (!m_plusButton.Create(this, nullptr, kSliderPlusId, RECT{w - 64, 2, w - 47, 18}, 2, nullptr, u"add.png", 0))
    return 0;
  m_plusButton.FreeBackground();
  AddChild(&m_plusButton);
  if (!m_minusButton.Create(this, nullptr, kSliderMinusId, RECT{3, 2, 19, 18}, 2, nullptr, u"sub.png", 0)) return 0;
  m_minusButton.FreeBackground();
  AddChild(&m_minusButton);
  if (!LoadBasicPicture(u"sliderbar.png", &m_trackPicture) || !LoadBasicPicture(u"slider.png", &m_thumbPicture))
    return 0;
  // Narrower, the track would be shorter than the thumb and the parts would overlap.
  if (w < kSliderMinWidthBeforeThumb + m_thumbPicture.width) return 0;
  // Set before the two calls below, which would otherwise measure no text and leave the caption
  // alone.
  m_created = 1;
  FitValueButton();
  UpdateValueText();
  return 1;
}

void CSliderSprite::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  m_fullRedraw = 1;
  CMoveOverSprite::SetBounds(x, y, width, height);
  // Runs after the base has taken the new bounds, because both the column search and the layout
  // read them. Stacked sliders resized one after another find each other again as their edges come
  // to match.
  FitValueButton();
}

// ---------------------------------------------------------------------------------------
// Drawing

int CSliderSprite::Draw(uint32_t tick) {
  CMoveOverSprite::Draw(tick);
  if (!m_fullRedraw.load()) return 0;
  ImageBGRA8& c = m_canvas;
  std::memset(c.data, 0, c.byteSize);
  const int enabled = m_acceptsInput.load() != 0;

  const int32_t room = m_valueRoom.load();
  const int32_t trackWidth = std::max(1, c.width - room);
  const int32_t trackHeight = 20;
  // The stretched track is kept between draws and rebuilt when the value button's room or the
  // canvas changes its size.
  if (m_trackImage.width != trackWidth || m_trackImage.height != trackHeight || m_trackImage.IsEmpty()) {
    if (m_trackPicture.IsEmpty() || !m_trackImage.Create(trackWidth, trackHeight)) return 0;
    StretchNineSlice(m_trackImage, m_trackPicture, 25, 5);
  }
  BlendImage(c, m_trackImage, 0, 0, 1, nullptr, enabled ? 256 : 128);

  const RECT inner{kSliderTrackInset, 0, c.width - room - kSliderTrackInset, trackHeight};
  m_trackRect.Store(inner);
  const int32_t thumbWidth = m_thumbPicture.width;
  const int32_t avail = (inner.right - inner.left) - thumbWidth;
  const int64_t lo = m_minimum.load(), hi = m_maximum.load(), v = m_value.load();
  int32_t offset = 0;
  // Values outside the range are possible, as SetRange does not clamp, so the offset is held to
  // the track. Range 0..100, value 25 and 120 free pixels give 30. An empty range would divide by
  // zero and leaves the thumb at the left end.
  if (hi != lo && avail > 0) offset = (int32_t)std::clamp<int64_t>((v - lo) * avail / (hi - lo), 0, avail);

  // A white ramp from transparent to half opacity that ends under the thumb's centre.
  const int32_t fillEnd = inner.left + thumbWidth / 2 + offset;
  if (fillEnd > inner.left) {
    for (int32_t y = kFillTop; y < kFillBottom && y < c.height; ++y) {
      for (int32_t x = inner.left; x < fillEnd && x < c.width; ++x) {
        uint8_t* p = c.Pixel(x, y);
        // The pixels are overwritten, not blended, so the fill replaces the track picture here.
        // Over a length of 64 the alpha runs from 0 to 126.
        p[0] = p[1] = p[2] = 255;
        p[3] = (uint8_t)(((x - inner.left) * 128) / (fillEnd - inner.left));
      }
    }
  }
  // A disabled slider shows no thumb and keeps the old m_thumbRect, which does no harm to the
  // press and move handlers as they return early while input is off.
  if (enabled && !m_thumbPicture.IsEmpty()) {
    const int32_t x = inner.left + offset;
    BlendImage(c, m_thumbPicture, x, kThumbTop, 1, nullptr, 256);
    m_thumbRect.Store(RECT{x, kThumbTop, x + thumbWidth, kThumbBottom});
  }
  InvalidateRect(RECT{}, 1);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Input

void CSliderSprite::SetArrowCursor() {
  if (m_renderWindow) m_renderWindow->SetArrowCursor();
}

void CSliderSprite::OnLButtonDown(POINT pt, uint32_t flags) {
  if (!m_acceptsInput.load()) return;
  if (CMessageSprite* child = ChildFromPoint(pt)) {
    const RECT b = child->Bounds();
    child->OnLButtonDown(POINT{pt.x - b.left, pt.y - b.top}, flags);
    return;
  }
  // Tested before the track, because the thumb lies on it and a press there must start a drag, not
  // a jump.
  if (PtInRect(m_thumbRect.Load(), pt)) {
    m_dragging = 1;
    m_dragStartX = pt.x;
    m_dragStartValue = (double)m_value.load() / std::max(1, m_scale.load());
    return;
  }
  const RECT inner = m_trackRect.Load();
  if (PtInRect(inner, pt)) {
    const int64_t lo = m_minimum.load(), hi = m_maximum.load();
    const int64_t span = (inner.right - inner.left) - m_thumbPicture.width;
    if (span <= 0) return;
    // The inverse of the offset in Draw, with half a thumb taken off so that the thumb's centre
    // lands under the pointer. With the track starting at 20, a thumb of 14, a span of 100 and
    // range 0..100, a click at x = 77 gives 50.
    const int64_t raw = lo + (pt.x - m_thumbPicture.width / 2 - inner.left) * (hi - lo) / span;
    SetPosition((double)Clamp(raw) / std::max(1, m_scale.load()), 1);
  }
}

void CSliderSprite::OnMouseMove(POINT pt, uint32_t flags) {
  if (!m_acceptsInput.load()) return;
  // Leaving releases the hover capture, which ends a drag (OnCaptureLost).
  CMoveOverSprite::OnMouseMove(pt, flags);
  const bool inside = PtInRect(RECT{0, 0, Width(), Height()}, pt);
  if (!inside) {
    // Catches a drag that is still on after the base call, so that leaving the slider finishes it
    // either way.
    if (m_dragging.load()) OnLButtonUp(pt, flags);
    OnSetCursor(pt);
    return;
  }
  if (m_dragging.load()) {
    const int32_t v = DragValue(pt.x);
    if (v != m_value.load()) {
      // Written without SetPosition so that no message goes out while the thumb moves.
      m_value = v;
      UpdateValueText();
      m_fullRedraw = 1;
    }
    ControlSetHandCursor(this);
    return;
  }
  if (PtInRect(m_thumbRect.Load(), pt)) ControlSetHandCursor(this);
  else if (!ChildFromPoint(pt)) SetArrowCursor();
}

void CSliderSprite::OnLButtonUp(POINT pt, uint32_t flags) {
  if (!m_acceptsInput.load()) return;
  if (!m_dragging.load()) {
    CMoveOverSprite::OnLButtonUp(pt, flags);
    return;
  }
  SetPosition((double)DragValue(pt.x) / std::max(1, m_scale.load()), 1);
  m_dragging = 0;
  SetArrowCursor();
}

void CSliderSprite::OnCaptureLost() {
  CMoveOverSprite::OnCaptureLost();
  // The exchange lets one path end the drag: after OnLButtonUp has cleared the flag this returns,
  // and a drag cut off here posts its last value once.
  if (!m_dragging.exchange(0)) return;
  m_value = Clamp(m_value.load());
  UpdateValueText();
  m_fullRedraw = 1;
  NotifyParent();
}

void CSliderSprite::OnMouseWheel(POINT, int16_t delta) {
  if (!m_acceptsInput.load()) return;
  // A positive delta lowers the value, like the left arrow key. The sum is formed in int64, so a
  // step past an int32 limit does not wrap before Clamp.
  const int64_t v = m_value.load() + (delta > 0 ? -(int64_t)Step() : (int64_t)Step());
  SetPosition((double)Clamp(v) / std::max(1, m_scale.load()), 1);
}

void CSliderSprite::OnKeyDown(uint32_t vk, int32_t, uint32_t) {
  if (!m_acceptsInput.load()) return;
  if (vk != kVkLeft && vk != kVkRight) return;
  const int64_t v = m_value.load() + (vk == kVkLeft ? -(int64_t)Step() : (int64_t)Step());
  SetPosition((double)Clamp(v) / std::max(1, m_scale.load()), 1);
}

void CSliderSprite::AskForValue() {
  const int32_t scale = std::max(1, m_scale.load());
  char16_t buffer[32];
  CopyStringCut(buffer, 32, Format(u"%g", (double)m_value.load() / scale).c_str());
  char16_t prompt[256];
  CopyStringCut(prompt, 256,
                platform::FormatText(DialogTextOf(u"sliderInputTip"), (double)m_minimum.load() / scale,
                                     (double)m_maximum.load() / scale)
                    .c_str());
  const POINT corner = ClientToWindowPoint(POINT{Width(), 0});
  // A cancelled dialog or an empty text leaves the value as it was.
  if (!InputString(buffer, 31, DialogTextOf(u"sliderInputValue"), prompt, corner.x, corner.y) || !buffer[0]) return;
  double typed = 0;
  // The typed number is in shown units, like the limits in the prompt; SetPosition scales it and
  // pulls a number outside the range to the nearer end.
  if (ParseRational(buffer, &typed)) SetPosition(typed, 1);
  else ShowMessage(DialogTextOf(u"sliderInputFormat"), 3, 4);
}

int CSliderSprite::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_BUTTON_CLICKED &&
      (msg.sender == &m_minusButton || msg.sender == &m_plusButton || msg.sender == &m_valueButton) &&
      m_acceptsInput.load()) {
    const int32_t scale = std::max(1, m_scale.load());
    switch ((int32_t)msg.wParam) {
      case kSliderMinusId:
        SetPosition((double)Clamp((int64_t)m_value.load() - Step()) / scale, 1);
        break;
      case kSliderPlusId:
        SetPosition((double)Clamp((int64_t)m_value.load() + Step()) / scale, 1);
        break;
      case kSliderValueId:
        AskForValue();
        break;
      default:
        break;
    }
  }
  return CMoveOverSprite::OnNotify(msg);
}

// ---------------------------------------------------------------------------------------
// Template dialogs

CDialogControl* MakeSliderForTemplate(CDialogSprite* dialog, const TemplateControl& record, size_t) {
  auto slider = std::make_unique<CSliderSprite>();
  // On failure the unique_ptr deletes the slider; on success release hands it to the caller.
  if (!slider->Create(dialog, nullptr, record.controlId, record.rect, 2)) return nullptr;
  return slider.release();
}

DialogControlFactory InstallSliderFactory() {
  return SetDialogControlFactory(kTemplateTrackbar, &MakeSliderForTemplate);
}
