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
