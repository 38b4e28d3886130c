// The one place that maps a layer type code to its class.
#include <new>

#include "nn/ConvLayer.h"
#include "nn/FlatLayer.h"
#include "nn/NNet.h"

CLayer* NewLayerForCode(int32_t code) {
  switch (code) {
    case NN_LAYER_FLAT:
      return new (std::nothrow) CFlatLayer;
    case NN_LAYER_CONV:
      return new (std::nothrow) CConvLayer;
    case NN_LAYER_DECONV:
      return new (std::nothrow) CDeconvLayer;
    // Pooling, upsampling, local maximum, absolute value, pixel shuffle, normalisation,
    // residual block, line convolution, branch and dense convolution: no class yet.
    default:
      return nullptr;
  }
}
