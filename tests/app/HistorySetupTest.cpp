// The journal reaches the shell's temporary files through the installed hooks.
#include <gtest/gtest.h>

#include <filesystem>

#include "AppTestEnv.h"
#include "app/HistorySetup.h"
#include "core/HistoryHooks.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"

namespace {

TEST(HistorySetup, JournalOpensItsFileInThePrivateTemporaryFolder) {
  AppTestEnv env;
  HistoryHooksScope restore(g_historyHooks);
  InstallHistoryHooks();

  CQWDoc doc;
  ImageBGRA16 pixels;
  ASSERT_TRUE(pixels.Create(8, 6));
  for (uint32_t i = 0; i < pixels.pixelCount * 4; ++i) pixels.Pixels()[i] = (uint16_t)(i * 97);
  ASSERT_TRUE(doc.AddLayer(&pixels, u"Background", -1));
  pixels.Free();

  HistoryJournal journal;
  ASSERT_EQ(journal.Open(&doc), 1);
  const std::string path = platform::ToUtf8(journal.filePath);
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_NE(path.find("/Quorvane/tmp/his"), std::string::npos) << path;
  EXPECT_NE(path.find(".qwtmp"), std::string::npos) << path;

  // Lock and unlock pair up even with no window.
  HistoryLockRender();
  HistoryUnlockRender();
  journal.Release();
}

}  // namespace
