// The album's first screen of a large folder: 2,000 photos (hard links to 40 generated 12 MP
// JPEGs, each with an EXIF thumbnail) shown in a 1600 x 1000 grid.
//
//   FirstScreenPass1      the refresh (listing, items, sort) until every visible cell holds its
//                         first-pass picture, with the loader threads and frames running as in
//                         the program
//   FirstScreenFullPass   the same until every visible cell holds its full-quality picture
//   VipsThumbnail         anchor: `vipsthumbnail -s 200` of the same visible files, same run
//   ListAndSort           listing the folder into the photo list and sorting it
//   ReaddirStat           anchor: a readdir + stat loop over the same folder
//
// vipsthumbnail comes from libvips-tools (scripts/bench installs it); without it the run stops.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "album/PhotoList.h"
#include "core/ImageCodec.h"
#include "platform/Codec.h"
#include "platform/FolderListing.h"
#include "platform/Folders.h"
#include "platform/Metadata.h"
#include "platform/Text.h"
#include "platform/WindowHeadless.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/ThumbnailLoaderThreads.h"
#include "ui/skin/SkinRenderer.h"
#include "ui/sprite/LiveObjectRegistry.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMasters = 40, kPhotos = 2000;
constexpr int32_t kGridWidth = 1600, kGridHeight = 1000;

fs::path Root() { return fs::temp_directory_path() / ("qv-bench-album-" + std::to_string(::getpid())); }

// A 4000 x 3000 scene in the master's own colours, with a 160 x 120 EXIF thumbnail.
std::vector<uint8_t> Master(int seed) {
  ImageBGRA8 p;
  p.Create(4000, 3000);
  for (int32_t y = 0; y < p.height; y++) {
    uint8_t* row = p.Row(y);
    for (int32_t x = 0; x < p.width; x++) {
      uint8_t* q = row + x * 4;
      q[0] = (uint8_t)(x / 16 + seed * 37);
      q[1] = (uint8_t)(y / 12 + seed * 11);
      q[2] = (uint8_t)((x ^ y) / 32 + seed * 53);
      q[3] = 255;
    }
  }
  platform::CodecEncodeOptions o;
  o.jpegQuality = 88;
  std::vector<uint8_t> file, thumb;
  ImageBGRA8 small;
  p.ResampleTo(&small, 160, 120, 2);
  if (!EncodeImageMemory(p, platform::kCodecJpeg, o, &file) || !EncodeImageMemory(small, platform::kCodecJpeg, o, &thumb))
    std::abort();
  p.Free();
  small.Free();
  platform::MetadataImage image;
  std::vector<uint8_t> out;
  if (!image.LoadMemory(file.data(), file.size()) ||
      !image.SetProperty(platform::kPropertyThumbnailData, platform::kPropertyByte, thumb.data(), (uint32_t)thumb.size()) ||
      !image.SaveToMemory(&out))
    std::abort();
  return out;
}

struct Fixture {
  fs::path photos, masters, skin, out;
  std::vector<std::string> visible;  // the files of the first screen, in grid order

  Fixture() {
    photos = Root() / "photos";
    masters = Root() / "masters";
    skin = Root() / "skin";
    out = Root() / "vips";
    fs::create_directories(photos);
    fs::create_directories(masters);
    fs::create_directories(out);
    std::vector<fs::path> made;
    for (int i = 0; i < kMasters; i++) {
      const fs::path m = masters / ("master" + std::to_string(i) + ".jpg");
      const std::vector<uint8_t> bytes = Master(i);
      FILE* f = std::fopen(m.c_str(), "wb");
      if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) std::abort();
      made.push_back(m);
    }
    for (int i = 0; i < kPhotos; i++) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
      fs::create_hard_link(made[(size_t)(i % kMasters)], photos / name);
    }
    // The program's skin, with a plain folder picture where the artwork has none.
    const fs::path programSkin = fs::path(platform::ToUtf8(platform::ProgramFolder())) / "skin";
    fs::copy(programSkin, skin, fs::copy_options::recursive);
    if (!fs::exists(skin / "folderthumb.png")) {
      ImageBGRA8 plate;
      plate.Create(200, 200);
      std::memset(plate.data, 90, plate.byteSize);
      (void)plate.SaveFile(platform::FromUtf8((skin / "folderthumb.png").string()).c_str(), 1);
      plate.Free();
    }
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Root(), ec);
    });
  }
};

Fixture& Files() {
  static Fixture f;
  return f;
}

// Counts the pictures that arrive per item: the first pass, then the full-quality one.
class CountingList : public CSPhotoList {
 public:
  int OnNotify(const SpriteMessage& m) override {
    if (m.id == SM_THUMBNAIL_READY) arrivals[(int32_t)m.wParam]++;
    return CSPhotoList::OnNotify(m);
  }
  std::map<int32_t, int> arrivals;
};

// A headless program window with the grid as its only page and both loaders running.
struct Album {
  std::unique_ptr<CRenderWindow> window;
  platform::HeadlessWindow* headless = nullptr;
  std::unique_ptr<CountingList> list;
  std::u16string skinFolder, basicFolder;
  uint32_t tick = 1;

  Album() {
    unsetenv("QUORVANE_DPI");
    window = std::make_unique<CRenderWindow>();
    window->m_startRenderThread = 0;
    platform::HeadlessOptions o;
    o.workWidth = kGridWidth;
    o.workHeight = kGridHeight;
    o.dpi = 96;
    auto backend = std::make_unique<platform::HeadlessWindow>(o);
    headless = backend.get();
    if (!window->CreateRenderWindow(std::move(backend))) std::abort();
    Pump();
    window->OpenPresenter();
    skinFolder = platform::FromUtf8(Files().skin.string() + "/");
    basicFolder = platform::ProgramFolder() + u"basic/";
    GetSkinRenderer().SetTheme(SkinTheme{skinFolder.c_str(), basicFolder.c_str(), nullptr});
    list = std::make_unique<CountingList>();
    if (!list->Create(nullptr, window.get(), 70, RECT{0, 0, kGridWidth, kGridHeight}, 1)) std::abort();
    window->AppendRootSprite(list.get());
    list->SetBounds(0, 0, kGridWidth, kGridHeight);
    if (StartThumbnailLoaders() != 2) std::abort();
  }
  ~Album() {
    StopThumbnailLoaders();
    g_thumbnailLoaderFast.ClearQueues();
    g_thumbnailLoaderFull.ClearQueues();
    list.reset();
    window->DestroyWindow();
    GetSkinRenderer().SetTheme(SkinTheme{});  // the folder strings go with this object
  }
  void Pump() {
    platform::WindowEvent e;
    while (headless->GetEvent(e, 0) > 0) headless->DispatchEvent(e);
  }
  // What the album page's refresh does for a folder.
  void Refresh(const std::u16string& folder) {
    std::vector<platform::FolderEntry> entries;
    if (!platform::ReadFolderEntries(folder, entries)) std::abort();
    list->BeginRefresh();
    const std::u16string prefix = folder + u"/";
    for (const platform::FolderEntry& e : entries) {
      if (!e.isDirectory && GetImageFileType(e.name.c_str()) == kImageFileOther) continue;
      platform::CalendarTime t;
      platform::FileTimeToCalendar(platform::FileTimeFromUnix(e.modified), t);
      list->ReuseItem(e.isDirectory ? kPhotoItemFolder : GetImageFileType(e.name.c_str()), (prefix + e.name).c_str(), t);
    }
    list->FreeSpareItems();
    list->SortItems();
  }
  // Frames and messages until every item of the first screen has had |arrivals| pictures.
  void RunUntil(int arrivals) {
    const int32_t visible = std::min(list->ItemCount(), 14 * ((kGridHeight + 129) / 130));
    for (;;) {
      window->RenderFrame(tick++);
      window->PumpSpriteMessages();
      int done = 0;
      for (int32_t i = 0; i < visible; i++) {
        const auto* item = list->PhotoItem(i);
        auto it = list->arrivals.find(item->m_liveKey);
        done += it != list->arrivals.end() && it->second >= arrivals;
      }
      if (done == visible) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Between runs: no items, no queued or running work left.
  void Reset() {
    list->RemoveAllItems();
    list->arrivals.clear();
    g_thumbnailLoaderFast.ClearQueues();
    g_thumbnailLoaderFull.ClearQueues();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    window->PumpSpriteMessages();
  }
};

void FirstScreen(benchmark::State& state, int arrivals) {
  Files();
  Album album;
  const std::u16string folder = platform::FromUtf8(Files().photos.string());
  for (auto _ : state) {
    album.Refresh(folder);
    album.RunUntil(arrivals);
    state.PauseTiming();
    if (Files().visible.empty()) {
      for (int i = 0; i < 14 * 8 && i < album.list->ItemCount(); i++)
        Files().visible.push_back(platform::ToUtf8(album.list->PhotoItem(i)->m_path));
    }
    album.Reset();
    state.ResumeTiming();
  }
  state.SetLabel(std::to_string(14 * 8) + " visible cells of " + std::to_string(kPhotos) + " photos");
}

void FirstScreenPass1(benchmark::State& state) { FirstScreen(state, 1); }
BENCHMARK(FirstScreenPass1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void FirstScreenFullPass(benchmark::State& state) { FirstScreen(state, 2); }
BENCHMARK(FirstScreenFullPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void VipsThumbnail(benchmark::State& state) {
  if (std::system("command -v vipsthumbnail > /dev/null 2>&1") != 0) {
    std::fprintf(stderr, "album_first_screen: vipsthumbnail (libvips-tools) is missing: run scripts/bench\n");
    std::exit(2);
  }
  if (Files().visible.empty()) {
    std::fprintf(stderr, "album_first_screen: the anchor runs after the first-screen benchmarks\n");
    std::exit(2);
  }
  std::string command = "vipsthumbnail -s 200 -o '" + Files().out.string() + "/%s.jpg'";
  for (const std::string& f : Files().visible) command += " '" + f + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "album_first_screen: vipsthumbnail failed\n");
      std::exit(2);
    }
  }
  state.SetLabel("anchor: vipsthumbnail -s 200 of the " + std::to_string(Files().visible.size()) + " visible files");
}
BENCHMARK(VipsThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void ListAndSort(benchmark::State& state) {
  Files();
  Album album;
  g_thumbnailLoaderFast.ClearQueues();
  const std::u16string folder = platform::FromUtf8(Files().photos.string());
  for (auto _ : state) {
    album.Refresh(folder);
    state.PauseTiming();
    if (album.list->ItemCount() != kPhotos) state.SkipWithError("not every photo listed");
    album.list->RemoveAllItems();
    state.ResumeTiming();
  }
  state.SetLabel("2,000 photos listed into new items and sorted by name");
}
BENCHMARK(ListAndSort)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReaddirStat(benchmark::State& state) {
  const std::string folder = Files().photos.string();
  for (auto _ : state) {
    DIR* d = opendir(folder.c_str());
    if (!d) std::abort();
    size_t n = 0;
    while (dirent* e = readdir(d)) {
      struct stat st;
      const std::string path = folder + "/" + e->d_name;
      if (stat(path.c_str(), &st) == 0) n += (size_t)st.st_size > 0;
    }
    closedir(d);
    benchmark::DoNotOptimize(n);
  }
  state.SetLabel("anchor: readdir + stat of the same folder");
}
BENCHMARK(ReaddirStat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
