// Photos whose names are as long as the file system allows, or not UTF-8 at all, are listed,
// opened, rotated and EXIF-edited under their own bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "core/ImageBuffer.h"
#include "core/ImageCodec.h"
#include "core/ImageInfo.h"
#include "platform/File.h"
#include "platform/ScratchDir.h"
#include "platform/Text.h"

namespace {

struct Info : ImageInfo {
  Info() { Init(); }
  ~Info() { Release(); }
};

std::vector<std::u16string> Names(const std::u16string& folder) {
  std::vector<platform::DirEntry> list;
  EXPECT_TRUE(platform::ListDirectory(folder, list));
  std::vector<std::u16string> names;
  for (auto& e : list) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

ImageBGRA8 Ramp(int w, int h) {
  ImageBGRA8 img;
  EXPECT_EQ(img.Create(w, h), 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.Pixel(x, y);
      p[0] = uint8_t(x * 5), p[1] = uint8_t(y * 7), p[2] = 90, p[3] = 255;
    }
  return img;
}

// Size of the picture stored under exactly these bytes.
std::pair<int, int> SizeAt(const std::string& sysPath) {
  ImageBGRA8 img;
  if (!img.LoadFile(platform::FromSystemPath(sysPath).c_str())) return {0, 0};
  std::pair<int, int> size{img.width, img.height};
  img.Free();
  return size;
}

// Saved, EXIF-edited and rotated: the file keeps its name, nothing else appears beside it.
void SaveEditRotate(const ScratchDir& dir, const std::u16string& name) {
  const std::u16string path = dir.path() + u"/" + name;
  const std::string sysPath = dir.utf8() + "/" + platform::ToSystemPath(name);
  ImageBGRA8 ramp = Ramp(64, 32);
  ASSERT_EQ(SaveJpegFile(path.c_str(), ramp, 90), 1) << platform::DescribeLastFailure();
  ramp.Free();

  Info info;
  ASSERT_EQ(info.ReadFile(path.c_str()), 1) << platform::DescribeLastFailure();
  info.artist = u"Ann";
  ASSERT_EQ(info.WriteToFile(path.c_str()), 1) << platform::DescribeLastFailure();
  ASSERT_EQ(RotateJpegLossless(path.c_str(), 1), 1) << platform::DescribeLastFailure();

  EXPECT_EQ(SizeAt(sysPath), std::make_pair(32, 64));
  Info again;
  ASSERT_EQ(again.ReadFile(path.c_str()), 1);
  EXPECT_EQ(again.artist, u"Ann");
  EXPECT_EQ(Names(dir.path()), std::vector<std::u16string>{name});
}

TEST(FileNames, LongestMultiByteNameIsSavedEditedAndRotated) {
  std::u16string name;
  for (int i = 0; i < 83; ++i) name += u'\u5199';  // 3 bytes each
  name += u"ab.jpg";
  ASSERT_EQ(platform::ToSystemPath(name).size(), 255u);
  for (int named = 0; named < 2; ++named) {
    SCOPED_TRACE(named ? "named temporary files" : "unnamed temporary files");
    std::optional<platform::NamedTempFilesScope> namedOnly;
    if (named) namedOnly.emplace();
    ScratchDir dir;
    SaveEditRotate(dir, name);
  }
}

// A Latin-1 name made by another program: listed, opened and rotated under its own bytes.
TEST(FileNames, Latin1NamedPhotoIsListedOpenedAndRotated) {
  ScratchDir dir;
  ScratchDir source;
  ImageBGRA8 ramp = Ramp(64, 32);
  ASSERT_EQ(SaveJpegFile((source / u"p.jpg").c_str(), ramp, 90), 1);
  ramp.Free();
  const std::string sysPath = dir.utf8() + "/caf\xe9.jpg";
  ASSERT_EQ(rename((source.utf8() + "/p.jpg").c_str(), sysPath.c_str()), 0);

  const auto names = Names(dir.path());
  ASSERT_EQ(names.size(), 1u);
  const std::u16string path = dir.path() + u"/" + names[0];
  ImageBGRA8 img;
  ASSERT_EQ(img.LoadFile(path.c_str()), 1) << platform::DescribeLastFailure();
  EXPECT_EQ(img.width, 64);
  img.Free();
  Info info;
  ASSERT_EQ(info.ReadFile(path.c_str()), 1);
  EXPECT_EQ(platform::ToUtf8(info.fileName), "caf\xef\xbf\xbd.jpg");  // shown with a replacement character
  ASSERT_EQ(RotateJpegLossless(path.c_str(), 1), 1) << platform::DescribeLastFailure();
  EXPECT_EQ(SizeAt(sysPath), std::make_pair(32, 64));
  EXPECT_EQ(Names(dir.path()), names);

  ScratchDir other;
  SaveEditRotate(other, platform::FromSystemPath("\xe9t\xe9 \xff.jpg"));
}

}  // namespace
