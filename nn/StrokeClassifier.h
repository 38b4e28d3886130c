// The inside and object masks of a cut-out from the user's keep, drop and unsure strokes.
//
// StrokeClassifier trains, for the photo at hand, a tiny fully connected network that tells kept
// pixels from dropped ones by local colour and texture, classifies every pixel, decides a grid of
// cells (at most about 300 per side), grows the decided cells along weak colour edges and clears an
// undecided band where kept and dropped cells meet. With too few stroked pixels to train it grows
// the strokes directly (CStrokeGrow). One object per call:
//   StrokeClassifier c;
//   c.MatteFromStrokes(&strokes, &inside, &object, &photo);   // 1/0; then c.m_nFit
//
// MaskFromStrokedSegments serves the segment-based strokes: every region of the photo's
// segmentation (CImageSegment) that a drop stroke touches is dropped, all others are kept.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "nn/NNet.h"

// Cell classes.
inline constexpr uint8_t kCellKeep = 128;
inline constexpr uint8_t kCellDrop = 64;
inline constexpr uint8_t kCellUndecided = 0;

// Fewer keep and drop samples than this fall back to region growing.
inline constexpr int32_t kStrokeMinSamples = 1000;
inline constexpr int32_t kStrokeBatch = 16;
inline constexpr int32_t kStrokeMinTrainSamples = 100000;
inline constexpr int32_t kStrokeFeatureCount = 9;

// The nine features of the pixel that |pixel| points at inside a BGRA16 photo |width| pixels
// wide (it must not lie on the outermost rows or columns): the 3 x 3 sums of R, G and B over
// 9 x 65536, then the vertical and the horizontal spread (maximum - minimum over the pixel and its
// two neighbours) of R, G and B over 65536.
void StrokeFeatures(const uint16_t* pixel, int32_t width, float out[kStrokeFeatureCount]);

class StrokeClassifier {
 public:
  StrokeClassifier();
  ~StrokeClassifier();
  StrokeClassifier(const StrokeClassifier&) = delete;
  StrokeClassifier& operator=(const StrokeClassifier&) = delete;

  // Both masks at the photo's size: inside 255 = certainly the object, object 0 = certainly
  // background, 255 = the object or undecided. Sets m_nFit. 0 for a missing photo or stroke map,
  // maps of different sizes, or a failed cell step (the masks are then not to be used); a failed
  // training returns the region growing's result.
  int MatteFromStrokes(const ImageMask8* strokes, ImageMask8* inside, ImageMask8* object, const ImageBGRA16* photo);

  // The steps, in their order of use; public for tests. Each returns 1, or 0 on failure.
  // Builds the network, trains it on the keep and drop pixels away from the photo's edge and
  // fills the probability map; 0 also with fewer than kStrokeMinSamples samples.
  int TrainAndClassify();
  int BuildNetwork();
  int BuildCells();
  int BuildCellEdges();
  int GrowCellClasses();
  int ClearUncertainBands();

  ImageBGRA8 m_cellPicture;   // B, G, R: sRGB of the cell's mean colour; A: mean keep probability
  ImageBGRA8 m_cellEdges;     // B right, G left, R below, A above; border cells 0
  const ImageBGRA16* m_pPhoto = nullptr;
  int32_t m_nCellSize = 1;    // photo pixels per cell side, 1..8
  const ImageMask8* m_pStrokes = nullptr;
  ImageMask8 m_cellClasses;   // kCellKeep, kCellDrop, kCellUndecided
  ImageMask8 m_probability;   // keep probability 0..255 per photo pixel; 0 on the outermost ones
  CNNet m_classifier;
  int32_t m_nFit = -1;        // -1 not trained, 1 the fit exceeded 28 dB, 0 it did not
  int32_t m_nBatchesRun = 0;  // training batches of the last TrainAndClassify
  // Train through CNNet::ForwardFlat and CNNet::TrainStep themselves instead of the equivalent
  // unchecked steps: the same weights, slower (for tests).
  bool m_bPlainTraining = false;
  // Classify four pixels at a time even where eight would do (for tests).
  bool m_bNarrowLanes = false;
};

// The masks of the segment-based strokes from the label map of CImageSegment (photo size): the
// regions under a drop stroke are dropped (0), the rest is kept (255) and a boundary pixel takes
// the region of a neighbour (128 when it has none); the object mask is that grown by two pixels, the inside mask the
// object mask shrunk by four. 0 for a label map without pixels, maps of different sizes or
// missing memory.
int MaskFromStrokedSegments(const ImageMask8* strokes, ImageMask8* inside, ImageMask8* object,
                            const ImageGray16* labels);
