/*
 * Turns clicks on the cut-out palette into changes of the mask view, the current tool and the mask
 * history, and shows the resulting state on the buttons. OnCreate loads the icon strip, fills the
 * palette and then attaches the tools through SetTool, so the icons have to be there before a tool
 * is. OnNotify carries out a click and then calls UpdateButtons, which reads the state afresh from
 * the page's view and history instead of keeping a copy. Without m_pPage the palette is built, but
 * clicks change nothing.
 */
#include "masks/MaskToolPage.h"

#include <cstring>
#include <string>

#include "algorithms/framework/Algorithm.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/Registry.h"
#include "core/PixelConvert.h"
#include "masks/MaskPage.h"
#include "masks/MaskTool.h"
#include "platform/Text.h"
#include "ui/skin/SkinRenderer.h"

namespace {
// One palette button: rect is in the palette's own coordinates, cell indexes the icon strip, and
// tip is a text key that OnCreate looks up.
struct PaletteItem {
  int32_t id;
  RECT rect;
  uint8_t style;
  int cell;
  const char16_t* tip;
};
// Three rows of 35-unit squares. The highest cell used is 13, which is why OnCreate demands at
// least 14 icons. The tool ids have to stay consecutive, because OnNotify subtracts kMaskFirstTool
// to get the slot.
constexpr PaletteItem kItems[] = {
    {kMaskShowOriginal, {0, 0, 35, 35}, 2, 0, u"maskviewOrginal"},
    {kMaskModeChecker, {35, 0, 70, 35}, 2, 1, u"maskviewNormal"},
    {kMaskModeBlackWhite, {70, 0, 105, 35}, 2, 2, u"maskviewBW"},
    {kMaskModeMatte, {105, 0, 140, 35}, 2, 3, u"maskviewMask"},
    {kMaskModeColor, {140, 0, 175, 35}, 2, 4, u"maskviewColor"},
    {kMaskLightView, {175, 0, 210, 35}, 2, 12, u"maskViewLight"},
    {kMaskFirstTool + 0, {0, 35, 35, 70}, 2, 5, u"maskPolygonTool"},
    {kMaskFirstTool + 1, {35, 35, 70, 70}, 2, 6, u"maskPaintTool"},
    {kMaskFirstTool + 2, {70, 35, 105, 70}, 2, 7, u"maskMattingTool"},
    {kMaskFirstTool + 3, {105, 35, 140, 70}, 2, 10, u"maskDesatTool"},
    {kMaskFirstTool + 4, {140, 35, 175, 70}, 2, 11, u"maskFeatherTool"},
    {kMaskFirstTool + 5, {175, 35, 210, 70}, 2, 13, u"maskselmatTool"},
    {kMaskUndo, {0, 70, 35, 105}, 1, 8, u"hisundo"},
    {kMaskRedo, {35, 70, 70, 105}, 1, 9, u"hisredo"},
};
// Icon cell and caption key of each tool slot.
constexpr struct {
  int cell;
  const char16_t* caption;
} kToolSlots[kMaskToolSlots] = {{5, u"maskModify"},    {6, u"maskPaintTool"}, {7, u"maskMattingTool"},
                                {10, u"maskDesatTool"}, {11, u"maskFeatherTool"}, {13, u"maskselmatTool"}};
constexpr char16_t kMaskSection[] = u"Mask";
}  // namespace

CMaskToolPage::CMaskToolPage() : CSTabPage(u"") {}

CMaskToolPage::~CMaskToolPage() { m_swatch.Free(); }

int CMaskToolPage::OnCreate() {
  m_icons.Free();
  const std::u16string file = std::u16string(FixedText(AppResources.skinFolder, 512)) + u"masktool.png";
  if (!m_icons.LoadStrip(file.c_str(), kMaskToolCell) || m_icons.Count() < 14) return 0;
  if (!m_palette.Create(this, nullptr, kMaskPaletteId, RECT{10, 10, 240, 120}, 2)) return 0;
  // The side frames' ground, as the editor's tool page has it.
  const uint32_t c = GetSkinRenderer().ThemeColor(3);
  // Weighted grey of the theme colour, 6 parts green, 3 red and 1 blue: red 48, green 32, blue 16
  // give (192 + 144 + 16) / 10 = 35.
  m_palette.m_baseGrey = (int32_t)((6 * ((c >> 8) & 0xFF) + 3 * ((c >> 16) & 0xFF) + (c & 0xFF)) / 10);
  for (const PaletteItem& it : kItems)
    if (!m_palette.AddItem(it.id, it.rect, it.style, nullptr, TextOrEmpty(it.tip), m_icons[it.cell], nullptr)) return 0;
  AddChild(&m_palette);
  // Slots filled before creation are attached now that the icons and items exist; empty ones go
  // through the same call to get their item disabled.
  for (int slot = 0; slot < kMaskToolSlots; ++slot)
    if (!SetTool(slot, m_tools[slot])) return 0;
  UpdateButtons();
  return 1;
}

void CMaskToolPage::Destroy(int flag) {
  m_swatch.Free();
  CSTabPage::Destroy(flag);
}

// Returns 0 for a slot out of range or a tool that fails to create; clearing a slot with null
// counts as success. The item is enabled last, so a tool that failed to create is not enabled by
// this call.
int CMaskToolPage::SetTool(int slot, CMaskTool* tool) {
  if (slot < 0 || slot >= kMaskToolSlots) return 0;
  m_tools[slot] = tool;
  const int32_t id = kMaskFirstTool + slot;
  // A slot whose tool is still to come stays visible and takes no clicks.
  if (!tool) {
    m_palette.EnableItem(id, 0);
    return 1;
  }
  if (!tool->Create(id, m_icons[kToolSlots[slot].cell], TextOrEmpty(kToolSlots[slot].caption))) return 0;
  tool->m_pOwner = &m_palette;
  tool->m_nOwnerKind = kMaskOwnerPanel;
  if (m_pPage) m_pPage->m_tools.push_back(tool);
  m_palette.EnableItem(id, 1);
  return 1;
}

void CMaskToolPage::UpdateButtons() {
  CMaskPage* page = m_pPage;
  if (!page) return;
  CMaskView& view = page->m_view;
  // Clears the original button and the four mode buttons first, so that at most one mode stays
  // checked when the mode changes.
  for (int32_t id = kMaskShowOriginal; id <= kMaskModeColor; ++id) m_palette.SetItemChecked(id, 0);
  m_palette.SetItemChecked(kMaskLightView, view.LightViewOn());
  const int32_t mode = view.m_nViewMode.load();
  // View modes 1 to 4 follow the button ids: mode 3 checks item 3003.
  if (mode >= 1 && mode <= 4) m_palette.SetItemChecked(kMaskShowOriginal + mode, 1);
  // A partial blend, as during a fade, leaves the button unchecked; 256 is the full original.
  if (view.m_nOriginalBlend.load() == 256) m_palette.SetItemChecked(kMaskShowOriginal, 1);
  // The colour button shows the background colour in its black swatch.
  if (const ImageBGRA8* cell = m_icons[4]; cell && m_swatch.CopyFrom(cell)) {
    const uint16_t c16[4] = {(uint16_t)(view.m_bkColor & 0xFFFF), (uint16_t)((view.m_bkColor >> 16) & 0xFFFF),
                             (uint16_t)((view.m_bkColor >> 32) & 0xFFFF), 0xFFFF};
    uint8_t c8[4];
    ConvertBGRA16PixelsToBGRA8(c16, c8, 1);
    for (int32_t y = 0; y < m_swatch.height; ++y)
      for (int32_t x = 0; x < m_swatch.width; ++x) {
        uint8_t* p = m_swatch.Pixel(x, y);
        // Recolours opaque pure black alone, so the rest of the icon keeps its look. The swatch is
        // copied from the icon anew on each call, since after one recolouring there would be no
        // black left to find.
        if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 255) p[0] = c8[0], p[1] = c8[1], p[2] = c8[2];
      }
    m_palette.SetItemImage(kMaskModeColor, &m_swatch);
  }
  m_palette.EnableItem(kMaskUndo, page->m_history.Current() > 0);
  // With 3 steps and current step 2, undo is enabled and redo is not; at step 0 it is the other
  // way round.
  m_palette.EnableItem(kMaskRedo, page->m_history.Current() < page->m_history.StepCount() - 1);
  if (page->IsModified()) page->EnableResultButtons();
  m_palette.m_fullRedraw = 1;
}

// Needs m_pPage, which OnNotify has checked before it calls this. The view switches to the colour
// mode even when the picker is cancelled.
void CMaskToolPage::PickBackground() {
  CMaskView& view = m_pPage->m_view;
  const ColorBGRA16 start{(uint16_t)(view.m_bkColor & 0xFFFF), (uint16_t)((view.m_bkColor >> 16) & 0xFFFF),
                          (uint16_t)((view.m_bkColor >> 32) & 0xFFFF), 0xFFFF};
  // A cancelled picker answers with alpha 0: the colour stays, the rest still follows.
  const ColorBGRA16 picked = m_pickColor(start);
  const ColorBGRA16 c = picked.a ? picked : start;
  view.m_bkColor = (uint64_t)c.b | ((uint64_t)c.g << 16) | ((uint64_t)c.r << 32) | (0xFFFFull << 48);
  view.m_nViewMode = kMaskViewColor;
  view.Refresh();
  // Stores the full 16-bit channels under the names that the view's OnCreate reads back.
  WriteRegDword(kMaskSection, u"BkColorR", c.r);
  WriteRegDword(kMaskSection, u"BkColorG", c.g);
  WriteRegDword(kMaskSection, u"BkColorB", c.b);
}

int CMaskToolPage::OnNotify(const SpriteMessage& msg) {
  CMaskPage* page = m_pPage;
  if (page) {
    CMaskView& view = page->m_view;
    const int32_t id = (int32_t)msg.wParam;
    switch (msg.id) {
      case SM_PANEL_ITEM_CLICKED:
        if (id == kMaskShowOriginal) {
          // The original is shown while the button is held: the pressed message sets the blend to
          // 256 or 0 by lParam, and the click ends at 0 as well.
          view.SetOriginalBlend(0);
        } else if (id >= kMaskModeChecker && id <= kMaskModeColor) {
          view.m_nViewMode = id - kMaskShowOriginal;
          view.Refresh();
        } else if (id == kMaskLightView) {
          view.SetLightView(!view.LightViewOn());
        } else if (id >= kMaskFirstTool && id < kMaskFirstTool + kMaskToolSlots) {
          // An empty slot is ignored here too, so a posted click for it does nothing even though
          // it bypasses the disabled button.
          if (CMaskTool* tool = m_tools[id - kMaskFirstTool]) page->SetActiveTool(tool);
        } else if (id == kMaskUndo) {
          page->m_history.Undo();
        } else if (id == kMaskRedo) {
          page->m_history.Redo();
        }
        break;
      case SM_PANEL_ITEM_PRESSED:
        if (id == kMaskShowOriginal) view.SetOriginalBlend(msg.lParam ? 256 : 0);
        break;
      case SM_PANEL_ITEM_DBLCLK:
        if (id == kMaskModeColor) PickBackground();
        break;
      default: break;
    }
    // Runs after the action, so the buttons show the new mode, tool history and blend. The base
    // handler below still gets the message.
    if (msg.id == SM_PANEL_ITEM_CLICKED || msg.id == SM_PANEL_ITEM_PRESSED || msg.id == SM_PANEL_ITEM_DBLCLK)
      UpdateButtons();
  }
  return CSTabPage::OnNotify(msg);
}
