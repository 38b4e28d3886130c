// Screen-pattern removal (template 177): the size of the printed dot pattern chosen on three
// picture buttons, and fast processing (brightness only); recorded as a replayable step.
#pragma once
#include <cstdint>

#include "algorithms/filters/Descreen.h"
#include "core/ImageBuffer.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/PanelSprite.h"

constexpr int32_t kDescreenTemplate = 177;
constexpr int32_t kDescreenPlaceId = 1121;
constexpr int32_t kDescreenPanelId = 9990;
constexpr int32_t kDescreenSmallItem = 9000;  // 9000 + pattern size
constexpr int32_t kDescreenFastId = 1169;
// descreen.png of the skin: one cell per pattern size.
constexpr int32_t kDescreenCellWidth = 60;
// The strength the dialog always uses.
constexpr int32_t kDescreenStrength = 50;

class CDescreenDlg : public CFilterDialog {
 public:
  CDescreenDlg();
  ~CDescreenDlg() override;

  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;

  // Only the item of the current size is checked.
  void UpdateChecks();

  CDescreen m_algorithm;
  DescreenParams m_params;
  CPanelSprite m_sizePanel;
  ImageList m_sizePictures;
  uint32_t m_bFast = 1;      // bound to 1169
  int32_t m_nPatternSize = 1;  // 0 small, 1 medium, 2 big
};

int RunDescreenDialog();
