// Schemes: recorded sequences of replayable edits, their *.qwscm files and the runner that
// replays one on a picture.
//
// *.qwscm, little-endian, no header: one record per step in replay order,
//   u32 L = 6 + N, u16 step id, u32 N, N parameter bytes (as the history step holds them).
// A file is outside input: reading stops (keeping the steps before) at a short record, at
// L > 65,536, at N > L - 6 and after kSchemeMaxSteps steps.
//
//   SchemeFile scheme;  LoadSchemeFile(&scheme, path);
//   CAutomationScheme run;  run.m_nStrength = 100;  CopyStringCut(run.m_szDataFolder, 512, folder);
//   StartAlgorithm(&run, &picture, &result, &scheme, jobId);   // or run.m_pSource = ...; run.Run()
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/framework/Algorithm.h"
#include "algorithms/framework/ReplayableSteps.h"

constexpr uint32_t kSchemeInlineBytes = 1024;
constexpr uint32_t kSchemeMaxRecord = 65536;
constexpr size_t kSchemeMaxSteps = 4096;
constexpr int kSchemePathUnits = 1024;
constexpr int kSchemeTitleUnits = 256;
constexpr int kSchemeDataFolderUnits = 512;

// One step: parameters up to 1023 bytes inline, longer ones in an owned heap block.
struct SchemeStep {
  uint16_t id = 0;
  uint8_t params[kSchemeInlineBytes] = {};
  std::unique_ptr<uint8_t[]> heap;
  uint32_t size = 0;

  const uint8_t* Data() const { return size >= kSchemeInlineBytes ? heap.get() : params; }
  // Copies |n| bytes in (inline or into a new heap block). 1, or 0 when out of memory.
  int SetParams(const uint8_t* bytes, uint32_t n);
};

struct SchemeFile {
  SchemeFile() = default;
  ~SchemeFile() { FreeSteps(); }
  SchemeFile(const SchemeFile&) = delete;
  SchemeFile& operator=(const SchemeFile&) = delete;

  std::vector<SchemeStep*> m_steps;  // owned
  char16_t m_szPath[kSchemePathUnits] = {};
  char16_t m_szName[kSchemeTitleUnits] = {};
  uint32_t m_bIsFolder = 0;  // an instant-filter list entry for a folder: runs as a copy

  void ClearSteps();
  void FreeSteps();
  // Appends a step with a copy of the bytes; null when out of memory.
  SchemeStep* AddStep(uint16_t id, const uint8_t* bytes, uint32_t n);
  // Deep copy of another scheme's steps, path, name and folder flag. 1 or 0.
  int CopyFrom(const SchemeFile& other);
};

// The steps of the file bytes into |scheme| by the reader rule (appended). The count read.
size_t ParseSchemeBytes(const uint8_t* bytes, size_t n, SchemeFile* scheme);
// Reads |path| into an empty scheme; name = the file title, path = |path|. false only when the
// file cannot be opened.
bool LoadSchemeFile(SchemeFile* scheme, const char16_t* path);
// The file bytes of the steps.
std::vector<uint8_t> SchemeToBytes(const SchemeFile& scheme);
// Writes the scheme to |path| through a temporary file renamed over it. 1 or 0.
int WriteSchemeFile(const SchemeFile& scheme, const char16_t* path);

// Progress weight of a step id (0 for ids without a step routine).
int32_t GetSchemeStepWeight(uint16_t id);

class CAutomationScheme : public CAlgorithm {
 public:
  CAutomationScheme();
  // m_pParams is the SchemeFile. 1 success (also after a cancel between steps), 0 failure.
  int Run() override;

  const SchemeFile* m_pScheme = nullptr;
  int32_t m_nStepEnd = 0;
  char16_t m_szDataFolder[kSchemeDataFolderUnits] = {};
  int32_t m_nStrength = 100;
  int32_t m_bSkipResize = 0;
  // Scheme steps enclosing this run (a nested scheme runs one deeper).
  int32_t m_nSchemeDepth = 0;

 protected:
  // Checked between steps: the algorithm thread's job was asked to stop.
  virtual bool StopRequested() { return IsCancelled(); }
  // Runs one step from |input| into |output| inside start..end of this run's percent.
  virtual int RunStep(const SchemeStep& step, ImageBGRA16* input, ImageBGRA16* output, int32_t start, int32_t end);
};

// The four step routines that prepare their stored bytes before the replay.
int RunResizeStep(CAutomationScheme* runner, const ReplayTarget& target, const uint8_t* data, uint32_t size);
int RunCurveStep(CAutomationScheme* runner, const ReplayTarget& target, const uint8_t* data, uint32_t size);
int RunSharpenStep(CAutomationScheme* runner, const ReplayTarget& target, const uint8_t* data, uint32_t size);
int RunHsbCurveStep(CAutomationScheme* runner, const ReplayTarget& target, const uint8_t* data, uint32_t size);

// The size a resize step of |type| (1 width, 2 height, 3 long side, 4 pixel count, other:
// as stored) gives a w x h picture from the stored W x H; 0 for type 0 or a picture without
// pixels. Each side at least 1.
int ResizeStepSize(int32_t type, int32_t storedW, int32_t storedH, int32_t w, int32_t h, int32_t* outW,
                   int32_t* outH);

// Registers the nested-scheme step (36) with the replay catalogue; done by the runner itself.
void RegisterSchemeReplayStep();
