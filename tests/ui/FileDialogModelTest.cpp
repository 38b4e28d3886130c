// Filters, name order and typed names of the file dialogs.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Text.h"
#include "ui/dialogs/FileDialogModel.h"

namespace {

// Runs tables of names and filter texts through the file dialogs' model functions, with no window
// and no disk access. Filters parsed from text feed the matching, default extension and row tests,
// so a parser change can show up in several of them. The name tests cover order, typed paths,
// refused names and display. Most checks print the failing input as UTF-8, since the names are
// UTF-16.
TEST(FileFilters, ParseTable) {
  // Labels and pattern lists alternate between the bars. A label with no patterns after it, such
  // as Dangling, is dropped, and the empty piece after a last semicolon adds no pattern, so Photos
  // has two.
  const struct {
    const char16_t* text;
    size_t count;
    const char16_t* lastLabel;
    size_t lastPatterns;
  } kCases[] = {
      {u"JPEG|*.jpg;*.jpeg|", 1, u"JPEG", 2},
      {u"JPEG|*.jpg|PNG|*.png|All files|*.*|", 3, u"All files", 1},
      {u"JPEG|*.jpg|PNG|*.png", 2, u"PNG", 1},  // the last '|' missing
      {u"All|*.*|", 1, u"All", 1},
      {u"Photos| *.jpg ; *.tif ;|Dangling|", 1, u"Photos", 2},
      {u"", 0, nullptr, 0},
  };
  for (const auto& c : kCases) {
    const std::vector<FileFilter> f = ParseFileFilters(c.text);
    ASSERT_EQ(f.size(), c.count) << platform::ToUtf8(c.text);
    // An empty result has no last element, and calling back() on it would be undefined.
    if (!c.count) continue;
    EXPECT_EQ(f.back().label, c.lastLabel);
    EXPECT_EQ(f.back().patterns.size(), c.lastPatterns);
  }
  EXPECT_EQ(ParseFileFilters(u"Photos| *.jpg ; *.tif ;|")[0].patterns[1], u"*.tif");
}

TEST(FileFilters, MatchIgnoresCase) {
  const FileFilter jpeg = ParseFileFilters(u"JPEG|*.jpg;*.jpeg|")[0];
  const FileFilter all = ParseFileFilters(u"All|*.*|")[0];
  // *.* also matches names without a dot, such as README. *.jpg needs the dot, so "jpg" fails, but
  // its star may match nothing, so ".jpg" passes.
  const struct {
    const char16_t* name;
    bool jpeg, all;
  } kCases[] = {{u"IMG_0001.JPG", true, true}, {u"a.Jpeg", true, true}, {u"a.jpg.png", false, true},
                {u"README", false, true},      {u"jpg", false, true},   {u".jpg", true, true}};
  for (const auto& c : kCases) {
    EXPECT_EQ(MatchesFilter(jpeg, c.name), c.jpeg) << platform::ToUtf8(c.name);
    EXPECT_EQ(MatchesFilter(all, c.name), c.all) << platform::ToUtf8(c.name);
  }
  // Each question mark stands for exactly one character: 1234 fills the four, 123 does not.
  EXPECT_TRUE(MatchesPattern(u"IMG_????.cr?", u"img_1234.CR3"));
  EXPECT_FALSE(MatchesPattern(u"IMG_????.cr?", u"img_123.CR3"));
  EXPECT_EQ(FirstExtension(jpeg), u"jpg");
  // A pattern of *.* offers no extension, and WithDefaultExtension leaves a name unchanged when
  // given an empty one.
  EXPECT_EQ(FirstExtension(all), u"");
}

TEST(FileNames, NaturalOrderIgnoresCaseForDisplayOnly) {
  std::vector<std::u16string> names = {u"img_10.jpg", u"IMG_9.jpg", u"img_009b.jpg", u"Beach", u"apple",
                                       u"IMG_100.jpg", u"img_9.jpg"};
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return NaturalCompare(a, b) < 0; });
  // Digit runs compare by value, so 9 comes before 10 and 100. 009b equals 9 in value and sorts
  // after it because '.' comes before 'b'. Names equal but for case put the capital first.
  const std::vector<std::u16string> want = {u"apple",      u"Beach",      u"IMG_9.jpg",  u"img_9.jpg",
                                            u"img_009b.jpg", u"img_10.jpg", u"IMG_100.jpg"};
  EXPECT_EQ(names, want);
  // Names that differ only in case are still distinct files.
  EXPECT_NE(NaturalCompare(u"A.jpg", u"a.jpg"), 0);
}

TEST(FileNames, DefaultExtensionOnlyWhenNone) {
  // Only the last path component counts, so the dot in "a.b/c" is ignored. A leading dot is no
  // extension, a trailing dot is not doubled, and a path ending in a slash has no name to extend.
  const struct {
    const char16_t* name;
    const char16_t* want;
  } kCases[] = {{u"beach", u"beach.jpg"},       {u"beach.png", u"beach.png"}, {u"beach.", u"beach.jpg"},
                {u".profile", u".profile.jpg"}, {u"a.b/c", u"a.b/c.jpg"},     {u"dir/", u"dir/"}};
  for (const auto& c : kCases) EXPECT_EQ(WithDefaultExtension(c.name, u"jpg"), c.want) << platform::ToUtf8(c.name);
  EXPECT_EQ(WithDefaultExtension(u"beach", u""), u"beach");
}

TEST(FileNames, TypedNamesResolve) {
  // Relative names start from the given folder, and ".." stops at the root. The tilde means the
  // home folder only when alone or before a slash; otherwise it is part of an ordinary name.
  const struct {
    const char16_t* typed;
    const char16_t* want;
  } kCases[] = {{u"b.jpg", u"/p/shoot/b.jpg"},          {u"raw/b.dng", u"/p/shoot/raw/b.dng"},
                {u"../x.jpg", u"/p/x.jpg"},             {u"/tmp/./y.png", u"/tmp/y.png"},
                {u"~", u"/home/anna/"},                 {u"~/Pictures/", u"/home/anna/Pictures/"},
                {u"~/a/../b.tif", u"/home/anna/b.tif"}, {u"../../../../..", u"/"},
                {u"~anna", u"/p/shoot/~anna"}};
  for (const auto& c : kCases)
    EXPECT_EQ(ResolveTypedPath(c.typed, u"/p/shoot/", u"/home/anna/"), c.want) << platform::ToUtf8(c.typed);
}

TEST(FileNames, RefusedNames) {
  for (const char16_t* bad : {u"", u".", u"..", u"a/b", u"a:b", u"a*", u"a?", u"a\"b", u"a<b", u"a>b", u"a|b",
                              u"a\\b", u"a\tb", u"a\x7F"})
    EXPECT_EQ(IsValidNewName(bad), 0) << platform::ToUtf8(bad);
  // Dots are refused only when the whole name is "." or "..", so "..hidden" passes.
  for (const char16_t* good : {u"Anna's wedding.jpg", u"..hidden", u"été 2026.tif", u"a.b.c"})
    EXPECT_EQ(IsValidNewName(good), 1) << platform::ToUtf8(good);
}

TEST(FileNames, DisplayShowsReplacementForBadBytes) {
  const std::u16string name = platform::FromSystemPath(std::string("a\xff") + "\xF0\x9F\x93\xB7");  // then a camera
  const std::u16string shown = DisplayName(name);
  // The byte 0xFF never occurs in UTF-8. It takes one unit at index 1, so the camera's surrogate
  // pair starts at index 2 and must come through unchanged.
  EXPECT_EQ(shown[1], 0xFFFD);
  EXPECT_EQ(shown.substr(2), name.substr(2));
}

TEST(FileRows, FoldersFirstFilteredHiddenOff) {
  std::vector<platform::FolderEntry> e(5);
  e[0].name = u"b.JPG";
  e[1].name = u"Raw";
  e[1].isDirectory = true;
  e[2].name = u".cache";
  e[2].isDirectory = true;
  e[3].name = u"a.txt";
  e[4].name = u"A.jpg";
  const FileFilter jpeg = ParseFileFilters(u"JPEG|*.jpg|")[0];
  auto names = [](const std::vector<platform::FolderEntry>& v) {
    std::vector<std::u16string> n;
    for (const auto& x : v) n.push_back(x.name);
    return n;
  };
  // Folders bypass the pattern filter, so Raw stays while a.txt goes. With both flags false .cache
  // is left out; with both true it appears and the files go.
  EXPECT_EQ(names(FilterAndSort(e, &jpeg, false, false)), (std::vector<std::u16string>{u"Raw", u"A.jpg", u"b.JPG"}));
  EXPECT_EQ(names(FilterAndSort(e, nullptr, true, true)), (std::vector<std::u16string>{u".cache", u"Raw"}));
}

}  // namespace
