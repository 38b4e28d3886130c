// The about box: a borderless popup showing the skin picture "about.png" with the program's
// version line; a click or key closes it once it has been up for a moment.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/sprite/PopupSprite.h"

// Marks the about box among the popups (the start-up timer ends one left open).
constexpr uint32_t SPRITE_KIND_ABOUT = 0x10000;
constexpr int32_t kAboutBoxId = 9999;
constexpr uint32_t kAboutBoxZ = 170;
// Input this soon after the box appeared belongs to what opened it, not to the box.
constexpr uint32_t kAboutGuardMs = 200;
// The version line's right end and top in the picture.
constexpr int32_t kAboutVersionRight = 529;
constexpr int32_t kAboutVersionTop = 279;
constexpr uint32_t kAboutVersionColor = 0xFFDCDCDCu;
constexpr int32_t kAboutVersionSize = 14;
constexpr double kProgramVersionBase = 11.0;

class CAboutSprite : public CPopupSprite {
 public:
  CAboutSprite();
  ~CAboutSprite() override;

  int OnCreate() override;
  int Draw(uint32_t tick) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnRButtonDown(POINT pt, uint32_t flags) override;
  void OnChar(char16_t ch, int32_t repeat, uint32_t flags) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  int CanFocus() override { return 1; }
  int ShowsFocusFrame() override { return 0; }
  void OnShowModal() override;

  // Shows the box and runs the window's events until it is closed; then fades it out, takes it
  // off the popups and destroys it.
  void ShowModal();
  // A press or key: closes the box once the guard time has passed.
  void OnInputClose();

  ImageBGRA8 m_picture;       // under the sprite's lock
  ImageBGRA8 m_versionImage;  // coverage; under the sprite's lock
  std::atomic<uint32_t> m_shownAt{0};
  std::atomic<int32_t> m_close{0};
  // The clock of the guard (replaceable for tests).
  uint32_t (*m_clock)() = nullptr;
  // The pause between the fade and the hiding.
  uint32_t m_closePauseMs = 100;
};

// "version %g." of the program's version number: 11 less the offset set at start.
std::u16string AboutVersionText(double versionOffset);
