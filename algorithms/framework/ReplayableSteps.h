// Replayable edits: step ids, their stored data, weights, and the replay of a stored step.
#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "algorithms/framework/Algorithm.h"

// The number of a replayable edit as stored in history and scheme steps; 0 is a snapshot step.
// 6, 7, 9, 11, 16, 17 and 33 are not assigned; nothing above 41 occurs.
enum AlgorithmId : uint16_t {
  ALG_FILM_ADJUST = 1,
  ALG_ROTATE_RIGHT = 2,
  ALG_ROTATE_LEFT = 3,
  ALG_FLIP_HORIZONTAL = 4,
  ALG_FLIP_VERTICAL = 5,
  ALG_ROTATE = 8,
  ALG_BARREL_DISTORT = 10,
  ALG_IMAGE_SIZE = 12,
  ALG_AUTO_LEVELS = 13,
  ALG_AUTO_CONTRAST = 14,
  ALG_AUTO_WHITE_BALANCE = 15,
  ALG_BRIGHTNESS_CONTRAST = 18,
  ALG_COLOR_MIXER = 19,
  ALG_COLOR_ADJUST = 20,
  ALG_TONE_MAKER = 21,
  ALG_CURVE = 22,
  ALG_HSB_CURVE = 23,
  ALG_THRESHOLD = 24,
  ALG_SHARPEN = 25,
  ALG_RES_ENHANCE = 26,
  ALG_GAUSS_BLUR = 27,
  ALG_DIFFUSE = 28,
  ALG_NOISE_REDUCTION = 29,
  ALG_DEFOG = 30,
  ALG_GRADIENT_FILTER = 31,
  ALG_DESCREEN = 32,
  ALG_PURPLE_FRINGE = 34,
  ALG_ENHANCE_DYNAMIC = 35,
  ALG_SCHEME = 36,
  ALG_SKIN_CLEAN = 37,
  ALG_CHROMAKEY = 38,
  ALG_ADD_NOISE = 39,
  ALG_SKETCH = 40,
  ALG_NEURAL_FILTER = 41,
};
inline constexpr uint16_t ALG_MAX_ID = 41;
// How many scheme steps may enclose one another.
inline constexpr int32_t MAX_SCHEME_DEPTH = 8;

// Sizes of the stored forms the replay reads.
inline constexpr uint32_t CURVE_STEP_ONE_BYTES = 1 + 264;        // modes 0 and 4
inline constexpr uint32_t CURVE_STEP_THREE_BYTES = 1 + 3 * 264;  // modes 1 to 3
inline constexpr uint32_t HSB_CURVE_STEP_BYTES = 3 * 264;
inline constexpr uint16_t SHARPEN_PARAMS_SIZE = 40;
inline constexpr uint32_t NEURAL_FILTER_STEP_BYTES = 64;

struct AlgorithmStepInfo {
  uint16_t id;
  const char* name;            // "ALG_CURVE"
  const char* captionKeys[3];  // history caption keys, unused ones null (none for 36 and 38)
  int32_t weight;              // share of a scheme run's progress
};
// Null for an unassigned id.
const AlgorithmStepInfo* FindAlgorithmStep(uint16_t id);
int32_t GetAlgorithmStepWeight(uint16_t id);
// 1 + the weights of the steps: the extra 1 keeps a scheme's bar below 100 until it ends.
int32_t SchemeTotalWeight(const uint16_t* ids, int32_t count);
// Progress range of the step that starts after steps of total weight doneWeight.
void SchemeStepProgressRange(int32_t doneWeight, int32_t stepWeight, int32_t totalWeight, int32_t* start,
                             int32_t* end);

// Where and how a replayed step runs.
struct ReplayTarget {
  ImageBGRA16* source = nullptr;  // the step's input
  ImageBGRA16* dest = nullptr;    // the step's output
  CAlgorithm* parent = nullptr;   // progress parent (the scheme runner); null posts to the client
  int32_t progressStart = 0;      // the step's range in the parent's percent
  int32_t progressEnd = 100;
  int32_t schemeDepth = 0;                  // scheme steps enclosing this one
  const char16_t* programFolder = nullptr;  // null or empty: g_algorithmThread.m_szProgramFolder
};

// What a step function receives: the stored bytes, already checked for its id.
struct ReplayStepCall {
  uint16_t id = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ReplayTarget target;
  // ALG_SCHEME: the scheme file. ALG_SKETCH, ALG_NEURAL_FILTER: the model file in the NN folder.
  std::u16string path;
};

// Builds a fresh algorithm for a stored step (null when out of memory).
using ReplayAlgorithmFactory = std::unique_ptr<CAlgorithm> (*)();
// True when every field of a stored record lies in the range its algorithm handles. It sees the
// bytes the algorithm would be handed (a size-prefixed record, or the bare double).
using ReplayRecordCheck = bool (*)(const uint8_t* record, uint32_t bytes);
// Runs a step that is not one algorithm's Run with its record; 1/0.
using ReplayStepFunction = int (*)(const ReplayStepCall& call);

template <class T>
std::unique_ptr<CAlgorithm> MakeReplayAlgorithm() {
  return std::unique_ptr<CAlgorithm>(new (std::nothrow) T());
}

// Ids replayed by an algorithm: 1, 8, 10, 12, 15, 18-32, 34, 35, 37, 38, 39. The replay hands the
// algorithm its record (checked against the stored size, tables rebuilt, pointers set) and runs it.
// Ids replayed by a step function: 2-5, 13, 14, 36, 40, 41. 0 when the id takes the other form.
// A null factory or function unregisters.
int RegisterReplayAlgorithm(uint16_t id, ReplayAlgorithmFactory factory);
int RegisterReplayStepFunction(uint16_t id, ReplayStepFunction function);
ReplayAlgorithmFactory FindReplayAlgorithm(uint16_t id);
ReplayStepFunction FindReplayStepFunction(uint16_t id);
// Assigned and registered.
bool IsReplayable(uint16_t id);

// The built-in registrations (ReplayCatalog.cpp), made once before the first lookup.
struct ReplayCatalog {
  // |check| refuses stored records whose values the algorithm cannot take.
  int AddAlgorithm(uint16_t id, ReplayAlgorithmFactory factory, ReplayRecordCheck check = nullptr);
  int AddStep(uint16_t id, ReplayStepFunction function);
};
void RegisterBuiltInReplaySteps(ReplayCatalog& catalog);

// Sets up |algorithm| as a replayed step (images, record, progress parent and range) and runs it.
int RunReplayAlgorithm(CAlgorithm& algorithm, const ReplayTarget& target, const void* params);

// The catalogue's value check for an id (null when it has none).
ReplayRecordCheck FindReplayRecordCheck(uint16_t id);

// Replays one stored step from source into dest. 0 when the id is not assigned or has nothing
// registered, when the stored bytes are short, malformed or out of range for the id, or when the
// step fails.
int ReplayAlgorithmStep(uint16_t id, const uint8_t* data, uint32_t size, const ReplayTarget& target);
