/*
 * Shows the schemes of two merged folder trees as a grid of live thumbnails and applies the chosen
 * one to the layer as a filter. OnInitDialog prepares the pictures and then calls ListSchemes,
 * which rebuilds m_entries and the grid together in the same order, so a grid index is also an
 * entry index. A click or a slider change requests a run, and RunAlgorithm starts it on a private
 * copy of the chosen entry. That run also remembers the scheme's path and name, without which OnOK
 * does nothing.
 */
#include "batch/InstantFilterDlg.h"

#include <algorithm>
#include <cstring>

#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/geometry/ImageSize.h"
#include "app/AppResources.h"
#include "batch/MakeBatchDlg.h"
#include "core/HistoryJournal.h"
#include "platform/Failure.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "ui/controls/Slider.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// The extension is matched without regard to case, and a name with no dot is refused.
bool IsSchemeFileName(const std::u16string& name) {
  const size_t dot = name.find_last_of(u'.');
  return dot != std::u16string::npos && platform::EqualsNoCase(std::u16string_view(name).substr(dot + 1), u"qwscm");
}

// Cuts at the last dot, so "warm.v2.qwscm" becomes "warm.v2".
std::u16string TitleOf(const std::u16string& name) {
  const size_t dot = name.find_last_of(u'.');
  return dot == std::u16string::npos ? name : name.substr(0, dot);
}

// The relative folder one level up ("a/b/" -> "a/").
std::u16string ParentOf(const std::u16string& relative) {
  if (relative.empty()) return relative;
  // The search starts before the trailing slash, which would otherwise be the one found. For "a/"
  // there is no earlier slash, so the result is the empty string, meaning the root.
  const size_t slash = relative.find_last_of(u'/', relative.size() - 2);
  return slash == std::u16string::npos ? std::u16string() : relative.substr(0, slash + 1);
}

}  // namespace

CInstantFilterDlg::CInstantFilterDlg() = default;

CInstantFilterDlg::~CInstantFilterDlg() {
  FreeEntries();
  m_folderPicture.Free();
  m_placeholder.Free();
  m_previewSource.Free();
}

void CInstantFilterDlg::FreeEntries() { m_entries.clear(); }

void CInstantFilterDlg::Destroy(int flag) {
  FreeEntries();
  m_runScheme.FreeSteps();
  CFilterDialog::Destroy(flag);
}

// The preview source keeps the picture's proportions with the longer side at 200: 4000 x 3000
// becomes 200 x 150. A very flat picture such as 10000 x 20 would round down to a height of 0, so
// each side is held to at least 1.
int CInstantFilterDlg::PreparePictures() {
  SkinRenderer& skin = GetSkinRenderer();
  if (!m_folderPicture.LoadFile(skin.MakeSkinFilePath(u"folderthumb.png")) ||
      !m_placeholder.LoadFile(skin.MakeSkinFilePath(u"unknownthumb.png")))
    return 0;
  if (m_before.IsEmpty() || m_before.width <= 0 || m_before.height <= 0) return 0;
  int32_t w = kInstantFilterPreviewSide, h = kInstantFilterPreviewSide;
  if (m_before.width >= m_before.height) h = std::max<int32_t>(1, (int32_t)((int64_t)m_before.height * w / m_before.width));
  else w = std::max<int32_t>(1, (int32_t)((int64_t)m_before.width * h / m_before.height));
  CImageSize size;
  size.m_nSubRangeStart = -1;  // a direct run on this thread: no progress, no cancel
  return size.ResampleFiltered(&m_before, &m_previewSource, w, h);
}

int CInstantFilterDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  if (auto* s = dynamic_cast<CSliderSprite*>(GetControl(kInstantFilterAmount))) s->SetRange(1, 100, 100, 1, u"%");
  int32_t top = 60;
  if (CDialogControl* divider = GetControl(kInstantFilterDivider)) top = divider->Bounds().bottom + 10;
  // The lower bounds keep the grid at least one pixel wide and high, even in a window too small
  // for its margins.
  const RECT grid{10, top, std::max<int32_t>(11, m_nTemplateWidth - 10), std::max<int32_t>(top + 1, Height() - 60)};
  if (!m_grid.Create(this, nullptr, kInstantFilterGrid, grid, 2)) return 0;
  AddChild(&m_grid);
  m_grid.m_multipleSelection = 0;
  m_roots = {UserSchemeFolder(), ProgramSchemeFolder()};
  m_current.clear();
  m_appliedPath.clear();
  m_appliedName.clear();
  // Must precede ListSchemes, which needs the preview source for its thumbnails and the two skin
  // pictures for folders and failed renders.
  if (!PreparePictures()) return 0;
  ListSchemes();
  return 1;
}

void CInstantFilterDlg::ListSchemes() {
  // Both roots' entries of the shown folder; the per-user root comes first and wins a name.
  std::vector<platform::DirEntry> files, folders;
  // Runs parallel to files: fileFolders[i] is the folder in which files[i] was found, needed
  // because the two roots are merged into one list.
  std::vector<std::u16string> fileFolders;
  bool listed = false;
  for (const std::u16string& root : m_roots) {
    std::vector<platform::DirEntry> found;
    // A folder may exist under just one root, so a failed listing is skipped.
    if (!platform::ListDirectory(root + m_current, found)) continue;
    listed = true;
    for (const platform::DirEntry& e : found) {
      if (e.isDirectory) {
        // Leaves out "." and ".." along with other folders whose name starts with a dot; the way
        // up is added separately below.
        if (e.name.empty() || e.name[0] == u'.') continue;
        // Names are compared exactly here, so two that differ only in case are both listed.
        if (std::none_of(folders.begin(), folders.end(), [&](const platform::DirEntry& f) { return f.name == e.name; }))
          folders.push_back(e);
      } else if (IsSchemeFileName(e.name)) {
        if (std::none_of(files.begin(), files.end(), [&](const platform::DirEntry& f) { return f.name == e.name; })) {
          files.push_back(e);
          fileFolders.push_back(root + m_current);
        }
      }
    }
  }
  // When neither root has the subfolder, the entries and grid stay as they were. At the root the
  // code goes on and shows an empty list.
  if (!listed && !m_current.empty()) return;

  FreeEntries();
  for (size_t i = 0; i < files.size(); ++i) {
    auto scheme = std::make_unique<SchemeFile>();
    // A file that does not load as a scheme gets no entry.
    if (!LoadSchemeFile(scheme.get(), (fileFolders[i] + files[i].name).c_str())) continue;
    // The title shown comes from the file name and replaces any name loaded with the scheme.
    CopyStringCut(scheme->m_szName, kSchemeTitleUnits, TitleOf(files[i].name).c_str());
    m_entries.push_back(std::move(scheme));
  }
  auto folderEntry = [&](const std::u16string& name, const std::u16string& path) {
    auto f = std::make_unique<SchemeFile>();
    f->m_bIsFolder = 1;
    CopyStringCut(f->m_szName, kSchemeTitleUnits, name.c_str());
    CopyStringCut(f->m_szPath, kSchemePathUnits, path.c_str());
    m_entries.push_back(std::move(f));
  };
  for (const platform::DirEntry& f : folders) folderEntry(f.name, m_current + f.name + u"/");
  if (!m_current.empty()) folderEntry(u"..", ParentOf(m_current));
  // Folders come before schemes, each group in name order without regard to case.
  std::sort(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
    if (a->m_bIsFolder != b->m_bIsFolder) return a->m_bIsFolder > b->m_bIsFolder;
    return platform::CompareNoCase(a->m_szName, b->m_szName) < 0;
  });

  // The thumbnail runs and the preview share the algorithm's helpers: never at once.
  g_algorithmThread.WaitWhileBusy();
  m_grid.RemoveAllItems();
  // Every entry adds one item, even when its thumbnail fails, because a skipped item would shift
  // the indexes used by OnNotify and RunAlgorithm.
  for (size_t i = 0; i < m_entries.size(); ++i) {
    ImageBGRA8 thumb;
    const bool folder = m_entries[i]->m_bIsFolder != 0;
    const bool made = !folder && RenderSchemeThumbnail((int32_t)i, &thumb);
    (void)m_grid.AddItem(m_entries[i]->m_szName, folder ? &m_folderPicture : made ? &thumb : &m_placeholder, 0);
    thumb.Free();
  }
  m_grid.SetViewMode(kListViewThumbnails);
  m_grid.Relayout(1);
  m_grid.m_fullRedraw = 1;
  m_grid.InvalidateRect(RECT{}, 1);
}

// Runs the whole scheme at full strength whatever the slider says, on the calling thread. The
// source, destination and parameters are passed as plain pointers, so they have to outlive the
// run.
int CInstantFilterDlg::RenderSchemeThumbnail(int32_t index, ImageBGRA8* out) {
  if (index < 0 || index >= (int32_t)m_entries.size() || m_previewSource.IsEmpty()) return 0;
  CAutomationScheme run;
  ImageBGRA16 result;
  run.m_pSource = &m_previewSource;
  run.m_pDest = &result;
  run.m_pParams = m_entries[(size_t)index].get();
  run.m_nStrength = 100;
  // Resizing is skipped for thumbnails, while RunAlgorithm leaves it on for the real picture.
  run.m_bSkipResize = 1;
  CopyStringCut(run.m_szDataFolder, kSchemeDataFolderUnits, platform::ProgramFolder().c_str());
  g_algorithmClient.Clear();
  const int ok = run.Run() && !result.IsEmpty() && result.ToBGRA8(out);
  result.Free();
  return ok;
}

int CInstantFilterDlg::OnNotify(const SpriteMessage& msg) {
  const int32_t index = (int32_t)(int64_t)msg.wParam;
  switch (msg.id) {
    case SM_VALUE_CHANGED:
      if (msg.sender == GetControl(kInstantFilterAmount)) RequestRun();
      break;
    case SM_ITEM_CLICKED:
      // A single click on a folder starts no run; activating it opens it.
      if (msg.sender == &m_grid && index >= 0 && index < (int32_t)m_entries.size() && !m_entries[(size_t)index]->m_bIsFolder)
        RequestRun();
      break;
    case SM_ITEM_ACTIVATED:
      if (msg.sender == &m_grid && index >= 0 && index < (int32_t)m_entries.size()) {
        if (m_entries[(size_t)index]->m_bIsFolder) {
          // The path is copied into m_current before ListSchemes frees the entry that holds it.
          m_current = m_entries[(size_t)index]->m_szPath;
          ListSchemes();
          // Returns at once, since index refers to the list that was just replaced.
          return 1;
        }
        RequestRun();
      }
      break;
    default: break;
  }
  return CFilterDialog::OnNotify(msg);
}

void CInstantFilterDlg::RunAlgorithm() {
  int32_t index;
  {
    platform::CriticalLock g(m_grid.Lock());
    index = m_grid.GetFirstSelected();
  }
  if (index < 0 || index >= (int32_t)m_entries.size() || m_entries[(size_t)index]->m_bIsFolder) return;
  const SchemeFile& entry = *m_entries[(size_t)index];
  // The job works on this copy because opening another folder frees m_entries, possibly while the
  // job is still reading.
  if (!m_runScheme.CopyFrom(entry)) return;
  m_runScheme.m_bIsFolder = 0;
  m_appliedPath = entry.m_szPath;
  m_appliedName = entry.m_szName;
  int32_t amount = 100;
  // The raw slider value is divided by its scale: 450 at scale 10 means 45 percent. Without a
  // slider the amount stays 100.
  if (auto* s = dynamic_cast<CSliderSprite*>(GetControl(kInstantFilterAmount)))
    amount = s->m_value.load() / std::max<int32_t>(1, s->m_scale.load());
  m_runner.m_nStrength = std::clamp<int32_t>(amount, 1, 100);
  m_runner.m_bSkipResize = 0;
  CopyStringCut(m_runner.m_szDataFolder, kSchemeDataFolderUnits, platform::ProgramFolder().c_str());
  (void)StartJob(&m_runner, &m_before, m_pLive, &m_runScheme, 0);
}

void CInstantFilterDlg::OnOK() {
  // No scheme has been run yet, so the base class is not called.
  if (m_appliedPath.empty()) return;
  CFilterDialog::OnOK();
  if (m_result.load() != 1 || !m_bRecordHistory || !m_pHistory) return;
  // A step counts as replayable only without a mask, with no earlier application, in blend mode 0
  // and at full opacity. The record below carries none of these conditions.
  const int replayable = !m_pMask && !m_bAppliedOnce && m_nBlendMode == 0 && m_nOpacity >= 100;
  // The record is the path in 16-bit units plus a terminating zero, so a path of 3 units takes 8
  // bytes.
  std::vector<uint8_t> record((m_appliedPath.size() + 1) * 2, 0);
  std::memcpy(record.data(), m_appliedPath.data(), m_appliedPath.size() * 2);
  char16_t caption[kHistoryCaptionUnits] = {};
  CopyStringCut(caption, kHistoryCaptionUnits, m_appliedName.c_str());
  // A failed push is only logged; the filter has already been applied by then.
  if (!m_pHistory->Push(kHistoryLayer, -1, caption, replayable, ALG_SCHEME, record.data(), (int)record.size()))
    WriteLogLine((std::string("The history step of an instant filter could not be recorded: ") + platform::DescribeLastFailure()).c_str());
}

int RunInstantFilterDialog() { return RunModalDialog<CInstantFilterDlg>(kInstantFilterTemplate); }
