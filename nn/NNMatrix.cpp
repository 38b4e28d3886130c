/*
 * Holds one buffer whose shape fields and pointer change together.
 */
#include "nn/NNMatrix.h"

#include <cstring>
#include <limits>

#include "nn/NNImage.h"

int NNMatrix::Create(int32_t r, int32_t c) {
  if (data && r == rows && c == columns) return 1;
  if (r < 1 || c < 1) return 0;
  int64_t n = (int64_t)r * c;
  // The limit counts bytes, so 536870911 floats are the most that fit.
  if (n * 4 > std::numeric_limits<int32_t>::max()) return 0;
  // Freed first, so a failed allocation leaves an empty matrix.
  Free();
  data = AllocFloats(n);
  if (!data) return 0;
  rows = r;
  columns = c;
  count = (int32_t)n;
  return 1;
}

void NNMatrix::Free() {
  FreeFloats(data);
  data = nullptr;
  rows = columns = count = 0;
}

void NNMatrix::Clear() {
  if (data) std::memset(data, 0, (size_t)count * 4);
}
