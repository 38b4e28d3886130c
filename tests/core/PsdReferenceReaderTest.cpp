// A saved PSD read by an outside reader (ImageMagick's convert, when installed): its layer view
// must be the saved picture, and its merged view must look the same on white, transparency
// included.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/PSDLayerSave.h"
#include "platform/Text.h"

namespace {

// The convert program of ImageMagick, or empty. The one in /usr/bin comes first: a convert
// earlier on the path may be a stand-in that only pretends.
std::string FindConvert() {
  for (const char* candidate : {"/usr/bin/convert", "convert"}) {
    const std::string cmd = std::string(candidate) + " -version 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) continue;
    char line[256] = {};
    const bool found = fgets(line, sizeof line, p) && std::string(line).rfind("Version: ImageMagick", 0) == 0;
    pclose(p);
    if (found) return candidate;
  }
  return {};
}

// One view of the file as 8-bit R, G, B, A bytes: index 0 is the merged image, 1 the layer.
std::vector<uint8_t> View(const std::string& convert, const std::string& file, int index) {
  const std::string cmd = convert + " '" + file + "[" + std::to_string(index) + "]' -depth 8 rgba:- 2>/dev/null";
  std::vector<uint8_t> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(p);
  return out;
}

int OnWhite(int c, int a) { return (c * a + 255 * (255 - a) + 127) / 255; }

TEST(PsdReferenceReader, MergedAndLayerViewsMatchTheSavedPicture) {
  const std::string convert = FindConvert();
  if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/setup-deps adds it)";
  char tmpl[] = "/tmp/qvpsdref.XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string file = std::string(tmpl) + "/pic.psd";

  // Every alpha from 0 to 255 against strong colours, where a wrong merged image shows most.
  const int w = 64, h = 12;
  ImageBGRA16 img;
  ASSERT_EQ(img.Create(w, h), 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      const int a = (y * w + x) % 256;
      p[0] = (uint16_t)(((x * 37 + y * 11) % 256) * 257);
      p[1] = (uint16_t)(y % 3 == 0 ? 0 : 65535 - x * 900);
      p[2] = (uint16_t)(y % 2 ? 65535 : x * 1000);
      p[3] = (uint16_t)(a * 257);
    }
  ImageBGRA8 want;
  ASSERT_EQ(img.ToBGRA8Dithered(&want), 1);
  ASSERT_EQ(CPSDLayerSave::Save(platform::FromUtf8(file).c_str(), &img), 1);

  const std::vector<uint8_t> merged = View(convert, file, 0), layer = View(convert, file, 1);
  ASSERT_EQ(merged.size(), (size_t)w * h * 4);
  ASSERT_EQ(layer.size(), (size_t)w * h * 4);
  int badLayer = 0, badMerged = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = want.Pixel(x, y);  // B, G, R, A
      const uint8_t* m = &merged[((size_t)y * w + x) * 4];
      const uint8_t* l = &layer[((size_t)y * w + x) * 4];
      const int a = s[3];
      badLayer += l[3] != a;
      badMerged += m[3] != a;
      for (int k = 0; k < 3; ++k) {
        if (a > 0) badLayer += l[k] != s[2 - k];
        if (std::abs(OnWhite(m[k], m[3]) - OnWhite(s[2 - k], a)) > 1 && ++badMerged <= 4)
          ADD_FAILURE() << "merged (" << x << "," << y << ") channel " << k << " alpha " << a << ": " << (int)m[k]
                        << " for " << (int)s[2 - k];
      }
    }
  EXPECT_EQ(badLayer, 0);
  EXPECT_EQ(badMerged, 0);
  img.Free(), want.Free();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}

}  // namespace
