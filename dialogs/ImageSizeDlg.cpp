/*
 * Asks for a new width, height and method, then resizes the document itself in a background job
 * and records that as one history step. OnOK reads the controls and requests the run, RunAlgorithm
 * packs the fields into m_params and starts the job, and OnAlgorithmDone records the step and
 * closes the dialog. The job is given the address of m_params, and the recorded step is copied
 * from it, so it must stay unchanged until the job has ended.
 */
#include "dialogs/ImageSizeDlg.h"

#include <cmath>
#include <cstring>

#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"
#include "platform/Text.h"
#include "ui/controls/Button.h"
#include "ui/controls/EditSprite.h"
#include "ui/host/SpriteHost.h"

namespace {
// Indexed by method number, so slot 0 is unused. These are lookup keys, and their spelling has to
// match the stored texts.
constexpr const char16_t* kMethodKeys[6] = {nullptr, u"Nearest Neighbor", u"Biliner", u"BiCubic", u"Advanced", u"ISX2"};

void EnableControl(CDialogSprite* dlg, int32_t id, int enabled) {
  CDialogControl* c = dlg->GetControl(id);
  if (!c) return;
  c->m_acceptsInput = enabled ? 1 : 0;
  c->m_fullRedraw = 1;
  c->InvalidateRect(RECT{}, 1);
}

// Gives -1 for an empty field, for any character other than a digit and for values above
// 1000000000. The limit is tested after each digit, so the sum cannot overflow however long the
// text is.
int64_t ReadNumber(CDialogControl* c) {
  char16_t text[16] = {};
  const int n = c->GetWindowText(text, 16);
  if (n <= 0) return -1;
  int64_t v = 0;
  for (int i = 0; i < n; i++) {
    if (text[i] < u'0' || text[i] > u'9') return -1;
    v = v * 10 + (text[i] - u'0');
    if (v > 1000000000) return -1;
  }
  return v;
}
}  // namespace

CImageSizeDlg::CImageSizeDlg() {
  m_params.size = sizeof(ImageSizeParams);
  m_params.document = nullptr;
  m_params.one = 1;
}

CImageSizeDlg::~CImageSizeDlg() = default;

int CImageSizeDlg::OnInitDialog() {
  if (!CAlgorithmDialog::OnInitDialog()) return 0;
  BindCurrentImage();
  CQWDoc* doc = m_pDoc;
  if (!doc || doc->width <= 0 || doc->height <= 0) return 0;
  for (int32_t id : {kImageSizeWidthId, kImageSizeHeightId}) {
    auto* edit = dynamic_cast<CEditSprite*>(GetControl(id));
    if (!edit) return 0;
    edit->m_maxLength = 7;
    edit->m_filter = kEditFilterListed;
    std::memset(edit->m_allowedChars, 0, sizeof edit->m_allowedChars);
    CopyStringCut(edit->m_allowedChars, 256, u"0123456789");
  }
  m_nWidth = doc->width;
  m_nHeight = doc->height;
  BindControl(kImageSizeWidthId, &m_nWidth, kImageSizeMaxSide, 1);
  BindControl(kImageSizeHeightId, &m_nHeight, kImageSizeMaxSide, 1);
  // The full size is kept because SelectMethod may narrow the dialog and later has to restore it.
  m_rcFull = Bounds();
  // Taken once from the document, not from the fields, so rounding in one edit does not carry into
  // the next. 3000 by 2000 gives 1.5.
  m_dAspect = (double)doc->width / doc->height;
  BindControl(kImageSizeKeepId, &m_bKeepProportion);

  auto* method = dynamic_cast<CSButton*>(GetControl(kImageSizeMethodId));
  if (!method) return 0;
  method->m_dropDownArrow = 1;
  m_nMethod = IMAGE_SIZE_ADVANCED;
  method->SetCaption(LookupString(kMethodKeys[m_nMethod]));
  EnableControl(this, kImageSizeWidthId, 1);
  EnableControl(this, kImageSizeHeightId, 1);
  if (!m_methodMenu.Create(nullptr, m_renderWindow, kImageSizeMenuId, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;

  const RECT b = method->Bounds();
  m_progressRect = RECT{b.left, b.top + 30, b.right, b.top + 30 + 15};

  BindControl(kImageSizeDetailsId, &m_nDetails);
  BindControl(kImageSizeSharpenId, &m_nSharpen);
  BindControl(kImageSizeClearEdgeId, &m_bClearEdge);
  // Hidden but still bound, so its value goes into the job's parameters all the same.
  if (CDialogControl* c = GetControl(kImageSizeClearEdgeId)) c->ShowSprite(0);
  UpdateData(0);
  return 1;
}

void CImageSizeDlg::SetInitialFocus() {
  CWindowHost* window = WindowHostOf(this);
  auto* edit = dynamic_cast<CMessageSprite*>(GetControl(kImageSizeWidthId));
  if (window && edit) window->SetFocusSprite(edit, 0);
}

// The items are added on each opening, with the check mark set from the current method.
void CImageSizeDlg::ShowMethodMenu() {
  CDialogControl* button = GetControl(kImageSizeMethodId);
  if (!button) return;
  m_methodMenu.Close(0);
  for (int32_t m = IMAGE_SIZE_NEAREST; m <= IMAGE_SIZE_ADVANCED2; m++) {
    m_methodMenu.AppendItem(nullptr, m, LookupString(kMethodKeys[m]));
    m_methodMenu.CheckItem(m, m == m_nMethod);
  }
  if (CWindowHost* window = WindowHostOf(this))
    window->TrackPopupMenu(&m_methodMenu, button->ClientToWindowPoint(POINT{button->Width(), 0}), 1, 1, this);
}

void CImageSizeDlg::SelectMethod(int32_t method) {
  if (method < IMAGE_SIZE_NEAREST || method > IMAGE_SIZE_ADVANCED2 || !m_pDoc) return;
  m_nMethod = method;
  if (auto* button = dynamic_cast<CSButton*>(GetControl(kImageSizeMethodId)))
    button->SetCaption(LookupString(kMethodKeys[method]));
  const RECT b = Bounds();
  const int32_t fullWidth = m_rcFull.right - m_rcFull.left;
  int32_t width = fullWidth;
  if (method != IMAGE_SIZE_ADVANCED) {
    // Only the advanced method uses the column right of the separator.
    CDialogControl* separator = GetControl(kImageSizeSeparatorId);
    width = separator ? separator->Bounds().left : fullWidth;
    // A dialog that is already narrowed keeps its present width.
    if (b.right - b.left != fullWidth) width = b.right - b.left;
  }
  if (width != b.right - b.left) {
    SetBounds(b.left, b.top, width, b.bottom - b.top);
    m_width = width;
    // The close button is placed from the right edge, so it has to move with it: at width 400 it
    // starts at 368.
    m_closeButton.SetBounds(width - 32, 1, 31, 31);
    m_fullRedraw = 1;
    InvalidateRect(RECT{}, 1);
  }
  // This method works at a fixed factor of two, so the fields are locked and show the result: 1000
  // by 800 becomes 2000 by 1600. Choosing another method unlocks them but leaves those numbers in
  // place.
  const int edits = method != IMAGE_SIZE_ADVANCED2;
  EnableControl(this, kImageSizeWidthId, edits);
  EnableControl(this, kImageSizeHeightId, edits);
  if (!edits) {
    m_nWidth = m_pDoc->width * 2;
    m_nHeight = m_pDoc->height * 2;
    UpdateData(0);
  }
}

int CImageSizeDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_BUTTON_CLICKED && msg.sender == GetControl(kImageSizeMethodId)) {
    ShowMethodMenu();
    return 1;
  }
  if (msg.id == SM_MENU_COMMAND && msg.sender == &m_methodMenu) {
    SelectMethod((int32_t)msg.wParam);
    return 1;
  }
  if (msg.id == SM_EDIT_CHANGED && m_bKeepProportion) {
    CDialogControl* width = GetControl(kImageSizeWidthId);
    CDialogControl* height = GetControl(kImageSizeHeightId);
    const bool fromWidth = msg.sender == width, fromHeight = msg.sender == height;
    if ((fromWidth || fromHeight) && width && height && m_dAspect > 0) {
      const int64_t v = ReadNumber(fromWidth ? width : height);
      // Numbers outside this range, such as the first digit of one being typed, leave the other
      // side alone. With an aspect of 1.5, a width of 1000 gives 666.67 + 0.5, cut to 667.
      if (v >= 11 && v <= 32767) {
        const int32_t other = fromWidth ? (int32_t)(v / m_dAspect + 0.5) : (int32_t)(v * m_dAspect + 0.5);
        (fromWidth ? height : width)->SetWindowText(platform::FormatText(u"%d", other).c_str());
        (fromWidth ? m_nHeight : m_nWidth) = other;
      }
    }
  }
  // Reads the check boxes at once, so the next edit already follows the new keep-proportion
  // setting.
  if (msg.id == SM_CHECK_CHANGED) UpdateData(1);
  return CAlgorithmDialog::OnNotify(msg);
}

void CImageSizeDlg::FillParams() {
  m_params = ImageSizeParams{};
  m_params.width = m_nWidth;
  m_params.height = m_nHeight;
  m_params.method = m_nMethod;
  m_params.document = m_pDoc;
  m_params.one = (int32_t)m_bClearEdge;
  m_params.sharpness = (int32_t)m_nDetails;
  m_params.sharpen = (int32_t)m_nSharpen;
}

// Input that cannot be read keeps the dialog open, and so does any answer but 6 to the question
// about a very large result. The product is taken in 64 bits because 60000 by 60000 would overflow
// 32.
void CImageSizeDlg::OnOK() {
  if (!UpdateData(1)) return;
  if ((int64_t)m_nWidth * m_nHeight > kImageSizeLargePixels &&
      AppShowMessage(LookupString(u"toolarge"), 2, 5) != 6)
    return;
  // Control 1 stops taking input before the run is requested, so it cannot start a second resize.
  EnableControl(this, 1, 0);
  UpdateData(1);
  RequestRun();
}

void CImageSizeDlg::RunAlgorithm() {
  if (!m_pDoc) return;
  FillParams();
  // The worker must be idle before the document's size is noted, since OnCancel compares against
  // this starting size to tell whether the resize took effect.
  g_algorithmThread.WaitWhileBusy();
  m_nStartWidth = m_pDoc->width;
  m_nStartHeight = m_pDoc->height;
  if (!StartJob(&m_algorithm, nullptr, nullptr, &m_params, kImageSizeJob)) {
    AppShowMessage(LookupString(u"unexpect"), 0, 4);
    return;
  }
  m_bResizeStarted = 1;
}

// Both a finished job and a cancel can lead here, and the flag lets only the first record a step.
// The document is marked as changed even when no history is kept.
void CImageSizeDlg::RecordStep() {
  if (m_bStepRecorded) return;
  m_bStepRecorded = 1;
  if (m_pDoc) m_pDoc->changed = 1;
  if (!m_bRecordHistory || !m_pHistory) return;
  // The document pointer is never stored: the replay sets its own.
  ImageSizeParams stored = m_params;
  stored.document = nullptr;
  (void)m_pHistory->Push(kHistoryDocument, -1, LookupString(u"hisIS"), 1, ALG_IMAGE_SIZE, &stored, (int)sizeof stored);
}

void CImageSizeDlg::OnCancel() {
  CAlgorithmDialog::OnCancel();
  // A resize that finished before the cancel reached it has changed the document: it gets its
  // step, so that undo still matches what the user sees.
  if (m_bResizeStarted && m_pDoc && m_pDoc->width == m_params.width && m_pDoc->height == m_params.height &&
      (m_nStartWidth != m_params.width || m_nStartHeight != m_params.height))
    RecordStep();
}

void CImageSizeDlg::OnAlgorithmDone(int32_t jobId, int64_t result) {
  if (jobId != kImageSizeJob) return;
  if (!result) {
    // The resize leaves the document as it was; only Cancel remains.
    AppShowMessage(LookupString(u"unexpect"), 0, 4);
    return;
  }
  RecordStep();
  // Calls the base class directly, because this dialog's own OnOK would request another resize.
  CAlgorithmDialog::OnOK();
}

int RunImageSizeDialog() { return RunModalDialog<CImageSizeDlg>(kImageSizeTemplate); }
