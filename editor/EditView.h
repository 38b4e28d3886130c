// The edit view: the visible part of an editor page's document at the current zoom over a
// checkerboard, the selection's marching ants, scrolling, panning and zooming, a 40-pixel tool
// bar above the picture, the selection bar at the selection's corner, and the routing of mouse
// and keys to the current tool, whose marks show in a transparent overlay.
//
// Threads: Draw runs on the render thread under the view's lock; everything else on the
// window thread. The view's lock guards the picture rectangle, the view picture, the outline
// and the child list; the composition takes the document's lock and each layer's in turn.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/controls/Menu.h"
#include "ui/dialogs/ColorPicker.h"
#include "ui/controls/Overlay.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/ScrollBar.h"
#include "ui/sprite/MessageSprite.h"

class CQWDoc;
class CQWLayer;
class CTool;
class CSEditPage;

// Sprite ids and z orders of the view's children.
constexpr int32_t kEditToolBarId = 1;
constexpr int32_t kEditSelectionBarId = 2;
constexpr int32_t kEditVScrollId = 101;
constexpr int32_t kEditHScrollId = 102;
constexpr int32_t kEditOverlayId = 103;
constexpr int32_t kEditZoomMenuId = 200;
constexpr int32_t kEditSelectionMenuId = 201;
constexpr int32_t kEditSelectionSubMenuId = 202;
constexpr int32_t kEditToolBarHeight = 40;
constexpr int32_t kEditScrollBarSide = 17;
// The area keeps this much room for the scroll bars at the right and bottom.
constexpr int32_t kEditScrollRoom = 20;
constexpr int32_t kEditCheckerCell = 8;
constexpr uint16_t kEditCheckerDark = 0xA0A0;
constexpr uint16_t kEditCheckerLight = 0xF0F0;
constexpr int kEditZoomSteps = 18;
extern const double kEditZoomTable[kEditZoomSteps];

// Tool-bar and selection-bar item ids.
constexpr int32_t kEditZoomIn = 1;
constexpr int32_t kEditZoomOut = 2;
constexpr int32_t kEditBestFit = 3;
constexpr int32_t kEditRealSize = 4;
constexpr int32_t kEditSave = 11;
constexpr int32_t kEditInfo = 12;
constexpr int32_t kEditWizard = 13;
constexpr int32_t kEditAddImage = 15;
constexpr int32_t kEditHistogram = 21;
constexpr int32_t kEditPrint = 22;
constexpr int32_t kEditZoomLabel = 31;
constexpr int32_t kEditPluginApply = 99;
constexpr int32_t kEditSelNone = 101;
constexpr int32_t kEditSelFeather = 102;
constexpr int32_t kEditSelInpaint = 103;
constexpr int32_t kEditSelMore = 104;
constexpr int32_t kEditSelMagnet = 105;

// Maps the layer's pixels under the visible part |visible| (document coordinates, right and
// bottom exclusive) onto |target| (the visible part at screen size) and blends them in, rows
// |rowBegin| .. |rowEnd| - 1 only. |zoom| chooses the 2 x 2 average (below 1) or the nearest
// pixel. The caller holds the layer's lock.
void ComposeLayerRows(ImageBGRA16& target, const CQWLayer& layer, const RECT& visible, double zoom,
                      int32_t rowBegin, int32_t rowEnd);
// Linear Adobe-primaries pixels to sRGB bytes for the screen, rows |rowBegin| .. |rowEnd| - 1.
void ConvertViewRows(const ImageBGRA16& source, ImageBGRA8& target, int32_t rowBegin, int32_t rowEnd);
// The next zoom of the table's steps (in: 0.25 .. 9.0, out: 0.1 .. 8.0); |zoom| when none.
double NextZoomStep(double zoom, int in);

// The mouse cursor by kind 1-25 (program cursors or system cursors; 25 the pan cursor).
void SetToolCursor(int32_t kind);

class CSEditView : public CMessageSprite {
 public:
  CSEditView();
  ~CSEditView() override;

  // --- view services (window thread) ---
  void SetDocument(CQWDoc* document) { m_document = document; }
  CQWDoc* Document() const { return m_document; }
  void SetTool(CTool* tool);
  CTool* CurrentTool() const { return m_tool; }
  void RenderView();
  // Blends one layer into |target| (the visible part at screen size) in row bands.
  void ComposeRows(ImageBGRA16& target, const CQWLayer& layer);
  void SetScrollPosition(int32_t x, int32_t y);
  void BestFit();
  void ZoomStep(int in, POINT documentPoint);
  void SetZoom(double factor);
  POINT ViewToDocument(POINT viewPoint, int clamp);
  int GetDocumentSize();
  void UpdateScrollBars();
  void AutoScrollAtEdge(POINT viewPoint);
  int IsPointOnScrollBar(POINT viewPoint);
  void BuildSelectionOutline();
  void DrawSelectionAnts();

  // --- tool bar, selection bar and their commands ---
  int BuildToolBars();
  void OnCommand(int32_t id);
  void UpdateSelectionBar();
  void SelectNone();
  void DeleteSelection();
  int SmartErase(ImageMask8* mask);
  int MagnetSelection(ImageMask8* mask);
  void AddImageAsLayer();
  void ShowPhotoInfo();
  void ShowWizard();
  void SaveImage();
  void ShowPrintDialog();
  void ShowZoomMenu();
  void ShowSelectionMenu();
  void DrawHistogram();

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

  // The editor page that owns the view (its parent), or null.
  CSEditPage* Page() const;
  // 1 while Space is held (it makes the left button pan).
  int SpaceHeld() const;
  int AreaWidth() const { return m_area.right - m_area.left; }
  int AreaHeight() const { return m_area.bottom - m_area.top; }
  RECT PictureRect() const;

  // --- fields ---
  CQWDoc* m_document = nullptr;  // the page's
  int32_t m_toolFlag = 0;
  ImageList m_toolBarCells, m_selectionCells;
  int32_t m_panning = 0;
  POINT m_panAnchor{0, 0};
  CSprite* m_optionBar = nullptr;
  ImageMask8 m_outline;  // picture size, 1 on outline pixels; under the lock
  int32_t m_selectionMax = 0;
  int32_t m_docWidth = 0, m_docHeight = 0;
  double m_zoom = 1.0;
  CPanelSprite m_toolBar, m_selectionBar;
  CSMenu m_zoomMenu, m_selectionMenu, m_selectionSubMenu;
  int32_t m_wheelBlock = 0;
  ImageBGRA8 m_picture;  // the composed visible part; under the lock
  CSOverlay m_overlay;
  RECT m_area{0, kEditToolBarHeight, 0, 0};
  RECT m_pictureRect{};  // under the lock
  RECT m_visible{};      // document coordinates, right and bottom exclusive
  int32_t m_stampWidth = 0, m_stampHeight = 0;
  CSScrollBar m_hScroll, m_vScroll;
  CTool* m_tool = nullptr;
  POINT m_previous{0, 0};
  int32_t m_leftHeld = 0;
  std::atomic<uint32_t> m_antsSecond{0};
  ImageBGRA8 m_histogram;  // the picture of tool-bar item 21
  // The fill colour of a delete on the background (the colour picker; tests answer themselves).
  ColorBGRA16 (*m_pickColor)(ColorBGRA16) = &PickColor;
  // Runs of the launchers whose dialogs come later (wizard, photo information, print).
  int32_t m_wizardRuns = 0, m_infoRuns = 0, m_printRuns = 0;
};
