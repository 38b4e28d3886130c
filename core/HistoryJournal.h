// The undo journal of an editor page: one record per step and a temporary file holding a snapshot
// of the document after each step. Undo, redo and history jumps replay snapshots from the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/ByteStream.h"
#include "core/HistoryHooks.h"
#include "core/ImageBuffer.h"

class CQWDoc;
class CQWLayer;

enum HistoryKind : uint8_t {
  kHistoryLayer = 12,      // one layer, whole
  kHistoryRect = 13,       // a rectangle of one layer's pixels
  kHistoryStructure = 32,  // every layer's header, no pixels
  kHistoryDocument = 255,  // the whole document
};

constexpr int kHistoryCaptionUnits = 32;
constexpr int kHistoryParamArea = 1024;
constexpr int kHistoryStepSize = 1120;

// One undo step. Kept in memory with the layout it is stored with in the crash-recovery file.
struct HistoryStep {
  char16_t caption[kHistoryCaptionUnits];
  uint32_t snapshotOffset;
  uint32_t snapshotSize;  // never 0 for a recorded step
  uint8_t kind;           // HistoryKind
  uint8_t layerIndex;
  uint16_t reserved1;
  int32_t layerId;  // kinds 12 and 13; -1 otherwise
  uint8_t automatable;
  uint8_t reserved2;
  uint16_t algorithmId;
  // The parameter record when it fits; for kind 13 the first 16 bytes are the rectangle
  // (i32 left, top, right, bottom; right and bottom exclusive).
  uint8_t params[kHistoryParamArea];
  int32_t paramSize;
  // Owned by the journal: a parameter record longer than the area. Never stored.
  uint8_t* heapParams;

  // The parameter record, or null when there is none (or a long one that did not survive a
  // crash).
  const uint8_t* Params() const;
  // The rectangle of a kind-13 step.
  ImageRect Rect() const;
};
static_assert(std::is_trivially_copyable_v<HistoryStep>);
static_assert(sizeof(HistoryStep) == kHistoryStepSize);
static_assert(offsetof(HistoryStep, snapshotOffset) == 64);
static_assert(offsetof(HistoryStep, snapshotSize) == 68);
static_assert(offsetof(HistoryStep, kind) == 72);
static_assert(offsetof(HistoryStep, layerIndex) == 73);
static_assert(offsetof(HistoryStep, reserved1) == 74);
static_assert(offsetof(HistoryStep, layerId) == 76);
static_assert(offsetof(HistoryStep, automatable) == 80);
static_assert(offsetof(HistoryStep, reserved2) == 81);
static_assert(offsetof(HistoryStep, algorithmId) == 82);
static_assert(offsetof(HistoryStep, params) == 84);
static_assert(offsetof(HistoryStep, paramSize) == 1108);
static_assert(offsetof(HistoryStep, heapParams) == 1112);

// The 1120 stored bytes of a step (the heap pointer written as 0) and back (the pointer cleared,
// the caption terminated).
void PackHistoryStep(const HistoryStep& step, uint8_t* out);
void UnpackHistoryStep(const uint8_t* in, HistoryStep& step);

// Undo records of one replay, so that a replay that fails part way can be taken back.
struct HistoryReplay;

class HistoryJournal {
 public:
  HistoryJournal() = default;
  ~HistoryJournal() { Release(); }
  HistoryJournal(const HistoryJournal&) = delete;
  HistoryJournal& operator=(const HistoryJournal&) = delete;

  // Takes a new "his" temporary file, creates it empty and binds the journal to |document|
  // with no steps. 1, or 0 when the file cannot be made.
  [[nodiscard]] int Open(CQWDoc* document);
  // Records the document's state after a change. |kind| is one of HistoryKind; the first step and
  // heavy layer steps are stored as whole-document steps. |layerIndex| -1 means the current layer.
  // For kind 13 |params| points to the ImageRect (layer coordinates) that changed; it is clipped
  // to the layer and the step is refused when nothing of it is left. 1 when recorded, else 0.
  [[nodiscard]] int Push(int kind, int layerIndex, const char16_t* caption, int automatable, uint16_t algorithmId,
           const void* params, int paramSize);
  // Brings the document to the state after step |index| (undo, redo, a history click with skip
  // 1; skip 0 replays the current step again). 0 for an index outside the steps or a failed
  // replay, which leaves the document and the current step as they were.
  int GoTo(int index, int skip);
  // Frees the steps' long parameter copies and empties the list.
  void ClearSteps();
  // ClearSteps and gives the list's storage back.
  void Release();

  // Restores one step's snapshot on the document as it stands; on success the step is current.
  int ApplyStep(int index);
  // A layer's block (whole layer, |rect| null) or a rectangle of its pixels as a pixel stream.
  // Bytes written, 0 on failure.
  [[nodiscard]] static uint64_t WriteLayerSnapshot(ByteStream& file, CQWLayer* layer, const ImageRect* rect);
  // Reads what WriteLayerSnapshot wrote back into the document's layer with id |layerId|. A
  // rectangle must lie inside the layer and match the stored picture. 1, or 0 with nothing changed.
  [[nodiscard]] int RestoreLayer(ByteStream& file, int32_t layerId, const ImageRect* rect, HistoryReplay* replay = nullptr);
  // Layer count, current layer and every layer's 80-byte header (bytes written, 0 on failure),
  // and back onto the same layers: positions, names, opacity, blend mode, visibility and
  // floating, never order or pixels. Reading fails with nothing changed unless the layer count
  // matches.
  [[nodiscard]] uint64_t WriteLayerStructure(ByteStream& file);
  [[nodiscard]] int ReadLayerStructure(ByteStream& file, HistoryReplay* replay = nullptr);

  // The journal's records in order; the crash-recovery restore appends unpacked records here.
  std::vector<HistoryStep> steps;
  int32_t currentStep = -1;
  char16_t filePath[512] = {};
  CQWDoc* doc = nullptr;  // not owned
  // Layer and rectangle snapshot areas since the last whole-document snapshot, in document areas.
  double changedRatio = 0;
  HistoryPanelLink* historyPanel = nullptr;

 private:
  [[nodiscard]] int ApplyStepIn(platform::File& file, int index, HistoryReplay* replay);
  [[nodiscard]] int ReadDocument(ByteStream& file, HistoryReplay* replay);
  void RefreshPanel();
};
