// The tone-curve editor: a plot in which the user drags up to ten control points, and the
// 65536-entry 16-bit table computed from them. Mode 2 interpolates the points in linear
// values; mode 1 interpolates a 256-entry curve in 8-bit sRGB codes and resamples it, so that
// the curve behaves perceptually (its axes then run 0..255).
//
// Threads: the box lives on the window thread; Draw runs on the render thread under the
// sprite's lock, which also guards the points and the table (m_lock): owners that let another
// thread read m_lut take it too.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/sprite/MessageSprite.h"

// Kinds of control points.
constexpr int32_t kCurvePointEmpty = 0;       // an unused slot
constexpr int32_t kCurvePointHorizontal = 1;  // moves along x only
constexpr int32_t kCurvePointVertical = 2;    // moves along y only
constexpr int32_t kCurvePointEnd = 3;         // slides along the plot's edges; never removed
constexpr int32_t kCurvePointFree = 4;        // moves freely (what a click adds)

constexpr int32_t kCurveModePerceptual = 1;
constexpr int32_t kCurveMode16 = 2;
constexpr int32_t kCurveAxis8 = 1;
constexpr int32_t kCurveAxis16 = 2;
constexpr int32_t kCurveAxisCustom = 3;
constexpr int32_t kCurveMaxPoints = 10;
constexpr int32_t kCurveMinGap = 100;  // linear units between neighbouring points
constexpr int32_t kCurveLutSize = 65536;
constexpr int32_t kCurveHistogramBins = 4096;
// The hovered value when the mouse is near the curve where a click adds a point.
constexpr int32_t kCurveHotAdd = -2;

struct CurvePoint {
  int32_t x = 0;
  int32_t y = 0;
  int32_t kind = kCurvePointEmpty;
  double tangent = 1.0;  // dy/dx of the cubic interpolation
  RECT handle{};         // box coordinates, set by drawing
};
void InitCurvePoint(CurvePoint* point);

// The table of |count| points sorted by x into |lut| (65536 entries). Fewer than two points
// give all zeros. The points' tangents are written back (smooth curves of three or more).
void BuildCurveTable(CurvePoint* points, int32_t count, int32_t mode, int smooth, uint16_t* lut);

class CCurveBox : public CMessageSprite {
 public:
  CCurveBox();
  ~CCurveBox() override;

  // Recomputes m_lut from the points; with |lock| under m_lock, then marks the box for a redraw.
  void BuildCurveLut(int lock);
  // Recounts m_histogram from m_pHistogramImage (cleared without one).
  void BuildHistogram();
  // Moves point |index| to the mouse position |pt| during a drag.
  virtual void MovePoint(int32_t index, POINT pt);
  // The axis value at a box coordinate.
  int32_t ValueFromX(int32_t x) const;
  int32_t ValueFromY(int32_t y) const;
  // One curve from a 65536-entry table into the canvas, in the plot (render thread).
  void DrawCurve(const uint16_t* table, uint32_t color);
  // The plot area for the current size.
  RECT PlotRect() const;

  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnRButtonDown(POINT pt, uint32_t flags) override;
  void OnCaptureLost() override;
  int OnSetCursor(POINT pt) override;
  int CanFocus() override { return 0; }

  // --- fields ---
  std::array<std::vector<uint32_t>, 4> m_histogram;  // grey, R, G, B; 4096 bins each
  RECT m_plotRect{};
  int32_t m_nHot = -1;
  int32_t m_bDragging = 0;
  POINT m_ptPress{-100, -100};
  int32_t m_nCurveMode = kCurveMode16;
  int32_t m_nAxisKind = kCurveAxis16;
  int32_t m_nChannel = 0;  // 0 RGB, 1 R, 2 G, 3 B, 4 luminance
  int32_t m_nRangeMin = 0, m_nRangeMax = 65535;
  int32_t m_bSmooth = 1;
  uint32_t m_histColor = 0xFF404040;
  std::vector<CurvePoint> m_points;  // increasing x
  std::vector<uint16_t> m_lut;       // 65536 entries
  const uint16_t* m_pReferenceLuts = nullptr;  // four consecutive tables, 1..3 = R, G, B; not owned
  const ImageBGRA16* m_pHistogramImage = nullptr;  // not owned

 protected:
  // Mouse values: axis values, decoded to linear in mode 1.
  int32_t LinearFromX(int32_t x) const;
  int32_t LinearFromY(int32_t y) const;
  void PostChanged();
  void MarkRedraw();
  // The canvas, the strips and the grid of the plain box.
  void DrawFrameAndStrips();
  void DrawHistogram();
  void DrawHandles();
  // The cursor kind the hot value asks for: 0 arrow, 1 move, 2 add point.
  int32_t m_cursorKind = 0;
};

// Sets the window's cursor to the program cursor |resource| (basic/cursor<resource>.png with
// its hot spot), or to |fallback| (a platform::StandardCursor) when the picture is missing.
void SetProgramCursorPicture(CSprite* sprite, int32_t resource, int32_t hotX, int32_t hotY, int32_t fallback);
