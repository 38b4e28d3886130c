// The demonstration-picture dialog: a picture from the skin folder that shows how a tool is
// handled, with a title, an optional line of explanation and OK.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/controls/StaticText.h"
#include "ui/dialogs/DialogSprite.h"

constexpr int32_t kPicDemoTemplateId = 140;
constexpr int32_t kPicDemoTextId = 9999;
constexpr int kPicDemoPathUnits = 1024;
// The picture's place in the dialog, and the room around it.
constexpr int32_t kPicDemoLeft = 10;
constexpr int32_t kPicDemoTop = 40;
constexpr int32_t kPicDemoExtraHeight = 80;
constexpr int32_t kPicDemoExtraHeightText = 100;

class CPicDemoDlg : public CDialogSprite {
 public:
  // The texts must outlive the dialog; null title or text: none.
  CPicDemoDlg(const char16_t* path, const char16_t* title, const char16_t* text);
  ~CPicDemoDlg() override;

  int OnInitDialog() override;
  int Draw(uint32_t tick) override;
  // Sizes the dialog to the picture around its centre and places the close button, OK and the
  // text line.
  void Layout();

  const char16_t* m_path;
  const char16_t* m_title;
  const char16_t* m_text;
  ImageBGRA8 m_picture;  // under the sprite's lock
  CSStaticText m_textLine;
};

// Shows |path| (a full path, usually the skin folder's) with |title| and |text| (both looked up
// already, may be null). 1 OK, 2 closed or Escape; 0 when the picture cannot be loaded or the
// dialog cannot be made (nothing is shown then).
int ShowPicDemo(const char16_t* path, const char16_t* title, const char16_t* text);
