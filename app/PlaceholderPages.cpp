#include "app/PlaceholderPages.h"

#include <algorithm>
#include <cstring>

#include "dialogs/FilmFilter.h"
#include "platform/Sync.h"
#include "ui/controls/Menu.h"

namespace {

// The frame's border that the page leaves to the frame.
constexpr int32_t kFrameBorder = 10;

// Fills the page inside the frame's border with the colour of the frame's panel: the window
// composes the frame only where the page leaves its border, so the page paints the rest.
void PaintPanel(CSTabPage* page) {
  ImageBGRA8& canvas = page->m_canvas;
  std::memset(canvas.data, 0, canvas.byteSize);
  uint32_t ground = 0xFF2E2E2Eu;
  if (auto* frame = dynamic_cast<CSTabFrame*>(page->Parent())) {
    const ImageBGRA8& picture = frame->GetFrameImage();
    if (!picture.IsEmpty()) std::memcpy(&ground, picture.Pixel(picture.width / 2, picture.height / 2), 4);
  }
  for (int32_t y = kFrameBorder; y < canvas.height - kFrameBorder; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(canvas.Row(y));
    for (int32_t x = kFrameBorder; x < canvas.width - kFrameBorder; ++x) row[x] = ground;
  }
}

}  // namespace

CPlaceholderAlbumPage::CPlaceholderAlbumPage(const char16_t* title) : CSTabPage(title) { m_kind |= kPageKindAlbum; }

int CPlaceholderAlbumPage::Draw(uint32_t) {
  if (!m_fullRedraw.load() || m_canvas.IsEmpty()) return 0;
  PaintPanel(this);
  return 1;
}

int CPlaceholderAlbumPage::OnCreate() {
  if (!m_preview.Create(this, nullptr, 1, RECT{0, 0, 100, 100}, 1)) return 0;
  m_preview.ShowSprite(0);
  AddChild(&m_preview);
  return 1;
}

void CSEditPage::RunFilmFilter() {
  m_filmRuns++;
  ::RunFilmFilter();
}

int WritePluginExchangeFile(const ImageBGRA16*) { return 0; }
