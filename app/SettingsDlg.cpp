/*
 * Shows the settings dialog and carries out the theme and language commands. ShowSettingsDialog
 * runs a dialog that fills its fields from the live animation flag and the stored values, and
 * writes them back only when the result is 1. SetSkin stores a theme name, while
 * RunLanguageCommand maps command ids to ChangeLanguage.
 */
#include "app/SettingsDlg.h"

#include "app/AppData.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/Registry.h"
#include "ui/dialogs/DialogSpriteGlobals.h"

int CSettingsDlg::OnInitDialog() {
  m_animation = g_animationsOn.load() ? 1 : 0;
  // Any nonzero stored value counts as checked, and a missing one takes the default given here.
  m_wizard = ReadRegDword(u"Editor", u"AutoWizard", 1) != 0 ? 1 : 0;
  m_rawFilm = ReadRegDword(u"Editor", u"FilmForRAW", 1) != 0 ? 1 : 0;
  m_doubleClick = ReadRegDword(u"Editor", u"DbClickForEdit", 0) != 0 ? 1 : 0;
  BindControl(kSettingsAnimationId, &m_animation);
  BindControl(kSettingsWizardId, &m_wizard);
  BindControl(kSettingsRawFilmId, &m_rawFilm);
  BindControl(kSettingsDoubleClickId, &m_doubleClick);
  // The fields are bound first, since UpdateData works through these bindings.
  if (!UpdateData(0)) return 0;
  LayoutOkCancel();
  return 1;
}

int ShowSettingsDialog() {
  CSettingsDlg dlg;
  RECT r{};
  if (!dlg.Create(kSettingsTemplateId, &r)) return 0;
  const int result = dlg.DoModal();
  if (result != 1) return result;
  g_animationsOn = dlg.m_animation ? 1 : 0;
  WriteRegDword(u"Editor", u"AutoWizard", (uint32_t)dlg.m_wizard);
  WriteRegDword(u"Program", u"Animation", (uint32_t)dlg.m_animation);
  WriteRegDword(u"Editor", u"FilmForRAW", (uint32_t)dlg.m_rawFilm);
  WriteRegDword(u"Editor", u"DbClickForEdit", (uint32_t)dlg.m_doubleClick);
  return result;
}

int SetSkin(const char16_t* name) {
  const int stored = WriteRegString(u"Program", u"Skin", name ? name : u"");
  if (stored) {
    // The chosen name changes only after the store succeeded, so the two agree.
    CopyTextCut(AppData.skinName, 64, name ? name : u"");
    AppShowMessage(LookupString(u"restartTosee"), 0, 4);
  } else {
    AppShowMessage(LookupString(u"unexpect"), 3, 4);
  }
  return stored;
}

int RunLanguageCommand(uint32_t id) {
  if (id == (uint32_t)CMD_LANGUAGE_DEFAULT) {
    ChangeLanguage(u"");
    return 1;
  }
  if (id < (uint32_t)CMD_LANGUAGE_FIRST || id > (uint32_t)CMD_LANGUAGE_LAST) return 0;
  // The range check above keeps this unsigned subtraction from wrapping. With two languages, 21503
  // gives n = 2 and changes nothing.
  const size_t n = id - (uint32_t)CMD_LANGUAGE_FIRST;
  if (n < AppData.languages.size()) ChangeLanguage(AppData.languages[n].name);
  return 1;
}
