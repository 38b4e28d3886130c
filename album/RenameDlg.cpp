/*
 * Renames one photo in place or re-encodes one or several to another format, with a dialog to
 * choose between them. OnInitDialog fills the bound members from m_entries, which has to be filled
 * beforehand since an empty list is refused. A choice in the format menu comes back through
 * OnNotify and changes m_format, which decides later whether a file is renamed or converted. OnOK
 * reads the controls back and passes each entry to RenameOrConvertFile, which works on paths and
 * knows nothing of the dialog.
 */
#include "album/RenameDlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/ImageCodec.h"
#include "core/PixelConvert.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "platform/Failure.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "ui/controls/Button.h"
#include "ui/controls/CheckBox.h"
#include "ui/controls/EditSprite.h"
#include "ui/dialogs/ShowMessage.h"
#include "ui/host/RenderWindow.h"

namespace {

struct PathParts {
  std::u16string folder, name, extension;  // folder with its '/', extension with its '.'
};

// The extension begins at the last dot of the last component, and a dot in first place does not
// count: "/a/b.tar.gz" gives "/a/", "b.tar" and ".gz", while ".hidden" is all name. Joined again,
// the three parts give back the path.
PathParts SplitPath(const std::u16string& path) {
  PathParts p;
  const size_t slash = path.find_last_of(u'/');
  p.folder = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
  std::u16string file = slash == std::u16string::npos ? path : path.substr(slash + 1);
  const size_t dot = file.find_last_of(u'.');
  if (dot != std::u16string::npos && dot > 0) {
    p.name = file.substr(0, dot);
    p.extension = file.substr(dot);
  } else {
    p.name = file;
  }
  return p;
}

const char16_t* FormatExtension(int32_t format) {
  return format == kImageFileJpeg ? u".jpg" : format == kImageFileBmp ? u".bmp" : format == kImageFilePng ? u".png" : nullptr;
}

const char16_t* FormatKey(int32_t format) {
  return format == kImageFileJpeg ? u"fmtJpg" : format == kImageFileBmp ? u"fmtBmp" : format == kImageFilePng ? u"fmtPng" : nullptr;
}

// lstat looks at the link itself, so a link whose target is gone still counts as an existing file.
int Exists(const std::u16string& path) {
  struct stat st{};
  return ::lstat(platform::ToUtf8(path).c_str(), &st) == 0;
}

}  // namespace

int RenameOrConvertFile(const std::u16string& path, const std::u16string& newName, int32_t format, int several,
                        int removeSource) {
  const PathParts parts = SplitPath(path);
  // Already in the wanted format. One of several is then done as it stands; a single file keeps
  // its own extension as spelled, not the one FormatExtension would give.
  if (GetImageFileType(path.c_str()) == format) {
    if (several) return 1;
    const std::u16string target = parts.folder + newName + parts.extension;
    if (target == path) return 1;
    return platform::RenameFile(path, target);  // never over an existing file
  }
  const char16_t* extension = FormatExtension(format);
  if (!extension) return platform::Fail("rename", "no such format");
  const std::u16string target = parts.folder + (several ? parts.name : newName) + extension;
  // A file the user did not choose is never overwritten.
  if (target != path && Exists(target)) return platform::Fail("rename", "the target exists", EEXIST);
  ImageBGRA8 picture;
  {
    // The document lives only in this block: once the 8-bit copy is made, its 16-bit pixels need
    // not stay in memory while the file is encoded.
    CQWDoc doc;
    if (!doc.LoadImageFile(path.c_str())) return 0;
    CQWLayer* layer = doc.GetCurrentLayer();
    if (!layer) return platform::Fail("rename", "no layer");
    if (!picture.Create(layer->pixels.width, layer->pixels.height) || !ConvertBGRA16ToBGRA8(&layer->pixels, &picture)) return platform::Fail("rename", "no 8-bit picture");
  }
  // Written beside the target under a temporary name, then moved into place.
  const std::u16string temp = parts.folder + u".qv-convert-" + platform::FromUtf8(std::to_string(getpid())) + extension;
  // SaveFile gets the same arguments for BMP and PNG except for the name, which is why the
  // temporary name carries the target's extension.
  const int saved = format == kImageFileJpeg ? SaveJpegFile(temp.c_str(), picture, 195) : picture.SaveFile(temp.c_str(), 0);
  if (!saved) {
    platform::DeleteFile(temp);
    return 0;
  }
  // Replacing is allowed only where source and target are the same path. Otherwise the plain
  // rename also refuses a file that appeared after the check above.
  const int placed = target == path ? platform::RenameReplacing(temp, target) : platform::RenameFile(temp, target);
  if (!placed) {
    platform::DeleteFile(temp);
    return 0;
  }
  // With equal paths the source has already been replaced by the result, so deleting it would
  // delete the new picture.
  if (removeSource && target != path) platform::DeleteFile(path);
  return 1;
}

CRenameDlg::CRenameDlg() = default;
CRenameDlg::~CRenameDlg() = default;

int CRenameDlg::Create() {
  RECT r{};
  return CDialogSprite::Create(kRenameTemplate, &r);
}

void CRenameDlg::Destroy(int flag) {
  m_formatMenu.Destroy(flag);
  CDialogSprite::Destroy(flag);
}

int CRenameDlg::OnInitDialog() {
  if (m_entries.empty()) return 0;
  auto* edit = dynamic_cast<CEditSprite*>(GetControl(kRenameNameId));
  auto* button = dynamic_cast<CSButton*>(GetControl(kRenameFormatId));
  auto* check = dynamic_cast<CSCheckBox*>(GetControl(kRenameRemoveId));
  if (!edit || !button || !check) return 0;
  edit->m_maxLength = 200;
  edit->m_filter = kEditFilterFileName;
  // UpdateData(0) below carries the bound members into the controls and UpdateData(1) in OnOK
  // brings them back, so m_newName has to be set before the former.
  BindControl(kRenameNameId, &m_newName);
  BindControl(kRenameRemoveId, &m_removeSource);
  button->m_dropDownArrow = 1;
  if (m_entries.size() == 1) {
    const std::u16string& path = m_entries.front();
    // A path of one character is taken whole as the name; SplitPath would turn "/" into a folder
    // with an empty name.
    const PathParts parts = path.size() <= 1 ? PathParts{{}, path, {}} : SplitPath(path);
    m_newName = parts.name;
    button->SetCaption(parts.extension.c_str());
    m_format = GetImageFileType(path.c_str());
    check->ShowSprite(0);
  } else {
    // The field only shows a notice here. The text still ends up in m_newName, but
    // RenameOrConvertFile ignores the new name when there are several entries.
    m_newName = DialogTextOf(u"dlgConvertonly");
    edit->m_acceptsInput = 0;
    edit->m_alpha = 100;
    edit->InvalidateRect(RECT{}, 1);
    UpdateFormatButton();
  }
  if (!m_formatMenu.Create(nullptr, m_renderWindow, 0, RECT{0, 0, 100, 100}, 200)) return 0;
  if (!UpdateData(0)) return 0;
  LayoutOkCancel();
  return 1;
}

void CRenameDlg::SetInitialFocus() {
  CWindowHost* window = WindowHostOf(this);
  if (CDialogControl* edit = GetControl(kRenameNameId); edit && window) window->SetFocusSprite(edit, 0);
}

// Needs at least one entry. The check box is shown just when OK may convert something: for several
// entries, or when the chosen format differs from the single file's type.
void CRenameDlg::UpdateFormatButton() {
  auto* button = dynamic_cast<CSButton*>(GetControl(kRenameFormatId));
  auto* check = dynamic_cast<CSCheckBox*>(GetControl(kRenameRemoveId));
  if (const char16_t* key = FormatKey(m_format); key && button) button->SetCaption(DialogTextOf(key));
  const int show = m_entries.size() > 1 || m_format != GetImageFileType(m_entries.front().c_str());
  if (check) check->ShowSprite(show);
}

void CRenameDlg::ShowFormatMenu() {
  CDialogControl* button = GetControl(kRenameFormatId);
  CWindowHost* window = WindowHostOf(this);
  if (!button || !window) return;
  // The menu is emptied and filled again at each opening, so that its three items do not pile up.
  m_formatMenu.Destroy(0);
  m_formatMenu.AppendItem(nullptr, kRenameMenuJpg, DialogTextOf(u"fmtJpg"));
  m_formatMenu.AppendItem(nullptr, kRenameMenuBmp, DialogTextOf(u"fmtBmp"));
  m_formatMenu.AppendItem(nullptr, kRenameMenuPng, DialogTextOf(u"fmtPng"));
  window->TrackPopupMenu(&m_formatMenu, button->ClientToWindowPoint(POINT{button->Width(), 0}), 1, 1, this);
}

void CRenameDlg::OnCommand(int32_t id) {
  if (id == kRenameFormatId) {
    ShowFormatMenu();
    return;
  }
  CDialogSprite::OnCommand(id);
}

int CRenameDlg::OnNotify(const SpriteMessage& msg) {
  // The range test keeps the index within the table: command 102 less 101 gives 1, the BMP entry.
  if (msg.id == SM_MENU_COMMAND && msg.wParam >= (uint64_t)kRenameMenuJpg && msg.wParam <= (uint64_t)kRenameMenuPng) {
    const int32_t formats[] = {kImageFileJpeg, kImageFileBmp, kImageFilePng};
    m_format = formats[msg.wParam - kRenameMenuJpg];
    UpdateFormatButton();
    return 1;
  }
  return CDialogSprite::OnNotify(msg);
}

int CRenameDlg::ProcessFile(const std::u16string& path) {
  return RenameOrConvertFile(path, m_newName, m_format, m_entries.size() > 1, m_removeSource);
}

// An empty name returns before m_result is set. A file that fails does not stop the ones after it;
// failures are counted and reported in one message, and m_result becomes 1 even then.
void CRenameDlg::OnOK() {
  if (!UpdateData(1) || m_newName.empty()) return;
  // The check box counts only where it is shown.
  if (auto* check = dynamic_cast<CSCheckBox*>(GetControl(kRenameRemoveId)); check && !check->m_visible.load())
    m_removeSource = 0;
  auto* window = dynamic_cast<CRenderWindow*>(WindowHostOf(this));
  if (window) window->ShowBusy(nullptr);
  m_failures = 0;
  for (const std::u16string& path : m_entries)
    if (!ProcessFile(path)) m_failures++;
  if (window) window->HideBusy();
  if (m_failures) ShowMessage(DialogTextOf(u"errorrename"), 1, 4);
  m_result = 1;
}
