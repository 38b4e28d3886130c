/*
 * Turns a SearchCondition into editable property rows and back again. OnInitDialog creates the
 * list, lets BuildRows make the row tree under m_root from m_condition, and only then hands that
 * tree to the list. A changed property comes back through OnNotify to UpdateRows, which switches
 * the dependent value rows on or off. OnOK runs Validate, which clears m_condition and fills it
 * from the rows, so its row ids and value offsets must match those of BuildRows. m_root owns the
 * rows, while the list and the three group pointers only refer to them.
 */
#include "album/AddCatalogDlg.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "app/AppResources.h"
#include "platform/Text.h"
#include "ui/controls/EditSprite.h"
#include "ui/controls/Rational.h"
#include "ui/dialogs/ShowMessage.h"

namespace {

// A key that has no string stands for itself, so the result is never null.
const char16_t* Str(const char16_t* key) {
  const char16_t* s = LookupString(key);
  return s ? s : key;
}

// A value no row starts with, so that every integer row shows its number.
constexpr int32_t kNoUnset = INT32_MIN;

// The search stops at kSlotWordUnits, so words that fill the whole array need no terminator.
std::u16string SlotText(const ConditionSlot& s) {
  return std::u16string(s.words, std::find(s.words, s.words + kSlotWordUnits, u'\0'));
}

// Text to integer as far as it holds digits (a sign first); 0 for no number.
int32_t TextToInt(const char16_t* t) {
  while (*t == u' ') t++;
  int sign = 1;
  if (*t == u'-' || *t == u'+') sign = *t++ == u'-' ? -1 : 1;
  // The sum is 64 bits wide and cut to INT32_MAX after each digit, so a long run of digits cannot
  // overflow. "-99999999999" gives -2147483647, which means the result is never INT32_MIN, the
  // value of kNoUnset.
  int64_t v = 0;
  for (; *t >= u'0' && *t <= u'9'; t++) {
    v = v * 10 + (*t - u'0');
    if (v > INT32_MAX) v = INT32_MAX;
  }
  return (int32_t)(sign * v);
}

// Undoes the packing of ParseCatalogDate: 20210501 gives year 2021, month 5, day 1. Zero or less
// leaves a default PropDate.
PropDate DateOfValue(int32_t v) {
  PropDate d;
  if (v <= 0) return d;
  d.year = v / 10000;
  d.month = v / 100 % 100;
  d.day = v % 100;
  return d;
}

}  // namespace

// Splits the text at separators into at most three numbers and ignores what follows the third.
// "2021/5" gives 2021, 5 and 0, so the result is 20210500; day 0 is let through so that a year and
// a month are enough.
int32_t ParseCatalogDate(std::u16string_view text) {
  int32_t parts[3] = {0, 0, 0};
  int n = 0;
  size_t i = 0;
  auto separator = [](char16_t c) {
    return c == u' ' || c == u'-' || c == u'/' || c == u':' || c == u'\\' || c == u'_';
  };
  while (n < 3) {
    while (i < text.size() && separator(text[i])) i++;
    if (i >= text.size()) break;
    const size_t start = i;
    while (i < text.size() && !separator(text[i])) i++;
    if (i - start > 99) return 0;
    int32_t v = 0;
    // Reading a part ends at its first non-digit, so "2021x" counts as 2021. No digit is added
    // once v has reached 100000, which keeps v below a million, and a year that large is refused
    // below.
    for (size_t k = start; k < i && text[k] >= u'0' && text[k] <= u'9' && v < 100000; k++) v = v * 10 + (text[k] - u'0');
    parts[n++] = v;
  }
  const int32_t y = parts[0], m = parts[1], d = parts[2];
  if (y < 1980 || y > 2100 || m < 1 || m > 12 || d > 31) return 0;
  return y * 10000 + m * 100 + d;
}

// Looks at direct children only and casts them unchecked, so a group may hold nothing but
// CPropItem nodes.
CPropItem* FindPropRow(CTreeNode* group, int32_t id) {
  if (!group) return nullptr;
  for (CTreeNode* n : group->m_children)
    if (static_cast<CPropItem*>(n)->m_id == id) return static_cast<CPropItem*>(n);
  return nullptr;
}

CAddCatalogDlg::CAddCatalogDlg() : m_root(0, u"") {}

CAddCatalogDlg::~CAddCatalogDlg() { m_root.DeleteChildren(); }

// Row ids must be unique over all three groups, because the first match wins. Groups that do not
// exist yet are null, which FindPropRow accepts.
CPropItem* CAddCatalogDlg::Row(int32_t id) {
  for (CPropItem* g : {m_pBasicGroup, m_pTimeGroup, m_pExifGroup})
    if (CPropItem* r = FindPropRow(g, id)) return r;
  return nullptr;
}

int CAddCatalogDlg::BuildRows() {
  // The list lets go of the tree before its nodes are deleted. BuildRows does not attach it again;
  // the caller does that once the rows are complete.
  m_propList.SetRoot(nullptr);
  m_root.DeleteChildren();
  m_pBasicGroup = m_pExifGroup = m_pTimeGroup = nullptr;
  const SearchCondition& c = m_condition;
  auto group = [&](int32_t id, const char16_t* key, int expanded) -> CPropItem* {
    auto* g = new (std::nothrow) CPropItem(id, Str(key));
    if (!g) return nullptr;
    g->m_expanded = expanded;
    g->m_hasValue = 0;
    g->m_parent = &m_root;
    m_root.m_children.push_back(g);
    return g;
  };
  bool ok = true;
  // The row just added is taken from the back of the group, so this must be called directly after
  // a successful add.
  auto last = [](CPropItem* g) { return static_cast<CPropItem*>(g->m_children.back()); };
  auto text = [&](CPropItem* g, int32_t id, const std::u16string& value, const char16_t* key, int32_t limit) {
    // A failed add only clears ok, and the remaining rows are still tried. The check after the
    // last row turns that into a result of 0.
    if (!CSPropertyList::AddTextItem(id, value.c_str(), Str(key), g, 1)) return void(ok = false);
    last(g)->m_limitA = limit;
    last(g)->m_limitB = 2;  // any character
  };
  auto integer = [&](CPropItem* g, int32_t id, int32_t value, const char16_t* key) {
    ok &= CSPropertyList::AddIntItem(id, value, Str(key), g, kNoUnset, 1) == 1;
  };
  auto choice = [&](CPropItem* g, int32_t id, const char16_t* key, const char16_t* list, int32_t value) {
    ok &= CSPropertyList::AddEnumItem(id, Str(key), Str(list), value, g, 1) == 1;
  };
  auto rational = [&](CPropItem* g, int32_t id, int32_t value, int32_t scale, const char16_t* key) {
    ok &= CSPropertyList::AddRationalItem(id, value, value ? scale : 0, Str(key), g, 1) == 1;
  };

  m_pBasicGroup = group(kCatalogGroupBasic, u"Basic Information", 1);
  m_pTimeGroup = group(kCatalogGroupTime, u"TagTime", 1);
  m_pExifGroup = group(kCatalogGroupExif, u"Exif", 0);
  if (!m_pBasicGroup || !m_pTimeGroup || !m_pExifGroup) return 0;

  CPropItem* b = m_pBasicGroup;
  text(b, 1, SlotText(c.slots[kSlotFileName]), u"SubStringFileName", 62);
  const ConditionSlot& type = c.slots[kSlotFileType];
  // An equal condition shows its own type value, and a range shows as choice 100. Validate turns
  // 100 back into the range 2 to 8.
  choice(b, 2, u"FileType", u"FileTypeEnum",
         type.kind == kConditionEqual ? type.value1 : type.kind == kConditionRange ? 100 : 0);
  const ConditionSlot& length = c.slots[kSlotFileSize];
  choice(b, 3, u"Filelength", u"SetRange", length.kind != kConditionNone ? 1 : 0);
  integer(b, 4, length.value1, u"From");
  integer(b, 5, length.value2, u"To");
  // One choice row stands for four slots. Landscape values 0 and 1 become choices 4 and 5; width,
  // height and long side are choices 1, 2 and 3 and share the two number rows 71 and 72.
  int32_t shape = 0;
  if (c.slots[kSlotLandscape].kind) shape = c.slots[kSlotLandscape].value1 + 4;
  else if (c.slots[kSlotLongSide].kind) shape = 3;
  else if (c.slots[kSlotHeight].kind) shape = 2;
  else if (c.slots[kSlotWidth].kind) shape = 1;
  choice(b, 6, u"FileShape", u"FileShapeEnum", shape);
  // Relies on the width, height and long side slots following each other in this order: shape 2
  // picks kSlotWidth + 1, the height. Validate uses the same sum.
  const ConditionSlot* sized = shape >= 1 && shape <= 3 ? &c.slots[kSlotWidth + shape - 1] : nullptr;
  integer(b, 71, sized ? sized->value1 : 0, u"From");
  integer(b, 72, sized ? sized->value2 : 0, u"To");

  CPropItem* t = m_pTimeGroup;
  const ConditionSlot& date = c.slots[kSlotDate];
  choice(t, 10, u"TimeRange", u"SetRange", date.kind != kConditionNone ? 1 : 0);
  ok &= CSPropertyList::AddDateItem(11, DateOfValue(date.value1), Str(u"FromTime"), t, 1) == 1;
  ok &= CSPropertyList::AddDateItem(12, DateOfValue(date.value2), Str(u"ToTime"), t, 1) == 1;
  for (int32_t id : {11, 12})
    if (CPropItem* r = FindPropRow(t, id)) r->m_limitA = 32;
  text(t, 25, std::u16string(c.tags, std::find(c.tags, c.tags + kConditionTagUnits, u'\0')), u"TagKeyword", 31);
  choice(t, 26, u"TagANDOR", u"ORAND", c.allTags);

  CPropItem* e = m_pExifGroup;
  const ConditionSlot& camera = c.slots[kSlotCamera];
  // Choice 0 means no condition, so the stored 0 or 1 is shown as 1 or 2. The flash row does the
  // same, and Validate subtracts the 1 again.
  choice(e, 9, u"HaveExif", u"AllYesNo", camera.kind ? camera.value1 + 1 : 0);
  text(e, 13, SlotText(c.slots[kSlotMake]), u"MakerKeyword", 31);
  text(e, 14, SlotText(c.slots[kSlotModel]), u"ModelKeyword", 31);
  const ConditionSlot& flash = c.slots[kSlotFlash];
  choice(e, 15, u"exifFlash", u"AllYesNo", flash.kind ? flash.value1 + 1 : 0);
  const ConditionSlot& iso = c.slots[kSlotIso];
  choice(e, 16, u"exifISO", u"SetRange", iso.kind ? 1 : 0);
  // ISO ends are stored in steps of 50, so a stored 8 shows as 400.
  integer(e, 17, iso.value1 * 50, u"From");
  integer(e, 18, iso.value2 * 50, u"To");
  const ConditionSlot& fn = c.slots[kSlotFNumber];
  choice(e, 19, u"exifFnumber", u"SetRange", fn.kind ? 1 : 0);
  // The stored value is a whole number of tenths, so 28 stands for 2.8. Exposure below uses
  // ten-thousandths, where 40 stands for 0.004.
  rational(e, 20, fn.value1, 10, u"From");
  rational(e, 21, fn.value2, 10, u"To");
  const ConditionSlot& ex = c.slots[kSlotExposure];
  choice(e, 22, u"exifShutter", u"SetRange", ex.kind ? 1 : 0);
  rational(e, 23, ex.value1, 10000, u"From");
  rational(e, 24, ex.value2, 10000, u"To");
  if (!ok) return 0;
  // Every row starts out editable, then UpdateRows switches off those whose range is off. The
  // order matters because UpdateRows touches just the dependent rows.
  for (CPropItem* g : {m_pBasicGroup, m_pTimeGroup, m_pExifGroup})
    for (CTreeNode* n : g->m_children) static_cast<CPropItem*>(n)->m_editable = 1;
  UpdateRows();
  return 1;
}

void CAddCatalogDlg::UpdateRows() {
  // A missing row counts as choice 0, which is "off" for its dependents.
  auto value = [&](int32_t id) {
    CPropItem* r = Row(id);
    return r ? r->m_selectedValue : 0;
  };
  auto edit = [&](std::initializer_list<int32_t> ids, bool on) {
    for (int32_t id : ids)
      if (CPropItem* r = Row(id)) {
        r->m_editable = on ? 1 : 0;
        // The kept picture of the value is dropped so that the row is drawn anew in its changed
        // state.
        r->m_valueImage.Free();
      }
  };
  const int32_t shape = value(6), camera = value(9);
  edit({4, 5}, value(3) > 0);
  edit({71, 72}, shape >= 1 && shape <= 3);
  edit({11, 12}, value(10) > 0);
  // The camera rows need choice 2 in row 9. The end rows below also need their own on/off row,
  // since that row keeps its choice while it is itself locked.
  edit({13, 14, 15, 16, 19, 22}, camera == 2);
  edit({17, 18}, camera == 2 && value(16) >= 1);
  edit({20, 21}, camera == 2 && value(19) >= 1);
  edit({23, 24}, camera == 2 && value(22) >= 1);
  m_propList.m_fullRedraw = 1;
  m_propList.InvalidateRect(RECT{}, 1);
  InvalidateRect(RECT{}, 1);
}

int CAddCatalogDlg::OnInitDialog() {
  const int32_t w = Width(), h = Height();
  if (!m_propList.Create(this, nullptr, kAddCatalogListId, RECT{10, 70, w - 10, h - 40}, 2)) return 0;
  // Set as soon as the list exists, so that Destroy also takes it down when a later step here
  // fails.
  m_listCreated = 1;
  AddChild(&m_propList);
  m_propList.m_nameColumn = 130;
  if (!BuildRows()) return 0;
  m_propList.SetRoot(&m_root);
  if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kAddCatalogNameId))) {
    edit->m_maxLength = kCatalogNameMax;
    edit->m_filter = kEditFilterFileName;
  }
  // The name is bound before UpdateData(0), which then puts m_pszName into the edit field.
  BindControl(kAddCatalogNameId, &m_pszName);
  LayoutOkCancel();
  return UpdateData(0);
}

int CAddCatalogDlg::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_ROW_TOGGLED:
      m_propList.RebuildRows();
      return 1;
    case SM_SELECTION_CHANGED:
      if (msg.sender == &m_propList && msg.lParam) {
        auto* node = reinterpret_cast<CTreeNode*>(msg.lParam);
        // Only a node with children, that is a group, opens or closes on selection. A plain row is
        // reported as handled without any change.
        if (!node->m_children.empty()) {
          node->m_expanded = !node->m_expanded;
          m_propList.RebuildRows();
        }
        return 1;
      }
      break;
    case SM_PROPERTY_CHANGED:
      UpdateRows();
      return 1;
    default:
      break;
  }
  return CDialogSprite::OnNotify(msg);
}

void CAddCatalogDlg::Tell(const std::u16string& text) { ShowMessage(text.c_str(), 3, 4); }

// Works in row order and stops at the first refusal, leaving m_condition partly filled, so the
// condition counts only after a result of 1. count tracks how many conditions were set.
int CAddCatalogDlg::Validate() {
  auto choice = [&](int32_t id) {
    CPropItem* r = Row(id);
    return r ? r->m_selectedValue : 0;
  };
  auto text = [&](int32_t id) -> std::u16string {
    CPropItem* r = Row(id);
    return r && r->m_hasValue ? std::u16string(r->m_valueText) : std::u16string();
  };
  // An empty row reads as 0. A range with an empty lower end therefore starts at 0, while one with
  // an empty upper end is refused unless the lower end is negative.
  auto integer = [&](int32_t id) { return TextToInt(text(id).c_str()); };
  auto refuse = [&](const char16_t* key) {
    Tell(platform::FormatText(Str(u"ErrorPropSet"), std::u16string(Str(key))));
    return 0;
  };
  // Stores the slot first and then tells whether the ends ascend; equal ends do not. Callers that
  // set a single value pass 0 as b and ignore the result.
  auto range = [&](int slot, int32_t kind, int32_t a, int32_t b) {
    ConditionSlot& s = m_condition.slots[slot];
    s.kind = kind;
    s.value1 = a;
    s.value2 = b;
    return a < b;
  };
  SearchCondition& c = m_condition;
  std::memset(&c, 0, sizeof c);
  int count = 0;
  if (const std::u16string words = text(1); !words.empty()) {
    c.slots[kSlotFileName].kind = kConditionWords;
    SetSlotWords(c.slots[kSlotFileName], words);
    count++;
  }
  const int32_t type = choice(2);
  if (type == 1 || type == 8) {
    range(kSlotFileType, kConditionEqual, type, 0);
    count++;
  } else if (type == 100) {
    range(kSlotFileType, kConditionRange, 2, 8);
    count++;
  }
  if (choice(3) > 0) {
    if (!range(kSlotFileSize, kConditionRange, integer(4), integer(5))) return refuse(u"Filelength");
    count++;
  }
  const int32_t shape = choice(6);
  if (shape >= 1 && shape <= 3) {
    if (!range(kSlotWidth + shape - 1, kConditionRange, integer(71), integer(72))) return refuse(u"FileShape");
    count++;
  } else if (shape == 4 || shape == 5) {
    range(kSlotLandscape, kConditionEqual, shape - 4, 0);
    count++;
  }
  if (choice(10) > 0) {
    const int32_t from = ParseCatalogDate(text(11)), to = ParseCatalogDate(text(12));
    // A text that is no date gives 0, and either end being 0 is refused. "2021/5" to "2021/6"
    // passes as 20210500 to 20210600.
    if (!range(kSlotDate, kConditionDateRange, from, to) || !from || !to) return refuse(u"TimeRange");
    count++;
  }
  if (const std::u16string tags = text(25); !tags.empty()) {
    SetConditionTags(c, tags);
    c.allTags = choice(26);
    count++;
  }
  const int32_t camera = choice(9);
  if (camera != 0) {
    range(kSlotCamera, kConditionEqual, camera - 1, 0);
    count++;
  }
  // With any other camera choice the rows below are locked, so texts left in them are not read.
  if (camera == 2) {
    for (const auto& [id, slot] : {std::pair{13, (int)kSlotMake}, std::pair{14, (int)kSlotModel}})
      if (const std::u16string words = text(id); !words.empty()) {
        c.slots[slot].kind = kConditionWords;
        SetSlotWords(c.slots[slot], words);
        count++;
      }
    if (const int32_t flash = choice(15); flash != 0) {
      range(kSlotFlash, kConditionEqual, flash - 1, 0);
      count++;
    }
    if (choice(16) > 0) {
      // The ends are compared after the division: 400 and 420 both give 8 and are refused, 400 and
      // 450 give 8 and 9 and pass.
      if (!range(kSlotIso, kConditionRange, integer(17) / 50, integer(18) / 50)) return refuse(u"exifISO");
      count++;
    }
    const struct {
      int32_t on, from, to;
      int slot;
      double scale;
      const char16_t* key;
    } rationals[] = {{19, 20, 21, kSlotFNumber, 10.0, u"exifFnumber"}, {22, 23, 24, kSlotExposure, 10000.0, u"exifShutter"}};
    for (const auto& r : rationals) {
      if (choice(r.on) <= 0) continue;
      const std::u16string a = text(r.from), b = text(r.to);
      double va = 0, vb = 0;
      // The order is tested on the parsed numbers, before scaling. Written as !(vb > va), the test
      // also refuses values that cannot be compared.
      if (a.empty() || b.empty() || !ParseRational(a.c_str(), &va) || !ParseRational(b.c_str(), &vb) || !(vb > va))
        return refuse(r.key);
      range(r.slot, kConditionRange, (int32_t)std::trunc(va * r.scale), (int32_t)std::trunc(vb * r.scale));
      count++;
    }
  }
  if (count == 0) {
    Tell(Str(u"NoCondition"));
    return 0;
  }
  if (!UpdateData(1)) return 0;
  if (m_pszName.empty()) {
    Tell(Str(u"NameNotSet"));
    return 0;
  }
  return 1;
}

void CAddCatalogDlg::OnOK() {
  // The checks run from left to right and stop at the first failure, which leaves m_result as it
  // was. The list's open edit is checked before Validate reads the row texts.
  if (!UpdateData(1) || !m_propList.ValidateEdit() || !Validate() || !UpdateData(1)) return;
  m_result = 1;
}

void CAddCatalogDlg::Destroy(int flag) {
  CDialogSprite::Destroy(flag);
  // The list must drop the tree before the nodes go. m_listCreated keeps the list from being
  // destroyed when it was never created, or a second time.
  m_propList.SetRoot(nullptr);
  m_root.DeleteChildren();
  m_pBasicGroup = m_pExifGroup = m_pTimeGroup = nullptr;
  if (m_listCreated) m_propList.Destroy(flag);
  m_listCreated = 0;
}
