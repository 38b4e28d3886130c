// Fixtures of the skin and control tests: the shared renderer filled with pictures made in
// memory, so that what a control drew can be read back cell by cell.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "SpriteTestSupport.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

// Colour word of every pixel of icon cell |i| in the test skin.
inline uint32_t TestIconColor(int i) { return MakeColorWord((uint8_t)(10 + i * 10), 100, 200); }

inline uint32_t PixelWord(const ImageBGRA8& img, int x, int y) {
  uint32_t v;
  std::memcpy(&v, img.Pixel(x, y), 4);
  return v;
}

class SkinFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EnsureBlendTables(), 1);
    SkinRenderer& skin = GetSkinRenderer();
    skin.FreeAll();
    skin.SetTheme(SkinTheme{});
    // Twenty opaque cells of the sizes of the real strips, each in a colour of its own.
    for (int i = 0; i < 20; ++i) {
      const int size = i < 4 ? 20 : i < 6 ? 16 : i < 10 ? 20 : i < 16 ? 12 : i < 19 ? 16 : 40;
      ImageBGRA8 cell;
      ASSERT_EQ(cell.Create(size, size), 1);
      const uint32_t c = TestIconColor(i);
      for (uint32_t p = 0; p < cell.pixelCount; ++p) std::memcpy(cell.data + p * 4, &c, 4);
      ASSERT_EQ(skin.SkinIcons.AppendCopy(&cell), 1);
      cell.Free();
    }
    // A plate that is full strength everywhere.
    ASSERT_EQ(skin.buttonPicture.Create(40, 30), 1);
    std::memset(skin.buttonPicture.data, 255, skin.buttonPicture.byteSize);
  }
  void TearDown() override { GetSkinRenderer().FreeAll(); }
};
