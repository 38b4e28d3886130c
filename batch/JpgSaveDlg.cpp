/*
 * Runs the JPEG options dialog around one settings record, m_params, which ReadControls fills from
 * the controls and UpdateControls writes back to them. A change of setting leads to RunAlgorithm,
 * which encodes the flattened m_before8 into m_work as a job; OnAlgorithmDone then swaps the
 * result into m_after8 for the view and publishes the figures that Draw paints. Saving uses the
 * same optimizer under a higher job id and writes to a temporary file, which FinishSave completes
 * with metadata and renames over the target. A non-empty m_saveTemp marks a save in progress, so
 * each way out of a save has to clear it. Presets replace part of m_params and then take the same
 * preview path.
 */
#include "batch/JpgSaveDlg.h"

#include <algorithm>
#include <cstring>

#include "algorithms/framework/AlgorithmThread.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/Registry.h"
#include "batch/SaveDlg.h"
#include "core/ImageInfo.h"
#include "core/QWDoc.h"
#include "platform/File.h"
#include "platform/KeyCodes.h"
#include "platform/Text.h"
#include "ui/controls/Button.h"
#include "ui/controls/CheckBox.h"
#include "ui/controls/EditSprite.h"
#include "ui/controls/Slider.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/StringDialog.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/DrawText.h"

namespace {
// A menu id is the menu's base number plus the stored mode: 500 + exifMode, 200 + resizeMode, 300
// + targetMode. OnNotify subtracts the same bases, so a new entry needs its range widened there
// too.
struct MenuEntry {
  int32_t id;
  const char16_t* key;
};
constexpr MenuEntry kExifMenu[] = {{502, u"exifAll"}, {501, u"exiflimit"}, {500, u"exifnone"}};
constexpr MenuEntry kSizeMenu[] = {{200, u"imagesizenone"},
                                   {201, u"imagesizewidth"},
                                   {202, u"imagesizeheight"},
                                   {203, u"imagesizelong"},
                                   {204, u"imagesizetotal"}};
constexpr MenuEntry kPolicyMenu[] = {{300, u"polycynochange"}, {301, u"polycyshrink"}, {302, u"polycyquality"}};
// Preset ids run from 400 to 499, between the policy ids and the EXIF ids; more than 100 presets
// would run into 500.
constexpr int32_t kPresetMenuFirst = 400;

// An id that is not in the table gets the first entry's text, so a button is never left without a
// caption.
const char16_t* CaptionOf(const MenuEntry* entries, size_t n, int32_t id) {
  for (size_t i = 0; i < n; i++)
    if (entries[i].id == id) return TextOrKey(entries[i].key);
  return TextOrKey(entries[0].key);
}

// Accepts plain digits only: null, empty text, a sign or a space gives the fallback, so "12a"
// leaves the earlier value in force.
int32_t ParseNumber(const char16_t* text, int32_t fallback) {
  if (!text || !text[0]) return fallback;
  int64_t v = 0;
  for (const char16_t* p = text; *p; ++p) {
    if (*p < u'0' || *p > u'9') return fallback;
    // Capping at each digit keeps the 64-bit product small however long the text is: "99999999999"
    // ends as INT32_MAX instead of wrapping.
    v = std::min<int64_t>(v * 10 + (*p - u'0'), INT32_MAX);
  }
  return (int32_t)v;
}

std::u16string Number(int64_t v) { return platform::FromUtf8(std::to_string(v)); }

}  // namespace

// With an untitled 4000x3000 picture reduced to 1024x768, a policy set, 200000 encoded bytes and
// 512 of EXIF, the suffix is "-1024x768-195K" (200512 >> 10 = 195).
std::u16string ProposeJpegFileName(const char16_t* docPath, const char16_t* untitled, int32_t beforeW,
                                   int32_t beforeH, int32_t afterW, int32_t afterH, int policy,
                                   int64_t encodedBytes, int32_t exifBytes) {
  std::u16string name = docPath && docPath[0] ? GetLastPathFileName(docPath, u"SaveJPG")
                                              : std::u16string(untitled ? untitled : u"");
  // Pixel counts are compared, not sides, so an output with width and height exchanged gets no
  // size suffix. The products are taken in 64 bits.
  if ((int64_t)afterW * afterH != (int64_t)beforeW * beforeH && afterW > 0 && afterH > 0)
    name += platform::FormatText(u"-%dx%d", afterW, afterH);
  if (policy != 0) name += platform::FormatText(u"-%dK", (int64_t)((encodedBytes + exifBytes) >> 10));
  return name;
}

CJpgSaveDlg::CJpgSaveDlg() {
  // These are the settings a new dialog starts with; OnInitDialog replaces only the blockiness
  // flag, after looking at the picture.
  m_params.unused0 = kJpegParamsMark;
  m_params.quality = 90;
  m_params.exifMode = 2;
  m_params.resizeValue = 1024;
  m_params.targetKB = 200;
  m_bRecordHistory = 0;
}

CJpgSaveDlg::~CJpgSaveDlg() {
  // A save whose end was never taken (the dialog was cancelled meanwhile) leaves no file.
  if (!m_saveTemp.empty()) (void)platform::DeleteFile(m_saveTemp);
  m_before8.Free();
  m_after8.Free();
  m_work.Free();
}

void CJpgSaveDlg::Destroy(int flag) {
  m_menu.Destroy(flag);
  CFilterDialog::Destroy(flag);
}

// The three pointers are kept as given, path included, so what they point to has to stay alive as
// long as the dialog uses it.
void CJpgSaveDlg::SetDocument(CQWDoc* doc, ImageInfo* info, const char16_t* path) {
  m_pJpegDoc = doc;
  m_pInfo = info;
  m_pPath = path;
}

CQWDoc* CJpgSaveDlg::GetCurrentImage() { return m_pJpegDoc ? m_pJpegDoc : CFilterDialog::GetCurrentImage(); }

// Also turns on the drop-down arrow, so it suits only the buttons that open a menu. An id that is
// missing or is no button is ignored.
void CJpgSaveDlg::SetButtonCaption(int32_t id, const char16_t* text) {
  auto* b = dynamic_cast<CSButton*>(GetControl(id));
  if (!b) return;
  b->m_dropDownArrow = 1;
  (void)b->SetCaption(text);
  b->m_fullRedraw = 1;
  b->InvalidateRect(RECT{}, 1);
}

CSliderSprite* CJpgSaveDlg::Slider(int32_t id) { return dynamic_cast<CSliderSprite*>(GetControl(id)); }
CSCheckBox* CJpgSaveDlg::Check(int32_t id) { return dynamic_cast<CSCheckBox*>(GetControl(id)); }
CEditSprite* CJpgSaveDlg::Edit(int32_t id) { return dynamic_cast<CEditSprite*>(GetControl(id)); }

// Depends on the current exifMode, so a change of EXIF policy alters the encoder's target and the
// read-out as well. Without an ImageInfo it is 0.
int32_t CJpgSaveDlg::ExifEstimate() const { return m_pInfo ? m_pInfo->GetExifBlockSize(m_params.exifMode) : 0; }

int CJpgSaveDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  if (!m_pDoc) return 0;
  // The layers stay as they are: the views show this dialog's own 8-bit pictures.
  (void)SetSourceImage(nullptr);
  m_before.Free();
  for (int32_t id : {kFilterViewPreviewId, kFilterBlendButtonId, kFilterMaskButtonId}) m_viewBar.EnableItem(id, 0);

  // The later code reads these controls through null checks and would quietly keep old settings,
  // so a template without them is refused here.
  CSliderSprite* quality = Slider(kJpgQuality);
  CSliderSprite* smoothing = Slider(kJpgSmoothing);
  if (!quality || !smoothing || !Check(kJpgChroma) || !Check(kJpgAdaptive) || !Check(kJpgOptMore) ||
      !Edit(kJpgSizeValue) || !Edit(kJpgTargetValue))
    return 0;
  quality->SetRange(1, 100, m_params.quality, 1, u"");
  smoothing->SetRange(0, 100, 0, 1, u"");
  for (int32_t id : {kJpgSizeValue, kJpgTargetValue}) {
    CEditSprite* e = Edit(id);
    e->m_filter = kEditFilterListed;
    // The copy takes the terminating zero along, which ends the list of allowed characters.
    std::memcpy(e->m_allowedChars, u"0123456789", sizeof(u"0123456789"));
  }
  // The control only marks a place: its rectangle is kept for Draw and the control itself is
  // hidden.
  if (CDialogControl* area = GetControl(kJpgReadout)) {
    m_readout = area->Bounds();
    area->ShowSprite(0);
  }
  if (!m_menu.Create(nullptr, m_renderWindow, 1, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;

  {
    BusyScope busy(g_renderWindow.load());
    if (!FlattenTo8(*m_pDoc, &m_before8)) return 0;
    // The first state of the chroma box comes from the picture; UpdateControls below carries it to
    // the box.
    m_params.blockiness = (uint8_t)(m_optimizer.IsBlocky(&m_before8) ? 1 : 0);
    platform::DirEntry info;
    if (m_pPath && m_pPath[0] && platform::GetFileInfo(m_pPath, info)) {
      m_sourceBytes = (int64_t)info.size;
      m_bSourceIsFile = 1;
    } else {
      // Without a file the source counts as uncompressed 24-bit data: 4000x3000 gives 36,000,000
      // bytes.
      m_sourceBytes = (int64_t)m_before8.width * m_before8.height * 3;
    }
    (void)ReadJpegPresets(m_presets);
    // Until the first preview ends, the "after" view shows the unencoded picture, and Save finds
    // valid output dimensions.
    if (!m_after8.CopyFrom(&m_before8)) return 0;
  }
  m_beforeView.SetImage(&m_before8, TextOrKey(u"viewBefore"));
  m_afterView.SetImage(&m_after8, TextOrKey(u"viewAfter"));
  SetViewMode(kViewAfter);
  ResetPresetName();
  UpdateControls();
  RequestRun();
  return 1;
}

// Touches only the name, the delete button and the caption; the settings themselves stay.
void CJpgSaveDlg::ResetPresetName() {
  std::memset(m_presetName, 0, sizeof m_presetName);
  CopyStringCut(m_presetName, kJpegPresetNameUnits, TextOrKey(u"jpgpresetdefault"));
  EnableControl(kJpgDeletePreset, 0);
  SetButtonCaption(kJpgPresetButton, m_presetName);
}

// exifMode, resizeMode and targetMode are not read here, because no control holds them: they
// change through the menus and presets. A control that is absent keeps its old setting.
void CJpgSaveDlg::ReadControls() {
  if (CSliderSprite* s = Slider(kJpgQuality)) m_params.quality = std::clamp<int32_t>(s->m_value.load(), 1, 100);
  if (CSliderSprite* s = Slider(kJpgSmoothing)) m_params.smoothing = std::clamp<int32_t>(s->m_value.load(), 0, 100);
  // The field names differ from the control names: the chroma box is blockiness, the adaptive box
  // optimizeTable, the optimise-more box deblock. UpdateControls uses the same pairs, and the two
  // must stay matched.
  if (CSCheckBox* c = Check(kJpgChroma)) m_params.blockiness = c->m_checkState.load() ? 1 : 0;
  if (CSCheckBox* c = Check(kJpgAdaptive)) m_params.optimizeTable = c->m_checkState.load() ? 1 : 0;
  if (CSCheckBox* c = Check(kJpgOptMore)) m_params.deblock = c->m_checkState.load() ? 1 : 0;
  // Blank or unreadable text keeps the earlier number, and a typed 0 becomes 1.
  if (CEditSprite* e = Edit(kJpgSizeValue))
    m_params.resizeValue = std::clamp<int32_t>(ParseNumber(e->GetText(), m_params.resizeValue), 1, 5000000);
  if (CEditSprite* e = Edit(kJpgTargetValue))
    m_params.targetKB = std::clamp<int32_t>(ParseNumber(e->GetText(), m_params.targetKB), 1, 10000);
}

// Overwrites the text of both number fields, so callers run ReadControls first or typed values are
// lost. The smoothing slider is left alone because m_params.smoothing is changed only from that
// slider.
void CJpgSaveDlg::UpdateControls() {
  if (CSliderSprite* s = Slider(kJpgQuality)) {
    s->SetRange(1, 100, m_params.quality, 1, u"");
    s->m_fullRedraw = 1;
    s->InvalidateRect(RECT{}, 1);
  }
  auto check = [&](int32_t id, int on) {
    if (CSCheckBox* c = Check(id)) {
      c->m_checkState = on ? 1 : 0;
      c->m_fullRedraw = 1;
      c->InvalidateRect(RECT{}, 1);
    }
  };
  check(kJpgChroma, m_params.blockiness);
  check(kJpgAdaptive, m_params.optimizeTable);
  check(kJpgOptMore, m_params.deblock);
  if (CEditSprite* e = Edit(kJpgSizeValue)) e->SetText(Number(m_params.resizeValue).c_str());
  if (CEditSprite* e = Edit(kJpgTargetValue)) e->SetText(Number(m_params.targetKB).c_str());
  auto caption = [&](int32_t id, const char16_t* text) { SetButtonCaption(id, text); };
  caption(kJpgExifButton, CaptionOf(kExifMenu, std::size(kExifMenu), 500 + m_params.exifMode));
  caption(kJpgSizeButton, CaptionOf(kSizeMenu, std::size(kSizeMenu), 200 + m_params.resizeMode));
  caption(kJpgPolicyButton, CaptionOf(kPolicyMenu, std::size(kPolicyMenu), 300 + m_params.targetMode));
  caption(kJpgPresetButton, m_presetName);
  // The number fields can be edited only while their mode is not 0, the "none" or "no change"
  // entry.
  EnableControl(kJpgTargetValue, m_params.targetMode > 0);
  EnableControl(kJpgSizeValue, m_params.resizeMode > 0);
}

// Works on a copy, so the reduced target, the picture pointers and the flags never get into
// m_params, which holds what the user set.
void CJpgSaveDlg::RunAlgorithm() {
  ReadControls();
  if (m_before8.IsEmpty()) return;
  JpegOptimizeParams p = m_params;
  // The target is for the whole file, so the encoder gets it less the metadata: 200 KB with 10240
  // bytes of EXIF gives (204800 - 10240 + 512) >> 10 = 190.
  p.targetKB = m_pInfo ? JpegTargetKB(m_params.targetKB, ExifEstimate()) : m_params.targetKB;
  std::memset(p.path, 0, sizeof p.path);
  p.source = &m_before8;
  p.output = &m_work;
  p.flags = JPEG_OPTIMIZE_WRITE | JPEG_OPTIMIZE_PREVIEW;
  // The job is handed a pointer to this member, not to the local copy, which is gone when the
  // function returns.
  m_optimizer.m_params = p;
  static_assert(sizeof(JpegOptimizeParams) == JPEG_OPTIMIZE_PARAMS_BYTES);
  (void)StartJob(&m_optimizer, nullptr, nullptr, &m_optimizer.m_params, kJpgPreviewJob);
}

// Takes the end of previews and saves alike. The buttons come back and m_bPreviewDone is set even
// when the job failed; the figures and the picture change only on success.
void CJpgSaveDlg::OnAlgorithmDone(int32_t jobId, int64_t result) {
  m_bPreviewDone = 1;
  EnableSaveButtons(1);
  if (result) {
    m_nLastSize = m_optimizer.m_nCurrentSize;
    m_nLastQuality = m_optimizer.m_nChosenQuality;
    if (!m_work.IsEmpty()) {
      // The swap is made under the view's lock because the view draws from m_after8. An empty
      // m_work leaves the shown picture in place.
      platform::CriticalLock v(m_afterView.m_lock);
      std::swap(m_after8, m_work);
    }
    m_afterView.SetImage(&m_after8, TextOrKey(u"viewAfter"));
    MarkViewsForRedraw();
    // The record is built whole and stored in one guarded step, so the render thread cannot read a
    // mix of old and new figures.
    Readout ro;
    ro.valid = 1;
    ro.sourceIsFile = m_bSourceIsFile;
    ro.sourceBytes = m_sourceBytes;
    ro.outBytes = (int64_t)m_nLastSize + (m_pInfo ? ExifEstimate() : 0);
    // A chosen quality of 0 means the optimizer used the set one.
    ro.quality = m_nLastQuality > 0 ? m_nLastQuality : m_params.quality;
    ro.inW = m_before8.width;
    ro.inH = m_before8.height;
    ro.outW = m_after8.width;
    ro.outH = m_after8.height;
    m_readoutValues.With([&](Readout& r) { r = ro; });
  }
  // Save jobs are 100 and 101, the preview is 1.
  if (jobId > 98) FinishSave(jobId, result);
  CFilterDialog::OnAlgorithmDone(jobId, result);
}

void CJpgSaveDlg::FinishSave(int32_t jobId, int64_t result) {
  // The names are moved to locals and the members cleared first, so every return below leaves the
  // dialog ready for another save.
  const std::u16string temp = m_saveTemp, target = m_saveTarget;
  m_saveTemp.clear();
  m_saveTarget.clear();
  if (!result || temp.empty()) {
    (void)platform::DeleteFile(temp);
    return;  // the frame shows "algorithmerror"
  }
  // Metadata goes into the temporary file before the rename, so the target is never seen without
  // it half-way. With exifMode 0 nothing is written and meta stays 1, which counts as success.
  int meta = 1;
  if (m_pInfo && m_params.exifMode == 1) meta = m_pInfo->WriteToFile(temp.c_str());
  else if (m_pInfo && m_params.exifMode == 2) meta = m_pInfo->CopyItemsToFile(temp.c_str());
  // The picture is saved even when its metadata is not.
  if (!platform::IsRegularFile(temp) || !platform::RenameReplacing(temp, target)) {
    (void)platform::DeleteFile(temp);
    (void)AppShowMessage(TextOrKey(u"ErrorSave"), 0, 4);
    return;
  }
  // A metadata failure is only reported; the file is already in place by now.
  if (!meta) (void)AppShowMessage(TextOrKey(u"errormeta"), 0, 4);
  // The base OnOK is called directly, since this class's own OnOK would start another save. A copy
  // job leaves the dialog open.
  if (jobId == kJpgSaveJob) CFilterDialog::OnOK();
}

// Off from the start of a save job until OnAlgorithmDone, or until StartJob fails.
void CJpgSaveDlg::EnableSaveButtons(int enabled) {
  for (int32_t id : {1, 2, kJpgAdjustToSize, kFilterApplyId}) EnableControl(id, enabled);
}

// Returning from here does not mean the file exists: it only starts the job, and FinishSave puts
// the file in place.
void CJpgSaveDlg::Save(int32_t jobId) {
  if (!m_saveTemp.empty()) return;  // a save is running (Enter while its buttons are off)
  // Runs are waited for before m_optimizer and m_work are used again, and the proposed name draws
  // on the last size and the "after" dimensions.
  WaitForRuns(1);
  ReadControls();
  // Without an ImageInfo the name allows 512 bytes of metadata, though the encoder's target is not
  // reduced: 102000 encoded bytes give "-100K", where 0 would give "-99K".
  const int32_t exif = m_pInfo ? ExifEstimate() : 512;
  const std::u16string proposed =
      ProposeJpegFileName(m_pPath, TextOrKey(u"untitle"), m_before8.width, m_before8.height, m_after8.width,
                          m_after8.height, m_params.targetMode, m_nLastSize, exif);
  FileDialogRequest r;
  r.title = u"SaveJpeg";
  r.filter = TextOrKey(u"jpgfilter");
  r.folder = platform::FolderOf(proposed);
  r.name = platform::NameOf(proposed);
  r.defaultExtension = u"jpg";
  std::u16string path;
  if (!ShowSaveFileDialog(r, &path) || path.empty()) return;
  // The JPEG goes to a file beside the target and replaces it once its metadata is in.
  m_saveTarget = path;
  m_saveTemp = TempNameBeside(path.c_str());
  JpegOptimizeParams p = m_params;
  // Equality is refused too, because the path needs one more unit for its terminating zero.
  if (m_saveTemp.size() >= std::size(p.path)) {
    m_saveTemp.clear();
    (void)AppShowMessage(TextOrKey(u"ErrorSave"), 0, 4);
    return;
  }
  EnableSaveButtons(0);
  p.targetKB = m_pInfo ? JpegTargetKB(m_params.targetKB, ExifEstimate()) : m_params.targetKB;
  // Clearing the whole array supplies the zero after the copied path, which memcpy does not bring.
  std::memset(p.path, 0, sizeof p.path);
  std::memcpy(p.path, m_saveTemp.data(), m_saveTemp.size() * sizeof(char16_t));
  p.source = &m_before8;
  p.output = &m_work;
  p.flags = JPEG_OPTIMIZE_WRITE;
  m_optimizer.m_params = p;
  // A job that did not start has no end to tidy up after it, so the buttons and the running mark
  // are restored here.
  if (!StartJob(&m_optimizer, nullptr, nullptr, &m_optimizer.m_params, jobId)) {
    EnableSaveButtons(1);
    m_saveTemp.clear();
    (void)AppShowMessage(TextOrKey(u"algorithmerror"), 0, 4);
    return;
  }
  (void)RememberLastPath(path.c_str(), u"SaveJPG");
}

// Does not close the dialog; FinishSave does that once the file has been replaced, so a failed or
// abandoned save keeps the settings on screen.
void CJpgSaveDlg::OnOK() { Save(kJpgSaveJob); }

void CJpgSaveDlg::OnApply() { Save(kJpgSaveCopyJob); }

void CJpgSaveDlg::ApplyPreset(int index) {
  if (index < 0 || (size_t)index >= m_presets.presets.size()) return;
  // A preset carries only some settings. The rest are taken from the controls first, or
  // UpdateControls would put older values back over them.
  ReadControls();
  const JpegPreset& preset = m_presets.presets[(size_t)index];
  ApplyJpegPreset(preset, &m_params);
  std::memset(m_presetName, 0, sizeof m_presetName);
  CopyStringCut(m_presetName, kJpegPresetNameUnits, preset.name);
  UpdateControls();
  EnableControl(kJpgDeletePreset, 1);
  RequestRun();
}

// Needs one finished job. Identical settings are refused by naming the preset that has them; a
// name already in use replaces that preset.
void CJpgSaveDlg::SavePreset() {
  if (!m_bPreviewDone) return;
  ReadControls();
  uint8_t stored[JPEG_OPTIMIZE_PARAMS_BYTES];
  JpegPresetParamsFrom(m_params, stored);
  // The comparison is of stored bytes, and smoothing and the adaptive box are not stored, so
  // settings that differ only in those count as the same.
  const int same = FindSameJpegPreset(m_presets.presets, stored);
  if (same >= 0) {
    std::u16string text = platform::FormatText(TextOrKey(u"samesavepreset"), m_presets.presets[(size_t)same].name);
    if (text.size() > 255) text.resize(255);
    (void)AppShowMessage(text.c_str(), 0, 4);
    return;
  }
  // Thirty characters and the zero, which fits the 32-unit name field uncut.
  char16_t name[31] = {};
  if (!InputString(name, 30, TextOrKey(u"dlgPreset"), TextOrKey(u"Give a name"), -1, -1) || !name[0]) return;
  if (StoreJpegPreset(m_presets.presets, name, stored) < 0) {
    (void)AppShowMessage(TextOrKey(u"jpgpresetfull"), 0, 4);
    return;
  }
  (void)WriteJpegPresets(m_presets);
  std::memset(m_presetName, 0, sizeof m_presetName);
  CopyStringCut(m_presetName, kJpegPresetNameUnits, name);
  SetButtonCaption(kJpgPresetButton, m_presetName);
  EnableControl(kJpgDeletePreset, 1);
}

// Finds the preset by the exact text on the preset button and removes the first match; without a
// match the file is not written. The current settings stay, only the name goes back to the
// default.
void CJpgSaveDlg::DeletePreset() {
  auto& list = m_presets.presets;
  for (size_t i = 0; i < list.size(); i++) {
    if (std::u16string_view(list[i].name) == std::u16string_view(m_presetName)) {
      list.erase(list.begin() + (ptrdiff_t)i);
      (void)WriteJpegPresets(m_presets);
      break;
    }
  }
  ResetPresetName();
}

// Searches for the quality that meets a size and keeps just that quality; the file-size policy and
// target in m_params are unchanged. The search runs here and now on the calling thread, with its
// own optimizer and a throwaway output, not as a job.
void CJpgSaveDlg::AdjustToFileSize() {
  WaitForRuns(1);
  char16_t buffer[8] = {};
  // Proposes the last size to the nearest KB, (204300 + 512) >> 10 = 200, or 200 before any job
  // has ended.
  const std::u16string proposal = Number(m_bPreviewDone ? (m_nLastSize + 512) >> 10 : 200);
  // At most six digits are copied into eight zeroed units, so the text is always terminated.
  std::memcpy(buffer, proposal.data(), std::min<size_t>(proposal.size(), 6) * sizeof(char16_t));
  POINT at{-1, -1};
  if (CDialogControl* b = GetControl(kJpgAdjustToSize)) {
    const RECT r = b->ClientToWindowRect(RECT{0, 0, b->Width(), b->Height()});
    at = POINT{r.left, r.bottom};
  }
  if (!InputString(buffer, 6, TextOrKey(u"inputsize"), TextOrKey(u"inKB"), at.x, at.y)) return;
  ReadControls();
  // Six digits keep the target below 1,000,000 KB, and 999999 * 1024 = 1,023,998,976 still fits 32
  // bits. Empty input or 0 cancels.
  const int32_t kb = ParseNumber(buffer, 0);
  if (kb <= 0) return;
  JpegOptimizeParams p = m_params;
  // The search starts from quality 100 under policy 2, whatever the dialog has set, on the copy
  // only.
  p.quality = 100;
  p.targetMode = 2;
  p.targetKB = JpegTargetKB(kb, m_pInfo ? ExifEstimate() : 0);
  p.flags = JPEG_OPTIMIZE_PREVIEW;
  std::memset(p.path, 0, sizeof p.path);
  p.source = &m_before8;
  ImageBGRA8 out;
  p.output = &out;
  int ok;
  int32_t chosen;
  {
    BusyScope busy(g_renderWindow.load());
    g_algorithmClient.Clear();
    CJpegOptimize search;
    search.m_pParams = &p;
    ok = search.Run();
    chosen = search.m_nChosenQuality;
  }
  out.Free();
  if (!ok) return;
  // A search that reports no chosen quality gives 99.
  m_params.quality = chosen > 0 ? chosen : 99;
  UpdateControls();
  RequestRun();
}

// The entry for the current mode is ticked. The choice comes back to OnNotify as SM_MENU_COMMAND,
// since the dialog is passed as the receiver. With no presets, no menu opens.
void CJpgSaveDlg::ShowMenu(int32_t buttonId) {
  m_menu.Close(0);
  CDialogControl* button = GetControl(buttonId);
  if (!button) return;
  auto add = [&](const MenuEntry* e, size_t n, int32_t current) {
    for (size_t i = 0; i < n; i++) {
      m_menu.AppendItem(nullptr, e[i].id, TextOrKey(e[i].key));
      m_menu.CheckItem(e[i].id, e[i].id == current);
    }
  };
  switch (buttonId) {
    case kJpgPresetButton:
      if (m_presets.presets.empty()) return;
      // The limit keeps the ids inside the range OnNotify takes for presets, even if the list were
      // longer.
      for (size_t i = 0; i < m_presets.presets.size() && i < kJpegPresetMax; i++)
        m_menu.AppendItem(nullptr, kPresetMenuFirst + (int32_t)i, m_presets.presets[i].name);
      break;
    case kJpgExifButton: add(kExifMenu, std::size(kExifMenu), 500 + m_params.exifMode); break;
    case kJpgSizeButton: add(kSizeMenu, std::size(kSizeMenu), 200 + m_params.resizeMode); break;
    case kJpgPolicyButton: add(kPolicyMenu, std::size(kPolicyMenu), 300 + m_params.targetMode); break;
    default: return;
  }
  m_nMenuOwner = buttonId;
  if (CWindowHost* window = WindowHostOf(this))
    window->TrackPopupMenu(&m_menu, button->ClientToWindowPoint(POINT{0, button->Height()}), 1, 1, this);
}

void CJpgSaveDlg::OnCommand(int32_t id) {
  switch (id) {
    case kJpgPresetButton:
    case kJpgExifButton:
    case kJpgSizeButton:
    case kJpgPolicyButton: ShowMenu(id); return;
    case kJpgSavePreset: SavePreset(); return;
    case kJpgDeletePreset: DeletePreset(); return;
    case kJpgAdjustToSize: AdjustToFileSize(); return;
    case kJpgChromaAuto:
      if (CSCheckBox* c = Check(kJpgChroma)) {
        // Only the box is set; RunAlgorithm's ReadControls carries it into m_params.
        c->m_checkState = m_optimizer.IsBlocky(&m_before8) ? 1 : 0;
        c->m_fullRedraw = 1;
        c->InvalidateRect(RECT{}, 1);
      }
      RequestRun();
      return;
    case kJpgChromaTip: (void)AppShowMessage(TextOrKey(u"highHQCTip"), 0, 4); return;
    case kJpgAdaptiveTip: (void)AppShowMessage(TextOrKey(u"adpQTableTip"), 0, 4); return;
    case kJpgOptMoreTip: (void)AppShowMessage(TextOrKey(u"optMoreTip"), 0, 4); return;
    case kJpgPolicyTip: (void)AppShowMessage(TextOrKey(u"policyTip"), 0, 4); return;
    default: CFilterDialog::OnCommand(id); return;
  }
}

// Compares the clamped numbers with m_params, so only a real change counts: a target of 60000
// becomes 10000 and is no change if 10000 was already set. The limits must match those in
// ReadControls, or the two would disagree about the same text.
int CJpgSaveDlg::TakeTypedValues() {
  CEditSprite* size = Edit(kJpgSizeValue);
  CEditSprite* target = Edit(kJpgTargetValue);
  if (!size || !target) return 0;
  const int32_t s = std::clamp<int32_t>(ParseNumber(size->GetText(), m_params.resizeValue), 1, 5000000);
  const int32_t t = std::clamp<int32_t>(ParseNumber(target->GetText(), m_params.targetKB), 1, 10000);
  if (s == m_params.resizeValue && t == m_params.targetKB) return 0;
  m_params.resizeValue = s;
  m_params.targetKB = t;
  ResetPresetName();
  RequestRun();
  return 1;
}

void CJpgSaveDlg::OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) {
  // Enter is swallowed in the two number fields even when the value did not change, so it cannot
  // start a save from there.
  if (vk == platform::VK_RETURN) {
    CWindowHost* window = WindowHostOf(this);
    CMessageSprite* focus = window ? window->FocusSprite() : nullptr;
    if (focus && (focus == Edit(kJpgSizeValue) || focus == Edit(kJpgTargetValue))) {
      (void)TakeTypedValues();
      return;
    }
  }
  CFilterDialog::OnKeyDown(vk, repeat, flags);
}

// Typed values have to be taken before anything that calls ReadControls: that would store them
// silently, and the change could no longer be seen to reset the preset name.
int CJpgSaveDlg::OnNotify(const SpriteMessage& msg) {
  // Typing into a field counts once the user turns to another control.
  if (msg.id == SM_BUTTON_CLICKED || msg.id == SM_VALUE_CHANGED || msg.id == SM_CHECK_CHANGED ||
      msg.id == SM_MENU_COMMAND)
    (void)TakeTypedValues();
  switch (msg.id) {
    case SM_VALUE_CHANGED:
    case SM_CHECK_CHANGED:
      if (msg.sender == Slider(kJpgQuality) || msg.sender == Slider(kJpgSmoothing) || msg.sender == Check(kJpgChroma) ||
          msg.sender == Check(kJpgAdaptive) || msg.sender == Check(kJpgOptMore)) {
        RequestRun();
        return 1;
      }
      break;
    case SM_MENU_COMMAND:
      if (msg.sender == &m_menu) {
        // An id outside all four ranges is swallowed without effect. For the rest, ReadControls
        // runs before the mode is set because UpdateControls then rewrites every field.
        const int32_t id = (int32_t)msg.wParam;
        if (id >= kPresetMenuFirst && id < kPresetMenuFirst + (int32_t)kJpegPresetMax) {
          ApplyPreset(id - kPresetMenuFirst);
          return 1;
        }
        ReadControls();
        if (id >= 500 && id <= 502) m_params.exifMode = (uint8_t)(id - 500);
        else if (id >= 200 && id <= 204) m_params.resizeMode = (uint8_t)(id - 200);
        else if (id >= 300 && id <= 302) m_params.targetMode = (uint8_t)(id - 300);
        else return 1;
        ResetPresetName();
        UpdateControls();
        RequestRun();
        return 1;
      }
      break;
    default: break;
  }
  return CFilterDialog::OnNotify(msg);
}

// The read-out is painted over the base drawing, and only on a full redraw with figures present;
// otherwise the base result is passed on.
int CJpgSaveDlg::Draw(uint32_t tick) {
  const int full = m_fullRedraw.load();
  int changed = CFilterDialog::Draw(tick);
  // A copy is taken under the guard, so the painting below works from one consistent set while a
  // job may publish the next.
  const Readout ro = m_readoutValues.With([](const Readout& r) { return r; });
  if (!full || m_canvas.IsEmpty() || !ro.valid || m_readout.right <= m_readout.left) return changed;
  const int64_t pixels = (int64_t)ro.inW * ro.inH;
  // Compression against 24-bit data: 36,000,000 bytes of pixels in 1,800,000 bytes give 20. Never
  // below 1, and 1 for an empty size.
  auto ratio = [&](int64_t bytes) { return std::max(1.0, bytes > 0 ? (double)pixels * 3 / (double)bytes : 1.0); };
  std::u16string lines[4];
  lines[0] = ro.sourceIsFile ? platform::FormatText(TextOrKey(u"orgfileinfo"), ro.sourceBytes / 1024.0, ratio(ro.sourceBytes))
                             : platform::FormatText(TextOrKey(u"orgimageinfo"), ro.sourceBytes / 1024.0);
  lines[1] = platform::FormatText(TextOrKey(u"curfileinfo"), ro.outBytes / 1024.0, ratio(ro.outBytes));
  lines[2] = platform::FormatText(TextOrKey(u"actquality"), ro.quality);
  // An empty line is skipped when painting, so equal pixel counts leave the last row blank.
  if ((int64_t)ro.outW * ro.outH != pixels) lines[3] = platform::FormatText(TextOrKey(u"imagesizechanged"), ro.outW, ro.outH);
  const RECT a = m_readout;
  const int32_t w = a.right - a.left, line = 20;
  // The 1 prevents division by zero when both sizes are 0.
  const int64_t larger = std::max<int64_t>({ro.sourceBytes, ro.outBytes, 1});
  for (int i = 0; i < 4; i++) {
    if (lines[i].empty()) continue;
    // The first two rows leave room for a bar under the text: rows start at 0, 42, 84 and 104 from
    // the top, with bars at 20 to 40 and 62 to 82.
    const int32_t y = a.top + i * (line + (i < 2 ? 22 : 0)) + (i >= 2 ? 44 : 0);
    DrawTextInRect(m_canvas, lines[i].c_str(), 12, RECT{a.left, y, a.right, y + line}, 0xFFE0E0E0, 0, 1);
    if (i < 2) {
      const int64_t bytes = i == 0 ? ro.sourceBytes : ro.outBytes;
      // The larger size gets the full width less 60, which keeps the bars clear of the outlines at
      // the right. With w = 260, sizes of 4,000,000 and 1,000,000 give 200 and 50 pixels.
      const int32_t len = std::max<int32_t>(1, (int32_t)((w - 60) * bytes / larger));
      FillRectAlpha(m_canvas, RECT{a.left + 1, y + line, a.left + 1 + len, y + line + 20}, i == 0 ? 0xFF8C8C8C : 0xFF78C8FA, 255);
    }
  }
  // The output's size against the input's, as two outlines in the corner.
  if (ro.inW > 0 && ro.inH > 0) {
    const int32_t box = 48, x0 = a.right - box - 2, y0 = a.top + line + 2;
    // One scale serves both outlines, fitting the input's longer side to 48: for 4000x3000 it is
    // 0.012, and a 1024x768 output is drawn as 12x9. The output is kept at least one pixel each
    // way so that it stays visible.
    const double s = (double)box / std::max(ro.inW, ro.inH);
    POINT pen{0, 0};
    const RECT in{x0, y0, x0 + (int32_t)(ro.inW * s), y0 + (int32_t)(ro.inH * s)};
    const RECT out{x0, y0, x0 + std::max(1, (int32_t)(ro.outW * s)), y0 + std::max(1, (int32_t)(ro.outH * s))};
    DrawRectOutline(m_canvas, pen, in, 0xFF8C8C8C, 10, 0);
    DrawRectOutline(m_canvas, pen, out, 0xFF78C8FA, 10, 0);
  }
  return 1;
}
