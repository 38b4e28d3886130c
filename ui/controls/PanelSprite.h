// A strip or grid of image buttons and tiles on a plain ground. Each item lights up toward the
// accent while the pointer rests on it and reports presses, clicks and double clicks to the
// panel's parent (SM_PANEL_ITEM_PRESSED, SM_PANEL_ITEM_CLICKED, SM_PANEL_ITEM_DBLCLK).
//
// Threads: owners add items on the window thread after creating the panel and change them
// later only through the id setters. Draw runs on the render thread under the panel's lock;
// the item list and the item pictures change under the same lock. Hover, press and the
// items' state bytes are atomics that the window thread writes and the render thread reads.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/sprite/MessageSprite.h"

// A plain item: no background of its own, no hand cursor.
constexpr uint8_t kPanelItemPlain = 3;
// The hovered index while the pointer is inside the panel but over no item.
constexpr int32_t kPanelNoItem = 1000;
constexpr int32_t kPanelHoverFull = 128;
constexpr int32_t kPanelCheckedStrength = 192;

struct PanelItem {
  RECT rect{};  // panel coordinates
  uint8_t style = 0;
  char16_t caption[64] = {};
  ImageBGRA8 icon;
  ImageBGRA8 captionImage;  // coverage
  ImageBGRA8 tipPicture;
  char16_t tipText[256] = {};
  int32_t id = 0;
  std::atomic<int32_t> hoverLevel{0};  // 0..128
  std::atomic<int32_t> enabled{1};
  std::atomic<int32_t> checked{0};
  std::atomic<int32_t> visible{1};

  PanelItem() = default;
  PanelItem(const PanelItem&) = delete;
  PanelItem& operator=(const PanelItem&) = delete;
  ~PanelItem() { FreeImages(); }
  void FreeImages() {
    icon.Free();
    captionImage.Free();
    tipPicture.Free();
  }
};

class CPanelSprite : public CMessageSprite {
 public:
  // How icon and caption share an item.
  enum Layout : int32_t { kLayoutAuto = 0, kLayoutSideBySide = 1, kLayoutStacked = 2 };

  CPanelSprite();
  ~CPanelSprite() override;

  // Appends an item. A non-empty caption is rendered at once; a copy of |icon| is kept; a tip
  // picture that does not load leaves the tip without one. 0, keeping nothing, when the
  // caption cannot be rendered or the icon cannot be copied.
  int AddItem(int32_t id, const RECT& rect, uint8_t style, const char16_t* caption, const char16_t* tipText,
              const ImageBGRA8* icon, const char16_t* tipPicturePath);
  // An item showing |picture| centred on a framed plate. 0 when the item or its plate cannot
  // be made (an item already added stays).
  int AddImageButton(int32_t id, const RECT& rect, const ImageBGRA8* picture, const char16_t* tipText);
  // Renders the caption to the item's width less 10; a caption that had to be shortened is
  // wrapped into lines of that width at size 12 instead. 0 when rendering fails.
  int RenderItemCaption(PanelItem* item);
  PanelItem* FindItem(int32_t id);
  // Replaces the caption and its picture; on failure the old ones stay. 0 for an unknown id.
  int SetItemCaption(int32_t id, const char16_t* caption);
  // Null frees the icon.
  void SetItemImage(int32_t id, const ImageBGRA8* picture);
  void SetItemChecked(int32_t id, int checked);
  void EnableItem(int32_t id, int enabled);
  void ShowItem(int32_t id, int visible);
  void ClearChecks();
  size_t ItemCount() const { return m_items.size(); }
  PanelItem* Item(size_t index) { return index < m_items.size() ? m_items[index].get() : nullptr; }

  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnLButtonDblClk(POINT pt, uint32_t flags) override;
  int CanFocus() override { return 0; }
  void OnCaptureLost() override;
  int OnNotify(const SpriteMessage& msg) override;
  // Paints item |index| into the canvas (render thread, under the lock).
  virtual void DrawItem(int index);

  // --- fields ---
  std::vector<std::unique_ptr<PanelItem>> m_items;  // drawing and hit-test order
  std::atomic<int32_t> m_hovered{-1};
  std::atomic<int32_t> m_pressed{-1};
  std::atomic<int32_t> m_lastPressed{-1};
  std::atomic<int32_t> m_fillBackground{1};
  std::atomic<int32_t> m_layout{kLayoutAuto};
  int32_t m_baseGrey = 0;  // grey of theme colour 5, taken at construction

 private:
  bool IsItemIndex(int32_t index) const { return index >= 0 && (size_t)index < m_items.size(); }
  void ShowItemTip(int32_t index);
};

// The tile choices of the wizards and the save panel: a panel under a class of its own.
class CMetroPanel : public CPanelSprite {};
