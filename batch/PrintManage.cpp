/*
 * Carries one print job from the choice of a printer to the handover of the document.
 * SelectPrinter opens the device and reads its measures; then come StartDocument, StartPage,
 * DrawImage and EndPage for the pages, and EndDocument. The device is the shared state: without
 * one, drawing and the page calls return 0.
 */
#include "batch/PrintManage.h"

#include <algorithm>

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "ui/PrintSetupDlg.h"

CPrintManage::CPrintManage() : m_pSystem(&platform::SystemPrintSystem()), m_pChooseSetup(&ShowPrintSetupDialog) {}

CPrintManage::~CPrintManage() { ReleaseDevice(); }

void CPrintManage::ReleaseDevice() {
  // A job still open is aborted before the device goes. The destructor and a new SelectPrinter
  // both come through here.
  if (m_pDevice) m_pDevice->AbortDoc();
  m_pDevice.reset();
}

int CPrintManage::SelectPrinter() {
  ReleaseDevice();
  platform::PrintSetup setup;
  if (!m_pSystem || !m_pChooseSetup || !m_pChooseSetup(*m_pSystem, &setup)) return 0;
  m_pDevice = m_pSystem->OpenDevice(setup);
  if (!m_pDevice) {
    // The printer went away between the listing and OK: say so rather than show nothing.
    const char16_t* text = LookupString(u"unexpect");
    (void)AppShowMessage(text ? text : u"unexpect", 3, 4);
    return 0;
  }
  // Limits each measure to 0..32767 so that it fits the 16-bit fields instead of wrapping.
  auto i16 = [](int32_t v) { return (int16_t)std::clamp<int32_t>(v, 0, 32767); };
  // Hundredths of a millimetre to tenths.
  m_nPrintableWidth = i16(m_pDevice->PrintableWidth() / 10);
  m_nPrintableHeight = i16(m_pDevice->PrintableHeight() / 10);
  m_nDpiX = i16(m_pDevice->DpiX());
  m_nDpiY = i16(m_pDevice->DpiY());
  return 1;
}

void CPrintManage::GetPrintableSizeInches(double* width, double* height) const {
  // 2.54 is held in single precision: 2032 tenths of a millimetre give 7.99999... inches.
  const double cm = (double)2.54f;
  // Tenths of a millimetre divided by 100 are centimetres: 2032 gives 20.32.
  if (width) *width = m_nPrintableWidth / 100.0 / cm;
  if (height) *height = m_nPrintableHeight / 100.0 / cm;
}

int CPrintManage::StartDocument() {
  if (!m_pDevice) return 1;
  const char16_t* name = LookupString(u"quorvaneprtfile");
  return m_pDevice->StartDoc(name ? name : u"quorvaneprtfile") >= 0;
}

// Returns the one member header, so the next call overwrites what an earlier pointer shows.
const platform::PrintBitmapHeader* CPrintManage::BuildBitmapHeader(int32_t width, int32_t height) {
  m_header = platform::PrintBitmapHeader{};
  m_header.width = width;
  m_header.height = height;
  m_header.stride = width * ImageBGRA8::kPixelSize;
  return &m_header;
}

int CPrintManage::DrawImage(const ImageBGRA8* image, const RECT& rect) {
  if (!m_pDevice || !image || image->IsEmpty()) return 0;
  const platform::PrintBitmapHeader* header = BuildBitmapHeader(image->width, image->height);
  return m_pDevice->DrawBitmap(*header, image->data, rect.left, rect.top, rect.right, rect.bottom);
}

int CPrintManage::StartPage() { return m_pDevice ? m_pDevice->StartPage() : 0; }

int CPrintManage::EndPage() { return m_pDevice ? m_pDevice->EndPage() : 0; }

int CPrintManage::EndDocument() {
  if (!m_pDevice) return 0;
  const int ok = m_pDevice->EndDoc();
  // The device is dropped whether or not EndDoc succeeded, so a later ReleaseDevice has nothing to
  // abort.
  m_pDevice.reset();
  return ok;
}
