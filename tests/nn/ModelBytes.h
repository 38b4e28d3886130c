// Model files built byte by byte, and the scratch folders and files the model tests use.
#pragma once
#include <ftw.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nn/NNet.h"
#include "platform/File.h"
#include "platform/Text.h"

// Appends raw values in the host's byte order and returns itself, so a record is written as one
// chain, in the order its fields lie in the file. Nothing is checked here, which lets tests build
// broken records as easily as valid ones.
class ModelBytes {
 public:
  std::vector<uint8_t> bytes;

  ModelBytes& U8(int v) {
    bytes.push_back((uint8_t)v);
    return *this;
  }
  // Copies the first two bytes of the int, its low half on a little-endian host; higher bits are
  // dropped.
  ModelBytes& U16(int v) { return Raw(&v, 2); }
  ModelBytes& I32(int32_t v) { return Raw(&v, 4); }
  ModelBytes& F32(float v) { return Raw(&v, 4); }
  ModelBytes& Raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
  }
  ModelBytes& Add(const ModelBytes& other) { return Raw(other.bytes.data(), other.bytes.size()); }
  // A network record's start: the layer count and the codes.
  ModelBytes& Codes(std::initializer_list<int> codes) {
    U8((int)codes.size());
    for (int c : codes) U8(c);
    return *this;
  }
  // |filters| filters of |n| weights, each weight (filter + 1) * 0.01 * (index + 1), bias
  // 0.1 * filter, parameter 0.25.
  ModelBytes& Filters(int filters, int n) {
    for (int f = 0; f < filters; ++f) {
      for (int i = 0; i < n; ++i) F32((float)(f + 1) * 0.01f * (float)(i + 1));
      F32(0.1f * (float)f);
      F32(0.25f);
    }
    return *this;
  }
  // The size field counts weight bytes alone, without each filter's bias and parameter: Conv(3, 2,
  // 2) announces 2 * 2 * 3 * 3 * 4 = 144 bytes, but 2 * (18 + 2) floats follow, 160 bytes.
  ModelBytes& Conv(int k, int ch, int filters, int code = NN_ACT_LINEAR, int step = 1) {
    U8(step).U8(k).U16(ch).U16(filters).U16(0).I32(code).I32(filters * ch * k * k * 4);
    return Filters(filters, k * k * ch);
  }
  ModelBytes& Deconv(int stride, int k, int ch, int padding, int filters, int code = NN_ACT_LINEAR) {
    U8(stride).U8(k).U16(ch).U8(padding).U8(0).U16(filters).I32(code).I32(filters * ch * k * k * 4);
    return Filters(filters, k * k * ch);
  }
  // |ch| goes into the header and the size field while |weightChannels| sets how many weights
  // really follow, so a record can claim another width than it holds.
  ModelBytes& Line(int direction, int length, int ch, int filters, int weightChannels, int code = NN_ACT_LINEAR) {
    U8(direction).U8(length).U16(ch).U16(filters).U16(0).I32(code).I32(filters * length * ch * 4);
    return Filters(filters, length * weightChannels);
  }
};

// A fresh folder under /tmp, removed with its contents afterwards.
class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/qvnn.XXXXXX";
    if (mkdtemp(tmpl)) m_path = tmpl;
  }
  ~TempFolder() {
    // The walk reports contents before their folder, because remove() takes a directory only once
    // it is empty, and it removes links instead of following them.
    if (!m_path.empty())
      nftw(m_path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
           FTW_DEPTH | FTW_PHYS);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::u16string Path(const std::string& name = "") const { return platform::FromUtf8(m_path + "/" + name); }
  std::u16string Write(const std::string& name, const std::vector<uint8_t>& data) const {
    std::u16string p = Path(name);
    platform::File f;
    if (f.Open(p, platform::File::ModeCreateTruncate) && !data.empty()) f.Write(data.data(), data.size());
    return p;
  }

 private:
  std::string m_path;
};

// An in-memory file reached through /proc, for loops that load thousands of variants.
class MemoryFile {
 public:
  MemoryFile() : m_fd(memfd_create("qvnn", 0)) {}
  ~MemoryFile() {
    if (m_fd >= 0) close(m_fd);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Replaces the whole content and returns the same path each time, usable while this object
  // lives. Truncating first leaves no tail of a longer earlier content; with n 0 the write is
  // skipped, so |data| may be null.
  std::u16string Set(const uint8_t* data, size_t n) {
    if (ftruncate(m_fd, 0) != 0 || (n && pwrite(m_fd, data, n, 0) != (ssize_t)n)) return u"";
    return platform::FromUtf8("/proc/self/fd/" + std::to_string(m_fd));
  }

 private:
  int m_fd;
};

// The record |net| stores, or nothing when storing fails.
inline std::vector<uint8_t> Stored(CNNet& net) {
  MemoryFile mem;
  std::u16string path = mem.Set(nullptr, 0);
  platform::File f;
  if (!f.Open(path, platform::File::ModeReadWrite) || !net.Serialize(f, 0)) return {};
  std::vector<uint8_t> out((size_t)f.Length());
  // Storing leaves the position at the end of the record, so go back before reading.
  f.Seek(0);
  if (!out.empty()) f.ReadExact(out.data(), out.size());
  return out;
}
