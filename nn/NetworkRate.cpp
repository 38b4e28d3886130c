/*
 * Carries one running rate through the list: 0.01 becomes 0.005 for layers after a pooling.
 */
#include "nn/NetworkRate.h"

#include "nn/NNet.h"

void SetNetworkRate(CNNet& net, double r) {
  for (int32_t i = 0; i < net.LayerCount(); ++i) {
    CLayer* l = net.Layer(i);
    if (l->type == NN_LAYER_POOL)
      r /= 2;
    else if (l->type == NN_LAYER_SHUFFLE)
      r *= 2;
    else
      l->SetLearningRate((float)r);
  }
}
