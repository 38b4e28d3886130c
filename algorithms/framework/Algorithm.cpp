/*
 * Runs a picture algorithm over horizontal bands on several threads and carries its progress and
 * cancellation. An algorithm first calls SplitIntoBands to fill m_bands and then RunParallel,
 * where the calling thread and any helpers that accept the offer loop in WorkBands. Each pass
 * claims a band, fills its buffers or works directly on the pictures, calls ProcessBand and stores
 * the output rows. Band states are changed under m_lock, while the pixel work runs outside it.
 * Nested steps report progress through their parent, and only an algorithm without a parent posts
 * messages to the client.
 */
#include "algorithms/framework/Algorithm.h"

#include <algorithm>
#include <cstdlib>

#include "algorithms/framework/AlgorithmThread.h"
#include "core/ImageParallel.h"

AlgorithmClientSlot g_algorithmClient;

namespace {
std::atomic<AlgorithmProgressSink*> g_progressSink{nullptr};

// Reflection without repeating the edge row (row -1 is row 1, row H is row H - 2). The period is
// 2H; the one residue that would land on row -1 continues the reflection onto row 1.
int32_t MirrorRow(int32_t r, int32_t h) {
  // A picture of one row has nothing to reflect.
  if (h <= 1) return 0;
  int64_t m = std::llabs((int64_t)r) % (2 * (int64_t)h);
  // For h = 5, row 5 gives 10 - 5 - 2 = 3 and row -1 gives 1; row 9 gives -1, which the next line
  // turns into 1.
  int64_t row = m <= h - 1 ? m : 2 * (int64_t)h - m - 2;
  if (row < 0) row = -row;
  return (int32_t)std::min<int64_t>(row, h - 1);
}

}  // namespace

// Describes rows y0 to y1 - 1 of an image without copying them. The view points into the image's
// memory, so it is valid only while that memory is, and writes through it change the image.
ImageBGRA16 RowsView(ImageBGRA16* image, int32_t y0, int32_t y1) {
  ImageBGRA16 v;
  v.data = reinterpret_cast<uint8_t*>(image->Row(y0));
  v.width = image->width;
  v.height = y1 - y0;
  v.pixelCount = (uint32_t)((int64_t)v.width * v.height);
  v.byteSize = v.pixelCount * (uint32_t)ImageBGRA16::kPixelSize;
  return v;
}

void AlgorithmClientSlot::Set(void* sprite, uint64_t liveKey) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_client.sprite = sprite;
  // Without a sprite the key is cleared too, so no stale key stays behind.
  m_client.liveKey = sprite ? liveKey : 0;
}

AlgorithmClient AlgorithmClientSlot::Get() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_client;
}

void SetAlgorithmProgressSink(AlgorithmProgressSink* sink) { g_progressSink.store(sink); }
AlgorithmProgressSink* GetAlgorithmProgressSink() { return g_progressSink.load(); }

void PostAlgorithmMessage(uint64_t wParam, int64_t lParam) {
  // Works on a copy taken under the slot's lock, so Post runs without holding it. Without a client
  // or a sink the message is dropped.
  AlgorithmClient client = g_algorithmClient.Get();
  if (!client) return;
  AlgorithmProgressSink* sink = g_progressSink.load();
  if (sink) sink->Post(client, SM_ALGORITHM_PROGRESS, wParam, lParam);
}

// A bandRows of 0 lets the code choose the height, a positive value is the full band height
// including both overlaps, and a negative one gives a single band. Returns the number of bands.
int CAlgorithm::SplitIntoBands(int32_t overlapRows, int32_t bandRows) {
  const int64_t a = std::max<int32_t>(overlapRows, 0);
  const bool hasSource = m_pSource && !m_pSource->IsEmpty();
  const int32_t w = hasSource ? m_pSource->width : 0;
  const int32_t h = hasSource ? m_pSource->height : 0;

  bool cut = false;
  int64_t outRows = 0;
  if (bandRows == 0 && m_nAutoBandRows > 0) {
    cut = m_nAutoBandRows < h;
    outRows = m_nAutoBandRows;
  } else if (bandRows == 0) {
    // Cutting on its own initiative takes a large enough picture, a bounded cost for the rows read
    // twice, and at least one helper to share the work.
    cut = w > 0 && (int64_t)w * h >= PARALLEL_MIN_PIXELS && 2 * a * w <= MAX_BAND_OVERLAP_PIXELS &&
          g_algorithmThread.HelperCount() > 0;
    // The overlap is added to the budget and taken off again, so a band yields BAND_PIXEL_BUDGET /
    // w output rows whatever the overlap.
    if (cut) outRows = (BAND_PIXEL_BUDGET + 2 * a * w) / w - 2 * a;
  } else if (bandRows > 0) {
    cut = bandRows < h;
    // With 64 rows per band and an overlap of 4, 56 rows remain for output.
    outRows = bandRows - 2 * a;
  }
  // Bands without output rows (too wide a picture, too large an overlap) fall back to one band.
  if (outRows <= 0) cut = false;

  // An empty destination starts as a copy of the source, which gives it the size that StoreBand
  // checks.
  if (hasSource && m_pDest && m_pDest->IsEmpty()) m_pDest->CopyFrom(m_pSource);

  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_bands.clear();
  if (!cut) {
    AlgorithmBand band;
    band.firstRow = 0;
    band.endRow = h;
    band.firstOutputRow = 0;
    band.endOutputRow = h;
    // A lone band gets the pictures themselves, since RunParallel hands it to ProcessBand without
    // buffers. Bands of a cut picture get their buffers in TakeBand.
    band.source = m_pSource;
    band.dest = m_pDest;
    band.algorithm = this;
    m_bands.push_back(band);
    return 1;
  }
  m_bands.reserve((size_t)((h + outRows - 1) / outRows));
  for (int64_t s = 0; s < h;) {
    int64_t e = std::min<int64_t>(s + outRows, h);
    AlgorithmBand band;
    // The read range may leave the picture, and FillBandSource makes up those rows. With h = 100,
    // 40 output rows and overlap 4, the bands read -4..44, 36..84 and 76..104, while their output
    // rows 0..40, 40..80 and 80..100 never overlap.
    band.firstRow = (int32_t)(s - a);
    band.endRow = (int32_t)(e + a);
    band.firstOutputRow = (int32_t)s;
    band.endOutputRow = (int32_t)e;
    band.algorithm = this;
    m_bands.push_back(band);
    s = e;
  }
  return (int)m_bands.size();
}

// Only work that belongs to a job obeys the cancel request. The flag set by RunParallel covers the
// threads of a run that are not the job thread itself.
bool CAlgorithm::IsCancelled() const {
  if (!CAlgorithmThread::OnJobThread() && !m_bRunInJob.load()) return false;
  return g_algorithmThread.IsCancelRequested();
}

void CAlgorithm::MarkFailed(AlgorithmBand* band) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  band->status = BAND_FAILED;
  band->source = nullptr;
  band->dest = nullptr;
  m_bSuccess.store(0);
}

int CAlgorithm::FillBandSource(const AlgorithmBand& band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer,
                               int32_t borderMode) {
  if (!m_pSource || m_pSource->IsEmpty() || !sourceBuffer || !destBuffer) return 0;
  const int32_t w = m_pSource->width;
  const int32_t h = m_pSource->height;
  const int32_t rows = band.endRow - band.firstRow;
  if (rows <= 0) return 0;
  // Both buffers cover the overlap rows as well, so a source row and its result have the same
  // index.
  if (!sourceBuffer->Create(w, rows) || !destBuffer->Create(w, rows)) return 0;

  const size_t rowBytes = (size_t)w * ImageBGRA16::kPixelSize;
  for (int32_t r = band.firstRow; r < band.endRow; ++r) {
    uint16_t* to = sourceBuffer->Row(r - band.firstRow);
    uint16_t* alpha = destBuffer->Row(r - band.firstRow);
    if ((r < 0 || r >= h) && borderMode == BORDER_ZERO) {
      std::memset(to, 0, rowBytes);
      for (int32_t x = 0; x < w; ++x) alpha[4 * x + 3] = 0;
      continue;
    }
    int32_t from = r;
    if (r < 0 || r >= h) from = borderMode == BORDER_CLAMP ? std::clamp(r, 0, h - 1) : MirrorRow(r, h);
    std::memcpy(to, m_pSource->Row(from), rowBytes);
    // ProcessBand need not write alpha; the row is still in cache here.
    for (int32_t x = 0; x < w; ++x) alpha[4 * x + 3] = to[4 * x + 3];
  }
  return 1;
}

bool CAlgorithm::IsPixelwiseBand(const AlgorithmBand& band) const {
  // A band qualifies only without overlap, inside the picture and with a destination of the same
  // size, because ProcessPixelwise works on the pictures' own rows.
  return m_bPixelwise && m_pSource && m_pDest && !m_pSource->IsEmpty() && !m_pDest->IsEmpty() &&
         m_pDest->width == m_pSource->width && m_pDest->height == m_pSource->height &&
         band.firstRow == band.firstOutputRow && band.endRow == band.endOutputRow && band.firstOutputRow >= 0 &&
         band.endOutputRow <= m_pSource->height && band.firstOutputRow < band.endOutputRow;
}

// Splits the band again into row ranges worked in parallel. ProcessBand is therefore called
// several times at once on the same object and must not change shared members unguarded. One
// failed part fails the whole band.
int CAlgorithm::ProcessPixelwise(AlgorithmBand* band) {
  const int32_t y0 = band->firstOutputRow, y1 = band->endOutputRow;
  const bool inPlace = m_pSource == m_pDest;
  std::atomic<int> ok{1};
  ForEachRowBand(y1 - y0, m_pSource->width, [&](int32_t a, int32_t b) {
    ImageBGRA16 s = RowsView(m_pSource, y0 + a, y0 + b), d = RowsView(m_pDest, y0 + a, y0 + b);
    AlgorithmBand part = *band;
    part.firstRow = part.firstOutputRow = y0 + a;
    part.endRow = part.endOutputRow = y0 + b;
    // In place both sides are one picture, so that a copy from source to destination is none.
    part.source = inPlace ? &d : &s;
    part.dest = &d;
    if (!ProcessBand(&part)) ok.store(0);
  });
  return ok.load();
}

CAlgorithm::Take CAlgorithm::TakeBand(ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer, int32_t borderMode,
                                      AlgorithmBand** out, bool pixelwiseOk) {
  *out = nullptr;
  if (borderMode == -1) borderMode = m_nBorderMode;
  AlgorithmBand* band = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_bands.empty()) return Take::kNone;
    // On cancel, bands not in a worker's hands count as done, so AllBandsDone waits only for those
    // still being worked.
    if (IsCancelled()) {
      for (AlgorithmBand& b : m_bands)
        if (b.status != BAND_TAKEN) b.status = BAND_DONE;
      return Take::kNone;
    }
    for (AlgorithmBand& b : m_bands) {
      if (b.status == BAND_FREE) {
        // Claiming under the lock gives each band to one thread, and the slow filling can follow
        // outside it. The pointer stays valid because m_bands is not resized while the run lasts.
        b.status = BAND_TAKEN;
        band = &b;
        break;
      }
    }
    if (!band) return Take::kNone;
  }
  if (pixelwiseOk && IsPixelwiseBand(*band)) {
    // Worked on the images themselves by ProcessPixelwise: nothing to fill.
    *out = band;
    return Take::kBand;
  }
  // An algorithm may fill the buffers itself in PrepareBand; a zero result falls back to the
  // ordinary copy from the source.
  if (PrepareBand(band, sourceBuffer, destBuffer)) {
    if (!sourceBuffer || sourceBuffer->IsEmpty()) {
      MarkFailed(band);
      return Take::kFailed;
    }
  } else if (!FillBandSource(*band, sourceBuffer, destBuffer, borderMode)) {
    MarkFailed(band);
    return Take::kFailed;
  }
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    band->source = sourceBuffer;
    band->dest = destBuffer;
  }
  *out = band;
  return Take::kBand;
}

AlgorithmBand* CAlgorithm::TakeNextBand(ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer, int32_t borderMode) {
  AlgorithmBand* band = nullptr;
  TakeBand(sourceBuffer, destBuffer, borderMode, &band);
  return band;
}

bool CAlgorithm::AllBandsDone() const {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (const AlgorithmBand& b : m_bands)
    if (b.status != BAND_DONE && b.status != BAND_FAILED) return false;
  return true;
}

void CAlgorithm::StoreBand(ImageBGRA16* result, int32_t firstOut, int32_t endOut, int32_t rowOffset) {
  if (!m_pDest || m_pDest->IsEmpty() || !result || result->IsEmpty()) return;
  if (m_pDest->height < endOut || m_pDest->width != result->width) return;
  // The rows asked for must lie inside the result buffer; otherwise nothing is written.
  if (firstOut < 0 || rowOffset < 0 || (int64_t)endOut - firstOut + rowOffset > result->height) return;
  const size_t rowBytes = (size_t)result->width * ImageBGRA16::kPixelSize;
  // No lock is needed, as each band writes only its own output rows. rowOffset skips the overlap
  // rows at the top of the buffer.
  for (int32_t i = firstOut; i < endOut; ++i)
    std::memcpy(m_pDest->Row(i), result->Row(i - firstOut + rowOffset), rowBytes);
}

void CAlgorithm::OnBandDone(AlgorithmBand* band) {
  size_t count = 0, done = 0;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    count = m_bands.size();
    if (count <= 1) return;
    band->source = nullptr;
    band->dest = nullptr;
    for (const AlgorithmBand& b : m_bands)
      if (b.status == BAND_DONE) ++done;
  }
  // Reported after the lock is released; 3 of 8 bands done gives 37.
  SetProgress((int32_t)(done * 100 / count));
}

void CAlgorithm::OfferToWorkers(uint32_t* unoffered) {
  const int32_t n = g_algorithmThread.HelperCount();
  for (int32_t i = 0; i < n; ++i) {
    // A set bit marks a helper that has not yet accepted this run. Accepted helpers are cleared
    // from the mask, so they are not asked again.
    if (!(*unoffered & (1u << i))) continue;
    CAlgorithmHelpThread* helper = g_algorithmThread.Helper(i);
    if (helper && helper->Offer(this)) *unoffered &= ~(1u << i);
  }
}

void CAlgorithm::WorkBands(ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer, uint32_t* unoffered) {
  for (;;) {
    // A worker busy with another run when we started may have come free since.
    if (unoffered && *unoffered) OfferToWorkers(unoffered);
    AlgorithmBand* band = nullptr;
    Take t = TakeBand(sourceBuffer, destBuffer, m_nBorderMode, &band, true);
    // The band is already marked as failed, so the loop goes on with the remaining ones.
    if (t == Take::kFailed) continue;
    if (t == Take::kNone) break;
    const int32_t o0 = band->firstOutputRow;
    const int32_t o1 = band->endOutputRow;
    // The count of overlap rows above the output is read before processing, together with the
    // output range, and tells StoreBand where the result begins.
    const int32_t k = band->firstOutputRow - band->firstRow;
    const bool pixelwise = IsPixelwiseBand(*band);
    if (pixelwise ? ProcessPixelwise(band) : ProcessBand(band)) {
      {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        band->status = BAND_DONE;
      }
      if (!pixelwise) StoreBand(destBuffer, o0, o1, k);
      OnBandDone(band);
    } else {
      std::lock_guard<std::recursive_mutex> g(m_lock);
      band->status = BAND_FAILED;
      m_bSuccess.store(0);
    }
    std::lock_guard<std::recursive_mutex> g(m_lock);
    band->source = nullptr;
    band->dest = nullptr;
  }
}

void CAlgorithm::RunParallel() {
  m_bSuccess.store(1);
  // A nested run started on a helper thread is not on the job thread, so it inherits the flag from
  // its parent and can still be cancelled.
  m_bRunInJob.store(CAlgorithmThread::OnJobThread() || (m_pParent && m_pParent->m_bRunInJob.load()));
  size_t count;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    count = m_bands.size();
  }
  if (count == 1) {
    // A lone band works in place on the images, in the calling thread.
    AlgorithmBand* band = &m_bands[0];
    bool take;
    {
      std::lock_guard<std::recursive_mutex> g(m_lock);
      take = band->status == BAND_FREE;
      if (take) band->status = BAND_TAKEN;
    }
    if (take) {
      int ok = IsPixelwiseBand(*band) ? ProcessPixelwise(band) : ProcessBand(band);
      std::lock_guard<std::recursive_mutex> g(m_lock);
      band->status = ok ? BAND_DONE : BAND_FAILED;
      if (!ok) m_bSuccess.store(0);
    }
  } else if (count > 1) {
    const int32_t helpers = g_algorithmThread.HelperCount();
    // One bit per helper: three helpers give binary 111.
    const uint32_t all = helpers > 0 ? (1u << helpers) - 1 : 0;
    uint32_t unoffered = all;
    OfferToWorkers(&unoffered);
    // The calling thread works bands too, so the run ends even when no worker is free.
    ImageBGRA16 sourceBuffer, destBuffer;
    WorkBands(&sourceBuffer, &destBuffer, &unoffered);
    const uint32_t offered = all & ~unoffered;
    // Only helpers that accepted the offer are withdrawn, and this comes before the bands they
    // work on are cleared.
    for (int32_t i = 0; i < helpers; ++i)
      if (offered & (1u << i)) g_algorithmThread.Helper(i)->Withdraw(this);
    sourceBuffer.Free();
    destBuffer.Free();
  }
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The bands serve one run; another run needs a new SplitIntoBands.
    m_bands.clear();
  }
  m_bRunInJob.store(false);
}

void CAlgorithm::SetProgress(int32_t percent) {
  int32_t v = percent;
  // Maps the algorithm's own 0..100 into its range: in 20..60, 50 percent becomes 40. A parent
  // then maps that value into its own range in the same way.
  if (m_nProgressStart > 0 || m_nProgressEnd < 100)
    v = (int32_t)(m_nProgressStart + (int64_t)(m_nProgressEnd - m_nProgressStart) * percent / 100);
  // Repeated values are dropped, so many small steps do not flood the client with messages.
  if (m_nLastProgress.exchange(v) == v) return;
  if (m_pParent) {
    // An empty range, as given by AdoptStep with 0 and 0, keeps the step silent.
    if (m_nProgressEnd > m_nProgressStart) m_pParent->SetProgress(v);
    return;
  }
  PostAlgorithmMessage((uint64_t)(int64_t)v, 0);
}

// Takes p0 and p1 as percentages of the present range: 50..100 within 20..60 becomes 40..60. Only
// one range is saved, so a second call before RestoreProgressRange loses the first.
void CAlgorithm::NarrowProgressRange(int32_t p0, int32_t p1) {
  m_nSavedProgressStart = m_nProgressStart;
  m_nSavedProgressEnd = m_nProgressEnd;
  const int64_t span = (int64_t)m_nProgressEnd - m_nProgressStart;
  m_nProgressStart = (int32_t)(m_nSavedProgressStart + span * p0 / 100);
  m_nProgressEnd = (int32_t)(m_nSavedProgressStart + span * p1 / 100);
}

void CAlgorithm::RestoreProgressRange() {
  m_nProgressStart = m_nSavedProgressStart;
  m_nProgressEnd = m_nSavedProgressEnd;
}

void CAlgorithm::AdoptStep(CAlgorithm& step, int32_t p0, int32_t p1) const {
  // The step keeps a plain pointer, so this object must outlive the step's use of it. The cast
  // lets const methods adopt steps too.
  step.m_pParent = const_cast<CAlgorithm*>(this);
  step.m_nProgressStart = p0;
  step.m_nProgressEnd = p1;
  step.m_nNestLevel = m_nNestLevel + 1;
}

void CAlgorithm::CopyParamsInto(void* own, uint16_t ownSize) const {
  if (m_pParams) {
    uint16_t size;
    std::memcpy(&size, m_pParams, sizeof size);
    // A record starts with its size in two bytes, and no more than the smaller size is copied. A
    // 24-byte record read into 40 bytes leaves bytes 24 to 39 at their defaults.
    std::memcpy(own, m_pParams, std::min(size, ownSize));
  }
  // The copy may have brought in the record's size, so the structure's own is put back.
  if (ownSize >= 2) std::memcpy(own, &ownSize, sizeof ownSize);
}
