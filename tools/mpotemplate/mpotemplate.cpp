// Writes basic/mpoApp2.dat, the two APP2 segments the stereo writer splices into its MPO files:
// the first image's MP index (two entries: a baseline primary and a disparity image) and the
// second image's attribute IFD. Both are little-endian ("II"). The writer patches the first
// segment at fixed places: image 1's size at 62, image 2's size at 78 and its offset at 82, and
// finds the second segment at the first 0xFF after the first byte, so no other 0xFF may occur
// in the first segment.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Bytes {
  std::vector<uint8_t> b;
  void U8(uint8_t v) { b.push_back(v); }
  void U16(uint16_t v) { U8((uint8_t)v), U8((uint8_t)(v >> 8)); }
  void U32(uint32_t v) { U16((uint16_t)v), U16((uint16_t)(v >> 16)); }
  void Tag(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) { U16(tag), U16(type), U32(count), U32(value); }
};

constexpr uint16_t kUndefined = 7, kLong = 4;
// "0100" as an UNDEFINED value held in the entry itself.
constexpr uint32_t kVersion0100 = '0' | ('1' << 8) | ('0' << 16) | ('0' << 24);

// APP2 marker, length, "MPF\0", then the TIFF-style header with its first IFD at 8.
Bytes Head() {
  Bytes s;
  s.U8(0xFF), s.U8(0xE2), s.U8(0), s.U8(0);
  for (char c : std::string("MPF", 4)) s.U8((uint8_t)c);
  s.U8('I'), s.U8('I'), s.U16(0x002A), s.U32(8);
  return s;
}
void SetLength(Bytes& s) {
  const size_t n = s.b.size() - 2;  // the length counts itself, not the marker
  s.b[2] = (uint8_t)(n >> 8), s.b[3] = (uint8_t)n;
}

Bytes IndexSegment() {
  Bytes s = Head();
  s.U16(3);
  s.Tag(0xB000, kUndefined, 4, kVersion0100);  // MPFVersion
  s.Tag(0xB001, kLong, 1, 2);                  // NumberOfImages
  s.Tag(0xB002, kUndefined, 32, 50);           // MPEntry, at 58 of the segment = 50 from the header
  s.U32(0);                                    // no further IFD
  // Entry 1: representative baseline primary image; size patched at 62, offset 0.
  s.U32(0x20030000), s.U32(0), s.U32(0), s.U16(0), s.U16(0);
  // Entry 2: disparity image; size patched at 78, offset at 82.
  s.U32(0x00020002), s.U32(0), s.U32(0), s.U16(0), s.U16(0);
  SetLength(s);
  return s;
}

Bytes AttributeSegment() {
  Bytes s = Head();
  s.U16(3);
  s.Tag(0xB000, kUndefined, 4, kVersion0100);  // MPFVersion
  s.Tag(0xB101, kLong, 1, 2);                  // MPIndividualNum: the second image
  s.Tag(0xB204, kLong, 1, 1);                  // BaseViewpointNum: the first image is the base
  s.U32(0);
  SetLength(s);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mpotemplate <program folder>\n");
    return 2;
  }
  const Bytes a = IndexSegment(), b = AttributeSegment();
  if (a.b.size() != 90) return 1;
  for (size_t i = 1; i < a.b.size(); ++i)
    if (a.b[i] == 0xFF) return 1;
  const std::string path = std::string(argv[1]) + "/basic/mpoApp2.dat";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    return 1;
  }
  bool ok = std::fwrite(a.b.data(), 1, a.b.size(), f) == a.b.size();
  ok = std::fwrite(b.b.data(), 1, b.b.size(), f) == b.b.size() && ok;
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : 1;
}
