/*
 * Removes a printed dot pattern with settings from three picture buttons and a check box.
 * OnInitDialog builds the buttons over a place control of the template; OnNotify turns a click
 * into m_nPatternSize, or sees the check box change, and requests a run. RunAlgorithm copies both
 * settings and a fixed strength into m_params and starts the job, and OnOK records those m_params
 * when the result is 1.
 */
#include "dialogs/DescreenDlg.h"

#include "algorithms/framework/ReplayableSteps.h"
#include "app/AppResources.h"
#include "platform/Failure.h"
#include "ui/skin/SkinRenderer.h"

CDescreenDlg::CDescreenDlg() {
  m_params.size = sizeof(DescreenParams);
  m_algorithm.m_params.size = sizeof(DescreenParams);
}

CDescreenDlg::~CDescreenDlg() { m_sizePictures.Free(); }

int CDescreenDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  SkinRenderer& skin = GetSkinRenderer();
  const std::u16string path = skin.MakeSkinFilePath(u"descreen.png");
  // The loop below takes cells 0 to 2, so a strip with fewer than three pictures fails the dialog.
  if (path.empty() || !m_sizePictures.LoadStrip(path.c_str(), kDescreenCellWidth) || m_sizePictures.Count() < 3)
    return platform::Fail("dialog", "the pattern-size pictures cannot be loaded");
  CDialogControl* place = GetControl(kDescreenPlaceId);
  if (!place) return platform::Fail("dialog", "the descreen template lacks the place of its sizes");
  const RECT pr = place->Bounds();
  place->ShowSprite(0);
  if (!m_sizePanel.Create(this, nullptr, kDescreenPanelId, pr, 2)) return 0;
  AddChild(&m_sizePanel);
  m_sizePanel.m_layout = CPanelSprite::kLayoutStacked;
  const int32_t w = pr.right - pr.left, h = pr.bottom - pr.top;
  const char16_t* captions[3] = {u"dlgSmall", u"dlgMedium", u"dlgBig"};
  for (int32_t i = 0; i < 3; i++) {
    // Both edges are computed from the full width, so neighbours share an edge and no pixel is
    // lost to rounding: a width of 100 gives 0..33, 33..66 and 66..100.
    const RECT r{w * i / 3, 0, w * (i + 1) / 3, h};
    if (!m_sizePanel.AddItem(kDescreenSmallItem + i, r, 2, LookupString(captions[i]), nullptr, m_sizePictures.Get(i),
                             nullptr))
      return platform::Fail("dialog", "a pattern-size button cannot be made");
  }
  // Bound before UpdateData(0), so that the check box opens with m_bFast's initial 1.
  BindControl(kDescreenFastId, &m_bFast);
  UpdateChecks();
  (void)UpdateData(0);
  RequestRun();
  return 1;
}

void CDescreenDlg::UpdateChecks() {
  for (int32_t i = 0; i < 3; i++) m_sizePanel.SetItemChecked(kDescreenSmallItem + i, i == m_nPatternSize);
  m_sizePanel.m_fullRedraw = 1;
  m_sizePanel.InvalidateRect(RECT{}, 1);
}

void CDescreenDlg::RunAlgorithm() {
  if (!UpdateData(1) || !m_pLive || m_before.IsEmpty()) return;
  m_params.size = sizeof(DescreenParams);
  m_params.pad = 0;
  m_params.patternSize = m_nPatternSize;
  m_params.strength = kDescreenStrength;
  m_params.fast = (int32_t)m_bFast;
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

void CDescreenDlg::OnOK() {
  CFilterDialog::OnOK();
  if (m_result.load() != 1) return;
  AddHistory(u"hisDescreen", ALG_DESCREEN, &m_params, (uint16_t)sizeof m_params);
}

int CDescreenDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && msg.sender == &m_sizePanel) {
    const int32_t id = (int32_t)msg.wParam;
    if (id >= kDescreenSmallItem && id <= kDescreenSmallItem + 2) {
      m_nPatternSize = id - kDescreenSmallItem;
      UpdateChecks();
      RequestRun();
    }
    return 1;
  }
  if (msg.id == SM_CHECK_CHANGED && msg.wParam == (uint64_t)kDescreenFastId) {
    RequestRun();
    return 1;
  }
  return CFilterDialog::OnNotify(msg);
}

int RunDescreenDialog() {
  // Made by hand, not with RunModalDialog, so that the border mode is set before Create and holds
  // from the first run.
  CDescreenDlg dlg;
  // Mirrored edges: the pattern's tiles reach past the picture.
  dlg.m_algorithm.m_nBorderMode = BORDER_MIRROR;
  RECT r{};
  if (!dlg.Create(kDescreenTemplate, &r)) return 0;
  return dlg.DoModal();
}
