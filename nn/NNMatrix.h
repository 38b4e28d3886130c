// Column-major float matrix: one column per sample of a batch.
#pragma once
#include <cstdint>

class NNMatrix {
 public:
  int32_t rows = 0;      // vector length
  int32_t columns = 0;   // vector count
  int32_t count = 0;     // rows * columns
  float* data = nullptr;

  NNMatrix() = default;
  NNMatrix(const NNMatrix&) = delete;
  NNMatrix& operator=(const NNMatrix&) = delete;
  ~NNMatrix() { Free(); }

  // Keeps the data when the shape is unchanged; otherwise a fresh uncleared buffer.
  // 0 for a side below 1, an element count beyond a signed 32-bit count or no memory.
  int Create(int32_t r, int32_t c);
  void Free();
  void Clear();
  float* Column(int32_t j) { return data && j >= 0 && j < columns ? data + (int64_t)j * rows : nullptr; }
  const float* Column(int32_t j) const { return const_cast<NNMatrix*>(this)->Column(j); }
  float& At(int32_t row, int32_t col) { return data[(int64_t)col * rows + row]; }
  float At(int32_t row, int32_t col) const { return data[(int64_t)col * rows + row]; }
  void Set(int32_t col, int32_t row, float v) {
    if (data && col >= 0 && col < columns && row >= 0 && row < rows) At(row, col) = v;
  }
};
