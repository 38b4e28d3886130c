/*
 * Builds a two-tile chooser and ends the dialog with the tile that was clicked. OnInitDialog lays
 * a panel over the placeholder control, BuildChoicePanel fills it with tiles drawn by ComposeTile,
 * and a click comes back through OnNotify, which stores its id in m_nChoice. The caller must set
 * m_pImageSet before the dialog opens, because OnInitDialog reads it once to decide whether the
 * clear-edge tile is enabled; a null set disables that tile.
 */
#include "masks/SelMatWizardDlg.h"

#include <algorithm>
#include <cstring>

#include "app/AppResources.h"
#include "app/AppText.h"
#include "masks/MaskImageSet.h"
#include "masks/MaskSelectTool.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr int32_t kTitleSize = 18;
constexpr int32_t kTipSize = 13;

struct Choice {
  const char16_t* picture;
  const char16_t* title;
  const char16_t* tip;
};
// The order is tied to the item ids: BuildChoicePanel gives entry i the id i + 1, so entry 0 must
// stay kSelMatClearEdge (1) and entry 1 kSelMatCurve (2).
constexpr Choice kChoices[2] = {
    {u"selmattype1.png", u"dlgClearEdgeArea", u"dlgClearEdteTip"},
    {u"selmattype2.png", u"dlgApplyCurve", u"dlgApplyCurveTip"},
};

// One tile: the title and the wrapped tip on the left, the picture at the top right.
int ComposeTile(const Choice& c, int32_t W, int32_t H, ImageBGRA8* out) {
  ImageBGRA8 picture;
  if (!picture.LoadFile(GetSkinRenderer().MakeSkinFilePath(c.picture))) return 0;
  const int32_t half = H / 2;
  int ok = out->Create(std::max(1, W - 2), std::max(1, half - 2));
  ImageBGRA8 title, tip;
  if (ok) {
    std::memset(out->data, 0, out->byteSize);
    SkinRenderer& skin = GetSkinRenderer();
    // The tip wraps short of the picture: with W = 400 and a picture 120 wide it gets 253 pixels,
    // from x = 11 to 264, and the picture starts at 273.
    ok = skin.RenderTextLocked(TextOrEmpty(c.title), &title, nullptr, kTitleSize, 0, nullptr) &&
         skin.RenderWrappedText(&tip, TextOrEmpty(c.tip), std::max(1, W - picture.width - 27), kTipSize);
    if (ok) {
      BlendImage(*out, picture, W - picture.width - 7, 5, 1, nullptr, 256);
      BlendImageColored(*out, title, 11, 6, skin.ThemeColor(0), nullptr);
      BlendImageColored(*out, tip, 11, 36, skin.ThemeColor(1), nullptr);
    }
  }
  picture.Free();
  title.Free();
  tip.Free();
  return ok;
}

}  // namespace

int CSelMatWizardDlg::OnInitDialog() {
  if (!CDialogSprite::OnInitDialog()) return 0;
  CDialogControl* place = GetControl(kSelMatPlaceId);
  if (!place || !m_panel.Create(this, nullptr, kSelMatPanelId, place->Bounds(), 2)) return 0;
  if (!BuildChoicePanel()) return 0;
  AddChild(&m_panel);
  const MaskImageSet* set = m_pImageSet;
  const bool trimap = set && set->MaskCount() >= 2 && MaskHoldsData(set->Mask(kInsideMask)) &&
                      MaskHoldsData(set->Mask(kOutsideMask));
  m_panel.EnableItem(kSelMatClearEdge, trimap ? 1 : 0);
  return 1;
}

int CSelMatWizardDlg::BuildChoicePanel() {
  const int32_t W = m_panel.Width(), H = m_panel.Height();
  const RECT rects[2] = {RECT{0, 0, W, H / 2}, RECT{0, H / 2, W, H}};
  for (int32_t i = 0; i < 2; ++i) {
    ImageBGRA8 tile;
    const int ok = ComposeTile(kChoices[i], W, H, &tile) && m_panel.AddImageButton(i + 1, rects[i], &tile, nullptr);
    tile.Free();
    if (!ok) return 0;
  }
  return 1;
}

int CSelMatWizardDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && msg.sender == &m_panel) {
    const int32_t id = (int32_t)msg.wParam;
    if (id == kSelMatClearEdge || id == kSelMatCurve) {
      m_nChoice = id;
      // Called by its qualified name because this class's own OnOK is empty and would leave the
      // dialog open.
      CDialogSprite::OnOK();
    }
    return 1;
  }
  return CDialogSprite::OnNotify(msg);
}
