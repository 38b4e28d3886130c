/*
 * Guards against a text key that the code looks up but the built-in string table lacks. A helper
 * walks the source folders and gathers the literal keys with a regular expression; the test then
 * parses and sorts the shipped resource file and asks the table for every gathered key.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "AppTestEnv.h"
#include "app/StringTable.h"

namespace {

namespace fs = std::filesystem;

// Every literal key passed to LookupString (or the toolkit's ToolkitString) anywhere in the program's sources.
std::set<std::string> KeysLookedUp() {
  // The key is the captured group. Keys built at run time or containing a backslash do not match,
  // so they are not checked.
  const std::regex call(R"re((?:LookupString|ToolkitString)\s*\(\s*u?"([^"\\]*)")re");
  std::set<std::string> keys;
  for (const char* folder : {"platform", "core", "algorithms", "nn", "ui", "app", "editor", "dialogs", "masks", "album", "batch"}) {
    const fs::path dir = fs::path(QV_SOURCE_DIR) / folder;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      std::ifstream f(e.path());
      const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it)
        keys.insert((*it)[1].str());
    }
  }
  return keys;
}

TEST(ResourceKeysTest, EveryKeyLookedUpIsInTheBuiltInTable) {
  const std::vector<uint8_t> bytes = ReadBytes(QV_SOURCE_DIR "/resources/basic/resource.txt");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);  // UTF-16LE with its byte-order mark
  EXPECT_EQ(bytes[1], 0xFE);
  StringTable table;
  ASSERT_EQ(table.ParseStringTab(Utf16LeBytesToText(bytes.data(), bytes.size())), 1);
  table.Sort();
  const std::set<std::string> keys = KeysLookedUp();
  // An empty set, as from a wrong source path, would let the loop below pass without testing
  // anything.
  EXPECT_TRUE(keys.count("restartTosee"));  // the scan finds the calls
  for (const std::string& k : keys)
    EXPECT_TRUE(table.Has(std::u16string(k.begin(), k.end()))) << "missing key \"" << k << "\"";
  // Logging must stay opt-in.
  EXPECT_FALSE(table.Has(u"logpath"));
}

}  // namespace
