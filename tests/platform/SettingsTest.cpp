/*
 * Exercises SettingsStore, which keeps typed values (sz strings and hexadecimal dwords) under
 * section and name in an ini file. The tests write through one store and read back through a
 * second one or from the raw bytes, so that a value held only in memory cannot pass for a saved
 * one. Hand-made files with odd line ends, broken lines and foreign bytes check that a write
 * touches nothing but its own line. The last test repeats this with random names, values and
 * starting files.
 */
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "EnvScope.h"
#include "ScratchDir.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Text.h"

using namespace platform;

namespace {
// The cap of 4 << 20 bytes (4 MiB) must stay above the largest file compared here, which is
// slightly longer than SettingsStore::kMaxFileBytes.
std::string FileText(const std::u16string& path) {
  std::vector<uint8_t> v;
  (void)ReadWholeFile(path, v, 4 << 20);
  return std::string(v.begin(), v.end());
}
// ASSERT_EQ needs a function that returns void, and on failure it leaves only this helper: the
// calling test goes on.
void PutFile(const std::u16string& path, const std::string& s) {
  ASSERT_EQ(ReplaceFileAtomic(path, s.data(), s.size()), 1);
}
}  // namespace

TEST(Settings, RoundTripThroughTheFile) {
  ScratchDir dir;
  const auto path = dir / u"conf/settings.ini";  // the folder is made on the first write
  SettingsStore store(path, false);
  // These would break a naive line format: quotes, backslashes, line ends, a NUL and lone
  // surrogates. The NUL text is given its length of 10, since a plain literal would end at the
  // NUL.
  const std::u16string texts[] = {
      u"",
      u"bright",
      u"C:\\path with \"quotes\" and = [brackets] ; # signs",
      u"line1\nline2\r\ttab",
      std::u16string(u"nul\0inside", 10),
      u"\u00e9\u4e2d\U0001F600",
      std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)},  // unpaired surrogates survive
      std::u16string(5000, u'x'),
  };
  for (size_t i = 0; i < std::size(texts); ++i)
    ASSERT_EQ(store.WriteString(u"Texts", u"t" + FromUtf8(std::to_string(i)), texts[i]), 1);
  ASSERT_EQ(store.WriteDword(u"Program", u"Animation", 0xFFFFFFFFu), 1);
  ASSERT_EQ(store.WriteDword(u"Editor", u"AutoWizard", 0), 1);
  // Names match without regard to case, so this replaces the 0xFFFFFFFF written above and the
  // value read back is 7.
  ASSERT_EQ(store.WriteDword(u"program", u"animation", 7), 1);  // same value, other case

  SettingsStore fresh(path, true);  // everything comes back from the disk
  for (size_t i = 0; i < std::size(texts); ++i) {
    std::u16string v;
    ASSERT_EQ(fresh.ReadString(u"TEXTS", u"t" + FromUtf8(std::to_string(i)), v), 1) << i;
    EXPECT_EQ(v, texts[i]) << i;
  }
  uint32_t d = 1;
  EXPECT_EQ(fresh.ReadDword(u"Program", u"Animation", d), 1);
  EXPECT_EQ(d, 7u);
  EXPECT_EQ(fresh.ReadDword(u"Editor", u"AutoWizard", d), 1);
  EXPECT_EQ(d, 0u);
  std::u16string s;
  // A value read as the wrong type counts as missing instead of being converted: Animation is a
  // dword, and t1 is the string "bright".
  EXPECT_EQ(fresh.ReadString(u"Program", u"Animation", s), 0);  // other type
  EXPECT_EQ(fresh.ReadDword(u"Texts", u"t1", d), 0);
  EXPECT_EQ(fresh.ReadDword(u"Program", u"Missing", d), 0);
  EXPECT_EQ(fresh.ReadDword(u"Nowhere", u"Animation", d), 0);
  EXPECT_EQ(FileText(path).find("animation"), std::string::npos);  // the first spelling stays

  EXPECT_EQ(store.DeleteValue(u"Program", u"ANIMATION"), 1);
  // The store fresh has already read 7 from this file, so it must notice that another store
  // changed it and not answer from memory.
  EXPECT_EQ(fresh.ReadDword(u"Program", u"Animation", d), 0);  // seen through the file's change
  // Deleting a value that is already gone still succeeds.
  EXPECT_EQ(store.DeleteValue(u"Program", u"Animation"), 1);
}

TEST(Settings, HandEditedFileIsReadAndItsOtherLinesKept) {
  ScratchDir dir;
  const auto path = dir / u"settings.ini";
  // A byte order mark, mixed line ends, blanks around the name and the value, a bad number, a
  // missing end quote and a repeated name: the store has to read around them and keep these lines
  // when it writes.
  PutFile(path,
          "\xEF\xBB\xBF; my notes\r\n"
          "[Program]\r\n"
          "  Skin = sz:\"dark\"  \r\n"
          "Broken=dword:zz\r\n"
          "Half=sz:\"no end\r\n"
          "Skin=sz:\"bright\"\r\n"  // the last one counts
          "\r\n"
          "[Album]\n"
          "Size=dword:A0\n");
  SettingsStore store(path, false);
  std::u16string s;
  uint32_t d;
  ASSERT_EQ(store.ReadString(u"program", u"skin", s), 1);
  EXPECT_EQ(s, u"bright");
  EXPECT_EQ(store.ReadDword(u"Program", u"Broken", d), 0);
  EXPECT_EQ(store.ReadString(u"Program", u"Half", s), 0);
  // The digits are hexadecimal and may be fewer than eight: A0 reads as 160.
  ASSERT_EQ(store.ReadDword(u"Album", u"Size", d), 1);
  EXPECT_EQ(d, 0xA0u);

  ASSERT_EQ(store.WriteDword(u"Program", u"Animation", 1), 1);
  // Skin occurs twice, and the later line, the one that counts, is changed in place. That is why
  // the expected text has it directly before the new Animation line.
  ASSERT_EQ(store.WriteString(u"Program", u"Skin", u"plain"), 1);
  const std::string text = FileText(path);
  EXPECT_NE(text.find("; my notes"), std::string::npos);
  EXPECT_NE(text.find("Broken=dword:zz"), std::string::npos);
  EXPECT_NE(text.find("Half=sz:\"no end"), std::string::npos);
  // The new value joins its section, before the blank line that ends it, with the line end of the
  // line before it.
  EXPECT_NE(text.find("Skin=sz:\"plain\"\r\nAnimation=dword:00000001\r\n\r\n[Album]\n"), std::string::npos) << text;
}

TEST(Settings, RefusedWritesLeaveTheFileAlone) {
  ScratchDir dir;
  const auto path = dir / u"settings.ini";
  PutFile(path, "[A]\nx=dword:1\n");
  SettingsStore store(path, false);
  // None of these names could be read back as written: an empty one has nothing to match, "]"
  // would end the header early, "=" would end the name, outer blanks are trimmed on reading, a
  // leading "[" looks like a header and a line feed splits the line.
  for (auto [section, name] : {std::pair<const char16_t*, const char16_t*>{u"", u"x"}, {u"A", u""}, {u"A]", u"x"},
                               {u"A", u"x=y"}, {u" A", u"x"}, {u"A", u"x "}, {u"A", u"[x"}, {u"A", u"a\nb"}})
    EXPECT_EQ(store.WriteDword(section, name, 2), 0) << ToUtf8(section) << "/" << ToUtf8(name);

  SettingsStore readOnly(path, true);
  EXPECT_EQ(readOnly.WriteDword(u"A", u"x", 2), 0);
  EXPECT_EQ(readOnly.WriteString(u"A", u"y", u"z"), 0);
  EXPECT_EQ(readOnly.DeleteValue(u"A", u"x"), 0);
  EXPECT_EQ(FileText(path), "[A]\nx=dword:1\n");

  // A file too large to read is never overwritten with what little the store knows.
  const auto big = dir / u"big.ini";
  // The valid entry stands at the very front and the filler comment pushes the file over the
  // limit. A store that parsed just the beginning would find x, so the failed read below shows
  // that nothing is taken from such a file.
  std::string huge = "[A]\nx=dword:1\n; " + std::string(SettingsStore::kMaxFileBytes, 'p') + "\n";
  PutFile(big, huge);
  SettingsStore bigStore(big, false);
  uint32_t d;
  EXPECT_EQ(bigStore.ReadDword(u"A", u"x", d), 0);
  EXPECT_EQ(bigStore.WriteDword(u"A", u"y", 1), 0);
  EXPECT_EQ(FileText(big), huge);

  // A write that would grow the file past the limit fails and changes nothing.
  EXPECT_EQ(store.WriteString(u"A", u"long", std::u16string(SettingsStore::kMaxFileBytes, u'q')), 0);
  EXPECT_EQ(FileText(path), "[A]\nx=dword:1\n");
  std::u16string s;
  // The refused value must not linger in the store's memory either, or the store would report
  // something the file does not have.
  EXPECT_EQ(store.ReadString(u"A", u"long", s), 0);
}

TEST(Settings, UserAndInstallWideStoresAndTheirPlaces) {
  ScratchDir dir;
  EnvScope env(dir.utf8());
  env.Set("XDG_CONFIG_HOME", (dir.utf8() + "/cfg").c_str());
  ASSERT_EQ(UserSettings().WriteString(u"Program", u"Language", u"Deutsch"), 1);
  EXPECT_EQ(UserSettings().Path(), dir.path() + u"/cfg/Quorvane/settings.ini");
  EXPECT_NE(FileText(dir.path() + u"/cfg/Quorvane/settings.ini").find("Language=sz:\"Deutsch\""), std::string::npos);

  env.Set("XDG_CONFIG_HOME", (dir.utf8() + "/cfg2").c_str());  // followed at each call
  std::u16string s;
  // The new folder holds no settings file yet, so the Language saved under cfg must not show
  // through.
  EXPECT_EQ(UserSettings().ReadString(u"Program", u"Language", s), 0);

  ASSERT_EQ(CreateDirectories(dir / u"prog"), 1);
  PutFile(dir / u"prog/settings.ini", "[Version]\nHolmgard=dword:1\nHelp=sz:\"help.pdf\"\n");
  // MachineSettings finds its file in the program folder, so the file is put there before the
  // first read. That store is read-only, and the write at the end has to fail.
  ProgramFolderScope prog(dir / u"prog");
  uint32_t d = 0;
  EXPECT_EQ(MachineSettings().ReadDword(u"Version", u"Holmgard", d), 1);
  EXPECT_EQ(d, 1u);
  EXPECT_TRUE(MachineSettings().IsReadOnly());
  EXPECT_EQ(MachineSettings().WriteDword(u"Version", u"Holmgard", 0), 0);
}

TEST(Settings, FailuresCarryTheSystemError) {
  ScratchDir dir;
  PutFile(dir / u"plain", "not a folder");
  ASSERT_EQ(CreateDirectories(dir / u"folder.ini"), 1);
  struct Case {
    const char* name;
    std::u16string path;
    bool write;
    int err;
  };
  // A folder in the file's place gives EISDIR for reading and writing alike, while a plain file
  // used as the parent folder gives ENOTDIR.
  const Case cases[] = {
      {"a folder where the file should be, read", dir / u"folder.ini", false, EISDIR},
      {"a folder where the file should be, write", dir / u"folder.ini", true, EISDIR},
      {"a file where the folder should be", dir / u"plain/settings.ini", true, ENOTDIR},
  };
  for (const Case& c : cases) {
    SettingsStore store(c.path, false);
    for (int attempt = 0; attempt < 2; ++attempt) {  // the second one answers from the cached state
      // Cleared before each attempt, so that the error left by the first one cannot pass for the
      // second one's.
      ClearFailure();
      std::u16string v;
      EXPECT_EQ(c.write ? store.WriteDword(u"A", u"x", 1) : store.ReadString(u"A", u"x", v), 0) << c.name;
      EXPECT_STREQ(LastFailure().m_domain, "settings") << c.name;
      EXPECT_EQ(LastFailure().m_errno, c.err) << c.name << ": " << DescribeLastFailure();
    }
  }
}

namespace {
// Lines with their ends, to compare a file before and after one write.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    // The line feed stays with its line, and a last line without one is kept as it is: "a\r\nb"
    // gives "a\r\n" and "b". A lone carriage return does not end a line.
    end = end == std::string::npos ? text.size() : end + 1;
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// True when |after| is |before| with lines only added, or with the one line |changed| replaced.
// An unterminated last line may gain its line end.
bool OnlyTouched(const std::string& before, const std::string& after, bool replaced) {
  const auto a = Lines(before), b = Lines(after);
  // j is the first line of the new text not yet matched. Each old line is searched from there on,
  // so the old lines must appear in their old order, and the lines skipped on the way count as
  // added.
  size_t j = 0;
  int replacedLines = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only an unterminated last line may match by its beginning, because a write may have put a
    // line end after it.
    const bool last = i + 1 == a.size() && a[i].back() != '\n';
    size_t k = j;
    while (k < b.size() && b[k] != a[i] && !(last && b[k].compare(0, a[i].size(), a[i]) == 0)) ++k;
    if (k == b.size()) {
      if (!replaced || ++replacedLines > 1) return false;
      continue;  // the changed line: its replacement is among the added ones
    }
    j = k + 1;
  }
  return true;
}
}  // namespace

TEST(Settings, OddLineEndsAndForeignBytesSurviveOtherWrites) {
  ScratchDir dir;
  const auto path = dir / u"settings.ini";
  // Each line tests a way to lose data: decoding and re-encoding the whole file would turn the
  // \xe9 bytes into something else, and tidying the line ends would change CR CR LF. The raw
  // comparisons below would catch both.
  const std::string original =
      "[A]\r\n"
      "x=dword:1\r\n"
      "[Other]\r\r\n"  // CR CR LF, as some editors leave it
      "y=dword:2\r\n"
      "; caf\xe9 notes\r\n"
      "caf\xe9=dword:3\r\n"  // a name that is not UTF-8: kept, never matched
      "z=sz:\"caf\xe9\"\r\n"
      "[B\xe9]\n"
      "w=dword:4";  // no line end
  PutFile(path, original);
  SettingsStore store(path, false);
  auto check = [&](const char* when) {
    uint32_t d = 0;
    std::u16string s;
    EXPECT_EQ(store.ReadDword(u"Other", u"y", d), 1) << when;
    EXPECT_EQ(d, 2u) << when;
    // y belongs to Other, so a 0 here shows that the header ending in CR CR LF was still taken as
    // a header.
    EXPECT_EQ(store.ReadDword(u"A", u"y", d), 0) << when;
    EXPECT_EQ(store.ReadString(u"Other", u"z", s), 1) << when;
    // The byte \xe9 is not valid UTF-8 here and reads as U+FFFD, yet the file keeps the original
    // byte.
    EXPECT_EQ(s, u"caf\uFFFD") << when;
    EXPECT_EQ(store.ReadDword(u"Other", u"w", d), 0) << when;  // behind a header of its own
  };
  check("as written by hand");

  ASSERT_EQ(store.WriteDword(u"A", u"x", 5), 1);
  std::string expected = original;
  // The 9 characters of x=dword:1 give way to the eight-digit form, and the CR LF after them
  // stays.
  expected.replace(expected.find("x=dword:1"), 9, "x=dword:00000005");
  EXPECT_EQ(FileText(path), expected);
  check("after a change");

  ASSERT_EQ(store.WriteDword(u"A", u"new", 6), 1);
  // The new value goes to the end of section A, right before the next header, with CR LF like its
  // neighbours.
  expected.insert(expected.find("[Other]"), "new=dword:00000006\r\n");
  EXPECT_EQ(FileText(path), expected);

  ASSERT_EQ(store.WriteDword(u"Last", u"v", 7), 1);
  // The file ended without a line end, so one must come first, or the header would be glued to
  // w=dword:4.
  expected += "\r\n[Last]\r\nv=dword:00000007\r\n";
  EXPECT_EQ(FileText(path), expected);
  check("after new lines");

  ASSERT_EQ(store.DeleteValue(u"A", u"new"), 1);
  // 20 is the length of the line with its CR LF: 4 for "new=", 6 for "dword:", 8 digits and 2 for
  // the line end.
  expected.erase(expected.find("new=dword:00000006\r\n"), 20);
  EXPECT_EQ(FileText(path), expected);
  SettingsStore fresh(path, true);
  uint32_t d = 0;
  EXPECT_EQ(fresh.ReadDword(u"Last", u"v", d), 1);
  EXPECT_EQ(d, 7u);
}

// Random names and values, written over random hand-edited files: every accepted write reads back
// equal from a fresh store, every value written before still reads the same, and the lines the
// write did not change keep their bytes.
TEST(Settings, EveryWrittenValueReadsBackAndLeavesTheRestAlone) {
  ScratchDir dir;
  // With a fixed seed the generator repeats its sequence, so the round and step in a failure
  // message can be run again.
  std::mt19937 rng(20240611);
  // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0.
  auto pick = [&](size_t n) { return (size_t)std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  // Characters with a meaning in the format, control characters, both cases of one accented
  // letter, and surrogates: 0xD83D followed by 0xDE00 makes a valid pair, any other placement
  // leaves them unpaired.
  const char16_t alphabet[] = {u'a', u'B', u' ', u'\t', u'=', u'[', u']', u';', u'#', u'"', u'\\', u':',
                               u'\r', u'\n', 0, 0x7F, 0xE9, 0xC9, 0x2028, 0xFEFF, 0xFFFD, 0xFFFF, 0xD83D,
                               0xDE00, 0xDC80};
  auto randomText = [&](size_t maxLen) {
    std::u16string t;
    for (size_t n = pick(maxLen + 1); n > 0; --n) t += pick(4) ? alphabet[pick(std::size(alphabet))] : u'x';
    return t;
  };
  // The last two pieces have no line feed, so whatever is added next continues the same line, and
  // the file may also end unterminated.
  const std::string junk[] = {"[Other]\r\r\n", "[A]\n", "; note\n", "k=dword:zz\n", "\r\n", "   \n",
                              "b=sz:\"caf\xe9\"\r\n", "[\xe9]\n", "q=sz:\"open\n", "a=dword:1\r", "x"};
  for (int round = 0; round < 40; ++round) {
    const auto path = dir / (u"r" + FromUtf8(std::to_string(round)) + u".ini");
    std::string start;
    for (size_t n = pick(6); n > 0; --n) start += junk[pick(std::size(junk))];
    // When no piece is drawn, no file is made, and the store starts from a missing one.
    if (!start.empty()) PutFile(path, start);
    SettingsStore store(path, false);
    // The keys must fold case the way the store matches names; otherwise "a" and "A" would be
    // expected to hold two values where the file has one.
    std::map<std::pair<std::u16string, std::u16string>, std::u16string> written;  // upper-cased keys
    std::map<std::pair<std::u16string, std::u16string>, uint32_t> numbers;
    for (int step = 0; step < 25; ++step) {
      // Two thirds of the sections and half of the names come from a few letters, so that writes
      // often hit an existing value, in the same or the other case.
      const std::u16string section = pick(3) ? std::u16string(1, u"AaOB"[pick(4)]) : randomText(6);
      const std::u16string name = pick(2) ? std::u16string(1, u"abBq"[pick(4)]) : randomText(6);
      const auto key = std::make_pair(ToUpper(section), ToUpper(name));
      const std::string before = FileText(path);
      bool existed;
      {
        // A separate store asks the file, before the write, whether the value exists under either
        // type. The answer decides if OnlyTouched may accept one changed line.
        SettingsStore peek(path, true);
        std::u16string t;
        uint32_t d;
        existed = peek.ReadString(section, name, t) || peek.ReadDword(section, name, d);
      }
      int ok;
      if (pick(3) == 0) {
        const uint32_t v = (uint32_t)rng();
        ok = store.WriteDword(section, name, v);
        // A name holds one value of one type, so a successful write also removes the key from the
        // other map.
        if (ok) numbers[key] = v, written.erase(key);
      } else {
        const std::u16string v = randomText(12);
        ok = store.WriteString(section, name, v);
        if (ok) written[key] = v, numbers.erase(key);
      }
      // Random names may be ones the store refuses. Then the file must be unchanged, and the maps
      // keep what they had.
      if (!ok) {
        EXPECT_EQ(FileText(path), before);
        continue;
      }
      EXPECT_TRUE(OnlyTouched(before, FileText(path), existed))
          << "round " << round << " step " << step << "\nbefore:\n" << before << "\nafter:\n" << FileText(path);
      // Earlier values are read again after each accepted write, so damage to an unrelated value
      // shows at the step that caused it.
      SettingsStore fresh(path, true);
      for (const auto& [k, v] : written) {
        std::u16string got;
        ASSERT_EQ(fresh.ReadString(k.first, k.second, got), 1) << ToUtf8(k.first) << "/" << ToUtf8(k.second);
        EXPECT_EQ(got, v) << "round " << round << " step " << step;
      }
      for (const auto& [k, v] : numbers) {
        uint32_t got = 0;
        ASSERT_EQ(fresh.ReadDword(k.first, k.second, got), 1) << ToUtf8(k.first) << "/" << ToUtf8(k.second);
        EXPECT_EQ(got, v);
      }
    }
  }
}
