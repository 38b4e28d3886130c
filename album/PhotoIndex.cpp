/*
 * Builds fixed-layout photo records from image information, keeps them back to back in one growing
 * block, and loads, searches, compacts and saves that block. A build function fills a caller's
 * buffer, AppendPhotoIndexRecord copies it to the block's end, and FindPhotoIndexEntry reaches it
 * through an open-addressed hash table or, while that table is invalid, by walking the block.
 * CompactPhotoIndex drops the records whose live flag was cleared and not set again. The table
 * stores offsets into the block, so a step that changes offsets has to rebuild it.
 */
#include "album/PhotoIndex.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <new>

#include "core/ImageCodec.h"
#include "core/ImageInfo.h"
#include "platform/Failure.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace {

constexpr uint32_t kHashWeights[13] = {2, 3, 5, 7, 11, 13, 17, 23, 29, 31, 37, 41, 43};

// The multiplication mixes the hash and the shift drops its low 7 bits. |mask| must be a power of
// two minus 1, so that the AND yields a slot inside the table.
uint32_t SlotOf(uint32_t hash, size_t mask) { return (uint32_t)((hash * 0x9E3779B1u) >> 7) & (uint32_t)mask; }

bool PathEquals(const PhotoIndexRecord* r, std::u16string_view path) {
  return r->PathBytes() == path.size() * 2 && std::memcmp(r->Tail(), path.data(), path.size() * 2) == 0;
}

double RationalValue(const ExifRational& r) { return r.denominator ? (double)r.numerator / r.denominator : 0.0; }

double Degrees(const ExifRational* dms) {
  return RationalValue(dms[0]) + RationalValue(dms[1]) / 60.0 + RationalValue(dms[2]) / 3600.0;
}

void PutAscii(uint8_t* dest, const std::u16string& text, size_t maxChars) {
  const size_t n = std::min(text.size(), maxChars);
  for (size_t i = 0; i < n; i++) dest[i] = (uint8_t)(text[i] & 0x7F);
  dest[n] = 0;
}

// The keyword text cut to whole words within |maxUnits|.
std::u16string_view FitKeywords(std::u16string_view text, size_t maxUnits) {
  if (text.size() <= maxUnits) return text;
  size_t cut = maxUnits;
  // With "sun beach" and room for 5, the cut falls inside "beach", moves back to 4 and then drops
  // the blank, leaving "sun". A first word that is itself too long leaves nothing.
  if (text[cut] != u' ') {
    while (cut > 0 && text[cut - 1] != u' ') cut--;
  }
  while (cut > 0 && text[cut - 1] == u' ') cut--;
  return text.substr(0, cut);
}

// Linear walk as the block's order gives it; the answer the table must match.
PhotoIndexRecord* WalkFind(CPhotoIndex& index, std::u16string_view path, uint32_t hash) {
  // The 64-bit sum cannot wrap near the 4 GiB end. A size not above the head ends the walk, as a
  // size of 0 would keep it at the same offset forever.
  for (uint32_t off = 0; (uint64_t)off + kPhotoIndexHeadBytes < index.used;) {
    PhotoIndexRecord* r = index.At(off);
    if (r->Marker() != kPhotoIndexMarker || r->Size() <= kPhotoIndexHeadBytes) return nullptr;
    if (r->Hash() == hash && PathEquals(r, path)) return r;
    off += r->Size();
  }
  return nullptr;
}

}  // namespace

void PhotoIndexRecord::RaiseUseCount() {
  const int32_t n = UseCount();
  // The limit is tested before adding, so the signed sum cannot overflow. A negative count is
  // taken as 0, so -5 becomes 2.
  SetUseCount(n >= kPhotoUseCountMax - 2 ? kPhotoUseCountMax : std::max(n, 0) + 2);
}

std::u16string PhotoIndexRecord::Path() const {
  std::u16string s(PathBytes() / 2, u'\0');
  std::memcpy(s.data(), Tail(), s.size() * 2);
  return s;
}

std::u16string PhotoIndexRecord::Keywords() const {
  std::u16string s(KeywordBytes() / 2, u'\0');
  std::memcpy(s.data(), Tail() + PathBytes(), s.size() * 2);
  return s;
}

// ---------------------------------------------------------------------------------------

CPhotoIndex::CPhotoIndex() = default;

CPhotoIndex::~CPhotoIndex() {
  platform::CriticalLock g(lock);
  FreeBlock();
}

void CPhotoIndex::FreeBlock() {
  delete[] block;
  block = nullptr;
  capacity = 0;
  used = 0;
  table.clear();
  table.shrink_to_fit();
  tableCount = 0;
  tableValid = 0;
}

int CPhotoIndex::RebuildTable() {
  tableValid = 0;
  tableCount = 0;
  size_t records = 0;
  for (uint32_t off = 0; (uint64_t)off + kPhotoIndexHeadBytes < used; off += At(off)->Size()) {
    if (At(off)->Marker() != kPhotoIndexMarker || At(off)->Size() <= kPhotoIndexHeadBytes) break;
    records++;
  }
  // A power of two for the slot mask, at least twice the records: 600 need 1202 and get 2048. This
  // room also keeps AddToTable from calling back into a rebuild during the second walk.
  size_t slots = 1024;
  while (slots < records * 2 + 2) slots *= 2;
  try {
    table.assign(slots, Slot{0, kNoSlot});
  } catch (const std::bad_alloc&) {
    table.clear();
    return 0;
  }
  // Set before the inserts, because AddToTable returns at once while the table is invalid.
  tableValid = 1;
  for (uint32_t off = 0; (uint64_t)off + kPhotoIndexHeadBytes < used; off += At(off)->Size()) {
    if (At(off)->Marker() != kPhotoIndexMarker || At(off)->Size() <= kPhotoIndexHeadBytes) break;
    AddToTable(At(off)->Hash(), off);
  }
  return 1;
}

void CPhotoIndex::AddToTable(uint32_t hash, uint32_t offset) {
  if (!tableValid) return;
  // The table stays at most half full: 1024 slots take 512 records and the 513th causes a rebuild.
  // That rebuild walks up to |used|, so the caller must have counted the new record there first.
  if ((size_t)(tableCount + 1) * 2 > table.size()) {
    // Growing re-inserts in block order, which keeps the probe order of equal hashes.
    RebuildTable();
    return;  // the rebuild walked the record at |offset| too
  }
  const size_t mask = table.size() - 1;
  // Linear probing; the free half guarantees that an empty slot turns up. A later record with an
  // equal hash lands behind the earlier one, so lookups meet the two in block order.
  for (size_t i = SlotOf(hash, mask);; i = (i + 1) & mask) {
    if (table[i].offset == kNoSlot) {
      table[i] = Slot{hash, offset};
      tableCount++;
      return;
    }
  }
}

// The thread joins before the index goes: both live in PhotoScanThread.cpp.

// ---------------------------------------------------------------------------------------

uint32_t HashPath(std::u16string_view path) {
  // Hashes are stored in the records and so in the saved file; a changed formula would stop old
  // records from being found.
  if (path.empty()) return 0;
  uint32_t sum = 0;
  uint8_t x = 0;
  const size_t n = std::min<size_t>(path.size(), 1024);
  for (size_t i = 0; i < n; i++) {
    const uint32_t c = path[i];
    sum += c << 22;
    const uint32_t p = c * kHashWeights[i % 13];
    sum += p << 8;
    x ^= (uint8_t)(p & 0xFF);
  }
  // Both shifts leave the low byte clear, so x fills it without a carry. For "a" (0x61) the first
  // term is 0x18400000, p is 0xC2 and the result is 0x1840C2C2.
  return sum + x;
}

int BuildPhotoIndexRecordFromInfo(std::u16string_view path, const ImageInfo& info, uint8_t* record) {
  // Clears the head, so fields not set below, such as file time and use count, read 0. Marker and
  // file type are written before the first return, so a refused picture still has them in the
  // buffer.
  std::memset(record, 0, kPhotoIndexHeadBytes + 1);
  PhotoIndexRecord* r = reinterpret_cast<PhotoIndexRecord*>(record);
  r->Set<uint32_t>(kRecMarker, kPhotoIndexMarker);
  const std::u16string pathText(path);
  const int type = path.empty() ? -1 : (int)GetImageFileType(pathText.c_str());
  record[kRecFileType] = type >= 1 && type <= 8 ? (uint8_t)type : 0xFF;
  if (info.width == 0 || info.height == 0) return 0;
  const size_t pathBytes = path.size() * 2;
  // The record limit binds before the path limit: 2048 - 152 leaves 1896 bytes, so 948 characters
  // is the longest path that fits.
  if (path.empty() || path.size() > kPhotoIndexPathUnitsMax || kPhotoIndexHeadBytes + pathBytes > kPhotoIndexRecordMax)
    return 0;

  r->Set<uint16_t>(kRecWidth, info.width);
  r->Set<uint16_t>(kRecHeight, info.height);
  uint32_t date = 0;
  if (!info.make.empty() || !info.model.empty() || info.fNumber.denominator || info.exposureTime.denominator) date |= 1;
  r->Set<uint16_t>(kRecSize, kPhotoIndexLiveFlag);
  r->Set<uint32_t>(kRecHash, HashPath(path));
  r->Set<uint16_t>(kRecExposureNum, (uint16_t)info.exposureTime.numerator);
  r->Set<uint16_t>(kRecExposureDen, (uint16_t)info.exposureTime.denominator);
  record[kRecFNumber] = (uint8_t)(uint32_t)(int64_t)(RationalValue(info.fNumber) * 10.0);
  // Colour space goes to bits 0-1, metering to bits 2-5 and flash to bits 6-7: values 1, 5 and 1
  // give 1 + 20 + 64 = 85. An unknown value leaves its bits 0.
  uint8_t bits = 0;
  if (info.colorSpace != 0xFFFF) bits |= (uint8_t)(info.colorSpace & 3);
  const platform::CalendarTime* when = info.dateDigitized.year ? &info.dateDigitized
                                       : info.dateTaken.year    ? &info.dateTaken
                                                                : nullptr;
  // Bit 0 is the camera flag; month, day and year start at bits 1, 5 and 10. 15 March 2024 with a
  // camera gives 1 + 6 + 480 + 2072576 = 2073063.
  if (when) date |= (uint32_t)(when->month & 0xF) << 1 | (uint32_t)(when->day & 0x1F) << 5 | (uint32_t)(when->year & 0x3FFF) << 10;
  r->Set<uint32_t>(kRecDate, date);
  if (info.flash != -1) bits |= (uint8_t)((info.flash & 3) << 6);
  if (info.iso != 0xFFFF) record[kRecIso] = (uint8_t)(info.iso / 50);
  if (info.meteringMode != -1) bits |= (uint8_t)((info.meteringMode & 0xF) << 2);
  record[kRecColorBits] = bits;

  r->Set<uint16_t>(kRecPathBytes, (uint16_t)pathBytes);
  std::memcpy(record + kPhotoIndexHeadBytes, path.data(), pathBytes);
  const std::u16string_view words =
      FitKeywords(info.keywords, (kPhotoIndexRecordMax - kPhotoIndexHeadBytes - pathBytes) / 2);
  const size_t keywordBytes = words.size() * 2;
  r->Set<uint16_t>(kRecKeywordBytes, (uint16_t)keywordBytes);
  std::memcpy(record + kPhotoIndexHeadBytes + pathBytes, words.data(), keywordBytes);
  // Must equal the head plus both lengths, or IsValidPhotoIndexRecord refuses the record on append
  // and on load. 200 path bytes and 20 keyword bytes give 372, stored as 0x8174.
  r->Set<uint16_t>(kRecSize, (uint16_t)(kPhotoIndexLiveFlag | (kPhotoIndexHeadBytes + pathBytes + keywordBytes)));

  PutAscii(record + kRecMake, info.make, 15);
  PutAscii(record + kRecModel, info.model, 31);
  double latitude = 0, longitude = 0;
  if (info.gpsLatitudeRef && info.gpsLatitude[0].denominator > 0) {
    latitude = Degrees(info.gpsLatitude);
    if (info.gpsLatitudeRef == u'S') latitude = -latitude;
    longitude = Degrees(info.gpsLongitude);
    if (info.gpsLongitudeRef == u'E') longitude = -longitude;
  }
  r->Set<double>(kRecLatitude, latitude);
  r->Set<double>(kRecLongitude, longitude);
  r->Set<uint32_t>(kRecFileSize, info.fileSize);
  return 1;
}

int BuildPhotoIndexRecord(std::u16string_view path, uint8_t* record) {
  std::memset(record, 0, kPhotoIndexHeadBytes + 1);
  if (path.empty() || path.size() > kPhotoIndexPathUnitsMax) return 0;
  ImageInfo info;
  info.Init();
  const std::u16string p(path);
  if (!info.ReadFile(p.c_str())) {
    info.Release();
    return 0;
  }
  const int ok = BuildPhotoIndexRecordFromInfo(path, info, record);
  info.Release();
  return ok;
}

PhotoIndexRecord* FindPhotoIndexEntry(std::u16string_view path) {
  CPhotoIndex& index = PhotoIndex;
  platform::CriticalLock g(index.lock);
  if (!index.block || index.used == 0) return nullptr;
  const uint32_t hash = HashPath(path);
  if (!index.tableValid) return WalkFind(index, path, hash);
  const size_t mask = index.table.size() - 1;
  // The probe may pass slots of other hashes, so it goes on until the path matches or an empty
  // slot proves it absent. Equal hashes still need the full path comparison.
  for (size_t i = SlotOf(hash, mask);; i = (i + 1) & mask) {
    const CPhotoIndex::Slot& s = index.table[i];
    if (s.offset == CPhotoIndex::kNoSlot) return nullptr;
    if (s.hash == hash && s.offset < index.used) {
      PhotoIndexRecord* r = index.At(s.offset);
      if (PathEquals(r, path)) return r;
    }
  }
}

// |record| must not point into the block, which growth may free before the copy. Paths are not
// checked for duplicates: a second record is stored, but lookups return the first.
int AppendPhotoIndexRecord(const uint8_t* record) {
  const PhotoIndexRecord* in = reinterpret_cast<const PhotoIndexRecord*>(record);
  if (!IsValidPhotoIndexRecord(record, kPhotoIndexRecordMax)) return 0;
  const uint32_t size = in->Size();
  CPhotoIndex& index = PhotoIndex;
  platform::CriticalLock g(index.lock);
  const uint64_t need = (uint64_t)index.used + size;
  if (!index.block || index.capacity < need) {
    // Doubles from the current capacity: 1024 with a need of 1372 becomes 2048. The result is held
    // to 32 bits, the width of capacity and offsets.
    uint64_t cap = index.capacity ? index.capacity : kPhotoIndexRoom;
    while (cap < need) cap *= 2;
    if (cap > 0xFFFFFFFFull) {
      if (need > 0xFFFFFFFFull) return platform::Fail("photoindex", "index full");
      cap = 0xFFFFFFFFull;
    }
    uint8_t* grown = new (std::nothrow) uint8_t[cap];
    if (!grown) return platform::Fail("photoindex", "out of memory", ENOMEM);
    if (index.block) std::memcpy(grown, index.block, index.used);
    delete[] index.block;
    index.block = grown;
    index.capacity = (uint32_t)cap;
  }
  const uint32_t offset = index.used;
  std::memcpy(index.block + offset, record, size);
  // |used| grows before the table call, because a rebuild walks up to |used|.
  index.used += size;
  if (!index.tableValid) index.RebuildTable();
  else index.AddToTable(in->Hash(), offset);
  return 1;
}

void ClearPhotoIndexLiveFlags() {
  CPhotoIndex& index = PhotoIndex;
  platform::CriticalLock g(index.lock);
  if (!index.block) return;
  for (uint32_t off = 0; (uint64_t)off + kPhotoIndexHeadBytes < index.used;) {
    PhotoIndexRecord* r = index.At(off);
    if (r->Marker() != kPhotoIndexMarker || r->Size() <= kPhotoIndexHeadBytes) return;
    // Size and offset stay as they are, so the table remains valid and the record can still be
    // found until a compaction.
    r->SetLive(0);
    off += r->Size();
  }
}

int CompactPhotoIndex() {
  CPhotoIndex& index = PhotoIndex;
  platform::CriticalLock g(index.lock);
  if (!index.block || index.used == 0) return 1;
  uint8_t* fresh = new (std::nothrow) uint8_t[index.capacity];
  if (!fresh) return platform::Fail("photoindex", "out of memory", ENOMEM);
  uint32_t out = 0;
  for (uint32_t off = 0; (uint64_t)off + kPhotoIndexHeadBytes < index.used;) {
    PhotoIndexRecord* r = index.At(off);
    if (r->Marker() != kPhotoIndexMarker || r->Size() <= kPhotoIndexHeadBytes) {
      delete[] fresh;
      return platform::Fail("photoindex", "record without marker");
    }
    if (r->IsLive()) {
      std::memcpy(fresh + out, r, r->Size());
      out += r->Size();
    }
    off += r->Size();
  }
  // The old block is freed after the whole walk has succeeded. Sizes 300, 200 (dead) and 400 move
  // from offsets 0, 300 and 500 to 0 and 300, so the old table no longer fits.
  delete[] index.block;
  index.block = fresh;
  index.used = out;
  index.RebuildTable();
  return 1;
}

int IsValidPhotoIndexRecord(const uint8_t* record, uint64_t remaining) {
  // Comes first, since the lengths below are read from the head. The equality check then bounds
  // both lengths, so copies of path and keywords stay inside the record.
  if (remaining <= kPhotoIndexHeadBytes) return 0;
  const PhotoIndexRecord* r = reinterpret_cast<const PhotoIndexRecord*>(record);
  const uint32_t size = r->Size();
  const uint32_t path = r->PathBytes(), words = r->KeywordBytes();
  return r->Marker() == kPhotoIndexMarker && size > kPhotoIndexHeadBytes && size <= kPhotoIndexRecordMax &&
                 size <= remaining && (path & 1) == 0 && (words & 1) == 0 &&
                 size == kPhotoIndexHeadBytes + path + words
             ? 1
             : 0;
}

int LoadPhotoIndex(const std::u16string& folder) {
  CPhotoIndex& index = PhotoIndex;
  platform::CriticalLock g(index.lock);
  // Set before the read, so a later save has its target even when no file exists yet.
  index.filePath = folder + u"PhotoScan.db";
  index.FreeBlock();
  index.loadedClean = 0;
  platform::File file;
  try {
    uint8_t version = 0;
    if (file.Open(index.filePath, platform::File::ModeRead) && file.Read(&version, 1) == 1 &&
        version == kPhotoIndexVersion) {
      const uint64_t length = file.Length();
      // The version byte is not part of the block. With the 1 GiB cap, records plus room still fit
      // the 32-bit capacity.
      const uint64_t records = std::min<uint64_t>(length > 0 ? length - 1 : 0, kPhotoIndexFileCap);
      const uint64_t cap = records + kPhotoIndexRoom;
      index.block = new (std::nothrow) uint8_t[cap];
      if (index.block) {
        index.capacity = (uint32_t)cap;
        uint64_t got = 0;
        while (got < records) {
          const size_t n = file.Read(index.block + got, (size_t)(records - got));
          if (n == 0) break;
          got += n;
        }
        // The block ends before the first record that does not hold together; the scan
        // rebuilds what follows.
        uint64_t off = 0;
        while (off + kPhotoIndexHeadBytes < got && IsValidPhotoIndexRecord(index.block + off, got - off))
          off += index.At((uint32_t)off)->Size();
        index.used = (uint32_t)off;
        // Clean means that the bytes read form valid records to the last one and that neither the
        // cap nor a short read cut anything off.
        index.loadedClean = off == got && got == length - 1 ? 1 : 0;
        file.Close();
        index.RebuildTable();
        return 1;
      }
      index.FreeBlock();
    }
  } catch (const platform::FileError&) {
    index.FreeBlock();
  }
  index.block = new (std::nothrow) uint8_t[kPhotoIndexEmptyCapacity];
  if (!index.block) return platform::Fail("photoindex", "out of memory", ENOMEM);
  index.capacity = kPhotoIndexEmptyCapacity;
  index.used = 0;
  index.RebuildTable();
  return 1;
}

int SavePhotoIndex() {
  CPhotoIndex& index = PhotoIndex;
  platform::CriticalLock g(index.lock);
  if (!index.block || index.filePath.empty()) return 0;
  if (index.used == 0) {
    // An empty index leaves an empty file, which loads as an empty index.
    (void)platform::ReplaceFileAtomic(index.filePath, nullptr, 0);
    return 0;
  }
  // Dead records are written too unless a compaction came before. Holding the lock keeps the block
  // from moving during the write.
  return platform::ReplaceFileAtomic(index.filePath, [&](platform::File& f) {
    const uint8_t version = kPhotoIndexVersion;
    f.Write(&version, 1);
    f.Write(index.block, index.used);
    return 1;
  });
}

int SplitKeywords(std::u16string_view text, TagText* list) {
  int count = 0;
  size_t i = 0;
  while (count < kKeywordListMax) {
    while (i < text.size() && text[i] == u' ') i++;
    if (i >= text.size()) break;
    const size_t start = i;
    while (i < text.size() && text[i] != u' ') i++;
    // Cut to 33 characters before the comparison, so two long words that differ only later count
    // as one. "Sea sun SEA" gives Sea and sun, and a repeat uses up no place in the list.
    const std::u16string_view word = text.substr(start, std::min<size_t>(i - start, kTagTextUnits - 1));
    bool seen = false;
    for (int k = 0; k < count && !seen; k++) seen = platform::CompareNoCase(list[k].text, word) == 0;
    if (seen) continue;
    std::memcpy(list[count].text, word.data(), word.size() * 2);
    list[count].text[word.size()] = 0;
    count++;
  }
  return count;
}

uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  // 11644473600 is the seconds from 1601 to 1970, so Unix time 0 gives 116444736000000000.
  // Nanoseconds are truncated to steps of 100.
  return (uint64_t)(seconds + 11644473600LL) * 10000000ull + (uint64_t)(nanoseconds / 100);
}
