/*
 * Puts single dots into one of the two trimap masks and takes them back, newest first. OnMouseMove
 * reads both masks under the pointer and leaves its verdict in m_bAllowed; OnButtonDown acts only
 * on that verdict, so after activation a press needs a move before it. A press changes the target
 * mask, keeps m_points in step, flags the image set for redraw and, with data in both masks and
 * auto apply on, asks the page for a matting run.
 */
#include "masks/InjectTool.h"

#include <algorithm>
#include <cstring>

#include "app/Registry.h"
#include "editor/EditView.h"
#include "masks/InOutMaskPage.h"
#include "masks/InOutPolygon.h"
#include "masks/MaskImageSet.h"
#include "masks/MaskView.h"

namespace {
constexpr char16_t kMaskSection[] = u"Mask";
constexpr char16_t kAutoApplyValue[] = u"InOutTrimapAutoApply";
constexpr int32_t kSmallSide = 1999;
constexpr int32_t kDotSideLimit = 2000;
constexpr int32_t kLargestRadius = 4;
}  // namespace

int32_t InjectRadius(int32_t w, int32_t h) {
  const int32_t m = std::max(w, h);
  if (m <= kSmallSide) return 1;
  // The loop tries only 2 and 3, with truncating division: 3000 gives 2 (1500), 5000 gives 3 (2500
  // is too large, 1666 fits), and 7000 falls through to 4 because 7000 / 3 is still 2333.
  for (int32_t i = 2; i < kLargestRadius; ++i)
    if (m / i <= kDotSideLimit) return i;
  return kLargestRadius;
}

CInOutMaskPage* CInjectTool::Page() const {
  return m_pView ? dynamic_cast<CInOutMaskPage*>(m_pView->m_pPage) : nullptr;
}

int CInjectTool::Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) {
  CMaskTool::Create(id, icon, caption);
  m_pOptionBar = nullptr;
  if (!CreateAutoApplyBar(m_optionBar, m_checkIcons, id, m_bAutoApply)) return 0;
  m_pOptionBar = &m_optionBar;
  return 1;
}

int CInjectTool::Activate() {
  m_bAutoApply = ReadRegDword(kMaskSection, kAutoApplyValue, 1) ? 1 : 0;
  // Dots of an earlier activation can no longer be taken back, and none may be placed until a
  // mouse move has looked at the masks.
  m_points.clear();
  m_bAllowed = 0;
  UpdateAutoApplyButton();
  return 1;
}

void CInjectTool::Deactivate() { WriteRegDword(kMaskSection, kAutoApplyValue, m_bAutoApply ? 1u : 0u); }

void CInjectTool::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && (int32_t)msg.wParam == kMaskAutoApplyId) {
    m_bAutoApply = m_bAutoApply ? 0 : 1;
    UpdateAutoApplyButton();
  }
}

void CInjectTool::UpdateAutoApplyButton() { UpdateAutoApplyItem(m_optionBar, m_checkIcons, m_bAutoApply, m_pImageSet); }

int CInjectTool::DrawOverlay(ImageBGRA8& canvas, uint32_t) {
  if (!canvas.IsEmpty()) std::memset(canvas.data, 0, canvas.byteSize);
  return 1;
}

int CInjectTool::OnMouseMove(int, POINT, POINT point) {
  if (m_nMaskIndex != kInsideMask && m_nMaskIndex != kOutsideMask) return 0;
  if (!m_pImageSet || !m_pView) return 0;
  const ImageMask8* inside = m_pImageSet->Mask(kInsideMask);
  const ImageMask8* outside = m_pImageSet->Mask(kOutsideMask);
  if (!inside || !outside) {
    m_nCursor = kInjectCursor;
    SetToolCursor(kInjectCursor);
    return 0;
  }
  const POINT p = MaskToolPixel(m_pView, point);
  // A mask without data reads as unmarked, 0 inside and 255 outside, so it refuses nothing. The
  // clamp makes a pointer beyond the edge read the nearest border pixel.
  auto read = [&](const ImageMask8* m, uint8_t empty) -> uint8_t {
    if (!MaskHoldsData(m)) return empty;
    return *m->Pixel(std::clamp(p.x, 0, m->width - 1), std::clamp(p.y, 0, m->height - 1));
  };
  const uint8_t v0 = read(inside, 0), v1 = read(outside, 255);
  m_bAllowed = v0 != 255 && v1 != 0 ? 1 : 0;
  m_nCursor = m_bAllowed ? kInjectCursor : kInjectRefusedCursor;
  SetToolCursor(m_nCursor);
  return 1;
}

int CInjectTool::OnButtonDown(int isLeft, POINT point, uint32_t) {
  if (m_nMaskIndex != kInsideMask && m_nMaskIndex != kOutsideMask) return 0;
  if (!m_bAllowed || !m_pImageSet || !m_pView) return 0;
  ImageMask8* target = m_pImageSet->Mask(m_nMaskIndex);
  if (!target) return 0;
  ImageBGRA16& working = m_pImageSet->m_working;
  const int32_t w = working.width, h = working.height;
  const uint8_t on = m_nMaskIndex == kInsideMask ? 255 : 0;
  const uint8_t off = 255 - on;
  // Dots use one set of coordinates for mask and working picture, so a mask of another size is
  // replaced by an unmarked one and its marks are lost.
  if (!MaskHoldsData(target) || target->width != w || target->height != h) {
    // A failed allocation leaves the mask without data and marks nothing.
    if (!target->Create(w, h)) return 1;
    std::memset(target->data, off, target->byteSize);
    m_pImageSet->m_bRedraw = 1;
    if (CInOutMaskPage* page = Page()) page->UpdatePanel();
  }
  const int32_t r = InjectRadius(w, h);
  const POINT p = MaskToolPixel(m_pView, point);
  if (isLeft) {
    const ImageBGRA16& original = m_pImageSet->m_original;
    // Restoring copies four 16-bit channels, alpha included; with differing sizes (x, y) would
    // name another spot of the photo, so it is skipped.
    const bool restore = original.width == w && original.height == h;
    ForEachDotPixel(p.x, p.y, r, w, h, [&](int32_t x, int32_t y) {
      *target->Pixel(x, y) = on;
      if (restore) std::memcpy(working.Pixel(x, y), original.Pixel(x, y), 8);
    });
    m_points.push_back(p);
  } else if (!m_points.empty()) {
    // The pointer only gates a right click: the dot cleared is the newest one, wherever it lies.
    const POINT back = m_points.back();
    m_points.pop_back();
    ForEachDotPixel(back.x, back.y, r, w, h, [&](int32_t x, int32_t y) { *target->Pixel(x, y) = off; });
  }
  m_pImageSet->m_bRedraw = 1;
  const bool both = MaskHoldsData(m_pImageSet->Mask(kInsideMask)) && MaskHoldsData(m_pImageSet->Mask(kOutsideMask));
  if (both && m_bAutoApply)
    if (CInOutMaskPage* page = Page()) page->RequestAutoMatting();
  return 1;
}
