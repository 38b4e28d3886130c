// The skinned message box: a text with an icon and OK, Yes/No or Yes/No/Cancel buttons, built
// from template 132. The one way every part of the program reports failures and asks yes-or-no
// questions; texts are passed already looked up.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/dialogs/DialogSprite.h"
#include "ui/dialogs/ShowMessage.h"

// Button kinds.
constexpr int kMessageOk = 4;
constexpr int kMessageYesNo = 5;
constexpr int kMessageYesNoCancel = 6;
// Answers.
constexpr int kAnswerOk = 1;
constexpr int kAnswerCancel = 2;
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;

constexpr int32_t kMessageTemplate = 132;
constexpr int32_t kMessageTextId = 1010;
constexpr int32_t kMessageCheckId = 1011;
constexpr int32_t kMessageIconCell = 64;

class CSMessageDlg : public CDialogSprite {
 public:
  CSMessageDlg();
  ~CSMessageDlg() override;

  // Template 132 and the icons ("messagebox.png" of the skin folder, 64-pixel cells). 1 or 0.
  int Create(const char16_t* text, int iconKind, int buttonKind);

  int Draw(uint32_t tick) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnCancel() override;

  ImageList m_icons;
  char16_t m_text[1024];
  int32_t m_buttonKind = 0;
  int32_t m_iconKind = 0;
};
