/*
 * Plain functions over strings and folder entries that keep no state between calls, so the dialog
 * can use them from its reader thread as well as its window thread. Filter text becomes patterns
 * in ParseFileFilters; MatchesFilter and FilterAndSort apply them to names, and NaturalCompare
 * orders the rows. A typed name becomes an absolute path in ResolveTypedPath and may then gain an
 * ending in WithDefaultExtension. Paths are handled purely as text here, so links and missing
 * folders play no part.
 */
#include "ui/dialogs/FileDialogModel.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cwctype>

#include "platform/Text.h"

namespace {

// Folds one unit at a time: ASCII by hand, the rest through towlower, whose answers depend on the
// locale set for the process.
char16_t Lower(char16_t c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? (char16_t)(c + 32) : c;
  return (char16_t)std::towlower((wint_t)c);
}

}  // namespace

std::vector<FileFilter> ParseFileFilters(std::u16string_view text) {
  std::vector<std::u16string_view> parts;
  // Empty parts between two bars are kept so that labels and patterns stay paired: "A||B|*.b|"
  // splits into A, an empty part, B and *.b, and just the A entry is lost.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t bar = text.find(u'|', pos);
    if (bar == std::u16string_view::npos) bar = text.size();
    parts.push_back(text.substr(pos, bar - pos));
    pos = bar + 1;
  }
  std::vector<FileFilter> out;
  // The bound i + 1 leaves out a last label that has no patterns part after it.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    FileFilter f;
    f.label = std::u16string(parts[i]);
    std::u16string_view pats = parts[i + 1];
    size_t p = 0;
    // With <= a list ending in ';' yields one more empty piece, which is discarded below; semi + 1
    // then passes the end and stops the loop, for an empty list too.
    while (p <= pats.size()) {
      size_t semi = pats.find(u';', p);
      if (semi == std::u16string_view::npos) semi = pats.size();
      std::u16string_view one = pats.substr(p, semi - p);
      while (!one.empty() && one.front() == u' ') one.remove_prefix(1);
      while (!one.empty() && one.back() == u' ') one.remove_suffix(1);
      if (!one.empty()) f.patterns.emplace_back(one);
      p = semi + 1;
    }
    if (!f.patterns.empty()) out.push_back(std::move(f));
  }
  return out;
}

bool MatchesPattern(std::u16string_view pattern, std::u16string_view name) {
  if (pattern == u"*.*" || pattern == u"*") return true;
  // Iterative glob with one backtrack point: linear enough for names and patterns.
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || Lower(pattern[p]) == Lower(name[n]))) {
      p++;
      n++;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      // Mismatch after a star: the star takes one more unit and the rest of the pattern is tried
      // again. For "*.jpg" and "a.b.jpg" the first dot fits but b fails against j, so the star
      // grows until it covers "a.b".
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') p++;
  // The name is used up, so the match holds if nothing but stars was left in the pattern.
  return p == pattern.size();
}

bool MatchesFilter(const FileFilter& filter, std::u16string_view name) {
  if (filter.patterns.empty()) return true;
  for (const std::u16string& p : filter.patterns)
    if (MatchesPattern(p, name)) return true;
  return false;
}

std::u16string FirstExtension(const FileFilter& filter) {
  for (const std::u16string& p : filter.patterns) {
    // Patterns with a wildcard after the dot, such as "*.*" or "*.j?g", name no usable extension
    // and are passed over; "*.tar.gz" gives "tar.gz".
    if (p.size() > 2 && p[0] == u'*' && p[1] == u'.' &&
        p.find_first_of(u"*?", 2) == std::u16string::npos)
      return p.substr(2);
  }
  return {};
}

int NaturalCompare(std::u16string_view a, std::u16string_view b) {
  const auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      // Compare the runs by value: skip leading zeros, then length, then digits.
      size_t i0 = i, j0 = j;
      while (i0 < a.size() && a[i0] == u'0') i0++;
      while (j0 < b.size() && b[j0] == u'0') j0++;
      size_t i1 = i0, j1 = j0;
      while (i1 < a.size() && digit(a[i1])) i1++;
      while (j1 < b.size() && digit(b[j1])) j1++;
      // Without leading zeros the longer run is the larger number: 9 and 10 differ in length, 1
      // against 2. Nothing is converted to an integer, so a very long run cannot overflow.
      if (i1 - i0 != j1 - j0) return i1 - i0 < j1 - j0 ? -1 : 1;
      for (size_t k = 0; k < i1 - i0; k++)
        if (a[i0 + k] != b[j0 + k]) return a[i0 + k] < b[j0 + k] ? -1 : 1;
      i = i1;
      j = j1;
      continue;
    }
    const char16_t x = Lower(a[i]), y = Lower(b[j]);
    if (x != y) return x < y ? -1 : 1;
    i++;
    j++;
  }
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  // Equal to the eye ("a" and "A", "01" and "1"): the units decide.
  return a == b ? 0 : (a < b ? -1 : 1);
}

bool HasExtension(std::u16string_view name) {
  const size_t slash = name.find_last_of(u'/');
  // A dot in a folder's name must not count, as in "/a.b/photo".
  if (slash != std::u16string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.find_last_of(u'.');
  // ".profile" has its dot at 0 and "photo." has nothing after it, so neither has an extension.
  return dot != std::u16string_view::npos && dot > 0 && dot + 1 < name.size();
}

std::u16string WithDefaultExtension(std::u16string_view name, std::u16string_view ext) {
  std::u16string out(name);
  if (ext.empty() || name.empty() || name.back() == u'/' || HasExtension(name)) return out;
  // "photo." with "jpg" gives "photo.jpg", not a second dot.
  if (out.back() != u'.') out += u'.';
  out += ext;
  return out;
}

int IsValidNewName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return 0;
  for (char16_t c : name) {
    if (c < 0x20 || c == 0x7F) return 0;
    if (std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) return 0;
  }
  return 1;
}

std::u16string WithSlash(std::u16string_view folder) {
  std::u16string out(folder);
  while (out.size() > 1 && out.back() == u'/') out.pop_back();
  if (out.empty() || out.back() != u'/') out += u'/';
  return out;
}

std::u16string ParentFolder(std::u16string_view folder) {
  std::u16string f = WithSlash(folder);
  if (f == u"/") return f;
  // Taking off the closing slash makes the search find the one before the last component: "/a/b"
  // has it at 2, which gives "/a/".
  f.pop_back();
  const size_t slash = f.find_last_of(u'/');
  return slash == std::u16string::npos ? std::u16string(u"/") : f.substr(0, slash + 1);
}

std::u16string ResolveTypedPath(std::u16string_view typed, std::u16string_view folder, std::u16string_view home) {
  std::u16string full;
  if (typed == u"~" || typed.substr(0, 2) == u"~/") full = WithSlash(home) + std::u16string(typed.substr(typed.size() > 1 ? 2 : 1));
  else if (!typed.empty() && typed[0] == u'/') full = std::u16string(typed);
  else full = WithSlash(folder) + std::u16string(typed);
  const bool trailing = !full.empty() && full.back() == u'/';
  // These are views into full, which must stay unchanged until out is built. "/a//b/../c/"
  // collects a and b, drops b, adds c and ends as "/a/c/".
  std::vector<std::u16string_view> parts;
  std::u16string_view rest(full);
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t slash = rest.find(u'/', pos);
    if (slash == std::u16string_view::npos) slash = rest.size();
    std::u16string_view part = rest.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      // At the root there is nothing to drop, so surplus ".." components are ignored.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::u16string out;
  for (std::u16string_view part : parts) {
    out += u'/';
    out += part;
  }
  if (out.empty() || trailing) out += u'/';
  return out;
}

std::u16string DisplayName(std::u16string_view name) {
  std::u16string out(name);
  for (size_t i = 0; i < out.size(); i++) {
    const char16_t c = out[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) {
      i++;  // a real pair
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out[i] = 0xFFFD;
    }
  }
  return out;
}

std::u16string FormatFileSize(uint64_t bytes) {
  static const char* kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
  char buf[32];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%llu %s", (unsigned long long)bytes, bytes == 1 ? "byte" : "bytes");
    return platform::FromUtf8(buf);
  }
  double v = (double)bytes;
  int u = 0;
  // 1536 is divided once and shows as "1.5 KB", 10240 as "10 KB". The bound on u keeps the index
  // inside kUnits, so larger sizes stay in TB.
  while (v >= 1024 && u < 4) {
    v /= 1024;
    u++;
  }
  if (v < 10) std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[u]);
  else std::snprintf(buf, sizeof buf, "%.0f %s", v, kUnits[u]);
  return platform::FromUtf8(buf);
}

std::u16string FormatFileTime(int64_t seconds) {
  const time_t t = (time_t)seconds;
  struct tm tmv;
  // A time that cannot be split into a date gives empty text, which leaves the cell blank.
  if (!localtime_r(&t, &tmv)) return {};
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tmv);
  return platform::FromUtf8(buf);
}

std::vector<platform::FolderEntry> FilterAndSort(std::vector<platform::FolderEntry> entries, const FileFilter* filter,
                                                 bool showHidden, bool foldersOnly) {
  std::vector<platform::FolderEntry> out;
  out.reserve(entries.size());
  for (platform::FolderEntry& e : entries) {
    // Applies to folders as well as files, and before the filter is asked.
    if (!showHidden && !e.name.empty() && e.name[0] == u'.') continue;
    if (!e.isDirectory && (foldersOnly || (filter && !MatchesFilter(*filter, e.name)))) continue;
    out.push_back(std::move(e));
  }
  // NaturalCompare gives 0 just for identical names, so the order does not depend on how the disk
  // listed them.
  std::sort(out.begin(), out.end(), [](const platform::FolderEntry& a, const platform::FolderEntry& b) {
    if (a.isDirectory != b.isDirectory) return a.isDirectory;
    return NaturalCompare(a.name, b.name) < 0;
  });
  return out;
}
