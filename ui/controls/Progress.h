// The busy indicator: a ring with a spinning arc that eases around it, drawn per pixel every
// frame, with an optional two-digit percentage in the middle. The render window owns one
// (ShowBusy, HideBusy); pages may own others.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/dialogs/DialogControl.h"

constexpr int PROGRESS_ANGLES = 64;
// Milliseconds per step of the arc, and the steps it spans.
constexpr uint32_t PROGRESS_STEP_MS = 32;
constexpr int PROGRESS_ARC_STEPS = 10;
// The rendered percentage before it is fitted to the ring.
constexpr int32_t PROGRESS_DIGITS_WIDTH = 42;
constexpr int32_t PROGRESS_DIGITS_HEIGHT = 27;

class CSProgress : public CDialogControl {
 public:
  CSProgress();
  ~CSProgress() override;

  // Fills the head positions of the arc: short steps near the top, long ones near the bottom.
  static void BuildAngleTable(double table[PROGRESS_ANGLES]);

  // Hiding forgets the digits (a percentage set later shows again, even the same one).
  void Show(int visible);
  // 0..99 shows two digits; anything else (100 and above, negative) the ring alone. The same
  // value again, or a hidden indicator, changes nothing.
  void SetPercent(int32_t percent);
  // The ring for |frameTime|; always a change.
  int Draw(uint32_t frameTime) override;
  // The canvas and the pictures go with the destructor.
  void Destroy(int flag) override;

  std::atomic<int32_t> m_showDigits{0};
  ImageBGRA8 m_digits;  // under the sprite's lock
  std::atomic<int32_t> m_percent{-1};
  double m_angles[PROGRESS_ANGLES];
};
