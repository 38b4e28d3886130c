// UTF-16 text helpers: conversion to and from UTF-8, placeholder formatting,
// locale-independent upper-casing and case-insensitive comparison.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

// UTF-16 -> UTF-8. An unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::string ToUtf8(const char16_t* text);  // null gives ""

// UTF-8 -> UTF-16. Every maximal invalid subsequence (bad lead byte, truncated or
// overlong sequence, encoded surrogate, value above U+10FFFF) becomes one U+FFFD.
std::u16string FromUtf8(std::string_view text);
std::u16string FromUtf8(const char* text);  // null gives ""

// File names and paths to and from the system's bytes, without loss: a byte that is not
// part of valid UTF-8 maps to the lone low surrogate U+DC80..U+DCFF and back, so every name
// a folder lists opens again. Other unpaired surrogates become U+FFFD. Text drawn from such
// a name shows U+FFFD for those units. Never used for ordinary text.
std::u16string FromSystemPath(std::string_view name);
std::u16string FromSystemPath(const char* name);  // null gives ""
std::string ToSystemPath(std::u16string_view name);

// Length in units of a terminated UTF-16 string; null gives 0.
size_t TextLength(const char16_t* text);

// Simple one-to-one upper-case mapping of one unit (Latin, Greek, Cyrillic, Armenian,
// Georgian, Latin Extended Additional, full-width Latin); other units are returned as they are.
char16_t ToUpper(char16_t c);
std::u16string ToUpper(std::u16string_view text);
// Lower-case counterpart of ToUpper.
char16_t ToLower(char16_t c);
std::u16string ToLower(std::u16string_view text);

// Compares unit by unit after ToUpper; <0, 0 or >0. Meant for names the user sees,
// never for file identity.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
inline bool EqualsNoCase(std::u16string_view a, std::u16string_view b) { return CompareNoCase(a, b) == 0; }

// One argument of FormatText. Built implicitly from text, integers, characters and
// floating-point numbers.
class FormatArg {
 public:
  enum class Kind { Text, Signed, Unsigned, Char, Float };

  FormatArg(std::u16string_view s) : m_kind(Kind::Text), m_text(s) {}
  FormatArg(const std::u16string& s) : m_kind(Kind::Text), m_text(s) {}
  FormatArg(const char16_t* s) : m_kind(Kind::Text), m_text(s ? std::u16string_view(s) : std::u16string_view()) {}
  // 8-bit text is taken as UTF-8.
  FormatArg(std::string_view s) : m_kind(Kind::Text), m_utf8(s), m_isUtf8(true) {}
  FormatArg(const std::string& s) : m_kind(Kind::Text), m_utf8(s), m_isUtf8(true) {}
  FormatArg(const char* s) : m_kind(Kind::Text), m_utf8(s ? std::string_view(s) : std::string_view()), m_isUtf8(true) {}
  FormatArg(char c) : m_kind(Kind::Char), m_unsigned(static_cast<unsigned char>(c)) {}
  FormatArg(char16_t c) : m_kind(Kind::Char), m_unsigned(c) {}
  // Exactly bool: a stray pointer must not turn into a number.
  template <class T, std::enable_if_t<std::is_same_v<T, bool>, int> = 0>
  FormatArg(T b) : m_kind(Kind::Signed), m_signed(b ? 1 : 0) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char>, int> = 0>
  FormatArg(T v) : m_kind(Kind::Signed), m_signed(v) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool> &&
                                          !std::is_same_v<T, char16_t> && !std::is_same_v<T, char>, int> = 0>
  FormatArg(T v) : m_kind(Kind::Unsigned), m_unsigned(v) {}
  FormatArg(double d) : m_kind(Kind::Float), m_double(d) {}
  FormatArg(float f) : m_kind(Kind::Float), m_double(f) {}

  Kind kind() const { return m_kind; }
  std::u16string_view text() const { return m_text; }
  std::string_view utf8() const { return m_utf8; }
  bool isUtf8() const { return m_isUtf8; }
  int64_t asSigned() const { return m_signed; }
  uint64_t asUnsigned() const { return m_unsigned; }
  double asDouble() const { return m_double; }

 private:
  Kind m_kind;
  std::u16string_view m_text;
  std::string_view m_utf8;
  bool m_isUtf8 = false;
  int64_t m_signed = 0;
  uint64_t m_unsigned = 0;
  double m_double = 0;
};

// Substitutes the placeholders of |format| in order with |args|. Placeholders:
// %s (text), %d %i (integer or character), %u %x %X (integer or character, shown unsigned:
// a negative value wraps like a 32-bit int, or 64-bit when out of that range),
// %c (character or integer code unit), %g %f (number), %% (a percent sign).
// A placeholder may carry the flag '-' (left-align) or '0' (zero-pad), a width and a
// precision (%g/%f digits, %s maximum units), e.g. "%08d", "%.1f", "%-10s".
// A '%' not followed by a valid placeholder is kept as it is.
// When the placeholders do not match the arguments (count or kind), the text is returned
// unchanged, so a faulty translation shows its placeholders instead of garbage.
// Numbers never depend on the process locale.
std::u16string FormatText(std::u16string_view format, std::initializer_list<FormatArg> args);

template <class... A>
std::u16string FormatText(std::u16string_view format, const A&... args) {
  return FormatText(format, std::initializer_list<FormatArg>{FormatArg(args)...});
}

}  // namespace platform
