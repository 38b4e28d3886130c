/*
 * Converts between UTF-16 and UTF-8, maps letters to upper case by table, and fills printf-like
 * placeholders. Both decoders share DecodeUtf8 and differ in what they do with invalid bytes:
 * FromUtf8 replaces them, while FromSystemPath keeps each as a lone low surrogate that
 * ToSystemPath turns back into the byte. CompareNoCase rests on the one-unit ToUpper. FormatText
 * parses the whole format and checks it against the argument kinds before it writes anything, so a
 * mismatch yields the raw format. No state is kept between calls.
 */
#include "platform/Text.h"

#include <charconv>
#include <cstring>
#include <vector>

namespace platform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Takes a code point that is no surrogate; the callers filter those out first. U+20AC needs three
// bytes: E2, 82, AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// For U+1F600 the rest after subtracting is 0xF600: its upper bits 0x3D give D83D, its low ten
// bits 0x200 give DE00. Values below 0x10000 are copied unchecked, surrogates included, and the %c
// case of FormatText relies on that.
void AppendUtf16(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

inline bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // Only a high half directly followed by a low half makes a pair. A high half at the end of the
    // text falls through to the replacement below.
    if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
      uint32_t cp = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else if (IsHigh(c) || IsLow(c)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::string ToUtf8(const char16_t* text) { return text ? ToUtf8(std::u16string_view(text)) : std::string(); }

namespace {

// Decodes UTF-8; each maximal invalid subsequence [begin, end) goes to |bad|.
template <class OnBad>
std::u16string DecodeUtf8(std::string_view text, OnBad bad) {
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned b = s[i];
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    int len;
    // Bounds for the second byte only. Some lead bytes narrow them, which rejects bad sequences
    // before any later byte is looked at.
    unsigned lo = 0x80, hi = 0xBF;
    uint32_t cp;
    // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2; cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3; cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;       // overlong
      else if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4; cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;       // overlong
      else if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      bad(out, s + i, s + i + 1);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 1; k < len; ++k, ++j) {
      unsigned lower = (k == 1) ? lo : 0x80, upper = (k == 1) ? hi : 0xBF;
      // The byte that breaks the sequence is not consumed: j stays on it and decoding resumes
      // there. In E2 82 41 the bad range is E2 82, and 41 still comes out as "A".
      if (j >= n || s[j] < lower || s[j] > upper) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[j] & 0x3F);
    }
    if (!ok) {
      bad(out, s + i, s + j);
      i = j;
      continue;
    }
    AppendUtf16(out, cp);
    i = j;
  }
  return out;
}

// The escapes for raw bytes 80 to FF. Valid UTF-8 never decodes to a lone surrogate, so they can't
// be confused with real text.
constexpr char16_t kEscapeFirst = 0xDC80, kEscapeLast = 0xDCFF;

}  // namespace

std::u16string FromUtf8(std::string_view text) {
  // One replacement for the maximal invalid subpart.
  return DecodeUtf8(text, [](std::u16string& out, const unsigned char*, const unsigned char*) { out += kReplacement; });
}

std::u16string FromSystemPath(std::string_view name) {
  // Every byte of an invalid subpart is 0x80..0xFF and gets a lone low surrogate of its own.
  return DecodeUtf8(name, [](std::u16string& out, const unsigned char* b, const unsigned char* e) {
    // Byte FF becomes DCFF.
    for (; b != e; ++b) out += static_cast<char16_t>(0xDC00 + *b);
  });
}

std::u16string FromSystemPath(const char* name) { return name ? FromSystemPath(std::string_view(name)) : std::u16string(); }

// Undoes FromSystemPath byte for byte, which lets a file whose name is not valid UTF-8 be opened
// again under the same name.
std::string ToSystemPath(std::u16string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    // Pairs must be tested before escapes, because the low half of a real pair can lie in the
    // escape range: U+1F480 is D83D DC80. Decoding never yields a high half without its own low
    // half, so an escape is not mistaken for part of a pair.
    if (IsHigh(c) && i + 1 < name.size() && IsLow(name[i + 1])) {
      AppendUtf8(out, 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(name[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= kEscapeFirst && c <= kEscapeLast) {
      out += static_cast<char>(c - 0xDC00);
    } else if (IsHigh(c) || IsLow(c)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::u16string FromUtf8(const char* text) { return text ? FromUtf8(std::string_view(text)) : std::u16string(); }

size_t TextLength(const char16_t* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// ---------------------------------------------------------------------------------------
// Case mapping

namespace {

// In [first, last], pairs (upper, lower) where upper has the parity |upperParity|.
struct PairRange {
  char16_t first, last;
  // 0 when the upper-case letters have even codes, 1 when they have odd ones. In a range with 1,
  // 0x013A is even and therefore lower case, and maps to 0x0139.
  int upperParity;
};

constexpr PairRange kPairs[] = {
    {0x0100, 0x012F, 0}, {0x0132, 0x0137, 0}, {0x0139, 0x0148, 1}, {0x014A, 0x0177, 0},
    {0x0179, 0x017E, 1}, {0x01CD, 0x01DC, 1}, {0x01DE, 0x01EF, 0}, {0x01F8, 0x021F, 0},
    {0x0222, 0x0233, 0}, {0x03D8, 0x03EF, 0}, {0x0460, 0x0481, 0}, {0x048A, 0x04BF, 0},
    {0x04C1, 0x04CE, 1}, {0x04D0, 0x052F, 0}, {0x1E00, 0x1E95, 0}, {0x1EA0, 0x1EFF, 0},
};

// In [first, last] (lower case), upper = lower + delta.
struct DeltaRange {
  char16_t first, last;
  int delta;
};

// Gaps between the ranges are deliberate: 0x00F7 is the division sign, and 0x03C2 has its own
// entry in kSingles. This table is searched first, so a range added here must not cover letters of
// the other two.
constexpr DeltaRange kDeltas[] = {
    {0x0061, 0x007A, -0x20}, {0x00E0, 0x00F6, -0x20}, {0x00F8, 0x00FE, -0x20},
    {0x03AD, 0x03AF, -0x25}, {0x03B1, 0x03C1, -0x20}, {0x03C3, 0x03CB, -0x20},
    {0x03CD, 0x03CE, -0x3F}, {0x0430, 0x044F, -0x20}, {0x0450, 0x045F, -0x50},
    {0x0561, 0x0586, -0x30}, {0x2170, 0x217F, -0x10}, {0x24D0, 0x24E9, -0x1A},
    {0xFF41, 0xFF5A, -0x20},
};

struct Single {
  char16_t lower, upper;
};

// Letters whose upper case follows neither pattern. Several may share one target: 0x01C5 and
// 0x01C6 both give 0x01C4.
constexpr Single kSingles[] = {
    {0x00B5, 0x039C}, {0x00FF, 0x0178}, {0x0131, 0x0049}, {0x017F, 0x0053}, {0x0180, 0x0243},
    {0x01C5, 0x01C4}, {0x01C6, 0x01C4}, {0x01C8, 0x01C7}, {0x01C9, 0x01C7}, {0x01CB, 0x01CA},
    {0x01CC, 0x01CA}, {0x01F2, 0x01F1}, {0x01F3, 0x01F1}, {0x03AC, 0x0386}, {0x03C2, 0x03A3},
    {0x03CC, 0x038C}, {0x04CF, 0x04C0},
};

}  // namespace

// Maps one unit to one unit, so a text keeps its length. Surrogates are in none of the tables and
// come back unchanged, which means characters above U+FFFF keep their case.
char16_t ToUpper(char16_t c) {
  if (c < 0x61) return c;
  if (c <= 0x7A) return static_cast<char16_t>(c - 0x20);
  // The tables hold nothing between 0x7B and 0xB4, so this skips the searches. An entry added
  // below 0xB5 would not be reached.
  if (c < 0xB5) return c;
  for (const auto& r : kDeltas)
    if (c >= r.first && c <= r.last) return static_cast<char16_t>(c + r.delta);
  for (const auto& r : kPairs)
    if (c >= r.first && c <= r.last) return ((c & 1) != r.upperParity) ? static_cast<char16_t>(c - 1) : c;
  for (const auto& s : kSingles)
    if (c == s.lower) return s.upper;
  return c;
}

std::u16string ToUpper(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = ToUpper(c);
  return out;
}

// Orders by the upper-cased unit values, independent of any locale. When one text is the start of
// the other, the shorter comes first: "ab" against "ABC" gives -1.
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = ToUpper(a[i]), y = ToUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// ---------------------------------------------------------------------------------------
// FormatText

namespace {

constexpr int kMaxFieldWidth = 1000;  // placeholders come from translations: keep them bounded

struct Spec {
  size_t begin = 0, end = 0;  // the placeholder's range in the format
  bool left = false, zero = false;
  int width = 0;
  // -1 means that no precision was given, which differs from an explicit 0.
  int precision = -1;
  char16_t conv = 0;
};

// Reads digits from f[i] on and moves i past them. Returns false without touching value when the
// number exceeds the limit.
bool ParseNumber(std::u16string_view f, size_t& i, int& value) {
  size_t start = i;
  int v = 0;
  while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') {
    v = v * 10 + (f[i] - u'0');
    // Checked after each digit, so v never gets past 10009 and can't overflow.
    if (v > kMaxFieldWidth) return false;
    ++i;
  }
  value = v;
  return i > start;
}

// Parses the placeholder starting at f[i] == '%'. Returns false when it is not one.
bool ParseSpec(std::u16string_view f, size_t i, Spec& s) {
  s = Spec();
  s.begin = i++;
  // Leading zeros are taken as flags, which is why a width starts with 1 to 9 below. "%05d" is the
  // zero flag with width 5.
  while (i < f.size() && (f[i] == u'-' || f[i] == u'0')) {
    if (f[i] == u'-') s.left = true;
    else s.zero = true;
    ++i;
  }
  if (i < f.size() && f[i] >= u'1' && f[i] <= u'9' && !ParseNumber(f, i, s.width)) return false;
  if (i < f.size() && f[i] == u'.') {
    ++i;
    // A point without digits means precision 0. A number over the limit also ends here, but i then
    // rests on the offending digit, which no conversion below accepts, so "%.2000d" is refused.
    if (!ParseNumber(f, i, s.precision)) s.precision = 0;
    if (s.precision > kMaxFieldWidth) return false;
  }
  while (i < f.size() && (f[i] == u'l' || f[i] == u'h' || f[i] == u'z')) ++i;
  if (i >= f.size()) return false;
  switch (f[i]) {
    case u's': case u'd': case u'i': case u'u': case u'x': case u'X':
    case u'c': case u'g': case u'f':
      s.conv = f[i];
      s.end = i + 1;
      return true;
    default:
      return false;
  }
}

// Keeps the formatting code from reading an argument as something it is not: text goes only with
// %s, and a float only with %g or %f.
bool KindFits(char16_t conv, FormatArg::Kind k) {
  using K = FormatArg::Kind;
  switch (conv) {
    case u's': return k == K::Text;
    case u'd': case u'i': case u'u': case u'x': case u'X': case u'c':
      return k == K::Signed || k == K::Unsigned || k == K::Char;
    case u'g': case u'f': return k == K::Float || k == K::Signed || k == K::Unsigned;
  }
  return false;
}

void AppendAscii(std::u16string& out, const char* b, const char* e) {
  for (; b != e; ++b) out += static_cast<char16_t>(static_cast<unsigned char>(*b));
}

// Pads |body| to the field width. Zero padding goes after a sign and only for numbers.
void AppendField(std::u16string& out, const Spec& s, std::u16string body, bool numeric) {
  // Width counts UTF-16 units, so a surrogate pair takes two places.
  int pad = s.width - static_cast<int>(body.size());
  if (pad <= 0) {
    out += body;
    return;
  }
  // Left alignment wins over the zero flag, since zeros after a number would change its value.
  if (s.left) {
    out += body;
    out.append(pad, u' ');
  } else if (s.zero && numeric && !body.empty() &&
             ((body[0] >= u'0' && body[0] <= u'9') ||
              (body.size() > 1 && (body[0] == u'-' || body[0] == u'+') && body[1] >= u'0' && body[1] <= u'9'))) {
    // The sign goes out before the zeros: -42 at width 6 becomes "-00042".
    size_t sign = (body[0] == u'-' || body[0] == u'+') ? 1 : 0;
    out.append(body, 0, sign);
    out.append(pad, u'0');
    out.append(body, sign, std::u16string::npos);
  } else {
    out.append(pad, u' ');
    out += body;
  }
}

std::u16string IntegerText(const Spec& s, const FormatArg& a) {
  using K = FormatArg::Kind;
  char buf[32];
  char* e;
  bool neg = false;
  uint64_t mag;
  int base = (s.conv == u'x' || s.conv == u'X') ? 16 : 10;
  if (s.conv == u'd' || s.conv == u'i') {
    if (a.kind() == K::Signed && a.asSigned() < 0) {
      neg = true;
      // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
      // counterpart does not fit the signed type.
      mag = 0 - static_cast<uint64_t>(a.asSigned());
    } else {
      mag = a.kind() == K::Signed ? static_cast<uint64_t>(a.asSigned()) : a.asUnsigned();
    }
  } else if (a.kind() == K::Signed) {
    int64_t v = a.asSigned();
    // A negative value that fits 32 bits is shown as its 32-bit pattern, so -1 prints as ffffffff
    // under %x and 4294967295 under %u. Smaller values show all 64 bits.
    mag = (v >= INT32_MIN && v < 0) ? static_cast<uint32_t>(v) : static_cast<uint64_t>(v);
  } else {
    mag = a.asUnsigned();
  }
  // A 64-bit value has at most 20 decimal digits, so buf can't be too short.
  e = std::to_chars(buf, buf + sizeof buf, mag, base).ptr;
  std::u16string digits;
  AppendAscii(digits, buf, e);
  if (s.conv == u'X')
    for (auto& c : digits) c = ToUpper(c);
  // Precision is the least number of digits. The sign is added afterwards and doesn't count: -5
  // with precision 3 gives "-005".
  if (s.precision > static_cast<int>(digits.size())) digits.insert(0, s.precision - digits.size(), u'0');
  if (neg) digits.insert(digits.begin(), u'-');
  return digits;
}

std::u16string FloatText(const Spec& s, const FormatArg& a) {
  using K = FormatArg::Kind;
  double d = a.kind() == K::Float ? a.asDouble()
             : a.kind() == K::Signed ? static_cast<double>(a.asSigned())
                                      : static_cast<double>(a.asUnsigned());
  // As in printf, a missing precision means 6, and %g treats 0 as 1.
  int prec = s.precision < 0 ? 6 : s.precision;
  if (s.conv == u'g' && prec == 0) prec = 1;
  // In fixed form the largest double has 309 digits before the point. The 400 covers them with
  // sign and point, and prec adds room for the decimals.
  std::vector<char> buf(400 + prec);
  auto fmt = s.conv == u'f' ? std::chars_format::fixed : std::chars_format::general;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), d, fmt, prec);
  std::u16string out;
  if (r.ec == std::errc()) AppendAscii(out, buf.data(), r.ptr);
  return out;
}

}  // namespace

// Arguments are matched by position. If their number or kinds don't fit, the format comes back
// exactly as it was, with "%%" still doubled.
std::u16string FormatText(std::u16string_view format, std::initializer_list<FormatArg> args) {
  std::vector<Spec> specs;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') continue;
    if (i + 1 < format.size() && format[i + 1] == u'%') {
      ++i;
      continue;
    }
    Spec s;
    if (ParseSpec(format, i, s)) {
      specs.push_back(s);
      // The loop's own increment then lands on s.end. After a failed parse i stays on the '%', and
      // the text behind it is scanned as usual.
      i = s.end - 1;
    }
  }
  if (specs.size() != args.size()) return std::u16string(format);
  const FormatArg* arg = args.begin();
  // The counts are equal at this point, so arg[k] stays within the list.
  for (size_t k = 0; k < specs.size(); ++k)
    if (!KindFits(specs[k].conv, arg[k].kind())) return std::u16string(format);

  std::u16string out;
  out.reserve(format.size() + 16 * specs.size());
  size_t k = 0;
  // This pass must step over "%%" just as the first one did. Otherwise i could miss
  // specs[k].begin, and that placeholder and the later ones would be copied as plain text.
  for (size_t i = 0; i < format.size();) {
    if (format[i] != u'%') {
      out += format[i++];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == u'%') {
      out += u'%';
      i += 2;
      continue;
    }
    if (k < specs.size() && specs[k].begin == i) {
      const Spec& s = specs[k];
      const FormatArg& a = arg[k];
      switch (s.conv) {
        case u's': {
          std::u16string t = a.isUtf8() ? FromUtf8(a.utf8()) : std::u16string(a.text());
          // Precision cuts first and width pads afterwards: "%5.2s" with "abcd" gives three blanks
          // and "ab".
          if (s.precision >= 0 && t.size() > static_cast<size_t>(s.precision)) t.resize(s.precision);
          AppendField(out, s, std::move(t), false);
          break;
        }
        case u'c': {
          uint64_t v = a.kind() == FormatArg::Kind::Signed ? static_cast<uint64_t>(a.asSigned()) : a.asUnsigned();
          std::u16string t;
          // A negative number turns into a huge unsigned one and ends as the replacement
          // character, as does a number in the surrogate range. An argument of kind Char may hold
          // half a pair and passes unchanged.
          AppendUtf16(t, v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF && a.kind() != FormatArg::Kind::Char)
                             ? static_cast<uint32_t>(v)
                             : kReplacement);
          AppendField(out, s, std::move(t), false);
          break;
        }
        case u'g': case u'f':
          AppendField(out, s, FloatText(s, a), true);
          break;
        default:
          AppendField(out, s, IntegerText(s, a), true);
          break;
      }
      i = s.end;
      ++k;
      continue;
    }
    out += format[i++];  // a lone '%' that starts no placeholder
  }
  return out;
}

}  // namespace platform
