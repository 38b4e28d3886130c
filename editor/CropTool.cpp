#include "editor/CropTool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/AppResources.h"
#include "core/DocGeometry.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"
#include "editor/EditPage.h"
#include "editor/EditView.h"
#include "editor/LockRatioDlg.h"
#include "platform/KeyCodes.h"
#include "app/AppMessages.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {
constexpr uint32_t kFrameColour = 0xFFE6E6E6;
constexpr uint32_t kVeil = 0x40FFFFFF;
constexpr uint32_t kFrameClear = kFrameColour & 0x00FFFFFF;
constexpr double kPi = 3.1415926535;
constexpr int kAnswerYes = 6;
constexpr int kButtonsYesNo = 5;
constexpr int kIconQuestion = 1;
// Cursor kinds of SetToolCursor.
constexpr int32_t kCursorMove = 4, kCursorNWSE = 5, kCursorNESW = 6, kCursorNS = 7, kCursorWE = 8, kCursorHand = 9,
                  kCursorCrop = 10, kCursorRotate = 11;

POINT TurnForward(double x, double y, POINT c, double cs, double sn) {
  return POINT{(int32_t)((x - c.x) * cs - (y - c.y) * sn + c.x + 0.5), (int32_t)((x - c.x) * sn + (y - c.y) * cs + c.y + 0.5)};
}

// The truncated average of the four corners.
POINT CentreOf(const POINT c[4]) {
  return POINT{(c[0].x + c[1].x + c[2].x + c[3].x) / 4, (c[0].y + c[1].y + c[2].y + c[3].y) / 4};
}

void StoreMids(CropFrame& f) {
  const POINT* c = f.corner;
  f.mid[0] = POINT{(c[0].x + c[1].x) / 2, (c[0].y + c[1].y) / 2};
  f.mid[1] = POINT{(c[1].x + c[3].x) / 2, (c[1].y + c[3].y) / 2};
  f.mid[2] = POINT{(c[3].x + c[2].x) / 2, (c[3].y + c[2].y) / 2};
  f.mid[3] = POINT{(c[2].x + c[0].x) / 2, (c[2].y + c[0].y) / 2};
}

double Dist(POINT a, POINT b) { return std::hypot((double)a.x - b.x, (double)a.y - b.y); }

}  // namespace

POINT ProjectPointOnLine(POINT p, POINT a, POINT b) {
  const double L = (double)(b.x - a.x) * (b.x - a.x) + (double)(b.y - a.y) * (b.y - a.y);
  if (L <= 0) return a;
  const double pa = (double)(p.x - a.x) * (p.x - a.x) + (double)(p.y - a.y) * (p.y - a.y);
  const double pb = (double)(p.x - b.x) * (p.x - b.x) + (double)(p.y - b.y) * (p.y - b.y);
  const double t = (L + pa - pb) / (2 * L);
  return POINT{(int32_t)((b.x - a.x) * t + a.x + 0.5), (int32_t)((b.y - a.y) * t + a.y + 0.5)};
}

double PointAngle(POINT p, POINT o, int* ok) {
  *ok = 1;
  if (p.x == o.x) {
    if (p.y == o.y) {
      *ok = 0;
      return 0;
    }
    return p.y > o.y ? kPi / 2 : -kPi / 2;
  }
  const double a = std::atan((double)(p.y - o.y) / std::abs(p.x - o.x));
  return p.x < o.x ? kPi - a : a;
}

// ---------------------------------------------------------------------------------------
// The frame rules, on a frame record so that a step can be tried without keeping it.

namespace {

struct FrameRules {
  const CCropTool& tool;
  int32_t width, height;

  bool Inside(POINT c) const { return c.x >= 0 && c.y >= 0 && c.x < width && c.y < height; }

  // The turn of the last angle asked for: a drag step tries many points at one angle.
  mutable double lastAngle = 0, lastCos = 1, lastSin = 0;
  void Turn(double a, double* cs, double* sn) const {
    if (a != lastAngle) {
      lastAngle = a;
      lastCos = std::cos(a);
      lastSin = std::sin(a);
    }
    *cs = lastCos;
    *sn = lastSin;
  }

  // |violation| (when given) receives how far the farthest corner lies outside the image, in
  // whole pixels per axis; 0 for an accepted frame.
  int SetFrame(CropFrame& f, POINT A, POINT B, int rotate, double angle, int widthFlag, int32_t handle,
               int64_t* violation = nullptr) const {
    const double a = rotate ? angle : f.angle;
    double cs, sn;
    Turn(a, &cs, &sn);
    const POINT c0 = f.centre;
    if (!rotate) {
      const double ax = (A.x - c0.x) * cs + (A.y - c0.y) * sn + c0.x, ay = -(A.x - c0.x) * sn + (A.y - c0.y) * cs + c0.y;
      const double bx = (B.x - c0.x) * cs + (B.y - c0.y) * sn + c0.x, by = -(B.x - c0.x) * sn + (B.y - c0.y) * cs + c0.y;
      double left = std::min(ax, bx), right = std::max(ax, bx), top = std::min(ay, by), bottom = std::max(ay, by);
      const bool bLeft = bx <= ax, bUp = by <= ay;
      if (tool.m_ratioLock ^ tool.m_shift) {
        const double q = tool.m_ratio > 0 ? tool.m_ratio : 1;
        const double w = right - left, h = bottom - top, fw = q * h;
        const double g = std::abs(w - fw), k = std::abs(h - w / q);
        const bool setWidth = widthFlag ? g > k : g < k;
        if (setWidth) {
          if (bLeft) left = right - fw;
          else right = left + fw;
        } else {
          if (bUp) top = bottom - w / q;
          else bottom = top + w / q;
        }
      } else {
        if (right - left == 0) {
          if (bLeft) left = right - 1;
          else right = left + 1;
        }
        if (bottom - top == 0) {
          if (bUp) top = bottom - 1;
          else bottom = top + 1;
        }
      }
      f.left = left;
      f.top = top;
      f.right = right;
      f.bottom = bottom;
    }
    POINT c[4] = {TurnForward(f.left, f.top, c0, cs, sn), TurnForward(f.right, f.top, c0, cs, sn),
                  TurnForward(f.left, f.bottom, c0, cs, sn), TurnForward(f.right, f.bottom, c0, cs, sn)};
    if (violation) {
      int64_t v = 0;
      for (const POINT& p : c)
        v = std::max({v, -(int64_t)p.x, (int64_t)p.x - (width - 1), -(int64_t)p.y, (int64_t)p.y - (height - 1)});
      *violation = v;
    }
    if (tool.m_keepInside) {
      for (POINT& p : c) {
        if (handle == kCropNew) {
          p.x = std::clamp(p.x, 0, std::max(0, width - 1));
          p.y = std::clamp(p.y, 0, std::max(0, height - 1));
        } else if (!Inside(p)) {
          return 0;
        }
      }
    }
    std::copy(c, c + 4, f.corner);
    StoreMids(f);
    if (!rotate) f.centre = CentreOf(f.corner);
    return 1;
  }

  // Whether a rejected candidate rules out its neighbours in a search over the rectangle
  // (x0, y0)-(x1, y1) from the frame |f|, and by how much: a candidate Q0 rejected with violation
  // v rules out every Q on its row with slope x |Q - Q0| + slack < v.
  //
  // Why no accepted point is ruled out. Only the corner, edge and move handles of a frame that
  // must stay inside are covered, and for them a trial is SetFrame(A, B) with a kept corner A
  // and a moving point B: corners 0-3 keep the opposite corner and B = Q; edges 4-7 keep a
  // corner and B = Q projected onto a fixed side line and rounded (1-Lipschitz; int(x + 0.5)
  // moves each coordinate by -0.5 to 1.5, so two rounded points differ by less than 2 per
  // coordinate more than the exact ones); move turns A = s0 + d and B = s3 + d.
  // Every trial starts from the same frame, so A, the angle and the centre are the same.
  // SetFrame turns A and B back by the angle (an isometry) and builds the extents from A' and
  // M', where M' = B' without the lock. Each corner is (min or max of A'x and M'x, min or max
  // of A'y and M'y) turned forward, so it moves by at most |dM'|. With the lock, M' replaces
  // one coordinate of B' by A' +- q x (the other extent) or A' +- (the other extent) / q:
  // |dM'| <= sqrt(1 + max(q, 1/q)^2) |dB'| as long as the branch and the sides at B stay
  // the same. In exact arithmetic the branch (g < k, or g > k for edges 5 and 7, with g = q k)
  // depends on q and the width flag only, apart from g = 0 where both branches give the same
  // frame; for q = 1 the rounded g and k are bit-identical, and for 1/64 <= q <= 64 with
  // |q - 1| >= 1e-3 and coordinates below 2^20 the rounded comparison can only differ from
  // the exact one when g and k are both below 0.004, where the two frames differ by less than
  // 0.01 pixel. The sides (B' left of or above A') flip a locked frame over to the other side
  // of A', so the lock is only covered when every B of the rectangle lies at least 3 pixels
  // on the same side of A' in both turned axes; B is affine in Q up to the rounding of the
  // projection (under 2 sqrt 2 from a mix of the rectangle corners' B), so those four decide. For move, B' - A' is one constant
  // vector and the extents shift with d: slope 1 with or without the lock. Without the lock
  // a zero extent is widened by 1 pixel (at most 1.5 pixels of difference per point). The
  // corners are then rounded by int(x + 0.5), which moves them by less than 1.5 pixels
  // (truncation below zero), so two rounded corners differ by less than the unrounded
  // difference + 2. The violation (how far the farthest corner lies outside, per axis) changes
  // by at most as much as a corner coordinate does, and an accepted frame has violation 0:
  // v(Q0) <= slope |dB| + 2 (rounding) + 3 (zero extents) + 1 (branch and floating point),
  // and |dB| < |Q - Q0| + 3 for edges. Hence the slack 6, plus 3 x slope for edges.
  bool PruneBound(const CropFrame& f, int32_t handle, int32_t x0, int32_t y0, int32_t x1, int32_t y1, double* slope,
                  double* slack) const {
    if (!tool.m_keepInside || tool.m_quadMode || handle < 0 || handle > kCropMove) return false;
    constexpr int32_t kLimit = 1 << 20;
    if (width > kLimit || height > kLimit) return false;
    for (int32_t v : {x0, y0, x1, y1, f.centre.x, f.centre.y})
      if (v < -kLimit || v > kLimit) return false;
    for (const POINT& c : f.corner)
      if (c.x < -kLimit || c.x > kLimit || c.y < -kLimit || c.y > kLimit) return false;
    double L = 1;
    if (tool.m_ratioLock ^ tool.m_shift) {
      const double q = tool.m_ratio > 0 ? tool.m_ratio : 1;
      if (q != 1 && (q < 1.0 / 64 || q > 64 || std::abs(q - 1) < 1e-3)) return false;
      const double m = std::max(q, 1 / q);
      L = std::sqrt(1 + m * m);
      const double cs = std::cos(f.angle), sn = std::sin(f.angle);
      // The sign of B' - A' in the turned axes, 0 when closer than 3 pixels.
      auto sides = [&](POINT a, POINT b, int* su, int* sv) {
        const double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
        const double u = dx * cs + dy * sn, v = -dx * sn + dy * cs;
        *su = u >= 3 ? 1 : u <= -3 ? -1 : 0;
        *sv = v >= 3 ? 1 : v <= -3 ? -1 : 0;
      };
      int su, sv;
      if (handle == kCropMove) {
        sides(tool.m_startCorner[0], tool.m_startCorner[3], &su, &sv);
        if (!su || !sv) return false;
        L = 1;
      } else {
        static constexpr int kKept[8] = {3, 2, 1, 0, 3, 0, 0, 3};
        static constexpr int kLine[4][2] = {{2, 0}, {2, 3}, {1, 3}, {1, 0}};
        const POINT a = f.corner[kKept[handle]];
        const POINT rect[4] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        int su0 = 0, sv0 = 0;
        for (int i = 0; i < 4; ++i) {
          const POINT b = handle < 4 ? rect[i]
                                     : ProjectPointOnLine(rect[i], f.corner[kLine[handle - 4][0]], f.corner[kLine[handle - 4][1]]);
          sides(a, b, &su, &sv);
          if (!su || !sv || (i && (su != su0 || sv != sv0))) return false;
          su0 = su;
          sv0 = sv;
        }
      }
    } else if (handle == kCropMove) {
      L = 1;
    }
    *slope = L * (1 + 1e-9);
    *slack = 6 + (handle >= 4 && handle < 8 ? 3 * L : 0);
    return true;
  }

  // The same for turning (handle 10) a frame that must stay inside: a candidate Q0 rejected with
  // violation v at distance r0 from the centre rules out every Q on its row with
  // |Q - Q0| < min(r0, (v - 3) r0 / (radius pi / 2)).
  //
  // Why. A turning trial keeps the extents and the centre and only sets the angle to
  // PointAngle(Q, centre) + a constant, so each corner is the same extent corner turned about
  // the centre: two candidates' corners lie on one circle of radius at most |radius| and are
  // at most radius x (the difference of their angles) apart (PointAngle jumps by 2 pi only,
  // which turns nothing). For |Q - Q0| = d < r0 the angles of Q and Q0 seen from the centre
  // differ by at most asin(d / r0) <= (pi / 2) d / r0. Rounding the corners adds less than 2
  // pixels, floating point far less than 1, so v(Q0) <= radius (pi / 2) d / r0 + 3 for an
  // accepted Q. A candidate on the centre has no angle and no violation: it rules out nothing.
  bool TurnBound(const CropFrame& f, int32_t handle, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                 double* radius) const {
    if (!tool.m_keepInside || tool.m_quadMode || handle != kCropRotate) return false;
    constexpr int32_t kLimit = 1 << 20;
    if (width > kLimit || height > kLimit) return false;
    for (int32_t v : {x0, y0, x1, y1, f.centre.x, f.centre.y})
      if (v < -kLimit || v > kLimit) return false;
    double r = 0;
    for (double x : {f.left, f.right})
      for (double y : {f.top, f.bottom}) {
        if (!(std::abs(x) < kLimit && std::abs(y) < kLimit)) return false;
        r = std::max(r, std::hypot(x - f.centre.x, y - f.centre.y));
      }
    *radius = r * (1 + 1e-9) + 1e-9;
    return true;
  }

  int UpdateQuad(CropFrame& f, double a, double b) const {
    if (a > 9999 || b > 9999) {
      const double cs = std::cos(f.angle), sn = std::sin(f.angle);
      const POINT c0 = f.centre;
      double q[4][2];
      for (int i = 0; i < 4; ++i) {
        const POINT p = f.corner[i];
        q[i][0] = (p.x - c0.x) * cs + (p.y - c0.y) * sn + c0.x;
        q[i][1] = -(p.x - c0.x) * sn + (p.y - c0.y) * cs + c0.y;
      }
      // Each corner on its own side of the opposite diagonal, at least a tenth of its length away.
      auto side = [&](int p, int d0, int d1) {
        const double dx = q[d1][0] - q[d0][0], dy = q[d1][1] - q[d0][1];
        const double len = std::hypot(dx, dy);
        if (len <= 0) return 0.0;
        return (dx * (q[p][1] - q[d0][1]) - dy * (q[p][0] - q[d0][0])) / len / len;
      };
      // In image axes (y down): corner 0 lies on the positive side of 1 -> 2, corner 3 on the
      // negative; corner 1 on the negative side of 0 -> 3, corner 2 on the positive.
      if (side(0, 1, 2) < 0.1 || -side(3, 1, 2) < 0.1 || -side(1, 0, 3) < 0.1 || side(2, 0, 3) < 0.1) return 0;
      std::memcpy(f.quad, q, sizeof q);
      for (int i = 0; i < 4; ++i) f.corner[i] = TurnForward(q[i][0], q[i][1], c0, cs, sn);
      f.centre = CentreOf(f.corner);
    } else {
      const double cs = std::cos(b), sn = std::sin(b);
      for (int i = 0; i < 4; ++i) f.corner[i] = TurnForward(f.quad[i][0], f.quad[i][1], f.centre, cs, sn);
    }
    StoreMids(f);
    return 1;
  }

  int ApplyDrag(CropFrame& f, POINT P, int32_t handle, int64_t* violation = nullptr) const {
    const POINT* c = f.corner;
    const POINT d{P.x - tool.m_dragStart.x, P.y - tool.m_dragStart.y};
    auto newAngle = [&](double* out) {
      int ok1, ok2;
      const double now = PointAngle(P, f.centre, &ok1);
      const double then = PointAngle(tool.m_dragStart, f.centre, &ok2);
      *out = now + tool.m_startAngle - then;
      return ok1 && ok2;
    };
    if (!tool.m_quadMode) {
      switch (handle) {
        case 0: return SetFrame(f, c[3], P, 0, 0, 0, handle, violation);
        case 1: return SetFrame(f, c[2], P, 0, 0, 0, handle, violation);
        case 2: return SetFrame(f, c[1], P, 0, 0, 0, handle, violation);
        case 3: return SetFrame(f, c[0], P, 0, 0, 0, handle, violation);
        case 4: return SetFrame(f, c[3], ProjectPointOnLine(P, c[2], c[0]), 0, 0, 0, handle, violation);
        case 5: return SetFrame(f, c[0], ProjectPointOnLine(P, c[2], c[3]), 0, 0, 1, handle, violation);
        case 6: return SetFrame(f, c[0], ProjectPointOnLine(P, c[1], c[3]), 0, 0, 0, handle, violation);
        case 7: return SetFrame(f, c[3], ProjectPointOnLine(P, c[1], c[0]), 0, 0, 1, handle, violation);
        case kCropMove: {
          const POINT s0 = tool.m_startCorner[0], s3 = tool.m_startCorner[3];
          return SetFrame(f, POINT{s0.x + d.x, s0.y + d.y}, POINT{s3.x + d.x, s3.y + d.y}, 0, 0, 0, handle, violation);
        }
        case kCropRotate: {
          double a;
          if (!newAngle(&a)) return 0;
          if (!SetFrame(f, tool.m_startCorner[0], tool.m_startCorner[3], 1, a, 0, handle, violation)) return 0;
          f.angle = a;
          return 1;
        }
        default: return 0;
      }
    }
    switch (handle) {
      case 0:
      case 1:
      case 2:
      case 3: {
        CropFrame t = f;
        t.corner[handle] = P;
        if (!UpdateQuad(t, 10000, 10000)) return 0;
        f = t;
        return 1;
      }
      case kCropMove: {
        CropFrame t = f;
        for (int i = 0; i < 4; ++i) t.corner[i] = POINT{tool.m_startCorner[i].x + d.x, tool.m_startCorner[i].y + d.y};
        if (!UpdateQuad(t, 10000, 10000)) return 0;
        f = t;
        return 1;
      }
      case kCropRotate: {
        double a;
        if (!newAngle(&a)) return 0;
        if (!UpdateQuad(f, tool.m_startAngle, a)) return 0;
        f.angle = a;
        return 1;
      }
      default: return 0;
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------

CCropTool::CCropTool() = default;
CCropTool::~CCropTool() = default;

int CCropTool::Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) {
  if (!CreateToolWithBar(*this, m_bar, id, icon, caption, 100, 5)) return 0;
  m_pictures.Clear();
  SkinRenderer& skin = GetSkinRenderer();
  const std::u16string lock = skin.MakeSkinFilePath(u"lock.png");
  const std::u16string ok = skin.MakeSkinFilePath(u"cropok.png");
  if (lock.empty() || ok.empty() || !m_pictures.LoadStrip(lock.c_str(), 16) || !m_pictures.AppendStrip(ok.c_str(), kOkButtonSide) ||
      m_pictures.Count() < 3)
    return 0;
  if (!m_bar.AddItem(kCropRatioItemId, RECT{0, 5, 100, 35}, 1, LookupString(u"cropProp"), nullptr,
                     m_pictures.Get(kCropPictureUnlocked), nullptr))
    return 0;
  m_optionBar = &m_bar;
  return 1;
}

double CCropTool::Zoom() const { return m_view && m_view->m_zoom > 0 ? m_view->m_zoom : 1.0; }

POINT CCropTool::ToImage(POINT p) const {
  if (!m_view) return p;
  return MapToolPoint(m_view, p).image;
}

POINT CCropTool::ToOverlay(POINT p) const {
  if (!m_view) return p;
  const RECT pic = m_view->PictureRect();
  const double z = Zoom();
  return POINT{(int32_t)((p.x - m_view->m_visible.left) * z + 0.5) + pic.left - m_view->m_area.left,
               (int32_t)((p.y - m_view->m_visible.top) * z + 0.5) + pic.top - m_view->m_area.top};
}

int32_t CCropTool::DocWidth() const {
  const CQWDoc* doc = Document();
  return doc ? doc->width : 0;
}
int32_t CCropTool::DocHeight() const {
  const CQWDoc* doc = Document();
  return doc ? doc->height : 0;
}
int32_t CCropTool::LayerCount() const {
  CQWDoc* doc = Document();
  if (!doc) return 0;
  std::lock_guard<std::recursive_mutex> g(doc->lock);
  return (int32_t)doc->layers.size();
}

void CCropTool::Redraw() {
  if (m_view) m_view->m_overlay.m_fullRedraw = 1;
}

void CCropTool::ReadShift() {
  if (m_shiftOverride >= 0) {
    m_shift = m_shiftOverride;
    return;
  }
  CWindowHost* host = m_view ? WindowHostOf(m_view) : nullptr;
  m_shift = host && host->IsKeyPressed(platform::VK_SHIFT) ? 1 : 0;
}

void CCropTool::SetLockPicture() {
  m_bar.SetItemImage(kCropRatioItemId, m_pictures.Get(m_ratioLock ? kCropPictureLocked : kCropPictureUnlocked));
}

int CCropTool::Activate() {
  CQWDoc* doc = Document();
  if (!doc || !m_view) return 0;
  m_view->BestFit();
  {
    std::lock_guard<std::recursive_mutex> g(m_view->m_lock);
    m_frameShown = 0;
    m_frame = CropFrame{};
    m_frame.centre = POINT{doc->width / 2, doc->height / 2};
    m_okRect = RECT{-1, -1, -1, -1};
  }
  m_ratioLock = 0;
  m_shift = 0;
  if (m_pictures.Count() > kCropPictureUnlocked) SetLockPicture();
  m_dragging = 0;
  m_handle = kCropNone;
  m_lockWidth = (uint32_t)std::max(1, doc->width);
  m_lockHeight = (uint32_t)std::max(1, doc->height);
  m_ratio = (double)m_lockWidth / m_lockHeight;
  m_lastHandle = kCropNone;
  m_bar.m_baseGrey = m_view->m_toolBar.m_baseGrey;
  Redraw();
  return 1;
}

void CCropTool::EndCapture() {
  if (!m_capturing) return;
  m_capturing = 0;
  if (CWindowHost* host = m_view ? WindowHostOf(m_view) : nullptr) host->ReleaseCapture(m_view);
}

void CCropTool::Deactivate() {
  EndCapture();
  m_dragging = 0;
  m_handle = kCropNone;
  if (m_frameShown && AppShowMessage(LookupString(u"Cropwarning"), kIconQuestion, kButtonsYesNo) == kAnswerYes) (void)Apply();
  std::unique_lock<std::recursive_mutex> g;
  if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
  m_frameShown = 0;
  Redraw();
}

void CCropTool::EditRatio() {
  int32_t lock = m_ratioLock;
  uint32_t w = m_ratioLock ? m_lockWidth : (uint32_t)std::max(1, DocWidth());
  uint32_t h = m_ratioLock ? m_lockHeight : (uint32_t)std::max(1, DocHeight());
  const int ok = m_editRatio ? m_editRatio(&lock, &w, &h) : RunLockRatioDialog(&lock, &w, &h);
  if (!ok || w == 0 || h == 0) return;
  m_ratioLock = lock ? 1 : 0;
  m_lockWidth = w;
  m_lockHeight = h;
  m_ratio = (double)w / h;
  SetLockPicture();
  if (m_ratioLock && m_frameShown) {
    std::lock_guard<std::recursive_mutex> g(m_view->m_lock);
    const int32_t saved = m_handle;
    m_handle = kCropNone;
    (void)SetFrame(m_frame.corner[0], m_frame.corner[3]);
    m_handle = saved;
  }
  Redraw();
}

void CCropTool::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && (int32_t)msg.wParam == kCropRatioItemId) EditRatio();
}

int CCropTool::SetFrame(POINT a, POINT b, int rotate, double angle, int widthFlag) {
  const FrameRules rules{*this, DocWidth(), DocHeight()};
  std::unique_lock<std::recursive_mutex> g;
  if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
  const int ok = rules.SetFrame(m_frame, a, b, rotate, angle, widthFlag, m_handle);
  if (ok) Redraw();
  return ok;
}

int CCropTool::ApplyDrag(POINT p) {
  ReadShift();
  const FrameRules rules{*this, DocWidth(), DocHeight()};
  std::unique_lock<std::recursive_mutex> g;
  if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
  const int ok = rules.ApplyDrag(m_frame, p, m_handle);
  if (ok) Redraw();
  return ok;
}

int CCropTool::UpdateQuad(double a, double b) {
  const FrameRules rules{*this, DocWidth(), DocHeight()};
  std::unique_lock<std::recursive_mutex> g;
  if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
  const int ok = rules.UpdateQuad(m_frame, a, b);
  if (ok) Redraw();
  return ok;
}

int CCropTool::FindNearestAccepted(POINT t, POINT p, int mode, POINT* best) {
  ReadShift();
  const FrameRules rules{*this, DocWidth(), DocHeight()};
  m_searchTrials = 0;
  // Every candidate is tried on the frame as this step found it.
  auto accepts = [&](POINT q, int64_t* violation) {
    ++m_searchTrials;
    CropFrame trial = m_frame;
    return rules.ApplyDrag(trial, q, m_handle, violation) != 0;
  };
  const int32_t x0 = std::min(t.x, p.x), x1 = std::max(t.x, p.x);
  const int32_t y0 = std::min(t.y, p.y), y1 = std::max(t.y, p.y);
  constexpr int64_t kNoDistance = 1000000;
  if (mode == kSearchFullScan) {
    // Every point of the rectangle, row by row; a strictly nearer accepted point replaces the
    // best, so ties keep the smaller row, then the smaller column.
    int64_t bestDistance = kNoDistance;
    int found = 0;
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) {
        const int64_t d = (int64_t)std::abs(y - p.y) + std::abs(x - p.x);
        if (d < bestDistance && accepts(POINT{x, y}, nullptr)) {
          bestDistance = d;
          *best = POINT{x, y};
          found = 1;
        }
      }
    return found;
  }
  double slope = 0, slack = 0, radius = 0;
  const bool byRow = mode == kSearchPruned && rules.PruneBound(m_frame, m_handle, x0, y0, x1, y1, &slope, &slack);
  const bool byTurn = mode == kSearchPruned && !byRow && rules.TurnBound(m_frame, m_handle, x0, y0, x1, y1, &radius);
  // How far along its row a candidate rejected with |violation| rules out its neighbours.
  auto reach = [&](POINT q, int64_t violation) {
    if (byRow) return ((double)violation - slack) / slope;
    const double r0 = std::hypot((double)q.x - m_frame.centre.x, (double)q.y - m_frame.centre.y);
    constexpr double kQuarterTurn = 1.5707963267948966;
    return std::min(r0, ((double)violation - 3) * r0 / (radius * kQuarterTurn));
  };
  if (byRow || byTurn) {
    // Each row is two chains walking away from P's column (left from P.x, right from P.x + 1),
    // merged by (distance, row, column), the order in which the full scan keeps ties. A rejected
    // candidate lets its chain jump over the neighbours it rules out (PruneBound, TurnBound), so
    // the first accepted candidate taken off the heap is the full scan's answer.
    struct Head {
      int64_t d;
      int32_t y, x, dir;
    };
    auto later = [](const Head& a, const Head& b) {
      return a.d != b.d ? a.d > b.d : a.y != b.y ? a.y > b.y : a.x > b.x;
    };
    std::vector<Head> heap;
    heap.reserve((size_t)(y1 - y0 + 1) * 2);
    for (int32_t y = y0; y <= y1; ++y) {
      const int64_t dy = std::abs(y - p.y);
      heap.push_back(Head{dy, y, p.x, -1});
      if (p.x < x1) heap.push_back(Head{dy + 1, y, p.x + 1, 1});
    }
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), later);
      Head h = heap.back();
      heap.pop_back();
      if (h.d >= kNoDistance) break;
      int64_t violation = 0;
      if (accepts(POINT{h.x, h.y}, &violation)) {
        *best = POINT{h.x, h.y};
        return 1;
      }
      const double ruledOut = std::ceil(reach(POINT{h.x, h.y}, violation));
      const int64_t step = ruledOut > 1 ? (int64_t)std::min(ruledOut, 1e9) : 1;
      const int64_t nx = h.x + h.dir * step;
      if (nx < x0 || nx > x1) continue;
      h.x = (int32_t)nx;
      h.d += step;
      heap.push_back(h);
      std::push_heap(heap.begin(), heap.end(), later);
    }
    return 0;
  }
  // By growing distance from P; within one distance by row, then column, as the full scan
  // would keep them. The first distance that holds an accepted point ends the search.
  const int64_t far = (int64_t)(x1 - x0) + (y1 - y0);
  for (int64_t d = 0; d <= far && d < kNoDistance; ++d) {
    const int32_t ya = (int32_t)std::max<int64_t>(y0, p.y - d), yb = (int32_t)std::min<int64_t>(y1, p.y + d);
    for (int32_t y = ya; y <= yb; ++y) {
      const int64_t rest = d - std::abs(y - p.y);
      const int64_t xs[2] = {p.x - rest, p.x + rest};
      for (int i = 0; i < (rest == 0 ? 1 : 2); ++i) {
        if (xs[i] < x0 || xs[i] > x1) continue;
        const POINT q{(int32_t)xs[i], y};
        if (accepts(q, nullptr)) {
          *best = q;
          return 1;
        }
      }
    }
  }
  return 0;
}

void CCropTool::DragStep(POINT previousImage, POINT p) {
  POINT t = m_handle == m_lastHandle ? m_lastPoint : previousImage;
  if (m_keepInside) {
    const int32_t w = std::max(1, DocWidth()), h = std::max(1, DocHeight());
    t = POINT{std::clamp(t.x, 0, w - 1), std::clamp(t.y, 0, h - 1)};
    p = POINT{std::clamp(p.x, 0, w - 1), std::clamp(p.y, 0, h - 1)};
  }
  POINT best;
  if (FindNearestAccepted(t, p, kSearchPruned, &best)) {
    t = best;
    m_lastPoint = best;
    m_lastHandle = m_handle;
  }
  (void)ApplyDrag(t);
  UpdatePreview();
}

void CCropTool::HitTest(POINT p) {
  int32_t handle = kCropNone;
  if (!m_frameShown) {
    handle = kCropNew;
  } else {
    const int32_t r = std::max(3, (int32_t)(6 / Zoom()));
    for (int i = 0; i < 8 && handle == kCropNone; ++i) {
      const POINT h = i < 4 ? m_frame.corner[i] : m_frame.mid[i - 4];
      if (std::abs(p.x - h.x) < r && std::abs(p.y - h.y) < r) handle = i;
    }
    if (handle == kCropNone) {
      const POINT o = ToOverlay(p);
      if (m_okRect.left != -1 && o.x >= m_okRect.left && o.x < m_okRect.right && o.y >= m_okRect.top &&
          o.y < m_okRect.bottom)
        handle = kCropOk;
      else if (IsInsideFrame(p))
        handle = kCropMove;
      else if (LayerCount() == 1 || m_rotateWithLayers)
        handle = kCropRotate;
    }
  }
  if (handle != m_handle) Redraw();  // the OK button's brightness follows the pointer
  m_handle = handle;
  if (handle >= 0 && handle < 8) {
    const int32_t dx = std::abs(p.x - m_frame.centre.x), dy = std::abs(p.y - m_frame.centre.y);
    int32_t kind;
    if (dx > 8 * dy) kind = kCursorWE;
    else if (dy > 8 * dx) kind = kCursorNS;
    else if ((int64_t)(p.x - m_frame.centre.x) * (p.y - m_frame.centre.y) > 0) kind = kCursorNWSE;
    else kind = kCursorNESW;
    SetToolCursor(kind);
  } else if (handle == kCropMove) {
    SetToolCursor(kCursorMove);
  } else if (handle == kCropOk) {
    SetToolCursor(kCursorHand);
  } else if (handle == kCropRotate) {
    SetToolCursor(kCursorRotate);
  } else if (handle == kCropNew) {
    SetToolCursor(kCursorCrop);
  } else if (CWindowHost* host = m_view ? WindowHostOf(m_view) : nullptr) {
    host->SetCursor(platform::StandardCursor::Arrow);
  }
}

int CCropTool::IsInsideFrame(POINT p) const {
  static constexpr int kEdges[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
  int count = 0;
  for (const auto& e : kEdges) {
    const POINT a = m_frame.corner[e[0]], b = m_frame.corner[e[1]];
    if (a.y == b.y) continue;
    if (p.y < std::min(a.y, b.y) || p.y >= std::max(a.y, b.y)) continue;
    const int64_t x = a.x + (int64_t)(p.y - a.y) * (b.x - a.x) / (b.y - a.y);
    if (x <= p.x) count++;
  }
  return count & 1;
}

int CCropTool::OnButtonDown(int isLeft, POINT point, uint32_t) {
  if (!isLeft || !m_view) return 1;
  m_dragStart = ToImage(point);
  m_startAngle = m_frame.angle;
  // A new drag follows the pointer from where it is, not from the last drag's end.
  m_lastHandle = kCropNone;
  if (m_frameShown && m_handle == kCropOk) {
    (void)Apply();
    {
      std::lock_guard<std::recursive_mutex> g(m_view->m_lock);
      m_frameShown = 0;
    }
    LeaveSelf();
    return 1;
  }
  if (m_frameShown) {
    std::copy(m_frame.corner, m_frame.corner + 4, m_startCorner);
    if (m_quadMode && m_handle == kCropRotate) (void)UpdateQuad(10000, 10000);
  } else {
    m_handle = kCropNew;
  }
  m_capturing = 1;
  if (CWindowHost* host = WindowHostOf(m_view)) host->SetCapture(m_view);
  m_dragging = 1;
  return 1;
}

int CCropTool::OnMouseMove(int, POINT previous, POINT point) {
  if (!m_view) return 0;
  const POINT p = ToImage(point);
  if (!m_dragging) {
    HitTest(p);
  } else if (m_handle == kCropNew) {
    ReadShift();
    (void)SetFrame(m_dragStart, p);
  } else {
    DragStep(ToImage(previous), p);
  }
  return 1;
}

int CCropTool::OnButtonUp(int isLeft, POINT point, uint32_t) {
  if (!isLeft || !m_dragging) return 1;
  if (m_handle == kCropNew) {
    ReadShift();
    if (SetFrame(m_dragStart, ToImage(point))) {
      std::unique_lock<std::recursive_mutex> g;
      if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
      m_frameShown = 1;
    }
  }
  m_handle = kCropNone;
  m_dragging = 0;
  EndCapture();
  Redraw();
  UpdatePreview();
  return 1;
}

void CCropTool::OnCaptureLost() {
  if (!m_dragging) return;
  m_handle = kCropNone;
  m_dragging = 0;
  m_capturing = 0;
  Redraw();
  UpdatePreview();
}

int CCropTool::OnDoubleClick(int, POINT, uint32_t) {
  if (!m_frameShown) return 0;
  (void)Apply();
  {
    std::unique_lock<std::recursive_mutex> g;
    if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
    m_frameShown = 0;
  }
  if (m_view && m_view->CurrentTool() == this && !IsBusy()) LeaveSelf();
  return 1;
}

int CCropTool::Apply() {
  return ChangeWholeDocument(u"hisCrop", [this](CQWDoc* doc) {
    if (m_frame.angle != 0) {
      QuadWarp warp;
      QuadPoint q[4];
      for (int i = 0; i < 4; ++i) q[i] = QuadPoint{m_frame.corner[i].x, m_frame.corner[i].y};
      return WarpDocumentPerspective(&warp, doc, q);
    }
    const InclusiveRect r{m_frame.corner[0].x, m_frame.corner[0].y, m_frame.corner[3].x, m_frame.corner[3].y};
    return CropDocument(doc, r);
  });
}

// ---------------------------------------------------------------------------------------
// The overlay (render thread, under the view's lock)

int CCropTool::DrawOverlay(ImageBGRA8& canvas, uint32_t) {
  // Cleared to the frame colour at alpha 0: the overlay is laid over the view as straight alpha,
  // and the lines' soft edges then fade from their own colour instead of darkening to black.
  std::fill_n(reinterpret_cast<uint32_t*>(canvas.data), canvas.pixelCount, kFrameClear);
  if (!m_view || (!m_frameShown && !m_dragging)) {
    m_okRect = RECT{-1, -1, -1, -1};
    return 1;
  }
  if (!m_frameShown && m_handle != kCropNew) return 1;
  POINT o[4];
  for (int i = 0; i < 4; ++i) o[i] = ToOverlay(m_frame.corner[i]);
  if (m_veil) {
    static constexpr int kEdges[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
    const RECT pic = m_view->PictureRect();
    const double z = Zoom();
    std::vector<int32_t> imageX((size_t)canvas.width);
    for (int32_t x = 0; x < canvas.width; ++x)
      imageX[(size_t)x] = (int32_t)((x + m_view->m_area.left - pic.left) / z + 0.5) + m_view->m_visible.left;
    for (int32_t y = 0; y < canvas.height; ++y) {
      const int32_t iy = (int32_t)((y + m_view->m_area.top - pic.top) / z + 0.5) + m_view->m_visible.top;
      int64_t cross[4];
      int n = 0;
      for (const auto& e : kEdges) {
        const POINT a = m_frame.corner[e[0]], b = m_frame.corner[e[1]];
        if (a.y == b.y || iy < std::min(a.y, b.y) || iy >= std::max(a.y, b.y)) continue;
        cross[n++] = a.x + (int64_t)(iy - a.y) * (b.x - a.x) / (b.y - a.y);
      }
      uint32_t* row = reinterpret_cast<uint32_t*>(canvas.data + (size_t)y * canvas.width * 4);
      for (int32_t x = 0; x < canvas.width; ++x) {
        int count = 0;
        for (int i = 0; i < n; ++i) count += cross[i] <= imageX[(size_t)x];
        if (!(count & 1)) row[x] = kVeil;
      }
    }
  }
  POINT pen = o[0];
  DrawLineAA(canvas, pen, o[1].x, o[1].y, kFrameColour, 10, 0, 255);
  DrawLineAA(canvas, pen, o[3].x, o[3].y, kFrameColour, 10, 0, 255);
  DrawLineAA(canvas, pen, o[2].x, o[2].y, kFrameColour, 10, 0, 255);
  DrawLineAA(canvas, pen, o[0].x, o[0].y, kFrameColour, 10, 0, 255);
  if (!m_frameShown) return 1;
  auto line = [&](POINT a, POINT b, int dashed, int32_t alpha) {
    POINT p = a;
    DrawLineAA(canvas, p, b.x, b.y, kFrameColour, 10, dashed, alpha);
  };
  if (m_guides) {
    auto mix = [&](int i, int j, int wi, int wj) {
      return POINT{(wi * o[i].x + wj * o[j].x) / 3, (wi * o[i].y + wj * o[j].y) / 3};
    };
    line(mix(0, 2, 2, 1), mix(1, 3, 2, 1), 1, 128);
    line(mix(0, 2, 1, 2), mix(1, 3, 1, 2), 1, 220);
    line(mix(0, 1, 1, 2), mix(2, 3, 1, 2), 1, 220);
    line(mix(0, 1, 2, 1), mix(2, 3, 2, 1), 1, 220);
  }
  const bool large = Dist(o[0], o[1]) > kLargeFrameEdge && Dist(o[1], o[3]) > kLargeFrameEdge;
  if (large && m_guides) {
    const CropFrame& f = m_frame;
    const double cs = std::cos(f.angle), sn = std::sin(f.angle);
    const double xs[2] = {f.left * 0.618 + f.right * 0.382, f.right * 0.618 + f.left * 0.382};
    const double ys[2] = {f.top * 0.618 + f.bottom * 0.382, f.bottom * 0.618 + f.top * 0.382};
    for (double gx : xs)
      for (double gy : ys) {
        const POINT m = ToOverlay(TurnForward(gx, gy, f.centre, cs, sn));
        line(POINT{m.x - 3, m.y}, POINT{m.x + 4, m.y}, 0, 255);
        line(POINT{m.x, m.y - 3}, POINT{m.x, m.y + 4}, 0, 255);
      }
  }
  SkinRenderer& skin = GetSkinRenderer();
  if (const ImageBGRA8* cornerMark = skin.SkinIcons.Get(kIconIndicator))
    for (const POINT& c : o) BlendImage(canvas, *cornerMark, c.x - 5, c.y - 5, 1, nullptr, 256);
  if (!m_quadMode)
    if (const ImageBGRA8* edgeMark = skin.SkinIcons.Get(kIconIndicator + 1))
      for (const POINT& m : m_frame.mid) {
        const POINT e = ToOverlay(m);
        BlendImage(canvas, *edgeMark, e.x - 5, e.y - 5, 1, nullptr, 256);
      }
  const POINT mc = ToOverlay(m_frame.centre);
  const int32_t x = large ? mc.x - 12 : (mc.x > canvas.width / 2 ? mc.x - 82 : mc.x + 70);
  const int32_t y = mc.y - 12;
  const ImageBGRA8* okPicture = m_pictures.Get(kCropPictureOk);
  if (x == -1 || y == -1 || !okPicture) {
    m_okRect = RECT{-1, -1, -1, -1};
  } else {
    BlendImage(canvas, *okPicture, x, y, 1, nullptr, m_handle == kCropOk ? 256 : 193);
    m_okRect = RECT{x, y, x + kOkButtonSide, y + kOkButtonSide};
  }
  return 1;
}
