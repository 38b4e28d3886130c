/*
 * Extends the base tab frame with a frame picture, two buttons, and handling of hover, clicks and
 * dropped files. GetTabExtent gives header positions along the unscrolled strip; adding
 * m_stripLeft and subtracting m_targetScroll turns them into frame coordinates. One close button
 * is shared by the tabs: hovering moves it to the hot tab, and a click closes the page at m_hotTab
 * through the owner. m_lock is held where the frame picture is replaced or freed, and
 * m_switchingAllowed, set on selection, decides whether dropped files are taken.
 */
#include "app/MainTabFrame.h"

#include <algorithm>

#include "app/AppResources.h"
#include "app/QuorvaneDlg.h"
#include "core/ImageCodec.h"
#include "platform/Sync.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {

CSEditPage* AsEditPage(CSTabPage* page) {
  return page && (page->m_kind & kPageKindEdit) ? dynamic_cast<CSEditPage*>(page) : nullptr;
}

// Needs all bits of kPageKindAlbum, while the edit test above accepts any shared bit.
bool IsAlbumPage(const CSTabPage* page) { return page && (page->m_kind & kPageKindAlbum) == kPageKindAlbum; }

}  // namespace

CSMainTabFrame::CSMainTabFrame(CQuorvaneDlg* owner) : m_owner(owner) {}

CSMainTabFrame::~CSMainTabFrame() {
  platform::CriticalLock g(m_lock);
  m_framePicture.Free();
}

int CSMainTabFrame::CreateFrame(CSprite* parent, CSpriteHost* renderWindow, int32_t id, const RECT& rect,
                                uint32_t zOrder) {
  if (!CSTabFrame::CreateFrame(parent, renderWindow, id, rect, zOrder)) return 0;
  const std::u16string path = GetSkinRenderer().MakeSkinFilePath(u"maintabframe.png");
  // Loaded into a local first, so the lock is held just for the swap and a failed load leaves the
  // old picture in place.
  ImageBGRA8 picture;
  if (path.empty() || !picture.LoadFile(path.c_str())) return 0;
  platform::CriticalLock g(m_lock);
  m_framePicture.Free();
  m_framePicture = picture;
  m_fullRedraw = 1;
  return 1;
}

int CSMainTabFrame::OnCreate() {
  if (!CSTabFrame::OnCreate()) return 0;
  if (!m_goAlbumButton.Create(this, nullptr, kGoAlbumButtonId, RECT{45, 6, 145, 26}, 1, HasString(u"Go Album") ? LookupString(u"Go Album") : u"Go Album",
                              nullptr, 0))
    return 0;
  AddChild(&m_goAlbumButton);
  if (!m_closeButton.Create(this, nullptr, kTabCloseButtonId, RECT{0, 0, 16, 16}, 1, nullptr, u"close.png", 0))
    return 0;
  m_closeButton.ShowSprite(0);
  m_closeButton.FreeCanvas();
  AddChild(&m_closeButton);
  return 1;
}

void CSMainTabFrame::Destroy(int flag) {
  {
    platform::CriticalLock g(m_lock);
    m_framePicture.Free();
  }
  CSTabFrame::Destroy(flag);
}

void CSMainTabFrame::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  CSTabFrame::SetBounds(x, y, width, height);
  m_stripLeft = kMainStripLeft;
  m_stripRight = width - 50;
  LayoutTabs();
}

// While animating, the whole frame counts as content. Otherwise a rectangle must reach into the
// strip or the border: at width 800, one from 10 to 790 is still inside horizontally.
int CSMainTabFrame::HasContentIn(const RECT& r) {
  if (m_animating.load()) return 1;
  platform::CriticalLock g(m_lock);
  if (m_canvas.IsEmpty()) return 0;
  const int32_t w = Width(), h = Height();
  return r.left < kMainFrameBorder || r.right > w - kMainFrameBorder ||
                 r.top < m_stripBottom.load() + kMainFrameBorder || r.bottom > h - kMainFrameBorder
             ? 1
             : 0;
}

const ImageBGRA8& CSMainTabFrame::GetFrameImage() { return m_framePicture; }

int CSMainTabFrame::SelectPage(CSTabPage* page, int force) {
  if (!CSTabFrame::SelectPage(page, force)) return 0;
  m_fullRedraw = 1;
  CSTabPage* shown = CurrentPage();
  // Taken from the page now current rather than from |page|, so the flag follows what is really
  // shown.
  m_switchingAllowed = shown && (shown->m_kind & kPageKindCutout) ? 0 : 1;
  return 1;
}

// With titles 80 and 60 wide, tab 0 spans 0 to 145 and tab 1 spans 145 to 270. An index past the
// last tab gives an empty header after it, here 270 to 335, and a negative index gives -1 for
// both.
void CSMainTabFrame::GetTabExtent(int index, int32_t* left, int32_t* right) {
  int32_t l = -1, r = -1;
  if (index >= 0) {
    l = 0;
    for (int i = 0; i < index && i < PageCount(); ++i) l += m_pages[(size_t)i]->m_titleImage.width + kMainHeaderPadding;
    r = l + (index < PageCount() ? m_pages[(size_t)index]->m_titleImage.width : 0) + kMainHeaderPadding;
  }
  if (left) *left = l;
  if (right) *right = r;
}

void CSMainTabFrame::LayoutTabs() {
  CSTabFrame::LayoutTabs();
  if (PageCount() < 1 || !m_albumButtonEnabled.load()) return;
  int32_t firstRight;
  GetTabExtent(0, nullptr, &firstRight);
  // The album header must have scrolled out entirely: if it ends at 145, the button shows from
  // scroll 145 on, not at 144.
  const bool show = m_targetScroll.load() >= firstRight;
  if (show != (m_goAlbumButton.m_visible.load() != 0)) m_goAlbumButton.ShowSprite(show ? 1 : 0);
}

void CSMainTabFrame::HideGoAlbum() {
  m_albumButtonEnabled = 0;
  m_goAlbumButton.ShowSprite(0);
}

void CSMainTabFrame::RemovePage(CSTabPage* page) {
  // Set before the base call, because that call takes the page out. A cut-out page leaves
  // m_previous as it was.
  if (PageCount() >= 3 && IsAlbumPage(Page(0)) && page && !(page->m_kind & kPageKindCutout)) m_previous = 0;
  CSTabFrame::RemovePage(page);
}

void CSMainTabFrame::OnMouseMove(POINT pt, uint32_t flags) {
  const int before = m_hotTab.load();
  CSTabFrame::OnMouseMove(pt, flags);
  const int hot = m_hotTab.load();
  if (hot == before) return;
  CWindowHost* window = WindowHostOf(this);
  if (m_closeButton.m_visible.load()) {
    m_closeButton.ShowSprite(0);
    if (window) window->HideTip();
  }
  CSEditPage* page = AsEditPage(Page(hot));
  if (!page) return;
  int32_t left, right;
  GetTabExtent(hot, &left, &right);
  const int32_t offset = m_stripLeft.load() - m_targetScroll.load();
  // For a tab ending at 270 with strip left 150 and scroll 100, the offset is 50 and the button
  // covers 300 to 316, four units short of the tab's right edge at 320.
  m_closeButton.SetBounds(right + offset - 20, 8, 16, 16);
  m_closeButton.ShowSprite(1);
  if (hot == m_current.load() || !window) return;
  // The tip picture is passed by pointer, so the page's lock is held across the call as well as
  // the check.
  platform::CriticalLock g(page->Lock());
  if (page->m_tipPicture.IsEmpty()) return;
  const POINT at = ClientToWindowPoint(POINT{left + offset, 40});
  window->ShowTipWithImage(at.x, at.y, nullptr, &page->m_tipPicture);
}

int CSMainTabFrame::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_BUTTON_CLICKED && msg.wParam == (uint64_t)kGoAlbumButtonId) {
    if (PageCount() >= 1 && m_current.load() != 0) {
      SelectPage(Page(0), 0);
      m_targetScroll = 0;
      RequestStripRedraw();
    }
    return CMessageSprite::OnNotify(msg);
  }
  if (msg.id == SM_BUTTON_CLICKED && msg.wParam == (uint64_t)kTabCloseButtonId) {
    CSTabPage* page = Page(m_hotTab.load());
    if (page && !IsAlbumPage(page) && m_owner) {
      m_owner->ClosePage(page);
      // Written after the close, so the recovery file no longer lists the closed page.
      m_owner->WriteCrashStatus();
    }
    m_closeButton.ShowSprite(0);
    // Closing shifts the tabs and makes the hot index stale. With -1 the next move over a tab
    // counts as a change and can show the button again.
    m_hotTab = -1;
    return CMessageSprite::OnNotify(msg);
  }
  return CSTabFrame::OnNotify(msg);
}

int CSMainTabFrame::CanDropFiles(POINT pt) {
  if (ChildFromPoint(pt)) return CSTabFrame::CanDropFiles(pt);
  return m_switchingAllowed.load() ? 1 : 0;
}

void CSMainTabFrame::OnDropFiles(POINT pt, const std::vector<std::u16string>& files) {
  if (ChildFromPoint(pt)) {
    CSTabFrame::OnDropFiles(pt, files);
    return;
  }
  if (!m_switchingAllowed.load() || !m_owner) return;
  for (const std::u16string& file : files) {
    // Unsuitable files are skipped one by one, so a mixed drop still opens its pictures.
    if (GetImageFileType(file.c_str()) == kImageFileOther) continue;
    m_owner->OpenInEditorPage(file.c_str(), kOpenPhoto, nullptr, kActionUsual);
  }
}
