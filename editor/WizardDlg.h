// The fix-it wizard: the common repairs of a photo as a wall of picture tiles. A topic tile
// opens, in its own place, one button per remedy; choosing a remedy (or one of the tiles that
// are remedies themselves) ends the dialog with that id, which the edit view turns into a
// command. The check box decides at once whether the wizard greets every opened photo.
#pragma once
#include <cstdint>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/controls/PanelSprite.h"
#include "ui/dialogs/DialogSprite.h"

constexpr int32_t kWizardTemplate = 187;
constexpr int32_t kWizardPanelId = 9990;
constexpr int32_t kWizardPanelPlaceId = 1123;
constexpr int32_t kWizardAfterOpenId = 1011;
constexpr int32_t kWizardIconCell = 50;
// The remedy that opens the sharpen dialog on its contrast preset instead of a command.
constexpr int32_t kWizardSharpenContrast = 32;
constexpr int32_t kWizardObjectRemoval = 80;

// The command a chosen id runs: the editor command, or 0 for none (the sharpen remedy 32 is
// no command). Object removal depends on whether the document has a selection.
int32_t WizardRemedyCommand(int32_t id, int hasSelection);

class CWizardDlg : public CDialogSprite {
 public:
  CWizardDlg();
  ~CWizardDlg() override;

  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;

  // Lays the nine topic tiles and their remedy buttons on the 12 x 8 grid. 1 or 0.
  int BuildTopics();
  // Shows topic t's remedies in place of its tile and every other topic's tile; 0 shows all.
  void SelectTopic(int32_t t);

  uint32_t m_bShowAfterOpen = 1;
  CMetroPanel m_panel;
  ImageList m_icons;
  std::vector<int32_t> m_switchIds;
  int32_t m_nChosen = -1;

 private:
  // The tile's picture: topic picture, title and description lines on a transparent canvas.
  int ComposeTile(int32_t id, int32_t width, int32_t height, const char16_t* picture, const char16_t* title,
                  const std::vector<const char16_t*>& lines, ImageBGRA8* out);
};
