/*
 * Saves the open document as a project, a picture or a single layer, and runs the panel that
 * offers these choices. OnNotify leads a click to one of the save methods, which asks for a path
 * where it needs one, calls a free function that writes the file, and turns its kSave result into
 * a message or into EndWith(1). Picture writers work on a temporary file beside the target that is
 * renamed over it at the end, so a failed save leaves the old file as it was. The free functions
 * that return a kSave result show no messages themselves.
 */
#include "batch/SaveDlg.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>

#include "algorithms/framework/Algorithm.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/QuorvaneDlg.h"
#include "app/Registry.h"
#include "batch/JpgSaveDlg.h"
#include "core/ImageCodec.h"
#include "core/ImageInfo.h"
#include "core/PSDLayerSave.h"
#include "core/QWDoc.h"
#include "editor/EditPage.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "ui/controls/Tree.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/host/RenderWindow.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {
constexpr char16_t kLastPathSection[] = u"Last Path";
constexpr int kLastPathUnits = 1024;
// All bits set, handed to Flatten as the ground under the layers.
constexpr uint64_t kOpaqueWhite = ~0ull;

void Message(const char16_t* key, int iconKind = 0, int buttons = 4) { (void)AppShowMessage(TextOrKey(key), iconKind, buttons); }

// The file's name without its extension.
std::u16string TitleOf(std::u16string_view path) {
  std::u16string name = platform::NameOf(path);
  const size_t dot = name.rfind(u'.');
  // A dot in first place belongs to the name: ".scan" stays whole, while "photo.final.jpg" becomes
  // "photo.final".
  if (dot != std::u16string::npos && dot > 0) name.resize(dot);
  return name;
}

bool EndsWithNoCase(std::u16string_view text, std::u16string_view ending) {
  // The length is compared first, because the subtraction would wrap for a text shorter than the
  // ending.
  return text.size() >= ending.size() && platform::EqualsNoCase(text.substr(text.size() - ending.size()), ending);
}

// The platform's save dialog on a proposed path; empty when cancelled.
std::u16string AskSavePath(const std::u16string& proposed, const char16_t* filterKey, const char16_t* extension,
                           const char16_t* title) {
  FileDialogRequest r;
  r.title = title ? title : u"";
  if (filterKey) r.filter = TextOrKey(filterKey);
  // The proposal is split into folder and name, so the dialog opens in the folder last used with
  // the name already filled in.
  r.folder = platform::FolderOf(proposed);
  r.name = platform::NameOf(proposed);
  r.defaultExtension = extension ? extension : u"";
  std::u16string path;
  if (!ShowSaveFileDialog(r, &path)) return {};
  return path;
}
}  // namespace

// ---------------------------------------------------------------------------------------
// "Last Path"

std::u16string GetLastPathFileName(const char16_t* sourcePath, const char16_t* valueName) {
  // Builds a proposal without an extension: the folder remembered under valueName, or else the
  // source's own, plus the source's title. With "/out" remembered, "/pics/a.jpg" gives "/out/a".
  if (!sourcePath || !sourcePath[0]) return {};
  char16_t folder[kLastPathUnits] = {};
  (void)ReadRegString(kLastPathSection, valueName, u"", folder, kLastPathUnits, 1);
  const std::u16string title = TitleOf(sourcePath);
  if (folder[0]) {
    std::u16string f = folder;
    if (f.back() != u'/') f += u'/';
    return f + title;
  }
  return platform::FolderOf(sourcePath) + title;
}

// Keeps only the folder, under a value name for each kind of save, so that the kinds do not
// disturb one another.
int RememberLastPath(const char16_t* path, const char16_t* valueName) {
  if (!path || !path[0]) return 0;
  const std::u16string folder = platform::FolderOf(path);
  if (folder.empty()) return 0;
  return WriteRegString(kLastPathSection, valueName, folder.c_str());
}

// ---------------------------------------------------------------------------------------
// Files

std::u16string TempNameBeside(const char16_t* path) {
  static std::atomic<uint32_t> counter{0};
  // The random salt keeps two running processes apart, and the atomic counter keeps calls within
  // one process apart.
  static const uint32_t salt = std::random_device{}();
  const std::u16string name = platform::NameOf(path ? path : u"");
  // The target's extension only, so that a long name cannot make the temporary one too long.
  const size_t dot = name.rfind(u'.');
  // The extension is kept because SaveFile is told the format by nothing but the path. One longer
  // than 16 units with its dot is dropped.
  const std::u16string ext = dot == std::u16string::npos || name.size() - dot > 16 ? u"" : name.substr(dot);
  // The temporary file lies in the target's folder, so the final rename stays within one file
  // system.
  return platform::FolderOf(path ? path : u"") + u".qvsave-" +
         platform::FromUtf8(std::to_string(salt) + "-" + std::to_string(counter++)) +
         ext;
}

int WriteFileReplacing(const char16_t* path, const std::function<int(const char16_t* tempPath)>& writer) {
  if (!path || !path[0] || platform::NameOf(path).empty()) return 0;
  const std::u16string temp = TempNameBeside(path);
  // A file already there belongs to someone else. Returning here keeps it from being overwritten,
  // or deleted by the cleanup below.
  if (platform::Exists(temp)) return 0;
  // The target is touched only by the last step, after the writer has reported success and really
  // left a file. If any step fails, the temporary file is removed.
  const int ok = writer(temp.c_str()) && platform::IsRegularFile(temp) && platform::RenameReplacing(temp, path);
  if (!ok) (void)platform::DeleteFile(temp);
  return ok;
}

int WriteProjectFileResult(const char16_t* path, CQWDoc& doc, ImageInfo* info) {
  bool opened = false;
  const int ok = platform::ReplaceFileAtomic(path ? path : u"", [&](platform::File& file) {
    // Records that the callback was reached. On failure this separates a file that could not be
    // opened from one that could not be written, and the two have different messages.
    opened = true;
    const uint32_t n = info ? (uint32_t)info->items.size() : 0;
    // The item count comes first, then the document, then the items. LoadProjectFile reads in the
    // same order, so both must change together.
    file.Write(&n, 4);
    if (!doc.Serialize(file, 0, 1)) return 0;
    if (info && n && !info->SerializeItems(file, 0)) return 0;
    return 1;
  });
  if (ok) return kSaveDone;
  return opened ? kSaveFailed : kSaveCannotOpen;
}

bool WriteProjectFile(const char16_t* path, CQWDoc& doc, ImageInfo* info) {
  const int r = WriteProjectFileResult(path, doc, info);
  if (r == kSaveCannotOpen) Message(u"Cannotopenfile");
  else if (r != kSaveDone) Message(u"ErrorSave");
  return r == kSaveDone;
}

int LoadProjectFile(const char16_t* path, CQWDoc& doc, ImageInfo* info) {
  platform::File file;
  if (!file.Open(path, platform::File::ModeRead)) return 0;
  int loaded = 0;
  const bool ran = platform::TryRun(
      [&] {
        uint32_t n = 0;
        file.ReadExact(&n, 4);
        if (!doc.Serialize(file, 1, 1)) return;
        // Set before the items are read, and their result is not looked at: a short item list does
        // not cost the user the document.
        loaded = 1;
        // Items are read until one comes short; N only says whether there are any.
        if (n && info) (void)info->SerializeItems(file, 1);
      },
      "file");
  if (!ran || !loaded) {
    // After a failure the document may be half read, so it is emptied and not left to the caller
    // in that state.
    doc.Clear();
    return 0;
  }
  return 1;
}

int CanSaveOverOriginal(const char16_t* path) {
  const int type = GetImageFileType(path ? path : u"");
  // Relies on the numeric order of the file types: everything from JPEG to PCX counts, everything
  // outside is refused.
  return type >= kImageFileJpeg && type <= kImageFilePcx;
}

int FlattenTo8(const CQWDoc& doc, ImageBGRA8* out) {
  if (doc.LayerCount() == 0 || doc.width <= 0 || doc.height <= 0) return 0;
  ImageBGRA16 flat;
  // Layers are merged in 16 bits and dithered to 8 only at the end. The 16-bit picture is freed on
  // either outcome; the caller frees out.
  const int ok = doc.Flatten(&flat, kOpaqueWhite) && flat.ToBGRA8Dithered(out);
  flat.Free();
  return ok;
}

int SavePictureFile(const ImageBGRA8& picture, const char16_t* path, int withAlpha) {
  if (picture.IsEmpty()) return kSaveNothing;
  const int ok = WriteFileReplacing(
      path, [&](const char16_t* temp) { return const_cast<ImageBGRA8&>(picture).SaveFile(temp, withAlpha); });
  return ok ? kSaveDone : kSaveFailed;
}

int SaveOverOriginalFile(const CQWDoc& doc, const ImageInfo* info, const char16_t* path) {
  ImageBGRA8 picture;
  // Nothing has been written yet at this point, so kSaveNothing tells the caller that the original
  // is untouched.
  if (!FlattenTo8(doc, &picture)) {
    picture.Free();
    return kSaveNothing;
  }
  const int type = CanSaveOverOriginal(path) ? GetImageFileType(path) : -1;
  // The file keeps its own format. A type that may not be written over is -1 here, which ends the
  // expression before any temporary file is made.
  const int ok = type > 0 && WriteFileReplacing(path, [&](const char16_t* temp) {
    switch (type) {
      case kImageFileJpeg:
        if (!SaveJpegFile(temp, picture, 195)) return 0;
        // The metadata goes into the temporary file before the rename, so a failure here also
        // leaves the original alone. Without info the picture alone is enough.
        return info ? info->CopyItemsToFile(temp) : 1;
      case kImageFilePng:
        if (!picture.SaveFile(temp, 1)) return 0;
        return info ? info->CopyItemsToFile(temp) : 1;
      case kImageFileTiff:
        if (!picture.SaveFile(temp, 0)) return 0;
        return info ? info->CopyItemsToFile(temp) : 1;
      case kImageFileGif: return picture.SaveFile(temp, 1);
      case kImageFileBmp:
      case kImageFileTga:
      case kImageFilePcx: return picture.SaveFile(temp, 0);
      default: return 0;  // RAW files and unknown types are never written over
    }
  });
  picture.Free();
  return ok ? kSaveDone : kSaveFailed;
}

int ExportLayerFile(const ImageBGRA16& layer, const char16_t* path) {
  // The path's ending decides. PNG gets an 8-bit copy with alpha, while any other ending is
  // written as PSD from the 16-bit layer itself.
  if (EndsWithNoCase(path ? path : u"", u".png")) {
    ImageBGRA8 picture;
    if (layer.IsEmpty() || !layer.ToBGRA8(&picture)) {
      picture.Free();
      return kSaveNothing;
    }
    const int r = SavePictureFile(picture, path, 1);
    picture.Free();
    return r;
  }
  if (layer.IsEmpty()) return kSaveNothing;
  const int ok = WriteFileReplacing(path, [&](const char16_t* temp) { return CPSDLayerSave::Save(temp, &layer); });
  return ok ? kSaveDone : kSaveFailed;
}

int SaveJpegWithPresetFile(const ImageBGRA8& picture, const JpegPreset& preset, const ImageInfo* info,
                           const char16_t* path) {
  if (picture.IsEmpty()) return kSaveFailed;
  JpegOptimizeParams params = preset.Params();
  const int policy = params.exifMode;
  // The size target is adjusted for the metadata that the policy will add after the compression.
  // Without info, 256 stands in for its block size.
  params.targetKB = JpegTargetKB(params.targetKB, info ? info->GetExifBlockSize(policy) : 256);
  params.blockiness = 2;
  params.flags = JPEG_OPTIMIZE_WRITE;
  params.source = &picture;
  ImageBGRA8 work;
  params.output = &work;
  const int ok = WriteFileReplacing(path, [&](const char16_t* temp) {
    const size_t n = platform::TextLength(temp);
    // A path that fills the whole array would leave no room for the closing zero, so it is refused
    // instead of cut.
    if (n >= std::size(params.path)) return 0;
    std::memset(params.path, 0, sizeof params.path);
    // The path can be set only here, because the temporary name is not known until
    // WriteFileReplacing has made it.
    std::memcpy(params.path, temp, n * sizeof(char16_t));
    // Nobody is to receive the progress of a job run here.
    g_algorithmClient.Clear();
    CJpegOptimize opt;
    opt.m_pParams = &params;
    if (!opt.Run()) return 0;
    // Metadata is added after the encoder has written the file: policy 1 and policy 2 use
    // different writers, and any other value adds none.
    if (policy == 1) return info ? info->WriteToFile(temp) : 1;
    if (policy == 2) return info ? info->CopyItemsToFile(temp) : 1;
    return 1;
  });
  work.Free();
  return ok ? kSaveDone : kSaveFailed;
}

// ---------------------------------------------------------------------------------------
// The panel

CSaveDlg::CSaveDlg() = default;

CSaveDlg::~CSaveDlg() {
  m_icons.Free();
  m_include.Free();
}

// Stores borrowed pointers, which must stay valid for as long as the dialog is open. If this is
// not called, OnInitDialog takes the page being edited.
void CSaveDlg::SetDocument(CQWDoc* doc, ImageInfo* info, const char16_t* path) {
  m_pDoc = doc;
  m_pInfo = info;
  m_pPath = path;
}

void CSaveDlg::Destroy(int flag) { CDialogSprite::Destroy(flag); }

int CSaveDlg::OnInitDialog() {
  if (!m_pDoc) {
    if (CQuorvaneDlg* main = dynamic_cast<CQuorvaneDlg*>(g_mainWindow.load())) {
      if (CSEditPage* page = main->GetCurrentEditPage())
        SetDocument(main->GetCurrentDocument(), &page->m_imageInfo, page->m_path);
    }
  }
  m_nFileType = m_pDoc ? GetImageFileType(m_pPath ? m_pPath : u"") : -1;

  const int32_t w = DialogWidth(), h = DialogHeight();
  if (CDialogControl* cancel = GetControl(2)) cancel->SetBounds(10, h - 34, w - 20, 28);
  m_pList = dynamic_cast<CFlatSimpleList*>(GetControl(kSavePresetListId));
  if (!m_pList) return 0;
  const RECT list = m_pList->Bounds();

  SkinRenderer& skin = GetSkinRenderer();
  if (!m_icons.LoadStrip(skin.MakeSkinFilePath(u"save.png"), kSaveIconCell)) return 0;
  if (!m_include.LoadFile(skin.MakeSkinFilePath(u"include.png"))) return 0;

  // The tiles end 30 pixels short of the preset list, and the include picture is placed in that
  // gap.
  const RECT panel{10, 40, list.left - 30, h - 34 - 15};
  if (!m_panel.Create(this, nullptr, kSavePanelId, panel, 3)) return 0;
  AddChild(&m_panel);
  m_panel.m_layout = CPanelSprite::kLayoutSideBySide;
  m_panel.m_fillBackground = 0;
  m_panel.m_baseGrey = 54;  // tiles a little lighter than the dialog
  struct Item {
    int32_t id;
    const char16_t* caption;
    const char16_t* tip;
    int32_t cell;
  };
  // Item 102 and 105 carry no caption key of their own: their tips say what they do.
  const Item items[] = {{kSaveProjectItem, u"SaveProject", u"ProjTip", 0},
                        {kSaveOverOriginalItem, u"SaveBackTip", u"SaveBackTip", 3},
                        {kSaveJpegItem, u"SaveJpeg", u"JpegTip", 1},
                        {kSavePngItem, u"Save PNG", u"PNGTip", 2},
                        {kSaveOtherItem, u"SaveOther", u"SaveOther", 4}};
  const int32_t pw = panel.right - panel.left, ph = panel.bottom - panel.top;
  // Five rows share the height but keep at least 56 pixels each: 400 gives 80. Below 280 the five
  // rows together are taller than the panel.
  const int32_t rowH = std::max<int32_t>(56, ph / 5);
  for (size_t i = 0; i < std::size(items); i++) {
    const int32_t y = (int32_t)i * rowH;
    if (!m_panel.AddItem(items[i].id, RECT{0, y, pw, y + rowH - 4}, 1, TextOrKey(items[i].caption), TextOrKey(items[i].tip),
                         m_icons.Get(items[i].cell), nullptr))
      return 0;
  }
  // The tile stays visible but disabled when there is no document or the source type cannot be
  // written over.
  if (!m_pDoc || !CanSaveOverOriginal(m_pPath)) m_panel.EnableItem(kSaveOverOriginalItem, 0);

  const int32_t ix = panel.right + 5;
  m_includeRect = RECT{ix, (panel.top + panel.bottom - m_include.height) / 2, ix + m_include.width, 0};
  // The bottom follows from the centred top, which is known only once the rectangle is set.
  m_includeRect.bottom = m_includeRect.top + m_include.height;

  (void)ReadJpegPresets(m_presets);
  m_pList->RemoveAllItems();
  for (const JpegPreset& p : m_presets.presets) {
    char16_t name[kJpegPresetNameUnits];
    CopyStringCut(name, kJpegPresetNameUnits, p.name);
    // Rows are added in the order of the presets, so a row number serves directly as the preset's
    // index.
    if (m_pList->AddItem(name, nullptr) < 0) return 0;
  }
  // Selecting a row starts a save, so the list must open with none selected.
  m_pList->SelectRow(-1, 0, 0);
  m_fullRedraw = 1;
  return 1;
}

int CSaveDlg::Draw(uint32_t tick) {
  // Read before the base class draws, since that may clear the flag.
  const int full = m_fullRedraw.load();
  int changed = CDialogSprite::Draw(tick);
  if (full && !m_canvas.IsEmpty() && !m_include.IsEmpty()) {
    // Blended on full redraws only. Laying the picture over itself again would make its
    // translucent pixels denser each time.
    BlendImage(m_canvas, m_include, m_includeRect.left, m_includeRect.top, 0, nullptr, 256);
    changed = 1;
  }
  return changed;
}

int CSaveDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_SELECTION_CHANGED && m_pList && msg.sender == m_pList) {
    const int32_t row = m_pList->m_selectedRow.load();
    if (row >= 0 && (size_t)row < m_presets.presets.size()) {
      SaveJpegWithPreset(row);
      // After a cancelled or failed save the row is released, so the same preset can be picked
      // again. If that sends another change, row -1 fails the test above and nothing is saved.
      if (m_result.load() == 0) m_pList->SelectRow(-1, 0, 0);
    }
    return 1;
  }
  if (msg.id == SM_PANEL_ITEM_CLICKED && msg.sender == &m_panel) {
    switch ((int32_t)msg.wParam) {
      case kSaveProjectItem: SaveProject(); break;
      case kSaveOverOriginalItem: SaveOverOriginal(); break;
      case kSaveJpegItem: ShowJpegOptions(); break;
      case kSavePngItem: SavePng(); break;
      case kSaveOtherItem: SaveOtherFormat(); break;
      default: break;
    }
    return 1;
  }
  return CDialogSprite::OnNotify(msg);
}

void CSaveDlg::EndWith(int32_t result) { m_result = result; }

void CSaveDlg::SaveProject() {
  if (!m_pDoc) return;
  const std::u16string path = AskSavePath(GetLastPathFileName(m_pPath, u"SaveProject"), nullptr, u"qwoc", u"SaveProject");
  if (path.empty()) return;
  int r;
  {
    // The inner block ends the busy state before a message box can appear. The other save methods
    // do the same.
    BusyScope busy(g_renderWindow.load());
    r = WriteProjectFileResult(path.c_str(), *m_pDoc, m_pInfo);
  }
  (void)RememberLastPath(path.c_str(), u"SaveProject");
  if (r == kSaveCannotOpen) Message(u"Cannotopenfile");
  else if (r != kSaveDone) Message(u"ErrorSave");
  else EndWith(1);
}

void CSaveDlg::SaveOverOriginal() {
  if (!m_pDoc || !CanSaveOverOriginal(m_pPath)) return;
  // Any answer other than 6 leaves the original file alone.
  if (AppShowMessage(TextOrKey(u"Askoverwriteorg"), 2, 5) != 6) return;
  int r;
  {
    BusyScope busy(g_renderWindow.load());
    r = SaveOverOriginalFile(*m_pDoc, m_pInfo, m_pPath);
  }
  if (r == kSaveNothing) Message(u"unexpect");
  else if (r != kSaveDone) Message(u"ErrorSave");
  else EndWith(1);
}

void CSaveDlg::SaveJpegWithPreset(int32_t row) {
  if (!m_pDoc || row < 0 || (size_t)row >= m_presets.presets.size()) return;
  ImageBGRA8 picture;
  // Flattened before the path is asked for, so a document that yields no picture is reported
  // before the user has chosen a name. From here on every way out has to free the picture.
  if (!FlattenTo8(*m_pDoc, &picture)) {
    picture.Free();
    Message(u"unexpect");
    return;
  }
  const std::u16string path = AskSavePath(GetLastPathFileName(m_pPath, u"SaveJPG"), u"jpgfilter", u"jpg", u"SaveJpeg");
  if (path.empty()) {
    picture.Free();
    return;
  }
  int r;
  {
    BusyScope busy(g_renderWindow.load());
    r = SaveJpegWithPresetFile(picture, m_presets.presets[(size_t)row], m_pInfo, path.c_str());
  }
  picture.Free();
  if (r == kSaveDone) {
    (void)RememberLastPath(path.c_str(), u"SaveJPG");
    EndWith(1);
  } else {
    Message(u"unexpect");
  }
}

void CSaveDlg::ShowJpegOptions() {
  if (!m_pDoc) return;
  // This panel is hidden and gives up its canvas while the options dialog is open.
  ShowSprite(0);
  FreeCanvas();
  int r = 0;
  {
    // The inner dialog is destroyed at the end of this block, before this panel is shown again or
    // ends.
    CJpgSaveDlg dlg;
    dlg.SetDocument(m_pDoc, m_pInfo, m_pPath);
    RECT rect{};
    if (dlg.Create(kJpgSaveTemplate, &rect)) r = dlg.DoModal();
  }
  // A save made in the options dialog ends this panel as well. Otherwise it comes back and, its
  // canvas being gone, is redrawn in full.
  if (r == 1) {
    EndWith(1);
    return;
  }
  ShowSprite(1);
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

void CSaveDlg::SavePng() {
  if (!m_pDoc) return;
  const std::u16string path = AskSavePath(GetLastPathFileName(m_pPath, u"SavePNG"), nullptr, u"png", u"Save PNG");
  if (path.empty()) return;
  // Stays kSaveNothing when there is no current layer, when it is empty, or when its conversion
  // fails.
  int r = kSaveNothing;
  {
    BusyScope busy(g_renderWindow.load());
    ImageBGRA8 picture;
    CQWLayer* layer = m_pDoc->GetCurrentLayer();
    // The layer's own pixels, so that its transparency stays.
    if (layer && !layer->pixels.IsEmpty() && layer->pixels.ToBGRA8(&picture)) r = SavePictureFile(picture, path.c_str(), 1);
    picture.Free();
  }
  if (r == kSaveNothing) Message(u"unexpect");
  else if (r != kSaveDone) Message(u"ErrorSave");
  else {
    (void)RememberLastPath(path.c_str(), u"SavePNG");
    EndWith(1);
  }
}

void CSaveDlg::SaveOtherFormat() {
  if (!m_pDoc) return;
  const std::u16string path =
      AskSavePath(GetLastPathFileName(m_pPath, u"SaveOthers"), u"saveotherformatfilter", nullptr, u"SaveOther");
  if (path.empty()) return;
  int r;
  {
    BusyScope busy(g_renderWindow.load());
    ImageBGRA8 picture;
    // The format follows from the extension of the path, and the flattened picture is written
    // without alpha.
    r = FlattenTo8(*m_pDoc, &picture) ? SavePictureFile(picture, path.c_str(), 0) : kSaveNothing;
    picture.Free();
  }
  if (r == kSaveNothing) Message(u"unexpect");
  else if (r != kSaveDone) Message(u"ErrorSave");
  else {
    (void)RememberLastPath(path.c_str(), u"SaveOthers");
    EndWith(1);
  }
}

int CSaveDlg::SaveLayerAs(const ImageBGRA16* layer) {
  if (!layer) return 0;
  const std::u16string path = AskSavePath(GetLastPathFileName(m_pPath, u"SaveLayer"), u"PNG (*.png)|*.png|PSD (*.psd)|*.psd|", nullptr, nullptr);
  if (path.empty()) return 0;
  int r;
  {
    BusyScope busy(g_renderWindow.load());
    r = ExportLayerFile(*layer, path.c_str());
  }
  if (r == kSaveNothing) Message(u"unexpect");
  else if (r != kSaveDone) Message(u"ErrorSave");
  else {
    // The folder is remembered for PNG exports only; after a PSD the next proposal is unchanged.
    if (EndsWithNoCase(path, u".png")) (void)RememberLastPath(path.c_str(), u"SaveLayer");
    EndWith(1);
  }
  return r == kSaveDone;
}

int RunSaveDialog() {
  CSaveDlg dlg;
  RECT r{};
  if (!dlg.Create(kSaveTemplate, &r)) return 0;
  // Only a result of 1, which EndWith sets after a finished save, counts as saved. Every other way
  // of closing gives 0.
  return dlg.DoModal() == 1 ? 1 : 0;
}
