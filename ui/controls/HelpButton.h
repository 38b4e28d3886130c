// The main window's help button: a root button (no parent) whose click arrives as the window
// message WM_BUTTON_CLICKED with its id.
#pragma once
#include "ui/controls/Button.h"

// The id the main window gives it and opens the help for.
constexpr int32_t kHelpButtonId = 101;

class CSHelpButton : public CSButton {};
