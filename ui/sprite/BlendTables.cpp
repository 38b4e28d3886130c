/*
 * Fills and frees two 256 x 256 tables that replace the division in alpha blending with a lookup.
 */
#include "ui/sprite/BlendTables.h"

#include <new>

uint8_t (*BlendMulTable)[256] = nullptr;
uint8_t (*BlendInvTable)[256] = nullptr;

int BuildBlendTables() {
  if (BlendMulTable && BlendInvTable) return 1;
  FreeBlendTables();
  auto* mul = new (std::nothrow) uint8_t[256][256];
  auto* inv = new (std::nothrow) uint8_t[256][256];
  if (!mul || !inv) {
    delete[] mul;
    delete[] inv;
    return 0;
  }
  for (int a = 0; a < 256; a++) {
    for (int c = 0; c < 256; c++) {
      // Adding 127 rounds to nearest: 128 * 3 = 384 gives 511 / 255 = 2, plain division 1.
      mul[a][c] = (uint8_t)((a * c + 127) / 255);
      inv[a][c] = (uint8_t)(((255 - a) * c + 127) / 255);
    }
  }
  BlendMulTable = mul;
  BlendInvTable = inv;
  return 1;
}

void FreeBlendTables() {
  delete[] BlendMulTable;
  delete[] BlendInvTable;
  BlendMulTable = nullptr;
  BlendInvTable = nullptr;
}
