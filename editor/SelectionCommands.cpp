/*
 * Turns a menu command into a change of the document's selection mask. Select all, invert and none
 * rewrite the mask in place, while the four radius commands share one routine that asks for a
 * number, builds a new mask beside the old one and swaps it in only when that has worked. Both
 * routines store the old selection first, change the mask under the document's lock and set the
 * changed flag last.
 */
#include "editor/SelectionCommands.h"

#include <algorithm>
#include <cstring>

#include "algorithms/masks/ChannelOP.h"
#include "app/AppResources.h"
#include "core/QWDoc.h"
#include "editor/EditPage.h"
#include "editor/EditorCommands.h"
#include "platform/Sync.h"
#include "ui/host/RenderWindow.h"

namespace {

}  // namespace

int32_t ReadRadiusEntry(const char16_t* text) {
  if (!text) return 0;
  size_t i = 0;
  while (text[i] == u' ' || text[i] == u'\t') i++;
  int32_t sign = 1;
  if (text[i] == u'+' || text[i] == u'-') sign = text[i++] == u'-' ? -1 : 1;
  int64_t n = 0;
  // The cap is applied at each digit, so a long row of digits stops at 1 << 30 instead of
  // overflowing, and the signed product below still fits 32 bits.
  for (; text[i] >= u'0' && text[i] <= u'9'; i++) n = std::min<int64_t>(n * 10 + (text[i] - u'0'), 1 << 30);
  return (int32_t)(sign * n);
}

void CSEditPage::KeepSelectionAsLastArea() {
  if (!m_doc.selection.IsEmpty()) (void)m_maskPage.StoreSelection(LookupString(u"Lastarea"));
}

void CSEditPage::SelectAllOrInvert(int32_t command) {
  ImageMask8& sel = m_doc.selection;
  // Inverting nothing changes nothing, not even the changed flag.
  if (command == CMD_SELECT_INVERSE && sel.IsEmpty()) return;
  if (command == CMD_SELECT_ALL && (m_doc.width <= 0 || m_doc.height <= 0)) return;
  KeepSelectionAsLastArea();
  {
    platform::CriticalLock g(m_doc.lock);
    switch (command) {
      case CMD_SELECT_ALL:
        if (!sel.Create(m_doc.width, m_doc.height)) {
          sel.Free();
          break;
        }
        std::memset(sel.data, 255, sel.byteSize);
        break;
      case CMD_SELECT_INVERSE:
        // Partly selected pixels keep their softness: a value of 64 becomes 191.
        for (uint32_t i = 0; i < sel.byteSize; i++) sel.data[i] = (uint8_t)(255 - sel.data[i]);
        break;
      case CMD_SELECT_NONE: sel.Free(); break;
      default: break;
    }
  }
  m_doc.changed = 1;
}

void CSEditPage::RunRadiusCommand(int32_t command) {
  const char16_t* title = nullptr;
  const char16_t* prompt = u"radiusinpixel32";
  int32_t limit = kSelectionRadiusLimit;
  switch (command) {
    case CMD_SELECT_FEATHER:
      title = u"selfeather";
      prompt = u"radiusinpixel";
      limit = kFeatherRadiusLimit;
      break;
    case CMD_SELECT_EXPAND: title = u"menuSelExpand"; break;
    case CMD_SELECT_SHRINK: title = u"menuSelShrink"; break;
    case CMD_SELECT_EDGE: title = u"menuSelEdge"; break;
    default: return;
  }
  char16_t entry[kRadiusEntryChars + 2] = {};
  if (!m_askString || !m_askString(entry, kRadiusEntryChars, TextOrKey(title), TextOrKey(prompt), -1, -1)) return;
  // Zero and negative radii do nothing.
  const int32_t radius = std::min(ReadRadiusEntry(entry), limit);
  if (radius <= 0 || m_doc.selection.IsEmpty()) return;

  BusyScope busy(this);
  CChannelOP op;
  ImageMask8 result;
  int ok = 0;
  switch (command) {
    // The blur gets half the entered number: 10 asks for 5.0, and the smallest radius, 1, for 0.5.
    case CMD_SELECT_FEATHER: ok = op.BlurMask(&m_doc.selection, &result, radius * 0.5); break;
    case CMD_SELECT_EXPAND: ok = op.ExpandMask(&m_doc.selection, &result, radius); break;
    case CMD_SELECT_SHRINK: ok = op.ShrinkMask(&m_doc.selection, &result, radius, 1); break;
    case CMD_SELECT_EDGE: ok = op.EdgeMask(&m_doc.selection, &result, radius); break;
    default: break;
  }
  if (!ok) {
    result.Free();
    return;
  }
  // Storing waits until the operation has succeeded, so a failed one leaves both the selection and
  // the stored one as they were. It also has to come before the swap, which frees the old mask.
  KeepSelectionAsLastArea();
  {
    platform::CriticalLock g(m_doc.lock);
    // A result without a selected pixel drops the selection, however the operation left it.
    const bool none = result.IsEmpty() || std::all_of(result.data, result.data + result.byteSize, [](uint8_t v) { return v == 0; });
    if (none) {
      result.Free();
      m_doc.selection.Free();
    } else {
      m_doc.selection.Free();
      m_doc.selection = result;
      // The document holds the mask now, so the local is reset without Free.
      result = ImageMask8();
    }
  }
  m_doc.changed = 1;
}

void CSEditPage::FeatherSelection() { RunRadiusCommand(CMD_SELECT_FEATHER); }
void CSEditPage::ExpandSelection() { RunRadiusCommand(CMD_SELECT_EXPAND); }
void CSEditPage::ShrinkSelection() { RunRadiusCommand(CMD_SELECT_SHRINK); }
void CSEditPage::SelectionEdge() { RunRadiusCommand(CMD_SELECT_EDGE); }
