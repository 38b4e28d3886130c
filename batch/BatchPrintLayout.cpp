/*
 * Packs photo copies onto pages by cutting free rectangles in half, then uses the resulting cells
 * for the on-screen preview and for the printer. ArrangePrintCopies fills m_layout, and each
 * placed copy carries its page and cell from then on. DrawPages and PrintPages both walk the
 * arranged list and pick out the copies of one page; both fit a copy into its cell with
 * FitCopyToCell, so size and centring follow one rule. m_lock guards the changes to the layout and
 * scroll position. SetUpPreview has to run before pages can be drawn, since it supplies the scale
 * and page size.
 */
#include "batch/BatchPrintLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "batch/BatchPrintDlg.h"
#include "batch/SinglePrintDlg.h"
#include "core/RawDump.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "ui/skin/Draw.h"
#include "ui/skin/DrawText.h"
#include "ui/skin/SkinRenderer.h"

namespace {
int32_t ShortSide(const PrintFreeRect& r) { return std::min(r.x1 - r.x0, r.y1 - r.y0); }

// w x h takes a copy of cw x ch in either orientation, within the tolerance.
bool Takes(int32_t w, int32_t h, int32_t cw, int32_t ch) {
  // Long sides are compared with long sides and short with short, which is what makes the test
  // independent of orientation. A 1000 x 1400 rectangle takes a 1405 x 1005 copy, but not a 1406 x
  // 1000 one.
  return std::max(w, h) >= std::max(cw, ch) - kPrintCellTolerance &&
         std::min(w, h) >= std::min(cw, ch) - kPrintCellTolerance;
}

// A square counts as neither landscape nor portrait, so it never causes a turn.
bool Landscape(int32_t w, int32_t h) { return w > h; }
bool Portrait(int32_t w, int32_t h) { return h > w; }

}  // namespace

int32_t PrintUnits(double inches) { return (int32_t)(inches * 254); }

// Best fit by halving: the narrowest free rectangle that takes the copy is cut in half across its
// longer side for as long as a half still takes it. On a 2000 x 2800 area, a 1016 x 1524 copy fits
// the 2000 x 1400 half, but not the 1000 x 1400 quarter. Its cell is therefore the top half of the
// page, and the bottom half stays free for the next copy.
int PlacePrintCopy(PrintLayout& layout, int32_t W, int32_t H, PrintCopyEntry* copy) {
  // The cell is reset first, so a copy that is turned down keeps page -1, which matches no page
  // when drawing or printing.
  copy->page = -1;
  copy->x0 = copy->y0 = copy->x1 = copy->y1 = 0;
  const int32_t cw = PrintUnits(copy->width), ch = PrintUnits(copy->height);
  const bool fitsArea = (cw <= W && ch <= H) || (ch <= W && cw <= H);
  if (!fitsArea || cw <= 0 || ch <= 0) return 0;

  // Sorting by shorter side makes the first match the tightest one, which saves the large
  // rectangles for large copies.
  std::stable_sort(layout.free.begin(), layout.free.end(),
                   [](const PrintFreeRect& a, const PrintFreeRect& b) { return ShortSide(a) < ShortSide(b); });
  size_t taken = layout.free.size();
  for (size_t i = 0; i < layout.free.size(); ++i) {
    const PrintFreeRect& r = layout.free[i];
    if (Takes(r.x1 - r.x0, r.y1 - r.y0, cw, ch)) {
      taken = i;
      break;
    }
  }
  // No rectangle took the copy, so a whole new page is appended. Its index equals the old list
  // size, which is the value taken already has.
  if (taken == layout.free.size()) {
    layout.free.push_back(PrintFreeRect{layout.pageCount, 0, 0, W, H});
    layout.pageCount++;
  }
  // Taken by value, because the erase and the later push_back calls would invalidate a reference
  // into the list.
  PrintFreeRect R = layout.free[taken];
  layout.free.erase(layout.free.begin() + (ptrdiff_t)taken);

  for (;;) {
    const int32_t w = R.x1 - R.x0, h = R.y1 - R.y0;
    PrintFreeRect first = R, second = R;
    int32_t hw = w, hh = h;
    if (w > h) {
      // For an odd length the second half gets the spare unit: 2001 splits into 1000 and 1001. The
      // first half is then exactly w / 2, the size tested below.
      first.x1 = second.x0 = (R.x0 + R.x1) / 2;
      hw = w / 2;
    } else {
      first.y1 = second.y0 = (R.y0 + R.y1) / 2;
      hh = h / 2;
    }
    // The test comes before the cut is accepted, so R is still the last rectangle known to take
    // the copy when the loop ends.
    if (std::min(hw, hh) < kPrintMinCellSide || !Takes(hw, hh, cw, ch)) break;
    if (ShortSide(second) > kPrintMinCellSide) layout.free.push_back(second);
    R = first;
  }
  copy->page = R.page;
  copy->x0 = R.x0;
  copy->y0 = R.y0;
  copy->x1 = R.x1;
  copy->y1 = R.y1;
  return 1;
}

// The layout keeps pointers to the copies inside the photos, so it must be cleared or rebuilt
// before those copies move or are freed.
void ArrangePrintCopies(PrintLayout& layout, int32_t W, int32_t H, const std::vector<PrintPhotoEntry*>& photos) {
  layout.Clear();
  for (PrintPhotoEntry* p : photos)
    for (PrintCopyEntry& c : p->copies) {
      c.page = -1;
      c.x0 = c.y0 = c.x1 = c.y1 = 0;
      c.photo = p;
      layout.arranged.push_back(&c);
    }
  // Large copies go first because they need whole pages or big halves; the small ones then fill
  // the halves left over.
  std::stable_sort(
      layout.arranged.begin(), layout.arranged.end(),
      [](const PrintCopyEntry* a, const PrintCopyEntry* b) { return a->width * a->height > b->width * b->height; });
  for (PrintCopyEntry* c : layout.arranged) (void)PlacePrintCopy(layout, W, H, c);
}

int FitCopyToCell(const PrintCopyEntry& copy, int32_t* cw, int32_t* ch) {
  int32_t w = PrintUnits(copy.width), h = PrintUnits(copy.height);
  const int32_t cellW = copy.x1 - copy.x0, cellH = copy.y1 - copy.y0;
  auto fits = [&](int32_t a, int32_t b) {
    return a <= cellW + kPrintCellTolerance && b <= cellH + kPrintCellTolerance;
  };
  // The unturned position is tried first. In a 2000 x 1400 cell, a 1016 x 1524 copy is too tall,
  // so its sides are swapped and the result is 1524 x 1016.
  if (!fits(w, h)) {
    if (!fits(h, w)) return 0;
    std::swap(w, h);
  }
  *cw = std::min(w, cellW);
  *ch = std::min(h, cellH);
  return 1;
}

// Centres the fitted copy in its cell and scales it to pixels. For 1524 x 1016 in a 2000 x 1400
// cell at the origin, mx is 238, so with W = 2000 and Wp = 2362 the copy runs from pixel 281 to
// 2080.
int PrintCopyDeviceRect(const PrintCopyEntry& copy, int32_t W, int32_t H, int32_t Wp, int32_t Hp, RECT* out) {
  int32_t cw, ch;
  if (W <= 0 || H <= 0 || !FitCopyToCell(copy, &cw, &ch)) return 0;
  const int32_t mx = (copy.x1 - copy.x0 - cw) / 2, my = (copy.y1 - copy.y0 - ch) / 2;
  // The product is formed in 64 bits, since units times printer pixels can outgrow 32 bits.
  out->left = (int32_t)((int64_t)(copy.x0 + mx) * Wp / W);
  out->right = (int32_t)((int64_t)(copy.x1 - mx) * Wp / W);
  out->top = (int32_t)((int64_t)(copy.y0 + my) * Hp / H);
  out->bottom = (int32_t)((int64_t)(copy.y1 - my) * Hp / H);
  return 1;
}

// The page height fills the area and the width follows from the scale. An 800 x 280 area with 2000
// x 2800 units gives a scale of 0.1, pages 200 wide and a step of 204. Three pages fit, and the
// 188 pixels left over are split into 94 on each side.
PrintPreviewGeometry SetUpPrintPreview(const RECT& area, int32_t W, int32_t H) {
  PrintPreviewGeometry g;
  g.area = area;
  // Without a printable area the scale and page size stay 0, which DrawPages takes as nothing to
  // draw.
  if (W <= 0 || H <= 0) return g;
  g.scale = (double)(area.bottom - area.top) / H;
  g.pageWidth = (int32_t)(W * g.scale);
  g.pageHeight = (int32_t)(H * g.scale);
  const int32_t step = g.pageWidth + kPrintPageGap;
  const int32_t width = area.right - area.left;
  g.pagesPerView = std::max(1, width / step);
  const int32_t m = std::max(0, width - g.pagesPerView * step);
  g.area.left += m / 2;
  g.area.right -= m / 2;
  return g;
}

int StepPrintScroll(double* position, int32_t target) {
  if (std::fabs(*position - target) <= 0.01) return 0;
  *position += (target - *position) / 2;
  // The snap ends the halving on an exact value: from 0 to 1 the steps are 0.5, 0.75, 0.875,
  // 0.9375 and then 1. DrawPages relies on this when it compares the position with the first page
  // for equality.
  if (std::fabs(*position - target) < 0.05) *position = target;
  return 1;
}

int TurnCounterClockwise(const ImageBGRA8& src, ImageBGRA8* out) {
  // The output has width and height exchanged. It is created before the source is read, so the two
  // must be different images.
  if (src.IsEmpty() || !out->Create(src.height, src.width)) return 0;
  const int32_t w = src.width;
  for (int32_t y = 0; y < src.height; ++y) {
    const uint8_t* s = src.Row(y);
    for (int32_t x = 0; x < w; ++x) std::memcpy(out->Pixel(y, w - 1 - x), s + 4 * x, 4);
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// The dialog's layout, preview and printing

void CBatchPrintDlg::SetUpPreview() {
  RECT area{};
  if (CDialogControl* c = GetControl(kBatchPrintPreview)) {
    area = c->Bounds();
    c->ShowSprite(0);
  }
  platform::CriticalLock g(m_lock);
  m_preview = SetUpPrintPreview(area, m_nPrintableWidth, m_nPrintableHeight);
}

void CBatchPrintDlg::AutoArrange() {
  {
    platform::CriticalLock g(m_lock);
    std::vector<PrintPhotoEntry*> photos;
    for (auto& p : m_photos) photos.push_back(p.get());
    ArrangePrintCopies(m_layout, m_nPrintableWidth, m_nPrintableHeight, photos);
    // Only the target page is reset here; ScrollStep then glides m_fScroll back to it.
    m_nFirstPage = 0;
  }
  UpdateControls();
  m_bPreviewRedraw = 1;
  InvalidateRect(m_preview.area, 1);
}

// A copy is drawn and printed only once it is also in m_layout.arranged with its photo set, and
// this call does neither.
int CBatchPrintDlg::PlaceCopy(PrintCopyEntry* copy) {
  platform::CriticalLock g(m_lock);
  return PlacePrintCopy(m_layout, m_nPrintableWidth, m_nPrintableHeight, copy);
}

void CBatchPrintDlg::DiscardArrangement() {
  {
    platform::CriticalLock g(m_lock);
    // With nothing arranged there is nothing to clear, and a needless redraw is avoided.
    if (m_layout.pageCount == 0 && m_layout.arranged.empty()) return;
    m_layout.Clear();
    m_nFirstPage = 0;
    m_fScroll = 0;
  }
  m_bPreviewRedraw = 1;
  InvalidateRect(m_preview.area, 1);
}

int CBatchPrintDlg::ScrollStep() {
  platform::CriticalLock g(m_lock);
  if (!StepPrintScroll(&m_fScroll, m_nFirstPage)) return 0;
  m_bPreviewRedraw = 1;
  return 1;
}

void CBatchPrintDlg::DrawPlacedCopy(ImageBGRA8& canvas, const RECT& page, const PrintCopyEntry* copy, int32_t alpha) {
  int32_t cw, ch;
  if (!copy || !copy->photo || !FitCopyToCell(*copy, &cw, &ch)) return;
  const PrintPhotoEntry* photo = copy->photo;
  if (photo->thumbnail.IsEmpty()) return;
  const double s = m_preview.scale;
  const int32_t mx = (copy->x1 - copy->x0 - cw) / 2, my = (copy->y1 - copy->y0 - ch) / 2;
  const int32_t left = page.left + (int32_t)((copy->x0 + mx) * s), top = page.top + (int32_t)((copy->y0 + my) * s);
  const int32_t right = page.left + (int32_t)((copy->x1 - mx) * s), bottom = page.top + (int32_t)((copy->y1 - my) * s);
  const int32_t bw = right - left, bh = bottom - top;
  if (bw < 1 || bh < 1) return;
  const ImageBGRA8& t = photo->thumbnail;
  // The thumbnail is turned when it lies the other way from the box it has to fill.
  const bool turn =
      (Landscape(bw, bh) && Portrait(t.width, t.height)) || (Portrait(bw, bh) && Landscape(t.width, t.height));
  ImageBGRA8 scaled, turned;
  const ImageBGRA8* shown = &scaled;
  if (turn) {
    // Scaled with the sides exchanged, because the turn that follows exchanges them back to bw x
    // bh.
    if (!t.ResampleTo(&scaled, bh, bw, 2) || !TurnCounterClockwise(scaled, &turned)) {
      scaled.Free();
      return;
    }
    shown = &turned;
  } else if (!t.ResampleTo(&scaled, bw, bh, 2)) {
    return;
  }
  RECT clip = m_preview.area;
  // Maps 0..255 onto 0..256, so that 255 becomes 256, while 64 stays 64.
  BlendImage(canvas, *shown, left, top, 0, &clip, alpha * 256 / 255);
  scaled.Free();
  turned.Free();
}

void CBatchPrintDlg::DrawPages(ImageBGRA8& canvas) {
  // Cleared before drawing, so a request made during the drawing is not lost.
  m_bPreviewRedraw = 0;
  const RECT a = m_preview.area;
  if (canvas.IsEmpty() || a.right <= a.left || a.bottom <= a.top) return;
  FillRectAlpha(canvas, a, MakeColorWord(0, 0, 0), 255);
  const int32_t preparing = m_nState.load() == kBatchPrintPreparing;
  const int32_t printing = m_nPrintingPage.load();
  const int32_t step = m_preview.pageWidth + kPrintPageGap;
  if (m_layout.pageCount > 0 && step > kPrintPageGap) {
    const double c = m_fScroll;
    int32_t i = (int32_t)c;
    // The fraction of the scroll position shifts the first page to the left: at 1.25 with a step
    // of 204, page 1 starts 51 pixels before the area.
    int32_t x = a.left - (int32_t)((c - i) * step);
    const bool settled = c == m_nFirstPage;
    for (; i < m_nFirstPage + m_preview.pagesPerView + 2 && i < m_layout.pageCount && x < a.right; ++i, x += step) {
      // At rest, a page cut off by the right edge is left out; during a scroll it is shown sliding
      // in.
      if (settled && x + m_preview.pageWidth > a.right) break;
      const RECT page{x, a.top, x + m_preview.pageWidth, a.top + m_preview.pageHeight};
      RECT shown{std::max(page.left, a.left), std::max(page.top, a.top), std::min(page.right, a.right),
                 std::min(page.bottom, a.bottom)};
      const int32_t alpha = preparing ? 64 : 255;
      // m_nPrintingPage is -1 outside a job, so no page then gets the white paper and the red
      // band.
      const uint32_t paper = i == printing ? MakeColorWord(255, 255, 255) : MakeColorWord(230, 230, 230);
      if (shown.right > shown.left && shown.bottom > shown.top) FillRectAlpha(canvas, shown, paper, alpha);
      for (const PrintCopyEntry* copy : m_layout.arranged)
        if (copy->page == i) DrawPlacedCopy(canvas, page, copy, alpha);
      if (i == printing && shown.right > shown.left) {
        const RECT band{shown.left, std::max(shown.top, page.bottom - 5), shown.right, shown.bottom};
        if (band.bottom > band.top) FillRectAlpha(canvas, band, MakeColorWord(255, 0, 0), 255);
      }
    }
  }
  if (preparing) {
    const std::u16string text = platform::FormatText(TextOrKey(u"PreparingCopies"), (int)m_nProgress.load());
    (void)DrawTextInRect(canvas, text.c_str(), 20, a, GetSkinRenderer().ThemeColor(0), 1, 1);
  }
}

// Prints from the file prepared for this photo at this pixel size. A missing or unreadable file
// returns 0, which PrintPages treats as a failed job.
int CBatchPrintDlg::PrintPlacedCopy(const PrintCopyEntry* copy) {
  if (!copy || !copy->photo) return 0;
  const int32_t w = (int32_t)(copy->width * kPrintPixelsPerInch), h = (int32_t)(copy->height * kPrintPixelsPerInch);
  const char16_t* file = m_prepare.FindPreparedFile(copy->photo, w, h);
  if (!file) return 0;
  ImageBGRA8 picture;
  if (!LoadRawDump(&picture, file)) return 0;
  const int32_t Wp = (int32_t)(m_print.m_nDpiX * m_fPrintableWidth),
                Hp = (int32_t)(m_print.m_nDpiY * m_fPrintableHeight);
  RECT r{};
  int ok = PrintCopyDeviceRect(*copy, m_nPrintableWidth, m_nPrintableHeight, Wp, Hp, &r);
  const int32_t cellW = copy->x1 - copy->x0, cellH = copy->y1 - copy->y0;
  const bool turn = (Landscape(picture.width, picture.height) && Portrait(cellW, cellH)) ||
                    (Portrait(picture.width, picture.height) && Landscape(cellW, cellH));
  ImageBGRA8 turned;
  if (ok && turn) ok = TurnCounterClockwise(picture, &turned);
  ok = ok && m_print.DrawImage(turn ? &turned : &picture, r);
  picture.Free();
  turned.Free();
  return ok;
}

void CBatchPrintDlg::PrintPages() {
  // A refused job start prints nothing and says so.
  int ok = m_print.StartDocument() && m_print.m_pDevice != nullptr;
  int32_t pages, perView;
  {
    platform::CriticalLock g(m_lock);
    pages = m_layout.pageCount;
    perView = m_preview.pagesPerView;
  }
  for (int32_t i = 0; ok && i < pages; ++i) {
    {
      platform::CriticalLock g(m_lock);
      m_nPrintingPage = i;
      int32_t first = i - 1;
      // The strip starts one page before the printing one, but stops at the last full view. With
      // 10 pages and 3 per view, page 5 gives first page 4, and page 8 gives 7.
      if (i + perView - 1 >= pages) first = pages - perView;
      m_nFirstPage = std::max(0, first);
    }
    m_bPreviewRedraw = 1;
    InvalidateRect(m_preview.area, 1);
    ok = m_print.StartPage();
    for (const PrintCopyEntry* copy : m_layout.arranged)
      if (ok && copy->page == i) ok = PrintPlacedCopy(copy);
    // EndPage is called first so that a page is closed even when one of its copies failed.
    ok = m_print.EndPage() && ok;
  }
  // The job is ended normally even after a failed copy (its pages so far are printed).
  if (m_print.m_pDevice) {
    const int handed = m_print.EndDocument();
    ok = ok && handed;
  }
  m_print.ReleaseDevice();
  m_nPrintingPage = -1;
  m_bPrintFailed = !ok;
  if (!ok) (void)AppShowMessage(TextOrKey(u"unexpect"), 3, 4);
}
