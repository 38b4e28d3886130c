/*
 * Recomputes the alpha of brushed photo pixels from the colours the user has picked as foreground
 * and background. A mode number decides what a left click does: in the two picking modes it goes
 * to AddColour, in paint mode to the base class's stroke. The base stamps coverage and calls
 * ApplyDab, which reads the original photo, the stroke's backup and the coverage and writes the
 * working image; EndStroke may then refine the edge. Code that changes the mode calls
 * UpdateButtons afterwards, which brings buttons, photo blend and cursor in line.
 */
#include "masks/MaskReMatte.h"

#include <algorithm>

#include <string>

#include "algorithms/tone/SampleDisc.h"
#include "app/AppText.h"
#include "core/PixelConvert.h"
#include "app/AppResources.h"
#include "editor/EditView.h"
#include "masks/MaskImageSet.h"
#include "masks/MaskView.h"
#include "nn/ColorDistance.h"
#include "platform/Parallel.h"
#include "ui/controls/Menu.h"
#include "ui/dialogs/ShowMessage.h"
#include "ui/host/SpriteHost.h"

namespace {
constexpr int32_t kCursorPaint = 19, kCursorPickFore = 17, kCursorPickBack = 18, kCursorFull = 20;

// The first channel goes into the lowest 16 bits. FromColor builds the same layout and
// DrawReMatteSwatch takes it apart, so colours from the photo and from the picker can share one
// list.
uint64_t PackPixel(const uint16_t* p) {
  return (uint64_t)p[0] | ((uint64_t)p[1] << 16) | ((uint64_t)p[2] << 32) | ((uint64_t)p[3] << 48);
}
constexpr int32_t kToolCell = 24, kPaintIcon = 6, kPickerWidth = 11;

uint64_t FromColor(ColorBGRA16 c) { return (uint64_t)c.b | ((uint64_t)c.g << 16) | ((uint64_t)c.r << 32) | ((uint64_t)c.a << 48); }
}  // namespace

// Each pixel reads and writes only its own position, so bands of rows can run in parallel. The
// coverage and the three images are indexed with the same coordinates, so |dirty| must already be
// clamped to all of them.
void ReMatteBackgroundDab(ImageBGRA16& working, const ImageBGRA16& backup, const ImageBGRA16& original,
                          const ImageMask8& coverage, const ImageRect& dirty, const uint64_t* back, int32_t backCount) {
  platform::ParallelFor(dirty.top, dirty.bottom, 4, [&](int64_t y0, int64_t y1) {
    for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
      const uint8_t* cov = coverage.Row(y);
      for (int32_t x = dirty.left; x < dirty.right; ++x) {
        const uint32_t v = cov[x];
        if (!v) continue;
        uint16_t* w = working.Pixel(x, y);
        const uint16_t* op = original.Pixel(x, y);
        const uint64_t o = PackPixel(op);
        double a = w[3] / 65535.0;
        for (int32_t i = 0; i < backCount; ++i) {
          const double d = ColorDistance(o, back[i]);
          // A distance below 3 counts as background and one of 12 or more as none, with a straight
          // ramp between: 7.5 gives (7.5 - 3) / 9 = 0.5. The smallest weight over the colours
          // wins.
          const double e = d < 3 ? 0.0 : d < 12 ? (d - 3) / 9 : 1.0;
          a = std::min(a, e);
        }
        // Each unordered pair is tested once; with a single background colour these loops do
        // nothing.
        for (int32_t i = 0; i < backCount; ++i)
          for (int32_t j = i + 1; j < backCount; ++j) a = std::min(a, ColorOffLineWeight(o, back[i], back[j]));
        // The alpha DecontaminatePixel gives: a nearly opaque result keeps the photo's own.
        const uint32_t n = a > 0.95 ? op[3] : (uint32_t)(a * 65535);
        // Mixing starts from the backup, not from the working value, so going over a pixel again
        // within one stroke does not pile up. With backup 65535, n 32767 and coverage 128 the
        // result is (127 * 65535 + 128 * 32767) / 255 = 49086.
        w[3] = (uint16_t)(((255 - v) * backup.Pixel(x, y)[3] + v * n) / 255);
      }
    }
  });
}

void DrawReMatteSwatch(ImageBGRA8& swatch, const uint64_t* colour) {
  if (!swatch.Create(16, 16)) return;
  uint32_t inner = 0;
  if (colour) {
    uint8_t bgra[4];
    uint16_t p[4];
    for (int c = 0; c < 4; ++c) p[c] = (uint16_t)(*colour >> (16 * c));
    ConvertBGRA16PixelsToBGRA8(p, bgra, 1);
    // Alpha is forced to full, so the swatch shows the colour itself whatever alpha is stored with
    // it.
    inner = 0xFF000000u | (uint32_t)bgra[2] << 16 | (uint32_t)bgra[1] << 8 | bgra[0];
  }
  for (int y = 0; y < 16; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(swatch.Row(y));
    for (int x = 0; x < 16; ++x) {
      // Squares of 4 pixels: (0, 0) gives 0 and the darker grey, (4, 0) gives 1 and the lighter
      // one.
      if (!colour) row[x] = (y / 4 + x / 4) % 2 ? 0xFFE0E0E0u : 0xFF909090u;
      else row[x] = x == 0 || y == 0 || x == 15 || y == 15 ? 0xFF808080u : inner;
    }
  }
}

CMaskReMatte::CMaskReMatte() { CopyStringCut(m_szRegName, 32, u"MaskMatteTool"); }

CMaskReMatte::~CMaskReMatte() {
  for (int k = 0; k < kReMatteMaxColours; ++k) {
    m_foreSwatches[k].Free();
    m_backSwatches[k].Free();
  }
}

// The base runs first because it makes the option bar that the items here are added to. It also
// sets m_pOptionBar, which is put back to null and set again only at the end, so a failure partway
// leaves the pointer null.
int CMaskReMatte::Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) {
  if (!CMaskPaintTool::Create(id, icon, caption)) return 0;
  m_pOptionBar = nullptr;
  m_icons.Free();
  const std::u16string skin(FixedText(AppResources.skinFolder, 512));
  // The strip must hold exactly 14 cells, so that the appended pictures land at 14 and 15, the
  // indices the buttons use. The picker is scaled before the edge picture is appended, and the
  // range covers image 14 alone.
  if (!m_icons.LoadStrip((skin + u"masktool.png").c_str(), kToolCell) || m_icons.Count() != kReMattePickerIcon ||
      !m_icons.AppendFile((skin + u"picker.png").c_str()) ||
      !m_icons.ScaleToWidth(kPickerWidth, kReMattePickerIcon, kReMattePickerIcon + 1) ||
      !m_icons.AppendFile((skin + u"edgeopt.png").c_str()))
    return 0;
  m_nSmartEdge = 2;
  CToolOptionBar& bar = m_optionBar;
  if (!bar.AddItem(kReMattePaintId, RECT{120, 2, 220, 38}, 2, TextOrEmpty(u"rematte"), TextOrEmpty(u"rematpaint"), m_icons[kPaintIcon],
                   nullptr) ||
      !bar.AddItem(kReMatteForeId, RECT{220, 2, 277, 20}, 2, TextOrEmpty(u"maskmattefore"), TextOrEmpty(u"rematsetfore"),
                   m_icons[kReMattePickerIcon], nullptr) ||
      !bar.AddItem(kReMatteBackId, RECT{220, 20, 277, 38}, 2, TextOrEmpty(u"maskmattebk"), TextOrEmpty(u"rematsetbk"),
                   m_icons[kReMattePickerIcon], nullptr))
    return 0;
  for (int32_t k = 0; k < kReMatteMaxColours; ++k) {
    DrawReMatteSwatch(m_foreSwatches[k], nullptr);
    DrawReMatteSwatch(m_backSwatches[k], nullptr);
    // Slots are 18 pixels wide: the sixth, k = 5, spans 367 to 385, where the reset button begins.
    // The id carries the slot number, which OnNotify takes out again.
    if (!bar.AddItem(kReMatteForeSwatch + k, RECT{277 + 18 * k, 2, 295 + 18 * k, 20}, 1, nullptr,
                     TextOrEmpty(u"maskmattecolortip"), &m_foreSwatches[k], nullptr))
      return 0;
  }
  for (int32_t k = 0; k < kReMatteMaxColours; ++k)
    if (!bar.AddItem(kReMatteBackSwatch + k, RECT{277 + 18 * k, 20, 295 + 18 * k, 38}, 1, nullptr,
                     TextOrEmpty(u"maskmattecolortip"), &m_backSwatches[k], nullptr))
      return 0;
  if (!bar.AddItem(kReMatteResetId, RECT{385, 2, 485, 38}, 1, TextOrEmpty(u"maskmattecolorreset"), TextOrEmpty(u"rematreset"),
                   nullptr, nullptr) ||
      !m_edgeOption.AddItem(bar, kMaskSmartEdgeId, RECT{485, 2, 655, 38}, m_icons[kReMatteEdgeIcon], m_nSmartEdge))
    return 0;
  UpdateSwatches();
  m_pOptionBar = &m_optionBar;
  return 1;
}

int CMaskReMatte::Activate() {
  if (!CMaskPaintTool::Activate()) return 0;
  // Deactivating leaves the colour lists alone, so a return to the tool goes to paint mode if
  // either holds something; with both empty, picking backgrounds comes first.
  m_nMode = m_foreColours.empty() && m_backColours.empty() ? 2 : 0;
  UpdateButtons();
  return 1;
}

// Returns 0 and leaves the lists unchanged when there is no photo, the pixel lies outside it, the
// colour is too similar to a picked one or the chosen list is full. The buttons are not updated
// here; OnButtonDown does that after the call.
int CMaskReMatte::AddColour(POINT pixel, int foreground) {
  if (!m_pImageSet || !PixelInPhoto(pixel)) return 0;
  uint16_t avg[4];
  SampleDiscAverage(avg, m_pImageSet->m_original, pixel.x, pixel.y, 1);
  const uint64_t colour = PackPixel(avg);
  // Both lists are searched whichever one is being filled, so a colour close to a foreground one
  // is refused as a background too. The test for a full list comes later, so a similar colour
  // brings the message even when there is no room.
  for (const auto* list : {&m_foreColours, &m_backColours})
    for (uint64_t c : *list)
      if (ColorDistance(colour, c) < kReMatteSimilar) {
        const char16_t* text = LookupString(u"similarcolor");
        if (m_showMessage) m_showMessage(text, 0, 4);
        else ShowMessage(text, 0, 4);
        return 0;
      }
  auto& list = foreground ? m_foreColours : m_backColours;
  if ((int32_t)list.size() >= kReMatteMaxColours) return 0;
  list.push_back(colour);
  UpdateSwatches();
  return 1;
}

void CMaskReMatte::ResetColours() {
  m_foreColours.clear();
  m_backColours.clear();
  m_nMode = 2;
  UpdateButtons();
  UpdateSwatches();
}

// Derives the button states from m_nMode and the lists and changes neither. Painting is enabled
// only with a background colour, since ApplyDab does nothing without one. The brush footprint is
// shown in paint mode alone.
void CMaskReMatte::UpdateButtons() {
  m_optionBar.EnableItem(kReMattePaintId, !m_backColours.empty());
  m_optionBar.SetItemChecked(kReMattePaintId, m_nMode == 0);
  m_optionBar.SetItemChecked(kReMatteForeId, m_nMode == 1);
  m_optionBar.SetItemChecked(kReMatteBackId, m_nMode == 2);
  m_bShowCursor = m_nMode == 0;
  // Colours are picked on the unmatted photo.
  if (m_pView) m_pView->SetOriginalBlend(m_nMode == 1 || m_nMode == 2 ? 256 : 0);
  UpdateCursor();
}

// Redraws every slot from the lists, so slots behind a removed colour are brought up to date too.
// An empty slot is not disabled here: a click on one opens the picker in OnNotify.
void CMaskReMatte::UpdateSwatches() {
  for (int k = 0; k < kReMatteMaxColours; ++k) {
    const bool fore = k < (int)m_foreColours.size(), back = k < (int)m_backColours.size();
    DrawReMatteSwatch(m_foreSwatches[k], fore ? &m_foreColours[k] : nullptr);
    DrawReMatteSwatch(m_backSwatches[k], back ? &m_backColours[k] : nullptr);
    m_optionBar.SetItemImage(kReMatteForeSwatch + k, &m_foreSwatches[k]);
    m_optionBar.SetItemImage(kReMatteBackSwatch + k, &m_backSwatches[k]);
    if (fore) m_optionBar.EnableItem(kReMatteForeSwatch + k, 1);
    if (back) m_optionBar.EnableItem(kReMatteBackSwatch + k, 1);
  }
  m_optionBar.m_fullRedraw = 1;
}

// A pick cursor gives way to the full one once the list being filled holds six colours, when
// AddColour would refuse another.
void CMaskReMatte::UpdateCursor() {
  int32_t kind = 0;
  if (m_nMode == 0) kind = kCursorPaint;
  else if (m_nMode == 1) kind = (int32_t)m_foreColours.size() < kReMatteMaxColours ? kCursorPickFore : kCursorFull;
  else if (m_nMode == 2) kind = (int32_t)m_backColours.size() < kReMatteMaxColours ? kCursorPickBack : kCursorFull;
  SetToolCursor(kind);
}

// A left press picks in modes 1 and 2, and a right press resets the colours. During a stroke both
// fall through to the base, which ignores them, so a press cannot change the lists while dabs are
// using them.
int CMaskReMatte::OnButtonDown(int isLeft, POINT point, uint32_t flags) {
  if (!m_bStroking.load()) {
    if (isLeft && (m_nMode == 1 || m_nMode == 2)) {
      AddColour(MaskToolPixel(m_pView, point), m_nMode == 1);
      UpdateButtons();
      return 1;
    }
    if (!isLeft) {
      ResetColours();
      return 1;
    }
  }
  return CMaskPaintTool::OnButtonDown(isLeft, point, flags);
}

// Unlike the base, this keeps stamping while a stroke runs outside the photo. StampLine clamps to
// the coverage, so a stroke that leaves the photo still reaches its edge.
int CMaskReMatte::OnMouseMove(int leftHeld, POINT previousPoint, POINT point) {
  (void)leftHeld;
  if (!m_pView) return 1;
  const POINT p = MaskToolPixel(m_pView, point);
  CWindowHost* host = WindowHostOf(m_pView);
  if (!PixelInPhoto(p) || point.x < 0 || point.y < 0 || point.x >= m_pView->AreaWidth() ||
      point.y >= m_pView->AreaHeight()) {
    // DrawOverlay draws the footprint only for x above 0, so -1 hides it. m_bHasMouse records the
    // capture, which is therefore taken once on entering and given back once on leaving.
    m_ptPointerX = -1;
    m_ptPointerY = -1;
    if (m_bHasMouse && host) host->ReleaseCapture(m_pView);
    m_bHasMouse = 0;
  } else {
    if (!m_bHasMouse) {
      m_bHasMouse = 1;
      if (host) host->SetCapture(m_pView);
    }
    m_ptPointerX = point.x;
    m_ptPointerY = point.y;
  }
  m_pView->m_overlay.m_fullRedraw = 1;
  UpdateCursor();
  if (m_bStroking.load()) StampLine(MaskToolPixel(m_pView, previousPoint), p);
  return 1;
}

int CMaskReMatte::OnModifierKey(uint32_t, uint32_t, uint32_t) {
  UpdateCursor();
  return 0;
}

int CMaskReMatte::OnKey(uint32_t code, int isVirtualKey, uint32_t flags) {
  if (isVirtualKey) return 0;
  switch (code) {
    case 'B': case 'b': m_nMode = 2; UpdateButtons(); return 0;
    case 'F': case 'f': m_nMode = 1; UpdateButtons(); return 0;
    case 'M': case 'm':
      // Without a background colour the current mode stays, matching the disabled paint button.
      if (!m_backColours.empty()) m_nMode = 0;
      UpdateButtons();
      return 0;
    default: return CMaskPaintTool::OnKey(code, isVirtualKey, flags);
  }
}

void CMaskReMatte::OnNotify(const SpriteMessage& msg) {
  const int32_t id = (int32_t)msg.wParam;
  if (msg.id == SM_PANEL_ITEM_CLICKED) {
    if ((id >= kReMatteForeSwatch && id < kReMatteForeSwatch + kReMatteMaxColours) ||
        (id >= kReMatteBackSwatch && id < kReMatteBackSwatch + kReMatteMaxColours)) {
      // Background ids start at 30050, above the foreground ones, so one comparison picks the
      // list: 30052 is background slot 2.
      const bool fore = id < kReMatteBackSwatch;
      auto& list = fore ? m_foreColours : m_backColours;
      const size_t k = (size_t)(id - (fore ? kReMatteForeSwatch : kReMatteBackSwatch));
      // A click on a filled slot removes its colour, and those behind it move up by one. An empty
      // slot opens the picker, and the new colour goes to the end of the list: with two colours, a
      // click on the fifth slot fills the third.
      if (k < list.size()) {
        list.erase(list.begin() + (ptrdiff_t)k);
      } else if ((int32_t)list.size() < kReMatteMaxColours) {
        const ColorBGRA16 picked = m_pickColor(ColorBGRA16{0, 0, 0, 0xFFFF});
        // A cancelled picker (alpha 0) adds nothing.
        if (picked.a != 0) list.push_back(FromColor(picked));
      }
      UpdateSwatches();
      return;
    }
    switch (id) {
      case kReMatteResetId: ResetColours(); return;
      case kMaskSmartEdgeId:
        // The user's choice arrives separately as SM_MENU_COMMAND, which is handled after the
        // switch.
        m_edgeOption.OpenMenu(m_nSmartEdge, m_pView);
        UpdateButtons();
        return;
      case kReMattePaintId: m_nMode = 0; UpdateButtons(); return;
      case kReMatteForeId: m_nMode = 1; UpdateButtons(); return;
      case kReMatteBackId: m_nMode = 2; UpdateButtons(); return;
      case kMaskBrushButtonId: CMaskPaintTool::OnNotify(msg); return;
      default:
        if (id < kReMatteForeSwatch) UpdateButtons();
        return;
    }
  }
  if (msg.id == SM_MENU_COMMAND && m_edgeOption.OnMenuCommand(id, m_nSmartEdge)) return;
  CMaskPaintTool::OnNotify(msg);
}

// StampLine calls this with the rectangle of the whole stroke so far, and m_backup is the working
// image as it was when the stroke began. With foreground colours ReMatteRegion gets the full
// coverage and no rectangle; otherwise only |dirty| is walked.
void CMaskReMatte::ApplyDab(const ImageRect& dirty) {
  if (!m_pImageSet || m_backColours.empty()) return;
  ImageBGRA16& w = m_pImageSet->m_working;
  if (!m_foreColours.empty()) {
    (void)ReMatteRegion(&m_pImageSet->m_original, &m_coverage, m_foreColours.data(), (int32_t)m_foreColours.size(),
                        m_backColours.data(), (int32_t)m_backColours.size(), &w, &m_backup);
  } else {
    ReMatteBackgroundDab(w, m_backup, m_pImageSet->m_original, m_coverage, dirty, m_backColours.data(),
                         (int32_t)m_backColours.size());
  }
  m_pImageSet->m_bRedraw = 1;
}

// StopStroke calls this before it pushes the history step. A level of 0 or less turns the
// refinement off, and a redraw is requested only when the function returns non-zero.
void CMaskReMatte::EndStroke() {
  if (m_nSmartEdge <= 0 || !m_smartEdge || !m_pImageSet) return;
  if (m_smartEdge(*m_pImageSet, m_coverage, m_rcDirty, m_nSmartEdge)) m_pImageSet->m_bRedraw = 1;
}
