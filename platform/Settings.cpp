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

// One line of the file. |raw| holds its exact bytes with its line end; lines the store does not
// change are written back as they were read.
struct Line {
  std::string raw;
  bool isValue = false;
  std::u16string name;
  bool isDword = false;
  uint32_t dword = 0;
  std::u16string text;
};

struct Section {
  std::u16string name;  // empty for the lines before the first section
  bool addressable = false;  // a header whose name is valid UTF-8; others are kept but never matched
  std::string header;   // the header line as read, with its line end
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

// Blanks around a line's content; CR counts as one, so a line reads the same whatever run of CRs
// precedes its LF.
constexpr const char* kBlanks = " \t\r\n";

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(kBlanks);
  return std::string(s.substr(b, e - b + 1));
}

bool IsValidUtf8(std::string_view s) { return ToUtf8(FromUtf8(s)) == s; }

// The line end of a raw line: its trailing CRs and LF, or nothing for an unterminated last line.
std::string_view LineEnd(std::string_view raw) {
  if (raw.empty() || raw.back() != '\n') return {};
  size_t b = raw.size() - 1;
  while (b > 0 && raw[b - 1] == '\r') --b;
  return raw.substr(b);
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

// The one line grammar, for reading and for every rewrite: a line runs up to and including LF
// (or to the end of the file); its content is what lies between blanks (space, tab, CR).
void Parse(const std::string& text, std::vector<Section>& sections) {
  sections.clear();
  sections.emplace_back();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    eol = eol == std::string::npos ? text.size() : eol + 1;
    std::string_view raw(text.data() + pos, eol - pos);
    std::string_view body = raw;
    if (pos == 0 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    pos = eol;
    std::string t = Trim(body);
    if (t.size() > 2 && t[0] == '[' && t.back() == ']') {
      Section s;
      const std::string name = Trim(std::string_view(t).substr(1, t.size() - 2));
      s.addressable = !name.empty() && IsValidUtf8(name);
      if (s.addressable) s.name = FromUtf8(name);
      s.header = raw;
      sections.push_back(std::move(s));
      continue;
    }
    Line line;
    line.raw = raw;
    size_t eq = t.find('=');
    if (!t.empty() && t[0] != ';' && t[0] != '#' && eq != std::string::npos && eq > 0) {
      std::string name = Trim(std::string_view(t).substr(0, eq));
      std::string value = Trim(std::string_view(t).substr(eq + 1));
      if (value.compare(0, 6, "dword:") == 0 && ParseHex(std::string_view(value).substr(6), line.dword)) {
        line.isValue = true;
        line.isDword = true;
      } else if (value.compare(0, 3, "sz:") == 0 && ParseQuoted(std::string_view(value).substr(3), line.text)) {
        line.isValue = true;
      }
      // A name that is not UTF-8 cannot be asked for; its line stays as it is.
      if (line.isValue && !IsValidUtf8(name)) line.isValue = false;
      if (line.isValue) line.name = FromUtf8(name);
    }
    sections.back().lines.push_back(std::move(line));
  }
}

std::string ValueContent(const Line& l) {
  if (!l.isDword) return ToUtf8(l.name) + "=sz:" + Quote(l.text);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", l.dword);
  return ToUtf8(l.name) + "=dword:" + buf;
}

// The line end the file uses first, for lines that have no neighbour to follow.
std::string FirstLineEnd(const std::vector<Section>& sections) {
  for (const Section& sec : sections) {
    if (std::string_view e = LineEnd(sec.header); !e.empty()) return std::string(e);
    for (const Line& l : sec.lines)
      if (std::string_view e = LineEnd(l.raw); !e.empty()) return std::string(e);
  }
  return "\n";
}

std::string Serialise(const std::vector<Section>& sections) {
  const std::string end = FirstLineEnd(sections);
  std::string out;
  auto append = [&](const std::string& raw) {
    // Only the file's last line can lack its end; a line added after it gives it one.
    if (!out.empty() && out.back() != '\n') out += end;
    out += raw;
  };
  for (const Section& sec : sections) {
    if (!sec.header.empty()) append(sec.header);
    for (const Line& l : sec.lines) append(l.raw);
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
      if (!s.addressable || !EqualsNoCase(s.name, section)) continue;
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

  void Set(std::u16string_view section, std::u16string_view name, Line value) {
    if (Line* l = Find(section, name)) {
      // Only this line changes; it keeps its spelling of the name and its line end.
      value.name = l->name;
      std::string end(LineEnd(l->raw));
      value.raw = ValueContent(value) + end;
      *l = std::move(value);
      return;
    }
    Section* target = nullptr;
    for (auto& s : sections)
      if (s.addressable && EqualsNoCase(s.name, section)) target = &s;
    if (!target) {
      Section s;
      s.name = std::u16string(section);
      s.addressable = true;
      s.header = "[" + ToUtf8(section) + "]" + FirstLineEnd(sections);
      sections.push_back(std::move(s));
      target = &sections.back();
    }
    // After the last value of the section, before trailing blank lines; the new line ends as the
    // one before it does.
    size_t at = target->lines.size();
    while (at > 0 && !target->lines[at - 1].isValue && Trim(target->lines[at - 1].raw).empty()) --at;
    std::string end(LineEnd(at > 0 ? target->lines[at - 1].raw : target->header));
    value.raw = ValueContent(value) + (end.empty() ? FirstLineEnd(sections) : end);
    target->lines.insert(target->lines.begin() + at, std::move(value));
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
      if (!s.addressable || !EqualsNoCase(s.name, section)) continue;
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
