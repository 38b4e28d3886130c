// Renaming and deleting favourite folders (template 130). The dialog works on the favourites
// of AppData at once; the favourites menu shows a change the next time it opens.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/AppData.h"
#include "ui/controls/Tree.h"
#include "ui/dialogs/DialogSprite.h"

constexpr int32_t kFavManageTemplate = 130;
constexpr int32_t kFavManageListId = 1004;
constexpr int32_t kFavManageRenameId = 1006;
constexpr int32_t kFavManageDeleteId = 1007;

// The first favourite named |name| (case-insensitive), or -1.
int32_t FindFavouriteByName(const std::vector<FavouriteFolder>& favourites, std::u16string_view name);

class CFavManageDlg : public CDialogSprite {
 public:
  int Create();
  int OnInitDialog() override;
  void OnCommand(int32_t id) override;
  void FillList();
  // The favourite the selected row stands for, or -1.
  int32_t SelectedFavourite();
  // Asks for a favourite's new name in |buffer| (32 units); 1 on OK. Tests answer themselves.
  virtual int AskName(char16_t* buffer);

  CFlatSimpleList* m_list = nullptr;
};
