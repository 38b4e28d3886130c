// Fixtures of the album tests: a scratch folder, photos written with our own encoders (with
// an EXIF thumbnail of another colour where asked), and a skin folder of plain pictures so
// that the grid can be created without the generated artwork.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ImageCodec.h"
#include "platform/Codec.h"
#include "platform/Metadata.h"
#include "platform/Text.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace albumtest {

struct Picture : ImageBGRA8 {
  Picture() = default;
  Picture(int32_t w, int32_t h, uint32_t color) { Fill(w, h, color); }
  ~Picture() { Free(); }
  void Fill(int32_t w, int32_t h, uint32_t color) {
    Create(w, h);
    for (uint32_t i = 0; i < pixelCount; i++) std::memcpy(data + i * 4, &color, 4);
  }
};

class TestDir {
 public:
  TestDir() {
    char tmpl[] = "/tmp/qv_album_XXXXXX";
    m_path = mkdtemp(tmpl);
  }
  ~TestDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  std::u16string operator/(const std::u16string& name) const { return Path() + u"/" + name; }
  std::u16string Path() const { return platform::FromUtf8(m_path); }

 private:
  std::string m_path;
};

inline bool WriteBytes(const std::u16string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(platform::ToUtf8(path).c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> EncodeJpeg(const ImageBGRA8& p, int quality = 85) {
  platform::CodecEncodeOptions o;
  o.jpegQuality = quality;
  std::vector<uint8_t> out;
  EXPECT_EQ(EncodeImageMemory(p, platform::kCodecJpeg, o, &out), 1);
  return out;
}

// A JPEG of one colour; with |thumbColor| non-zero it carries a 160 x 120 EXIF thumbnail of
// that colour, and with |make| the camera maker.
inline std::vector<uint8_t> MakeJpeg(int32_t w, int32_t h, uint32_t color, uint32_t thumbColor = 0,
                                     const char* make = nullptr) {
  Picture p(w, h, color);
  std::vector<uint8_t> file = EncodeJpeg(p);
  if (!thumbColor && !make) return file;
  platform::MetadataImage image;
  EXPECT_EQ(image.LoadMemory(file.data(), file.size()), 1);
  if (thumbColor) {
    Picture t(160, 120, thumbColor);
    const std::vector<uint8_t> thumb = EncodeJpeg(t);
    EXPECT_EQ(image.SetProperty(platform::kPropertyThumbnailData, platform::kPropertyByte, thumb.data(),
                                (uint32_t)thumb.size()),
              1);
  }
  if (make) {
    EXPECT_EQ(image.SetProperty(0x010F, platform::kPropertyAscii, make, (uint32_t)std::strlen(make) + 1), 1);
  }
  std::vector<uint8_t> out;
  EXPECT_EQ(image.SaveToMemory(&out), 1);
  return out;
}

// Pixel colours, as the codecs round them: near enough.
inline bool Near(const uint8_t* p, uint32_t color, int tolerance = 24) {
  return std::abs(p[0] - ColorB(color)) <= tolerance && std::abs(p[1] - ColorG(color)) <= tolerance &&
         std::abs(p[2] - ColorR(color)) <= tolerance;
}

// A skin folder holding every picture the grid loads, each of one colour.
class TestSkin {
 public:
  static constexpr uint32_t kFolderColor = MakeColorWord(90, 90, 90);
  static constexpr uint32_t kUnknownColor = MakeColorWord(60, 60, 140);

  TestSkin() {
    m_folder = m_dir.Path() + u"/";
    Save(u"folderthumb.png", 200, 200, kFolderColor);
    Save(u"unknownthumb.png", 200, 200, kUnknownColor);
    Save(u"imgtype.png", 180, 16, MakeColorWord(200, 200, 200));
    Save(u"exif.png", 30, 14, MakeColorWord(120, 200, 250));
    Save(u"camera.png", 40, 30, MakeColorWord(255, 255, 255, 40));
  }
  void Bind() {
    SkinTheme theme;
    theme.skinFolder = m_folder.c_str();
    theme.basicFolder = m_folder.c_str();
    GetSkinRenderer().SetTheme(theme);
  }
  std::u16string Folder() const { return m_folder; }

 private:
  void Save(const std::u16string& name, int32_t w, int32_t h, uint32_t color) {
    Picture p(w, h, color);
    EXPECT_EQ(p.SaveFile((m_folder + name).c_str(), 1), 1);
  }
  TestDir m_dir;
  std::u16string m_folder;
};

}  // namespace albumtest
