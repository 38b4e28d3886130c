#include "platform/Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <random>

using namespace platform;

TEST(Text, Utf16ToUtf8) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string(1, char16_t(0xD83D)) + u"x", "\xef\xbf\xbdx"},             // lone high
      {u"a" + std::u16string(1, char16_t(0xDE00)), "a\xef\xbf\xbd"},            // lone low
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xef\xbf\xbd\xef\xbf\xbd"},  // reversed pair
      {std::u16string(1, char16_t(0xD83D)), "\xef\xbf\xbd"},                    // high at the end
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(c.in), c.out);
  EXPECT_EQ(ToUtf8(static_cast<const char16_t*>(nullptr)), "");
}

TEST(Text, Utf8ToUtf16ReplacesInvalidInput) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"", u""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"\u00e9\u20ac\U0001F600"},
      {"a\xffz", u"a\ufffdz"},                   // byte that never starts a sequence
      {"\xc3", u"\ufffd"},                       // truncated at the end
      {"\xe2\x82z", u"\ufffdz"},                 // truncated inside: one replacement
      {"\xc0\xaf", u"\ufffd\ufffd"},             // overlong '/'
      {"\xe0\x80\xaf", u"\ufffd\ufffd\ufffd"},   // overlong three-byte form
      {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},   // encoded surrogate
      {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"\x80\x80", u"\ufffd\ufffd"},             // stray continuation bytes
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(FromUtf8(c.in), c.out) << c.in;
  EXPECT_EQ(FromUtf8(static_cast<const char*>(nullptr)), u"");
}

TEST(Text, RoundTripOfEveryValidCodePoint) {
  std::u16string all;
  for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all += static_cast<char16_t>(cp);
    } else {
      all += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  EXPECT_EQ(FromUtf8(ToUtf8(all)), all);
}

// File names keep their bytes: invalid ones travel as U+DC80..U+DCFF, one unit per byte.
TEST(Text, SystemPathsMapInvalidBytesLosslessly) {
  const char16_t e9 = 0xDCE9, c3 = 0xDCC3, ff = 0xDCFF;
  struct Case {
    std::string bytes;
    std::u16string name;
  } cases[] = {
      {"caf\xe9.jpg", std::u16string(u"caf") + e9 + u".jpg"},   // Latin-1
      {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},                   // valid UTF-8 as usual
      {"\xc3", std::u16string(1, c3)},                           // truncated at the end
      {"\xe2\x82z", std::u16string{char16_t(0xDCE2), char16_t(0xDC82), u'z'}},  // one unit per byte
      {"\xed\xa0\x80", std::u16string{char16_t(0xDCED), char16_t(0xDCA0), char16_t(0xDC80)}},  // encoded surrogate
      {"\xf0\x9f\x98\x80\xff", std::u16string(u"\U0001F600") + ff},  // a pair next to an escape
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(FromSystemPath(c.bytes), c.name);
    EXPECT_EQ(ToSystemPath(c.name), c.bytes);
  }
  // Shown to the user, an invalid byte is a replacement character.
  EXPECT_EQ(ToUtf8(FromSystemPath("caf\xe9")), "caf\xef\xbf\xbd");
  // Surrogates that no name produces still become U+FFFD.
  EXPECT_EQ(ToSystemPath(std::u16string{char16_t(0xD800), u'a', char16_t(0xDC10)}), "\xef\xbf\xbd" "a\xef\xbf\xbd");
  EXPECT_EQ(FromSystemPath(static_cast<const char*>(nullptr)), u"");

  // Any bytes at all come back exactly, also when the names are joined after decoding.
  std::mt19937 rng(28);
  for (int i = 0; i < 20000; ++i) {
    std::string a(rng() % 12, '\0'), b(rng() % 12, '\0');
    for (auto& ch : a) ch = char(rng() % 2 ? 0x80 + rng() % 0x80 : rng() % 0x100);
    for (auto& ch : b) ch = char(rng() % 0x100);
    ASSERT_EQ(ToSystemPath(FromSystemPath(a)), a);
    ASSERT_EQ(ToSystemPath(FromSystemPath(a) + FromSystemPath(b)), a + b);
  }
}

TEST(Text, UpperCaseAndCompareIgnoreLocale) {
  EXPECT_EQ(ToUpper(std::u16string_view(u"abc xyz 123 \u00e9\u00ff\u0133\u0142\u017e")),
            u"ABC XYZ 123 \u00c9\u0178\u0132\u0141\u017d");
  EXPECT_EQ(ToUpper(std::u16string_view(u"\u03b1\u03c2\u03ac\u0436\u0451\u0565\u1ea1\uff41")),
            u"\u0391\u03a3\u0386\u0416\u0401\u0535\u1ea0\uff21");
  EXPECT_EQ(ToUpper(std::u16string_view(u"\u00df\u6f22\u00c9")), u"\u00df\u6f22\u00c9");  // unchanged

  EXPECT_EQ(CompareNoCase(u"Photo.JPG", u"photo.jpg"), 0);
  EXPECT_EQ(CompareNoCase(u"\u00e9t\u00e9", u"\u00c9T\u00c9"), 0);
  EXPECT_LT(CompareNoCase(u"abc", u"ABD"), 0);
  EXPECT_GT(CompareNoCase(u"abcd", u"ABC"), 0);
  EXPECT_LT(CompareNoCase(u"", u"a"), 0);
  EXPECT_TRUE(EqualsNoCase(u"\u0416\u0451", u"\u0436\u0401"));
}

TEST(Text, FormatTextSubstitutesInOrder) {
  EXPECT_EQ(FormatText(u"%s has %d photos (%u%%)", u"Album", -3, 45u), u"Album has -3 photos (45%)");
  EXPECT_EQ(FormatText(u"%x %X %g %g", 255, 0xABCu, 0.5, 1e20), u"ff ABC 0.5 1e+20");
  EXPECT_EQ(FormatText(u"%08d %s", 1234, "utf8 \xc3\xa9"), u"00001234 utf8 \u00e9");
  EXPECT_EQ(FormatText(u"%d-%02d-%02d %.1fK %c", 2024, 3, 7, 12.345, u'N'), u"2024-03-07 12.3K N");
  EXPECT_EQ(FormatText(u"prt%03d|%5s|%-4d|%05d", 7, u"ab", 3, -42), u"prt007|   ab|3   |-0042");
  EXPECT_EQ(FormatText(u"%u %x", -1, -1), u"4294967295 ffffffff");
  EXPECT_EQ(FormatText(u"%d", uint64_t(18446744073709551615ull)), u"18446744073709551615");
  EXPECT_EQ(FormatText(u"100% sure", {}), u"100% sure");  // no placeholder: kept
  char16_t fixedName[32] = u"Layer 1";  // fixed arrays of records pass as text
  std::string utf8Name = "n\xc3\xa9";
  EXPECT_EQ(FormatText(u"[%s][%s][%d]", fixedName, utf8Name, true), u"[Layer 1][n\u00e9][1]");
}

TEST(Text, FormatTextNumbersIgnoreTheLocale) {
  // A process locale with a decimal comma must not change the output.
  if (!setlocale(LC_NUMERIC, "de_DE.UTF-8") && !setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  EXPECT_EQ(FormatText(u"%g %.2f", 2.5, 3.14159), u"2.5 3.14");
  setlocale(LC_NUMERIC, "C");
}

TEST(Text, FormatTextLeavesMismatchedPlaceholders) {
  // Too few, too many, and the wrong kind: the text comes back as it is.
  EXPECT_EQ(FormatText(u"Copy %s to %s?", u"a.jpg"), u"Copy %s to %s?");
  EXPECT_EQ(FormatText(u"%d files", 1, 2), u"%d files");
  EXPECT_EQ(FormatText(u"%d files", u"three"), u"%d files");
  EXPECT_EQ(FormatText(u"%s files", 3), u"%s files");
  EXPECT_EQ(FormatText(u"%d%% of %s", 5), u"%d%% of %s");
  EXPECT_EQ(FormatText(u"%g", u"x"), u"%g");
  // Absurd field widths from a bad translation are not placeholders.
  EXPECT_EQ(FormatText(u"%99999999d", 1), u"%99999999d");
}
