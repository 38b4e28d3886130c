#include "ui/skin/DrawText.h"

#include <mutex>

#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

int DrawTextInRect(ImageBGRA8& target, const char16_t* text, int fontSize, const RECT& rect, uint32_t color,
                   int hAlign, int vAlign) {
  SkinRenderer& skin = GetSkinRenderer();
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  ImageBGRA8 img;
  {
    std::lock_guard<std::recursive_mutex> g(skin.Mutex());
    if (!skin.RenderText(text, &img, nullptr, fontSize, w > 0 ? w : 0, nullptr)) return 0;
  }
  // Halving rounds down, also when the text is larger than the rectangle.
  auto place = [](int32_t start, int32_t room, int32_t size, int align) {
    if (align == 1) return start + ((room - size) >> 1);
    if (align == 2) return start + room - size;
    return start;
  };
  const int32_t x = place(rect.left, w, img.width, hAlign);
  const int32_t y = place(rect.top, h, img.height, vAlign);
  // An empty rectangle shows nothing (an empty clip would otherwise mean the whole canvas).
  if (w > 0 && h > 0) {
    RECT clip = rect;
    BlendImageColored(target, img, x, y, color, &clip);
  }
  img.Free();
  return 1;
}
