// The editor page's selection commands: select all, invert, none, and the radius commands
// (feather, expand, shrink, edge band). Each keeps the selection it replaces as the stored
// selection "Lastarea". The operations are CSEditPage members (EditPage.h); this header holds
// what they share with their callers and tests.
#pragma once
#include <cstdint>

// The largest feather radius and the largest radius of expand, shrink and edge.
constexpr int32_t kFeatherRadiusLimit = 256;
constexpr int32_t kSelectionRadiusLimit = 32;
// The radius question's entry: at most this many characters.
constexpr int kRadiusEntryChars = 4;

// What the radius question's answer reads as: leading blanks, an optional sign and the
// leading digits as a decimal number; anything else reads as 0.
int32_t ReadRadiusEntry(const char16_t* text);
