// Lookup tables of every alpha blend in the toolkit:
//   BlendMulTable[a][c] = (a * c + 127) / 255
//   BlendInvTable[a][c] = ((255 - a) * c + 127) / 255
// Built once before the render thread starts and freed after it has ended; null until built.
#pragma once
#include <cstdint>

extern uint8_t (*BlendMulTable)[256];
extern uint8_t (*BlendInvTable)[256];

// Allocates and fills both tables (a no-op when they exist). 0 when memory runs out.
int BuildBlendTables();
void FreeBlendTables();
