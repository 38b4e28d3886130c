// The film development step: exposure, contrast or dynamic-range enhancement, colour temperature,
// saturation, sharpening and grain in one banded pass. All six values 0 copy the picture.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"

struct FilmAdjustParams {
  uint16_t size = sizeof(FilmAdjustParams);
  uint16_t pad = 0;
  int32_t exposure = 0;     // gain 2.69^(x / 10)
  int32_t contrast = 0;     // below 0 more contrast; above 0 dynamic-range enhancement of 3 x this
  int32_t temperature = 0;
  int32_t saturation = 0;   // below 0 toward grey (-50 grey), above 0 stronger
  int32_t grain = 0;
  int32_t sharpen = 0;
};
static_assert(sizeof(FilmAdjustParams) == 28 && offsetof(FilmAdjustParams, exposure) == 4 &&
              offsetof(FilmAdjustParams, saturation) == 16 && offsetof(FilmAdjustParams, sharpen) == 24);

// Order of the five tone tables.
enum FilmTable { FILM_TABLE_R = 0, FILM_TABLE_G, FILM_TABLE_B, FILM_TABLE_CB, FILM_TABLE_CR, FILM_TABLE_COUNT };

class CAFilmAdjust : public CAlgorithm {
 public:
  FilmAdjustParams m_params;
  // Seed of the grain; negative takes one from the clock at each run. The grain of an image row
  // depends only on the seed and the row, never on threads or bands.
  int64_t m_nSeed = -1;

  ~CAFilmAdjust() override { FreeTables(); }

  int Run() override;
  int ProcessBand(AlgorithmBand* band) override;
  // Builds the five tables from m_params; 0 when they cannot be allocated.
  int BuildFilmTables();
  // Grain on the band's destination; 0 when its noise plane cannot be allocated.
  int AddGrain(AlgorithmBand* band);
  void FreeTables();
  bool TablesReady() const { return m_bTablesReady; }
  const uint16_t* Table(FilmTable t) const { return m_tables.data() + (size_t)t * 65536; }

 private:
  std::vector<uint16_t> m_tables;
  bool m_bTablesReady = false;
  uint64_t m_nRunSeed = 0;
};
