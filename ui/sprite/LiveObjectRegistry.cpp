/*
 * Hands out ascending keys for object addresses and answers whether a key or an address still
 * lives. Entries sit in a vector ordered by key and are found by binary search, while a map by
 * address holds the number of living registrations with the newest key and context. Unregistering
 * only marks an entry dead; a later call compacts the vector. The public methods take the
 * recursive lock, and IndexOf and Compact rely on it being held.
 */
#include "ui/sprite/LiveObjectRegistry.h"

#include <algorithm>
#include <climits>

int32_t LiveObjectRegistry::Register(const void* object, void* context) {
  if (!object) return 0;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (m_nextKey == INT32_MAX) return 0;  // keys are never wrapped round into reuse
  int32_t key = m_nextKey++;
  m_entries.push_back(Entry{key, object, 1, context});
  Living& l = m_living[object];
  // A missing record is created zeroed by operator[], so the count starts from 0.
  l.count++;
  l.key = key;
  l.context = context;
  return key;
}

ptrdiff_t LiveObjectRegistry::IndexOf(int32_t key) const {
  // The search needs ascending keys: Register appends growing ones and remove_if in Compact keeps
  // their order.
  auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                             [](const Entry& e, int32_t k) { return e.key < k; });
  if (it == m_entries.end() || it->key != key) return -1;
  return it - m_entries.begin();
}

void LiveObjectRegistry::Compact() {
  m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                 [](const Entry& e) { return e.alive == 0; }),
                  m_entries.end());
  m_unregistrations = 0;
}

void LiveObjectRegistry::Unregister(int32_t key) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // Compacting moves entries, so it must come before the index is taken. It happens on the call
  // after the fiftieth counted one.
  if (m_unregistrations >= kCompactAfter) Compact();
  ptrdiff_t i = IndexOf(key);
  if (i < 0) return;
  Entry& e = m_entries[(size_t)i];
  m_unregistrations++;
  if (!e.alive) return;
  e.alive = 0;
  auto it = m_living.find(e.object);
  if (it == m_living.end()) return;
  // The address lives until its last registration ends. With keys 3 and 7 on one address, ending 7
  // makes 3 answer, while ending 3 leaves 7 in place.
  if (--it->second.count == 0) {
    m_living.erase(it);
  } else if (it->second.key == key) {
    // Another registration of the same address lives on: the newest one answers lookups.
    for (auto r = m_entries.rbegin(); r != m_entries.rend(); ++r) {
      if (r->alive && r->object == e.object) {
        it->second.key = r->key;
        it->second.context = r->context;
        break;
      }
    }
  }
}

int LiveObjectRegistry::IsLiveKey(int32_t key) const {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  ptrdiff_t i = IndexOf(key);
  return i >= 0 && m_entries[(size_t)i].alive ? 1 : 0;
}

int LiveObjectRegistry::IsLiveObject(const void* object) const {
  if (!object) return 0;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_living.count(object) ? 1 : 0;
}

int LiveObjectRegistry::FindLive(const void* object, int32_t* key, void** context) const {
  if (!object) return 0;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  auto it = m_living.find(object);
  if (it == m_living.end()) return 0;
  // Either output may be null; when nothing is found both keep their old values.
  if (key) *key = it->second.key;
  if (context) *context = it->second.context;
  return 1;
}

size_t LiveObjectRegistry::EntryCount() const {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_entries.size();
}

LiveObjectRegistry& GetLiveObjectRegistry() {
  static LiveObjectRegistry* registry = new LiveObjectRegistry();
  return *registry;
}

// Built before main so that it exists before any sprite, whatever the order of other statics.
[[maybe_unused]] static LiveObjectRegistry& s_registryAtStart = GetLiveObjectRegistry();

int32_t RegisterLiveObject(const void* object, void* context) {
  return GetLiveObjectRegistry().Register(object, context);
}
void UnregisterLiveObject(int32_t key) { GetLiveObjectRegistry().Unregister(key); }
int IsLiveKey(int32_t key) { return GetLiveObjectRegistry().IsLiveKey(key); }
int IsLiveObject(const void* object) { return GetLiveObjectRegistry().IsLiveObject(object); }
