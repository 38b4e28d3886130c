/*
 * Records each non-empty file offer and then hands it to an installed runner or, when DISPLAY is
 * set, to an XDND drag on a separate X connection. The drag follows the pointer by polling, tells
 * the window under it about entering, moving and leaving, and sends the drop once the button is
 * up. Between these messages it drains incoming events, which carry the target's answers and its
 * requests for the file list. The runner, the last offer and the count share one lock, which is
 * not held while a drag runs.
 */
#include "platform/DragSource.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/ClipboardFiles.h"

namespace platform {
namespace {
std::mutex g_dragLock;
DragRunner g_runner;
DragOffer g_last;
int g_count = 0;
}  // namespace

// Hands the old runner back so that a caller can reinstall it afterwards.
DragRunner SetDragRunner(DragRunner runner) {
  std::lock_guard<std::mutex> g(g_dragLock);
  DragRunner old = std::move(g_runner);
  g_runner = std::move(runner);
  return old;
}

namespace {

// 15 ms becomes 0 s and 15,000,000 ns. A signal may end the sleep early, which only makes the next
// poll come sooner.
void Nap(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// The XDND source on a connection of its own: the window thread is inside the drag, so the
// pointer is followed by polling and the selection is served from here.
class XdndSource {
 public:
  explicit XdndSource(Display* d) : m_d(d) {
    auto a = [&](const char* n) { return XInternAtom(d, n, False); };
    m_selection = a("XdndSelection");
    m_aware = a("XdndAware");
    m_enter = a("XdndEnter");
    m_position = a("XdndPosition");
    m_status = a("XdndStatus");
    m_leave = a("XdndLeave");
    m_drop = a("XdndDrop");
    m_finished = a("XdndFinished");
    m_copy = a("XdndActionCopy");
    m_move = a("XdndActionMove");
    m_uriList = a("text/uri-list");
    // Never mapped, so it does not show; it exists to own the selection and to identify the source
    // in every message.
    m_win = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  }
  // Destroying the window also gives up the selection it owns. The display must still be open
  // here.
  ~XdndSource() { XDestroyWindow(m_d, m_win); }

  // Works in three stages: follow the pointer until the button is up, wait briefly for acceptance,
  // then drop and wait for the target to finish. Serve runs in all three, because answers and data
  // requests can arrive at any time.
  int Run(const DragOffer& offer) {
    m_data = offer.uriList;
    // Ownership is taken before the first enter message, since a target may ask for the data while
    // the pointer is still over it.
    XSetSelectionOwner(m_d, m_selection, m_win, CurrentTime);
    Window target = None;
    int accepted = 0, lastX = -1, lastY = -1;
    Atom action = None;
    for (int ticks = 0; ticks < 60 * 1000 / 15; ticks++) {  // a minute at most
      Window rootRet, child;
      int rx, ry, wx, wy;
      unsigned int mask = 0;
      XQueryPointer(m_d, DefaultRootWindow(m_d), &rootRet, &child, &rx, &ry, &wx, &wy, &mask);
      const Window now = AwareWindowAt(rx, ry);
      // A new target starts unaccepted, so the old window's consent cannot count for it. Setting
      // lastX to -1 forces a position message even if the pointer then rests.
      if (now != target) {
        if (target) Send(target, m_leave, 0, 0, 0, 0);
        target = now;
        accepted = 0;
        lastX = -1;
        // The top byte carries protocol version 5. The low bit stays clear, which says that the
        // type list fits in this message; the one type offered is the URI list.
        if (target) Send(target, m_enter, (long)5 << 24, (long)m_uriList, 0, 0);
      }
      if (target && (rx != lastX || ry != lastY)) {
        // Packs both root coordinates into one value: x 300 and y 200 give 0x012C00C8. The mask
        // keeps a negative y from spilling into the x half.
        Send(target, m_position, 0, ((long)rx << 16) | (ry & 0xFFFF), CurrentTime, (long)m_copy);
        lastX = rx, lastY = ry;
      }
      Serve(target, &accepted, &action, nullptr);
      // Tested after the position was sent, so the target has been told where the button came up.
      if (!(mask & Button1Mask)) break;
      Nap(15);
    }
    if (!target) return kDragNone;
    // The last status may still be on its way.
    for (int i = 0; i < 20 && !accepted; i++) {
      // Up to 20 rounds of 10 ms, about 200 ms in all.
      Serve(target, &accepted, &action, nullptr);
      if (!accepted) Nap(10);
    }
    if (!accepted) {
      Send(target, m_leave, 0, 0, 0, 0);
      XFlush(m_d);
      return kDragNone;
    }
    Send(target, m_drop, 0, CurrentTime, 0, 0);
    int finished = 0;
    for (int i = 0; i < 300 && !finished; i++) {  // three seconds for the target to take it
      // The target commonly fetches the list only after the drop, so requests must still be
      // answered while waiting.
      Serve(target, &accepted, &action, &finished);
      if (!finished) Nap(10);
    }
    if (!finished) return kDragNone;
    // Any action other than move, including one the target left unset, is reported as a copy.
    return action == m_move ? kDragMoved : kDragCopied;
  }

 private:
  // The top-level window under the root point that takes XDND drops (not our own), or None.
  Window AwareWindowAt(int x, int y) {
    // Starts at the root and steps down to the child under the point each time. Going deeper
    // matters because a window manager's frame usually lacks the XDND property while the client
    // window inside it has it.
    Window parent = DefaultRootWindow(m_d), child = None;
    int tx, ty;
    while (XTranslateCoordinates(m_d, DefaultRootWindow(m_d), parent, x, y, &tx, &ty, &child) && child) {
      if (child != m_win && IsAware(child)) return child;
      parent = child;
    }
    return None;
  }
  // Accepts a window whose XdndAware property holds a version of at least 3. Xlib delivers 32-bit
  // property items as long, hence the cast.
  bool IsAware(Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* prop = nullptr;
    const bool aware = XGetWindowProperty(m_d, w, m_aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                                          &prop) == Success &&
                       prop && count == 1 && *(long*)prop >= 3;
    if (prop) XFree(prop);
    return aware;
  }
  // Puts our window in the first data slot, where XDND expects the sender, and flushes at once
  // because the callers sleep between polls.
  void Send(Window target, Atom type, long l1, long l2, long l3, long l4) {
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.display = m_d;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)m_win;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(m_d, target, False, NoEventMask, &e);
    XFlush(m_d);
  }
  // Handles what has arrived: status and finish messages, requests for the data.
  void Serve(Window target, int* accepted, Atom* action, int* finished) {
    // XNextEvent would block on an empty queue, so it is called only while XPending reports
    // events.
    while (XPending(m_d)) {
      XEvent e;
      XNextEvent(m_d, &e);
      // Targets put their own window in the first slot; a late answer from a window already left
      // is thus ignored.
      if (e.type == ClientMessage && (Window)e.xclient.data.l[0] == target) {
        if (e.xclient.message_type == m_status) {
          *accepted = e.xclient.data.l[1] & 1;
          *action = (Atom)e.xclient.data.l[4];
        } else if (e.xclient.message_type == m_finished && finished) {
          *finished = 1;
          // A finish message without an action leaves the one from the last status in force.
          if (e.xclient.data.l[2]) *action = (Atom)e.xclient.data.l[2];
        }
      } else if (e.type == SelectionRequest) {
        XSelectionRequestEvent& r = e.xselectionrequest;
        XEvent reply;
        std::memset(&reply, 0, sizeof reply);
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = m_d;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        // None tells the requestor that the request is refused. Every request gets a reply, so
        // that no requestor is left waiting; the property is written before the reply announces
        // it.
        reply.xselection.property = None;
        if (r.selection == m_selection && r.target == m_uriList && r.property != None) {
          XChangeProperty(m_d, r.requestor, r.property, m_uriList, 8, PropModeReplace,
                          (const unsigned char*)m_data.data(), (int)m_data.size());
          reply.xselection.property = r.property;
        }
        XSendEvent(m_d, r.requestor, False, NoEventMask, &reply);
        XFlush(m_d);
      }
    }
  }

  Display* m_d;
  Window m_win;
  Atom m_selection, m_aware, m_enter, m_position, m_status, m_leave, m_drop, m_finished, m_copy, m_move, m_uriList;
  std::string m_data;
};

// With a display and the first button held, the drag runs through XDND; else nothing does.
int RunX11Drag(const DragOffer& offer) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return kDragNone;
  Window rootRet, child;
  int rx, ry, wx, wy;
  unsigned int mask = 0;
  int result = kDragNone;
  if (XQueryPointer(d, DefaultRootWindow(d), &rootRet, &child, &rx, &ry, &wx, &wy, &mask) && (mask & Button1Mask)) {
    // The source lives only inside this block, so its window is destroyed before the connection
    // closes.
    XdndSource source(d);
    result = source.Run(offer);
  }
  XCloseDisplay(d);
  return result;
}

}  // namespace

int StartFileDrag(const std::vector<std::u16string>& paths) {
  if (paths.empty()) return -1;
  DragOffer offer;
  offer.paths = paths;
  offer.uriList = MakeFileUriList(paths);
  DragRunner runner;
  {
    std::lock_guard<std::mutex> g(g_dragLock);
    g_last = offer;
    g_count++;
    // Copied so that the call below runs without the lock; a runner may then call LastDragOffer or
    // SetDragRunner without deadlock.
    runner = g_runner;
  }
  if (runner) return runner(offer);
  return getenv("DISPLAY") ? RunX11Drag(offer) : kDragNone;
}

DragOffer LastDragOffer() {
  std::lock_guard<std::mutex> g(g_dragLock);
  return g_last;
}

int DragOfferCount() {
  std::lock_guard<std::mutex> g(g_dragLock);
  return g_count;
}

}  // namespace platform
