// Small DNG files written with libtiff, for tests and benchmarks that need camera RAW input.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct DngPicture {
  enum class Layout { Cfa, Linear };
  enum class Preview { None, Jpeg, Rgb8 };

  Layout layout = Layout::Cfa;
  int width = 0;
  int height = 0;
  // Cfa: one sample a pixel under an RGGB pattern. Linear: R, G, B a pixel.
  std::vector<uint16_t> samples;
  uint16_t orientation = 1;  // TIFF Orientation
  std::string make = "Quorvane";
  std::string model = "Test Body";
  std::string dateTime;      // "YYYY:MM:DD HH:MM:SS"; empty: none

  bool exif = false;
  uint16_t iso = 0;
  double exposureTime = 0, fNumber = 0, focalLength = 0;
  uint16_t flash = 0;

  bool gps = false;
  char latitudeRef = 'N', longitudeRef = 'E';
  std::array<double, 3> latitude{}, longitude{};
  uint8_t altitudeRef = 0;
  double altitude = 0;

  Preview preview = Preview::None;
  int previewWidth = 0, previewHeight = 0;
  std::vector<uint8_t> previewBytes;  // JPEG file bytes, or R, G, B rows from the top
};

// The camera colour matrix written into every file makes camera RGB equal linear sRGB
// under D65, and the as-shot white is neutral, so a developed pixel is the sRGB -> Adobe RGB
// (1998) conversion of what was written.
bool WriteDng(const std::string& path, const DngPicture& picture);

// Linear sRGB -> linear Adobe RGB (1998), both D65, derived from the primaries.
std::array<double, 3> SrgbToAdobe(const std::array<double, 3>& rgb);

// Sensor samples of a picture given as linear R, G, B a pixel (Cfa takes the pattern's
// channel at each site; Linear keeps all three).
std::vector<uint16_t> SamplesFromRgb(DngPicture::Layout layout, int width, int height,
                                     const std::vector<std::array<uint16_t, 3>>& rgb);
