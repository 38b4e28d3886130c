/*
 * Tests photo index records against the search conditions of a tree node and keeps the user's
 * search tree in a file. Slot conditions are merged from the node upwards into one
 * SearchCondition, while tags stay with their nodes and are checked level by level. A record can
 * be tested directly with MatchSearchRecord and MatchSearchTags, or through CSearchMatcher, which
 * splits and upper-cases the words once and then takes many records. The file part writes nodes
 * depth first as length-prefixed records and rebuilds them with bounds checks at each step.
 */
#include "album/SearchCondition.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "album/PhotoIndex.h"
#include "album/SearchNode.h"
#include "core/ImageBuffer.h"
#include "core/ImageCodec.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace {

// Low byte first whatever the machine's own order, so the file layout is fixed: 0x1234 is stored
// as 34 12.
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void PutI32(uint8_t* p, int32_t v) {
  const uint32_t u = (uint32_t)v;
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(u >> (8 * i));
}
uint16_t GetU16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
int32_t GetI32(const uint8_t* p) { return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24); }

// Stops at |n| when no terminator is found, so a completely filled array can be measured too.
size_t UnitLength(const char16_t* s, size_t n) {
  size_t i = 0;
  while (i < n && s[i]) i++;
  return i;
}

// |word| anywhere in |text|, without regard to case.
bool ContainsNoCase(std::u16string_view text, std::u16string_view word) {
  if (word.size() > text.size()) return false;
  if (word.empty()) return true;
  for (size_t i = 0; i + word.size() <= text.size(); i++) {
    size_t k = 0;
    while (k < word.size() && platform::ToUpper(text[i + k]) == platform::ToUpper(word[k])) k++;
    if (k == word.size()) return true;
  }
  return false;
}

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

// Layout: kind at byte 0, value1 at 4, value2 at 8, then the words from 12 on, two bytes a unit.
// SlotFromBytes has to mirror it.
void SlotToBytes(const ConditionSlot& slot, uint8_t* out) {
  PutI32(out, slot.kind);
  PutI32(out + 4, slot.value1);
  PutI32(out + 8, slot.value2);
  for (int i = 0; i < kSlotWordUnits; i++) PutU16(out + 12 + 2 * i, slot.words[i]);
}

void SlotFromBytes(const uint8_t* in, ConditionSlot* slot) {
  slot->kind = GetI32(in);
  slot->value1 = GetI32(in + 4);
  slot->value2 = GetI32(in + 8);
  for (int i = 0; i < kSlotWordUnits; i++) slot->words[i] = GetU16(in + 12 + 2 * i);
}

// The slots come first, then the tags, then allTags; |out| must have room for
// kSearchConditionBytes.
void ConditionToBytes(const SearchCondition& c, uint8_t* out) {
  for (int k = 0; k < kConditionSlotCount; k++) SlotToBytes(c.slots[k], out + kConditionSlotBytes * k);
  uint8_t* t = out + kConditionSlotBytes * kConditionSlotCount;
  for (int i = 0; i < kConditionTagUnits; i++) PutU16(t + 2 * i, c.tags[i]);
  PutI32(t + 2 * kConditionTagUnits, c.allTags);
}

// Takes input of any length: bytes beyond kSearchConditionBytes are ignored and missing ones read
// as zero, so a short record still fills each field.
void ConditionFromBytes(const uint8_t* in, size_t n, SearchCondition* c) {
  uint8_t full[kSearchConditionBytes] = {};
  std::memcpy(full, in, std::min(n, kSearchConditionBytes));
  for (int k = 0; k < kConditionSlotCount; k++) SlotFromBytes(full + kConditionSlotBytes * k, &c->slots[k]);
  const uint8_t* t = full + kConditionSlotBytes * kConditionSlotCount;
  for (int i = 0; i < kConditionTagUnits; i++) c->tags[i] = GetU16(t + 2 * i);
  c->allTags = GetI32(t + 2 * kConditionTagUnits);
}

void SetSlotWords(ConditionSlot& slot, std::u16string_view words) {
  // Clearing the whole array first and copying one unit less than it holds leaves a terminator in
  // place and no remains of longer, older words.
  std::fill(std::begin(slot.words), std::end(slot.words), u'\0');
  words.substr(0, kSlotWordUnits - 1).copy(slot.words, kSlotWordUnits - 1);
}

void SetConditionTags(SearchCondition& c, std::u16string_view tags) {
  std::fill(std::begin(c.tags), std::end(c.tags), u'\0');
  // CopyStringCut is given a bare pointer, and a view need not end in a zero; the copy does.
  const std::u16string s(tags);
  CopyStringCut(c.tags, kConditionTagUnits, s.c_str());
}

// |t| has precedence: an empty slot takes over that of |s|, words are joined, flags are united,
// and in the remaining cases |t| keeps its own. Tags are not touched.
void MergeSearchCondition(SearchCondition& t, const SearchCondition& s) {
  for (int k = 0; k < kConditionSlotCount; k++) {
    ConditionSlot& a = t.slots[k];
    const ConditionSlot& b = s.slots[k];
    if (a.kind == kConditionNone) {
      a = b;
    } else if (a.kind == b.kind) {
      if (a.kind == kConditionWords) {
        const size_t la = UnitLength(a.words, kSlotWordUnits), lb = UnitLength(b.words, kSlotWordUnits);
        // "sea" and "2019 trip" have 3 and 9 units, and 3 + 1 + 9 = 13 is below 63, so they become
        // "sea 2019 trip" with the zero at index 13. If the joined text would be too long, the
        // target keeps just its own words.
        if (la + 1 + lb < 63) {
          a.words[la] = u' ';
          std::memcpy(a.words + la + 1, b.words, lb * 2);
          a.words[la + 1 + lb] = 0;
        }
      } else if (a.kind == kConditionFlags) {
        a.value1 |= b.value1;
      }
    }
  }
}

// Goes from the node towards the root, so the nearest node wins where two conditions differ. The
// walk ends at the first node without a condition, even if one further up has some. The result's
// tags stay empty.
void CollectSearchConditions(const CSearchNode* node, SearchCondition* result) {
  // The zeroed slots have to read as kConditionNone, or the merge would not fill them from the
  // first node.
  std::memset(result, 0, sizeof *result);
  for (const CSearchNode* n = node; n && n->m_bHasCondition; n = n->Parent()) MergeSearchCondition(*result, n->m_condition);
}

// |slot| is not const because a words slot without a single word is switched off here, which
// spares later records the splitting.
int MatchConditionSlot(ConditionSlot& slot, int32_t x, const char16_t* text) {
  switch (slot.kind) {
    case kConditionEqual:
      return x == slot.value1;
    case kConditionRange:
    case kConditionDateRange:
      // The upper end is excluded: 100 to 200 takes 100 and 199 but not 200.
      return slot.value1 <= x && x < slot.value2;
    case kConditionNear:
      if (slot.value1 == 0) return 1;
      // Both ends count: 50 with a tolerance of 5 takes 45 to 55. The difference is formed in 64
      // bits because two distant 32-bit values could overflow.
      return std::llabs((int64_t)x - slot.value1) <= slot.value2;
    case kConditionWords: {
      // Words set on a numeric slot arrive here without text, and such a condition rejects the
      // record.
      if (!text) return 0;
      TagText words[kKeywordListMax];
      const int n = SplitKeywords(std::u16string_view(slot.words, UnitLength(slot.words, kSlotWordUnits)), words);
      if (n == 0) {
        slot.kind = kConditionNone;
        return 1;
      }
      const std::u16string_view t(text);
      for (int i = 0; i < n; i++)
        if (!ContainsNoCase(t, words[i].text)) return 0;
      return 1;
    }
    default:
      return 1;
  }
}

// "/a/trip.2019.jpg" gives "trip.2019". A name of more than 255 units gives an empty text, in
// which no search word is found.
std::u16string SearchFileName(std::u16string_view path) {
  const size_t slash = path.find_last_of(u'/');
  std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of(u'.');
  if (dot != std::u16string_view::npos) name = name.substr(0, dot);
  if (name.size() > 255) return {};
  return std::u16string(name);
}

// All slots in use must accept the record, and the first refusal ends the test. |c| may be
// changed: MatchConditionSlot switches off word slots that hold no words.
int MatchSearchRecord(const PhotoIndexRecord& r, const char16_t* fileName, int32_t fileType, SearchCondition& c) {
  const int camera = r.HasCamera();
  for (int k = 0; k < kConditionSlotCount; k++) {
    if (k == 22) continue;
    ConditionSlot& slot = c.slots[k];
    if (slot.kind == kConditionNone) continue;
    int32_t x = 0;
    const char16_t* text = nullptr;
    std::u16string widened;
    switch (k) {
      case kSlotFileName: text = fileName ? fileName : u""; break;
      case kSlotFileType: x = fileType; break;
      case kSlotWidth: x = r.Width(); break;
      case kSlotHeight: x = r.Height(); break;
      case kSlotLongSide: x = std::max(r.Width(), r.Height()); break;
      case kSlotLandscape: x = r.Width() > r.Height() ? 1 : 0; break;
      case kSlotFileSize: x = (int32_t)r.FileSize(); break;
      case kSlotCamera: x = camera; break;
      // Year first, so that comparing numbers compares dates: 14 March 2021 becomes 20210314.
      case kSlotDate: x = camera ? r.Year() * 10000 + r.Month() * 100 + r.Day() : 0; break;
      case kSlotMake: widened = Widen(r.Make()); text = widened.c_str(); break;
      case kSlotModel: widened = Widen(r.Model()); text = widened.c_str(); break;
      // Without camera data the value is 0xFFFF and not 0, so a condition that asks for exactly 0
      // does not take such a record.
      case kSlotColorSpace: x = camera ? r.ColorSpace() : 0xFFFF; break;
      case kSlotMetering: x = camera ? r.MeteringMode() : 0xFFFF; break;
      case kSlotFlash: x = camera ? r.Flash() : 0xFFFF; break;
      case kSlotIso: x = camera ? r.IsoBy50() : 0xFFFF; break;
      case kSlotFNumber: x = r.FNumberTimes10(); break;
      case kSlotExposure: {
        const uint16_t d = r.ExposureDenominator();
        // In ten-thousandths, fraction dropped: 1/4 gives 2500 and 1/8000 gives 1. A zero
        // denominator gives 0 instead of a division by zero.
        x = d ? (int32_t)((double)r.ExposureNumerator() / d * 10000.0) : 0;
        break;
      }
      // Slots 17 to 21 share one byte, taken apart from the low end in fields of 3, 2, 1, 1 and 1
      // bits: 0xB5 gives 5, 2, 1, 0 and 1.
      case 17: x = r.head[kRecFlags] & 7; break;
      case 18: x = r.head[kRecFlags] >> 3 & 3; break;
      case 19: x = r.head[kRecFlags] >> 5 & 1; break;
      case 20: x = r.head[kRecFlags] >> 6 & 1; break;
      case 21: x = r.head[kRecFlags] >> 7 & 1; break;
      // Degrees times 10000, cut towards zero on both sides: 48.85837 becomes 488583 and -33.86785
      // becomes -338678.
      case kSlotLatitude: x = (int32_t)std::trunc(r.Latitude() * 10000.0); break;
      case kSlotLongitude: x = (int32_t)std::trunc(r.Longitude() * 10000.0); break;
      default: break;
    }
    if (!MatchConditionSlot(slot, x, text)) return 0;
  }
  return 1;
}

// The node and its unbroken chain of catalog parents are tested one by one, and each level that
// has tags must be satisfied. With "beach sunset" (one is enough) under a parent with "family",
// the keywords "sunset family" pass and "sunset" alone fails.
int MatchSearchTags(std::u16string_view keywords, const CSearchNode* node) {
  for (const CSearchNode* n = node; n;) {
    const CSearchNode* p = n->Parent() && n->Parent()->m_bCatalog ? n->Parent() : nullptr;
    TagText tags[kKeywordListMax];
    const int nt = SplitKeywords(std::u16string_view(n->m_condition.tags, UnitLength(n->m_condition.tags, kConditionTagUnits)), tags);
    if (nt > 0) {
      TagText words[kKeywordListMax];
      const int nw = SplitKeywords(keywords, words);
      // A level with tags cannot be met by a photo without keywords.
      if (nw == 0) return 0;
      auto has = [&](const char16_t* tag) {
        for (int i = 0; i < nw; i++)
          if (platform::EqualsNoCase(words[i].text, tag)) return true;
        return false;
      };
      // Only the value 1 asks for all tags; with any other value one of them is enough.
      if (n->m_condition.allTags == 1) {
        for (int i = 0; i < nt; i++)
          if (!has(tags[i].text)) return 0;
      } else {
        bool any = false;
        for (int i = 0; i < nt && !any; i++) any = has(tags[i].text);
        if (!any) return 0;
      }
    }
    n = p;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// The prepared search

namespace {

// The numeric cases of MatchSearchRecord once more. Both must give the same value for a slot, or
// the prepared search and the direct one would find different photos. The file type is absent
// because Match works it out from the path.
int32_t SlotValue(const PhotoIndexRecord& r, int k) {
  const int camera = r.HasCamera();
  switch (k) {
    case kSlotWidth: return r.Width();
    case kSlotHeight: return r.Height();
    case kSlotLongSide: return std::max(r.Width(), r.Height());
    case kSlotLandscape: return r.Width() > r.Height() ? 1 : 0;
    case kSlotFileSize: return (int32_t)r.FileSize();
    case kSlotCamera: return camera;
    case kSlotDate: return camera ? r.Year() * 10000 + r.Month() * 100 + r.Day() : 0;
    case kSlotColorSpace: return camera ? r.ColorSpace() : 0xFFFF;
    case kSlotMetering: return camera ? r.MeteringMode() : 0xFFFF;
    case kSlotFlash: return camera ? r.Flash() : 0xFFFF;
    case kSlotIso: return camera ? r.IsoBy50() : 0xFFFF;
    case kSlotFNumber: return r.FNumberTimes10();
    case kSlotExposure: {
      const uint16_t d = r.ExposureDenominator();
      return d ? (int32_t)((double)r.ExposureNumerator() / d * 10000.0) : 0;
    }
    case 17: return r.head[kRecFlags] & 7;
    case 18: return r.head[kRecFlags] >> 3 & 3;
    case 19: return r.head[kRecFlags] >> 5 & 1;
    case 20: return r.head[kRecFlags] >> 6 & 1;
    case 21: return r.head[kRecFlags] >> 7 & 1;
    case kSlotLatitude: return (int32_t)std::trunc(r.Latitude() * 10000.0);
    case kSlotLongitude: return (int32_t)std::trunc(r.Longitude() * 10000.0);
    default: return 0;
  }
}

char16_t UnitAt(const uint8_t* p, size_t i) {
  char16_t c;
  // Copied bytewise, so the units may lie at an odd address within the record.
  std::memcpy(&c, p + 2 * i, 2);
  return c;
}

// |upper| (already upper-cased) equals the units at |p| ignoring case.
bool EqualsUpper(const uint8_t* p, size_t n, const std::u16string& upper) {
  if (n != upper.size()) return false;
  for (size_t i = 0; i < n; i++)
    if (platform::ToUpper(UnitAt(p, i)) != upper[i]) return false;
  return true;
}

}  // namespace

// Sorts the merged slots into numeric ones and word lists and collects the tag levels, so that
// Match no longer splits condition texts. Slots that cannot reject a record are left out; one that
// rejects every record sets m_never.
CSearchMatcher::CSearchMatcher(const CSearchNode* node) {
  CollectSearchConditions(node, &m_condition);
  for (int k = 0; k < kConditionSlotCount; k++) {
    const ConditionSlot& slot = m_condition.slots[k];
    // Slot 22, empty slots and flags pass in MatchSearchRecord as well, so there is nothing to
    // prepare for them.
    if (k == 22 || slot.kind == kConditionNone || slot.kind == kConditionFlags || slot.kind > kConditionNear) continue;
    const bool textSlot = k == kSlotFileName || k == kSlotMake || k == kSlotModel;
    if (slot.kind == kConditionWords) {
      // Comes before the words are split, as MatchConditionSlot also rejects missing text first:
      // such a slot refuses everything even when it holds no words.
      if (!textSlot) {
        m_never = true;
        continue;
      }
      TagText words[kKeywordListMax];
      const int n = SplitKeywords(std::u16string_view(slot.words, UnitLength(slot.words, kSlotWordUnits)), words);
      if (n == 0) continue;  // passes every record
      WordSlot w{k, {}};
      for (int i = 0; i < n; i++) w.words.push_back(platform::ToUpper(words[i].text));
      m_words.push_back(std::move(w));
    } else if (!textSlot) {
      m_numeric.push_back(k);
    } else {
      // A numeric kind in a text slot compares 0.
      if (!MatchConditionSlot(m_condition.slots[k], 0, nullptr)) m_never = true;
    }
  }
  // The same chain of nodes as in MatchSearchTags. Levels without tags are dropped, so each entry
  // of m_tags holds at least one tag.
  for (const CSearchNode* n = node; n;) {
    TagText tags[kKeywordListMax];
    const int nt = SplitKeywords(std::u16string_view(n->m_condition.tags, UnitLength(n->m_condition.tags, kConditionTagUnits)), tags);
    if (nt > 0) {
      TagLevel level{{}, n->m_condition.allTags == 1};
      for (int i = 0; i < nt; i++) level.tags.push_back(platform::ToUpper(tags[i].text));
      m_tags.push_back(std::move(level));
    }
    n = n->Parent() && n->Parent()->m_bCatalog ? n->Parent() : nullptr;
  }
}

// Numbers are compared first, then texts, then tags, so strings for the word test are built only
// for records that passed the numbers.
int CSearchMatcher::Match(const PhotoIndexRecord& r) const {
  if (m_never) return 0;
  for (int k : m_numeric) {
    // A copy, because MatchConditionSlot takes a slot it may change and the matcher is const here.
    ConditionSlot slot = m_condition.slots[k];
    const int32_t x = k == kSlotFileType ? GetImageFileType(r.Path().c_str()) : SlotValue(r, k);
    if (!MatchConditionSlot(slot, x, nullptr)) return 0;
  }
  for (const WordSlot& w : m_words) {
    std::u16string text;
    if (w.slot == kSlotFileName) text = SearchFileName(r.Path());
    else text = Widen(w.slot == kSlotMake ? r.Make() : r.Model());
    // Both sides are upper-cased, so a plain find does the work of ContainsNoCase.
    const std::u16string upper = platform::ToUpper(text);
    for (const std::u16string& word : w.words)
      if (upper.find(word) == std::u16string::npos) return 0;
  }
  // Without tag levels MatchTags must not be asked, since it refuses records that have no
  // keywords.
  return m_tags.empty() ? 1 : MatchTags(r);
}

// Compares the keywords where they lie in the record, without making a string of each. Relies on
// m_tags not being empty.
int CSearchMatcher::MatchTags(const PhotoIndexRecord& r) const {
  // The record's words as SplitKeywords gives them; a text of more than 16 words goes the
  // long way, since repeats then decide which words count.
  const uint8_t* k = r.Tail() + r.PathBytes();
  const size_t n = r.KeywordBytes() / 2;
  struct Word {
    size_t start, length;
  } words[kKeywordListMax];
  int count = 0;
  bool many = false;
  for (size_t i = 0; i < n;) {
    while (i < n && UnitAt(k, i) == u' ') i++;
    if (i >= n) break;
    const size_t start = i;
    while (i < n && UnitAt(k, i) != u' ') i++;
    if (count == kKeywordListMax) {
      many = true;
      break;
    }
    // Cut to the length a TagText can hold, so that an overlong keyword compares as it would after
    // SplitKeywords.
    words[count++] = Word{start, std::min<size_t>(i - start, kTagTextUnits - 1)};
  }
  if (count == 0) return 0;
  TagText split[kKeywordListMax];
  if (many) {
    count = SplitKeywords(r.Keywords(), split);
    // The offsets found so far are discarded: the texts now lie in |split|, and only the lengths
    // are still used.
    for (int i = 0; i < count; i++) words[i] = Word{0, std::char_traits<char16_t>::length(split[i].text)};
  }
  auto has = [&](const std::u16string& tag) {
    for (int i = 0; i < count; i++) {
      const uint8_t* p = many ? reinterpret_cast<const uint8_t*>(split[i].text) : k + 2 * words[i].start;
      if (EqualsUpper(p, words[i].length, tag)) return true;
    }
    return false;
  };
  for (const TagLevel& level : m_tags) {
    if (level.all) {
      for (const std::u16string& t : level.tags)
        if (!has(t)) return 0;
    } else {
      bool any = false;
      for (size_t i = 0; i < level.tags.size() && !any; i++) any = has(level.tags[i]);
      if (!any) return 0;
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// UserSearchTree.db

void WriteSearchTreeNode(std::vector<uint8_t>& out, const CSearchNode* node) {
  // Nodes are kept by offset because |out| grows. |p| is good only until the first child is
  // written, which may move the buffer, so all fields of this node are filled in before the
  // recursion.
  const size_t at = out.size();
  // Two bytes for the size, then the record; the zero fill covers whatever the fields below leave
  // unwritten.
  out.resize(at + 2 + kSearchTreeRecordSize, 0);
  uint8_t* p = out.data() + at;
  PutU16(p, kSearchTreeRecordSize);
  char16_t name[32] = {};
  if (node->Text()) CopyStringCut(name, 32, node->Text());
  for (int i = 0; i < 32; i++) PutU16(p + 2 + 2 * i, name[i]);
  ConditionToBytes(node->m_condition, p + 66);
  // The count has to fit 16 bits, and the loop below uses the same limit, so the number stored
  // agrees with the records that follow.
  const size_t children = std::min<size_t>(node->m_children.size(), 0xFFFF);
  // Has to be the last two bytes of the record, where ReadSearchTreeNode looks for the count.
  PutU16(p + 2 + 4080, (uint16_t)children);
  for (size_t i = 0; i < children; i++) WriteSearchTreeNode(out, node->Child(i));
}

// The root itself is not stored, only what hangs below it; ReadSearchTree attaches the nodes to a
// root supplied by its caller.
int WriteSearchTree(const CSearchNode* catalogRoot, const std::u16string& path) {
  if (!catalogRoot || path.empty()) return 0;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < catalogRoot->m_children.size(); i++) WriteSearchTreeNode(bytes, catalogRoot->Child(i));
  return platform::ReplaceFileAtomic(path, bytes.data(), bytes.size());
}

// Reads one record and, recursively, its children. The caller has already consumed the two size
// bytes, and |*pos| never passes |length|, so the subtractions below cannot wrap. Null means no
// node: a size out of bounds leaves |*pos| where it is, while a record cut off by the end moves it
// there, which stops the callers' reading too.
CSearchNode* ReadSearchTreeNode(const uint8_t* data, size_t length, size_t* pos, uint16_t size, int depth) {
  if (depth > kSearchTreeMaxDepth) {
    // A damaged file could nest without end: nothing after this point is trusted.
    *pos = length;
    return nullptr;
  }
  if (size < kSearchTreeRecordMin || size > kSearchTreeRecordMax) return nullptr;
  if (length - *pos < size) {
    *pos = length;
    return nullptr;
  }
  const uint8_t* p = data + *pos;
  *pos += size;
  auto* node = new (std::nothrow) CSearchNode();
  if (!node) return nullptr;
  // Neither flag is in the file. Both are needed for CollectSearchConditions and the tag walk to
  // climb through the nodes read.
  node->m_bHasCondition = 1;
  node->m_bCatalog = 1;
  char16_t name[32];
  for (int i = 0; i < 32; i++) name[i] = GetU16(p + 2 * i);
  // At most 31 units are taken, so a stored name without a terminator stays within the array.
  node->SetText(std::u16string(name, UnitLength(name, 31)).c_str());
  // A shorter record holds a shorter condition: 64 bytes of name and 2 of child count come off, so
  // a size of 1000 leaves 934 bytes and the rest reads as zero. kSearchTreeRecordMin must
  // therefore not be below 66, or the subtraction would wrap.
  ConditionFromBytes(p + 64, size <= 4081 ? size - 66u : kSearchConditionBytes, &node->m_condition);
  const uint16_t children = GetU16(p + size - 2);
  for (uint16_t i = 0; i < children; i++) {
    // The count may promise more children than the data holds; the rest are passed over and the
    // node keeps those already read.
    if (length - *pos < 2) {
      *pos = length;
      continue;
    }
    const uint16_t s = GetU16(data + *pos);
    *pos += 2;
    // A child that cannot be read is left out, and reading goes on with its next sibling.
    if (CSearchNode* child = ReadSearchTreeNode(data, length, pos, s, depth + 1)) node->AppendChild(child);
  }
  return node;
}

// Fills an empty root only, so a second call cannot double the tree. Returns the number of
// top-level nodes, which is 0 as well when the file cannot be read.
int ReadSearchTree(CSearchNode* catalogRoot, const std::u16string& path) {
  if (!catalogRoot || !catalogRoot->m_children.empty()) return 0;
  std::vector<uint8_t> bytes;
  if (!platform::ReadWholeFile(path, bytes, kSearchTreeFileCap)) return 0;
  size_t pos = 0;
  int count = 0;
  while (bytes.size() - pos >= 2) {
    const uint16_t s = GetU16(bytes.data() + pos);
    pos += 2;
    CSearchNode* node = ReadSearchTreeNode(bytes.data(), bytes.size(), &pos, s, 1);
    // The first unreadable top-level record ends the reading; the nodes attached before it stay.
    if (!node) break;
    catalogRoot->AppendChild(node);
    count++;
  }
  return count;
}
