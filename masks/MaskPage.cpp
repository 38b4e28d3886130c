/*
 * Runs a cut-out page from opening to closing. InitPage fills the data set and history and has to
 * come before OnCreate, which gives the view the picture's size, builds the controls and records
 * the first history step. Most shortcut keys are posted to the tool palette as panel messages,
 * while Ctrl+Z and Ctrl+Y go straight to the history. A matting run reports back through OnNotify,
 * and a request made during a busy run is kept until that run ends. OK, Cancel and Save all lead
 * to the opener's completion function, whose non-zero answer closes the page.
 */
#include "masks/MaskPage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "algorithms/framework/Algorithm.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/geometry/ImageSize.h"
#include "core/ImageParallel.h"
#include "dialogs/CurveBox.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/QuorvaneDlg.h"
#include "batch/SaveDlg.h"
#include "core/QWDoc.h"
#include "editor/EditPage.h"
#include "masks/MaskTool.h"
#include "platform/File.h"
#include "platform/KeyCodes.h"
#include "platform/Sync.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {
constexpr int32_t kBarWidth = 240;
constexpr int32_t kBarHeight = 8;

// The file title of a path: the name without folder and extension.
std::u16string FileTitle(const char16_t* path) {
  std::u16string p(path ? path : u"");
  const size_t slash = p.find_last_of(u"/\\");
  if (slash != std::u16string::npos) p = p.substr(slash + 1);
  // Only the last extension goes, so "a/b.tar.gz" gives "b.tar". A name that starts with its only
  // dot is kept whole.
  const size_t dot = p.find_last_of(u'.');
  if (dot != std::u16string::npos && dot > 0) p.resize(dot);
  return p;
}

int AskSavePath(const char16_t* proposed, std::u16string* path) {
  FileDialogRequest request;
  request.filter = u"Project file(*.qwoc)|*.qwoc|";
  request.name = proposed ? proposed : u"";
  request.defaultExtension = u"qwoc";
  request.callerKey = u"SaveProject";
  return ShowSaveFileDialog(request, path);
}
}  // namespace

// Progress 1 gives 3 columns, 50 gives 121 and 100 gives 241. That is one more than the bar's
// width, and Draw uses the extra one as its closing column.
int MaskProgressColumns(int32_t p) { return p <= 0 ? 0 : std::min(p, 100) * kBarWidth / 100 + 1; }

CMaskPage::CMaskPage(const char16_t* title) : CSTabPage(title) {
  m_kind |= kMaskPageKind;
  m_history.m_pOwner = this;
  m_view.m_pPage = this;
  m_toolPage.m_pPage = this;
}

CMaskPage::~CMaskPage() { m_segments.Free(); }

int CMaskPage::InitPage(const ImageBGRA16* photo, MaskCompletion completion, CSEditPage* opener) {
  m_pCompletion = completion;
  m_pEditPage = opener;
  CQWDoc* doc = opener ? &opener->m_doc : nullptr;
  if (!m_set.Init(photo, doc)) return 0;
  if (!m_history.Create(&m_set)) return 0;
  m_history.m_onChanged = [this] { m_toolPage.UpdateButtons(); };
  // The result is ignored on purpose of the return value below: a block that cannot be decoded
  // does not keep the page from opening.
  if (doc && doc->extraBlock && doc->extraSize) (void)m_set.LoadMatting(doc->extraBlock.get(), doc->extraSize, photo);
  return 1;
}

int CMaskPage::OnCreate() {
  const int32_t w = Width(), h = Height();
  m_view.m_pImageSet = &m_set;
  m_view.m_pHistory = &m_history;
  m_view.m_nPhotoWidth = m_set.m_working.width;
  m_view.m_nPhotoHeight = m_set.m_working.height;
  // The lower limit of 1 keeps the rectangle from turning empty or negative when the page is
  // narrower than the side frames or lower than the status line.
  if (!m_view.Create(this, nullptr, kMaskViewId, RECT{0, 0, std::max(1, w - kMaskSideWidth), std::max(1, h - 40)}, 1))
    return 0;
  AddChild(&m_view);
  m_view.ZoomToFit();
  if (!m_frames.Create(this, nullptr, kMaskFramesId, RECT{w - kMaskSideWidth, 0, w, std::max(1, h - 40)}, 2)) return 0;
  AddChild(&m_frames);
  if (!m_ok.Create(this, nullptr, kMaskOkId, RECT{w - 250, h - 90, w - 105, h - 5}, 3, TextOrEmpty(u"maskreturn"), u"ok.png", 0))
    return 0;
  AddChild(&m_ok);
  if (!m_cancel.Create(this, nullptr, kMaskCancelId, RECT{w - 105, h - 50, w - 15, h - 5}, 3, TextOrEmpty(u"Cancel"), nullptr, 0))
    return 0;
  AddChild(&m_cancel);
  if (!m_save.Create(this, nullptr, kMaskSaveId, RECT{w - 105, h - 90, w - 15, h - 50}, 3, TextOrEmpty(u"maskSaveCancel"), nullptr, 0))
    return 0;
  CopyStringCut(m_save.m_tipText, 128, TextOrEmpty(u"matsavetip"));
  AddChild(&m_save);
  // Both stay disabled until EnableResultButtons is called.
  m_ok.EnableFaded(0);
  m_save.EnableFaded(0);
  CreateParamPage();
  {
    const char16_t* title = TextOrEmpty(u"pagemaskgeneraltool");
    CopyStringCut(m_toolPage.m_title, 32, title);
  }
  if (m_frames.AddFrame(&m_toolPage, kMaskFramePriority, kMaskPaletteHeight) < 0) return 0;
  if (!m_status.Create(this, kMaskStatusId, RECT{0, h - 40, std::max(1, w - kMaskSideWidth), h}, u"")) return 0;
  AddChild(&m_status);
  // Done once all children exist, because SetBounds places them itself and its positions replace
  // the rectangles used for creation.
  SetBounds(Bounds().left, Bounds().top, w, h);
  if (CWindowHost* host = WindowHostOf(this)) {
    host->AddAccelerator(this, 'Z', 0, 1);
    host->AddAccelerator(this, 'Y', 0, 1);
    // Z appears here and in the Ctrl shortcuts above. OnKeyDown tells undo from tool choice by
    // asking whether Ctrl is held.
    for (uint32_t key : {platform::VK_SPACE, (uint32_t)'A', (uint32_t)'S', (uint32_t)'D', (uint32_t)'F', (uint32_t)'G',
                         (uint32_t)'Z', (uint32_t)'X', (uint32_t)'C', (uint32_t)'V', (uint32_t)'B', platform::VK_ESCAPE})
      host->AddAccelerator(this, (int32_t)key, 0, 0);
  }
  (void)m_history.Push(kMaskStepRestart, 0, nullptr);
  return 1;
}

void CMaskPage::SetBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  CSTabPage::SetBounds(x, y, w, h);
  m_fullRedraw = 1;
  // Before OnCreate has made the view there are no children to place, so just the page's own
  // bounds change.
  if (!m_view.m_renderWindow) return;
  m_view.SetBounds(0, 0, std::max(1, w - kMaskSideWidth), std::max(1, h - 40));
  // The frames end at h - 100, which leaves room for the progress bar at h - 97 and the buttons
  // from h - 90 down.
  m_frames.SetBounds(w - kMaskSideWidth, 0, kMaskSideWidth, std::max(1, h - 100));
  if (m_frames.FrameCount()) m_frames.Layout(kLayoutRelayout);
  m_ok.SetBounds(w - 250, h - 90, 145, 80);
  m_cancel.SetBounds(w - 104, h - 49, 105, 39);
  m_save.SetBounds(w - 104, h - 90, 105, 40);
  if (m_status.m_renderWindow) m_status.SetBounds(0, h - 40, std::max(1, w - kMaskSideWidth), 40);
}

void CMaskPage::Destroy(int flag) {
  // The view lets go of its tool first, while the tool and its option bar are still there.
  if (m_view.m_pTool) (void)m_view.SetTool(nullptr);
  for (CMaskTool* tool : m_tools)
    if (tool && tool->m_pOptionBar) tool->m_pOptionBar->Destroy(0);
  // The list holds plain pointers, so clearing it deletes no tool.
  m_tools.clear();
  // The callback reaches into the tool palette, so it is dropped before the base class takes the
  // page down.
  m_history.m_onChanged = nullptr;
  // Another page may have become the client since, and its registration must stay.
  if (g_algorithmClient.Get().sprite == this) g_algorithmClient.Clear();
  CSTabPage::Destroy(flag);
}

void CMaskPage::EnableResultButtons() {
  m_ok.EnableFaded(1);
  m_save.EnableFaded(m_set.m_pDoc && m_set.m_pLayerPixels ? 1 : 0);
}

void CMaskPage::SetStatus(const char16_t* caption) {
  // A backslash and the character after it (a "\n" of the string tables) show as one blank.
  std::u16string shown;
  for (const char16_t* p = caption ? caption : u""; *p; ++p) {
    if (*p == u'\\') {
      shown += u' ';
      // A backslash at the very end has no partner. Skipping one would step onto the terminator,
      // and the loop would then run past it.
      if (!p[1]) break;
      ++p;
      continue;
    }
    shown += *p;
  }
  if (m_status.m_renderWindow) m_status.SetText(shown.c_str());
}

int CMaskPage::SetActiveTool(CMaskTool* tool) {
  // The concrete page can refuse here, before anything has changed.
  if (!OnSelectTool(tool)) return 0;
  // Choosing the active tool again switches it off, so a second click on its button leaves the
  // view without a tool.
  if (tool && tool == m_view.m_pTool) tool = nullptr;
  if (!m_view.SetTool(tool)) return 0;
  auto show = [](CMaskTool* t, int checked) {
    if (!t || !t->m_pOwner) return;
    if (t->m_nOwnerKind == kMaskOwnerButton) {
      if (auto* button = dynamic_cast<CSButton*>(t->m_pOwner)) {
        // Checked alone draws it down: a button held "pressed" would keep the mouse captured
        // and swallow the first click in the view.
        button->m_checked = checked;
        button->m_fullRedraw = 1;
        if (!checked) {
          button->m_pressed = 0;
          button->OnCaptureLost();
        }
      }
    } else if (t->m_nOwnerKind == kMaskOwnerPanel) {
      if (auto* panel = dynamic_cast<CPanelSprite*>(t->m_pOwner)) panel->SetItemChecked(t->m_nToolId, checked);
    }
  };
  // All tools are shown unchecked first, so at most one is checked afterwards, and none when
  // activation fails.
  for (CMaskTool* t : m_tools) show(t, 0);
  if (tool) {
    // The tool gets its view and data set before Activate, which may need them.
    tool->m_pView = &m_view;
    tool->m_pImageSet = &m_set;
    if (!tool->Activate()) {
      (void)m_view.SetTool(nullptr);
      SetStatus(u"");
      return 0;
    }
    show(tool, 1);
    SetStatus(tool->m_szCaption);
  } else {
    SetStatus(u"");
  }
  return 1;
}

void CMaskPage::RequestMatting() {
  if (g_algorithmThread.m_bBusy.load()) {
    // Several requests during one run collapse into a single rerun. The finish message picks the
    // flag up in OnAlgorithmDone.
    m_bRerun = 1;
    g_algorithmThread.RequestCancel();
    return;
  }
  // The page registers before the start, so that reports of the new run have a receiver.
  g_algorithmClient.Set(this, (uint64_t)m_liveKey.load());
  StartMatting();
}

void CMaskPage::OnAlgorithmDone(int32_t, int64_t result) {
  if (result == 0) AppShowMessage(TextOrEmpty(u"algorithmerror"), 0, 4);
  if (m_bRerun) {
    // Cleared before the call, because RequestMatting sets it again if the thread is still busy.
    m_bRerun = 0;
    RequestMatting();
  }
  m_set.m_bRedraw = 1;
  m_fullRedraw = 1;
}

void CMaskPage::Complete(CMaskPage* argument) {
  if (!m_pCompletion) return;
  if (!m_pCompletion(argument)) return;
  if (auto* dlg = dynamic_cast<CQuorvaneDlg*>(CurrentWindowHost())) (void)dlg->ClosePage(this);
}

void CMaskPage::SaveAsProject() {
  std::u16string path;
  const std::u16string proposed = FileTitle(m_set.m_szPath);
  const int chosen = m_askSavePath ? m_askSavePath(proposed.c_str(), &path) : AskSavePath(proposed.c_str(), &path);
  if (!chosen || path.empty() || !m_set.m_pDoc) return;
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> block = m_set.SaveMatting(&size);
  // Without a block the project is still written, just without cut-out state.
  if (!block) size = 0;
  CQWDoc* doc = m_set.m_pDoc;
  std::unique_ptr<CQWDoc> copy;
  // A document swapped out while the cut-out page is shown is read back into a copy.
  if (m_pEditPage && m_pEditPage->m_szSwapFile[0] && doc->layers.empty()) {
    copy = std::make_unique<CQWDoc>();
    int loaded = 0;
    platform::File file;
    if (file.Open(m_pEditPage->m_szSwapFile, platform::File::ModeRead)) {
      // A read error thrown here counts as a failed load and ends in the message below, before the
      // chosen file is written.
      try {
        loaded = ReadSwapDocument(*copy, file);
      } catch (const platform::FileError&) {
        loaded = 0;
      }
    }
    if (!loaded) {
      AppShowMessage(TextOrEmpty(u"unexpect"), 3, 4);
      return;
    }
    doc = copy.get();
  }
  // The block rides along as the document's extra block only for this write.
  std::unique_ptr<uint8_t[]> keptBlock = std::move(doc->extraBlock);
  const uint32_t keptSize = doc->extraSize;
  doc->extraBlock = std::move(block);
  doc->extraSize = doc->extraBlock ? size : 0;
  const int result = WriteProjectFileResult(path.c_str(), *doc, m_pEditPage ? &m_pEditPage->m_imageInfo : nullptr);
  // The old block goes back before the result is examined, so a write that reports failure also
  // leaves the document as it was.
  doc->extraBlock = std::move(keptBlock);
  doc->extraSize = keptSize;
  if (result != kSaveDone) AppShowMessage(TextOrEmpty(u"unexpect"), 3, 4);
}

int CMaskPage::CtrlHeld() {
  CWindowHost* host = WindowHostOf(this);
  return host && host->IsKeyPressed(platform::VK_CONTROL);
}

void CMaskPage::OnKeyDown(uint32_t vk, int32_t, uint32_t) {
  if (CtrlHeld()) {
    if (vk == 'Z') {
      m_history.Undo();
      m_toolPage.UpdateButtons();
    } else if (vk == 'Y') {
      m_history.Redo();
    }
    // With Ctrl held no key gets further, so Ctrl+S does not change the view mode and Ctrl+Z does
    // not pick a tool.
    return;
  }
  switch (vk) {
    case platform::VK_ESCAPE: (void)SetActiveTool(nullptr); break;
    case platform::VK_SPACE: OnParamsChanged(); break;
    // The original shows while the key is down: 1 is sent here and OnKeyUp sends 0.
    case 'A': PostSpriteMessage(&m_toolPage, SM_PANEL_ITEM_PRESSED, kMaskShowOriginal, 1, &m_toolPage.m_palette); break;
    case 'S':
    case 'D':
    case 'F':
    case 'G': {
      // S, D, F and G stand for four consecutive ids, so F gives kMaskModeChecker + 2. The order
      // of those ids must match the keys.
      const int32_t id = kMaskModeChecker + (vk == 'S' ? 0 : vk == 'D' ? 1 : vk == 'F' ? 2 : 3);
      PostSpriteMessage(&m_toolPage, SM_PANEL_ITEM_CLICKED, (uint64_t)id, 0, &m_toolPage.m_palette);
      break;
    }
    case 'Z':
    case 'X':
    case 'C':
    case 'V':
    case 'B': {
      const int32_t slot = vk == 'Z' ? 0 : vk == 'X' ? 1 : vk == 'C' ? 2 : vk == 'V' ? 3 : 4;
      PostSpriteMessage(&m_toolPage, SM_PANEL_ITEM_CLICKED, (uint64_t)(kMaskFirstTool + slot), 0, &m_toolPage.m_palette);
      break;
    }
    default: break;
  }
}

void CMaskPage::OnKeyUp(uint32_t vk, uint32_t) {
  if (CtrlHeld()) return;
  if (vk == 'A') PostSpriteMessage(&m_toolPage, SM_PANEL_ITEM_PRESSED, kMaskShowOriginal, 0, &m_toolPage.m_palette);
}

int CMaskPage::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_BUTTON_CLICKED) {
    switch ((int32_t)msg.wParam) {
      case kMaskOkId:
        // The completion function receives the page itself as the sign of OK. If it answers zero,
        // the page stays open and the message goes on to the base class.
        if (m_pCompletion && m_pCompletion(this)) {
          if (auto* dlg = dynamic_cast<CQuorvaneDlg*>(CurrentWindowHost())) (void)dlg->ClosePage(this);
          return 1;
        }
        break;
      case kMaskSaveId:
        SaveAsProject();
        Complete(nullptr);
        return 1;
      case kMaskCancelId:
        if (m_pCompletion && AppShowMessage(TextOrEmpty(u"cancelmatwar"), 1, 5) == 6) {
          Complete(nullptr);
          return 1;
        }
        break;
      default: break;
    }
  } else if (msg.id == SM_ALGORITHM_PROGRESS) {
    m_bProgressShown = 1;
    const int64_t value = (int64_t)msg.wParam;
    // One message carries both progress and finish. A value of 1007 ends job 7 with its result in
    // lParam, while 42 is plain progress.
    if (value >= 1000) {
      OnAlgorithmDone((int32_t)(value - 1000), msg.lParam);
      // exchange returns the earlier value, so a redraw is asked for only when the bar really
      // changes.
      if (m_nProgress.exchange(0) != 0) m_bProgressChanged = 1;
      if (m_view.m_nOriginalBlend.exchange(0) != 0) PostSpriteMessage(&m_view, SM_MASK_REFRESH, 0, 0, this);
    } else {
      // A negative value becomes 0, and anything from 101 to 999 becomes 100.
      const int32_t p = (int32_t)std::clamp<int64_t>((int64_t)(int32_t)(uint32_t)msg.wParam, 0, 100);
      if (m_nProgress.exchange(p) != p) m_bProgressChanged = 1;
    }
  }
  return CSTabPage::OnNotify(msg);
}

int CMaskPage::Draw(uint32_t) {
  platform::CriticalLock g(m_lock);
  if (m_canvas.IsEmpty()) return 0;
  const uint32_t ground = GetSkinRenderer().ThemeColor(5) | 0xFF000000u;
  const bool full = m_fullRedraw.load() != 0;
  if (!full && !m_bProgressChanged.load()) return 0;
  // Cleared before the progress is read further down. A report arriving in between raises the flag
  // again and gets its own draw, instead of being lost.
  m_bProgressChanged = 0;
  uint32_t* px = reinterpret_cast<uint32_t*>(m_canvas.data);
  if (full) std::fill(px, px + (size_t)m_canvas.width * m_canvas.height, ground);
  // The bar shows once a run has reported; a page that never ran shows none.
  if (!m_bProgressShown.load()) {
    if (full) InvalidateRect(RECT{}, 1);
    return 1;
  }
  const int32_t w = m_canvas.width, h = m_canvas.height;
  const RECT bar{w - 245, h - 97, w - 245 + kBarWidth, h - 97 + kBarHeight};
  const uint32_t ink = GetSkinRenderer().ThemeColor(2);
  const int32_t columns = MaskProgressColumns(m_nProgress.load());
  for (int32_t y = std::max(0, (int32_t)bar.top); y < std::min(h, (int32_t)bar.bottom); ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(m_canvas.Row(y));
    for (int32_t x = std::max(0, (int32_t)bar.left); x <= std::min(w - 1, (int32_t)bar.left + kBarWidth); ++x) {
      const int32_t c = x - bar.left;
      // The column just past the bar belongs to a full bar: it is painted at progress 100, where
      // columns is 241, and left alone below that.
      if (c == kBarWidth && columns <= kBarWidth) continue;
      // Four inked columns are followed by one gap, so columns 0 to 3 are filled and 4 stays
      // ground. Columns beyond the progress are painted in ground, which lets the bar shrink.
      row[x] = c < columns && c % 5 != 4 ? (ink | 0xFF000000u) : ground;
    }
  }
  if (full) InvalidateRect(RECT{}, 1);
  else InvalidateRect(bar, 1);
  return 1;
}

int CreateMatteLevelCurve(CCurveBox& curve, CSprite* parent, int32_t id, RECT r, bool histogram) {
  if (!curve.Create(parent, nullptr, id, r, 2)) return 0;
  curve.m_points.assign(2, CurvePoint{});
  for (CurvePoint& p : curve.m_points) {
    InitCurvePoint(&p);
    p.kind = kCurvePointEnd;
  }
  curve.m_points[0].x = curve.m_points[0].y = 0;
  curve.m_points[1].x = curve.m_points[1].y = 65535;
  if (histogram) curve.BuildHistogram();
  // The table must be built after the points are set, since ApplyMatteLevelCurve maps through the
  // table and does not look at the points.
  curve.BuildCurveLut(1);
  return 1;
}

void ApplyMatteLevelCurve(CCurveBox& curve, ImageBGRA16& histogram, ImageBGRA16* picture) {
  constexpr int32_t kHistogramSide = 512;
  if (!picture || picture->IsEmpty()) return;
  const int32_t w = picture->width, h = picture->height;
  const int32_t longer = std::max(w, h), shorter = std::min(w, h);
  // At least one pixel across: a very thin matte must still give a histogram.
  const int32_t small = std::max(1, shorter * kHistogramSide / longer);
  const int32_t hw = w >= h ? kHistogramSide : small, hh = w >= h ? small : kHistogramSide;
  // The histogram shows the matte as the levels left it.
  std::vector<uint16_t> lut;
  {
    platform::CriticalLock g(curve.m_lock);
    // The rows below work on a copy, so the lock is held briefly and a change to the curve cannot
    // alter the table halfway through the picture.
    lut = curve.m_lut;
  }
  // A table of any other size could not be indexed by every 16-bit alpha. The matte then stays as
  // it is, but the histogram is still rebuilt.
  if (lut.size() == 65536) {
    ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        uint16_t* p = picture->Pixel(0, y);
        // The alpha is replaced in place and the colours stay. A second call on the same picture
        // would map the mapped values again, so callers need to pass a fresh matte.
        for (int32_t x = 0; x < w; ++x, p += 4) p[3] = lut[p[3]];
      }
    });
  }
  CImageSize sizer;
  if (sizer.ResampleBilinear(picture, &histogram, hw, hh)) {
    for (int32_t y = 0; y < histogram.height; ++y)
      for (int32_t x = 0; x < histogram.width; ++x) {
        uint16_t* p = histogram.Pixel(x, y);
        // The alpha is copied into the colour channels, so a histogram taken from them shows the
        // matte and not the photo's colours.
        p[0] = p[1] = p[2] = p[3];
      }
    // The curve box keeps this pointer, so the caller's histogram picture has to live as long as
    // the box may use it.
    curve.m_pHistogramImage = &histogram;
    curve.BuildHistogram();
  }
  curve.m_fullRedraw = 1;
}
