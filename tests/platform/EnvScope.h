// Sets environment variables for one scope and restores them after; with a home folder, points
// HOME there and clears the XDG variables.
#pragma once
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

class EnvScope {
 public:
  EnvScope() = default;
  explicit EnvScope(const std::string& home) {
    Set("HOME", home.c_str());
    Set("XDG_CONFIG_HOME", nullptr);
    Set("XDG_CACHE_HOME", nullptr);
    Set("XDG_DATA_HOME", nullptr);
  }
  ~EnvScope() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
    tzset();  // TZ may be among them
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

  // Sets (or with null, removes) a variable for the scope.
  void Set(const char* name, const char* value) {
    const char* old = getenv(name);
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};
