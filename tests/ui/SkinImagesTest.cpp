#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ScratchDir.h"
#include "platform/Text.h"
#include "ui/skin/SkinRenderer.h"

namespace fs = std::filesystem;

namespace {

const char* const kSharedPictures[] = {"frame.png",     "btn.png",       "roundframe.png", "tabtitlebk.png",
                                       "digi.png",      "smalldigi.png", "scrollbar.png",  "checkbox.png",
                                       "expand.png",    "ratio.png",     "indicator.png",  "menuicon.png",
                                       "mpanel.png"};

std::u16string Generated(const char* folder) { return platform::FromUtf8(std::string(QV_BIN_DIR) + "/" + folder + "/"); }

}  // namespace

// The artwork the build draws: every picture loads and cuts into exactly the cells the
// controls address.
TEST(SkinImages, GeneratedArtworkLoadsWithTheExpectedCells) {
  const std::u16string basic = Generated("basic"), skinFolder = Generated("skin");
  const uint32_t colors[kThemeColorCount] = {0, 0, 0, 0, 0, 0, MakeColorWord(10, 20, 30)};
  SkinRenderer skin;
  skin.SetTheme(SkinTheme{skinFolder.c_str(), basic.c_str(), colors});
  ASSERT_EQ(skin.LoadSkinImages(), 1);
  EXPECT_EQ(skin.digits.Count(), 10);
  EXPECT_EQ(skin.digits[0]->width, 20);
  EXPECT_EQ(skin.smallDigits.Count(), 11);  // 0 to 9 and "+"
  EXPECT_EQ(skin.scrollBarPicture.width, 17);
  // 4 check box, 2 expander, 4 radio, 6 indicator, 3 menu marks, 1 panel cell.
  ASSERT_EQ(skin.SkinIcons.Count(), 20);
  const int sizes[] = {20, 20, 20, 20, 16, 16, 20, 20, 20, 20, 12, 12, 12, 12, 12, 12, 16, 16, 16, 40};
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(skin.SkinIcons[i]->width, sizes[i]) << i;
    EXPECT_EQ(skin.SkinIcons[i]->height, sizes[i]) << i;
    int ink = 0;
    for (uint32_t p = 0; p < skin.SkinIcons[i]->pixelCount; ++p) ink += skin.SkinIcons[i]->data[p * 4 + 3] > 0;
    EXPECT_GT(ink, 4) << "cell " << i << " is empty";
  }
  // The tab highlight takes the accent; its alpha stays as drawn.
  ImageBGRA8 raw;
  ASSERT_EQ(raw.LoadFile((basic + u"tabtitlebk.png").c_str()), 1);
  ASSERT_EQ(raw.byteSize, skin.tabHighlightPicture.byteSize);
  for (uint32_t p = 0; p < raw.pixelCount; ++p) {
    const uint8_t* t = skin.tabHighlightPicture.data + p * 4;
    ASSERT_TRUE(t[0] == 30 && t[1] == 20 && t[2] == 10 && t[3] == raw.data[p * 4 + 3]);
  }
  raw.Free();
  // The window frame's title band and the plate fit the nine-slice corners they are drawn with.
  EXPECT_GE(skin.framePicture.height, 100);
  EXPECT_EQ(skin.buttonPicture.width, 40);
  // Loading again fills the lists afresh.
  ASSERT_EQ(skin.LoadSkinImages(), 1);
  EXPECT_EQ(skin.SkinIcons.Count(), 20);
  // The pictures other parts of the window load from the theme.
  for (const char* name : {"title.png", "close.png", "maximal.png", "restore.png", "minimal.png", "help.png",
                           "menuicon.png"}) {
    ImageBGRA8 img;
    EXPECT_EQ(img.LoadFile(skin.MakeSkinFilePath(platform::FromUtf8(name).c_str())), 1) << name;
    img.Free();
  }
  ImageBGRA8 kbd;
  EXPECT_EQ(kbd.LoadFile((basic + u"kbd.png").c_str()), 1);
  kbd.Free();
}

// Without any one of the thirteen shared pictures the skin does not load, and the program
// must not start.
TEST(SkinImages, EachMissingSharedPictureFailsTheLoad) {
  for (const char* missing : kSharedPictures) {
    ScratchDir dir;
    const fs::path from = fs::path(QV_BIN_DIR) / "basic";
    for (const char* name : kSharedPictures)
      if (std::string(name) != missing) fs::copy_file(from / name, fs::path(dir.utf8()) / name);
    const std::u16string basic = dir.path() + u"/";
    SkinRenderer skin;
    skin.SetTheme(SkinTheme{basic.c_str(), basic.c_str(), nullptr});
    EXPECT_EQ(skin.LoadSkinImages(), 0) << missing;
  }
  // A file that is no picture fails as well.
  ScratchDir dir;
  for (const char* name : kSharedPictures) {
    const fs::path target = fs::path(dir.utf8()) / name;
    if (std::string(name) == "ratio.png") {
      FILE* f = fopen(target.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fputs("not a picture", f);
      fclose(f);
    } else {
      fs::copy_file(fs::path(QV_BIN_DIR) / "basic" / name, target);
    }
  }
  const std::u16string basic = dir.path() + u"/";
  SkinRenderer skin;
  skin.SetTheme(SkinTheme{basic.c_str(), basic.c_str(), nullptr});
  EXPECT_EQ(skin.LoadSkinImages(), 0);
  EXPECT_EQ(skin.SkinIcons.Count(), 6);  // what loaded before stays
}

TEST(SkinImages, SkinFilePaths) {
  SkinRenderer skin;
  EXPECT_EQ(std::u16string(skin.MakeSkinFilePath(u"close.png")), u"close.png");
  skin.SetTheme(SkinTheme{u"/data/skin.dark/", u"/data/basic.dark/", nullptr});
  EXPECT_EQ(std::u16string(skin.MakeSkinFilePath(u"close.png")), u"/data/skin.dark/close.png");
  EXPECT_EQ(skin.MakeSkinFilePath(u"x.png"), skin.PathBuffer);
  // A path that does not fit is not cut into another file's name.
  const std::u16string name(1100, u'n');
  EXPECT_EQ(skin.MakeSkinFilePath(name.c_str())[0], 0);
  // Theme colours: the defaults until bound, then the bound ones.
  EXPECT_EQ(skin.ThemeColor(2), MakeColorWord(140, 140, 140));
  EXPECT_EQ(skin.ThemeColor(kThemeAccentColor), MakeColorWord(120, 200, 250));
  EXPECT_EQ(skin.ThemeColor(7), 0u);
}
