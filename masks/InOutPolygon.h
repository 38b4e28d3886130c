// The polygon and free-hand trimap tools of the inside/outside cut-out page: closed shapes drawn
// by corner clicks (or a right-button drag) into the inside or the outside mask, with an
// automatic matting run after each shape, and the trimap file that keeps both masks beside the
// photo as one grey picture (0 background, 128 unknown, 255 foreground).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "editor/PaintTool.h"
#include "masks/MaskSelectTool.h"

class CInOutMaskPage;

constexpr int32_t kMaskAutoApplyId = 30001;
constexpr int32_t kCheckboxCell = 20;
// The trimap file's name must fit these units with its terminator.
constexpr size_t kTrimapPathUnits = 512;
constexpr uint8_t kTrimapFileBackground = 0;
constexpr uint8_t kTrimapFileUnknown = 128;
constexpr uint8_t kTrimapFileForeground = 255;

// "<folder>/<title>.trimap.png" beside the photo; 0 without a photo path or when the name would
// not fit kTrimapPathUnits.
int TrimapFileName(const char16_t* photoPath, std::u16string* out);
// The grey trimap picture of two masks of one size (opaque, B = G = R). 0 when they differ in
// size, hold no data or memory is short.
int BuildTrimapPicture(const ImageMask8& inside, const ImageMask8& outside, ImageBGRA8* out);
// Decodes a trimap picture by its red channel into both masks, which must have its size.
void DecodeTrimapPicture(const ImageBGRA8& picture, ImageMask8* inside, ImageMask8* outside);

// The "auto apply" item of the trimap tools' option bars: its picture shows the flag, and it is
// enabled only while both trimap masks hold data.
void UpdateAutoApplyItem(CPanelSprite& bar, const ImageList& checkIcons, int32_t on, const MaskImageSet* set);
// Builds the option bar with the "auto apply" item (sprite id 30000 + tool id). 0 on failure.
int CreateAutoApplyBar(CToolOptionBar& bar, ImageList& checkIcons, int32_t toolId, int32_t on);

class CMaskInOutPolygon : public CMaskSelectTool {
 public:
  CMaskInOutPolygon();
  ~CMaskInOutPolygon() override;

  void FinishShape() override;
  void BeginShape() override;
  ImageMask8* GetTargetMask() override;

  int Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) override;
  int Activate() override;
  void Deactivate() override;
  void OnNotify(const SpriteMessage& msg) override;
  int DrawOverlay(ImageBGRA8& canvas, uint32_t tick) override;
  int OnButtonDown(int isLeft, POINT point, uint32_t flags) override;
  int OnButtonUp(int isLeft, POINT point, uint32_t flags) override;
  int OnDoubleClick(int isLeft, POINT point, uint32_t flags) override;
  int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) override;
  int OnModifierKey(uint32_t virtualKey, uint32_t repeat, uint32_t flags) override;
  int OnKey(uint32_t code, int isVirtualKey, uint32_t flags) override;

  // Combines the shape mask with the target mask by the combine mode and records a mask step.
  void MergeShape(const ImageMask8& shape);
  // Drops a shape in progress (Esc); 1 when there was one.
  int CancelShape();
  void ReadModifiers();
  void UpdateCursor();
  void UpdateAutoApplyButton();
  // Writes / reads both trimap masks as the trimap file beside the photo. 1 when done.
  int SaveTrimap();
  int LoadTrimap();
  CInOutMaskPage* Page() const;
  int KeyDown(uint32_t vk) const;

  int32_t m_nMaskIndex = 0;
  int32_t m_bFreehand = 0;
  int32_t m_bNearStart = 0;
  POINT m_ptCurrent{0, 0};
  std::vector<POINT> m_points;  // photo pixels; changed under the view's lock
  CToolOptionBar m_optionBar;
  ImageList m_checkIcons;
  int32_t m_bAutoApply = 1;
  int32_t m_bReadKeysLater = 0;
  int32_t m_nCursor = -1;  // the cursor kind last set
  // Key state (tests answer themselves); null asks the window.
  int (*m_keyDown)(uint32_t vk) = nullptr;
};

// The free-hand tool: every button draws a free-hand outline that closes on release.
class CMaskFreeSelTool : public CMaskInOutPolygon {
 public:
  CMaskFreeSelTool() { m_bFreehand = 1; }
  int OnButtonDown(int isLeft, POINT point, uint32_t flags) override;
  int OnButtonUp(int isLeft, POINT point, uint32_t flags) override;
};
