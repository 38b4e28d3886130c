// The file dialog's list for a folder of 10,000 photos: reading the folder, filtering and
// sorting it in natural order, filling the list and drawing its first screen. The anchor is
// `ls -l` of the same folder, run in the same process's benchmark run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/FolderListing.h"
#include "platform/Text.h"
#include "ui/dialogs/FileDialogSprite.h"

namespace {

namespace fs = std::filesystem;

// 10,000 files, made once: nine in ten JPEGs, the rest sidecars the filter leaves out.
const fs::path& BigFolder() {
  static const fs::path folder = [] {
    fs::path p = fs::temp_directory_path() / ("qv-bench-filedlg-" + std::to_string(::getpid()));
    fs::create_directories(p);
    for (int i = 0; i < 10000; i++)
      std::ofstream(p / ("IMG_" + std::to_string(i) + (i % 10 ? ".JPG" : ".xmp"))) << "x";
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("qv-bench-filedlg-" + std::to_string(::getpid())), ec);
    });
    return p;
  }();
  return folder;
}

void LsMinusL(benchmark::State& state) {
  const std::string command = "ls -l '" + BigFolder().string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("ls failed");
  }
  state.SetLabel("anchor: ls -l of 10,000 files");
}
BENCHMARK(LsMinusL)->Unit(benchmark::kMillisecond)->UseRealTime();

void ListFirstScreen(benchmark::State& state) {
  const std::u16string folder = platform::FromUtf8(BigFolder().string() + "/");
  const std::vector<FileFilter> filters = ParseFileFilters(u"JPEG|*.jpg|");
  size_t shown = 0;
  bool drawn = false;
  for (auto _ : state) {
    CSFileList list;
    list.SetBounds(0, 0, 560, 420);
    list.EnsureCanvas();
    list.m_rowHeight = 21;
    std::vector<platform::FolderEntry> entries;
    if (!platform::ReadFolderEntries(folder, entries)) state.SkipWithError("folder not read");
    entries = FilterAndSort(std::move(entries), nullptr, false, false);  // the reader thread's part
    list.SetEntries(FilterAndSort(entries, &filters[0], false, false), nullptr);
    list.Draw(1000);
    shown = list.m_entries.size();
    drawn = !list.m_cells.empty() && list.m_cells[0] && list.m_cells[19] && !list.m_cells[40];  // the first screen only
    benchmark::DoNotOptimize(list.m_canvas.data);
  }
  if (shown != 9000) state.SkipWithError("the filter did not leave 9,000 rows");
  if (!drawn) state.SkipWithError("the first screen was not drawn, or more than it");
  state.SetLabel("read, sort, filter, fill, first screen");
}
BENCHMARK(ListFirstScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
