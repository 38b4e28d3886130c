// Inner kernels of the convolution layers: many dot products at once, each summed in
// exactly the order of DotProduct at width 4, so results never depend on the path taken.
#pragma once
#include <cstddef>
#include <cstdint>

// out[w * outStride + f] = DotProduct(win + w * winStep, bank + f * n, n, 4) for w < rows and
// f < filters. |pairs| (may be null) is the bank rearranged by BuildPairBank; with |avx| set
// it lets two filters share one 8-lane vector.
void ConvRowsWidth4(const float* win, ptrdiff_t winStep, int32_t rows, const float* bank,
                    const float* pairs, int32_t filters, int32_t n, float* out, ptrdiff_t outStride,
                    bool avx);

// Floats BuildPairBank writes for |filters| filters of |n| weights.
int64_t PairBankSize(int32_t filters, int32_t n);
// For each pair of filters (2p, 2p + 1) and each whole group g of four weights: the four
// weights of filter 2p, then those of filter 2p + 1. An odd last filter and the weights after
// the last whole group stay in the plain bank.
void BuildPairBank(const float* bank, int32_t filters, int32_t n, float* pairs);
