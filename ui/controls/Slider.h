// The horizontal value slider of the skinned dialogs: a track with a draggable thumb, a minus
// button at the left end, a plus button at the right end and a value button that shows the
// value with its unit and, when clicked, asks for a typed value.
//
// It works on an integer raw value; the scale divides it for display and for the owner
// (range -10..10 with scale 10 shows -1..1 in steps of 0.1). Changes reach the parent later as
// SM_VALUE_CHANGED (wParam the raw value, lParam the scale): a drag posts one, at its end.
// Owners configure it with SetRange, or write the fields and call UpdateValueText and ask for
// a full redraw; neither posts nor clamps. The accepts-input flag is the enabled state.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "core/ImageBuffer.h"
#include "ui/controls/Button.h"
#include "ui/sprite/MoveOverSprite.h"

class CDialogSprite;
struct TemplateControl;

// The track's frame at each end of the canvas, and the least room right of it for the value
// button (its least width and the gaps around it).
constexpr int32_t kSliderTrackInset = 20;
constexpr int32_t kSliderValueRoom = 45;
constexpr int32_t kSliderValueMinWidth = 35;
// A slider narrower than this plus its thumb picture has no usable track.
constexpr int32_t kSliderMinWidthBeforeThumb = 85;

constexpr int32_t kSliderMinusId = 1;
constexpr int32_t kSliderPlusId = 2;
constexpr int32_t kSliderValueId = 10;

class CSliderSprite : public CMoveOverSprite {
 public:
  CSliderSprite();
  ~CSliderSprite() override;

  // |x| in shown units: the raw value becomes x * scale rounded half away from zero, clamped.
  // Unchanged without notify does nothing; otherwise the text and the picture are renewed and
  // with |notify| the parent is told.
  void SetPosition(double x, int notify);
  // Null |unit| keeps the unit. Posts nothing, clamps nothing.
  void SetRange(int32_t minimum, int32_t maximum, int32_t value, int32_t scale, const char16_t* unit);
  // The value button's caption: "%d%s" at scale 1, else "%g%s" of value / scale.
  void UpdateValueText();
  // One step of the wheel, the arrow keys and the buttons: the range over the inner track
  // width, in raw units, at least 1.
  int32_t Step() const;
  // Inner track width for the current bounds (the drawn one once drawn).
  int32_t InnerWidth() const;
  // The value button's width: at least 35, else what the widest text of the range (or of a
  // slider stacked with it in one column) needs.
  int32_t ValueButtonWidth() const { return m_valueRoom.load() - (kSliderValueRoom - kSliderValueMinWidth); }

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int OnCreate() override;
  int Draw(uint32_t tick) override;
  void OnMouseWheel(POINT pt, int16_t delta) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  int CanFocus() override { return 1; }
  void OnCaptureLost() override;
  int OnNotify(const SpriteMessage& msg) override;
  // The raw value as "%d".
  int GetWindowText(char16_t* buffer, int capacity) override;
  // The raw value read as a decimal integer, clamped; always tells the parent.
  void SetWindowText(const char16_t* text) override;

  // --- fields the owner writes ---
  std::atomic<int32_t> m_maximum{100};
  std::atomic<int32_t> m_minimum{0};
  std::atomic<int32_t> m_value{0};
  std::atomic<int32_t> m_scale{1};
  char16_t m_unit[8] = {};
  // --- parts and state ---
  CSButton m_plusButton;
  CSButton m_minusButton;
  CSButton m_valueButton;
  std::atomic<int32_t> m_dragging{0};
  int32_t m_dragStartX = 0;
  double m_dragStartValue = 0;
  AtomicRect m_trackRect;
  AtomicRect m_thumbRect;
  ImageBGRA8 m_trackImage;    // under the lock
  ImageBGRA8 m_trackPicture;  // sliderbar.png
  ImageBGRA8 m_thumbPicture;  // slider.png
  std::atomic<int32_t> m_valueRoom{kSliderValueRoom};  // the track gives this up on its right

 private:
  int32_t Clamp(int64_t raw) const;
  int32_t ScaleValue(double shown) const;
  // The value a drag to |x| gives.
  int32_t DragValue(int32_t x) const;
  void NotifyParent();
  void SetArrowCursor();
  void AskForValue();
  // Widens the value button to the widest text of its range and of the ranges of the sliders
  // stacked with it in one column, and lays the parts out.
  void FitValueButton();
  // What the widest text of the own range needs, held so the track keeps its least length.
  int32_t NaturalValueWidth() const;
  int32_t ClampValueWidth(int32_t need, int32_t width) const;
  void LayOutValueButton(int32_t valueWidth);
  std::u16string ValueText(int32_t raw) const;
  int m_created = 0;
};

// Makes the slider of a template's trackbar control.
CDialogControl* MakeSliderForTemplate(CDialogSprite* dialog, const TemplateControl& record, size_t index);
// Installs MakeSliderForTemplate as the template dialogs' trackbar factory; returns the one
// installed before. The shell calls it once at start.
using DialogControlFactory = CDialogControl* (*)(CDialogSprite*, const TemplateControl&, size_t);
DialogControlFactory InstallSliderFactory();
