// The one place that maps a layer type code to its class.
#include <new>

#include "nn/AbsLayer.h"
#include "nn/BNLayer.h"
#include "nn/ConvLayer.h"
#include "nn/FlatLayer.h"
#include "nn/HubLayer.h"
#include "nn/LineConv.h"
#include "nn/LocalMaxLayer.h"
#include "nn/NNet.h"
#include "nn/PoolLayer.h"
#include "nn/ResnetLayer.h"
#include "nn/ShuffleLayer.h"
#include "nn/UpsamplingLayer.h"

// Turns a numeric layer code into a newly allocated layer object, which the caller then owns.
// Allocation uses the non-throwing form of new, so a null result can mean either that the code is
// not in the table or that there was no memory for the object; the caller has to handle both
// alike. The cpu pointer goes to the resnet layer, while the other cases ignore it.
CLayer* NewLayerForCode(int32_t code, const CpuFeatures* cpu) {
  switch (code) {
    case NN_LAYER_FLAT:
      return new (std::nothrow) CFlatLayer;
    case NN_LAYER_CONV:
      return new (std::nothrow) CConvLayer;
    case NN_LAYER_POOL:
      return new (std::nothrow) CPoolLayer;
    case NN_LAYER_DECONV:
      return new (std::nothrow) CDeconvLayer;
    case NN_LAYER_UPSAMPLING:
      return new (std::nothrow) CUpsamplingLayer;
    case NN_LAYER_LOCALMAX:
      return new (std::nothrow) CLocalMaxLayer;
    case NN_LAYER_ABS:
      return new (std::nothrow) CAbsLayer;
    case NN_LAYER_SHUFFLE:
      return new (std::nothrow) CShuffleLayer;
    case NN_LAYER_BN:
      return new (std::nothrow) CBNLayer;
    case NN_LAYER_RESNET:
      return new (std::nothrow) CResnetLayer(cpu);
    case NN_LAYER_LINECONV:
      return new (std::nothrow) CLineConv;
    case NN_LAYER_HUB:
      return new (std::nothrow) CHubLayer;
    case NN_LAYER_DENSCONV:
      return new (std::nothrow) CDensConvLayer;
    default:
      return nullptr;
  }
}
