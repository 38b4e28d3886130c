// The CLIPBOARD selection (ICCCM): a hidden window on a connection of our own owns it and
// answers TARGETS, TIMESTAMP and every type we offer, switching to INCR for blocks larger
// than one request; reading converts the selection into a property of that window and
// follows INCR transfers chunk by chunk. One worker thread does all of it, so requests of
// other programs are served whatever the caller's thread is doing.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Clipboard.h"
#include "platform/WindowX11Support.h"

namespace platform {
namespace {

// A peer that lets this long pass without a step of a transfer is given up.
constexpr uint64_t kStepTimeoutMs = 3000;
// A caller never waits longer than this for the worker.
constexpr auto kCallTimeout = std::chrono::seconds(60);

// The steady clock is unaffected by changes of the system time, so timeouts measured with it stay
// correct.
uint64_t NowMs() {
  return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One call passed from a caller to the worker, with its inputs and results. The worker fills in
// the results before setting done under m_jobLock, and the caller reads them after seeing done, so
// the other fields need no lock of their own.
struct Job {
  enum Kind { Set, Types, Data } kind = Set;
  std::vector<ClipboardEntry> entries;
  std::string type;
  size_t maxBytes = 0;
  int result = 0;
  std::vector<uint8_t> data;
  std::vector<std::string> types;
  bool done = false;
};

struct Offer {
  Atom type;
  // Shared with running INCR transfers: new content or a loss of ownership drops the offer, while
  // a transfer goes on with the block it began with.
  std::shared_ptr<const std::vector<uint8_t>> data;
};

// An INCR transfer to another program: the next chunk goes out when it deletes the property.
struct Outgoing {
  ::Window requestor;
  Atom property;
  Atom type;
  std::shared_ptr<const std::vector<uint8_t>> data;
  // Bytes already sent. When it equals the size, the next deletion is answered with the empty
  // chunk that marks the end.
  size_t offset;
  uint64_t lastStep;
};

// What we are reading from another program.
struct Incoming {
  bool active = false;
  Atom target = None;
  // Set by the first matching SelectionNotify, so a second one for the same read is ignored.
  bool notified = false;
  bool incr = false;
  bool done = false;
  bool failed = false;
  // Limit for the whole result, across all chunks of an INCR transfer.
  size_t maxBytes = 0;
  std::vector<uint8_t> data;
  uint64_t lastStep = 0;
};

// Public calls pack their arguments into a Job and block in Run; the worker executes jobs one at a
// time and handles X events between and during them. Once Open has started the thread, Xlib calls
// on m_dpy are made by the worker until the destructor has joined it, so the selection state needs
// no lock.
class X11Clipboard final : public Clipboard {
 public:
  // The worker must be joined before the window, connection and pipe go, since it uses all three.
  // After a failed Open there is no thread to join and the pipe ends may still be -1.
  ~X11Clipboard() override {
    {
      std::lock_guard<std::mutex> g(m_jobLock);
      m_stop = true;
    }
    WakeWorker();
    if (m_thread.joinable()) m_thread.join();
    if (m_dpy) {
      XDestroyWindow(m_dpy, m_win);
      XCloseDisplay(m_dpy);
    }
    if (m_wake[0] >= 0) close(m_wake[0]);
    if (m_wake[1] >= 0) close(m_wake[1]);
  }

  int Open() {
    x11::EnsureXlibReady();
    m_dpy = XOpenDisplay(nullptr);
    if (!m_dpy) return 0;
    // Non-blocking at both ends: the worker can empty the pipe without hanging, and a caller never
    // stalls on a full one.
    if (pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) return 0;
    m_win = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), -10, -10, 1, 1, 0, 0, 0);
    // Property events on our own window carry both the server time and the arrival of INCR chunks;
    // without this mask both would time out.
    XSelectInput(m_dpy, m_win, PropertyChangeMask);
    m_clipboard = XInternAtom(m_dpy, "CLIPBOARD", False);
    m_targets = XInternAtom(m_dpy, "TARGETS", False);
    m_timestamp = XInternAtom(m_dpy, "TIMESTAMP", False);
    m_multiple = XInternAtom(m_dpy, "MULTIPLE", False);
    m_incr = XInternAtom(m_dpy, "INCR", False);
    m_readProp = XInternAtom(m_dpy, "QV_CLIPBOARD_READ", False);
    m_timeProp = XInternAtom(m_dpy, "QV_CLIPBOARD_TIME", False);
    // Each property change carries the request header; keep chunks well inside one request.
    long maxRequest = XExtendedMaxRequestSize(m_dpy);
    // XExtendedMaxRequestSize returns 0 when the server lacks big requests. Sizes are in 4-byte
    // units: 65535 units give 262140 - 1024 = 261116 bytes per chunk, and larger limits are capped
    // at 262144.
    if (maxRequest == 0) maxRequest = XMaxRequestSize(m_dpy);
    m_chunk = std::clamp<size_t>((size_t)maxRequest * 4 - 1024, 4096, 256 * 1024);
    XFlush(m_dpy);
    // Started last, because the worker uses the atoms, window and chunk size without locking.
    m_thread = std::thread([this] { WorkerMain(); });
    return 1;
  }

  int SetContent(std::vector<ClipboardEntry> entries) override {
    auto job = std::make_shared<Job>();
    job->kind = Job::Set;
    job->entries = std::move(entries);
    return Run(job) ? job->result : 0;
  }

  int GetTypes(std::vector<std::string>& out) override {
    out.clear();
    auto job = std::make_shared<Job>();
    job->kind = Job::Types;
    if (!Run(job) || !job->result) return 0;
    out = std::move(job->types);
    return 1;
  }

  int GetData(std::string_view type, std::vector<uint8_t>& out, size_t maxBytes) override {
    out.clear();
    auto job = std::make_shared<Job>();
    job->kind = Job::Data;
    job->type = std::string(type);
    job->maxBytes = maxBytes;
    if (!Run(job) || !job->result) return 0;
    out = std::move(job->data);
    return 1;
  }

 private:
  // Hands |job| to the worker and waits for it. 1 when it ran.
  int Run(const std::shared_ptr<Job>& job) {
    std::unique_lock<std::mutex> g(m_jobLock);
    if (m_stop) return 0;
    // Queued before the wake-up byte is written, so a worker woken by that byte finds the job.
    m_jobs.push_back(job);
    g.unlock();
    WakeWorker();
    g.lock();
    // After a timeout the caller leaves while the job may still be queued or running; the shared
    // pointer keeps it valid for the worker.
    return m_jobDone.wait_for(g, kCallTimeout, [&] { return job->done; }) ? 1 : 0;
  }

  void WakeWorker() {
    const char b = 1;
    // A failed write on a full pipe does no harm: the bytes already there wake the worker.
    if (m_wake[1] >= 0) (void)!write(m_wake[1], &b, 1);
  }

  // Pending jobs go first, one per round; with none left the worker handles events and sleeps
  // until the connection or the pipe has input. The lock is not held while a job executes, so
  // other callers can queue theirs meanwhile.
  void WorkerMain() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::lock_guard<std::mutex> g(m_jobLock);
        if (m_stop) break;
        if (!m_jobs.empty()) {
          job = m_jobs.front();
          m_jobs.pop_front();
        }
      }
      if (job) {
        Execute(*job);
        std::lock_guard<std::mutex> g(m_jobLock);
        job->done = true;
        m_jobDone.notify_all();
        continue;
      }
      DrainEvents();
      // The limit of one second also bounds how late an expired transfer is noticed when nothing
      // else happens.
      WaitForInput(1000);
      char buf[64];
      // Emptying the pipe before the queue is looked at again loses no job: a byte written later
      // ends the next wait.
      while (read(m_wake[0], buf, sizeof buf) > 0) {
      }
      ExpireOutgoing();
    }
  }

  void DrainEvents() {
    while (XPending(m_dpy)) {
      XEvent ev;
      XNextEvent(m_dpy, &ev);
      HandleEvent(ev);
    }
    XFlush(m_dpy);
  }

  void WaitForInput(int timeoutMs) {
    pollfd fds[2] = {{ConnectionNumber(m_dpy), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    // Xlib may already have read events from the socket into its own queue, where poll cannot see
    // them.
    if (XPending(m_dpy)) return;
    poll(fds, 2, timeoutMs);
  }

  // Serves events until |done| holds or |stalled| says the peer gave up. 1 when done.
  int PumpUntil(const std::function<bool()>& done, const std::function<bool()>& stalled) {
    // Lets a job wait for an answer while other programs' requests are still served. Queued jobs
    // are not started here, so one job's state, such as m_in, is not disturbed by another. The 50
    // ms poll sets how often |stalled| is checked on a quiet connection.
    for (;;) {
      DrainEvents();
      if (done()) return 1;
      if (stalled()) return 0;
      pollfd fd = {ConnectionNumber(m_dpy), POLLIN, 0};
      poll(&fd, 1, 50);
      ExpireOutgoing();
    }
  }

  void Execute(Job& job) {
    DrainEvents();  // a SelectionClear waiting in the queue must count before we answer
    switch (job.kind) {
      case Job::Set: job.result = TakeOwnership(job.entries); break;
      case Job::Types: job.result = ReadTypes(job.types); break;
      case Job::Data: job.result = ReadData(job.type, job.maxBytes, job.data); break;
    }
    XFlush(m_dpy);
    x11::TakeError(m_dpy);
  }

  // A timestamp from the server: the time of a property change of our own.
  Time ServerTime() {
    m_timeArrived = false;
    // Appending zero bytes changes nothing in the property but still raises a PropertyNotify,
    // whose time field is what we want.
    XChangeProperty(m_dpy, m_win, m_timeProp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    const uint64_t start = NowMs();
    if (!PumpUntil([&] { return m_timeArrived; }, [&] { return NowMs() - start > kStepTimeoutMs; }))
      return CurrentTime;
    return m_time;
  }

  // Takes the selection with a real server time, so that later requests and clears can be compared
  // with the start of our ownership. The offers are replaced after the server confirms us as
  // owner; no events are handled in between, so no request sees the new ownership with the old
  // offers.
  int TakeOwnership(std::vector<ClipboardEntry>& entries) {
    const Time t = ServerTime();
    XSetSelectionOwner(m_dpy, m_clipboard, m_win, t);
    // XSetSelectionOwner reports no failure itself, for example when the server ignores an
    // outdated time, so the owner has to be asked for.
    if (XGetSelectionOwner(m_dpy, m_clipboard) != m_win) {
      m_owned = false;
      m_offers.clear();
      return 0;
    }
    m_owned = true;
    m_ownedSince = t;
    m_offers.clear();
    for (ClipboardEntry& e : entries) {
      if (e.type.empty()) continue;
      Atom a = XInternAtom(m_dpy, e.type.c_str(), False);
      // These targets are answered by the protocol code or refused; an entry under one of these
      // names is not offered.
      if (a == m_targets || a == m_timestamp || a == m_multiple) continue;
      auto data = std::make_shared<const std::vector<uint8_t>>(std::move(e.data));
      // For a type given twice the later block wins and keeps the earlier position.
      auto same = std::find_if(m_offers.begin(), m_offers.end(), [&](const Offer& o) { return o.type == a; });
      if (same != m_offers.end()) same->data = data;
      else m_offers.push_back(Offer{a, data});
    }
    return 1;
  }

  int ReadTypes(std::vector<std::string>& out) {
    out.clear();
    std::vector<Atom> atoms;
    if (m_owned) {
      for (const Offer& o : m_offers) atoms.push_back(o.type);
    } else {
      // No owner means an empty clipboard, which is a success with an empty list.
      if (XGetSelectionOwner(m_dpy, m_clipboard) == None) return 1;
      std::vector<uint8_t> raw;
      if (!ReadSelection(m_targets, kMaxClipboardBytes, raw)) return 0;
      // Format-32 items arrive as 4 little-endian bytes each (see ReadProperty).
      for (size_t i = 0; i + 4 <= raw.size() && atoms.size() < 4096; i += 4) {
        uint32_t v;
        std::memcpy(&v, raw.data() + i, 4);
        const Atom a = (Atom)v;
        // Protocol targets are left out, so the list names the kinds of data and matches what we
        // report for our own content.
        if (a != None && a != m_targets && a != m_timestamp && a != m_multiple) atoms.push_back(a);
      }
    }
    for (Atom a : atoms) {
      char* name = XGetAtomName(m_dpy, a);
      if (!name) continue;
      out.emplace_back(name);
      XFree(name);
    }
    x11::TakeError(m_dpy);  // a bogus atom in another program's list
    return 1;
  }

  int ReadData(const std::string& type, size_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    if (type.empty()) return 0;
    const Atom target = XInternAtom(m_dpy, type.c_str(), False);
    // Our own content is answered from memory, without a round trip through the server.
    if (m_owned) {
      for (const Offer& o : m_offers) {
        if (o.type != target) continue;
        if (o.data->size() > maxBytes) return 0;
        out = *o.data;
        return 1;
      }
      return 0;
    }
    if (XGetSelectionOwner(m_dpy, m_clipboard) == None) return 0;
    return ReadSelection(target, maxBytes, out);
  }

  // Converts the selection to |target| into our property and collects the result.
  int ReadSelection(Atom target, size_t maxBytes, std::vector<uint8_t>& out) {
    // A value left from an earlier read must not be taken for the new answer.
    XDeleteProperty(m_dpy, m_win, m_readProp);
    m_in = Incoming{};
    m_in.active = true;
    m_in.target = target;
    m_in.maxBytes = maxBytes;
    m_in.lastStep = NowMs();
    XConvertSelection(m_dpy, m_clipboard, target, m_readProp, m_win, CurrentTime);
    // The time limit applies to each step, not to the whole transfer: every chunk renews lastStep,
    // so a large block may take longer than 3 seconds in total.
    const int ok = PumpUntil([&] { return m_in.done || m_in.failed; },
                             [&] { return NowMs() - m_in.lastStep > kStepTimeoutMs; });
    const bool good = ok && m_in.done && !m_in.failed;
    if (good) out = std::move(m_in.data);
    // An abandoned transfer may leave a chunk behind. Chunks that arrive later are ignored, as
    // m_in is no longer active.
    if (m_in.incr && !good) XDeleteProperty(m_dpy, m_win, m_readProp);
    m_in = Incoming{};
    return good ? 1 : 0;
  }

  // Reads (and deletes) a whole property. Items of format 16 and 32 are stored as 2 and 4
  // little-endian bytes each (Xlib hands format 32 over as longs). 1 or 0.
  int ReadProperty(::Window w, Atom prop, Atom* type, std::vector<uint8_t>& out, size_t maxBytes) {
    out.clear();
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Asking for zero length returns no data but gives the type and, in |after|, the full size, so
    // the limit is checked before anything is transferred.
    if (XGetWindowProperty(m_dpy, w, prop, 0, 0, False, AnyPropertyType, &actual, &format, &count, &after,
                           &data) != Success) {
      return 0;
    }
    if (data) XFree(data);
    *type = actual;
    if (actual == None) return 0;
    if (after > maxBytes) {
      XDeleteProperty(m_dpy, w, prop);
      return 0;
    }
    data = nullptr;
    // The length is in 4-byte units, rounded up: 10 bytes ask for 3 units. With True the server
    // deletes the property once it has been read to the end, and in an INCR transfer that deletion
    // requests the next chunk.
    if (XGetWindowProperty(m_dpy, w, prop, 0, (long)((after + 3) / 4), True, AnyPropertyType, &actual, &format,
                           &count, &after, &data) != Success) {
      return 0;
    }
    int ok = 1;
    if (data) {
      if (format == 8) {
        out.assign(data, data + count);
      } else if (format == 16) {
        const short* s = reinterpret_cast<const short*>(data);
        out.resize(count * 2);
        for (unsigned long i = 0; i < count; ++i) {
          out[2 * i] = (uint8_t)s[i];
          out[2 * i + 1] = (uint8_t)((unsigned short)s[i] >> 8);
        }
      } else if (format == 32) {
        const long* l = reinterpret_cast<const long*>(data);
        out.resize(count * 4);
        for (unsigned long i = 0; i < count; ++i) {
          // On 64-bit Linux a long takes 8 bytes although the item has 32 bits, so 3 items fill 24
          // bytes in Xlib's buffer and 12 in |out|.
          const uint32_t v = (uint32_t)l[i];
          std::memcpy(out.data() + 4 * i, &v, 4);
        }
      } else {
        ok = 0;
      }
      XFree(data);
    }
    if (after != 0) ok = 0;  // it grew while we read it
    *type = actual;
    return ok;
  }

  void HandleEvent(XEvent& ev) {
    switch (ev.type) {
      case SelectionRequest: Serve(ev.xselectionrequest); break;
      case SelectionClear:
        // A clear older than our ownership belongs to an earlier one and is ignored: owning since
        // 5000, a clear at 4000 changes nothing. CurrentTime on either side means the times cannot
        // be compared, and the clear is believed.
        if (ev.xselectionclear.selection == m_clipboard && ev.xselectionclear.window == m_win &&
            (ev.xselectionclear.time == CurrentTime || m_ownedSince == CurrentTime ||
             ev.xselectionclear.time >= m_ownedSince)) {
          m_owned = false;
          m_offers.clear();  // transfers under way keep their own reference
        }
        break;
      case SelectionNotify: OnSelectionNotify(ev.xselection); break;
      case PropertyNotify: OnPropertyNotify(ev.xproperty); break;
      default: break;
    }
  }

  void OnSelectionNotify(const XSelectionEvent& e) {
    if (!m_in.active || m_in.notified || e.requestor != m_win || e.selection != m_clipboard) return;
    if (e.target != m_in.target) return;
    m_in.notified = true;
    m_in.lastStep = NowMs();
    // The owner refuses a conversion by answering with no property.
    if (e.property == None) {
      m_in.failed = true;
      return;
    }
    Atom type = None;
    std::vector<uint8_t> bytes;
    if (!ReadProperty(m_win, e.property, &type, bytes, m_in.maxBytes)) {
      m_in.failed = true;
      return;
    }
    if (type == m_incr) {
      // Deleting the INCR property (done by the read) asks for the first chunk.
      m_in.incr = true;
      return;
    }
    m_in.data = std::move(bytes);
    m_in.done = true;
  }

  void OnPropertyNotify(const XPropertyEvent& e) {
    if (e.window == m_win) {
      // Completes ServerTime, which is waiting in PumpUntil for this flag.
      if (e.atom == m_timeProp && e.state == PropertyNewValue) {
        m_time = e.time;
        m_timeArrived = true;
      } else if (e.atom == m_readProp && e.state == PropertyNewValue && m_in.active && m_in.incr && !m_in.done &&
                 !m_in.failed) {
        m_in.lastStep = NowMs();
        Atom type = None;
        std::vector<uint8_t> chunk;
        // The limit covers the sum of the chunks: with 1000 allowed and 600 held, a chunk of more
        // than 400 bytes fails the read.
        const size_t room = m_in.maxBytes - m_in.data.size();
        if (!ReadProperty(m_win, m_readProp, &type, chunk, room)) {
          m_in.failed = true;
          return;
        }
        // A chunk of zero length is the INCR sign for the end of the data.
        if (chunk.empty()) {
          m_in.done = true;
          return;
        }
        m_in.data.insert(m_in.data.end(), chunk.begin(), chunk.end());
      }
      return;
    }
    // On a requestor's window our own writes raise PropertyNewValue; its deletion is what says
    // that the chunk was taken.
    if (e.state != PropertyDelete) return;
    for (size_t i = 0; i < m_out.size(); ++i) {
      Outgoing& o = m_out[i];
      if (o.requestor != e.window || o.property != e.atom) continue;
      // With chunks of 262144, a block of 600000 bytes goes out as 262144, 262144 and 75712, then
      // as an empty chunk.
      const size_t n = std::min(m_chunk, o.data->size() - o.offset);
      XChangeProperty(m_dpy, o.requestor, o.property, o.type, 8, PropModeReplace,
                      n ? o.data->data() + o.offset : nullptr, (int)n);
      o.offset += n;
      o.lastStep = NowMs();
      if (n == 0) EndOutgoing(i);  // the empty chunk ends the transfer
      XFlush(m_dpy);
      x11::TakeError(m_dpy);
      return;
    }
  }

  void EndOutgoing(size_t i) {
    const ::Window w = m_out[i].requestor;
    m_out.erase(m_out.begin() + (long)i);
    // The event mask belongs to the window, not to the transfer: dropping it while another
    // transfer to the same window runs would leave that one without its deletions.
    const bool more = std::any_of(m_out.begin(), m_out.end(), [&](const Outgoing& o) { return o.requestor == w; });
    if (!more) XSelectInput(m_dpy, w, NoEventMask);
  }

  void ExpireOutgoing() {
    const uint64_t now = NowMs();
    // Backwards, because EndOutgoing erases the entry and shifts those after it.
    for (size_t i = m_out.size(); i-- > 0;) {
      if (now - m_out[i].lastStep > kStepTimeoutMs) EndOutgoing(i);
    }
    XFlush(m_dpy);
    x11::TakeError(m_dpy);
  }

  // Each request gets a SelectionNotify, also when it is refused: property stays None unless data
  // was placed, so the requestor need not wait for a timeout. A refusal covers a type not on
  // offer, MULTIPLE, and a request dated before our ownership.
  void Serve(const XSelectionRequestEvent& r) {
    XSelectionEvent n{};
    n.type = SelectionNotify;
    n.display = m_dpy;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.time = r.time;
    n.property = None;
    const Atom prop = r.property == None ? r.target : r.property;  // obsolete requestors
    const bool ours = r.selection == m_clipboard && m_owned && r.owner == m_win &&
                      (r.time == CurrentTime || m_ownedSince == CurrentTime || r.time >= m_ownedSince);
    if (ours) {
      if (r.target == m_targets) {
        // Xlib takes format 32 data as an array of long, whatever the size of a long is. An empty
        // clipboard still lists these two targets.
        std::vector<long> atoms = {(long)m_targets, (long)m_timestamp};
        for (const Offer& o : m_offers) atoms.push_back((long)o.type);
        XChangeProperty(m_dpy, r.requestor, prop, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), (int)atoms.size());
        n.property = prop;
      } else if (r.target == m_timestamp) {
        const long t = (long)m_ownedSince;
        XChangeProperty(m_dpy, r.requestor, prop, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&t), 1);
        n.property = prop;
      } else {
        for (const Offer& o : m_offers) {
          if (o.type != r.target) continue;
          if (o.data->size() <= m_chunk) {
            XChangeProperty(m_dpy, r.requestor, prop, o.type, 8, PropModeReplace, o.data->data(),
                            (int)o.data->size());
          } else {
            // Selected before the INCR property is written, so that even an immediate deletion is
            // reported to us.
            XSelectInput(m_dpy, r.requestor, PropertyChangeMask);
            // The INCR property holds the size of the block, not data; the first bytes follow when
            // the requestor deletes it.
            const long size = (long)o.data->size();
            XChangeProperty(m_dpy, r.requestor, prop, m_incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            // The entry shares the block and starts at offset 0. The property name actually used
            // is stored, since deletions are matched by window and property.
            m_out.push_back(Outgoing{r.requestor, prop, o.type, o.data, 0, NowMs()});
          }
          n.property = prop;
          break;
        }
      }
    }
    // Sent after the property is written, because the requestor reads it on receiving this event.
    XSendEvent(m_dpy, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&n));
    XFlush(m_dpy);
    x11::TakeError(m_dpy);  // the requestor may have gone
  }

  Display* m_dpy = nullptr;
  ::Window m_win = 0;
  Atom m_clipboard = None, m_targets = None, m_timestamp = None, m_multiple = None, m_incr = None;
  Atom m_readProp = None, m_timeProp = None;
  size_t m_chunk = 65536;
  int m_wake[2] = {-1, -1};

  // Worker thread only.
  bool m_owned = false;
  Time m_ownedSince = CurrentTime;
  std::vector<Offer> m_offers;
  std::vector<Outgoing> m_out;
  Incoming m_in;
  bool m_timeArrived = false;
  Time m_time = CurrentTime;

  // Guards m_jobs, m_stop and the done flag of every job; m_jobDone is used with it.
  std::mutex m_jobLock;
  std::condition_variable m_jobDone;
  std::deque<std::shared_ptr<Job>> m_jobs;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace

std::unique_ptr<Clipboard> CreateX11Clipboard() {
  const char* display = getenv("DISPLAY");
  // An empty DISPLAY counts as none.
  if (!display || !*display) return nullptr;
  auto c = std::make_unique<X11Clipboard>();
  // The destructor releases whatever a failed Open had already acquired.
  if (!c->Open()) return nullptr;
  return c;
}

}  // namespace platform
