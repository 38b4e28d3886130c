/*
 * Feeds argument lists to ParseStartArguments and compares its return value and the filled
 * StartArguments with the expected ones. The table covers the accepted forms, such as i0 to i4
 * giving modes 1 to 5, and the refused ones, such as i5 or an o without a path. The second test
 * checks the longest path that is taken.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/CommandLine.h"

namespace {

TEST(CommandLineTest, Forms) {
  struct Case {
    std::vector<const char*> args;
    int ok, mode, openFile, uninstall;
    const char16_t* path;
  };
  const Case cases[] = {
      {{}, 1, 0, 0, 0, u""},
      {{"o", "/photos/a b.jpg"}, 1, 0, 1, 0, u"/photos/a b.jpg"},
      {{"o", "/p/\xc3\xa9t\xc3\xa9.nef"}, 1, 0, 1, 0, u"/p/\u00e9t\u00e9.nef"},
      {{"i0", "/tmp/x.exch"}, 1, 1, 0, 0, u"/tmp/x.exch"},
      {{"i1", "/tmp/x.exch"}, 1, 2, 0, 0, u"/tmp/x.exch"},
      {{"i2", "/tmp/x.exch"}, 1, 3, 0, 0, u"/tmp/x.exch"},
      {{"i3", "/tmp/x"}, 1, 4, 0, 0, u"/tmp/x"},
      {{"i4", "/tmp/x"}, 1, 5, 0, 0, u"/tmp/x"},
      {{"\"/some/path.jpg\""}, 1, 10, 0, 0, u""},
      {{"\"", "more"}, 1, 10, 0, 0, u""},
      {{"/u"}, 1, 0, 0, 1, u""},
      {{"x", "/u"}, 1, 0, 0, 0, u""},
      {{"o", "/home/me/u/a/u.jpg"}, 1, 0, 1, 0, u"/home/me/u/a/u.jpg"},  // "/u" inside a path
      {{"o", "/u"}, 1, 0, 1, 0, u"/u"},
      {{"/u/photos"}, 1, 0, 0, 0, u""},
      {{"photo.jpg"}, 1, 0, 0, 0, u""},
      {{"o"}, 0, 0, 0, 0, u""},
      {{"o", ""}, 0, 0, 0, 0, u""},
      {{"open", "/a.jpg"}, 0, 0, 0, 0, u""},
      {{"i5", "/a"}, 0, 0, 0, 0, u""},
      {{"i", "/a"}, 0, 0, 0, 0, u""},
      {{"i0"}, 0, 0, 0, 0, u""},
  };
  for (const Case& c : cases) {
    // The program name fills argv[0], so the first argument of a case is argv[1].
    std::vector<const char*> argv{"quorvane"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    StartArguments a;
    // A start value that no case expects shows that the parser sets the mode itself, on refused
    // lines too.
    a.startMode = 99;
    EXPECT_EQ(ParseStartArguments(int(argv.size()), argv.data(), a), c.ok);
    EXPECT_EQ(a.startMode, c.mode);
    EXPECT_EQ(a.openFile, c.openFile);
    EXPECT_EQ(a.uninstall, c.uninstall);
    EXPECT_EQ(std::u16string(a.path), c.path);
  }
}

TEST(CommandLineTest, PathTooLongForItsFieldOpensNothing) {
  // Each 'a' is one byte and also one UTF-16 unit, so the limit is the same before and after
  // conversion.
  const std::string fits(511, 'a'), over(512, 'a');
  const char* ok[] = {"quorvane", "o", fits.c_str()};
  const char* bad[] = {"quorvane", "o", over.c_str()};
  // Both calls fill the same object, so the second also shows that the 511 characters of the first
  // do not survive a refusal.
  StartArguments a;
  EXPECT_EQ(ParseStartArguments(3, ok, a), 1);
  EXPECT_EQ(std::u16string(a.path).size(), 511u);
  EXPECT_EQ(ParseStartArguments(3, bad, a), 0);
  EXPECT_EQ(a.openFile, 0);
  EXPECT_EQ(a.path[0], 0);
}

}  // namespace
