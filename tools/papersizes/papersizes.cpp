// Writes papersize.set, the paper-size presets shipped beside the program, from a readable list:
//   papersizes <list.txt> <papersize.set>
// Each line: name | width | height (inches); '#' starts a comment. The file is a u16 record
// size (80), then one record per preset: f64 width, f64 height, the name in 32 UTF-16 units.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
constexpr size_t kRecordBytes = 80;

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

void PutF64(uint8_t* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; i++) p[i] = (uint8_t)(bits >> (8 * i));
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: papersizes <list.txt> <papersize.set>\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "papersizes: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> out = {(uint8_t)kRecordBytes, 0};
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    lineNo++;
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '|');) f.push_back(Trim(part));
    if (f.size() != 3 || f[0].empty() || f[0].size() > 31) {
      std::fprintf(stderr, "papersizes: line %d: expected a name of 1-31 characters and two sizes\n", lineNo);
      return 1;
    }
    double v[2];
    for (int i = 0; i < 2; i++) {
      char* end = nullptr;
      v[i] = std::strtod(f[(size_t)i + 1].c_str(), &end);
      if (!end || *end || !(v[i] > 0)) {
        std::fprintf(stderr, "papersizes: line %d: \"%s\" is no size\n", lineNo, f[(size_t)i + 1].c_str());
        return 1;
      }
    }
    uint8_t rec[kRecordBytes] = {};
    PutF64(rec, v[0]);
    PutF64(rec + 8, v[1]);
    // Names are plain ASCII in the list; each byte becomes one UTF-16 unit.
    for (size_t i = 0; i < f[0].size(); i++) rec[16 + 2 * i] = (uint8_t)f[0][i];
    out.insert(out.end(), rec, rec + kRecordBytes);
  }
  std::ofstream o(argv[2], std::ios::binary);
  o.write((const char*)out.data(), (std::streamsize)out.size());
  if (!o) {
    std::fprintf(stderr, "papersizes: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
