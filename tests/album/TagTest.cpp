/*
 * Checks that tags are written into the photo files and that the photo index follows. There are
 * two ways in: the tag dialog, which replaces a photo's whole keyword text, and a drop of files on
 * a tag node, which adds the node's tag to them. A rewritten file leaves its old index record dead
 * and gets a fresh one, so photos are given their keywords and indexed before the step under test.
 * Results are read back from the file and by walking the index, not from the dialog's own state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AlbumTestSupport.h"
#include "SearchTestSupport.h"
#include "album/AddTagDlg.h"
#include "album/SearchCondition.h"
#include "album/SearchPage.h"
#include "core/ImageInfo.h"
#include "platform/File.h"

namespace {

using albumtest::MakeJpeg;
using albumtest::TestDir;
using albumtest::WriteBytes;
using searchtest::IndexScope;

class TestTagDlg : public CAddTagDlg {
 public:
  // Messages are collected instead of shown, so a test can check both their text and their number.
  void Tell(const std::u16string& text) override { told.push_back(text); }
  std::vector<std::u16string> Tags() const {
    std::vector<std::u16string> out;
    for (const TagText& t : m_photoTags) out.emplace_back(t.text);
    return out;
  }
  std::vector<std::u16string> told;
};

// Reads the file anew, so it sees what was really saved. The text is copied out before Release.
std::u16string KeywordsOf(const std::u16string& path) {
  ImageInfo info;
  info.Init();
  EXPECT_EQ(info.ReadFile(path.c_str()), 1);
  const std::u16string k = info.keywords;
  info.Release();
  return k;
}

// Reads the whole info first and changes one field, so the other data goes back with it. The index
// is not told, so call this before Index.
void SetKeywords(const std::u16string& path, const std::u16string& keywords) {
  ImageInfo info;
  info.Init();
  ASSERT_EQ(info.ReadFile(path.c_str()), 1);
  info.keywords = keywords;
  ASSERT_EQ(info.WriteToFile(path.c_str()), 1);
  info.Release();
}

// Live and dead records of |path| in the index.
std::pair<int, int> RecordsOf(const std::u16string& path) {
  std::pair<int, int> n{0, 0};
  WalkPhotoIndex([&](uint32_t, const PhotoIndexRecord& r) {
    // The condition picks the counter: first for live records, second for dead ones.
    if (r.Path() == path) (r.IsLive() ? n.first : n.second)++;
    return true;
  });
  return n;
}

// The record is built from the file as it is now, including its keywords.
void Index(const std::u16string& path) {
  std::vector<uint8_t> r(kPhotoIndexRecordMax);
  ASSERT_EQ(BuildPhotoIndexRecord(path, r.data()), 1);
  ASSERT_EQ(AppendPhotoIndexRecord(r.data()), 1);
}

TEST(TagDialog, EditsThePhotosTagsAndWritesThemBack) {
  TestDir d;
  IndexScope index;
  const std::u16string photo = d / u"a.jpg";
  ASSERT_TRUE(WriteBytes(photo, MakeJpeg(32, 24, 0xFF336699)));
  SetKeywords(photo, u"sea sand");
  Index(photo);

  CSearchNode tagRoot;
  tagRoot.AppendChild(new CSearchNode(std::u16string(33, u'k').c_str()));
  tagRoot.AppendChild(new CSearchNode(u""));
  TestTagDlg dlg;
  dlg.m_pszPath = photo.c_str();
  dlg.m_pTagRoot = &tagRoot;
  dlg.LoadPhotoTags();
  dlg.LoadKnownTags();
  EXPECT_EQ(dlg.Tags(), (std::vector<std::u16string>{u"sea", u"sand"}));
  ASSERT_EQ(dlg.m_knownTags.size(), 1u) << "an empty text is no tag";
  // The 33 letters are shortened to 29 and two dots, 31 units in all.
  EXPECT_EQ(std::u16string(dlg.m_knownTags[0].text), std::u16string(29, u'k') + u"..");

  EXPECT_EQ(dlg.AddTag(u"Sea"), 0) << "already there, in another case";
  EXPECT_EQ(dlg.AddTag(u"two words"), 0);
  // One message for two refusals: the duplicate is turned down silently, the blank is explained.
  EXPECT_EQ(dlg.told, std::vector<std::u16string>{u"Tagnoblank"});
  EXPECT_EQ(dlg.AddTag(u"sun"), 1);
  EXPECT_EQ(dlg.Tags(), (std::vector<std::u16string>{u"sea", u"sand", u"sun"}));
  ASSERT_EQ(dlg.WriteTags(), 1);
  EXPECT_EQ(KeywordsOf(photo), u"sea sand sun");
  EXPECT_EQ(RecordsOf(photo), (std::pair<int, int>{1, 1})) << "the old record dead, a fresh one appended";
  {
    // The index is locked for the walk because the callback reads records in place, and the loaded
    // block is shared by the whole program.
    std::lock_guard<platform::CriticalSection> g(PhotoIndexLock());
    bool found = false;
    WalkPhotoIndex([&](uint32_t, const PhotoIndexRecord& r) {
      if (r.IsLive() && r.Path() == photo) found = r.Keywords() == u"sea sand sun";
      return true;
    });
    EXPECT_TRUE(found);
  }

  // Every tag removed: an empty keyword text.
  dlg.m_photoTags.clear();
  ASSERT_EQ(dlg.WriteTags(), 1);
  EXPECT_EQ(KeywordsOf(photo), u"");

  // Too long together: nothing written.
  SetKeywords(photo, u"keep");
  dlg.m_photoTags.clear();
  // Nine different letters, so no tag is refused as a duplicate. Joined with blanks they make 9 *
  // 30 + 8 = 278 units.
  for (int i = 0; i < 9; i++) dlg.AddTag(std::u16string(30, (char16_t)(u'a' + i)));
  // Cleared so that the check below sees just what WriteTags says.
  dlg.told.clear();
  EXPECT_EQ(dlg.WriteTags(), 0);
  EXPECT_EQ(dlg.told, std::vector<std::u16string>{u"TagTooLong"});
  EXPECT_EQ(KeywordsOf(photo), u"keep");

  // A file that cannot be written.
  TestTagDlg other;
  const std::u16string text = d / u"notes.bmp";
  ASSERT_TRUE(WriteBytes(text, {1, 2, 3}));
  other.m_pszPath = text.c_str();
  // Put in directly, without loading the file or passing AddTag, so the failure comes from
  // writing.
  other.m_photoTags.push_back(TagText{u"x"});
  EXPECT_EQ(other.WriteTags(), 0);
  EXPECT_EQ(other.told, std::vector<std::u16string>{u"AddTagFailed"});
}

TEST(TagDrop, TagsTheJpegsAndTellsOnceAboutTheRest) {
  TestDir d;
  IndexScope index;
  const std::u16string a = d / u"a.jpg", png = d / u"b.png", c = d / u"c.jpg", tagged = d / u"t.jpg";
  ASSERT_TRUE(WriteBytes(a, MakeJpeg(16, 16, 0xFF102030)));
  ASSERT_TRUE(WriteBytes(c, MakeJpeg(16, 16, 0xFF102030)));
  ASSERT_TRUE(WriteBytes(tagged, MakeJpeg(16, 16, 0xFF102030)));
  SetKeywords(c, u"old");
  // Holds the tag in another case, which must count as already tagged.
  SetKeywords(tagged, u"SEA old");
  albumtest::Picture p(8, 8, 0xFF00FF00);
  ASSERT_EQ(p.SaveFile(png.c_str(), 1), 1);
  for (const std::u16string& f : {a, png, c, tagged}) Index(f);

  CSearchNode tag(u"Sea");
  tag.m_bHasCondition = tag.m_bTagTarget = 1;
  SetConditionTags(tag.m_condition, u"Sea");
  // The PNG comes second, yet the files behind it are still handled: a type that cannot carry tags
  // is reported and passed over.
  EXPECT_EQ(TagFilesWithNode(&tag, {a, png, tagged, c}), std::vector<std::u16string>{u"Cannotaddtag"});
  EXPECT_EQ(KeywordsOf(a), u"Sea");
  EXPECT_EQ(KeywordsOf(c), u"old Sea");
  EXPECT_EQ(KeywordsOf(tagged), u"SEA old") << "already tagged: left as it is";
  EXPECT_EQ(RecordsOf(a), (std::pair<int, int>{1, 1}));
  // An untouched file needs no new record, so there is no dead one either.
  EXPECT_EQ(RecordsOf(tagged), (std::pair<int, int>{1, 0}));
  EXPECT_EQ(RecordsOf(png), (std::pair<int, int>{1, 0}));
  ASSERT_EQ(CompactPhotoIndex(), 1);
  // c.jpg was tagged and so had a dead record beside the live one; compacting removes it.
  EXPECT_EQ(RecordsOf(c), (std::pair<int, int>{1, 0}));

  // A tag text of two words touches no file.
  CSearchNode two(u"two");
  two.m_bTagTarget = 1;
  // The node's own text is a single word; the two words are in its condition, and that is what the
  // drop refuses.
  SetConditionTags(two.m_condition, u"sea sun");
  EXPECT_EQ(TagFilesWithNode(&two, {a}), std::vector<std::u16string>{u"AddTagFailed"});
  EXPECT_EQ(KeywordsOf(a), u"Sea");

  // A file that cannot be tagged stops the drop, naming it.
  const std::u16string broken = d / u"broken.jpg";
  // Starts like a JPEG but ends after three bytes, so it is tried and fails instead of being
  // passed over like the PNG.
  ASSERT_TRUE(WriteBytes(broken, {0xFF, 0xD8, 0xFF}));
  CSearchNode sun(u"sun");
  sun.m_bTagTarget = 1;
  SetConditionTags(sun.m_condition, u"sun");
  EXPECT_EQ(TagFilesWithNode(&sun, {broken, a}), std::vector<std::u16string>{u"AddTagFailed" + broken});
  // a.jpg stood behind the broken file, and the drop ended before reaching it.
  EXPECT_EQ(KeywordsOf(a), u"Sea");
}

}  // namespace
