// The frame of every cut-out page: the mask view, the side frames with the page's own
// parameter page and the tool palette, the status line, the progress bar and OK, Cancel and
// Save. A page knows nothing of a matting method: the chroma-key and inside/outside pages fill
// its virtual operations. It ends through the completion function of its opener.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/ImageBuffer.h"
#include "masks/MaskHistory.h"
#include "masks/MaskImageSet.h"
#include "masks/MaskToolPage.h"
#include "masks/MaskView.h"
#include "ui/controls/Button.h"
#include "ui/controls/StaticText.h"
#include "ui/controls/TabFrame.h"
#include "ui/controls/VerticalFrames.h"

class CMaskPage;
class CMaskTool;
class CSEditPage;

// Called with the page after OK and with null after Cancel or Save; non-zero closes the page.
using MaskCompletion = int (*)(CMaskPage* page);

constexpr uint32_t kMaskPageKind = 0x400;
constexpr int32_t kMaskOkId = 1001;
constexpr int32_t kMaskCancelId = 1002;
constexpr int32_t kMaskSaveId = 1003;
constexpr int32_t kMaskStatusId = 101;
constexpr int32_t kMaskViewId = 102;
constexpr int32_t kMaskFramesId = 103;
constexpr int32_t kMaskSideWidth = 250;
constexpr int32_t kMaskBottomRoom = 40;
// Room for the palette's three rows below its 10-pixel margin.
constexpr int32_t kMaskPaletteHeight = 125;
constexpr int32_t kMaskFramePriority = 5;
// Tool ids of the inside/outside page that the view's tints look at.
constexpr int32_t kMaskDropStrokeTool = 1106;
constexpr int32_t kMaskOutSegmentTool = 1123;
constexpr int32_t kMaskInSegmentTool = 1019;

class CMaskPage : public CSTabPage {
 public:
  explicit CMaskPage(const char16_t* title);
  ~CMaskPage() override;

  // Stores the function and the opener's editor page, fills the data set from |photo| and
  // makes the history; decodes a cut-out block the opener's document carries. 0 on failure.
  int InitPage(const ImageBGRA16* photo, MaskCompletion completion, CSEditPage* opener);

  // --- the operations a concrete page fills ---
  virtual void CreateParamPage() {}
  virtual void OnAlgorithmDone(int32_t jobId, int64_t result);
  virtual void StartMatting() {}
  virtual int OnSelectTool(CMaskTool* tool) { (void)tool; return 1; }
  virtual void OnParamsChanged() {}
  virtual int CreateFullMask(ImageMask8* mask) { return m_set.CreateFullMask(mask); }
  // The stroke state of the inside/outside page (bit 1 drop marks, bit 0 keep marks).
  virtual int GetStrokeKinds() { return 0; }

  int SetActiveTool(CMaskTool* tool);
  void RequestMatting();
  int IsModified() const { return m_set.IsModified(); }
  void SaveAsProject();
  // Runs the completion function and closes the page on a non-zero answer.
  void Complete(CMaskPage* argument);
  void SetStatus(const char16_t* caption);
  // Enables OK, and Save while the set holds the opener's document and its layer.
  void EnableResultButtons();

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int OnCreate() override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  void OnKeyUp(uint32_t vk, uint32_t flags) override;
  int OnNotify(const SpriteMessage& msg) override;

  // --- fields ---
  MaskCompletion m_pCompletion = nullptr;
  CSVerticalFrames m_frames;
  CSStaticText m_status;
  int32_t m_bRerun = 0;
  std::atomic<int32_t> m_nProgress{1};
  std::atomic<int32_t> m_bProgressChanged{0};
  std::atomic<int32_t> m_bProgressShown{0};
  CSTabPage* m_pOpenerPage = nullptr;
  MaskImageSet m_set;
  MaskHistory m_history;
  CSEditPage* m_pEditPage = nullptr;
  CSButton m_ok, m_cancel, m_save;
  CMaskView m_view;
  CMaskToolPage m_toolPage;
  std::vector<CMaskTool*> m_tools;
  // What the view's tints and outline read (the inside/outside page sets them).
  int32_t m_bShowOutline0 = 0, m_bShowOutline1 = 0, m_bTintTrimap = 0, m_bTintStrokes = 0;
  ImageGray16 m_segments;  // one label per photo pixel, 0xFFFF no segment; or empty
  // The save-file dialog (tests answer themselves): 1 with a path, 0 cancelled.
  int (*m_askSavePath)(const char16_t* proposed, std::u16string* path) = nullptr;

 private:
  int CtrlHeld();
};

// The progress bar's columns filled for a progress of |p| (both ends included), 0 for none.
int MaskProgressColumns(int32_t p);

class CCurveBox;
// Creates a parameter page's level curve at |r| with its two end points (0, 0) and (65535,
// 65535) and their table (an empty histogram first when |histogram|); 0 when it cannot.
int CreateMatteLevelCurve(CCurveBox& curve, CSprite* parent, int32_t id, RECT r, bool histogram);
// The parameter pages' level curve: maps the matte of |picture| through |curve| (rows in
// parallel) and shows the result as the curve box's histogram picture, 512 pixels along the
// longer side and at least one across.
void ApplyMatteLevelCurve(CCurveBox& curve, ImageBGRA16& histogram, ImageBGRA16* picture);
