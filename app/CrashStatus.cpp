/*
 * Saves the undo journals of the open editor pages to one file, low byte first, and rebuilds the
 * pages from it at a later start. Writing gathers the journals in tab order, drops those with
 * nothing storable and replaces the file as a whole. Reading goes block by block, replays each
 * journal to its last step and opens the resulting document in an editor page. The block layout is
 * spelled out once in the writer and once in the reader, so the two must change together.
 */
#include "app/CrashStatus.h"

#include <algorithm>
#include <cstring>

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/QuorvaneDlg.h"
#include "platform/File.h"
#include "platform/Folders.h"

namespace {

void PutU16(platform::File& file, uint32_t v) {
  const uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
  file.Write(b, 2);
}

int ReadU16(platform::File& file, uint32_t* v) {
  uint8_t b[2];
  if (file.Read(b, 2) != 2) return 0;
  *v = (uint32_t)b[0] | (uint32_t)b[1] << 8;
  return 1;
}

}  // namespace

int CrashStepsToStore(const HistoryJournal& journal, size_t* first) {
  const size_t count = journal.steps.size();
  *first = 0;
  // With 70000 steps the scan starts at index 4465. If the first whole-document step from there is
  // at 5000, |first| becomes 5000 and 65000 records are kept.
  if (count <= (size_t)kCrashMaxSteps) return (int)count;
  // The replay starts at a whole-document step, so the tail must begin at one.
  for (size_t i = count - kCrashMaxSteps; i < count; ++i) {
    if (journal.steps[i].kind == kHistoryDocument) {
      *first = i;
      return (int)(count - i);
    }
  }
  return 0;
}

void WriteCrashStatusBlocks(platform::File& file, const std::vector<const HistoryJournal*>& journals) {
  std::vector<const HistoryJournal*> stored;
  for (const HistoryJournal* j : journals) {
    size_t first = 0;
    // Journals without a storable step are left out before the page count is written, because the
    // reader ends the restore at a block whose step count is 0.
    if ((int)stored.size() < kCrashMaxPages && CrashStepsToStore(*j, &first) > 0) stored.push_back(j);
  }
  PutU16(file, (uint32_t)stored.size());
  std::vector<uint8_t> record(kHistoryStepSize);
  for (const HistoryJournal* j : stored) {
    // Zero-filled and given at most 511 units, so the stored path ends in a terminator and the
    // unused bytes are defined.
    uint8_t path[kCrashPathBytes] = {};
    for (int i = 0; i < kCrashPathUnits - 1 && j->filePath[i]; ++i) {
      path[2 * i] = (uint8_t)j->filePath[i];
      path[2 * i + 1] = (uint8_t)(j->filePath[i] >> 8);
    }
    file.Write(path, sizeof path);
    size_t first = 0;
    const int count = CrashStepsToStore(*j, &first);
    PutU16(file, (uint32_t)count);
    for (size_t i = first; i < first + (size_t)count; ++i) {
      PackHistoryStep(j->steps[i], record.data());
      file.Write(record.data(), record.size());
    }
  }
}

int ReadCrashStatusPageCount(platform::File& file) {
  uint32_t n = 0;
  if (!ReadU16(file, &n) || n < 1 || n > (uint32_t)kCrashMaxPages) return 0;
  return (int)n;
}

int ReadCrashStatusPage(platform::File& file, CrashStatusPage& page) {
  page.journalPath.clear();
  page.steps.clear();
  uint8_t path[kCrashPathBytes];
  if (file.Read(path, sizeof path) != sizeof path) return 0;
  for (int i = 0; i < kCrashPathUnits; ++i) {
    const char16_t c = (char16_t)(path[2 * i] | path[2 * i + 1] << 8);
    if (!c) break;
    page.journalPath.push_back(c);
  }
  uint32_t count = 0;
  if (!ReadU16(file, &count) || count == 0) return 0;
  // Bounded by the bytes in the file: a count that promises more records than are there is a
  // block cut off (or damaged), never an allocation of its size.
  const uint64_t left = file.Length() - std::min(file.Length(), file.Position());
  // Three steps need 3 x 1120 = 3360 bytes; with 3000 left the block is refused before the buffer
  // is allocated.
  if ((uint64_t)count * kHistoryStepSize > left) return 0;
  std::vector<uint8_t> bytes((size_t)count * kHistoryStepSize);
  if (file.Read(bytes.data(), bytes.size()) != bytes.size()) return 0;
  page.steps.resize(count);
  for (uint32_t i = 0; i < count; ++i) UnpackHistoryStep(bytes.data() + (size_t)i * kHistoryStepSize, page.steps[i]);
  return 1;
}

// ---------------------------------------------------------------------------------------
// The main window's part

void CQuorvaneDlg::WriteCrashStatus() {
  // A restricted start neither writes nor deletes the file, so the records of a normal run stay in
  // place.
  if (IsRestricted()) return;
  if (!m_crashStatusPath[0]) {
    const std::u16string temp = platform::TempFolder();
    if (temp.empty()) return;
    CopyTextCut(m_crashStatusPath, 512, (temp + kCrashStatusFileName).c_str());
  }
  const std::u16string path(FixedText(m_crashStatusPath, 512));
  std::vector<const HistoryJournal*> journals;
  for (int i = 0; i < m_tabFrame.PageCount(); ++i) {
    CSTabPage* page = m_tabFrame.Page(i);
    if (!(page->m_kind & kPageKindEdit)) continue;
    if (auto* edit = dynamic_cast<CSEditPage*>(page)) journals.push_back(&edit->m_history);
  }
  // With no editor page open there is nothing to recover, and removing the file keeps the next
  // start from asking.
  if (journals.empty()) {
    (void)platform::DeleteFile(path);
    return;
  }
  // A crash during the rewrite leaves the previous file whole, never a torn one.
  const int written = platform::ReplaceFileAtomic(path, [&](platform::File& file) {
    WriteCrashStatusBlocks(file, journals);
    return 1;
  });
  if (!written) WriteLogLine(("The crash-recovery file was not written: " + platform::DescribeLastFailure()).c_str());
}

void CQuorvaneDlg::RestoreCrashStatus() {
  if (IsRestricted()) return;
  const std::u16string temp = platform::TempFolder();
  if (temp.empty()) return;
  const std::u16string path = temp + kCrashStatusFileName;
  platform::File file;
  if (!platform::IsRegularFile(path) || !file.Open(path, platform::File::ModeRead)) return;
  // Any answer but 6 returns before the delete below, so the file stays until a later write
  // replaces or removes it.
  if (AppShowMessage(LookupString(u"crashfound"), 1, 5) != 6) return;

  int restored = 0;
  try {
    const int pages = ReadCrashStatusPageCount(file);
    for (int p = 0; p < pages; ++p) {
      CrashStatusPage block;
      if (!ReadCrashStatusPage(file, block)) break;
      HistoryJournal journal;
      journal.steps = std::move(block.steps);
      CopyTextCut(journal.filePath, 512, block.journalPath.c_str());
      CQWDoc doc;
      journal.doc = &doc;
      // A journal that is gone or damaged loses its page only.
      if (journal.GoTo((int)journal.steps.size() - 1, 0)) {
        const std::u16string docPath(FixedText(doc.path, kDocPathUnits));
        // The tab count before and after the call shows whether a page really opened, and just
        // those count as restored.
        const int before = m_tabFrame.PageCount();
        OpenInEditorPage(docPath.c_str(), kOpenRecovered, &doc, kActionUsual);
        if (m_tabFrame.PageCount() > before) ++restored;
      }
      // |doc| is declared after |journal| and destroyed first, so the journal drops its pointer
      // here, before Release.
      journal.doc = nullptr;
      journal.Release();
    }
  } catch (const platform::FileError&) {
    // A read error ends the restore; what came back stays open.
  }
  // Closed first, since some systems refuse to delete an open file. The delete follows even when
  // no page came back, so the same blocks are not offered again.
  file.Close();
  (void)platform::DeleteFile(path);
  // The restored pages are listed again at once: a second crash before the next edit must not
  // lose them.
  if (restored) WriteCrashStatus();
}
