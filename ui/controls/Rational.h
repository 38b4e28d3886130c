// Typed numbers of the value fields: a decimal number or a fraction "a/b".
#pragma once
#include <cstdint>

// 1 with |*out| = numerator / denominator; 0 for text that starts with ':' or any unit above it
// (letters), for a denominator of magnitude below 1e-8 and for null text. The part up to the
// first '/' is the numerator, the part after it up to the next '/' or the end the denominator.
int ParseRational(const char16_t* text, double* out);

// An exposure-like fraction a/b with |a| < |b| becomes 1/n (a's sign on the 1, b's on n) when
// |b| / |a| lies within 0.01 of a whole number n: 10/1250 -> 1/125, 3/10 stays. Nothing
// changes when a or b is 0 or |a| >= |b|.
void ReduceFraction(int32_t* a, int32_t* b);
