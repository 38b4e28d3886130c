// The catalogue dialog: a user catalogue's name and its search condition, offered as rows of a
// property list in three groups (the file, date and tags, camera facts). Each range has its own
// on/off row, and the rows of a range that is off cannot be edited. OK rebuilds the condition
// from the rows and refuses inverted ranges, a catalogue without any condition and an empty name.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "album/SearchCondition.h"
#include "ui/controls/PropertyList.h"
#include "ui/dialogs/DialogSprite.h"

constexpr int32_t kAddCatalogTemplate = 134;
constexpr int32_t kAddCatalogNameId = 1003;
constexpr int32_t kAddCatalogNameLabelId = 1012;
constexpr int32_t kAddCatalogListId = 1200;
constexpr int32_t kCatalogGroupBasic = 1001;
constexpr int32_t kCatalogGroupExif = 1002;
constexpr int32_t kCatalogGroupTime = 1003;
constexpr int kCatalogNameMax = 30;

// A date text ("2021-05-01", "2021/5", ...) as year x 10000 + month x 100 + day; 0 when the
// year is outside 1980..2100, the month outside 1..12 or the day above 31.
int32_t ParseCatalogDate(std::u16string_view text);
// The row of |group| with |id|, or null.
CPropItem* FindPropRow(CTreeNode* group, int32_t id);

class CAddCatalogDlg : public CDialogSprite {
 public:
  CAddCatalogDlg();
  ~CAddCatalogDlg() override;

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnOK() override;
  void Destroy(int flag) override;

  // The rows from m_condition. 1 or 0.
  int BuildRows();
  // Which value rows can be edited, by their on/off rows.
  void UpdateRows();
  // Rebuilds m_condition from the rows; 0 (after telling why) when they do not make one.
  int Validate();
  // Tells the user why OK was refused (tests listen here).
  virtual void Tell(const std::u16string& text);
  // The row with |id| in any group.
  CPropItem* Row(int32_t id);

  CSPropertyList m_propList;
  CPropItem m_root;
  CPropItem* m_pBasicGroup = nullptr;
  CPropItem* m_pExifGroup = nullptr;
  CPropItem* m_pTimeGroup = nullptr;
  SearchCondition m_condition{};
  std::u16string m_pszName;
  int32_t m_listCreated = 0;
};
