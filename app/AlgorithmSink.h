// Delivers the algorithm thread's progress and end messages as sprite messages.
#pragma once
#include "algorithms/framework/Algorithm.h"

class CSpriteAlgorithmSink : public AlgorithmProgressSink {
 public:
  // Queued with the key the client was recorded with, so a sprite that died (or a new one at
  // its address) never receives it.
  void Post(const AlgorithmClient& client, int32_t message, uint64_t wParam,
            int64_t lParam) override;
};

// Installs the program's sink; called once at start-up before any job runs.
void InstallAlgorithmSink();
