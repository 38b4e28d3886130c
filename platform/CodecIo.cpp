/*
 * Overwrites bytes at the writer's current position, growing the vector first when the write runs
 * past its end.
 */
#include "platform/CodecIo.h"
#include "platform/Failure.h"

#include <cstring>

namespace platform::codecio {

bool ByteWriter::Write(const void* data, size_t n) {
  if (n == 0) return true;
  if (!platform::TryRun([&] { if (m_pos + n > m_out->size()) m_out->resize(m_pos + n); })) return false;
  std::memcpy(m_out->data() + m_pos, data, n);
  m_pos += n;
  return true;
}

}  // namespace platform::codecio
