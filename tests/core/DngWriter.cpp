/*
 * Writes small DNG pictures through libtiff from a description in memory, and provides the sample
 * layouts and colour values that go with them. WriteDng checks its input and then writes in a
 * fixed order: Exif and GPS directories, the main directory with the raw samples, and last the
 * preview as its child. The offsets of the first two pass into tags of the main directory, which
 * is why they must exist before it. The matrix helpers derive the colour matrix from the
 * chromaticities of the primaries.
 */
#include "DngWriter.h"

#include <tiffio.h>

#include <cstring>

#include "../platform/TiffWarningsScope.h"  // relative: the benchmarks build this file too

namespace {

using Mat3 = std::array<std::array<double, 3>, 3>;

// Cofactors divided by the determinant, which must not be zero. Taking the indices cyclically
// supplies the alternating signs, and drawing rows from j and columns from i does the
// transposition: r[0][1] uses m[2][1] * m[0][2] - m[2][2] * m[0][1].
Mat3 Inverse(const Mat3& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
      r[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
    }
  return r;
}

// Applied to a column vector, the product performs |b| first and |a| second.
Mat3 Multiply(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

// RGB -> XYZ of a colour space with the given primaries and the D65 white point.
Mat3 RgbToXyz(double rx, double ry, double gx, double gy, double bx, double by) {
  const double wx = 0.3127, wy = 0.3290;
  // Each column is one primary as XYZ scaled to Y = 1, so the y coordinates must not be zero.
  const Mat3 p = {{{rx / ry, gx / gy, bx / by}, {1, 1, 1}, {(1 - rx - ry) / ry, (1 - gx - gy) / gy, (1 - bx - by) / by}}};
  const std::array<double, 3> white = {wx / wy, 1, (1 - wx - wy) / wy};
  const Mat3 inv = Inverse(p);
  Mat3 r{};
  for (int j = 0; j < 3; ++j) {
    double s = 0;
    // The scale of this primary, chosen so that red, green and blue at full strength add up to the
    // white point.
    for (int k = 0; k < 3; ++k) s += inv[j][k] * white[k];
    for (int i = 0; i < 3; ++i) r[i][j] = p[i][j] * s;
  }
  return r;
}

// The two spaces differ only in the green primary.
Mat3 SrgbToXyz() { return RgbToXyz(0.64, 0.33, 0.30, 0.60, 0.15, 0.06); }
Mat3 AdobeToXyz() { return RgbToXyz(0.64, 0.33, 0.21, 0.71, 0.15, 0.06); }


// Custom directories go first so that the main directory can point at them.
bool WriteExifAndGps(TIFF* tif, const DngPicture& p, uint64_t* exifOffset, uint64_t* gpsOffset) {
  if (p.exif) {
    // libtiff returns 0 for success here, but non-zero for success from the write calls below.
    if (TIFFCreateEXIFDirectory(tif) != 0) return false;
    if (p.iso) TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, &p.iso);
    // Zero means that the tag is left out, as with the other optional values.
    if (p.exposureTime > 0) TIFFSetField(tif, EXIFTAG_EXPOSURETIME, p.exposureTime);
    if (p.fNumber > 0) TIFFSetField(tif, EXIFTAG_FNUMBER, p.fNumber);
    if (p.focalLength > 0) TIFFSetField(tif, EXIFTAG_FOCALLENGTH, p.focalLength);
    TIFFSetField(tif, EXIFTAG_FLASH, p.flash);
    if (!TIFFWriteCustomDirectory(tif, exifOffset)) return false;
    // Switching directories does not release a custom one's values.
    TIFFFreeDirectory(tif);
  }
  if (p.gps) {
    if (TIFFCreateGPSDirectory(tif) != 0) return false;
    // The tags take strings, so each letter gets a terminator.
    const char lat[2] = {p.latitudeRef, 0}, lon[2] = {p.longitudeRef, 0};
    TIFFSetField(tif, GPSTAG_LATITUDEREF, lat);
    TIFFSetField(tif, GPSTAG_LATITUDE, p.latitude.data());
    TIFFSetField(tif, GPSTAG_LONGITUDEREF, lon);
    TIFFSetField(tif, GPSTAG_LONGITUDE, p.longitude.data());
    TIFFSetField(tif, GPSTAG_ALTITUDEREF, p.altitudeRef);
    TIFFSetField(tif, GPSTAG_ALTITUDE, p.altitude);
    if (!TIFFWriteCustomDirectory(tif, gpsOffset)) return false;
    TIFFFreeDirectory(tif);
  }
  // Goes back to an ordinary directory for the main picture. Without custom directories the one
  // that TIFFOpen set up is still unused and serves.
  if ((p.exif || p.gps) && TIFFCreateDirectory(tif) != 0) return false;
  return true;
}

bool WritePreview(TIFF* tif, const DngPicture& p) {
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)p.previewWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)p.previewHeight);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The whole preview is one strip, which is why strip 0 is the only one written.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (uint32_t)p.previewHeight);
  if (p.preview == DngPicture::Preview::Jpeg) {
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    // The stream is stored as it is, so the codec must not touch it.
    if (TIFFWriteRawStrip(tif, 0, (void*)p.previewBytes.data(), (tmsize_t)p.previewBytes.size()) < 0) return false;
  } else {
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    if (TIFFWriteEncodedStrip(tif, 0, (void*)p.previewBytes.data(), (tmsize_t)p.previewBytes.size()) < 0) return false;
  }
  // The SUBIFD tag set in the main directory makes libtiff hang this directory below it instead of
  // chaining it as a next page.
  return TIFFWriteDirectory(tif) != 0;
}

}  // namespace

// Expects linear values, since no transfer curve is applied. It goes from sRGB to XYZ and on to
// Adobe RGB; both share a white point, so white stays white.
std::array<double, 3> SrgbToAdobe(const std::array<double, 3>& rgb) {
  const Mat3 m = Multiply(Inverse(AdobeToXyz()), SrgbToXyz());
  std::array<double, 3> r{};
  for (int i = 0; i < 3; ++i) r[i] = m[i][0] * rgb[0] + m[i][1] * rgb[1] + m[i][2] * rgb[2];
  return r;
}

// |rgb| holds width * height pixels, row by row. Linear keeps all three samples of each, Cfa keeps
// one.
std::vector<uint16_t> SamplesFromRgb(DngPicture::Layout layout, int width, int height,
                                     const std::vector<std::array<uint16_t, 3>>& rgb) {
  std::vector<uint16_t> out;
  const size_t n = (size_t)width * height;
  if (layout == DngPicture::Layout::Linear) {
    out.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) out.insert(out.end(), rgb[i].begin(), rgb[i].end());
    return out;
  }
  out.resize(n);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // RGGB: red on even rows and columns, blue on odd ones, green between.
      const int channel = (y & 1) ? ((x & 1) ? 2 : 1) : ((x & 1) ? 1 : 0);
      // A 2 x 2 picture yields the red of the first pixel, the green of the next two and the blue
      // of the last.
      out[(size_t)y * width + x] = rgb[(size_t)y * width + x][channel];
    }
  return out;
}

bool WriteDng(const std::string& path, const DngPicture& p) {
  const bool cfa = p.layout == DngPicture::Layout::Cfa;
  const size_t perPixel = cfa ? 1 : 3;
  // Input is checked before the file is opened, so a refused picture leaves an existing file at
  // |path| as it was.
  if (p.width <= 0 || p.height <= 0 || p.samples.size() != (size_t)p.width * p.height * perPixel) return false;
  const bool withPreview = p.preview != DngPicture::Preview::None;
  if (withPreview && (p.previewWidth <= 0 || p.previewHeight <= 0 || p.previewBytes.empty())) return false;

  TiffWarningsScope quiet;
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  bool ok = true;
  uint64_t exifOffset = 0, gpsOffset = 0;
  ok = WriteExifAndGps(tif, p, &exifOffset, &gpsOffset);

  if (ok) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)perPixel);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, cfa ? 32803 : 34892);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (uint32_t)p.height);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    TIFFSetField(tif, TIFFTAG_MAKE, p.make.c_str());
    TIFFSetField(tif, TIFFTAG_MODEL, p.model.c_str());
    if (!p.dateTime.empty()) TIFFSetField(tif, TIFFTAG_DATETIME, p.dateTime.c_str());
    const uint8_t version[4] = {1, 4, 0, 0}, backward[4] = {1, 1, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, backward);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, (p.make + " " + p.model).c_str());
    if (cfa) {
      const uint16_t dim[2] = {2, 2};
      // Red, green, green, blue: has to agree with the mosaic that SamplesFromRgb lays out.
      const uint8_t pattern[4] = {0, 1, 1, 2};
      TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dim);
      TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
    }
    // DNG wants the matrix from XYZ to camera colours. The camera here has the sRGB primaries, so
    // it is the inverse of SrgbToXyz, stored row by row: entry 5 is row 1, column 2.
    const Mat3 xyzToCamera = Inverse(SrgbToXyz());
    float matrix[9];
    for (int i = 0; i < 9; ++i) matrix[i] = (float)xyzToCamera[i / 3][i % 3];
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, (uint16_t)21);  // D65
    // Equal samples count as white, and with black at 0 and white at 65535 the samples already
    // span the full range.
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    const float black[1] = {0};
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, black);
    const uint32_t white[1] = {65535};
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, white);
    if (p.exif) TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset);
    if (p.gps) TIFFSetField(tif, TIFFTAG_GPSIFD, gpsOffset);
    uint64_t subIfd[1] = {0};
    // Announces one child directory. It must be set before the main directory is written; libtiff
    // then fills in the offset when the preview follows.
    if (withPreview) TIFFSetField(tif, TIFFTAG_SUBIFD, (uint16_t)1, subIfd);

    const tmsize_t bytes = (tmsize_t)(p.samples.size() * sizeof(uint16_t));
    // A strip that comes back shorter than asked counts as a failure.
    ok = TIFFWriteEncodedStrip(tif, 0, (void*)p.samples.data(), bytes) == bytes && TIFFWriteDirectory(tif);
  }
  if (ok && withPreview) ok = WritePreview(tif, p);
  // Reached after a failed step as well, so the file is closed on each path once it has been
  // opened.
  TIFFClose(tif);
  return ok;
}
