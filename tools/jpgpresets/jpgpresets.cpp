// Writes jpgsave.set, the JPEG presets shipped beside the program, from a readable list:
//   jpgpresets <list.txt> <jpgsave.set>
// Each line: name | quality | chroma | EXIF | block edges | size mode | size value | policy | target
// KB; '#' starts a comment. The file is a u16 record size (2432), then one record per preset:
// the name in 32 UTF-16 units, then the 2368-byte parameter record with only the fields a
// preset keeps (byte 0 the record mark 2).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
constexpr size_t kNameBytes = 64, kParamBytes = 2368, kRecordBytes = kNameBytes + kParamBytes;

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

void PutI32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)((uint32_t)v >> (8 * i));
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: jpgpresets <list.txt> <jpgsave.set>\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "jpgpresets: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> out = {(uint8_t)(kRecordBytes & 0xFF), (uint8_t)(kRecordBytes >> 8)};
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    lineNo++;
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '|');) f.push_back(Trim(part));
    if (f.size() != 9 || f[0].empty() || f[0].size() > 31) {
      std::fprintf(stderr, "jpgpresets: line %d: expected a name of 1-31 characters and 8 numbers\n", lineNo);
      return 1;
    }
    long v[8];
    for (int i = 0; i < 8; i++) {
      char* end = nullptr;
      v[i] = std::strtol(f[(size_t)i + 1].c_str(), &end, 10);
      if (!end || *end) {
        std::fprintf(stderr, "jpgpresets: line %d: \"%s\" is no number\n", lineNo, f[(size_t)i + 1].c_str());
        return 1;
      }
    }
    uint8_t rec[kRecordBytes] = {};
    // Names are plain ASCII in the list; each byte becomes one UTF-16 unit.
    for (size_t i = 0; i < f[0].size(); i++) rec[2 * i] = (uint8_t)f[0][i];
    uint8_t* p = rec + kNameBytes;
    p[0] = 2;
    PutI32(p + 4, (int32_t)v[0]);
    p[8] = (uint8_t)v[1];
    p[9] = (uint8_t)v[2];
    p[11] = (uint8_t)v[3];
    p[16] = (uint8_t)v[4];
    PutI32(p + 20, (int32_t)v[5]);
    p[24] = (uint8_t)v[6];
    PutI32(p + 28, (int32_t)v[7]);
    out.insert(out.end(), rec, rec + kRecordBytes);
  }
  std::ofstream o(argv[2], std::ios::binary);
  o.write((const char*)out.data(), (std::streamsize)out.size());
  if (!o) {
    std::fprintf(stderr, "jpgpresets: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
