// EXIF 8-bit text and the program's UTF-16 text. The system code page is UTF-8 here; bytes
// that are not valid UTF-8 (texts written by older Windows programs) are read as Latin-1.
#pragma once
#include <cstdint>
#include <string>

// Longest text written into a property, in bytes, before its terminating zero.
constexpr size_t kExifTextMaxBytes = 2047;

// The text up to the first zero byte or |length|.
std::u16string ExifTextToUnicode(const uint8_t* bytes, uint32_t length);
// UTF-8, cut at a character boundary to at most kExifTextMaxBytes bytes; no terminator.
std::string ExifTextFromUnicode(const std::u16string& text);
