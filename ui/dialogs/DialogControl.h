// Base of every control a dialog template can create: its value as text.
#pragma once
#include "ui/sprite/MessageSprite.h"

class CDialogControl : public CMessageSprite {
 public:
  // Writes the value as text into |buffer| (|capacity| UTF-16 units, terminator included);
  // returns the units written without the terminator. The base writes an empty string.
  virtual int GetWindowText(char16_t* buffer, int capacity);
  // Takes a value given as text. The base ignores it.
  virtual void SetWindowText(const char16_t* text);
};
