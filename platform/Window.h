// The program's one top-level window and its event loop, behind one interface with two
// backends: X11 (Xlib) and a headless one that keeps its pixels in memory and takes injected
// events (tests, and runs without a display).
//
// Threads: the window is created, driven and destroyed on one thread (the window thread).
// Post, GetClientSize and the presenters may be used from any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sync.h"

namespace platform {

class Presenter;

// left and top inclusive, right and bottom exclusive; screen pixels.
struct WindowRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const WindowRect&) const = default;
};

enum class WindowShowState { Hidden, Normal, Minimized, Maximized };

enum class WindowEventKind : uint32_t {
  Paint,         // rect: part of the client area lost its pixels (an expose)
  Resize,        // width, height: new client size; state: the show state now
  Activate,      // active: 1 when the window became the active window, 0 when it stopped
  Close,         // the user or the window manager asks the window to close
  Timer,         // id: a repeating timer fired
  Posted,        // id, wParam, lParam: from Post
  // Input. The headless backend takes these by injection; the X11 backend translates its
  // native events. Points are client pixels; flags and key codes as in platform/KeyCodes.h.
  MouseMove,     // x, y; flags: MK_* held after the event
  ButtonDown,    // button: 1 left, 2 middle, 3 right; x, y, flags
  ButtonUp,
  ButtonDoubleClick,  // the second press of a double click, in place of its ButtonDown
  MouseWheel,    // x, y, flags, delta (120 per notch, positive away from the user)
  MouseLeave,
  KeyDown,       // key: virtual-key code; repeat; flags: scan code and KF_*
  KeyUp,
  Char,          // ch: one UTF-16 unit; repeat; flags
  DropFiles,     // x, y: the drop point; files: absolute paths
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Posted;
  WindowRect rect;
  int32_t width = 0, height = 0;
  WindowShowState state = WindowShowState::Normal;
  int32_t active = 0;
  uint32_t id = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  int32_t x = 0, y = 0;
  int32_t button = 0;
  uint32_t flags = 0;
  int32_t delta = 0;
  uint32_t key = 0;
  int32_t repeat = 0;
  char16_t ch = 0;
  std::vector<std::u16string> files;
  // Key and character events: the modifiers held when the key went (kKeyState* bits).
  uint32_t keyState = 0;
};

constexpr uint32_t kKeyStateShift = 1, kKeyStateCtrl = 2, kKeyStateAlt = 4, kKeyStateKnown = 8;

// Receives every event the loop dispatches (window thread).
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  virtual void OnWindowEvent(const WindowEvent& event) = 0;
  // Files are being dragged over client point (x, y): 1 when they may be dropped there. Asked
  // again at every move of the drag; a refused point gets no DropFiles event.
  virtual int OnDragOver(int32_t x, int32_t y) {
    (void)x;
    (void)y;
    return 0;
  }
};

// Sees each native event (an XEvent* in the X11 backend) before the window translates it:
// input, selections (clipboard) and drag-and-drop plug in here. Returns 1 when it consumed
// the event; the events it appends to |out| are dispatched in order. Window thread.
class NativeEventFilter {
 public:
  virtual ~NativeEventFilter() = default;
  virtual int FilterNativeEvent(const void* nativeEvent, std::vector<WindowEvent>& out) = 0;
};

enum class StandardCursor {
  Arrow, Wait, Hand, IBeam, Cross, SizeAll, SizeWE, SizeNS, No,
  SizeNWSE,  // north-west / south-east
  SizeNESW,  // north-east / south-west
};

// A program cursor made from one of our pictures: straight-alpha 0xAARRGGBB pixels, rows top
// to bottom, and the hot spot. Shared: the window keeps the one it shows.
struct CursorImage {
  int32_t width = 0, height = 0;
  int32_t hotX = 0, hotY = 0;
  std::vector<uint32_t> argb;
};
constexpr int32_t kMaxCursorSide = 256;
// From B, G, R, A pixels (rows |stride| bytes apart). Null when a side is not 1..256 or the hot
// spot lies outside the picture.
std::shared_ptr<const CursorImage> MakeCursorImage(const uint8_t* bgra, int32_t stride, int32_t width,
                                                   int32_t height, int32_t hotX, int32_t hotY);
// From two one-bit planes (rows of (width + 7) / 8 bytes, leftmost pixel in the high bit):
// |andPlane| 1 where the screen shows through, |xorPlane| 1 for white. A pixel with both bits
// set (inverting the screen) is drawn black. Null as above.
std::shared_ptr<const CursorImage> MakeCursorFromPlanes(const uint8_t* andPlane, const uint8_t* xorPlane,
                                                        int32_t width, int32_t height, int32_t hotX,
                                                        int32_t hotY);

struct WindowOptions {
  std::u16string title;
  int32_t minWidth = 980;
  int32_t minHeight = 610;
  // Size of the normal (restored) window; centred on the work area.
  int32_t width = 1280;
  int32_t height = 800;
  // No decorations: the program draws its own frame.
  bool borderless = true;
};

class Window {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  Window() = default;
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates the window, not yet shown. |handler| gets every dispatched event. 1 or 0.
  virtual int Create(const WindowOptions& options, WindowHandler* handler) = 0;
  // Takes the window off the screen for good: loops return, posts are refused.
  virtual void Destroy() = 0;
  bool IsCreated() const { return m_created.load(std::memory_order_acquire); }

  // Shows, minimises, maximises or restores. Maximised fills the work area.
  virtual void Show(WindowShowState state) = 0;
  virtual WindowShowState ShowState() const = 0;
  // Outer rectangle on the screen, and the rectangle it has when neither minimised nor
  // maximised.
  virtual WindowRect GetWindowRect() const = 0;
  virtual WindowRect GetRestoredRect() const = 0;
  // Moves and sizes the normal window (not below the minimum size); restores it first.
  virtual void MoveResize(const WindowRect& rect) = 0;
  // The desktop's work area: the maximised size.
  virtual WindowRect GetWorkArea() const = 0;
  virtual void SetTitle(std::u16string_view title) = 0;
  // The icon the desktop shows for the window: straight-alpha B, G, R, A pixels (0xAARRGGBB
  // words), rows top to bottom. Backends without a desktop ignore it.
  virtual void SetIcon(const uint32_t* argb, int32_t width, int32_t height) {
    (void)argb;
    (void)width;
    (void)height;
  }
  // Logical pixels per inch of the display; the environment variable QUORVANE_DPI overrides.
  virtual int GetScreenDpi() const = 0;
  // Takes the keyboard focus for the window.
  virtual void TakeFocus() = 0;

  // Client size in pixels. Any thread.
  void GetClientSize(int32_t* width, int32_t* height) const {
    *width = m_clientWidth.load(std::memory_order_acquire);
    *height = m_clientHeight.load(std::memory_order_acquire);
  }
  // Cursor position in client coordinates (may lie outside the client area). 1 or 0.
  virtual int GetCursorPos(int32_t* x, int32_t* y) const = 0;
  // Cursor position on the screen (the desktop's coordinates). 1 or 0.
  virtual int GetScreenCursorPos(int32_t* x, int32_t* y) const = 0;
  // 1 while the key with virtual-key code |vk| is held (VK_SHIFT, VK_CONTROL, VK_MENU,
  // VK_SPACE, letters, ...), asked of the keyboard at the time of the call; while a key event
  // is handled, Shift, Ctrl and Alt as they were when that key went.
  virtual int IsKeyDown(uint32_t vk) const = 0;
  // Where text typed through an input method would appear (client point): its candidate
  // window opens there.
  virtual void SetImeSpot(int32_t x, int32_t y) = 0;

  // Cursor shown over the client area. The wait cursor is counted: it shows while more
  // BeginWaitCursor than EndWaitCursor calls were made, over any other cursor.
  virtual void SetCursor(StandardCursor cursor) = 0;
  // Shows a program cursor; null goes back to the standard one last set.
  virtual void SetCursorImage(std::shared_ptr<const CursorImage> image) = 0;
  void BeginWaitCursor();
  void EndWaitCursor();
  int WaitCursorCount() const { return m_waitCount; }
  // All mouse events come to this window until released.
  virtual void SetMouseCapture() = 0;
  virtual void ReleaseMouseCapture() = 0;
  virtual int HasMouseCapture() const = 0;

  // Repeating timer: a Timer event every |intervalMs| (at least 1) until killed. Setting an
  // id again restarts it. Window thread.
  int SetTimer(uint32_t id, uint32_t intervalMs);
  void KillTimer(uint32_t id);
  // Any thread: queues a Posted event and wakes the loop. 1, or 0 when the window is gone.
  int Post(uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0);

  // Takes the next event: posted ones first, then window and input events, then due timers.
  // Waits at most |timeoutMs|. 1 with an event, 0 at the timeout, -1 when the window is gone.
  int GetEvent(WindowEvent& event, uint32_t timeoutMs = kInfinite);
  // Hands |event| to the handler.
  void DispatchEvent(const WindowEvent& event);
  // Gets and dispatches events until |done| returns true (checked before each wait and after
  // each event) or the window is gone. Loops nest: a handler may run a loop of its own.
  // 1 when |done| ended it, -1 when the window went away.
  int RunLoop(const std::function<bool()>& done);

  // For the render thread: copies pixels to the client area through a connection of its own.
  // Null when it cannot be made.
  virtual std::unique_ptr<Presenter> CreatePresenter() = 0;

  // Extension points for input, clipboard and drops. Filters must outlive the window or be
  // removed first.
  void AddNativeEventFilter(NativeEventFilter* filter);
  void RemoveNativeEventFilter(NativeEventFilter* filter);
  // The X11 Display* and window id; null and 0 in the headless backend.
  virtual void* NativeDisplay() const { return nullptr; }
  virtual unsigned long NativeWindow() const { return 0; }

 protected:
  // Appends translated native events to the ready list; 1 when any native event was taken
  // (even one that produced nothing). Must not wait.
  virtual int PollNative() = 0;
  // Sleeps until native input arrives, Wake is called or |timeoutMs| passes.
  virtual void WaitNative(uint32_t timeoutMs) = 0;
  // Interrupts WaitNative from any thread.
  virtual void Wake() = 0;
  // The displayed cursor changed (wait count or shape).
  virtual void ApplyCursor() = 0;
  // Offers |native| to the filters; 1 when one consumed it.
  int FilterNative(const void* native);
  void PushReady(WindowEvent event) { m_ready.push_back(std::move(event)); }
  // While a key event is being handled: 1 or 0 for Shift, Ctrl and Alt as they were when that
  // key went (a quick Ctrl+Z may be over before its event is read); -1 otherwise.
  int EventModifierDown(uint32_t vk) const;
  void SetClientSizeValue(int32_t width, int32_t height) {
    m_clientWidth.store(width, std::memory_order_release);
    m_clientHeight.store(height, std::memory_order_release);
  }
  // Refuses posts from now on and drops pending ones; the loop sees the window gone.
  void MarkDestroyed();
  // Opens the window for posts and the loop.
  void MarkCreated();

  WindowHandler* m_handler = nullptr;
  StandardCursor m_cursor = StandardCursor::Arrow;
  std::shared_ptr<const CursorImage> m_cursorImage;  // shown instead of m_cursor when set
  int m_waitCount = 0;

 private:
  struct Timer {
    uint32_t id;
    uint32_t interval;
    uint64_t due;
  };
  struct PostedMessage {
    uint32_t id;
    uintptr_t wParam;
    intptr_t lParam;
  };
  int TakeDueTimer(WindowEvent& event, uint64_t now);

  std::atomic<bool> m_created{false};
  std::atomic<int32_t> m_clientWidth{0}, m_clientHeight{0};
  std::vector<Timer> m_timers;
  std::deque<WindowEvent> m_ready;
  uint32_t m_eventKeyState = 0;  // of the key event handed out last; 0 after any other event
  std::vector<NativeEventFilter*> m_filters;
  struct PostBox {
    std::deque<PostedMessage> queue;
    bool open = false;
  };
  Guarded<PostBox, std::mutex> m_posts;
};

// The X11 backend; null when no display can be opened.
std::unique_ptr<Window> CreateX11Window();
// X11 when a display is available, otherwise the headless backend.
std::unique_ptr<Window> CreateDefaultWindow();

// Reads QUORVANE_DPI: 1 and the value when it holds a number from 1 to 2000, else 0.
int DpiOverride(int* dpi);

}  // namespace platform
