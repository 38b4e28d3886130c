// The keyed text table: built from string files ("[StringTab]" followed by lines
// "key"="value"), kept sorted by key, looked up by bisection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// Heap copy of a text with its terminator; the pointer stays valid while the table
// is sorted or grows, so callers may hold looked-up texts.
using OwnedString = std::unique_ptr<char16_t[]>;
void SetOwnedString(OwnedString& s, const char16_t* text);  // null clears
void SetOwnedString(OwnedString& s, std::u16string_view text);
void FreeOwnedString(OwnedString& s);

struct StringEntry {
  OwnedString key;
  OwnedString value;
  uint8_t used = 0;  // set by every successful lookup
};

// Unit-by-unit, case-sensitive order of keys.
int CompareStringKeys(std::u16string_view a, std::u16string_view b);

class StringTable {
 public:
  // Appends a copy of both texts; call Sort before looking up.
  int AddString(std::u16string_view key, std::u16string_view value);
  // Stable, so of equal keys the first added is found.
  void Sort();
  // The value, or null; marks the entry used.
  const char16_t* Lookup(std::u16string_view key);
  int Has(std::u16string_view key) const;
  StringEntry* Find(std::u16string_view key);
  const StringEntry* Find(std::u16string_view key) const;
  // Appends the entries of a string file's text (UTF-16 units). 1, or 0 when there is no
  // "[StringTab]" or an entry line is malformed; the latter is shown to the user.
  // Entries appended before the fault stay; callers drop the table on 0.
  int ParseStringTab(std::u16string_view text);
  void Clear() { m_entries.clear(); }
  size_t Count() const { return m_entries.size(); }
  const std::vector<StringEntry>& Entries() const { return m_entries; }
  std::vector<StringEntry>& Entries() { return m_entries; }

 private:
  std::vector<StringEntry> m_entries;
};

// Result of reading one line of a string file after "[StringTab]".
enum class StringLineKind { Ignored, Entry, Malformed };
// Classifies one line (without its line end); for an entry, sets |key| and |value|
// (not yet cut to length).
StringLineKind ParseStringLine(std::u16string_view line, std::u16string_view& key, std::u16string_view& value);

// UTF-16 little-endian bytes to units; an odd last byte is dropped.
std::u16string Utf16LeBytesToText(const uint8_t* bytes, size_t count);
