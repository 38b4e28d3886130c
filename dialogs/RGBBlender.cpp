/*
 * Paints a bar split by two dividers and turns mouse drags into whole-percent shares. The shares
 * are the lasting state: a draw works out the divider positions from them again, so after a drag a
 * divider settles on the pixel of its whole percentage. Hovering selects a divider, a press starts
 * the drag and captures the mouse, and the release tells the parent. The lock is recursive because
 * methods that hold it call others that take it again. The colour variant swaps the segment
 * painting and adds an outline.
 */
#include "dialogs/RGBBlender.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/PixelConvert.h"
#include "platform/Failure.h"
#include "platform/Window.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Fills columns x0 up to but not including x1 over the full height. Both ends are clipped to the
// canvas, so an empty or reversed range paints nothing.
void FillColumns(ImageBGRA8& c, int32_t x0, int32_t x1, uint32_t word) {
  x0 = std::max(x0, 0);
  x1 = std::min(x1, c.width);
  for (int32_t y = 0; y < c.height; y++) {
    uint8_t* row = c.Row(y);
    for (int32_t x = x0; x < x1; x++) std::memcpy(row + x * 4, &word, 4);
  }
}

// Runs one opaque pixel through the 16-bit to 8-bit converter. The result is in blue, green, red
// order, hence the descending indices.
uint32_t Word8(ColorBGRA16 c) {
  uint16_t px[4] = {c.b, c.g, c.r, 0xFFFF};
  uint8_t out[4];
  ConvertBGRA16PixelsToBGRA8(px, out, 1);
  return MakeColorWord(out[2], out[1], out[0]);
}

}  // namespace

CRGBBlender::CRGBBlender() = default;
CRGBBlender::~CRGBBlender() { m_divider.Free(); }

int CRGBBlender::OnCreate() {
  SkinRenderer& skin = GetSkinRenderer();
  const std::u16string path = skin.MakeSkinFilePath(u"rgbblend.png");
  ImageBGRA8 pic;
  if (path.empty() || !pic.LoadFile(path.c_str())) return platform::Fail("dialog", "rgbblend.png cannot be loaded");
  // The lock is taken after the file has been read, so a failed load leaves the present divider
  // picture untouched.
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_divider.Free();
  m_divider = pic;
  m_fullRedraw = 1;
  return 1;
}

// Integer division truncates, so the third share absorbs the loss: 50, 50, 50 becomes 33, 33 and
// 34. A sum of zero or less is left alone, which also avoids dividing by zero.
void CRGBBlender::Normalise() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  const int32_t t = m_s1 + m_s2 + m_s3;
  if (t == 100 || t <= 0) return;
  m_s1 = m_s1 * 100 / t;
  m_s2 = m_s2 * 100 / t;
  m_s3 = std::max(0, 100 - m_s2 - m_s1);
}

void CRGBBlender::GetShares(int32_t* s1, int32_t* s2, int32_t* s3) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  Normalise();
  *s1 = m_s1;
  *s2 = m_s2;
  *s3 = m_s3;
}

void CRGBBlender::SetShares(int32_t s1, int32_t s2, int32_t s3) {
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Stored as given; the next draw or GetShares normalises them.
    m_s1 = s1;
    m_s2 = s2;
    m_s3 = s3;
  }
  MarkRedraw();
}

void CRGBBlender::UpdateDividers() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  Normalise();
  const int32_t w = Width();
  m_x1 = w * m_s1 / 100;
  // Taken from the summed shares so that truncation happens once: at width 150 with 33, 33, 34 the
  // dividers fall at 49 and 99, where adding two truncated widths would give 98.
  m_x2 = w * (m_s1 + m_s2) / 100;
}

void CRGBBlender::MarkRedraw() {
  // Set before the invalidation, because Draw returns without painting while the flag is 0.
  m_fullRedraw = 1;
  if (IsAlive()) InvalidateRect(RECT{}, 1);
}

void CRGBBlender::PaintSegments() {
  ImageBGRA8& c = m_canvas;
  FillColumns(c, 0, m_x1, MakeColorWord(90, 0, 0));
  FillColumns(c, m_x1, m_x2, MakeColorWord(0, 90, 0));
  FillColumns(c, m_x2, c.width, MakeColorWord(0, 0, 90));
}

void CRGBBlender::PaintDividers() {
  if (m_divider.IsEmpty()) return;
  // Centres a picture 16 pixels high; the 8 subtracted below centres it across the divider.
  const int32_t y = (m_canvas.height - 16) / 2;
  BlendImage(m_canvas, m_divider, m_x1 - 8, y, 1, nullptr, 256);
  BlendImage(m_canvas, m_divider, m_x2 - 8, y, 1, nullptr, 256);
}

int CRGBBlender::Draw(uint32_t) {
  if (!m_fullRedraw.load() || m_canvas.IsEmpty()) return 0;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // Positions come first because both painting steps read them; the divider pictures then go over
  // the segments.
  UpdateDividers();
  PaintSegments();
  PaintDividers();
  PaintOutline();
  InvalidateRect(RECT{}, 1);
  return 1;
}

void CRGBBlender::OnMouseMove(POINT pt, uint32_t flags) {
  const int32_t w = Width();
  if (m_bDragging) {
    const int32_t x = std::clamp((int32_t)pt.x, 0, std::max(w, 1));
    {
      std::lock_guard<std::recursive_mutex> g(m_lock);
      // A divider that reaches the other stops there with nothing between them; the shares
      // are not taken from the truncated pixel position then, which could leave 1 % between.
      if (w > 0 && m_nHot == 1) {
        m_x1 = std::min(x, m_x2);
        // The third share stays fixed and the middle one gives way. At width 150 with shares 31,
        // 60, 9 the second divider is at 136; moving the first onto it gives 91, 0, 9, while 136 *
        // 100 / 150 would give 90.
        m_s1 = m_x1 == m_x2 ? 100 - m_s3 : m_x1 * 100 / w;
        m_s2 = std::max(0, 100 - m_s3 - m_s1);
      } else if (w > 0 && m_nHot == 2) {
        m_x2 = std::max(x, m_x1);
        // The mirror case: the first share stays fixed and the third is measured from the right
        // edge.
        m_s3 = m_x2 == m_x1 ? 100 - m_s1 : (w - m_x2) * 100 / w;
        m_s2 = std::max(0, 100 - m_s1 - m_s3);
      }
    }
    MarkRedraw();
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The first divider wins where both are within reach.
    if (std::abs(pt.x - m_x1) < kBlenderGrab) m_nHot = 1;
    else if (std::abs(pt.x - m_x2) < kBlenderGrab) m_nHot = 2;
    else m_nHot = -1;
  }
  OnSetCursor(pt);
  CMessageSprite::OnMouseMove(pt, flags);
}

int CRGBBlender::OnSetCursor(POINT) {
  if (CWindowHost* w = WindowHostOf(this))
    w->SetCursor(!m_bDragging && m_nHot > 0 ? platform::StandardCursor::SizeWE : platform::StandardCursor::Arrow);
  return 1;
}

void CRGBBlender::OnLButtonDown(POINT pt, uint32_t) {
  // Relies on m_nHot from the last mouse move; the press position is not tested again.
  if (m_bDragging || m_nHot <= 0) return;
  m_bDragging = 1;
  OnSetCursor(pt);
  if (CWindowHost* w = WindowHostOf(this)) w->SetCapture(this);
}

void CRGBBlender::OnLButtonUp(POINT pt, uint32_t) {
  if (!m_bDragging) return;
  // Cleared before the capture is released, so OnCaptureLost finds the drag already over.
  m_bDragging = 0;
  OnSetCursor(pt);
  if (CWindowHost* w = WindowHostOf(this)) w->ReleaseCapture(this);
  auto* parent = dynamic_cast<CMessageSprite*>(Parent());
  if (parent && parent->m_acceptsInput.load())
    PostSpriteMessage(parent, SM_BLENDER_CHANGED, 0, 0, this);
}

// Ends the drag without telling the parent; the shares keep their last dragged values.
void CRGBBlender::OnCaptureLost() { m_bDragging = 0; }

// ---------------------------------------------------------------------------------------
// The colour variant

CColorBlender::CColorBlender() {
  // These add up to 99; the first normalisation raises the third to 34.
  m_s1 = 33;
  m_s2 = 33;
  m_s3 = 33;
}

void CColorBlender::PaintSegments() {
  ImageBGRA8& c = m_canvas;
  const uint32_t a = Word8(m_start), b = Word8(m_end);
  const int32_t d1 = m_x1, d2 = m_x2;
  FillColumns(c, 0, d1, a);
  for (int32_t x = std::max(d1, 0); x < std::min(d2, c.width); x++) {
    // The weight of the end colour in 256ths. With dividers at 50 and 150, column 100 gets 128,
    // half of each colour. Equal dividers skip the loop, so the divisor is not zero here.
    const int32_t t = (x - d1) * 256 / (d2 - d1);
    auto mix = [&](uint8_t p, uint8_t q) { return (uint8_t)((p * (256 - t) + q * t) >> 8); };
    FillColumns(c, x, x + 1, MakeColorWord(mix(ColorR(a), ColorR(b)), mix(ColorG(a), ColorG(b)), mix(ColorB(a), ColorB(b))));
  }
  FillColumns(c, d2, c.width, b);
}

void CColorBlender::PaintOutline() {
  ImageBGRA8& c = m_canvas;
  const uint32_t word = 0xFFE6E6E6;
  // An empty canvas has no last row or column to write to.
  if (c.width < 1 || c.height < 1) return;
  FillColumns(c, 0, 1, word);
  FillColumns(c, c.width - 1, c.width, word);
  for (int32_t x = 0; x < c.width; x++) {
    std::memcpy(c.Pixel(x, 0), &word, 4);
    std::memcpy(c.Pixel(x, c.height - 1), &word, 4);
  }
}
