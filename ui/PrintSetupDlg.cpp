/*
 * Lets the user choose a printer, a paper and an orientation from three buttons that open one
 * shared popup menu. The choice lives in two indices and a landscape flag. The Select methods
 * change these and then call UpdateControls, which rebuilds the captions, enabled states and info
 * text from them. GetSetup turns the same state into a PrintSetup, which OnOK stores in m_chosen
 * for ShowPrintSetupDialog to copy out once the modal run ends.
 */
#include "ui/PrintSetupDlg.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/Text.h"
#include "ui/controls/Button.h"
#include "ui/controls/StaticText.h"
#include "ui/host/SpriteHost.h"

namespace {
const char16_t* Text(const char16_t* key) { return DialogTextOf(key); }
}  // namespace

int CPrintSetupDlg::OnInitDialog() {
  // Only the three choice buttons are required. UpdateControls copes with a missing OK button or
  // info text.
  if (!GetControl(kPrintSetupPrinter) || !GetControl(kPrintSetupPaper) || !GetControl(kPrintSetupOrientation))
    return 0;
  if (!m_menu.Create(nullptr, m_renderWindow, 1, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;
  LayoutOkCancel();
  m_destinations = m_system.ListDestinations();
  m_nPrinter = -1;
  // SelectPrinter(0) would return early on an empty list without refreshing, so the "no printer"
  // captions need the direct call.
  if (!m_destinations.empty()) SelectPrinter(0);
  else UpdateControls();
  return 1;
}

void CPrintSetupDlg::Destroy(int flag) {
  m_menu.Destroy(flag);
  CDialogSprite::Destroy(flag);
}

void CPrintSetupDlg::SelectPrinter(int32_t index) {
  if (index < 0 || (size_t)index >= m_destinations.size()) return;
  m_nPrinter = index;
  const platform::PrintDestination& d = m_destinations[(size_t)index];
  // A new printer resets the paper to that printer's default but keeps the orientation. With 3
  // papers, a default of 7 becomes 2 and -1 becomes 0. The empty case must be split off first,
  // because std::clamp is undefined when its upper bound (-1 here) is below its lower.
  m_nPaper = d.media.empty() ? -1 : std::clamp<int32_t>(d.defaultMedia, 0, (int32_t)d.media.size() - 1);
  UpdateControls();
}

void CPrintSetupDlg::SelectPaper(int32_t index) {
  if (m_nPrinter < 0 || index < 0 || (size_t)index >= m_destinations[(size_t)m_nPrinter].media.size()) return;
  m_nPaper = index;
  UpdateControls();
}

void CPrintSetupDlg::SelectOrientation(int32_t landscape) {
  m_nLandscape = landscape ? 1 : 0;
  UpdateControls();
}

// Returns 0 and leaves *out untouched until both a printer and a paper are selected. A printer
// that lists no media keeps m_nPaper at -1 and so fails here.
int CPrintSetupDlg::GetSetup(platform::PrintSetup* out) const {
  if (!out || m_nPrinter < 0 || m_nPaper < 0) return 0;
  const platform::PrintDestination& d = m_destinations[(size_t)m_nPrinter];
  out->destination = d.name;
  out->instance = d.instance;
  out->media = d.media[(size_t)m_nPaper];
  out->landscape = m_nLandscape;
  out->dpiX = d.dpiX;
  out->dpiY = d.dpiY;
  return 1;
}

void CPrintSetupDlg::UpdateControls() {
  auto caption = [&](int32_t id, const char16_t* text, int enabled) {
    auto* b = dynamic_cast<CSButton*>(GetControl(id));
    if (!b) return;
    (void)b->SetCaption(text);
    b->m_acceptsInput = enabled ? 1 : 0;
    // An arrow only where there is something to choose.
    b->m_dropDownArrow = enabled ? 1 : 0;
    b->m_fullRedraw = 1;
    b->InvalidateRect(RECT{}, 1);
  };
  const int any = m_nPrinter >= 0;
  const platform::PrintDestination* d = any ? &m_destinations[(size_t)m_nPrinter] : nullptr;
  caption(kPrintSetupPrinter, d ? d->label.c_str() : Text(u"noPrinterShort"), any && m_destinations.size() > 1);
  caption(kPrintSetupPaper, d && m_nPaper >= 0 ? d->media[(size_t)m_nPaper].label.c_str() : u"",
          d && d->media.size() > 1);
  caption(kPrintSetupOrientation, Text(m_nLandscape ? u"Landscape" : u"Portrait"), any);
  if (CDialogControl* ok = GetControl(1)) {
    // Same condition under which GetSetup succeeds, so OK accepts input only when there is a setup
    // to return.
    ok->m_acceptsInput = any && m_nPaper >= 0 ? 1 : 0;
    ok->m_fullRedraw = 1;
    ok->InvalidateRect(RECT{}, 1);
  }
  auto* info = dynamic_cast<CSStaticText*>(GetControl(kPrintSetupInfo));
  if (!info) return;
  platform::PrintSetup s;
  // Fails for want of either a printer or a paper; "any" tells which message fits.
  if (!GetSetup(&s)) {
    (void)info->SetText(Text(any ? u"noPaper" : u"noPrinter"));
    return;
  }
  // The printable area as the page is turned, in millimetres to one decimal.
  const int32_t w = s.landscape ? s.media.length - s.media.top - s.media.bottom : s.media.width - s.media.left - s.media.right;
  // Landscape swaps the axes, margins included. A 21000 x 29700 sheet with margins of 500 gives
  // 20000 x 28700 upright and 28700 x 20000 turned. Sizes are in hundredths of a millimetre, so
  // mm(20996) rounds 2099.6 to 2100 and yields 210.0.
  const int32_t h = s.landscape ? s.media.width - s.media.left - s.media.right : s.media.length - s.media.top - s.media.bottom;
  auto mm = [](int32_t hmm) { return std::round(hmm / 10.0) / 10.0; };
  const std::u16string text = platform::FormatText(Text(u"printableArea"), mm(w), mm(h), s.dpiX);
  (void)info->SetText(text.c_str());
}

void CPrintSetupDlg::ShowMenu(int32_t buttonId) {
  m_menu.Close(0);
  CDialogControl* button = GetControl(buttonId);
  if (!button || m_nPrinter < 0) return;
  const platform::PrintDestination& d = m_destinations[(size_t)m_nPrinter];
  switch (buttonId) {
    case kPrintSetupPrinter:
      for (size_t i = 0; i < m_destinations.size(); i++) {
        // The item id carries the list index as an offset from a base, which OnNotify subtracts
        // again.
        m_menu.AppendItem(nullptr, kPrintSetupPrinterFirst + (int32_t)i, m_destinations[i].label.c_str());
        m_menu.CheckItem(kPrintSetupPrinterFirst + (int32_t)i, (int32_t)i == m_nPrinter);
      }
      break;
    case kPrintSetupPaper:
      for (size_t i = 0; i < d.media.size(); i++) {
        m_menu.AppendItem(nullptr, kPrintSetupPaperFirst + (int32_t)i, d.media[i].label.c_str());
        m_menu.CheckItem(kPrintSetupPaperFirst + (int32_t)i, (int32_t)i == m_nPaper);
      }
      break;
    case kPrintSetupOrientation:
      m_menu.AppendItem(nullptr, kPrintSetupPortrait, Text(u"Portrait"));
      m_menu.AppendItem(nullptr, kPrintSetupLandscape, Text(u"Landscape"));
      m_menu.CheckItem(m_nLandscape ? kPrintSetupLandscape : kPrintSetupPortrait, 1);
      break;
    default: return;
  }
  if (CWindowHost* window = WindowHostOf(this))
    window->TrackPopupMenu(&m_menu, button->ClientToWindowPoint(POINT{0, button->Height()}), 1, 1, this);
}

void CPrintSetupDlg::OnCommand(int32_t id) {
  if (id == kPrintSetupPrinter || id == kPrintSetupPaper || id == kPrintSetupOrientation) {
    ShowMenu(id);
    return;
  }
  CDialogSprite::OnCommand(id);
}

int CPrintSetupDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_MENU_COMMAND && msg.sender == &m_menu) {
    const int32_t id = (int32_t)msg.wParam;
    // Ranges are tested from the highest base down, so the paper base must stay above the printer
    // base, and both above the two orientation ids. A printer list longer than the gap between the
    // bases would run into the paper ids.
    if (id >= kPrintSetupPaperFirst) SelectPaper(id - kPrintSetupPaperFirst);
    else if (id >= kPrintSetupPrinterFirst) SelectPrinter(id - kPrintSetupPrinterFirst);
    else if (id == kPrintSetupPortrait || id == kPrintSetupLandscape) SelectOrientation(id == kPrintSetupLandscape);
    return 1;
  }
  return CDialogSprite::OnNotify(msg);
}

// m_chosen is filled before the base class handles OK, since the caller reads it after DoModal
// returns.
void CPrintSetupDlg::OnOK() {
  // Enter reaches here too while OK is off.
  if (!GetSetup(&m_chosen)) return;
  CDialogSprite::OnOK();
}

// Returns 1 only when DoModal gives 1; otherwise *out is left as it was. A null out is allowed and
// just drops the choice.
int ShowPrintSetupDialog(platform::PrintSystem& system, platform::PrintSetup* out) {
  CPrintSetupDlg dlg(system);
  RECT r{};
  if (!dlg.Create(kPrintSetupTemplate, &r)) return 0;
  if (dlg.DoModal() != 1) return 0;
  if (out) *out = dlg.m_chosen;
  return 1;
}
