/*
 * Recomputes the matte under the brush from the backup, raising alpha toward opaque or lowering it
 * toward zero, with Shift or two option-bar items choosing which. SetMode changes the mode, the
 * cursor and the check marks together; OnStrokeBegin copies the mode, and ApplyDab works from that
 * copy. EndStroke then runs the optional edge refinement over the stroke's coverage and dirty
 * rectangle.
 */
#include "masks/MaskFreePaint.h"

#include <string>

#include "app/AppResources.h"
#include "app/AppText.h"
#include "editor/EditView.h"
#include "masks/MaskImageSet.h"
#include "masks/MaskView.h"
#include "platform/KeyCodes.h"
#include "platform/Parallel.h"
#include "ui/host/SpriteHost.h"

namespace {
constexpr int64_t kRowGrain = 16;
constexpr int32_t kCursorPaint = 14, kCursorErase = 15;
constexpr int32_t kSignCell = 16;

}  // namespace

void FreePaintDab(ImageBGRA16& working, const ImageBGRA16& backup, const ImageBGRA16& original,
                  const ImageMask8& coverage, const ImageRect& dirty, int32_t mode, int32_t recover) {
  platform::ParallelFor(dirty.top, dirty.bottom, kRowGrain, [&](int64_t y0, int64_t y1) {
    for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
      const uint8_t* cov = coverage.Row(y);
      for (int32_t x = dirty.left; x < dirty.right; ++x) {
        const uint32_t v = cov[x];
        if (!v) continue;
        uint16_t* w = working.Pixel(x, y);
        const uint16_t* b = backup.Pixel(x, y);
        if (mode == 1) {
          // Alpha comes from the backup, not from the working value, so going over a pixel again
          // with equal coverage changes nothing. A transparent pixel at v = 128 becomes 128 *
          // 65535 / 255 = 32896.
          w[3] = (uint16_t)(((255 - v) * b[3] + v * 65535u) / 255);
          if (recover) {
            // The top eight bits of the new alpha weigh the colour: 32896 gives h = 128, about
            // half original and half backup, while h = 255 gives exactly the original.
            const uint32_t h = w[3] >> 8;
            const uint16_t* o = original.Pixel(x, y);
            for (int c = 0; c < 3; ++c) w[c] = (uint16_t)((h * o[c] + (255 - h) * b[c]) / 255);
          }
        } else {
          w[3] = (uint16_t)((255 - v) * b[3] / 255);
        }
      }
    }
  });
}

CMaskFreePaint::CMaskFreePaint() { CopyStringCut(m_szRegName, 32, u"MaskPaintTool"); }

int CMaskFreePaint::ShiftDown() const {
  if (m_shiftDown) return m_shiftDown(*this);
  CWindowHost* host = m_pView ? WindowHostOf(m_pView) : nullptr;
  return host && host->IsKeyPressed(platform::VK_SHIFT) ? 1 : 0;
}

// A stroke already under way is not affected, because its dabs read m_nStrokeMode.
void CMaskFreePaint::SetMode(int32_t mode) {
  m_nMode = mode;
  UpdateCursor();
  m_optionBar.SetItemChecked(kMaskPaintModeId, mode == 1);
  m_optionBar.SetItemChecked(kMaskEraseModeId, mode == 0);
}

int CMaskFreePaint::Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) {
  if (!CMaskPaintTool::Create(id, icon, caption)) return 0;
  // The pointer stays null until all items are in place, so a failed Create does not expose a
  // half-filled bar.
  m_pOptionBar = nullptr;
  m_signIcons.Free();
  const std::u16string signs = std::u16string(FixedText(AppResources.skinFolder, 512)) + u"sign.png";
  if (!LoadCheckAndEdgeIcons(m_checkIcons) || !m_signIcons.LoadStrip(signs.c_str(), kSignCell) ||
      m_signIcons.Count() < 2)
    return 0;
  m_bRecoverColour = 1;
  m_nSmartEdge = 8;
  if (!m_optionBar.AddItem(kMaskRecoverColourId, RECT{120, 2, 290, 38}, 1, TextOrEmpty(u"recovorgcolor"), nullptr,
                           m_checkIcons[1], nullptr) ||
      !m_edgeOption.AddItem(m_optionBar, kMaskSmartEdgeId, RECT{290, 2, 460, 38},
                            m_checkIcons[m_checkIcons.Count() - 1], m_nSmartEdge) ||
      !m_optionBar.AddItem(kMaskPaintModeId, RECT{460, 2, 496, 38}, 2, nullptr, nullptr, m_signIcons[0], nullptr) ||
      !m_optionBar.AddItem(kMaskEraseModeId, RECT{496, 2, 532, 38}, 2, nullptr, nullptr, m_signIcons[1], nullptr))
    return 0;
  m_optionBar.SetItemChecked(kMaskPaintModeId, m_nMode == 1);
  m_optionBar.SetItemChecked(kMaskEraseModeId, m_nMode == 0);
  m_pOptionBar = &m_optionBar;
  return 1;
}

int CMaskFreePaint::Activate() {
  SetMode(1);
  return CMaskPaintTool::Activate();
}

int CMaskFreePaint::OnModifierKey(uint32_t, uint32_t, uint32_t) {
  SetMode(ShiftDown() ? 0 : 1);
  return 1;
}

void CMaskFreePaint::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED) {
    switch ((int32_t)msg.wParam) {
      case kMaskRecoverColourId:
        // ApplyDab passes this flag with each dab, so a change counts from the next dab on.
        m_bRecoverColour = !m_bRecoverColour;
        if (const ImageBGRA8* cell = m_checkIcons[m_bRecoverColour ? 1 : 0]) m_optionBar.SetItemImage(kMaskRecoverColourId, cell);
        return;
      case kMaskSmartEdgeId: m_edgeOption.OpenMenu(m_nSmartEdge, m_pView); return;
      case kMaskPaintModeId: SetMode(1); return;
      case kMaskEraseModeId: SetMode(0); return;
      default: break;
    }
  }
  if (msg.id == SM_MENU_COMMAND && m_edgeOption.OnMenuCommand((int32_t)msg.wParam, m_nSmartEdge)) return;
  CMaskPaintTool::OnNotify(msg);
}

void CMaskFreePaint::OnStrokeBegin() { m_nStrokeMode = m_nMode; }

void CMaskFreePaint::ApplyDab(const ImageRect& dirty) {
  if (!m_pImageSet) return;
  FreePaintDab(m_pImageSet->m_working, m_backup, m_pImageSet->m_original, m_coverage, dirty, m_nStrokeMode,
               m_bRecoverColour);
  m_pImageSet->m_bRedraw = 1;
}

void CMaskFreePaint::EndStroke() {
  if (m_nSmartEdge <= 0 || !m_smartEdge || !m_pImageSet) return;
  // Shift is sampled before the refinement runs. The mode is read again afterwards only if Shift
  // was down here, so a mode picked by clicking survives the stroke.
  const int shiftAtStart = ShiftDown();
  // A refinement that returns 0 ends the stroke here, without another redraw request or a mode
  // change.
  if (!m_smartEdge(*m_pImageSet, m_coverage, m_rcDirty, m_nSmartEdge)) return;
  m_pImageSet->m_bRedraw = 1;
  // The refinement's progress box may have swallowed Shift's release.
  if (shiftAtStart) SetMode(ShiftDown() ? 0 : 1);
  if (m_pView) m_pView->SetActiveState(1);
}

void CMaskFreePaint::UpdateCursor() { SetToolCursor(m_nMode == 1 ? kCursorPaint : kCursorErase); }
