// The background from a picture: the user picks a picture file and how it is fitted; on OK the
// document's bottom layer becomes that picture (scaled when the fit asks for it), the canvas
// takes its size and every layer above keeps its place relative to the centre.
//
// The picture chooser opens as the dialog opens; a cancelled or failed choice there closes the
// dialog. The caller sets m_pDocument before Create. Window thread only.
#pragma once
#include <cstdint>
#include <string>

#include "core/ImageBuffer.h"
#include "ui/controls/Menu.h"
#include "ui/dialogs/DialogSprite.h"

class CQWDoc;

constexpr int32_t kChangeBaseTemplate = 227;
constexpr int32_t kChangeBaseChooseId = 1230;
constexpr int32_t kChangeBasePreviewId = 1215;
constexpr int32_t kChangeBaseFitId = 1254;
constexpr int32_t kChangeBaseMenuId = 100;

// How the picture becomes the background.
constexpr int32_t kFitSmart = 0;     // unchanged when it covers the document, else scaled to cover
constexpr int32_t kFitCover = 1;     // always scaled to cover the document
constexpr int32_t kFitUnchanged = 2;  // always unchanged
// Sides a background may have (a layer side beyond this cannot be stored).
constexpr int32_t kChangeBaseMaxSide = 65535;

// The background's size for a P x Q picture on a W x H document under |mode|. 1 when the
// picture must be scaled to *w x *h, 0 when it is used as it is (*w = P, *h = Q), -1 when the
// sizes or the mode are invalid or the result would exceed kChangeBaseMaxSide.
int ChangeBaseFitSize(int32_t P, int32_t Q, int32_t W, int32_t H, int32_t mode, int32_t* w, int32_t* h);

class CChangeBaseDlg : public CDialogSprite {
 public:
  CChangeBaseDlg();
  ~CChangeBaseDlg() override;

  int OnInitDialog() override;
  void OnCommand(int32_t id) override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnOK() override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;

  // Asks for a picture and loads it. 1 when a picture was loaded (the old one replaced), 0
  // when the choice was cancelled or the file did not load (nothing changed).
  int ChoosePicture();
  // The open dialog (tests answer it themselves); empty when cancelled.
  virtual std::u16string AskPicturePath();
  // Decodes any photo file into m_picture and m_preview. 1, or 0 with nothing changed.
  int LoadPicture(const char16_t* path);
  // The background for the current fit mode into |out|. 1 or 0.
  int BuildBackground(ImageBGRA16* out);
  void ShowFitMenu();
  void UpdateFitCaption();
  // Render thread, under the lock: the preview frame.
  void DrawPreview();

  // --- fields ---
  CQWDoc* m_pDocument = nullptr;
  ImageBGRA16 m_picture;
  ImageBGRA8 m_preview;
  char16_t m_szPicturePath[512] = {};
  CSMenu m_fitMenu;
  int32_t m_nFitMode = kFitSmart;
  RECT m_previewRect{};
  ImageBGRA8 m_previewFitted;  // m_preview letterboxed into the frame; under the lock
};

// Runs the dialog on |doc|: 1 OK (the document changed), 2 cancelled or failed, 0 when it did
// not open.
int RunChangeBaseDialog(CQWDoc* doc);
