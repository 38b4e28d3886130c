// Crash recovery: the status file follows the open editor pages, and a start after a crash
// rebuilds them from their journals.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ShellWindowFixture.h"
#include "app/CrashStatus.h"
#include "platform/File.h"

namespace {

using namespace shelltest;

class CrashStatusTest : public ShellWindowTest {
 protected:
  // The program ends without closing: the window goes, the status file and journals stay.
  void Crash() { dlg.reset(); }
  // One recorded edit of the current page: its layer's pixels brightened.
  void Edit(CSEditPage* page, int amount) {
    ImageBGRA16& px = page->m_doc.layers[0]->pixels;
    auto* p = reinterpret_cast<uint16_t*>(px.data);
    for (uint32_t i = 0; i < px.byteSize / 2; ++i)
      if (i % 4 != 3) p[i] = (uint16_t)std::min(65535, p[i] + amount);
    ASSERT_TRUE(page->m_history.Push(kHistoryLayer, -1, u"edit", 0, 0, nullptr, 0));
  }
  // The pixels of a page as its journal keeps them (shown first: a hidden page keeps none).
  std::vector<uint8_t> Pixels(CSEditPage* page) {
    dlg->m_tabFrame.SelectPage(page, 0);
    const ImageBGRA16& px = page->m_doc.layers[0]->pixels;
    return std::vector<uint8_t>(px.data, px.data + px.byteSize);
  }
  // The journal stores pixels in a packed form: the state it gives back is what a restore must
  // reproduce.
  std::vector<uint8_t> Kept(CSEditPage* page) {
    EXPECT_TRUE(page->m_history.GoTo(page->m_history.currentStep, 0));
    return Pixels(page);
  }
  std::vector<uint8_t> StatusBytes() {
    std::ifstream f(statusPath, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  void WriteStatus(const std::vector<uint8_t>& bytes) {
    std::ofstream(statusPath, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
  }
  static uint32_t U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
  static void SetU16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
  }
  int EditPages() const {
    int n = 0;
    for (int i = 0; i < dlg->m_tabFrame.PageCount(); ++i) n += (dlg->m_tabFrame.Page(i)->m_kind & kPageKindEdit) ? 1 : 0;
    return n;
  }
  // Two pages that crashed: the first with two edits, the second with one. Their pixels before
  // the crash.
  void CrashWithTwoPages(std::vector<uint8_t>* first, std::vector<uint8_t>* second) {
    Open();
    dlg->OpenInEditorPage(Photo("one.png", 40).c_str(), kOpenPhoto, nullptr, kActionUsual);
    Edit(EditPage(1), 3000);
    Edit(EditPage(1), 5000);
    *first = Kept(EditPage(1));
    dlg->OpenInEditorPage(Photo("two.png", 90).c_str(), kOpenPhoto, nullptr, kActionUsual);
    Edit(EditPage(2), 7000);
    *second = Kept(EditPage(2));
    Crash();
  }

};

constexpr size_t kBlock = kCrashPathBytes + 2;

TEST_F(CrashStatusTest, FileFollowsTheOpenEditorPages) {
  Open();
  EXPECT_FALSE(fs::exists(statusPath));
  dlg->OpenInEditorPage(Photo("one.png", 40).c_str(), kOpenPhoto, nullptr, kActionUsual);
  CSEditPage* page = EditPage(1);
  std::vector<uint8_t> b = StatusBytes();
  ASSERT_EQ(b.size(), 2 + kBlock + kHistoryStepSize);
  EXPECT_EQ(U16(b, 0), 1u);
  std::u16string journal;
  for (size_t i = 0; U16(b, 2 + 2 * i); ++i) journal.push_back((char16_t)U16(b, 2 + 2 * i));
  EXPECT_EQ(journal, page->m_history.filePath);
  EXPECT_EQ(U16(b, 2 + kCrashPathBytes), 1u);
  HistoryStep step;
  UnpackHistoryStep(b.data() + 2 + kBlock, step);
  EXPECT_EQ(std::u16string(step.caption), LookupString(u"hisopen"));

  // A long parameter record is kept on the heap; its pointer is never stored.
  const std::vector<uint8_t> params(3000, 0x5A);
  Edit(page, 100);
  ASSERT_TRUE(page->m_history.Push(kHistoryLayer, -1, u"long", 1, 7, params.data(), (int)params.size()));
  ASSERT_NE(page->m_history.steps[2].heapParams, nullptr);
  b = StatusBytes();
  ASSERT_EQ(b.size(), 2 + kBlock + 3 * kHistoryStepSize);
  EXPECT_EQ(U16(b, 2 + kCrashPathBytes), 3u);
  const uint8_t* last = b.data() + 2 + kBlock + 2 * kHistoryStepSize;
  EXPECT_EQ(std::vector<uint8_t>(last + 1112, last + 1120), std::vector<uint8_t>(8, 0));

  // A second page adds a block; closing one with its tab's close button rewrites, closing
  // the last deletes the file.
  dlg->OpenInEditorPage(Photo("two.png", 90).c_str(), kOpenPhoto, nullptr, kActionUsual);
  EXPECT_EQ(U16(StatusBytes(), 0), 2u);
  CSMainTabFrame& f = dlg->m_tabFrame;
  Asked::next = 7;  // not saved
  for (int left = 2; left >= 1; --left) {
    int32_t l, r;
    f.GetTabExtent(left, &l, &r);
    f.OnMouseMove(POINT{kMainStripLeft + (l + r) / 2, 16}, 0);
    ASSERT_EQ(f.m_hotTab.load(), left);
    f.OnNotify(SpriteMessage{&f.m_closeButton, &f, SM_BUTTON_CLICKED, 0, (uint64_t)kTabCloseButtonId, 0});
    if (left == 2) {
      EXPECT_EQ(U16(StatusBytes(), 0), 1u);
    }
  }
  EXPECT_EQ(EditPages(), 0);
  EXPECT_FALSE(fs::exists(statusPath));
}

TEST_F(CrashStatusTest, RestoreRebuildsEveryPageWithItsLastPixels) {
  std::vector<uint8_t> first, second;
  CrashWithTwoPages(&first, &second);
  ASSERT_TRUE(fs::exists(statusPath));
  Open();
  dlg->RestoreCrashStatus();
  ASSERT_EQ(Asked::texts.size(), 1u);
  EXPECT_EQ(Asked::texts[0], LookupString(u"crashfound"));
  ASSERT_EQ(EditPages(), 2);
  for (auto [index, pixels, name] : {std::tuple{1, &first, u"one.png"}, {2, &second, u"two.png"}}) {
    CSEditPage* page = EditPage(index);
    EXPECT_EQ(std::u16string(page->Title()), name);
    EXPECT_EQ(Pixels(page), *pixels);
    ASSERT_EQ(page->m_history.steps.size(), 1u);
    EXPECT_EQ(std::u16string(page->m_history.steps[0].caption), LookupString(u"hisopen"));
    EXPECT_EQ(page->m_wizardRuns.load(), 0);
  }
  // The pages that came back are listed again, with their new journals.
  const std::vector<uint8_t> b = StatusBytes();
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(U16(b, 0), 2u);
  EXPECT_EQ(U16(b, 2 + kCrashPathBytes), 1u);
}

TEST_F(CrashStatusTest, NoKeepsTheFileAndARestrictedStartNeverTouchesIt) {
  std::vector<uint8_t> first, second;
  CrashWithTwoPages(&first, &second);
  const std::vector<uint8_t> before = StatusBytes();
  Asked::next = 7;
  Open();
  dlg->RestoreCrashStatus();
  EXPECT_EQ(Asked::texts.size(), 1u);
  EXPECT_EQ(EditPages(), 0);
  EXPECT_EQ(StatusBytes(), before);

  Asked::texts.clear();
  Asked::next = 6;
  Open(10);
  dlg->RestoreCrashStatus();
  dlg->OpenInEditorPage(Photo("three.png", 10).c_str(), kOpenPhoto, nullptr, kActionUsual);
  Edit(EditPage(1), 100);
  dlg->WriteCrashStatus();
  EXPECT_TRUE(Asked::texts.empty());
  EXPECT_EQ(StatusBytes(), before);
  dlg->OnClose();
  EXPECT_EQ(dlg->ended, 1);
  EXPECT_EQ(StatusBytes(), before);
}

// Damaged and unusual files: what comes back, and whether the file is gone afterwards.
TEST_F(CrashStatusTest, DamagedFilesRestoreTheWholePagesBeforeTheDamage) {
  std::vector<uint8_t> first, second;
  CrashWithTwoPages(&first, &second);
  const std::vector<uint8_t> good = StatusBytes();
  const size_t second_at = 2 + kBlock + 3 * kHistoryStepSize;
  ASSERT_EQ(good.size(), second_at + kBlock + 2 * kHistoryStepSize);
  auto with = [&](auto change) {
    std::vector<uint8_t> b = good;
    change(b);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int pages;
  } cases[] = {
      {"257 pages", with([](auto& b) { SetU16(b, 0, 257); }), 0},
      {"no pages", with([](auto& b) { SetU16(b, 0, 0); }), 0},
      {"no steps in the second block", with([&](auto& b) { SetU16(b, second_at + kCrashPathBytes, 0); }), 1},
      {"cut in a record of the second block", with([&](auto& b) { b.resize(b.size() - 500); }), 1},
      {"cut in the second path", with([&](auto& b) { b.resize(second_at + 100); }), 1},
      {"cut in the first record", with([](auto& b) { b.resize(2 + kBlock + 1000); }), 0},
      {"one byte", with([](auto& b) { b.resize(1); }), 0},
      {"more steps than the file holds", with([&](auto& b) { SetU16(b, second_at + kCrashPathBytes, 65535); }), 1},
      {"first journal gone", with([](auto& b) { SetU16(b, 2, u'#'); }), 1},
      {"left-over bytes after the last block", with([](auto& b) { b.resize(b.size() + 5000, 0xEE); }), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteStatus(c.bytes);
    Open();
    dlg->RestoreCrashStatus();
    EXPECT_EQ(EditPages(), c.pages);
    if (c.pages >= 1) {
      EXPECT_EQ(Pixels(EditPage(1)), c.what[0] == 'f' ? second : first);
    }
    // Restored pages are listed anew; with none the file is gone.
    EXPECT_EQ(fs::exists(statusPath), c.pages > 0);
    if (c.pages > 0) {
      EXPECT_EQ(U16(StatusBytes(), 0), (uint32_t)c.pages);
    }
  }
}

// Journals longer than 256 steps are written whole and read back whole.
TEST_F(CrashStatusTest, LongJournalsComeBack) {
  Open();
  dlg->OpenInEditorPage(Photo("one.png", 40).c_str(), kOpenPhoto, nullptr, kActionUsual);
  CSEditPage* page = EditPage(1);
  for (int i = 0; i < 300; ++i) Edit(page, 20);
  const std::vector<uint8_t> pixels = Kept(page);
  EXPECT_EQ(U16(StatusBytes(), 2 + kCrashPathBytes), 301u);
  Crash();
  Open();
  dlg->RestoreCrashStatus();
  ASSERT_EQ(EditPages(), 1);
  EXPECT_EQ(Pixels(EditPage(1)), pixels);
}

TEST(CrashStatusRules, OnlyTheTailFromADocumentStepIsKeptBeyondTheCount) {
  HistoryJournal j;
  HistoryStep s{};
  s.kind = kHistoryLayer;
  j.steps.assign(kCrashMaxSteps + 10, s);
  j.steps[0].kind = kHistoryDocument;
  size_t first = 99;
  EXPECT_EQ(CrashStepsToStore(j, &first), 0);  // no document step near enough to replay from
  j.steps[20].kind = kHistoryDocument;
  j.steps[40].kind = kHistoryDocument;
  EXPECT_EQ(CrashStepsToStore(j, &first), kCrashMaxSteps + 10 - 20);
  EXPECT_EQ(first, 20u);
  j.steps.resize(kCrashMaxSteps);
  EXPECT_EQ(CrashStepsToStore(j, &first), kCrashMaxSteps);
  EXPECT_EQ(first, 0u);
  j.steps.clear();
}

}  // namespace
