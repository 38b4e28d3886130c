/*
 * Runs a top-level window on two threads: the window thread creates it, handles its events and
 * runs the modal loop, while a render thread composes sprites into a back buffer and copies
 * changed tiles to the screen. The two meet in the tile map: the window thread marks tiles, and
 * RenderFrame takes each mark, composes the tile from the z-ordered root snapshot and presents it.
 * Creation goes through OnCreate, which publishes g_mainWindow and builds the roots, then
 * OnInitDialog, which starts the render thread; that thread draws nothing until m_ready is set.
 * Shutdown depends on OnDestroy clearing g_mainWindow before it waits, because that pointer is
 * what tells the render thread to stop.
 */
#include "ui/host/RenderWindow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Folders.h"
#include "platform/Present.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "ui/ToolkitHooks.h"
#include "ui/controls/Progress.h"
#include "ui/controls/Tip.h"
#include "ui/dialogs/DialogBaseLayer.h"
#include "ui/effects/FocusIndicate.h"
#include "ui/host/Frame.h"
#include "ui/host/RootPlaceholder.h"
#include "ui/host/ThreadExit.h"
#include "ui/host/TileScaling.h"
#include "ui/skin/SkinRenderer.h"
#include "ui/sprite/BlendTables.h"
#include "ui/sprite/LiveObjectRegistry.h"
#include "ui/sprite/SpriteMessage.h"

std::atomic<CRenderWindow*> g_renderWindow{nullptr};
std::atomic<CRenderWindow*> g_mainWindow{nullptr};

// Null until a render window has been constructed, and null again once OnDestroy has cleared the
// pointer.
CWindowHost* CurrentWindowHost() { return g_renderWindow.load(); }

namespace {

// Set on the render thread while it composes a tile: the marks that composition passes up
// to the window are for the tile being finished, not new changes.
thread_local bool t_composingTile = false;

}  // namespace

// ---------------------------------------------------------------------------------------
// Creation and destruction

CRenderWindow::CRenderWindow()
    : m_frame(std::make_unique<CFrame>()),
      m_busyIndicator(std::make_unique<CSProgress>()),
      m_tooltip(std::make_unique<CSTip>()),
      m_focusIndicator(std::make_unique<CSFocusIndicate>()),
      m_dimmingLayer(std::make_unique<CDialogBaseLayer>()) {
  InstallControlEffects();
  // Every tile starts marked, so the first frame composes the whole window without anyone asking
  // for it.
  for (auto& t : m_tiles) t.store(1, std::memory_order_relaxed);
  g_renderWindow = this;
}

CRenderWindow::~CRenderWindow() {
  // Does nothing after DoModal, which has already destroyed the window. Otherwise the virtual
  // calls made from here reach this class's own OnDestroy, since the derived part is gone by now.
  DestroyWindow();
  // The render thread ends at its next look at the main-window pointer.
  m_renderThread.Join();
  // The list is emptied under the lock and the sprites are deleted outside it, so a sprite that
  // calls back into the window while it is destroyed does not alter the list being walked.
  std::vector<CSprite*> roots;
  {
    platform::CriticalLock g(m_renderLock);
    roots.swap(m_roots);
  }
  for (CSprite* s : roots) {
    if (s->IsAlive() && s->m_autoDelete) delete s;
  }
  {
    platform::CriticalLock g(m_hitTestLock);
    m_hitTestSnapshot.clear();
  }
  m_presenter.reset();
  m_backBuffer.Free();
  m_scaleScratch.Free();
  // The exchange clears the pointer only while it still names this window, so another window that
  // has registered since is left alone. A failed exchange writes the current value into self,
  // which is why self is set again before the second one.
  CRenderWindow* self = this;
  g_renderWindow.compare_exchange_strong(self, nullptr);
  self = this;
  g_mainWindow.compare_exchange_strong(self, nullptr);
  // The built-in roots, last declared first; each pointer is null before its sprite leaves the
  // window's lists, so none is reached half destroyed.
  m_dimmingLayer.reset();
  m_focusIndicator.reset();
  m_tooltip.reset();
  m_busyIndicator.reset();
  m_frame.reset();
}

int CRenderWindow::CreateRenderWindow(std::unique_ptr<platform::Window> backend) {
  if (m_window) return 0;  // one window per object
  if (!backend) backend = platform::CreateDefaultWindow();
  if (!backend) return 0;
  platform::WindowOptions options;
  if (!backend->Create(options, this)) return 0;
  m_window = std::move(backend);
  m_windowThread = std::this_thread::get_id();
  m_platformWindow = m_window.get();
  // OnDestroy is called directly on failure because m_windowCreated is still false and
  // DestroyWindow would return at once. m_window stays set, so a later CreateRenderWindow on the
  // same object returns 0.
  if (OnCreate() < 0) {
    OnDestroy();
    m_window->Destroy();
    return 0;
  }
  m_windowCreated = true;
  // Messages posted before the window existed had nobody to wake.
  if (PendingSpriteMessageCount() > 0) {
    // WakeForSpriteMessages posts only when it finds this flag at 0; a leftover 1 would leave the
    // waiting messages without a wake.
    m_wakePending = 0;
    WakeForSpriteMessages();
  }
  OnInitDialog();
  return 1;
}

int CRenderWindow::RunModalLoop() {
  if (!m_windowCreated) return -1;
  int r = m_window->RunLoop([this] { return m_endModal; });
  // A result given through EndDialog wins even when the loop reports an error; -1 is for a loop
  // that failed before anyone ended it.
  if (r < 0 && !m_endModal) return -1;
  return m_modalResult;
}

void CRenderWindow::EndDialog(int result) {
  // Both fields are plain and the loop's condition reads them on the window thread, so this
  // belongs on that thread. Other threads post WM_CLOSE_REQUEST instead.
  m_modalResult = result;
  m_endModal = true;
}

int CRenderWindow::DoModal(std::unique_ptr<platform::Window> backend) {
  if (!CreateRenderWindow(std::move(backend))) return -1;
  int result = RunModalLoop();
  DestroyWindow();
  return result;
}

void CRenderWindow::DestroyWindow() {
  if (!m_windowCreated) return;
  // Cleared first, so a second call, from the destructor or from within OnDestroy, returns at
  // once.
  m_windowCreated = false;
  m_window->KillTimer(TIMER_CAPTURE_CHECK);
  OnDestroy();
  m_window->Destroy();
}

int CRenderWindow::LoadResources(const std::u16string&) {
  SkinRenderer& skin = GetSkinRenderer();
  if (!skin.BasicFolder()[0]) {
    // Kept for the whole run: the renderer holds pointers to them.
    static const std::u16string basic = platform::ProgramFolder() + u"basic/";
    static const std::u16string skinFolder = platform::ProgramFolder() + u"skin/";
    skin.SetTheme(SkinTheme{skinFolder.c_str(), basic.c_str(), nullptr});
  }
  // The frame picture stands for the whole shared set: once it is loaded, a later window in the
  // same process skips the loading.
  if (skin.framePicture.IsEmpty()) return skin.LoadSkinImages();
  return 1;
}

int CRenderWindow::IsWindowThread() const { return std::this_thread::get_id() == m_windowThread ? 1 : 0; }

void CRenderWindow::LogLine(const char*) {}

void CRenderWindow::ShowInitError() { std::fputs("Error init string\n", stderr); }

int CRenderWindow::OnCreate() {
  // Published before the threads start, because they take a main-window pointer other than their
  // own window as the order to end.
  g_mainWindow = this;
  // Opened before any step that can fail, so OnDestroy has a session to wait on and end even after
  // a failed creation.
  m_exitSession = OpenThreadExitSession();
  if (!LoadResources(m_themeName)) {
    ShowInitError();
    return -1;
  }
  struct Root {
    CSprite* sprite;
    int32_t id;
    uint32_t z;
    RECT rect;
    bool hidden;
    const char* log;
  };
  // The order here is only the creation order. Stacking comes from the z values: frame 0, dimming
  // layer 159, busy indicator 161, focus indicator 170, tooltip 171.
  const Root roots[] = {
      {m_frame.get(), FRAME_SPRITE_ID, FRAME_Z, RECT{0, 0, 100, 100}, false, "Frame Created"},
      {m_busyIndicator.get(), BUSY_SPRITE_ID, BUSY_Z, RECT{0, 0, 64, 64}, true, "Prog Created"},
      {m_tooltip.get(), TIP_SPRITE_ID, TIP_Z, RECT{0, 0, 64, 16}, true, "Tip Created"},
      {m_focusIndicator.get(), TIP_SPRITE_ID, FOCUS_INDICATOR_Z, RECT{0, 0, 100, 100}, true, nullptr},
      {m_dimmingLayer.get(), TIP_SPRITE_ID, DIMMING_Z, RECT{0, 0, 100, 100}, true, nullptr},
  };
  for (const Root& r : roots) {
    if (!r.sprite->Create(nullptr, this, r.id, r.rect, r.z)) {
      ShowInitError();
      return -1;
    }
    if (r.log) LogLine(r.log);
    if (r.hidden) r.sprite->ShowSprite(0);
    AppendRootSprite(r.sprite);
  }
  // Comes last, so the shell's threads start only when all built-in roots exist.
  if (ToolkitHooks* hooks = g_toolkitHooks.load()) hooks->StartWindowThreads();
  return 0;
}

int CRenderWindow::OnInitDialog() {
  m_window->Show(platform::WindowShowState::Maximized);
  const double factor = DpiFactorForDpi(m_window->GetScreenDpi());
  m_dpiFactor = factor;
  // Provisional sizes until the first RenderFrame reads the real client area; at a factor of 1.5
  // the back size is 66. They also make m_backWidth nonzero, which OnSize requires: a resize
  // handled while Show runs above still finds 0 and is dropped.
  m_clientWidth = 100;
  m_clientHeight = 100;
  m_backWidth = (int32_t)(100 / factor);
  m_backHeight = (int32_t)(100 / factor);
  // The tables must be held before the render thread starts. When this fails there is neither a
  // render thread nor a timer.
  if (!HoldBlendTablesForSession(*m_exitSession)) return 0;
  if (m_startRenderThread) {
    m_renderThread.Start([this](platform::Thread&) { RenderThreadProc(this); });
  }
  m_window->SetTimer(TIMER_CAPTURE_CHECK, 1000);
  return 1;
}

void CRenderWindow::OnDestroy() {
  CMessageSprite* firstPopup = nullptr;
  {
    platform::CriticalLock g(m_listLock);
    // Only the pointer is fetched under the list lock. PopPopup runs after its release, since
    // nothing else may be locked inside that lock.
    if (!m_popups.empty()) firstPopup = m_popups.front();
  }
  if (firstPopup) PopPopup(firstPopup);
  CRenderWindow* self = this;
  // Both pointers are cleared before the wait below. In the other order the render thread would go
  // on drawing and the wait could only run out its time.
  g_mainWindow.compare_exchange_strong(self, nullptr);
  self = this;
  g_renderWindow.compare_exchange_strong(self, nullptr);
  // A local reference keeps the session alive through the wait and the end call.
  std::shared_ptr<ThreadExitSession> session = m_exitSession;
  if (!session) return;
  WaitForRegisteredThreads(session, m_exitWaitMs);
  // The shell's threads have said they are done: they are joined, not left running.
  if (ToolkitHooks* hooks = g_toolkitHooks.load()) hooks->StopWindowThreads();
  EndThreadExitSession(session);
}

// ---------------------------------------------------------------------------------------
// Window messages

void CRenderWindow::OnWindowEvent(const platform::WindowEvent& e) {
  using K = platform::WindowEventKind;
  switch (e.kind) {
    case K::Paint:
      OnEraseBkgnd();
      break;
    case K::Resize:
      OnSize(e.state, e.width, e.height);
      break;
    case K::Activate:
      OnActivate(e.active);
      break;
    case K::Close:
      OnClose();
      break;
    case K::Timer:
      OnTimer(e.id);
      break;
    case K::Posted:
      if (e.id == WM_SPRITE_MESSAGE) {
        // Cleared before the pump: a message queued from now on wakes the loop again.
        m_wakePending = 0;
        PumpSpriteMessages();
      } else if (e.id == WM_CONTROL_EFFECTS) {
        RunQueuedEffects();
      } else {
        OnPostedMessage(e);
      }
      break;
    default:
      OnInputEvent(e);
      break;
  }
}

int CRenderWindow::WakeForSpriteMessages() {
  // One wake covers every message queued until the loop pumps.
  if (m_wakePending.exchange(1)) return 1;
  platform::Window* w = m_platformWindow.load();
  // When nothing could be posted the flag goes back to 0, so the next message tries again instead
  // of relying on a wake that never comes.
  if (!w || !w->Post(WM_SPRITE_MESSAGE)) {
    m_wakePending = 0;
    return 0;
  }
  return 1;
}

void CRenderWindow::OnPostedMessage(const platform::WindowEvent& event) {
  // A close asked for from another thread goes the way of the user's close request.
  if (event.id == WM_CLOSE_REQUEST) OnClose();
}
void CRenderWindow::OnFocusPointChanged(POINT) {}

void CRenderWindow::OnLayout(int32_t width, int32_t height) {
  m_frame->SetBounds(0, 0, width, height);
  m_dimmingLayer->SetBounds(0, 0, width, height);
  UpdateFocusFrame(m_focusByKeyboard);
}

void CRenderWindow::OnSize(platform::WindowShowState state, int32_t clientWidth,
                           int32_t clientHeight) {
  if (state == platform::WindowShowState::Minimized || state == platform::WindowShowState::Hidden)
    return;
  // Before OnInitDialog has set the provisional size there is no layout to update, and an empty
  // client area has nothing to lay out.
  if (clientWidth <= 0 || clientHeight <= 0 || m_backWidth.load() == 0) return;
  // The size the back buffer takes at the next frame.
  const double factor = m_dpiFactor.load();
  {
    // The render thread draws from these sprites for a whole frame under this lock, so the layout
    // changes between frames. A client area of 1920 x 1080 at a factor of 1.5 is laid out as 1280
    // x 720.
    platform::CriticalLock g(m_renderLock);
    OnLayout((int32_t)(clientWidth / factor), (int32_t)(clientHeight / factor));
  }
  InvalidateAll();
}

int CRenderWindow::OnEraseBkgnd() {
  // Nothing is painted on the window thread: marking the tiles makes the render thread compose and
  // copy them again in its next frame.
  InvalidateAll();
  return 1;
}

void CRenderWindow::OnActivate(int active) {
  m_active = active ? 1 : 0;
  InvalidateAll();
  // m_window is null until the platform window has been created, and an activation can arrive
  // before that.
  if (active && m_window) m_window->TakeFocus();
}

void CRenderWindow::OnTimer(uint32_t id) {
  if (id == TIMER_CAPTURE_CHECK) CheckCaptureAndTip();
}

// Only ends the modal loop with 2; the window itself goes when DoModal calls DestroyWindow
// afterwards.
void CRenderWindow::OnClose() { EndDialog(2); }

// ---------------------------------------------------------------------------------------
// Rendering

int RenderThreadProc(CRenderWindow* window) {
  // Registered before anything else, so the wait in OnDestroy counts this thread even if the
  // window closes before the first frame.
  ThreadExitEvent exitEvent = RegisterThreadExitEvent();
  // Until the derived window has its children; a window that goes before that ends the wait.
  while (g_mainWindow.load() == window && !window->m_ready.load()) platform::SleepMs(100);
  if (g_mainWindow.load() == window) {
    window->OpenPresenter();
    for (;;) {
      const uint32_t t0 = platform::TickCount();
      if (g_mainWindow.load() != window) break;
      window->RenderFrame(t0);
      if (g_mainWindow.load() != window) break;
      // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
      // 0x0000000A gives 26, which leaves 4 ms to sleep. A frame that took 30 ms or longer is
      // followed by the next one without a pause.
      const uint32_t spent = platform::TickCount() - t0;
      if (spent < RENDER_FRAME_MS) platform::SleepMs(RENDER_FRAME_MS - spent);
      if (g_mainWindow.load() != window) break;
    }
    window->ClosePresenter();
  }
  // Set after the last use of the window, because OnDestroy may go on as soon as it sees the
  // event.
  exitEvent.Set();
  return 0;
}

void CRenderWindow::StartRenderThread() {
  if (m_renderThread.IsRunning()) return;
  m_renderThread.Start([this](platform::Thread&) { RenderThreadProc(this); });
}

int CRenderWindow::OpenPresenter() {
  if (!m_presenter && m_window) m_presenter = m_window->CreatePresenter();
  return m_presenter != nullptr;
}

void CRenderWindow::ClosePresenter() { m_presenter.reset(); }

void CRenderWindow::MarkAllTiles() {
  for (auto& t : m_tiles) t.store(1, std::memory_order_relaxed);
}

void CRenderWindow::InvalidateAll() {
  platform::CriticalLock g(m_renderLock);
  MarkAllTiles();
}

int CRenderWindow::IsTileMarked(int32_t column, int32_t row) const {
  if (column < 0 || row < 0 || column >= RENDER_TILE_COLUMNS || row >= RENDER_TILE_ROWS) return 0;
  // The map is stored row by row, so column 5 of row 2 is entry 405.
  return m_tiles[row * RENDER_TILE_COLUMNS + column].load(std::memory_order_relaxed) != 0;
}

void CRenderWindow::InvalidateWindowRect(const RECT& r) {
  // The flag is per thread, so marks made by the window thread during a composition still count.
  if (t_composingTile) return;
  // The first column and row are included, the last are excluded and rounded up. A rectangle from
  // x = 60 to 130 gives c0 = 0 and c1 = 193 / 64 = 3, so columns 0, 1 and 2 are marked. The 64-bit
  // sums keep a right or bottom edge near the 32-bit limit from overflowing.
  int64_t c0 = r.left / SPRITE_TILE, r0 = r.top / SPRITE_TILE;
  int64_t c1 = ((int64_t)r.right + SPRITE_TILE - 1) / SPRITE_TILE;
  int64_t r1 = ((int64_t)r.bottom + SPRITE_TILE - 1) / SPRITE_TILE;
  if (c1 < 0 || r1 < 0 || c0 >= RENDER_TILE_COLUMNS || r0 >= RENDER_TILE_ROWS) return;
  c0 = std::max<int64_t>(c0, 0);
  r0 = std::max<int64_t>(r0, 0);
  c1 = std::min<int64_t>(c1, RENDER_TILE_COLUMNS);
  r1 = std::min<int64_t>(r1, RENDER_TILE_ROWS);
  for (int64_t row = r0; row < r1; row++) {
    for (int64_t col = c0; col < c1; col++)
      m_tiles[row * RENDER_TILE_COLUMNS + col].store(1, std::memory_order_relaxed);
  }
}

int CRenderWindow::IsRenderThreadRunning() const {
  // A thread still waiting for m_ready counts as not running, because it produces no frames yet.
  return m_renderThread.IsRunning() && m_ready.load() && g_mainWindow.load() == this;
}

void CRenderWindow::RenderFrame(uint32_t tick) {
  platform::Window* window = m_platformWindow.load();
  if (!window) return;
  int32_t cw, ch;
  window->GetClientSize(&cw, &ch);
  m_clientWidth = cw;
  m_clientHeight = ch;
  const double factor = m_dpiFactor.load();
  // The fraction is cut off: a client width of 1000 at a factor of 1.5 gives 666 back-buffer
  // pixels.
  const int32_t bw = (int32_t)(cw / factor), bh = (int32_t)(ch / factor);
  m_backWidth = bw;
  m_backHeight = bh;
  {
    platform::CriticalLock g(m_renderLock);
    if (bw <= 0 || bh <= 0) {
      m_backBuffer.Free();
      return;
    }
    // A new buffer holds none of the old picture, so it is zeroed and every tile is marked for
    // this same frame.
    if (m_backBuffer.IsEmpty() || m_backBuffer.width != bw || m_backBuffer.height != bh) {
      if (!m_backBuffer.Create(bw, bh)) {
        m_backBuffer.Free();
        return;
      }
      std::memset(m_backBuffer.data, 0, m_backBuffer.byteSize);
      MarkAllTiles();
    }
  }
  // At 30 ms a frame or more, 333 frames mean a full repaint about every ten seconds at the
  // earliest.
  if (++m_frameCounter >= RENDER_FULL_REPAINT_FRAMES) {
    InvalidateAll();
    m_frameCounter = 0;
  }

  {
    platform::CriticalLock g(m_renderLock);
    // Walks a copy, because the render lock is recursive and an Update on this thread may append a
    // root, which would upset a walk over m_roots itself.
    std::vector<CSprite*> roots = m_roots;
    for (CSprite* s : roots) {
      if (s->IsAlive() && s->m_visible && !s->m_removed) s->Update(tick);
    }
    // Every marked tile is composed, whether or not a root reported a change: a sprite that
    // was only hidden has marked its place and changed nothing else.
    const int32_t cols = std::min((bw + SPRITE_TILE - 1) / SPRITE_TILE, RENDER_TILE_COLUMNS);
    const int32_t rows = std::min((bh + SPRITE_TILE - 1) / SPRITE_TILE, RENDER_TILE_ROWS);
    for (int32_t r = 0; r < rows; r++) {
      for (int32_t c = 0; c < cols; c++) {
        // Cleared before the composition: a mark made meanwhile by the window thread stays
        // for the next frame.
        if (!m_tiles[r * RENDER_TILE_COLUMNS + c].exchange(0, std::memory_order_relaxed)) continue;
        const int32_t left = c * SPRITE_TILE, top = r * SPRITE_TILE;
        const int32_t right = std::min(left + SPRITE_TILE, bw);
        const int32_t bottom = std::min(top + SPRITE_TILE, bh);
        ComposeTile(left, top, right, bottom);
        // Without a presenter the tile is still composed into the back buffer, so frames can be
        // driven with no screen output.
        if (m_presenter) BlitTile(*m_presenter, left, top, right, bottom, m_backBuffer);
      }
    }

    // Purge: closed and removed roots leave, auto-delete ones are deleted.
    std::vector<CSprite*> keep, drop;
    keep.reserve(m_roots.size());
    for (CSprite* s : m_roots) {
      // A dead sprite is dropped before any of its fields are read.
      if (!s->IsAlive()) continue;
      if (!s->m_closed && !s->m_removed) {
        keep.push_back(s);
        continue;
      }
      // Its pixels go with it.
      RECT b = s->Bounds();
      if (CSprite* p = s->Parent()) b = p->ClientToWindowRect(b);
      // The tile flag is off again here, so these marks hold, and the next frame paints over the
      // place the sprite leaves.
      InvalidateWindowRect(b);
      if (s->m_autoDelete) drop.push_back(s);
    }
    m_roots.swap(keep);
    // Deleted only after the swap, so m_roots no longer names these sprites while their
    // destructors run.
    for (CSprite* s : drop) {
      s->Destroy(1);
      delete s;
    }
    // Renews the order even when the count is unchanged, which is how a changed z order reaches
    // the next frame and the hit test.
    SnapshotRootSprites();
  }
  if (m_presenter) m_presenter->Flush();
}

int CRenderWindow::ComposeTile(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  platform::CriticalLock g(m_renderLock);
  if (m_backBuffer.IsEmpty()) return 1;
  left = std::clamp(left, 0, m_backBuffer.width);
  // Each far edge is clamped against the near edge already clamped, so the width and height below
  // cannot be negative.
  right = std::clamp(right, left, m_backBuffer.width);
  top = std::clamp(top, 0, m_backBuffer.height);
  bottom = std::clamp(bottom, top, m_backBuffer.height);
  std::vector<CSprite*> snapshot;
  {
    platform::CriticalLock h(m_hitTestLock);
    // A differing count shows that roots came or went since the last snapshot. The hit-test lock
    // is recursive, so SnapshotRootSprites can take it again.
    if (m_hitTestSnapshot.size() != m_roots.size()) SnapshotRootSprites();
    snapshot = m_hitTestSnapshot;
  }
  for (int32_t y = top; y < bottom; y++)
    std::memset(m_backBuffer.Pixel(left, y), 0, (size_t)(right - left) * 4);
  const RECT tile{left, top, right, bottom};
  // Set only around the sprite walk. Left on, it would make this thread drop every later mark,
  // including those of the purge in RenderFrame.
  t_composingTile = true;
  // The snapshot runs from low z to high, so later sprites are drawn over earlier ones.
  for (CSprite* s : snapshot) {
    if (!s->IsAlive()) continue;
    CSprite* parent = s->Parent();
    // A root can have a parent; when that parent is hidden anywhere up its tree, the root is not
    // drawn even if its own flag says visible.
    if (parent && parent->IsAlive() && !parent->IsVisibleInTree()) continue;
    if (!s->m_visible || s->m_removed) continue;
    // Held from the canvas check to the end of the composition, so the canvas cannot be replaced
    // by code that takes the same lock.
    platform::CriticalLock sg(s->Lock());
    if (s->m_canvas.IsEmpty()) continue;
    const POINT o = s->ClientToWindowPoint(POINT{0, 0});
    // Touching edges count as overlap.
    if (o.x > right || o.y > bottom || o.x + s->m_canvas.width < left ||
        o.y + s->m_canvas.height < top)
      continue;
    s->ComposeTo(m_backBuffer, tile, 1, tile);
  }
  t_composingTile = false;
  return 1;
}

void CRenderWindow::SnapshotRootSprites() {
  platform::CriticalLock g(m_hitTestLock);
  // Reads m_roots, so the caller holds the render lock, as both callers here do.
  m_hitTestSnapshot = m_roots;
  // A stable sort keeps equal z values in the order they were appended. The plain window needs
  // this: its background and the frame both have z 0, and the background, appended later, is drawn
  // on top.
  std::stable_sort(m_hitTestSnapshot.begin(), m_hitTestSnapshot.end(),
                   [](CSprite* a, CSprite* b) { return a->m_zOrder.load() < b->m_zOrder.load(); });
}

// ---------------------------------------------------------------------------------------
// Roots and the busy indicator

void CRenderWindow::AppendRootSprite(CSprite* sprite) {
  if (!sprite) return;
  platform::CriticalLock g(m_renderLock);
  // A sprite already in the list is not added twice, which would draw it twice a frame.
  if (std::find(m_roots.begin(), m_roots.end(), sprite) == m_roots.end()) m_roots.push_back(sprite);
}

void CRenderWindow::CloseRootSprite(CSprite* sprite) {
  platform::CriticalLock g(m_renderLock);
  // Only marks the sprite: RenderFrame takes it off the list between compositions. The pointer is
  // not followed unless it is found among the roots.
  if (std::find(m_roots.begin(), m_roots.end(), sprite) != m_roots.end()) sprite->m_closed = 1;
}

std::vector<CSprite*> CRenderWindow::RootSprites() {
  platform::CriticalLock g(m_renderLock);
  return m_roots;
}

std::vector<CSprite*> CRenderWindow::HitTestSnapshot() {
  // Needs only the hit-test lock, so the window thread can find the sprite under the cursor
  // without waiting for a whole frame.
  platform::CriticalLock g(m_hitTestLock);
  return m_hitTestSnapshot;
}

void CRenderWindow::ShowBusy(RECT* rect) {
  RECT r = rect ? *rect : RECT{};
  if (r.left == r.right) {
    const int32_t w = m_backWidth.load(), h = m_backHeight.load();
    // Half the side of the square: a back buffer of 1000 x 800 gives 80 and the rectangle (420,
    // 320, 580, 480), a fifth of the height on each side.
    const int32_t s = h / 10;
    r = RECT{w / 2 - s, h / 2 - s, w / 2 + s, h / 2 + s};
    if (rect) *rect = r;
  }
  m_busyIndicator->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
  m_busyIndicator->Show(1);
  if (m_window) m_window->BeginWaitCursor();
}

void CRenderWindow::HideBusy() {
  m_busyIndicator->Show(0);
  if (m_window) m_window->EndWaitCursor();
}

// ---------------------------------------------------------------------------------------
// The window on its own

namespace {

// The render window without a shell above it: ready as soon as it is initialised. Its client
// area shows the window's plain background until pages exist to fill the frame.
class CPlainRenderWindow : public CRenderWindow {
 public:
  int OnCreate() override {
    const int r = CRenderWindow::OnCreate();
    // The frame is already a root at this point, which puts the background after it in the list.
    // If the background cannot be created, the window still opens without it.
    if (r == 0 && m_background.Create(nullptr, this, 0, RECT{0, 0, 100, 100}, 0)) AppendRootSprite(&m_background);
    return r;
  }
  void OnLayout(int32_t width, int32_t height) override {
    CRenderWindow::OnLayout(width, height);
    // Inside the frame's hollow, where pages go.
    m_background.SetBounds(FRAME_BORDER, FRAME_HOLLOW_TOP, std::max(0, width - 2 * FRAME_BORDER),
                           std::max(0, height - FRAME_HOLLOW_TOP - FRAME_BORDER));
  }
  int OnInitDialog() override {
    const int ok = CRenderWindow::OnInitDialog();
    int32_t cw, ch;
    PlatformWindow()->GetClientSize(&cw, &ch);
    // The base class set only provisional sizes, so the roots get their real bounds here, from the
    // client area the maximised window now has.
    OnLayout((int32_t)(cw / DpiFactor()), (int32_t)(ch / DpiFactor()));
    // Comes after the layout: from here on the render thread may draw, and it should find the
    // roots in place.
    m_ready = 1;
    return ok;
  }

 private:
  CRootPlaceholder m_background{0xFF222222u, 0xFF222222u};
};

}  // namespace

int RunRenderWindowUntilClosed() {
  CPlainRenderWindow window;
  // A normal close ends the run with 2, which becomes 0 here; only a negative result is passed on
  // as -1.
  return window.DoModal() < 0 ? -1 : 0;
}
