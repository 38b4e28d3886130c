#include "platform/DragSource.h"

#include <mutex>

#include "platform/ClipboardFiles.h"

namespace platform {
namespace {
std::mutex g_dragLock;
DragRunner g_runner;
DragOffer g_last;
int g_count = 0;
}  // namespace

DragRunner SetDragRunner(DragRunner runner) {
  std::lock_guard<std::mutex> g(g_dragLock);
  DragRunner old = std::move(g_runner);
  g_runner = std::move(runner);
  return old;
}

int StartFileDrag(const std::vector<std::u16string>& paths) {
  if (paths.empty()) return -1;
  DragOffer offer;
  offer.paths = paths;
  offer.uriList = MakeFileUriList(paths);
  DragRunner runner;
  {
    std::lock_guard<std::mutex> g(g_dragLock);
    g_last = offer;
    g_count++;
    runner = g_runner;
  }
  return runner ? runner(offer) : kDragNone;
}

DragOffer LastDragOffer() {
  std::lock_guard<std::mutex> g(g_dragLock);
  return g_last;
}

int DragOfferCount() {
  std::lock_guard<std::mutex> g(g_dragLock);
  return g_count;
}

}  // namespace platform
