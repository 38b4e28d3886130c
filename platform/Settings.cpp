#include "platform/Settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace platform {

namespace {

struct Line {
  bool isValue = false;
  std::string raw;  // the line as read, for lines that are not values
  std::u16string name;
  bool isDword = false;
  uint32_t dword = 0;
  std::u16string text;
};

struct Section {
  std::u16string name;  // empty for the lines before the first section
  std::string header;   // the header line as read
  std::vector<Line> lines;
};

// What identifies one version of the file on disk.
struct Stamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {0, 0};
  bool operator==(const Stamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

Stamp StampOf(const std::string& path, bool& error) {
  Stamp s;
  struct stat st;
  error = false;
  if (::stat(path.c_str(), &st) != 0) {
    error = errno != ENOENT && errno != ENOTDIR;
    return s;
  }
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool ParseHex(std::string_view s, uint32_t& v) {
  if (s.empty() || s.size() > 8) return false;
  v = 0;
  for (char c : s) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return true;
}

// Quoted text with backslash escapes: \\ \" \uXXXX. Returns false when malformed.
bool ParseQuoted(std::string_view s, std::u16string& out) {
  if (s.empty() || s[0] != '"') return false;
  std::string plain;  // UTF-8 collected between escapes
  out.clear();
  size_t i = 1;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') break;
    if (c != '\\') {
      plain += c;
      continue;
    }
    if (++i >= s.size()) return false;
    char e = s[i];
    if (e == '\\' || e == '"') {
      plain += e;
    } else if (e == 'u') {
      uint32_t v;
      if (i + 4 >= s.size() || !ParseHex(s.substr(i + 1, 4), v)) return false;
      out += FromUtf8(plain);
      plain.clear();
      out += static_cast<char16_t>(v);
      i += 4;
    } else {
      return false;
    }
  }
  if (i >= s.size()) return false;  // no closing quote
  if (!Trim(std::string(s.substr(i + 1))).empty()) return false;
  out += FromUtf8(plain);
  return true;
}

std::string Quote(std::u16string_view t) {
  std::string out = "\"";
  for (size_t i = 0; i < t.size(); ++i) {
    char16_t c = t[i];
    bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
      out += ToUtf8(t.substr(i, 2));
      ++i;
    } else if (c < 0x20 || c == 0x7F || high || low) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else if (c == u'\\' || c == u'"') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += ToUtf8(t.substr(i, 1));
    }
  }
  return out + "\"";
}

bool ValidName(std::u16string_view n, bool section) {
  if (n.empty() || n.front() == u' ' || n.front() == u'\t' || n.back() == u' ' || n.back() == u'\t') return false;
  for (char16_t c : n) {
    if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (section ? (c == u'[' || c == u']') : c == u'=') return false;
  }
  if (!section && (n.front() == u'[' || n.front() == u';' || n.front() == u'#')) return false;
  return true;
}

void Parse(const std::string& text, std::vector<Section>& sections) {
  sections.clear();
  sections.emplace_back();
  size_t pos = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string raw = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string t = Trim(raw);
    if (!t.empty() && t[0] == '[' && t.back() == ']' && t.size() > 2) {
      Section s;
      s.name = FromUtf8(Trim(t.substr(1, t.size() - 2)));
      s.header = raw;
      sections.push_back(std::move(s));
      continue;
    }
    Line line;
    line.raw = raw;
    size_t eq = t.find('=');
    if (!t.empty() && t[0] != ';' && t[0] != '#' && eq != std::string::npos && eq > 0) {
      std::string name = Trim(t.substr(0, eq));
      std::string value = Trim(t.substr(eq + 1));
      if (value.compare(0, 6, "dword:") == 0 && ParseHex(std::string_view(value).substr(6), line.dword)) {
        line.isValue = true;
        line.isDword = true;
      } else if (value.compare(0, 3, "sz:") == 0 && ParseQuoted(std::string_view(value).substr(3), line.text)) {
        line.isValue = true;
      }
      if (line.isValue) line.name = FromUtf8(name);
    }
    sections.back().lines.push_back(std::move(line));
  }
}

std::string Serialise(const std::vector<Section>& sections) {
  std::string out;
  for (size_t s = 0; s < sections.size(); ++s) {
    const Section& sec = sections[s];
    if (s > 0) out += (sec.header.empty() ? "[" + ToUtf8(sec.name) + "]" : sec.header) + "\n";
    for (const Line& l : sec.lines) {
      if (!l.isValue) {
        out += l.raw + "\n";
      } else if (l.isDword) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08X", l.dword);
        out += ToUtf8(l.name) + "=dword:" + buf + "\n";
      } else {
        out += ToUtf8(l.name) + "=sz:" + Quote(l.text) + "\n";
      }
    }
  }
  return out;
}

}  // namespace

struct SettingsStore::Model {
  std::mutex lock;
  std::u16string path;
  bool loaded = false;
  bool unreadable = false;  // exists but could not be read: no writes
  int unreadableErr = 0;
  Stamp stamp;
  std::vector<Section> sections;

  // Brings the model up to date with the file. Returns false when the file is unreadable.
  bool Refresh() {
    std::string p = ToUtf8(path);
    bool statError;
    Stamp now = StampOf(p, statError);
    const int statErr = errno;
    if (loaded && !statError && now == stamp) return !unreadable || FailUnreadable();
    loaded = true;
    stamp = now;
    sections.clear();
    sections.emplace_back();
    unreadable = statError;
    if (statError) {
      unreadableErr = statErr;
      return FailUnreadable();
    }
    if (!now.exists) return true;
    std::vector<uint8_t> data;
    if (!ReadWholeFile(path, data, kMaxFileBytes)) {
      unreadable = true;
      unreadableErr = LastFailure().m_errno;
      return FailUnreadable();
    }
    Parse(std::string(data.begin(), data.end()), sections);
    return true;
  }

  bool FailUnreadable() const { return Fail("settings", "cannot read " + ToUtf8(path), unreadableErr); }

  Line* Find(std::u16string_view section, std::u16string_view name) {
    // The last occurrence counts, as it would when the file is read top to bottom.
    Line* found = nullptr;
    for (auto& s : sections) {
      if (s.header.empty() && s.name.empty()) continue;
      if (!EqualsNoCase(s.name, section)) continue;
      for (auto& l : s.lines)
        if (l.isValue && EqualsNoCase(l.name, name)) found = &l;
    }
    return found;
  }

  // Applies |change| and writes the file; on any failure the model goes back as it was.
  template <class F>
  int Write(F change) {
    if (!Refresh()) return 0;
    std::vector<Section> before = sections;
    change();
    std::string text = Serialise(sections);
    std::u16string folder = FolderOf(path);
    if (text.size() > kMaxFileBytes) {
      sections = std::move(before);
      return Fail("settings", "settings too large to write", EFBIG);
    }
    if ((!folder.empty() && !CreateDirectories(folder, 0700)) || !ReplaceFileAtomic(path, text.data(), text.size())) {
      sections = std::move(before);
      const Failure why = LastFailure();
      return Fail("settings", "cannot write " + ToUtf8(path) + ": " + why.m_message, why.m_errno);
    }
    bool statError;
    stamp = StampOf(ToUtf8(path), statError);
    return 1;
  }

  void Set(std::u16string_view section, std::u16string_view name, const Line& value) {
    if (Line* l = Find(section, name)) {
      std::u16string keep = l->name;
      *l = value;
      l->name = keep;
      return;
    }
    Section* target = nullptr;
    for (auto& s : sections)
      if (!(s.header.empty() && s.name.empty()) && EqualsNoCase(s.name, section)) target = &s;
    if (!target) {
      Section s;
      s.name = std::u16string(section);
      sections.push_back(std::move(s));
      target = &sections.back();
    }
    // After the last value of the section, before trailing blank lines.
    size_t at = target->lines.size();
    while (at > 0 && !target->lines[at - 1].isValue && Trim(target->lines[at - 1].raw).empty()) --at;
    target->lines.insert(target->lines.begin() + at, value);
  }
};

SettingsStore::SettingsStore(std::u16string path, bool readOnly) : m_readOnly(readOnly), m_model(new Model) {
  m_model->path = std::move(path);
}

SettingsStore::~SettingsStore() = default;

std::u16string SettingsStore::Path() const {
  std::lock_guard<std::mutex> lock(m_model->lock);
  return m_model->path;
}

void SettingsStore::SetPath(std::u16string path) {
  std::lock_guard<std::mutex> lock(m_model->lock);
  if (path == m_model->path) return;
  m_model->path = std::move(path);
  m_model->loaded = false;
}

int SettingsStore::ReadDword(std::u16string_view section, std::u16string_view name, uint32_t& value) {
  std::lock_guard<std::mutex> lock(m_model->lock);
  if (!m_model->Refresh()) return 0;
  Line* l = m_model->Find(section, name);
  if (!l || !l->isDword) return Fail("settings", "no such number: " + ToUtf8(name));
  value = l->dword;
  return 1;
}

int SettingsStore::ReadString(std::u16string_view section, std::u16string_view name, std::u16string& value) {
  std::lock_guard<std::mutex> lock(m_model->lock);
  if (!m_model->Refresh()) return 0;
  Line* l = m_model->Find(section, name);
  if (!l || l->isDword) return Fail("settings", "no such text: " + ToUtf8(name));
  value = l->text;
  return 1;
}

int SettingsStore::WriteDword(std::u16string_view section, std::u16string_view name, uint32_t value) {
  if (m_readOnly) return Fail("settings", "settings are read only");
  if (!ValidName(section, true) || !ValidName(name, false)) return Fail("settings", "bad section or value name");
  std::lock_guard<std::mutex> lock(m_model->lock);
  Line line;
  line.isValue = true;
  line.name = std::u16string(name);
  line.isDword = true;
  line.dword = value;
  return m_model->Write([&] { m_model->Set(section, name, line); });
}

int SettingsStore::WriteString(std::u16string_view section, std::u16string_view name, std::u16string_view text) {
  if (m_readOnly) return Fail("settings", "settings are read only");
  if (!ValidName(section, true) || !ValidName(name, false)) return Fail("settings", "bad section or value name");
  std::lock_guard<std::mutex> lock(m_model->lock);
  Line line;
  line.isValue = true;
  line.name = std::u16string(name);
  line.text = std::u16string(text);
  return m_model->Write([&] { m_model->Set(section, name, line); });
}

int SettingsStore::DeleteValue(std::u16string_view section, std::u16string_view name) {
  if (m_readOnly) return Fail("settings", "settings are read only");
  std::lock_guard<std::mutex> lock(m_model->lock);
  if (!m_model->Refresh()) return 0;
  if (!m_model->Find(section, name)) return 1;
  return m_model->Write([&] {
    for (auto& s : m_model->sections) {
      if (s.header.empty() && s.name.empty()) continue;
      if (!EqualsNoCase(s.name, section)) continue;
      std::erase_if(s.lines, [&](const Line& l) { return l.isValue && EqualsNoCase(l.name, name); });
    }
  });
}

SettingsStore& UserSettings() {
  static SettingsStore store(AppConfigFolder() + u"settings.ini", false);
  store.SetPath(AppConfigFolder() + u"settings.ini");
  return store;
}

SettingsStore& MachineSettings() {
  static SettingsStore store(ProgramFolder() + u"settings.ini", true);
  store.SetPath(ProgramFolder() + u"settings.ini");
  return store;
}

}  // namespace platform
