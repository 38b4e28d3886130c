// The save panel: the one place a picture leaves the editor (a project file, over the photo it
// came from, JPEG through a preset or the options dialog, PNG, other formats), the project
// file's envelope, layer export, and the folders each kind of save remembers ("Last Path").
//
// Every save that may replace a file writes a temporary file in the same folder and renames it
// over the target only when everything (picture and EXIF) was written.
//
// Window thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "batch/JpegPresets.h"
#include "core/ImageBuffer.h"
#include "ui/controls/PanelSprite.h"
#include "ui/dialogs/DialogSprite.h"

class CQWDoc;
struct ImageInfo;
class CFlatSimpleList;

constexpr int32_t kSaveTemplate = 153;
constexpr int32_t kSavePresetListId = 1004;
constexpr int32_t kSavePanelId = 1005;
constexpr int32_t kSaveProjectItem = 101;
constexpr int32_t kSaveOverOriginalItem = 102;
constexpr int32_t kSaveJpegItem = 103;
constexpr int32_t kSavePngItem = 104;
constexpr int32_t kSaveOtherItem = 105;
constexpr int32_t kSaveIconCell = 48;

// --- "Last Path" ---------------------------------------------------------------------------

// The proposed file name for a save of kind |valueName|: the remembered folder and the title of
// |sourcePath|, else the folder and title of |sourcePath|; empty without a source path.
std::u16string GetLastPathFileName(const char16_t* sourcePath, const char16_t* valueName);
// Remembers the folder of |path| (ending in '/') as |valueName|. 1 or 0.
int RememberLastPath(const char16_t* path, const char16_t* valueName);

// --- files ---------------------------------------------------------------------------------

// Results of the file writers below.
constexpr int kSaveDone = 1;
constexpr int kSaveFailed = 0;       // the file could not be written ("ErrorSave")
constexpr int kSaveNothing = -1;     // nothing to save, or a conversion failed ("unexpect")
constexpr int kSaveCannotOpen = -2;  // the file cannot be created ("Cannotopenfile")

// A new hidden name in |path|'s folder with |path|'s extension.
std::u16string TempNameBeside(const char16_t* path);
// Writes |path| through a temporary file beside it: |writer| gets that file's name (with the
// target's extension, so codecs choosing by it choose the same) and returns 1 when it wrote
// everything. The target is replaced only then. 1 or 0.
int WriteFileReplacing(const char16_t* path, const std::function<int(const char16_t* tempPath)>& writer);

// The project file: u32 N (the EXIF item count, 0 without |info|), the document block, the N
// items. kSaveDone, kSaveCannotOpen or kSaveFailed; an existing file stays as it was unless the
// whole project was written.
int WriteProjectFileResult(const char16_t* path, CQWDoc& doc, ImageInfo* info);
// The same with the panel's messages; true when written.
bool WriteProjectFile(const char16_t* path, CQWDoc& doc, ImageInfo* info);
// Reads a project file into an empty document and, when it carries EXIF items, |info| (may be
// null). 1 or 0 (the document is cleared again on failure). For the album's project open and
// the start-up open of a project.
int LoadProjectFile(const char16_t* path, CQWDoc& doc, ImageInfo* info);

// 1 when a photo at |path| may be written over: a picture type the codecs write, not RAW.
int CanSaveOverOriginal(const char16_t* path);
// The document flattened over opaque white as 8-bit sRGB; 0 when it is empty or a step fails.
int FlattenTo8(const CQWDoc& doc, ImageBGRA8* out);
// The picture over |path| by the path's own type (JPEG at quality 95 with every EXIF item, PNG
// and GIF with alpha, the others without; EXIF into JPEG, PNG, TIFF). kSaveDone, kSaveNothing
// or kSaveFailed; on any failure the file is left as it was.
int SaveOverOriginalFile(const CQWDoc& doc, const ImageInfo* info, const char16_t* path);
// A layer export: PNG (with alpha) when the name ends in ".png" in any letter case, otherwise a
// one-layer PSD. kSaveDone, kSaveNothing or kSaveFailed.
int ExportLayerFile(const ImageBGRA16& layer, const char16_t* path);
// A picture written by its extension's codec (with or without alpha). kSaveDone or kSaveFailed.
int SavePictureFile(const ImageBGRA8& picture, const char16_t* path, int withAlpha);
// A JPEG through a preset: the target less the EXIF estimate, chroma decided per picture, then
// the metadata by the preset's policy. Runs on the calling thread. kSaveDone or kSaveFailed.
int SaveJpegWithPresetFile(const ImageBGRA8& picture, const JpegPreset& preset, const ImageInfo* info,
                           const char16_t* path);

// --- the panel -----------------------------------------------------------------------------

class CSaveDlg : public CDialogSprite {
 public:
  CSaveDlg();
  ~CSaveDlg() override;

  // Before Create: the document to save (the current editor page's when not set), its
  // ImageInfo and its source path.
  void SetDocument(CQWDoc* doc, ImageInfo* info, const char16_t* path);

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;

  void SaveProject();
  void SaveOverOriginal();
  void SaveJpegWithPreset(int32_t row);
  void ShowJpegOptions();
  void SavePng();
  void SaveOtherFormat();
  // The layer export, on a panel that is created but not shown; |m_pPath| names the layer.
  int SaveLayerAs(const ImageBGRA16* layer);

  // --- fields ---
  CMetroPanel m_panel;
  CQWDoc* m_pDoc = nullptr;
  ImageInfo* m_pInfo = nullptr;
  const char16_t* m_pPath = nullptr;
  int32_t m_nFileType = -1;
  ImageList m_icons;
  ImageBGRA8 m_include;
  RECT m_includeRect{};
  JpegPresetList m_presets;
  CFlatSimpleList* m_pList = nullptr;  // template control 1004, not owned

 private:
  void EndWith(int32_t result);
};

// Opens the panel for the current editor page and runs it: 1 when a file was saved.
int RunSaveDialog();
