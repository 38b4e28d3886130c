/*
 * Turns the text form of a dialog template into a DialogTemplate record. The first line that is
 * neither blank nor a ';' comment is the header (id, caption, width, height); each later one is an
 * item (class, id, text, x, y, width, height). LineReader takes the fields off a line from left to
 * right, so the chained calls in ParseHeader and ParseItem fix their order. Parsing is all or
 * nothing: one bad line fails the template, and the caller's record stays empty unless everything
 * passed.
 */
#include "ui/dialogs/DialogTemplate.h"

#include "platform/File.h"
#include "platform/Text.h"

namespace {

// A cursor over one line. It holds only a view, so the line's bytes must outlive it; after a
// method returns false the position may lie mid-field.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : m_line(line) {}

  void SkipBlanks() {
    while (m_pos < m_line.size() && (m_line[m_pos] == ' ' || m_line[m_pos] == '\t')) m_pos++;
  }
  bool AtEnd() {
    SkipBlanks();
    return m_pos >= m_line.size();
  }
  // A bare word (class names): letters, digits, '_', '.', '-'.
  bool Word(std::string* out) {
    SkipBlanks();
    size_t start = m_pos;
    while (m_pos < m_line.size()) {
      const char c = m_line[m_pos];
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '.' || c == '-';
      if (!ok) break;
      m_pos++;
    }
    if (m_pos == start || m_pos - start > kMaxTemplateClassUnits) return false;
    *out = std::string(m_line.substr(start, m_pos - start));
    return EndOfField();
  }
  // A decimal integer within [lo, hi].
  bool Number(int32_t lo, int32_t hi, int32_t* out) {
    SkipBlanks();
    bool negative = false;
    if (m_pos < m_line.size() && (m_line[m_pos] == '-' || m_line[m_pos] == '+')) negative = m_line[m_pos++] == '-';
    int64_t v = 0;
    size_t digits = 0;
    while (m_pos < m_line.size() && m_line[m_pos] >= '0' && m_line[m_pos] <= '9') {
      v = v * 10 + (m_line[m_pos++] - '0');
      // Leading zeros count too, so 00000000001 is refused. The cap keeps v far inside int64_t
      // until the range check.
      if (++digits > 10) return false;
    }
    if (!digits) return false;
    if (negative) v = -v;
    if (v < lo || v > hi) return false;
    *out = (int32_t)v;
    return EndOfField();
  }
  // A double-quoted text with \" and \\ escapes, as UTF-8 bytes.
  bool Quoted(std::string* out) {
    SkipBlanks();
    if (m_pos >= m_line.size() || m_line[m_pos] != '"') return false;
    m_pos++;
    out->clear();
    while (m_pos < m_line.size()) {
      char c = m_line[m_pos++];
      if (c == '"') return EndOfField();
      if (c == '\\') {
        if (m_pos >= m_line.size()) return false;
        c = m_line[m_pos++];
        if (c != '"' && c != '\\') return false;
      }
      out->push_back(c);
      // A coarse bound in bytes, four being the longest UTF-8 sequence; ToText checks the exact
      // length in UTF-16 units.
      if (out->size() > kMaxTemplateTextUnits * 4) return false;
    }
    return false;  // no closing quote
  }

 private:
  // Fields must be parted by a blank or tab: 12"OK" fails after the 12. The blank itself is left
  // for the next SkipBlanks.
  bool EndOfField() const {
    return m_pos >= m_line.size() || m_line[m_pos] == ' ' || m_line[m_pos] == '\t';
  }
  std::string_view m_line;
  size_t m_pos = 0;
};

// UTF-8 to UTF-16, refusing invalid sequences (they would show as replacement marks) and
// control characters.
bool ToText(const std::string& bytes, std::u16string* out) {
  *out = platform::FromUtf8(bytes);
  if (out->size() > kMaxTemplateTextUnits) return false;
  for (char16_t c : *out) {
    if (c == 0xFFFD || c < 0x20) return false;
  }
  return true;
}

bool ParseHeader(std::string_view line, DialogTemplate* t) {
  LineReader r(line);
  std::string caption;
  // A failure midway leaves the earlier fields written, so callers parse into a local record and
  // drop it.
  if (!r.Number(0, 65535, &t->id) || !r.Quoted(&caption) || !r.Number(1, kMaxTemplateUnits, &t->width) ||
      !r.Number(1, kMaxTemplateUnits, &t->height) || !r.AtEnd())
    return false;
  return ToText(caption, &t->caption);
}

bool ParseItem(std::string_view line, DialogTemplateItem* item) {
  LineReader r(line);
  std::string cls, text;
  // Positions may be negative and sizes zero, unlike the header's size, which starts at 1.
  if (!r.Word(&cls) || !r.Number(INT32_MIN + 1, INT32_MAX, &item->id) || !r.Quoted(&text) ||
      !r.Number(-kMaxTemplateUnits, kMaxTemplateUnits, &item->x) ||
      !r.Number(-kMaxTemplateUnits, kMaxTemplateUnits, &item->y) ||
      !r.Number(0, kMaxTemplateUnits, &item->width) || !r.Number(0, kMaxTemplateUnits, &item->height) || !r.AtEnd())
    return false;
  item->className = platform::FromUtf8(cls);
  return ToText(text, &item->text);
}

}  // namespace

int ParseDialogTemplate(std::string_view bytes, DialogTemplate* out, int* errorLine) {
  if (errorLine) *errorLine = 0;
  if (!out) return 0;
  *out = DialogTemplate{};
  if (bytes.size() > kMaxTemplateFileBytes) return 0;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  DialogTemplate t;
  bool header = false;
  // Counts blank and comment lines too, so errorLine matches the file; it stays 0 when no single
  // line is to blame, as with a missing header.
  int lineNo = 0;
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // On a last line without '\n', end + 1 would wrap to 0, remove nothing and loop forever.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    lineNo++;
    // LineReader doesn't treat '\r' as a blank, so AtEnd would refuse every CRLF line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == ';') continue;  // blank or comment
    bool ok;
    if (!header) {
      ok = ParseHeader(line, &t);
      header = ok;
    } else {
      DialogTemplateItem item;
      ok = t.items.size() < kMaxTemplateItems && ParseItem(line, &item);
      if (ok) t.items.push_back(std::move(item));
    }
    if (!ok) {
      if (errorLine) *errorLine = lineNo;
      return 0;
    }
  }
  if (!header) return 0;
  *out = std::move(t);
  return 1;
}

int LoadDialogTemplate(std::u16string_view path, int32_t expectedId, DialogTemplate* out) {
  if (!out) return 0;
  *out = DialogTemplate{};
  std::vector<uint8_t> bytes;
  if (!platform::ReadWholeFile(path, bytes, kMaxTemplateFileBytes)) return 0;
  DialogTemplate t;
  if (!ParseDialogTemplate(std::string_view((const char*)bytes.data(), bytes.size()), &t)) return 0;
  // -1 accepts any id; it can't clash with a real one, as header ids run from 0 to 65535.
  if (expectedId != -1 && t.id != expectedId) return 0;
  *out = std::move(t);
  return 1;
}
