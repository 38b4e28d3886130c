// Threefold network enlargement of a 16-bit photo: enlargenorm.nnm enlarges the brightness,
// the colours come from a bilinear enlargement (each pixel takes the chroma of the 3 x 3
// neighbour whose brightness best matches the network's), and transparency, where there is
// any, goes through the mask upsampler with maskup.nnm.
//
//   CNNImageSize e;
//   e.m_pParent = caller; e.m_nProgressStart = 0; e.m_nProgressEnd = 100;
//   e.Enlarge(&photo, &big);  // big: 3 W x 3 H
#pragma once
#include <cstdint>

#include "algorithms/framework/Algorithm.h"
#include "core/ImageBuffer.h"
#include "nn/NNImage.h"
#include "nn/NNet.h"

class CNNImageSize : public CAlgorithm {
 public:
  CNNet m_lumaNet;   // enlargenorm.nnm
  CNNet m_alphaNet;  // maskup.nnm, transparent sources only
  ImageMask8 m_grey;
  ImageMask8 m_bigGrey;
  ImageMask8 m_texture;  // only for two-channel brightness networks
  int32_t m_width = 0, m_height = 0, m_width3 = 0, m_height3 = 0;
  int32_t m_tile = 0;
  int32_t m_transparent = 0;

  ~CNNImageSize() override;

  // Not used: the enlargement is reached through Enlarge only.
  int Run() override { return 0; }
  // dest is emptied, then made 3 W x 3 H. 1 or 0.
  int Enlarge(const ImageBGRA16* source, ImageBGRA16* dest);
  // The brightness network (checked: 1 or 2 input channels, nine channels at the tile's size or
  // one of three times the tile), and for a source with any alpha below 0xFFFF the matte refiner.
  int LoadModels(const ImageBGRA16* source);
  // The second input plane of two-channel networks: local texture orientation around 128.
  int TextureFeature();
  // The network input over |rect| of the source (edges clamped).
  int FillTile(CNNImage& image, const NNRect& rect);
  int EnlargeLuma();
  // Stores one tile's network output (either form) into the enlarged plane; 0 on a wrong shape.
  int StoreTile(const CNNImage* out, int32_t x0, int32_t y0, int32_t tw, int32_t th);
  int ComposeColour(const ImageBGRA16* source, ImageBGRA16* dest);
  int EnlargeAlpha(const ImageBGRA16* source, ImageBGRA16* dest);
  // The tile edge for a W x H source: the one from 120..200 whose last partial tile is fullest
  // (smallest on ties), at most W.
  static int32_t ChooseTile(int32_t width, int32_t height);

 private:
  int EnlargeInto(const ImageBGRA16* source, ImageBGRA16* dest);
};

// The function the advanced resize calls: Enlarge with |parent| and its progress range.
int NetworkEnlarge(CAlgorithm* parent, const ImageBGRA16* source, ImageBGRA16* dest, int32_t progressStart,
                   int32_t progressEnd);
// Installs NetworkEnlarge into the resizer; called once at program start.
void InstallNetworkEnlarger();
