/*
 * Neutral defaults that let value exchange treat every control alike.
 */
#include "ui/dialogs/DialogControl.h"

int CDialogControl::GetWindowText(char16_t* buffer, int capacity) {
  if (buffer && capacity > 0) buffer[0] = u'\0';
  return 0;
}

void CDialogControl::SetWindowText(const char16_t*) {}
