// Dialog templates: plain-text files, one per template id (<id>.txt), that give a dialog's
// caption and client size and its controls, all in dialog units.
//
//   ; comment
//   132 "title" 292 94                   id, caption, client width, client height
//   Button 1 "OK" 119 73 50 14           class, control id, text, x, y, width, height
//   Static -1 "" 63 7 222 34
//
// UTF-8 (a byte-order mark is skipped), one record per line, fields separated by blanks or
// tabs. Texts are in double quotes; inside them \" is a quote and \\ a backslash. Texts are
// usually string-table keys. Files are outside input: sizes, counts and numbers are capped
// and anything malformed refuses the whole file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kMaxTemplateFileBytes = 256 * 1024;
constexpr size_t kMaxTemplateItems = 512;
constexpr size_t kMaxTemplateTextUnits = 1024;
constexpr size_t kMaxTemplateClassUnits = 256;
// Positions lie in the signed 16-bit range of dialog units, sizes in its positive half.
constexpr int32_t kMaxTemplateUnits = 32767;

struct DialogTemplateItem {
  std::u16string className;
  int32_t id = 0;
  std::u16string text;
  int32_t x = 0, y = 0, width = 0, height = 0;
};

struct DialogTemplate {
  int32_t id = 0;
  std::u16string caption;
  int32_t width = 0, height = 0;
  std::vector<DialogTemplateItem> items;
};

// Parses a template file's bytes. 1, or 0 with |out| emptied; |error| (may be null) gets the
// 1-based line of the fault (0 for faults of the whole file).
int ParseDialogTemplate(std::string_view bytes, DialogTemplate* out, int* errorLine = nullptr);
// Reads and parses |path|; the header's id must equal |expectedId| unless that is -1.
int LoadDialogTemplate(std::u16string_view path, int32_t expectedId, DialogTemplate* out);
