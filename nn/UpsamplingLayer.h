// The upsampling that undoes a pooling (code 5).
#pragma once
#include "nn/Layer.h"
#include "nn/PoolLayer.h"

// Doubles the resolution: after a maximum pooling every value goes back where the maximum
// came from (zeros elsewhere), after an average pooling it fills its 2 x 2 block. Only
// pairs with a pooling of size 2.
class CUpsamplingLayer : public CLayer {
 public:
  CPoolLayer* Pool() const;

  int Forward(const CNNImage& in) override;
  int PropagateGradient(CNNImage& dst, int32_t m) override;
  // No record; loading checks that the pooling it pairs with can be undone.
  int Serialize(platform::File& file, int load) override;
  int CopyFrom(const CLayer&) override { return 1; }  // the pairing comes with the network
  void AddMargin(int64_t& scale, int64_t&) const override { scale /= 2; }
};
