// Reading PDF files back with poppler's command-line tools (pdfinfo, pdftoppm): the page
// count and size, and a page rendered to RGB pixels.
#pragma once
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace pdftest {

inline bool HavePoppler() {
  return system("command -v pdftoppm >/dev/null 2>&1 && command -v pdfinfo >/dev/null 2>&1") == 0;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// "Pages:" and "Page size: W x H pts" of pdfinfo; false when it cannot read the file.
inline bool PdfInfo(const std::string& pdf, int* pages, double* width, double* height) {
  const std::string info = Output("pdfinfo " + Quote(pdf) + " 2>/dev/null");
  const size_t p = info.find("Pages:"), s = info.find("Page size:");
  if (p == std::string::npos || s == std::string::npos) return false;
  *pages = atoi(info.c_str() + p + 6);
  return sscanf(info.c_str() + s + 10, " %lf x %lf", width, height) == 2;
}

struct Page {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(int x, int y) const { return rgb.data() + ((size_t)y * width + x) * 3; }
};

// The first page at |dpi| through pdftoppm (a binary PPM).
inline bool RenderFirstPage(const std::string& pdf, int dpi, const std::string& prefix, Page* out) {
  const std::string cmd = "pdftoppm -r " + std::to_string(dpi) + " -f 1 -l 1 -singlefile " + Quote(pdf) + " " + Quote(prefix);
  if (system(cmd.c_str()) != 0) return false;
  std::ifstream f(prefix + ".ppm", std::ios::binary);
  std::string magic;
  int maxval = 0;
  f >> magic >> out->width >> out->height >> maxval;
  f.get();
  if (magic != "P6" || maxval != 255 || out->width <= 0 || out->height <= 0) return false;
  out->rgb.resize((size_t)out->width * out->height * 3);
  f.read((char*)out->rgb.data(), (std::streamsize)out->rgb.size());
  return (bool)f;
}

// Within |tol| of (r, g, b) on every channel.
inline bool Near(const uint8_t* p, int r, int g, int b, int tol = 12) {
  return abs(p[0] - r) <= tol && abs(p[1] - g) <= tol && abs(p[2] - b) <= tol;
}

}  // namespace pdftest
