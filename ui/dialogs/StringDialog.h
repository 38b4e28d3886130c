// The one-line text input: a prompt, an edit field, OK and Cancel (template 129). Texts are
// passed already looked up; null counts as empty.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/dialogs/DialogSprite.h"

constexpr int32_t kStringTemplate = 129;
constexpr int32_t kStringPromptId = 1002;
constexpr int32_t kStringEditId = 1003;
// A maximum length of this means no limit of the dialog's own (the edit field's applies).
constexpr uint16_t kStringNoLimit = 4096;
constexpr int kSchemeNameUnits = 32;

class CSStringDialog : public CDialogSprite {
 public:
  CSStringDialog();

  // Template 129 captioned |title|, the prompt, the edit field holding |initial|. A
  // |maxLength| of 0 means no limit. 1 or 0.
  int Create(const char16_t* title, const char16_t* prompt, const char16_t* initial, uint16_t maxLength);

  int OnInitDialog() override;
  void SetInitialFocus() override;
  // With the file-name filter an answer that could not be a file's name (see
  // IsPlainFileName) is refused with a message and the dialog stays open.
  void OnOK() override;

  char16_t m_prompt[256];
  uint16_t m_maxLength = kStringNoLimit;
  int32_t m_inputFilter = 0;                   // the edit field's filters: 0 any, 1 file name, 2 listed
  const char16_t* m_allowedChars = nullptr;    // for filter 2; null makes it filter 0
  std::u16string m_resultText;                 // the answer, filled through the edit's binding
};

// 1 when |name| can be one file's name in a folder: no path separator, no "..", none of
// the characters " ' * : < > ? \ | and no control characters.
int IsPlainFileName(std::u16string_view name);

// Asks for a line of text. |buffer| holds the initial text and at least |maxLength| + 1 units
// (|maxLength| 1 to 4095). The dialog is centred when |x| is -1, else its top-left corner is
// at (x, y), flipped to the left of or above the point where it would leave the window.
// 1 with the answer in |buffer| when the user chose OK; 0 otherwise, |buffer| unchanged.
int InputString(char16_t* buffer, int maxLength, const char16_t* title, const char16_t* prompt, int32_t x,
                int32_t y);
// The same for a scheme's name: at most 32 units typed through the file-name filter, no
// prompt; |buffer| holds 33 units. The answer is always a plain file name.
int InputSchemeName(char16_t* buffer, const char16_t* title, int32_t x, int32_t y);
