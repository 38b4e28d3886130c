// The printer of a print dialog: the user's choice of printer and paper (the print-setup
// dialog), the device context with its printable area and resolution, the job, and pictures
// drawn into device rectangles.
//
// Lengths: the printable area in tenths of a millimetre; device rectangles in printer pixels
// from the printable area's top-left corner. Window thread only.
#pragma once
#include <cstdint>
#include <memory>

#include "core/ImageBuffer.h"
#include "platform/Print.h"
#include "ui/sprite/SpriteGeometry.h"

class CPrintManage {
 public:
  CPrintManage();
  virtual ~CPrintManage();
  CPrintManage(const CPrintManage&) = delete;
  CPrintManage& operator=(const CPrintManage&) = delete;

  // Drops an earlier device, asks for printer, paper and orientation and opens the device.
  // 1, or 0 on Cancel, without a printer or when the printer cannot be opened.
  int SelectPrinter();
  // The printable area in inches (needs a selected printer).
  void GetPrintableSizeInches(double* width, double* height) const;
  // Starts the job named by "quorvaneprtfile". Without a device there is nothing to start: 1.
  int StartDocument();
  // The description of a width x height picture for the device, in the scratch header.
  const platform::PrintBitmapHeader* BuildBitmapHeader(int32_t width, int32_t height);
  // Draws the picture into the device rectangle of the current page; the picture is only read.
  int DrawImage(const ImageBGRA8* image, const RECT& rect);
  // Pages and the end of the job on the device. EndDocument hands the job over and releases
  // the device: 1 when the printer took it.
  int StartPage();
  int EndPage();
  int EndDocument();
  void ReleaseDevice();

  // The print service; the system's unless a test puts its own.
  platform::PrintSystem* m_pSystem = nullptr;
  // Asks for the setup (the print-setup dialog unless a test puts its own choice).
  int (*m_pChooseSetup)(platform::PrintSystem& system, platform::PrintSetup* out) = nullptr;

  std::unique_ptr<platform::PrintDevice> m_pDevice;  // the device context; null when none
  int16_t m_nPrintableWidth = 0;   // tenths of a millimetre
  int16_t m_nPrintableHeight = 0;
  int16_t m_nDpiX = 0;             // printer pixels per inch
  int16_t m_nDpiY = 0;
  platform::PrintBitmapHeader m_header;
};
