// The open, save and folder dialogs: skinned, modal in the render window, with a places pane
// (home, user folders, drives, remembered folders) and its folder tree, the path bar, the file
// list (name, size, date) filled by a reader thread, a name field and a filter choice.
// Window thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct FileDialogRequest {
  std::u16string title;             // a string-table key or the text itself; empty: the form's own
  std::u16string filter;            // "label|*.jpg;*.jpeg|label|*.*|"; empty: every file
  std::u16string callerKey;         // the folder shown last is remembered under it; empty: none
  std::u16string folder;            // where to start when nothing is remembered; empty: Pictures
  std::u16string name;              // save: the name field's first text
  std::u16string defaultExtension;  // save and open: added to a typed name without one (no dot);
                                    // empty: the chosen filter's first extension
  int32_t filterIndex = 0;          // the filter shown first; receives the one chosen
  bool multiple = false;            // open: several files may be chosen
};

// 1 with the chosen files (absolute, byte-exact names), 0 when cancelled (|paths| emptied).
int ShowOpenFileDialog(FileDialogRequest& request, std::vector<std::u16string>* paths);
// 1 with the path to write (absent, or confirmed for replacing), 0 when cancelled.
int ShowSaveFileDialog(FileDialogRequest& request, std::u16string* path);
// 1 with the chosen folder (absolute, ending in '/'), 0 when cancelled.
int ShowFolderDialog(FileDialogRequest& request, std::u16string* folder);
