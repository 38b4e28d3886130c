/*
 * Chooses the kind of start from the first argument alone and reads the second just for the forms
 * that carry a path.
 */
#include "app/CommandLine.h"

#include <cstring>
#include <string>

#include "app/AppText.h"
#include "platform/Text.h"

int ParseStartArguments(int argc, const char* const* argv, StartArguments& out) {
  out = StartArguments();
  if (argc < 2 || !argv || !argv[1]) return 1;
  const char* first = argv[1];
  if (std::strcmp(first, "/u") == 0) {
    out.uninstall = 1;
    return 1;
  }
  if (first[0] == '"') {
    out.startMode = 10;
    return 1;
  }
  int mode;
  if (std::strcmp(first, "o") == 0) {
    mode = 0;
  } else if (first[0] == 'i' && first[1] >= '0' && first[1] <= '4' && first[2] == 0) {
    mode = 1 + (first[1] - '0');
  } else if (first[0] == 'o' || first[0] == 'i') {
    return 0;
  } else {
    return 1;
  }
  if (argc < 3 || !argv[2] || !argv[2][0]) return 0;
  const std::u16string path = platform::FromSystemPath(argv[2]);
  // The path is copied before the mode is set, so one of 512 units or more returns 0 with |out|
  // still describing a plain start.
  if (!CopyTextWhole(out.path, 512, path)) return 0;
  out.startMode = mode;
  out.openFile = mode == 0 ? 1 : 0;
  return 1;
}
