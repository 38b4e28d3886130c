// The album's listing of a folder of 2,000 photos (directory entries, file kinds and times,
// names sorted without regard to case, entries for the photo list), against the anchor: a
// plain readdir + stat loop over the same folder in the same run.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "album/FolderPage.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;

fs::path FolderPath() { return fs::temp_directory_path() / ("qv-bench-album-" + std::to_string(::getpid())); }

// 2,000 hard links to one small file, with a few sub-folders, made once.
const fs::path& Folder() {
  static const fs::path folder = [] {
    const fs::path p = FolderPath();
    fs::create_directories(p);
    std::ofstream(p / "source.jpg") << "x";
    for (int i = 0; i < 2000; i++) fs::create_hard_link(p / "source.jpg", p / ("IMG_" + std::to_string(i) + ".JPG"));
    for (int i = 0; i < 20; i++) fs::create_directories(p / ("Folder " + std::to_string(i)));
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(FolderPath(), ec);
    });
    return p;
  }();
  return folder;
}

void ReaddirStat(benchmark::State& state) {
  const std::string folder = Folder().string();
  for (auto _ : state) {
    DIR* d = ::opendir(folder.c_str());
    size_t n = 0;
    while (dirent* e = ::readdir(d)) {
      struct stat st;
      if (::stat((folder + "/" + e->d_name).c_str(), &st) == 0) n += (size_t)st.st_size;
    }
    ::closedir(d);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(ReaddirStat)->Unit(benchmark::kMillisecond);

void AlbumListing(benchmark::State& state) {
  const std::u16string folder = platform::FromUtf8(Folder().string()) + u"/";
  std::vector<FolderPhotoEntry> entries;
  for (auto _ : state) {
    ListFolderForPhotos(folder, 1, entries);
    benchmark::DoNotOptimize(entries.data());
  }
  state.counters["entries"] = (double)entries.size();
}
BENCHMARK(AlbumListing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
