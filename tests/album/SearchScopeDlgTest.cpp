#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "album/SearchScopeDlg.h"
#include "app/AppData.h"
#include "app/AppResources.h"
#include "platform/ScratchDir.h"
#include "platform/Text.h"

namespace {

std::string U8(const std::u16string& s) { return platform::ToUtf8(s); }

platform::MountInfo Mount(const std::u16string& point, int32_t kind) {
  platform::MountInfo m;
  m.mountPoint = point;
  m.kind = kind;
  return m;
}

class TestScopeDlg : public CSearchScopeDlg {
 public:
  std::vector<platform::MountInfo> Mounts() override { return mounts; }
  void ShowScopeMessage(const std::u16string& text, int iconKind) override {
    messages.push_back(text);
    icons.push_back(iconKind);
  }
  std::vector<platform::MountInfo> mounts;
  std::vector<std::u16string> messages;
  std::vector<int> icons;
};

ScopeFolder Scope(const std::u16string& path) {
  ScopeFolder f{};
  std::copy(path.begin(), path.end(), f.path);
  return f;
}

class SearchScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char16_t* n : {u"fixed", u"fixed/A", u"fixed/A/A1", u"fixed/A/A2", u"fixed/B", u"card", u"card/x"})
      ::mkdir(U8(d / n).c_str(), 0755);
    fixed = d / u"fixed/";
    dlg.mounts = {Mount(d / u"card", 2), Mount(d / u"fixed", 3)};
    saved = AppData.searchScope;
    if (!HasString(u"pathnotfind")) {
      AddString(u"pathnotfind", u"Not found: %s");
      SortStringTable();
    }
  }
  void TearDown() override { AppData.searchScope = saved; }
  // The node of |relative| below the fixed drive, listed on the way.
  CFolderNode* Node(const std::u16string& relative) {
    return FindNodeForPath(dlg.m_root.Child(0), fixed + relative, nullptr);
  }

  ScratchDir d;
  std::u16string fixed;
  TestScopeDlg dlg;
  std::vector<ScopeFolder> saved;
};

TEST_F(SearchScopeTest, MarksCoverSubtreesAndOkKeepsTreeOrder) {
  AppData.searchScope.clear();
  ASSERT_EQ(dlg.FillTree(), 1);
  ASSERT_EQ(dlg.m_root.m_children.size(), 1u) << "only fixed drives are roots";
  CFolderNode* root = dlg.m_root.Child(0);
  CFolderNode *a = Node(u"A/"), *a1 = Node(u"A/A1/"), *a2 = Node(u"A/A2/"), *b = Node(u"B/");
  ASSERT_TRUE(a && a1 && a2 && b);

  // Marked in reverse order: OK lists them as the tree shows them.
  ToggleFolderMark(b);
  ToggleFolderMark(a2);
  ToggleFolderMark(a1);
  EXPECT_EQ(CollectMarkedFolders(&dlg.m_root), (std::vector<std::u16string>{fixed + u"A/A1/", fixed + u"A/A2/", fixed + u"B/"}));
  // A parent marked over marked children gives one entry; a child cannot be unmarked under it.
  ToggleFolderMark(a);
  ToggleFolderMark(a1);
  EXPECT_TRUE(IsFolderMarked(a1));
  EXPECT_EQ(CollectMarkedFolders(&dlg.m_root), (std::vector<std::u16string>{fixed + u"A/", fixed + u"B/"}));
  // Unmarking the parent unmarks its children.
  ToggleFolderMark(a);
  EXPECT_FALSE(IsFolderMarked(a1) || IsFolderMarked(a2));
  // The drive marked: one entry, and folders listed later come marked.
  ToggleFolderMark(root);
  EXPECT_EQ(CollectMarkedFolders(&dlg.m_root), std::vector<std::u16string>{fixed});
  ListFolderNode(a1, nullptr);
  ::mkdir(U8(fixed + u"B/new").c_str(), 0755);
  ListFolderNode(b, nullptr);
  ASSERT_EQ(b->m_children.size(), 1u);
  EXPECT_TRUE(b->Child(0)->m_checkMark);

  dlg.OnOK();
  ASSERT_EQ(AppData.searchScope.size(), 1u);
  EXPECT_EQ(std::u16string(AppData.searchScope[0].path), fixed);
  EXPECT_EQ(dlg.m_result.load(), 1);
  ASSERT_EQ(dlg.messages.size(), 1u);
  EXPECT_EQ(dlg.messages[0], LookupString(u"restartneed") ? LookupString(u"restartneed") : u"restartneed");
  EXPECT_EQ(dlg.icons[0], 0);
}

TEST_F(SearchScopeTest, StoredScopeIsMarkedAndMissingFoldersAreReported) {
  AppData.searchScope = {Scope(fixed + u"A/A2/"), Scope(fixed + u"gone/"), Scope(d / u"card/x/"), Scope(fixed + u"B")};
  ASSERT_EQ(dlg.FillTree(), 1);
  ASSERT_EQ(dlg.messages.size(), 2u);
  EXPECT_EQ(dlg.messages[0], u"Not found: " + fixed + u"gone/");
  EXPECT_EQ(dlg.messages[1], u"Not found: " + d / u"card/x/") << "a removable drive is no root";
  EXPECT_EQ(dlg.icons[0], 3);
  // The found folders are marked and their ancestors opened, listed one level further.
  CFolderNode* a = Node(u"A/");
  EXPECT_TRUE(Node(u"A/A2/")->m_checkMark);
  EXPECT_FALSE(Node(u"A/A1/")->m_checkMark);
  EXPECT_TRUE(a->m_expanded);
  EXPECT_TRUE(dlg.m_root.Child(0)->m_expanded);
  EXPECT_TRUE(Node(u"B/")->m_checkMark) << "a stored folder without its final '/'";
  // OK: the marked folders in tree order; the missing ones are gone.
  dlg.messages.clear();
  dlg.OnOK();
  ASSERT_EQ(AppData.searchScope.size(), 2u);
  EXPECT_EQ(std::u16string(AppData.searchScope[0].path), fixed + u"A/A2/");
  EXPECT_EQ(std::u16string(AppData.searchScope[1].path), fixed + u"B/");
  // Nothing marked: "nopathset", the dialog stays and the scope is kept.
  ToggleFolderMark(Node(u"A/A2/"));
  ToggleFolderMark(Node(u"B/"));
  dlg.m_result = 0;
  dlg.messages.clear();
  dlg.OnOK();
  EXPECT_EQ(dlg.m_result.load(), 0);
  ASSERT_EQ(dlg.messages.size(), 1u);
  EXPECT_EQ(dlg.icons.back(), 3);
  EXPECT_EQ(AppData.searchScope.size(), 2u);
}

}  // namespace
