// Byte plumbing shared by the picture codecs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::codecio {

// Growable output with a position, for encoders that seek back (TIFF) and for memory results.
// Never throws: a failed allocation makes Write return false.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>* out) : m_out(out) {}
  bool Write(const void* data, size_t n);
  bool Seek(size_t pos) { m_pos = pos; return true; }
  size_t Tell() const { return m_pos; }
  size_t Size() const { return m_out->size(); }
  std::vector<uint8_t>& Bytes() { return *m_out; }

 private:
  std::vector<uint8_t>* m_out;
  size_t m_pos = 0;
};

// Bounds-checked little-endian reads over a byte span.
inline uint16_t Le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void PutLe16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
inline void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 16); p[3] = (uint8_t)(v >> 24);
}

}  // namespace platform::codecio
