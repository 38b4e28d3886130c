// The instant-filter dialog: saved schemes applied to the current layer as one filter. A grid
// shows the schemes and sub-folders of the per-user and the shipped Schemes folders (merged;
// of two with the same name the per-user one), each scheme as a 200-pixel thumbnail of the
// picture with the scheme applied; the chosen one previews live at the slider's amount, and OK
// records one history step (kind 12, id 36) naming the scheme file.
//
// Window thread only; thumbnails are rendered on it while the algorithm thread is idle.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch/Scheme.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/ListSprite.h"

constexpr int32_t kInstantFilterTemplate = 182;
constexpr int32_t kInstantFilterGrid = 9990;
constexpr int32_t kInstantFilterAmount = 1118;
constexpr int32_t kInstantFilterDivider = 1057;
constexpr int32_t kInstantFilterPreviewSide = 200;

class CInstantFilterDlg : public CFilterDialog {
 public:
  CInstantFilterDlg();
  ~CInstantFilterDlg() override;

  void Destroy(int flag) override;
  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;
  void OnApplied() override { m_bAppliedOnce = 1; }

  // Lists the current folder of both roots into the entries and the grid.
  void ListSchemes();
  // The scheme of entry |index| on the preview picture, as 8 bits. TRUE when made.
  int RenderSchemeThumbnail(int32_t index, ImageBGRA8* out);
  // The skin pictures and the 200-pixel preview picture; 0 when any is missing.
  int PreparePictures();
  void FreeEntries();

  // Roots: the per-user folder first (it wins a name), then the shipped one; each ends in '/'.
  std::vector<std::u16string> m_roots;
  // The shown folder relative to the roots: empty at the root, else ending in '/'.
  std::u16string m_current;
  // One per grid item; folders have m_bIsFolder set and their relative path as path.
  std::vector<std::unique_ptr<SchemeFile>> m_entries;
  CListSprite m_grid;
  ImageBGRA8 m_folderPicture;
  ImageBGRA8 m_placeholder;
  ImageBGRA16 m_previewSource;
  std::u16string m_appliedPath;
  std::u16string m_appliedName;
  CAutomationScheme m_runner;
  SchemeFile m_runScheme;
  int32_t m_bAppliedOnce = 0;
};

// Runs the dialog on the current editor page (editor command 13013).
int RunInstantFilterDialog();
