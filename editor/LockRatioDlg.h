// The crop ratio dialog (template 139): the ratio lock, the ratio as width / height, and a menu
// of named presets kept in lockratio.set, where the user adds the ratio under a name or
// removes the preset holding it.
#pragma once
#include <cstdint>

#include "editor/RatioPresets.h"
#include "ui/controls/Menu.h"
#include "ui/dialogs/DialogSprite.h"

constexpr int32_t kLockRatioTemplate = 139;
constexpr int32_t kLockRatioCheckId = 1050;
constexpr int32_t kLockRatioWidthId = 1001;
constexpr int32_t kLockRatioHeightId = 1002;
constexpr int32_t kLockRatioPresetButtonId = 1052;
constexpr int32_t kLockRatioMenuId = 200;
constexpr int32_t kLockRatioAddCommand = 101;
constexpr int32_t kLockRatioRemoveCommand = 102;

class CLockRatioDlg : public CDialogSprite {
 public:
  CLockRatioDlg();
  ~CLockRatioDlg() override;

  int OnInitDialog() override;
  int UpdateData(int save) override;
  int OnNotify(const SpriteMessage& msg) override;

  void ShowPresetMenu();
  void AddPreset();
  void RemovePreset();
  // Takes preset |index| (0-based): its ratio, the lock on.
  void ChoosePreset(size_t index);
  void EnableEdits();

  int32_t m_lock = 0;
  uint32_t m_width = 1, m_height = 1;
  RatioPresetList m_presets;
  CSMenu m_menu;
  // The name prompt (tests answer themselves): 1 with the name in |buffer|.
  int (*m_askName)(char16_t* buffer, int maxLength) = nullptr;
};

// Runs the dialog on the three values; 1 on OK with them replaced.
int RunLockRatioDialog(int32_t* lock, uint32_t* width, uint32_t* height);
