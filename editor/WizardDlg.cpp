/*
 * Two static tables, one of topics and one of remedies, drive a panel of tiles; a remedy belongs
 * to the topic with the same tens digit. OnInitDialog loads the icon strip and creates the panel
 * before BuildTopics fills it, because the buttons need both. BuildTopics also records in
 * m_switchIds which items take turns on screen, and SelectTopic shows or hides exactly those.
 * OnNotify turns a click into either a SelectTopic call or a final choice in m_nChosen;
 * WizardRemedyCommand translates such an id separately and touches no dialog state.
 */
#include "editor/WizardDlg.h"

#include <algorithm>

#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/Registry.h"
#include "editor/EditorCommands.h"
#include "platform/Text.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// The id also steers behaviour: below 70 a tile opens remedies, from 70 on it is itself the choice
// and has no description lines. ComposeTile picks its layout from the id as well, so renumbering a
// topic changes its look.
struct Topic {
  int32_t id;
  RECT grid;  // in twelfths of the width and eighths of the height
  const char16_t* picture;
  const char16_t* title;
  std::vector<const char16_t*> lines;
  const char16_t* tip;
};

const std::vector<Topic>& Topics() {
  static const std::vector<Topic> topics = {
      {10, {0, 0, 4, 3}, u"EXPOSURE.jpg", u"wzExposure", {u"wzUnderExposure", u"wzNarrowDynamic"}, nullptr},
      {20, {0, 3, 4, 6}, u"COLOR.jpg", u"wzColor", {u"wzTemp", u"wzColorBias"}, nullptr},
      {30, {0, 6, 6, 8}, u"CONTRASTY.jpg", u"wzSharpen", {u"wzSpBlur", u"wzSpFoggy"}, nullptr},
      {40, {4, 0, 8, 2}, u"noise.jpg", u"wzNoise", {u"wzDescreen", u"wzHighISO"}, nullptr},
      {50, {4, 2, 8, 6}, u"LENSERROR.jpg", u"wzDistort", {u"wzBarrel", u"wzPerspective", u"wzPurple", u"wzChromatic"}, nullptr},
      {60, {8, 0, 12, 4}, u"PORTRAIT.jpg", u"wzPortrait", {u"wzSkinClean", u"wzRemoveSpot", u"wzRedeye", u"wzShape"}, nullptr},
      {70, {6, 6, 8, 8}, u"VIVIDCOLOR.jpg", u"wzVividColor", {}, nullptr},
      {80, {8, 4, 10, 6}, u"inpaint.jpg", u"wzObject", {}, u"smarerasewizardtip"},
      {90, {10, 6, 12, 8}, u"instantfilter.png", u"wzInstantFilter", {}, nullptr},
  };
  return topics;
}

// The tens digit of the id names the owning topic, and the cell is an index into wizard.png. A
// command of 0 marks a remedy that runs no editor command.
struct Remedy {
  int32_t id;
  int32_t cell;
  const char16_t* tip;
  const char16_t* tipPicture;
  int32_t command;
};

// Rectangles in panel pixels from the grid units U and V.
RECT RemedyRect(int32_t id, int32_t U, int32_t V) {
  // The remedies of a topic together cover its tile's place. Those of topics 10 and 20 are
  // staggered by 10 pixels: with U = 60 and V = 50, 11 spans y 0 to 130, 12 spans 10 to 140 and 13
  // spans 20 to 150, all 130 high. Multiplying before dividing by 3 keeps the last right edge at
  // exactly 4 * U. A new row in Remedies() needs a case here, or it gets an empty rectangle.
  switch (id) {
    case 11: return RECT{0, 0, 4 * U / 3, 3 * V - 20};
    case 12: return RECT{4 * U / 3, 10, 8 * U / 3, 3 * V - 10};
    case 13: return RECT{8 * U / 3, 20, 4 * U, 3 * V};
    case 21: return RECT{0, 3 * V, 4 * U / 3, 6 * V - 20};
    case 22: return RECT{4 * U / 3, 3 * V + 10, 8 * U / 3, 6 * V - 10};
    case 23: return RECT{8 * U / 3, 3 * V + 20, 4 * U, 6 * V};
    case 31: return RECT{0, 6 * V, 2 * U, 8 * V};
    case 32: return RECT{2 * U, 6 * V, 4 * U, 8 * V};
    case 33: return RECT{4 * U, 6 * V, 6 * U, 8 * V};
    case 41: return RECT{4 * U, 0, 6 * U, 2 * V};
    case 42: return RECT{6 * U, 0, 8 * U, 2 * V};
    case 51: return RECT{4 * U, 2 * V, 6 * U, 4 * V};
    case 52: return RECT{6 * U, 2 * V, 8 * U, 4 * V};
    case 53: return RECT{4 * U, 4 * V, 6 * U, 6 * V};
    case 54: return RECT{6 * U, 4 * V, 8 * U, 6 * V};
    case 61: return RECT{8 * U, 0, 10 * U, 2 * V};
    case 62: return RECT{10 * U, 0, 12 * U, 2 * V};
    case 63: return RECT{8 * U, 2 * V, 10 * U, 4 * V};
    case 64: return RECT{10 * U, 2 * V, 12 * U, 4 * V};
    default: return RECT{};
  }
}

const std::vector<Remedy>& Remedies() {
  static const std::vector<Remedy> remedies = {
      {11, 0, u"wzExClick", nullptr, CMD_SPOT_METERING},
      {12, 1, u"wzExVisual", nullptr, CMD_VISUAL_EXPOSURE},
      {13, 2, u"wxExDynamic", nullptr, CMD_ENHANCE_DYNAMIC},
      {21, 0, u"WhiteBalance", nullptr, CMD_CLICK_WB},
      {22, 1, u"VisualChanges", nullptr, CMD_VISUAL_COLOR},
      {23, 3, u"menuColorAuto", nullptr, CMD_AUTO_COLOR},
      {31, 10, u"dlgspSharpenPixel", nullptr, CMD_SHARPEN},
      {32, 11, u"dlgspSharenContrast", nullptr, 0},
      {33, 12, u"hisDefog", u"defog.jpg", CMD_DEFOG},
      {41, 8, u"hisNR", u"nr.jpg", CMD_NOISE_REDUCTION},
      {42, 9, u"hisDescreen", nullptr, CMD_DESCREEN},
      {51, 4, u"Free Rotate", nullptr, CMD_ROTATE_FREE},
      {52, 5, u"Correct Barrel Distort", nullptr, CMD_BARREL},
      {53, 6, u"menuFreeCrop", u"freecrop.jpg", CMD_FREE_CROP},
      {54, 7, u"hisPurpleFringe", nullptr, CMD_PURPLE_FRINGE},
      {61, 16, u"dlgSkin", u"skinopt.jpg", CMD_SKIN_CLEAN},
      {62, 15, u"wzEraseSpot", u"skinoptbrush.jpg", CMD_REPAIR_TOOL},
      {63, 14, u"wzChangeShape", u"changeshape.jpg", CMD_SHAPE},
      {64, 13, u"wzRemoveRedeye", nullptr, CMD_REDEYE_TOOL},
  };
  return remedies;
}


// Renders |key|'s text at |size| and blends it in |colour| at (x, y); its width, or -1.
int32_t PutText(ImageBGRA8& canvas, const char16_t* key, int size, int32_t x, int32_t y, int32_t maxWidth,
                uint32_t colour, int centred) {
  ImageBGRA8 text;
  if (!GetSkinRenderer().RenderTextLocked(LookupString(key), &text, nullptr, size, std::max(1, maxWidth))) return -1;
  // When centred, x is the middle of the text: x = 100 and a width of 41 start it at 80.
  if (centred) x -= text.width / 2;
  BlendImageColored(canvas, text, x, y, colour, nullptr);
  const int32_t w = text.width;
  text.Free();
  return w;
}

}  // namespace

// The ids 70, 80 and 90 are topic tiles without a row in Remedies(), so the switch must answer for
// them first. Everything else comes from the table; an unknown id gives 0, just as remedy 32 does.
int32_t WizardRemedyCommand(int32_t id, int hasSelection) {
  switch (id) {
    case 70: return CMD_COLOR_ENHANCE;
    case kWizardObjectRemoval: return hasSelection ? CMD_SMART_ERASE : CMD_REPAIR_TOOL;
    case 90: return CMD_INSTANT_FILTERS;
    default: break;
  }
  for (const Remedy& r : Remedies())
    if (r.id == id) return r.command;
  return 0;
}

CWizardDlg::CWizardDlg() = default;

CWizardDlg::~CWizardDlg() {
  m_switchIds.clear();
  m_icons.Free();
}

int CWizardDlg::OnInitDialog() {
  if (!CDialogSprite::OnInitDialog()) return 0;
  // Remedies() uses cells 0 to 16, so a strip with fewer than 17 icons is refused here.
  if (!m_icons.LoadStrip(GetSkinRenderer().MakeSkinFilePath(u"wizard.png"), kWizardIconCell) || m_icons.Count() < 17)
    return 0;
  CDialogControl* place = GetControl(kWizardPanelPlaceId);
  if (!place) return 0;
  const RECT r = place->Bounds();
  if (!m_panel.Create(this, nullptr, kWizardPanelId, r, 2)) return 0;
  AddChild(&m_panel);
  // The grid's free cells show the dialog's own ground, not holes; remedy buttons sit on the
  // theme's dark plate grey like the tiles they replace.
  m_panel.m_fillBackground = 0;
  const uint32_t plate = GetSkinRenderer().ThemeColor(3);
  // A weighted mean of the three colour bytes, 3 : 6 : 1. A plate of 0x204060 gives (96 + 384 +
  // 96) / 10 = 57.
  m_panel.m_baseGrey = (3 * (int)((plate >> 16) & 0xFF) + 6 * (int)((plate >> 8) & 0xFF) + (int)(plate & 0xFF)) / 10;
  if (!BuildTopics()) return 0;

  // The stored setting, or 1 when there is none, must be in the field before UpdateData(0) carries
  // it to the check box.
  m_bShowAfterOpen = ReadRegDword(u"Editor", u"AutoWizard", 1);
  BindControl(kWizardAfterOpenId, &m_bShowAfterOpen);
  UpdateData(0);

  // Control 2 keeps its left edge and is stretched to fill the corner under the panel, ending one
  // pixel inside the dialog. In a dialog 800 wide, a left edge of 600 gives a width of 199.
  if (CDialogControl* close = GetControl(2)) {
    const RECT b = close->Bounds();
    close->SetBounds(b.left, r.bottom + 1, std::max<int32_t>(1, Width() - 1 - b.left),
                     std::max<int32_t>(1, Height() - 1 - (r.bottom + 1)));
  }
  return 1;
}

// Four layouts, chosen by id: 30 has the picture left of the text, 40 right of it, ids from 70 on
// centre picture and title, and the others stack the text below the picture. On failure |out| may
// already hold a canvas, so the caller frees it in either case.
int CWizardDlg::ComposeTile(int32_t id, int32_t w, int32_t h, const char16_t* picture, const char16_t* title,
                            const std::vector<const char16_t*>& lines, ImageBGRA8* out) {
  if (!out->Create(std::max(1, w), std::max(1, h))) return 0;
  std::fill(out->data, out->data + out->byteSize, 0);
  SkinRenderer& skin = GetSkinRenderer();
  ImageBGRA8 pic;
  if (!pic.LoadFile(skin.MakeSkinFilePath(picture))) return 0;
  // A picture larger than its place is shown smaller.
  const int32_t roomW = id == 30 ? w / 3 : id == 40 ? w - 119 : w - 8;
  const int32_t roomH = id == 30 ? h - 8 : id < 70 ? h / 2 : h - 40;
  if (pic.width > roomW || pic.height > roomH) {
    // The smaller ratio keeps the proportions and fits both sides: 400 x 200 in a room of 200 x
    // 150 gives f = 0.5, so 200 x 100.
    const double f = std::min((double)roomW / pic.width, (double)roomH / pic.height);
    ImageBGRA8 small;
    if (!pic.ResampleTo(&small, std::max(1, (int32_t)(pic.width * f)), std::max(1, (int32_t)(pic.height * f)), 2)) {
      pic.Free();
      return 0;
    }
    pic.Free();
    pic = small;
  }
  const uint32_t textColour = skin.ThemeColor(0), lineColour = skin.ThemeColor(1);
  int ok = 1;
  // |ok| is captured by reference, so a failed title or line stops the drawing of the lines after
  // it. Callers must therefore set it from the title first.
  auto putLines = [&](int32_t x, int32_t y, int32_t maxWidth, int32_t step) {
    for (const char16_t* key : lines) {
      ok = ok && PutText(*out, key, 14, x, y, maxWidth, lineColour, 0) >= 0;
      y += step;
    }
  };
  if (id == 30) {
    BlendImage(*out, pic, 4, (h - pic.height) / 2, 1, nullptr, 256);
    const int32_t x = pic.width + 14;
    // Centres a block of 30 pixels for the title and 20 per line, but never above y = 4. With h =
    // 200 and two lines, y is 65 and the first line starts at 97.
    const int32_t y = std::max(4, (h - 30 - 20 * (int32_t)lines.size()) / 2);
    ok = PutText(*out, title, 20, x, y, w - x - 4, textColour, 0) >= 0;
    putLines(x + 5, y + 32, w - x - 9, 20);
  } else if (id == 40) {
    BlendImage(*out, pic, 115, 4, 1, nullptr, 256);
    ok = PutText(*out, title, 20, 15, 32, 100, textColour, 0) >= 0;
    putLines(15, 64, 100, 18);
  } else if (id >= 70) {
    BlendImage(*out, pic, (w - pic.width) / 2, 8, 1, nullptr, 256);
    ok = PutText(*out, title, 20, w / 2, pic.height + 14, w - 4, textColour, 1) >= 0;
  } else {
    BlendImage(*out, pic, (w - pic.width) / 2, 4, 1, nullptr, 256);
    const int32_t y = pic.height + 10;
    ok = PutText(*out, title, 20, 10, y, w - 20, textColour, 0) >= 0;
    // Topics with four lines use the tighter step so that the text fits under the picture's half
    // of the tile.
    putLines(15, y + 30, w - 25, lines.size() > 2 ? 18 : 20);
  }
  pic.Free();
  return ok;
}

int CWizardDlg::BuildTopics() {
  const int32_t W = m_panel.Width(), H = m_panel.Height();
  // Whole-pixel units: a panel 725 wide gives U = 60, and the 5 pixels left over at the right stay
  // uncovered.
  const int32_t U = W / 12, V = H / 8;
  m_switchIds.clear();
  const std::u16string tips = std::u16string(FixedText(AppResources.dataFolder, 1024)) + u"tips/";
  for (const Topic& t : Topics()) {
    const RECT rect{t.grid.left * U, t.grid.top * V, t.grid.right * U, t.grid.bottom * V};
    ImageBGRA8 tile;
    if (!ComposeTile(t.id, RectWidth(rect) - 2, RectHeight(rect) - 2, t.picture, t.title, t.lines, &tile)) {
      tile.Free();
      return 0;
    }
    const int added = m_panel.AddImageButton(t.id, rect, &tile, t.tip ? LookupString(t.tip) : nullptr);
    tile.Free();
    if (!added) return 0;
    // Tiles from 70 on stay out of m_switchIds, so SelectTopic never hides them.
    if (t.id >= 70) continue;
    m_switchIds.push_back(t.id);
    for (const Remedy& r : Remedies()) {
      // Integer division pairs them: 23 / 10 and 20 / 10 are both 2.
      if (r.id / 10 != t.id / 10) continue;
      const std::u16string tipPicture = r.tipPicture ? tips + r.tipPicture : std::u16string();
      RECT place = RemedyRect(r.id, U, V);
      place = RECT{place.left + 1, place.top + 1, place.right - 1, place.bottom - 1};
      if (!m_panel.AddItem(r.id, place, 1, nullptr, LookupString(r.tip), m_icons.Get(r.cell),
                           r.tipPicture ? tipPicture.c_str() : nullptr))
        return 0;
      m_switchIds.push_back(r.id);
    }
  }
  // Topic 0 matches no tile, which gives the opening state: tiles visible, remedies hidden.
  SelectTopic(0);
  return 1;
}

void CWizardDlg::SelectTopic(int32_t t) {
  // The fade comes before the visibility changes, while the tile is still on show. For t = 0 the
  // panel has no item with that id, so nothing fades.
  if (PanelItem* tile = m_panel.FindItem(10 * t)) {
    RECT r = m_panel.ClientToWindowRect(tile->rect);
    if (CWindowHost* window = WindowHostOf(this)) window->FadeOutRect(&r, nullptr);
  }
  // An item shows when exactly one of the two tests holds. For t = 2: tile 20 passes both and
  // hides, remedy 21 passes the second and shows, tile 10 passes the first and shows, remedy 11
  // passes neither and hides.
  for (int32_t e : m_switchIds) m_panel.ShowItem(e, (e % 10 == 0) != (e / 10 == t));
  m_panel.m_fullRedraw = 1;
  m_panel.InvalidateRect(RECT{}, 1);
}

int CWizardDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && msg.sender == &m_panel) {
    const int32_t id = (int32_t)msg.wParam;
    // Only 10 to 60 in steps of ten open a topic; 70, 80, 90 and the remedy ids fall through to
    // the final choice.
    if (id >= 10 && id <= 60 && id % 10 == 0) {
      SelectTopic(id / 10);
    } else {
      m_nChosen = id;
      m_fadeOutOnClose = 0;
      // The dialog ends only when the controls could be read back; otherwise it stays open
      // although m_nChosen is already set.
      if (UpdateData(1)) m_result = 1;
    }
    return 1;
  }
  if (msg.id == SM_CHECK_CHANGED && msg.wParam == (uint64_t)kWizardAfterOpenId) {
    // Written at each change, so the setting survives however the dialog is closed.
    if (UpdateData(1)) (void)WriteRegDword(u"Editor", u"AutoWizard", m_bShowAfterOpen ? 1u : 0u);
    return 1;
  }
  return CDialogSprite::OnNotify(msg);
}
