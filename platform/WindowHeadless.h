// The window without a display: client pixels live in memory, events are injected.
#pragma once
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/Window.h"

namespace platform {

struct HeadlessOptions {
  // The desktop: the maximised client size.
  int32_t workWidth = 1920;
  int32_t workHeight = 1080;
  int dpi = 96;  // QUORVANE_DPI overrides it, as it overrides a display's
};

// One copy to the client area, as the presenter made it.
struct PresentedBlock {
  int32_t x, y, width, height;
};

class HeadlessWindow : public Window {
 public:
  explicit HeadlessWindow(const HeadlessOptions& options = {});
  ~HeadlessWindow() override;

  int Create(const WindowOptions& options, WindowHandler* handler) override;
  void Destroy() override;
  void Show(WindowShowState state) override;
  WindowShowState ShowState() const override;
  WindowRect GetWindowRect() const override;
  WindowRect GetRestoredRect() const override;
  void MoveResize(const WindowRect& rect) override;
  WindowRect GetWorkArea() const override;
  void SetTitle(std::u16string_view title) override;
  int GetScreenDpi() const override;
  void TakeFocus() override;
  int GetCursorPos(int32_t* x, int32_t* y) const override;
  int GetScreenCursorPos(int32_t* x, int32_t* y) const override;
  int IsKeyDown(uint32_t vk) const override;
  void SetImeSpot(int32_t x, int32_t y) override;
  void SetCursor(StandardCursor cursor) override;
  void SetCursorImage(std::shared_ptr<const CursorImage> image) override;
  void SetMouseCapture() override;
  void ReleaseMouseCapture() override;
  std::unique_ptr<Presenter> CreatePresenter() override;

  // --- for the tests and the no-display run ---
  // Queues an event as if the system produced it. Any thread.
  void Inject(const WindowEvent& event);
  // Sets where the cursor is (client coordinates; the screen position follows the window).
  void SetCursorPosValue(int32_t x, int32_t y);
  // Key state as if the keyboard held |vk| (injected KeyDown and KeyUp events set it as they
  // are taken from the queue).
  void SetKeyDown(uint32_t vk, int down);
  // A drag of files over client point (x, y), as the system would ask it: the handler's
  // answer. Window thread.
  int DragOver(int32_t x, int32_t y);
  // The input-method spot last set (client coordinates).
  void ImeSpot(int32_t* x, int32_t* y) const {
    *x = m_imeX;
    *y = m_imeY;
  }
  std::shared_ptr<const CursorImage> ShownCursorImage() const { return m_cursorImage; }
  // The client pixels (B, G, R, A), row by row; 0 where nothing was put yet.
  std::vector<uint32_t> Pixels(int32_t* width, int32_t* height) const;
  uint32_t PixelAt(int32_t x, int32_t y) const;
  // Keeps a list of every copy the presenters make (off by default).
  void RecordPresents(bool on);
  std::vector<PresentedBlock> TakePresents();
  int PresentFlushes() const;
  StandardCursor ShownCursor() const;  // the wait cursor when counted, else the set one
  int HasMouseCapture() const override { return m_capture; }
  int HasFocus() const { return m_focus; }
  std::u16string Title() const { return m_title; }

  // Presenter side (any thread).
  void PutPixels(const uint8_t* pixels, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);
  void CountFlush();

 protected:
  int PollNative() override;
  void WaitNative(uint32_t timeoutMs) override;
  void Wake() override;
  void ApplyCursor() override {}

 private:
  void SetClientSize(int32_t width, int32_t height);
  void QueueResize();

  HeadlessOptions m_options;
  WindowOptions m_windowOptions;
  WindowShowState m_state = WindowShowState::Hidden;
  WindowRect m_restored;
  std::u16string m_title;
  int m_capture = 0;
  int m_focus = 0;
  int32_t m_cursorX = 0, m_cursorY = 0;
  int32_t m_imeX = 0, m_imeY = 0;

  mutable std::mutex m_lock;  // the injected queue and the wake flag
  std::condition_variable m_wakeCv;
  std::vector<WindowEvent> m_injected;
  bool m_woken = false;
  std::bitset<256> m_keys;  // under m_lock

  mutable std::mutex m_pixelLock;  // the pixels and the present records
  std::vector<uint32_t> m_pixels;
  int32_t m_pixelWidth = 0, m_pixelHeight = 0;
  bool m_record = false;
  std::vector<PresentedBlock> m_presents;
  int m_flushes = 0;
};

}  // namespace platform
