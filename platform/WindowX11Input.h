// Input of the X11 window: pointer, wheel and keys translated to the toolkit's events (Windows
// order, flags and virtual keys), text through the input method (XIM), and files dropped
// through the XDND protocol. Used by the window's thread only.
#pragma once
#include <X11/Xlib.h>

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Window.h"
#include "platform/WindowInput.h"

namespace platform::x11 {

// Key-state flags of a mouse event from the modifier state of an X event.
uint32_t MouseKeyFlags(unsigned int state);

class X11Input {
 public:
  // Asks whether files may be dropped at a client point (the window's drag-over answer).
  using DropQuery = std::function<int(int32_t x, int32_t y)>;

  X11Input() = default;
  ~X11Input() { Shutdown(); }
  X11Input(const X11Input&) = delete;
  X11Input& operator=(const X11Input&) = delete;

  // Sets the window up for input: detectable autorepeat, the input method and its context
  // (adding the events it needs to |eventMask|, which the window selects), and XDND.
  void Init(Display* display, ::Window window, ::Window root, long eventMask, DropQuery query);
  // Closes the input context and method. The display is still open.
  void Shutdown();

  // Every event goes here first: 1 when the input method took it.
  int FilterByInputMethod(XEvent& e);
  // Translates an input event into |out|. 1 when the event was input (consumed), 0 when the
  // window handles it (focus changes are noted here and still handled by the window).
  int Translate(XEvent& e, std::vector<WindowEvent>& out);

  int IsKeyDown(uint32_t vk) const;
  void SetImeSpot(int32_t x, int32_t y);

 private:
  void TranslateButton(const XButtonEvent& b, bool press, std::vector<WindowEvent>& out);
  void TranslateMotion(XEvent& e, std::vector<WindowEvent>& out);
  void TranslateKey(XKeyEvent& k, bool press, std::vector<WindowEvent>& out);
  int HandleDndMessage(const XClientMessageEvent& m);
  int HandleDndData(const XSelectionEvent& s, std::vector<WindowEvent>& out);
  void SendDndStatus(bool accept);
  void SendDndFinished(bool accepted);
  void ResetDnd();
  void OpenInputMethod(long eventMask);

  Display* m_dpy = nullptr;
  ::Window m_win = 0;
  ::Window m_root = 0;
  DropQuery m_query;
  bool m_detectableRepeat = false;
  std::bitset<256> m_keysDown;  // by key code
  ClickTracker m_clicks;

  XIM m_im = nullptr;
  XIC m_ic = nullptr;
  XFontSet m_fontSet = nullptr;
  bool m_spotStyle = false;  // the context places its candidates at a spot

  Atom m_xdndAware = 0, m_xdndEnter = 0, m_xdndPosition = 0, m_xdndStatus = 0, m_xdndLeave = 0,
       m_xdndDrop = 0, m_xdndFinished = 0, m_xdndSelection = 0, m_xdndTypeList = 0, m_xdndActionCopy = 0,
       m_uriList = 0, m_dropProperty = 0;
  ::Window m_dndSource = 0;
  int m_dndVersion = 0;
  bool m_dndHasFiles = false;
  bool m_dndAccepted = false;
  bool m_dndAwaitingData = false;
  int32_t m_dndX = 0, m_dndY = 0;
  std::string m_hostName;
};

}  // namespace platform::x11
