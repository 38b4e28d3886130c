// Sprites that record the input they get, and a render window to inject events into.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RenderWindowTestSupport.h"
#include "platform/KeyCodes.h"
#include "ui/sprite/PopupSprite.h"

struct InputRecord {
  std::string what;  // "move", "ldown", "lup", "ldbl", "rdown", "rup", "wheel", "key", "keyup",
                     // "char", "lost", "drop", "notify"
  POINT pt;
  uint32_t flags = 0;
  uint32_t value = 0;  // key, character, wheel delta, message id
  uint64_t wParam = 0;
  bool operator==(const InputRecord&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const InputRecord& r) {
  return os << r.what << "(" << r.pt.x << "," << r.pt.y << " f=" << std::hex << r.flags << std::dec
            << " v=" << r.value << ")";
}

// Records every slot it gets, then lets the base act (forwarding to children).
template <class Base>
class Recording : public Base {
 public:
  void OnMouseMove(POINT pt, uint32_t f) override {
    Add("move", pt, f);
    Base::OnMouseMove(pt, f);
  }
  void OnLButtonDown(POINT pt, uint32_t f) override {
    Add("ldown", pt, f);
    Base::OnLButtonDown(pt, f);
  }
  void OnLButtonUp(POINT pt, uint32_t f) override {
    Add("lup", pt, f);
    Base::OnLButtonUp(pt, f);
  }
  void OnLButtonDblClk(POINT pt, uint32_t f) override {
    Add("ldbl", pt, f);
    Base::OnLButtonDblClk(pt, f);
  }
  void OnRButtonDown(POINT pt, uint32_t f) override {
    Add("rdown", pt, f);
    Base::OnRButtonDown(pt, f);
  }
  void OnRButtonUp(POINT pt, uint32_t f) override {
    Add("rup", pt, f);
    Base::OnRButtonUp(pt, f);
  }
  void OnMouseWheel(POINT pt, int16_t d) override {
    Add("wheel", pt, 0, (uint32_t)(int32_t)d);
    Base::OnMouseWheel(pt, d);
  }
  void OnKeyDown(uint32_t vk, int32_t, uint32_t f) override { Add("key", {}, f, vk); }
  void OnKeyUp(uint32_t vk, uint32_t f) override { Add("keyup", {}, f, vk); }
  void OnChar(char16_t c, int32_t, uint32_t f) override { Add("char", {}, f, c); }
  void OnCaptureLost() override { Add("lost", {}); }
  int CanFocus() override { return focusable; }
  int CanDropFiles(POINT pt) override {
    dragPoints.push_back(pt);
    return acceptsDrops;
  }
  void OnDropFiles(POINT pt, const std::vector<std::u16string>& f) override {
    Add("drop", pt);
    dropped = f;
  }
  int OnSetCursor(POINT pt) override {
    cursorPoints.push_back(pt);
    return setsCursor;
  }
  int OnNotify(const SpriteMessage& m) override {
    InputRecord r{"notify", {}, 0, (uint32_t)m.id, m.wParam};
    log.push_back(r);
    senders.push_back(m.sender);
    return Base::OnNotify(m);
  }

  // The records of one kind, or all but the delivered messages; the log is emptied.
  std::vector<InputRecord> Take(const char* what = nullptr) {
    std::vector<InputRecord> out;
    for (const auto& r : log)
      if (what ? r.what == what : r.what != "notify") out.push_back(r);
    log.clear();
    return out;
  }
  size_t Count(const char* what, uint32_t value = 0) const {
    size_t n = 0;
    for (const auto& r : log) n += r.what == what && (!value || r.value == value);
    return n;
  }

  std::vector<InputRecord> log;
  std::vector<CSprite*> senders;
  std::vector<POINT> dragPoints, cursorPoints;
  std::vector<std::u16string> dropped;
  int focusable = 0;
  int acceptsDrops = 0;
  int setsCursor = 0;

 private:
  void Add(const char* what, POINT pt, uint32_t f = 0, uint32_t v = 0) { log.push_back({what, pt, f, v, 0}); }
};

using RecSprite = Recording<CMessageSprite>;

class RecPopup : public Recording<CPopupSprite> {
 public:
  explicit RecPopup(uint32_t extraKind = 0) { m_kind |= extraKind; }
  void OnShowModal() override {
    shows++;
    CPopupSprite::OnShowModal();
  }
  int DimsBackground() override { return dims; }
  int shows = 0;
  int dims = 0;
};

// A headless render window, laid out and with one frame drawn so that points scale.
struct InputWindow : HeadlessRenderWindow {
  InputWindow(int32_t width, int32_t height, int dpi = 96) : HeadlessRenderWindow(width, height, dpi) {
    s_now = 100000;
    window->m_keyClock = [] { return s_now; };
    Frame();
  }
  // The clock of the same-key filter; each injected key-down first advances it by keyStep.
  static inline uint32_t s_now = 0;
  uint32_t keyStep = 150;
  // Creates |s| as a root of the window (or as a child of |parent|) and lists it.
  template <class T>
  T& Add(T& s, RECT r, uint32_t z = 10, CSprite* parent = nullptr) {
    EXPECT_TRUE(s.Create(parent, window.get(), 0, r, z));
    if (parent) parent->AddChild(&s);
    else window->AppendRootSprite(&s);
    window->SnapshotRootSprites();
    return s;
  }
  void Inject(platform::WindowEvent e) {
    headless->Inject(e);
    Pump();
  }
  void Mouse(platform::WindowEventKind kind, int32_t x, int32_t y, int button = 1, uint32_t flags = 0) {
    platform::WindowEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.button = button;
    e.flags = flags;
    Inject(e);
  }
  void Click(int32_t x, int32_t y, int button = 1) {
    Mouse(platform::WindowEventKind::ButtonDown, x, y, button, button == 1 ? platform::MK_LBUTTON : platform::MK_RBUTTON);
    Mouse(platform::WindowEventKind::ButtonUp, x, y, button, 0);
  }
  void Key(platform::WindowEventKind kind, uint32_t vk) {
    if (kind == platform::WindowEventKind::KeyDown) s_now += keyStep;
    platform::WindowEvent e;
    e.kind = kind;
    e.key = vk;
    e.repeat = 1;
    Inject(e);
  }
  void Press(uint32_t vk) {
    Key(platform::WindowEventKind::KeyDown, vk);
    Key(platform::WindowEventKind::KeyUp, vk);
  }
  void Type(char16_t c) {
    platform::WindowEvent e;
    e.kind = platform::WindowEventKind::Char;
    e.ch = c;
    e.repeat = 1;
    Inject(e);
  }
  // Delivers the queued sprite messages.
  void Deliver() { window->PumpSpriteMessages(); }
};
