// The page layout of batch printing: copies packed into cells of pages by halving free
// rectangles of the printable area, the geometry of the preview strip, and where a copy lies in
// its cell on the preview and on the printer.
//
// Lengths are tenths of a millimetre from the printable area's top-left corner (1 inch = 254).
#pragma once
#include <cstdint>
#include <vector>

#include "batch/PrintPrepare.h"
#include "ui/sprite/SpriteGeometry.h"

// A copy may be this much larger than a rectangle and still go into it.
constexpr int32_t kPrintCellTolerance = 5;
// Rectangles with a shorter side below this are not worth keeping.
constexpr int32_t kPrintMinCellSide = 50;
// Gap between pages in the preview strip, pixels.
constexpr int32_t kPrintPageGap = 4;

struct PrintFreeRect {
  int32_t page = 0;
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct PrintLayout {
  int32_t pageCount = 0;
  std::vector<PrintFreeRect> free;
  std::vector<PrintCopyEntry*> arranged;  // in arrangement order
  void Clear() {
    pageCount = 0;
    free.clear();
    arranged.clear();
  }
};

// A copy's size in layout units: int(inches x 254).
int32_t PrintUnits(double inches);
// Places one copy into |layout| on a W x H area (a new page when no free rectangle takes it).
// 1, or 0 when it is larger than the area both ways (page -1).
int PlacePrintCopy(PrintLayout& layout, int32_t W, int32_t H, PrintCopyEntry* copy);
// Every copy of every photo, largest area first (equal areas keep their order), placed anew.
void ArrangePrintCopies(PrintLayout& layout, int32_t W, int32_t H, const std::vector<PrintPhotoEntry*>& photos);

// The copy's size fitted to its cell: turned when it does not fit unturned, and never larger
// than the cell (a copy placed within the tolerance is squeezed by those few units). 0 when
// it fits neither way.
int FitCopyToCell(const PrintCopyEntry& copy, int32_t* cw, int32_t* ch);
// The copy's device rectangle on a printable area of W x H units that is Wp x Hp printer pixels.
// 0 when the copy does not fit its cell.
int PrintCopyDeviceRect(const PrintCopyEntry& copy, int32_t W, int32_t H, int32_t Wp, int32_t Hp, RECT* out);

struct PrintPreviewGeometry {
  RECT area{};       // narrowed so the pages sit centred
  double scale = 0;  // preview pixels per unit
  int32_t pageWidth = 0;
  int32_t pageHeight = 0;
  int32_t pagesPerView = 1;
};
PrintPreviewGeometry SetUpPrintPreview(const RECT& area, int32_t W, int32_t H);

// One frame of the smooth scroll from |position| toward |target|: 1 when it moved.
int StepPrintScroll(double* position, int32_t target);

// A copy of |src| turned 90 degrees counter-clockwise (the right edge becomes the top). 1 or 0.
int TurnCounterClockwise(const ImageBGRA8& src, ImageBGRA8* out);
