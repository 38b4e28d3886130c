// Search conditions: a fixed record of 25 slots, one per fact of a photo-index record, plus a
// tag text. How a node's condition merges with its ancestors', how it tests one index record,
// and UserSearchTree.db, the file of the user's own catalogues (named conditions in a tree).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <mutex>
#include <vector>

#include "album/PhotoIndex.h"

class CSearchNode;

enum ConditionKind : int32_t {
  kConditionNone = 0,
  kConditionEqual = 1,
  kConditionRange = 2,
  kConditionDateRange = 3,
  kConditionWords = 4,
  kConditionFlags = 5,
  kConditionNear = 6,
};

// The slot of each fact.
enum ConditionSlotIndex : int {
  kSlotFileName = 0,
  kSlotFileType = 1,
  kSlotWidth = 2,
  kSlotHeight = 3,
  kSlotLongSide = 4,
  kSlotLandscape = 5,
  kSlotFileSize = 6,
  kSlotCamera = 7,
  kSlotDate = 8,
  kSlotMake = 9,
  kSlotModel = 10,
  kSlotColorSpace = 11,
  kSlotMetering = 12,
  kSlotFlash = 13,
  kSlotIso = 14,
  kSlotFNumber = 15,
  kSlotExposure = 16,
  kSlotLatitude = 23,
  kSlotLongitude = 24,
};

constexpr int kConditionSlotCount = 25;
constexpr int kSlotWordUnits = 64;
constexpr int kConditionTagUnits = 256;
constexpr size_t kConditionSlotBytes = 140;
constexpr size_t kSearchConditionBytes = 4016;
// Records one search shows at most.
constexpr int32_t kSearchMatchLimit = 512;

struct ConditionSlot {
  int32_t kind;
  int32_t value1;
  int32_t value2;
  char16_t words[kSlotWordUnits];  // kind 4 only; zero-terminated
};
static_assert(sizeof(ConditionSlot) == kConditionSlotBytes);

struct SearchCondition {
  ConditionSlot slots[kConditionSlotCount];
  char16_t tags[kConditionTagUnits];  // blank-separated, zero-terminated
  int32_t allTags;                    // 1: every tag must be among the photo's keywords
};
static_assert(sizeof(SearchCondition) == kSearchConditionBytes);

// The stored little-endian bytes of a slot and a condition (4016 bytes), and back. Reading
// takes the first |n| bytes and leaves the rest of the record zero.
void SlotToBytes(const ConditionSlot& slot, uint8_t* out);
void SlotFromBytes(const uint8_t* in, ConditionSlot* slot);
void ConditionToBytes(const SearchCondition& c, uint8_t* out);
void ConditionFromBytes(const uint8_t* in, size_t n, SearchCondition* c);

// Sets a slot's words (cut to 63 units).
void SetSlotWords(ConditionSlot& slot, std::u16string_view words);
// Sets the tag text (cut as CopyStringCut to 256 units).
void SetConditionTags(SearchCondition& c, std::u16string_view tags);

// Merges |s| into |t| slot by slot: an empty slot of |t| takes |s|'s, word slots of the same
// kind join while the joined text stays below 63 units, flag slots OR. Tags are not merged.
void MergeSearchCondition(SearchCondition& t, const SearchCondition& s);
// The effective condition of |node|: its own slots, then its ancestors' up to the first node
// without a condition. The tag part stays empty.
void CollectSearchConditions(const CSearchNode* node, SearchCondition* result);
// One slot against the value |x| and, for word slots, |text| (null for a numeric slot, which
// a word slot then fails). An empty word slot is switched off in |slot| and passes. Words
// match anywhere in the text, without regard to case.
int MatchConditionSlot(ConditionSlot& slot, int32_t x, const char16_t* text);
// The file-name text of slot 0: the name part of |path| without folder and extension, empty
// when longer than 255 units.
std::u16string SearchFileName(std::u16string_view path);
// Slots 0 to 21, 23 and 24 against the record's facts; |condition| is a copy the test may
// change. 1 or 0.
int MatchSearchRecord(const PhotoIndexRecord& record, const char16_t* fileName, int32_t fileType,
                      SearchCondition& condition);
// The node's tags (and those of every user catalogue above it) against a keyword text.
int MatchSearchTags(std::u16string_view keywords, const CSearchNode* node);

// The search of one node, prepared once for a walk over many records: the same answers as
// MatchSearchRecord on a fresh copy of the effective condition and MatchSearchTags, without
// work for the slots and texts the condition does not use.
class CSearchMatcher {
 public:
  explicit CSearchMatcher(const CSearchNode* node);
  int Match(const PhotoIndexRecord& record) const;

 private:
  struct WordSlot {
    int slot;
    std::vector<std::u16string> words;  // upper-cased
  };
  struct TagLevel {
    std::vector<std::u16string> tags;  // upper-cased
    int all;
  };
  int MatchTags(const PhotoIndexRecord& record) const;
  SearchCondition m_condition{};
  std::vector<int> m_numeric;  // slots tested as numbers
  std::vector<WordSlot> m_words;
  std::vector<TagLevel> m_tags;
  bool m_never = false;  // a word condition in a numeric slot
};

// --- UserSearchTree.db ---
constexpr uint16_t kSearchTreeRecordSize = 4082;
constexpr uint16_t kSearchTreeRecordMin = 66;
constexpr uint16_t kSearchTreeRecordMax = 4096;
constexpr int kSearchTreeMaxDepth = 32;
constexpr size_t kSearchTreeFileCap = 64u << 20;

// The bytes of |node| and its subtree.
void WriteSearchTreeNode(std::vector<uint8_t>& out, const CSearchNode* node);
// Writes the children of |catalogRoot| to |path| through a temporary file and a rename.
// 1, or 0 when the file could not be written (the old one stays).
int WriteSearchTree(const CSearchNode* catalogRoot, const std::u16string& path);
// Reads the node whose record size |size| was just read from |data| at |*pos|; null when the
// size is out of 66..4096, the bytes run short or |depth| passes the limit.
CSearchNode* ReadSearchTreeNode(const uint8_t* data, size_t length, size_t* pos, uint16_t size, int depth);
// Appends the catalogues of |path| to |catalogRoot| when it has no children yet. The count
// appended.
int ReadSearchTree(CSearchNode* catalogRoot, const std::u16string& path);

// Walks the photo index under its lock, record after record (dead ones too) until a position
// without the marker, past used - 152 bytes, or a record that is not whole; |f|(offset,
// record) returns false to stop. The caller may already hold the lock (it is re-entrant).
template <class F>
void WalkPhotoIndex(F&& f);

template <class F>
void WalkPhotoIndex(F&& f) {
  std::lock_guard<platform::CriticalSection> lock(PhotoIndexLock());
  const uint8_t* block = PhotoIndex.block;
  const uint32_t used = PhotoIndex.used;
  if (!block || used < kPhotoIndexHeadBytes) return;
  uint32_t offset = 0;
  while (offset <= used - kPhotoIndexHeadBytes) {
    const PhotoIndexRecord& r = *reinterpret_cast<const PhotoIndexRecord*>(block + offset);
    if (r.Marker() != kPhotoIndexMarker) return;
    const uint32_t size = r.Size();
    if (size < kPhotoIndexHeadBytes || size > used - offset ||
        kPhotoIndexHeadBytes + (uint32_t)r.PathBytes() + r.KeywordBytes() > size)
      return;
    if (!f(offset, r)) return;
    offset += size;
  }
}
