/*
 * Runs the modal choice between three ways of cutting out a photo and turns the clicked tile into
 * an editor action. RunMatWizard sets the path before Create, since OnInitDialog decodes that
 * file, classifies its backdrop into m_nPreselected and then has BuildChoicePanel draw the tiles
 * and check the matching one. A click comes back through OnNotify, which stores the method and the
 * result that RunMatWizard reads after DoModal.
 */
#include "masks/MatWizardDlg.h"

#include <algorithm>
#include <cstring>

#include "app/AppResources.h"
#include "app/QuorvaneDlg.h"
#include "core/ImageCodec.h"
#include "core/QWLayer.h"
#include "nn/PureBackground.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr int32_t kTitleSize = 20;
constexpr int32_t kTipSize = 14;

struct Method {
  const char16_t* title;
  const char16_t* tip;
};
constexpr Method kMethods[kMatMethodCount] = {
    {u"dlgMWStroke", u"dlgMWStrokeTip"},
    {u"dlgMWInOut", u"dlgMWInOutTip"},
    {u"dlgChroma", u"dlgChromaTip"},
};

// One tile's picture: the title and tip on the left, picture cell |m| at the lower right.
int ComposeTile(int32_t m, int32_t W, int32_t H, const ImageBGRA8& cell, ImageBGRA8* out) {
  const int32_t tileH = H / 3;
  if (!out->Create(std::max(1, W - 4), std::max(1, tileH - 4))) return 0;
  std::memset(out->data, 0, out->byteSize);
  SkinRenderer& skin = GetSkinRenderer();
  ImageBGRA8 title, tip;
  // The tip wraps at 154 pixels less than the panel width so that it stays clear of the picture:
  // with W = 400 it runs from 15 to at most 261, and the cell starts at 286.
  int ok = skin.RenderTextLocked(TextOrEmpty(kMethods[m].title), &title, nullptr, kTitleSize, 0, nullptr) &&
           skin.RenderWrappedText(&tip, TextOrEmpty(kMethods[m].tip), std::max(1, W - 154), kTipSize);
  if (ok) {
    BlendImageColored(*out, title, 15, 5, skin.ThemeColor(0), nullptr);
    BlendImageColored(*out, tip, 15, 32, skin.ThemeColor(1), nullptr);
    BlendImage(*out, cell, W - 114, tileH - 84, 1, nullptr, 256);
  }
  title.Free();
  tip.Free();
  return ok;
}

}  // namespace

// Classes without a case give -1, because 0 is already the stroke method.
int32_t MatMethodOfBackground(int32_t backgroundClass) {
  switch (backgroundClass) {
    case kBackgroundNone: return kMatMethodInOut;
    case kBackgroundSaturated: return kMatMethodChromaKey;
    case kBackgroundNeutral: return kMatMethodStroke;
    default: return -1;
  }
}

int32_t EditActionOfMatMethod(int32_t method) {
  switch (method) {
    case kMatMethodStroke: return kActionInOutSecond;
    case kMatMethodInOut: return kActionInOut;
    case kMatMethodChromaKey: return kActionChromaKey;
    default: return 0;
  }
}

CMatWizardDlg::CMatWizardDlg() { m_bRecordHistory = 0; }

CMatWizardDlg::~CMatWizardDlg() { m_doc.Clear(); }

int CMatWizardDlg::OnInitDialog() {
  if (!CDialogSprite::OnInitDialog()) return 0;
  // A RAW photo would take long to develop only to be judged; it opens without a mark.
  if (GetImageFileType(m_path.c_str()) != kImageFileRaw) {
    // The busy indicator needs a CRenderWindow host; without one the photo loads all the same. It
    // is hidden before the result is tested, so a failed load does not leave it up.
    auto* window = dynamic_cast<CRenderWindow*>(WindowHostOf(this));
    if (window) window->ShowBusy(nullptr);
    const int loaded = m_doc.LoadImageFile(m_path.c_str());
    if (window) window->HideBusy();
    if (!loaded) return 0;
  }
  CDialogControl* place = GetControl(kMatWizardPlaceId);
  if (!place || !m_panel.Create(this, nullptr, kMatWizardPanelId, place->Bounds(), 2)) return 0;
  m_nPreselected = -1;
  if (const CQWLayer* layer = m_doc.GetCurrentLayer()) m_nPreselected = MatMethodOfBackground(ClassifyBackground(&layer->pixels));
  // The detector has had its look; the decoded photo is not needed while the wizard waits.
  m_doc.Clear();
  if (!BuildChoicePanel()) return 0;
  AddChild(&m_panel);
  return 1;
}

int CMatWizardDlg::BuildChoicePanel() {
  const int32_t W = m_panel.Width(), H = m_panel.Height();
  ImageList cells;
  // Each method needs its own cell, as cells.Get(m) is dereferenced below, so a strip with fewer
  // than three keeps the dialog from opening.
  if (!cells.LoadStrip(GetSkinRenderer().MakeSkinFilePath(u"matwizard.png"), kMatWizardCell) ||
      cells.Count() < kMatMethodCount) {
    cells.Free();
    return 0;
  }
  // Integer thirds with a one-pixel gap: H = 300 gives rows 0 to 100, 101 to 200 and 201 to 300.
  const RECT rects[kMatMethodCount] = {RECT{0, 0, W, H / 3}, RECT{0, H / 3 + 1, W, 2 * H / 3},
                                       RECT{0, 2 * H / 3 + 1, W, H}};
  int ok = 1;
  for (int32_t m = 0; ok && m < kMatMethodCount; ++m) {
    ImageBGRA8 tile;
    ok = ComposeTile(m, W, H, *cells.Get(m), &tile) && m_panel.AddImageButton(m + 1, rects[m], &tile, nullptr);
    tile.Free();
  }
  cells.Free();
  if (!ok) return 0;
  if (m_nPreselected >= 0) m_panel.SetItemChecked(m_nPreselected + 1, 1);
  return 1;
}

int CMatWizardDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && msg.sender == &m_panel) {
    m_nMethod = (int32_t)msg.wParam - 1;
    if (UpdateData(1)) m_result = 1;
    return 1;
  }
  return CAlgorithmDialog::OnNotify(msg);
}

int32_t RunMatWizard(const char16_t* path) {
  g_algorithmClient.Clear();
  CMatWizardDlg dlg;
  dlg.m_path = path ? path : u"";
  dlg.m_nMethod = 0;
  RECT r{};
  if (!dlg.Create(kMatWizardTemplate, &r)) return 0;
  // m_nMethod starts at 0, which is also the stroke method, so only the modal result tells a
  // choice from a closed wizard.
  if (dlg.DoModal() != 1) return 0;
  return EditActionOfMatMethod(dlg.m_nMethod);
}
