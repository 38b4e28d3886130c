// Small fixed-array text helpers used by the shell.
#pragma once
#include <cstddef>
#include <string_view>

// Copies |src| into |dst| of |n| units, always terminated. Text of n - 1 units or more
// keeps n - 3 units and gets "..", so a cut is visible to the user.
inline void CopyTextCut(char16_t* dst, size_t n, std::u16string_view src) {
  if (!dst || n == 0) return;
  if (n < 4) {
    dst[0] = 0;
    return;
  }
  if (src.size() < n - 1) {
    src.copy(dst, src.size());
    dst[src.size()] = 0;
    return;
  }
  src.copy(dst, n - 3);
  dst[n - 3] = u'.';
  dst[n - 2] = u'.';
  dst[n - 1] = 0;
}

// Copies |src| whole into |dst| of |n| units; 0 (and an empty |dst|) when it does not fit.
// For paths, where a cut would name a different file.
inline int CopyTextWhole(char16_t* dst, size_t n, std::u16string_view src) {
  if (!dst || n == 0) return 0;
  if (src.size() >= n) {
    dst[0] = 0;
    return 0;
  }
  src.copy(dst, src.size());
  dst[src.size()] = 0;
  return 1;
}

// Length of a terminated text held in a fixed array of |n| units.
inline size_t FixedTextLength(const char16_t* s, size_t n) {
  size_t i = 0;
  while (i < n && s[i]) ++i;
  return i;
}

inline std::u16string_view FixedText(const char16_t* s, size_t n) { return {s, FixedTextLength(s, n)}; }
