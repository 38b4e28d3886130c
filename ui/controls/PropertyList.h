// A two-column property grid on the tree sprite: every row is a CPropItem with a name and a
// typed value (unsigned or signed integer, rational, text or date, choice). Rows with children
// are group rows. Rows the owner marks editable show a pencil; a press on their value opens
// an in-place editor with a character filter that suits the type, or a menu of the choices.
// The typed text reaches the row only after ValidateEdit accepted it; a refused text keeps
// the row's old value.
//
// The owner builds the rows with the Add operations, sets the root (CSTree::SetRoot), marks
// editable rows and reads the values back after ValidateEdit. The list never deletes rows.
// ValidateEdit posts SM_PROPERTY_CHANGED (wParam 0, lParam the edited row or null, no sender)
// to the parent every time it runs; the tree's messages are posted as well.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/controls/EditSprite.h"
#include "ui/controls/Menu.h"
#include "ui/controls/Tree.h"

constexpr uint8_t kPropUnsigned = 1;
constexpr uint8_t kPropSigned = 3;
constexpr uint8_t kPropRational = 4;
constexpr uint8_t kPropText = 6;  // dates too
constexpr uint8_t kPropChoice = 7;

// An option value that stands for a separator in a choice menu.
constexpr int32_t kPropSeparator = -1000;
// Menu command ids of the choices are option value + this.
constexpr int32_t kPropChoiceCommandBase = 1000;
constexpr int32_t kPropUnsignedMax = 16777214;
constexpr int32_t kPropSignedMin = -2147483647;
constexpr int32_t kPropSignedMax = 2147483647;
constexpr int32_t kPropValueUnits = 256;

constexpr int32_t kPropEditorId = 1;
constexpr int32_t kPropMenuId = 2;

struct PropOption {
  int32_t value = 0;
  char16_t name[64] = {};
};

// A calendar date and time as the photo information keeps it; year 0 = unknown.
struct PropDate {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

class CPropItem : public CTreeNode {
 public:
  CPropItem(int32_t id, const char16_t* name);
  ~CPropItem() override;
  // Drops the options and the value picture, then the node's own data.
  void Clear() override;
  // "name^value|name^value|..." replaces the options; parsing stops at the first entry
  // without '^'. The text is cut to 1021 units + "..", each name to 61 + "..". The count.
  int ParseOptions(const char16_t* text);
  // The name of the first option with |value|; null when none.
  const char16_t* OptionName(int32_t value) const;
  bool IsGroup() const { return !m_children.empty(); }

  // --- fields ---
  int32_t m_id = 0;
  char16_t m_valueText[kPropValueUnits] = {};
  uint8_t m_type = 0;
  int32_t m_limitA = 0;  // integers: minimum; text: the editor's maximum length
  int32_t m_limitB = 0;  // integers: maximum; text: the editor's filter (2 stands for 0)
  int32_t m_selectedValue = 0;
  std::vector<PropOption> m_options;
  uint8_t m_editable = 0;
  uint8_t m_hasValue = 1;
  ImageBGRA8 m_valueImage;  // under the showing list's lock; freed whenever the value changes
  int32_t m_valueCut = 0;
  POINT m_valuePos{0, 0};
};

class CSPropertyList : public CSTree {
 public:
  CSPropertyList();
  ~CSPropertyList() override;

  // Each makes a row with |id| and |name| under |parent|. 1, or 0 when skipped or out of
  // memory. An unset value (or empty text, year 0, denominator 0) without |force| adds
  // nothing; with |force| the row shows "Unknown".
  static int AddUIntItem(int32_t id, uint32_t value, const char16_t* name, CTreeNode* parent, uint32_t unsetValue,
                         int force);
  static int AddIntItem(int32_t id, int32_t value, const char16_t* name, CTreeNode* parent, int32_t unsetValue,
                        int force);
  static int AddTextItem(int32_t id, const char16_t* text, const char16_t* name, CTreeNode* parent, int force);
  static int AddDateItem(int32_t id, const PropDate& date, const char16_t* name, CTreeNode* parent, int force);
  static int AddEnumItem(int32_t id, const char16_t* name, const char16_t* options, int32_t selectedValue,
                         CTreeNode* parent, int force);
  static int AddRationalItem(int32_t id, int32_t numerator, int32_t denominator, const char16_t* name,
                             CTreeNode* parent, int force);

  // Opens the editor (or the choice menu) of |row|; -1 only closes (and commits) the open one.
  void BeginEdit(int32_t row);
  // Commits the open text editor into its row. 1 when stored or nothing to store; 0 when the
  // text was refused (a message box said why).
  int ValidateEdit();
  // Renders the shown value of |item| (render thread, under the lock). 1 or 0.
  int RenderValue(CPropItem* item);

  int OnCreate() override;
  int DrawItem(int32_t row) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  int OnSetCursor(POINT pt) override;
  int OnNotify(const SpriteMessage& msg) override;

  // --- fields ---
  std::atomic<int32_t> m_nameColumn{100};
  ImageBGRA8 m_pencil;  // propedit.png
  CPropItem* m_editedRow = nullptr;
  CEditSprite* m_activeEditor = nullptr;
  int32_t m_editMode = 0;  // 0 none, 1 text editor, 2 choice menu, 3 no in-place editor
  CEditSprite m_editor;
  CSMenu m_menu;
  // The row whose value the open editor covers: drawn without its value (render thread reads).
  std::atomic<CPropItem*> m_coveredRow{nullptr};

 private:
  // The row's item as a property row, null for a group row or an empty index.
  CPropItem* PropertyAt(int32_t row);
  // Stores |text| (cut to 253 units + "..") as the edited row's value.
  void StoreValue(const char16_t* text);
  void RefuseWith(const char16_t* text);
};
