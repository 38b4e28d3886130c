/*
 * Turns raw X events of one window into WindowEvent records appended to a caller's vector, and
 * answers drag sources in the XDND protocol. Init has to run first, because it stores the
 * connection, opens the input method and selects the window's events. After that an event goes
 * through FilterByInputMethod and, if it was not taken there, through Translate, which hands it to
 * the pointer, key or drag code. A drag is a small state machine held in the m_dnd fields: enter,
 * position and drop arrive as client messages, and the file list follows later as a
 * SelectionNotify.
 */
#include "platform/WindowX11Input.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string_view>

#include "platform/KeyCodes.h"
#include "platform/Text.h"
#include "platform/WindowX11Support.h"

namespace platform::x11 {

namespace {

// The XDND version spoken here.
constexpr long kXdndVersion = 5;
// Types a drag may list in its property: enough for any real source.
constexpr long kMaxDndTypes = 1024;

// Picks out the keys whose meaning depends on Num Lock. TranslateKey takes the looked-up keysym
// for these instead of the unshifted one.
bool IsKeypadSym(KeySym s) { return s >= XK_KP_Space && s <= XK_KP_Equal; }

// Zero doubles as "not a translated button": TranslateButton drops the event when it gets it.
uint32_t ButtonFlag(unsigned int button) {
  switch (button) {
    case Button1: return MK_LBUTTON;
    case Button2: return MK_MBUTTON;
    case Button3: return MK_RBUTTON;
    default: return 0;
  }
}

}  // namespace

// X reports the state from before the event, so a button's own press or release is not in these
// flags yet. TranslateButton adds or clears that bit itself.
uint32_t MouseKeyFlags(unsigned int state) {
  uint32_t f = 0;
  if (state & Button1Mask) f |= MK_LBUTTON;
  if (state & Button2Mask) f |= MK_MBUTTON;
  if (state & Button3Mask) f |= MK_RBUTTON;
  if (state & ShiftMask) f |= MK_SHIFT;
  if (state & ControlMask) f |= MK_CONTROL;
  return f;
}

void X11Input::Init(Display* display, ::Window window, ::Window root, long eventMask, DropQuery query) {
  m_dpy = display;
  m_win = window;
  m_root = root;
  m_query = std::move(query);
  Bool supported = False;
  // The call fills |supported| before the right side of && reads it. The result decides whether
  // TranslateKey has to look for the false releases of a held key.
  m_detectableRepeat = XkbSetDetectableAutoRepeat(m_dpy, True, &supported) && supported;

  OpenInputMethod(eventMask);

  // False for only-if-exists creates a missing atom, so these fields do not stay None and cannot
  // match an empty slot in a drag message.
  const auto intern = [&](const char* n) { return XInternAtom(m_dpy, n, False); };
  m_xdndAware = intern("XdndAware");
  m_xdndEnter = intern("XdndEnter");
  m_xdndPosition = intern("XdndPosition");
  m_xdndStatus = intern("XdndStatus");
  m_xdndLeave = intern("XdndLeave");
  m_xdndDrop = intern("XdndDrop");
  m_xdndFinished = intern("XdndFinished");
  m_xdndSelection = intern("XdndSelection");
  m_xdndTypeList = intern("XdndTypeList");
  m_xdndActionCopy = intern("XdndActionCopy");
  m_uriList = intern("text/uri-list");
  m_dropProperty = intern("QUORVANE_DROP");
  const long version = kXdndVersion;
  // Xlib takes format 32 data as an array of long, even where long has 64 bits, which is why the
  // version is a long and not an int32_t.
  XChangeProperty(m_dpy, m_win, m_xdndAware, XA_ATOM, 32, PropModeReplace, (const unsigned char*)&version, 1);

  // One byte less than the array is offered, so a name cut at the limit still ends in the zero
  // from the initializer. On failure m_hostName stays empty.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) m_hostName = host;
}

// Tries for an input context with a candidate spot, then for a plain one, and otherwise leaves
// m_ic null. Whichever way it ends, XSelectInput is called once, since the window's events are
// selected here and nowhere else in this class.
void X11Input::OpenInputMethod(long eventMask) {
  // Compose sequences and input methods follow the user's locale; a program left in the "C"
  // locale would get only the plain compose table.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  // A locale the program has already chosen is kept. If the user's locale cannot be set, or Xlib
  // does not support it, the character type goes back to "C".
  if (current && (std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0)) {
    if (!std::setlocale(LC_CTYPE, "") || !XSupportsLocale()) std::setlocale(LC_CTYPE, "C");
  }
  // The modifiers name the input method to use, so they must be set before XOpenIM reads them.
  XSetLocaleModifiers("");
  m_im = XOpenIM(m_dpy, nullptr, nullptr, nullptr);
  if (!m_im) {
    // No input-method server: the local compose handling alone.
    XSetLocaleModifiers("@im=none");
    m_im = XOpenIM(m_dpy, nullptr, nullptr, nullptr);
  }
  if (!m_im) {
    // Without an input method there are no extra events to add, but the window still needs its own
    // mask. TranslateKey then falls back to XLookupString.
    XSelectInput(m_dpy, m_win, eventMask);
    return;
  }
  XIMStyles* styles = nullptr;
  bool spot = false, plain = false;
  // XGetIMValues returns null on success and otherwise the name of the first argument it could not
  // handle, hence the negation.
  if (!XGetIMValues(m_im, XNQueryInputStyle, &styles, nullptr) && styles) {
    for (unsigned short i = 0; i < styles->count_styles; i++) {
      const XIMStyle s = styles->supported_styles[i];
      if (s == (XIMPreeditPosition | XIMStatusNothing)) spot = true;
      if (s == (XIMPreeditNothing | XIMStatusNothing)) plain = true;
    }
    XFree(styles);
  }
  if (spot) {
    char** missing = nullptr;
    int missingCount = 0;
    char* defaultString = nullptr;
    // The position style needs a font set. The trailing "*" lets other fonts stand in for the
    // preferred pattern. The list of missing charsets is ours to free, while defaultString belongs
    // to Xlib.
    m_fontSet = XCreateFontSet(m_dpy, "-*-*-medium-r-normal--14-*-*-*-*-*-*-*,*", &missing, &missingCount,
                               &defaultString);
    if (missing) XFreeStringList(missing);
    if (m_fontSet) {
      XPoint at{0, 0};
      // The nested list holds the address of |at|, not its value, so the point has to live until
      // XCreateIC has returned.
      XVaNestedList attrs = XVaCreateNestedList(0, XNSpotLocation, &at, XNFontSet, m_fontSet, nullptr);
      m_ic = XCreateIC(m_im, XNInputStyle, XIMPreeditPosition | XIMStatusNothing, XNClientWindow, m_win,
                       XNFocusWindow, m_win, XNPreeditAttributes, attrs, nullptr);
      XFree(attrs);
      m_spotStyle = m_ic != nullptr;
    }
  }
  // Reached as well when the spot style was offered but its font set or context could not be made.
  // m_spotStyle is then still false and SetImeSpot does nothing.
  if (!m_ic && plain) {
    m_ic = XCreateIC(m_im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, m_win,
                     XNFocusWindow, m_win, nullptr);
  }
  long filterMask = 0;
  if (m_ic) XGetICValues(m_ic, XNFilterEvents, &filterMask, nullptr);
  XSelectInput(m_dpy, m_win, eventMask | filterMask);
}

// The context goes before the method it was made from, and the font set after the context that
// uses it. m_dpy is cleared last because XFreeFontSet needs it. Each pointer is nulled, so the
// destructor's call after an explicit one finds nothing to do.
void X11Input::Shutdown() {
  if (m_ic) XDestroyIC(m_ic);
  m_ic = nullptr;
  if (m_im) XCloseIM(m_im);
  m_im = nullptr;
  if (m_fontSet && m_dpy) XFreeFontSet(m_dpy, m_fontSet);
  m_fontSet = nullptr;
  m_dpy = nullptr;
}

int X11Input::FilterByInputMethod(XEvent& e) {
  if (!m_ic) return 0;
  return XFilterEvent(&e, None) ? 1 : 0;
}

void X11Input::SetImeSpot(int32_t x, int32_t y) {
  if (!m_ic || !m_spotStyle) return;
  // XPoint holds shorts. Clamping turns 40000 into 32767, where a bare cast would wrap it to
  // -25536.
  XPoint at{(short)std::clamp(x, -32768, 32767), (short)std::clamp(y, -32768, 32767)};
  XVaNestedList attrs = XVaCreateNestedList(0, XNSpotLocation, &at, nullptr);
  XSetICValues(m_ic, XNPreeditAttributes, attrs, nullptr);
  XFree(attrs);
}

// Asks the server for the keys held right now and does not use m_keysDown, so it is right even for
// keys pressed while another window had the focus. It returns 0 before Init and after Shutdown.
int X11Input::IsKeyDown(uint32_t vk) const {
  if (!m_dpy || vk == 0) return 0;
  char keys[32];
  XQueryKeymap(m_dpy, keys);
  // The map has one bit for each key code, and codes start at 8. Code 50, for instance, is bit 2
  // of byte 6. Both the plain and the shifted keysym are tried, so a key counts for either
  // meaning.
  for (int code = 8; code < 256; code++) {
    if (!(keys[code / 8] & (1 << (code % 8)))) continue;
    for (int level = 0; level < 2; level++) {
      const KeySym sym = XkbKeycodeToKeysym(m_dpy, (KeyCode)code, 0, level);
      if (sym != NoSymbol && VirtualKeyFromKeysym((uint32_t)sym) == vk) return 1;
    }
  }
  return 0;
}

int X11Input::Translate(XEvent& e, std::vector<WindowEvent>& out) {
  switch (e.type) {
    case ButtonPress:
    case ButtonRelease:
      if (e.xbutton.window != m_win) return 0;
      TranslateButton(e.xbutton, e.type == ButtonPress, out);
      return 1;
    case MotionNotify:
      if (e.xmotion.window != m_win) return 0;
      TranslateMotion(e, out);
      return 1;
    case LeaveNotify:
      if (e.xcrossing.window != m_win) return 0;
      // Crossings caused by a grab starting or ending are consumed without an event, since the
      // pointer has not really left the window.
      if (e.xcrossing.mode == NotifyNormal) {
        WindowEvent ev;
        ev.kind = WindowEventKind::MouseLeave;
        out.push_back(ev);
      }
      return 1;
    case EnterNotify:
      return e.xcrossing.window == m_win;
    case KeyPress:
    case KeyRelease:
      if (e.xkey.window != m_win) return 0;
      TranslateKey(e.xkey, e.type == KeyPress, out);
      return 1;
    case FocusIn:
      if (m_ic && e.xfocus.window == m_win) XSetICFocus(m_ic);
      return 0;
    case FocusOut:
      if (m_ic && e.xfocus.window == m_win) XUnsetICFocus(m_ic);
      // Keys released while another window had the focus send no release here.
      if (e.xfocus.window == m_win) m_keysDown.reset();
      return 0;
    case ClientMessage:
      if (e.xclient.window != m_win) return 0;
      return HandleDndMessage(e.xclient);
    case SelectionNotify:
      // Replies for other selections return 0, which leaves them to the window.
      if (e.xselection.requestor != m_win || e.xselection.selection != m_xdndSelection) return 0;
      return HandleDndData(e.xselection, out);
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------
// Pointer

void X11Input::TranslateButton(const XButtonEvent& b, bool press, std::vector<WindowEvent>& out) {
  WindowEvent ev;
  ev.x = b.x;
  ev.y = b.y;
  if (b.button == Button4 || b.button == Button5) {
    // A notch of the wheel is a press and a release; the press carries it.
    if (!press) return;
    ev.kind = WindowEventKind::MouseWheel;
    ev.flags = MouseKeyFlags(b.state);
    ev.delta = b.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA;
    out.push_back(ev);
    return;
  }
  const uint32_t flag = ButtonFlag(b.button);
  if (!flag) return;  // sideways scrolling and extra buttons have no place here
  ev.button = b.button == Button1 ? 1 : b.button == Button2 ? 2 : 3;
  // The flags tell what is held after the event, as the button messages of Windows do.
  if (press) {
    ev.flags = MouseKeyFlags(b.state) | flag;
    // Wheel notches and unknown buttons have returned by now, so the click tracker sees nothing
    // but presses of the three real buttons.
    ev.kind = m_clicks.Press(ev.button, (uint32_t)b.time, b.x, b.y) ? WindowEventKind::ButtonDoubleClick
                                                                    : WindowEventKind::ButtonDown;
  } else {
    ev.flags = MouseKeyFlags(b.state) & ~flag;
    ev.kind = WindowEventKind::ButtonUp;
  }
  out.push_back(ev);
}

void X11Input::TranslateMotion(XEvent& e, std::vector<WindowEvent>& out) {
  // Moves queued right behind this one replace it: only the newest position matters.
  while (XEventsQueued(m_dpy, QueuedAlready) > 0) {
    XEvent next;
    XPeekEvent(m_dpy, &next);
    // Looking before taking keeps the order: in move, move, press, move the first two merge, and
    // the press ends the loop and stays queued.
    if (next.type != MotionNotify || next.xmotion.window != m_win) break;
    XNextEvent(m_dpy, &e);
  }
  WindowEvent ev;
  ev.kind = WindowEventKind::MouseMove;
  ev.x = e.xmotion.x;
  ev.y = e.xmotion.y;
  ev.flags = MouseKeyFlags(e.xmotion.state);
  out.push_back(ev);
}

// ---------------------------------------------------------------------------------------
// Keys and characters

void X11Input::TranslateKey(XKeyEvent& k, bool press, std::vector<WindowEvent>& out) {
  // Keeps the value a valid index into the 256 bits of m_keysDown.
  const unsigned code = k.keycode & 0xFF;
  if (!press && !m_detectableRepeat && XEventsQueued(m_dpy, QueuedAfterReading) > 0) {
    // Without detectable autorepeat a held key sends release-press pairs with one time
    // stamp: the release is not real.
    XEvent next;
    XPeekEvent(m_dpy, &next);
    if (next.type == KeyPress && next.xkey.keycode == k.keycode && next.xkey.time == k.time) return;
  }

  char small[64];
  std::string text;
  KeySym sym = NoSymbol;
  if (press && m_ic) {
    Status status = 0;
    int n = Xutf8LookupString(m_ic, &k, small, (int)sizeof small, &sym, &status);
    // On overflow the return value is the size needed, so the lookup is repeated with a buffer of
    // that size. Results of 64 KiB or more are dropped.
    if (status == XBufferOverflow && n > 0 && n < (1 << 16)) {
      std::string big((size_t)n, '\0');
      n = Xutf8LookupString(m_ic, &k, big.data(), n, &sym, &status);
      if (n > 0) text.assign(big.data(), (size_t)std::min<int>(n, (int)big.size()));
    } else if ((status == XLookupChars || status == XLookupBoth) && n > 0) {
      text.assign(small, (size_t)n);
    }
    // For any other status Xlib leaves the keysym undefined, so it must not be used below.
    if (status != XLookupKeySym && status != XLookupBoth) sym = NoSymbol;
  } else {
    // Latin-1 from the plain lookup: without an input method there is nothing better.
    const int n = XLookupString(&k, small, (int)sizeof small, &sym, nullptr);
    if (press) {
      for (int i = 0; i < n; i++) {
        const unsigned char c = (unsigned char)small[i];
        if (c < 0x80) {
          text.push_back((char)c);
        } else {
          // Latin-1 above 0x7F becomes two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
          text.push_back((char)(0xC0 | (c >> 6)));
          text.push_back((char)(0x80 | (c & 0x3F)));
        }
      }
    }
  }

  // The key: the unshifted keysym, except on the keypad, where Num Lock decides.
  KeySym keySym = XLookupKeysym(&k, 0);
  // With Num Lock on, keypad 7 has XK_KP_Home as its unshifted keysym but is looked up as XK_KP_7,
  // and the looked-up one wins.
  if (keySym == NoSymbol || IsKeypadSym(keySym)) {
    if (sym != NoSymbol) keySym = sym;
  }
  int extended = 0;
  // Key code 0 marks text committed by an input method, not a real key. It gets no virtual key, so
  // no more than its characters are reported.
  const uint32_t vk = code ? VirtualKeyFromKeysym((uint32_t)keySym, &extended) : 0;

  const bool alt = (k.state & Mod1Mask) != 0;
  const bool ctrl = (k.state & ControlMask) != 0;
  // The state field holds the modifiers from before this event; a modifier's own press or
  // release counts already, as the key state of the message does.
  bool shiftHeld = (k.state & ShiftMask) != 0, ctrlHeld = ctrl, altHeld = alt;
  if (vk == VK_SHIFT) shiftHeld = press;
  if (vk == VK_CONTROL) ctrlHeld = press;
  if (vk == VK_MENU) altHeld = press;
  const uint32_t keyState = kKeyStateKnown | (shiftHeld ? kKeyStateShift : 0) | (ctrlHeld ? kKeyStateCtrl : 0) |
                            (altHeld ? kKeyStateAlt : 0);
  // X key codes lie 8 above the scan codes, so code 38 gives 30. KF_ALTDOWN uses the state before
  // the event, so Alt's own press lacks it although keyState already shows Alt as held.
  uint32_t flags = ((code >= 8 ? code - 8 : 0) & 0xFF) | (extended ? KF_EXTENDED : 0) | (alt ? KF_ALTDOWN : 0);

  if (vk) {
    WindowEvent ev;
    ev.kind = press ? WindowEventKind::KeyDown : WindowEventKind::KeyUp;
    ev.key = vk;
    ev.repeat = 1;
    if (press) {
      // Tested before the bit is set: the first press is plain, and further presses without a
      // release between them carry KF_REPEAT.
      if (m_keysDown.test(code)) flags |= KF_REPEAT;
      m_keysDown.set(code);
    } else {
      flags |= KF_REPEAT | KF_UP;
      m_keysDown.reset(code);
    }
    ev.flags = flags;
    ev.keyState = keyState;
    out.push_back(ev);
  }
  if (!press) return;

  // Characters: none while Alt is held (those are menu keys there); Ctrl with a letter gives
  // 1..26 whatever the layout produced.
  if (alt && !ctrl) return;
  std::u16string units;
  // The low five bits of a letter are its place in the alphabet in both cases: XK_c is 0x63 and
  // gives 3.
  if (ctrl && ((keySym >= XK_a && keySym <= XK_z) || (keySym >= XK_A && keySym <= XK_Z))) {
    units.push_back((char16_t)((keySym & 0x1F)));
  } else {
    units = FromUtf8(text);
  }
  // A character outside the basic plane is two UTF-16 units and therefore makes two Char events in
  // a row.
  for (char16_t c : units) {
    // Delete is a key, not a character; a NUL is nothing to insert.
    if (c == 0 || (c == 0x7F && vk == VK_DELETE)) continue;
    WindowEvent ev;
    ev.kind = WindowEventKind::Char;
    ev.ch = c;
    ev.keyState = keyState;
    ev.repeat = 1;
    ev.flags = flags;
    out.push_back(ev);
  }
}

// ---------------------------------------------------------------------------------------
// XDND: files dragged in from other programs

void X11Input::ResetDnd() {
  // A zero source means that no drag is going on, and position and drop messages are then
  // swallowed. Replies read m_dndSource, so they must be sent before this runs.
  m_dndSource = 0;
  m_dndVersion = 0;
  m_dndHasFiles = false;
  m_dndAccepted = false;
  m_dndAwaitingData = false;
}

void X11Input::SendDndStatus(bool accept) {
  XEvent r{};
  r.xclient.type = ClientMessage;
  r.xclient.display = m_dpy;
  r.xclient.window = m_dndSource;
  r.xclient.message_type = m_xdndStatus;
  r.xclient.format = 32;
  r.xclient.data.l[0] = (long)m_win;
  // Bit 1: send a position for every move, the answer depends on the point.
  r.xclient.data.l[1] = (accept ? 1 : 0) | 2;
  r.xclient.data.l[4] = accept ? (long)m_xdndActionCopy : (long)None;
  XSendEvent(m_dpy, m_dndSource, False, NoEventMask, &r);
  XFlush(m_dpy);
}

void X11Input::SendDndFinished(bool accepted) {
  XEvent r{};
  r.xclient.type = ClientMessage;
  r.xclient.display = m_dpy;
  r.xclient.window = m_dndSource;
  r.xclient.message_type = m_xdndFinished;
  r.xclient.format = 32;
  r.xclient.data.l[0] = (long)m_win;
  r.xclient.data.l[1] = accepted ? 1 : 0;
  r.xclient.data.l[2] = accepted ? (long)m_xdndActionCopy : (long)None;
  XSendEvent(m_dpy, m_dndSource, False, NoEventMask, &r);
  XFlush(m_dpy);
}

int X11Input::HandleDndMessage(const XClientMessageEvent& m) {
  if (m.format != 32) return 0;
  const Atom type = m.message_type;
  if (type == m_xdndEnter) {
    ResetDnd();
    m_dndSource = (::Window)m.data.l[0];
    // The top byte of the second value is the source's version, and bit 0 says that it offers more
    // than three types: 0x05000001 is version 5 with the full list in a property.
    m_dndVersion = (int)((unsigned long)m.data.l[1] >> 24);
    if (m.data.l[1] & 1) {
      Atom actual = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(m_dpy, m_dndSource, m_xdndTypeList, 0, kMaxDndTypes, False, XA_ATOM, &actual,
                             &format, &count, &after, &data) == Success &&
          data && format == 32) {
        const Atom* atoms = (const Atom*)data;
        for (unsigned long i = 0; i < count; i++) m_dndHasFiles |= atoms[i] == m_uriList;
      }
      if (data) XFree(data);
      TakeError(m_dpy);  // a source that went away leaves no property
    } else {
      // Up to three types travel in the message itself, and unused places hold None.
      for (int i = 2; i < 5; i++) m_dndHasFiles |= (Atom)m.data.l[i] == m_uriList;
    }
    return 1;
  }
  if (type == m_xdndPosition) {
    if (!m_dndSource || (::Window)m.data.l[0] != m_dndSource) return 1;
    // The root position is packed as x in the upper and y in the lower 16 bits: 0x012C0064 is 300,
    // 100.
    const int rootX = (int)(((unsigned long)m.data.l[2] >> 16) & 0xFFFF);
    const int rootY = (int)((unsigned long)m.data.l[2] & 0xFFFF);
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(m_dpy, m_root, m_win, rootX, rootY, &x, &y, &child);
    m_dndX = x;
    m_dndY = y;
    // The window is asked just for drags that offer files. The answer is kept, because the drop
    // message is judged by the last position.
    m_dndAccepted = m_dndHasFiles && m_query && m_query(x, y);
    SendDndStatus(m_dndAccepted);
    return 1;
  }
  if (type == m_xdndLeave) {
    if ((::Window)m.data.l[0] == m_dndSource) ResetDnd();
    return 1;
  }
  if (type == m_xdndDrop) {
    if (!m_dndSource || (::Window)m.data.l[0] != m_dndSource) return 1;
    // A refused drop is still answered, since the source waits for the finished message.
    if (!m_dndAccepted) {
      SendDndFinished(false);
      ResetDnd();
      return 1;
    }
    const Time when = m_dndVersion >= 1 ? (Time)m.data.l[2] : CurrentTime;
    // Removes what an earlier transfer may have left, so that HandleDndData cannot read old data.
    // The conversion is asynchronous: its result comes back as a SelectionNotify, and the drag
    // state must last until then.
    XDeleteProperty(m_dpy, m_win, m_dropProperty);
    XConvertSelection(m_dpy, m_xdndSelection, m_uriList, m_dropProperty, m_win, when);
    XFlush(m_dpy);
    m_dndAwaitingData = true;
    return 1;
  }
  return 0;
}

int X11Input::HandleDndData(const XSelectionEvent& s, std::vector<WindowEvent>& out) {
  if (!m_dndAwaitingData) return 0;
  std::vector<std::u16string> files;
  if (s.property == m_dropProperty) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, hence the division by 4. The delete flag takes effect only
    // when nothing remains unread, so a longer property is removed separately below. An INCR
    // transfer yields no files.
    if (XGetWindowProperty(m_dpy, m_win, m_dropProperty, 0, (long)(kMaxDropBytes / 4), True, AnyPropertyType,
                           &actual, &format, &count, &after, &data) == Success &&
        data && format == 8 && actual != XInternAtom(m_dpy, "INCR", False)) {
      files = ParseUriList(std::string_view((const char*)data, count), m_hostName);
    }
    if (data) XFree(data);
    if (after) XDeleteProperty(m_dpy, m_win, m_dropProperty);
  }
  // Sent also when the source could not convert, with an empty list as the refusal. It has to
  // precede both the move of |files| and ResetDnd, which clears the window it is sent to.
  SendDndFinished(!files.empty());
  if (!files.empty()) {
    WindowEvent ev;
    ev.kind = WindowEventKind::DropFiles;
    ev.x = m_dndX;
    ev.y = m_dndY;
    ev.files = std::move(files);
    out.push_back(std::move(ev));
  }
  ResetDnd();
  return 1;
}

}  // namespace platform::x11
