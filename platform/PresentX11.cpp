// Tile presentation to an X11 window over the render thread's own connection. With XShm the
// pixels go through a ring of shared-memory slots; the ring is synchronised with the server
// when it wraps and at the end of every frame, so that no slot is rewritten while the server
// may still read it. Without XShm each copy is a plain XPutImage, which Xlib sends at once.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Present.h"
#include "platform/WindowX11Support.h"

namespace platform {

namespace {

constexpr int kSlotSide = 160;  // a scaled 64-pixel tile at factor 2 is at most 132 wide
constexpr int kShmSlots = 48;

struct ChannelShift {
  int shift = 0;  // position of the channel's lowest bit
  int bits = 0;
};

ChannelShift MaskShift(unsigned long mask) {
  ChannelShift c;
  if (!mask) return c;
  while (!(mask & 1)) {
    mask >>= 1;
    c.shift++;
  }
  while (mask & 1) {
    mask >>= 1;
    c.bits++;
  }
  return c;
}

class X11Presenter : public Presenter {
 public:
  ~X11Presenter() override;
  int Open(const std::string& displayName, unsigned long window);
  int PutPixels(const uint8_t* pixels, int32_t stride, int32_t x, int32_t y, int32_t width,
                int32_t height) override;
  void Flush() override;
  int UsesSharedMemory() const override { return m_shm ? 1 : 0; }

 private:
  int OpenShm();
  void CloseShm();
  void Fill(XImage* image, const uint8_t* pixels, int32_t stride, int32_t w, int32_t h);

  Display* m_dpy = nullptr;
  ::Window m_win = 0;
  GC m_gc = nullptr;
  Visual* m_visual = nullptr;
  int m_depth = 0;
  bool m_shm = false;
  XShmSegmentInfo m_shmInfo{};
  std::vector<XImage*> m_slots;
  int m_next = 0;
  XImage* m_plain = nullptr;
  std::vector<uint8_t> m_plainData;
  bool m_direct = false;
  ChannelShift m_red, m_green, m_blue;
};

X11Presenter::~X11Presenter() {
  if (!m_dpy) return;
  CloseShm();
  if (m_plain) {
    m_plain->data = nullptr;  // ours, not Xlib's to free
    XDestroyImage(m_plain);
  }
  if (m_gc) XFreeGC(m_dpy, m_gc);
  XCloseDisplay(m_dpy);
  x11::TakeError(m_dpy);
}

int X11Presenter::Open(const std::string& displayName, unsigned long window) {
  x11::EnsureXlibReady();
  m_dpy = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (!m_dpy) return 0;
  m_win = window;
  XWindowAttributes wa;
  if (!XGetWindowAttributes(m_dpy, m_win, &wa)) return 0;
  m_visual = wa.visual;
  m_depth = wa.depth;
  m_gc = XCreateGC(m_dpy, m_win, 0, nullptr);
  if (!m_gc) return 0;
  XSync(m_dpy, False);
  if (x11::TakeError(m_dpy)) return 0;

  const char* env = std::getenv("QUORVANE_XSHM");
  const bool wantShm = !(env && std::strcmp(env, "0") == 0);
  if (!(wantShm && XShmQueryExtension(m_dpy) && OpenShm())) {
    m_plain = XCreateImage(m_dpy, m_visual, (unsigned)m_depth, ZPixmap, 0, nullptr, kSlotSide,
                           kSlotSide, 32, 0);
    if (!m_plain) return 0;
    m_plainData.resize((size_t)m_plain->bytes_per_line * kSlotSide);
    m_plain->data = (char*)m_plainData.data();
  }
  XImage* probe = m_shm ? m_slots[0] : m_plain;
  m_red = MaskShift(probe->red_mask);
  m_green = MaskShift(probe->green_mask);
  m_blue = MaskShift(probe->blue_mask);
  const bool little = [] {
    const uint16_t one = 1;
    return *(const uint8_t*)&one == 1;
  }();
  m_direct = probe->bits_per_pixel == 32 && probe->red_mask == 0xFF0000 &&
             probe->green_mask == 0xFF00 && probe->blue_mask == 0xFF &&
             probe->byte_order == (little ? LSBFirst : MSBFirst);
  return 1;
}

int X11Presenter::OpenShm() {
  XImage* first = XShmCreateImage(m_dpy, m_visual, (unsigned)m_depth, ZPixmap, nullptr,
                                  &m_shmInfo, kSlotSide, kSlotSide);
  if (!first) return 0;
  const size_t slotBytes = (size_t)first->bytes_per_line * kSlotSide;
  m_shmInfo.shmid = shmget(IPC_PRIVATE, slotBytes * kShmSlots, IPC_CREAT | 0600);
  if (m_shmInfo.shmid < 0) {
    XDestroyImage(first);
    return 0;
  }
  m_shmInfo.shmaddr = (char*)shmat(m_shmInfo.shmid, nullptr, 0);
  if (m_shmInfo.shmaddr == (char*)-1) {
    shmctl(m_shmInfo.shmid, IPC_RMID, nullptr);
    XDestroyImage(first);
    return 0;
  }
  m_shmInfo.readOnly = True;
  const Status attached = XShmAttach(m_dpy, &m_shmInfo);
  XSync(m_dpy, False);
  // Marked for removal at once: the segment goes away with the last user, even after a crash.
  shmctl(m_shmInfo.shmid, IPC_RMID, nullptr);
  if (!attached || x11::TakeError(m_dpy)) {
    // A server on another machine cannot attach our memory.
    shmdt(m_shmInfo.shmaddr);
    first->data = nullptr;
    XDestroyImage(first);
    return 0;
  }
  m_shm = true;
  first->data = m_shmInfo.shmaddr;
  m_slots.push_back(first);
  for (int i = 1; i < kShmSlots; i++) {
    XImage* img = XShmCreateImage(m_dpy, m_visual, (unsigned)m_depth, ZPixmap, nullptr,
                                  &m_shmInfo, kSlotSide, kSlotSide);
    if (!img) break;
    img->data = m_shmInfo.shmaddr + slotBytes * i;
    m_slots.push_back(img);
  }
  return 1;
}

void X11Presenter::CloseShm() {
  if (!m_shm) return;
  XShmDetach(m_dpy, &m_shmInfo);
  XSync(m_dpy, False);
  for (XImage* img : m_slots) {
    img->data = nullptr;
    XDestroyImage(img);
  }
  m_slots.clear();
  shmdt(m_shmInfo.shmaddr);
  m_shm = false;
}

void X11Presenter::Fill(XImage* image, const uint8_t* pixels, int32_t stride, int32_t w,
                        int32_t h) {
  if (m_direct) {
    for (int32_t row = 0; row < h; row++)
      std::memcpy(image->data + (size_t)row * image->bytes_per_line,
                  pixels + (size_t)row * stride, (size_t)w * 4);
    return;
  }
  auto place = [](uint8_t v, const ChannelShift& c) -> unsigned long {
    if (c.bits <= 0) return 0;
    const unsigned long scaled = c.bits >= 8 ? (unsigned long)v << (c.bits - 8) : v >> (8 - c.bits);
    return scaled << c.shift;
  };
  for (int32_t row = 0; row < h; row++) {
    const uint8_t* p = pixels + (size_t)row * stride;
    for (int32_t col = 0; col < w; col++, p += 4)
      XPutPixel(image, col, row, place(p[2], m_red) | place(p[1], m_green) | place(p[0], m_blue));
  }
}

int X11Presenter::PutPixels(const uint8_t* pixels, int32_t stride, int32_t x, int32_t y,
                            int32_t width, int32_t height) {
  if (!pixels || width <= 0 || height <= 0) return 0;
  for (int32_t py = 0; py < height; py += kSlotSide) {
    for (int32_t px = 0; px < width; px += kSlotSide) {
      const int32_t w = std::min(kSlotSide, width - px);
      const int32_t h = std::min(kSlotSide, height - py);
      const uint8_t* src = pixels + (size_t)py * stride + (size_t)px * 4;
      if (m_shm) {
        if (m_next >= (int)m_slots.size()) {
          XSync(m_dpy, False);  // the server has read every slot
          m_next = 0;
        }
        XImage* img = m_slots[m_next++];
        Fill(img, src, stride, w, h);
        XShmPutImage(m_dpy, m_win, m_gc, img, 0, 0, x + px, y + py, (unsigned)w, (unsigned)h,
                     False);
      } else {
        Fill(m_plain, src, stride, w, h);
        XPutImage(m_dpy, m_win, m_gc, m_plain, 0, 0, x + px, y + py, (unsigned)w, (unsigned)h);
      }
    }
  }
  return 1;
}

void X11Presenter::Flush() {
  if (!m_dpy) return;
  if (m_shm) {
    XSync(m_dpy, False);
    m_next = 0;
  } else {
    XFlush(m_dpy);
  }
  // Errors here mean the window went away while the frame was sent; the next frame of a
  // living window has nothing to do with them.
  x11::TakeError(m_dpy);
}

}  // namespace

std::unique_ptr<Presenter> CreateX11Presenter(const std::string& displayName,
                                              unsigned long window) {
  auto p = std::make_unique<X11Presenter>();
  if (!p->Open(displayName, window)) return nullptr;
  return p;
}

}  // namespace platform
