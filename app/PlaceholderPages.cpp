#include "app/PlaceholderPages.h"

#include <algorithm>
#include <cstring>

#include "core/PixelConvert.h"
#include "core/Resample.h"
#include "platform/Sync.h"
#include "ui/controls/Menu.h"

namespace {

// The longest side of the picture kept for drawing.
constexpr int32_t kPreviewSide = 2048;
// Space around the photo inside the page.
constexpr int32_t kPhotoMargin = 16;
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

CPlaceholderEditPage::CPlaceholderEditPage(const char16_t* title) : CSTabPage(title) { m_kind |= kPageKindEdit; }

CPlaceholderEditPage::~CPlaceholderEditPage() {
  platform::CriticalLock g(m_lock);
  m_preview.Free();
  m_tipPicture.Free();
}

void CPlaceholderEditPage::Destroy(int flag) {
  {
    platform::CriticalLock g(m_lock);
    m_preview.Free();
  }
  CSTabPage::Destroy(flag);
}

int CPlaceholderEditPage::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_MENU_COMMAND) m_lastCommand = (int32_t)msg.wParam;
  return CSTabPage::OnNotify(msg);
}

void CPlaceholderEditPage::PreparePreview() {
  // Buffers free nothing on their own.
  ImageBGRA16 flat;
  ImageBGRA8 full, small;
  struct Release {
    ImageBuffer* b[3];
    ~Release() {
      for (ImageBuffer* x : b) x->Free();
    }
  } release{{&flat, &full, &small}};
  {
    platform::CriticalLock d(m_doc.lock);
    if (m_doc.width <= 0 || m_doc.height <= 0 || !m_doc.Flatten(&flat, 0xFFFF000000000000ull)) return;
  }
  if (!full.Create(flat.width, flat.height) || !ConvertBGRA16ToBGRA8(&flat, &full)) return;
  const double scale = std::min(1.0, (double)kPreviewSide / std::max(full.width, full.height));
  const int32_t w = std::max(1, (int32_t)(full.width * scale)), h = std::max(1, (int32_t)(full.height * scale));
  ImageBGRA8* keep = &full;
  if (scale < 1.0) {
    if (!small.Create(w, h) || !ResampleBilinearBGRA8(&full, &small, w, h, -1, -1)) return;
    keep = &small;
  }
  platform::CriticalLock g(m_lock);
  m_preview.Free();
  m_preview = *keep;
  *keep = ImageBGRA8();
  m_fullRedraw = 1;
}

int CPlaceholderEditPage::Draw(uint32_t) {
  if (!m_fullRedraw.load() || m_canvas.IsEmpty()) return 0;
  PaintPanel(this);
  const int32_t aw = m_canvas.width - 2 * kPhotoMargin, ah = m_canvas.height - 2 * kPhotoMargin;
  if (m_preview.IsEmpty() || aw <= 0 || ah <= 0) return 1;
  const double scale = std::min({1.0, (double)aw / m_preview.width, (double)ah / m_preview.height});
  const int32_t w = std::max(1, (int32_t)(m_preview.width * scale)), h = std::max(1, (int32_t)(m_preview.height * scale));
  ImageBGRA8 fitted;
  const ImageBGRA8* shown = &m_preview;
  if (w != m_preview.width || h != m_preview.height) {
    if (!fitted.Create(w, h) || !ResampleBilinearBGRA8(&m_preview, &fitted, w, h, -1, -1)) return 1;
    shown = &fitted;
  }
  const int32_t x0 = (m_canvas.width - w) / 2, y0 = (m_canvas.height - h) / 2;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = m_canvas.Pixel(x0, y0 + y);
    std::memcpy(d, shown->Row(y), (size_t)w * 4);
    for (int32_t x = 0; x < w; ++x) d[x * 4 + 3] = 255;
  }
  fitted.Free();
  return 1;
}
