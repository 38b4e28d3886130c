/*
 * Checks search conditions from their stored bytes, through merging and matching, to the tree file
 * that holds whole catalogues. Matches collects a node's effective condition anew on each call and
 * serves as the reference answer. CSearchMatcher is prepared once for a node and must agree with
 * it over random conditions and records. The tree file tests first write and read back a real
 * tree, then build files byte by byte to control record sizes, child counts and nesting.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "SearchTestSupport.h"
#include "album/SearchCondition.h"
#include "album/SearchNode.h"
#include "core/ImageCodec.h"
#include "platform/File.h"
#include "platform/ScratchDir.h"

namespace {

using searchtest::AddNode;
using searchtest::AsRecord;
using searchtest::MakeRecord;
using searchtest::Rec;
using searchtest::SetWords;

std::u16string Words(const ConditionSlot& s) { return std::u16string(s.words); }

// MatchSearchRecord as the search calls it: a fresh copy of the node's effective condition.
int Matches(const CSearchNode* node, const Rec& r) {
  SearchCondition c;
  CollectSearchConditions(node, &c);
  // The bytes need a name of their own, because AsRecord only views them and the match reads them
  // in the next statement. Tags are tested through the node and not through c, since each
  // catalogue above has its own say on them.
  const std::vector<uint8_t> b = MakeRecord(r);
  return MatchSearchRecord(AsRecord(b), SearchFileName(r.path).c_str(), GetImageFileType(r.path.c_str()), c) &&
         MatchSearchTags(r.keywords, node);
}

TEST(SearchCondition, StoredBytesFollowTheRecordLayout) {
  SearchCondition c{};
  // Slots 0 and 24 are the first and the last. A slot takes 140 bytes: kind at 0, the two values
  // at 4 and 8, words from 12. The 25 slots end at 3500, where the tags begin; allTags follows at
  // 4012.
  c.slots[0].kind = 4;
  SetSlotWords(c.slots[0], u"AB");
  c.slots[24].kind = 6;
  c.slots[24].value1 = -23522;
  c.slots[24].value2 = 1000;
  SetConditionTags(c, u"sea");
  c.allTags = 1;
  std::vector<uint8_t> b(kSearchConditionBytes);
  ConditionToBytes(c, b.data());
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[12], 'A');
  EXPECT_EQ(b[14], 'B');
  EXPECT_EQ(b[16], 0);
  // Kind 6, then -23522 as 0xFFFFA41E and 1000 as 0x3E8, each with its low byte first.
  const uint8_t lon[12] = {6, 0, 0, 0, 0x1E, 0xA4, 0xFF, 0xFF, 0xE8, 0x03, 0, 0};
  EXPECT_EQ(std::memcmp(b.data() + 140 * 24, lon, 12), 0);
  EXPECT_EQ(b[3500], 's');
  EXPECT_EQ(b[4012], 1);
  SearchCondition back;
  ConditionFromBytes(b.data(), b.size(), &back);
  EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);
  // A shorter record fills the rest with zeros.
  ConditionFromBytes(b.data(), 140, &back);
  // The 140 bytes cover slot 0 alone. back still held the full condition from before, so these
  // zeros show that the rest is cleared and not merely left.
  EXPECT_EQ(back.slots[24].kind, 0);
  EXPECT_EQ(back.allTags, 0);
  EXPECT_EQ(Words(back.slots[0]), u"AB");
}

TEST(SearchCondition, MergeLetsTheNodeWinAndJoinsWordsWhileTheyFit) {
  CSearchNode root;
  CSearchNode* year = AddNode(&root, u"2020", true);
  CSearchNode* beach = AddNode(year, u"beach", true);
  SetWords(year, kSlotFileName, u"2020");
  SetWords(beach, kSlotFileName, u"BEACH");
  SearchCondition c;
  CollectSearchConditions(beach, &c);
  // The node's own words come first, then a space and the words from above.
  EXPECT_EQ(Words(c.slots[kSlotFileName]), u"BEACH 2020");

  // Every word must occur in the file name, in either case. The last row fails because its 2020
  // stands only in the folder.
  const struct {
    const char16_t* path;
    int passes;
  } names[] = {{u"/p/IMG_BEACH_2020.jpg", 1}, {u"/p/IMG_BEACH_2019.jpg", 0}, {u"/p/img_beach_2020.JPG", 1},
               {u"/p/2020/BEACH.jpg", 0}};
  for (const auto& n : names) {
    Rec r;
    r.path = n.path;
    EXPECT_EQ(Matches(beach, r), n.passes) << platform::ToUtf8(n.path);
  }

  // 40 + 1 + 25 units do not fit: only the node's own words count.
  SetWords(year, kSlotFileName, std::u16string(25, u'y').c_str());
  SetWords(beach, kSlotFileName, std::u16string(40, u'b').c_str());
  CollectSearchConditions(beach, &c);
  // The 66 units exceed a slot's 64, one of which is the closing zero. The parent's words are then
  // dropped whole, not cut to fit.
  EXPECT_EQ(Words(c.slots[kSlotFileName]), std::u16string(40, u'b'));

  // Same kinds: the node's range stays, flags join; different kinds: the node's slot stays.
  SearchCondition t{}, s{};
  t.slots[8] = {3, 20191200, 20191232, {}};
  s.slots[8] = {3, 20190000, 20199999, {}};
  t.slots[17] = {5, 1, 0, {}};
  s.slots[17] = {5, 4, 0, {}};
  t.slots[2] = {1, 10, 0, {}};
  s.slots[2] = {2, 0, 5, {}};
  s.slots[3] = {2, 7, 9, {}};
  // t stands for the node and s for the one above. Slot 17 joins its flags as 1 | 4 = 5, slot 2
  // keeps kind 1 against kind 2, and slot 3, empty in t, is taken over from s.
  MergeSearchCondition(t, s);
  EXPECT_EQ(t.slots[8].value1, 20191200);
  EXPECT_EQ(t.slots[8].value2, 20191232);
  EXPECT_EQ(t.slots[17].value1, 5);
  EXPECT_EQ(t.slots[2].kind, 1);
  EXPECT_EQ(t.slots[3].value1, 7);
}

TEST(SearchCondition, SlotsTestTheRecordFacts) {
  CSearchNode root;
  CSearchNode* n = AddNode(&root, u"n");
  // A reference into the node, so assigning an empty SearchCondition to c clears what SetWords(n,
  // ...) wrote before.
  SearchCondition& c = n->m_condition;
  Rec camera;
  camera.camera = true;
  camera.year = 2019;
  camera.month = 12;
  camera.day = 5;
  camera.iso = 8;
  camera.fnumber = 28;
  camera.exposureNum = 1;
  camera.exposureDen = 250;
  camera.make = "Canon";
  // Keeps the camera's values and loses only the flag, so a failed match comes from the flag and
  // not from missing numbers.
  Rec plain = camera;
  plain.camera = false;

  // Blanks in a word slot match every file.
  SetWords(n, kSlotFileName, u"   ");
  EXPECT_EQ(Matches(n, plain), 1);
  c = SearchCondition{};
  // Without camera facts the date is 0 and ISO 0xFFFF, so ranges fail them.
  c.slots[kSlotDate] = {3, 20190000, 20199999, {}};
  EXPECT_EQ(Matches(n, camera), 1);
  EXPECT_EQ(Matches(n, plain), 0);
  c = SearchCondition{};
  c.slots[kSlotIso] = {2, 2, 9, {}};
  EXPECT_EQ(Matches(n, camera), 1);
  EXPECT_EQ(Matches(n, plain), 0);
  // The value that stands for no ISO can itself be searched for, which finds the files without
  // camera facts.
  c.slots[kSlotIso] = {1, 0xFFFF, 0, {}};
  EXPECT_EQ(Matches(n, plain), 1);
  c = SearchCondition{};
  // 1/250 s is 40 ten-thousandths of a second, at the lower end of 40..41.
  c.slots[kSlotExposure] = {2, 40, 41, {}};
  c.slots[kSlotFNumber] = {2, 28, 29, {}};
  EXPECT_EQ(Matches(n, plain), 1) << "F-number and exposure are tested without the camera bit too";
  c = SearchCondition{};
  SetWords(n, kSlotMake, u"canon");
  EXPECT_EQ(Matches(n, camera), 1);
  // A word condition in a numeric slot fails every record.
  c = SearchCondition{};
  SetWords(n, kSlotWidth, u"640");
  EXPECT_EQ(Matches(n, camera), 0);
  // A place centre of 0 matches everywhere; otherwise within the radius, inclusive.
  c = SearchCondition{};
  c.slots[kSlotLatitude] = {6, 0, 1000, {}};
  camera.latitude = -33.86;
  EXPECT_EQ(Matches(n, camera), 1);
  // Degrees are scaled by 10000, so -33.86 becomes -338600. This centre lies exactly 1000 away and
  // still matches; the next one, at 1001, does not.
  c.slots[kSlotLatitude] = {6, -338600 + 1000, 1000, {}};
  EXPECT_EQ(Matches(n, camera), 1);
  c.slots[kSlotLatitude] = {6, -338600 + 1001, 1000, {}};
  EXPECT_EQ(Matches(n, camera), 0);
}

TEST(SearchCondition, TagsOfTheNodeAndOfEveryCatalogueAbove) {
  // The two roots differ in m_bCatalog: sea hangs under a plain tag root, the other nodes under a
  // catalogue root.
  CSearchNode tagRoot, catalogRoot;
  catalogRoot.m_bCatalog = 1;
  CSearchNode* sea = AddNode(&tagRoot, u"Sea");
  SetConditionTags(sea->m_condition, u"Sea");
  sea->m_condition.allTags = 1;
  CSearchNode* any = AddNode(&catalogRoot, u"any", true);
  SetConditionTags(any->m_condition, u"sea sun");
  // Tags match whole words in either case, so "seaside" does not satisfy Sea. With all at 0 one of
  // the two tags is enough; with 1 both must be there, in any order.
  const struct {
    const CSearchNode* node;
    int all;
    const char16_t* keywords;
    int passes;
  } cases[] = {{sea, 1, u"sea sand", 1},  {sea, 1, u"seaside", 0}, {sea, 1, u"", 0},
               {any, 0, u"sea sand", 1},  {any, 1, u"sea sand", 0}, {any, 1, u"SUN sea", 1}};
  for (const auto& c : cases) {
    // Only the catalogue node changes between rows; sea keeps the allTags it was given above.
    if (c.node == any) any->m_condition.allTags = c.all;
    EXPECT_EQ(MatchSearchTags(c.keywords, c.node), c.passes) << platform::ToUtf8(c.keywords) << " all " << c.all;
  }
  // A child catalogue also needs its parent's tags; a node without tags defers to it.
  any->m_condition.allTags = 0;
  CSearchNode* child = AddNode(any, u"child", true);
  SetConditionTags(child->m_condition, u"sand");
  // "sand" satisfies the child and "sea" the parent, which needs just one of its two tags. Without
  // "sea" the parent refuses the record, although the child's own tag is met.
  EXPECT_EQ(MatchSearchTags(u"sand sea", child), 1);
  EXPECT_EQ(MatchSearchTags(u"sand", child), 0);
  CSearchNode* plain = AddNode(any, u"plain", true);
  EXPECT_EQ(MatchSearchTags(u"sun", plain), 1);
  EXPECT_EQ(MatchSearchTags(u"rain", plain), 0);
}

// The prepared search must answer as the plain tests do, whatever the condition.
TEST(SearchCondition, PreparedSearchAgreesWithThePlainTests) {
  // A fixed seed gives the same sequence in each run, so a reported round can be reproduced.
  std::mt19937 rng(7);
  auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
  const char16_t* words[] = {u"sea", u"Sun", u"SAND", u"beach", u"sea-side", u"x"};
  CSearchNode catalogRoot;
  catalogRoot.m_bCatalog = 1;
  for (int round = 0; round < 400; round++) {
    // This ends the previous round's nodes, so parent, node and the matcher must all be made anew.
    catalogRoot.DeleteChildren();
    CSearchNode* parent = AddNode(&catalogRoot, u"p", true);
    CSearchNode* node = AddNode(parent, u"n", pick(2) == 0);
    for (CSearchNode* n : {parent, node}) {
      for (int k = 0; k < 3; k++) {
        const int slot = pick(25);
        ConditionSlot& s = n->m_condition.slots[slot];
        // Kinds 0 to 7 go into any slot, whether they suit it or not, because both searches must
        // also agree on mismatched conditions. The same slot may be drawn twice; the later draw
        // then replaces kind and values.
        s.kind = pick(8);
        // Zero is drawn more often than chance would give, as it has a special meaning in a place
        // slot. Other values run from -500 to 2499, and value2 is never below value1.
        s.value1 = pick(3) == 0 ? 0 : pick(3000) - 500;
        s.value2 = s.value1 + pick(2000);
        if (s.kind == 4) SetSlotWords(s, pick(4) == 0 ? u" " : words[pick(6)]);
      }
      if (pick(2)) SetConditionTags(n->m_condition, std::u16string(words[pick(6)]) + u" " + words[pick(6)]);
      n->m_condition.allTags = pick(2);
    }
    // Built after the conditions are filled in, since the preparation reads them; one matcher then
    // serves all 20 records.
    const CSearchMatcher matcher(node);
    for (int i = 0; i < 20; i++) {
      Rec r;
      const char16_t* ext[] = {u".jpg", u".png", u".nef", u".txt"};
      r.path = std::u16string(u"/p/") + words[pick(6)] + u"_" + words[pick(6)] + ext[pick(4)];
      for (int w = pick(20); w > 0; w--) r.keywords += std::u16string(words[pick(6)]) + u" ";
      r.type = (uint8_t)pick(9);
      r.width = (uint16_t)pick(3000);
      r.height = (uint16_t)pick(3000);
      r.camera = pick(2);
      r.year = pick(3) ? 0 : 2000;
      r.iso = (uint8_t)pick(20);
      r.fnumber = (uint8_t)pick(100);
      r.make = pick(2) ? "Sea" : "";
      r.exposureNum = (uint16_t)pick(3);
      r.exposureDen = (uint16_t)pick(300);
      // From -1.00 to 0.99 degrees, or -10000 to 9900 once scaled, so the small random centres are
      // sometimes hit and sometimes missed.
      r.latitude = (pick(200) - 100) / 100.0;
      r.flagByte = (uint8_t)pick(256);
      const std::vector<uint8_t> b = MakeRecord(r);
      // The text after << is only built when the comparison fails, so the dump of both nodes'
      // slots costs nothing otherwise.
      EXPECT_EQ(matcher.Match(AsRecord(b)), Matches(node, r)) << "round " << round << [&] {
        std::string d;
        for (const CSearchNode* n : {node, parent})
          for (int k = 0; k < 25; k++)
            if (n->m_condition.slots[k].kind)
              d += " slot" + std::to_string(k) + " kind" + std::to_string(n->m_condition.slots[k].kind) + " " +
                   std::to_string(n->m_condition.slots[k].value1) + ".." + std::to_string(n->m_condition.slots[k].value2) +
                   " '" + platform::ToUtf8(n->m_condition.slots[k].words) + "'";
        return d + " path " + platform::ToUtf8(r.path);
      }();
    }
  }
}

// ---------------------------------------------------------------------------------------
// UserSearchTree.db

std::vector<uint8_t> ReadAll(const std::u16string& path) {
  std::vector<uint8_t> b;
  EXPECT_EQ(platform::ReadWholeFile(path, b, 1 << 24), 1);
  return b;
}

TEST(SearchTreeFile, CataloguesReadBackAsWritten) {
  ScratchDir d;
  CSearchNode root;
  root.m_bCatalog = 1;
  CSearchNode* a = AddNode(&root, u"Holidays", true);
  SetWords(a, kSlotFileName, u"IMG");
  CSearchNode* a1 = AddNode(a, u"Beach", true);
  a1->m_condition.slots[kSlotDate] = {3, 20210501, 20210601, {}};
  SetConditionTags(a1->m_condition, u"sea sun");
  a1->m_condition.allTags = 1;
  CSearchNode* b = AddNode(&root, std::u16string(40, u'n').c_str(), true);
  b->m_condition.slots[kSlotIso] = {2, 2, 8, {}};
  const std::u16string path = d / u"UserSearchTree.db";
  ASSERT_EQ(WriteSearchTree(&root, path), 1);
  const std::vector<uint8_t> bytes = ReadAll(path);
  // Three catalogues, with no record for the root. Each has a 2-byte size and 4082 bytes: 64 for
  // the name, 4016 for the condition and 2 for the child count.
  ASSERT_EQ(bytes.size(), 3u * 4084);
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 4082);
  EXPECT_EQ(bytes[4082] | bytes[4083] << 8, 1) << "the first catalogue has one child";

  CSearchNode back;
  back.m_bCatalog = 1;
  // The result counts the catalogues directly below the root, so Beach, one level deeper, is not
  // in it.
  ASSERT_EQ(ReadSearchTree(&back, path), 2);
  ASSERT_EQ(back.m_children.size(), 2u);
  const CSearchNode* ra = back.Child(0);
  ASSERT_EQ(ra->m_children.size(), 1u);
  EXPECT_EQ(std::u16string(ra->Text()), u"Holidays");
  EXPECT_EQ(std::memcmp(&ra->m_condition, &a->m_condition, sizeof(SearchCondition)), 0);
  EXPECT_EQ(std::memcmp(&ra->Child(0)->m_condition, &a1->m_condition, sizeof(SearchCondition)), 0);
  EXPECT_EQ(ra->Child(0)->Parent(), ra);
  EXPECT_TRUE(ra->m_bCatalog && ra->m_bHasCondition);
  // A name field holds 32 units. The 40 letters are cut to 29 and two dots, which with the closing
  // zero fill it exactly.
  EXPECT_EQ(std::u16string(back.Child(1)->Text()), std::u16string(29, u'n') + u"..");
  // Read only into an empty catalogue root.
  EXPECT_EQ(ReadSearchTree(&back, path), 0);
  EXPECT_EQ(back.m_children.size(), 2u);
  // An empty tree gives an empty file.
  root.DeleteChildren();
  ASSERT_EQ(WriteSearchTree(&root, path), 1);
  EXPECT_TRUE(ReadAll(path).empty());
}

TEST(SearchTreeFile, OddRecordSizesAndDamagedFiles) {
  ScratchDir d;
  const std::u16string path = d / u"UserSearchTree.db";
  // Appends the low byte first, as the file stores its sizes and counts.
  auto put16 = [](std::vector<uint8_t>& b, uint16_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
  };
  // A record of 4090 bytes: the condition, 6 bytes passed over, the child count last.
  std::vector<uint8_t> file;
  put16(file, 4090);
  file.resize(file.size() + 4090, 0);
  file[2] = 'L';
  file[2 + 64] = 1;       // slot 0 kind
  // A reader that took the child count from right behind the condition would find 0xEE here and
  // hang the second record below the first. The count must come from the record's last two bytes.
  file[2 + 64 + 4016] = 0xEE;  // within the 6 skipped bytes
  put16(file, 4082);
  file.resize(file.size() + 4082, 0);
  file[2 + 4090 + 2] = 'M';
  ASSERT_EQ(platform::ReplaceFileAtomic(path, file.data(), file.size()), 1);
  CSearchNode root;
  ASSERT_EQ(ReadSearchTree(&root, path), 2);
  EXPECT_EQ(root.Child(0)->m_condition.slots[0].kind, 1);
  EXPECT_TRUE(root.Child(0)->m_children.empty());
  EXPECT_EQ(std::u16string(root.Child(1)->Text()), u"M");

  // A short condition (100 bytes): the rest stays zero.
  file.clear();
  put16(file, 100);
  file.resize(file.size() + 100, 0xFF);
  // Bytes 2 to 65 are the name, 66 to 99 the 34 bytes of condition, 100 and 101 the child count.
  // The 0xFF bytes therefore reach only into slot 0, whose kind reads as -1.
  for (int i = 0; i < 64; i++) file[2 + i] = 0;
  file[100] = file[101] = 0;  // no children
  ASSERT_EQ(platform::ReplaceFileAtomic(path, file.data(), file.size()), 1);
  root.DeleteChildren();
  ASSERT_EQ(ReadSearchTree(&root, path), 1);
  EXPECT_EQ(root.Child(0)->m_condition.slots[0].kind, -1);
  EXPECT_EQ(root.Child(0)->m_condition.slots[1].kind, 0);

  // Sizes outside 66..4096 end the reading; what was read stays.
  file.clear();
  put16(file, 4082);
  file.resize(file.size() + 4082, 0);
  // One byte below the smallest record, which is a 64-byte name and a 2-byte count with no
  // condition at all.
  put16(file, 65);
  file.resize(file.size() + 65, 0);
  ASSERT_EQ(platform::ReplaceFileAtomic(path, file.data(), file.size()), 1);
  root.DeleteChildren();
  EXPECT_EQ(ReadSearchTree(&root, path), 1);

  // Nesting without end stops at the depth limit and reads nothing after it.
  file.clear();
  for (int i = 0; i < 200; i++) {
    put16(file, 4082);
    const size_t at = file.size();
    file.resize(at + 4082, 0);
    file[at] = 'a';
    // Each record claims one child, so the 200 records form a single chain and not a list.
    file[at + 4080] = 1;
  }
  ASSERT_EQ(platform::ReplaceFileAtomic(path, file.data(), file.size()), 1);
  root.DeleteChildren();
  ASSERT_EQ(ReadSearchTree(&root, path), 1);
  int depth = 0;
  // Child(0) gives null on a node without children, which ends the walk at the deepest one.
  for (const CSearchNode* n = root.Child(0); n; n = n->Child(0)) depth++;
  EXPECT_EQ(depth, kSearchTreeMaxDepth);
  // A file that is not there gives nothing.
  root.DeleteChildren();
  EXPECT_EQ(ReadSearchTree(&root, d / u"missing.db"), 0);
}

}  // namespace
