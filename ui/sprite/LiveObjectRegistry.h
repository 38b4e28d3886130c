// Which objects still exist. Queues and other threads remember objects by their live key and
// ask here before touching them; a key is handed out once per run and never reused, so an
// object that later occupies a freed address is not mistaken for the old one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

class LiveObjectRegistry {
 public:
  // Unregistrations (that found their key) after which dead entries are dropped.
  static constexpr int32_t kCompactAfter = 50;

  // New key for |object| (never null), with an optional context the caller can look up
  // again by address (sprites keep their render window there). 0 on failure.
  int32_t Register(const void* object, void* context = nullptr);
  // Marks the key's entry dead; unknown keys change nothing.
  void Unregister(int32_t key);
  int IsLiveKey(int32_t key) const;
  int IsLiveObject(const void* object) const;
  // Key and context of the newest living registration of |object|; 0 when none.
  int FindLive(const void* object, int32_t* key, void** context) const;
  // Entries held, dead ones included.
  size_t EntryCount() const;

 private:
  struct Entry {
    int32_t key;
    const void* object;
    uint8_t alive;
    void* context;
  };
  struct Living {
    int32_t count;    // living entries for this address
    int32_t key;      // newest of them
    void* context;
  };
  ptrdiff_t IndexOf(int32_t key) const;
  void Compact();

  mutable std::recursive_mutex m_lock;
  int32_t m_nextKey = 1;
  std::vector<Entry> m_entries;  // in registration order, so keys ascend
  int32_t m_unregistrations = 0;
  std::unordered_map<const void*, Living> m_living;
};

// The process-wide registry every sprite registers in. It is never destroyed, so objects
// that end during static destruction can still unregister.
LiveObjectRegistry& GetLiveObjectRegistry();

int32_t RegisterLiveObject(const void* object, void* context = nullptr);
void UnregisterLiveObject(int32_t key);
int IsLiveKey(int32_t key);
int IsLiveObject(const void* object);
