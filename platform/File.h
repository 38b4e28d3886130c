// The binary file class and file-system helpers. Paths are UTF-16 and cross to the
// system as UTF-8; the separator is '/'.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Failure.h"

namespace platform {

// Thrown by File on read, write and seek errors (and by ReadExact on a short read).
// It is the only exception the program lets out of a function; callers that must fail a
// step catch it.
class FileError : public std::runtime_error {
 public:
  // |code| is the errno value, or 0 for a short read.
  FileError(int code, const std::string& what) : std::runtime_error(what), m_code(code) {}
  int code() const { return m_code; }
  bool isShortRead() const { return m_code == 0; }

 private:
  int m_code;
};

class File {
 public:
  enum Mode {
    ModeRead,            // existing file, read only
    ModeWrite,           // existing file, write only, contents kept
    ModeReadWrite,       // existing file, read and write, contents kept
    ModeCreateTruncate,  // created or emptied, read and write
    ModeCreateNew,       // created only when absent (O_EXCL), read and write, owner-only (0600)
  };
  enum Origin { Begin, Current, End };

  File() = default;
  ~File();  // closes without throwing
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // 1 when opened, 0 otherwise (the errno value is kept in LastError()). Never throws.
  // A file that is open is closed first.
  [[nodiscard]] int Open(std::u16string_view path, Mode mode);
  [[nodiscard]] int Open(const char16_t* path, Mode mode) { return Open(std::u16string_view(path ? path : u""), mode); }
  bool IsOpen() const { return m_fd >= 0; }
  int LastError() const { return m_lastError; }
  const std::u16string& Path() const { return m_path; }

  // Reads up to |n| bytes; returns the count read, less than |n| only at the end of the file.
  size_t Read(void* buffer, size_t n);
  // Reads exactly |n| bytes; a short read throws FileError with isShortRead().
  void ReadExact(void* buffer, size_t n);
  // Writes all |n| bytes or throws.
  void Write(const void* buffer, size_t n);
  // Moves the position; returns the new position from the beginning.
  uint64_t Seek(int64_t offset, Origin origin = Begin);
  uint64_t Position() const;
  uint64_t Length() const;
  void SetLength(uint64_t length);
  // Pushes written data to the disk (fsync).
  void Flush();
  // Closes; a file that was written reports a failed close (e.g. delayed write error) as
  // FileError. Closing a closed file does nothing.
  void Close();

  // The descriptor, for code that hands the file to a library.
  int Descriptor() const { return m_fd; }

 private:
  friend int ReplaceFileAtomic(std::u16string_view target, const std::function<int(File&)>& writer);
  // Takes over an open descriptor.
  void Adopt(int fd, std::u16string_view path);
  [[noreturn]] void Fail(const char* what, int code) const;
  int m_fd = -1;
  int m_lastError = 0;
  std::u16string m_path;
};

// One entry of a directory listing.
struct DirEntry {
  std::u16string name;          // without the folder
  bool isDirectory = false;     // symbolic links are followed
  uint64_t size = 0;            // bytes; 0 for directories
  uint64_t lastWriteTime = 0;   // 100-ns units since 1601-01-01 UTC
};

// Lists |folder| (without "." and ".."), in no particular order. 1 or 0.
[[nodiscard]] int ListDirectory(std::u16string_view folder, std::vector<DirEntry>& out);
// Information on one path (the name field holds the last component). 1 or 0.
[[nodiscard]] int GetFileInfo(std::u16string_view path, DirEntry& out);

int Exists(std::u16string_view path);       // 1 when anything exists there (links followed)
int IsDirectory(std::u16string_view path);  // 1 for a directory
// 1 for a plain file (links followed): what may be opened for reading without blocking (a FIFO
// or a device named like a photo is not).
int IsRegularFile(std::u16string_view path);
// Deletes a file (not a directory). 1 when deleted, 0 otherwise.
int DeleteFile(std::u16string_view path);
// Removes an empty directory. 1 or 0.
int RemoveDirectory(std::u16string_view path);
// Creates |path| and its missing parents (mode 0755, or |mode|). 1 when it exists as a
// directory afterwards.
int CreateDirectories(std::u16string_view path, unsigned mode = 0755);
// Renames without ever replacing an existing target. 1 or 0.
int RenameFile(std::u16string_view from, std::u16string_view to);
// Renames, replacing whatever file |to| names. 1, or 0 with the reason recorded.
int RenameReplacing(std::u16string_view from, std::u16string_view to);

// The functions below that return 1/0 record the reason for a 0 (domain "file", with errno).

// Reads a whole file of at most |maxBytes| bytes; a larger file gives 0. 1 or 0.
[[nodiscard]] int ReadWholeFile(std::u16string_view path, std::vector<uint8_t>& out, size_t maxBytes);

// Replaces |target| atomically: |writer| fills a new unnamed file in the target's folder,
// which is flushed to disk, linked under a short temporary name and renamed over the target
// (or linked under the target's name when there is none). A process killed before that leaves
// nothing behind. Where the file system has no unnamed files, a named temporary file of fixed
// length takes its place. When the writer returns 0 or throws FileError, or anything fails,
// no new name is left and the target is left exactly as it was. A new file takes the mode of the file it replaces (0666 less the umask
// when there was none). A symbolic link target has the file it points to replaced.
// Returns 1 on success, 0 otherwise.
[[nodiscard]] int ReplaceFileAtomic(std::u16string_view target, const std::function<int(File&)>& writer);
[[nodiscard]] int ReplaceFileAtomic(std::u16string_view target, const void* data, size_t size);

// While one is alive, ReplaceFileAtomic works as on a file system without unnamed files
// (for tests of that path).
class NamedTempFilesScope {
 public:
  NamedTempFilesScope();
  ~NamedTempFilesScope();
  NamedTempFilesScope(const NamedTempFilesScope&) = delete;
  NamedTempFilesScope& operator=(const NamedTempFilesScope&) = delete;
};

// Folder part of a path with its trailing '/', or "" when there is none.
std::u16string FolderOf(std::u16string_view path);
// Last component of a path.
std::u16string NameOf(std::u16string_view path);

}  // namespace platform
