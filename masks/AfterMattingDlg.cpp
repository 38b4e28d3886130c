/*
 * Shows a grid of action tiles and a popup menu, and turns a click in either into an id in
 * m_nAction plus a result of 1. OnInitDialog loads the icons, creates the panel over the
 * template's frame and lets LayoutActions fill it; only then does it place the bottom buttons,
 * since the layout can shorten the dialog. m_pDocument has to be set before that, because its
 * current layer decides the number of rows. Cancel and OK both lead to the discard question, while
 * saving leaves the dialog open.
 */
#include "masks/AfterMattingDlg.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "batch/SaveDlg.h"
#include "core/QWDoc.h"
#include "editor/EditorCommands.h"
#include "ui/controls/CheckBox.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr int kIconQuestion = 1;
constexpr int kButtonsYesNo = 5;
constexpr int kAnswerYes = 6;

// A wide tile has its tip drawn into the picture; a narrow one shows only the caption and gets the
// tip as a tooltip. The cell is an index into aftermat.png.
struct Tile {
  int32_t id;
  int wide;
  int32_t cell;
  const char16_t* caption;
  const char16_t* tip;
};

// In the order of the grid, row by row.
constexpr Tile kTiles[] = {
    {AFTERMAT_CHANGE_BACK, 1, 0, u"matChangeBack", u"matChangeBackTip"},
    {AFTERMAT_FORE_MENU, 0, 1, u"popupfore", u"popupTip"},
    {AFTERMAT_GRAPHIC_BACK, 1, 5, u"PresetBack", u"PresetBackTip"},
    {AFTERMAT_DUPLICATE, 0, 4, u"matduplicate", u"matDupTip"},
    {AFTERMAT_DELETE_BACK, 0, 2, u"matDelete", u"matDeleteTip"},
    {AFTERMAT_SEPARATE, 0, 3, u"matSeperate", u"matSepTip"},
};

// The id ends up in m_nAction when the row is chosen, and AfterMattingEffectCommand maps it to the
// command.
struct Effect {
  int32_t id;
  const char16_t* key;  // mnemonic, or null
  const char16_t* label;
  int32_t command;
};

// The menu's rows in order; id 0 is the separator.
constexpr Effect kEffects[] = {
    {102, u"B", u"matBlurBack", CMD_LENS_BLUR},
    {105, u"F", u"matFilter", CMD_INSTANT_FILTERS},
    {111, nullptr, u"matTone", CMD_TONE},
    {104, nullptr, u"matDegrad", CMD_ADD_NOISE},
    {0, nullptr, nullptr, 0},
    {106, nullptr, u"Film adjustion", CMD_FILM},
    {108, nullptr, u"menuColorAdjust", CMD_COLOR_ADJUST},
    {107, nullptr, u"menuExCurve", CMD_CURVE},
    {109, nullptr, u"menuColorCurve", CMD_HSB_CURVE},
    {110, nullptr, u"menuColorMix", CMD_COLOR_MIX},
};

// F is a third of the width and D the height of a row. The upper rows split 2 : 1, the third in
// half: F = 101 puts its dividing edge at 303 / 2 = 151 for both tiles, so no gap opens between
// them.
RECT TileRect(int32_t id, int32_t F, int32_t D) {
  switch (id) {
    case AFTERMAT_CHANGE_BACK: return RECT{0, 0, 2 * F, D};
    case AFTERMAT_FORE_MENU: return RECT{2 * F, 0, 3 * F, D};
    case AFTERMAT_GRAPHIC_BACK: return RECT{0, D, 2 * F, 2 * D};
    case AFTERMAT_DUPLICATE: return RECT{2 * F, D, 3 * F, 2 * D};
    case AFTERMAT_DELETE_BACK: return RECT{0, 2 * D, 3 * F / 2, 3 * D};
    case AFTERMAT_SEPARATE: return RECT{3 * F / 2, 2 * D, 3 * F, 3 * D};
    default: return RECT{};
  }
}

void MoveUp(CDialogControl* c, int32_t d) {
  if (!c) return;
  const RECT b = c->Bounds();
  // SetBounds takes a width and height, not a right and bottom edge, so the control keeps its
  // size.
  c->SetBounds(b.left, b.top - d, RectWidth(b), RectHeight(b));
}

}  // namespace

// Tile ids such as 10 or 103 have no row and give 0. An action of 102 means the lens blur row,
// since OnNotify never records the tile that shares this number.
int32_t AfterMattingEffectCommand(int32_t action) {
  for (const Effect& e : kEffects)
    if (e.id && e.id == action) return e.command;
  return 0;
}

CAfterMattingDlg::CAfterMattingDlg() = default;

CAfterMattingDlg::~CAfterMattingDlg() { m_icons.Free(); }

void CAfterMattingDlg::Destroy(int flag) {
  // The menu is created without a parent, so it is closed here explicitly, ahead of the dialog's
  // own teardown.
  m_foreMenu.Close(0);
  CDialogSprite::Destroy(flag);
}

int CAfterMattingDlg::OnInitDialog() {
  if (!CDialogSprite::OnInitDialog()) return 0;
  m_icons.Free();
  // The tiles use cells 0 to 5, hence at least six icons.
  if (!m_icons.LoadStrip(GetSkinRenderer().MakeSkinFilePath(u"aftermat.png"), kAfterMattingIconCell) ||
      m_icons.Count() < 6)
    return 0;
  CDialogControl* frame = GetControl(kAfterMattingFrameId);
  if (!frame) return 0;
  if (!m_actionPanel.Create(this, nullptr, kAfterMattingPanelId, frame->Bounds(), 2)) return 0;
  AddChild(&m_actionPanel);
  m_actionPanel.m_fillBackground = 0;
  if (!LayoutActions()) return 0;

  m_bMaskAsSelection = 0;
  BindControl(kAfterMattingMaskId, &m_bMaskAsSelection);
  (void)UpdateData(0);
  if (!m_foreMenu.Create(nullptr, m_renderWindow, kAfterMattingMenuId, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;

  // Discard and Save share the bottom strip.
  const int32_t w = (Width() - 3) / 2;
  // Height() is read after LayoutActions, which may have removed a row. The two widths leave one
  // pixel at the left, between and at the right: a dialog 403 wide gives w = 200, with Discard
  // from 1 to 201 and Save from 202 to 402.
  const int32_t top = Height() - 29;
  if (CDialogControl* discard = GetControl(2)) discard->SetBounds(1, top, w, 28);
  if (CDialogControl* save = GetControl(kAfterMattingSaveId)) save->SetBounds(2 + w, top, w, 28);
  return 1;
}

int CAfterMattingDlg::ComposeTile(int wide, int32_t cell, const char16_t* caption, const char16_t* tip, int32_t w,
                                  int32_t h, ImageBGRA8* out) {
  const ImageBGRA8* icon = m_icons.Get(cell);
  if (!icon || !out->Create(std::max(1, w), std::max(1, h))) return 0;
  std::fill(out->data, out->data + out->byteSize, 0);
  SkinRenderer& skin = GetSkinRenderer();
  const uint32_t captionColour = skin.ThemeColor(0), tipColour = skin.ThemeColor(1);
  // Tile coordinates are those of the whole tile; the picture lies one pixel in.
  const int32_t D = h + 2, F = w + 2;
  ImageBGRA8 text;
  int ok = 1;
  if (wide) {
    // Centres a block 85 high: D = 125 puts the icon and caption at y = 20 and the tip at 50.
    const int32_t iconTop = (D - 85) / 2;
    BlendImage(*out, *icon, 5, iconTop, 1, nullptr, 256);
    ok = skin.RenderTextLocked(LookupString(caption), &text, nullptr, 20, std::max(1, w - 95));
    if (ok) BlendImageColored(*out, text, 90, iconTop, captionColour, nullptr);
    text.Free();
    if (ok) {
      // The wrapped text is rendered while holding the skin's mutex. |text| was freed just before
      // because the same image now takes the tip.
      std::lock_guard<std::recursive_mutex> g(skin.Mutex());
      ok = skin.RenderWrappedText(&text, LookupString(tip), std::max(1, F - 100), 0);
    }
    if (ok) BlendImageColored(*out, text, 90, iconTop + 30, tipColour, nullptr);
  } else {
    // The block of 115 is the 80 pixel icon, a gap of 5 and 30 for the caption. With D = 135 the
    // icon starts at y = 10 and the caption at 95.
    const int32_t iconLeft = (F - kAfterMattingIconCell) / 2, iconTop = (D - 115) / 2;
    BlendImage(*out, *icon, iconLeft, iconTop, 1, nullptr, 256);
    ok = skin.RenderTextLocked(LookupString(caption), &text, nullptr, 16, std::max(1, w - 8));
    if (ok) BlendImageColored(*out, text, (w - text.width) / 2, iconTop + 85, captionColour, nullptr);
  }
  text.Free();
  return ok;
}

// Expects the frame at its template size. After a two-row layout the frame is already shortened,
// so a second call would take a third of the smaller height and shrink the dialog again.
int CAfterMattingDlg::LayoutActions() {
  CDialogControl* frame = GetControl(kAfterMattingFrameId);
  if (!frame) return 0;
  RECT area = frame->Bounds();
  const int32_t W = RectWidth(area), H = RectHeight(area);
  const int32_t D = H / 3, F = W / 3;
  const CQWLayer* current = m_pDocument ? m_pDocument->GetCurrentLayer() : nullptr;
  // Index 0 is the bottom layer, which has nothing below it to delete or separate from.
  m_bThreeRows = current && m_pDocument->currentLayer > 0 ? 1 : 0;
  if (!m_bThreeRows) {
    // The third row goes: everything below it moves up and the dialog shrinks, staying centred.
    frame->SetBounds(area.left, area.top, W, H - D);
    area.bottom -= D;
    // area.bottom is already the new lower edge. With D = 100 and a frame from 40 to 340 it is
    // 240, so a control at 345 moves to 245. The frame is skipped because it was resized above.
    for (const TemplateControl& t : TemplateControls())
      if (t.control && t.controlId != kAfterMattingFrameId && t.control->Bounds().top >= area.bottom)
        MoveUp(t.control, D);
    const RECT me = Bounds();
    // Moving the top down by half of D keeps the centre: for D = 100 the top drops 50 and the
    // bottom rises 50.
    m_height -= D;
    SetBounds(me.left, me.top + D / 2, m_width, m_height);
    m_closeButton.SetBounds(m_width - 32, 1, 31, 31);
  }
  m_actionPanel.SetBounds(area.left, area.top, W, RectHeight(area));
  for (const Tile& t : kTiles) {
    if (!m_bThreeRows && (t.id == AFTERMAT_DELETE_BACK || t.id == AFTERMAT_SEPARATE)) continue;
    const RECT r = TileRect(t.id, F, D);
    ImageBGRA8 picture;
    if (!ComposeTile(t.wide, t.cell, t.caption, t.tip, RectWidth(r) - 2, RectHeight(r) - 2, &picture)) {
      picture.Free();
      return 0;
    }
    const int added = m_actionPanel.AddImageButton(t.id, r, &picture, t.wide ? nullptr : LookupString(t.tip));
    picture.Free();
    if (!added) return 0;
  }
  m_fullRedraw = 1;
  return 1;
}

void CAfterMattingDlg::BuildForeMenu() {
  for (size_t i = 0; i < std::size(kEffects); ++i) {
    const Effect& e = kEffects[i];
    // The separator has no id to look for, so the next row stands in for it: if that is missing,
    // both are added. A separator must therefore never be the last entry of kEffects.
    if (!e.id) {
      // The separator comes with the rows after it.
      if (m_foreMenu.FindItem(nullptr, kEffects[i + 1].id) < 0) (void)m_foreMenu.AppendItem(nullptr, 0, nullptr);
      continue;
    }
    // The menu is filled again at each click on its tile; this check keeps rows from doubling.
    if (m_foreMenu.FindItem(nullptr, e.id) >= 0) continue;
    (void)m_foreMenu.AppendItem(e.key, e.id, LookupString(e.label));
  }
}

void CAfterMattingDlg::SetInitialFocus() {
  CWindowHost* window = WindowHostOf(this);
  if (CDialogControl* discard = GetControl(2); discard && window) window->SetFocusSprite(discard, 0);
}

void CAfterMattingDlg::AskDiscard() {
  const int answer = AppShowMessage(LookupString(u"cancelmatwar"), kIconQuestion, kButtonsYesNo);
  (void)UpdateData(1);
  // Any answer but Yes leaves m_result alone, so the dialog stays open.
  if (answer == kAnswerYes) m_result = kAfterMattingDiscarded;
}

void CAfterMattingDlg::OnCancel() { AskDiscard(); }

// A choice is made only through a tile or a menu row, so OK has nothing to accept and asks the
// same question.
void CAfterMattingDlg::OnOK() { AskDiscard(); }

// Uses a save dialog just for its SaveLayerAs and destroys it on both paths. The current layer's
// name is the suggestion, or an empty one without a layer; without a cut-out nothing happens.
void CAfterMattingDlg::SaveCutOut() {
  if (!m_pCutImage) return;
  const CQWLayer* layer = m_pDocument ? m_pDocument->GetCurrentLayer() : nullptr;
  const std::u16string name = layer ? std::u16string(FixedText(layer->name, 32)) : std::u16string();
  CSaveDlg save;
  save.SetDocument(m_pDocument, nullptr, name.c_str());
  RECT r{};
  if (!save.Create(kSaveTemplate, &r)) {
    save.Destroy(0);
    return;
  }
  (void)save.SaveLayerAs(m_pCutImage);
  save.Destroy(0);
}

int CAfterMattingDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && msg.sender == &m_actionPanel) {
    const int32_t id = (int32_t)msg.wParam;
    // This tile opens the menu at its top right corner and ends nothing; m_nAction and m_result
    // stay as they were until a row is chosen.
    if (id == AFTERMAT_FORE_MENU) {
      BuildForeMenu();
      PanelItem* tile = m_actionPanel.FindItem(id);
      CWindowHost* window = WindowHostOf(this);
      if (tile && window)
        window->TrackPopupMenu(&m_foreMenu, m_actionPanel.ClientToWindowPoint(POINT{tile->rect.right, tile->rect.top}),
                               1, 1, this);
      return 1;
    }
    // The action and the mask option are stored before m_result is set, so both are ready when the
    // dialog ends.
    m_nAction = id;
    (void)UpdateData(1);
    m_result = 1;
    return 1;
  }
  if (msg.id == SM_MENU_COMMAND && msg.sender == &m_foreMenu) {
    m_nAction = (int32_t)msg.wParam;
    (void)UpdateData(1);
    m_result = 1;
    return 1;
  }
  if (msg.id == SM_BUTTON_CLICKED && msg.wParam == (uint64_t)kAfterMattingSaveId) {
    SaveCutOut();
    return 1;
  }
  return CDialogSprite::OnNotify(msg);
}
