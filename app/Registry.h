// Settings of the program, one section per area ("Program", "Editor", "Album", ...).
// Per-user values live in the user's settings store; install-wide values in the read-only
// store beside the program. Writes always go to the per-user store.
#pragma once
#include <cstdint>

// 1 when written, 0 otherwise.
int WriteRegDword(const char16_t* section, const char16_t* name, uint32_t value);
// Writes the text up to its terminator; 1 or 0.
int WriteRegString(const char16_t* section, const char16_t* name, const char16_t* text);

// Reads a string value into |out| (|n| units with the terminator) from the per-user store
// (fromCurrentUser 1) or the install-wide store (0). When |defaultText| is given it is put
// into |out| first. Values of 512 units or more are refused. A value of n - 1 units or more
// keeps its first n - 3 units and gets "..". Returns 1 when the value was read, 0 otherwise
// (the output then holds the default, or is untouched without one).
int ReadRegString(const char16_t* section, const char16_t* name, const char16_t* defaultText, char16_t* out, int n,
                  int fromCurrentUser);

// The DWORD value, or |defaultValue| when it is missing or not a DWORD.
uint32_t ReadRegDword(const char16_t* section, const char16_t* name, uint32_t defaultValue, int fromCurrentUser = 1);
