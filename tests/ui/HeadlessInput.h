// Input queued on the headless window for the next modal loop, taken in order as a user's would
// be: clicks, keys and typed text.
#pragma once
#include <string>

#include "platform/KeyCodes.h"
#include "platform/WindowHeadless.h"

inline void InjectClick(platform::HeadlessWindow* window, POINT p) {
  for (auto kind : {platform::WindowEventKind::MouseMove, platform::WindowEventKind::ButtonDown,
                    platform::WindowEventKind::ButtonUp}) {
    platform::WindowEvent e;
    e.kind = kind;
    e.x = p.x;
    e.y = p.y;
    e.button = 1;
    e.flags = kind == platform::WindowEventKind::ButtonDown ? platform::MK_LBUTTON : 0;
    window->Inject(e);
  }
}

inline void InjectKey(platform::HeadlessWindow* window, uint32_t vk) {
  for (auto kind : {platform::WindowEventKind::KeyDown, platform::WindowEventKind::KeyUp}) {
    platform::WindowEvent e;
    e.kind = kind;
    e.key = vk;
    e.repeat = 1;
    window->Inject(e);
  }
}

inline void InjectText(platform::HeadlessWindow* window, const std::u16string& text) {
  for (char16_t c : text) {
    platform::WindowEvent e;
    e.kind = platform::WindowEventKind::Char;
    e.ch = c;
    window->Inject(e);
  }
}
