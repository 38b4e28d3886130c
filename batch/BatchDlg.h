// The batch dialog: a list of photos is loaded, run through a scheme (optional) and saved as
// JPEG (through a JPEG preset), BMP or PNG under names built from the naming options, with the
// photo information carried over. The run is a chain of algorithm jobs driven by their ends:
// job i is the scheme run of file i, job 40,000 + i its JPEG encoding.
//
// Files the user did not choose are never replaced: an output that exists is written only
// after "Askoverwrite" (a Yes holds for the run), an output written earlier in the same run is
// never written again, and every output goes through a temporary file renamed over its name.
//
// Use: construct, AddFile / AddEntry, SetOutputFolder, SetScheme, then Create(183) and
// DoModal (1 after a run through every file, 2 after Cancel). Window thread only.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <unordered_set>
#include <string>
#include <vector>

#include "algorithms/export/JpegOptimize.h"
#include "batch/JpegPresets.h"
#include "batch/Scheme.h"
#include "core/ImageBuffer.h"
#include "core/ImageCodec.h"
#include "core/ImageInfo.h"
#include "dialogs/AlgorithmDialog.h"
#include "ui/controls/Menu.h"
#include "ui/controls/PanelSprite.h"

class CFlatSimpleList;

constexpr int32_t kBatchTemplate = 183;
constexpr int32_t kBatchMaxFiles = 19999;
constexpr int32_t kBatchJpegJobBase = 40000;

// Controls of template 183.
constexpr int32_t kBatchList = 1004;
constexpr int32_t kBatchListPanel = 1005;
constexpr int32_t kBatchAddItem = 9991;
constexpr int32_t kBatchRemoveItem = 9992;
constexpr int32_t kBatchScheme = 1185;
constexpr int32_t kBatchDropScheme = 1189;
constexpr int32_t kBatchSchemeTip = 1188;
constexpr int32_t kBatchInPlace = 1173;
constexpr int32_t kBatchFormat = 1174;
constexpr int32_t kBatchPreset = 1052;
constexpr int32_t kBatchPresetTip = 1176;
constexpr int32_t kBatchFolder = 1001;
constexpr int32_t kBatchBrowse = 1148;
constexpr int32_t kBatchBesideSource = 1187;
constexpr int32_t kBatchKeepTitle = 1183;
constexpr int32_t kBatchNumber = 1178;
constexpr int32_t kBatchAffix = 1179;
constexpr int32_t kBatchAffixSide = 1180;
constexpr int32_t kBatchProgress = 1186;
// Menu commands.
constexpr int32_t kBatchFormatMenuFirst = 400;  // 400 JPEG, 401 BMP, 402 PNG
constexpr int32_t kBatchSideMenuFirst = 500;    // 500 suffix, 501 prefix
constexpr int32_t kBatchPresetMenuFirst = 600;  // 600 + preset index

// Output formats and entry states.
constexpr int32_t kBatchJpeg = 0, kBatchBmp = 1, kBatchPng = 2;
constexpr int32_t kBatchToDo = 0, kBatchRunning = 1, kBatchDone = 2, kBatchFailed = -1;

struct BatchFileEntry {
  char16_t displayName[64] = {};
  char16_t path[1024] = {};
  ImageBGRA8 thumbnail;
  ImageBGRA16* picture = nullptr;  // set by a caller: used as it is, not loaded from the file
  int32_t skipScheme = 0;          // saved without running the scheme
  int32_t state = kBatchToDo;
};
void DestroyBatchFileEntry(BatchFileEntry& entry);

// The naming options of the dialog.
struct BatchOptions {
  uint32_t inPlace = 0;       // 1173
  uint32_t besideSource = 0;  // 1187
  uint32_t keepTitle = 1;     // 1183
  uint32_t number = 0;        // 1178
  std::u16string affix;       // 1179, at most 32 units
  int32_t affixSide = 0;      // 0 after the title, 1 before
  int32_t format = kBatchJpeg;
  std::u16string folder;      // 1001, at most 1000 units
};

// The path file n (1-based) of |source| is saved to, and the type it is written in. In place
// (not for camera RAW files): the source itself in its own type. Empty when nothing can be
// named (no source path).
std::u16string BatchOutputPath(const BatchOptions& options, const std::u16string& source, int32_t n,
                               ImageFileType* type);
// The list row of a path: the title (cut to 37 units and "..") and its extension.
std::u16string BatchDisplayName(const std::u16string& path);
// The quick 16-to-8 conversion of the list thumbnails.
int QuickBGRA16ToBGRA8(const ImageBGRA16& source, ImageBGRA8* out);

class CBatchDlg : public CAlgorithmDialog {
 public:
  CBatchDlg();
  ~CBatchDlg() override;

  // Appends a file not yet listed (paths compare exactly). 1 added, 0 not (listed, the list
  // full, no path).
  int AddFile(const char16_t* path);
  // Appends a ready entry (its picture and mark as given). 1 or 0 (the list is full).
  int AddEntry(const BatchFileEntry& entry);
  void SetOutputFolder(const char16_t* folder);
  // The dialog owns the scheme from here on (null: none).
  void SetScheme(std::unique_ptr<SchemeFile> scheme);
  const SchemeFile* Scheme() const { return m_scheme.get(); }
  std::vector<BatchFileEntry>& Files() { return m_files; }
  bool IsRunning() const { return m_bRunning != 0; }

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnCommand(int32_t id) override;
  void OnOK() override;
  void OnCancel() override;
  void OnAlgorithmDone(int32_t jobId, int64_t result) override;
  void DrawProgress() override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  virtual void UpdateControls();
  // The list rows again, with their state icons.
  void RefreshList();

  // --- the run ---
  void ProcessFile(int32_t index);
  int LoadBatchFile(BatchFileEntry& entry);
  void SaveOutput(int32_t index);
  void WriteOutputMetadata(const char16_t* path);
  void MakeThumbnail(BatchFileEntry& entry, const ImageBGRA16& picture);

  // --- fields ---
  std::vector<BatchFileEntry> m_files;
  std::unordered_set<std::u16string> m_listed;  // the entries' paths
  BatchOptions m_options;
  std::unique_ptr<SchemeFile> m_scheme;
  CAutomationScheme m_runner;
  CJpegOptimize m_jpeg;
  JpegOptimizeParams m_jpegParams;
  JpegPresetList m_presets;
  int32_t m_nPreset = 0;
  CPanelSprite m_listPanel;
  ImageList m_listPictures;  // add, remove, then the row states
  CSMenu m_menu;
  int32_t m_nMenuOwner = 0;
  CFlatSimpleList* m_pList = nullptr;  // template control 1004, not owned
  RECT m_progressArea{};

  ImageBGRA16 m_loaded;
  ImageBGRA16 m_output16;
  ImageBGRA8 m_output8;
  ImageBGRA8 m_jpegWork;
  ImageInfo m_info;
  int32_t m_bInfoRead = 0;
  std::u16string m_outputPath;
  std::u16string m_tempPath;  // the JPEG job's file, renamed over m_outputPath when it ends
  std::set<std::u16string> m_written;

  // Read by the progress drawing on the render thread.
  std::atomic<int32_t> m_bRunning{0};
  std::atomic<int32_t> m_nCurrent{0};
  std::atomic<int32_t> m_nFileProgress{0};
  std::atomic<int32_t> m_nOverall{0};
  int32_t m_bOverwriteConfirmed = 0;
  int32_t m_bCancelRequested = 0;

 protected:
  void EnableControl(int32_t id, int enabled);
  void SetButtonCaption(int32_t id, const char16_t* text, int dropDown);
  void ShowMenu(int32_t buttonId);
  void ChooseScheme();
  void ChooseFolder();
  void AddFilesFromDialog();
  void RemoveSelected();
  // The entry failed: the message |key| with its display name, state -1, on to the next.
  void FailEntry(int32_t index, const char16_t* key);
  void FinishEntry(int32_t index);
  void StopRun();
  void EndRun();
  void ReadOptions();
};

// The chroma-key page's batch: PNG beside each photo, named <title>.mat.png.
class CBatchChromakeyDlg : public CBatchDlg {
 public:
  int OnInitDialog() override;
  void UpdateControls() override;
};

// The album's batch command: the photos, the first one's folder as output folder. The result of
// the dialog (0 when it could not be made).
int RunBatchDialog(const std::vector<std::u16string>& paths);
