// What the hover-lit controls and the buttons ask of the render window they were created on.
// Each call does nothing when the sprite has no render window (sprites made outside a
// window, as in some tests and off-screen pages).
#pragma once
#include <cstdint>

#include "ui/host/SpriteHost.h"
#include "ui/sprite/MessageSprite.h"

// Joins / leaves the window's capture list (leaving calls the sprite's OnCaptureLost).
void ControlSetCapture(CMessageSprite* sprite);
void ControlReleaseCapture(CMessageSprite* sprite);
// Releases the window's system mouse capture.
void ControlReleaseMouseCapture(CSprite* sprite);
// The pointing-hand cursor.
void ControlSetHandCursor(CSprite* sprite);
// Posts a window message to the sprite's window. 1 when posted.
int ControlPostWindowMessage(CSprite* sprite, uint32_t message, uint64_t wParam, int64_t lParam);

// The tooltip (at a point in window coordinates, not placed to the left of it) and the click
// ripple are drawn by the window's effect sprites, which plug themselves in here; until they
// do, the calls below draw nothing. ShowTip is called from the render thread.
struct ControlEffects {
  void (*showTip)(CWindowHost* window, POINT windowPoint, const char16_t* text) = nullptr;
  void (*hideTip)(CWindowHost* window) = nullptr;
  void (*showClickWave)(CWindowHost* window) = nullptr;
};
// Installs the effects; returns the ones installed before.
ControlEffects SetControlEffects(const ControlEffects& effects);

void ControlShowTip(CSprite* sprite, POINT windowPoint, const char16_t* text);
void ControlHideTip(CSprite* sprite);
void ControlShowClickWave(CSprite* sprite);
