/*
 * Shows a picture with a version line as a modal popup. OnCreate prepares both images and the
 * position, and Draw blends them onto the canvas. ShowModal runs its own event loop; the input
 * handlers it dispatches to lead to OnInputClose, which sets m_close and so ends the loop. The
 * same function then fades, hides and destroys the sprite. The two images are shared under m_lock,
 * while the close flag and start time are atomics.
 */
#include "app/AboutSprite.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/AppData.h"
#include "app/QuorvaneDlg.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"
#include "ui/sprite/LiveObjectRegistry.h"

std::u16string AboutVersionText(double versionOffset) {
  char text[64];
  // An offset of 0.5 gives "version 10.5." and an offset of 0 gives "version 11.".
  std::snprintf(text, sizeof text, "version %g.", kProgramVersionBase - versionOffset);
  return platform::FromUtf8(text);
}

CAboutSprite::CAboutSprite() { m_kind |= SPRITE_KIND_ABOUT | SPRITE_KIND_MESSAGE | SPRITE_KIND_ANIMATION; }

CAboutSprite::~CAboutSprite() {
  if (m_renderWindow) m_renderWindow->ForgetSprite(this);
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_picture.Free();
  m_versionImage.Free();
}

int CAboutSprite::OnCreate() {
  SkinRenderer& skin = GetSkinRenderer();
  ImageBGRA8 picture, version;
  const char16_t* path = skin.MakeSkinFilePath(u"about.png");
  if (!path[0] || !picture.LoadFile(path)) return 0;
  const std::u16string line = AboutVersionText(AppData.versionOffset);
  if (!skin.RenderTextLocked(line.c_str(), &version, kDefaultTextFace, kAboutVersionSize, 0)) {
    picture.Free();
    return 0;
  }
  const int32_t pw = picture.width, ph = picture.height;
  {
    // Both images are complete before the old ones are freed, so a failed load leaves the members
    // as they were.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_picture.Free();
    m_versionImage.Free();
    m_picture = picture;
    m_versionImage = version;
  }
  // Centred over the main tab frame, or over the window when there is none.
  RECT area{0, 0, 0, 0};
  CWindowHost* host = WindowHostOf(this);
  if (auto* main = dynamic_cast<CQuorvaneDlg*>(host); main && main->m_tabFrame.IsAlive()) {
    const CSprite& f = main->m_tabFrame;
    area = f.ClientToWindowRect(RECT{0, 0, f.Width(), f.Height()});
  } else if (host) {
    area = RECT{0, 0, host->BackBufferWidth(), host->BackBufferHeight()};
  }
  const int32_t w = area.right - area.left, h = area.bottom - area.top;
  SetBounds(area.left + (w - pw) / 2, area.top + (h - ph) / 2, pw, ph);
  return 1;
}

int CAboutSprite::Draw(uint32_t) {
  // The canvas is cleared and drawn as a whole, so there is nothing to do without a full redraw.
  if (!m_fullRedraw.load() || m_canvas.IsEmpty()) return 0;
  std::memset(m_canvas.data, 0, m_canvas.byteSize);
  if (!m_picture.IsEmpty()) BlendImage(m_canvas, m_picture, 0, 0, 1, nullptr, 256);
  if (!m_versionImage.IsEmpty())
    BlendImageColored(m_canvas, m_versionImage, kAboutVersionRight - m_versionImage.width, kAboutVersionTop,
                      kAboutVersionColor, nullptr);
  return 1;
}

void CAboutSprite::OnInputClose() {
  const uint32_t now = m_clock ? m_clock() : platform::TickCount();
  // The unsigned difference survives a wrap of the tick counter: shown at 0xFFFFFFF0 and pressed
  // at 0x100 counts as 272 ms.
  if (now - m_shownAt.load() > kAboutGuardMs) m_close = 1;
}

void CAboutSprite::OnLButtonDown(POINT, uint32_t) { OnInputClose(); }
void CAboutSprite::OnRButtonDown(POINT, uint32_t) { OnInputClose(); }
void CAboutSprite::OnChar(char16_t, int32_t, uint32_t) { OnInputClose(); }
void CAboutSprite::OnKeyDown(uint32_t, int32_t, uint32_t) { OnInputClose(); }

void CAboutSprite::OnShowModal() {
  if (CWindowHost* host = WindowHostOf(this)) host->HideTip();
  CPopupSprite::OnShowModal();
}

void CAboutSprite::ShowModal() {
  CWindowHost* host = WindowHostOf(this);
  if (!host || !IsAlive()) return;
  host->PushPopup(this);
  m_shownAt = m_clock ? m_clock() : platform::TickCount();
  platform::Window* pw = host->PlatformWindow();
  while (!m_close.load()) {
    platform::WindowEvent e;
    // Without a platform window the result is -1, which ends the loop instead of spinning.
    const int got = pw ? pw->GetEvent(e) : -1;
    if (got < 0) break;  // the window is gone
    // The flag may have been set while GetEvent waited; that event is then dropped.
    if (got > 0 && !m_close.load()) pw->DispatchEvent(e);
  }
  RECT r = ClientToWindowRect(RECT{0, 0, Width(), Height()});
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The fade reads m_picture, hence the lock, which is released again before the pause.
    host->FadeOutRect(&r, &m_picture);
  }
  platform::SleepMs(m_closePauseMs);
  InvalidateRect(RECT{}, 1);
  ShowSprite(0);
  FreeCanvas();
  std::lock_guard<std::recursive_mutex> g(m_lock);
  host->PopPopup(this);
  // The exchange takes the key out in one step, so it is not unregistered twice.
  if (int32_t key = m_liveKey.exchange(0)) UnregisterLiveObject(key);
  // The guard unlocks m_lock after this call, so the object has to outlive Destroy.
  Destroy(0);
}
