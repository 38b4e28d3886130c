// Several selected photos made into one: shots of one scene aligned and averaged into a
// low-noise picture, two or three exposures handed to the HDR dialog, two photos to the
// stereo-pair dialog. The commands themselves are album page members (MultiMerge.cpp); this
// header holds their rules and the averaging, which the benchmark drives on its own.
#pragma once
#include <cstdint>
#include <string>

#include "algorithms/merge/ShakeMap.h"
#include "core/ImageBuffer.h"

// Which merge a selection is checked for.
constexpr int32_t kMergeNoise = 0;
constexpr int32_t kMergeHdr = 1;
constexpr int32_t kMergeStereo = 2;

// Likeness is judged on thumbnails of this size, never on the full photos.
constexpr int32_t kMergeThumbSize = 100;

// The five values handed to the alignment for each use.
struct MergeAlignValues {
  int32_t v[5];
};
inline constexpr MergeAlignValues kAlignNoise{{1, 2, 1, 0, 0}};
inline constexpr MergeAlignValues kAlignHdrTripod{{1, 0, 1, 1, 1}};
inline constexpr MergeAlignValues kAlignHdrHandHeld{{1, 2, 2, 1, 0}};

// One photo of a merge: copied from the grid's item, so that a refresh of the grid while a
// question is open cannot pull it away.
struct MergePhoto {
  MergePhoto() = default;
  MergePhoto(const MergePhoto&) = delete;
  MergePhoto& operator=(const MergePhoto&) = delete;
  ~MergePhoto() { thumb.Free(); }

  std::u16string path;
  std::u16string name;  // as the grid shows it
  int32_t type = 0;     // ImageFileType
  ImageBGRA8 thumb;     // fitting kMergeThumbSize, full quality
  uint8_t brightness = 0;
};

// The mean over the picture of (6 G + 3 R + B) / 10, each pixel's value and the mean
// integer quotients; 0 for an empty picture.
uint8_t ThumbnailBrightness(const ImageBGRA8& thumb);
// The averaged shots are aligned onto the middle one of the list.
inline int32_t NoiseReferenceIndex(int32_t count) { return count / 2; }
// The exposure the others are aligned onto: of two, the first when it is the darker, else
// the second; of three, the one of middle brightness (ties decided as the list order gives).
int32_t HdrReferenceIndex(const uint8_t* brightness, int32_t count);
// 1 when |thumb| may join a merge of |kind| whose first photo has |first|: equal width and
// the same scene for noise reduction and stereo pairs, equal size for HDR.
int ThumbnailsMatch(int32_t kind, const ImageBGRA8& first, const ImageBGRA8& thumb);
// The name of a merge result: the photo's folder and title, "(" + |mergeText| + ")", and its
// extension ("/p/a.jpg" and "merged" give "/p/a(merged).jpg").
std::u16string MergeResultName(const std::u16string& photoPath, const std::u16string& mergeText);

// The averaging: 32-bit sums of B, G, R and a count per output pixel, in one block that then
// becomes the result picture in place. Photos are added one at a time.
class CShotAverager {
 public:
  CShotAverager() = default;
  ~CShotAverager() { m_cells.Free(); }
  CShotAverager(const CShotAverager&) = delete;
  CShotAverager& operator=(const CShotAverager&) = delete;

  // Zeroed sums for a w x h result. 1, or 0 when memory is short.
  int Begin(int32_t width, int32_t height);
  // Adds the photo seen through |t| (reference position to photo position): each output pixel
  // whose mapped point lies inside the photo gets its bilinear B, G, R bytes. A photo of
  // another size or an invalid transform adds nothing: 0; else 1.
  int Add(const ImageBGRA8& photo, const AlignTransform& t);
  // How many photos were added.
  int32_t Contributed() const { return m_contributed; }
  // The means (sum / n as 8-bit sRGB, converted to linear Adobe RGB as every opened photo is),
  // opaque black where nothing was added, handed over as |out| (freed first). The averager is
  // empty afterwards. 1, or 0 before Begin or without memory for a row.
  int Finish(ImageBGRA16* out);

  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }

 private:
  ImageBGRA16 m_cells;  // width x 2 height of 8 bytes: 16 bytes (4 x u32) per output pixel
  int32_t m_width = 0, m_height = 0;
  int32_t m_contributed = 0;
};
