#include "editor/SidePanels.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/QWDoc.h"
#include "app/QuorvaneDlg.h"
#include "editor/EditPage.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// The empty panels show the frame column's own ground.
int PaintEmpty(CSTabPage* page) {
  if (!page->m_fullRedraw.load() || page->m_canvas.IsEmpty()) return 0;
  const uint32_t ground = GetSkinRenderer().ThemeColor(3) | 0xFF000000u;
  uint32_t* px = reinterpret_cast<uint32_t*>(page->m_canvas.data);
  std::fill(px, px + (size_t)page->m_canvas.width * page->m_canvas.height, ground);
  return 1;
}

}  // namespace

int CSLayerPage::Draw(uint32_t) { return PaintEmpty(this); }
int CSMaskPage::Draw(uint32_t) { return PaintEmpty(this); }

int CSMaskPage::StoreSelection(const char16_t* name) {
  if (!m_doc || m_doc->selection.IsEmpty()) return 0;
  const ImageMask8& sel = m_doc->selection;
  int32_t left = sel.width, top = sel.height, right = -1, bottom = -1;
  for (int32_t y = 0; y < sel.height; ++y) {
    const uint8_t* row = sel.Row(y);
    for (int32_t x = 0; x < sel.width; ++x)
      if (row[x]) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = y;
      }
  }
  if (right < 0) return 0;
  auto entry = std::make_unique<NamedMask>();
  if (!entry->mask.Create(right - left + 1, bottom - top + 1)) return 0;
  for (int32_t y = top; y <= bottom; ++y)
    std::memcpy(entry->mask.Row(y - top), sel.Row(y) + left, (size_t)(right - left + 1));
  CopyStringCut(entry->name, 32, name ? name : u"");
  entry->x = left;
  entry->y = top;
  entry->docWidth = m_doc->width;
  entry->docHeight = m_doc->height;
  std::lock_guard<std::recursive_mutex> g(m_doc->lock);
  m_doc->namedMasks.push_back(std::move(entry));
  m_doc->changed = 1;
  return 1;
}
