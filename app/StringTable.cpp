/*
 * Turns the text of a string file into key and value entries and finds values by key.
 * ParseStringTab walks the lines after the head, ParseStringLine splits each one, and AddString
 * appends copies of the parts. Find is a binary search, so Sort must run after the last AddString
 * and before the first lookup. Entries own their texts, and Lookup returns a pointer into them
 * after marking the entry as used.
 */
#include "app/StringTable.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "app/AppMessages.h"
#include "platform/Failure.h"
#include "platform/Text.h"

namespace {

constexpr size_t kMaxLineUnits = 1023;  // longer lines are split after this many units
constexpr size_t kMaxTextUnits = 1023;  // keys and values this long are cut
constexpr std::u16string_view kHead = u"[StringTab]";

inline bool IsLineEnd(char16_t c) { return c == u'\r' || c == u'\n'; }

// Keys and values of 1023 units or more keep 1021 units and get "..".
std::u16string CutEntryText(std::u16string_view s) {
  if (s.size() < kMaxTextUnits) return std::u16string(s);
  std::u16string out(s.substr(0, kMaxTextUnits - 2));
  out += u"..";
  return out;
}

}  // namespace

void SetOwnedString(OwnedString& s, const char16_t* text) {
  if (!text) {
    s.reset();
    return;
  }
  SetOwnedString(s, std::u16string_view(text));
}

void SetOwnedString(OwnedString& s, std::u16string_view text) {
  // The copy is complete before the old text is released, so the view may point into s itself.
  // When memory runs out s ends up null, which AddString tests for.
  OwnedString copy(new (std::nothrow) char16_t[text.size() + 1]);
  if (copy) {
    text.copy(copy.get(), text.size());
    copy[text.size()] = 0;
  }
  s = std::move(copy);
}

void FreeOwnedString(OwnedString& s) { s.reset(); }

// Compares unit by unit, so case matters and no locale is involved. Sort and Find must share this
// order.
int CompareStringKeys(std::u16string_view a, std::u16string_view b) { return a.compare(b); }

int StringTable::AddString(std::u16string_view key, std::u16string_view value) {
  StringEntry e;
  SetOwnedString(e.key, key);
  SetOwnedString(e.value, value);
  if (!e.key || !e.value) return platform::Fail("memory", "no memory for a string", ENOMEM);
  return platform::TryRun([&] { m_entries.push_back(std::move(e)); }) ? 1 : 0;
}

void StringTable::Sort() {
  // Stability keeps equal keys in the order they were added, and the lower bound in Find then
  // returns the earliest of them.
  std::stable_sort(m_entries.begin(), m_entries.end(), [](const StringEntry& a, const StringEntry& b) {
    return CompareStringKeys(a.key.get(), b.key.get()) < 0;
  });
}

const StringEntry* StringTable::Find(std::u16string_view key) const {
  auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key, [](const StringEntry& e, std::u16string_view k) {
    return CompareStringKeys(e.key.get(), k) < 0;
  });
  // The lower bound may be the next larger key, so equality is checked separately.
  if (it == m_entries.end() || CompareStringKeys(it->key.get(), key) != 0) return nullptr;
  return &*it;
}

StringEntry* StringTable::Find(std::u16string_view key) {
  return const_cast<StringEntry*>(static_cast<const StringTable*>(this)->Find(key));
}

const char16_t* StringTable::Lookup(std::u16string_view key) {
  StringEntry* e = Find(key);
  if (!e) return nullptr;
  // Worker threads look texts up too; the mark is the only write.
  std::atomic_ref<uint8_t>(e->used).store(1, std::memory_order_relaxed);
  return e->value.get();
}

int StringTable::Has(std::u16string_view key) const { return Find(key) ? 1 : 0; }

StringLineKind ParseStringLine(std::u16string_view line, std::u16string_view& key, std::u16string_view& value) {
  if (line.size() <= 7 || line[0] != u'"') return StringLineKind::Ignored;
  size_t k = 1;
  while (k < line.size() && line[k] != u'"' && line[k] != u'=') ++k;
  // "key"=" with nothing between the parts
  if (k + 2 >= line.size() || line[k] != u'"' || line[k + 1] != u'=' || line[k + 2] != u'"')
    return StringLineKind::Malformed;
  const size_t v = k + 3;
  // The last quote ends the value, so quotes inside it are kept and text after it is dropped. For
  // "ok"="Yes", k is 3, v is 6 and last is 9, which gives the key ok and the value Yes.
  const size_t last = line.rfind(u'"');
  if (last == std::u16string_view::npos || last <= v) return StringLineKind::Malformed;  // missing or empty value
  key = line.substr(1, k - 1);
  value = line.substr(v, last - v);
  return StringLineKind::Entry;
}

int StringTable::ParseStringTab(std::u16string_view text) {
  // Everything before the head is skipped, including a byte order mark; a text without the head
  // fails.
  const size_t head = text.find(kHead);
  if (head == std::u16string_view::npos) return 0;
  // Lines are read right after the head, so files with bare LF line ends lose nothing.
  size_t pos = head + kHead.size();
  while (pos < text.size()) {
    while (pos < text.size() && IsLineEnd(text[pos])) ++pos;
    if (pos >= text.size()) break;
    size_t end = pos;
    while (end < text.size() && !IsLineEnd(text[end]) && end - pos < kMaxLineUnits) ++end;
    const std::u16string_view line = text.substr(pos, end - pos);
    // The rest of a line that was split at 1023 units is parsed as a line of its own.
    pos = end;
    std::u16string_view key, value;
    switch (ParseStringLine(line, key, value)) {
      case StringLineKind::Ignored:
        break;
      case StringLineKind::Entry:
        if (!AddString(CutEntryText(key), CutEntryText(value))) return 0;
        break;
      case StringLineKind::Malformed: {
        // Parsing stops at the first malformed line, but entries added before it stay in the
        // table.
        std::u16string msg = platform::FormatText(u"Error in parse string resource:'%s'", line);
        AppMessageBox(msg.c_str());
        return 0;
      }
    }
  }
  return 1;
}

std::u16string Utf16LeBytesToText(const uint8_t* bytes, size_t count) {
  std::u16string out;
  out.resize(count / 2);
  // The low byte comes first: 0x41, 0x00 gives 0x0041. An odd last byte is ignored because the
  // size was halved rounding down.
  for (size_t i = 0; i < out.size(); ++i) out[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}
