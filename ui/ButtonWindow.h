// What the hover-lit controls and the buttons ask of the render window they were created on.
// Each call does nothing when the sprite has no render window (a sprite made outside a
// window, as in some tests and off-screen pages).
#pragma once
#include <cstdint>

#include "ui/MessageSprite.h"

// Joins / leaves the window's capture list (leaving calls the sprite's OnCaptureLost).
void ControlSetCapture(CMessageSprite* sprite);
void ControlReleaseCapture(CMessageSprite* sprite);
// Releases the system's mouse capture of the window.
void ControlReleaseMouseCapture(CSprite* sprite);
// The tooltip at a point in window coordinates, not placed to the left of it; hidden again.
void ControlShowTip(CSprite* sprite, POINT windowPoint, const char16_t* text);
void ControlHideTip(CSprite* sprite);
// The click ripple under the cursor.
void ControlShowClickWave(CSprite* sprite);
// The pointing-hand cursor.
void ControlSetHandCursor(CSprite* sprite);
// Posts a window message to the sprite's window. 1 when posted.
int ControlPostWindowMessage(CSprite* sprite, uint32_t message, uint64_t wParam, int64_t lParam);
