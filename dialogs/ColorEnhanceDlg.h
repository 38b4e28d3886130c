// Vivid colour: the layer beside three enhanced versions of it at one amount: a film colour
// boost, a saturation lift and a colour-contrast paint. OK renders the chosen one on the
// layer and records a whole-document snapshot named after it.
#pragma once
#include <cstdint>

#include "algorithms/colour/ColorAdjust.h"
#include "algorithms/colour/ColorContrast.h"
#include "algorithms/colour/FilmAdjust.h"
#include "dialogs/CompareDlg.h"

class CColorEnhanceDlg : public CCompareDlg {
 public:
  CColorEnhanceDlg();
  ~CColorEnhanceDlg() override;

  void ComputeVariant(int32_t n) override;
  void FinishVariant() override;

  // Fills the record of variant n (1..3) from the amount; its algorithm and record, or null.
  CAlgorithm* FillVariant(int32_t n, const void** record);

  CAFilmAdjust m_film;
  FilmAdjustParams m_filmParams{};
  CColorAdjust m_colorAdjust;
  ColorAdjustParams m_colorAdjustParams{};
  CColorContrast m_colorContrast;
  ColorContrastParams m_colorContrastParams{};
};

// The dispatch's entry: builds from template 160 and runs modally; the result (0 when it
// could not open).
int RunColorEnhanceDialog();
