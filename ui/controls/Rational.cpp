/*
 * Turns typed decimals and fractions into doubles and shortens near-unit fractions in place.
 */
#include "ui/controls/Rational.h"

#include <charconv>
#include <cstdlib>
#include <cmath>
#include <string>

namespace {

// The leading decimal number of [s, end) after blanks and a '+'; 0 without one. Independent
// of the process locale.
double LeadingNumber(const char16_t* s, const char16_t* end) {
  std::string ascii;
  for (; s < end && *s > 0 && *s < 128; ++s) ascii.push_back((char)*s);
  size_t i = ascii.find_first_not_of(" \t");
  if (i == std::string::npos) return 0;
  // from_chars accepts a minus sign but no plus. It stops at the first character that does not
  // fit, so "12 mm" reads as 12.
  if (ascii[i] == '+') ++i;
  double v = 0;
  std::from_chars(ascii.data() + i, ascii.data() + ascii.size(), v);
  return v;
}

}  // namespace

// Each 0 return comes before *out is written. Empty text is accepted as 0.
int ParseRational(const char16_t* text, double* out) {
  if (!text || !out || text[0] >= u':') return 0;
  const char16_t* end = text;
  while (*end) ++end;
  const char16_t* slash = text;
  while (slash < end && *slash != u'/') ++slash;
  const double numerator = LeadingNumber(text, slash);
  double denominator = 1;
  if (slash < end) {
    const char16_t* next = slash + 1;
    while (next < end && *next != u'/') ++next;
    denominator = LeadingNumber(slash + 1, next);
  }
  if (std::fabs(denominator) < 1e-8) return 0;
  *out = numerator / denominator;
  return 1;
}

void ReduceFraction(int32_t* a, int32_t* b) {
  if (!a || !b || *a == 0 || *b == 0) return;
  // Widened first, because the lowest int32 has no positive counterpart.
  const int64_t na = std::llabs((int64_t)*a), nb = std::llabs((int64_t)*b);
  if (na >= nb) return;
  // 1000/60003 gives q = 60.003 and n = 60, hence 1/60.
  const double q = (double)nb / (double)na;
  const int64_t n = (int64_t)(q + 0.5);
  if (q - (double)n < -0.01 || q - (double)n > 0.01) return;
  *a = *a > 0 ? 1 : -1;
  *b = (int32_t)(*b > 0 ? n : -n);
}
