// The re-matte tool's choice: two picture tiles, "clear the edge area" (the network re-mattes the
// region from the inside/outside trimap; offered only where the cut-out has one) and "apply a
// curve" (the matte curve dialog). A tile click ends the dialog with its choice; the close box
// and Esc end it without one. Window thread only.
#pragma once
#include <cstdint>

#include "ui/controls/PanelSprite.h"
#include "ui/dialogs/DialogSprite.h"

struct MaskImageSet;

constexpr int32_t kSelMatWizardTemplate = 229;
constexpr int32_t kSelMatPanelId = 9990;
constexpr int32_t kSelMatPlaceId = 1255;
constexpr int32_t kSelMatClearEdge = 1;
constexpr int32_t kSelMatCurve = 2;

class CSelMatWizardDlg : public CDialogSprite {
 public:
  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  // Enter chooses nothing; only a tile ends the dialog with a choice.
  void OnOK() override {}
  // The two tiles over the panel's area. 1, or 0 when a picture or text cannot be made.
  int BuildChoicePanel();

  CMetroPanel m_panel;
  int32_t m_nChoice = 0;
  MaskImageSet* m_pImageSet = nullptr;  // set by the caller before DoModal
};
