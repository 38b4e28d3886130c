// How learning rates follow the resolution through a nested network (residual blocks, branches).
#pragma once

class CNNet;

// Gives the layers of net the rate r, halved after every pooling and doubled after every shuffle,
// as their resolution changes; poolings and shuffles themselves keep theirs.
void SetNetworkRate(CNNet& net, double r);
