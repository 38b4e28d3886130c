// The push button: a caption, a picture or both, on a translucent plate cut from btn.png that
// lights up in the accent colour while the pointer is over it or it is pressed. A click is
// posted later: SM_BUTTON_CLICKED (wParam the id) to a parent that takes input, otherwise the
// window message WM_BUTTON_CLICKED (wParam the id) to the button's window.
//
// The accepts-input flag is the enabled state: a disabled button ignores mouse and keys,
// shows no highlight, draws its picture at half opacity and its caption in theme colour 2.
// Owners set m_checked, m_hovered, m_dropDownArrow and m_fitCaption directly.
#pragma once
#include <atomic>

#include "core/ImageBuffer.h"
#include "ui/dialogs/DialogControl.h"

constexpr uint32_t kKeyEnter = 13;

// Highlight levels: 0 rest, 6 full hover, 14 pressed or checked.
constexpr int32_t kButtonHoverLevel = 6;
constexpr int32_t kButtonPressedLevel = 14;

class CSButton : public CDialogControl {
 public:
  CSButton();
  ~CSButton() override;

  // |parent| null makes a root button; |renderWindow| null takes the parent's. The caption is
  // cut to 63 units and, with fit caption set, shortened to the width less 20 pixels (the full
  // caption then becomes the tip). The picture file is looked up in the skin folder, then in
  // the basic folder. 1, or 0 when the canvas, the caption, the picture or the plate cannot
  // be made (the caller then abandons the button).
  int Create(CSprite* parent, CSpriteHost* renderWindow, int32_t id, const RECT& rect, uint32_t zOrder,
             const char16_t* caption, const char16_t* pictureFile, int verticalLayout);
  // Loads another picture (skin folder, then basic); on failure nothing changes.
  int SetImage(const char16_t* fileName);
  // Null only asks for a redraw; an equal text changes nothing else. Shortened to the width
  // less 10 pixels with fit caption set; the tip keeps the last shortened caption.
  int SetCaption(const char16_t* text);
  // Without its plate shape the button is a flat translucent rectangle.
  void FreeBackground();
  // Posts the click (see above).
  void Click();
  // Enables or disables the button as a whole: disabled, it takes no input and is drawn faded.
  void EnableFaded(int enabled);

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  int CanFocus() override { return 1; }
  void OnCaptureLost() override;
  int OnSetCursor(POINT pt) override;

  const char16_t* Caption() const { return m_caption; }
  const char16_t* TipText() const { return m_tipText; }

  // --- fields ---
  ImageBGRA8 m_picture;       // under the sprite's lock
  ImageBGRA8 m_captionImage;  // coverage, under the sprite's lock
  ImageBGRA8 m_background;    // btn.png stretched to the size; its red byte is the plate shape
  char16_t m_caption[64];
  char16_t m_tipText[128];
  std::atomic<int32_t> m_verticalLayout{0};  // 0 picture left of the caption, else above it
  std::atomic<uint32_t> m_highlightColor{0};  // colour word; the accent at creation
  int32_t m_fontSize = 0;
  std::atomic<int32_t> m_hovered{0};
  std::atomic<int32_t> m_level{0};
  std::atomic<int32_t> m_pressed{0};
  std::atomic<int32_t> m_checked{0};
  std::atomic<int32_t> m_dropDownArrow{0};
  std::atomic<int32_t> m_fitCaption{1};

 protected:
  void PaintBackground();
  void PaintImage();
  void PaintCaption();

 private:
  // Renders m_caption at |maxWidth| (0: no limit) into the caption image. 0 on failure.
  int RenderCaption(int32_t maxWidth, const char16_t* fullText);
  int MakeBackground(int32_t width, int32_t height);
  int LoadPicture(const char16_t* fileName, ImageBGRA8* out);
  bool Inside(POINT pt) const;
};
