/*
 * Prints by drawing pages with cairo into a PDF stream, which goes either to a file or to a CUPS
 * job. PdfDevice holds the drawing and the job's order: StartDoc, then StartPage, DrawBitmap and
 * EndPage for each page, then EndDoc or AbortDoc. Its subclasses supply the stream's ends: cairo's
 * output reaches their Write through WriteChunk, and CloseStream keeps or discards the result.
 * StartDoc returns 0 or -1, while the other steps that report a result return 1 or 0. Paper sizes
 * and margins are in hundredths of a millimetre, drawing positions in device pixels from the
 * printable corner.
 */
#include "platform/Print.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/Failure.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace platform {

// --- metrics of the turned page -----------------------------------------------------------

int32_t PrintDevice::PageWidth() const { return m_setup.landscape ? m_setup.media.length : m_setup.media.width; }
int32_t PrintDevice::PageHeight() const { return m_setup.landscape ? m_setup.media.width : m_setup.media.length; }

// Landscape turns the paper a quarter counter-clockwise: the page's left edge is the paper's
// bottom edge and its top edge the paper's left edge.
int32_t PrintDevice::MarginLeft() const { return m_setup.landscape ? m_setup.media.bottom : m_setup.media.left; }
int32_t PrintDevice::MarginTop() const { return m_setup.landscape ? m_setup.media.left : m_setup.media.top; }

// Margins are taken off along the paper's own sides before the turn: paper of 21000 x 29700 with
// 500 on each side gives 28700 x 20000 in landscape. Margins larger than the paper give 0, not a
// negative size.
int32_t PrintDevice::PrintableWidth() const {
  const PrintMedia& m = m_setup.media;
  return std::max(0, m_setup.landscape ? m.length - m.top - m.bottom : m.width - m.left - m.right);
}

int32_t PrintDevice::PrintableHeight() const {
  const PrintMedia& m = m_setup.media;
  return std::max(0, m_setup.landscape ? m.width - m.left - m.right : m.length - m.top - m.bottom);
}

namespace {

// An inch is 72 points and 2540 hundredths of a millimetre, so a paper width of 21000 becomes
// about 595.3 points.
constexpr double kPointsPerHmm = 72.0 / 2540.0;

// --- the PDF pages ------------------------------------------------------------------------

// Draws the job's pages into a PDF stream handed to |write| piece by piece.
class PdfDevice : public PrintDevice {
 public:
  explicit PdfDevice(const PrintSetup& setup) : PrintDevice(setup) {}
  // The subclass part is already destroyed here, so its Write must not be called any more;
  // DropSurface sets m_writeFailed, which makes WriteChunk return before that virtual call.
  ~PdfDevice() override { DropSurface(); }

  int StartDoc(const std::u16string& title) override {
    if (m_surface) return Fail("print", "a job is already open"), -1;
    // The stream is opened before the surface exists, so that whatever cairo writes finds
    // somewhere to go. If the surface then fails, the stream is closed again with keep 0.
    if (!OpenStream(title)) return -1;
    // The PDF page is the paper as it lies in the printer; landscape content is turned on it.
    const double w = m_setup.media.width * kPointsPerHmm, h = m_setup.media.length * kPointsPerHmm;
    m_surface = cairo_pdf_surface_create_for_stream(&PdfDevice::WriteChunk, this, w, h);
    if (cairo_surface_status(m_surface) != CAIRO_STATUS_SUCCESS) {
      DropSurface();
      CloseStream(0);
      return Fail("print", "cannot start the PDF document"), -1;
    }
    const std::string name = ToUtf8(title);
    cairo_pdf_surface_set_metadata(m_surface, CAIRO_PDF_METADATA_TITLE, name.c_str());
    cairo_pdf_surface_set_metadata(m_surface, CAIRO_PDF_METADATA_CREATOR, "Quorvane");
    m_cairo = cairo_create(m_surface);
    m_pageOpen = 0;
    return 0;
  }

  int StartPage() override {
    if (!m_cairo) return Fail("print", "no job is open");
    m_pageOpen = 1;
    return 1;
  }

  int EndPage() override {
    if (!m_cairo || !m_pageOpen) return Fail("print", "no page is open");
    // Writes the page out and leaves a blank one for the next StartPage. A page on which nothing
    // was drawn still comes out, as an empty sheet.
    cairo_show_page(m_cairo);
    m_pageOpen = 0;
    return cairo_status(m_cairo) == CAIRO_STATUS_SUCCESS ? 1 : Fail("print", "the page could not be written");
  }

  int EndDoc() override {
    if (!m_surface) return Fail("print", "no job is open");
    // A page left open is ended here, so what was drawn on it is not lost.
    if (m_pageOpen) (void)EndPage();
    cairo_destroy(m_cairo);
    m_cairo = nullptr;
    // Finishing writes the rest of the document through WriteChunk. The status is therefore read
    // after it, and the stream closed later still.
    cairo_surface_finish(m_surface);
    const int drawn = cairo_surface_status(m_surface) == CAIRO_STATUS_SUCCESS && !m_writeFailed;
    cairo_surface_destroy(m_surface);
    m_surface = nullptr;
    if (!drawn) {
      CloseStream(0);
      return Fail("print", "the PDF document could not be written");
    }
    return CloseStream(1);
  }

  void AbortDoc() override {
    if (!m_surface) return;
    DropSurface();
    CloseStream(0);
  }

  int DrawBitmap(const PrintBitmapHeader& header, const uint8_t* pixels, int32_t left, int32_t top, int32_t right,
                 int32_t bottom) override {
    if (!m_cairo || !m_pageOpen) return Fail("print", "no page is open");
    const int32_t w = header.width, h = header.height;
    // Rows may be longer than w * 4 bytes but not shorter, since the copy below reads w * 4 from
    // each. An empty or reversed target would give a zero or negative scale.
    if (!pixels || w <= 0 || h <= 0 || header.stride < w * 4 || right <= left || bottom <= top)
      return Fail("print", "nothing to draw");
    // cairo may read the picture only when the page is written: it gets its own copy.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(image);
      return Fail("print", "out of memory", ENOMEM);
    }
    // cairo requires the flush before its pixels are touched directly and mark_dirty afterwards;
    // otherwise it may work from stale contents.
    cairo_surface_flush(image);
    uint8_t* dst = cairo_image_surface_get_data(image);
    const int dstStride = cairo_image_surface_get_stride(image);
    for (int32_t y = 0; y < h; ++y) std::memcpy(dst + (size_t)y * dstStride, pixels + (size_t)y * header.stride, (size_t)w * 4);
    cairo_surface_mark_dirty(image);

    // The turn, the scale and the clip belong to this picture alone; without save and restore they
    // would add up from one DrawBitmap to the next.
    cairo_save(m_cairo);
    if (m_setup.landscape) {
      // Page point (x, y) lies at (y, paper length - x) on the paper.
      cairo_translate(m_cairo, 0, m_setup.media.length * kPointsPerHmm);
      cairo_rotate(m_cairo, -std::numbers::pi / 2);
    }
    const double ox = MarginLeft() * kPointsPerHmm, oy = MarginTop() * kPointsPerHmm;
    const double sx = 72.0 / DpiX(), sy = 72.0 / DpiY();
    // Positions count from the printable corner, hence the margin offset. At 300 dpi one device
    // pixel is 72 / 300 = 0.24 points, so left = 300 lies one inch inside the margin.
    cairo_translate(m_cairo, ox + left * sx, oy + top * sy);
    // Maps picture pixels onto the target: 600 pixels across 1200 device pixels at 300 dpi give
    // 1200 * 0.24 / 600 = 0.48 points each.
    cairo_scale(m_cairo, (right - left) * sx / w, (bottom - top) * sy / h);
    cairo_rectangle(m_cairo, 0, 0, w, h);
    // Keeps the filter's soft edge from spilling past the target rectangle.
    cairo_clip(m_cairo);
    cairo_set_source_surface(m_cairo, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(m_cairo), CAIRO_FILTER_GOOD);
    cairo_paint(m_cairo);
    cairo_restore(m_cairo);
    // Gives up this function's reference only; cairo holds its own for as long as the page needs
    // the picture.
    cairo_surface_destroy(image);
    // A cairo context keeps its first error, so after one failure the later calls on this job
    // report failure as well.
    return cairo_status(m_cairo) == CAIRO_STATUS_SUCCESS ? 1 : Fail("print", "the picture could not be drawn");
  }

 protected:
  // The stream's ends: opened by StartDoc, closed by EndDoc (keep 1) or AbortDoc (keep 0).
  virtual int OpenStream(const std::u16string& title) = 0;
  virtual int Write(const uint8_t* data, size_t size) = 0;
  virtual int CloseStream(int keep) = 0;

 private:
  // Called by cairo for each piece of the document. The first failed Write is remembered and later
  // pieces are refused, so the stream never continues after a gap.
  static cairo_status_t WriteChunk(void* closure, const unsigned char* data, unsigned int length) {
    auto* self = static_cast<PdfDevice*>(closure);
    if (self->m_writeFailed || !self->Write(data, length)) {
      self->m_writeFailed = 1;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
  }
  void DropSurface() {
    // The context holds a reference to the surface and must go first; otherwise the destroy below
    // would not be the last one, and the surface could finish after m_writeFailed is cleared.
    if (m_cairo) cairo_destroy(m_cairo);
    m_cairo = nullptr;
    if (m_surface) {
      // Finishing would write the rest of the document; a dropped job writes nothing more.
      m_writeFailed = 1;
      cairo_surface_destroy(m_surface);
    }
    m_surface = nullptr;
    m_pageOpen = 0;
    m_writeFailed = 0;
  }

  cairo_surface_t* m_surface = nullptr;
  cairo_t* m_cairo = nullptr;
  int m_pageOpen = 0;
  int m_writeFailed = 0;
};

// --- a PDF file ---------------------------------------------------------------------------

class PdfFileDevice : public PdfDevice {
 public:
  PdfFileDevice(const std::u16string& path, const PrintSetup& setup) : PdfDevice(setup), m_path(path) {}

 protected:
  int OpenStream(const std::u16string&) override {
    m_bytes.clear();
    return 1;
  }
  int Write(const uint8_t* data, size_t size) override {
    // Runs under TryRun because an exception, such as one for lack of memory, must not unwind
    // through cairo's C code, which is the caller here.
    return TryRun([&] { m_bytes.append((const char*)data, size); });
  }
  int CloseStream(int keep) override {
    std::string bytes;
    // The swap empties the member whatever happens next, so the memory is freed when this call
    // returns.
    bytes.swap(m_bytes);
    if (!keep) return 0;
    return ReplaceFileAtomic(m_path, bytes.data(), bytes.size());
  }

 private:
  std::u16string m_path;
  std::string m_bytes;
};

// --- CUPS ---------------------------------------------------------------------------------

// The destinations of the scheduler, freed with the holder.
struct CupsDests {
  cups_dest_t* dests = nullptr;
  int count = 0;
  CupsDests() { count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests); }
  ~CupsDests() { cupsFreeDests(count, dests); }
  // The result points into the array held here and is valid only while this holder lives. CUPS
  // expects null, not an empty string, for a destination without an instance.
  cups_dest_t* Find(const std::string& name, const std::string& instance) const {
    return cupsGetDest(name.c_str(), instance.empty() ? nullptr : instance.c_str(), count, dests);
  }
};

// CUPS also measures media in hundredths of a millimetre, so the lengths are copied unscaled.
PrintMedia MediaOf(cups_dest_t* dest, cups_dinfo_t* info, cups_size_t& size) {
  PrintMedia m;
  m.name = size.media;
  const char* label = cupsLocalizeDestMedia(CUPS_HTTP_DEFAULT, dest, info, 0, &size);
  m.label = FromUtf8(label && label[0] ? label : size.media);
  m.width = size.width;
  m.length = size.length;
  m.left = size.left;
  m.bottom = size.bottom;
  m.right = size.right;
  m.top = size.top;
  return m;
}

PrintDestination DestinationOf(cups_dest_t* dest) {
  PrintDestination d;
  d.name = dest->name ? dest->name : "";
  d.instance = dest->instance ? dest->instance : "";
  d.isDefault = dest->is_default;
  std::string label = d.name;
  // Name "Office" with instance "draft" and info "2nd floor" becomes "Office/draft (2nd floor)".
  // Info equal to the name is left out, to avoid showing it twice.
  if (!d.instance.empty()) label += "/" + d.instance;
  const char* info = cupsGetOption("printer-info", dest->num_options, dest->options);
  if (info && info[0] && d.name != info) label += std::string(" (") + info + ")";
  d.label = FromUtf8(label);
  cups_dinfo_t* dinfo = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
  // A printer that gives no details is still listed, by name and label, with no media and the
  // resolution PrintDestination starts with.
  if (!dinfo) return d;
  const int n = cupsGetDestMediaCount(CUPS_HTTP_DEFAULT, dest, dinfo, 0);
  for (int i = 0; i < n; ++i) {
    cups_size_t size;
    if (!cupsGetDestMediaByIndex(CUPS_HTTP_DEFAULT, dest, dinfo, i, 0, &size)) continue;
    if (size.width <= 0 || size.length <= 0) continue;
    d.media.push_back(MediaOf(dest, dinfo, size));
  }
  cups_size_t def;
  if (cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest, dinfo, 0, &def)) {
    auto it = std::find_if(d.media.begin(), d.media.end(), [&](const PrintMedia& m) { return m.name == def.media; });
    if (it != d.media.end()) d.defaultMedia = (int32_t)(it - d.media.begin());
    else if (def.width > 0 && def.length > 0) {
      // A default that the list lacks is put in front, so its index is 0. Nothing has stored an
      // index into the list before this point.
      d.media.insert(d.media.begin(), MediaOf(dest, dinfo, def));
      d.defaultMedia = 0;
    }
  }
  // The default resolution, 300 dpi when the destination names none.
  if (ipp_attribute_t* res = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, dinfo, "printer-resolution")) {
    if (ippGetValueTag(res) == IPP_TAG_RESOLUTION) {
      ipp_res_t units;
      int y = 0;
      const int x = ippGetResolution(res, 0, &y, &units);
      if (x > 0 && y > 0) {
        // Resolutions per centimetre are turned into dots per inch: 118 * 2.54 = 299.72, rounded
        // to 300.
        const double f = units == IPP_RES_PER_CM ? 2.54 : 1.0;
        d.dpiX = std::clamp((int32_t)std::lround(x * f), 1, 32767);
        d.dpiY = std::clamp((int32_t)std::lround(y * f), 1, 32767);
      }
    }
  }
  cupsFreeDestInfo(dinfo);
  return d;
}

// The IPP "successful" status codes (0x0000 to 0x00FF).
bool Successful(ipp_status_t status) { return status >= IPP_STATUS_OK && status < IPP_STATUS_REDIRECTION_OTHER_SITE; }

// One job on a CUPS destination; the PDF goes to the scheduler as it is written.
class CupsDevice : public PdfDevice {
 public:
  explicit CupsDevice(const PrintSetup& setup) : PdfDevice(setup) {}
  ~CupsDevice() override {
    // A job never ended is taken back, so the queue does not wait for the rest of it.
    if (m_streaming) {
      // The request is completed first: the connection is shared by every later request.
      (void)cupsFinishDestDocument(CUPS_HTTP_DEFAULT, m_dest, m_info);
      Cancel();
    }
    Release();
  }

 protected:
  int OpenStream(const std::u16string& title) override {
    Release();
    // Kept as a member because m_dest points into it and is needed until the job is closed.
    m_dests = std::make_unique<CupsDests>();
    m_dest = m_dests->Find(m_setup.destination, m_setup.instance);
    if (!m_dest) return Fail("print", "the printer is gone: " + m_setup.destination);
    m_info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, m_dest);
    if (!m_info) return Fail("print", std::string("the printer does not answer: ") + cupsLastErrorString());
    // The pages already have the paper's size: nothing is scaled or turned on the way.
    int n = 0;
    cups_option_t* options = nullptr;
    if (!m_setup.media.name.empty()) n = cupsAddOption(CUPS_MEDIA, m_setup.media.name.c_str(), n, &options);
    n = cupsAddOption("print-scaling", "none", n, &options);
    n = cupsAddOption("fit-to-page", "false", n, &options);
    const std::string name = ToUtf8(title);
    const ipp_status_t created = cupsCreateDestJob(CUPS_HTTP_DEFAULT, m_dest, m_info, &m_job, name.c_str(), n, options);
    // On refusal m_job goes back to 0, the value by which Cancel knows there is nothing to take
    // back.
    if (!Successful(created) || m_job <= 0) {
      cupsFreeOptions(n, options);
      m_job = 0;
      return Fail("print", std::string("the job was refused: ") + cupsLastErrorString());
    }
    // The closing 1 marks this as the job's last document, so the scheduler expects no other after
    // it.
    const http_status_t started = cupsStartDestDocument(CUPS_HTTP_DEFAULT, m_dest, m_info, m_job, name.c_str(),
                                                        CUPS_FORMAT_PDF, n, options, 1);
    cupsFreeOptions(n, options);
    // CONTINUE means the scheduler is ready for the document's bytes. With anything else the job
    // already exists but will get no data, so it is cancelled.
    if (started != HTTP_STATUS_CONTINUE) {
      Cancel();
      return Fail("print", std::string("the document was refused: ") + cupsLastErrorString());
    }
    m_streaming = 1;
    return 1;
  }

  int Write(const uint8_t* data, size_t size) override {
    if (!m_streaming) return 0;
    return cupsWriteRequestData(CUPS_HTTP_DEFAULT, (const char*)data, size) == HTTP_STATUS_CONTINUE;
  }

  int CloseStream(int keep) override {
    if (!m_streaming) return Release(), 0;
    // Cleared first, so that the destructor does not finish the same document again.
    m_streaming = 0;
    const ipp_status_t status = cupsFinishDestDocument(CUPS_HTTP_DEFAULT, m_dest, m_info);
    int ok = Successful(status);
    if (!keep || !ok) {
      // The message is taken before Cancel, whose own request would replace the last CUPS error.
      if (keep) Fail("print", std::string("the printer did not take the job: ") + cupsLastErrorString());
      Cancel();
      ok = 0;
    }
    Release();
    return ok;
  }

 private:
  void Cancel() {
    if (m_job > 0 && m_dest) (void)cupsCancelDestJob(CUPS_HTTP_DEFAULT, m_dest, m_job);
    m_job = 0;
  }
  // Frees without cancelling: a job that should not print needs Cancel first, since both m_job and
  // m_dest are lost here. m_dest is cleared along with the array it points into.
  void Release() {
    if (m_info) cupsFreeDestInfo(m_info);
    m_info = nullptr;
    m_dest = nullptr;
    m_dests.reset();
    m_job = 0;
    m_streaming = 0;
  }

  std::unique_ptr<CupsDests> m_dests;
  cups_dest_t* m_dest = nullptr;
  cups_dinfo_t* m_info = nullptr;
  int m_job = 0;
  int m_streaming = 0;
};

class CupsPrintSystem : public PrintSystem {
 public:
  std::vector<PrintDestination> ListDestinations() override {
    std::vector<PrintDestination> out;
    CupsDests all;
    (void)TryRun([&] {
      for (int i = 0; i < all.count; ++i) out.push_back(DestinationOf(&all.dests[i]));
      // Puts the default printer first; the stable sort leaves the others in the order CUPS gave
      // them.
      std::stable_sort(out.begin(), out.end(),
                       [](const PrintDestination& a, const PrintDestination& b) { return a.isDefault > b.isDefault; });
    }, "print");
    return out;
  }
  std::unique_ptr<PrintDevice> OpenDevice(const PrintSetup& setup) override {
    CupsDests all;
    // An early check only, so that a missing printer is reported before a job starts. The list is
    // freed on return, and OpenStream looks the printer up again because it may have gone since.
    if (!all.Find(setup.destination, setup.instance)) {
      Fail("print", "the printer is gone: " + setup.destination);
      return nullptr;
    }
    return std::make_unique<CupsDevice>(setup);
  }
};

}  // namespace

PrintSystem& SystemPrintSystem() {
  // Made on first use and shared by all callers for the rest of the program.
  static CupsPrintSystem system;
  return system;
}

std::unique_ptr<PrintDevice> OpenPdfFileDevice(const std::u16string& path, const PrintSetup& setup) {
  // Nothing is written to the path yet; that happens when EndDoc succeeds.
  return std::make_unique<PdfFileDevice>(path, setup);
}

}  // namespace platform
