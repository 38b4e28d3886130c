/*
 * Turns a click in the photo into a key colour and a key colour into a finished matte. The picker
 * posts the clicked pixel to the page, which averages the area around it, stores it as the key and
 * requests a run. The run fills a record from the controls and works from the original picture
 * into the working one. When it ends well, the matte goes through the level curve and the batch
 * button opens up. Slider, range and curve changes start nothing themselves; they enable Apply,
 * provided a key exists. The batch reuses the record that the last run left behind.
 */
#include "masks/BlueMaskPage.h"

#include <algorithm>
#include <cstring>

#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/geometry/ImageSize.h"
#include "algorithms/tone/SampleDisc.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "batch/BatchDlg.h"
#include "batch/Scheme.h"
#include "core/ImageParallel.h"
#include "core/PixelConvert.h"
#include "editor/EditView.h"
#include "masks/MaskView.h"
#include "platform/Sync.h"

namespace {
constexpr int32_t kHistoryCell = 28;
constexpr int32_t kInOutCell = 24;
constexpr int32_t kBatchIcon = 2;
constexpr int32_t kApplyIcon = 8;
constexpr uint16_t kChromakeyAlgorithmId = 38;
constexpr int32_t kPickerCursor = 16;
constexpr int32_t kStaticId = 9999;

// Takes over the scheme. The result is 0 when the entry is refused or the window cannot be
// created, otherwise whatever the modal dialog answered.
int RunBatchModal(std::unique_ptr<SchemeFile> scheme, BatchFileEntry& current) {
  CBatchChromakeyDlg dlg;
  if (dlg.AddEntry(current) < 0) return 0;
  dlg.SetScheme(std::move(scheme));
  RECT r{};
  if (!dlg.Create(kBatchTemplate, &r)) return 0;
  const int result = dlg.DoModal();
  // The current photo's picture belongs to the page.
  for (BatchFileEntry& e : dlg.Files()) e.picture = nullptr;
  return result;
}
}  // namespace

uint64_t PackBGRA16(const uint16_t c[4]) {
  // Each channel is widened to 64 bits before its shift, because a shift by 32 or 48 is undefined
  // on an int. {0x1111, 0x2222, 0x3333, 0x4444} becomes 0x4444333322221111.
  return (uint64_t)c[0] | ((uint64_t)c[1] << 16) | ((uint64_t)c[2] << 32) | ((uint64_t)c[3] << 48);
}

void UnpackBGRA16(uint64_t v, uint16_t c[4]) {
  for (int i = 0; i < 4; ++i) c[i] = (uint16_t)(v >> (16 * i));
}

// ---------------------------------------------------------------------------------------

int CColorPicker::OnButtonDown(int isLeft, POINT point, uint32_t) {
  if (!isLeft || !m_pView || !m_pTarget) return 1;
  const POINT p = MaskToolPixel(m_pView, point);
  // x keeps its sign in the low 16 bits, so a pick just left of or above the photo still
  // reaches the page (x = (int16) low bits, y = the rest / 65536).
  const int64_t packed = (int64_t)p.x + (int64_t)p.y * 65536;
  PostSpriteMessage(m_pTarget, SM_KEY_COLOR_PICKED, 0, packed, nullptr);
  return 1;
}

int CColorPicker::OnMouseMove(int, POINT, POINT) {
  SetToolCursor(kPickerCursor);
  return 1;
}

void CColorPicker::Deactivate() {
  if (!m_pView) return;
  // The mode comes through a pointer into the parameter page, which stores it when its picker
  // button is clicked.
  if (m_pSavedMode) m_pView->m_nViewMode = *m_pSavedMode;
  m_pView->Refresh();
}

// ---------------------------------------------------------------------------------------

CBlueMaskParamPage::CBlueMaskParamPage() : CSTabPage(u"") {}

// Builds the controls from top to bottom and stops with 0 at the first one that cannot be created.
// m_pPage has to be set by then; the page's constructor does that.
int CBlueMaskParamPage::OnCreate() {
  if (!m_pPage) return 0;
  ImageList icons;
  const std::u16string skin(FixedText(AppResources.skinFolder, 512));
  (void)icons.LoadStrip((skin + u"history.png").c_str(), kHistoryCell);
  (void)icons.AppendStrip((skin + u"inouttool.png").c_str(), kInOutCell);
  // The icon is copied into the button because the strip is a local that ends with OnCreate. A
  // cell that was not loaded leaves the button without a picture and is no error.
  auto setIcon = [&](CSButton& b, int cell) {
    if (const ImageBGRA8* icon = icons[cell]) {
      platform::CriticalLock g(b.m_lock);
      (void)b.m_picture.CopyFrom(icon);
    }
  };
  if (!m_pickerButton.Create(this, nullptr, kBluePickerId, RECT{5, 10, 45, 50}, 2, u"", u"picker.png", 0)) return 0;
  CopyStringCut(m_pickerButton.m_tipText, 128, TextOrEmpty(u"backgroundpicker"));
  AddChild(&m_pickerButton);
  if (!m_picker.Create(kBluePickerId, nullptr, TextOrEmpty(u"backgroundpicker"))) return 0;
  m_picker.m_pOwner = &m_pickerButton;
  m_picker.m_nOwnerKind = kMaskOwnerButton;
  m_picker.m_pTarget = m_pPage;
  m_picker.m_pSavedMode = &m_nSavedMode;
  m_pPage->m_tools.push_back(&m_picker);

  struct Label {
    const char16_t* key;
    RECT rect;
  };
  const Label labels[5] = {{u"maskSensitive", {60, 8, 235, 24}},
                           {u"maskFeather", {10, 60, 250, 75}},
                           {u"maskEdgerefine", {10, 95, 250, 110}},
                           {u"maskRemovereflection", {10, 130, 250, 145}},
                           {u"maskMasklevel", {10, 165, 235, 180}}};
  auto label = [&](int i) {
    if (!m_texts[i].Create(this, kStaticId, labels[i].rect, TextOrEmpty(labels[i].key))) return 0;
    AddChild(&m_texts[i]);
    return 1;
  };
  // The sliders open at the values in the page's record. FillRecord later goes the other way and
  // overwrites the record from the controls.
  const ChromakeyParams& rec = m_pPage->m_record;
  if (!label(0)) return 0;
  if (!m_range.Create(this, nullptr, kBlueRangeId, RECT{60, 27, 235, 52}, 2)) return 0;
  AddChild(&m_range);
  if (!label(1)) return 0;
  if (!m_feather.Create(this, nullptr, kBlueFeatherId, RECT{30, 75, 235, 95}, 2)) return 0;
  AddChild(&m_feather);
  m_feather.SetRange(0, kChromakeyMaxEdgeRadius, rec.feather, 1, TextOrEmpty(u"dlgpx"));
  if (!label(2)) return 0;
  if (!m_edge.Create(this, nullptr, kBlueEdgeId, RECT{30, 110, 235, 130}, 2)) return 0;
  AddChild(&m_edge);
  m_edge.SetRange(0, kChromakeyMaxEdgeRadius, rec.edgeRadius, 1, TextOrEmpty(u"dlgpx"));
  if (!label(3)) return 0;
  if (!m_reflection.Create(this, nullptr, kBlueReflectionId, RECT{30, 145, 235, 165}, 2)) return 0;
  AddChild(&m_reflection);
  m_reflection.SetPosition(rec.reflection, 0);
  if (!label(4)) return 0;
  if (!CreateMatteLevelCurve(m_curve, this, kBlueCurveId, RECT{35, 180, 186, 330}, false)) return 0;
  AddChild(&m_curve);
  if (!m_batch.Create(this, nullptr, kBlueBatchId, RECT{200, 345, 230, 375}, 2, u"", nullptr, 0)) return 0;
  setIcon(m_batch, kBatchIcon);
  CopyStringCut(m_batch.m_tipText, 128, TextOrEmpty(u"batchChromakey"));
  AddChild(&m_batch);
  if (!m_apply.Create(this, nullptr, kBlueApplyId, RECT{10, 340, 195, 380}, 2, TextOrEmpty(u"maskinoutapply"), nullptr, 0))
    return 0;
  setIcon(m_apply, kApplyIcon);
  AddChild(&m_apply);
  // Both buttons start disabled: Apply waits for a control change while a key colour exists, Batch
  // for a run that ended with result 1.
  EnableBatch(0);
  EnableApply(0);
  return 1;
}

void CBlueMaskParamPage::EnableApply(int enabled) { m_apply.EnableFaded(enabled); }
void CBlueMaskParamPage::EnableBatch(int enabled) { m_batch.EnableFaded(enabled); }

int CBlueMaskParamPage::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_BUTTON_CLICKED && m_pPage) {
    switch ((int32_t)msg.wParam) {
      case kBluePickerId:
        (void)m_pPage->SetActiveTool(&m_picker);
        // Read after the tool switch, so this is the mode in force once the picker is active, and
        // the one its Deactivate puts back.
        m_nSavedMode = m_pPage->m_view.m_nViewMode.load();
        break;
      case kBlueBatchId:
        RunBatchChromakey();
        (void)m_pPage->SetActiveTool(nullptr);
        break;
      case kBlueApplyId:
        // Both buttons go off before the run is requested. A successful run enables Batch again,
        // while Apply waits for the next control change.
        EnableApply(0);
        EnableBatch(0);
        (void)m_pPage->SetActiveTool(nullptr);
        m_pPage->RequestMatting();
        break;
      default: break;
    }
  } else if (msg.id == SM_VALUE_CHANGED || msg.id == SM_CHECK_CHANGED || msg.id == SM_CURVE_CHANGED) {
    // Without a key colour StartMatting returns at once, so Apply would have nothing to do.
    if (m_pPage && !m_pPage->m_keys.empty()) EnableApply(1);
  }
  return CSTabPage::OnNotify(msg);
}

int CBlueMaskParamPage::Draw(uint32_t tick) {
  (void)CSTabPage::Draw(tick);
  if (!m_fullRedraw.load()) return 0;
  platform::CriticalLock g(m_lock);
  // The separator stands in column 52, between the picker button and the range control, and ends
  // at row 52. The canvas must therefore exceed 52 both ways; 53 x 53 is the smallest that gets
  // it.
  if (m_canvas.width > 52 && m_canvas.height > 52) {
    for (int32_t y = 8; y <= 52; ++y) reinterpret_cast<uint32_t*>(m_canvas.Row(y))[52] = 0xFF808080u;
  }
  return 1;
}

void CBlueMaskParamPage::ApplyMatteLevels(ImageBGRA16* picture) { ApplyMatteLevelCurve(m_curve, m_histogram, picture); }

void CBlueMaskParamPage::RunBatchChromakey() {
  if (!m_pPage) return;
  auto scheme = std::make_unique<SchemeFile>();
  CopyStringCut(scheme->m_szName, kSchemeTitleUnits, TextOrEmpty(u"batchChromakey"));
  const ChromakeyParams record = m_pPage->BatchRecord();
  if (!scheme->AddStep(kChromakeyAlgorithmId, reinterpret_cast<const uint8_t*>(&record), sizeof(record))) return;
  BatchFileEntry current;
  CopyStringCut(current.displayName, 64, TextOrEmpty(u"CurrentPhoto"));
  CopyStringCut(current.path, 1024, m_pPage->m_set.m_szPath);
  // Borrowed from the page. The pointer is cleared again before the entry is destroyed, so that
  // the cleanup cannot reach the page's working picture.
  current.picture = &m_pPage->m_set.m_working;
  // The current photo is cut out already.
  current.skipScheme = 1;
  current.state = 0;
  (void)(m_runBatch ? m_runBatch(std::move(scheme), current) : RunBatchModal(std::move(scheme), current));
  current.picture = nullptr;
  DestroyBatchFileEntry(current);
}

// ---------------------------------------------------------------------------------------

CBlueMaskPage::CBlueMaskPage() : CMaskPage(TextOrEmpty(u"pageBluescreen")) {
  m_param.m_pPage = this;
  m_toolPage.m_tools[0] = &m_modifySelect;
  m_toolPage.m_tools[5] = &m_selRematte;
}

void CBlueMaskPage::CreateParamPage() {
  CopyStringCut(m_param.m_title, 32, TextOrEmpty(u"masksettings"));
  (void)m_frames.AddFrame(&m_param, kMaskFramePriority, kBlueParamHeight);
  // There is no result to accept yet; OnAlgorithmDone enables both once the page counts as
  // modified.
  m_ok.EnableFaded(0);
  m_save.EnableFaded(0);
}

void CBlueMaskPage::FillRecord() {
  int32_t n = 0;
  for (const KeyColor& k : m_keys) {
    // Keys beyond the record's capacity are dropped. PickKeyColor keeps a single key, so the limit
    // matters only if the list is filled in another way.
    if (n >= kChromakeyMaxKeys) break;
    UnpackBGRA16(k.colour, m_record.keys[n]);
    ++n;
  }
  m_record.keyCount = (uint8_t)n;
  m_record.relativeShare = 0;
  m_record.hueToleranceBelow = (uint16_t)m_param.m_range.m_leftWidth.load();
  m_record.hueToleranceAbove = (uint16_t)m_param.m_range.m_rightWidth.load();
  // A slider holds its value multiplied by its scale, so 30 at scale 10 gives 3. The lower bound
  // of 1 keeps a zero scale from dividing by zero.
  auto value = [](const CSliderSprite& s) { return (uint8_t)(s.m_value.load() / std::max(1, s.m_scale.load())); };
  m_record.edgeRadius = value(m_param.m_edge);
  m_record.reflection = value(m_param.m_reflection);
  m_record.feather = value(m_param.m_feather);
}

ChromakeyParams CBlueMaskPage::BatchRecord() const {
  ChromakeyParams r = m_record;
  // The page levels its own matte after the run, in OnAlgorithmDone. The batch gets the same curve
  // as a table inside the record, set on a copy so that the page's record stays without it.
  r.levelFlag = 1;
  const std::vector<uint16_t>& lut = m_param.m_curve.m_lut;
  // Multiplying by 257 spreads 0..255 over 0..65535: entry 128 reads lut[32896] and entry 255
  // reads lut[65535], the last one. A curve without its full 65536 entries gives the identity
  // table.
  for (int i = 0; i < 256; ++i) r.levelTable[i] = lut.size() == 65536 ? (uint8_t)(lut[i * 257] >> 8) : (uint8_t)i;
  return r;
}

void CBlueMaskPage::StartMatting() {
  if (m_keys.empty()) return;
  FillRecord();
  // Every run reads the original, so results do not build on one another. The counter moves only
  // when the start was accepted.
  if (StartAlgorithm(&m_chromakey, &m_set.m_original, &m_set.m_working, &m_record, 0)) ++m_nRuns;
}

void CBlueMaskPage::OnAlgorithmDone(int32_t jobId, int64_t result) {
  if (result == 1) {
    // Levelled before the base handler and the IsModified check, so both meet the finished
    // picture.
    m_param.ApplyMatteLevels(&m_set.m_working);
    m_param.m_fullRedraw = 1;
    (void)m_history.Push(kMaskStepRestart, 0, nullptr);
    m_param.EnableBatch(1);
  }
  CMaskPage::OnAlgorithmDone(jobId, result);
  // Shown at most once per page object, since the flag starts at 1 and is cleared here. The test
  // does not depend on the run's result.
  if (m_chromakey.GreyKey() && m_bWarnKeyColour) {
    m_bWarnKeyColour = 0;
    AppShowMessage(TextOrEmpty(u"badchromakeycolor"), 0, 4);
  }
  if (IsModified()) {
    EnableResultButtons();
    m_ok.m_checked = 1;
    m_ok.m_pressed = 1;
  } else {
    m_ok.EnableFaded(0);
    m_save.EnableFaded(0);
  }
}

void CBlueMaskPage::OnParamsChanged() {
  // Posts the message a click on Apply would send, so the run takes the same path through the
  // parameter page's OnNotify.
  if (m_param.m_apply.m_acceptsInput.load())
    PostSpriteMessage(&m_param, SM_BUTTON_CLICKED, kBlueApplyId, 0, &m_param.m_apply);
}

void CBlueMaskPage::PickKeyColor(int32_t x, int32_t y) {
  uint16_t colour[4];
  SampleDiscAverage(colour, m_set.m_original, x, y, kBluePickRadius);
  // A sample with zero alpha is ignored: the old key, the active tool and the controls stay as
  // they are and no run starts.
  if (colour[3] == 0) return;
  // Replaces the whole list, so the latest pick is the only key. The casts through uint32_t keep a
  // negative x from spreading its sign bits into the y half.
  m_keys.assign(1, KeyColor{(uint64_t)(uint32_t)x | ((uint64_t)(uint32_t)y << 32), PackBGRA16(colour)});
  (void)SetActiveTool(nullptr);
  m_param.m_range.SetKeyColor(colour);
  m_param.m_range.m_fullRedraw = 1;
  m_param.m_fullRedraw = 1;
  RequestMatting();
}

int CBlueMaskPage::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_KEY_COLOR_PICKED) {
    // Undoes the picker's packing. For x = -1, y = 3 the packed value is 196607; its low 16 bits
    // read as -1, and (196607 + 1) / 65536 gives 3. Taking x off first makes the division exact
    // for negative x too.
    const int32_t x = (int16_t)(uint16_t)(msg.lParam & 0xFFFF);
    const int32_t y = (int32_t)((msg.lParam - x) / 65536);
    PickKeyColor(x, y);
  }
  return CMaskPage::OnNotify(msg);
}
