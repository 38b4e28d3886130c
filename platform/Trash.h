// Moving files and folders to the freedesktop Trash: the home trash ($XDG_DATA_HOME/Trash,
// else ~/.local/share/Trash) for items on the home trash's file system, else
// "<top>/.Trash-<uid>" at the top of the item's own file system. Each item gets a .trashinfo
// (escaped path and deletion time) made before the move; a name already in the trash is
// numbered ("name.2.jpg") and never replaced.
#pragma once
#include <string>
#include <string_view>

namespace platform {
// The home trash folder (holding files/ and info/); empty when there is no home.
std::u16string HomeTrashFolder();
// The trash folder for |path| (absolute, existing): the home trash when both lie on the same
// file system, else "<top of path's file system>/.Trash-<uid>". Empty when none can be found.
std::u16string TrashFolderFor(std::u16string_view path);
// %XX-escapes a UTF-8 path for the Path= line of a .trashinfo (letters, digits, "-._~/" kept).
std::string TrashInfoPathEscape(std::string_view utf8Path);
// Moves |path| (a file or a folder) into |trash|; a trash named ".Trash-<uid>" records paths
// relative to the folder that holds it (created with files/ and info/ when
// missing). The trash name is written to |trashName| when given. 1, or 0 with the item where
// it was and no .trashinfo left behind.
int MoveToTrashFolder(std::u16string_view path, std::u16string_view trash, std::u16string* trashName = nullptr);
// MoveToTrashFolder into TrashFolderFor(path).
int MoveToTrash(std::u16string_view path);
}  // namespace platform
