// The batch print dialog: several photos, several copies of each in several print sizes
// (paper-size presets or custom sizes in inches), packed onto as few pages as it can, previewed
// page by page and printed. Print first prepares every distinct photo and size on the
// algorithm thread (CPrintPrepare), then prints the pages (BatchPrintLayout.cpp).
//
// The presets live in papersize.set: u16 record size (written as 80), then PaperSizePreset
// records to the end of the file.
//
// Window thread, except Draw and DrawPages (render thread, under the sprite's lock, which the
// window thread takes while it changes the copies or the arrangement).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch/BatchPrintLayout.h"
#include "batch/PrintManage.h"
#include "batch/PrintPrepare.h"
#include "core/ImageBuffer.h"
#include "dialogs/AlgorithmDialog.h"
#include "ui/controls/Menu.h"
#include "ui/controls/PanelSprite.h"

class CFlatSimpleList;

constexpr int32_t kBatchPrintTemplate = 185;
// Controls of template 185.
constexpr int32_t kBatchPrintWidth = 1001;
constexpr int32_t kBatchPrintHeight = 1002;
constexpr int32_t kBatchPrintPresets = 1004;
constexpr int32_t kBatchPrintPreview = 1099;
constexpr int32_t kBatchPrintPanelArea = 1121;
constexpr int32_t kBatchPrintArrange = 1193;
constexpr int32_t kBatchPrintCrop = 1194;
constexpr int32_t kBatchPrintCopies = 1195;
constexpr int32_t kBatchPrintPrevious = 1196;
constexpr int32_t kBatchPrintNext = 1197;
constexpr int32_t kBatchPrintPageCount = 1198;
constexpr int32_t kBatchPrintPanel = 1199;
// Side panel items.
constexpr int32_t kBatchPrintAddPhoto = 201;
constexpr int32_t kBatchPrintRemove = 202;
constexpr int32_t kBatchPrintAddCopy = 203;
constexpr int32_t kBatchPrintAddCopyAll = 204;
constexpr int32_t kBatchPrintSavePreset = 205;
constexpr int32_t kBatchPrintDeletePreset = 206;
constexpr int32_t kBatchPrintFullPage = 207;
// Crop menu commands: 200 + crop mode.
constexpr int32_t kBatchPrintCropMenu = 200;
// States.
constexpr int32_t kBatchPrintIdle = 0, kBatchPrintPreparing = 1, kBatchPrintPrinting = 2;

struct PaperSizePreset {
  double width = 0;  // inches
  double height = 0;
  char16_t name[32] = {};
};
static_assert(sizeof(PaperSizePreset) == 80);

// The per-user papersize.set ("Tavrin Softwares" folder, created when missing); empty when the
// folder cannot be made.
std::u16string GetPaperSizesPath();
// The bytes of a papersize.set and back. From bytes: false for a record size above 80
// (|out| untouched); size 0 reads as an empty list.
std::vector<uint8_t> PaperSizesToBytes(const std::vector<PaperSizePreset>& presets);
bool PaperSizesFromBytes(const uint8_t* bytes, size_t n, std::vector<PaperSizePreset>* out);
// The per-user file, else the program folder's copy; neither: the list stays. A record size
// above 80: false, the list stays.
bool ReadPaperSizes(std::vector<PaperSizePreset>& presets);
// Replaces the per-user file. 1 or 0.
int WritePaperSizes(const std::vector<PaperSizePreset>& presets);

// One row of the copy list.
struct PrintListRow {
  int32_t kind = 0;     // 1 a photo row, 0 a copy row
  int32_t preset = -1;  // -1 custom (and photo rows)
  int32_t photo = 0;
  double width = 0;  // inches; 0 in photo rows
  double height = 0;
};

class CBatchPrintDlg : public CAlgorithmDialog {
 public:
  CBatchPrintDlg();
  ~CBatchPrintDlg() override;

  // A photo from the album: refused for camera RAW files, files of no known picture type and
  // when no thumbnail can be made. 1 or 0.
  int AddPhoto(const char16_t* path);

  int OnInitDialog() override;
  void SetInitialFocus() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnCommand(int32_t id) override;
  int Draw(uint32_t tick) override;
  void OnOK() override;
  void OnCancel() override;
  void OnAlgorithmDone(int32_t jobId, int64_t result) override;
  void Destroy(int flag) override;

  void FillPresetList();
  void FillCopyList();
  void UpdateControls();
  // To every photo (all) or to the photo of the selected copy-list row.
  void AddCopies(int all);
  void RemoveSelected();
  void SavePreset();
  // The size under |name|: a preset of that name in any letter case changes, else one is
  // appended; the file is written and the lists refilled.
  void StorePreset(const char16_t* name, double width, double height);
  void DeletePreset();
  void AddFullPageCopy();
  void AddPhotosFromFiles();
  // Appends photos chosen in a file dialog (paths already listed are skipped). How many.
  int AddChosenFiles(const std::vector<std::u16string>& paths);
  void SetCropMode(int32_t mode);
  void ShowPage(int32_t delta);

  // --- layout, preview and printing (BatchPrintLayout.cpp) ---
  void SetUpPreview();
  void AutoArrange();
  int PlaceCopy(PrintCopyEntry* copy);
  // Forgets the arrangement (photos or copies changed).
  void DiscardArrangement();
  void DrawPages(ImageBGRA8& canvas);
  void DrawPlacedCopy(ImageBGRA8& canvas, const RECT& page, const PrintCopyEntry* copy, int32_t alpha);
  // Advances the smooth scroll by one frame; 1 while it moves.
  int ScrollStep();
  void PrintPages();
  int PrintPlacedCopy(const PrintCopyEntry* copy);

  // The preset list's selected preset (-1 none or the custom row), and whether the custom row
  // is selected.
  int32_t SelectedPreset() const;
  int CustomRowSelected() const;
  // The selected copy-list row, -1 when none.
  int32_t SelectedRow() const;
  // Both size fields as numbers; 0 when either is empty or zero.
  int ReadSizeFields(double* width, double* height);
  // Fits the printable area in either orientation.
  int FitsPrintable(double width, double height) const;

  // --- fields ---
  std::vector<std::unique_ptr<PrintPhotoEntry>> m_photos;
  std::vector<PrintListRow> m_rows;
  std::vector<PaperSizePreset> m_presets;
  std::vector<int32_t> m_presetRows;  // preset index of each preset-list row after the custom row
  int32_t m_nCropMode = kPrintCropSmart;
  int32_t m_nTotalCopies = 0;
  std::atomic<int32_t> m_nState{kBatchPrintIdle};
  CPrintManage m_print;
  double m_fPrintableWidth = 0, m_fPrintableHeight = 0;   // inches
  int32_t m_nPrintableWidth = 0, m_nPrintableHeight = 0;  // tenths of a millimetre
  CPrintPrepare m_prepare;

  CPanelSprite m_panel;
  ImageList m_icons;
  CSMenu m_menu;
  CFlatSimpleList* m_pPresetList = nullptr;
  CFlatSimpleList* m_pCopyList = nullptr;

  // Layout and preview (sprite lock).
  PrintLayout m_layout;
  PrintPreviewGeometry m_preview;
  int32_t m_nFirstPage = 0;
  double m_fScroll = 0;
  std::atomic<int32_t> m_bPreviewRedraw{1};
  std::atomic<int32_t> m_nPrintingPage{-1};
  int32_t m_bPrintFailed = 0;
};

// The album's print command: the dialog on the chosen photos. Its result, 0 when it did not open.
int RunBatchPrintDialog(const std::vector<std::u16string>& paths);
