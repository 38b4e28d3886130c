// Copying finished pixels to the window. The render thread owns presentation: it holds its
// own presenter (in X11 its own display connection) and uses it from that thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Copies |width| x |height| pixels (B, G, R, A bytes; rows |stride| bytes apart) to the
  // client area at (x, y); what falls outside is clipped. One call is one copy to the window.
  // 1, or 0 when nothing could be sent.
  virtual int PutPixels(const uint8_t* pixels, int32_t stride, int32_t x, int32_t y,
                        int32_t width, int32_t height) = 0;
  // Ends a frame: everything put so far is on its way to the screen, and the pixels passed
  // may be reused.
  virtual void Flush() = 0;
  // 1 when copies go through shared memory.
  virtual int UsesSharedMemory() const { return 0; }
};

// A presenter for the X11 window |window| on the display named |displayName| (empty: the
// DISPLAY variable), over a connection of its own. Shared memory (XShm) when the server
// offers it and QUORVANE_XSHM is not 0, plain XPutImage otherwise. Null on failure.
std::unique_ptr<Presenter> CreateX11Presenter(const std::string& displayName,
                                              unsigned long window);

}  // namespace platform
