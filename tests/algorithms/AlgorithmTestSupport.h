// Shared fixtures of the framework tests: a recording message sink and a thread scope.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "algorithms/framework/Algorithm.h"
#include "algorithms/framework/AlgorithmThread.h"

struct PostedMessage {
  AlgorithmClient client;
  int32_t message;
  uint64_t wParam;
  int64_t lParam;
};

class RecordingSink : public AlgorithmProgressSink {
 public:
  void Post(const AlgorithmClient& client, int32_t message, uint64_t wParam, int64_t lParam) override {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_messages.push_back({client, message, wParam, lParam});
    }
    m_cv.notify_all();
  }
  std::vector<PostedMessage> Messages() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_messages;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_messages.clear();
  }
  // Waits until a message with this wParam arrived; false after the timeout.
  bool WaitFor(uint64_t wParam, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const PostedMessage& m : m_messages)
        if (m.wParam == wParam) return true;
      return false;
    });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<PostedMessage> m_messages;
};

// Installs a recording sink and a client for the length of a test.
class SinkScope {
 public:
  SinkScope() {
    SetAlgorithmProgressSink(&sink);
    g_algorithmClient.Set(&m_clientObject, 77);
  }
  ~SinkScope() {
    g_algorithmClient.Clear();
    SetAlgorithmProgressSink(nullptr);
  }
  RecordingSink sink;

 private:
  int m_clientObject = 0;
};

// Runs g_algorithmThread with a given processor count for the length of a test.
class ThreadScope {
 public:
  explicit ThreadScope(int32_t processors) {
    std::memcpy(g_algorithmThread.m_szProgramFolder, u"/opt/quorvane/", sizeof(u"/opt/quorvane/"));
    started = g_algorithmThread.Start(processors);
  }
  ~ThreadScope() { g_algorithmThread.Stop(); }
  int started = 0;
};

// Fills every channel of pixel (x, y) with a value that depends on both, alpha included.
inline void FillPattern(ImageBGRA16& image, int32_t w, int32_t h) {
  image.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = image.Pixel(x, y);
      p[0] = (uint16_t)(x * 7 + y * 13);
      p[1] = (uint16_t)(x * 3 + y);
      p[2] = (uint16_t)(y * 31 + x);
      p[3] = (uint16_t)(60000 + (x + y) % 100);
    }
}

inline bool SameImage(const ImageBGRA16& a, const ImageBGRA16& b) {
  return a.width == b.width && a.height == b.height && a.byteSize == b.byteSize &&
         std::memcmp(a.data, b.data, a.byteSize) == 0;
}

// Vertical [1 2 1] / 4 smoothing of B, G and R: needs one overlap row, reads clamped edges.
class VerticalBlur : public CAlgorithm {
 public:
  int Run() override {
    SplitIntoBands(1, bandRows);
    RunParallel();
    return m_bSuccess;
  }
  int ProcessBand(AlgorithmBand* band) override {
    processed.fetch_add(1);
    if (failRow >= band->firstOutputRow && failRow < band->endOutputRow) return 0;
    const ImageBGRA16* s = band->source;
    ImageBGRA16* d = band->dest;
    for (int32_t y = band->firstOutputRow; y < band->endOutputRow; ++y) {
      const int32_t j = y - band->firstRow;
      const int32_t up = std::max(j - 1, 0), down = std::min(j + 1, s->height - 1);
      for (int32_t x = 0; x < s->width; ++x)
        for (int c = 0; c < 3; ++c)
          d->Pixel(x, j)[c] =
              (uint16_t)((s->Pixel(x, up)[c] + 2 * s->Pixel(x, j)[c] + s->Pixel(x, down)[c]) / 4);
    }
    return 1;
  }
  int32_t bandRows = 0;
  int32_t failRow = -1;
  std::atomic<int> processed{0};
};

inline ImageBGRA16 SerialBlur(const ImageBGRA16& source) {
  ImageBGRA16 src, dst;
  src.CopyFrom(&source);
  VerticalBlur serial;
  serial.m_pSource = &src;
  serial.m_pDest = &dst;
  serial.bandRows = src.height;  // not below the height: one band, in place
  EXPECT_EQ(serial.Run(), 1);
  src.Free();
  return dst;
}

// Runs a fresh algorithm of class A once from |src| into |dst| with the record |p|.
template <class A, class P>
int RunAlgorithmOnce(const P& p, ImageBGRA16& src, ImageBGRA16& dst) {
  A alg;
  alg.m_pSource = &src;
  alg.m_pDest = &dst;
  alg.m_pParams = &p;
  return alg.Run();
}
