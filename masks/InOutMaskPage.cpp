/*
 * Lets the user mark what lies inside and outside an object, with outline tools or with keep and
 * drop strokes, and turns the two masks into a matted picture. Clicks on the parameter page choose
 * the active tool, or store a method on the mask page and request a run. StartMatting hands the
 * original and the masks to the algorithm; OnAlgorithmDone then puts the level curve on the
 * working picture, pushes a history step and reopens the buttons. Both pages share the mask set
 * and the outline flags, and UpdatePanel has to run after a change for the controls to match them.
 */
#include "masks/InOutMaskPage.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/geometry/ImageSize.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "core/ImageParallel.h"
#include "dialogs/ProgDlg.h"
#include "editor/CommandMenus.h"
#include "masks/MaskView.h"
#include "nn/ImageSegment.h"
#include "nn/StrokeClassifier.h"
#include "platform/Sync.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {
constexpr int32_t kDisabledAlpha = 100;
constexpr int32_t kToolCell = 24;
constexpr int32_t kWarningCell = 16;
constexpr int32_t kRunIcon = 4;
constexpr int32_t kMarkSide = 5;
constexpr uint32_t kSeparatorGrey = 0xFF808080u;
const RECT kPanelRect{5, 5, 225, 135};

// Sets the checked and the pressed look together, so the selected mode button stays down while the
// other stands up.
void CheckButton(CSButton& b, int checked) {
  b.m_checked = checked;
  b.m_pressed = checked;
  b.m_fullRedraw = 1;
}

bool HoldsData(const MaskImageSet& set, int index) { return MaskHoldsData(set.Mask(index)); }

// The items of the tool panel in their order: id, rectangle, style, caption key, tip key,
// icon cell (-1 none), mark colour (0 none), tip picture.
struct PanelRow {
  int32_t id;
  RECT rect;
  uint8_t style;
  const char16_t* caption;
  const char16_t* tip;
  int cell;
  uint32_t mark;
  const char16_t* tipPicture;
};
// Both stay negative because CreateToolPanel takes a cell of zero or more as an index into
// m_icons. They stand for pictures from outside that strip: the drawn separator and the warning
// icon.
constexpr int kSeparatorCell = -2;
constexpr int kWarningIcon = -3;
// The outline tools and the stroke tools overlap in the same area (kOutPolygonTool and
// kDropStrokeTool both start at 0, 40), so the two groups must not be shown together; UpdatePanel
// sees to that.
const PanelRow kPanelRows[] = {
    {kInOutOutsideLabel, {0, 0, 73, 35}, 3, u"maskOutside", nullptr, -1, 0, nullptr},
    {kInOutInsideLabel, {111, 0, 184, 35}, 3, u"maskInside", nullptr, -1, 0, nullptr},
    {kInOutShowOutside, {74, 0, 109, 35}, 2, nullptr, u"maskinoutshowout", 5, 0, nullptr},
    {kInOutShowInside, {185, 0, 220, 35}, 2, nullptr, u"maskinoutshowin", 5, 0, nullptr},
    {kInOutSeparator, {0, 35, 222, 40}, 3, nullptr, nullptr, kSeparatorCell, 0, nullptr},
    {kOutPolygonTool, {0, 40, 72, 110}, 2, nullptr, u"maskOutPolygon", 0, kMarkOutside, u"outside.jpg"},
    {kOutFreeTool, {74, 40, 109, 75}, 2, nullptr, u"maskOutFree", 9, kMarkOutside, u"outside.jpg"},
    {kOutInjectTool, {74, 75, 109, 110}, 2, nullptr, u"maskOutInject", 1, kMarkOutside, u"outsideinject.jpg"},
    {kInPolygonTool, {111, 40, 183, 110}, 2, nullptr, u"maskInPolygon", 0, kMarkInside, u"inside.jpg"},
    {kInFreeTool, {185, 40, 220, 75}, 2, nullptr, u"maskInFree", 9, kMarkInside, u"inside.jpg"},
    {kInInjectTool, {185, 75, 220, 110}, 2, nullptr, u"maskInInject", 1, kMarkInside, u"insideinject.jpg"},
    {kDropStrokeTool, {0, 40, 89, 95}, 2, u"SmartDrop", u"maskStrokeoutTool", 2, kMarkOutside, u"smartdrop.jpg"},
    {kUnsureStrokeTool, {93, 40, 129, 95}, 2, nullptr, u"maskStrokemidTool", 7, kMarkUnsure, u"strokemid.jpg"},
    {kKeepStrokeTool, {133, 40, 222, 95}, 2, u"SmartKeep", u"maskStrokeinTool", 2, kMarkInside, u"smartkeep.jpg"},
    {kDropSegmentTool, {0, 95, 35, 130}, 2, nullptr, u"maskOutSegment", 8, kMarkOutside, nullptr},
    {kDropPaintTool, {37, 95, 72, 130}, 2, nullptr, u"maskOutPaint", 7, kMarkOutside, nullptr},
    {kKeepPaintTool, {148, 95, 183, 130}, 2, nullptr, u"maskInPaint", 7, kMarkInside, nullptr},
    {kKeepSegmentTool, {185, 95, 220, 130}, 2, nullptr, u"maskInSegment", 8, kMarkInside, nullptr},
    {kInOutStrokeWarning, {101, 95, 121, 115}, 3, nullptr, u"strokewarning", kWarningIcon, 0, nullptr},
};
// The items of mode 1, then those of the stroke mode. A new tool needs an entry in one of these
// lists as well as its rows in kPanelRows and in the table in CreateToolPanel, or it stays visible
// in both modes.
constexpr int32_t kTrimapItems[] = {kInPolygonTool, kInInjectTool, kInFreeTool, kOutPolygonTool, kOutInjectTool, kOutFreeTool};
constexpr int32_t kStrokeItems[] = {kKeepStrokeTool, kKeepPaintTool, kKeepSegmentTool, kDropStrokeTool,
                                    kUnsureStrokeTool, kDropPaintTool, kDropSegmentTool};
}  // namespace

// ---------------------------------------------------------------------------------------

CInOutParamPage::CInOutParamPage() : CSTabPage(u"") {
  // m_inPolygon and m_inInject are not set here and keep the mask index they were constructed
  // with.
  m_outPolygon.m_nMaskIndex = kOutsideMask;
  m_inFree.m_nMaskIndex = kInsideMask;
  m_outFree.m_nMaskIndex = kOutsideMask;
  m_outInject.m_nMaskIndex = kOutsideMask;
  struct StrokeSetup {
    CStrokeTool* tool;
    int32_t kind, mode;
  };
  // The mode decides what choosing the tool costs: for kStrokeMaskMode and kStrokeSegments
  // OnSelectTool needs the segmentation, for kStrokeTrimap it does not.
  for (const StrokeSetup& s : {StrokeSetup{&m_keepStroke, STROKE_KEEP, kStrokeMaskMode},
                               StrokeSetup{&m_unsureStroke, STROKE_UNSURE, kStrokeTrimap},
                               StrokeSetup{&m_dropStroke, STROKE_DROP, kStrokeMaskMode},
                               StrokeSetup{&m_dropPaint, STROKE_DROP, kStrokeTrimap},
                               StrokeSetup{&m_keepPaint, STROKE_KEEP, kStrokeTrimap},
                               StrokeSetup{&m_dropSegment, STROKE_DROP, kStrokeSegments},
                               StrokeSetup{&m_keepSegment, STROKE_KEEP, kStrokeSegments}}) {
    s.tool->m_nKind = s.kind;
    s.tool->m_nMode = s.mode;
  }
}

CInOutParamPage::~CInOutParamPage() {
  for (ImageBGRA8& icon : m_markedIcons) icon.Free();
  m_separator.Free();
  m_histogram.Free();
}

// Copies a strip icon and fills its lower right corner with the mark colour; in a 24 by 24 icon
// that is x and y from 19 to 23. The result points into m_markedIcons, so it holds only as long as
// that vector does not reallocate. Null when the cell is missing or the copy fails.
const ImageBGRA8* CInOutParamPage::MakeToolIcon(int cell, uint32_t colour) {
  const ImageBGRA8* source = m_icons[cell];
  if (!source) return nullptr;
  ImageBGRA8 icon;
  if (!icon.CopyFrom(source)) return nullptr;
  // The colour is 0xAARRGGBB while the pixel bytes lie blue, green, red, alpha: 0xFFFF0000 is
  // written as 0, 0, 255, 255.
  const uint8_t b = colour & 0xFF, g = (colour >> 8) & 0xFF, r = (colour >> 16) & 0xFF, a = colour >> 24;
  // The lower bound of 0 keeps the loops inside an icon smaller than the mark.
  for (int32_t y = std::max(0, icon.height - kMarkSide); y < icon.height; ++y)
    for (int32_t x = std::max(0, icon.width - kMarkSide); x < icon.width; ++x) {
      uint8_t* p = icon.Pixel(x, y);
      p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    }
  // The entry takes over the pixels: the local icon is not freed here, the destructor frees the
  // entry.
  m_markedIcons.push_back(icon);
  return &m_markedIcons.back();
}

// Fills the panel from kPanelRows, then creates the tool objects and ties them to the items by id.
// Returns 0 at the first picture, item or tool that cannot be made, and OnCreate fails with it.
int CInOutParamPage::CreateToolPanel() {
  if (!m_panel.Create(this, nullptr, kInOutPanelId, kPanelRect, 2)) return 0;
  const uint32_t c = GetSkinRenderer().ThemeColor(3);
  // Grey weighted 6 parts green, 3 red and 1 blue: 0x204060 gives (6 * 64 + 3 * 32 + 96) / 10 =
  // 57.
  m_panel.m_baseGrey = (int32_t)((6 * ((c >> 8) & 0xFF) + 3 * ((c >> 16) & 0xFF) + (c & 0xFF)) / 10);
  AddChild(&m_panel);
  ImageList warning;
  const std::u16string skin(FixedText(AppResources.skinFolder, 512));
  if (!warning.LoadStrip((skin + u"smallwarning.png").c_str(), kWarningCell) || !warning[0]) return 0;
  // Three rows high: the memset leaves rows 0 and 2 transparent, and the loop writes an opaque
  // grey line into row 1.
  if (!m_separator.Create(221, 3)) return 0;
  std::memset(m_separator.data, 0, m_separator.byteSize);
  for (int32_t x = 0; x < 221; ++x) std::memcpy(m_separator.Pixel(x, 1), &kSeparatorGrey, 4);
  // MakeToolIcon returns addresses of entries in this vector. Room for one icon per row keeps
  // push_back from moving the entries already handed out.
  m_markedIcons.reserve(std::size(kPanelRows));
  for (const PanelRow& row : kPanelRows) {
    const ImageBGRA8* icon = nullptr;
    // A strip icon with a mark colour goes through MakeToolIcon; without one, as for the two show
    // buttons, the strip's own picture is used.
    if (row.cell == kSeparatorCell) icon = &m_separator;
    else if (row.cell == kWarningIcon) icon = warning[0];
    else if (row.cell >= 0) icon = row.mark ? MakeToolIcon(row.cell, row.mark) : m_icons[row.cell];
    // Only a row that asks for no icon may go without; any other missing picture fails the panel.
    if (row.cell != -1 && !icon) return 0;
    const std::u16string picture = row.tipPicture ? TipPicturePath(row.tipPicture) : std::u16string();
    if (!m_panel.AddItem(row.id, row.rect, row.style, row.caption ? TextOrEmpty(row.caption) : nullptr,
                         row.tip ? TextOrEmpty(row.tip) : nullptr, icon, row.tipPicture ? picture.c_str() : nullptr))
      return 0;
  }
  m_panel.ShowItem(kInOutStrokeWarning, 0);
  struct ToolRow {
    CMaskTool* tool;
    int32_t id;
    int cell;
    const char16_t* caption;
  };
  const ToolRow tools[] = {
      {&m_inPolygon, kInPolygonTool, 0, u"maskInPolygon"},     {&m_outPolygon, kOutPolygonTool, 0, u"maskOutPolygon"},
      {&m_inFree, kInFreeTool, 9, u"maskInFree"},              {&m_outFree, kOutFreeTool, 9, u"maskOutFree"},
      {&m_inInject, kInInjectTool, 1, u"maskInInject"},        {&m_outInject, kOutInjectTool, 1, u"maskOutInject"},
      {&m_keepStroke, kKeepStrokeTool, 2, u"maskStrokeinTool"}, {&m_unsureStroke, kUnsureStrokeTool, 2, u"maskStrokemidTool"},
      {&m_dropStroke, kDropStrokeTool, 2, u"maskStrokeoutTool"}, {&m_dropPaint, kDropPaintTool, 7, u"maskOutPaint"},
      {&m_keepPaint, kKeepPaintTool, 7, u"maskInPaint"},       {&m_dropSegment, kDropSegmentTool, 8, u"maskOutSegment"},
      {&m_keepSegment, kKeepSegmentTool, 8, u"maskInSegment"},
  };
  for (const ToolRow& t : tools) {
    if (auto* stroke = dynamic_cast<CStrokeTool*>(t.tool)) stroke->m_pPage = m_pPage;
    if (!t.tool->Create(t.id, m_icons[t.cell], TextOrEmpty(t.caption))) return 0;
    // OnNotify finds the tool of a clicked item by this owner and the id, and IsStrokeTool tests
    // the owner too, so without it a panel click would not reach the tool.
    t.tool->m_pOwner = &m_panel;
    t.tool->m_nOwnerKind = kMaskOwnerPanel;
    m_pPage->m_tools.push_back(t.tool);
  }
  return 1;
}

// Needs m_pPage, which the mask page's constructor sets. UpdatePanel comes last because it shows,
// checks and enables the children made before it.
int CInOutParamPage::OnCreate() {
  if (!m_pPage) return 0;
  m_icons.Free();
  const std::u16string skin(FixedText(AppResources.skinFolder, 512));
  // Ten cells are required because the tables use indexes up to 9.
  if (!m_icons.LoadStrip((skin + u"inouttool.png").c_str(), kToolCell) || m_icons.Count() < 10) return 0;
  if (!CreateToolPanel()) return 0;
  if (!m_modeTrimap.Create(this, nullptr, kInOutModeTrimapId, RECT{10, 145, 110, 170}, 2, TextOrEmpty(u"maskSetInOutMode"),
                           nullptr, 0))
    return 0;
  AddChild(&m_modeTrimap);
  if (!m_modeStrokes.Create(this, nullptr, kInOutModeStrokesId, RECT{120, 145, 220, 170}, 2, TextOrEmpty(u"maskSetStrokeMode"),
                            nullptr, 0))
    return 0;
  AddChild(&m_modeStrokes);
  if (!m_levelLabel.Create(this, kInOutLevelLabelId, RECT{5, 180, 235, 195}, TextOrEmpty(u"maskMasklevel"))) return 0;
  AddChild(&m_levelLabel);
  if (!CreateMatteLevelCurve(m_curve, this, kInOutCurveId, RECT{35, 200, 196, 360}, true)) return 0;
  AddChild(&m_curve);
  // Makes either run button. The caption arrives as finished text, the tip as a key that is looked
  // up here. A missing icon is no error and leaves the button with its caption.
  auto runButton = [&](CSButton& b, int32_t id, RECT r, const char16_t* caption, const char16_t* tip) {
    if (!b.Create(this, nullptr, id, r, 2, caption, nullptr, 0)) return 0;
    if (const ImageBGRA8* icon = m_icons[kRunIcon]) {
      platform::CriticalLock g(b.m_lock);
      (void)b.m_picture.CopyFrom(icon);
    }
    CopyStringCut(b.m_tipText, 128, TextOrEmpty(tip));
    AddChild(&b);
    return 1;
  };
  if (!runButton(m_run, kInOutRunId, RECT{10, 365, 138, 405}, TextOrEmpty(u"maskinoutcreat"), u"tipMat1")) return 0;
  if (!runButton(m_runNetwork, kInOutRunNetworkId, RECT{140, 365, 220, 405}, u"2", u"tipMat2")) return 0;
  UpdatePanel();
  return 1;
}

// Leaves m_set.m_bRedraw alone, so the caller has to raise it for the change to show.
void CInOutParamPage::ShowOutlines(int inside, int outside) {
  if (!m_pPage) return;
  m_pPage->m_bShowOutline0 = inside;
  m_pPage->m_bShowOutline1 = outside;
}

// Derives the look of the controls from the mode, the masks and the outline flags without changing
// any of these, so it can be repeated freely.
void CInOutParamPage::UpdatePanel() {
  if (!m_pPage) return;
  const int trimap = m_nMode == 1;
  for (int32_t id : kTrimapItems) m_panel.ShowItem(id, trimap);
  for (int32_t id : kStrokeItems) m_panel.ShowItem(id, !trimap);
  // m_bStrokeWarning survives a change of mode, so the warning comes back when the user returns to
  // the strokes.
  m_panel.ShowItem(kInOutStrokeWarning, !trimap && m_bStrokeWarning != 0);
  CheckButton(m_modeTrimap, trimap);
  CheckButton(m_modeStrokes, !trimap);
  (void)m_panel.SetItemCaption(kInOutOutsideLabel, TextOrEmpty(trimap ? u"maskOutside" : u"maskDrop"));
  (void)m_panel.SetItemCaption(kInOutInsideLabel, TextOrEmpty(trimap ? u"maskInside" : u"maskKeep"));
  const MaskImageSet& set = m_pPage->m_set;
  const int a = HoldsData(set, kInsideMask) ? 1 : 0, b = HoldsData(set, kOutsideMask) ? 1 : 0;
  m_panel.EnableItem(kOutInjectTool, b);
  m_panel.SetItemChecked(kInOutShowInside, m_pPage->m_bShowOutline0 ? 1 : 0);
  m_panel.SetItemChecked(kInOutShowOutside, m_pPage->m_bShowOutline1 ? 1 : 0);
  // kDropStrokeTool is left out, which makes it the one stroke tool that does not wait for both
  // masks.
  for (int32_t id : {kKeepStrokeTool, kUnsureStrokeTool, kKeepSegmentTool, kKeepPaintTool, kDropSegmentTool, kDropPaintTool})
    m_panel.EnableItem(id, a && b);
  // StartMatting returns without a run unless both masks hold data, so the run buttons follow the
  // same condition.
  m_run.EnableFaded(a && b);
  m_runNetwork.EnableFaded(a && b);
  m_panel.m_fullRedraw = 1;
}

// Every message goes on to the base class at the end, handled here or not.
int CInOutParamPage::OnNotify(const SpriteMessage& msg) {
  if (m_pPage && msg.id == SM_BUTTON_CLICKED) {
    const int32_t id = (int32_t)msg.wParam;
    if (id == kInOutRunId || id == kInOutRunNetworkId) {
      // Both buttons go off before the request, so a second click cannot ask for another run;
      // OnAlgorithmDone turns them on again.
      m_run.EnableFaded(0);
      m_runNetwork.EnableFaded(0);
      m_pPage->m_nMethod = id == kInOutRunId ? kMattingMethodClassic : kMattingMethodNetwork;
      // Makes OnAlgorithmDone push a restart step instead of a full one.
      m_pPage->m_bHistoryReset = 1;
      (void)m_pPage->SetActiveTool(nullptr);
      m_pPage->RequestMatting();
    } else if (id == kInOutModeTrimapId || id == kInOutModeStrokesId) {
      const int32_t mode = id == kInOutModeTrimapId ? 1 : 0;
      if (mode != m_nMode) {
        // Only the visible items change with the mode; the active tool is not touched here.
        m_nMode = mode;
        UpdatePanel();
        m_fullRedraw = 1;
      } else {
        // The button takes its own checked look back after the click.
        UpdatePanel();
      }
    }
  } else if (m_pPage && msg.id == SM_PANEL_ITEM_CLICKED && msg.sender == &m_panel) {
    const int32_t id = (int32_t)msg.wParam;
    CMaskTool* tool = nullptr;
    // The list may hold tools of other owners, so the id alone does not decide. For the two show
    // buttons no tool is created, and the pointer stays null.
    for (CMaskTool* t : m_pPage->m_tools)
      if (t && t->m_pOwner == &m_panel && t->m_nToolId == id) tool = t;
    if (id == kInOutShowInside || id == kInOutShowOutside) {
      if (id == kInOutShowInside) m_pPage->m_bShowOutline0 = !m_pPage->m_bShowOutline0;
      else m_pPage->m_bShowOutline1 = !m_pPage->m_bShowOutline1;
      m_pPage->m_set.m_bRedraw = 1;
      UpdatePanel();
    } else if (tool && m_pPage->IsStrokeTool(tool)) {
      m_pPage->m_bTintStrokes = 1;
      (void)m_pPage->SetActiveTool(tool);
      ShowOutlines(1, 1);
      m_pPage->m_set.m_bRedraw = 1;
      UpdatePanel();
    } else if (tool) {
      (void)m_pPage->SetActiveTool(tool);
      const bool inside = id == kInPolygonTool || id == kInInjectTool || id == kInFreeTool;
      // A reference, so the write below lands in the page's own flag: outline 0 for the inside
      // tools, outline 1 for the others. An outline already shown needs no redraw.
      int32_t& shown = inside ? m_pPage->m_bShowOutline0 : m_pPage->m_bShowOutline1;
      if (!shown) {
        shown = 1;
        m_pPage->m_set.m_bRedraw = 1;
        UpdatePanel();
      }
    }
  }
  return CSTabPage::OnNotify(msg);
}

// Frames the panel and joins the frame to the selected mode button like a tab. It paints over what
// the base class has drawn, and only while a full redraw is flagged.
int CInOutParamPage::Draw(uint32_t tick) {
  (void)CSTabPage::Draw(tick);
  if (!m_fullRedraw.load()) return 0;
  platform::CriticalLock g(m_lock);
  if (m_canvas.IsEmpty()) return 0;
  const uint32_t ink = GetSkinRenderer().ThemeColor(6) | 0xFF000000u;
  const int32_t w = m_canvas.width, h = m_canvas.height;
  auto put = [&](int32_t x, int32_t y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < w && y < h) reinterpret_cast<uint32_t*>(m_canvas.Row(y))[x] = c;
  };
  // These must equal the button rectangles in OnCreate, or the joint misses the button.
  const RECT button = m_nMode == 1 ? RECT{10, 145, 110, 170} : RECT{120, 145, 220, 170};
  // The strip between the panel and the mode buttons holds the joint of the other mode.
  for (int32_t y = kPanelRect.bottom; y < button.top; ++y)
    for (int32_t x = 0; x < w; ++x) put(x, y, 0);
  // Right and bottom of a RECT are exclusive, so only left and top need the -1 to lie just outside
  // the panel: the frame runs from 4, 4 to 225, 135.
  const int32_t l = kPanelRect.left - 1, t = kPanelRect.top - 1, r = kPanelRect.right, b = kPanelRect.bottom;
  const int32_t bl = button.left - 1, br = button.right;
  for (int32_t x = l; x <= r; ++x) put(x, t, ink);
  for (int32_t y = t; y <= b; ++y) put(l, y, ink), put(r, y, ink);
  // The panel's lower edge opens over the selected button and runs down to it.
  for (int32_t x = l; x <= r; ++x)
    if (x <= bl || x >= br) put(x, b, ink);
  // In mode 1 bl is 9 and br is 110: the lower edge stays open from x = 10 to 109, and these two
  // lines run from y = 135 to 144, down to the button at 145.
  for (int32_t y = b; y < button.top; ++y) put(bl, y, ink), put(br, y, ink);
  return 0;
}

void CInOutParamPage::ApplyMatteLevels(ImageBGRA16* picture) { ApplyMatteLevelCurve(m_curve, m_histogram, picture); }

// ---------------------------------------------------------------------------------------

CInOutMaskPage::CInOutMaskPage() : CMaskPage(TextOrEmpty(u"pageInout")) {
  m_param.m_pPage = this;
  m_bShowOutline0 = 1;
  m_bShowOutline1 = 1;
  m_toolPage.m_tools[0] = &m_modifySelect;
  m_toolPage.m_tools[1] = &m_freePaint;
  m_toolPage.m_tools[2] = &m_reMatte;
  m_toolPage.m_tools[3] = &m_desat;
  m_toolPage.m_tools[4] = &m_feather;
  m_toolPage.m_tools[5] = &m_selRematte;
}

CInOutMaskPage::~CInOutMaskPage() = default;

void CInOutMaskPage::CreateParamPage() {
  (void)m_set.EnsureTrimapMasks();
  CopyStringCut(m_param.m_title, 32, TextOrEmpty(u"masksettings"));
  (void)m_frames.AddFrame(&m_param, kMaskFramePriority, kInOutParamHeight);
  // OK and Save start disabled; OnAlgorithmDone opens them once a run leaves the picture modified.
  m_ok.m_acceptsInput = 0;
  m_ok.m_alpha = kDisabledAlpha;
  m_save.m_acceptsInput = 0;
  m_save.m_alpha = kDisabledAlpha;
}

int CInOutMaskPage::OnCreate() {
  if (!CMaskPage::OnCreate()) return 0;
  // The mode goes to 0 first because the drop stroke is shown only there. The posted message names
  // the panel as its sender, since OnNotify ignores item clicks from any other.
  if (m_bStartInStrokeMode) {
    if (m_param.m_nMode == 1) {
      m_param.m_nMode = 0;
      m_param.UpdatePanel();
      m_param.m_fullRedraw = 1;
    }
    // The drop tool wants the segmentation, whose progress box must not open while the page
    // is still being added: it is chosen once the page is up.
    PostSpriteMessage(&m_param, SM_PANEL_ITEM_CLICKED, kDropStrokeTool, 0, &m_param.m_panel);
  }
  return 1;
}

// Both the class and the owner must match, so a stroke tool living outside this panel does not
// count; null gives 0.
int CInOutMaskPage::IsStrokeTool(const CMaskTool* tool) const {
  return tool && dynamic_cast<const CStrokeTool*>(tool) && tool->m_pOwner == &m_param.m_panel;
}

// Returns 1 to accept the tool, 0 to refuse it. Both tints are cleared first, so a tool that is no
// panel stroke tool, or null, leaves them off.
int CInOutMaskPage::OnSelectTool(CMaskTool* tool) {
  m_bTintTrimap = 0;
  m_bTintStrokes = 0;
  if (!IsStrokeTool(tool)) return 1;
  const auto* stroke = static_cast<const CStrokeTool*>(tool);
  if (stroke->m_nMode == kStrokeSegments || stroke->m_nMode == kStrokeMaskMode) {
    // The segmentation is built at the first need and then reused. If it fails, the tool is
    // refused with both tints still off.
    if (m_segments.IsEmpty() && !BuildSegments()) return 0;
    m_bTintStrokes = 1;
  }
  m_bTintTrimap = 1;
  return 1;
}

// The run button doubles as the gate: it is off while masks are missing and after a run was
// requested, and a changed parameter then starts nothing.
void CInOutMaskPage::OnParamsChanged() {
  if (!m_param.m_run.m_acceptsInput.load()) return;
  m_nMethod = kMattingMethodClassic;
  m_bHistoryReset = 1;
  (void)SetActiveTool(nullptr);
  RequestMatting();
}

// Unlike a run from the buttons, this one keeps the history: OnAlgorithmDone pushes a full step,
// not a restart.
void CInOutMaskPage::RequestAutoMatting() {
  m_nMethod = kMattingMethodClassic;
  m_bHistoryReset = 0;
  RequestMatting();
}

// Makes the inside mask the smaller one. Needs two filled masks of equal size; otherwise they stay
// as they are.
void CInOutMaskPage::OrderTrimapMasks() {
  ImageMask8* inside = m_set.Mask(kInsideMask);
  ImageMask8* outside = m_set.Mask(kOutsideMask);
  if (!MaskHoldsData(inside) || !MaskHoldsData(outside)) return;
  if (inside->width != outside->width || inside->height != outside->height) return;
  const size_t n = (size_t)inside->width * inside->height;
  // One pixel set outside but not inside ends the check. With outside on pixels 2 to 3 and inside
  // on 1 to 4, none is found and the masks are swapped; with partial overlap nothing changes.
  for (size_t i = 0; i < n; ++i)
    if (outside->data[i] && !inside->data[i]) return;
  // Swaps the bytes, not the buffers, so pointers to either mask stay valid.
  std::swap_ranges(inside->data, inside->data + n, outside->data);
}

void CInOutMaskPage::StartMatting() {
  ImageMask8* inside = m_set.Mask(kInsideMask);
  ImageMask8* outside = m_set.Mask(kOutsideMask);
  if (!MaskHoldsData(inside) || !MaskHoldsData(outside)) return;
  m_record.method = m_nMethod;
  // Has to come before the run, because the record passes the masks on as the inner area and the
  // whole object. The pointers taken above survive the swap.
  OrderTrimapMasks();
  m_record.inside = inside;
  m_record.object = outside;
  // m_nRuns counts only the runs that did start.
  if (StartAlgorithm(&m_matting, &m_set.m_original, &m_set.m_working, &m_record, 0)) ++m_nRuns;
}

void CInOutMaskPage::OnAlgorithmDone(int32_t jobId, int64_t result) {
  if (result == 1 && jobId == 0) {
    // The curve goes on before the history step is pushed and before IsModified is asked, so both
    // come after the levels.
    m_param.ApplyMatteLevels(&m_set.m_working);
    m_param.m_fullRedraw = 1;
    const int32_t toolId = m_view.m_pTool ? m_view.m_pTool->m_nToolId : 0;
    // The outlines are hidden to show the result, except while a polygon or inject tool is active.
    // UpdatePanel below then carries the flags over to the show buttons.
    if (toolId != kInPolygonTool && toolId != kOutPolygonTool && toolId != kInInjectTool && toolId != kOutInjectTool) {
      m_bShowOutline0 = 0;
      m_bShowOutline1 = 0;
    }
    m_set.m_bRedraw = 1;
    m_param.UpdatePanel();
    (void)m_history.Push(m_bHistoryReset ? kMaskStepRestart : kMaskStepFull, 0, nullptr);
    if (IsModified()) {
      EnableResultButtons();
      m_ok.m_checked = 1;
      m_ok.m_pressed = 1;
    } else {
      m_ok.EnableFaded(0);
      m_save.EnableFaded(0);
    }
  }
  // Outside the success branch, so the run buttons also come back after a failed run.
  m_param.m_run.EnableFaded(1);
  m_param.m_runNetwork.EnableFaded(1);
  (void)m_param.m_run.SetCaption(TextOrEmpty(u"maskinoutapply"));
  CMaskPage::OnAlgorithmDone(jobId, result);
}

// Returns bits: 1 for keep strokes, 2 for drop strokes, 3 for both. Unsure strokes do not count,
// and 0 also stands for a missing or empty stroke mask.
int CInOutMaskPage::GetStrokeKinds() {
  if (m_set.MaskCount() < kTrimapMaskCount) return 0;
  const ImageMask8* strokes = m_set.Mask(kStrokeMask);
  if (!MaskHoldsData(strokes)) return 0;
  int kinds = 0;
  const size_t n = (size_t)strokes->width * strokes->height;
  // Stops as soon as both bits are set, since further pixels cannot change the answer.
  for (size_t i = 0; i < n && kinds != 3; ++i) {
    if (strokes->data[i] == STROKE_DROP) kinds |= 2;
    else if (strokes->data[i] == STROKE_KEEP) kinds |= 1;
  }
  return kinds;
}

// Turns the strokes into the inside and outside masks and returns 1 if they were written. It
// starts no matting itself. With dropsOnly the segments decide, otherwise a classifier that also
// looks at the original.
int CInOutMaskPage::RunStrokeMatting(int dropsOnly) {
  if (m_set.MaskCount() < kTrimapMaskCount || !MaskHoldsData(m_set.Mask(kStrokeMask))) return 0;
  auto* window = dynamic_cast<CRenderWindow*>(WindowHostOf(this));
  if (window) window->ShowBusy(nullptr);
  int written = 0;
  ImageMask8* strokes = m_set.Mask(kStrokeMask);
  ImageMask8* inside = m_set.Mask(kInsideMask);
  ImageMask8* outside = m_set.Mask(kOutsideMask);
  if (dropsOnly) {
    // Without a segmentation there is nothing to select from, and the result stays 0.
    if (!m_segments.IsEmpty()) written = MaskFromStrokedSegments(strokes, inside, outside, &m_segments);
  } else {
    StrokeClassifier classifier;
    written = classifier.MatteFromStrokes(strokes, inside, outside, &m_set.m_original);
    // Remembered as well as shown, because UpdatePanel needs it after a change of mode. The icon
    // itself appears only in stroke mode.
    m_param.m_bStrokeWarning = classifier.m_nFit;
    m_param.m_panel.ShowItem(kInOutStrokeWarning, classifier.m_nFit != 0 && m_param.m_nMode == 0);
  }
  if (window) window->HideBusy();
  if (written) m_set.m_bRedraw = 1;
  return written ? 1 : 0;
}

int CInOutMaskPage::BuildSegments() {
  // A callback set here replaces the segmentation altogether, and its result is returned as it is.
  if (m_buildSegments) return m_buildSegments(*this);
  CImageSegment segment;
  segment.m_pSource = &m_set.m_original;
  ImageGray16 labels;
  // The box runs the segmentation on its own copy of the photo; the photo itself stays.
  const int ok = RunWithProgress(&segment, &labels, TextOrEmpty(u"maskBuildSegment"), &m_set.m_original);
  // On failure the previous m_segments stays untouched; only the new labels are released.
  if (!ok || labels.IsEmpty()) {
    labels.Free();
    return 0;
  }
  // The old labels are freed first because the assignment takes over the new buffer, which is why
  // labels is not freed on this path.
  m_segments.Free();
  m_segments = labels;
  return 1;
}
