// Tab pages and the frames that hold them: a strip of headers with a gliding highlight under
// the current one, scroll arrows when the headers overflow, and one visible page. With
// animations on (g_animationsOn) a switch cross-fades a picture of the old page into one of
// the new page, drawn by the render thread over four frames.
//
// Threads: pages are added, selected and removed, and input arrives, on the window thread;
// Draw runs on the render thread under the frame's lock. The two snapshots and the page list
// change under the frame's lock; indexes, scroll values and flags are atomics.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/controls/Button.h"
#include "ui/sprite/MessageSprite.h"

// A title may start with this prefix, an icon file name and "]"; the text follows.
inline constexpr char16_t kTabIconPrefix[] = u"icon:[";
constexpr int32_t kTabTitleTextSize = 14;
constexpr int32_t kTabTitleMaxWidth = 168;
// Ids of the scroll arrows and of the first page.
constexpr int32_t kTabLeftArrowId = 2;
constexpr int32_t kTabRightArrowId = 3;
constexpr int32_t kTabFirstPageId = 1000;
// How long the strip glides after a switch, and the waiting step of a switch's slide.
constexpr uint32_t kTabSwitchWindowMs = 2500;
constexpr uint32_t kTabSlideWaitStepMs = 50;
// Animation state bits: the strip glides; the pages slide.
constexpr int32_t kTabAnimStrip = 1;
constexpr int32_t kTabAnimSlide = 2;

class CSTabPage : public CMessageSprite {
 public:
  // |title| is plain text or "icon:[file]text", kept to 31 units (longer ones end in "..").
  explicit CSTabPage(const char16_t* title);
  ~CSTabPage() override;

  // Creates the page like any sprite, then its title picture. 0 when either fails.
  virtual int CreateTabPage(CSprite* parent, CSpriteHost* renderWindow, int32_t id, const RECT& rect,
                            uint32_t zOrder);
  // The page is being left.
  virtual void OnDeactivate() {}
  // The page is about to be shown; 0 refuses the switch.
  virtual int OnActivate() { return 1; }
  // Builds the title picture from the title markup. 0 when the markup has no "]" after the
  // prefix, the icon loads from neither folder, the text cannot be rendered, or both are empty.
  int ParseTitle();

  void Destroy(int flag) override;
  int CanFocus() override { return 0; }
  int ShowsFocusFrame() override { return 0; }
  // A page takes no focus, yet its key bindings work while it is on screen.
  int TakesAccelerators() override { return 1; }

  const char16_t* Title() const { return m_title; }
  const ImageBGRA8& TitleImage() const { return m_titleImage; }

  ImageBGRA8 m_titleImage;  // under the lock
  char16_t m_title[32];
};

class CSTabFrame : public CMessageSprite {
 public:
  CSTabFrame();
  ~CSTabFrame() override;

  // Creates the frame and its arrows. 0 on failure.
  virtual int CreateFrame(CSprite* parent, CSpriteHost* renderWindow, int32_t id, const RECT& rect,
                          uint32_t zOrder);
  // The page's index (also when it was there already), or -1 when it cannot be created. The
  // first page is shown at once, later ones hidden.
  int AddPage(CSTabPage* page);
  // 1 when |page| is shown (also when it already was); 0 when it is not in the frame, the
  // switch is not allowed and not forced, the page refused, or its snapshot failed.
  virtual int SelectPage(CSTabPage* page, int force);
  // Takes |page| out of the frame (the caller deletes it); a current page hands over to the
  // page shown before it, else to its left neighbour.
  void RemovePage(CSTabPage* page);
  // A header's extent in header coordinates; -1, -1 for a negative index.
  virtual void GetTabExtent(int index, int32_t* left, int32_t* right);
  // Shows or hides the arrows.
  virtual void LayoutTabs();
  void ScrollTabs(int toTheLeft);
  // The header under |pt| (frame coordinates), -1 when none or switching is not allowed.
  int TabFromPoint(POINT pt);
  // The picture the frame's background is cut from.
  virtual const ImageBGRA8& GetFrameImage();
  // One cross-fade step of |oldPage| into |newPage| over |rect| of the canvas at slide alpha.
  virtual void DrawTransition(const ImageBGRA8& oldPage, const ImageBGRA8& newPage, const RECT& rect);

  int PageCount() const { return (int)m_pages.size(); }
  CSTabPage* Page(int index) const {
    return index >= 0 && index < (int)m_pages.size() ? m_pages[(size_t)index] : nullptr;
  }
  int IndexOf(const CSprite* page) const;
  CSTabPage* CurrentPage() const { return Page(m_current.load()); }
  RECT PageRect() const { return m_pageRect.Load(); }

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  RECT GetFocusRect() override;
  int OnCreate() override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  int CanFocus() override { return 1; }
  int ShowsFocusFrame() override { return 1; }
  int OnSetCursor(POINT pt) override;
  int OnNotify(const SpriteMessage& msg) override;

  // --- fields ---
  std::atomic<int32_t> m_nextPageId{kTabFirstPageId};
  std::atomic<int32_t> m_switchingAllowed{1};
  std::atomic<int32_t> m_current{-1};
  std::atomic<int32_t> m_previous{-1};
  std::atomic<int32_t> m_stripLeft{8};
  std::atomic<int32_t> m_stripRight{0};
  std::atomic<int32_t> m_scroll{0};        // as drawn
  std::atomic<int32_t> m_targetScroll{0};  // headers scrolled left by this many pixels
  std::atomic<int32_t> m_highlightLeft{-1}, m_highlightRight{-1};
  std::atomic<int32_t> m_stripPending{0};
  std::atomic<int32_t> m_pageAreaPending{0};
  CSButton m_leftArrow, m_rightArrow;
  std::atomic<int32_t> m_animating{0};
  std::atomic<int32_t> m_stripTop{0}, m_stripBottom{32};
  std::atomic<int32_t> m_hotTab{-1};
  std::atomic<int32_t> m_pressedTab{-1};
  ImageBGRA8 m_oldPicture, m_newPicture;  // under the lock
  std::atomic<int32_t> m_slideAlpha{0};
  AtomicRect m_pageRect;
  std::vector<CSTabPage*> m_pages;  // header order; changed under the lock

 protected:
  // progress 0..256 through the switch window; from 255 on the strip takes its targets.
  void DrawStrip(int32_t progress);
  void DrawPageArea();
  // Pictures |page| as it looks in the page rectangle. 0 on failure.
  int SnapshotPage(ImageBGRA8* picture, CSTabPage* page);
  void UpdatePageRect();
  // Right end of the last header with three pages or more, else 0.
  int32_t HeadersTotal();
  void RequestStripRedraw();
  // Ends a slide the render thread cannot finish.
  void EndSlide();
};

// A frame whose strip lies along the bottom, its pages above it.
class CSVerticalTabFrame : public CSTabFrame {};

class CTabFolderFrame : public CSVerticalTabFrame {
 public:
  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
};
