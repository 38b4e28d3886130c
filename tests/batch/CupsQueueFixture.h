// A cups-pdf queue of the test's own for the real-print tests (the scheduler is started when
// none runs; root only, skipped otherwise), the PDF it writes, and what the program said.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

// Set |s_queue| before SetUp (the derived fixture's constructor does).
class CupsQueueFixture : public filtertest::FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    out = std::string("/tmp/qv-") + s_queue + "-" + std::to_string(getpid());
    const std::string cmd = "bash " QV_SOURCE_DIR "/tests/batch/cups_pdf_queue.sh " + std::string(s_queue) + " " + out;
    const int status = std::system(cmd.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no CUPS scheduler or cups-pdf here (or not root)";
    ASSERT_EQ(status, 0) << "the cups-pdf queue could not be set up";
    queued = true;
    if (!pdftest::HavePoppler()) GTEST_SKIP() << "pdfinfo and pdftoppm are not installed";
    Shown::texts.clear();
  }
  void TearDown() override {
    if (queued) {
      (void)std::system((std::string("lpadmin -x ") + s_queue + " >/dev/null 2>&1").c_str());
      std::error_code ec;
      std::filesystem::remove(std::string("/etc/cups/cups-pdf-") + s_queue + ".conf", ec);
      std::filesystem::remove_all(out, ec);
    }
    FilterFixture::TearDown();
  }
  // The queue with US Letter, as the print dialogs' printer choice.
  static int ChooseTestQueue(platform::PrintSystem& system, platform::PrintSetup* setup) {
    if (ChooseQueueWithLetter(system, s_queue, setup)) return 1;
    ADD_FAILURE() << "the test queue or its US Letter paper is missing";
    return 0;
  }
  // The first PDF in the output folder once its size stays put; empty after |seconds|.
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
        if (!ec && size > 0 && size == last) return found;
        last = ec ? 0 : size;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return {};
  }
  static inline const char* s_queue = "QuorvaneTestPdf";
  std::string out;
  bool queued = false;
};

}  // namespace printtest
