#include <gtest/gtest.h>

#include "app/AlgorithmSink.h"
#include "ui/sprite/MessageSprite.h"
#include "ui/host/SpriteHost.h"

namespace {

class Host : public CSpriteHost {};

class Receiver : public CMessageSprite {
 public:
  int OnNotify(const SpriteMessage& m) override {
    got.push_back(m);
    return 1;
  }
  std::vector<SpriteMessage> got;
};

TEST(AlgorithmSink, ProgressReachesTheLiveClientOnly) {
  Host host;
  CSpriteAlgorithmSink sink;
  auto* r = new Receiver;
  ASSERT_TRUE(r->Create(nullptr, &host, 1, RECT{0, 0, 10, 10}, 0));
  AlgorithmClient client{r, (uint64_t)(uint32_t)r->m_liveKey.load()};

  sink.Post(client, SM_ALGORITHM_PROGRESS, 1003, 1);
  host.PumpSpriteMessages();
  ASSERT_EQ(r->got.size(), 1u);
  EXPECT_EQ(r->got[0].id, SM_ALGORITHM_PROGRESS);
  EXPECT_EQ(r->got[0].wParam, 1003u);
  EXPECT_EQ(r->got[0].lParam, 1);

  // A client recorded with an older key is not this sprite any more.
  AlgorithmClient stale{r, client.liveKey + 1000};
  sink.Post(stale, SM_ALGORITHM_PROGRESS, 50, 0);
  EXPECT_EQ(host.PendingSpriteMessageCount(), 0u);

  // Queued for a sprite that dies before delivery: dropped, nothing touched.
  sink.Post(client, SM_ALGORITHM_PROGRESS, 60, 0);
  delete r;
  EXPECT_EQ(host.PumpSpriteMessages(), 1);
}

}  // namespace
