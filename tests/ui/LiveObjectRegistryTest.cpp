/*
 * Checks a registry that gives each registered non-null address a rising integer key and tells
 * whether a key or address is still live. Unregistering takes the key and leaves a dead entry
 * behind, which lookups ignore but EntryCount includes until a later Unregister compacts the list.
 * The tests use only the addresses of their local variables as objects.
 */
#include <gtest/gtest.h>

#include "ui/sprite/LiveObjectRegistry.h"

TEST(LiveObjectRegistry, KeysCountUpFromOneAndAreNeverReused) {
  LiveObjectRegistry reg;
  int a = 0, b = 0;
  EXPECT_EQ(1, reg.Register(&a));
  EXPECT_EQ(2, reg.Register(&b));
  reg.Unregister(1);
  // The same address registered again is a new object with a new key.
  EXPECT_EQ(3, reg.Register(&a));
  EXPECT_EQ(0, reg.Register(nullptr));

  EXPECT_FALSE(reg.IsLiveKey(1));   // unregistered
  EXPECT_FALSE(reg.IsLiveKey(99));  // never given
  EXPECT_FALSE(reg.IsLiveKey(0));
  EXPECT_TRUE(reg.IsLiveKey(2));
  EXPECT_TRUE(reg.IsLiveKey(3));
  EXPECT_TRUE(reg.IsLiveObject(&a));
  EXPECT_FALSE(reg.IsLiveObject(nullptr));

  int32_t key = 0;
  // Preset to something other than null, so the check below proves that FindLive overwrites it for
  // an object registered without a context.
  void* context = &b;
  ASSERT_TRUE(reg.FindLive(&a, &key, &context));
  EXPECT_EQ(3, key);
  EXPECT_EQ(nullptr, context);
  reg.Unregister(3);
  EXPECT_FALSE(reg.IsLiveObject(&a));
  EXPECT_FALSE(reg.FindLive(&a, &key, &context));
  EXPECT_TRUE(reg.IsLiveObject(&b));
}

TEST(LiveObjectRegistry, CompactsOnTheCallAfterFiftyUnregistrations) {
  LiveObjectRegistry reg;
  int objs[60] = {};
  int32_t keys[60];
  for (int i = 0; i < 60; i++) keys[i] = reg.Register(&objs[i]);
  for (int i = 0; i < 50; i++) reg.Unregister(keys[i]);
  EXPECT_EQ(60u, reg.EntryCount());  // fifty dead entries stay
  // The 51st call drops the fifty dead entries before marking its own: 60 - 50 = 10.
  reg.Unregister(keys[50]);
  EXPECT_EQ(10u, reg.EntryCount());  // nine living plus the one just marked dead
  EXPECT_FALSE(reg.IsLiveKey(keys[0]));
  EXPECT_FALSE(reg.IsLiveKey(keys[50]));
  for (int i = 51; i < 60; i++) EXPECT_TRUE(reg.IsLiveKey(keys[i])) << i;
  // Compaction shrinks the list but does not restart the keys.
  EXPECT_EQ(61, reg.Register(&objs[0]));
}

TEST(LiveObjectRegistry, UnknownKeysDoNotCountTowardsCompaction) {
  LiveObjectRegistry reg;
  int objs[3] = {};
  int32_t k0 = reg.Register(&objs[0]);
  reg.Register(&objs[1]);
  reg.Register(&objs[2]);
  reg.Unregister(k0);
  // Sixty calls would pass the threshold of fifty if unknown keys counted, and the dead entry of
  // k0 would be gone.
  for (int i = 0; i < 60; i++) reg.Unregister(1000 + i);
  EXPECT_EQ(3u, reg.EntryCount());
}

TEST(LiveObjectRegistry, AnAddressRegisteredTwiceStaysLiveUntilBothEnd) {
  LiveObjectRegistry reg;
  int a = 0, ctx1 = 0, ctx2 = 0;
  int32_t k1 = reg.Register(&a, &ctx1);
  int32_t k2 = reg.Register(&a, &ctx2);
  int32_t key = 0;
  void* context = nullptr;
  reg.Unregister(k2);
  ASSERT_TRUE(reg.FindLive(&a, &key, &context));
  EXPECT_EQ(k1, key);
  EXPECT_EQ(&ctx1, context);
  reg.Unregister(k1);
  EXPECT_FALSE(reg.IsLiveObject(&a));
}
