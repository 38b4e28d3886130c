// Shared fixtures of the sprite tests: a window stand-in and recording sprites.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ui/sprite/MessageSprite.h"
#include "ui/host/SpriteHost.h"

// Records what the sprites ask of their window and wakes waiters when a message is queued.
class TestHost : public CSpriteHost {
 public:
  void InvalidateWindowRect(const RECT& r) override {
    std::lock_guard<std::mutex> g(m_mutex);
    invalidated.push_back(r);
  }
  void ForgetSprite(CSprite* s) override {
    std::lock_guard<std::mutex> g(m_mutex);
    forgotten.push_back(s);
  }
  void SetArrowCursor() override { arrowCursors++; }

  // Waits until a message is pending or the time is up.
  bool WaitForMessages(int ms) {
    std::unique_lock<std::mutex> lk(m_mutex);
    return m_wake.wait_for(lk, std::chrono::milliseconds(ms),
                           [&] { return PendingSpriteMessageCount() > 0; });
  }

  std::vector<RECT> invalidated;
  std::vector<CSprite*> forgotten;
  int arrowCursors = 0;

 protected:
  int WakeForSpriteMessages() override {
    { std::lock_guard<std::mutex> g(m_mutex); }
    m_wake.notify_all();
    return 1;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
};

// Keeps every message it is notified of, then lets the base handle it.
class Recorder : public CMessageSprite {
 public:
  explicit Recorder(std::vector<std::string>* log = nullptr, std::string name = {})
      : m_log(log), m_name(std::move(name)) {}
  int OnNotify(const SpriteMessage& m) override {
    got.push_back(m);
    if (m_log) m_log->push_back(m_name);
    return CMessageSprite::OnNotify(m);
  }
  std::vector<SpriteMessage> got;

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
};

// Creates |s| under |parent| (or as a root of |host|) and lists it with the parent.
template <class T>
T& Make(T& s, CSprite* parent, TestHost* host, RECT r, int id = 0) {
  s.Create(parent, host, id, r, 0);
  if (parent) parent->AddChild(&s);
  return s;
}
