// What to do with a finished cut-out: a grid of action tiles (a new background from a picture
// or generated, background effects from a menu, duplicate, and with a layer below the current
// one also delete and separate), the option to keep the matte as the selection, a button that
// saves the cut-out as a file, and Discard. The dialog only records the choice; its opener
// carries it out on the editor's document.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/controls/Menu.h"
#include "ui/controls/PanelSprite.h"
#include "ui/dialogs/DialogSprite.h"

class CQWDoc;

constexpr int32_t kAfterMattingTemplate = 200;
constexpr int32_t kAfterMattingFrameId = 1121;
constexpr int32_t kAfterMattingMaskId = 1208;
constexpr int32_t kAfterMattingSaveId = 1230;
constexpr int32_t kAfterMattingMenuId = 9998;
constexpr int32_t kAfterMattingPanelId = 9999;
constexpr int32_t kAfterMattingIconCell = 80;
// The opener's result for a discarded cut-out.
constexpr int kAfterMattingDiscarded = 2;

// Action ids: tiles use them as item ids, the effects menu as command ids.
constexpr int32_t AFTERMAT_DELETE_BACK = 10;
constexpr int32_t AFTERMAT_SEPARATE = 11;
constexpr int32_t AFTERMAT_DUPLICATE = 12;
constexpr int32_t AFTERMAT_CHANGE_BACK = 101;
constexpr int32_t AFTERMAT_FORE_MENU = 102;  // the tile opens the menu; the menu's 102 is the lens blur
constexpr int32_t AFTERMAT_GRAPHIC_BACK = 103;

// The editor command a background effect (102, 104 to 111) runs on the background; 0 for any
// other id.
int32_t AfterMattingEffectCommand(int32_t action);

class CAfterMattingDlg : public CDialogSprite {
 public:
  CAfterMattingDlg();
  ~CAfterMattingDlg() override;

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnCancel() override;
  void OnOK() override;
  void Destroy(int flag) override;
  // Discard holds the focus, never the dialog: Escape then reaches the dialog once (through its
  // accelerator) and asks once, and Enter clicks Discard.
  int CanFocus() override { return 0; }
  int TakesAccelerators() override { return 1; }
  void SetInitialFocus() override;

  // Two rows without delete and separate when the document's current layer is the bottom one
  // (or there is none), else three. 1 or 0 when a tile cannot be made.
  int LayoutActions();
  // Appends the menu's items that it does not hold yet.
  void BuildForeMenu();
  // 1 while the grid has its third row.
  int HasThirdRow() const { return m_bThreeRows; }

  // --- fields ---
  CQWDoc* m_pDocument = nullptr;
  ImageBGRA16* m_pCutImage = nullptr;
  int32_t m_nAction = 0;
  int32_t m_bMaskAsSelection = 0;
  CSMenu m_foreMenu;
  CMetroPanel m_actionPanel;
  ImageList m_icons;

 private:
  // The tile's picture: icon, caption and (wide tiles) the tip text, on a transparent canvas.
  int ComposeTile(int wide, int32_t cell, const char16_t* caption, const char16_t* tip, int32_t w, int32_t h,
                  ImageBGRA8* out);
  void AskDiscard();
  void SaveCutOut();
  int32_t m_bThreeRows = 1;
};
