// The settings dialog, the theme choice and the language commands of the shell.
#pragma once
#include <cstdint>

#include "editor/EditorCommands.h"
#include "ui/dialogs/DialogSprite.h"

constexpr int32_t kSettingsTemplateId = 208;
constexpr int32_t kSettingsAnimationId = 1219;
constexpr int32_t kSettingsWizardId = 1220;
constexpr int32_t kSettingsRawFilmId = 1221;
constexpr int32_t kSettingsDoubleClickId = 1229;

class CSettingsDlg : public CDialogSprite {
 public:
  int OnInitDialog() override;

  // Check states, bound to the boxes.
  int32_t m_animation = 0;
  int32_t m_wizard = 1;
  int32_t m_rawFilm = 1;
  int32_t m_doubleClick = 0;
};

// Runs the settings dialog; OK applies the animation setting at once and stores all four
// values. The dialog's result (1 OK, 2 Cancel, 0 when it could not be shown).
int ShowSettingsDialog();
// Stores the theme for the next start (|name| null or empty: the default theme) and makes it
// the chosen one, so that menus check it at once. Tells the user either way; 1 when stored.
int SetSkin(const char16_t* name);
// The language commands: 21500 the built-in language, 21501 + n entry n of the language
// list. 1 when |id| was one of them (an entry past the list's end changes nothing).
int RunLanguageCommand(uint32_t id);
