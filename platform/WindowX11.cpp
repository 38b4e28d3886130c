// The X11 backend of the window: one top-level window on its own display connection, used by
// the window thread only. Other threads reach the loop through Post (an eventfd wakes it).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/Present.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "platform/WindowX11Input.h"
#include "platform/WindowX11Support.h"

namespace platform {

namespace x11 {

namespace {
// Runs one top-level X11 window from a single event loop. CreateX11Window opens a connection and
// hands it to the window, Create builds on it, and Destroy releases it all. PollNative takes one X
// event at a time and offers it to the input method, the input translator and the native filter
// before HandleEvent turns it into queued WindowEvents. Show and the window manager's
// notifications both feed m_state, and QueueResize compares it with what was last reported, so
// repeats stay silent. X errors are recorded per display instead of ending the process.
std::mutex g_errorLock;
std::map<Display*, int>* g_errors = nullptr;  // never freed: handlers may run at exit

// Replaces Xlib's default handler, which exits the process. Only the latest code per display is
// kept; the return value is ignored by Xlib.
int RecordError(Display* display, XErrorEvent* error) {
  std::lock_guard<std::mutex> g(g_errorLock);
  if (!g_errors) g_errors = new std::map<Display*, int>();
  (*g_errors)[display] = error->error_code;
  return 0;
}
}  // namespace

// Must run before a display is opened: XInitThreads has to precede other Xlib calls. The error
// handler is process-wide, so once is enough.
void EnsureXlibReady() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XrmInitialize();
    XSetErrorHandler(RecordError);
  });
}

// Returns the last error code recorded for the display and clears it, or 0 if there was none.
// Errors arrive asynchronously, so a code belongs to a given request only after a round trip.
int TakeError(Display* display) {
  std::lock_guard<std::mutex> g(g_errorLock);
  if (!g_errors) return 0;
  auto it = g_errors->find(display);
  if (it == g_errors->end()) return 0;
  int code = it->second;
  g_errors->erase(it);
  return code;
}

}  // namespace x11

namespace {

// Layout of the _MOTIF_WM_HINTS property: flags, functions, decorations, input mode, status.
constexpr long kMotifHintsDecorations = 2;
constexpr int kIconicState = 3;  // ICCCM WM_STATE value

class X11Window : public Window {
 public:
  // Create moves m_probe into m_dpy and nulls it, so m_probe is still set here only if Create
  // never took it over. The connection is therefore closed once.
  ~X11Window() override {
    Destroy();
    if (m_probe) XCloseDisplay(m_probe);
  }
  void AdoptProbe(Display* probe) { m_probe = probe; }

  int Create(const WindowOptions& options, WindowHandler* handler) override;
  void Destroy() override;
  void Show(WindowShowState state) override;
  WindowShowState ShowState() const override { return m_state; }
  WindowRect GetWindowRect() const override { return m_rect; }
  WindowRect GetRestoredRect() const override { return m_restored; }
  void MoveResize(const WindowRect& rect) override;
  WindowRect GetWorkArea() const override;
  void SetTitle(std::u16string_view title) override;
  void SetIcon(const uint32_t* argb, int32_t width, int32_t height) override;
  int GetScreenDpi() const override;
  void TakeFocus() override;
  int GetCursorPos(int32_t* x, int32_t* y) const override;
  int GetScreenCursorPos(int32_t* x, int32_t* y) const override;
  // A non-negative answer from EventModifierDown wins; otherwise the state tracked by m_input
  // decides.
  int IsKeyDown(uint32_t vk) const override {
    const int atEvent = EventModifierDown(vk);
    return atEvent >= 0 ? atEvent : m_input.IsKeyDown(vk);
  }
  void SetImeSpot(int32_t x, int32_t y) override { m_input.SetImeSpot(x, y); }
  void SetCursor(StandardCursor cursor) override;
  void SetCursorImage(std::shared_ptr<const CursorImage> image) override;
  void SetMouseCapture() override;
  void ReleaseMouseCapture() override;
  int HasMouseCapture() const override { return m_grabbed ? 1 : 0; }
  std::unique_ptr<Presenter> CreatePresenter() override;
  void* NativeDisplay() const override { return m_dpy; }
  unsigned long NativeWindow() const override { return m_win; }

 protected:
  int PollNative() override;
  void WaitNative(uint32_t timeoutMs) override;
  void Wake() override;
  void ApplyCursor() override;

 private:
  Atom Intern(const char* name) { return XInternAtom(m_dpy, name, False); }
  void HandleEvent(XEvent& e);
  bool DetectWindowManager();
  WindowShowState ReadWmState();
  void NoteState(WindowShowState state);
  void QueueResize();
  void QueueActivate(int active);
  void SendNetWmState(bool add);
  void SetNetWmStateProperty(bool maximised);
  void ApplyGeometry(const WindowRect& r);
  Cursor CursorFor(const std::shared_ptr<const CursorImage>& image);

  Display* m_dpy = nullptr;
  // The connection the factory probed with, kept for Create: closing the last connection makes
  // some servers (Xvfb) reset, and a connection opened during the reset is refused.
  Display* m_probe = nullptr;
  ::Window m_win = 0;
  ::Window m_root = 0;
  Colormap m_colormap = 0;
  int m_screen = 0;
  int m_wakeFd = -1;
  // Found out once, in Create. It decides whether state changes are requested from a window
  // manager or made directly.
  bool m_hasWm = false;
  // Follows MapNotify and UnmapNotify, not the calls in Show, so it lags behind a request until
  // its event is handled.
  bool m_mapped = false;
  bool m_focus = false;
  bool m_grabbed = false;
  WindowOptions m_options;
  WindowShowState m_state = WindowShowState::Hidden;
  // m_rect is the latest known geometry in root coordinates; m_restored is the one Show(Normal)
  // goes back to, and it stays put while the window is maximised or minimised.
  WindowRect m_rect, m_restored;
  // What the last Resize event said, together with m_reportedState. QueueResize drops an event
  // that would repeat all three.
  int32_t m_reportedWidth = -1, m_reportedHeight = -1;
  WindowShowState m_reportedState = WindowShowState::Hidden;
  // Union of the Expose rectangles of the current series; meaningful only while m_exposePending is
  // set.
  WindowRect m_exposed;
  bool m_exposePending = false;
  std::string m_displayName;
  std::map<StandardCursor, Cursor> m_cursors;
  // Program cursors made so far; each entry keeps its picture alive.
  struct ImageCursor {
    std::shared_ptr<const CursorImage> image;
    Cursor cursor;
  };
  // Oldest first, because CursorFor appends; its eviction scans from the front.
  std::vector<ImageCursor> m_imageCursors;
  x11::X11Input m_input;
  Atom m_wmProtocols = 0, m_wmDelete = 0, m_netWmPing = 0, m_wmState = 0, m_netWmState = 0,
       m_maxVert = 0, m_maxHorz = 0, m_hidden = 0;
};

// Returns 1 on success and 0 if the window exists already or the display, window or eventfd cannot
// be had. The later failures undo the earlier steps and close the connection, and MarkCreated
// comes last.
int X11Window::Create(const WindowOptions& options, WindowHandler* handler) {
  if (IsCreated()) return 0;
  x11::EnsureXlibReady();
  m_dpy = m_probe ? m_probe : XOpenDisplay(nullptr);
  m_probe = nullptr;
  if (!m_dpy) return 0;
  m_options = options;
  m_handler = handler;
  m_screen = DefaultScreen(m_dpy);
  m_root = RootWindow(m_dpy, m_screen);
  m_displayName = DisplayString(m_dpy);

  // A 24-bit true-colour visual takes the B, G, R bytes of the back buffer as they are.
  Visual* visual = DefaultVisual(m_dpy, m_screen);
  int depth = DefaultDepth(m_dpy, m_screen);
  XVisualInfo vi;
  if (XMatchVisualInfo(m_dpy, m_screen, 24, TrueColor, &vi)) {
    visual = vi.visual;
    depth = vi.depth;
  }
  // A window whose visual differs from its parent's needs a colormap of that same visual, or the
  // server refuses it with BadMatch.
  m_colormap = XCreateColormap(m_dpy, m_root, visual, AllocNone);

  m_wmProtocols = Intern("WM_PROTOCOLS");
  m_wmDelete = Intern("WM_DELETE_WINDOW");
  m_netWmPing = Intern("_NET_WM_PING");
  m_wmState = Intern("WM_STATE");
  m_netWmState = Intern("_NET_WM_STATE");
  m_maxVert = Intern("_NET_WM_STATE_MAXIMIZED_VERT");
  m_maxHorz = Intern("_NET_WM_STATE_MAXIMIZED_HORZ");
  m_hidden = Intern("_NET_WM_STATE_HIDDEN");

  // Needs m_dpy and m_screen, which are set above.
  const WindowRect work = GetWorkArea();
  const int32_t w = std::max(options.width, options.minWidth);
  const int32_t h = std::max(options.height, options.minHeight);
  // Centres in the work area without going past its left or top edge: in an area 1920 wide
  // starting at 0, a width of 1280 gives x = 320, while 2000 gives -40, raised to 0.
  const int32_t x = work.left + std::max(0, (work.Width() - w) / 2);
  const int32_t y = work.top + std::max(0, (work.Height() - h) / 2);
  m_rect = m_restored = WindowRect{x, y, x + w, y + h};

  XSetWindowAttributes a{};
  a.background_pixmap = None;  // the render thread paints everything; no server flashes
  // Set explicitly because the default copies the parent's border pixmap, which fails with
  // BadMatch when the depths differ.
  a.border_pixel = 0;
  a.colormap = m_colormap;
  // Lets the server keep the old pixels at the top left when the size changes, instead of
  // discarding them.
  a.bit_gravity = NorthWestGravity;
  a.event_mask = ExposureMask | StructureNotifyMask | FocusChangeMask | PropertyChangeMask |
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                 PointerMotionMask | EnterWindowMask | LeaveWindowMask;
  m_win = XCreateWindow(m_dpy, m_root, x, y, (unsigned)w, (unsigned)h, 0, depth, InputOutput,
                        visual, CWBackPixmap | CWBorderPixel | CWColormap | CWBitGravity | CWEventMask,
                        &a);
  if (!m_win) {
    XFreeColormap(m_dpy, m_colormap);
    XCloseDisplay(m_dpy);
    m_dpy = nullptr;
    return 0;
  }

  if (XSizeHints* sh = XAllocSizeHints()) {
    sh->flags = PMinSize | PPosition | PSize;
    sh->min_width = options.minWidth;
    sh->min_height = options.minHeight;
    sh->x = x;
    sh->y = y;
    sh->width = w;
    sh->height = h;
    XSetWMNormalHints(m_dpy, m_win, sh);
    XFree(sh);
  }
  XClassHint cls;
  // Writable arrays, as XClassHint takes non-const char pointers.
  char resName[] = "quorvane";
  char resClass[] = "Quorvane";
  cls.res_name = resName;
  cls.res_class = resClass;
  XSetClassHint(m_dpy, m_win, &cls);
  XWMHints wmh{};
  wmh.flags = InputHint | StateHint;
  wmh.input = True;
  wmh.initial_state = NormalState;
  XSetWMHints(m_dpy, m_win, &wmh);
  // Without WM_DELETE_WINDOW a window manager closes the window by cutting the connection, and no
  // Close event would come. HandleEvent answers both protocols.
  Atom protocols[2] = {m_wmDelete, m_netWmPing};
  XSetWMProtocols(m_dpy, m_win, protocols, 2);
  // Xlib takes format 32 data as an array of long, even where long has 64 bits, so an int would be
  // read past its end.
  long pid = (long)getpid();
  XChangeProperty(m_dpy, m_win, Intern("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  (unsigned char*)&pid, 1);
  Atom normalType = Intern("_NET_WM_WINDOW_TYPE_NORMAL");
  XChangeProperty(m_dpy, m_win, Intern("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  (unsigned char*)&normalType, 1);
  if (options.borderless) {
    // The flag marks the decorations field as valid, and the 0 in that field asks for none.
    long motif[5] = {kMotifHintsDecorations, 0, 0, 0, 0};
    Atom hints = Intern("_MOTIF_WM_HINTS");
    XChangeProperty(m_dpy, m_win, hints, hints, 32, PropModeReplace, (unsigned char*)motif, 5);
  }
  // Non-blocking, because WaitNative reads until a read fails; a blocking descriptor would hang
  // there.
  m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wakeFd < 0) {
    XDestroyWindow(m_dpy, m_win);
    XFreeColormap(m_dpy, m_colormap);
    XCloseDisplay(m_dpy);
    m_dpy = nullptr;
    m_win = 0;
    return 0;
  }
  SetTitle(options.title);
  // The callback answers drag positions synchronously through the handler and captures this, so
  // Destroy shuts m_input down before the rest goes.
  m_input.Init(m_dpy, m_win, m_root, a.event_mask, [this](int32_t x, int32_t y) {
    return m_handler ? m_handler->OnDragOver(x, y) : 0;
  });
  m_hasWm = DetectWindowManager();
  SetClientSizeValue(w, h);
  // The starting size counts as reported, so it causes no event by itself. The first Show still
  // queues a Resize, since m_reportedState is Hidden.
  m_reportedWidth = w;
  m_reportedHeight = h;
  ApplyCursor();
  XFlush(m_dpy);
  MarkCreated();
  return 1;
}

// Harmless to repeat: m_dpy is null after the first call. Input, cursors, window and colormap go
// before the connection, which they need for their release.
void X11Window::Destroy() {
  if (!m_dpy) return;
  MarkDestroyed();
  m_input.Shutdown();
  for (auto& [shape, cursor] : m_cursors) XFreeCursor(m_dpy, cursor);
  m_cursors.clear();
  for (ImageCursor& c : m_imageCursors) XFreeCursor(m_dpy, c.cursor);
  m_imageCursors.clear();
  if (m_win) XDestroyWindow(m_dpy, m_win);
  if (m_colormap) XFreeColormap(m_dpy, m_colormap);
  XCloseDisplay(m_dpy);
  // Comes after the close, which can still bring in errors. The pointer serves only as a map key
  // here; a later display at the same address must not inherit an old code.
  x11::TakeError(m_dpy);
  m_dpy = nullptr;
  m_win = 0;
  m_colormap = 0;
  m_mapped = false;
  m_grabbed = false;
  if (m_wakeFd >= 0) close(m_wakeFd);
  m_wakeFd = -1;
}

// The root property names a check window owned by the window manager. The property alone is no
// proof, so the window itself is looked up as well.
bool X11Window::DetectWindowManager() {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(m_dpy, m_root, Intern("_NET_SUPPORTING_WM_CHECK"), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    ::Window check = *(::Window*)data;
    XWindowAttributes wa;
    // The check window may be stale after a window manager died.
    found = check != 0 && XGetWindowAttributes(m_dpy, check, &wa) != 0;
    // Looking up a vanished window raises BadWindow; the code is taken out here so that it is not
    // blamed on a later request.
    x11::TakeError(m_dpy);
  }
  if (data) XFree(data);
  return found;
}

// Falls back to the whole screen when the property is missing, malformed or has an empty size.
// Needs an open connection.
WindowRect X11Window::GetWorkArea() const {
  WindowRect r{0, 0, DisplayWidth(m_dpy, m_screen), DisplayHeight(m_dpy, m_screen)};
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(m_dpy, m_root, XInternAtom(m_dpy, "_NET_WORKAREA", False), 0, 4, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count >= 4) {
    // Format 32 arrives as longs: x, y, width, height. For 0, 30, 1920, 1050 the rectangle is left
    // 0, top 30, right 1920, bottom 1080.
    const long* v = (const long*)data;
    if (v[2] > 0 && v[3] > 0) r = WindowRect{(int32_t)v[0], (int32_t)v[1], (int32_t)(v[0] + v[2]),
                                             (int32_t)(v[1] + v[3])};
  }
  if (data) XFree(data);
  return r;
}

void X11Window::SetTitle(std::u16string_view title) {
  if (!m_dpy) return;
  std::string utf8 = ToUtf8(title);
  XChangeProperty(m_dpy, m_win, Intern("_NET_WM_NAME"), Intern("UTF8_STRING"), 8, PropModeReplace,
                  (const unsigned char*)utf8.data(), (int)utf8.size());
  // The ICCCM name for older window managers, in Latin-1 where it fits.
  std::string latin;
  // U+00E9 stays the byte E9, U+20AC becomes '?', and a surrogate pair gives two '?'.
  for (char16_t c : title) latin.push_back(c < 256 ? (char)c : '?');
  XStoreName(m_dpy, m_win, latin.c_str());
}

void X11Window::SetIcon(const uint32_t* argb, int32_t width, int32_t height) {
  // Bad input leaves the present icon alone. The size limit keeps the element count, at most 1024
  // * 1024 + 2, well within int.
  if (!m_dpy || !argb || width <= 0 || height <= 0 || width > 1024 || height > 1024) return;
  // _NET_WM_ICON: width, height, then the pixels, each a CARDINAL (a long on the client side).
  std::vector<unsigned long> data;
  data.reserve(2 + (size_t)width * height);
  data.push_back((unsigned long)width);
  data.push_back((unsigned long)height);
  for (size_t i = 0; i < (size_t)width * height; ++i) data.push_back(argb[i]);
  XChangeProperty(m_dpy, m_win, Intern("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()), (int)data.size());
  XFlush(m_dpy);
}

// Sources in order: the override, Xft.dpi, the physical size, then 96. Each is used only if the
// one before gave nothing.
int X11Window::GetScreenDpi() const {
  int dpi = 0;
  if (DpiOverride(&dpi)) return dpi;
  // The desktop's logical resolution (Xft.dpi), else the one the server derives from the
  // screen's physical size.
  if (const char* rms = XResourceManagerString(m_dpy)) {
    XrmDatabase db = XrmGetStringDatabase(rms);
    if (db) {
      char* type = nullptr;
      XrmValue value;
      if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        // Text that is not a number parses as 0 and fails the range test, so the physical size
        // decides. The value points into the database, which is therefore destroyed only
        // afterwards.
        double d = std::atof(value.addr);
        if (d >= 1 && d <= 2000) dpi = (int)std::lround(d);
      }
      XrmDestroyDatabase(db);
    }
  }
  if (dpi > 0) return dpi;
  const int mm = DisplayWidthMM(m_dpy, m_screen);
  // 1920 pixels over 508 mm give 1920 * 25.4 / 508 = 96. Some servers report 0 mm, hence the test.
  if (mm > 0) return (int)std::lround(DisplayWidth(m_dpy, m_screen) * 25.4 / mm);
  return 96;
}

// Writes the state directly, for a window that is unmapped or has no window manager. A window
// manager reads the property when the window is mapped; later changes go through SendNetWmState.
// Removing it drops every other state in it too.
void X11Window::SetNetWmStateProperty(bool maximised) {
  if (maximised) {
    Atom atoms[2] = {m_maxVert, m_maxHorz};
    XChangeProperty(m_dpy, m_win, m_netWmState, XA_ATOM, 32, PropModeReplace,
                    (unsigned char*)atoms, 2);
  } else {
    XDeleteProperty(m_dpy, m_win, m_netWmState);
  }
}

// Asks the window manager to change both maximised states of a mapped window. The message goes to
// the root with the redirect mask, which is what a window manager listens on.
void X11Window::SendNetWmState(bool add) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = m_win;
  e.xclient.message_type = m_netWmState;
  e.xclient.format = 32;
  e.xclient.data.l[0] = add ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
  e.xclient.data.l[1] = (long)m_maxVert;
  e.xclient.data.l[2] = (long)m_maxHorz;
  e.xclient.data.l[3] = 1;  // normal application
  XSendEvent(m_dpy, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void X11Window::ApplyGeometry(const WindowRect& r) {
  // A width or height of 0 is a BadValue error in X, so both are raised to 1.
  XMoveResizeWindow(m_dpy, m_win, r.left, r.top, (unsigned)std::max(r.Width(), 1),
                    (unsigned)std::max(r.Height(), 1));
}

void X11Window::Show(WindowShowState state) {
  if (!m_dpy) return;
  // Saved before the state changes. NoteState then takes m_state away from Normal, so the
  // ConfigureNotify with the maximised size does not overwrite m_restored.
  if (m_state == WindowShowState::Normal && state != WindowShowState::Normal) m_restored = m_rect;
  switch (state) {
    case WindowShowState::Hidden:
      // Unlike a plain unmap, this also tells the window manager to let go of the window.
      XWithdrawWindow(m_dpy, m_win, m_screen);
      NoteState(WindowShowState::Hidden);
      break;
    case WindowShowState::Minimized:
      if (!m_mapped || !m_hasWm) {
        // Without a window manager nobody keeps an icon: the window leaves the screen until
        // it is shown again.
        XUnmapWindow(m_dpy, m_win);
      } else {
        XIconifyWindow(m_dpy, m_win, m_screen);
      }
      NoteState(WindowShowState::Minimized);
      break;
    case WindowShowState::Normal:
      // A mapped, managed window must ask by message; otherwise the property is written for the
      // coming map.
      if (m_mapped && m_hasWm) SendNetWmState(false);
      else SetNetWmStateProperty(false);
      ApplyGeometry(m_restored);
      // Mapping also brings an iconified window back.
      XMapWindow(m_dpy, m_win);
      NoteState(WindowShowState::Normal);
      break;
    case WindowShowState::Maximized:
      if (m_mapped && m_hasWm) SendNetWmState(true);
      else SetNetWmStateProperty(true);
      // Also sized by hand: there may be no window manager to do it.
      ApplyGeometry(GetWorkArea());
      XMapWindow(m_dpy, m_win);
      NoteState(WindowShowState::Maximized);
      break;
  }
  XFlush(m_dpy);
}

// Enforces the minimum size by moving the right and bottom edges: left 100, right 500 with a
// minimum width of 800 gives right 900. A hidden window takes the geometry but stays hidden.
void X11Window::MoveResize(const WindowRect& rect) {
  if (!m_dpy) return;
  WindowRect r = rect;
  r.right = r.left + std::max(r.Width(), m_options.minWidth);
  r.bottom = r.top + std::max(r.Height(), m_options.minHeight);
  // Stored before Show, which applies m_restored. Show does not overwrite it, since the state is
  // not Normal on that path.
  m_restored = r;
  if (m_state == WindowShowState::Maximized || m_state == WindowShowState::Minimized) {
    Show(WindowShowState::Normal);
  } else {
    ApplyGeometry(r);
    XFlush(m_dpy);
  }
}

void X11Window::TakeFocus() {
  // Focusing a window that is not viewable is a BadMatch error.
  if (!m_dpy || !m_mapped) return;
  XSetInputFocus(m_dpy, m_win, RevertToParent, CurrentTime);
  XFlush(m_dpy);
}

// Coordinates relative to the window, negative to the left of or above it. Asks the server, so it
// waits for a round trip. Returns 0, leaving the outputs untouched, if the pointer is on another
// screen.
int X11Window::GetCursorPos(int32_t* x, int32_t* y) const {
  if (!m_dpy) return 0;
  ::Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  if (!XQueryPointer(m_dpy, m_win, &root, &child, &rx, &ry, &wx, &wy, &mask)) return 0;
  *x = wx;
  *y = wy;
  return 1;
}

// As GetCursorPos, but in root coordinates.
int X11Window::GetScreenCursorPos(int32_t* x, int32_t* y) const {
  if (!m_dpy) return 0;
  ::Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  if (!XQueryPointer(m_dpy, m_win, &root, &child, &rx, &ry, &wx, &wy, &mask)) return 0;
  *x = rx;
  *y = ry;
  return 1;
}

void X11Window::SetCursor(StandardCursor cursor) {
  // With a program image active, even the same shape must go on, so that the image is dropped.
  if (cursor == m_cursor && !m_cursorImage) return;
  m_cursor = cursor;
  m_cursorImage.reset();
  ApplyCursor();
}

void X11Window::SetCursorImage(std::shared_ptr<const CursorImage> image) {
  // Compares pointers, not pixels. A null image brings the standard shape back.
  if (image == m_cursorImage) return;
  m_cursorImage = std::move(image);
  ApplyCursor();
}

// Finds or builds the server cursor for an image, by pointer. The cached shared_ptr keeps that
// address from being reused by another picture. Returns None on failure, and ApplyCursor then
// shows the standard shape.
Cursor X11Window::CursorFor(const std::shared_ptr<const CursorImage>& image) {
  for (const ImageCursor& c : m_imageCursors) {
    if (c.image == image) return c.cursor;
  }
  XcursorImage* x = XcursorImageCreate(image->width, image->height);
  if (!x) return None;
  x->xhot = (XcursorDim)image->hotX;
  x->yhot = (XcursorDim)image->hotY;
  // The cursor library takes premultiplied pixels.
  for (size_t i = 0; i < image->argb.size(); i++) {
    const uint32_t p = image->argb[i];
    const uint32_t a = p >> 24;
    // Half-transparent red 0x80FF0000 has a = 128, so r = 255 * 128 / 255 = 128 and the pixel
    // becomes 0x80800000.
    const uint32_t r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255, b = (p & 0xFF) * a / 255;
    x->pixels[i] = a << 24 | r << 16 | g << 8 | b;
  }
  const Cursor cursor = XcursorImageLoadCursor(m_dpy, x);
  XcursorImageDestroy(x);
  if (!cursor) return None;
  // A handful of program cursors exist; drop the oldest unused one beyond a small cache.
  constexpr size_t kKeep = 32;
  if (m_imageCursors.size() >= kKeep) {
    for (auto it = m_imageCursors.begin(); it != m_imageCursors.end(); ++it) {
      // The image now selected is passed over. The server keeps a freed cursor's picture for as
      // long as a window still shows it.
      if (it->image != m_cursorImage) {
        XFreeCursor(m_dpy, it->cursor);
        m_imageCursors.erase(it);
        // The erase invalidates the iterator, so the loop must end here; one free slot is enough.
        break;
      }
    }
  }
  m_imageCursors.push_back(ImageCursor{image, cursor});
  return cursor;
}

// A wait count above zero beats the program image, which beats the standard shape. Font cursors
// are made on first use and kept until Destroy.
void X11Window::ApplyCursor() {
  if (!m_dpy) return;
  if (m_waitCount == 0 && m_cursorImage) {
    if (Cursor c = CursorFor(m_cursorImage)) {
      XDefineCursor(m_dpy, m_win, c);
      XFlush(m_dpy);
      return;
    }
  }
  const StandardCursor shape = m_waitCount > 0 ? StandardCursor::Wait : m_cursor;
  auto it = m_cursors.find(shape);
  if (it == m_cursors.end()) {
    unsigned glyph = XC_left_ptr;
    switch (shape) {
      case StandardCursor::Arrow: glyph = XC_left_ptr; break;
      case StandardCursor::Wait: glyph = XC_watch; break;
      case StandardCursor::Hand: glyph = XC_hand2; break;
      case StandardCursor::IBeam: glyph = XC_xterm; break;
      case StandardCursor::Cross: glyph = XC_crosshair; break;
      case StandardCursor::SizeAll: glyph = XC_fleur; break;
      case StandardCursor::SizeWE: glyph = XC_sb_h_double_arrow; break;
      case StandardCursor::SizeNS: glyph = XC_sb_v_double_arrow; break;
      case StandardCursor::No: glyph = XC_X_cursor; break;
      case StandardCursor::SizeNWSE: glyph = XC_bottom_right_corner; break;
      case StandardCursor::SizeNESW: glyph = XC_bottom_left_corner; break;
    }
    it = m_cursors.emplace(shape, XCreateFontCursor(m_dpy, glyph)).first;
  }
  XDefineCursor(m_dpy, m_win, it->second);
  XFlush(m_dpy);
}

void X11Window::SetMouseCapture() {
  if (!m_dpy || !m_mapped) return;
  // Passing False for owner_events reports pointer events relative to this window, even from
  // outside it. Another client's grab can make this fail, so m_grabbed follows the result.
  m_grabbed = XGrabPointer(m_dpy, m_win, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                           GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
  XFlush(m_dpy);
}

void X11Window::ReleaseMouseCapture() {
  if (!m_dpy) return;
  XUngrabPointer(m_dpy, CurrentTime);
  m_grabbed = false;
  XFlush(m_dpy);
}

std::unique_ptr<Presenter> X11Window::CreatePresenter() {
  if (!m_dpy) return nullptr;
  // Passes the display's name rather than m_dpy, which stays with the window thread.
  return CreateX11Presenter(m_displayName, m_win);
}

// A state change alone is reported too, even at the same size; a pure move is not.
void X11Window::QueueResize() {
  int32_t w, h;
  GetClientSize(&w, &h);
  if (w == m_reportedWidth && h == m_reportedHeight && m_state == m_reportedState) return;
  m_reportedWidth = w;
  m_reportedHeight = h;
  m_reportedState = m_state;
  WindowEvent e;
  e.kind = WindowEventKind::Resize;
  e.width = w;
  e.height = h;
  e.state = m_state;
  PushReady(e);
}

void X11Window::QueueActivate(int active) {
  if ((active != 0) == m_focus) return;
  m_focus = active != 0;
  WindowEvent e;
  e.kind = WindowEventKind::Activate;
  e.active = active;
  PushReady(e);
}

// The state is set first, because QueueResize compares it and copies it into the event.
void X11Window::NoteState(WindowShowState state) {
  m_state = state;
  QueueResize();
}

// Combines WM_STATE with _NET_WM_STATE. Iconic or hidden wins over maximised, so a minimised
// maximised window reads as Minimized.
WindowShowState X11Window::ReadWmState() {
  bool iconic = false, maxV = false, maxH = false, hidden = false;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(m_dpy, m_win, m_wmState, 0, 2, False, m_wmState, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 32 && count >= 1) {
    iconic = ((const long*)data)[0] == kIconicState;
  }
  if (data) XFree(data);
  // Cleared so that a failed second read cannot lead to freeing the first block again.
  data = nullptr;
  if (XGetWindowProperty(m_dpy, m_win, m_netWmState, 0, 64, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    const Atom* atoms = (const Atom*)data;
    for (unsigned long i = 0; i < count; i++) {
      maxV |= atoms[i] == m_maxVert;
      maxH |= atoms[i] == m_maxHorz;
      hidden |= atoms[i] == m_hidden;
    }
  }
  if (data) XFree(data);
  if (iconic || hidden) return WindowShowState::Minimized;
  // While unmapped, the properties do not tell Normal from Hidden, so the known state stands.
  if (!m_mapped) return m_state;
  // Both directions are needed; a window maximised only vertically counts as Normal.
  if (maxV && maxH) return WindowShowState::Maximized;
  return WindowShowState::Normal;
}

// Handles at most one X event. Returns 1 if one was taken, even if it queued nothing, and 0 if
// none was waiting, so it does not block.
int X11Window::PollNative() {
  if (!m_dpy || !XPending(m_dpy)) return 0;
  XEvent e;
  XNextEvent(m_dpy, &e);
  // The input method sees every event first (compose sequences, its own windows).
  if (m_input.FilterByInputMethod(e)) return 1;
  std::vector<WindowEvent> input;
  if (m_input.Translate(e, input)) {
    for (WindowEvent& ev : input) PushReady(std::move(ev));
    return 1;
  }
  // A true result from FilterNative keeps the event from HandleEvent.
  if (!FilterNative(&e)) HandleEvent(e);
  return 1;
}

void X11Window::HandleEvent(XEvent& e) {
  // Events for other windows on this connection are dropped.
  if (e.xany.window != m_win) return;
  switch (e.type) {
    case Expose: {
      WindowRect r{e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                   e.xexpose.y + e.xexpose.height};
      if (!m_exposePending) {
        m_exposed = r;
      } else {
        m_exposed.left = std::min(m_exposed.left, r.left);
        m_exposed.top = std::min(m_exposed.top, r.top);
        m_exposed.right = std::max(m_exposed.right, r.right);
        m_exposed.bottom = std::max(m_exposed.bottom, r.bottom);
      }
      m_exposePending = true;
      // The count tells how many Expose events follow; the last has 0 and releases one Paint.
      // Rectangles (0,0,100,50) and (80,40,200,90) paint as (0,0,200,90).
      if (e.xexpose.count == 0) {
        WindowEvent ev;
        ev.kind = WindowEventKind::Paint;
        ev.rect = m_exposed;
        m_exposePending = false;
        PushReady(ev);
      }
      break;
    }
    case ConfigureNotify: {
      int x = e.xconfigure.x, y = e.xconfigure.y;
      if (!e.xconfigure.send_event) {
        // Real events give the position in the parent (a frame of the window manager).
        ::Window child;
        // Translating the window's own origin to the root gives its true screen position, whatever
        // frame surrounds it.
        XTranslateCoordinates(m_dpy, m_win, m_root, 0, 0, &x, &y, &child);
      }
      m_rect = WindowRect{x, y, x + e.xconfigure.width, y + e.xconfigure.height};
      if (m_state == WindowShowState::Normal) m_restored = m_rect;
      SetClientSizeValue(e.xconfigure.width, e.xconfigure.height);
      QueueResize();
      break;
    }
    case MapNotify:
      m_mapped = true;
      if (m_hasWm) {
        NoteState(ReadWmState());
      } else {
        // Nobody else hands out the focus.
        XSetInputFocus(m_dpy, m_win, RevertToParent, CurrentTime);
        if (m_state == WindowShowState::Minimized || m_state == WindowShowState::Hidden)
          NoteState(WindowShowState::Normal);
      }
      break;
    case UnmapNotify:
      // Cleared before ReadWmState, which then answers Minimized or the state already held. Other
      // unmaps thus leave m_state alone.
      m_mapped = false;
      if (m_hasWm && ReadWmState() == WindowShowState::Minimized)
        NoteState(WindowShowState::Minimized);
      // An unmapped window cannot hold the focus.
      QueueActivate(0);
      break;
    case PropertyNotify:
      // Show(Hidden) sets the state before UnmapNotify arrives. With m_mapped still true,
      // ReadWmState could answer Normal and undo it.
      if (m_hasWm && (e.xproperty.atom == m_wmState || e.xproperty.atom == m_netWmState) &&
          m_state != WindowShowState::Hidden)
        NoteState(ReadWmState());
      break;
    case FocusIn:
      // These details mean focus by mere pointer position or a move between the window and its
      // children; neither changes whether the window is active.
      if (e.xfocus.detail != NotifyPointer && e.xfocus.detail != NotifyInferior) QueueActivate(1);
      break;
    case FocusOut:
      // Keyboard grabs, such as a window manager's shortcuts, take the focus only for a moment and
      // do not count as deactivation.
      if (e.xfocus.detail != NotifyPointer && e.xfocus.detail != NotifyInferior &&
          e.xfocus.mode != NotifyGrab && e.xfocus.mode != NotifyUngrab)
        QueueActivate(0);
      break;
    case ClientMessage:
      if (e.xclient.message_type == m_wmProtocols && e.xclient.format == 32) {
        const Atom what = (Atom)e.xclient.data.l[0];
        // Only a request: the window stays until Destroy is called.
        if (what == m_wmDelete) {
          WindowEvent ev;
          ev.kind = WindowEventKind::Close;
          PushReady(ev);
        } else if (what == m_netWmPing) {
          // The ping goes back unchanged except for the window, which becomes the root. As this
          // loop sends it, a stalled loop looks unresponsive to the window manager.
          XEvent reply = e;
          reply.xclient.window = m_root;
          XSendEvent(m_dpy, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                     &reply);
        }
      }
      break;
    default:
      break;  // input was translated before
  }
}

// Sleeps until an X event, a Wake or the timeout. X events are not read here; PollNative fetches
// them.
void X11Window::WaitNative(uint32_t timeoutMs) {
  if (!m_dpy) return;
  XFlush(m_dpy);
  // Xlib may already have read events into its own queue, where poll cannot see them; sleeping now
  // would leave them waiting.
  if (XPending(m_dpy)) return;
  pollfd fds[2] = {{ConnectionNumber(m_dpy), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
  // The cap, about 12 days, keeps the value positive as an int. A negative one would mean no
  // timeout at all.
  const int timeout = timeoutMs == kInfinite ? -1 : (int)std::min<uint32_t>(timeoutMs, 1u << 30);
  if (poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN)) {
    uint64_t n;
    // The first read takes the whole counter and resets it to 0; the next fails and ends the loop.
    // Several wakes thus merge into one.
    while (read(m_wakeFd, &n, sizeof n) == (ssize_t)sizeof n) {
    }
  }
}

// Callable from other threads. A wake written before poll starts is not lost, since the counter
// stays readable until WaitNative drains it.
void X11Window::Wake() {
  if (m_wakeFd < 0) return;
  uint64_t one = 1;
  ssize_t r = write(m_wakeFd, &one, sizeof one);
  (void)r;  // a full counter already wakes the loop
}

}  // namespace

// Returns null if DISPLAY is unset or empty or the connection is refused. A returned window is not
// created yet: Create must still be called.
std::unique_ptr<Window> CreateX11Window() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  auto w = std::make_unique<X11Window>();
  // The connection is opened by Create; probe it here so that callers can fall back.
  x11::EnsureXlibReady();
  Display* probe = XOpenDisplay(nullptr);
  if (!probe) return nullptr;
  // The window now owns the connection: Create uses it, or the destructor closes it.
  w->AdoptProbe(probe);
  return w;
}

}  // namespace platform
