// Check box and radio button ("ratio button"): a box from the shared icons and a wrapped
// text. Every change made by the user is told to the parent with SM_CHECK_CHANGED (wParam
// the control id, lParam the new state 0 or 1), when the parent takes input.
//
// Owners read and write m_checkState directly (0 or 1), then set m_fullRedraw; such writes
// post nothing. A radio button never clears the others of its group: its owner does that on
// SM_CHECK_CHANGED.
#pragma once
#include <atomic>
#include <string>

#include "core/ImageBuffer.h"
#include "ui/dialogs/DialogControl.h"

class CSCheckBox : public CDialogControl {
 public:
  CSCheckBox();
  ~CSCheckBox() override;

  // Creates the sprite (z order 2) under |parent| in its render window, then renders the text
  // wrapped to the width less 35 pixels. 0 when either fails.
  int Create(CSprite* parent, int32_t id, const RECT& rect, const char16_t* text);

  int Draw(uint32_t tick) override;
  // A press anywhere toggles (the release does nothing); Space or key 10 toggles too.
  // A disabled control ignores both.
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  int CanFocus() override { return 1; }
  // "1" when checked, else "0".
  int GetWindowText(char16_t* buffer, int capacity) override;
  // The state becomes the text read as a decimal number; no message.
  void SetWindowText(const char16_t* text) override;

  std::atomic<int32_t> m_checkState{0};  // 0 unchecked, otherwise checked
  std::u16string m_text;                 // window thread
  ImageBGRA8 m_textImage;                // coverage; under the sprite's lock

 protected:
  // Draws icon cell |firstCell| + state + (disabled ? 2 : 0) and the text.
  int DrawWithIcons(int firstCell);
  void Toggle();
  void Notify(int32_t state);
};

// A radio button: checking it is final until its owner clears it.
class CSRatioButton : public CSCheckBox {
 public:
  int Draw(uint32_t tick) override;
  // Checks an unchecked button and tells the parent; a checked one does nothing.
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;

 private:
  void Check();
};
