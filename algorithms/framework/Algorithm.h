// Base of every image algorithm: row bands worked in parallel, nested progress, cancel.
//
// A banded algorithm overrides Run (CopyParams into its own record, build its tables,
// SplitIntoBands(overlap, 0), RunParallel, return m_bSuccess) and ProcessBand, which reads
// band->source and writes band->dest at local rows (y - firstRow) for the output rows y of the
// band. Both have the source's width; a lone band is the images themselves, a cut band private
// buffers with the overlap rows filled by m_nBorderMode. ProcessBand runs on several threads at
// once, so it writes nothing but its own band.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "core/ImageBuffer.h"

// Rows y0 .. y1 - 1 of a picture as a picture of their own that shares its pixels (owns nothing).
ImageBGRA16 RowsView(ImageBGRA16* image, int32_t y0, int32_t y1);

class CAlgorithm;

// Sprite message that carries progress (wParam < 1000) and the end of a job (1000 + job id).
inline constexpr int32_t SM_ALGORITHM_PROGRESS = 11101;

// Automatic band split limits.
inline constexpr int32_t PARALLEL_MIN_PIXELS = 900000;
inline constexpr int32_t MAX_BAND_OVERLAP_PIXELS = 150000;
inline constexpr int32_t BAND_PIXEL_BUDGET = 300000;

// How band rows outside the image are filled.
inline constexpr int32_t BORDER_ZERO = 0;
inline constexpr int32_t BORDER_CLAMP = 1;
inline constexpr int32_t BORDER_MIRROR = 2;

inline constexpr uint8_t BAND_FREE = 0;
inline constexpr uint8_t BAND_TAKEN = 1;
inline constexpr uint8_t BAND_DONE = 2;
inline constexpr uint8_t BAND_FAILED = 255;

// Every size-prefixed parameter record starts with its own byte size.
struct AlgorithmParams {
  uint16_t size;
};

// The receiver of SM_ALGORITHM_PROGRESS: a message sprite and the live key that tells whether it
// still exists when the message is delivered. The algorithm side never dereferences it.
struct AlgorithmClient {
  void* sprite = nullptr;
  uint64_t liveKey = 0;
  explicit operator bool() const { return sprite != nullptr; }
};

// g_algorithmClient: set by whoever starts a job, cleared when it closes, read at every post.
class AlgorithmClientSlot {
 public:
  void Set(void* sprite, uint64_t liveKey);
  void Set(const AlgorithmClient& client) { Set(client.sprite, client.liveKey); }
  void Clear() { Set(nullptr, 0); }
  AlgorithmClient Get() const;

 private:
  mutable std::mutex m_mutex;
  AlgorithmClient m_client;
};
extern AlgorithmClientSlot g_algorithmClient;

// Where the framework's messages go. The sprite-message queue implements this; tests record.
// Post may be called from any thread, several at once.
class AlgorithmProgressSink {
 public:
  virtual ~AlgorithmProgressSink() = default;
  virtual void Post(const AlgorithmClient& client, int32_t message, uint64_t wParam, int64_t lParam) = 0;
};
// Installs the sink (null: messages are dropped). Set it at start-up before any job runs.
void SetAlgorithmProgressSink(AlgorithmProgressSink* sink);
AlgorithmProgressSink* GetAlgorithmProgressSink();
// Posts to g_algorithmClient through the sink when both are set.
void PostAlgorithmMessage(uint64_t wParam, int64_t lParam);

// One horizontal stripe of the source with its overlap rows. In memory only.
struct AlgorithmBand {
  int32_t firstRow = 0;        // first source row including the upper overlap; may be negative
  int32_t endRow = 0;          // one past the last source row including the lower overlap
  int32_t firstOutputRow = 0;  // destination rows this band produces
  int32_t endOutputRow = 0;
  ImageBGRA16* source = nullptr;  // the band's input rows while it is worked on
  ImageBGRA16* dest = nullptr;    // the band's output rows while it is worked on
  uint8_t status = BAND_FREE;
  CAlgorithm* algorithm = nullptr;
};

class CAlgorithm {
 public:
  CAlgorithm() = default;
  virtual ~CAlgorithm() = default;
  CAlgorithm(const CAlgorithm&) = delete;
  CAlgorithm& operator=(const CAlgorithm&) = delete;

  // The whole job; 1 success, 0 failure.
  virtual int Run() { return 1; }
  // One band from band->source into band->dest (same size, alpha already copied); 1/0.
  virtual int ProcessBand(AlgorithmBand* band) {
    (void)band;
    return 1;
  }
  // Bookkeeping after a finished band: band progress when there are several bands.
  virtual void OnBandDone(AlgorithmBand* band);
  // Copies rows firstOut..endOut-1 of the destination from result rows starting at rowOffset.
  virtual void StoreBand(ImageBGRA16* result, int32_t firstOut, int32_t endOut, int32_t rowOffset);
  // May fill the two band buffers itself; nonzero skips the default row copy.
  virtual int PrepareBand(AlgorithmBand* band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer) {
    (void)band;
    (void)sourceBuffer;
    (void)destBuffer;
    return 0;
  }

  // Builds the band list for the source; bandRows 0 = automatic. Returns the band count.
  int SplitIntoBands(int32_t overlapRows, int32_t bandRows);
  // Takes the next free band and fills the two buffers (-1: m_nBorderMode). Null when none is
  // left, when the run is cancelled, or when the band could not be prepared (it is then failed).
  AlgorithmBand* TakeNextBand(ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer, int32_t borderMode = -1);
  bool AllBandsDone() const;
  // Works the band list on the calling thread and the band workers; result in m_bSuccess.
  void RunParallel();
  // Reports percent 0..100 of the current stage, mapped into the progress range.
  void SetProgress(int32_t percent);

  // True when this run belongs to the algorithm thread's job and that job was asked to stop.
  // A run made directly on another thread never sees a job's cancel.
  bool IsCancelled() const;

  // Narrows the progress range to p0..p1 of itself for one stage; RestoreProgressRange undoes it.
  void NarrowProgressRange(int32_t p0, int32_t p1);
  void RestoreProgressRange();
  // Makes |step| report into p0..p1 of this algorithm's range, one nesting level deeper.
  void AdoptStep(CAlgorithm& step, int32_t p0, int32_t p1) const;

  // Copies the caller's size-prefixed record at m_pParams over |own| (never more than ownSize
  // bytes) and sets own's size field to ownSize. A null record or size 0 keeps the defaults.
  void CopyParamsInto(void* own, uint16_t ownSize) const;
  template <class Record>
  void CopyParams(Record& own) const {
    static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) <= 65535);
    CopyParamsInto(&own, (uint16_t)sizeof(Record));
  }

  std::vector<AlgorithmBand> m_bands;
  CAlgorithm* m_pParent = nullptr;
  int32_t m_nProgressStart = 0;
  std::atomic<int32_t> m_nLastProgress{0};
  int32_t m_nProgressEnd = 100;
  int32_t m_nSavedProgressStart = 0;
  int32_t m_nSavedProgressEnd = 100;
  int32_t m_nBorderMode = BORDER_CLAMP;
  int32_t m_nNestLevel = 0;
  // Set by an algorithm whose every output pixel comes from the same source pixel alone and whose
  // ProcessBand writes all four samples. Its bands then work on the images' own rows (no copy in
  // or out; in place when source and destination are one picture), and each band's rows are cut
  // further and worked on all cores; the band workers still take the bands as before.
  bool m_bPixelwise = false;
  // Output rows per band of the automatic split when above 0, whatever the picture's size and
  // the workers (for tests and measurements); 0 sizes bands by BAND_PIXEL_BUDGET.
  int32_t m_nAutoBandRows = 0;
  std::atomic<int32_t> m_bSuccess{0};
  mutable std::recursive_mutex m_lock;
  ImageBGRA16* m_pSource = nullptr;
  ImageBGRA16* m_pDest = nullptr;
  const void* m_pParams = nullptr;

 private:
  friend class CAlgorithmHelpThread;
  enum class Take { kBand, kFailed, kNone };
  Take TakeBand(ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer, int32_t borderMode, AlgorithmBand** out,
                bool pixelwiseOk = false);
  // True when the band may be worked in place on the images (m_bPixelwise, no overlap rows).
  bool IsPixelwiseBand(const AlgorithmBand& band) const;
  // ProcessBand over the band's rows in row-parallel pieces on views of the images; 1/0.
  int ProcessPixelwise(AlgorithmBand* band);
  int FillBandSource(const AlgorithmBand& band, ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer,
                     int32_t borderMode);
  void MarkFailed(AlgorithmBand* band);
  // Takes and works bands until none is free; used by the caller of RunParallel and the workers.
  void WorkBands(ImageBGRA16* sourceBuffer, ImageBGRA16* destBuffer, uint32_t* unoffered);
  void OfferToWorkers(uint32_t* unoffered);

  // Set for the length of a RunParallel that belongs to the algorithm thread's job.
  std::atomic<bool> m_bRunInJob{false};
};
