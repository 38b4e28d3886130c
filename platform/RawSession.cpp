/*
 * Wraps one LibRaw decoder per session and turns its status codes into 1 or a recorded failure.
 * Open builds a fresh decoder, and the later steps work on the state it leaves there: Unpack then
 * Process for the picture, UnpackThumbnail for the preview. The getters read that same state;
 * sizes and header values are copied out, while picture and preview pixels stay in the decoder's
 * memory. Before Open, the steps fail and the getters return defaults or null.
 */
#include "platform/RawSession.h"

#include <libraw/libraw.h>

#include <cstring>
#include <new>

#include "platform/Failure.h"

namespace platform {
namespace {

// The library reports damaged data and failed allocations through these; it must stay silent.
void QuietDataError(void*, const char*, const int) {}
void QuietMemoryError(void*, const char*, const char*) {}

// Only the library's out-of-memory code maps to an errno; any other failure is recorded with errno
// 0 and the library's own text.
int LibraryFail(const char* step, int rc) {
  return Fail("raw", std::string(step) + ": " + libraw_strerror(rc), rc == LIBRAW_UNSUFFICIENT_MEMORY ? ENOMEM : 0);
}

// Stops at the field's capacity, so text that fills the array without a zero is not read past its
// end.
std::string LibraryText(const char* text, size_t capacity) { return std::string(text, strnlen(text, capacity)); }

}  // namespace

struct RawSession::Library {
  LibRaw raw{0};
};

RawSession::RawSession() = default;

// Defined here because unique_ptr can delete Library only where the type is complete.
RawSession::~RawSession() {
  if (m_lib) m_lib->raw.recycle();
}

int RawSession::Open(const std::string& path, uint64_t maxBytes, const RawDevelopOptions* develop) {
  // A second Open destroys the previous decoder, and with it the pixels handed out earlier.
  m_lib.reset(new (std::nothrow) Library);
  if (!m_lib) return Fail("raw", "out of memory", ENOMEM);
  LibRaw& lib = m_lib->raw;
  lib.set_dataerror_handler(QuietDataError, nullptr);
  lib.set_memerror_handler(QuietMemoryError, nullptr);
  if (develop) {
    libraw_output_params_t& p = lib.imgdata.params;
    p.highlight = develop->highlight;
    p.use_auto_wb = develop->autoWhiteBalance ? 1 : 0;
    p.use_camera_wb = develop->cameraWhiteBalance ? 1 : 0;
    p.output_color = develop->outputColor;
    p.user_qual = develop->quality;
  }
  // After a failed open m_lib stays set, so a later step reaches the library and not the null
  // check.
  const int rc = lib.open_file(path.c_str(), (INT64)maxBytes);
  return rc == LIBRAW_SUCCESS ? 1 : LibraryFail("open", rc);
}

int RawSession::Unpack() {
  if (!m_lib) return Fail("raw", "no file open");
  const int rc = m_lib->raw.unpack();
  return rc == LIBRAW_SUCCESS ? 1 : LibraryFail("unpack", rc);
}

int RawSession::Process() {
  if (!m_lib) return Fail("raw", "no file open");
  const int rc = m_lib->raw.dcraw_process();
  return rc == LIBRAW_SUCCESS ? 1 : LibraryFail("develop", rc);
}

int RawSession::UnpackThumbnail() {
  if (!m_lib) return Fail("raw", "no file open");
  const int rc = m_lib->raw.unpack_thumb();
  return rc == LIBRAW_SUCCESS ? 1 : LibraryFail("preview", rc);
}

RawSizes RawSession::Sizes() const {
  RawSizes s;
  if (!m_lib) return s;
  const libraw_image_sizes_t& d = m_lib->raw.imgdata.sizes;
  s.width = d.width;
  s.height = d.height;
  s.iwidth = d.iwidth;
  s.iheight = d.iheight;
  s.flip = d.flip;
  return s;
}

RawHeader RawSession::Header() const {
  RawHeader h;
  if (!m_lib) return h;
  const libraw_data_t& d = m_lib->raw.imgdata;
  h.make = LibraryText(d.idata.make, sizeof d.idata.make);
  h.model = LibraryText(d.idata.model, sizeof d.idata.model);
  h.flashUsed = d.color.flash_used;
  h.canonEv = d.color.canon_ev;
  h.isoSpeed = d.other.iso_speed;
  h.shutter = d.other.shutter;
  h.aperture = d.other.aperture;
  h.focalLength = d.other.focal_len;
  h.timestamp = (int64_t)d.other.timestamp;
  // The copy below takes its length from the destination, so both arrays must have the same size.
  static_assert(sizeof h.gpsData == sizeof d.other.gpsdata);
  std::memcpy(h.gpsData, d.other.gpsdata, sizeof h.gpsData);
  return h;
}

const uint16_t (*RawSession::ProcessedImage() const)[4] { return m_lib ? m_lib->raw.imgdata.image : nullptr; }

RawThumbnail RawSession::Thumbnail() const {
  RawThumbnail t;
  if (!m_lib) return t;
  const libraw_thumbnail_t& l = m_lib->raw.imgdata.thumbnail;
  t.format = l.tformat == LIBRAW_THUMBNAIL_JPEG     ? RawThumbnailFormat::kJpeg
             : l.tformat == LIBRAW_THUMBNAIL_BITMAP ? RawThumbnailFormat::kBitmap
                                                    : RawThumbnailFormat::kOther;
  t.data = reinterpret_cast<const uint8_t*>(l.thumb);
  t.length = l.tlength;
  t.width = l.twidth;
  t.height = l.theight;
  t.colors = l.tcolors;
  return t;
}

}  // namespace platform
