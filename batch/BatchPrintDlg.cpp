/*
 * Runs a dialog that collects photos, attaches print copies of chosen sizes to them and sends the
 * arranged pages to a printer. Photos own their copies, a copy refers to its size preset by index,
 * and FillCopyList turns both into m_rows, which the row-based commands read. Edits that add or
 * remove photos or copies drop the page arrangement, then refill the lists and call
 * UpdateControls. OnOK needs an arrangement with pages; it starts a job that prepares one item per
 * size row, and OnAlgorithmDone prints after that job has succeeded. Changes to photos, copies and
 * the layout are made under m_lock.
 */
#include "batch/BatchPrintDlg.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "algorithms/framework/AlgorithmThread.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/TempFiles.h"
#include "batch/SinglePrintDlg.h"
#include "core/ImageCodec.h"
#include "core/Thumbnail.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "ui/controls/Button.h"
#include "ui/controls/EditSprite.h"
#include "ui/controls/StaticText.h"
#include "ui/controls/Tree.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/StringDialog.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {
constexpr char16_t kPaperSizeFile[] = u"papersize.set";
// The record size is also the version mark of the file: PaperSizesFromBytes accepts shorter
// records and refuses longer ones. The structure may therefore only grow at its end, or older
// files would be read into the wrong fields.
constexpr uint16_t kPresetBytes = (uint16_t)sizeof(PaperSizePreset);
// Files larger than this hold nothing a user would keep.
constexpr size_t kMaxPaperFileBytes = 2 + 4096 * (size_t)kPresetBytes;
constexpr int32_t kListIconSide = 22;
constexpr int32_t kAlbumThumbnail = 120;
constexpr int32_t kFileThumbnail = 100;
// Icon cells of batchprint.png.
constexpr int kIconPreset = 5, kIconCustom = 6, kIconNext = 8, kIconPrevious = 9;

// Only the last extension goes, so "a.b.jpg" gives "a.b". A name whose only point comes first,
// such as ".jpg", stays whole, since cutting there would leave an empty title.
std::u16string TitleOf(const std::u16string& path) {
  std::u16string name = platform::NameOf(path);
  const size_t dot = name.find_last_of(u'.');
  if (dot != std::u16string::npos && dot > 0) name.resize(dot);
  return name;
}

// A decimal number from a size field (digits and one point); 0 when there is none.
double ParseInches(const char16_t* text) {
  // Reading stops at the first character that does not fit: "8.5in" and "8.5.1" both give 8.5. A
  // sign stops it at once and gives 0, which ReadSizeFields refuses, so negative sizes cannot get
  // through.
  std::string s;
  for (const char16_t* p = text; p && *p; ++p) {
    if (*p == u'.' && s.find('.') != std::string::npos) break;
    if ((*p < u'0' || *p > u'9') && *p != u'.') break;
    s += (char)*p;
  }
  if (s.empty() || s == ".") return 0;
  return std::strtod(s.c_str(), nullptr);
}

// A size and its quarter turn count as one, so 4 x 6 equals 6 x 4. The comparison is exact,
// without tolerance.
bool SameSize(double w1, double h1, double w2, double h2) { return (w1 == w2 && h1 == h2) || (w1 == h2 && h1 == w2); }

// A new entry for |path| with a thumbnail fitting |side|; null when none can be made.
std::unique_ptr<PrintPhotoEntry> MakeEntry(const std::u16string& path, int32_t side, size_t titleUnits) {
  // A path cut to fit would name another file.
  if (path.empty() || path.size() >= 1023) return nullptr;
  auto e = std::make_unique<PrintPhotoEntry>();
  if (DecodeThumbnail(path.c_str(), side, &e->thumbnail, 1) <= 0) return nullptr;
  std::memcpy(e->path, path.data(), path.size() * sizeof(char16_t));
  CopyStringCut(e->title, (int32_t)titleUnits, TitleOf(path).c_str());
  // The list icon: the thumbnail's centred square at 22 x 22.
  const ImageBGRA8& t = e->thumbnail;
  // For a 120 x 80 thumbnail the side is 80 and the square runs from 20 to 100 across and from 0
  // to 80 down.
  const int32_t side2 = std::min(t.width, t.height);
  ImageRect square{(t.width - side2) / 2, (t.height - side2) / 2, (t.width - side2) / 2 + side2,
                   (t.height - side2) / 2 + side2};
  // A failed icon does not fail the entry: it stays empty, and FillCopyList then adds the row
  // without a picture.
  if (!t.ResampleTo(&e->icon, kListIconSide, kListIconSide, 4, &square)) e->icon.Free();
  return e;
}
}  // namespace

// ---------------------------------------------------------------------------------------
// papersize.set

std::u16string GetPaperSizesPath() {
  // The folder is created if need be. An empty result means there is no place for the user's file:
  // ReadPaperSizes then turns to the program folder, and WritePaperSizes gives up with 0.
  std::u16string folder = platform::VendorConfigFolder();
  if (folder.empty()) return {};
  if (folder.back() != u'/') folder += u'/';
  if (!platform::CreateDirectories(folder)) return {};
  return folder + kPaperSizeFile;
}

// The layout is a 2-byte record size followed by the presets as raw structures. An empty list
// still gives the 2 bytes, a valid file of no records.
std::vector<uint8_t> PaperSizesToBytes(const std::vector<PaperSizePreset>& presets) {
  std::vector<uint8_t> out(2 + presets.size() * kPresetBytes);
  std::memcpy(out.data(), &kPresetBytes, 2);
  for (size_t i = 0; i < presets.size(); i++) {
    PaperSizePreset p = presets[i];
    p.name[31] = 0;
    std::memcpy(out.data() + 2 + i * kPresetBytes, &p, kPresetBytes);
  }
  return out;
}

// False is returned only for records longer than this structure, and |out| is then left untouched.
// Fewer than 2 bytes count as an empty list, not as an error.
bool PaperSizesFromBytes(const uint8_t* bytes, size_t n, std::vector<PaperSizePreset>* out) {
  if (n < 2) {
    out->clear();
    return true;
  }
  uint16_t s;
  std::memcpy(&s, bytes, 2);
  if (s > kPresetBytes) return false;
  out->clear();
  // A record size of 0 holds no records (reading it would never advance).
  if (s == 0) return true;
  // A cut record at the end is dropped: with records of 40 bytes in a file of 100, those at 2 and
  // 42 are read, and the one at 82 would end at 122 and is left out.
  for (size_t at = 2; at + s <= n; at += s) {
    PaperSizePreset p;  // zeroed beyond a shorter record
    std::memcpy(&p, bytes + at, s);
    p.name[31] = 0;
    out->push_back(p);
  }
  return true;
}

// The user's file wins over the one in the program folder; the two are not merged. A file that is
// missing or cannot be read leaves |presets| as it was and still returns true; false means the
// records are longer than this program knows.
bool ReadPaperSizes(std::vector<PaperSizePreset>& presets) {
  std::u16string from = GetPaperSizesPath();
  if (from.empty() || !platform::IsRegularFile(from)) from = platform::ProgramFolder() + kPaperSizeFile;
  if (!platform::IsRegularFile(from)) return true;
  platform::File f;
  if (!f.Open(from, platform::File::ModeRead)) return true;
  std::vector<uint8_t> bytes(kMaxPaperFileBytes);
  size_t got = 0;
  if (!platform::TryRun([&] { got = f.Read(bytes.data(), bytes.size()); })) return true;
  std::vector<PaperSizePreset> read;
  if (!PaperSizesFromBytes(bytes.data(), got, &read)) return false;
  presets = std::move(read);
  return true;
}

// Writes the whole list to the user's file, including presets that came from the program folder.
// From then on that file is the one read, so deleted presets stay deleted even when the list
// becomes empty.
int WritePaperSizes(const std::vector<PaperSizePreset>& presets) {
  const std::u16string path = GetPaperSizesPath();
  if (path.empty()) return 0;
  const std::vector<uint8_t> bytes = PaperSizesToBytes(presets);
  return platform::ReplaceFileAtomic(path, bytes.data(), bytes.size()) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// The dialog

CBatchPrintDlg::CBatchPrintDlg() { m_bRecordHistory = 0; }

CBatchPrintDlg::~CBatchPrintDlg() {
  platform::CriticalLock g(m_lock);
  m_layout.Clear();
  m_photos.clear();
}

// Layout and photos go under one lock, so a thread holding m_lock never meets a layout whose
// photos are gone. The destructor clears them as well, for a dialog that ends without this call.
void CBatchPrintDlg::Destroy(int flag) {
  m_menu.Destroy(flag);
  {
    platform::CriticalLock g(m_lock);
    m_layout.Clear();
    m_photos.clear();
  }
  CAlgorithmDialog::Destroy(flag);
}

// Camera RAW and unknown types are refused, and a path listed already is not looked for, unlike in
// AddChosenFiles. The thumbnail is decoded before the lock is taken, so the lock is held only for
// the insertion. The list controls are not refilled here; OnInitDialog does that, so this belongs
// before Create.
int CBatchPrintDlg::AddPhoto(const char16_t* path) {
  if (!path) return 0;
  const ImageFileType type = GetImageFileType(path);
  if (type == kImageFileRaw || type == kImageFileOther) return 0;
  std::unique_ptr<PrintPhotoEntry> e = MakeEntry(path, kAlbumThumbnail, 256);
  if (!e) return 0;
  platform::CriticalLock g(m_lock);
  m_photos.push_back(std::move(e));
  m_layout.Clear();
  return 1;
}

int CBatchPrintDlg::OnInitDialog() {
  m_pPresetList = dynamic_cast<CFlatSimpleList*>(GetControl(kBatchPrintPresets));
  m_pCopyList = dynamic_cast<CFlatSimpleList*>(GetControl(kBatchPrintCopies));
  CDialogControl* panelArea = GetControl(kBatchPrintPanelArea);
  CDialogControl* widthField = GetControl(kBatchPrintWidth);
  if (!m_pPresetList || !m_pCopyList || !panelArea || !widthField || !GetControl(kBatchPrintHeight)) return 0;

  // The printer comes before the lists are filled, because its printable size decides which
  // presets FillPresetList shows. Without a printer the dialog does not open.
  if (!m_print.SelectPrinter()) return 0;
  m_print.GetPrintableSizeInches(&m_fPrintableWidth, &m_fPrintableHeight);
  m_nPrintableWidth = m_print.m_nPrintableWidth;
  m_nPrintableHeight = m_print.m_nPrintableHeight;

  if (auto* b = dynamic_cast<CSButton*>(GetControl(kBatchPrintCrop))) b->m_dropDownArrow = 1;
  m_icons.Free();
  if (!m_icons.LoadStrip(GetSkinRenderer().MakeSkinFilePath(u"batchprint.png"), 16) || m_icons.Count() < 11) return 0;

  // The side panel over its template area.
  const RECT area = panelArea->Bounds();
  panelArea->ShowSprite(0);
  const int32_t pw = area.right - area.left;
  // Ties the three lower buttons to the size field: with the panel area at 100 and the field at
  // 330, F is 230 and the buttons start at 200, 230 and 260 within the panel.
  const int32_t F = widthField->Bounds().top - area.top;
  if (!m_panel.Create(this, nullptr, kBatchPrintPanel, area, 3)) return 0;
  AddChild(&m_panel);
  m_panel.m_fillBackground = 0;
  // Plates a little darker than the dialog's ground, so that dimmed captions stay readable.
  int32_t ground = 44;
  if (!m_frameImage.IsEmpty()) {
    const uint8_t* p = m_frameImage.Pixel(m_frameImage.width / 2, m_frameImage.height / 2);
    // A weighted grey of the frame picture's middle pixel, stored blue first. Red 60, green 50 and
    // blue 40 give (180 + 300 + 40) / 10 = 52, and so a plate grey of 38.
    ground = (3 * p[2] + 6 * p[1] + p[0]) / 10;
  }
  m_panel.m_baseGrey = std::max(0, ground - 14);
  struct Item {
    int32_t id;
    const char16_t* key;
    int icon;
    int32_t top;
  };
  const Item items[] = {{kBatchPrintAddPhoto, u"dlgAddPhoto", 0, 0},
                        {kBatchPrintRemove, u"dlgRemoveCopy", 1, 30},
                        {kBatchPrintAddCopy, u"dlgAddCopy", 2, 80},
                        {kBatchPrintAddCopyAll, u"dlgAddCopyAll", 3, 110},
                        {kBatchPrintSavePreset, u"dlgSavePapersize", 4, F - 30},
                        {kBatchPrintDeletePreset, u"dlgDeleteSizePreset", 7, F},
                        {kBatchPrintFullPage, u"addfullcopy", 10, F + 30}};
  for (const Item& it : items)
    if (!m_panel.AddItem(it.id, RECT{0, it.top, pw, it.top + 30}, 1, TextOrKey(it.key), nullptr, m_icons.Get(it.icon),
                         nullptr))
      return 0;

  (void)ReadPaperSizes(m_presets);
  // Equal areas keep their order.
  std::stable_sort(m_presets.begin(), m_presets.end(), [](const PaperSizePreset& a, const PaperSizePreset& b) {
    // Smaller areas come first, 4 x 6 (24) before 5 x 7 (35). Copies hold indices into this
    // vector, so it may be reordered only here, before AddCopies has made any; a later sort would
    // tie copies to other presets.
    return a.width * a.height < b.width * b.height;
  });

  for (int32_t id : {kBatchPrintWidth, kBatchPrintHeight}) {
    auto* e = dynamic_cast<CEditSprite*>(GetControl(id));
    if (!e) return 0;
    // The fields take digits and points only, the characters ParseInches understands. Several
    // points can still be typed; parsing ends at the second.
    e->m_filter = kEditFilterListed;
    std::memcpy(e->m_allowedChars, u"0123456789.", sizeof(u"0123456789."));
    e->m_maxLength = 8;
  }
  if (!m_menu.Create(nullptr, m_renderWindow, 1, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;

  SetUpPreview();
  m_progressRect = RECT{};
  for (auto [id, icon] : {std::pair{kBatchPrintPrevious, kIconPrevious}, {kBatchPrintNext, kIconNext}})
    if (auto* b = dynamic_cast<CSButton*>(GetControl(id))) {
      platform::CriticalLock g(b->m_lock);
      (void)b->m_picture.CopyFrom(m_icons.Get(icon));
      b->m_fullRedraw = 1;
    }
  m_pCopyList->m_rowHeight = 24;

  FillPresetList();
  FillCopyList();
  UpdateControls();
  LayoutOkCancel();
  return 1;
}

// Row 0 is the custom size, and only with that row selected does UpdateControls let the size
// fields take input.
void CBatchPrintDlg::SetInitialFocus() {
  if (m_pPresetList) m_pPresetList->SelectRow(0, 1, 0);
  CWindowHost* window = WindowHostOf(this);
  if (auto* e = dynamic_cast<CEditSprite*>(GetControl(kBatchPrintWidth)); e && window) window->SetFocusSprite(e, 0);
  UpdateControls();
}

// The longer side is held against the longer printable side and the shorter against the shorter,
// so orientation does not matter: with 8 x 10.5 printable, 10 x 8 fits and 9 x 9 does not.
int CBatchPrintDlg::FitsPrintable(double width, double height) const {
  const double longer = std::max(width, height), shorter = std::min(width, height);
  return longer <= std::max(m_fPrintableWidth, m_fPrintableHeight) &&
         shorter <= std::min(m_fPrintableWidth, m_fPrintableHeight);
}

// Row 0 is the custom size; each later row has its preset index in m_presetRows. Presets too large
// for the paper are skipped, so rows and indices drift apart: if preset 1 of 0, 1, 2 does not fit,
// row 2 stands for preset 2.
void CBatchPrintDlg::FillPresetList() {
  if (!m_pPresetList) return;
  m_pPresetList->RemoveAllItems();
  m_presetRows.clear();
  (void)m_pPresetList->AddItem(TextOrKey(u"dlgCustomPrintSize"), m_icons.Get(kIconCustom));
  for (size_t i = 0; i < m_presets.size(); i++) {
    if (!FitsPrintable(m_presets[i].width, m_presets[i].height)) continue;
    if (m_pPresetList->AddItem(m_presets[i].name, m_icons.Get(kIconPreset)) < 0) break;
    m_presetRows.push_back((int32_t)i);
  }
  m_pPresetList->m_fullRedraw = 1;
  m_pPresetList->InvalidateRect(RECT{}, 1);
}

int32_t CBatchPrintDlg::SelectedPreset() const {
  if (!m_pPresetList) return -1;
  const int32_t row = m_pPresetList->m_selectedRow.load();
  // Row 0, no selection and a stale row beyond the list all give -1. Callers that must tell the
  // custom row from no selection ask CustomRowSelected as well.
  if (row < 1 || (size_t)row > m_presetRows.size()) return -1;
  return m_presetRows[(size_t)row - 1];
}

int CBatchPrintDlg::CustomRowSelected() const { return m_pPresetList && m_pPresetList->m_selectedRow.load() == 0; }

int32_t CBatchPrintDlg::SelectedRow() const {
  if (!m_pCopyList) return -1;
  const int32_t row = m_pCopyList->m_selectedRow.load();
  return row >= 0 && (size_t)row < m_rows.size() ? row : -1;
}

// Rebuilds the list and m_rows in step: a row number indexes both, so every AddItem needs its
// m_rows entry. A photo with copies of presets 3, 1, 3 and one custom size gives four rows: the
// photo, the custom size, preset 1 with count 1 and preset 3 with count 2.
void CBatchPrintDlg::FillCopyList() {
  if (!m_pCopyList) return;
  const int32_t selected = SelectedRow();
  // Read from the old rows before they are cleared. Afterwards the photo's own row is selected,
  // even if one of its copies was selected before. When a photo has just been removed, the same
  // index means the one that followed it, or nothing if it was the last.
  const int32_t keepPhoto = selected >= 0 ? m_rows[(size_t)selected].photo : -1;
  m_pCopyList->RemoveAllItems();
  m_rows.clear();
  m_nTotalCopies = 0;
  int32_t reselect = -1;
  for (size_t p = 0; p < m_photos.size(); p++) {
    PrintPhotoEntry& photo = *m_photos[p];
    if ((int32_t)p == keepPhoto) reselect = (int32_t)m_rows.size();
    m_rows.push_back(PrintListRow{1, -1, (int32_t)p, 0, 0});
    (void)m_pCopyList->AddItem(photo.title, photo.icon.IsEmpty() ? nullptr : &photo.icon);
    // Copies counted per preset, in preset order; custom sizes (and copies of a preset
    // that is gone) one row each.
    std::map<int32_t, int32_t> perPreset;
    for (PrintCopyEntry& c : photo.copies) {
      // Sets the back pointer to the photo that owns the copy now.
      c.photo = &photo;
      m_nTotalCopies++;
      if (c.preset >= 0 && (size_t)c.preset < m_presets.size()) {
        perPreset[c.preset]++;
        continue;
      }
      m_rows.push_back(PrintListRow{0, -1, (int32_t)p, c.width, c.height});
      (void)m_pCopyList->AddItem(platform::FormatText(TextOrKey(u"CustomizeCopy"), c.width, c.height).c_str(),
                                 m_icons.Get(kIconCustom));
    }
    for (auto [preset, count] : perPreset) {
      const PaperSizePreset& ps = m_presets[(size_t)preset];
      m_rows.push_back(PrintListRow{0, preset, (int32_t)p, ps.width, ps.height});
      (void)m_pCopyList->AddItem(platform::FormatText(u"%s(%d)", ps.name, count).c_str(), m_icons.Get(kIconPreset));
    }
  }
  if (reselect >= 0) m_pCopyList->SelectRow(reselect, 1, 0);
  m_pCopyList->m_fullRedraw = 1;
  m_pCopyList->InvalidateRect(RECT{}, 1);
}

int CBatchPrintDlg::ReadSizeFields(double* width, double* height) {
  auto* w = dynamic_cast<CEditSprite*>(GetControl(kBatchPrintWidth));
  auto* h = dynamic_cast<CEditSprite*>(GetControl(kBatchPrintHeight));
  if (!w || !h) return 0;
  *width = ParseInches(w->GetText());
  *height = ParseInches(h->GetText());
  return *width > 0 && *height > 0;
}

void CBatchPrintDlg::UpdateControls() {
  const int idle = m_nState.load() == kBatchPrintIdle;
  const int copyRow = SelectedRow() >= 0;
  const int preset = SelectedPreset() >= 0;
  const int custom = CustomRowSelected();
  auto* w = dynamic_cast<CEditSprite*>(GetControl(kBatchPrintWidth));
  auto* h = dynamic_cast<CEditSprite*>(GetControl(kBatchPrintHeight));
  const int fieldsHaveText = w && h && w->GetText()[0] && h->GetText()[0];
  m_panel.EnableItem(kBatchPrintAddPhoto, idle);
  m_panel.EnableItem(kBatchPrintRemove, idle && copyRow);
  m_panel.EnableItem(kBatchPrintAddCopy, idle && copyRow && preset);
  m_panel.EnableItem(kBatchPrintAddCopyAll, idle && preset);
  m_panel.EnableItem(kBatchPrintSavePreset, idle && custom && fieldsHaveText);
  m_panel.EnableItem(kBatchPrintDeletePreset, idle && (preset || custom));
  m_panel.EnableItem(kBatchPrintFullPage, idle);
  auto enable = [&](int32_t id, int on) {
    CDialogControl* c = GetControl(id);
    // Controls already in the wanted state are left alone. This method runs after nearly every
    // edit and selection, and would otherwise redraw them all each time.
    if (!c || c->m_acceptsInput.load() == (on ? 1 : 0)) return;
    c->m_acceptsInput = on ? 1 : 0;
    c->m_fullRedraw = 1;
    c->InvalidateRect(RECT{}, 1);
  };
  enable(kBatchPrintWidth, idle && custom);
  enable(kBatchPrintHeight, idle && custom);
  if (auto* b = dynamic_cast<CSButton*>(GetControl(kBatchPrintCrop))) {
    static constexpr const char16_t* kCropKeys[] = {u"dlgCropCrop", u"dlgCropLeave", u"dlgCropSmart"};
    (void)b->SetCaption(TextOrKey(kCropKeys[std::clamp(m_nCropMode, 0, 2)]));
    b->m_fullRedraw = 1;
    b->InvalidateRect(RECT{}, 1);
  }
  enable(kBatchPrintCrop, idle);
  int32_t pages, first, perView;
  {
    platform::CriticalLock g(m_lock);
    pages = m_layout.pageCount;
    first = m_nFirstPage;
    perView = m_preview.pagesPerView;
  }
  enable(kBatchPrintArrange, idle && m_nTotalCopies > 0);
  enable(kBatchPrintPrevious, idle && first >= 1);
  enable(kBatchPrintNext, idle && first + perView < pages);
  // The same condition OnOK tests: idle, with at least one arranged page.
  enable(1, idle && pages > 0);
  if (auto* t = dynamic_cast<CSStaticText*>(GetControl(kBatchPrintPageCount))) {
    // Pages are counted from 1 for the user: first = 2 with two pages per view out of 5 shows 3, 4
    // and 5. On the last page the end is limited to the page count.
    const std::u16string text =
        pages > 0 ? platform::FormatText(TextOrKey(u"pagescount"), first + 1, std::min(first + perView, pages), pages) : u"";
    t->SetText(text.c_str());
  }
  if (m_pPresetList) m_pPresetList->m_acceptsInput = idle;
  if (m_pCopyList) m_pCopyList->m_acceptsInput = idle;
}

// With |all| every photo gets one copy, otherwise only the photo that the selected row belongs to,
// be it a photo row or a copy row. Each check that can refuse comes before DiscardArrangement, so
// a refused request keeps the arrangement. The size is stored in the copy too, which lets it
// outlive its preset.
void CBatchPrintDlg::AddCopies(int all) {
  double width = 0, height = 0;
  int32_t preset = SelectedPreset();
  if (preset >= 0) {
    width = m_presets[(size_t)preset].width;
    height = m_presets[(size_t)preset].height;
  } else if (CustomRowSelected()) {
    if (!ReadSizeFields(&width, &height)) return;
    if (!FitsPrintable(width, height)) {
      (void)AppShowMessage(TextOrKey(u"Cannotfitin"), 0, 4);
      return;
    }
  } else {
    return;
  }
  std::vector<PrintPhotoEntry*> targets;
  // The pointers stay good while the list is worked through because m_photos holds its entries by
  // unique_ptr.
  if (all) {
    for (auto& p : m_photos) targets.push_back(p.get());
  } else {
    const int32_t row = SelectedRow();
    if (row < 0) return;
    targets.push_back(m_photos[(size_t)m_rows[(size_t)row].photo].get());
  }
  if (targets.empty()) return;
  DiscardArrangement();
  {
    platform::CriticalLock g(m_lock);
    for (PrintPhotoEntry* t : targets) {
      PrintCopyEntry c;
      c.preset = preset;
      c.width = width;
      c.height = height;
      c.photo = t;
      t->copies.push_back(c);
    }
  }
  FillCopyList();
  UpdateControls();
}

void CBatchPrintDlg::AddFullPageCopy() {
  // The custom row must be selected first, or AddCopies would take the selected preset instead of
  // the fields filled below. The 0.01 inch taken off matters because the value passes through text
  // of six digits: 8.266667 would become 8.26667, more than the printable width, and FitsPrintable
  // would refuse it.
  if (m_pPresetList) m_pPresetList->SelectRow(0, 1, 0);
  for (auto [id, value] :
       {std::pair{kBatchPrintWidth, m_fPrintableWidth - 0.01}, {kBatchPrintHeight, m_fPrintableHeight - 0.01}})
    if (auto* e = dynamic_cast<CEditSprite*>(GetControl(id))) e->SetText(platform::FormatText(u"%g", value).c_str());
  // Without a selected row each photo gets a full page copy.
  AddCopies(SelectedRow() < 0);
}

// A photo row takes the photo with all its copies. A copy row takes one copy only, so a preset row
// with count 3 goes to 2. Preset copies are matched by index, custom ones by size in either
// orientation.
void CBatchPrintDlg::RemoveSelected() {
  const int32_t row = SelectedRow();
  if (row < 0) return;
  const PrintListRow r = m_rows[(size_t)row];
  if (r.photo < 0 || (size_t)r.photo >= m_photos.size()) return;
  DiscardArrangement();
  {
    platform::CriticalLock g(m_lock);
    if (r.kind == 1) {
      m_photos.erase(m_photos.begin() + r.photo);
    } else {
      std::vector<PrintCopyEntry>& copies = m_photos[(size_t)r.photo]->copies;
      for (size_t i = 0; i < copies.size(); i++) {
        const PrintCopyEntry& c = copies[i];
        const bool custom = c.preset < 0 || (size_t)c.preset >= m_presets.size();
        if (r.preset >= 0 ? c.preset == r.preset : custom && SameSize(c.width, c.height, r.width, r.height)) {
          copies.erase(copies.begin() + (ptrdiff_t)i);
          break;
        }
      }
    }
  }
  FillCopyList();
  UpdateControls();
}

// A size that is already stored, in either orientation, ends this without asking for a name.
void CBatchPrintDlg::SavePreset() {
  double width, height;
  if (!ReadSizeFields(&width, &height)) return;
  for (const PaperSizePreset& p : m_presets)
    if (SameSize(p.width, p.height, width, height)) return;
  char16_t name[32] = {};
  POINT at{m_panel.Width(), GetControl(kBatchPrintWidth) ? GetControl(kBatchPrintWidth)->Bounds().top : 0};
  at = ClientToWindowPoint(POINT{m_panel.Bounds().right, at.y});
  if (!InputString(name, 31, TextOrKey(u"dlgPreset"), TextOrKey(u"Give a name"), at.x, at.y) || !name[0]) return;
  StorePreset(name, width, height);
}

// Names are compared without regard to case, and a known name gets the new size. A new name is
// added at the end rather than in order of area, so that the indices held by copies stay right;
// the sort happens when the dialog is next opened.
void CBatchPrintDlg::StorePreset(const char16_t* name, double width, double height) {
  if (!name || !name[0]) return;
  int32_t found = -1;
  for (size_t i = 0; i < m_presets.size(); i++)
    if (platform::EqualsNoCase(m_presets[i].name, name)) {
      found = (int32_t)i;
      break;
    }
  if (found < 0) {
    PaperSizePreset p;
    const size_t n = std::min<size_t>(platform::TextLength(name), 31);
    std::memcpy(p.name, name, n * sizeof(char16_t));
    m_presets.push_back(p);
    found = (int32_t)m_presets.size() - 1;
  }
  m_presets[(size_t)found].width = width;
  m_presets[(size_t)found].height = height;
  (void)WritePaperSizes(m_presets);
  FillPresetList();
  FillCopyList();
  UpdateControls();
}

// The copies' indices and the preset list change under one lock. With preset 2 deleted, a copy of
// 2 becomes custom (-1), one of 3 becomes 2, and one of 1 stays.
void CBatchPrintDlg::DeletePreset() {
  const int32_t preset = SelectedPreset();
  if (preset < 0) return;
  {
    platform::CriticalLock g(m_lock);
    // Copies keep their sizes: those of the deleted preset become custom copies, and the
    // indices above it move down with their presets.
    for (auto& p : m_photos)
      for (PrintCopyEntry& c : p->copies) {
        if (c.preset == preset)
          c.preset = -1;
        else if (c.preset > preset)
          c.preset--;
      }
    m_presets.erase(m_presets.begin() + preset);
  }
  (void)WritePaperSizes(m_presets);
  FillPresetList();
  FillCopyList();
  UpdateControls();
}

// Paths compare exactly, also against those added earlier in this loop, so a path given twice is
// added once. Files without a usable thumbnail are skipped silently; the result counts those
// added.
int CBatchPrintDlg::AddChosenFiles(const std::vector<std::u16string>& paths) {
  int added = 0;
  for (const std::u16string& path : paths) {
    bool listed = false;
    for (auto& p : m_photos)
      if (path == p->path) listed = true;
    if (listed) continue;
    std::unique_ptr<PrintPhotoEntry> e = MakeEntry(path, kFileThumbnail, 40);
    if (!e) continue;
    DiscardArrangement();
    platform::CriticalLock g(m_lock);
    m_photos.push_back(std::move(e));
    added++;
  }
  FillCopyList();
  UpdateControls();
  return added;
}

void CBatchPrintDlg::AddPhotosFromFiles() {
  FileDialogRequest request;
  request.filter = TextOrKey(u"AllSupportFile");
  request.callerKey = u"BatchPrint";
  request.multiple = true;
  std::vector<std::u16string> paths;
  if (!ShowOpenFileDialog(request, &paths)) return;
  (void)AddChosenFiles(paths);
}

// Values outside 0 to 2 are ignored, which also covers menu commands that are not crop entries.
// OnOK copies the mode into each print item.
void CBatchPrintDlg::SetCropMode(int32_t mode) {
  if (mode < 0 || mode > 2) return;
  m_nCropMode = mode;
  UpdateControls();
}

// Moves by one page, not by a whole view, and stops once the last page is visible: with 5 pages,
// two per view, the first page index goes no further than 3.
void CBatchPrintDlg::ShowPage(int32_t delta) {
  {
    platform::CriticalLock g(m_lock);
    if (delta < 0 && m_nFirstPage >= 1)
      m_nFirstPage--;
    else if (delta > 0 && m_nFirstPage + m_preview.pagesPerView < m_layout.pageCount)
      m_nFirstPage++;
    else
      return;
  }
  m_bPreviewRedraw = 1;
  InvalidateRect(m_preview.area, 1);
  UpdateControls();
}

void CBatchPrintDlg::OnCommand(int32_t id) {
  switch (id) {
    case kBatchPrintArrange:
      if (m_nState.load() == kBatchPrintIdle) AutoArrange();
      return;
    case kBatchPrintPrevious:
      return ShowPage(-1);
    case kBatchPrintNext:
      return ShowPage(1);
    case kBatchPrintCrop: {
      if (m_nState.load() != kBatchPrintIdle) return;
      m_menu.Close(0);
      static constexpr const char16_t* kCropKeys[] = {u"dlgCropCrop", u"dlgCropLeave", u"dlgCropSmart"};
      // The command ids are the menu base plus the mode; OnNotify subtracts the base again to get
      // the mode.
      for (int32_t i = 0; i < 3; i++) {
        m_menu.AppendItem(nullptr, kBatchPrintCropMenu + i, TextOrKey(kCropKeys[i]));
        m_menu.CheckItem(kBatchPrintCropMenu + i, i == m_nCropMode);
      }
      CDialogControl* button = GetControl(id);
      if (CWindowHost* window = WindowHostOf(this); window && button)
        window->TrackPopupMenu(&m_menu, button->ClientToWindowPoint(POINT{button->Width(), 0}), 1, 1, this);
      return;
    }
    default:
      CAlgorithmDialog::OnCommand(id);
  }
}

int CBatchPrintDlg::OnNotify(const SpriteMessage& msg) {
  const int idle = m_nState.load() == kBatchPrintIdle;
  switch (msg.id) {
    case SM_MENU_COMMAND:
      if (msg.sender == &m_menu) {
        // The menu may still be open when the state changes, so idle is tested again at the moment
        // of the choice.
        if (idle) SetCropMode((int32_t)msg.wParam - kBatchPrintCropMenu);
        return 1;
      }
      break;
    case SM_SELECTION_CHANGED:
      if (idle && (msg.sender == m_pPresetList || msg.sender == m_pCopyList)) UpdateControls();
      break;
    case SM_EDIT_CHANGED:
      UpdateControls();
      break;
    case SM_PANEL_ITEM_CLICKED:
      if (msg.sender != &m_panel || !idle) return 1;
      switch ((int32_t)msg.wParam) {
        case kBatchPrintAddPhoto:
          AddPhotosFromFiles();
          break;
        case kBatchPrintRemove:
          RemoveSelected();
          break;
        case kBatchPrintAddCopy:
          AddCopies(0);
          break;
        case kBatchPrintAddCopyAll:
          AddCopies(1);
          break;
        case kBatchPrintSavePreset:
          SavePreset();
          break;
        case kBatchPrintDeletePreset:
          DeletePreset();
          break;
        case kBatchPrintFullPage:
          AddFullPageCopy();
          break;
        default:
          break;
      }
      return 1;
    case SM_ROW_DBLCLK:
      if (!idle) return 1;
      // A double click on a size adds it to the selected photo, or to all photos when no row is
      // selected.
      if (msg.sender == m_pPresetList) return AddCopies(SelectedRow() < 0), 1;
      if (msg.sender == m_pCopyList) return RemoveSelected(), 1;
      break;
    case SM_ALGORITHM_PROGRESS:
      // Values from ALGORITHM_DONE_BASE up are job ends and not progress; they are left to the
      // base class below.
      if (msg.wParam < (uint64_t)ALGORITHM_DONE_BASE) {
        m_bPreviewRedraw = 1;
        InvalidateRect(m_preview.area, 1);
      }
      break;
    default:
      break;
  }
  return CAlgorithmDialog::OnNotify(msg);
}

int CBatchPrintDlg::Draw(uint32_t tick) {
  (void)ScrollStep();
  // Taken before the base class draws, so that the decision below does not depend on what that
  // call does to the mark. The pages are drawn after it and so lie on top.
  const int full = m_fullRedraw.load();
  int changed = CAlgorithmDialog::Draw(tick);
  if (full || m_bPreviewRedraw.load()) {
    // Without a canvas there is nothing to draw; the canvas, once made, is drawn whole.
    if (m_canvas.IsEmpty()) {
      m_bPreviewRedraw = 0;
      return changed;
    }
    DrawPages(m_canvas);
    // The preview changes without the dialog being marked: its tiles go out too.
    if (!full) InvalidateRect(m_preview.area, 0);
    changed = 1;
  }
  return changed;
}

void CBatchPrintDlg::OnOK() {
  if (m_nState.load() != kBatchPrintIdle) return;
  {
    platform::CriticalLock g(m_lock);
    if (m_layout.pageCount == 0) return;
  }
  // One item is made per size row, not per copy, so a preset row with count 3 is prepared once.
  // The row number goes into the temporary name, for example prt003, and keeps the items apart.
  m_prepare.m_items.clear();
  for (size_t r = 0; r < m_rows.size(); r++) {
    const PrintListRow& row = m_rows[r];
    if (row.kind == 1) continue;
    PrintItem item;
    // A plain pointer into m_photos. The list must not change while the job runs; the state set
    // below sees to that, since the panel and list commands are taken only when idle.
    item.photo = m_photos[(size_t)row.photo].get();
    if (!MakeTempFileName(item.tempPath, platform::FormatText(u"prt%03d", (int)r).c_str())) {
      (void)AppShowMessage(TextOrKey(u"unexpect"), 3, 4);
      return;
    }
    item.width = (int32_t)(row.width * kPrintPixelsPerInch);
    item.height = (int32_t)(row.height * kPrintPixelsPerInch);
    item.cropMode = m_nCropMode;
    item.photoIndex = row.photo;
    m_prepare.m_items.push_back(item);
  }
  g_algorithmThread.WaitWhileBusy();
  m_nProgress = 0;
  // The state changes before the job starts, so the controls are already locked when it begins. If
  // the start fails, it goes back to idle and the user can try again.
  m_nState = kBatchPrintPreparing;
  UpdateControls();
  m_bPreviewRedraw = 1;
  InvalidateRect(m_preview.area, 1);
  if (!StartJob(&m_prepare, nullptr, nullptr, nullptr, 0)) {
    m_nState = kBatchPrintIdle;
    UpdateControls();
    (void)AppShowMessage(TextOrKey(u"unexpect"), 3, 4);
  }
}

void CBatchPrintDlg::OnCancel() {
  CAlgorithmDialog::OnCancel();
  m_print.ReleaseDevice();
}

void CBatchPrintDlg::OnAlgorithmDone(int32_t, int64_t result) {
  // A result of 0 means the preparation failed. The message names the photo when the failed item
  // is known, nothing is printed, and the dialog ends as if cancelled.
  if (result == 0) {
    const int32_t failed = m_prepare.m_nFailedItem;
    const char16_t* title =
        failed >= 0 && (size_t)failed < m_prepare.m_items.size() && m_prepare.m_items[(size_t)failed].photo
            ? m_prepare.m_items[(size_t)failed].photo->title
            : u"";
    (void)AppShowMessage(platform::FormatText(TextOrKey(u"errwhenprintprepare"), title).c_str(), 3, 4);
    CAlgorithmDialog::OnCancel();
    m_print.ReleaseDevice();
    return;
  }
  m_nState = kBatchPrintPrinting;
  m_bPreviewRedraw = 1;
  InvalidateRect(m_preview.area, 1);
  g_algorithmClient.Clear();
  PrintPages();
  g_algorithmThread.WaitWhileBusy();
  StopTakingJobEnds();
  (void)UpdateData(1);
  m_result = 1;
}

// Paths that AddPhoto refuses are left out without a message, and the dialog opens even if none
// remain. The photos must be added before Create, because the lists are filled during
// initialisation. 0 also stands for a dialog that could not be made.
int RunBatchPrintDialog(const std::vector<std::u16string>& paths) {
  if (paths.empty()) return 0;
  CBatchPrintDlg dlg;
  for (const std::u16string& p : paths) (void)dlg.AddPhoto(p.c_str());
  RECT r{};
  if (!dlg.Create(kBatchPrintTemplate, &r)) return 0;
  return dlg.DoModal();
}
