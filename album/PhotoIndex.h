// The photo index: one record per picture below the search-scope folders, packed back to back
// in one memory block and stored as PhotoScan.db (a version byte 3, then the block as held).
// The catalogue search filters and groups by the records' facts; the editor raises a photo's
// use count when it opens.
//
// Every operation takes PhotoIndexLock itself. A record pointer from FindPhotoIndexEntry
// points into the block: hold PhotoIndexLock from the lookup to its last use, since growth
// and compaction move every record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sync.h"

struct ImageInfo;

constexpr uint32_t kPhotoIndexHeadBytes = 152;
constexpr uint32_t kPhotoIndexRecordMax = 2048;      // the build buffer
constexpr uint32_t kPhotoIndexMarker = 0xFFFFFFFFu;
constexpr uint16_t kPhotoIndexLiveFlag = 0x8000;
constexpr uint16_t kPhotoIndexSizeMask = 0x7FFF;
constexpr uint8_t kPhotoIndexVersion = 3;
constexpr uint32_t kPhotoIndexRoom = 1024000;        // room beyond the records of a loaded file
constexpr uint32_t kPhotoIndexEmptyCapacity = 1024;
constexpr uint64_t kPhotoIndexFileCap = 1ull << 30;  // a longer file is read up to here
constexpr size_t kPhotoIndexPathUnitsMax = 1023;     // longer paths are not indexed
constexpr int32_t kPhotoUseCountMax = 0x7FFFFFFF;

// Byte offsets of the record head.
enum PhotoIndexOffset : uint32_t {
  kRecMarker = 0,
  kRecSize = 4,
  kRecHash = 8,
  kRecFileType = 12,
  kRecWidth = 14,
  kRecHeight = 16,
  kRecFileSize = 20,
  kRecFileTime = 24,
  kRecDate = 28,
  kRecMake = 32,
  kRecModel = 48,
  kRecColorBits = 80,
  kRecIso = 81,
  kRecFNumber = 82,
  kRecExposureNum = 84,
  kRecExposureDen = 86,
  kRecFlags = 88,
  kRecPathBytes = 122,
  kRecKeywordBytes = 124,
  kRecLatitude = 128,
  kRecLongitude = 136,
  kRecUseCount = 144,
};

// One record as it lies in the block or in a build buffer: the head bytes, then the path and
// the keyword text. Alignment 1, so a record may start at any offset; every field is read and
// written little-endian through the accessors.
struct PhotoIndexRecord {
  uint8_t head[kPhotoIndexHeadBytes];

  template <class T>
  T Get(uint32_t offset) const {
    T v;
    std::memcpy(&v, head + offset, sizeof v);
    return v;
  }
  template <class T>
  void Set(uint32_t offset, T v) {
    std::memcpy(head + offset, &v, sizeof v);
  }
  uint32_t Marker() const { return Get<uint32_t>(kRecMarker); }
  uint16_t SizeWord() const { return Get<uint16_t>(kRecSize); }
  uint32_t Size() const { return SizeWord() & kPhotoIndexSizeMask; }
  int IsLive() const { return (SizeWord() & kPhotoIndexLiveFlag) ? 1 : 0; }
  void SetLive(int live) {
    Set<uint16_t>(kRecSize, (uint16_t)(live ? SizeWord() | kPhotoIndexLiveFlag : SizeWord() & kPhotoIndexSizeMask));
  }
  uint32_t Hash() const { return Get<uint32_t>(kRecHash); }
  uint8_t FileType() const { return head[kRecFileType]; }
  uint16_t Width() const { return Get<uint16_t>(kRecWidth); }
  uint16_t Height() const { return Get<uint16_t>(kRecHeight); }
  uint32_t FileSize() const { return Get<uint32_t>(kRecFileSize); }
  uint32_t FileTime() const { return Get<uint32_t>(kRecFileTime); }
  uint32_t DateWord() const { return Get<uint32_t>(kRecDate); }
  int HasCamera() const { return DateWord() & 1; }
  int Month() const { return (int)(DateWord() >> 1 & 0xF); }
  int Day() const { return (int)(DateWord() >> 5 & 0x1F); }
  int Year() const { return (int)(DateWord() >> 10 & 0x3FFF); }
  std::string Make() const { return std::string((const char*)head + kRecMake, strnlen((const char*)head + kRecMake, 16)); }
  std::string Model() const { return std::string((const char*)head + kRecModel, strnlen((const char*)head + kRecModel, 32)); }
  int ColorSpace() const { return head[kRecColorBits] & 3; }
  int MeteringMode() const { return head[kRecColorBits] >> 2 & 0xF; }
  int Flash() const { return head[kRecColorBits] >> 6 & 3; }
  uint8_t IsoBy50() const { return head[kRecIso]; }
  uint8_t FNumberTimes10() const { return head[kRecFNumber]; }
  uint16_t ExposureNumerator() const { return Get<uint16_t>(kRecExposureNum); }
  uint16_t ExposureDenominator() const { return Get<uint16_t>(kRecExposureDen); }
  uint16_t PathBytes() const { return Get<uint16_t>(kRecPathBytes); }
  uint16_t KeywordBytes() const { return Get<uint16_t>(kRecKeywordBytes); }
  double Latitude() const { return Get<double>(kRecLatitude); }
  double Longitude() const { return Get<double>(kRecLongitude); }
  int32_t UseCount() const { return Get<int32_t>(kRecUseCount); }
  void SetUseCount(int32_t n) { Set<int32_t>(kRecUseCount, n); }
  // Raises the use count by 2, never past 0x7FFFFFFF.
  void RaiseUseCount();
  // The bytes behind the head (the record must be whole).
  const uint8_t* Tail() const { return head + kPhotoIndexHeadBytes; }
  uint8_t* Tail() { return head + kPhotoIndexHeadBytes; }
  std::u16string Path() const;
  std::u16string Keywords() const;
};
static_assert(sizeof(PhotoIndexRecord) == kPhotoIndexHeadBytes && alignof(PhotoIndexRecord) == 1);

// The program-wide index. Fields under |lock|.
class CPhotoIndex {
 public:
  CPhotoIndex();
  ~CPhotoIndex();
  CPhotoIndex(const CPhotoIndex&) = delete;
  CPhotoIndex& operator=(const CPhotoIndex&) = delete;

  platform::CriticalSection lock;
  uint8_t* block = nullptr;  // null before the first load
  uint32_t capacity = 0;
  uint32_t used = 0;
  std::u16string filePath;  // formed at each load, reused by the save
  int loadedClean = 0;      // the last load read a whole version-3 file, every byte a record

  // The record at |offset| (no check).
  PhotoIndexRecord* At(uint32_t offset) { return reinterpret_cast<PhotoIndexRecord*>(block + offset); }
  // Frees the block and the lookup table (the lock held by the caller or not needed).
  void FreeBlock();

  // --- lookup table: path hash to record offsets, in block order per hash ---
  struct Slot {
    uint32_t hash;
    uint32_t offset;  // kNoSlot when empty
  };
  static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
  std::vector<Slot> table;
  uint32_t tableCount = 0;
  // Rebuilds the table from the block. 1, or 0 when out of memory (the table is then empty
  // and lookups walk the block).
  int RebuildTable();
  // Adds a record that was placed at |offset| behind every other one.
  void AddToTable(uint32_t hash, uint32_t offset);
  int tableValid = 0;
};

extern CPhotoIndex PhotoIndex;
// The index's re-entrant lock.
inline platform::CriticalSection& PhotoIndexLock() { return PhotoIndex.lock; }

// The path hash: weights 2, 3, 5, 7, 11, 13, 17, 23, 29, 31, 37, 41, 43 over at most 1024
// characters. Paths keep their case; "" hashes to 0.
uint32_t HashPath(std::u16string_view path);

// Fills |record| (kPhotoIndexRecordMax bytes) for the picture at |path| from its image
// information. 0 when the information cannot be read, the width or height is 0, or the path
// does not fit a record.
int BuildPhotoIndexRecord(std::u16string_view path, uint8_t* record);
// The same from information already read.
int BuildPhotoIndexRecordFromInfo(std::u16string_view path, const ImageInfo& info, uint8_t* record);

// The live or dead record of |path| (compared exactly), the first in block order; null when
// there is none. See the lock rule above.
PhotoIndexRecord* FindPhotoIndexEntry(std::u16string_view path);
// Copies a finished record to the end of the block, growing it as needed. 1, or 0 when it
// could not grow (the record is dropped) or the record is malformed.
int AppendPhotoIndexRecord(const uint8_t* record);
void ClearPhotoIndexLiveFlags();
// Drops the dead records. 1 also with nothing to do; 0 on a missing marker or out of memory
// (the index unchanged).
int CompactPhotoIndex();
// Replaces the index by PhotoScan.db in |folder| (ending in '/'), or by an empty index when
// the file is missing, unreadable or of another version. A damaged file keeps its valid
// records before the first bad one. 0 only when not even the empty index could be made.
int LoadPhotoIndex(const std::u16string& folder);
// Writes PhotoScan.db through a temporary file and a rename. 0 without a block, when the file
// cannot be written (the old one stays) or when the index is empty (the file is then empty).
int SavePhotoIndex();

// Splits a keyword text into at most 16 words of at most 33 characters, dropping words that
// repeat one before them in any case. The count.
constexpr int kKeywordListMax = 16;
constexpr int kTagTextUnits = 34;
struct TagText {
  char16_t text[kTagTextUnits];
};
int SplitKeywords(std::u16string_view text, TagText* list);

// Checks one record of a loaded block: marker, size 153..2048, equal to the head and its two
// lengths, even lengths, inside |remaining| bytes. 1 or 0.
int IsValidPhotoIndexRecord(const uint8_t* record, uint64_t remaining);
// The Windows file time (100 ns since 1601) of a Unix time.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
