// The scrolling grid of pictured items (photos and folders of the album, schemes of the
// instant filter). Three view modes lay the items out in cells; items glide to new places
// after a relayout, a hover highlight fades in and out, each cell shows its picture, a caption
// and a mirrored reflection. A multiple selection follows clicks (Shift, Ctrl), a rubber band
// and keys; the content scrolls by dragging, the wheel, keys and an embedded scroll bar.
//
// Posted to the parent (when it is a message sprite), wParam the item index or -1, lParam the
// item or null:
//   SM_ITEM_CLICKED    after a click or a selecting key
//   SM_ITEM_ACTIVATED  on a double click or Enter
// Posted to the list itself: SM_ITEM_HOVER, wParam 1 when an item's highlight became full,
// 0 when it starts to fade, lParam the item.
//
// Threads: the window thread changes the items under the sprite's lock; the render thread
// draws them under the same lock. Item pictures that the thumbnail loaders write are read under
// the loaders' locks; whoever takes several takes the list lock first, then the fast loader's,
// then the full-quality loader's.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/controls/ScrollBar.h"
#include "ui/sprite/MoveOverSprite.h"

// View modes.
constexpr int32_t kListViewDetails = 2;
constexpr int32_t kListViewThumbnails = 3;
constexpr int32_t kListViewBigThumbnails = 4;

// The view mode a stored setting stands for: 2, 3 or 4 as stored, anything else the thumbnails,
// so that a list always has a cell size.
inline int32_t ViewModeFromSetting(int64_t stored) {
  return stored >= kListViewDetails && stored <= kListViewBigThumbnails ? (int32_t)stored : kListViewThumbnails;
}

constexpr int32_t kListScrollBarWidth = 17;
constexpr int32_t kListScrollBarId = 9;
constexpr int32_t kListNotPlaced = -100;
constexpr int32_t kListHoverMax = 220;

// Selection modes of CListSprite::SelectItem.
constexpr int32_t kSelectSingle = 0;
constexpr int32_t kSelectRange = 1;
constexpr int32_t kSelectToggle = 2;

// Press states.
constexpr int32_t kListPressIdle = 0;
constexpr int32_t kListPressHeld = 1;
constexpr int32_t kListPressBand = 2;

class CListItem {
 public:
  static constexpr int kNameUnits = 64;

  CListItem();
  virtual ~CListItem();
  CListItem(const CListItem&) = delete;
  CListItem& operator=(const CListItem&) = delete;

  // Frees the extra pictures and empties their vector.
  virtual void FreeImages();
  // The picture scaled for a cell (cached per size); null when there is no source or |size|
  // is 0. Takes the two loader locks. Render thread.
  virtual const ImageBGRA8* DrawScaled(int32_t size, int crop);
  // Drops the scaled and caption pictures (the cell left the visible area, or the size changed).
  void FreeCachedPictures();
  // The picture was replaced (a loader's new pass): the next draw clears the cell first, so
  // nothing of a picture of another shape shows around the new one. List lock held.
  void PictureReplaced();
  // The own picture, else the fallback; null when neither has pixels. Loader locks held.
  const ImageBGRA8* SourcePicture() const;

  char16_t m_name[kNameUnits] = {};
  ImageBGRA8 m_picture;                       // own (thumbnail), written by the loaders
  const ImageBGRA8* m_fallback = nullptr;     // owned elsewhere
  ImageBGRA8 m_scaled;                        // the picture at the cell's picture size
  ImageBGRA8 m_caption;                       // the rendered name (coverage)
  std::vector<ImageBGRA8*> m_extraPictures;   // owned
  int32_t m_selected = 0;
  int32_t m_captionCut = 0;
  int32_t m_needsRedraw = 1;
  int32_t m_clearCell = 0;                    // the next draw starts from the background
  int32_t m_targetX = kListNotPlaced, m_targetY = kListNotPlaced;
  int32_t m_x = kListNotPlaced, m_y = kListNotPlaced;
  int32_t m_cellWidth = 100, m_cellHeight = 100;
  uint8_t m_hoverAlpha = 0;
  std::atomic<int32_t> m_visible{0};          // the last draw found the cell inside the canvas
  int32_t m_data = 0;
};

class CListSprite : public CMoveOverSprite {
 public:
  CListSprite();
  ~CListSprite() override;

  // --- sprite operations ---
  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int OnCreate() override;
  int Draw(uint32_t tick) override;
  // Deletes every item; with |flag| also the canvas and the children, as CSprite::Destroy.
  void Destroy(int flag) override;
  void OnMouseWheel(POINT pt, int16_t delta) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnLButtonDblClk(POINT pt, uint32_t flags) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  void OnCaptureLost() override;
  int OnNotify(const SpriteMessage& msg) override;
  int CanFocus() override { return 1; }

  // --- the list's own overridable operations ---
  // Appends an item (a copy of |picture| when given). Its index, or -1 when it cannot be made.
  virtual int32_t AddItem(const char16_t* name, const ImageBGRA8* picture, int32_t data);
  // By name, case-insensitively; then a snapped relayout and a full redraw.
  virtual void SortItems();
  // One frame of the hover fade for every item, drawing those marked for redraw. The result of
  // the last item drawn.
  virtual int AnimateHover();
  // Draws one item into the canvas (render thread). 1 drawn, 0 not.
  virtual int PrepareItem(int32_t index);
  virtual CListItem* CreateItem();
  // One frame of the layout animation. The number of items that moved.
  virtual int AnimateLayout();
  // The caption under (or beside) the picture.
  virtual void DrawItemInfo(int32_t index, const RECT& cell, const RECT& picture);
  // Every canvas pixel to the theme background.
  virtual void ClearBackground();

  // --- other operations (window thread unless said) ---
  // Deletes every item under the list lock and both loader locks.
  void RemoveAllItems();
  void SetViewMode(int32_t mode);
  int32_t ViewMode() const { return m_viewMode.load(); }
  // Cell size, columns and content height from the width and mode; targets for every item.
  void Relayout(int snap);
  void UpdateScrollBar();
  void EnsureVisible(int32_t index);
  // Index of the item under |pt| (list coordinates), -1 for none.
  int32_t HitTest(POINT pt);
  void SelectItem(int32_t index, int32_t mode);
  // Exactly the items whose cell centre lies in the rubber band.
  void SelectInBand();
  int32_t GetFirstSelected();
  // The next selected item after |item| (from the start when null or not found), or null.
  CListItem* GetNextSelected(CListItem* item);
  // One hover step of item |index| (the per-item part of AnimateHover). Render thread.
  int StepHover(int32_t index);

  int32_t ItemCount();
  // The item at |index| or null. The pointer stays valid until the items change.
  CListItem* Item(int32_t index);
  // Index of |item|, -1 when it is not in the list.
  int32_t IndexOf(const CListItem* item);
  // The picture side of the current mode (50, 100 or 200).
  int32_t PictureSize() const;
  int32_t ViewHeight() const { return Height(); }
  int32_t MaxScroll() const;

  // --- fields ---
  std::vector<CListItem*> m_items;  // owned, under the lock
  std::atomic<int32_t> m_viewMode{kListViewThumbnails};
  int32_t m_contentHeight = 0;
  int32_t m_columns = 1;
  int32_t m_cellWidth = 0, m_cellHeight = 0;
  ImageBGRA8 m_selectionFrame;
  ImageBGRA8 m_hoverFrame;
  std::atomic<int32_t> m_scrollX{0};
  std::atomic<int32_t> m_scrollY{0};
  CSScrollBar m_scrollBar;
  int32_t m_captionMargin = 0;
  std::atomic<int32_t> m_animateLayout{1};
  std::atomic<int32_t> m_multipleSelection{1};
  std::atomic<int32_t> m_hotItem{-1};
  std::atomic<int32_t> m_pressState{kListPressIdle};
  POINT m_pressPoint{0, 0};
  RECT m_band{0, 0, 0, 0};
  int32_t m_pressScrollY = 0;

 protected:
  // Posts to the parent when it is a message sprite.
  void NotifyParent(int32_t id, int32_t index, CListItem* item);
  // Builds the hover and selection frames at the cell size when missing or stale. 1 or 0.
  int EnsureFramePictures();
  bool OverScrollBar(POINT pt);
  // The caption grey L of an item's cell (render thread).
  int CaptionGrey(const CListItem& item, const RECT& cell);
  // Draws a caption at (x, y) in grey; one that does not fit is cut before the cell's right
  // end (|cellRight|) and followed by two dots.
  void DrawCaption(const ImageBGRA8& caption, int32_t x, int32_t y, int32_t cellRight, int fits, int grey);
  // Deletes the items (window thread, caller holds the list and both loader locks).
  virtual void DeleteItems();
  // Leaves the parent's child list: the first step of every list's destructor, so the render
  // thread never reaches a list whose derived part is already gone.
  void DetachFromParentNow();
  // The modifier keys held now (window keys; none without a window).
  int KeyHeld(uint32_t vk);

 private:
  uint32_t m_randomState = 0x9E3779B9u;
  int32_t NextRandom();
};
