// The make-batch dialog: the replayable steps of an editor page's history become a scheme. It
// lists copies of the steps, lets the user remove some (never the last), saves them as a
// scheme file in the per-user Schemes folder (button 1082) or ends with 1 so that the caller
// runs them as a batch through BuildTempScheme. CAskImageSizeTypeDlg asks, for each resize
// step, how its recorded size applies to other pictures (byte 40 of its record).
//
// Window thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch/Scheme.h"
#include "core/HistoryJournal.h"
#include "ui/dialogs/DialogSprite.h"

class CFlatSimpleList;

constexpr int32_t kMakeBatchTemplate = 181;
constexpr int32_t kAskImageSizeTypeTemplate = 180;
constexpr int32_t kMakeBatchList = 1004;
constexpr int32_t kMakeBatchRemove = 1172;
constexpr int32_t kMakeBatchSave = 1082;
constexpr int32_t kAskSizeTip = 1002;
constexpr int32_t kAskSizeWidth = 1150;
constexpr int32_t kAskSizeHeight = 1151;
constexpr int32_t kAskSizeLong = 1155;
constexpr int32_t kAskSizePixels = 1152;

// The per-user folder schemes are written to and read from: <config>/Quorvane/Schemes/.
std::u16string UserSchemeFolder();
// The shipped, read-only schemes: <program folder>/Schemes/.
std::u16string ProgramSchemeFolder();
// A count with thousands separators: 1920000 -> "1,920,000".
std::u16string GroupedNumber(int64_t value);

class CMakeBatchDlg : public CDialogSprite {
 public:
  CMakeBatchDlg();
  ~CMakeBatchDlg() override;

  // Appends a copy of |step| (a long parameter record copied too) and returns it; it stays put
  // until the dialog is destroyed.
  HistoryStep& AppendStep(const HistoryStep& step);
  // The steps as a scheme named by "tempscheme"; null when out of memory.
  std::unique_ptr<SchemeFile> BuildTempScheme();
  // Button 1082: refuses a step 36, asks the name and writes <user Schemes>/<name>.qwscm
  // (a scheme of that name is replaced). 1 when written.
  int WriteSchemeFile();
  // The scheme's name from the user (at most 31 units, a plain file name); 0 when cancelled.
  virtual int AskSchemeName(char16_t name[33]);
  void RemoveSelected();

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;

  std::vector<std::unique_ptr<HistoryStep>> m_steps;
  std::vector<std::unique_ptr<uint8_t[]>> m_longParams;
  CFlatSimpleList* m_pList = nullptr;  // template control 1004, not owned
  std::u16string m_lastWritten;        // the path of the last scheme written

 private:
  void FillList();
  void UpdateRemoveButton();
};

class CAskImageSizeTypeDlg : public CDialogSprite {
 public:
  // |params|: the 48-byte image-size record of a copied step, edited in place.
  explicit CAskImageSizeTypeDlg(uint8_t* params) : m_params(params) {}

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  // Ends with 1 only once a type is chosen.
  void OnOK() override;
  int32_t Type() const;
  void SetType(int32_t type);

  uint8_t* m_params;

 private:
  void ShowType();
};
