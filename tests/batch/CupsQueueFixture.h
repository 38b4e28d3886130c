// A cups-pdf queue of the test's own for the real-print tests (the scheduler is started when
// none runs; root only, skipped otherwise), the PDF it writes, and what the program said.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/FilterTestSupport.h"
#include "platform/PdfPages.h"
#include "platform/PrintTestSupport.h"

namespace printtest {

// Messages the program showed, answered with OK.
struct Shown {
  static inline std::vector<std::u16string> texts;
  static int Show(const char16_t* text, int, int) {
    texts.push_back(text ? text : u"");
    return 1;
  }
};

// Set |s_queue| before SetUp (the derived fixture's constructor does); the queue is named by
// it and the process.
class CupsQueueFixture : public filtertest::FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    // One queue per test program: checkouts side by side may print at the same time.
    queue = std::string(s_queue) + "_" + std::to_string(getpid());
    s_current = queue.c_str();
    out = "/tmp/qv-" + queue;
    const std::string cmd = "bash " QV_SOURCE_DIR "/tests/batch/cups_pdf_queue.sh " + queue + " " + out;
    const int status = std::system(cmd.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no CUPS scheduler or cups-pdf here (or not root)";
    ASSERT_EQ(status, 0) << "the cups-pdf queue could not be set up";
    queued = true;
    if (!pdftest::HavePoppler()) GTEST_SKIP() << "pdfinfo and pdftoppm are not installed";
    Shown::texts.clear();
  }
  void TearDown() override {
    if (queued) {
      (void)std::system(("lpadmin -x " + queue + " >/dev/null 2>&1").c_str());
      std::error_code ec;
      std::filesystem::remove("/etc/cups/cups-pdf-" + queue + ".conf", ec);
      std::filesystem::remove("/var/log/cups/cups-pdf-" + queue + "_log", ec);
      std::filesystem::remove_all(out, ec);
    }
    FilterFixture::TearDown();
  }
  // The queue with US Letter, as the print dialogs' printer choice.
  static int ChooseTestQueue(platform::PrintSystem& system, platform::PrintSetup* setup) {
    if (ChooseQueueWithLetter(system, s_current, setup)) return 1;
    ADD_FAILURE() << "the test queue or its US Letter paper is missing";
    return 0;
  }
  // Whether the file ends with a PDF trailer: a loaded queue can pause mid-file.
  static bool EndsWithEof(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    if (size <= 0) return false;
    const std::streamoff n = std::min<std::streamoff>(size, 1024);
    std::string tail((size_t)n, '\0');
    f.seekg(size - n);
    f.read(tail.data(), n);
    return tail.find("%%EOF") != std::string::npos;
  }
  // The first PDF in the output folder once it is complete and its size stays put; empty
  // after |seconds|.
  std::string WaitForPdf(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string found;
    uintmax_t last = 0;
    while (std::chrono::steady_clock::now() < end) {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(out, ec))
        if (e.path().extension() == ".pdf") found = e.path().string();
      if (!found.empty()) {
        const uintmax_t size = std::filesystem::file_size(found, ec);
        if (!ec && size > 0 && size == last && EndsWithEof(found)) return found;
        last = ec ? 0 : size;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return {};
  }
  static inline const char* s_queue = "QuorvaneTestPdf";
  static inline const char* s_current = "";
  std::string queue, out;
  bool queued = false;
};

}  // namespace printtest
