/*
 * Carries out the editor page's one-click commands on the current layer. Apart from smart erase
 * and the over-exposure test, a command changes the pixels and, only when that succeeds, pushes a
 * history step with the algorithm's number and any parameters it needs. Rotation and the automatic
 * corrections run directly within a BusyScope; the sharpen, edge, blur and network filters go
 * through RunFilter and its progress box, where only a result of 1 counts as done.
 */
#include "editor/QuickCommands.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "algorithms/colour/WhiteBalance.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/filters/GaussBlur.h"
#include "algorithms/filters/ResEnhance.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/tone/AutoLevel.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "core/DocGeometry.h"
#include "core/Geometry.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"
#include "dialogs/CurveBox.h"
#include "dialogs/ProgDlg.h"
#include "editor/EditPage.h"
#include "editor/EditorCommands.h"
#include "nn/NNAlgorithm.h"
#include "nn/NNFixOverEx.h"
#include "nn/NNet.h"
#include "platform/Folders.h"
#include "platform/Sync.h"
#include "ui/host/RenderWindow.h"

namespace {

constexpr int kIconInfo = 0;
constexpr int kButtonsOk = 4;
// Auto levels and contrast clip this many per mille of the pixels.
constexpr int32_t kAutoClip = 2;
constexpr double kQuickSigma = 0.8;
constexpr double kEdgeStrength = 1.6;

}  // namespace

// Writes the step as the raw parameter record followed by the compact curve. The curve pointer is
// cleared first, because the address of a caller's table means nothing once the step is stored.
// The caller's record itself is not changed.
void MakeSharpenStep(const SharpenParams& record, const uint16_t* lut, uint8_t out[kSharpenStepBytes]) {
  SharpenParams stored = record;
  stored.curve = nullptr;
  std::memcpy(out, &stored, sizeof stored);
  CompactCurve compact;
  CompactCurveFromLut(lut, &compact);
  CompactCurveToBytes(&compact, out + sizeof(SharpenParams));
}

// Feeds four fixed points through a curve box to get the table; lut must have room for
// TONE_LUT_SIZE entries. The quick curve reaches 16000 at input 8000 and has the same value at
// 32767 before it falls to 0 at 65535. The texture curve peaks at 2000 for input 500 and is back
// at 0 by input 2000, so it acts on small inputs.
void BuildQuickSharpenCurve(int texture, uint16_t* lut) {
  struct P {
    int32_t x, y, kind;
  };
  const P quick[4] = {{0, 0, kCurvePointEnd}, {8000, 16000, kCurvePointFree}, {32767, 16000, kCurvePointFree},
                      {65535, 0, kCurvePointEnd}};
  const P fine[4] = {{0, 0, kCurvePointEnd}, {500, 2000, kCurvePointFree}, {2000, 0, kCurvePointFree},
                     {65535, 0, kCurvePointEnd}};
  CCurveBox box;
  box.m_points.clear();
  for (const P& p : texture ? fine : quick) {
    CurvePoint point;
    InitCurvePoint(&point);
    point.x = p.x;
    point.y = p.y;
    point.kind = p.kind;
    box.m_points.push_back(point);
  }
  box.BuildCurveLut(0);
  std::memcpy(lut, box.m_lut.data(), sizeof(uint16_t) * TONE_LUT_SIZE);
}

// Layer 0 turns the whole document, any other layer turns alone. The switch picks both functions
// along with the caption and step number, so a new command has to supply all four.
void CSEditPage::RotateFlip(int32_t command) {
  CQWLayer* layer = m_doc.GetCurrentLayer();
  if (!layer) return;
  const char16_t* caption = nullptr;
  uint16_t step = 0;
  int (*turnLayer)(ImageBGRA16*) = nullptr;
  int (*turnDocument)(CQWDoc*) = nullptr;
  switch (command) {
    case CMD_ROTATE_RIGHT: caption = u"hisRR", step = ALG_ROTATE_RIGHT, turnLayer = RotateImageRight, turnDocument = RotateDocumentRight; break;
    case CMD_ROTATE_LEFT: caption = u"hisRL", step = ALG_ROTATE_LEFT, turnLayer = RotateImageLeft, turnDocument = RotateDocumentLeft; break;
    case CMD_FLIP_H: caption = u"hisFH", step = ALG_FLIP_HORIZONTAL, turnLayer = FlipImageHorizontal, turnDocument = FlipDocumentHorizontal; break;
    case CMD_FLIP_V: caption = u"hisFV", step = ALG_FLIP_VERTICAL, turnLayer = FlipImageVertical, turnDocument = FlipDocumentVertical; break;
    default: return;
  }
  BusyScope busy(this);
  int kind = kHistoryLayer;
  if (m_doc.currentLayer != 0) {
    platform::CriticalLock g(layer->lock);
    if (!turnLayer(&layer->pixels)) return;
  } else {
    // The whole document turns, selection and stored selections with it; a failure puts the
    // copy back.
    auto saved = std::make_unique<CQWDoc>();
    // The copy is made before anything turns; without memory for it the command stops with the
    // document unchanged.
    if (!saved->CopyFrom(&m_doc)) return;
    if (!turnDocument(&m_doc)) {
      (void)m_doc.CopyFrom(saved.get());
      return;
    }
    // Every layer may have changed, so a step holding only one layer could not undo this.
    kind = kHistoryDocument;
  }
  m_doc.changed = 1;
  (void)m_history.Push(kind, m_doc.currentLayer, TextOrKey(caption), 1, step, nullptr, 0);
}

void CSEditPage::AutoLevel(int32_t command) {
  CQWLayer* layer = m_doc.GetCurrentLayer();
  if (!layer || layer->pixels.IsEmpty()) return;
  const bool contrast = command == CMD_AUTO_CONTRAST || command == CMD_AUTO_CONTRAST_16;
  // Auto levels and auto contrast each have one step number for two variants. This byte is stored
  // as the step's parameter and tells them apart on replay.
  const uint8_t linear = command == CMD_AUTO_LEVEL_16 || command == CMD_AUTO_CONTRAST_16 ? 1 : 0;
  if (!contrast && command != CMD_AUTO_LEVEL && command != CMD_AUTO_LEVEL_16) return;
  BusyScope busy(this);
  ImageBGRA16 result;
  int ok = 0;
  {
    platform::CriticalLock g(layer->lock);
    if (command == CMD_AUTO_LEVEL) ok = CAutoLevel::AutoLevels(&layer->pixels, &result, kAutoClip);
    else if (command == CMD_AUTO_LEVEL_16) ok = CAutoLevel::AutoLevelsLinear(&layer->pixels, &result, kAutoClip);
    else if (command == CMD_AUTO_CONTRAST) ok = CAutoLevel::AutoContrast(&layer->pixels, &result, kAutoClip);
    else ok = CAutoLevel::AutoContrastLinear(&layer->pixels, &result);
    // The correction writes to a separate image that is copied back only on success, so a failed
    // correction leaves the layer's pixels as they were and records no step.
    if (ok && !result.IsEmpty() && !layer->pixels.CopyFrom(&result)) ok = 0;
  }
  result.Free();
  if (!ok) return;
  m_doc.changed = 1;
  (void)m_history.Push(kHistoryLayer, m_doc.currentLayer, TextOrKey(contrast ? u"hisAutoContrast" : u"hisAutoLevel"), 1,
                       contrast ? ALG_AUTO_CONTRAST : ALG_AUTO_LEVELS, &linear, 1);
}

void CSEditPage::AutoColor() {
  CQWLayer* layer = m_doc.GetCurrentLayer();
  if (!layer || layer->pixels.IsEmpty()) return;
  BusyScope busy(this);
  CWhiteBalance balance;
  WhiteBalanceParams params;
  ImageBGRA16 result;
  int ok = 0;
  {
    platform::CriticalLock g(layer->lock);
    // The algorithm only borrows these pointers; layer, result and parameters all outlive the run,
    // and the layer stays locked until the result is copied back.
    balance.m_pSource = &layer->pixels;
    balance.m_pDest = &result;
    balance.m_pParams = &params;
    ok = balance.Run();
    if (ok && !result.IsEmpty() && !layer->pixels.CopyFrom(&result)) ok = 0;
  }
  result.Free();
  if (!ok) return;
  m_doc.changed = 1;
  (void)m_history.Push(kHistoryLayer, m_doc.currentLayer, TextOrKey(u"menuColorAuto"), 1, ALG_AUTO_WHITE_BALANCE, nullptr, 0);
}

// The sharpen, edge and blur filters run under the progress box through the selection; their
// steps replay elsewhere only when no selection limited them.
namespace {
// Returns 0 without running when there is no layer or it has no pixels. The callers record a step
// only for 1, so this case leaves no history.
int RunFilter(CSEditPage& page, CAlgorithm& algorithm, const void* params, const char16_t* captionKey) {
  CQWLayer* layer = page.m_doc.GetCurrentLayer();
  if (!layer || layer->pixels.IsEmpty()) return 0;
  return RunWithProgress(&algorithm, params, TextOrKey(captionKey), &layer->pixels);
}
}  // namespace

void CSEditPage::QuickSharpen() {
  if (!m_doc.GetCurrentLayer()) return;
  // Read before the filter runs, so the flag describes the selection the run started with.
  const bool selected = !m_doc.selection.IsEmpty();
  std::vector<uint16_t> lut((size_t)TONE_LUT_SIZE);
  BuildQuickSharpenCurve(0, lut.data());
  CSharpen sharpen;
  SharpenParams record;
  record.sigma = kQuickSigma;
  record.amount = 30;
  // The record points into lut, so the vector has to live until the filter has run and
  // MakeSharpenStep has packed the curve.
  record.curve = lut.data();
  if (RunFilter(*this, sharpen, &record, u"hisSharpen") != 1) return;
  uint8_t stored[kSharpenStepBytes];
  MakeSharpenStep(record, lut.data(), stored);
  (void)m_history.Push(kHistoryLayer, m_doc.currentLayer, TextOrKey(u"hisSharpen"), selected ? 0 : 1, ALG_SHARPEN, stored,
                       kSharpenStepBytes);
}

void CSEditPage::TextureSharpen() {
  if (!m_doc.GetCurrentLayer()) return;
  const bool selected = !m_doc.selection.IsEmpty();
  std::vector<uint16_t> lut((size_t)TONE_LUT_SIZE);
  // The 1 selects the texture curve; sigma and amount are the same as in QuickSharpen.
  BuildQuickSharpenCurve(1, lut.data());
  CSharpen sharpen;
  SharpenParams record;
  record.sigma = kQuickSigma;
  record.amount = 30;
  record.curve = lut.data();
  if (RunFilter(*this, sharpen, &record, u"hisSharpenTexture") != 1) return;
  uint8_t stored[kSharpenStepBytes];
  MakeSharpenStep(record, lut.data(), stored);
  (void)m_history.Push(kHistoryLayer, m_doc.currentLayer, TextOrKey(u"hisSharpenTexture"), selected ? 0 : 1, ALG_SHARPEN,
                       stored, kSharpenStepBytes);
}

void CSEditPage::EdgeShrink() {
  if (!m_doc.GetCurrentLayer()) return;
  const bool selected = !m_doc.selection.IsEmpty();
  CResEnhance enhance;
  // The same number drives the filter and is stored as the step's raw bytes, so a replay gets
  // exactly this strength.
  const double strength = kEdgeStrength;
  if (RunFilter(*this, enhance, &strength, u"hisEdgeShrink") != 1) return;
  (void)m_history.Push(kHistoryLayer, m_doc.currentLayer, TextOrKey(u"hisEdgeShrink"), selected ? 0 : 1, ALG_RES_ENHANCE,
                       &strength, (int)sizeof strength);
}

void CSEditPage::QuickBlur() {
  if (!m_doc.GetCurrentLayer()) return;
  const bool selected = !m_doc.selection.IsEmpty();
  CGaussBlur blur;
  const double sigma = kQuickSigma;
  if (RunFilter(*this, blur, &sigma, u"menuBlur") != 1) return;
  (void)m_history.Push(kHistoryLayer, m_doc.currentLayer, TextOrKey(u"menuBlur"), selected ? 0 : 1, ALG_GAUSS_BLUR, &sigma,
                       (int)sizeof sigma);
}

void CSEditPage::SmartEraseCommand() {
  if (m_doc.selection.IsEmpty()) {
    AppShowMessage(TextOrKey(u"smartEraseNeedSelection"), kIconInfo, kButtonsOk);
    return;
  }
  (void)m_view.SmartErase(&m_doc.selection);
}

// The network filters and the over-exposure test find their models where the algorithm
// thread does: in the NN folder of the program folder.
namespace {
// The algorithm thread's folder wins when it is set; otherwise the program's own folder is used.
std::u16string ModelPath(const char16_t* name) {
  const char16_t* folder = g_algorithmThread.m_szProgramFolder;
  return NNModelPath(folder[0] ? std::u16string(folder) : platform::ProgramFolder(), name);
}

void RunNeuralFilter(CSEditPage& page, const char16_t* model, const char16_t* runCaptionKey,
                     const char16_t* stepCaptionKey) {
  CQWLayer* layer = page.m_doc.GetCurrentLayer();
  if (!layer || layer->pixels.IsEmpty()) return;
  const bool selected = !page.m_doc.selection.IsEmpty();
  NeuralFilterParams record;
  // The path is built from the name as stored in the record, cut to the field if need be, so the
  // step names the same model that ran. A model that does not load ends the command before any
  // pixel changes.
  CopyStringCut(record.model, 32, model);
  CNNAlgorithm filter;
  const std::u16string path = ModelPath(record.model);
  if (path.empty() || !filter.m_net.Load(path)) return;
  if (RunFilter(page, filter, nullptr, runCaptionKey) != 1) return;
  (void)page.m_history.Push(kHistoryLayer, page.m_doc.currentLayer, TextOrKey(stepCaptionKey), selected ? 0 : 1,
                            ALG_NEURAL_FILTER, &record, (int)sizeof record);
}
}  // namespace

void CSEditPage::NeuralDeblur() { RunNeuralFilter(*this, u"focus.nnm", u"menuDeblur", u"hisDeblur"); }

void CSEditPage::NeuralJpegRepair() { RunNeuralFilter(*this, u"jpeg.nnm", u"hisJpeg", u"hisJpeg"); }

void CSEditPage::RunOverExposureTest() {
  CQWLayer* layer = m_doc.GetCurrentLayer();
  if (!layer || layer->pixels.IsEmpty()) return;
  AppShowMessage(u"testing", kIconInfo, kButtonsOk);
  // The record holds the NN folder whole or not at all: a cut path would name another folder.
  FixOverExParams record;
  std::u16string folder = ModelPath(u"fixoverex.nnm");
  // Cuts the file name and keeps the last slash. If there is no slash, rfind gives npos, adding 1
  // wraps to 0, and the folder becomes empty and is refused below.
  if (!folder.empty()) folder.resize(folder.rfind(u'/') + 1);
  // The length must stay below the field's size, so at least one unit remains after the text; the
  // copy below writes no terminator of its own.
  if (folder.empty() || folder.size() >= (size_t)kFixOverExFolderUnits) {
    AppShowMessage(u"error", kIconInfo, kButtonsOk);
    return;
  }
  std::memcpy(record.folder, folder.data(), folder.size() * sizeof(char16_t));
  CNNFixOverEx repair;
  if (RunWithProgress(&repair, &record, u"FOE", &layer->pixels) != 1) AppShowMessage(u"error", kIconInfo, kButtonsOk);
}
