/*
 * Converts property text in both directions. Reading takes the bytes up to the first zero, decodes
 * them as UTF-8 when the whole run is well formed, and otherwise widens each byte to one UTF-16
 * unit. The choice covers the whole text, so a single malformed byte makes every multi-byte
 * character come out as separate Latin-1 letters.
 */
#include "core/ExifText.h"

#include <cstring>

#include "platform/Text.h"

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) extra = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) extra = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3, cp = c & 0x07;
    else return false;
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::u16string ExifTextToUnicode(const uint8_t* bytes, uint32_t length) {
  if (!bytes) return {};
  const void* zero = std::memchr(bytes, 0, length);
  const size_t n = zero ? (size_t)(static_cast<const uint8_t*>(zero) - bytes) : length;
  if (IsUtf8(bytes, n)) return platform::FromUtf8(std::string_view(reinterpret_cast<const char*>(bytes), n));
  std::u16string text(n, u'\0');
  for (size_t i = 0; i < n; ++i) text[i] = bytes[i];
  return text;
}

std::string ExifTextFromUnicode(const std::u16string& text) {
  // The property's text ends at its first zero.
  std::string s = platform::ToUtf8(std::u16string_view(text).substr(0, text.find(u'\0')));
  if (s.size() > kExifTextMaxBytes) {
    // s[cut] is the first byte to be dropped. When a three-byte character occupies bytes 2046 to
    // 2048, cut steps back from 2047 to its lead byte at 2046.
    size_t cut = kExifTextMaxBytes;
    while (cut > 0 && (static_cast<uint8_t>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
  }
  return s;
}
