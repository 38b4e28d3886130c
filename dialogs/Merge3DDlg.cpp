/*
 * Aligns two photos of equal size and joins them into a stereo pair, shown as a red-blue picture
 * or side by side and saved as an MPO file. SetPair or LoadPair supplies the pictures, Align finds
 * the shift of the right one by matching a small block, and OverlapRects turns that shift into the
 * common area that preview and file both use. A click picks a new block and repeats the alignment.
 * The composite is replaced and drawn under the sprite's lock. Left and right are pointers into
 * one array of two, so a swap moves no pixels.
 */
#include "dialogs/Merge3DDlg.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "core/ImageCodec.h"
#include "dialogs/MpoWriter.h"
#include "platform/Parallel.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Sum of |dB| + |dG| + |dR| over |n| pixels of two rows, alpha left out.
int64_t RowCost(const uint8_t* a, const uint8_t* b, int32_t n) {
  int64_t sum = 0;
  int32_t i = 0;
#if defined(__SSE2__)
  // Clears the fourth byte of each pixel, the alpha, in both rows, so it adds nothing to the
  // difference.
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  __m128i acc = _mm_setzero_si128();
  // Takes four pixels at a time. The unaligned loads are needed because a candidate may start at
  // any column.
  for (; i + 4 <= n; i += 4) {
    const __m128i x = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i * 4)), colour);
    const __m128i y = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i * 4)), colour);
    // Each step yields two sums of eight byte differences in separate 64-bit lanes; the lanes are
    // added together after the loop.
    acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
  }
  sum += _mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
#endif
  // Handles the last zero to three pixels, or the whole row where SSE2 is not available. Both ways
  // give the same total.
  for (; i < n; i++)
    for (int c = 0; c < 3; c++) sum += std::abs((int)a[i * 4 + c] - (int)b[i * 4 + c]);
  return sum;
}

// Compares the block of the left picture with the equally large one at column j, row i of the
// right picture. A step above 1 samples both directions: step 2 on a block of 10 x 10 reads 25
// pixels. After an early exit the value is only a partial sum, good for nothing but the comparison
// with the bound.
int64_t BlockCost(const ImageBGRA8& left, const ImageBGRA8& right, const RECT& block, int32_t j, int32_t i,
                  int32_t step, int64_t bound) {
  const int32_t bw = block.right - block.left, bh = block.bottom - block.top;
  int64_t cost = 0;
  for (int32_t k = 0; k < bh; k += step) {
    const uint8_t* a = left.Pixel(block.left, block.top + k);
    const uint8_t* b = right.Pixel(j, i + k);
    if (step == 1) {
      cost += RowCost(a, b, bw);
    } else {
      for (int32_t m = 0; m < bw; m += step)
        for (int c = 0; c < 3; c++) cost += std::abs((int)a[m * 4 + c] - (int)b[m * 4 + c]);
    }
    // Costs only grow: a candidate already at the bound cannot win.
    if (cost >= bound) return cost;
  }
  return cost;
}

// Centres the largest rectangle of proportion cw : ch in the area. Cross products compare the
// proportions without division: for 1600 x 900 in 400 x 300, 360000 < 480000, so the width stays
// 400, the height becomes 225 and the top moves down by 37. A zero side gives an empty rectangle.
void FitRect(const RECT& area, int64_t cw, int64_t ch, RECT* out) {
  const int64_t W = area.right - area.left, H = area.bottom - area.top;
  int64_t w = W, h = H;
  if (W * ch < H * cw) h = cw > 0 ? W * ch / cw : 0;
  else w = ch > 0 ? cw * H / ch : 0;
  out->left = area.left + (int32_t)((W - w) / 2);
  out->top = area.top + (int32_t)((H - h) / 2);
  out->right = out->left + (int32_t)w;
  out->bottom = out->top + (int32_t)h;
}

}  // namespace

// Searches the right picture around the block's own position for the place with the lowest colour
// difference. It returns 0 for unequal sizes, a block outside the picture or no room to search,
// and then leaves the outputs untouched.
int StereoAlignScan(const ImageBGRA8& left, const ImageBGRA8& right, RECT block, int32_t radius, int32_t step,
                    int32_t* bestX, int32_t* bestY) {
  const int32_t w = left.width, h = left.height;
  if (left.IsEmpty() || right.width != w || right.height != h || step < 1) return 0;
  const int32_t bw = block.right - block.left, bh = block.bottom - block.top;
  if (bw <= 0 || bh <= 0 || block.left < 0 || block.top < 0 || block.right > w || block.bottom > h) return 0;
  // The upper ends are exclusive. A block at 100 with radius 20 tries columns 80 to 119, and the
  // limit w - bw keeps each candidate inside the picture.
  const int32_t j0 = std::max(0, block.left - radius), j1 = std::min(block.left + radius, w - bw);
  const int32_t i0 = std::max(0, block.top - radius), i1 = std::min(block.top + radius, h - bh);
  // A block as wide or as high as the picture leaves no position to try and ends here.
  if (j1 <= j0 || i1 <= i0) return 0;
  struct RowBest {
    int64_t cost;
    int32_t j;
  };
  // One slot for each candidate row; a column of -1 marks a row in which no cost stayed below the
  // starting limit.
  std::vector<RowBest> rows((size_t)(i1 - i0), RowBest{INT32_MAX, -1});
  platform::ParallelFor(i0, i1, 1, [&](int64_t a, int64_t b) {
    for (int64_t i = a; i < b; i++) {
      RowBest best{INT32_MAX, -1};
      for (int32_t j = j0; j < j1; j++) {
        // The bound is the best of this row only. Sharing it between threads would save work but
        // make the early exits depend on timing.
        const int64_t c = BlockCost(left, right, block, j, (int32_t)i, step, best.cost);
        // Strictly smaller, so among equal costs the leftmost column wins.
        if (c < best.cost) best = RowBest{c, j};
      }
      rows[(size_t)(i - i0)] = best;
    }
  });
  // Rows in order, strictly smaller only: the winner of the one-thread scan.
  int64_t best = INT32_MAX;
  int found = 0;
  for (int32_t i = i0; i < i1; i++) {
    const RowBest& r = rows[(size_t)(i - i0)];
    // The same rule between rows: on a tie the upper row stays, whichever thread finished first.
    if (r.j >= 0 && r.cost < best) {
      best = r.cost;
      *bestX = r.j;
      *bestY = i;
      found = 1;
    }
  }
  return found;
}

C3DMergeDlg::C3DMergeDlg() = default;

C3DMergeDlg::~C3DMergeDlg() {
  m_icons.Free();
  // Draw reads the composite under this lock, so the pictures are released while it is held.
  std::lock_guard<std::recursive_mutex> g(Lock());
  m_composite.Free();
  m_pictures[0].Free();
  m_pictures[1].Free();
}

// Copies both pictures, so the caller keeps its own. It also puts left and right back in their
// original order after an earlier swap.
int C3DMergeDlg::SetPair(const ImageBGRA8& left, const ImageBGRA8& right) {
  if (left.IsEmpty() || right.IsEmpty() || left.width != right.width || left.height != right.height) return 0;
  m_pLeft = &m_pictures[0];
  m_pRight = &m_pictures[1];
  if (!m_pictures[0].CopyFrom(&left) || !m_pictures[1].CopyFrom(&right)) return 0;
  const int32_t w = left.width, h = left.height;
  // Half the block's side grows with the picture: 4000 x 3000 gives 20, a block of 40 x 40.
  // Pictures with a longer side under 1000 get the minimum of 4, a block of 8 x 8.
  m_nBlockHalf = std::max(4, std::max(w, h) / 200);
  m_rcBlock = RECT{w / 2 - m_nBlockHalf, h / 2 - m_nBlockHalf, w / 2 + m_nBlockHalf, h / 2 + m_nBlockHalf};
  // Reset before aligning, because Align leaves the offset as it is when the scan finds nothing.
  m_offset = POINT{0, 0};
  Align();
  return 1;
}

// Both files are decoded into locals and their sizes compared before a member changes, so a failed
// load keeps the current pair.
int C3DMergeDlg::LoadPair(const char16_t* leftPath, const char16_t* rightPath) {
  if (!leftPath || !rightPath) return 0;
  ImageBGRA8 a, b;
  if (!LoadPhotoFile(leftPath, &a) || !LoadPhotoFile(rightPath, &b) || a.width != b.width || a.height != b.height) {
    // Either one may have been decoded before the failure, so both are freed.
    a.Free();
    b.Free();
    return 0;
  }
  {
    std::lock_guard<std::recursive_mutex> g(Lock());
    m_pictures[0].Free();
    m_pictures[1].Free();
  }
  // The decoded pictures become ours without another copy.
  std::swap(m_pictures[0], a);
  // The members were emptied above, so the locals receive empty pictures and there is nothing left
  // to free on return.
  std::swap(m_pictures[1], b);
  m_pLeft = &m_pictures[0];
  m_pRight = &m_pictures[1];
  const int32_t w = m_pLeft->width, h = m_pLeft->height;
  m_nBlockHalf = std::max(4, std::max(w, h) / 200);
  m_rcBlock = RECT{w / 2 - m_nBlockHalf, h / 2 - m_nBlockHalf, w / 2 + m_nBlockHalf, h / 2 + m_nBlockHalf};
  m_offset = POINT{0, 0};
  Align();
  // Folder and title of the left photo, with the extension "mpo".
  std::u16string path(leftPath);
  const size_t slash = path.find_last_of(u'/');
  const size_t dot = path.find_last_of(u'.');
  // A dot counts as an extension only after the last slash: "/p/left.jpg" becomes "/p/left.mpo",
  // while "/a.b/left" keeps its folder and becomes "/a.b/left.mpo".
  if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) path.resize(dot);
  path += u".mpo";
  CopyStringCut(m_szOutput, 1024, path.c_str());
  return 1;
}

// Sets m_offset so that a point (x, y) of the left picture lies at (x + dx, y + dy) in the right
// one. If the scan fails, the previous offset remains.
void C3DMergeDlg::Align() {
  const int32_t w = m_pLeft->width, h = m_pLeft->height;
  if (w <= 0 || h <= 0) return;
  // A block near the edge is moved inside the picture.
  RECT b = m_rcBlock;
  const int32_t bw = std::min<int32_t>(b.right - b.left, w), bh = std::min<int32_t>(b.bottom - b.top, h);
  // The block is shifted, not cut, so it keeps its size. For a half side of 20 a click at x = 5
  // asks for -15 to 25 and gets 0 to 40.
  b.left = std::clamp<int32_t>(b.left, 0, w - bw);
  b.top = std::clamp<int32_t>(b.top, 0, h - bh);
  b.right = b.left + bw;
  b.bottom = b.top + bh;
  int32_t x = 0, y = 0;
  // The shift is measured from the moved block b. Using m_rcBlock instead would add the correction
  // at the edge to the offset.
  if (StereoAlignScan(*m_pLeft, *m_pRight, b, SearchRadius(), SampleStep(), &x, &y)) m_offset = POINT{x - b.left, y - b.top};
}

void C3DMergeDlg::OverlapRects(ImageRect* left, ImageRect* right) const {
  // Each rectangle covers what the other picture also shows, and both have the same size. With a
  // width of 1000, dx = 30 gives left 0..970 and right 30..1000; dx = -30 exchanges the two
  // ranges.
  const int32_t w = m_pLeft->width, h = m_pLeft->height, dx = m_offset.x, dy = m_offset.y;
  *left = ImageRect{std::max(0, -dx), std::max(0, -dy), std::min(w, w - dx), std::min(h, h - dy)};
  *right = ImageRect{left->left + dx, left->top + dy, left->right + dx, left->bottom + dy};
}

void C3DMergeDlg::BuildPreview() {
  ImageRect a, b;
  OverlapRects(&a, &b);
  m_rcSource = RECT{a.left, a.top, a.right, a.bottom};
  const int32_t cw = a.right - a.left, ch = a.bottom - a.top;
  std::lock_guard<std::recursive_mutex> g(Lock());
  // The old composite and click area are cleared before the first test, so a failed build shows an
  // empty preview that takes no clicks.
  m_composite.Free();
  m_rcShown = RECT{};
  if (cw <= 0 || ch <= 0 || m_pLeft->IsEmpty()) return;
  RECT fit;
  ImageBGRA8 l, r;
  // Releases the two scaled pictures on each way out of the function, including the early returns.
  struct FreeBoth {
    ImageBGRA8 &a, &b;
    ~FreeBoth() { a.Free(), b.Free(); }
  } freeBoth{l, r};
  if (m_nMode == 1) {
    FitRect(m_rcPreview, cw, ch, &fit);
    const int32_t fw = fit.right - fit.left, fh = fit.bottom - fit.top;
    if (fw <= 0 || fh <= 0 || !m_pLeft->ResampleTo(&l, fw, fh, 3, &a) || !m_pRight->ResampleTo(&r, fw, fh, 3, &b) ||
        !m_composite.Create(fw, fh))
    {
      m_composite.Free();
      return;
    }
    // Both scaled pictures and the composite have the same size, so a single index serves all
    // three.
    for (uint32_t i = 0; i < m_composite.pixelCount; i++) {
      const uint8_t* p = l.data + i * 4;
      const uint8_t* q = r.data + i * 4;
      uint8_t* o = m_composite.data + i * 4;
      o[0] = q[0];
      // Green is seven parts right and one part left: 200 and 40 give (1400 + 40) / 8 = 180. The
      // sum is formed as int and is at most 8 * 255, so the result fits a byte.
      o[1] = (uint8_t)((7 * q[1] + p[1]) >> 3);
      o[2] = p[2];
      o[3] = 255;
    }
    m_rcShown = fit;
  } else {
    // Fits a picture of double width, then gives each view half of it. An odd width loses a
    // column: 201 makes two halves of 100.
    FitRect(m_rcPreview, 2 * (int64_t)cw, ch, &fit);
    const int32_t fw = fit.right - fit.left, fh = fit.bottom - fit.top, half = fw / 2;
    if (half <= 0 || fh <= 0 || !m_pLeft->ResampleTo(&l, half, fh, 3, &a) ||
        !m_pRight->ResampleTo(&r, half, fh, 3, &b) || !m_composite.Create(2 * half, fh))
    {
      m_composite.Free();
      return;
    }
    for (int32_t y = 0; y < fh; y++) {
      std::memcpy(m_composite.Pixel(0, y), l.Pixel(0, y), (size_t)half * 4);
      std::memcpy(m_composite.Pixel(half, y), r.Pixel(0, y), (size_t)half * 4);
    }
    // Clicks map onto the left picture.
    m_rcShown = RECT{fit.left, fit.top, fit.left + half, fit.bottom};
  }
}

void C3DMergeDlg::UpdateModeChecks() {
  m_toolBar.SetItemChecked(kMerge3DSideBySide, m_nMode == 0);
  m_toolBar.SetItemChecked(kMerge3DAnaglyph, m_nMode == 1);
}

// The preview is built from the pair present at this moment, so SetPair or LoadPair has to come
// before the dialog opens if a picture is to show.
int C3DMergeDlg::OnInitDialog() {
  if (!CDialogSprite::OnInitDialog()) return 0;
  CDialogControl* bar = GetControl(kMerge3DToolBarAreaId);
  CDialogControl* preview = GetControl(kMerge3DPreviewId);
  if (!bar || !preview) return 0;
  SkinRenderer& skin = GetSkinRenderer();
  const std::u16string icons = skin.MakeSkinFilePath(u"3dmerge.png");
  if (icons.empty() || !m_icons.LoadStrip(icons.c_str(), 24) || m_icons.Count() < 3) return 0;
  const RECT b = bar->Bounds();
  if (!m_toolBar.Create(this, nullptr, kMerge3DToolBarId, b, 3)) return 0;
  AddChild(&m_toolBar);
  const int32_t barWidth = b.right - b.left;
  // A cell of -1 marks the hint, which gets its text as the first text argument and no picture;
  // the buttons pass theirs as the second. The max keeps the hint at least one pixel wide on a
  // narrow bar.
  const struct {
    int32_t id;
    RECT rect;
    uint8_t style;
    const char16_t* key;
    int cell;
  } items[] = {{kMerge3DSwap, {0, 0, 30, 30}, 1, u"dlg3DSwap", 0},
               {kMerge3DSideBySide, {50, 0, 80, 30}, 2, u"dlg3DLeftRight", 1},
               {kMerge3DAnaglyph, {80, 0, 110, 30}, 2, u"dlg3DRedBlue", 2},
               {kMerge3DHint, {120, 0, std::max(121, barWidth), 30}, kPanelItemPlain, u"dlg3DAlign", -1}};
  for (const auto& it : items) {
    const bool hint = it.cell < 0;
    if (!m_toolBar.AddItem(it.id, it.rect, it.style, hint ? LookupString(it.key) : nullptr,
                           hint ? nullptr : LookupString(it.key), hint ? nullptr : m_icons.Get(it.cell), nullptr))
      return 0;
  }
  // BuildPreview fits the picture into this rectangle, so it has to be set first.
  m_rcPreview = preview->Bounds();
  preview->ShowSprite(0);
  m_nMode = 1;
  UpdateModeChecks();
  BuildPreview();
  m_fullRedraw = 1;
  return 1;
}

int C3DMergeDlg::Draw(uint32_t tick) {
  // Taken before the base class draws, so later changes to the flag do not matter here.
  const int full = m_fullRedraw.load();
  int changed = CDialogSprite::Draw(tick);
  if (!full || m_canvas.IsEmpty()) return changed;
  std::lock_guard<std::recursive_mutex> g(Lock());
  const RECT p = m_rcPreview;
  // Blackens the whole area, limited to the canvas, because the composite rarely fills it and an
  // earlier one may have had another shape.
  for (int32_t y = std::max<int32_t>(0, p.top); y < std::min<int32_t>(m_canvas.height, p.bottom); y++)
    for (int32_t x = std::max<int32_t>(0, p.left); x < std::min<int32_t>(m_canvas.width, p.right); x++) {
      uint8_t* q = m_canvas.Pixel(x, y);
      q[0] = q[1] = q[2] = 0, q[3] = 255;
    }
  if (!m_composite.IsEmpty()) {
    const int32_t x = p.left + (p.right - p.left - m_composite.width) / 2;
    const int32_t y = p.top + (p.bottom - p.top - m_composite.height) / 2;
    BlendImage(m_canvas, m_composite, x, y, 1, nullptr, 256);
  }
  return 1;
}

// The shown picture without a tenth on each side: 400 x 300 loses 40 and 30 pixels per edge.
// Without a preview it is empty, so no point hits it.
RECT C3DMergeDlg::SensitiveZone() const {
  const RECT s = m_rcShown;
  const int32_t dx = (s.right - s.left) / 10, dy = (s.bottom - s.top) / 10;
  return RECT{s.left + dx, s.top + dy, s.right - dx, s.bottom - dy};
}

void C3DMergeDlg::OnMouseMove(POINT pt, uint32_t flags) {
  if (PtInRect(SensitiveZone(), pt)) {
    if (CWindowHost* window = WindowHostOf(this)) window->SetCursor(platform::StandardCursor::Cross);
    return;
  }
  CDialogSprite::OnMouseMove(pt, flags);
}

void C3DMergeDlg::OnLButtonDown(POINT pt, uint32_t flags) {
  if (!PtInRect(SensitiveZone(), pt)) return CDialogSprite::OnLButtonDown(pt, flags);
  const RECT s = m_rcShown, src = m_rcSource;
  // Scales the click from the preview to the left picture. A point 100 pixels into a view 400
  // wide, over a source 2000 wide, lands 500 past src.left. A hit in the zone means the shown
  // width and height are not zero.
  const int32_t x = src.left + (int32_t)((int64_t)(pt.x - s.left) * (src.right - src.left) / (s.right - s.left));
  const int32_t y = src.top + (int32_t)((int64_t)(pt.y - s.top) * (src.bottom - src.top) / (s.bottom - s.top));
  // Near a border the block may reach outside the picture; Align moves it back in.
  m_rcBlock = RECT{x - m_nBlockHalf, y - m_nBlockHalf, x + m_nBlockHalf, y + m_nBlockHalf};
  auto* window = dynamic_cast<CRenderWindow*>(WindowHostOf(this));
  if (window) window->ShowBusy(nullptr);
  Align();
  if (window) window->HideBusy();
  BuildPreview();
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

// A toolbar click rebuilds the preview from the changed members and is then passed on to the base
// class as well.
int C3DMergeDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && msg.sender == &m_toolBar) {
    switch ((int32_t)msg.wParam) {
      case kMerge3DSwap:
        std::swap(m_pLeft, m_pRight);
        // The offset leads from left to right, so exchanging the two reverses its sign. The match
        // itself still holds and needs no new scan.
        m_offset = POINT{-m_offset.x, -m_offset.y};
        break;
      case kMerge3DSideBySide: m_nMode = 0; break;
      case kMerge3DAnaglyph: m_nMode = 1; break;
      default: break;
    }
    UpdateModeChecks();
    BuildPreview();
    m_fullRedraw = 1;
    InvalidateRect(RECT{}, 1);
  }
  return CDialogSprite::OnNotify(msg);
}

std::u16string C3DMergeDlg::TemplatePath() {
  SkinRenderer& skin = GetSkinRenderer();
  return skin.MakeFilePath(skin.BasicFolder(), u"mpoApp2.dat");
}

// Cuts both views from the full-size pictures, not from the scaled preview, so the chosen preview
// mode has no influence on the file. Returns 0 without a path or a pair.
int C3DMergeDlg::WriteMpo(const char16_t* path) {
  if (!path || !*path || m_pLeft->IsEmpty()) return 0;
  ImageRect a, b;
  OverlapRects(&a, &b);
  return WriteMpoFile(path, *m_pLeft, a, *m_pRight, b, TemplatePath());
}

int C3DMergeDlg::AskOutputPath(std::u16string* path) {
  FileDialogRequest request;
  request.filter = LookupString(u"mpofile");
  request.defaultExtension = u"mpo";
  std::u16string proposed(m_szOutput);
  const size_t slash = proposed.find_last_of(u'/');
  if (slash != std::u16string::npos) {
    // The folder keeps its closing slash: "/p/left.mpo" splits into "/p/" and "left.mpo".
    request.folder = proposed.substr(0, slash + 1);
    request.name = proposed.substr(slash + 1);
  } else {
    request.name = proposed;
  }
  return ShowSaveFileDialog(request, path) == 1;
}

void C3DMergeDlg::OnOK() {
  std::u16string path;
  if (AskOutputPath(&path)) {
    auto* window = dynamic_cast<CRenderWindow*>(WindowHostOf(this));
    if (window) window->ShowBusy(nullptr);
    const int ok = WriteMpo(path.c_str());
    // The busy display ends before the result is tested, so it is gone when the failure message
    // appears.
    if (window) window->HideBusy();
    if (!ok) {
      // Closing would let the user believe the pair was saved.
      AppShowMessage(LookupString(u"unexpect"), 0, 4);
      return;
    }
  }
  if (UpdateData(1)) m_result = 1;
}
