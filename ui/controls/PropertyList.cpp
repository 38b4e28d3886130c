/*
 * Shows named values as rows of a tree and lets the user edit them in place. The Add functions
 * turn each value into text plus limits, and DrawItem renders that text to a cached picture when
 * the picture is empty. A click leads to BeginEdit, which opens the shared text editor or a popup
 * menu; closing the editor runs ValidateEdit, while a menu choice comes back through OnNotify.
 * m_editedRow, m_activeEditor and m_editMode describe the one edit that can be open. Row data that
 * the render thread reads is changed under m_lock, and its picture is freed so that the next draw
 * shows the new value.
 */
#include "ui/controls/PropertyList.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/ImageInfo.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "ui/controls/Rational.h"
#include "ui/dialogs/DialogSprite.h"
#include "ui/dialogs/ShowMessage.h"
#include "ui/host/ButtonWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr const char16_t* kDigits = u"0123456789-+";
constexpr const char16_t* kRationalChars = u"0123456789-+./";
constexpr int32_t kValueMargin = 40;    // kept right of a rendered value
constexpr int32_t kEditorRightRoom = 17;  // the scroll bar's width

void CopyText(char16_t* dst, int n, const std::u16string& s) { CopyStringCut(dst, n, s.c_str()); }

// The looked-up "Unknown".
const char16_t* UnknownText() { return DialogTextOf(u"Unknown"); }

// Makes a row under |parent|; null when out of memory.
CPropItem* NewRow(int32_t id, const char16_t* name, CTreeNode* parent, uint8_t type) {
  CPropItem* item = new (std::nothrow) CPropItem(id, name);
  if (!item) return nullptr;
  // A name was given but the node holds no text, so its copy failed. The row is not linked to a
  // parent yet, and deleting it is enough.
  if (name && !item->Text()) {
    delete item;
    return nullptr;
  }
  item->m_type = type;
  item->m_parent = parent;
  if (parent) parent->m_children.push_back(item);
  return item;
}

// "%.1f" above 1, else the reduced fraction "%d/%d", "0" for a zero numerator.
std::u16string RationalText(double value, int32_t numerator, int32_t denominator) {
  // 28/10 gives "2.8" and 10/1250 gives "1/125". Exactly 1 and negative values take the fraction
  // path too.
  if (value > 1) return platform::FormatText(u"%.1f", value);
  ReduceFraction(&numerator, &denominator);
  if (numerator == 0) return u"0";
  return platform::FormatText(u"%d/%d", numerator, denominator);
}

// The leading decimal integer of |s| (blanks, a sign, digits), saturated far outside int32.
int64_t LeadingInteger(const char16_t* s) {
  while (*s == u' ' || *s == u'\t') ++s;
  const bool negative = *s == u'-';
  if (*s == u'-' || *s == u'+') ++s;
  int64_t v = 0;
  // The cap is applied after each digit, so v * 10 cannot overflow however long the text is.
  // "12abc" gives 12, and text without leading digits gives 0.
  for (; *s >= u'0' && *s <= u'9'; ++s) v = std::min<int64_t>(v * 10 + (*s - u'0'), (int64_t)1 << 40);
  return negative ? -v : v;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Rows

CPropItem::CPropItem(int32_t id, const char16_t* name) : CTreeNode(name), m_id(id) {}

CPropItem::~CPropItem() {
  m_options.clear();
  m_valueImage.Free();
}

void CPropItem::Clear() {
  m_options.clear();
  m_valueImage.Free();
  CTreeNode::Clear();
}

// Replaces the options with those in |text|, written as name^value entries parted by "|":
// "Auto^0|Manual^1" gives two. Parsing stops at the first entry without "^", so a closing "|" does
// no harm, but an empty entry in the middle ends the list. Returns the number of options kept.
int CPropItem::ParseOptions(const char16_t* text) {
  m_options.clear();
  if (!text) return 0;
  std::u16string all(1024, u'\0');
  CopyStringCut(all.data(), 1024, text);
  all.resize(std::char_traits<char16_t>::length(all.c_str()));
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t end = all.find(u'|', pos);
    if (end == std::u16string::npos) end = all.size();
    const std::u16string entry = all.substr(pos, end - pos);
    const size_t caret = entry.find(u'^');
    if (caret == std::u16string::npos) break;
    PropOption option;
    CopyText(option.name, 64, entry.substr(0, caret));
    option.value = (int32_t)std::clamp<int64_t>(LeadingInteger(entry.c_str() + caret + 1), INT32_MIN, INT32_MAX);
    m_options.push_back(option);
    if (end == all.size()) break;
    pos = end + 1;
  }
  return (int)m_options.size();
}

// The first option with this value wins, and null means no match. The pointer leads into m_options
// and is good only until the options are parsed again or cleared.
const char16_t* CPropItem::OptionName(int32_t value) const {
  for (const PropOption& o : m_options)
    if (o.value == value) return o.name;
  return nullptr;
}

// A value equal to |unsetValue| gets no row unless |force| is set. The forced row is drawn as
// "Unknown" because m_hasValue is 0, although its text holds the number. A result of 0 means
// either skipped or out of memory.
int CSPropertyList::AddUIntItem(int32_t id, uint32_t value, const char16_t* name, CTreeNode* parent,
                                uint32_t unsetValue, int force) {
  if (value == unsetValue && !force) return 0;
  CPropItem* item = NewRow(id, name, parent, kPropUnsigned);
  if (!item) return 0;
  CopyText(item->m_valueText, kPropValueUnits, platform::FormatText(u"%u", value));
  item->m_limitA = 0;
  item->m_limitB = kPropUnsignedMax;
  item->m_hasValue = value != unsetValue;
  return 1;
}

int CSPropertyList::AddIntItem(int32_t id, int32_t value, const char16_t* name, CTreeNode* parent, int32_t unsetValue,
                               int force) {
  if (value == unsetValue && !force) return 0;
  CPropItem* item = NewRow(id, name, parent, kPropSigned);
  if (!item) return 0;
  CopyText(item->m_valueText, kPropValueUnits, platform::FormatText(u"%d", value));
  item->m_limitA = kPropSignedMin;
  item->m_limitB = kPropSignedMax;
  item->m_hasValue = value != unsetValue;
  return 1;
}

int CSPropertyList::AddTextItem(int32_t id, const char16_t* text, const char16_t* name, CTreeNode* parent, int force) {
  const bool empty = !text || !text[0];
  if (empty && !force) return 0;
  CPropItem* item = NewRow(id, name, parent, kPropText);
  if (!item) return 0;
  CopyStringCut(item->m_valueText, kPropValueUnits, empty ? u"" : text);
  // Text rows have no numeric range: BeginEdit reads m_limitA as the longest input and m_limitB as
  // the character filter.
  item->m_limitA = 255;
  item->m_limitB = kEditFilterAscii;
  item->m_hasValue = !empty;
  return 1;
}

// A zero year means that there is no date. A forced row then stores the looked-up word as its
// text, while m_hasValue stays 0.
int CSPropertyList::AddDateItem(int32_t id, const PropDate& d, const char16_t* name, CTreeNode* parent, int force) {
  if (d.year == 0 && !force) return 0;
  CPropItem* item = NewRow(id, name, parent, kPropText);
  if (!item) return 0;
  if (d.year == 0) {
    char16_t unknown[32];
    CopyStringCut(unknown, 32, UnknownText());
    CopyStringCut(item->m_valueText, kPropValueUnits, unknown);
  } else if (d.hour != 0) {
    CopyText(item->m_valueText, kPropValueUnits,
             platform::FormatText(u"%d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second));
  } else {
    CopyText(item->m_valueText, kPropValueUnits, platform::FormatText(u"%d-%02d-%02d", d.year, d.month, d.day));
  }
  item->m_limitA = 255;
  item->m_limitB = kEditFilterAscii;
  item->m_hasValue = d.year != 0;
  return 1;
}

int CSPropertyList::AddEnumItem(int32_t id, const char16_t* name, const char16_t* options, int32_t selectedValue,
                                CTreeNode* parent, int force) {
  if (selectedValue == -1 && !force) return 0;
  CPropItem* item = NewRow(id, name, parent, kPropChoice);
  if (!item) return 0;
  item->ParseOptions(options);
  // No value text is stored here. RenderValue finds the name through the options and falls back to
  // "Unknown" when none matches, without asking m_hasValue.
  item->m_selectedValue = selectedValue;
  return 1;
}

int CSPropertyList::AddRationalItem(int32_t id, int32_t numerator, int32_t denominator, const char16_t* name,
                                    CTreeNode* parent, int force) {
  if (denominator == 0 && !force) return 0;
  CPropItem* item = NewRow(id, name, parent, kPropRational);
  if (!item) return 0;
  // A zero denominator marks a missing value and must not reach the division; a forced row keeps
  // its empty text.
  if (denominator != 0)
    CopyText(item->m_valueText, kPropValueUnits,
             RationalText(RationalToDouble(numerator, denominator), numerator, denominator));
  item->m_hasValue = denominator != 0;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Life

CSPropertyList::CSPropertyList() {
  m_selectionBand = 0;
  m_clickWave = 0;
}

CSPropertyList::~CSPropertyList() {
  // The render thread may be composing: out of the window's lists before the parts go.
  if (m_renderWindow) m_renderWindow->ForgetSprite(this);
  platform::CriticalLock g(m_lock);
  m_rows.clear();
  m_pencil.Free();
}

// A failure of any part, even a missing pencil picture, makes creation fail. The editor starts
// hidden with placeholder bounds, since BeginEdit places it anew for each text edit.
int CSPropertyList::OnCreate() {
  if (!CSTree::OnCreate()) return 0;
  const std::u16string pencil = std::u16string(GetSkinRenderer().SkinFolder()) + u"propedit.png";
  if (!m_pencil.LoadFile(pencil.c_str())) return 0;
  if (!m_editor.Create(this, kPropEditorId, RECT{0, 0, 100, 20}, 1, u"")) return 0;
  m_editor.ShowSprite(0);
  AddChild(&m_editor);
  return m_menu.Create(nullptr, m_renderWindow, kPropMenuId, RECT{0, 0, 100, 100}, kMenuZOrder);
}

CPropItem* CSPropertyList::PropertyAt(int32_t row) {
  auto* item = dynamic_cast<CPropItem*>(Row(row).node);
  return item && !item->IsGroup() ? item : nullptr;
}

// ---------------------------------------------------------------------------------------
// Drawing (render thread, under the lock)

int CSPropertyList::RenderValue(CPropItem* item) {
  // "Unknown" stays unless a choice finds its option name or another known type has a value.
  const char16_t* text = UnknownText();
  if (item->m_type == kPropChoice) {
    if (const char16_t* name = item->OptionName(item->m_selectedValue)) text = name;
  } else if (item->m_hasValue &&
             (item->m_type == kPropUnsigned || item->m_type == kPropSigned || item->m_type == kPropRational ||
              item->m_type == kPropText)) {
    text = item->m_valueText;
  }
  SkinRenderer& skin = GetSkinRenderer();
  // Taken while the list's own lock is already held, so code that needs both must take them in
  // this order to avoid a deadlock.
  std::lock_guard<std::recursive_mutex> s(skin.Mutex());
  int cut = 0;
  // The room right of where the value starts; the same as width - column - 40 at depth 1, so
  // deeper rows are not cut by the list's edge instead.
  const int32_t indent = std::max(0, item->GetDepth() - 1) * kTreeIndent;
  // A list 400 wide with the column at 150 leaves 210 pixels at depth 1. The lower bound of 1
  // keeps the width positive in a very narrow list.
  const int32_t maxWidth = std::max(1, Width() - m_nameColumn.load() - kValueMargin - indent);
  const int ok = skin.RenderText(text, &item->m_valueImage, nullptr, 0, maxWidth, &cut);
  // OnMouseMove shows the full text as a tip only for values that were cut here.
  item->m_valueCut = cut;
  return ok;
}

// Returns 1 for an index outside the rows and for a property row starting below the canvas. A
// property row that is visible, scrolled off above or impossible to render gives 0; other rows
// return what the tree's own drawing does.
int CSPropertyList::DrawItem(int32_t index) {
  if (index < 0 || index >= (int32_t)m_rows.size()) return 1;
  TreeRow& row = m_rows[(size_t)index];
  auto* item = dynamic_cast<CPropItem*>(row.node);
  const int32_t h = m_rowHeight.load();
  if (!item || item->IsGroup()) {
    DrawRowHighlight(index * h, 45, h);
    return CSTree::DrawItem(index);
  }
  // |top| is the place on the canvas, while the highlight calls get the unscrolled index * h. With
  // rows of 24 pixels and a scroll offset of 30, row 3 starts at 42.
  const int32_t top = index * h - m_scrollOffset.load();
  ImageBGRA8& c = m_canvas;
  // An empty picture means not rendered yet or out of date; edits free it to get here.
  if (item->m_valueImage.IsEmpty() && !RenderValue(item)) return 0;
  if (m_selectedRow.load() == index) DrawRowHighlight(index * h, 20, h);
  if (item->m_textImage.IsEmpty() && !RenderNodeText(item)) return 0;
  if (top + h <= 0 || top >= c.height) return top > c.height;

  const SkinRenderer& skin = GetSkinRenderer();
  const uint32_t color = skin.ThemeColor(item->m_editable ? 0 : 1);
  const int32_t column = m_nameColumn.load();
  int32_t x = row.depth * kTreeIndent + 16;
  row.rowStart = 0;
  RECT nameClip{x, top, column, top + h};
  // The value is indented by depth just like the name, but from the column on, and each side is
  // clipped so that long text cannot run into the other.
  RECT valueClip{column + 1 + row.depth * kTreeIndent + 16, top, c.width, top + h};
  if (item->m_icon && !item->m_icon->IsEmpty()) {
    BlendImage(c, *item->m_icon, x, top + (h - item->m_icon->height) / 2, 1, &nameClip, 256);
    x += item->m_icon->width + 4;
  }
  const ImageBGRA8& name = item->m_textImage;
  BlendImageColored(c, name, x, top + (h - name.height) / 2, color, &nameClip);

  DrawGradientLine(c, column + 1, top, column + 1, std::min(top + h, c.height - 1), MakeColorWord(32, 32, 32),
                   MakeColorWord(24, 24, 24), 2.0);
  // Kept for OnMouseMove, which puts the tip over the value.
  item->m_valuePos = POINT{valueClip.left + 5, top + (h - name.height) / 2};
  if (m_coveredRow.load() != item)
    BlendImageColored(c, item->m_valueImage, item->m_valuePos.x, item->m_valuePos.y, color, &valueClip);
  if (item->m_editable && !m_pencil.IsEmpty())
    BlendImage(c, m_pencil, valueClip.right - 32, top + (h - m_pencil.height) / 2, 1, nullptr, 256);
  const int32_t under = top + h;
  if (under >= 0 && under < c.height) {
    const uint32_t line = MakeColorWord(32, 32, 32);
    for (int32_t i = 0; i < c.width; ++i) std::memcpy(c.Pixel(i, under), &line, 4);
  }
  return top > c.height;
}

// ---------------------------------------------------------------------------------------
// Editing

void CSPropertyList::BeginEdit(int32_t row) {
  // Any open edit is finished first, and a negative |row| does only that. A row already open in
  // the text editor is left alone, so its typed text survives.
  CPropItem* target = row >= 0 ? PropertyAt(row) : nullptr;
  if (target && target == m_editedRow && m_activeEditor) return;
  if (m_editedRow) {
    if (m_activeEditor) m_activeEditor->ShowSprite(0);
    m_coveredRow = nullptr;
    m_fullRedraw = 1;
    // Must run before the fields below are cleared, because it reads the text through
    // m_activeEditor and stores it in m_editedRow. Its result is not used: refused input is
    // dropped, the old value stays and the edit closes anyway.
    ValidateEdit();
    m_activeEditor = nullptr;
    m_editedRow = nullptr;
    m_editMode = 0;
  }
  if (!target) return;
  const int32_t h = m_rowHeight.load();
  const int32_t x = m_nameColumn.load() + Row(row).depth * kTreeIndent + 1;
  const int32_t top = row * h - m_scrollOffset.load();
  // The editor is shared, so a shorter limit left by an earlier text row has to be undone.
  m_editor.m_maxLength = kEditMaxLength;
  const auto listed = [&](const char16_t* chars) {
    m_editor.m_filter = kEditFilterListed;
    std::memset(m_editor.m_allowedChars, 0, sizeof(m_editor.m_allowedChars));
    CopyStringCut(m_editor.m_allowedChars, 256, chars);
  };
  // Mode 1 types into m_editor and mode 2 picks from m_menu. ValidateEdit reads text back only in
  // mode 1.
  int mode = 0;
  switch (target->m_type) {
    case kPropUnsigned:
      mode = target->m_limitA == 0 && target->m_limitB == kPropUnsignedMax ? 1 : 3;
      if (mode == 1) listed(kDigits);
      break;
    case kPropSigned:
      mode = (target->m_limitA == kPropSignedMin || target->m_limitA == 0) && target->m_limitB == kPropSignedMax ? 1 : 3;
      if (mode == 1) listed(kDigits);
      break;
    case kPropRational:
      mode = 1;
      listed(kRationalChars);
      break;
    case kPropText:
      mode = 1;
      m_editor.m_filter = target->m_limitB == 2 ? kEditFilterAny : target->m_limitB;
      // A row can only lower the limit, and a negative one counts as 0.
      if (target->m_limitA < kEditMaxLength) m_editor.m_maxLength = std::max(0, target->m_limitA);
      break;
    case kPropChoice:
      mode = 2;
      break;
    default:
      mode = 0;
      break;
  }
  m_editMode = mode;
  if (mode == 1) {
    // Two pixels taller than the row on each side. With a list 400 wide and x at 201, the width is
    // 400 - 201 - 17 = 182.
    m_editor.SetBounds(x, top - 2, Width() - x - kEditorRightRoom, h + 4);
    m_editor.ShowSprite(1);
    m_editor.SetText(target->m_valueText);
    m_editor.ClearSelection();
    m_activeEditor = &m_editor;
    m_coveredRow = target;
    m_fullRedraw = 1;
    m_editor.SetActiveState(1);
    // Typing goes to the editor at once.
    if (CWindowHost* window = WindowHostOf(this)) window->SetFocusSprite(&m_editor, 0);
  } else if (mode == 2) {
    m_menu.Destroy(0);
    // The command id is the option value plus kPropChoiceCommandBase, which OnNotify subtracts
    // again. A kPropSeparator value adds an entry without name or id.
    for (const PropOption& o : target->m_options) {
      if (o.value == kPropSeparator) m_menu.AppendItem(nullptr, 0, nullptr);
      else m_menu.AppendItem(nullptr, o.value + kPropChoiceCommandBase, o.name);
    }
    if (CWindowHost* window = WindowHostOf(this))
      window->TrackPopupMenu(&m_menu, ClientToWindowPoint(POINT{x, top}), 1, 1, this);
  }
  // OnNotify ignores menu commands while this is null, and uses it to find the row that the choice
  // belongs to.
  m_editedRow = target;
}

// Needs m_editedRow to be set. Changes only the text; the caller must free the old picture to make
// the new text appear.
void CSPropertyList::StoreValue(const char16_t* text) {
  platform::CriticalLock g(m_lock);
  // Over 254 units keeps 253 and "..".
  CopyStringCut(m_editedRow->m_valueText, 256, text);
}

void CSPropertyList::RefuseWith(const char16_t* text) { ShowMessage(text, 3, 4); }

// Checks and stores the typed text; 0 means it was refused and the old value kept. The parent's
// message is posted ahead of the checks, so it tells that an edit ended, not that the value
// changed.
int CSPropertyList::ValidateEdit() {
  CSprite* parent = Parent();
  if (parent && (parent->m_kind & SPRITE_KIND_MESSAGE))
    PostSpriteMessage(parent, SM_PROPERTY_CHANGED, 0, (int64_t)(intptr_t)m_editedRow, nullptr);
  if (!m_editedRow || !m_activeEditor || m_editMode != 1) return 1;
  char16_t text[kPropValueUnits] = {};
  m_activeEditor->GetWindowText(text, kPropValueUnits);
  CPropItem* item = m_editedRow;
  switch (item->m_type) {
    case kPropUnsigned:
    case kPropSigned: {
      const int64_t n = LeadingInteger(text);
      // LeadingInteger gives 0 for "0" and for "abc" alike, so the first character tells them
      // apart. Empty text counts as 0 and goes on to the range check.
      if (n == 0 && text[0] && text[0] != u'0' && text[0] != u'+' && text[0] != u'-') {
        RefuseWith(DialogTextOf(u"propUpdateErr"));
        return 0;
      }
      // Compared in 64 bits before narrowing, so 3000000000 stays a large number instead of
      // wrapping to a negative one.
      if (n < item->m_limitA || n > item->m_limitB) {
        const int32_t shown = (int32_t)std::clamp<int64_t>(n, INT32_MIN, INT32_MAX);
        RefuseWith(platform::FormatText(DialogTextOf(u"dlgUpdateRange"), item->m_limitA, item->m_limitB, shown).c_str());
        return 0;
      }
      StoreValue(platform::FormatText(u"%d", (int32_t)n).c_str());
      break;
    }
    case kPropText:
      StoreValue(text);
      break;
    case kPropRational: {
      double x = 0;
      if (!text[0] || !ParseRational(text, &x)) {
        RefuseWith(DialogTextOf(u"propUpdateErr"));
        return 0;
      }
      // Rounds to ten-thousandths: 0.008 becomes 80/10000 and is stored as "1/125", while 1/3
      // becomes "3333/10000". The clamp keeps the cast within int32, and the symmetric range means
      // that the result can be negated.
      const double scaled = std::clamp(x * 10000 + 0.5, -2147483647.0, 2147483647.0);
      StoreValue(RationalText(x, (int32_t)scaled, 10000).c_str());
      break;
    }
    default:
      return 0;
  }
  {
    platform::CriticalLock g(m_lock);
    item->m_valueImage.Free();
    // Without this, a row that was added unset would still be drawn as "Unknown".
    item->m_hasValue = 1;
  }
  m_fullRedraw = 1;
  return 1;
}

int CSPropertyList::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_MENU_COMMAND && m_editedRow && m_editedRow->m_type == kPropChoice) {
    CPropItem* item = m_editedRow;
    {
      platform::CriticalLock g(m_lock);
      item->m_selectedValue = (int32_t)msg.wParam - kPropChoiceCommandBase;
      item->m_valueImage.Free();
      item->m_hasValue = 1;
      const char16_t* name = item->OptionName(item->m_selectedValue);
      CopyStringCut(item->m_valueText, kPropValueUnits, name ? name : u"");
    }
    m_fullRedraw = 1;
    // No text editor is open for a choice, so this stores nothing and only posts the change to the
    // parent.
    ValidateEdit();
  }
  return CSTree::OnNotify(msg);
}

// ---------------------------------------------------------------------------------------
// Mouse

void CSPropertyList::OnLButtonDown(POINT pt, uint32_t flags) {
  if (!OverScrollBar(pt)) {
    const int32_t row = RowFromPoint(pt);
    CPropItem* item = PropertyAt(row);
    if (item && item->m_editable && pt.x > m_nameColumn.load()) {
      SelectRow(row, 1, 1);
      // While an edit is open, a click on an editable value only closes it, even on another row;
      // the next click opens the new one.
      BeginEdit(m_editedRow ? -1 : row);
      CMessageSprite::OnLButtonDown(pt, flags);
      return;
    }
  }
  // Finishes the edit before the tree handles the click, whether that falls on the scroll bar, a
  // name, a group or a read-only row.
  BeginEdit(-1);
  CSTree::OnLButtonDown(pt, flags);
}

void CSPropertyList::OnMouseMove(POINT pt, uint32_t flags) {
  CSTree::OnMouseMove(pt, flags);
  if (OverScrollBar(pt)) return;
  CWindowHost* window = WindowHostOf(this);
  if (!window) return;
  const int32_t row = RowFromPoint(pt);
  CPropItem* item = PropertyAt(row);
  if (item && item->m_valueCut && pt.x > m_nameColumn.load() && item != m_editedRow) {
    POINT at;
    {
      // DrawItem writes m_valuePos on the render thread, so both coordinates are read under the
      // lock.
      platform::CriticalLock g(m_lock);
      at = ClientToWindowPoint(POINT{item->m_valuePos.x - 4, item->m_valuePos.y - 4});
    }
    window->ShowTip(at.x, at.y, item->m_valueText, 1, 0);
  } else {
    window->HideTip();
  }
}

int CSPropertyList::OnSetCursor(POINT pt) {
  if (CMessageSprite* c = ChildFromPoint(pt)) {
    const RECT b = c->Bounds();
    // The child expects a point relative to its own corner.
    return c->OnSetCursor(POINT{pt.x - b.left, pt.y - b.top});
  }
  const int32_t row = m_hoveredRow.load();
  auto* item = dynamic_cast<CPropItem*>(Row(row).node);
  // Groups and editable rows get the hand; a read-only property or no row at all gets the arrow.
  // The row is the hovered one, not one looked up from |pt|.
  if (row >= 0 && (!item || item->IsGroup() || item->m_editable)) {
    ControlSetHandCursor(this);
    return 1;
  }
  if (m_renderWindow) m_renderWindow->SetArrowCursor();
  return 0;
}
