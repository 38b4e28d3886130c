// The album's grid of generated photos rendered through the render window and saved in the
// build tree (build/photo-grid-dpi1.png, build/photo-grid-dpi2.png) for a look at DPI factors
// 1.0 and 2.0: pictures, captions with their type badges, EXIF marks, a folder, a selection,
// a hovered cell and a caption too long for its cell.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "AlbumTestSupport.h"
#include "album/AlbumPhotoList.h"
#include "platform/File.h"
#include "platform/FolderListing.h"
#include "ui/SkinWindowSupport.h"

using namespace albumtest;

namespace {

// Size in units before scaling. Windows and screenshots multiply it by the DPI factor, while the
// bounds of owner and grid use it as it is.
constexpr int32_t kShotWidth = 900, kShotHeight = 560;

// A small landscape or portrait scene: sky, sun, hills, each photo in its own colours.
std::vector<uint8_t> Scene(int32_t w, int32_t h, int seed, bool withExif) {
  Picture p(w, h, 0);
  const double hue = seed * 0.61;
  for (int32_t y = 0; y < h; y++) {
    for (int32_t x = 0; x < w; x++) {
      uint8_t* q = p.Pixel(x, y);
      const double fy = (double)y / h, fx = (double)x / w;
      // The hill line stays between 0.45 and 0.79 of the height.
      const double hill = 0.62 + 0.12 * std::sin(fx * 6.0 + seed) + 0.05 * std::sin(fx * 17.0 + seed * 2);
      const double sx = fx - (0.25 + 0.1 * (seed % 5)), sy = fy - 0.28;
      double r, g, b;
      // The horizontal distance is scaled by w / h, so both parts are in units of the height and
      // the sun is round in landscape and portrait alike. Its radius is about 0.09, so it ends
      // near 0.37 and does not touch the hills.
      if (sx * sx * (w / (double)h) * (w / (double)h) + sy * sy < 0.008) {
        r = 255, g = 225, b = 150;
      } else if (fy < hill) {
        r = 70 + 120 * fy + 40 * std::sin(hue), g = 110 + 90 * fy + 30 * std::sin(hue + 2), b = 200 - 40 * fy;
      } else {
        const double d = (fy - hill) * 3;
        r = 50 + 60 * std::sin(hue + 1) - 30 * d, g = 120 + 40 * std::sin(hue) - 40 * d, b = 50 + 30 * std::sin(hue + 3);
      }
      // The shading can push a channel below zero, and a negative double has no defined conversion
      // to uint8_t, so the clamp has to come before the cast.
      q[0] = (uint8_t)std::clamp(b, 0.0, 255.0);
      q[1] = (uint8_t)std::clamp(g, 0.0, 255.0);
      q[2] = (uint8_t)std::clamp(r, 0.0, 255.0);
      q[3] = 255;
    }
  }
  std::vector<uint8_t> file = EncodeJpeg(p, 90);
  if (!withExif) return file;
  // The tags are added to the finished JPEG, which is loaded from memory and saved again with
  // them.
  platform::MetadataImage image;
  EXPECT_EQ(image.LoadMemory(file.data(), file.size()), 1);
  // Each rational is a numerator and a denominator of 32 bits, hence the size of 8: 28 / 10 is
  // f/2.8 and 1 / 250 is the exposure in seconds.
  const uint32_t fNumber[2] = {28, 10}, exposure[2] = {1, 250};
  EXPECT_EQ(image.SetProperty(0x829D, platform::kPropertyRational, fNumber, 8), 1);
  EXPECT_EQ(image.SetProperty(0x829A, platform::kPropertyRational, exposure, 8), 1);
  std::vector<uint8_t> out;
  EXPECT_EQ(image.SaveToMemory(&out), 1);
  return out;
}

// The generated skin, with a plain folder picture where the artwork has none yet.
std::u16string SkinCopy(const TestDir& dir) {
  const std::string from = std::string(QV_BIN_DIR) + "/skin";
  const std::string to = platform::ToUtf8(dir.Path()) + "/skin";
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
  const std::u16string folder = platform::FromUtf8(to) + u"/";
  if (!std::filesystem::exists(to + "/folderthumb.png")) {
    Picture plate(200, 200, 0);
    for (int32_t y = 40; y < 170; y++)
      for (int32_t x = 20; x < 180; x++) {
        uint8_t* q = plate.Pixel(x, y);
        // Leaving out the top 15 rows to the right of x = 90 gives the plate a tab on its left,
        // like a paper folder. Skipped pixels keep the value the picture was created with.
        const bool tab = y < 55 && x > 90;
        if (tab) continue;
        q[0] = 70, q[1] = 140, q[2] = 190, q[3] = 255;
      }
    EXPECT_EQ(plate.SaveFile((folder + u"folderthumb.png").c_str(), 1), 1);
  }
  return folder;
}

class ShotOwner : public CMessageSprite {
 public:
  int Draw(uint32_t) override {
    // The owner is only an empty background for the grid: it clears its canvas on a full redraw
    // and reports that nothing was drawn otherwise.
    if (!m_fullRedraw.load()) return 0;
    std::memset(m_canvas.data, 0, m_canvas.byteSize);
    InvalidateRect(RECT{}, 1);
    return 1;
  }
};

}  // namespace

TEST(PhotoGridShot, GeneratedPhotosAtDpiFactorsOneAndTwo) {
  TestDir photos, skinDir;
  const char16_t* names[] = {u"Harbour at dawn", u"IMG_2041", u"IMG_2042", u"Lighthouse",
                             u"A very long file name from the camera club outing.jpg", u"Market", u"Pier",
                             u"Portrait of Ana", u"Snow", u"Sunset", u"Tram", u"Vineyard", u"Wheat", u"Zoo"};
  int seed = 0;
  for (const char16_t* n : names) {
    std::u16string name(n);
    // The length is tested first because size() - 4 would wrap around for a name as short as Zoo,
    // and substr would throw.
    if (name.size() < 5 || name.substr(name.size() - 4) != u".jpg") name += u".jpg";
    // Seeds 3, 7 and 11 are portraits, and every third seed from 0 carries EXIF data. Seed 3 is
    // both, so the marks also appear on an upright picture.
    const bool portrait = seed % 4 == 3;
    ASSERT_TRUE(WriteBytes(photos / name, Scene(portrait ? 300 : 480, portrait ? 420 : 320, seed, seed % 3 == 0)));
    seed++;
  }
  ASSERT_EQ(platform::CreateDirectories(photos / u"Holidays 2024"), 1);
  // Gives the folder photos of its own; they are not counted as items of the grid.
  for (int i = 0; i < 3; i++)
    ASSERT_TRUE(WriteBytes(photos / (u"Holidays 2024/h" + std::u16string(1, u'0' + i) + u".jpg"), Scene(200, 150, 20 + i, false)));
  const std::u16string skinFolder = SkinCopy(skinDir);

  for (int factor : {1, 2}) {
    SCOPED_TRACE(factor);
    // Removed while the window is created, so that the DPI passed to it decides the scale. The
    // value is copied first because the pointer from getenv may not outlive unsetenv, and it is
    // restored before the assertion below can end the test.
    const char* old = getenv("QUORVANE_DPI");
    std::string keep = old ? old : "";
    unsetenv("QUORVANE_DPI");
    SkinWindow win(kShotWidth * factor, kShotHeight * factor, 96 * factor);
    if (old) setenv("QUORVANE_DPI", keep.c_str(), 1);
    ASSERT_TRUE(win.created);
    GetSkinRenderer().SetTheme(SkinTheme{skinFolder.c_str(), win->basic.c_str(), nullptr});
    ShotOwner owner;
    ASSERT_EQ(owner.Create(nullptr, win.window.get(), 60, RECT{0, 0, kShotWidth, kShotHeight}, 1), 1);
    win->AppendRootSprite(&owner);
    {
      // The inner scope ends the grid before its owner and the window go.
      CSAlbumPhotoList grid;
      ASSERT_EQ(grid.Create(&owner, nullptr, 61, RECT{0, 0, kShotWidth, kShotHeight}, 1), 1);
      owner.AddChild(&grid);
      grid.SetBounds(0, 0, kShotWidth, kShotHeight);
      std::vector<platform::FolderEntry> entries;
      ASSERT_EQ(platform::ReadFolderEntries(photos.Path(), entries), 1);
      // The refresh has a fixed order: begin, claim one item per entry, free those not claimed,
      // then sort. The indexes used below mean something only after the sort.
      grid.BeginRefresh();
      for (const platform::FolderEntry& e : entries)
        grid.ReuseItem(e.isDirectory ? kPhotoItemFolder : GetImageFileType(e.name.c_str()),
                       (photos.Path() + u"/" + e.name).c_str(), platform::CalendarTime{});
      grid.FreeSpareItems();
      grid.SortItems();
      // Fourteen photos and one folder.
      ASSERT_EQ(grid.ItemCount(), 15);
      grid.SelectItem(3, kSelectSingle);
      // Toggling adds item 4 to the selection, so items 3 and 4 are both selected while item 1
      // stays plain.
      grid.SelectItem(4, kSelectToggle);
      // Set directly, since no mouse moves over the headless window.
      grid.m_hotItem = 8;
      // Frames ask for pictures; the loaders make them here, in turn with the frames.
      for (uint32_t t = 0; t < 30; ++t) {
        win.Pump();
        win.Frame(1000 + t * 40);
        // Both loaders are emptied after each frame on this thread, so the pictures do not depend
        // on the timing of other threads. The messages are then pumped before the next frame is
        // drawn.
        while (g_thumbnailLoaderFast.ServeOneJob()) {
        }
        while (g_thumbnailLoaderFull.ServeOneJob()) {
        }
        win->PumpSpriteMessages();
      }
      for (int i = 0; i < grid.ItemCount(); i++) EXPECT_FALSE(grid.Item(i)->m_picture.IsEmpty()) << i;
      int32_t w = 0, h = 0;
      const std::vector<uint32_t> pixels = win.headless->Pixels(&w, &h);
      ASSERT_EQ(w, kShotWidth * factor);
      ASSERT_EQ(h, kShotHeight * factor);
      EXPECT_EQ(SaveScreenshot(pixels, w, h, factor == 1 ? "photo-grid-dpi1" : "photo-grid-dpi2"), 1);
      // The selected cell carries the accent frame; an unselected one does not.
      ImageBGRA8 shot = ToPicture(pixels, w, h);
      const uint32_t accent = MakeColorWord(120, 200, 250) | 0xFF000000u;
      // Counts pixels within 4 levels of the accent on every channel. The rectangle is in unscaled
      // units and is multiplied by the factor to reach the screenshot's pixels.
      auto accentIn = [&](RECT r) {
        int n = 0;
        for (int y = r.top * factor; y < r.bottom * factor; y++)
          for (int x = r.left * factor; x < r.right * factor; x++) {
            uint32_t v;
            std::memcpy(&v, shot.Pixel(x, y), 4);
            n += std::abs((int)ColorR(v) - ColorR(accent)) <= 4 && std::abs((int)ColorG(v) - ColorG(accent)) <= 4 &&
                 std::abs((int)ColorB(v) - ColorB(accent)) <= 4;
          }
        return n;
      };
      const CListItem* selected = grid.Item(3);
      const CListItem* plain = grid.Item(1);
      EXPECT_GT(accentIn(RECT{selected->m_x, selected->m_y, selected->m_x + 110, selected->m_y + 130}), 100);
      // Zero is a fair demand because the generated scenes keep blue at 200 or below, far from the
      // accent's 250.
      EXPECT_EQ(accentIn(RECT{plain->m_x, plain->m_y, plain->m_x + 110, plain->m_y + 130}), 0);
      shot.Free();
      // The details and big-thumbnail modes, for a look at the captions' date lines and badges.
      if (factor == 1) {
        for (int32_t mode : {kListViewDetails, kListViewBigThumbnails}) {
          // The same items are laid out again in the new mode. Thirty frames let the view settle
          // before the picture is saved, and no loader is served in this loop.
          grid.SetViewMode(mode);
          for (uint32_t t = 0; t < 30; ++t) {
            win.Frame(3000 + t * 40);
            win->PumpSpriteMessages();
          }
          const std::vector<uint32_t> more = win.headless->Pixels(&w, &h);
          EXPECT_EQ(SaveScreenshot(more, w, h, mode == kListViewDetails ? "photo-grid-details-dpi1" : "photo-grid-big-dpi1"), 1);
        }
      }
      grid.Destroy(1);
    }
    // Requests left over from this grid must not be served during the run for the next factor.
    g_thumbnailLoaderFast.ClearQueues();
    g_thumbnailLoaderFull.ClearQueues();
  }
}
