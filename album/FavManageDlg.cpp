/*
 * Shows the favourites of AppData in a list and renames or deletes the chosen one directly in that
 * vector. The list is given names alone, so a command takes the selected row's text, finds the
 * record's index through FindFavouriteByName, changes the record and refills the list. Commands
 * other than rename and delete go on to the base dialog.
 */
#include "album/FavManageDlg.h"

#include <algorithm>

#include "platform/Text.h"
#include "ui/dialogs/StringDialog.h"

int32_t FindFavouriteByName(const std::vector<FavouriteFolder>& favourites, std::u16string_view name) {
  for (size_t i = 0; i < favourites.size(); i++)
    if (platform::CompareNoCase(favourites[i].name, name) == 0) return (int32_t)i;
  return -1;
}

int CFavManageDlg::Create() {
  RECT r{};
  return CDialogSprite::Create(kFavManageTemplate, &r);
}

int CFavManageDlg::OnInitDialog() {
  m_list = dynamic_cast<CFlatSimpleList*>(GetControl(kFavManageListId));
  if (m_list) FillList();
  return 1;
}

void CFavManageDlg::FillList() {
  if (!m_list) return;
  m_list->RemoveAllItems();
  for (const FavouriteFolder& f : AppData.favourites) m_list->AddItem(f.name, nullptr);
  m_list->RebuildRows();
  if (!AppData.favourites.empty()) m_list->SelectRow(0, 1, 0);
}

int32_t CFavManageDlg::SelectedFavourite() {
  CTreeNode* node = m_list ? m_list->GetSelectedNode() : nullptr;
  // No list, no selection and a row without text all give -1, on which OnCommand changes nothing.
  if (!node || !node->Text()) return -1;
  return FindFavouriteByName(AppData.favourites, node->Text());
}

int CFavManageDlg::AskName(char16_t* buffer) {
  return InputString(buffer, 31, DialogTextOf(u"AddFav2"), DialogTextOf(u"AddFavTip"), -1, -1);
}

void CFavManageDlg::OnCommand(int32_t id) {
  if (id == kFavManageRenameId || id == kFavManageDeleteId) {
    const int32_t i = SelectedFavourite();
    if (i < 0) return;
    if (id == kFavManageRenameId) {
      // 31 units and the terminator: a name of full length stays whole.
      char16_t buffer[32] = {};
      std::u16string_view old(AppData.favourites[(size_t)i].name);
      old.copy(buffer, std::min<size_t>(old.size(), 31));
      if (!AskName(buffer)) return;
      buffer[31] = 0;
      std::u16string_view name(buffer);
      char16_t* target = AppData.favourites[(size_t)i].name;
      // Clearing all 32 units first removes the tail of a longer old name and leaves a terminator
      // after the at most 31 units copied next.
      std::fill(target, target + 32, u'\0');
      name.copy(target, std::min<size_t>(name.size(), 31));
    } else {
      AppData.favourites.erase(AppData.favourites.begin() + i);
    }
    FillList();
    return;
  }
  CDialogSprite::OnCommand(id);
}
