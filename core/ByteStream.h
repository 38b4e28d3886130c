// Little-endian byte reader/writer over a file or a memory block, for the stored records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {
class File;
}

// Sequential bytes with a known remainder. Reads return the count they got (short at the end);
// writes return 0 when the bytes could not be stored. A file-backed stream lets the file class's
// own error exception pass.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual size_t Read(void* buf, size_t n) = 0;
  [[nodiscard]] virtual int Write(const void* buf, size_t n) = 0;
  // Bytes left between the position and the end; readers bound every length by it.
  virtual uint64_t Remaining() const = 0;

  // Exact reads: 1 when all bytes came, else 0 with "document: block cut short" recorded.
  [[nodiscard]] int ReadExact(void* buf, size_t n) { return Read(buf, n) == n ? 1 : CutShort(); }
  [[nodiscard]] int ReadU8(uint8_t& v) { return ReadExact(&v, 1); }
  [[nodiscard]] int ReadU16(uint16_t& v);
  [[nodiscard]] int ReadU32(uint32_t& v);
  [[nodiscard]] int ReadI16(int16_t& v);
  [[nodiscard]] int ReadI32(int32_t& v);
  // 1 when the skipped bytes were all there.
  [[nodiscard]] int Skip(uint64_t n);

  [[nodiscard]] int WriteU8(uint8_t v) { return Write(&v, 1); }
  [[nodiscard]] int WriteU16(uint16_t v);
  [[nodiscard]] int WriteU32(uint32_t v);
  [[nodiscard]] int WriteI16(int16_t v) { return WriteU16((uint16_t)v); }
  [[nodiscard]] int WriteI32(int32_t v) { return WriteU32((uint32_t)v); }

 protected:
  // Records that the block ended before a read was done; returns 0.
  static int CutShort();
};

// Grows on writing, reads from its position. Never throws.
class MemoryStream : public ByteStream {
 public:
  MemoryStream() = default;
  MemoryStream(const uint8_t* data, size_t n) : m_buf(data, data + n) {}
  explicit MemoryStream(std::vector<uint8_t> bytes) : m_buf(std::move(bytes)) {}

  size_t Read(void* buf, size_t n) override;
  int Write(const void* buf, size_t n) override;
  uint64_t Remaining() const override { return m_buf.size() - m_pos; }

  const std::vector<uint8_t>& Bytes() const { return m_buf; }
  size_t Position() const { return m_pos; }
  void Seek(size_t pos) { m_pos = pos < m_buf.size() ? pos : m_buf.size(); }

 private:
  std::vector<uint8_t> m_buf;
  size_t m_pos = 0;
};

// The binary file class at its current position; its FileError passes through.
class FileStream : public ByteStream {
 public:
  explicit FileStream(platform::File& file) : m_file(file) {}
  size_t Read(void* buf, size_t n) override;
  int Write(const void* buf, size_t n) override;
  uint64_t Remaining() const override;

 private:
  platform::File& m_file;
};

// Little-endian field packing into and out of byte arrays.
inline void PutU16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 16); p[3] = (uint8_t)(v >> 24);
}
inline uint16_t GetU16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
// UTF-16 arrays of n units as 2n little-endian bytes.
void PutUnits(uint8_t* p, const char16_t* s, size_t n);
void GetUnits(const uint8_t* p, char16_t* s, size_t n);
