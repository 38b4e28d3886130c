// The cut-out wizard the album opens for one photo: three picture tiles (strokes,
// inside/outside, chroma key), the one that suits the photo marked by the plain-backdrop
// detector. The tile the user clicks decides which cut-out page the photo opens with; the
// close button and Esc open nothing. Window thread only.
#pragma once
#include <cstdint>
#include <string>

#include "core/QWDoc.h"
#include "dialogs/AlgorithmDialog.h"
#include "ui/controls/PanelSprite.h"

constexpr int32_t kMatWizardTemplate = 225;
constexpr int32_t kMatWizardPanelId = 101;
constexpr int32_t kMatWizardPlaceId = 1215;
constexpr int32_t kMatWizardCell = 100;
// The ways of cutting out, in tile order; a tile's item id is its method + 1.
constexpr int32_t kMatMethodStroke = 0;
constexpr int32_t kMatMethodInOut = 1;
constexpr int32_t kMatMethodChromaKey = 2;
constexpr int32_t kMatMethodCount = 3;

// The method a background class (ClassifyBackground) suggests; -1 for none.
int32_t MatMethodOfBackground(int32_t backgroundClass);
// The editor page's follow-up action that starts |method|'s cut-out page; 0 for none.
int32_t EditActionOfMatMethod(int32_t method);

class CMatWizardDlg : public CAlgorithmDialog {
 public:
  CMatWizardDlg();
  ~CMatWizardDlg() override;

  // Decodes the photo (not a camera RAW file) under the busy indicator, lays the panel on
  // control 1215 and marks the suggested tile. 0 keeps the wizard closed.
  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  // No OK button: Enter chooses nothing.
  void OnOK() override {}
  // The three tiles on the panel's whole area. 1 or 0.
  int BuildChoicePanel();

  CMetroPanel m_panel;
  CQWDoc m_doc;          // the photo, for the detector only
  std::u16string m_path;  // set by the opener
  int32_t m_nMethod = 0;  // the clicked tile's method
  int32_t m_nPreselected = -1;
};

// Runs the wizard on the photo at |path|: the follow-up action the chosen tile asks the editor
// page for, 0 when the wizard did not open or was closed without a choice.
int32_t RunMatWizard(const char16_t* path);
