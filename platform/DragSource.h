// Dragging files out of the program to another one. The offer is a text/uri-list of the
// files with the actions copy and move. With an X display and the first button held the drag
// runs through XDND on a connection of its own until the button is released; without a
// display (headless) the offer is only recorded for whoever asks. Tests may install a runner.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct DragOffer {
  std::vector<std::u16string> paths;
  std::string uriList;  // text/uri-list of the paths
  int allowCopy = 1;
  int allowMove = 1;
};

// Drop actions a runner reports.
constexpr int kDragNone = 0;
constexpr int kDragCopied = 1;
constexpr int kDragMoved = 2;

using DragRunner = std::function<int(const DragOffer&)>;
// Installs the runner (null: record only). Returns the previous one.
DragRunner SetDragRunner(DragRunner runner);
// Offers |paths| (nothing without any) and runs the drag until it ends: the action taken,
// kDragNone when the drag was refused or dropped nowhere. Every offer is recorded. -1 when
// there is nothing to offer.
int StartFileDrag(const std::vector<std::u16string>& paths);
// The last offer made, and how many were made (headless and tests).
DragOffer LastDragOffer();
int DragOfferCount();

}  // namespace platform
