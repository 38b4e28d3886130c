// Silences libtiff's warnings (unknown tags of the fixtures) for a scope and puts back the
// handler that was there.
#pragma once
#include <tiffio.h>

class TiffWarningsScope {
 public:
  TiffWarningsScope() : m_previous(TIFFSetWarningHandler(nullptr)) {}
  ~TiffWarningsScope() { TIFFSetWarningHandler(m_previous); }
  TiffWarningsScope(const TiffWarningsScope&) = delete;
  TiffWarningsScope& operator=(const TiffWarningsScope&) = delete;

 private:
  TIFFErrorHandler m_previous;
};
