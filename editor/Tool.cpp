#include "editor/Tool.h"

#include <algorithm>
#include <cstring>

#include "core/QWLayer.h"

std::vector<CTool*> g_editTools;

int IsRegisteredTool(const CTool* tool) {
  if (!tool) return 0;
  return std::find(g_editTools.begin(), g_editTools.end(), tool) != g_editTools.end() ? 1 : 0;
}

int CTool::Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) {
  if (!icon || icon->IsEmpty()) return 0;
  m_id = id;
  m_icon = icon;
  CopyStringCut(m_caption, 128, caption);
  return 1;
}

int CropMaskToLayer(const CQWLayer* layer, ImageMask8* out, const ImageMask8* documentMask) {
  if (!layer || !out) return 0;
  const int32_t w = layer->pixels.width, h = layer->pixels.height;
  if (!out->Create(w, h)) return 0;
  std::memset(out->data, 0, out->byteSize);
  if (!documentMask || documentMask->IsEmpty()) return 1;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t dy = y + layer->y;
    if (dy < 0 || dy >= documentMask->height) continue;
    const uint8_t* s = documentMask->Row(dy);
    uint8_t* d = out->Row(y);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t dx = x + layer->x;
      if (dx >= 0 && dx < documentMask->width) d[x] = s[dx];
    }
  }
  return 1;
}
