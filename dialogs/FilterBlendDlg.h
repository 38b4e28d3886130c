// The small dialog that edits the blend mode and the opacity a filter dialog applies its
// results with (template 192).
#pragma once
#include <cstdint>

#include "ui/controls/Button.h"
#include "ui/controls/Menu.h"
#include "ui/dialogs/DialogSprite.h"

constexpr int32_t kBlendDlgTemplate = 192;
constexpr int32_t kBlendDlgModeButton = 1207;
constexpr int32_t kBlendDlgOpacitySlider = 1118;
constexpr int32_t kBlendDlgModeMenuId = 2;
// Blend-mode menu commands: 23000 + mode.
constexpr int32_t kBlendModeCmdFirst = 23000;
constexpr int32_t kBlendModeCmdLast = 23099;

// The caption key of a blend mode ("bmnormal" for any mode without one of its own).
const char16_t* BlendModeKey(int mode);
// Fills |menu| with the editor's blend-mode menu (commands 23000 + mode), the current mode
// checked.
void FillBlendModeMenu(CSMenu* menu, int current);

class CFilterBlendDlg : public CDialogSprite {
 public:
  CFilterBlendDlg();
  ~CFilterBlendDlg() override;

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnCommand(int32_t id) override;
  void Destroy(int flag) override;
  // Shows the current mode's text on the mode button.
  void UpdateModeCaption();

  uint16_t m_nBlendMode = 0;
  int32_t m_nOpacity = 100;
  CSButton* m_modeButton = nullptr;  // the template's, not owned
  CSMenu m_modeMenu;
};
