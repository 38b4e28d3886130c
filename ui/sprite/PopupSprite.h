// Popups: the sprites the render window keeps on its popup stack (dialogs, menus, the about
// box). While one is the top popup and takes input, every click goes to it and keys reach only
// it and its descendants.
#pragma once
#include <atomic>
#include <cstdint>

#include "ui/sprite/MessageSprite.h"

class CPopupSprite : public CMessageSprite {
 public:
  CPopupSprite() { m_kind |= SPRITE_KIND_POPUP; }

  // Called by CRenderWindow::PushPopup once the popup is a root and on the stack, before it
  // takes the focus. The base makes it visible with a full redraw.
  virtual void OnShowModal();
  // 1 when the window behind is dimmed while this popup is open (dialogs that ask for it;
  // only sprites with the dialog kind bit are asked).
  virtual int DimsBackground() { return 0; }
};

// What CRenderWindow::TrackPopupMenu needs of a menu: its measured size, then where and which
// way it opens. The menu control derives from it.
class CPopupMenuBase : public CPopupSprite {
 public:
  CPopupMenuBase() { m_kind |= SPRITE_KIND_MENU; }

  // Prepares the rows and sets m_contentWidth and m_contentHeight. 0: the menu does not open.
  virtual int Measure() = 0;

  std::atomic<int32_t> m_contentWidth{0};
  std::atomic<int32_t> m_contentHeight{0};
  // Set by TrackPopupMenu: the y of the point it opens at (window coordinates) and the sides
  // finally chosen.
  std::atomic<int32_t> m_anchorY{0};
  std::atomic<int32_t> m_opensUpward{0};
  std::atomic<int32_t> m_opensLeftward{0};
  // Receives the chosen command; set by TrackPopupMenu.
  std::atomic<CMessageSprite*> m_owner{nullptr};
};
