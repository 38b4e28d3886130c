/*
 * Copies recorded history steps into a dialog, lets the user thin them out, and turns the rest
 * into a scheme in memory or on disk. AppendStep has to be called before the dialog opens, because
 * the list is filled in OnInitDialog and again only after a removal. List rows and m_steps share
 * one index, and both the removal and the button state rely on that. The second dialog writes its
 * answer straight into a parameter record it does not own, so the record must outlive it.
 */
#include "batch/MakeBatchDlg.h"

#include <algorithm>
#include <cstring>

#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/geometry/ImageSize.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "ui/controls/CheckBox.h"
#include "ui/controls/StaticText.h"
#include "ui/controls/Tree.h"
#include "ui/dialogs/StringDialog.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr int kIconInfo = 0, kIconError = 3, kButtonsOk = 4;
constexpr size_t kResizeTypeOffset = offsetof(ImageSizeParams, resizeMode);
// The record is read and written as raw bytes at this offset, so a changed struct layout has to
// stop the build rather than hit another field.
static_assert(kResizeTypeOffset == 40);

// Copies the bytes instead of casting the pointer, since a byte record promises no alignment for
// an int32_t.
int32_t ReadI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A check box's text replaced after creation (the template holds only a key).
void SetCheckText(CDialogControl* control, const std::u16string& text) {
  // A control that is missing or of another type is passed over, so callers hand in the result of
  // GetControl unchecked.
  auto* box = dynamic_cast<CSCheckBox*>(control);
  if (!box) return;
  ImageBGRA8 img;
  // The text is rendered before the lock is taken, and a failed rendering leaves the old text and
  // image in place. The wrap width is the box less 35 pixels, but at least 1.
  if (!GetSkinRenderer().RenderWrappedText(&img, text.c_str(), std::max<int32_t>(1, box->Width() - 35), 0)) return;
  // Text and image change together under the box's lock, so no one holding it sees a new text with
  // the old image.
  std::lock_guard<std::recursive_mutex> g(box->Lock());
  box->m_text = text;
  box->m_textImage.Free();
  box->m_textImage = img;
  box->m_fullRedraw = 1;
  box->InvalidateRect(RECT{}, 1);
}

void Enable(CDialogControl* c, int enabled) {
  if (!c) return;
  c->m_acceptsInput = enabled ? 1 : 0;
  c->m_fullRedraw = 1;
  c->InvalidateRect(RECT{}, 1);
}

}  // namespace

std::u16string UserSchemeFolder() { return platform::AppConfigFolder() + u"Schemes/"; }
std::u16string ProgramSchemeFolder() { return platform::ProgramFolder() + u"Schemes/"; }

std::u16string GroupedNumber(int64_t value) {
  std::u16string digits = platform::FormatText(u"%d", value < 0 ? -value : value);
  std::u16string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three, but not in front
    // of the first. For 1920000 that is at i = 1 with six left and i = 4 with three left.
    if (i && (digits.size() - i) % 3 == 0) out.push_back(u',');
    out.push_back(digits[i]);
  }
  return value < 0 ? u"-" + out : out;
}

// ---------------------------------------------------------------------------------------
// The make-batch dialog

CMakeBatchDlg::CMakeBatchDlg() = default;
CMakeBatchDlg::~CMakeBatchDlg() = default;

HistoryStep& CMakeBatchDlg::AppendStep(const HistoryStep& step) {
  auto copy = std::make_unique<HistoryStep>(step);
  // The member-wise copy still points at the journal's record. Clearing it first means the copy
  // either gets its own bytes below or has none.
  copy->heapParams = nullptr;
  if (step.heapParams && step.paramSize > 0) {
    // The journal owns its long records; the dialog keeps its own copy.
    auto bytes = std::make_unique<uint8_t[]>((size_t)step.paramSize);
    std::memcpy(bytes.get(), step.heapParams, (size_t)step.paramSize);
    copy->heapParams = bytes.get();
    // m_longParams owns the bytes and the step only points to them. They stay until the dialog
    // goes, even if RemoveSelected erases the step earlier.
    m_longParams.push_back(std::move(bytes));
  }
  m_steps.push_back(std::move(copy));
  // The vector holds pointers, so this reference survives later appends. It ends when the step is
  // removed.
  return *m_steps.back();
}

std::unique_ptr<SchemeFile> CMakeBatchDlg::BuildTempScheme() {
  std::unique_ptr<SchemeFile> scheme(new (std::nothrow) SchemeFile);
  if (!scheme) return nullptr;
  CopyStringCut(scheme->m_szName, kSchemeTitleUnits, TextOrKey(u"tempscheme"));
  for (const auto& s : m_steps) {
    const uint32_t size = (uint32_t)std::max<int32_t>(s->paramSize, 0);
    // A long record lies behind heapParams, a short one inside the step itself. A negative size
    // counts as zero.
    const uint8_t* data = s->heapParams ? s->heapParams : s->params;
    // Without its heap record, a step larger than the inline area would be read past the end of
    // params, so it is left out of the scheme.
    if (!s->heapParams && size > (uint32_t)kHistoryParamArea) continue;  // a long record lost in a crash
    (void)scheme->AddStep(s->algorithmId, data, size);
  }
  return scheme;
}

int CMakeBatchDlg::AskSchemeName(char16_t name[33]) { return InputSchemeName(name, TextOrKey(u"dlgSavessheme"), -1, -1); }

int CMakeBatchDlg::WriteSchemeFile() {
  // A scheme may not contain another one, so this is checked before the user is asked for a name.
  for (const auto& s : m_steps)
    if (s->algorithmId == ALG_SCHEME) {
      (void)AppShowMessage(TextOrKey(u"SchemecannotcontainsScheme"), kIconError, kButtonsOk);
      return 0;
    }
  char16_t name[33] = {};
  if (!AskSchemeName(name)) return 0;
  // Cuts the name to 31 units whatever AskSchemeName left in the buffer, and makes sure that it
  // ends.
  name[31] = 0;
  // An empty name or one that is not a plain file name ends the save without a message, before it
  // can become part of a path.
  if (!name[0] || !IsPlainFileName(name)) return 0;
  std::unique_ptr<SchemeFile> scheme = BuildTempScheme();
  const std::u16string folder = UserSchemeFolder();
  const std::u16string path = folder + name + u".qwscm";
  // The folder is created on demand with access for its owner alone. The leading :: picks the free
  // function, which the member of the same name would otherwise hide.
  if (!scheme || !platform::CreateDirectories(folder, 0700) || !::WriteSchemeFile(*scheme, path.c_str())) {
    (void)AppShowMessage(TextOrKey(u"cannotopensave"), kIconInfo, kButtonsOk);
    return 0;
  }
  m_lastWritten = path;
  return 1;
}

void CMakeBatchDlg::FillList() {
  if (!m_pList) return;
  m_pList->RemoveAllItems();
  for (const auto& s : m_steps) {
    // One zeroed unit more than the caption field holds, so that a caption filling the whole field
    // still ends.
    char16_t caption[kHistoryCaptionUnits + 1] = {};
    std::memcpy(caption, s->caption, sizeof s->caption);
    if (m_pList->AddItem(caption, nullptr) < 0) break;
  }
  m_pList->m_fullRedraw = 1;
  m_pList->InvalidateRect(RECT{}, 1);
}

void CMakeBatchDlg::UpdateRemoveButton() {
  const int selected = m_pList && m_pList->m_selectedRow.load() >= 0;
  // With a single step left the button is off, because a scheme needs at least one. RemoveSelected
  // checks the same condition itself.
  Enable(GetControl(kMakeBatchRemove), selected && m_steps.size() >= 2);
}

void CMakeBatchDlg::RemoveSelected() {
  const int32_t row = m_pList ? m_pList->m_selectedRow.load() : -1;
  if (row < 0 || row >= (int32_t)m_steps.size() || m_steps.size() < 2) return;
  m_steps.erase(m_steps.begin() + row);
  FillList();
  // The refilled list starts without a selection, so a second click cannot remove the step that
  // moved up into the row. The button is updated afterwards because it depends on the selection.
  m_pList->SelectRow(-1, 0, 0);
  UpdateRemoveButton();
}

int CMakeBatchDlg::OnInitDialog() {
  if (!CDialogSprite::OnInitDialog()) return 0;
  m_pList = dynamic_cast<CFlatSimpleList*>(GetControl(kMakeBatchList));
  if (!m_pList) return 0;
  FillList();
  UpdateRemoveButton();
  return 1;
}

int CMakeBatchDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_BUTTON_CLICKED) {
    const int32_t id = (int32_t)msg.wParam;
    if (id == kMakeBatchSave) {
      (void)WriteSchemeFile();
      return 1;
    }
    if (id == kMakeBatchRemove) {
      RemoveSelected();
      return 1;
    }
  } else if (msg.id == SM_SELECTION_CHANGED && m_pList && msg.sender == m_pList) {
    UpdateRemoveButton();
    return 1;
  }
  return CDialogSprite::OnNotify(msg);
}

// ---------------------------------------------------------------------------------------
// The resize question

int32_t CAskImageSizeTypeDlg::Type() const { return m_params ? ReadI32(m_params + kResizeTypeOffset) : 0; }

// Stores the choice in the record at once, not on OK, then brings the check boxes and the OK
// button in line with it.
void CAskImageSizeTypeDlg::SetType(int32_t type) {
  if (!m_params) return;
  std::memcpy(m_params + kResizeTypeOffset, &type, sizeof type);
  ShowType();
}

void CAskImageSizeTypeDlg::ShowType() {
  const int32_t type = Type();
  const int32_t ids[] = {kAskSizeWidth, kAskSizeHeight, kAskSizeLong, kAskSizePixels};
  for (int i = 0; i < 4; ++i)
    if (auto* r = dynamic_cast<CSCheckBox*>(GetControl(ids[i]))) {
      // The four boxes act as one group in the order of ids, counted from 1: type 3 checks
      // kAskSizeLong and clears the others. Type 0 checks none.
      r->m_checkState = type == i + 1 ? 1 : 0;
      r->m_fullRedraw = 1;
      r->InvalidateRect(RECT{}, 1);
    }
  Enable(GetControl(1), type >= 1 && type <= 4);
}

int CAskImageSizeTypeDlg::OnInitDialog() {
  // Without a record there is no size to ask about, so the dialog refuses to open.
  if (!CDialogSprite::OnInitDialog() || !m_params) return 0;
  const int32_t w = ReadI32(m_params + offsetof(ImageSizeParams, width));
  const int32_t h = ReadI32(m_params + offsetof(ImageSizeParams, height));
  if (auto* tip = dynamic_cast<CSStaticText*>(GetControl(kAskSizeTip)))
    (void)tip->SetText(platform::FormatText(TextOrKey(u"ISTypeTip"), w, h).c_str());
  SetCheckText(GetControl(kAskSizeWidth), platform::FormatText(TextOrKey(u"ISResizetowidth"), w));
  SetCheckText(GetControl(kAskSizeHeight), platform::FormatText(TextOrKey(u"ISResizetoheight"), h));
  SetCheckText(GetControl(kAskSizeLong), platform::FormatText(TextOrKey(u"ISResizetolong"), std::max(w, h)));
  // The product is formed in 64 bits, as two large sides can exceed 32 bits. 1600 x 1200 is shown
  // as 1,920,000.
  SetCheckText(GetControl(kAskSizePixels), platform::FormatText(TextOrKey(u"ISResizetopixel"), GroupedNumber((int64_t)w * h)));
  ShowType();
  return 1;
}

int CAskImageSizeTypeDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_CHECK_CHANGED) {
    switch ((int32_t)msg.wParam) {
      case kAskSizeWidth: SetType(1); return 1;
      case kAskSizeHeight: SetType(2); return 1;
      case kAskSizeLong: SetType(3); return 1;
      case kAskSizePixels: SetType(4); return 1;
      default: break;
    }
  }
  return CDialogSprite::OnNotify(msg);
}

void CAskImageSizeTypeDlg::OnOK() {
  const int32_t type = Type();
  // Repeats the test behind the disabled button, so that no other way of confirming ends the
  // dialog without a choice.
  if (type < 1 || type > 4) return;
  CDialogSprite::OnOK();
}
