// The picture area of a cut-out page: the photo with its matte (the working picture's alpha)
// at a chosen zoom over one of four backgrounds, the inside/outside masks as tints and
// marching ants, a zoom bar along the top, two scroll bars, and the overlay on which the
// current mask tool draws its marks. Mouse and keys go to that tool first.
//
// Threads: Refresh, input and the tools run on the window thread; Draw runs on the render
// thread under the view's lock. The view's lock guards the display picture, the outline and
// the placement; Refresh builds outside it and swaps under it, Draw only posts a re-render.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/controls/Menu.h"
#include "ui/controls/Overlay.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/ScrollBar.h"
#include "ui/sprite/MessageSprite.h"

class CMaskPage;
class CMaskTool;
class MaskHistory;
struct MaskImageSet;

// The view's note to itself: render again (also posted by whoever changed the pixels).
constexpr int32_t SM_MASK_REFRESH = 10003;

enum MaskViewMode : int32_t {
  kMaskViewChecker = 1,  // grey checkerboard under transparent pixels
  kMaskViewBlackWhite = 2,
  kMaskViewMatte = 3,  // the matte as grey
  kMaskViewColor = 4,  // a solid background colour
};

// Sprite ids of the view's children and the zoom bar's items.
constexpr int32_t kMaskZoomBarId = 1;
constexpr int32_t kMaskHScrollId = 101;
constexpr int32_t kMaskVScrollId = 102;
constexpr int32_t kMaskOverlayId = 103;
constexpr int32_t kMaskZoomMenuId = 200;
constexpr int32_t kMaskZoomIn = 1;
constexpr int32_t kMaskZoomOut = 2;
constexpr int32_t kMaskBestFit = 3;
constexpr int32_t kMaskRealSize = 4;
constexpr int32_t kMaskZoomLabel = 31;
constexpr int32_t kMaskBarHeight = 40;
constexpr int32_t kMaskScrollSide = 17;
constexpr int32_t kMaskScrollRoom = 20;
constexpr int32_t kMaskMaxDisplay = 10000;
constexpr int kMaskZoomSteps = 16;
extern const double kMaskZoomTable[kMaskZoomSteps];
// The marching ants' step, one on at every drawing.
extern std::atomic<uint32_t> g_antsPhase;

// The next zoom of the view's table in either direction (the rules of the zoom buttons).
double MaskNextZoom(double zoom, int in);
// The matte grey of mask mode under the light view.
uint8_t MaskLightGrey(uint8_t a);

class CMaskView : public CMessageSprite {
 public:
  CMaskView();
  ~CMaskView() override;

  // --- view services (window thread) ---
  void Refresh();
  void ZoomToFit();
  // Deactivates the previous tool and shows the new one's option bar. 1.
  int SetTool(CMaskTool* tool);
  CMaskTool* Tool() const { return m_pTool; }
  void ScrollTo(int32_t x, int32_t y);
  POINT ViewToImage(POINT p, int clampToPhoto) const;
  void ZoomStep(int zoomIn, POINT photoPoint);
  void SetZoom(double factor);
  void SetOriginalBlend(int32_t value);
  void SetLightView(int on);
  int LightViewOn() const { return m_pLightTable != nullptr; }
  void AutoScroll(POINT viewPoint);
  void ShowZoomMenu();
  void UpdateScrollBars();
  // The zoom bar's buttons.
  void OnZoomBar(int32_t id);
  // The four rendering steps after sampling (Refresh calls them).
  void TintMasks(ImageBGRA8& display);
  void BuildOutline(int32_t w, int32_t h);
  void DrawMarchingAnts();
  RECT Placement() const;
  int AreaWidth() const { return m_rcImageArea.right - m_rcImageArea.left; }
  int AreaHeight() const { return m_rcImageArea.bottom - m_rcImageArea.top; }
  // 1 when the current tool may take a mouse event at |pt|.
  int ToolTakesMouse(POINT pt);

  // --- sprite operations ---
  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int OnCreate() override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  void OnMouseWheel(POINT pt, int16_t delta) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnRButtonDown(POINT pt, uint32_t flags) override;
  void OnRButtonUp(POINT pt, uint32_t flags) override;
  void OnLButtonDblClk(POINT pt, uint32_t flags) override;
  void OnChar(char16_t ch, int32_t repeat, uint32_t flags) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  void OnKeyUp(uint32_t vk, uint32_t flags) override;
  void OnCaptureLost() override;
  int OnSetCursor(POINT pt) override;
  int OnNotify(const SpriteMessage& msg) override;
  int CanFocus() override { return 1; }
  int ShowsFocusFrame() override { return 0; }

  // --- fields ---
  MaskImageSet* m_pImageSet = nullptr;
  CMaskPage* m_pPage = nullptr;
  MaskHistory* m_pHistory = nullptr;
  CMaskTool* m_pTool = nullptr;
  std::atomic<int32_t> m_nViewMode{kMaskViewChecker};
  std::atomic<int32_t> m_nOriginalBlend{0};
  double m_dZoom = 1.0;
  RECT m_rcImageArea{0, kMaskBarHeight, 0, 0};
  RECT m_rcPlace{};    // under the lock
  RECT m_rcVisible{};  // photo pixels, right and bottom exclusive
  int32_t m_nPhotoWidth = 0, m_nPhotoHeight = 0;
  ImageBGRA8 m_display;  // under the lock
  ImageMask8 m_outline;  // under the lock; 255 first mask, 128 the others
  std::vector<std::array<uint16_t, 2>> m_columnMap, m_rowMap;
  std::unique_ptr<uint16_t[]> m_pLightTable;
  uint64_t m_bkColor = 0;  // 16-bit B, G, R, A
  int32_t m_bPanning = 0;
  POINT m_ptAnchor{0, 0};
  int32_t m_bShapeInProgress = 0;
  int32_t m_bButtonHeld = 0;
  POINT m_ptLast{0, 0};
  std::atomic<int32_t> m_nLastSecond{-1};
  CPanelSprite m_zoomBar;
  CSScrollBar m_hScroll, m_vScroll;
  CSOverlay m_overlay;
  CSMenu m_zoomMenu;
  ImageList m_zoomCells;
  CSprite* m_pShownBar = nullptr;  // the current tool's option bar while it is a child
  // The process clock in ms (tests set their own).
  uint32_t (*m_clock)() = nullptr;

  uint32_t Now() const;
  void BuildSampleMaps(int32_t w, int32_t h);
};
