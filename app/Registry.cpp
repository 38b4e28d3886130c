#include "app/Registry.h"

#include <string>

#include "platform/Failure.h"
#include "platform/Settings.h"
#include "platform/Text.h"

namespace {

// A value is queried into 1024 bytes with its terminator: 511 units at most.
constexpr size_t kMaxValueUnits = 511;

// Copies with the visible cut of fixed-size text: shorter than n - 1 units whole, else the
// first n - 3 units and "..". For n below 3 only what fits of the cut is kept.
void CopyCut(char16_t* out, int n, std::u16string_view text) {
  if (!out || n <= 0) return;
  size_t room = static_cast<size_t>(n) - 1;
  if (text.size() < room) {
    text.copy(out, text.size());
    out[text.size()] = 0;
    return;
  }
  size_t keep = n >= 3 ? static_cast<size_t>(n) - 3 : 0;
  text.copy(out, keep);
  size_t len = keep;
  while (len < room) out[len++] = u'.';
  out[len] = 0;
}

}  // namespace

int WriteRegDword(const char16_t* section, const char16_t* name, uint32_t value) {
  if (!section || !name) return platform::Fail("settings", "no section or value name");
  return platform::UserSettings().WriteDword(section, name, value);
}

int WriteRegString(const char16_t* section, const char16_t* name, const char16_t* text) {
  if (!section || !name || !text) return platform::Fail("settings", "no section, value name or text");
  return platform::UserSettings().WriteString(section, name, text);
}

int ReadRegString(const char16_t* section, const char16_t* name, const char16_t* defaultText, char16_t* out, int n,
                  int fromCurrentUser) {
  if (!out || n <= 0) return platform::Fail("settings", "no room for the text");
  if (defaultText) CopyCut(out, n, defaultText);
  if (!section || !name) return platform::Fail("settings", "no section or value name");
  platform::SettingsStore& store = fromCurrentUser ? platform::UserSettings() : platform::MachineSettings();
  std::u16string value;
  if (!store.ReadString(section, name, value)) return 0;
  if (value.size() > kMaxValueUnits) return platform::Fail("settings", "settings text too long");
  CopyCut(out, n, value);
  return 1;
}

uint32_t ReadRegDword(const char16_t* section, const char16_t* name, uint32_t defaultValue, int fromCurrentUser) {
  if (!section || !name) return defaultValue;
  platform::SettingsStore& store = fromCurrentUser ? platform::UserSettings() : platform::MachineSettings();
  uint32_t v;
  return store.ReadDword(section, name, v) ? v : defaultValue;
}
