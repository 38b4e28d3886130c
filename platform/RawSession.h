// One camera RAW file opened in the RAW library, for one call of the decoder: sizes and
// header fields, the developed picture and the embedded preview. The library is not safe
// for concurrent use; callers serialise sessions with their own lock.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// How a full decode develops the sensor data.
struct RawDevelopOptions {
  int highlight = 0;            // 0 clip, 1 unclip, 2 blend, 3+ rebuild
  bool autoWhiteBalance = false;
  bool cameraWhiteBalance = false;
  int outputColor = 1;          // 0 raw, 1 sRGB, 2 Adobe RGB (1998), ...
  int quality = 3;              // interpolation: 0 linear, 1 VNG, 2 PPG, 3 AHD, ...
};

struct RawSizes {
  int width = 0, height = 0;    // the sensor picture as stored
  int iwidth = 0, iheight = 0;  // the processed picture
  int flip = 0;                 // orientation: bit 4 transposes, bit 2 mirrors rows, bit 1 columns
};

// The header values the file's camera wrote; texts end at the first zero.
struct RawHeader {
  std::string make, model;
  float flashUsed = 0;
  float canonEv = 0;
  float isoSpeed = 0;
  float shutter = 0;
  float aperture = 0;
  float focalLength = 0;
  int64_t timestamp = 0;  // the library's local-time conversion of the capture time
  uint32_t gpsData[32] = {};
};

enum class RawThumbnailFormat { kOther, kJpeg, kBitmap };

// The embedded preview as the library holds it: valid until the session ends.
struct RawThumbnail {
  RawThumbnailFormat format = RawThumbnailFormat::kOther;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  int width = 0, height = 0, colors = 0;  // kBitmap: 8-bit samples, colors per pixel
};

class RawSession {
 public:
  RawSession();
  ~RawSession();
  RawSession(const RawSession&) = delete;
  RawSession& operator=(const RawSession&) = delete;

  // Opens a file by its UTF-8 name; |develop| sets up a full decode, null for headers and
  // previews only. The library reads at most |maxBytes|. 1, or 0 (recorded).
  int Open(const std::string& path, uint64_t maxBytes, const RawDevelopOptions* develop);

  // After Open: the sensor data, then the developed picture. 1, or 0 (recorded).
  int Unpack();
  int Process();
  // After Open: the embedded preview. 1, or 0 (recorded).
  int UnpackThumbnail();

  RawSizes Sizes() const;
  RawHeader Header() const;
  // After Process: iwidth x iheight pixels of R, G, B and an unused sample; null when none.
  const uint16_t (*ProcessedImage() const)[4];
  // After UnpackThumbnail.
  RawThumbnail Thumbnail() const;

 private:
  struct Library;
  std::unique_ptr<Library> m_lib;
};

}  // namespace platform
