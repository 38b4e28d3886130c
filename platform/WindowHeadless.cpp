/*
 * Keeps a complete window in memory so that the event loop can run without a display. Show and
 * MoveResize queue the events a desktop would send, while Inject puts outside events in
 * m_injected, from which PollNative takes one at a time, applies its effect on the window and
 * hands it to the ready list. Presenters copy into m_pixels, which the reading methods return.
 * m_lock guards the injected queue, key states and wake flag, m_pixelLock the pixels and present
 * records; the two are never held together here. State, focus and cursor have no lock and belong
 * to the window thread.
 */
#include "platform/WindowHeadless.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/Present.h"

namespace platform {

namespace {

// Holds a plain pointer to the window, so a presenter must not be used after its window is gone.
class HeadlessPresenter : public Presenter {
 public:
  explicit HeadlessPresenter(HeadlessWindow* window) : m_window(window) {}
  int PutPixels(const uint8_t* pixels, int32_t stride, int32_t x, int32_t y, int32_t width,
                int32_t height) override {
    // An empty block fails here and is not recorded; one that lies wholly outside the client area
    // is recorded and still returns 1.
    if (!pixels || width <= 0 || height <= 0) return 0;
    m_window->PutPixels(pixels, stride, x, y, width, height);
    return 1;
  }
  void Flush() override { m_window->CountFlush(); }

 private:
  HeadlessWindow* m_window;
};

}  // namespace

HeadlessWindow::HeadlessWindow(const HeadlessOptions& options) : m_options(options) {
  // A work area of at least 1 by 1 keeps the maximised pixel buffer from being empty.
  m_options.workWidth = std::max(m_options.workWidth, 1);
  m_options.workHeight = std::max(m_options.workHeight, 1);
}

// Destroy runs here because the overrides it may lead to, such as Wake, no longer exist once the
// base destructor starts.
HeadlessWindow::~HeadlessWindow() { Destroy(); }

int HeadlessWindow::Create(const WindowOptions& options, WindowHandler* handler) {
  if (IsCreated()) return 0;
  m_windowOptions = options;
  m_handler = handler;
  m_title = options.title;
  const int32_t w = std::max(options.width, options.minWidth);
  const int32_t h = std::max(options.height, options.minHeight);
  // With a 1920x1080 work area and a 1280x800 window this gives x = 320 and y = 140. A window
  // larger than the work area starts at 0 and runs over the right or bottom edge.
  const int32_t x = std::max(0, (m_options.workWidth - w) / 2);
  const int32_t y = std::max(0, (m_options.workHeight - h) / 2);
  m_restored = WindowRect{x, y, x + w, y + h};
  m_state = WindowShowState::Hidden;
  // The size and the pixel buffer are set up before MarkCreated opens the window to other threads.
  SetClientSize(w, h);
  MarkCreated();
  return 1;
}

void HeadlessWindow::Destroy() {
  if (!IsCreated()) return;
  // Closing comes before clearing: Inject tests IsCreated under m_lock, so an event either gets in
  // early and is cleared below, or is refused.
  MarkDestroyed();
  std::lock_guard<std::mutex> g(m_lock);
  m_injected.clear();
}

void HeadlessWindow::SetClientSize(int32_t width, int32_t height) {
  SetClientSizeValue(width, height);
  std::lock_guard<std::mutex> g(m_pixelLock);
  // An unchanged size keeps the picture; any real change resets every pixel to 0. A presenter may
  // see the new client size before the buffer follows, which is why PutPixels clips to the
  // buffer's own size.
  if (width == m_pixelWidth && height == m_pixelHeight) return;
  m_pixelWidth = std::max(width, 0);
  m_pixelHeight = std::max(height, 0);
  m_pixels.assign((size_t)m_pixelWidth * m_pixelHeight, 0);
}

// Reports m_state and the client size as they are now, so callers update both first. It goes
// straight to the ready list, because PollNative would apply an injected Resize to the window
// again.
void HeadlessWindow::QueueResize() {
  WindowEvent e;
  e.kind = WindowEventKind::Resize;
  GetClientSize(&e.width, &e.height);
  e.state = m_state;
  PushReady(e);
}

// Asking for the current state queues nothing. Otherwise the handler sees Resize first, then Paint
// when the window is on screen, then Activate if the focus changed.
void HeadlessWindow::Show(WindowShowState state) {
  if (!IsCreated() || state == m_state) return;
  const WindowShowState old = m_state;
  const bool wasOnScreen = old == WindowShowState::Normal || old == WindowShowState::Maximized;
  m_state = state;
  switch (state) {
    case WindowShowState::Hidden:
    case WindowShowState::Minimized:
      // Both keep the client size; a window that leaves the screen stops being active.
      QueueResize();
      if (wasOnScreen && m_focus) {
        m_focus = 0;
        WindowEvent e;
        e.kind = WindowEventKind::Activate;
        e.active = 0;
        PushReady(e);
      }
      return;
    case WindowShowState::Normal:
      // Maximising leaves m_restored alone, so the normal size comes back from it here.
      SetClientSize(m_restored.Width(), m_restored.Height());
      break;
    case WindowShowState::Maximized:
      SetClientSize(m_options.workWidth, m_options.workHeight);
      break;
  }
  QueueResize();
  WindowEvent expose;
  expose.kind = WindowEventKind::Paint;
  // left and top stay 0 and the far edges are exclusive, so the rectangle covers the whole client
  // area.
  GetClientSize(&expose.rect.right, &expose.rect.bottom);
  PushReady(expose);
  // Going between Normal and Maximized leaves the focus as it was; only coming from Hidden or
  // Minimized activates.
  if (!wasOnScreen) {
    // Showing a window activates it, as a desktop does.
    m_focus = 1;
    WindowEvent e;
    e.kind = WindowEventKind::Activate;
    e.active = 1;
    PushReady(e);
  }
}

WindowShowState HeadlessWindow::ShowState() const { return m_state; }

WindowRect HeadlessWindow::GetWindowRect() const {
  if (m_state == WindowShowState::Maximized)
    return WindowRect{0, 0, m_options.workWidth, m_options.workHeight};
  return m_restored;
}

WindowRect HeadlessWindow::GetRestoredRect() const { return m_restored; }

void HeadlessWindow::MoveResize(const WindowRect& rect) {
  if (!IsCreated()) return;
  WindowRect r = rect;
  // The top left corner stays put and the far edges move: with a minimum of 980x610, a rectangle
  // from (100, 100) to (500, 300) ends at (1080, 710).
  r.right = r.left + std::max(r.Width(), m_windowOptions.minWidth);
  r.bottom = r.top + std::max(r.Height(), m_windowOptions.minHeight);
  m_restored = r;
  if (m_state == WindowShowState::Maximized || m_state == WindowShowState::Minimized)
    m_state = WindowShowState::Normal;
  SetClientSize(r.Width(), r.Height());
  // A hidden window changes size silently; the Show that reveals it queues the Resize.
  if (m_state != WindowShowState::Hidden) QueueResize();
}

WindowRect HeadlessWindow::GetWorkArea() const {
  return WindowRect{0, 0, m_options.workWidth, m_options.workHeight};
}

void HeadlessWindow::SetTitle(std::u16string_view title) { m_title = std::u16string(title); }

int HeadlessWindow::GetScreenDpi() const {
  int dpi = 0;
  if (DpiOverride(&dpi)) return dpi;
  return m_options.dpi;
}

void HeadlessWindow::TakeFocus() { m_focus = 1; }

int HeadlessWindow::GetCursorPos(int32_t* x, int32_t* y) const {
  *x = m_cursorX;
  *y = m_cursorY;
  return 1;
}

void HeadlessWindow::SetCursorPosValue(int32_t x, int32_t y) {
  m_cursorX = x;
  m_cursorY = y;
}

int HeadlessWindow::GetScreenCursorPos(int32_t* x, int32_t* y) const {
  // The client area starts at the window's own corner, with no frame between: a window at (320,
  // 140) and a cursor at (10, 20) give (330, 160).
  const WindowRect r = GetWindowRect();
  *x = r.left + m_cursorX;
  *y = r.top + m_cursorY;
  return 1;
}

int HeadlessWindow::IsKeyDown(uint32_t vk) const {
  std::lock_guard<std::mutex> g(m_lock);
  // The range test must come first, since bitset::test throws for a code of 256 or more. Such
  // codes read as not held.
  return vk < m_keys.size() && m_keys.test(vk) ? 1 : 0;
}

void HeadlessWindow::SetKeyDown(uint32_t vk, int down) {
  std::lock_guard<std::mutex> g(m_lock);
  if (vk < m_keys.size()) m_keys.set(vk, down != 0);
}

void HeadlessWindow::SetImeSpot(int32_t x, int32_t y) {
  m_imeX = x;
  m_imeY = y;
}

int HeadlessWindow::DragOver(int32_t x, int32_t y) {
  if (!IsCreated() || !m_handler) return 0;
  return m_handler->OnDragOver(x, y);
}

void HeadlessWindow::SetCursor(StandardCursor cursor) {
  m_cursor = cursor;
  // The picture would otherwise stay in front of the standard cursor. SetCursorImage leaves
  // m_cursor alone, so a null image falls back to it.
  m_cursorImage.reset();
}

void HeadlessWindow::SetCursorImage(std::shared_ptr<const CursorImage> image) {
  m_cursorImage = std::move(image);
}

StandardCursor HeadlessWindow::ShownCursor() const {
  return m_waitCount > 0 ? StandardCursor::Wait : m_cursor;
}

void HeadlessWindow::SetMouseCapture() { m_capture = 1; }
void HeadlessWindow::ReleaseMouseCapture() { m_capture = 0; }

std::unique_ptr<Presenter> HeadlessWindow::CreatePresenter() {
  return std::make_unique<HeadlessPresenter>(this);
}

void HeadlessWindow::Inject(const WindowEvent& event) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Tested under the lock so that nothing can enter the queue after Destroy has cleared it.
    if (!IsCreated()) return;
    m_injected.push_back(event);
  }
  // Called after the lock is released: Wake takes m_lock itself, and a std::mutex cannot be locked
  // twice by one thread.
  Wake();
}

int HeadlessWindow::PollNative() {
  WindowEvent e;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_injected.empty()) return 0;
    e = std::move(m_injected.front());
    m_injected.erase(m_injected.begin());
    // Key state follows the queue: a key counts as held once its KeyDown is taken, not when it is
    // injected.
    if ((e.kind == WindowEventKind::KeyDown || e.kind == WindowEventKind::KeyUp) && e.key < m_keys.size())
      m_keys.set(e.key, e.kind == WindowEventKind::KeyDown);
  }
  if (e.kind == WindowEventKind::Resize) {
    // An injected resize is what the desktop did to the window.
    m_state = e.state;
    // A minimised or empty resize changes the state but keeps the last client size and its pixels.
    if (e.state != WindowShowState::Minimized && e.width > 0 && e.height > 0)
      SetClientSize(e.width, e.height);
  } else if (e.kind == WindowEventKind::Activate) {
    m_focus = e.active ? 1 : 0;
  }
  PushReady(std::move(e));
  return 1;
}

void HeadlessWindow::WaitNative(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lk(m_lock);
  // m_woken remembers a Wake that came before the wait began, and the test also filters out
  // spurious wakeups.
  auto ready = [&] { return m_woken || !m_injected.empty(); };
  // kInfinite needs its own branch, as it would otherwise count as a timeout of about 49 days.
  if (timeoutMs == kInfinite) m_wakeCv.wait(lk, ready);
  else m_wakeCv.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready);
  // Uses up the wake; several Wake calls before this point count as one.
  m_woken = false;
}

void HeadlessWindow::Wake() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Setting the flag under the lock keeps it from falling between the waiter's test and its
    // sleep, where the notification would be lost.
    m_woken = true;
  }
  m_wakeCv.notify_all();
}

void HeadlessWindow::PutPixels(const uint8_t* pixels, int32_t stride, int32_t x, int32_t y,
                               int32_t w, int32_t h) {
  std::lock_guard<std::mutex> g(m_pixelLock);
  // Recorded before clipping, so the list shows the block as the presenter asked for it.
  if (m_record) m_presents.push_back(PresentedBlock{x, y, w, h});
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int32_t x1 = std::min(x + w, m_pixelWidth), y1 = std::min(y + h, m_pixelHeight);
  if (x0 >= x1 || y0 >= y1) return;
  for (int32_t row = y0; row < y1; row++) {
    // stride is in bytes and a pixel takes 4. For x = -2 and w = 5, x0 is 0 and x1 is 3, so each
    // row skips 8 source bytes and copies 12.
    const uint8_t* src = pixels + (size_t)(row - y) * stride + (size_t)(x0 - x) * 4;
    std::memcpy(&m_pixels[(size_t)row * m_pixelWidth + x0], src, (size_t)(x1 - x0) * 4);
  }
}

void HeadlessWindow::CountFlush() {
  std::lock_guard<std::mutex> g(m_pixelLock);
  m_flushes++;
}

// The size and the copy are taken under one lock, so they match even while a presenter is drawing.
std::vector<uint32_t> HeadlessWindow::Pixels(int32_t* width, int32_t* height) const {
  std::lock_guard<std::mutex> g(m_pixelLock);
  *width = m_pixelWidth;
  *height = m_pixelHeight;
  return m_pixels;
}

uint32_t HeadlessWindow::PixelAt(int32_t x, int32_t y) const {
  std::lock_guard<std::mutex> g(m_pixelLock);
  // A point outside reads as 0, the same as a pixel that was never drawn.
  if (x < 0 || y < 0 || x >= m_pixelWidth || y >= m_pixelHeight) return 0;
  return m_pixels[(size_t)y * m_pixelWidth + x];
}

void HeadlessWindow::RecordPresents(bool on) {
  std::lock_guard<std::mutex> g(m_pixelLock);
  m_record = on;
  if (!on) m_presents.clear();
}

std::vector<PresentedBlock> HeadlessWindow::TakePresents() {
  std::lock_guard<std::mutex> g(m_pixelLock);
  std::vector<PresentedBlock> out;
  // Hands over the list and leaves an empty one; recording goes on if it was on.
  out.swap(m_presents);
  return out;
}

int HeadlessWindow::PresentFlushes() const {
  std::lock_guard<std::mutex> g(m_pixelLock);
  return m_flushes;
}

}  // namespace platform
