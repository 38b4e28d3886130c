// The undo history of one cut-out page: states of its MaskImageSet kept in a private temporary
// file. Pictures are stored losslessly at 16 bits in separately packed tiles, so an undo of a
// small change reads only the tiles it needs.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/ImageBuffer.h"

class CMaskPage;
struct MaskImageSet;
namespace platform {
class File;
}

enum MaskStepType : uint8_t {
  kMaskStepFull = 0,       // working picture and every mask
  kMaskStepRect = 1,       // a rectangle of the working picture
  kMaskStepPicture = 2,    // the whole working picture
  kMaskStepMask = 3,       // one mask (whole or a rectangle), or all masks
  kMaskStepRestart = 255,  // a full state that replaces every earlier step (push only)
};

struct MaskHistoryStep {
  uint8_t type = 0;
  int32_t maskIndex = 0;  // type 3: the mask; not below the mask count = all masks
  ImageRect rect;         // clipped; all zero = the whole picture or mask
  uint64_t offset = 0;    // where the step's data lies in the file
  uint64_t size = 0;
  // Kept in memory only: how many mask blocks a full or all-masks step holds, and where they
  // start in the file.
  int32_t maskCount = 0;
  uint64_t maskOffset = 0;
  bool allMasks = false;
};

// A grow-only work buffer whose memory is kept between steps.
struct MaskHistoryBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0;
  // Null when the memory is not there.
  uint8_t* Reserve(size_t n);
  // Gives a large buffer back, so a cut-out page does not hold picture-sized memory between steps.
  void Trim(size_t keep);
};

class MaskHistory {
 public:
  MaskHistory() = default;
  ~MaskHistory();
  MaskHistory(const MaskHistory&) = delete;
  MaskHistory& operator=(const MaskHistory&) = delete;

  // Names and empties the "mhis" file, binds the data set, forgets every step. 0 when the file
  // cannot be made.
  int Create(MaskImageSet* set);
  // Records the data set's state after the current step (the redo tail is dropped). |rect| is
  // used by rectangle and mask steps (null = whole). 0 when nothing could be recorded; the
  // history is then as it was.
  int Push(int type, int maskIndex, const ImageRect* rect);
  // Step back or forward; nothing at either end. 1 when the state changed.
  int Undo();
  int Redo();
  // Makes the data set show the state of step |index|. All steps are read into scratch copies
  // first, so a failure changes nothing. Moving from the current step rebuilds only what the steps
  // in between changed (the data set is taken to show the current step); restoring the current
  // step itself rebuilds everything.
  int Restore(int index);

  int StepCount() const { return (int)m_steps.size(); }
  int Current() const { return m_current; }
  const MaskHistoryStep& Step(int i) const { return m_steps[(size_t)i]; }
  const char16_t* FileName() const { return m_szFile; }
  int PartialCount() const { return m_partialCount; }
  int WholeCount() const { return m_wholeCount; }

  CMaskPage* m_pOwner = nullptr;
  // Brings the page's tool palette in line after every push, undo and redo
  // (CMaskToolPage::UpdateButtons); the cut-out page frame sets it.
  std::function<void()> m_onChanged;

 private:
  int WriteStep(platform::File& f, MaskHistoryStep& step);
  int RestoreRange(int index, bool wholePicture, const ImageRect& region, const std::vector<bool>& masks, bool picture);
  int RebuildPicture(platform::File& f, int index, bool whole, const ImageRect& region, ImageBGRA16& out);
  int RebuildMask(platform::File& f, int index, int mask, ImageMask8& out, bool& keep);
  void Changed();

  MaskImageSet* m_pSet = nullptr;
  std::vector<MaskHistoryStep> m_steps;
  int m_current = -1;
  char16_t m_szFile[1024] = {};
  int m_partialCount = 0;
  int m_wholeCount = 0;
  ImageBGRA16 m_scratch;  // a whole-picture restore lands here and is swapped in
  MaskHistoryBuffer m_pack;
  MaskHistoryBuffer m_read;
};
