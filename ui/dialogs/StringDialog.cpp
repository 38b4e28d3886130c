/*
 * Asks for one line of text and hands it back in the caller's buffer. InputString and
 * InputSchemeName each create the dialog with the buffer as initial text, then share
 * RunStringDialog, which places it, runs it and copies the answer out. OnInitDialog binds the edit
 * field to m_resultText, UpdateData fills that string when OK is chosen, and OnOK sets the result
 * that lets the copy happen. Filter settings must be in place before DoModal.
 */
#include "ui/dialogs/StringDialog.h"

#include <algorithm>

#include "platform/Text.h"
#include "ui/controls/EditSprite.h"
#include "ui/dialogs/MessageDlg.h"
#include "ui/host/SpriteHost.h"
#include "ui/controls/StaticText.h"

CSStringDialog::CSStringDialog() { m_prompt[0] = 0; }

int CSStringDialog::Create(const char16_t* title, const char16_t* prompt, const char16_t* initial,
                           uint16_t maxLength) {
  RECT r{};
  if (!CDialogSprite::Create(kStringTemplate, &r)) return 0;
  CopyStringCut(m_caption, 256, title ? title : u"");
  if (!RenderCaption()) return 0;
  CopyStringCut(m_prompt, 256, prompt ? prompt : u"");
  auto* label = dynamic_cast<CSStaticText*>(GetControl(kStringPromptId));
  if (!label) return 0;
  label->SetText(m_prompt);
  // Zero and anything above kStringNoLimit both become kStringNoLimit, which leaves the edit
  // field's own limit untouched.
  m_maxLength = maxLength == 0 ? kStringNoLimit : std::min(maxLength, kStringNoLimit);
  if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kStringEditId)); edit && initial) {
    if (edit->SetText(initial)) edit->ClearSelection();
    if (m_maxLength < kStringNoLimit) edit->m_maxLength = m_maxLength;
  }
  return 1;
}

int CSStringDialog::OnInitDialog() {
  BindControl(kStringEditId, &m_resultText);
  if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kStringEditId))) {
    if (CWindowHost* window = WindowHostOf(this)) window->SetFocusSprite(edit, 0);
    // Create sets the limit only when it was given an initial text; this covers a null one too.
    if (m_maxLength < kStringNoLimit) edit->m_maxLength = m_maxLength;
    int32_t filter = m_inputFilter;
    if (filter == kEditFilterListed) {
      // The list is copied only here, so the caller's string must stay valid until the dialog has
      // been initialised.
      if (m_allowedChars) CopyStringCut(edit->m_allowedChars, 256, m_allowedChars);
      else filter = kEditFilterAny;
    }
    edit->m_filter = filter;
  }
  LayoutOkCancel();
  return 1;
}

void CSStringDialog::SetInitialFocus() {
  CWindowHost* window = WindowHostOf(this);
  if (CDialogControl* edit = GetControl(kStringEditId); edit && window) window->SetFocusSprite(edit, 0);
}

void CSStringDialog::OnOK() {
  // Has to precede the name check, since it is what brings the typed text into m_resultText.
  if (!UpdateData(1)) return;
  // Pasted and initial texts pass no filter: a name for a file is checked as a whole.
  if (m_inputFilter == kEditFilterFileName && !IsPlainFileName(m_resultText)) {
    ShowMessage(DialogTextOf(u"dlgBadName"), 3, 4);
    return;
  }
  m_result = 1;
}

int IsPlainFileName(std::u16string_view name) {
  // Two dots in a row are refused anywhere in the name: "v1.2" passes, "v1..2" does not.
  if (name.find(u"..") != std::u16string_view::npos) return 0;
  for (char16_t c : name) {
    if (c < 0x20 || c == 0x7F) return 0;
    if (std::u16string_view(u"\"'*/:<>?\\|").find(c) != std::u16string_view::npos) return 0;
  }
  return 1;
}

namespace {

// Shared by both questions: create, place, run, copy the answer back.
int RunStringDialog(CSStringDialog& dlg, char16_t* buffer, int maxLength, int32_t x, int32_t y) {
  // An x of -1 keeps the position the dialog already has, and y is then ignored.
  if (x != -1) {
    CWindowHost* window = WindowHostOf(&dlg);
    const int32_t w = dlg.Width(), h = dlg.Height();
    int32_t left = x, top = y;
    // In a window 1280 wide, a dialog 400 wide asked for at x = 1000 would end at 1400, so it
    // opens at 600 instead.
    if (window && left + w > window->BackBufferWidth()) left -= w;
    if (window && top + h > window->BackBufferHeight()) top -= h;
    dlg.SetBounds(left, top, w, h);
    dlg.m_fullRedraw = 1;
  }
  if (dlg.DoModal() != 1) return 0;
  // An answer longer than the limit is cut: with a limit of 32 the terminator lands at index 32 at
  // the latest, hence a buffer of 33 units.
  const size_t n = std::min(dlg.m_resultText.size(), (size_t)maxLength);
  std::copy(dlg.m_resultText.begin(), dlg.m_resultText.begin() + (ptrdiff_t)n, buffer);
  buffer[n] = 0;
  return 1;
}

}  // namespace

int InputString(char16_t* buffer, int maxLength, const char16_t* title, const char16_t* prompt, int32_t x,
                int32_t y) {
  // The buffer's size is known only through the maximum length.
  if (!buffer || maxLength < 1 || maxLength >= kStringNoLimit) return 0;
  CSStringDialog dlg;
  if (!dlg.Create(title, prompt, buffer, (uint16_t)maxLength)) return 0;
  return RunStringDialog(dlg, buffer, maxLength, x, y);
}

int InputSchemeName(char16_t* buffer, const char16_t* title, int32_t x, int32_t y) {
  if (!buffer) return 0;
  CSStringDialog dlg;
  if (!dlg.Create(title, u"", buffer, kSchemeNameUnits)) return 0;
  // Set between Create and DoModal because OnInitDialog passes it to the edit field and OnOK tests
  // it again.
  dlg.m_inputFilter = kEditFilterFileName;
  return RunStringDialog(dlg, buffer, kSchemeNameUnits, x, y);
}
