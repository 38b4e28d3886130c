// Typed numbers of the value fields: a decimal number or a fraction "a/b".
#pragma once

// 1 with |*out| = numerator / denominator; 0 for text that starts with ':' or any unit above it
// (letters), for a denominator of magnitude below 1e-8 and for null text. The part up to the
// first '/' is the numerator, the part after it up to the next '/' or the end the denominator.
int ParseRational(const char16_t* text, double* out);
