// A wrapped, read-only text. A static text less than 5 pixels high or wide is a separator
// line instead.
#pragma once
#include <string>

#include "core/ImageBuffer.h"
#include "ui/dialogs/DialogControl.h"

class CSStaticText : public CDialogControl {
 public:
  CSStaticText();
  ~CSStaticText() override;

  // Stores the text (null stores nothing) and the font size (0: 14), renders the text wrapped
  // to the rectangle's width, then creates the sprite (z order 2) under |parent| in its
  // render window. 0 when the text cannot be rendered or the sprite cannot be made.
  int Create(CSprite* parent, int32_t id, const RECT& rect, const char16_t* text, int fontSize = 0);
  // Replaces the text, re-renders it to the current width and asks for a full redraw.
  // 0 when rendering fails (nothing changes then).
  int SetText(const char16_t* text);
  const std::u16string& Text() const { return m_text; }

  int Draw(uint32_t tick) override;
  int GetWindowText(char16_t* buffer, int capacity) override;
  void SetWindowText(const char16_t* text) override;

  std::u16string m_text;  // window thread
  int m_fontSize = 0;
  ImageBGRA8 m_textImage;  // coverage; under the sprite's lock
};
