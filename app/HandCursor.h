// The open-hand cursor of the picture views: a 32 x 32 two-colour cursor.
#pragma once
#include <cstdint>

constexpr int kHandCursorSize = 32;
constexpr int kHandCursorHotX = 15;
constexpr int kHandCursorHotY = 15;
constexpr int kHandCursorPlaneBytes = 128;  // 32 rows of 4 bytes, leftmost pixel in the high bit

// The two stored planes: |shape| has 1 for white pixels; |mask| is kept inverted, 1 for
// every pixel the cursor covers (white or black).
void GetHandCursorPlanes(uint8_t shape[kHandCursorPlaneBytes], uint8_t mask[kHandCursorPlaneBytes]);

// Creates a cursor from the planes: |andPlane| has 1 where the screen shows through,
// |xorPlane| 1 for white. Returns an opaque handle, or null.
using CursorFactory = void* (*)(const uint8_t* andPlane, const uint8_t* xorPlane, int width, int height, int hotX,
                                int hotY);
// The window layer installs its factory; returns the previous one.
CursorFactory SetCursorFactory(CursorFactory factory);
bool HasCursorFactory();
using CursorDestroyer = void (*)(void* cursor);
CursorDestroyer SetCursorDestroyer(CursorDestroyer destroyer);

// Installs a factory and a destroyer for a scope (tests) and puts back the previous ones.
class CursorFactoryScope {
 public:
  CursorFactoryScope(CursorFactory factory, CursorDestroyer destroyer)
      : m_previousFactory(SetCursorFactory(factory)), m_previousDestroyer(SetCursorDestroyer(destroyer)) {}
  ~CursorFactoryScope() {
    SetCursorDestroyer(m_previousDestroyer);
    SetCursorFactory(m_previousFactory);
  }
  CursorFactoryScope(const CursorFactoryScope&) = delete;
  CursorFactoryScope& operator=(const CursorFactoryScope&) = delete;

 private:
  CursorFactory m_previousFactory;
  CursorDestroyer m_previousDestroyer;
};

// The program's open-hand cursor; null until CreateHandCursor succeeded.
extern void* g_handCursor;

// Builds the planes, turns the mask into the screen-through plane in place and creates
// g_handCursor through the window layer. 1, or 0 when there is no window layer or it failed.
int CreateHandCursor();
// Destroys g_handCursor (the resources object does so at process end).
void DestroyHandCursor();
