// The settings store: typed values in sections, kept in an INI-style UTF-8 file.
//
//   [Program]
//   Animation=dword:00000001
//   Skin=sz:"bright"
//
// Section and value names match without regard to case. A rewrite changes only the line of the
// value it writes (or adds one); every other line keeps its bytes, line end included, and reads
// the same afterwards. Every write
// replaces the file atomically; a store whose file exists but cannot be read refuses writes,
// so that it never overwrites settings it could not see.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class SettingsStore {
 public:
  // Largest settings file read or written.
  static constexpr size_t kMaxFileBytes = 1 << 20;

  SettingsStore(std::u16string path, bool readOnly);
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  std::u16string Path() const;
  bool IsReadOnly() const { return m_readOnly; }
  // Points the store at another file (its cached contents are dropped).
  void SetPath(std::u16string path);

  // 1 with the value, 0 when the file, section or value is missing or the value has the other
  // type. The file is read again whenever it changed on disk.
  [[nodiscard]] int ReadDword(std::u16string_view section, std::u16string_view name, uint32_t& value);
  [[nodiscard]] int ReadString(std::u16string_view section, std::u16string_view name, std::u16string& value);

  // 1 when the file on disk holds the new value, 0 otherwise (read-only store, empty name or a
  // name with control characters, '[' ']' in a section or '=' in a value name, leading or
  // trailing blanks, a file over kMaxFileBytes, or a failed write). The folder is created.
  [[nodiscard]] int WriteDword(std::u16string_view section, std::u16string_view name, uint32_t value);
  [[nodiscard]] int WriteString(std::u16string_view section, std::u16string_view name, std::u16string_view text);
  // 1 when the value is gone afterwards (also when it never existed).
  [[nodiscard]] int DeleteValue(std::u16string_view section, std::u16string_view name);

 private:
  struct Model;
  const bool m_readOnly;
  std::unique_ptr<Model> m_model;
};

// The per-user store: <config>/Quorvane/settings.ini. The location follows $XDG_CONFIG_HOME
// as it is at each call.
SettingsStore& UserSettings();
// The install-wide store beside the program: <program folder>/settings.ini, read only.
SettingsStore& MachineSettings();

}  // namespace platform
