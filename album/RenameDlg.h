// Renames one photo or converts one or several photos to JPEG, BMP or PNG (template 186).
// With one photo the name field holds its name and the format button its extension; with
// several only the format can be chosen and every photo not yet in it is converted beside
// itself under its own name. No rename or conversion ever replaces an existing file; a
// source is deleted (when asked) only after its conversion is safely on disk.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/controls/Menu.h"
#include "ui/dialogs/DialogSprite.h"

constexpr int32_t kRenameTemplate = 186;
constexpr int32_t kRenameNameId = 1003;
constexpr int32_t kRenameFormatId = 1199;
constexpr int32_t kRenameRemoveId = 1202;
constexpr int32_t kRenameMenuJpg = 101;
constexpr int32_t kRenameMenuBmp = 102;
constexpr int32_t kRenameMenuPng = 103;

// One entry's work: with the file's own format |format| a rename to |newName| (one entry) or
// nothing (several); else a conversion written as "<folder><name><.jpg|.bmp|.png>" through a
// temporary file, the source deleted after when |removeSource|. 1 done, 0 failed.
int RenameOrConvertFile(const std::u16string& path, const std::u16string& newName, int32_t format, int several,
                        int removeSource);

class CRenameDlg : public CDialogSprite {
 public:
  CRenameDlg();
  ~CRenameDlg() override;

  int Create();
  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnCommand(int32_t id) override;
  void OnOK() override;
  void SetInitialFocus() override;
  void Destroy(int flag) override;

  void UpdateFormatButton();
  void ShowFormatMenu();
  int ProcessFile(const std::u16string& path);

  std::vector<std::u16string> m_entries;
  std::u16string m_newName;
  int32_t m_format = 1;
  int32_t m_removeSource = 0;
  int32_t m_failures = 0;  // of the last OK
  CSMenu m_formatMenu;
};
