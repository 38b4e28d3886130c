// The places the program keeps its files. Every folder returned ends with '/'.
// The XDG variables are read at each call (only absolute values count, as the XDG rules say).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The folder holding the running executable; data files lie beside it.
std::u16string ProgramFolder();
// Replaces the program folder for the rest of the run (tests, a program embedded in
// another); an empty value goes back to the executable's folder. Returns the replacement
// that was in place (empty for none).
std::u16string SetProgramFolder(std::u16string_view folder);

// Replaces the program folder for a scope (tests) and puts back what was there.
class ProgramFolderScope {
 public:
  explicit ProgramFolderScope(std::u16string_view folder) : m_previous(SetProgramFolder(folder)) {}
  ~ProgramFolderScope() { SetProgramFolder(m_previous); }
  ProgramFolderScope(const ProgramFolderScope&) = delete;
  ProgramFolderScope& operator=(const ProgramFolderScope&) = delete;

 private:
  std::u16string m_previous;
};

// $HOME, or the home folder of the user's account entry.
std::u16string HomeFolder();
// $XDG_CONFIG_HOME, $XDG_CACHE_HOME, $XDG_DATA_HOME, or ~/.config, ~/.cache, ~/.local/share.
std::u16string ConfigHome();
std::u16string CacheHome();
std::u16string DataHome();

// Per-user folders of the program (not created here): <config>/Quorvane/ and
// <config>/Tavrin Softwares/.
std::u16string AppConfigFolder();
std::u16string VendorConfigFolder();

enum class UserFolder { Documents, Pictures, Desktop, Downloads };
// The XDG user directory from <config>/user-dirs.dirs, else ~/Documents, ~/Pictures, ~/Desktop, ~/Downloads.
std::u16string UserDirectory(UserFolder which);

// The private temporary folder <cache>/Quorvane/tmp/: created with mode 0700 when missing,
// refused ("" result) when it is not a directory of this user. Create files in it with
// File::ModeCreateNew (O_EXCL), never by checking for a name first.
std::u16string TempFolder();

// Bytes free to this user on the file system of |folder|; -1 when it cannot be told.
int64_t FreeSpace(std::u16string_view folder);

}  // namespace platform
