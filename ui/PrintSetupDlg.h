// The print-setup dialog: the printer (the default first), its paper by name and the
// orientation, with the printable area of the choice. Without any printer it says so and
// only Cancel works.
//
// Window thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/Print.h"
#include "ui/controls/Menu.h"
#include "ui/dialogs/DialogSprite.h"

constexpr int32_t kPrintSetupTemplate = 974;
constexpr int32_t kPrintSetupPrinter = 1301;
constexpr int32_t kPrintSetupPaper = 1302;
constexpr int32_t kPrintSetupOrientation = 1303;
constexpr int32_t kPrintSetupInfo = 1304;
// Menu commands: printers and papers by index from these, then the two orientations.
constexpr int32_t kPrintSetupPrinterFirst = 10000;
constexpr int32_t kPrintSetupPaperFirst = 20000;
constexpr int32_t kPrintSetupPortrait = 300;
constexpr int32_t kPrintSetupLandscape = 301;

class CPrintSetupDlg : public CDialogSprite {
 public:
  explicit CPrintSetupDlg(platform::PrintSystem& system) : m_system(system) {}

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnCommand(int32_t id) override;
  void OnOK() override;
  void Destroy(int flag) override;

  // The choice as a setup; 0 when there is no printer.
  int GetSetup(platform::PrintSetup* out) const;
  void SelectPrinter(int32_t index);
  void SelectPaper(int32_t index);
  void SelectOrientation(int32_t landscape);

  platform::PrintSystem& m_system;
  std::vector<platform::PrintDestination> m_destinations;
  int32_t m_nPrinter = -1;
  int32_t m_nPaper = -1;
  int32_t m_nLandscape = 0;
  platform::PrintSetup m_chosen;  // set by OK
  CSMenu m_menu;

 private:
  void UpdateControls();
  void ShowMenu(int32_t buttonId);
};

// Runs the dialog modally: 1 with |out| set on OK, 0 on Cancel, without a printer or when the
// dialog cannot be shown.
int ShowPrintSetupDialog(platform::PrintSystem& system, platform::PrintSetup* out);
