/*
 * Turns an algorithm client's progress into a SpriteMessage queued at the sprite's host, dropping
 * it silently when the sprite, its host or memory is gone.
 */
#include "app/AlgorithmSink.h"

#include <new>

#include "ui/sprite/LiveObjectRegistry.h"
#include "ui/host/SpriteHost.h"
#include "ui/sprite/SpriteMessage.h"

void CSpriteAlgorithmSink::Post(const AlgorithmClient& client, int32_t message, uint64_t wParam,
                                int64_t lParam) {
  if (!client.sprite) return;
  int32_t key = 0;
  void* host = nullptr;
  if (!GetLiveObjectRegistry().FindLive(client.sprite, &key, &host) || !host) return;
  // Goes through uint32_t so a negative key is not sign-extended: -1 compares as 0xFFFFFFFF.
  if ((uint64_t)(uint32_t)key != client.liveKey) return;
  auto* rec = new (std::nothrow)
      SpriteMessage{nullptr, static_cast<CSprite*>(client.sprite), message, key, wParam, lParam};
  if (!rec) return;
  static_cast<CSpriteHost*>(host)->QueueSpriteMessage(rec);
}

void InstallAlgorithmSink() {
  static CSpriteAlgorithmSink sink;
  SetAlgorithmProgressSink(&sink);
}
