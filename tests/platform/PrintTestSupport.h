// A print service for the tests: destinations made by the test, and devices that record what
// a job does (calls, rectangles, copies of the pictures) instead of printing.
#pragma once
#include <chrono>
#include <string>
#include <thread>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Print.h"
#include "platform/Text.h"

namespace printtest {

struct Drawn {
  platform::PrintBitmapHeader header;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // device rectangle
  std::vector<uint8_t> pixels;
};

struct Record {
  std::vector<std::string> calls;
  std::vector<Drawn> drawn;
  int failStart = 0;
  int failEnd = 0;
};

class RecordingDevice : public platform::PrintDevice {
 public:
  RecordingDevice(const platform::PrintSetup& s, Record* r) : PrintDevice(s), m_record(r) {}
  int StartDoc(const std::u16string& title) override {
    m_record->calls.push_back("start " + platform::ToUtf8(title));
    return m_record->failStart ? -1 : 0;
  }
  int StartPage() override { return m_record->calls.push_back("page"), 1; }
  int EndPage() override { return m_record->calls.push_back("end page"), 1; }
  int EndDoc() override { return m_record->calls.push_back("end"), !m_record->failEnd; }
  void AbortDoc() override { m_record->calls.push_back("abort"); }
  int DrawBitmap(const platform::PrintBitmapHeader& h, const uint8_t* px, int32_t l, int32_t t, int32_t r,
                 int32_t b) override {
    m_record->calls.push_back("draw");
    Drawn d;
    d.header = h;
    d.left = l;
    d.top = t;
    d.right = r;
    d.bottom = b;
    d.pixels.assign(px, px + (size_t)h.stride * h.height);
    m_record->drawn.push_back(std::move(d));
    return 1;
  }

 private:
  Record* m_record;
};

class RecordingSystem : public platform::PrintSystem {
 public:
  std::vector<platform::PrintDestination> ListDestinations() override { return destinations; }
  std::unique_ptr<platform::PrintDevice> OpenDevice(const platform::PrintSetup& s) override {
    if (gone) return nullptr;
    opened.push_back(s);
    return std::make_unique<RecordingDevice>(s, &record);
  }
  std::vector<platform::PrintDestination> destinations;
  std::vector<platform::PrintSetup> opened;
  Record record;
  int gone = 0;  // the printer went away after the listing
};

// Paper of width x length hundredths of a millimetre without margins.
inline platform::PrintMedia Paper(const char* name, int32_t width, int32_t length) {
  platform::PrintMedia m;
  m.name = name;
  m.label = platform::FromUtf8(name);
  m.width = width;
  m.length = length;
  return m;
}

inline platform::PrintDestination Printer(const char* name, std::vector<platform::PrintMedia> media, int32_t dpi = 300) {
  platform::PrintDestination d;
  d.name = name;
  d.label = platform::FromUtf8(name);
  d.media = std::move(media);
  d.dpiX = d.dpiY = dpi;
  return d;
}

// The setup "chosen" by the tests: the first printer with its default paper, portrait.
inline int ChooseFirst(platform::PrintSystem& system, platform::PrintSetup* out) {
  const auto list = system.ListDestinations();
  if (list.empty()) return 0;
  const platform::PrintDestination& d = list[0];
  out->destination = d.name;
  out->media = d.media[(size_t)d.defaultMedia];
  out->dpiX = d.dpiX;
  out->dpiY = d.dpiY;
  return 1;
}
inline int ChooseNothing(platform::PrintSystem&, platform::PrintSetup*) { return 0; }

// The queue |name| with its US Letter paper, for the real prints through cups-pdf. A scheduler
// busy with another test's queue may list a new queue late or without its papers for a moment:
// asked again for up to 20 s.
inline int ChooseQueueWithLetter(platform::PrintSystem& system, const std::string& name, platform::PrintSetup* out) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (const platform::PrintDestination& d : system.ListDestinations()) {
      if (d.name != name) continue;
      for (const platform::PrintMedia& m : d.media) {
        if (m.width != 21590 || m.length != 27940) continue;
        out->destination = d.name;
        out->media = m;
        out->dpiX = d.dpiX;
        out->dpiY = d.dpiY;
        return 1;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return 0;
}

}  // namespace printtest
