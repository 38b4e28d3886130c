// What the open, save and folder dialogs decide without a window: filters, the order of names,
// typed names and the rows of a folder.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FolderListing.h"

// One choice of a filter text "label|*.a;*.b|label|*.c|".
struct FileFilter {
  std::u16string label;
  std::vector<std::u16string> patterns;  // "*.jpg", "*.*", "*"
};

// Pairs of label and patterns; a missing last '|' is forgiven, an entry without patterns is
// dropped. Empty text gives no filters (every file shows).
std::vector<FileFilter> ParseFileFilters(std::u16string_view text);
// Glob match of |name| against one pattern ('*' any run, '?' one unit), ignoring case. "*.*"
// matches every name, also one without a dot.
bool MatchesPattern(std::u16string_view pattern, std::u16string_view name);
// True when any of the filter's patterns matches; a filter without patterns matches all.
bool MatchesFilter(const FileFilter& filter, std::u16string_view name);
// The filter's first concrete extension ("jpg" of "*.jpg;*.jpeg"), or empty.
std::u16string FirstExtension(const FileFilter& filter);

// Order of names as people read them: case ignored, runs of digits by value ("IMG_9" before
// "IMG_10"); ties broken by the exact units so the order is total. -1, 0, 1.
int NaturalCompare(std::u16string_view a, std::u16string_view b);

// The last component of |name| has an extension (a dot after its first unit).
bool HasExtension(std::u16string_view name);
// |name| with ".ext" appended when it has no extension and |ext| (without dot) is not empty.
std::u16string WithDefaultExtension(std::u16string_view name, std::u16string_view ext);
// 1 when |name| (one component) can be a new file's or folder's name on the disks photos
// travel on: not empty, not "." or "..", no control characters and none of \ / : * ? " < > |.
int IsValidNewName(std::u16string_view name);

// A typed name as an absolute path: "~" and "~/..." under |home|, "/..." as it stands, anything
// else under |folder|; "." and ".." components resolved by text. Keeps a trailing '/'.
std::u16string ResolveTypedPath(std::u16string_view typed, std::u16string_view folder, std::u16string_view home);
// |folder| ending in exactly one '/'.
std::u16string WithSlash(std::u16string_view folder);
// The parent of a folder ("/a/b/" -> "/a/"); "/" for the root.
std::u16string ParentFolder(std::u16string_view folder);

// A name for the eye: lone surrogates (bytes that were not UTF-8) shown as U+FFFD.
std::u16string DisplayName(std::u16string_view name);
// "12 KB", "3.4 MB": sizes in units of 1024 with one decimal below ten.
std::u16string FormatFileSize(uint64_t bytes);
// "2026-12-17 23:48" in local time.
std::u16string FormatFileTime(int64_t seconds);

// The rows of one folder: folders first, then files that pass |filter| (null: all); hidden
// names (leading '.') only when |showHidden|; files left out in |foldersOnly|. Each group in
// natural order.
std::vector<platform::FolderEntry> FilterAndSort(std::vector<platform::FolderEntry> entries, const FileFilter* filter,
                                                 bool showHidden, bool foldersOnly);
