// The crash-recovery file QWStatus.flg: the open editor pages with their journal paths and step
// records, so that a run that ended without a normal close can rebuild them at the next start.
//
//   u16 N                          page blocks (1 to 256)
//   N x { 1024 bytes journal path (512 UTF-16 units, terminated), u16 S, S x 1120-byte step }
//
// Readers stop at the first block that does not fit in the bytes actually in the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/HistoryJournal.h"

namespace platform {
class File;
}

constexpr char16_t kCrashStatusFileName[] = u"QWStatus.flg";
constexpr int kCrashMaxPages = 256;
constexpr int kCrashMaxSteps = 65535;  // what the u16 count holds
constexpr int kCrashPathUnits = 512;
constexpr size_t kCrashPathBytes = kCrashPathUnits * 2;

// One page block as read back.
struct CrashStatusPage {
  std::u16string journalPath;
  std::vector<HistoryStep> steps;  // heap pointers cleared
};

// The records a journal stores: all of them, or when there are more than the count holds, the
// tail from the latest whole-document step that keeps within it (none when there is no such step).
// |first| receives the index of the first record stored.
int CrashStepsToStore(const HistoryJournal& journal, size_t* first);
// Writes the whole file for |journals| (tab order; at most the first 256) to |file|.
void WriteCrashStatusBlocks(platform::File& file, const std::vector<const HistoryJournal*>& journals);
// Reads N from |file|; 0 when it is outside 1 to 256 or cannot be read.
int ReadCrashStatusPageCount(platform::File& file);
// Reads the next page block. 1, or 0 when it is not there whole or S is 0: the restore ends.
int ReadCrashStatusPage(platform::File& file, CrashStatusPage& page);
