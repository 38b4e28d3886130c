// The tooltip: one sprite owned by the render window showing a text of up to 1024 units on
// one or several lines, optionally with a picture under it. CRenderWindow::ShowTip,
// ShowTipWithImage and HideTip place it. It takes no input.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "core/ImageBuffer.h"
#include "ui/sprite/MessageSprite.h"

constexpr int TIP_TEXT_UNITS = 1025;
// The widest a tooltip's text runs before it wraps.
constexpr int32_t TIP_MAX_WIDTH = 1024;

class CSTip : public CMessageSprite {
 public:
  CSTip();
  ~CSTip() override;

  // tip.png and tippoint.png from the theme's basic folder; 0 when either fails.
  int OnCreate() override;
  // The frame, the text and the picture (on a full redraw only).
  int Draw(uint32_t tick) override;

  // Renders |text| (escapes decoded) as the tip's lines; a one-line text wraps at |maxWidth|.
  // 1 when done (an empty text leaves no text picture), 0 when the picture cannot be made.
  int SetText(const char16_t* text, int32_t maxWidth);
  // A picture under the text, which wraps to the picture's width. 0 when the text or the
  // copy fails.
  int SetTextAndPicture(const ImageBGRA8* picture, const char16_t* text);

  // Resolves \\, \n and \r in place; every other backslash stays as written (file names).
  static void DecodeEscapes(char16_t* text);
  // The lines of a decoded text: runs of line breaks count as one, a leading break gives an
  // empty first line.
  static std::vector<std::u16string> SplitLines(const char16_t* text);

  // Sizes of the text picture and the tip picture (0 when there is none).
  int32_t TextWidth() const;
  int32_t TextHeight() const;
  int32_t PictureWidth() const;
  int32_t PictureHeight() const;

  ImageBGRA8 m_frame;    // tip.png
  ImageBGRA8 m_pointer;  // tippoint.png, kept with the tip
  char16_t m_text[TIP_TEXT_UNITS];
  ImageBGRA8 m_textPicture;  // under the sprite's lock
  ImageBGRA8 m_tipPicture;   // under the sprite's lock
  std::atomic<int32_t> m_opaque{0};

 private:
  // Frees the canvas and the tip picture with the render thread kept out.
  void DropCanvasAndPicture();
};
