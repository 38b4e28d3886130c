// Extend canvas (template 143): a new width and height no smaller than the document's, the
// anchor the existing picture keeps (nine cells) and the fill colour of the new area. OK resizes
// the document on the window thread and records a whole-document snapshot step.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/controls/PanelSprite.h"
#include "ui/dialogs/DialogSprite.h"

class CQWDoc;
class HistoryJournal;

constexpr int32_t kCavasSizeTemplate = 143;
constexpr int32_t kCavasWidthId = 1001;
constexpr int32_t kCavasHeightId = 1002;
constexpr int32_t kCavasFillLabelId = 1063;
constexpr int32_t kCavasSeparatorId = 1057;
constexpr int32_t kCavasAnchorPanelId = 9999;
constexpr int32_t kCavasColorPanelId = 9998;
constexpr int32_t kCavasColorItemId = 100;
constexpr int32_t kCavasMaxSide = 32768;

// Cells of m_arrows.
constexpr int kArrowLeft = 0, kArrowUp = 1, kArrowRight = 2, kArrowDown = 3, kArrowMarker = 4, kArrowSwatch = 5;

struct AnchorArrow {
  int32_t cell;   // anchor cell id that gets the arrow
  int32_t arrow;  // kArrowLeft .. kArrowDown
};
// The arrows shown around |anchor| 0..8 (the directions the canvas grows in); their count.
int AnchorArrows(int32_t anchor, AnchorArrow out[4]);
// Where the old picture of w x h sits in the new canvas of W x H for |anchor|.
POINT AnchorOffset(int32_t anchor, int32_t W, int32_t H, int32_t w, int32_t h);

class CCavasSizeDlg : public CDialogSprite {
 public:
  CCavasSizeDlg();
  ~CCavasSizeDlg() override;

  // The dispatch hands over the page's document and journal after Create.
  void SetDocument(CQWDoc* doc, HistoryJournal* journal);

  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;

  void UpdateAnchorArrows();
  void UpdateFillSwatch();

  CPanelSprite m_anchorPanel;
  CPanelSprite m_colorPanel;
  ImageList m_arrows;
  int32_t m_nNewWidth = 0, m_nNewHeight = 0;
  int32_t m_nMinWidth = 1, m_nMinHeight = 1;
  int32_t m_nAnchor = 0;
  uint64_t m_fillColor = 0;
  CQWDoc* m_pDocument = nullptr;
  HistoryJournal* m_pJournal = nullptr;
};

// The dispatch's entry for the current page's document; the dialog's result (0: it did not open).
int RunCavasSizeDialog(CQWDoc* doc, HistoryJournal* journal);
