// Fixtures of the catalogue tests: index records made field by field, and a scope that gives
// the program-wide photo index an empty block for one test and frees it afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "album/PhotoIndex.h"
#include "album/SearchNode.h"
#include "platform/ScratchDir.h"

namespace searchtest {

// The defaults describe a live 640 x 480 picture without date, camera facts, keywords or place, so
// a test sets just the fields it is about.
struct Rec {
  std::u16string path = u"/p/IMG.jpg";
  std::u16string keywords;
  uint8_t type = 1;
  uint16_t width = 640, height = 480;
  uint32_t fileSize = 1000;
  int year = 0, month = 0, day = 0;
  bool camera = false;
  std::string make, model;
  uint8_t colorBits = 0, iso = 0, fnumber = 0, flagByte = 0;
  uint16_t exposureNum = 0, exposureDen = 0;
  double latitude = 0, longitude = 0;
  bool live = true;
};

// Builds the record in a zeroed buffer of the maximum size, of which the size field counts the
// used part. Path and keywords must fit behind the head, as their lengths are not checked here.
inline std::vector<uint8_t> MakeRecord(const Rec& r) {
  // Text is stored as two-byte units: the default path has 10 units, so the record takes the head
  // plus 20 bytes.
  const uint32_t size = kPhotoIndexHeadBytes + (uint32_t)(r.path.size() + r.keywords.size()) * 2;
  std::vector<uint8_t> b(kPhotoIndexRecordMax, 0);
  auto* rec = reinterpret_cast<PhotoIndexRecord*>(b.data());
  rec->Set<uint32_t>(kRecMarker, kPhotoIndexMarker);
  // The live flag shares the 16-bit word with the size, so a reader has to mask it off to get the
  // length.
  rec->Set<uint16_t>(kRecSize, (uint16_t)(size | (r.live ? kPhotoIndexLiveFlag : 0)));
  rec->Set<uint32_t>(kRecHash, HashPath(r.path));
  b[kRecFileType] = r.type;
  rec->Set<uint16_t>(kRecWidth, r.width);
  rec->Set<uint16_t>(kRecHeight, r.height);
  rec->Set<uint32_t>(kRecFileSize, r.fileSize);
  // Camera bit at 0, month from bit 1, day from bit 5, year from bit 10. 5 December 2019 with
  // camera facts gives 1 + 24 + 160 + 2067456 = 2067641.
  rec->Set<uint32_t>(kRecDate, (uint32_t)(r.camera ? 1 : 0) | (uint32_t)r.month << 1 | (uint32_t)r.day << 5 |
                                   (uint32_t)r.year << 10);
  // Longer names are cut to the field. One that fills it completely has no terminating zero.
  std::memcpy(b.data() + kRecMake, r.make.data(), std::min<size_t>(r.make.size(), 16));
  std::memcpy(b.data() + kRecModel, r.model.data(), std::min<size_t>(r.model.size(), 32));
  b[kRecColorBits] = r.colorBits;
  b[kRecIso] = r.iso;
  b[kRecFNumber] = r.fnumber;
  rec->Set<uint16_t>(kRecExposureNum, r.exposureNum);
  rec->Set<uint16_t>(kRecExposureDen, r.exposureDen);
  b[kRecFlags] = r.flagByte;
  rec->Set<uint16_t>(kRecPathBytes, (uint16_t)(r.path.size() * 2));
  rec->Set<uint16_t>(kRecKeywordBytes, (uint16_t)(r.keywords.size() * 2));
  rec->Set<double>(kRecLatitude, r.latitude);
  rec->Set<double>(kRecLongitude, r.longitude);
  // The keywords follow the path directly with no terminator between them; the two byte counts
  // tell a reader where to split.
  std::memcpy(b.data() + kPhotoIndexHeadBytes, r.path.data(), r.path.size() * 2);
  std::memcpy(b.data() + kPhotoIndexHeadBytes + r.path.size() * 2, r.keywords.data(), r.keywords.size() * 2);
  return b;
}

// A view into the vector, valid only while the vector lives and is not resized.
inline const PhotoIndexRecord& AsRecord(const std::vector<uint8_t>& b) {
  return *reinterpret_cast<const PhotoIndexRecord*>(b.data());
}

class IndexScope {
 public:
  // Drops any block left from before, then loads from a new empty folder, which must succeed
  // although it holds no index.
  IndexScope() {
    PhotoIndex.FreeBlock();
    EXPECT_EQ(LoadPhotoIndex(m_dir.path() + u"/"), 1);
  }
  ~IndexScope() { PhotoIndex.FreeBlock(); }
  // Records keep the order of these calls, and tests rely on it when they compare search results.
  void Add(const Rec& r) { ASSERT_EQ(AppendPhotoIndexRecord(MakeRecord(r).data()), 1); }

 private:
  ScratchDir m_dir;
};

// A node under |parent| (owned by it) with |condition| set by the caller.
inline CSearchNode* AddNode(CSearchNode* parent, const char16_t* text, bool catalog = false) {
  auto* n = new CSearchNode(text);
  n->m_bHasCondition = 1;
  n->m_bCatalog = catalog ? 1 : 0;
  parent->AppendChild(n);
  return n;
}

// Fills the slot's kind and text but not the node's condition flag, which AddNode sets.
inline void SetWords(CSearchNode* n, int slot, const char16_t* words) {
  n->m_condition.slots[slot].kind = 4;
  SetSlotWords(n->m_condition.slots[slot], words);
}

}  // namespace searchtest
