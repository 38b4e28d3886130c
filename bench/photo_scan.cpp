// The photo index: a first scan of 2,000 JPEGs with EXIF in 40 folders against a plain Exiv2
// loop reading the same tags; a rescan with nothing changed against a plain recursive
// readdir + stat walk; 100,000 lookups in a 100,000-record index against a
// std::unordered_map of the paths. All on one thread, as the scan runs.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchPhoto.h"
#include "album/PhotoScanThread.h"
#include "core/ImageInfo.h"
#include "platform/Metadata.h"
#include "platform/Text.h"

namespace {

// Builds a temporary tree of tagged JPEGs once per process and times the index scan, the rescan
// and index lookups over it, each beside a simpler loop doing comparable work. The scan object is
// driven directly on the calling thread, and its overrides let it run to the end without
// reporting. The index lives outside the scan object and is shared by the benchmarks, so those
// that use it first load it from a folder of their choice. Setup that should not be measured stays
// before the loop or between PauseTiming and ResumeTiming.
class BenchScan : public CPhotoScanThread {
 public:
  int KeepGoing() const override { return 1; }
  void ReportState(int32_t) override {}
};

struct Tree {
  std::string root;  // ends in '/'
  std::string config;
  std::vector<std::string> files;
  Tree() {
    // mkdtemp writes the final name into its argument, so the template has to be a writable array.
    char tmpl[] = "/tmp/qv_photo_scan_XXXXXX";
    root = std::string(mkdtemp(tmpl)) + "/";
    config = root + "config/";
    ::mkdir(config.c_str(), 0755);
    // One small JPEG is encoded once and reused; the files differ only in the metadata written
    // into them.
    const std::vector<uint8_t> base = MakeBenchJpeg(160, 120, 1);
    // 40 folders of 50 files make the 2000 that the item counts below repeat as a literal; change
    // them together.
    for (int f = 0; f < 40; f++) {
      const std::string folder = root + "shoot" + std::to_string(f) + "/";
      ::mkdir(folder.c_str(), 0755);
      for (int i = 0; i < 50; i++) {
        platform::MetadataImage image;
        if (!image.LoadMemory(base.data(), base.size())) abort();
        auto ascii = [&](uint32_t id, const std::string& s) {
          // The size includes the terminating NUL, which EXIF counts as part of an ASCII value.
          image.SetProperty(id, platform::kPropertyAscii, s.c_str(), (uint32_t)s.size() + 1);
        };
        ascii(271, "Maker" + std::to_string(f % 3));
        ascii(272, "Model " + std::to_string(i % 7));
        // The day runs from 10 to 27 and then wraps (i = 17 gives 27, i = 18 gives 10), so it has
        // two digits and is valid in May.
        ascii(36867, "2021:05:" + std::to_string(10 + i % 18) + " 10:00:00");
        ascii(36868, "2021:05:" + std::to_string(10 + i % 18) + " 10:00:01");
        ascii(kExifTagKeywords, "sea sun trip" + std::to_string(f));
        ascii(1, "N");
        ascii(3, i % 2 ? "E" : "W");
        // Degrees, minutes and seconds as numerator and denominator pairs: i = 30 gives latitude
        // 40/1, 30/1, 0/1. With i below 50 and f below 40, minutes and seconds stay under 60.
        const uint32_t lat[6] = {40, 1, (uint32_t)i, 1, 0, 1}, lon[6] = {13, 1, 24, 1, (uint32_t)f, 1};
        image.SetProperty(2, platform::kPropertyRational, lat, sizeof lat);
        image.SetProperty(4, platform::kPropertyRational, lon, sizeof lon);
        const uint32_t fnum[2] = {28, 10};
        image.SetProperty(33437, platform::kPropertyRational, fnum, sizeof fnum);
        const uint16_t iso = 200;
        image.SetProperty(34855, platform::kPropertyShort, &iso, 2);
        std::vector<uint8_t> out;
        if (!image.SaveToMemory(&out)) abort();
        const std::string path = folder + "IMG_" + std::to_string(1000 + i) + ".jpg";
        FILE* fp = std::fopen(path.c_str(), "wb");
        std::fwrite(out.data(), 1, out.size(), fp);
        std::fclose(fp);
        files.push_back(path);
      }
    }
  }
  ~Tree() {
    std::error_code ec;
    // The error_code overload reports failure without throwing a filesystem error, which would end
    // the program if it left a destructor.
    std::filesystem::remove_all(root, ec);
  }
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

void Prepare(BenchScan& scan) {
  scan.m_scopeFolders = {platform::FromUtf8(TheTree().root)};
  scan.m_indexFolder = platform::FromUtf8(TheTree().config);
}

void BM_FirstScan(benchmark::State& state) {
  BenchScan scan;
  Prepare(scan);
  for (auto _ : state) {
    state.PauseTiming();
    // The file is removed before the load, since loading first could bring back records of an
    // earlier iteration. On a missing file remove just returns false.
    std::filesystem::remove(TheTree().config + "PhotoScan.db");
    LoadPhotoIndex(scan.m_indexFolder);
    state.ResumeTiming();
    ScanSearchFolders(scan);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}

// The anchor: each file opened with Exiv2 and the tags the record keeps read.
void BM_ExivLoopAnchor(benchmark::State& state) {
  const char* keys[] = {"Exif.Image.Make", "Exif.Image.Model", "Exif.Photo.DateTimeOriginal",
                        "Exif.Photo.DateTimeDigitized", "Exif.GPSInfo.GPSLatitudeRef", "Exif.GPSInfo.GPSLatitude",
                        "Exif.GPSInfo.GPSLongitudeRef", "Exif.GPSInfo.GPSLongitude", "Exif.Photo.FNumber",
                        "Exif.Photo.ISOSpeedRatings", "Exif.Photo.ExposureTime", "Exif.Photo.Flash",
                        "Exif.Photo.MeteringMode", "Exif.Photo.ColorSpace"};
  const Exiv2::ExifKey keywords(0xcf61, "Image");
  for (auto _ : state) {
    // Everything read is folded into this sum and handed to DoNotOptimize, so the compiler cannot
    // drop the reads.
    size_t sum = 0;
    for (const std::string& path : TheTree().files) {
      Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
      image->readMetadata();
      sum += (size_t)image->pixelWidth() + (size_t)image->pixelHeight();
      Exiv2::ExifData& e = image->exifData();
      for (const char* k : keys) {
        // Tree does not write every tag in the list, so a missing one is skipped. Building the key
        // from its name is part of the measured time.
        auto it = e.findKey(Exiv2::ExifKey(k));
        if (it != e.end()) sum += it->toString().size();
      }
      auto it = e.findKey(keywords);
      if (it != e.end()) sum += it->toString().size();
      struct stat st;
      ::stat(path.c_str(), &st);
      sum += (size_t)st.st_size;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}

void BM_Rescan(benchmark::State& state) {
  BenchScan scan;
  Prepare(scan);
  LoadPhotoIndex(scan.m_indexFolder);
  // This untimed scan fills the index, so the timed ones meet files it already knows.
  ScanSearchFolders(scan);
  // The counter belongs to the scan object and is taken after the filling scan; any later increase
  // means that a rescan opened a picture.
  const uint32_t readBefore = scan.m_picturesRead.load();
  for (auto _ : state) {
    state.PauseTiming();
    LoadPhotoIndex(scan.m_indexFolder);
    state.ResumeTiming();
    ScanSearchFolders(scan);
  }
  if (scan.m_picturesRead.load() != readBefore) state.SkipWithError("a rescan read pictures");
}

// The folder must end in '/', because entry names are appended directly; the recursive call adds
// it. A folder that cannot be opened counts as 0.
size_t Walk(const std::string& folder) {
  size_t n = 0;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    // Skips "." and "..", which would otherwise make the recursion loop, along with hidden
    // entries.
    if (e->d_name[0] == '.') continue;
    const std::string path = folder + e->d_name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    // The low bit of the modification time only makes the result depend on stat; the returned sum
    // is not a file count.
    if (S_ISDIR(st.st_mode)) n += Walk(path + "/");
    else n += (size_t)st.st_mtim.tv_nsec & 1;
  }
  ::closedir(d);
  return n;
}

// The anchor: a plain recursive readdir + stat of the same tree.
void BM_ReaddirStatAnchor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Walk(TheTree().root));
}

std::vector<std::u16string> LookupPaths() {
  std::vector<std::u16string> paths;
  // 500 paths per folder give 200 folders: i = 1234 becomes shoot2/IMG_11234.jpg. The number in
  // the name keeps all paths distinct.
  for (int i = 0; i < 100000; i++)
    paths.push_back(u"/home/user/Pictures/" + platform::FromUtf8("shoot" + std::to_string(i / 500)) + u"/IMG_" +
                    platform::FromUtf8(std::to_string(10000 + i)) + u".jpg");
  return paths;
}

void BM_Lookup100k(benchmark::State& state) {
  const std::vector<std::u16string> paths = LookupPaths();
  // Tree creates no such folder, so the scans' saved index is not what gets loaded here.
  LoadPhotoIndex(platform::FromUtf8(TheTree().config) + u"none/");
  ImageInfo info;
  info.Init();
  info.width = 100;
  info.height = 100;
  // One buffer of the maximum record size serves all paths, so each record is appended before the
  // next is built over it.
  std::vector<uint8_t> record(kPhotoIndexRecordMax);
  for (const std::u16string& p : paths) {
    BuildPhotoIndexRecordFromInfo(p, info, record.data());
    AppendPhotoIndexRecord(record.data());
  }
  for (auto _ : state) {
    size_t found = 0;
    // Taken once per iteration and held over all lookups, so the locking cost is spread over
    // 100,000 of them.
    platform::CriticalLock g(PhotoIndexLock());
    for (const std::u16string& p : paths) found += FindPhotoIndexEntry(p) != nullptr;
    if (found != paths.size()) state.SkipWithError("a lookup failed");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}

void BM_UnorderedMapAnchor(benchmark::State& state) {
  const std::vector<std::u16string> paths = LookupPaths();
  std::unordered_map<std::u16string, uint32_t> map;
  // The map is filled before timing starts, from the same paths in the same order as the index.
  for (size_t i = 0; i < paths.size(); i++) map.emplace(paths[i], (uint32_t)i);
  for (auto _ : state) {
    size_t found = 0;
    for (const std::u16string& p : paths) found += map.find(p) != map.end();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}

}  // namespace

// Without UseRealTime the item rates rest on CPU time, so waiting for the disk does not lower
// them.
BENCHMARK(BM_FirstScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExivLoopAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rescan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaddirStatAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
