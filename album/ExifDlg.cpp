/*
 * Shows one photo's ImageInfo as a property list and, after a switch to edit mode, writes the
 * changed values back to the photo. OnInitDialog creates the list, BuildRows fills the tree under
 * m_root from *m_pInfo, and the list displays that tree. Row ids are the link between the two
 * directions: BuildRows assigns them, and FindRow and WriteFields use the same numbers to get the
 * edited rows back. The first OnOK turns editing on, the next one validates, saves and sets the
 * result. The list points into the tree, so it has to let go of the root before the rows are
 * deleted.
 */
#include "album/ExifDlg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/AppResources.h"
#include "app/Registry.h"
#include "core/ImageCodec.h"
#include "platform/OpenUrl.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "ui/controls/Button.h"
#include "ui/controls/Rational.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Falls back to the key itself when the lookup finds nothing, so callers get a usable caption and
// never null.
const char16_t* Str(const char16_t* key) {
  const char16_t* s = LookupString(key);
  return s ? s : key;
}

// A zero denominator counts as 0.0, which spares the callers a division check for missing minutes
// or seconds.
double RationalValue(const ExifRational& r) { return r.denominator ? (double)r.numerator / r.denominator : 0.0; }

PropDate DateOf(const platform::CalendarTime& t) {
  return PropDate{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

// to_chars ignores the locale. A decimal comma would otherwise collide with the comma between
// latitude and longitude in the map address.
std::string Fixed6(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  return std::string(buf, r.ptr);
}

// The rows that become editable, all in the general and camera groups.
constexpr int32_t kEditableRows[] = {6, 7, 9, 10, 11, 15, 16, 17, 18, 19, 20, 21, 24, 25};

}  // namespace

// Only the degree denominator decides whether there is a position; minutes or seconds with a zero
// denominator print as 0.
std::u16string FormatGpsPosition(uint16_t reference, const ExifRational (&dms)[3]) {
  if (!reference || dms[0].denominator == 0) return {};
  char buf[96];
  std::snprintf(buf, sizeof buf, "%c %d*%d'%.3f\"", (char)reference, (int)std::lround(RationalValue(dms[0])),
                (int)std::lround(RationalValue(dms[1])), RationalValue(dms[2]));
  return platform::FromUtf8(buf);
}

// Converts each position to decimal degrees from the unrounded fractions, unlike the displayed
// text: 48, 51 and 29.4 give 48 + 0.85 + 0.008167, written as 48.858167.
std::string MakeMapAddress(std::string_view base, const ImageInfo& info) {
  auto degrees = [](const ExifRational (&d)[3]) {
    return RationalValue(d[0]) + RationalValue(d[1]) / 60.0 + RationalValue(d[2]) / 3600.0;
  };
  // Trailing slashes are dropped so that a base with or without one ends up with a single slash
  // before the query.
  std::string url(base);
  while (!url.empty() && url.back() == '/') url.pop_back();
  // A reference of 0 falls back to N for the latitude and E for the longitude.
  url += "/?q=" + Fixed6(degrees(info.gpsLatitude)) + (char)(info.gpsLatitudeRef ? info.gpsLatitudeRef : 'N') + "," +
         Fixed6(degrees(info.gpsLongitude)) + (char)(info.gpsLongitudeRef ? info.gpsLongitudeRef : 'E');
  return url;
}

// Adding 0.5 before the cut absorbs binary error: 2.8 becomes about 28000.5 and is stored as
// 28000, even if the product falls just short of 28000.
int32_t RationalTimes10000(double value) { return (int32_t)std::trunc(value * 10000.0 + 0.5); }

CExifDlg::CExifDlg() : m_root(0, u"") {}

CExifDlg::~CExifDlg() {
  m_root.DeleteChildren();
  m_groupIcons.Free();
}

int CExifDlg::Create() {
  RECT r{};
  return CDialogSprite::Create(kExifTemplate, &r);
}

// The list drops its root before the rows are deleted, and the group pointers are cleared because
// they point into the same tree. FindRow then returns null instead of touching deleted rows.
void CExifDlg::Destroy(int flag) {
  CDialogSprite::Destroy(flag);
  m_propList.SetRoot(nullptr);
  m_root.DeleteChildren();
  m_pGeneralGroup = m_pCameraGroup = nullptr;
  m_groupIcons.Free();
  m_propList.Destroy(flag);
}

// Rebuilds the whole tree, so row pointers obtained earlier become invalid. Returns 0 when a group
// can't be allocated; the list then stays without a root. The icons must be loaded beforehand, as
// each group takes its own from m_groupIcons.
int CExifDlg::BuildRows() {
  const ImageInfo& in = *m_pInfo;
  m_propList.SetRoot(nullptr);
  m_root.DeleteChildren();
  m_pGeneralGroup = m_pCameraGroup = nullptr;
  auto group = [&](int32_t id, const char16_t* key, int cell, int expanded) -> CPropItem* {
    auto* g = new (std::nothrow) CPropItem(id, Str(key));
    if (!g) return nullptr;
    g->m_icon = m_groupIcons[cell];
    g->m_expanded = expanded;
    g->m_parent = &m_root;
    m_root.m_children.push_back(g);
    return g;
  };
  // A group with no row is left out.
  auto keep = [&](CPropItem*& g) {
    // Removes the last child of the root, so it must run for a group before the next one is added.
    // The pointer is taken by reference: an empty general or camera group leaves its member null,
    // which FindRow and the editing loop below check for.
    if (!g || !g->m_children.empty()) return;
    m_root.m_children.pop_back();
    delete g;
    g = nullptr;
  };

  CPropItem* file = group(kExifGroupFile, u"exifFile", 0, 1);
  if (!file) return 0;
  CSPropertyList::AddTextItem(1, in.fileName, Str(u"exifName"), file, 0);
  CSPropertyList::AddUIntItem(2, in.width, Str(u"exifWidth"), file, 0, 0);
  CSPropertyList::AddUIntItem(3, in.height, Str(u"exifHeight"), file, 0, 0);
  CSPropertyList::AddIntItem(4, (int32_t)in.fileSize, Str(u"exifLength"), file, 0, 0);
  // Year 0 means there is no file time and the row is left out. If the conversion to local time
  // fails, the UTC time is shown.
  if (in.fileTime.year) {
    platform::CalendarTime local{};
    if (!platform::UtcToLocal(in.fileTime, local)) local = in.fileTime;
    CSPropertyList::AddDateItem(5, DateOf(local), Str(u"exifFileModifyTime"), file, 0);
  }
  keep(file);

  m_pGeneralGroup = group(kExifGroupGeneral, u"exifGeneral", 1, 1);
  if (!m_pGeneralGroup) return 0;
  CSPropertyList::AddTextItem(6, in.make.c_str(), Str(u"exifMaker"), m_pGeneralGroup, 1);
  CSPropertyList::AddTextItem(7, in.model.c_str(), Str(u"exifModel"), m_pGeneralGroup, 1);
  CSPropertyList::AddTextItem(8, in.software.c_str(), Str(u"exifSoft"), m_pGeneralGroup, 0);
  CSPropertyList::AddTextItem(9, in.description.c_str(), Str(u"exifDesc"), m_pGeneralGroup, 1);
  CSPropertyList::AddTextItem(10, in.artist.c_str(), Str(u"exifArtist"), m_pGeneralGroup, 1);
  CSPropertyList::AddTextItem(11, in.rightsNotice.c_str(), Str(u"exifCopyright"), m_pGeneralGroup, 1);
  keep(m_pGeneralGroup);

  m_pCameraGroup = group(kExifGroupCamera, u"exifCamera", 2, 1);
  if (!m_pCameraGroup) return 0;
  CPropItem* cam = m_pCameraGroup;
  // The digitizing date comes first; the date taken is used when the former has year 0.
  CSPropertyList::AddDateItem(12, DateOf(in.dateDigitized.year ? in.dateDigitized : in.dateTaken), Str(u"exifTime"), cam, 0);
  if (in.colorSpace != 0xFFFF)
    CSPropertyList::AddEnumItem(14, Str(u"exifColorSpace"), Str(u"ColorSpaceEnum"), in.colorSpace, cam, 0);
  CSPropertyList::AddRationalItem(15, (int32_t)in.fNumber.numerator, (int32_t)in.fNumber.denominator, Str(u"exifFnumber"), cam, 1);
  CSPropertyList::AddRationalItem(16, (int32_t)in.exposureTime.numerator, (int32_t)in.exposureTime.denominator,
                                  Str(u"exifShutter"), cam, 1);
  CSPropertyList::AddUIntItem(17, in.iso, Str(u"exifISO"), cam, 0xFFFF, 1);
  CSPropertyList::AddEnumItem(18, Str(u"exifProgram"), Str(u"ExposureProgram"), in.exposureProgram, cam, 1);
  CSPropertyList::AddRationalItem(19, in.exposureBias.numerator, in.exposureBias.denominator, Str(u"exifBias"), cam, 1);
  CSPropertyList::AddEnumItem(20, Str(u"exifMeter"), Str(u"MeteringMode"), in.meteringMode, cam, 1);
  CSPropertyList::AddEnumItem(21, Str(u"exifFlash"), Str(u"TrueFalse"), in.flash, cam, 1);
  CSPropertyList::AddRationalItem(22, (int32_t)in.exposureIndex.numerator, (int32_t)in.exposureIndex.denominator,
                                  Str(u"exifFlashEnergy"), cam, 0);
  if (in.lightSource >= 0)
    CSPropertyList::AddEnumItem(23, Str(u"exifLight"), Str(u"LightSource"), in.lightSource, cam, 0);
  CSPropertyList::AddRationalItem(24, (int32_t)in.focalLength.numerator, (int32_t)in.focalLength.denominator,
                                  Str(u"exifFocal"), cam, 1);
  CSPropertyList::AddRationalItem(25, (int32_t)in.subjectDistance.numerator, (int32_t)in.subjectDistance.denominator,
                                  Str(u"exifDistance"), cam, 1);
  keep(m_pCameraGroup);

  CPropItem* gps = group(kExifGroupGps, u"exifGPS", 3, 0);
  if (!gps) return 0;
  const std::u16string lat = FormatGpsPosition(in.gpsLatitudeRef, in.gpsLatitude);
  const std::u16string lon = FormatGpsPosition(in.gpsLongitudeRef, in.gpsLongitude);
  // Both position rows carry id 26. That doesn't disturb lookups, because FindRow doesn't search
  // the GPS group.
  CSPropertyList::AddTextItem(26, lat.c_str(), Str(u"exifLatitude"), gps, 0);
  CSPropertyList::AddTextItem(26, lon.c_str(), Str(u"exifLongitude"), gps, 0);
  keep(gps);

  // The editable flag lives in the row, so rows built while the dialog is already in edit mode
  // need it set here. OnOK does the same for rows that exist when editing starts.
  if (m_bEditing)
    for (CPropItem* g : {m_pGeneralGroup, m_pCameraGroup})
      if (g)
        for (CTreeNode* n : g->m_children)
          if (auto* row = static_cast<CPropItem*>(n); std::find(std::begin(kEditableRows), std::end(kEditableRows), row->m_id) != std::end(kEditableRows))
            row->m_editable = 1;
  // The tree is handed over last, so the list is never attached to a half-built one.
  m_propList.SetRoot(&m_root);
  return 1;
}

// Searches just the two groups that hold editable rows; ids of file and GPS rows give null. The
// result is valid until the next BuildRows or Destroy.
CPropItem* CExifDlg::FindRow(int32_t id) {
  for (CPropItem* g : {m_pGeneralGroup, m_pCameraGroup})
    if (g)
      for (CTreeNode* n : g->m_children)
        if (static_cast<CPropItem*>(n)->m_id == id) return static_cast<CPropItem*>(n);
  return nullptr;
}

// m_pInfo and m_pszPath must be set before the dialog is initialised, and must stay valid while it
// is open, since saving uses both. Any failing step returns 0.
int CExifDlg::OnInitDialog() {
  if (!m_pInfo || !m_pszPath) return 0;
  m_groupIcons.Free();
  const std::u16string icons = std::u16string(GetSkinRenderer().SkinFolder()) + u"exiftag.png";
  if (!m_groupIcons.LoadStrip(icons.c_str(), 16)) return 0;
  const int32_t w = Width(), h = Height();
  if (!m_propList.Create(this, nullptr, kExifListId, RECT{10, 40, w - 10, h - 40}, 2)) return 0;
  m_listCreated = 1;
  AddChild(&m_propList);
  m_propList.m_nameColumn = 200;
  if (!BuildRows()) return 0;
  UpdateButtons();
  // Three equal buttons share the bottom edge: a width of 400 gives bw = 132 and left edges 1, 134
  // and 266.
  const int32_t bw = (w - 3) / 3;
  const int32_t xs[] = {1, bw + 2, 2 * bw + 2};
  const int32_t ids[] = {1, 2, kExifMapButton};
  for (int i = 0; i < 3; i++)
    if (CDialogControl* b = GetControl(ids[i])) b->SetBounds(xs[i], h - 29, bw, 28);
  return 1;
}

// Runs at initialisation and again when editing starts, to change the first button's caption from
// Edit to OK. For files that aren't JPEG that button is dimmed and takes no input, so editing
// can't be started from it.
void CExifDlg::UpdateButtons() {
  if (auto* edit = dynamic_cast<CSButton*>(GetControl(1))) {
    if (GetImageFileType(m_pszPath) == kImageFileJpeg) {
      edit->SetCaption(Str(m_bEditing ? u"OK" : u"Edit"));
    } else {
      edit->m_acceptsInput = 0;
      edit->m_alpha = 100;
    }
  }
  if (CDialogControl* map = GetControl(kExifMapButton)) {
    char16_t base[512] = {};
    // The second read is tried only when the first fails. OpenMap reads in the same order, so the
    // button state and the opened address rest on the same setting.
    const int hasBase = ReadRegString(u"Album", u"MapAddress", nullptr, base, 512, 1) ||
                        ReadRegString(u"Album", u"MapAddress", nullptr, base, 512, 0);
    const int on = m_pInfo->gpsLatitudeRef && m_pInfo->gpsLatitude[0].denominator > 0 && hasBase &&
                   platform::IsWebUrl(platform::ToUtf8(base));
    map->m_acceptsInput = on;
    map->m_alpha = on ? 255 : 100;
    map->InvalidateRect(RECT{}, 1);
  }
}

void CExifDlg::OpenMap() {
  char16_t base[512] = {};
  if (!ReadRegString(u"Album", u"MapAddress", nullptr, base, 512, 1) &&
      !ReadRegString(u"Album", u"MapAddress", nullptr, base, 512, 0))
    return;
  platform::OpenUrl(MakeMapAddress(platform::ToUtf8(base), *m_pInfo));
}

// Copies the rows into *m_pInfo and then writes the file; the result is that of WriteToFile. Blank
// input differs by kind: an empty or absent text row clears its field, while a blank number keeps
// the old value.
int CExifDlg::WriteFields() {
  ImageInfo& in = *m_pInfo;
  auto text = [&](int32_t id) -> std::u16string {
    CPropItem* row = FindRow(id);
    return row && row->m_hasValue ? std::u16string(row->m_valueText) : std::u16string();
  };
  in.make = text(6);
  in.model = text(7);
  in.description = text(9);
  in.artist = text(10);
  in.rightsNotice = text(11);
  // A row that is absent, blank or can't be parsed leaves the field as it was. Otherwise 2.8 is
  // stored as 28000/10000, with the numerator cast to the field's own type.
  auto rational = [&](int32_t id, auto& field) {
    CPropItem* row = FindRow(id);
    double v = 0;
    if (!row || !row->m_hasValue || !row->m_valueText[0] || !ParseRational(row->m_valueText, &v)) return;
    using T = decltype(field.numerator);
    field.numerator = (T)RationalTimes10000(v);
    field.denominator = 10000;
  };
  rational(15, in.fNumber);
  rational(16, in.exposureTime);
  rational(19, in.exposureBias);
  rational(24, in.focalLength);
  rational(25, in.subjectDistance);
  if (CPropItem* iso = FindRow(17); iso && iso->m_hasValue && iso->m_valueText[0]) {
    long v = 0;
    // Stops at the first non-digit or once the value exceeds 0xFFFF, so v can't overflow. An input
    // of 70000 ends the loop at 70000 and fails the range check below, which keeps the old ISO
    // value, as do 0 and 65535.
    for (const char16_t* c = iso->m_valueText; *c >= u'0' && *c <= u'9' && v <= 0xFFFF; c++) v = v * 10 + (*c - u'0');
    if (v > 0 && v < 0xFFFF) in.iso = (uint16_t)v;
  }
  if (CPropItem* r = FindRow(18)) in.exposureProgram = (int16_t)r->m_selectedValue;
  if (CPropItem* r = FindRow(20)) in.meteringMode = (int16_t)r->m_selectedValue;
  if (CPropItem* r = FindRow(21)) in.flash = (int16_t)r->m_selectedValue;
  return in.WriteToFile(m_pszPath);
}

// The same button has two meanings, chosen by m_bEditing. Entering edit mode changes the existing
// rows in place and returns without setting a result.
void CExifDlg::OnOK() {
  if (!m_bEditing) {
    m_bEditing = 1;
    for (int32_t id : kEditableRows)
      if (CPropItem* row = FindRow(id)) row->m_editable = 1;
    m_propList.RebuildRows();
    InvalidateRect(RECT{}, 1);
    UpdateButtons();
    return;
  }
  // The order matters: the open edit must validate before WriteFields reads the row texts. A
  // failure at any step leaves m_result unset, so the user can correct the input and press again.
  if (!m_propList.ValidateEdit() || !WriteFields() || !UpdateData(1)) return;
  m_result = 1;
}

void CExifDlg::OnCommand(int32_t id) {
  if (id == kExifMapButton) {
    OpenMap();
    return;
  }
  CDialogSprite::OnCommand(id);
}

int CExifDlg::OnNotify(const SpriteMessage& msg) {
  // A message without a sender is treated as coming from the list.
  if (msg.sender == &m_propList || msg.sender == nullptr) {
    if (msg.id == SM_ROW_TOGGLED) {
      m_propList.RebuildRows();
      return 1;
    }
    // lParam carries the selected node. Selecting a row with children, such as a group, flips its
    // expansion, while SM_ROW_TOGGLED above only rebuilds and leaves the flag alone. A selection
    // without a node goes to the base class.
    if (msg.id == SM_SELECTION_CHANGED && msg.lParam) {
      auto* node = reinterpret_cast<CTreeNode*>(msg.lParam);
      if (!node->m_children.empty()) {
        node->m_expanded = !node->m_expanded;
        m_propList.RebuildRows();
      }
      return 1;
    }
  }
  return CDialogSprite::OnNotify(msg);
}
