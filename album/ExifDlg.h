// The photo property dialog (template 131): the file facts and EXIF information of one photo
// as a property list in four groups (file, general texts, camera settings, GPS position). For
// a JPEG file the texts and the main camera settings can be edited and written back into the
// file; a photo with a GPS position opens a web map there (the base address is the setting
// [Album] MapAddress; without one the map button stays disabled).
#pragma once
#include <cstdint>
#include <string>

#include "core/ImageBuffer.h"
#include "core/ImageInfo.h"
#include "ui/controls/PropertyList.h"
#include "ui/dialogs/DialogSprite.h"

constexpr int32_t kExifTemplate = 131;
constexpr int32_t kExifMapButton = 1126;
constexpr int32_t kExifListId = 1200;
constexpr int32_t kExifGroupFile = 1001;
constexpr int32_t kExifGroupGeneral = 1002;
constexpr int32_t kExifGroupCamera = 1003;
constexpr int32_t kExifGroupGps = 1004;

// "N 48*51'29.400\"" of a GPS position (degrees and minutes rounded, seconds to three
// decimals); empty without a reference letter or with a degree denominator of 0.
std::u16string FormatGpsPosition(uint16_t reference, const ExifRational (&dms)[3]);
// The map address: |base| + "/?q=<lat><ref>,<lon><ref>" with six decimals in the C locale.
std::string MakeMapAddress(std::string_view base, const ImageInfo& info);
// A rational typed by the user as stored: (value x 10000 + 0.5, cut toward zero) / 10000.
int32_t RationalTimes10000(double value);

class CExifDlg : public CDialogSprite {
 public:
  CExifDlg();
  ~CExifDlg() override;

  int Create();
  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnCommand(int32_t id) override;
  void OnOK() override;
  void Destroy(int flag) override;

  int BuildRows();
  void UpdateButtons();
  int WriteFields();
  void OpenMap();
  // The row of |id| in the editable groups; null when it was left out.
  CPropItem* FindRow(int32_t id);

  CSPropertyList m_propList;
  CPropItem m_root;
  ImageList m_groupIcons;
  int32_t m_bEditing = 0;
  ImageInfo* m_pInfo = nullptr;
  const char16_t* m_pszPath = nullptr;
  CPropItem* m_pGeneralGroup = nullptr;
  CPropItem* m_pCameraGroup = nullptr;
  int32_t m_listCreated = 0;
};
