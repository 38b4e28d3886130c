// The program's one top-level window and the host of the sprite tree. It keeps the root
// sprites, a back buffer the render thread composes them into, and a map of dirty 64 x 64
// tiles; the render thread copies composed tiles to the screen at most once every 30 ms,
// enlarging them for high-resolution displays. Window coordinates are back-buffer pixels:
// the client area divided by the DPI factor (1.0, 1.5 or 2.0).
//
// Locks, outermost first: the render lock (tile map, root list, back buffer; held by the
// render thread for a whole frame), then the hit-test lock or a sprite's own lock, then the
// list lock (focus, capture, popups, accelerators; taken briefly, nothing else is taken
// inside it), then the live-object registry. No code takes the render lock while it holds a
// sprite's lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ImageBuffer.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "ui/host/SpriteHost.h"

class CFrame;
class CSProgress;
class CSTip;
class CSFocusIndicate;
class CDialogBaseLayer;
struct ThreadExitSession;
namespace platform {
class Presenter;
}  // namespace platform

// The tile map bounds the back buffer to 200 x 200 tiles (12,800 x 12,800 pixels).
constexpr int32_t RENDER_TILE_COLUMNS = 200;
constexpr int32_t RENDER_TILE_ROWS = 200;
constexpr uint32_t RENDER_FRAME_MS = 30;
constexpr int32_t RENDER_FULL_REPAINT_FRAMES = 333;
constexpr uint32_t THREAD_EXIT_WAIT_MS = 5000;
// The 1000 ms housekeeping timer: capture and tooltip check.
constexpr uint32_t TIMER_CAPTURE_CHECK = 99;

// Ids and z orders of the built-in roots.
constexpr int32_t FRAME_SPRITE_ID = 0xFFFFFF;
constexpr int32_t BUSY_SPRITE_ID = 0xFFFFFE;
constexpr int32_t TIP_SPRITE_ID = 0xFFFFFD;
constexpr uint32_t FRAME_Z = 0;
constexpr uint32_t DIMMING_Z = 159;
constexpr uint32_t BUSY_Z = 161;
constexpr uint32_t FOCUS_INDICATOR_Z = 170;
constexpr uint32_t TIP_Z = 171;

// Input routing.
// A key-down equal to the last accepted one within this time is dropped (fast autorepeat).
constexpr uint32_t KEY_REPEAT_FILTER_MS = 100;
// A capturing sprite keeps the capture while the cursor stays this close to it.
constexpr int32_t CAPTURE_MARGIN = 32;

// A key binding: the sprite's OnKeyDown / OnKeyUp run when the key comes with these
// modifier states.
struct Accelerator {
  CMessageSprite* sprite;
  int32_t virtualKey;
  int32_t shift;
  int32_t ctrl;
  int32_t alt;
};

// Posted to the platform window from any thread: closes like the user's close request.
constexpr uint32_t WM_CLOSE_REQUEST = 0x0010;
// Posted by a control on the render thread: a tooltip or click ripple is waiting to be shown.
constexpr uint32_t WM_CONTROL_EFFECTS = 0x0501;

class CRenderWindow : public CWindowHost, public platform::WindowHandler {
 public:
  CRenderWindow();
  ~CRenderWindow() override;

  // --- creation, modal run and destruction (window thread) ---
  // Creates the window on |backend| (the default backend when null), then OnCreate and
  // OnInitDialog. 1, or 0 when the window could not be created.
  int CreateRenderWindow(std::unique_ptr<platform::Window> backend = nullptr);
  // Runs the window's loop until EndDialog; the result, -1 when the window went away first.
  int RunModalLoop();
  void EndDialog(int result);
  // Create, run, destroy. The EndDialog result, -1 when the window could not be created.
  int DoModal(std::unique_ptr<platform::Window> backend = nullptr);
  // OnDestroy, then the platform window goes (the object stays for the render thread).
  void DestroyWindow();
  platform::Window* PlatformWindow() const override { return m_platformWindow.load(); }
  // The same without a virtual call, for other threads: the window publishes itself before
  // its derived parts are built, so its vtable may still be changing when they look.
  platform::Window* PlatformWindowAnyThread() const { return m_platformWindow.load(); }

  // --- window messages ---
  // WM_CREATE: 0, or -1 to fail the window.
  virtual int OnCreate();
  // 1; 0 when the blend tables cannot be built (no render thread, no timer then).
  virtual int OnInitDialog();
  // Back-buffer size changed: frame and dimming layer to (0, 0, width, height), then the
  // focus indicator follows the focus.
  virtual void OnLayout(int32_t width, int32_t height);
  // Where key input would show (the main window moves its key-input control there).
  virtual void OnFocusPointChanged(POINT point);
  virtual void OnSize(platform::WindowShowState state, int32_t clientWidth, int32_t clientHeight);
  virtual int OnEraseBkgnd();
  virtual void OnActivate(int active);
  virtual void OnTimer(uint32_t id);
  // A close request; the dialog default ends the modal run with 2 (Cancel).
  void OnClose() override;
  virtual void OnDestroy();
  // A posted message other than the sprite-message wake.
  virtual void OnPostedMessage(const platform::WindowEvent& event);
  // Mouse, wheel, key, character and drop events: the input routing plugs in here.
  virtual void OnInputEvent(const platform::WindowEvent& event);
  void OnWindowEvent(const platform::WindowEvent& event) override;

  // --- shell hooks, overridden by the main window ---
  // Loads the program's resources with the theme name; 0 fails the creation. Without a shell
  // the default binds the skin renderer, when no theme is bound yet, to the basic/ and skin/
  // folders beside the program and loads the shared pictures.
  virtual int LoadResources(const std::u16string& themeName);
  virtual void LogLine(const char* line);
  // Tells the user that the window could not be initialised.
  virtual void ShowInitError();

  // --- rendering ---
  // Starts the render thread unless it runs (for a window that held it back with
  // m_startRenderThread 0 until its children exist).
  void StartRenderThread();
  // Makes the presenter the frames are copied through (the render thread calls it).
  int OpenPresenter();
  void ClosePresenter();
  // One frame (render thread, or a test driving frames).
  void RenderFrame(uint32_t tick);
  // Composes the roots into one tile of the back buffer. Under the render lock. 1.
  int ComposeTile(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // Copies one composed tile to the screen, enlarged by the DPI factor.
  void BlitTile(platform::Presenter& presenter, int32_t left, int32_t top, int32_t right,
                int32_t bottom, const ImageBGRA8& backBuffer);
  void SnapshotRootSprites();
  void InvalidateAll() override;
  void InvalidateWindowRect(const RECT& r) override;
  // The render lock, for code that changes what sprites draw from (taken before any sprite's
  // lock, never while holding one).
  std::recursive_mutex& RenderLock() override { return m_renderLock; }
  int IsTileMarked(int32_t column, int32_t row) const;

  // --- root sprites (window thread) ---
  void AppendRootSprite(CSprite* sprite);
  // When |sprite| is a root, marks it closed: the next frame removes it.
  void CloseRootSprite(CSprite* sprite) override;
  std::vector<CSprite*> RootSprites();
  std::vector<CSprite*> HitTestSnapshot();

  // --- busy indicator (window thread) ---
  // An empty rectangle (left == right) becomes a square in the middle of the back buffer and
  // is written back. Shows the indicator there and begins the wait cursor.
  void ShowBusy(RECT* rect);
  // Hides the indicator and ends one wait cursor. Not counted: one call hides the indicator.
  void HideBusy();
  // 1 on the thread that created the window (where input and tooltips are handled).
  int IsWindowThread() const override;
  // A tooltip (kind 1; 0 hides it) or click ripple (2) asked for off the window thread: done
  // on the window thread as soon as its loop runs. Any thread.
  void QueueEffect(int kind, POINT point, const char16_t* text);

  // --- input routing (window thread) ---
  // Mouse events with a client point (screen pixels inside the window) and the key-state
  // flags. Dropped while the window is not active. The point is scaled to back-buffer pixels
  // and goes to the capturing sprites (flags plus MOUSE_FLAG_CAPTURED), else to the root under
  // it (the top popup takes every point).
  void OnMouseMove(uint32_t flags, POINT clientPoint) override;
  void OnLButtonDown(uint32_t flags, POINT clientPoint) override;
  void OnLButtonUp(uint32_t flags, POINT clientPoint);
  void OnLButtonDblClk(uint32_t flags, POINT clientPoint);
  void OnRButtonDown(uint32_t flags, POINT clientPoint) override;
  void OnRButtonUp(uint32_t flags, POINT clientPoint);
  // To the root under the point (capture is not consulted).
  void OnMouseWheel(uint32_t flags, int16_t delta, POINT clientPoint);
  // Asks the capturing sprites, else the root under the point, to set the cursor; 1 when one
  // did, else the arrow is set and the result is 0.
  int OnSetCursor(POINT clientPoint);
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags);
  void OnKeyUp(uint32_t vk, int32_t repeat, uint32_t flags);
  void OnChar(char16_t ch, int32_t repeat, uint32_t flags);
  void OnDropFiles(POINT clientPoint, const std::vector<std::u16string>& files);
  // The platform's drag-over question at a client point.
  int OnDragOver(int32_t x, int32_t y) override;

  // The root that takes input at |pt| (window coordinates): the top popup when it takes input,
  // else the highest hit sprite that takes input. Null when none.
  CMessageSprite* RootSpriteFromPoint(POINT pt);
  // 1 while the keyboard holds |vk| (platform key state).
  int IsKeyPressed(uint32_t vk) const override;

  // --- focus, capture, popups, accelerators (window thread) ---
  // The previous focus. Both sprites are told (SM_FOCUS_CHANGED) and redraw.
  CMessageSprite* SetFocusSprite(CMessageSprite* sprite, int keyboard) override;
  CMessageSprite* FocusSprite() const override { return m_focus.load(); }
  // Tab order: the focusable sprites of the top popup, else of every root; wraps around.
  void MoveFocus(int backward);
  void UpdateFocusFrame(int keyboard);
  void SetCapture(CMessageSprite* sprite) override;
  void ReleaseCapture(CMessageSprite* sprite) override;
  std::vector<CMessageSprite*> CaptureList();
  // The 1000 ms check: drops dead capturers, takes the capture from hidden ones and from
  // those the cursor left by more than 32 pixels, hides a tooltip the cursor left.
  void CheckCaptureAndTip();
  // Makes |popup| a root on top of the popup stack (dimming the window behind a dialog that
  // asks for it), runs its show hook and gives it the focus; the capture list is emptied.
  void PushPopup(CPopupSprite* popup) override;
  // Takes every occurrence of |popup| off the stack and marks it removed; the focus goes to the
  // new top popup (none when the stack is empty).
  void PopPopup(CMessageSprite* popup) override;
  std::vector<CMessageSprite*> PopupStack();
  CMessageSprite* TopPopup();
  // Opens |menu| at |pt| (window coordinates) toward the sides asked for, flipping where it
  // would not fit; returns at once, the command comes later to |owner|.
  void TrackPopupMenu(CPopupMenuBase* menu, POINT pt, int downward, int rightward,
                      CMessageSprite* owner) override;
  void AddAccelerator(CMessageSprite* sprite, int32_t virtualKey, int32_t shift, int32_t ctrl) override;
  void RemoveAccelerators(CSprite* sprite) override;
  std::vector<Accelerator> Accelerators();
  // Runs the accelerators of |vk| with the modifiers now held; they do not consume the key.
  // Returns whether |focus| was among the sprites that took it (it then gets it only once).
  bool DispatchAccelerator(uint32_t vk, int keyDown, const CMessageSprite* focus = nullptr);
  void ForgetSprite(CSprite* sprite) override;
  void SetArrowCursor() override;
  void SetCursor(platform::StandardCursor cursor) override;
  void SetCursorImage(std::shared_ptr<const platform::CursorImage> image);
  // A client point in back-buffer pixels.
  POINT ScaleClientPoint(int32_t x, int32_t y) const;
  // The cursor in back-buffer pixels; (0, 0) without a window.
  POINT CursorPoint() const;

  // --- tooltip, drops, effects (window thread) ---
  // The tooltip at (x, y) (window coordinates), left of the point when asked, kept inside the
  // window; |opaque| fills its interior.
  void ShowTip(int32_t x, int32_t y, const char16_t* text, int opaque, int left) override;
  void ShowTipWithImage(int32_t x, int32_t y, const char16_t* text, const ImageBGRA8* picture) override;
  void HideTip() override;
  // Whether the root under |pt| (window coordinates) takes dropped files there.
  int CanDropFilesAt(POINT pt);
  // Hands dropped files to the root under a client point.
  void DropFilesAt(POINT clientPoint, const std::vector<std::u16string>& files);
  // The click ripple under the cursor.
  void ShowClickWave() override;
  // The fade of |rect| (window coordinates): of |picture| when it has exactly the rectangle's
  // size (its alpha kept), else of the back buffer there. |rect| is clipped to the back buffer
  // and widened by 10 on every side, and written back.
  void FadeOutRect(RECT* rect, const ImageBGRA8* picture) override;
  // Copies the back buffer under |rect| (clipped in place) into |out|. 0 without a back
  // buffer or for an empty rectangle.
  int CopyBackBuffer(RECT* rect, ImageBGRA8* out);

  double DpiFactor() const override { return m_dpiFactor.load(); }
  int32_t BackBufferWidth() const override { return m_backWidth.load(); }
  int32_t BackBufferHeight() const override { return m_backHeight.load(); }
  int32_t ClientWidth() const override { return m_clientWidth.load(); }
  int32_t ClientHeight() const override { return m_clientHeight.load(); }
  int IsRenderThreadRunning() const override;

  // --- fields ---
  // Set by the derived window once its child sprites exist; the render thread draws only
  // from then on.
  std::atomic<int32_t> m_ready{0};
  std::atomic<int32_t> m_active{0};
  std::u16string m_themeName;
  // How long WM_DESTROY waits for the registered threads.
  uint32_t m_exitWaitMs = THREAD_EXIT_WAIT_MS;
  // 0 keeps OnInitDialog from starting the render thread (frames are then driven by hand).
  int m_startRenderThread = 1;
  // The clock of the same-key filter (milliseconds; replaceable for tests).
  uint32_t (*m_keyClock)() = nullptr;

 protected:
  int WakeForSpriteMessages() override;

  std::recursive_mutex m_renderLock;
  std::recursive_mutex m_hitTestLock;
  std::recursive_mutex m_listLock;

 private:
  void MarkAllTiles();
  int EnlargeInto(const ImageBGRA8& backBuffer, int32_t left, int32_t top, int32_t scaledWidth,
                  int32_t scaledHeight);

  std::unique_ptr<platform::Window> m_window;
  std::atomic<platform::Window*> m_platformWindow{nullptr};
  bool m_windowCreated = false;
  bool m_endModal = false;
  int m_modalResult = 0;
  std::atomic<int32_t> m_wakePending{0};
  std::shared_ptr<ThreadExitSession> m_exitSession;

  std::atomic<double> m_dpiFactor{1.0};
  std::atomic<int32_t> m_clientWidth{0}, m_clientHeight{0};
  std::atomic<int32_t> m_backWidth{0}, m_backHeight{0};
  ImageBGRA8 m_backBuffer;    // under the render lock
  ImageBGRA8 m_scaleScratch;  // render thread
  std::unique_ptr<platform::Presenter> m_presenter;  // render thread
  std::atomic<uint8_t> m_tiles[RENDER_TILE_COLUMNS * RENDER_TILE_ROWS];
  int32_t m_frameCounter = 0;  // render thread

  std::vector<CSprite*> m_roots;            // under the render lock
  std::vector<CSprite*> m_hitTestSnapshot;  // under the hit-test lock

  enum class MouseSlot { Move, LDown, LUp, LDblClk, RDown, RUp };
  void DispatchMouse(MouseSlot slot, uint32_t flags, POINT clientPoint);
  // The focus when keys may reach it: alive, visible in the tree, inside the top popup.
  CMessageSprite* KeyTarget();
  void TakePlatformCapture();
  void DropPlatformCapture();

  // Runs the tooltips and click ripples that controls asked for on another thread.
  void RunQueuedEffects();
  struct QueuedEffect {
    int kind;  // 0 hide the tip, 1 show it, 2 the click ripple
    POINT point;
    std::u16string text;
  };
  platform::Guarded<std::vector<QueuedEffect>, std::mutex> m_queuedEffects;
  std::thread::id m_windowThread;

  std::atomic<CMessageSprite*> m_focus{nullptr};
  int m_focusByKeyboard = 0;
  std::vector<CMessageSprite*> m_captures;  // under the list lock
  std::vector<CMessageSprite*> m_popups;    // under the list lock
  std::vector<Accelerator> m_accelerators;  // under the list lock
  int m_releasingCapture = 0;
  uint32_t m_lastKey = 0;     // the same-key filter
  uint32_t m_lastKeyTime = 0;
  // The characters of a key press belong to the sprite that had the focus when the key went
  // down: a key that closes a box must not type into the field focused after it.
  CMessageSprite* m_charOwner = nullptr;
  bool m_charsFollowKey = false;

  platform::Thread m_renderThread;

 public:
  // The built-in roots (declared last: they leave the window's lists as they are destroyed).
  std::unique_ptr<CFrame> m_frame;
  std::unique_ptr<CSProgress> m_busyIndicator;
  std::unique_ptr<CSTip> m_tooltip;
  std::unique_ptr<CSFocusIndicate> m_focusIndicator;
  std::unique_ptr<CDialogBaseLayer> m_dimmingLayer;
};

// The render window a sprite was created on; null for sprites outside one.
CRenderWindow* RenderWindowOf(const CSprite* sprite);
// Plugs the window's tooltip and click ripple into the controls (once per process).
void InstallControlEffects();

// The render window (set by its constructor) and the main window (from WM_CREATE); both are
// cleared by WM_DESTROY. Worker threads poll g_mainWindow and end when it is cleared.
extern std::atomic<CRenderWindow*> g_renderWindow;
extern std::atomic<CRenderWindow*> g_mainWindow;

// The render thread's body: waits until the window is ready, then renders a frame at most
// every 30 ms until the window goes. 0.
// The busy indicator of a window (|sprite|'s, or the one given) for the length of a scope.
class BusyScope {
 public:
  explicit BusyScope(CSprite* sprite) : BusyScope(dynamic_cast<CRenderWindow*>(WindowHostOf(sprite))) {}
  explicit BusyScope(CRenderWindow* window) : m_window(window) {
    if (m_window) m_window->ShowBusy(nullptr);
  }
  ~BusyScope() {
    if (m_window) m_window->HideBusy();
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  CRenderWindow* m_window;
};

int RenderThreadProc(CRenderWindow* window);

// Creates a render window of its own (no shell: the built-in roots only), maximised, runs
// it until it is closed and destroys it. 0, or -1 when no window could be created.
int RunRenderWindowUntilClosed();
