/*
 * Runs a list of pictures through an optional scheme and saves each in the chosen format, one file
 * at a time. The run is a chain of messages: ProcessFile loads an entry and starts a job or posts
 * a job end to the dialog itself, OnAlgorithmDone passes the result to SaveOutput, and each
 * finished or failed entry leads to ProcessFile for the next. The picture buffers, the output path
 * and the temporary path are shared by all entries, so a step may use them only for the current
 * one.
 */
#include "batch/BatchDlg.h"

#include <algorithm>
#include <cstring>

#include "algorithms/framework/AlgorithmThread.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "batch/SaveDlg.h"
#include "core/ColorTables.h"
#include "core/QWDoc.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "ui/controls/Button.h"
#include "ui/controls/CheckBox.h"
#include "ui/controls/EditSprite.h"
#include "ui/controls/Tree.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/DrawText.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr int kIconInfo = 0, kIconQuestion = 1, kIconError = 3;
constexpr int kButtonsOk = 4, kButtonsYesNo = 5, kAnswerYes = 6;
// A scheme run's job id is the entry index, a JPEG run's is kBatchJpegJobBase plus the index.
// OnAlgorithmDone takes the id modulo this span to get the index back, so indices must stay below
// it and the base must be a multiple of it.
constexpr int32_t kJobSpan = 20000;

// A message with the entry's display name in place of its %s.
void Tell(const char16_t* key, const char16_t* name, int icon = kIconError) {
  (void)AppShowMessage(platform::FormatText(TextOrKey(key), name).c_str(), icon, kButtonsOk);
}

struct NamedFormat {
  const char16_t* key;
  const char16_t* extension;
  ImageFileType type;
};
// Indexed by BatchOptions::format, which is also the offset from kBatchFormatMenuFirst, so the
// order of the rows has to agree with kBatchJpeg and kBatchPng.
constexpr NamedFormat kFormats[] = {
    {u"fmtJpg", u".jpg", kImageFileJpeg}, {u"fmtBmp", u".bmp", kImageFileBmp}, {u"fmtPng", u".png", kImageFilePng}};

std::u16string TitleOf(const std::u16string& path) {
  std::u16string name = platform::NameOf(path);
  const size_t dot = name.find_last_of(u'.');
  // A leading dot doesn't count as the start of an extension: "a.b.jpg" gives "a.b", while ".jpg"
  // stays whole.
  if (dot != std::u16string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Entries and names

void DestroyBatchFileEntry(BatchFileEntry& entry) { entry.thumbnail.Free(); }

// Builds the name from up to three parts joined by dots. For "/in/cat.jpg" beside the source, with
// title, number 3, affix "mat" as suffix and format 2, the result is "/in/cat.003.mat.png". An
// empty source gives an empty path, which SaveOutput treats as a failure.
std::u16string BatchOutputPath(const BatchOptions& o, const std::u16string& source, int32_t n, ImageFileType* type) {
  if (source.empty()) return {};
  const ImageFileType own = GetImageFileType(source.c_str());
  // A raw source is not replaced even when in-place saving is on; it goes on to get a name in the
  // chosen format.
  if (o.inPlace && own != kImageFileRaw) {
    if (type) *type = own;
    return source;
  }
  const NamedFormat& f = kFormats[std::clamp(o.format, 0, 2)];
  if (type) *type = f.type;
  std::u16string folder = o.besideSource || o.folder.empty() ? platform::FolderOf(source) : o.folder;
  if (!folder.empty() && folder.back() != u'/') folder.push_back(u'/');
  std::u16string name;
  auto join = [&](const std::u16string& part) {
    if (!name.empty()) name.push_back(u'.');
    name += part;
  };
  if (o.affixSide == 1 && !o.affix.empty()) join(o.affix);
  // The title is also used when neither title nor number is chosen, so the name doesn't shrink to
  // the affix alone or to nothing.
  if (o.keepTitle || !o.number) join(TitleOf(source));
  if (o.number) join(platform::FormatText(u"%03d", n));
  if (o.affixSide != 1 && !o.affix.empty()) join(o.affix);
  // Cut before the extension is added, so a long name keeps its file type.
  if (name.size() > 255) name.resize(255);
  return folder + name + f.extension;
}

std::u16string BatchDisplayName(const std::u16string& path) {
  const std::u16string name = platform::NameOf(path);
  const size_t dot = name.find_last_of(u'.');
  const std::u16string title = dot != std::u16string::npos && dot > 0 ? name.substr(0, dot) : name;
  const std::u16string extension = dot != std::u16string::npos && dot > 0 ? name.substr(dot) : u"";
  char16_t cut[40] = {};
  // The title is cut on its own and the extension put back afterwards, so a long name in the list
  // still shows its type.
  CopyStringCut(cut, 40, title.c_str());
  char16_t whole[64] = {};
  CopyStringCut(whole, 64, (std::u16string(cut) + extension).c_str());
  return whole;
}

// A quick conversion for thumbnails; the saved picture goes through ToBGRA8Dithered instead.
// Returns 0 for an empty source or when the target can't be created.
int QuickBGRA16ToBGRA8(const ImageBGRA16& source, ImageBGRA8* out) {
  if (source.IsEmpty() || !out->Create(source.width, source.height)) return 0;
  const uint8_t* encode = SrgbEncodeTable;
  for (int32_t y = 0; y < source.height; ++y) {
    const uint16_t* s = source.Row(y);
    uint8_t* d = out->Pixel(0, y);
    for (int32_t x = 0; x < source.width; ++x, s += 4, d += 4) {
      const int32_t b = s[0], g = s[1], r = s[2];
      // Pushes red away from green, and blue likewise by a smaller factor: r = 40000 with g =
      // 30000 gives 43983. Greys stay as they are. The clamp is needed because the result indexes
      // the encode table.
      const int32_t r2 = std::clamp((int32_t)(r + 0.39832 * (r - g)), 0, 65535);
      const int32_t b2 = std::clamp((int32_t)(b + 0.0429289 * (b - g)), 0, 65535);
      d[0] = encode[b2];
      d[1] = encode[g];
      d[2] = encode[r2];
      // Alpha skips the encode table and just keeps its high byte, so 65535 becomes 255.
      d[3] = (uint8_t)(s[3] >> 8);
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// The dialog

CBatchDlg::CBatchDlg() {
  m_bRecordHistory = 0;
  m_info.Init();
  m_files.reserve(32);
}

CBatchDlg::~CBatchDlg() {
  for (BatchFileEntry& e : m_files) DestroyBatchFileEntry(e);
  // The path is still set here only when a JPEG job was started and its end was not handled, so
  // its file would otherwise stay behind.
  if (!m_tempPath.empty()) (void)platform::DeleteFile(m_tempPath);
  m_loaded.Free();
  m_output16.Free();
  m_output8.Free();
  m_jpegWork.Free();
  m_info.Release();
}

void CBatchDlg::Destroy(int flag) {
  m_menu.Destroy(flag);
  CAlgorithmDialog::Destroy(flag);
}

// Returns 0 for an empty path, a full list, a path that doesn't fit or one already listed.
// Duplicates are compared as text, so two spellings of one file count as two entries.
int CBatchDlg::AddFile(const char16_t* path) {
  if (!path || !path[0] || (int32_t)m_files.size() >= kBatchMaxFiles) return 0;
  // A path cut to fit would name another file.
  if (platform::TextLength(path) >= 1023 || m_listed.count(path)) return 0;
  BatchFileEntry entry;
  CopyStringCut(entry.displayName, 64, BatchDisplayName(path).c_str());
  CopyStringCut(entry.path, 1024, path);
  return AddEntry(entry);
}

int CBatchDlg::AddEntry(const BatchFileEntry& entry) {
  if ((int32_t)m_files.size() >= kBatchMaxFiles) return 0;
  // Guards the list while it changes; MakeThumbnail and RemoveSelected take the same lock.
  platform::CriticalLock g(m_lock);
  return platform::TryRun([&] {
           m_files.push_back(entry);
           m_listed.insert(entry.path);
         })
             ? 1
             : 0;
}

void CBatchDlg::SetOutputFolder(const char16_t* folder) {
  m_options.folder = folder ? folder : u"";
  // The same limit as the folder edit box gets in OnInitDialog.
  if (m_options.folder.size() > 1000) m_options.folder.resize(1000);
}

void CBatchDlg::SetScheme(std::unique_ptr<SchemeFile> scheme) { m_scheme = std::move(scheme); }

void CBatchDlg::EnableControl(int32_t id, int enabled) {
  CDialogControl* c = GetControl(id);
  // Returns early when nothing changes, so the frequent calls from UpdateControls don't redraw
  // every control.
  if (!c || c->m_acceptsInput.load() == (enabled ? 1 : 0)) return;
  c->m_acceptsInput = enabled ? 1 : 0;
  c->m_fullRedraw = 1;
  c->InvalidateRect(RECT{}, 1);
}

void CBatchDlg::SetButtonCaption(int32_t id, const char16_t* text, int dropDown) {
  auto* b = dynamic_cast<CSButton*>(GetControl(id));
  if (!b) return;
  b->m_dropDownArrow = dropDown;
  (void)b->SetCaption(text);
  b->m_fullRedraw = 1;
  b->InvalidateRect(RECT{}, 1);
}

// Binds the options to their controls, adds the built-in JPEG preset, loads the list pictures and
// creates the add/remove panel and the menu. The bindings come first because UpdateData(0) near
// the end uses them to show the options. Returns 0 as soon as a needed part can't be made.
int CBatchDlg::OnInitDialog() {
  if (!CAlgorithmDialog::OnInitDialog()) return 0;
  BindCurrentImage();
  BindControl(kBatchInPlace, &m_options.inPlace);
  BindControl(kBatchKeepTitle, &m_options.keepTitle);
  BindControl(kBatchNumber, &m_options.number);
  BindControl(kBatchBesideSource, &m_options.besideSource);
  BindControl(kBatchFolder, &m_options.folder);
  BindControl(kBatchAffix, &m_options.affix);
  if (auto* e = dynamic_cast<CEditSprite*>(GetControl(kBatchFolder))) e->m_maxLength = 1000;
  if (auto* e = dynamic_cast<CEditSprite*>(GetControl(kBatchAffix))) {
    e->m_maxLength = 32;
    e->m_filter = kEditFilterFileName;
  }

  (void)ReadJpegPresets(m_presets);
  // Leaves one place free for the default preset, which is appended last and selected at the
  // start.
  if (m_presets.presets.size() >= kJpegPresetMax) m_presets.presets.resize(kJpegPresetMax - 1);
  JpegPreset def;
  char16_t name[kJpegPresetNameUnits] = {};
  CopyStringCut(name, 31, TextOrKey(u"Defaultjpgpreset"));
  std::memcpy(def.name, name, sizeof name);
  JpegOptimizeParams p;
  p.unused0 = kJpegParamsMark;
  p.quality = 95;
  p.blockiness = 1;
  p.exifMode = 2;
  p.flags = JPEG_OPTIMIZE_WRITE;
  JpegOptimizeParamsToBytes(p, def.params);
  m_presets.presets.push_back(def);
  m_nPreset = (int32_t)m_presets.presets.size() - 1;
  m_jpegParams = m_presets.presets.back().Params();

  SkinRenderer& skin = GetSkinRenderer();
  m_listPictures.Free();
  // The order of loading fixes the picture numbers: 0 and 1 are the panel buttons, the strip
  // follows from 2, and the clear cell comes last. RefreshList expects three strip cells, which
  // puts the clear one at 5.
  if (!m_listPictures.AppendFile(skin.MakeSkinFilePath(u"add.png")) ||
      !m_listPictures.AppendFile(skin.MakeSkinFilePath(u"sub.png")) ||
      !m_listPictures.AppendStrip(skin.MakeSkinFilePath(u"batchstate.png"), 16))
    return 0;
  // A clear cell for the rows still to do, so that every name starts at the same place.
  {
    ImageBGRA8 clear;
    if (!clear.Create(16, 16)) return 0;
    std::memset(clear.data, 0, clear.byteSize);
    const int ok = m_listPictures.AppendCopy(&clear);
    clear.Free();
    if (!ok) return 0;
  }
  m_pList = dynamic_cast<CFlatSimpleList*>(GetControl(kBatchList));
  if (!m_pList) return 0;
  const RECT list = m_pList->Bounds();
  // 52 by 24 pixels above the right end of the list: two buttons of 24 with a gap of 4.
  const RECT panel{list.right - 52, list.top - 26, list.right, list.top - 2};
  if (!m_listPanel.Create(this, nullptr, kBatchListPanel, panel, 3)) return 0;
  AddChild(&m_listPanel);
  m_listPanel.m_fillBackground = 0;
  if (!m_listPanel.AddImageButton(kBatchAddItem, RECT{0, 0, 24, 24}, m_listPictures.Get(0), TextOrKey(u"Addfile")) ||
      !m_listPanel.AddImageButton(kBatchRemoveItem, RECT{28, 0, 52, 24}, m_listPictures.Get(1), TextOrKey(u"DelFile")))
    return 0;
  if (!m_menu.Create(nullptr, m_renderWindow, 1, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;

  if (CDialogControl* area = GetControl(kBatchProgress)) {
    // The template's control only marks the place. It is hidden, and DrawProgress paints into its
    // rectangle.
    m_progressArea = area->Bounds();
    area->ShowSprite(0);
  }
  m_progressRect = m_progressArea;
  CopyStringCut(m_runner.m_szDataFolder, kSchemeDataFolderUnits, platform::ProgramFolder().c_str());
  (void)UpdateData(0);
  RefreshList();
  UpdateControls();
  return 1;
}

// Rebuilds the list from m_files and restores the selection when that row still exists. Row
// numbers equal entry indices, which RemoveSelected depends on.
void CBatchDlg::RefreshList() {
  if (!m_pList) return;
  const int32_t selected = m_pList->m_selectedRow.load();
  m_pList->RemoveAllItems();
  for (const BatchFileEntry& e : m_files) {
    // 2 is running, 3 done, 4 failed and 5 the clear cell for entries still to do.
    const int icon = e.state == kBatchRunning ? 2 : e.state == kBatchDone ? 3 : e.state == kBatchFailed ? 4 : 5;
    if (m_pList->AddItem(e.displayName, icon >= 0 ? m_listPictures.Get(icon) : nullptr) < 0) break;
  }
  if (selected >= 0 && selected < (int32_t)m_files.size()) m_pList->SelectRow(selected, 0, 0);
  m_pList->m_fullRedraw = 1;
  m_pList->InvalidateRect(RECT{}, 1);
}

// Sets captions and enabled states from the options and the run state. It doesn't read the
// controls, so callers that need fresh input call ReadOptions first.
void CBatchDlg::UpdateControls() {
  const int idle = !m_bRunning;
  SetButtonCaption(kBatchFormat, TextOrKey(kFormats[std::clamp(m_options.format, 0, 2)].key), 1);
  SetButtonCaption(kBatchAffixSide, TextOrKey(m_options.affixSide == 1 ? u"AsPrefix" : u"AsSubfix"), 1);
  if (m_nPreset >= 0 && (size_t)m_nPreset < m_presets.presets.size())
    SetButtonCaption(kBatchPreset, m_presets.presets[(size_t)m_nPreset].name, 1);
  SetButtonCaption(kBatchScheme, m_scheme ? m_scheme->m_szName : TextOrKey(u"Noscheme"), 0);
  // The check boxes keep their look during a run (a disabled one loses its label); a click
  // on one is undone in OnNotify.
  for (int32_t id : {kBatchFormat, kBatchScheme, kBatchAffix, kBatchAffixSide, kBatchBrowse}) EnableControl(id, idle);
  EnableControl(kBatchDropScheme, idle && m_scheme != nullptr);
  EnableControl(kBatchPreset, idle && m_options.format == kBatchJpeg);
  EnableControl(kBatchFolder, idle && !m_options.besideSource);
  EnableControl(kBatchBrowse, idle && !m_options.besideSource);
  EnableControl(1, idle && !m_files.empty());
  const int selected = m_pList && m_pList->m_selectedRow.load() >= 0;
  m_listPanel.EnableItem(kBatchAddItem, idle);
  m_listPanel.EnableItem(kBatchRemoveItem, idle && selected);
  if (m_pList) m_pList->m_acceptsInput = idle;
}

// Copies the controls into the bound options; UpdateData(0) goes the other way.
void CBatchDlg::ReadOptions() { (void)UpdateData(1); }

// --- the run ---------------------------------------------------------------------------

void CBatchDlg::OnOK() {
  if (m_bRunning) return;
  ReadOptions();
  m_bRunning = 1;
  m_nCurrent = 0;
  m_nFileProgress = 0;
  // One Yes to the overwrite question holds for the rest of this run and is asked for again in the
  // next.
  m_bOverwriteConfirmed = 0;
  m_bCancelRequested = 0;
  m_written.clear();
  UpdateControls();
  // Starts at the first entry, but done and failed ones are skipped, so a start after a stopped
  // run carries on with the rest.
  ProcessFile(0);
}

void CBatchDlg::OnCancel() {
  if (m_bRunning) {
    // The current file still finishes; the next step of the chain closes the dialog.
    m_bCancelRequested = 1;
    return;
  }
  CAlgorithmDialog::OnCancel();
}

int CBatchDlg::LoadBatchFile(BatchFileEntry& entry) {
  CQWDoc doc;
  if (!doc.LoadImageFile(entry.path)) return 0;
  const int32_t layer = doc.currentLayer;
  // A document without a usable current layer counts as a failed load.
  if (layer < 0 || layer >= doc.LayerCount() || doc.layers[(size_t)layer]->pixels.IsEmpty()) return 0;
  // The document is thrown away: its layer's pixels become the working picture as they are.
  std::swap(static_cast<ImageBuffer&>(m_loaded), static_cast<ImageBuffer&>(doc.layers[(size_t)layer]->pixels));
  // The entry only borrows m_loaded. FinishEntry and FailEntry clear this pointer before the next
  // file is loaded into the same buffer.
  entry.picture = &m_loaded;
  return 1;
}

void CBatchDlg::MakeThumbnail(BatchFileEntry& entry, const ImageBGRA16& picture) {
  // Leaves 5 pixels free above and below, matching the offset at which DrawProgress draws the
  // thumbnail.
  const int32_t h = std::max<int32_t>(1, (m_progressArea.bottom - m_progressArea.top) - 10);
  ImageBGRA8 quick, thumb;
  if (picture.height > 0 && QuickBGRA16ToBGRA8(picture, &quick)) {
    // Keeps the proportions: a 6000 x 4000 picture at height 80 becomes 120 wide. The product is
    // taken in 64 bits so it can't overflow, and a very narrow picture still gets one pixel.
    const int32_t w = std::max<int32_t>(1, (int32_t)((int64_t)picture.width * h / picture.height));
    if (quick.ResampleTo(&thumb, w, h, 3)) {
      // The slow conversion is done before the lock is taken. The swap leaves the entry's former
      // thumbnail in thumb, which is freed below.
      platform::CriticalLock g(m_lock);
      std::swap(static_cast<ImageBuffer&>(entry.thumbnail), static_cast<ImageBuffer&>(thumb));
    }
  }
  quick.Free();
  thumb.Free();
}

// Takes entries from index on until one has a job under way, then returns; the end of that job
// continues the chain. Entries that fail here are passed over by the loop, and reaching the end of
// the list closes the run. Since it returns after each start, the call depth doesn't grow with the
// number of files.
void CBatchDlg::ProcessFile(int32_t index) {
  int32_t i = index;
  auto progress = [&] {
    int32_t done = 0;
    for (const BatchFileEntry& e : m_files) done += e.state == kBatchDone || e.state == kBatchFailed;
    m_nFileProgress = 0;
    // Each finished file counts 100 points, failed ones included, so the whole run is worth 100
    // times the number of files.
    m_nOverall = done * 100;
    m_bProgressChanged = 1;
    InvalidateRect(m_progressArea, 1);
  };
  progress();
  while (i >= 0 && i < (int32_t)m_files.size()) {
    // Checked between files, where no job is running, so the dialog can close without leaving a
    // half-written file.
    if (m_bCancelRequested) {
      m_bRunning = 0;
      CAlgorithmDialog::OnCancel();
      return;
    }
    BatchFileEntry& e = m_files[(size_t)i];
    if (e.state == kBatchDone || e.state == kBatchFailed) {
      ++i;
      progress();
      continue;
    }
    m_nCurrent = i;
    e.state = kBatchRunning;
    RefreshList();
    m_outputPath.clear();
    // Drops the previous file's metadata, so that it can't end up in this file's output when
    // reading fails.
    m_info.Release();
    m_info.Init();
    m_bInfoRead = e.path[0] ? m_info.ReadFile(e.path) : 0;
    // An entry that already has a picture keeps it and skips loading.
    if (!e.picture) {
      if (!LoadBatchFile(e)) {
        FailEntry(i, u"ErrOpeninbat");
        ++i;
        progress();
        continue;
      }
      // Loading counts for the first 20 points of a file; a scheme run covers 20 to 80 and the
      // JPEG step 80 to 100.
      m_nFileProgress = 20;
      m_nOverall += 20;
      m_bProgressChanged = 1;
    }
    MakeThumbnail(e, *e.picture);
    InvalidateRect(m_progressArea, 1);
    if (m_scheme && !e.skipScheme) {
      m_runner.m_nStrength = 100;
      m_runner.m_bSkipResize = 0;
      m_runner.m_pParent = nullptr;
      m_runner.m_nProgressStart = 20;
      m_runner.m_nProgressEnd = 80;
      m_runner.m_nLastProgress = 20;
      // On success the output belongs to the running job until its end message arrives, so nothing
      // more may be done here.
      if (StartJob(&m_runner, e.picture, &m_output16, m_scheme.get(), i)) return;
      FailEntry(i, u"Errinbat");
      ++i;
      progress();
      continue;
    }
    // Without a scheme the picture goes to the save step as if a scheme run had ended.
    if (m_output16.CopyFrom(e.picture) && PostSpriteMessage(this, SM_ALGORITHM_PROGRESS, ALGORITHM_DONE_BASE + i, 1, this))
      return;
    FailEntry(i, u"ErrBatSave");
    ++i;
    progress();
  }
  EndRun();
}

void CBatchDlg::EndRun() {
  // Waits for the worker before the client is cleared, so no job is still busy when the run ends.
  g_algorithmThread.WaitWhileBusy();
  g_algorithmClient.Clear();
  ReadOptions();
  m_bRunning = 0;
  StopTakingJobEnds();
  m_result = 1;
}

// Ends the run but keeps the dialog open. The current entry keeps its running state and its loaded
// picture, so the next start takes it up again without reading the file.
void CBatchDlg::StopRun() {
  m_bRunning = 0;
  m_bCancelRequested = 0;
  g_algorithmClient.Clear();
  m_nFileProgress = 0;
  m_bProgressChanged = 1;
  UpdateControls();
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

// Removes a leftover temporary file, tells the user and marks the entry failed. It doesn't move
// on: each caller continues with the next entry itself.
void CBatchDlg::FailEntry(int32_t index, const char16_t* key) {
  if (index < 0 || index >= (int32_t)m_files.size()) return;
  BatchFileEntry& e = m_files[(size_t)index];
  if (!m_tempPath.empty()) {
    (void)platform::DeleteFile(m_tempPath);
    m_tempPath.clear();
  }
  Tell(key, e.displayName);
  e.state = kBatchFailed;
  // Only the borrowed buffer is let go; a picture that came with the entry stays attached.
  if (e.picture == &m_loaded) e.picture = nullptr;
  RefreshList();
}

void CBatchDlg::FinishEntry(int32_t index) {
  BatchFileEntry& e = m_files[(size_t)index];
  e.state = kBatchDone;
  if (e.picture == &m_loaded) e.picture = nullptr;
  // SaveOutput checks this set, so two sources that lead to the same name don't overwrite each
  // other within a run.
  m_written.insert(m_outputPath);
  RefreshList();
}

int CBatchDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_ALGORITHM_PROGRESS) {
    // One message id serves two purposes: values below ALGORITHM_DONE_BASE are a percentage,
    // values from it upwards are the job id of a finished job, with its result in lParam.
    if (msg.wParam >= (uint64_t)ALGORITHM_DONE_BASE) {
      // The end this dialog posted itself for a file saved without a scheme run.
      if (msg.sender == this) {
        if (m_bRunning) OnAlgorithmDone((int32_t)(msg.wParam - ALGORITHM_DONE_BASE), msg.lParam);
        return 1;
      }
      return CAlgorithmDialog::OnNotify(msg);
    }
    if (m_bRunning) {
      int32_t done = 0;
      for (const BatchFileEntry& e : m_files) done += e.state == kBatchDone || e.state == kBatchFailed;
      m_nFileProgress = std::clamp<int32_t>((int32_t)msg.wParam, 0, 100);
      // Recomputed from the finished entries each time instead of added up, so repeated or skipped
      // progress messages can't make it drift.
      m_nOverall = done * 100 + m_nFileProgress;
      m_bProgressChanged = 1;
      InvalidateRect(m_progressArea, 1);
    }
    return 1;
  }
  if (msg.id == SM_PANEL_ITEM_CLICKED && msg.sender == &m_listPanel) {
    if (m_bRunning) return 1;
    if ((int32_t)msg.wParam == kBatchAddItem) AddFilesFromDialog();
    else if ((int32_t)msg.wParam == kBatchRemoveItem) RemoveSelected();
    return 1;
  }
  if (msg.id == SM_MENU_COMMAND && msg.sender == &m_menu) {
    const int32_t id = (int32_t)msg.wParam;
    // A menu opened before the run started may still send its choice; it is swallowed, because the
    // options must not change midway.
    if (m_bRunning) return 1;
    ReadOptions();
    if (id >= kBatchFormatMenuFirst && id <= kBatchFormatMenuFirst + 2) m_options.format = id - kBatchFormatMenuFirst;
    else if (id == kBatchSideMenuFirst || id == kBatchSideMenuFirst + 1) m_options.affixSide = id - kBatchSideMenuFirst;
    else if (id >= kBatchPresetMenuFirst && id < kBatchPresetMenuFirst + (int32_t)m_presets.presets.size()) {
      m_nPreset = id - kBatchPresetMenuFirst;
      m_jpegParams = m_presets.presets[(size_t)m_nPreset].Params();
    }
    UpdateControls();
    return 1;
  }
  if (msg.id == SM_SELECTION_CHANGED && m_pList && msg.sender == m_pList) {
    UpdateControls();
    return 1;
  }
  if (msg.id == SM_CHECK_CHANGED) {
    if (m_bRunning) {
      (void)UpdateData(0);
      return 1;
    }
    ReadOptions();
    UpdateControls();
  }
  return CAlgorithmDialog::OnNotify(msg);
}

void CBatchDlg::OnCommand(int32_t id) {
  // During a run only command 2 gets through, to the base class.
  if (m_bRunning && id != 2) return;
  switch (id) {
    case kBatchScheme: ChooseScheme(); return;
    case kBatchDropScheme:
      m_scheme.reset();
      UpdateControls();
      return;
    case kBatchSchemeTip: (void)AppShowMessage(TextOrKey(u"schemetip"), kIconInfo, kButtonsOk); return;
    case kBatchPresetTip: (void)AppShowMessage(TextOrKey(u"jpgpresettip"), kIconInfo, kButtonsOk); return;
    case kBatchFormat:
    case kBatchPreset:
    case kBatchAffixSide: ShowMenu(id); return;
    case kBatchBrowse: ChooseFolder(); return;
    default: CAlgorithmDialog::OnCommand(id); return;
  }
}

void CBatchDlg::ShowMenu(int32_t buttonId) {
  m_menu.Close(0);
  CDialogControl* button = GetControl(buttonId);
  if (!button) return;
  // Typed text and check marks are taken over before the menu marks the current choice.
  ReadOptions();
  switch (buttonId) {
    case kBatchFormat:
      for (int32_t i = 0; i < 3; ++i) {
        m_menu.AppendItem(nullptr, kBatchFormatMenuFirst + i, TextOrKey(kFormats[i].key));
        m_menu.CheckItem(kBatchFormatMenuFirst + i, i == m_options.format);
      }
      break;
    case kBatchAffixSide:
      m_menu.AppendItem(nullptr, kBatchSideMenuFirst, TextOrKey(u"AsSubfix"));
      m_menu.AppendItem(nullptr, kBatchSideMenuFirst + 1, TextOrKey(u"AsPrefix"));
      // The offset is the value of affixSide itself: 0 for suffix, 1 for prefix.
      m_menu.CheckItem(kBatchSideMenuFirst + m_options.affixSide, 1);
      break;
    case kBatchPreset:
      for (size_t i = 0; i < m_presets.presets.size(); ++i) {
        m_menu.AppendItem(nullptr, kBatchPresetMenuFirst + (int32_t)i, m_presets.presets[i].name);
        m_menu.CheckItem(kBatchPresetMenuFirst + (int32_t)i, (int32_t)i == m_nPreset);
      }
      break;
    default: return;
  }
  m_nMenuOwner = buttonId;
  if (CWindowHost* window = WindowHostOf(this))
    window->TrackPopupMenu(&m_menu, button->ClientToWindowPoint(POINT{0, button->Height()}), 1, 1, this);
}

void CBatchDlg::ChooseScheme() {
  FileDialogRequest r;
  r.title = u"dlgScheme";
  r.filter = TextOrKey(u"schemefilter");
  r.folder = platform::AppConfigFolder() + u"Schemes/";
  r.defaultExtension = u"qwscm";
  std::vector<std::u16string> paths;
  if (!ShowOpenFileDialog(r, &paths) || paths.empty()) return;
  // Cancelling the file dialog keeps the old scheme, but once a file is chosen the old one is
  // gone, even if the new one fails to load.
  m_scheme.reset();
  auto scheme = std::make_unique<SchemeFile>();
  if (!LoadSchemeFile(scheme.get(), paths[0].c_str())) {
    (void)AppShowMessage(TextOrKey(u"FailedToLoadScheme"), kIconError, kButtonsOk);
  } else {
    m_scheme = std::move(scheme);
  }
  UpdateControls();
}

void CBatchDlg::ChooseFolder() {
  // Needed before UpdateData(0) below, which writes all bound options back and would otherwise
  // undo edits not yet read.
  ReadOptions();
  FileDialogRequest r;
  r.title = u"SelectFolder";
  r.folder = m_options.folder;
  std::u16string folder;
  if (!ShowFolderDialog(r, &folder) || folder.empty()) return;
  SetOutputFolder(folder.c_str());
  (void)UpdateData(0);
  UpdateControls();
}

void CBatchDlg::AddFilesFromDialog() {
  FileDialogRequest r;
  r.title = u"Addfile";
  r.filter = TextOrKey(u"AllSupportFile");
  r.multiple = true;
  std::vector<std::u16string> paths;
  if (!ShowOpenFileDialog(r, &paths)) return;
  // A file that AddFile refuses is skipped without a message; only a full list ends the loop.
  for (const std::u16string& p : paths)
    if ((int32_t)m_files.size() >= kBatchMaxFiles || (!AddFile(p.c_str()) && (int32_t)m_files.size() >= kBatchMaxFiles)) break;
  RefreshList();
  UpdateControls();
}

void CBatchDlg::RemoveSelected() {
  const int32_t row = m_pList ? m_pList->m_selectedRow.load() : -1;
  if (row < 0 || row >= (int32_t)m_files.size()) return;
  {
    platform::CriticalLock g(m_lock);
    DestroyBatchFileEntry(m_files[(size_t)row]);
    // Removed from the set before the entry goes, because the path is read from the entry. After
    // that the same file can be added again.
    m_listed.erase(m_files[(size_t)row].path);
    m_files.erase(m_files.begin() + row);
  }
  // Cleared before RefreshList, which would otherwise select the entry that moved up into this
  // row.
  m_pList->SelectRow(-1, 0, 0);
  RefreshList();
  UpdateControls();
}

// Continues the chain when a job ends. A scheme result, or the message posted without a scheme,
// leads to SaveOutput; a JPEG result is moved to its final name. Ends that arrive after the run
// was stopped are ignored.
void CBatchDlg::OnAlgorithmDone(int32_t jobId, int64_t result) {
  const int32_t i = jobId % kJobSpan;
  if (!m_bRunning || i < 0 || i >= (int32_t)m_files.size()) return;
  // Ids between the two ranges belong to neither kind of job.
  if (jobId >= kJobSpan && jobId < kBatchJpegJobBase) return;
  if (!result) {
    FailEntry(i, u"Errinbat");
    ProcessFile(i + 1);
    return;
  }
  if (jobId < kJobSpan) {
    SaveOutput(i);
    return;
  }
  // The JPEG is in its temporary file: the metadata goes in, then it takes its name.
  const std::u16string temp = m_tempPath;
  m_tempPath.clear();
  // Done before the rename, so the final name never shows a file without its metadata.
  if (m_bInfoRead) WriteOutputMetadata(temp.c_str());
  if (temp.empty() || !platform::IsRegularFile(temp) || !platform::RenameReplacing(temp, m_outputPath)) {
    // Put back so that FailEntry deletes the temporary file.
    m_tempPath = temp;
    FailEntry(i, u"ErrBatSave");
  } else {
    FinishEntry(i);
  }
  ProcessFile(i + 1);
}

// Works out the output path, asks once about overwriting, converts to 8 bits and writes. BMP and
// PNG are written here and the chain moves on at once; a JPEG is handed to a job, and
// OnAlgorithmDone finishes it.
void CBatchDlg::SaveOutput(int32_t i) {
  BatchFileEntry& e = m_files[(size_t)i];
  // An entry can carry a picture without a path. There is nothing to derive a name from, so it is
  // skipped with its own message.
  if (!e.path[0]) {
    Tell(u"IgnoreNoFileinbat", e.displayName);
    e.state = kBatchFailed;
    if (e.picture == &m_loaded) e.picture = nullptr;
    RefreshList();
    ProcessFile(i + 1);
    return;
  }
  ImageFileType type = kImageFileOther;
  // Numbers start at 1, so the first entry gets 001; the number follows the place in the list,
  // counting failed entries too.
  const std::u16string path = BatchOutputPath(m_options, e.path, i + 1, &type);
  const bool writable = type == kImageFileJpeg || type == kImageFileBmp || type == kImageFilePng;
  // A file this run wrote is never replaced by a later entry.
  if (path.empty() || !writable || m_output16.IsEmpty() || m_written.count(path)) {
    FailEntry(i, u"ErrBatSave");
    ProcessFile(i + 1);
    return;
  }
  // Replacing the source was chosen by the user, so it isn't asked about again.
  const bool inPlace = path == std::u16string(e.path) && m_options.inPlace;
  if (!inPlace && platform::Exists(path) && !m_bOverwriteConfirmed) {
    if (AppShowMessage(TextOrKey(u"Askoverwrite"), kIconQuestion, kButtonsYesNo) != kAnswerYes) {
      // No stops the whole run instead of passing over this one file.
      StopRun();
      return;
    }
    m_bOverwriteConfirmed = 1;
  }
  if (!m_output16.ToBGRA8Dithered(&m_output8)) {
    FailEntry(i, u"ErrBatSave");
    ProcessFile(i + 1);
    return;
  }
  m_outputPath = path;
  if (type == kImageFileJpeg) {
    if (m_nPreset >= 0 && (size_t)m_nPreset < m_presets.presets.size())
      m_jpegParams = m_presets.presets[(size_t)m_nPreset].Params();
    // Set again after the preset is copied in, since a stored preset may carry other flags.
    m_jpegParams.flags = JPEG_OPTIMIZE_WRITE;
    m_tempPath = TempNameBeside(path.c_str());
    std::memset(m_jpegParams.path, 0, sizeof m_jpegParams.path);
    // The buffer was cleared just before and the path must be shorter than it, so the copy below
    // always ends in a zero.
    if (m_tempPath.empty() || m_tempPath.size() >= std::size(m_jpegParams.path)) {
      // Emptied so that FailEntry doesn't try to delete a file that was never written.
      m_tempPath.clear();
      FailEntry(i, u"ErrBatSave");
      ProcessFile(i + 1);
      return;
    }
    std::memcpy(m_jpegParams.path, m_tempPath.data(), m_tempPath.size() * sizeof(char16_t));
    m_jpegParams.source = &m_output8;
    m_jpegParams.output = &m_jpegWork;
    m_jpeg.m_pParent = nullptr;
    m_jpeg.m_nProgressStart = 80;
    m_jpeg.m_nProgressEnd = 100;
    m_jpeg.m_nLastProgress = 80;
    // The job reads m_output8 and works in m_jpegWork through pointers, so both must stay
    // untouched until its end arrives.
    if (StartJob(&m_jpeg, nullptr, nullptr, &m_jpegParams, kBatchJpegJobBase + i)) return;
    FailEntry(i, u"Errinbat");
    ProcessFile(i + 1);
    return;
  }
  const int png = type == kImageFilePng;
  // The callback fills a temporary file, PNG metadata included. When it returns 0 the save counts
  // as failed.
  const int ok = WriteFileReplacing(path.c_str(), [&](const char16_t* temp) {
    if (!m_output8.SaveFile(temp, png)) return 0;
    if (png && m_bInfoRead) WriteOutputMetadata(temp);
    return 1;
  });
  if (ok) FinishEntry(i);
  else FailEntry(i, u"ErrBatSave");
  ProcessFile(i + 1);
}

void CBatchDlg::WriteOutputMetadata(const char16_t* path) {
  const ImageFileType type = GetImageFileType(path);
  if (type == kImageFileJpeg) {
    // Mode 1 uses WriteToFile and mode 2 copies the items; with another value the JPEG gets no
    // metadata here.
    if (m_jpegParams.exifMode == 1) (void)m_info.WriteToFile(path);
    else if (m_jpegParams.exifMode == 2) (void)m_info.CopyItemsToFile(path);
  } else if (type == kImageFilePng) {
    (void)m_info.CopyItemsToFile(path);
  }
}

// --- drawing ---------------------------------------------------------------------------

int CBatchDlg::Draw(uint32_t tick) { return CAlgorithmDialog::Draw(tick); }

void CBatchDlg::DrawProgress() {
  // Cleared before drawing, so a change that arrives meanwhile asks for another pass.
  m_bProgressChanged = 0;
  const RECT a = m_progressArea;
  // The well is written pixel by pixel without further checks, so the rectangle must lie wholly
  // inside the canvas.
  if (m_canvas.IsEmpty() || a.right <= a.left || a.bottom <= a.top || a.left < 0 || a.top < 0 ||
      a.right > m_canvas.width || a.bottom > m_canvas.height)
    return;
  // A sunken well a little darker than the dialog.
  for (int32_t y = a.top; y < a.bottom; ++y)
    for (int32_t x = a.left; x < a.right; ++x) {
      uint8_t* p = m_canvas.Pixel(x, y);
      const int edge = y == a.top || x == a.left ? 14 : y == a.bottom - 1 || x == a.right - 1 ? 56 : 24;
      p[0] = p[1] = p[2] = (uint8_t)edge;
      p[3] = 255;
    }
  if (!m_bRunning || m_files.empty()) return;
  RECT clip{a.left + 1, a.top + 1, a.right - 1, a.bottom - 1};
  // The overall percentage takes the right end (from 70 pixels before the edge); the
  // thumbnails of the files so far run leftwards from it, the newest first.
  const int32_t numberLeft = a.right - 70;
  int32_t right = numberLeft - 10;
  RECT thumbs{clip.left, clip.top, std::min(clip.right, right), clip.bottom};
  for (int32_t i = std::min<int32_t>(m_nCurrent, (int32_t)m_files.size() - 1); i >= 0 && right > a.left; --i) {
    const ImageBGRA8& t = m_files[(size_t)i].thumbnail;
    if (t.IsEmpty()) continue;
    int32_t w = t.width;
    // At 50 percent a thumbnail 120 wide shows its left 60 pixels. Earlier files are shown in
    // full.
    if (i == m_nCurrent) w = t.width * std::clamp(m_nFileProgress.load(), 0, 100) / 100;
    // The current file's picture is revealed from the left as it progresses.
    const int32_t left = right - t.width;
    RECT c{std::max(thumbs.left, left), thumbs.top, std::min(thumbs.right, left + w), thumbs.bottom};
    if (c.right > c.left) BlendImage(m_canvas, t, left, a.top + 5, 0, &c, 256);
    // Moves on by the full width even for a partly shown picture, so the row doesn't shift while
    // it is revealed.
    right -= t.width + 10;
  }
  const int64_t all = (int64_t)m_files.size() * 100;
  // With four files, two done and the third at 50, the points are 250 of 400, which shows as 62.
  const int32_t percent = (int32_t)std::clamp<int64_t>(all ? (int64_t)m_nOverall * 100 / all : 0, 0, 100);
  const std::u16string digits = platform::FormatText(u"%02d", percent);
  const ImageList& glyphs = GetSkinRenderer().digits;
  const int32_t cell = 20;
  const int32_t h = glyphs.Get(0) ? glyphs.Get(0)->height : 24;
  const int32_t y = a.top + (a.bottom - a.top - h) / 2;
  // Two digits start half a cell further right than three, which keeps the number near the middle
  // of its space.
  int32_t x = numberLeft + (digits.size() < 3 ? cell / 2 : 0) - 10;
  for (char16_t d : digits) {
    if (const ImageBGRA8* g = glyphs.Get(d - u'0')) BlendImage(m_canvas, *g, x, y, 0, &clip, 256);
    x += cell;
  }
  DrawTextInRect(m_canvas, u"%", 14, RECT{x + 1, y + h / 3, a.right - 2, y + h}, 0xFFD0D0D0, 0, 1);
}

// ---------------------------------------------------------------------------------------
// The chroma-key batch

int CBatchChromakeyDlg::OnInitDialog() {
  // Set before the base class runs, so its first UpdateControls already shows PNG.
  m_options.format = kBatchPng;
  if (!CBatchDlg::OnInitDialog()) return 0;
  // With the title kept and no number, "cat.jpg" is saved beside the source as "cat.mat.png".
  // UpdateData(0) below brings these values into the controls, which the base class had filled
  // already.
  m_options.affix = u"mat";
  m_options.affixSide = 0;
  m_options.besideSource = 1;
  (void)UpdateData(0);
  UpdateControls();
  return 1;
}

void CBatchChromakeyDlg::UpdateControls() {
  // The base class goes first, because it enables these buttons again whenever no run is active;
  // the lines below then switch them off.
  CBatchDlg::UpdateControls();
  // Off and out of reach: a disabled check box would show without its label.
  if (CDialogControl* inPlace = GetControl(kBatchInPlace)) {
    inPlace->m_acceptsInput = 0;
    inPlace->ShowSprite(0);
  }
  EnableControl(kBatchFormat, 0);
  EnableControl(kBatchScheme, 0);
  EnableControl(kBatchDropScheme, 0);
}

// Returns 0 when there are no paths or the dialog can't be created, otherwise the result of
// DoModal. Files that AddFile refuses are left out without a message.
int RunBatchDialog(const std::vector<std::u16string>& paths) {
  if (paths.empty()) return 0;
  CBatchDlg dlg;
  for (const std::u16string& p : paths)
    if ((int32_t)dlg.Files().size() >= kBatchMaxFiles) break;
    else (void)dlg.AddFile(p.c_str());
  // The first file's folder is the default for output. It is set before Create, so that it is
  // there when OnInitDialog fills the controls.
  dlg.SetOutputFolder(platform::FolderOf(paths[0]).c_str());
  RECT r{};
  if (!dlg.Create(kBatchTemplate, &r)) return 0;
  return dlg.DoModal();
}
