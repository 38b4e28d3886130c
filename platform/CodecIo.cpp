#include "platform/CodecIo.h"
#include "platform/Failure.h"

#include <cstring>

namespace platform::codecio {

bool ByteWriter::Write(const void* data, size_t n) {
  if (n == 0) return true;
  if (!platform::TryRun([&] { if (pos_ + n > out_->size()) out_->resize(pos_ + n); })) return false;
  std::memcpy(out_->data() + pos_, data, n);
  pos_ += n;
  return true;
}

}  // namespace platform::codecio
