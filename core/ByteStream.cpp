/*
 * Builds fixed-width little-endian fields on the raw reads and writes of a stream, which is either
 * a memory block or a file. Field reads go through ReadExact and assign their result only when all
 * bytes came, so a short block leaves the caller's variable as it was. Signed reads reuse the
 * unsigned ones.
 */
#include "core/ByteStream.h"

#include <cstring>
#include <new>

#include "platform/Failure.h"
#include "platform/File.h"

int ByteStream::CutShort() { return platform::Fail("document", "block cut short"); }

int ByteStream::ReadU16(uint16_t& v) {
  uint8_t b[2];
  if (!ReadExact(b, 2)) return 0;
  v = GetU16(b);
  return 1;
}

int ByteStream::ReadU32(uint32_t& v) {
  uint8_t b[4];
  if (!ReadExact(b, 4)) return 0;
  v = GetU32(b);
  return 1;
}

int ByteStream::ReadI16(int16_t& v) {
  uint16_t u;
  if (!ReadU16(u)) return 0;
  v = (int16_t)u;
  return 1;
}

int ByteStream::ReadI32(int32_t& v) {
  uint32_t u;
  if (!ReadU32(u)) return 0;
  v = (int32_t)u;
  return 1;
}

int ByteStream::Skip(uint64_t n) {
  // Skipping reads and discards, because the base class has no seek: 10,000 bytes go as 4096, 4096
  // and 1808.
  uint8_t tmp[4096];
  while (n) {
    size_t k = n < sizeof tmp ? (size_t)n : sizeof tmp;
    if (Read(tmp, k) != k) return CutShort();
    n -= k;
  }
  return 1;
}

int ByteStream::WriteU16(uint16_t v) {
  uint8_t b[2];
  PutU16(b, v);
  return Write(b, 2);
}

int ByteStream::WriteU32(uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  return Write(b, 4);
}

size_t MemoryStream::Read(void* buf, size_t n) {
  size_t k = m_buf.size() - m_pos;
  if (n < k) k = n;
  if (k) std::memcpy(buf, m_buf.data() + m_pos, k);
  m_pos += k;
  return k;
}

int MemoryStream::Write(const void* buf, size_t n) {
  if (!n) return 1;
  // Writing in the middle overwrites, and the block grows only past its end. If growing fails, the
  // position has not moved.
  if (m_pos + n > m_buf.size() && !platform::TryResize(m_buf, m_pos + n)) return 0;
  std::memcpy(m_buf.data() + m_pos, buf, n);
  m_pos += n;
  return 1;
}

void PutUnits(uint8_t* p, const char16_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i) PutU16(p + 2 * i, (uint16_t)s[i]);
}

void GetUnits(const uint8_t* p, char16_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i) s[i] = (char16_t)GetU16(p + 2 * i);
}

size_t FileStream::Read(void* buf, size_t n) { return m_file.Read(buf, n); }

int FileStream::Write(const void* buf, size_t n) {
  m_file.Write(buf, n);
  return 1;
}

uint64_t FileStream::Remaining() const {
  uint64_t len = m_file.Length(), pos = m_file.Position();
  // A position past the end gives 0 rather than a wrapped, huge unsigned number.
  return len > pos ? len - pos : 0;
}
