// The single-photo print dialog: the printer and paper first (print setup), then the print
// size in inches (width and height tied by the picture's aspect ratio, at most the printable
// area), the place on the printable area and a preview of the page; OK prints the picture at
// 300 pixels per inch of its size on one page.
//
// Window thread, except Draw (render thread, under the sprite's lock, which the window thread
// takes while it changes what the preview shows).
#pragma once
#include <cstdint>

#include "batch/PrintManage.h"
#include "core/ImageBuffer.h"
#include "ui/controls/Menu.h"
#include "ui/dialogs/DialogSprite.h"

class CEditSprite;

constexpr int32_t kPrintSingleTemplate = 184;
constexpr int32_t kPrintWidthField = 1001;
constexpr int32_t kPrintHeightField = 1002;
constexpr int32_t kPrintPreviewArea = 1099;
constexpr int32_t kPrintAcrossButton = 1192;
constexpr int32_t kPrintDownButton = 1193;
// Placement menu commands: Left, Center, Right; Top, Center, Bottom.
constexpr int32_t kPrintLeft = 200;
constexpr int32_t kPrintTop = 300;
// Printer pictures are made at this many pixels per inch of the print size.
constexpr int32_t kPrintPixelsPerInch = 300;

// Fits a page of W x H into |r| (same aspect), centred along the longer slack.
RECT FitPrintPage(RECT r, double W, double H);
// The top-left corner in inches of a print of width x height placed on a W x H area
// (across 0 left, 1 centre, 2 right; down 0 top, 1 centre, 2 bottom).
void PlacePrint(double W, double H, double width, double height, int32_t across, int32_t down, double* x, double* y);

class CSinglePrintDlg : public CDialogSprite {
 public:
  CSinglePrintDlg();
  ~CSinglePrintDlg() override;

  // Before DoModal: the 8-bit picture, which the dialog takes over (|picture| is left empty),
  // and the flattened document, which the caller keeps until the dialog has ended.
  void SetPictures(ImageBGRA8* picture, const ImageBGRA16* document);

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnCommand(int32_t id) override;
  void OnOK() override;
  void SetInitialFocus() override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;

  // Mode 1 the width leads, 0 the height, 2 the width and both fields are written.
  void UpdateSizeFields(int mode);
  // A value typed into a size field.
  void OnSizeTyped(int32_t fieldId);
  void SetPlacement(int32_t command);
  // The page and the picture on it into |canvas| within the preview rectangle (render thread).
  void DrawPreview(ImageBGRA8& canvas);
  // The print's device rectangle at its current size and place.
  RECT PageRect() const;
  // Makes the printer picture and prints it; says "unexpect" when nothing could be printed.
  void PrintImage();

  // --- fields ---
  ImageBGRA8 m_picture8;                   // owned
  const ImageBGRA16* m_pDocument = nullptr;  // the caller's
  CPrintManage m_print;
  double m_fWidth = 0, m_fHeight = 0;                   // print size, inches
  double m_fPrintableWidth = 0, m_fPrintableHeight = 0;
  double m_fMaxWidth = 0, m_fMaxHeight = 0;
  int32_t m_nAcross = 1;  // 0 left, 1 centre, 2 right
  int32_t m_nDown = 1;    // 0 top, 1 centre, 2 bottom
  RECT m_previewRect{};   // of control 1099, dialog coordinates
  RECT m_pageRect{};      // printer pixels, from the last preview that drew the picture
  RECT m_previewPicture{};  // where the last preview put the picture; empty when it drew none
  CSMenu m_menu;

 private:
  CEditSprite* Field(int32_t id);
  void UpdateCaptions();
  void Redraw();
  ImageBGRA8 m_previewScaled;  // render thread
};
