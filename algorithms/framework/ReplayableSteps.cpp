/*
 * Replays stored edit steps from a source image into a destination image. A constant table gives
 * each id its stored form, its progress weight and its route: a step function, or an algorithm
 * object built by a factory. ReplayAlgorithmStep looks up the row, checks and unpacks the bytes
 * for that form, then calls the function or runs the algorithm on the rebuilt parameters. The
 * functions, factories and value checks sit in one mutex-guarded registry, which the lookup
 * functions fill with the built-in entries on first use.
 */
#include "algorithms/framework/ReplayableSteps.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/framework/ToneLut.h"
#include "platform/Failure.h"

namespace {

// What the stored bytes of an id are.
enum class Stored {
  kNothing,     // no data
  kNoneWhiteBalance,  // no data; runs with an all-zero white-balance record (automatic)
  kRecord,      // size-prefixed record
  kImageSize,   // size-prefixed record with a document pointer to clear
  kOneByte,     // 0 or 1
  kCurve,       // mode byte and one or three compact curves
  kHsbCurve,    // three compact curves
  kSharpen,     // sharpen record followed by a compact curve
  kDouble,      // one double, no size prefix
  kScheme,      // UTF-16 path with its terminator
  kSketch,      // size-prefixed record; model sketch.nnm
  kModel,       // model file name, 32 UTF-16 units
};

// The two fields must agree. Forms such as kOneByte, kScheme or kModel are unpacked on the
// step-function route alone; on the algorithm route they reach the default case and the replay
// fails.
struct StepRow {
  AlgorithmStepInfo info;
  Stored stored;
  bool byFunction;  // replayed by a step function rather than an algorithm's Run
};

// An id must have a row here before anything can be registered for it. Ids must stay unique, since
// the first match wins, and no higher than ALG_MAX_ID, because the setters index the registry with
// a found id without another range check.
const StepRow kSteps[] = {
    {{ALG_FILM_ADJUST, "ALG_FILM_ADJUST", {"hisFilmAdjust"}, 8}, Stored::kRecord, false},
    {{ALG_ROTATE_RIGHT, "ALG_ROTATE_RIGHT", {"hisRR"}, 2}, Stored::kNothing, true},
    {{ALG_ROTATE_LEFT, "ALG_ROTATE_LEFT", {"hisRL"}, 2}, Stored::kNothing, true},
    {{ALG_FLIP_HORIZONTAL, "ALG_FLIP_HORIZONTAL", {"hisFH"}, 2}, Stored::kNothing, true},
    {{ALG_FLIP_VERTICAL, "ALG_FLIP_VERTICAL", {"hisFV"}, 2}, Stored::kNothing, true},
    {{ALG_ROTATE, "ALG_ROTATE", {"hisRotate"}, 15}, Stored::kRecord, false},
    {{ALG_BARREL_DISTORT, "ALG_BARREL_DISTORT", {"hisBarrel"}, 15}, Stored::kRecord, false},
    {{ALG_IMAGE_SIZE, "ALG_IMAGE_SIZE", {"hisIS"}, 15}, Stored::kImageSize, false},
    {{ALG_AUTO_LEVELS, "ALG_AUTO_LEVELS", {"hisAutoLevel"}, 5}, Stored::kOneByte, true},
    {{ALG_AUTO_CONTRAST, "ALG_AUTO_CONTRAST", {"hisAutoContrast"}, 5}, Stored::kOneByte, true},
    {{ALG_AUTO_WHITE_BALANCE, "ALG_AUTO_WHITE_BALANCE", {"menuColorAuto"}, 15}, Stored::kNoneWhiteBalance, false},
    {{ALG_BRIGHTNESS_CONTRAST, "ALG_BRIGHTNESS_CONTRAST", {"hisBricon"}, 5}, Stored::kRecord, false},
    {{ALG_COLOR_MIXER, "ALG_COLOR_MIXER", {"hisColorMix"}, 8}, Stored::kRecord, false},
    {{ALG_COLOR_ADJUST, "ALG_COLOR_ADJUST", {"hisAdjColor"}, 15}, Stored::kRecord, false},
    {{ALG_TONE_MAKER, "ALG_TONE_MAKER", {"hisToneMaker"}, 15}, Stored::kRecord, false},
    {{ALG_CURVE, "ALG_CURVE", {"hisCurve"}, 5}, Stored::kCurve, false},
    {{ALG_HSB_CURVE, "ALG_HSB_CURVE", {"hisHSBCurve"}, 5}, Stored::kHsbCurve, false},
    {{ALG_THRESHOLD, "ALG_THRESHOLD", {"hisThreshold"}, 25}, Stored::kRecord, false},
    {{ALG_SHARPEN, "ALG_SHARPEN", {"hisAdvSharpen", "hisSharpen", "hisSharpenTexture"}, 35}, Stored::kSharpen, false},
    {{ALG_RES_ENHANCE, "ALG_RES_ENHANCE", {"hisEdgeShrink"}, 35}, Stored::kDouble, false},
    {{ALG_GAUSS_BLUR, "ALG_GAUSS_BLUR", {"hisAdvBlur", "menuBlur"}, 35}, Stored::kDouble, false},
    {{ALG_DIFFUSE, "ALG_DIFFUSE", {"hisDiffuse"}, 40}, Stored::kRecord, false},
    {{ALG_NOISE_REDUCTION, "ALG_NOISE_REDUCTION", {"hisNR"}, 80}, Stored::kRecord, false},
    {{ALG_DEFOG, "ALG_DEFOG", {"hisDefog"}, 40}, Stored::kRecord, false},
    {{ALG_GRADIENT_FILTER, "ALG_GRADIENT_FILTER", {"hisGradient"}, 15}, Stored::kRecord, false},
    {{ALG_DESCREEN, "ALG_DESCREEN", {"hisDescreen"}, 120}, Stored::kRecord, false},
    {{ALG_PURPLE_FRINGE, "ALG_PURPLE_FRINGE", {"hisPurpleFringe"}, 25}, Stored::kRecord, false},
    {{ALG_ENHANCE_DYNAMIC, "ALG_ENHANCE_DYNAMIC", {"hisEnhanceDynamic"}, 40}, Stored::kRecord, false},
    {{ALG_SCHEME, "ALG_SCHEME", {}, 0}, Stored::kScheme, true},
    {{ALG_SKIN_CLEAN, "ALG_SKIN_CLEAN", {"hisSkin"}, 0}, Stored::kRecord, false},
    {{ALG_CHROMAKEY, "ALG_CHROMAKEY", {}, 0}, Stored::kRecord, false},
    {{ALG_ADD_NOISE, "ALG_ADD_NOISE", {"hisAddNoise"}, 0}, Stored::kRecord, false},
    {{ALG_SKETCH, "ALG_SKETCH", {"hisSketch"}, 0}, Stored::kSketch, true},
    {{ALG_NEURAL_FILTER, "ALG_NEURAL_FILTER", {"hisDeblur", "hisJpeg"}, 0}, Stored::kModel, true},
};

const StepRow* FindRow(uint16_t id) {
  for (const StepRow& row : kSteps)
    if (row.info.id == id) return &row;
  return nullptr;
}

// The registry holds plain function pointers; it is constant-initialised, so registrations made
// from other static initialisers are safe.
struct Registry {
  // Guards the three arrays. Lookups copy a pointer out under the lock and the call happens after
  // it is released, so a running step never blocks registration.
  std::mutex mutex;
  // Indexed directly by id, so slot 41 must exist and slot 0 stays unused.
  ReplayAlgorithmFactory factories[ALG_MAX_ID + 1] = {};
  ReplayStepFunction functions[ALG_MAX_ID + 1] = {};
  ReplayRecordCheck checks[ALG_MAX_ID + 1] = {};
};
Registry g_registry;
std::once_flag g_catalogueOnce;

// The built-in registrations must go through ReplayCatalog. RegisterReplayAlgorithm and
// RegisterReplayStepFunction call this function themselves and would re-enter call_once on the
// same flag, which deadlocks.
void EnsureCatalogue() {
  std::call_once(g_catalogueOnce, [] {
    ReplayCatalog catalog;
    RegisterBuiltInReplaySteps(catalog);
  });
}

// Returns 0 for an unlisted id or one replayed by a step function. It leaves EnsureCatalogue to
// its callers, so the catalogue can use it while it is being filled.
int SetFactory(uint16_t id, ReplayAlgorithmFactory factory) {
  const StepRow* row = FindRow(id);
  if (!row || row->byFunction) return 0;
  std::lock_guard<std::mutex> g(g_registry.mutex);
  g_registry.factories[id] = factory;
  return 1;
}

int SetFunction(uint16_t id, ReplayStepFunction function) {
  const StepRow* row = FindRow(id);
  if (!row || !row->byFunction) return 0;
  std::lock_guard<std::mutex> g(g_registry.mutex);
  g_registry.functions[id] = function;
  return 1;
}

// Little-endian and read byte by byte, so p may be unaligned: bytes 34 12 (hex) give 0x1234.
uint16_t ReadU16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// An 8-byte aligned, zero-padded copy of stored bytes, so that records can be read as structs.
class AlignedRecord {
 public:
  // Null data gives that many zero bytes.
  int Assign(const uint8_t* data, size_t bytes) {
    // Rounds up to whole words and adds a spare one: 40 bytes take 6 words, and 0 bytes still take
    // 1. An empty record therefore has a valid address and a size field that reads as 0.
    if (!platform::TryRun([&] { m_words.assign((bytes + 7) / 8 + 1, 0); })) return 0;
    if (bytes && data) std::memcpy(m_words.data(), data, bytes);
    return 1;
  }
  // Valid until the next Assign or the end of this object, so the object must outlive the run that
  // uses the pointer.
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(m_words.data()); }

 private:
  std::vector<uint64_t> m_words;
};

// Expanded tone tables, count x 65536 entries.
class Tables {
 public:
  // The caller must already have checked that curves holds count x 264 bytes. Table i starts at
  // entry i x 65536.
  int Expand(const uint8_t* curves, int count) {
    if (!platform::TryRun([&] { m_entries.assign((size_t)count * TONE_LUT_SIZE, 0); })) return 0;
    for (int i = 0; i < count; ++i) {
      CompactCurve c;
      // Decoded through a local struct because the stored curves can start at an odd address, as
      // they do after the curve step's mode byte.
      CompactCurveFromBytes(curves + (size_t)i * sizeof(CompactCurve), &c);
      LutFromCompactCurve(m_entries.data() + (size_t)i * TONE_LUT_SIZE, &c);
    }
    return 1;
  }
  uint16_t* Data() { return m_entries.data(); }

 private:
  std::vector<uint16_t> m_entries;
};

// The curve algorithm's in-memory record.
struct CurveRecord {
  uint16_t size;
  uint16_t pad0;
  int32_t mode;
  int32_t entries;
  int32_t pad1;
  uint16_t* tables;
  uint64_t pad2;
};
// The algorithm receives this record as an untyped pointer, so its layout must not shift. The size
// of 32 relies on 8-byte pointers.
static_assert(sizeof(CurveRecord) == 32 && offsetof(CurveRecord, mode) == 4 &&
              offsetof(CurveRecord, entries) == 8 && offsetof(CurveRecord, tables) == 16);

// Where the sharpen record holds its table pointer, bytes 24 to 31, inside the 40-byte minimum.
constexpr size_t kSharpenCurvePointerOffset = 24;
constexpr size_t kImageSizeDocumentOffset = 16;

// A size-prefixed record is replayed only when the stored bytes hold what its size field claims.
// No bytes at all replay the defaults (a record of size 0).
int CheckSizedRecord(const uint8_t* data, uint32_t size, AlignedRecord* record) {
  if (size == 0) return record->Assign(nullptr, 0);
  // A single byte cannot hold the size field. A field of 40 with 36 stored bytes is refused; with
  // 48 it passes and the extra bytes are copied too.
  if (size < 2 || ReadU16(data) > size) return 0;
  return record->Assign(data, size);
}

// A bare file name ending in ".nnm": nothing that could leave the NN folder.
bool IsModelFileName(const std::u16string& name) {
  // The length test comes first so that the subtraction cannot wrap, and it also refuses a name
  // that is just the extension.
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, u".nnm") != 0) return false;
  if (name[0] == u'.') return false;
  for (char16_t c : name)
    if (c < 0x20 || c == u'/' || c == u'\\') return false;
  return true;
}

// The target's own folder wins over the global one. A folder "/opt/app" and the name "sketch.nnm"
// give "/opt/app/NN/sketch.nnm"; with no folder set the result is 0.
int ModelPath(const ReplayTarget& target, const std::u16string& name, std::u16string* path) {
  const char16_t* folder = target.programFolder && target.programFolder[0] ? target.programFolder
                                                                          : g_algorithmThread.m_szProgramFolder;
  size_t n = 0;
  while (n < 512 && folder[n]) ++n;
  if (n == 0) return 0;
  path->assign(folder, n);
  if (path->back() != u'/') path->push_back(u'/');
  *path += u"NN/";
  *path += name;
  return 1;
}

// The UTF-16 string that starts at data and ends at the first zero unit within maxUnits.
int ReadTerminated(const uint8_t* data, uint32_t size, uint32_t maxUnits, std::u16string* out) {
  // An odd last byte is ignored. Without a terminator in range the result is 0, and out then holds
  // the units read so far. Size 0 never touches data.
  const uint32_t units = std::min(size / 2, maxUnits);
  out->clear();
  for (uint32_t i = 0; i < units; ++i) {
    char16_t c = ReadU16(data + 2 * i);
    if (c == 0) return 1;
    out->push_back(c);
  }
  return 0;
}

}  // namespace

const AlgorithmStepInfo* FindAlgorithmStep(uint16_t id) {
  const StepRow* row = FindRow(id);
  return row ? &row->info : nullptr;
}

int32_t GetAlgorithmStepWeight(uint16_t id) {
  const StepRow* row = FindRow(id);
  return row ? row->info.weight : 0;
}

// Unlisted ids add 0. A rotate (15) followed by a curve (5) totals 21.
int32_t SchemeTotalWeight(const uint16_t* ids, int32_t count) {
  int32_t total = 1;
  for (int32_t i = 0; i < count; ++i) total += GetAlgorithmStepWeight(ids[i]);
  return total;
}

void SchemeStepProgressRange(int32_t doneWeight, int32_t stepWeight, int32_t totalWeight, int32_t* start,
                             int32_t* end) {
  // Avoids a division by zero. With a total of 21, a first step of weight 15 gets 0 to 71 and a
  // second of weight 5 gets 71 to 95. The products are 64-bit so that large weights do not
  // overflow.
  if (totalWeight <= 0) totalWeight = 1;
  *start = (int32_t)((int64_t)doneWeight * 100 / totalWeight);
  *end = (int32_t)(((int64_t)doneWeight + stepWeight) * 100 / totalWeight);
}

// SetFactory takes and releases the mutex itself. It is not recursive, so it must not be held
// around that call.
int ReplayCatalog::AddAlgorithm(uint16_t id, ReplayAlgorithmFactory factory, ReplayRecordCheck check) {
  if (!SetFactory(id, factory)) return 0;
  std::lock_guard<std::mutex> g(g_registry.mutex);
  g_registry.checks[id] = check;
  return 1;
}

ReplayRecordCheck FindReplayRecordCheck(uint16_t id) {
  EnsureCatalogue();
  // The id has not been through the step table here, so it needs its own bound before indexing.
  if (id > ALG_MAX_ID) return nullptr;
  std::lock_guard<std::mutex> g(g_registry.mutex);
  return g_registry.checks[id];
}
int ReplayCatalog::AddStep(uint16_t id, ReplayStepFunction function) { return SetFunction(id, function); }

// Replaces the factory but keeps the value check already stored for the id, so a replacement
// receives records filtered by the same check.
int RegisterReplayAlgorithm(uint16_t id, ReplayAlgorithmFactory factory) {
  EnsureCatalogue();
  return SetFactory(id, factory);
}

int RegisterReplayStepFunction(uint16_t id, ReplayStepFunction function) {
  EnsureCatalogue();
  return SetFunction(id, function);
}

ReplayAlgorithmFactory FindReplayAlgorithm(uint16_t id) {
  EnsureCatalogue();
  if (id > ALG_MAX_ID) return nullptr;
  std::lock_guard<std::mutex> g(g_registry.mutex);
  return g_registry.factories[id];
}

ReplayStepFunction FindReplayStepFunction(uint16_t id) {
  EnsureCatalogue();
  if (id > ALG_MAX_ID) return nullptr;
  std::lock_guard<std::mutex> g(g_registry.mutex);
  return g_registry.functions[id];
}

bool IsReplayable(uint16_t id) {
  const StepRow* row = FindRow(id);
  if (!row) return false;
  return row->byFunction ? FindReplayStepFunction(id) != nullptr : FindReplayAlgorithm(id) != nullptr;
}

// params is borrowed, so whatever it points to must stay alive until Run returns. With a parent,
// the progress range is handed over through AdoptStep instead of being set here.
int RunReplayAlgorithm(CAlgorithm& algorithm, const ReplayTarget& target, const void* params) {
  algorithm.m_pSource = target.source;
  algorithm.m_pDest = target.dest;
  algorithm.m_pParams = params;
  if (target.parent) {
    target.parent->AdoptStep(algorithm, target.progressStart, target.progressEnd);
  } else {
    algorithm.m_nProgressStart = target.progressStart;
    algorithm.m_nProgressEnd = target.progressEnd;
  }
  return algorithm.Run() ? 1 : 0;
}

int ReplayAlgorithmStep(uint16_t id, const uint8_t* data, uint32_t size, const ReplayTarget& target) {
  const StepRow* row = FindRow(id);
  if (!row || !target.source || !target.dest) return 0;
  // Null data is accepted with size 0; each stored form below decides whether empty input is
  // valid.
  if (size > 0 && !data) return 0;

  if (row->byFunction) {
    ReplayStepFunction function = FindReplayStepFunction(id);
    if (!function) return 0;
    ReplayStepCall call;
    call.id = id;
    call.data = data;
    call.size = size;
    call.target = target;
    switch (row->stored) {
      case Stored::kOneByte:
        if (size < 1 || data[0] > 1) return 0;
        break;
      case Stored::kScheme: {
        // Depths 0 to 7 pass. Nothing here raises schemeDepth, so the scheme's step function has
        // to pass a higher value to its inner steps for the limit to stop endless nesting.
        if (target.schemeDepth >= MAX_SCHEME_DEPTH) return 0;
        // The 1024 units include the terminator, so a path has at most 1023.
        if (size % 2 != 0 || !ReadTerminated(data, size, 1024, &call.path) || call.path.empty()) return 0;
        break;
      }
      case Stored::kSketch: {
        // Used for the size check alone: the step function gets the original bytes through
        // call.data, not this aligned copy.
        AlignedRecord record;
        if (!CheckSizedRecord(data, size, &record)) return 0;
        if (!ModelPath(target, u"sketch.nnm", &call.path)) return 0;
        break;
      }
      case Stored::kModel: {
        std::u16string name;
        // 64 bytes are 32 units, leaving at most 31 for the name. Shorter data passes if it
        // contains the terminator.
        if (!ReadTerminated(data, size, NEURAL_FILTER_STEP_BYTES / 2, &name) || !IsModelFileName(name)) return 0;
        if (!ModelPath(target, name, &call.path)) return 0;
        break;
      }
      default:
        break;
    }
    return function(call) ? 1 : 0;
  }

  ReplayAlgorithmFactory factory = FindReplayAlgorithm(id);
  if (!factory) return 0;

  // params will point into one of these locals, so they are declared outside the switch and live
  // until the run ends.
  AlignedRecord record;
  Tables tables;
  CurveRecord curve{};
  const void* params = nullptr;
  const ReplayRecordCheck check = FindReplayRecordCheck(id);
  switch (row->stored) {
    case Stored::kRecord:
      if (!CheckSizedRecord(data, size, &record)) return 0;
      // The check receives the stored byte count, not the record's size field. For an empty step
      // it sees a zeroed record and a count of 0, and must accept that for the defaults to run.
      if (check && !check(record.Bytes(), size)) return platform::Fail("replay", "stored values out of range");
      params = record.Bytes();
      break;
    case Stored::kImageSize: {
      if (!CheckSizedRecord(data, size, &record)) return 0;
      // A pointer read from storage means nothing: the stored step resizes the image only.
      const uint16_t stored = size ? ReadU16(data) : 0;
      // Clears no further than the record's claimed size: 20 clears 4 bytes, 24 or more clears all
      // 8. It precedes the check so that the check sees the record as the algorithm will.
      if (stored > kImageSizeDocumentOffset)
        std::memset(record.Bytes() + kImageSizeDocumentOffset, 0,
                    std::min<size_t>(8, stored - kImageSizeDocumentOffset));
      if (check && !check(record.Bytes(), size)) return platform::Fail("replay", "stored values out of range");
      params = record.Bytes();
      break;
    }
    case Stored::kNoneWhiteBalance:
      if (!record.Assign(nullptr, 8)) return 0;
      params = record.Bytes();
      break;
    case Stored::kDouble:
      // Copied to get the alignment a double needs; bytes after the eighth are ignored.
      if (size < 8 || !record.Assign(data, 8)) return 0;
      if (check && !check(record.Bytes(), 8)) return platform::Fail("replay", "stored values out of range");
      params = record.Bytes();
      break;
    case Stored::kCurve: {
      if (size < 1) return 0;
      const int mode = data[0];
      // An unknown mode leaves the image unchanged and counts as success, so the output still has
      // to be filled from the source.
      if (mode > 4) return target.dest->CopyFrom(target.source) ? 1 : 0;
      const int count = (mode == 0 || mode == 4) ? 1 : 3;
      // At least 265 bytes for one curve, 793 for three, mode byte included.
      if (size < (count == 1 ? CURVE_STEP_ONE_BYTES : CURVE_STEP_THREE_BYTES)) return 0;
      if (!tables.Expand(data + 1, count)) return 0;
      curve.size = sizeof(CurveRecord);
      curve.mode = mode;
      curve.entries = count * TONE_LUT_SIZE;
      // Taken after Expand, which may move the table storage.
      curve.tables = tables.Data();
      params = &curve;
      break;
    }
    case Stored::kHsbCurve:
      // Needs 792 bytes. This algorithm takes the three tables directly, with no record around
      // them.
      if (size < HSB_CURVE_STEP_BYTES || !tables.Expand(data, 3)) return 0;
      params = tables.Data();
      break;
    case Stored::kSharpen: {
      if (size < 2) return 0;
      // The curve follows the record at the record's own size, read as at least 40.
      const uint32_t recordSize = std::max<uint32_t>(ReadU16(data), SHARPEN_PARAMS_SIZE);
      // A size field of 40 needs 304 bytes in all, with the curve at byte 40. A field of 20 is
      // treated as 40.
      if (size < recordSize + sizeof(CompactCurve)) return 0;
      if (!record.Assign(data, recordSize) || !tables.Expand(data + recordSize, 1)) return 0;
      const uint16_t sizeField = (uint16_t)recordSize;
      // Writes the raised size back, so that a stored 20 reads as the 40 bytes the algorithm is
      // given.
      std::memcpy(record.Bytes(), &sizeField, sizeof sizeField);
      uint16_t* table = tables.Data();
      // Replaces whatever pointer value was stored with the address of the table just built. This
      // must follow Assign, which would overwrite it.
      std::memcpy(record.Bytes() + kSharpenCurvePointerOffset, &table, sizeof table);
      if (check && !check(record.Bytes(), recordSize)) return platform::Fail("replay", "stored values out of range");
      params = record.Bytes();
      break;
    }
    default:
      return 0;
  }

  // Created after all validation, so bad data costs no construction. Being declared last, it is
  // destroyed before the record and tables it may still point to.
  std::unique_ptr<CAlgorithm> algorithm = factory();
  if (!algorithm) return 0;
  return RunReplayAlgorithm(*algorithm, target, params);
}
