/*
 * Transforms the floating current layer by dragging the corners of a frame. Activate keeps a copy
 * of the layer's pixels and offset, each preview renders from that copy into the layer, and
 * leaving the tool with a changed frame asks whether to apply or to put the copy back. Applying
 * runs the full-quality transform and records one history step. The saved rectangle doubles as the
 * sign of an open edit: while its two corners have the same x, Deactivate asks nothing.
 */
#include "editor/TransTool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "dialogs/ProgDlg.h"
#include "editor/EditView.h"
#include "app/AppMessages.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {
constexpr int kAnswerYes = 6;
constexpr int kButtonsOk = 4, kButtonsYesNo = 5;
constexpr int kIconInfo = 0, kIconQuestion = 1;

// Copies bytes, so a value can go to any offset of the record whatever its alignment.
void PutI32(uint8_t* record, size_t offset, int32_t v) { std::memcpy(record + offset, &v, 4); }
void PutF64(uint8_t* record, size_t offset, double v) { std::memcpy(record + offset, &v, 8); }
double Dist(POINT a, POINT b) { return std::hypot((double)a.x - b.x, (double)a.y - b.y); }
}  // namespace

CTransTool::CTransTool() {
  m_keepInside = 0;
  m_rotateWithLayers = 1;
  m_veil = 0;
  m_guides = 0;
  m_params.size = sizeof(ShapeTransformParams);
}

CTransTool::~CTransTool() { m_saved.Free(); }

// Fails with 0 if the bar, the picture strip or a button cannot be made. The strip needs at least
// four cells because the free mode uses cell 3.
int CTransTool::Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) {
  if (!CreateToolWithBar(*this, m_bar, id, icon, caption, 100, 5)) return 0;
  m_pictures.Clear();
  // Cells 0, 1 and 3 are the mode buttons; cell 2 is the frame's OK button.
  const std::u16string strip = GetSkinRenderer().MakeSkinFilePath(u"freetrans.png");
  if (strip.empty() || !m_pictures.LoadStrip(strip.c_str(), kOkButtonSide) || m_pictures.Count() < 4) return 0;
  static constexpr struct {
    int32_t id;
    RECT rect;
    int cell;
    const char16_t* tip;
  } kItems[3] = {{kTransKeepRatioId, {0, 5, 30, 35}, 0, u"transkeepratio"},
                 {kTransKeepShapeId, {30, 5, 60, 35}, 1, u"transkeepshape"},
                 {kTransFreeId, {60, 5, 90, 35}, 3, u"transfree"}};
  for (const auto& item : kItems)
    if (!m_bar.AddItem(item.id, item.rect, 2, nullptr, LookupString(item.tip), m_pictures.Get(item.cell), nullptr))
      return 0;
  m_optionBar = &m_bar;
  return 1;
}

// Refuses without a floating current layer. The saved rectangle is set only after the pixel copy
// has succeeded, so a refusal on the way does not open an edit.
int CTransTool::Activate() {
  CQWDoc* doc = Document();
  CQWLayer* layer = nullptr;
  if (doc) {
    std::lock_guard<std::recursive_mutex> g(doc->lock);
    layer = doc->GetLayer(doc->currentLayer);
  }
  if (!layer || !layer->floating) {
    (void)AppShowMessage(LookupString(u"toolCannotTrans"), kIconInfo, kButtonsOk);
    return 0;
  }
  if (!CCropTool::Activate()) return 0;
  m_document = doc;
  // The layer is remembered by id and looked up again at each use, since a history move rebuilds
  // the layers.
  m_layerId = layer->id;
  {
    std::lock_guard<std::recursive_mutex> g(layer->lock);
    m_savedOffset = POINT{layer->x, layer->y};
    if (!m_saved.CopyFrom(&layer->pixels)) return 0;
  }
  // The second corner lies one past the last pixel: a layer of 100 by 50 at 10, 20 gives 110, 70.
  const POINT a = m_savedOffset, b{m_savedOffset.x + m_saved.width, m_savedOffset.y + m_saved.height};
  m_handle = kCropNone;
  (void)SetFrame(a, b);
  {
    std::lock_guard<std::recursive_mutex> g(m_view->m_lock);
    m_frameShown = 1;
  }
  m_savedRect[0] = a;
  m_savedRect[1] = b;
  m_ratioLock = 1;
  m_quadMode = 0;
  // Width over height; a height of 0 counts as 1 to avoid dividing by zero.
  m_ratio = (double)m_saved.width / std::max(1, m_saved.height);
  UpdateOptionButtons();
  return 1;
}

// Shows the corner order used throughout: 0 left top, 1 right top, 2 left bottom, 3 right bottom.
// The comparison is exact, so a frame dragged away and back to the same points counts as
// untouched.
int CTransTool::FrameUntouched() const {
  const POINT* c = m_frame.corner;
  const POINT lt = m_savedRect[0], rb = m_savedRect[1];
  return c[0].x == lt.x && c[2].x == lt.x && c[1].x == rb.x && c[3].x == rb.x && c[0].y == lt.y && c[1].y == lt.y &&
         c[2].y == rb.y && c[3].y == rb.y;
}

// Does nothing when the layer is gone or no copy is held. The document is marked as changed so
// that the restored pixels count as a change too.
void CTransTool::RestoreLayer() {
  CQWLayer* layer = FindLayer(m_layerId);
  if (!layer || m_saved.IsEmpty()) return;
  {
    std::lock_guard<std::recursive_mutex> g(layer->lock);
    (void)layer->pixels.CopyFrom(&m_saved);
    layer->x = m_savedOffset.x;
    layer->y = m_savedOffset.y;
  }
  if (CQWDoc* doc = Document()) doc->changed = 1;
}

// Ends the drag before the question appears. The saved copy is freed last because both answers
// need it: Yes as the source of the transform, No to restore the layer.
void CTransTool::Deactivate() {
  EndCapture();
  m_dragging = 0;
  m_handle = kCropNone;
  if (m_savedRect[0].x != m_savedRect[1].x && !FrameUntouched()) {
    if (AppShowMessage(LookupString(u"confirmtrans"), kIconQuestion, kButtonsYesNo) == kAnswerYes) (void)Apply();
    else RestoreLayer();
  }
  m_savedRect[0] = m_savedRect[1] = POINT{0, 0};
  {
    // Starts out without a mutex because the tool may have no view, and then there is nothing to
    // lock.
    std::unique_lock<std::recursive_mutex> g;
    if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
    m_frameShown = 0;
  }
  m_saved.Free();
  Redraw();
}

// Two flags give three modes, and the ratio lock wins over the quad mode, so exactly one button is
// checked.
void CTransTool::UpdateOptionButtons() {
  m_bar.SetItemChecked(kTransKeepRatioId, m_ratioLock ? 1 : 0);
  m_bar.SetItemChecked(kTransKeepShapeId, !m_ratioLock && !m_quadMode ? 1 : 0);
  m_bar.SetItemChecked(kTransFreeId, !m_ratioLock && m_quadMode ? 1 : 0);
  Redraw();
}

void CTransTool::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED) {
    switch ((int32_t)msg.wParam) {
      case kTransKeepRatioId:
        m_ratioLock = 1;
        // Taken from the saved picture, not from the present frame, so going back to this mode
        // returns to the original proportions. The buttons set only the flags; the frame is not
        // reshaped here.
        m_ratio = (double)std::max(1, m_saved.width) / std::max(1, m_saved.height);
        m_quadMode = 0;
        break;
      case kTransKeepShapeId:
        m_ratioLock = 0;
        m_quadMode = 0;
        break;
      case kTransFreeId:
        m_ratioLock = 0;
        m_quadMode = 1;
        break;
      default: break;
    }
    UpdateOptionButtons();
  }
  CCropTool::OnNotify(msg);
}

// A preview that fails is ignored.
void CTransTool::UpdatePreview() { (void)ApplyTransform(0); }

// Fills a parameter record from the frame and renders the saved picture with it: directly and
// coarsely for a preview, through the progress run for the final result. Returns 0 when there is
// no saved picture, the layer is gone or a step fails.
int CTransTool::ApplyTransform(int final) {
  const POINT* c = m_frame.corner;
  int32_t left = 65535, top = 65535, right = -65535, bottom = -65535;
  for (int i = 0; i < 4; ++i) {
    left = std::min(left, c[i].x);
    top = std::min(top, c[i].y);
    // The corner points themselves count as pixels, hence the 1: corners at x = 10 and 110 give a
    // box 101 wide.
    right = std::max(right, c[i].x + 1);
    bottom = std::max(bottom, c[i].y + 1);
  }
  if (right - left < 1 || bottom - top < 1 || m_saved.IsEmpty()) return 0;
  uint8_t record[sizeof(ShapeTransformParams)] = {};
  const uint16_t size = sizeof record;
  std::memcpy(record, &size, 2);
  for (int i = 0; i < 4; ++i) {
    // Corners are stored relative to the box, so the smallest x and y become 0.
    PutI32(record, 4 + 8 * i, c[i].x - left);
    PutI32(record, 8 + 8 * i, c[i].y - top);
  }
  // The middle of the bottom side, then the middle of the right side, both relative to the box.
  PutI32(record, 36, (c[3].x + c[2].x) / 2 - left);
  PutI32(record, 40, (c[3].y + c[2].y) / 2 - top);
  PutI32(record, 44, (c[3].x + c[1].x) / 2 - left);
  PutI32(record, 48, (c[3].y + c[1].y) / 2 - top);
  // Lengths of the bottom, top, right and left sides.
  const double b = Dist(c[3], c[2]), t = Dist(c[0], c[1]), r = Dist(c[3], c[1]), l = Dist(c[0], c[2]);
  PutF64(record, 56, 0);
  PutF64(record, 64, 1);
  PutF64(record, 72, 0);
  PutF64(record, 80, 1);
  // The bottom's share of both lengths: 100 below and 50 above give about 0.67, equal sides 0.5.
  // Two sides of length 0 also give 0.5 instead of a division by zero. The right side gets its
  // share against the left in the same way further down.
  PutF64(record, 88, b + t > 0 ? b / (b + t) : 0.5);
  PutF64(record, 96, 1);
  PutF64(record, 104, 0);
  PutF64(record, 112, 0);
  PutF64(record, 120, 1);
  PutF64(record, 128, 1);
  PutF64(record, 136, 1);
  PutF64(record, 144, l + r > 0 ? r / (l + r) : 0.5);
  PutI32(record, 152, right - left);
  PutI32(record, 156, bottom - top);
  // The further the view is zoomed out, the coarser the preview: zoom 0.25 gives 4, zoom 1 gives
  // the minimum of 2. It is cut at 255 because the record keeps it in one byte; the final run uses
  // 1.
  const int32_t coarse = (int32_t)(1 / Zoom());
  record[160] = final ? 1 : (uint8_t)std::min(255, coarse > 1 ? coarse : 2);
  std::memcpy(&m_params, record, sizeof record);

  CShapeTransform transform;
  std::memcpy(&transform.m_params, record, sizeof record);
  CQWLayer* layer = FindLayer(m_layerId);
  if (!layer) return 0;
  if (!final) {
    ImageBGRA16 out;
    if (!out.Create(right - left, bottom - top)) return 0;
    std::memset(out.data, 0, out.byteSize);
    // From its Create on, the picture is freed by hand on each way out.
    if (!transform.PrepareQuad()) {
      out.Free();
      return 0;
    }
    // Each preview starts from the saved picture, not from the last preview, so losses do not add
    // up while dragging.
    transform.Render(m_saved, out);
    {
      std::lock_guard<std::recursive_mutex> g(layer->lock);
      ImageBGRA16& px = layer->pixels;
      // The buffer is reused when the byte count matches, even if the shape differs: 40 by 30 and
      // 30 by 40 both take 9600 bytes, so width and height are set anew.
      if (px.byteSize == out.byteSize && !px.IsEmpty()) {
        px.width = out.width;
        px.height = out.height;
        std::memcpy(px.data, out.data, out.byteSize);
      } else if (px.Create(out.width, out.height)) {
        std::memcpy(px.data, out.data, out.byteSize);
      }
      layer->x = left;
      layer->y = top;
    }
    out.Free();
    if (CQWDoc* doc = Document()) doc->changed = 1;
    return 1;
  }
  // m_saved is both source and result: once the run succeeds, its contents go into the layer.
  // m_runFinal, when set, replaces the progress run and gets the same arguments.
  const int ran = m_runFinal ? m_runFinal(&transform, record, LookupString(u"histrans"), &m_saved)
                             : RunWithProgress(&transform, record, LookupString(u"histrans"), &m_saved);
  if (!ran) return 0;
  {
    // Taken only after the run, so the layer is not locked while the progress is shown.
    std::lock_guard<std::recursive_mutex> g(layer->lock);
    if (!layer->pixels.CopyFrom(&m_saved)) return 0;
    layer->x = left;
    layer->y = top;
  }
  if (CQWDoc* doc = Document()) doc->changed = 1;
  return 1;
}

// Clears the saved rectangle first, so that leaving the tool afterwards does not ask about the
// same edit again.
int CTransTool::Apply() {
  m_savedRect[0] = m_savedRect[1] = POINT{0, 0};
  if (ApplyTransform(1)) {
    CQWDoc* doc = Document();
    int32_t index = -1;
    if (doc) {
      std::lock_guard<std::recursive_mutex> g(doc->lock);
      index = doc->currentLayer;
    }
    // Pushed after the layer holds the final pixels and offset, so the step follows the finished
    // change.
    if (HistoryJournal* journal = ToolJournal(m_view))
      (void)journal->Push(kHistoryLayer, index, LookupString(u"histrans"), 0, 0, nullptr, 0);
    return 1;
  }
  // A failed run may leave the busy indicator up, so it is hidden before the layer is put back.
  if (auto* window = m_view ? dynamic_cast<CRenderWindow*>(WindowHostOf(m_view)) : nullptr) window->HideBusy();
  RestoreLayer();
  return 0;
}
