// Printing: the system's print destinations with their paper sizes (CUPS), and a print device
// whose pages are drawn with cairo into a PDF stream that goes to the destination as one job,
// or into a PDF file.
//
// Lengths of paper are hundredths of a millimetre; device rectangles are printer pixels at the
// device's resolution, measured from the top-left corner of the printable area of the page as
// the user turned it (portrait or landscape).
//
// Window thread only (one job at a time per device).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One paper size of a destination.
struct PrintMedia {
  std::string name;        // the destination's own name for it (sent with the job)
  std::u16string label;    // what the user reads ("A4", "US Letter")
  int32_t width = 0;       // portrait, hundredths of a millimetre
  int32_t length = 0;
  int32_t left = 0, bottom = 0, right = 0, top = 0;  // margins the printer cannot reach
};

struct PrintDestination {
  std::string name;
  std::string instance;    // an lpoptions instance, usually empty
  std::u16string label;    // name[/instance], with the printer's description when it has one
  int32_t isDefault = 0;
  std::vector<PrintMedia> media;
  int32_t defaultMedia = 0;  // index into media
  int32_t dpiX = 300, dpiY = 300;
};

// What the print-setup dialog chose.
struct PrintSetup {
  std::string destination;
  std::string instance;
  PrintMedia media;
  int32_t landscape = 0;
  int32_t dpiX = 300, dpiY = 300;
};

// The description of a picture handed to a device: 32-bit B, G, R, X rows, top-down, |stride|
// bytes apart; the fourth byte is ignored (pictures print opaque).
struct PrintBitmapHeader {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
};

// A device context: one destination, paper and orientation; pages of one job at a time.
class PrintDevice {
 public:
  explicit PrintDevice(const PrintSetup& setup) : m_setup(setup) {}
  virtual ~PrintDevice() = default;
  PrintDevice(const PrintDevice&) = delete;
  PrintDevice& operator=(const PrintDevice&) = delete;

  const PrintSetup& Setup() const { return m_setup; }
  // The page as turned, and its printable area, in hundredths of a millimetre.
  int32_t PageWidth() const;
  int32_t PageHeight() const;
  int32_t PrintableWidth() const;
  int32_t PrintableHeight() const;
  // Margins of the turned page.
  int32_t MarginLeft() const;
  int32_t MarginTop() const;
  int32_t DpiX() const { return m_setup.dpiX > 0 ? m_setup.dpiX : 300; }
  int32_t DpiY() const { return m_setup.dpiY > 0 ? m_setup.dpiY : 300; }

  // Starts a job named |title|: 0 or more on success, negative on failure (recorded).
  virtual int StartDoc(const std::u16string& title) = 0;
  virtual int StartPage() = 0;
  virtual int EndPage() = 0;
  // Ends the job and hands it over; 1 when the destination took it, 0 otherwise (recorded).
  virtual int EndDoc() = 0;
  // Drops a started job.
  virtual void AbortDoc() = 0;
  // Paints the picture scaled into the device rectangle (right and bottom exclusive) of the
  // current page. The pixels are only read. 1 or 0.
  virtual int DrawBitmap(const PrintBitmapHeader& header, const uint8_t* pixels, int32_t left, int32_t top,
                         int32_t right, int32_t bottom) = 0;

 protected:
  PrintSetup m_setup;
};

// Where destinations come from and devices are opened: the system's CUPS, or a test's own.
class PrintSystem {
 public:
  virtual ~PrintSystem() = default;
  // The destinations, the default first; an empty list when there are none or the print
  // service cannot be reached.
  virtual std::vector<PrintDestination> ListDestinations() = 0;
  // A device for the setup; null when the destination is gone (recorded).
  virtual std::unique_ptr<PrintDevice> OpenDevice(const PrintSetup& setup) = 0;
};

// The system's print service (CUPS).
PrintSystem& SystemPrintSystem();

// A device that writes the job's PDF into |path| (replaced at EndDoc) instead of printing.
std::unique_ptr<PrintDevice> OpenPdfFileDevice(const std::u16string& path, const PrintSetup& setup);

}  // namespace platform
