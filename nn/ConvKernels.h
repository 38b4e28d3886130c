// Inner kernels of the convolution layers: many dot products at once, each summed in
// exactly the order of DotProduct at width 4, so results never depend on the path taken.
#pragma once
#include <cstddef>
#include <cstdint>

// A filter bank rearranged so that |lanes| filters share one wide vector: 2 for 8-lane
// (AVX), 4 for 16-lane (AVX-512) registers. For each group of |lanes| filters and each whole
// run g of four weights, the four weights of every filter of the group follow each other.
// Filters after the last whole group and weights after the last whole run stay in the plain
// bank. lanes 0 or data null: no wide form.
struct WideBank {
  const float* data = nullptr;
  int32_t lanes = 0;
};

int64_t WideBankSize(int32_t filters, int32_t n, int32_t lanes);
void BuildWideBank(const float* bank, int32_t filters, int32_t n, int32_t lanes, float* out);

// out[w * outStride + f] = DotProduct(win + w * winStep, bank + f * n, n, 4) for w < rows and
// f < filters, from the plain |bank| and, when given, its wide form.
void ConvRowsWidth4(const float* win, ptrdiff_t winStep, int32_t rows, const float* bank,
                    WideBank wide, int32_t filters, int32_t n, float* out, ptrdiff_t outStride);
