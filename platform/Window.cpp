/*
 * Holds the part of a window that does not depend on the backend: GetEvent merges posted messages,
 * native events and timers into one stream, and RunLoop passes each to the handler. Other threads
 * may call Post, since the post box has its own lock; timers, ready events and filters have none
 * and belong to the thread that runs the loop. PollNative, WaitNative and Wake are left to the
 * backend, which brackets the window's life with MarkCreated and MarkDestroyed. The cursor image
 * builders and the DPI override stand apart from this.
 */
#include "platform/Window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/KeyCodes.h"
#include "platform/Time.h"
#include "platform/WindowHeadless.h"

namespace platform {

Window::~Window() = default;

int DpiOverride(int* dpi) {
  const char* v = std::getenv("QUORVANE_DPI");
  if (!v || !*v) return 0;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  // The whole value must be a decimal number: "96x" stops strtol at the x and is refused. *dpi is
  // left alone on 0.
  if (end == v || *end != '\0' || n < 1 || n > 2000) return 0;
  *dpi = (int)n;
  return 1;
}

std::shared_ptr<const CursorImage> MakeCursorImage(const uint8_t* bgra, int32_t stride, int32_t width,
                                                   int32_t height, int32_t hotX, int32_t hotY) {
  if (!bgra || width < 1 || height < 1 || width > kMaxCursorSide || height > kMaxCursorSide) return nullptr;
  if (stride < width * 4 || hotX < 0 || hotY < 0 || hotX >= width || hotY >= height) return nullptr;
  auto image = std::make_shared<CursorImage>();
  image->width = width;
  image->height = height;
  image->hotX = hotX;
  image->hotY = hotY;
  image->argb.resize((size_t)width * height);
  for (int32_t y = 0; y < height; y++) {
    const uint8_t* p = bgra + (size_t)y * stride;
    // The bytes 10 20 30 FF (hex) make 0xFF302010, whatever the byte order of the machine.
    for (int32_t x = 0; x < width; x++, p += 4)
      image->argb[(size_t)y * width + x] = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                                           (uint32_t)p[3] << 24;
  }
  return image;
}

std::shared_ptr<const CursorImage> MakeCursorFromPlanes(const uint8_t* andPlane, const uint8_t* xorPlane,
                                                        int32_t width, int32_t height, int32_t hotX,
                                                        int32_t hotY) {
  if (!andPlane || !xorPlane || width < 1 || height < 1 || width > kMaxCursorSide || height > kMaxCursorSide)
    return nullptr;
  if (hotX < 0 || hotY < 0 || hotX >= width || hotY >= height) return nullptr;
  auto image = std::make_shared<CursorImage>();
  image->width = width;
  image->height = height;
  image->hotX = hotX;
  image->hotY = hotY;
  image->argb.resize((size_t)width * height);
  // Rows are padded to whole bytes only, so a width of 33 takes 5 bytes.
  const int32_t rowBytes = (width + 7) / 8;
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x++) {
      // The highest bit is the leftmost pixel: x 10 lies in byte 1 under the mask 0x20.
      const size_t byte = (size_t)y * rowBytes + x / 8;
      const uint8_t bit = (uint8_t)(0x80 >> (x % 8));
      const bool through = andPlane[byte] & bit;
      const bool white = xorPlane[byte] & bit;
      uint32_t pixel = 0;
      if (!through) pixel = white ? 0xFFFFFFFFu : 0xFF000000u;
      else if (white) pixel = 0xFF000000u;  // an inverting pixel: no such blend here
      image->argb[(size_t)y * width + x] = pixel;
    }
  }
  return image;
}

void Window::BeginWaitCursor() {
  if (++m_waitCount == 1) ApplyCursor();
}

void Window::EndWaitCursor() {
  // A surplus call is ignored; a count below zero would swallow the next BeginWaitCursor.
  if (m_waitCount <= 0) return;
  if (--m_waitCount == 0) ApplyCursor();
}

int Window::SetTimer(uint32_t id, uint32_t intervalMs) {
  if (!IsCreated()) return 0;
  // An interval of 0 becomes 1 ms. Setting an id that exists restarts that timer instead of adding
  // a second one.
  intervalMs = std::max<uint32_t>(intervalMs, 1);
  const uint64_t due = TickCount64() + intervalMs;
  for (Timer& t : m_timers) {
    if (t.id == id) {
      t.interval = intervalMs;
      t.due = due;
      return 1;
    }
  }
  m_timers.push_back(Timer{id, intervalMs, due});
  return 1;
}

void Window::KillTimer(uint32_t id) {
  m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(),
                                [id](const Timer& t) { return t.id == id; }),
                 m_timers.end());
}

int Window::Post(uint32_t id, uintptr_t wParam, intptr_t lParam) {
  // Woken under the lock: once Destroy has closed the posts, no poster touches the wake
  // mechanism any more, so the backend may release it.
  return m_posts.With([&](PostBox& box) {
    if (!box.open) return 0;
    box.queue.push_back(PostedMessage{id, wParam, lParam});
    Wake();
    return 1;
  });
}

void Window::MarkCreated() {
  m_posts.With([](PostBox& box) { box.open = true; });
  m_created.store(true, std::memory_order_release);
}

void Window::MarkDestroyed() {
  m_posts.With([](PostBox& box) {
    box.open = false;
    box.queue.clear();
  });
  m_created.store(false, std::memory_order_release);
  m_timers.clear();
  m_ready.clear();
  // Lets a GetEvent blocked in WaitNative go round and return -1, so the backend must keep its
  // wake mechanism until this call is over.
  Wake();
}

int Window::TakeDueTimer(WindowEvent& event, uint64_t now) {
  Timer* first = nullptr;
  for (Timer& t : m_timers) {
    if (t.due <= now && (!first || t.due < first->due)) first = &t;
  }
  if (!first) return 0;
  // A late timer fires once, not once per missed interval.
  first->due = std::max(first->due + first->interval, now + 1);
  event = WindowEvent{};
  event.kind = WindowEventKind::Timer;
  event.id = first->id;
  return 1;
}

// Each pass prefers posts, then native events, then timers, and sleeps only when there are none of
// them. A timeout of 0 makes one pass without sleeping.
int Window::GetEvent(WindowEvent& event, uint32_t timeoutMs) {
  const uint64_t start = TickCount64();
  for (;;) {
    if (!IsCreated()) return -1;
    PostedMessage p{};
    const bool posted = m_posts.With([&](PostBox& box) {
      if (box.queue.empty()) return false;
      p = box.queue.front();
      box.queue.pop_front();
      return true;
    });
    if (posted) {
      m_eventKeyState = 0;
      event = WindowEvent{};
      event.kind = WindowEventKind::Posted;
      event.id = p.id;
      event.wParam = p.wParam;
      event.lParam = p.lParam;
      return 1;
    }
    if (m_ready.empty()) {
      // A native event may yield no window event, so polling goes on until something is ready or
      // PollNative returns 0.
      while (PollNative() && m_ready.empty()) {
      }
    }
    // Checked again because handling a native event may have destroyed the window.
    if (!IsCreated()) return -1;
    if (!m_ready.empty()) {
      event = std::move(m_ready.front());
      m_ready.pop_front();
      m_eventKeyState = event.keyState;
      return 1;
    }
    const uint64_t now = TickCount64();
    if (TakeDueTimer(event, now)) {
      m_eventKeyState = 0;
      return 1;
    }

    uint64_t wait = kInfinite;
    if (timeoutMs != kInfinite) {
      const uint64_t elapsed = now - start;
      if (elapsed >= timeoutMs) return 0;
      wait = timeoutMs - elapsed;
    }
    // With 30 ms of the timeout left and a timer due in 10, the wait is 10; waking early only
    // costs another pass.
    for (const Timer& t : m_timers) wait = std::min<uint64_t>(wait, t.due > now ? t.due - now : 0);
    WaitNative((uint32_t)std::min<uint64_t>(wait, kInfinite));
  }
}

int Window::EventModifierDown(uint32_t vk) const {
  // Describes the event GetEvent returned last, not the live keyboard; after a post or a timer the
  // answer is -1.
  if (!(m_eventKeyState & kKeyStateKnown)) return -1;
  if (vk == VK_SHIFT) return (m_eventKeyState & kKeyStateShift) ? 1 : 0;
  if (vk == VK_CONTROL) return (m_eventKeyState & kKeyStateCtrl) ? 1 : 0;
  if (vk == VK_MENU) return (m_eventKeyState & kKeyStateAlt) ? 1 : 0;
  return -1;
}

void Window::DispatchEvent(const WindowEvent& event) {
  if (m_handler) m_handler->OnWindowEvent(event);
}

int Window::RunLoop(const std::function<bool()>& done) {
  WindowEvent event;
  for (;;) {
    // Tested only between events, so code that makes it true from another thread must also Post
    // something to be noticed.
    if (done && done()) return 1;
    int r = GetEvent(event, kInfinite);
    if (r < 0) return -1;
    if (r > 0) DispatchEvent(event);
  }
}

// The list holds plain pointers and owns nothing, so a filter has to be removed before it is
// destroyed.
void Window::AddNativeEventFilter(NativeEventFilter* filter) {
  if (filter && std::find(m_filters.begin(), m_filters.end(), filter) == m_filters.end())
    m_filters.push_back(filter);
}

void Window::RemoveNativeEventFilter(NativeEventFilter* filter) {
  m_filters.erase(std::remove(m_filters.begin(), m_filters.end(), filter), m_filters.end());
}

int Window::FilterNative(const void* native) {
  std::vector<WindowEvent> out;
  int consumed = 0;
  // A filter may remove itself while it runs; walk a copy.
  std::vector<NativeEventFilter*> filters = m_filters;
  for (NativeEventFilter* f : filters) {
    // The first filter to consume the event ends the walk, but events gathered from the earlier
    // ones are still queued below.
    if (f->FilterNativeEvent(native, out)) {
      consumed = 1;
      break;
    }
  }
  for (WindowEvent& e : out) m_ready.push_back(std::move(e));
  return consumed;
}

std::unique_ptr<Window> CreateDefaultWindow() {
  if (auto w = CreateX11Window()) return w;
  return std::make_unique<HeadlessWindow>();
}

}  // namespace platform
