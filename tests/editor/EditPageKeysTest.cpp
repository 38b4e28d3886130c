// The editor page's Ctrl keys as the window delivers them: the page takes no focus of its own,
// so its bindings must run from the window's key routing, once per press, and never while a
// dialog or menu is open.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "platform/KeyCodes.h"
#include "ui/sprite/PopupSprite.h"

namespace {
uint32_t s_clock = 0;
uint32_t SlowClock() { return s_clock += 1000; }  // no press is taken for autorepeat
}  // namespace

TEST_F(EditorTest, PageCtrlKeysRunThroughTheWindowOncePerPress) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(64, 48));
  CSEditPage* page = OpenDocument(doc);
  ASSERT_NE(page, nullptr);
  dlg->m_keyClock = &SlowClock;
  for (int step = 1; step <= 3; ++step) {
    page->m_doc.GetLayer(0)->opacity = (uint8_t)(step * 50);
    ASSERT_TRUE(page->m_history.Push(kHistoryStructure, 0, u"Opacity", 0, 0, nullptr, 0));
  }
  ASSERT_EQ(page->m_history.currentStep, 3);
  const auto press = [&](uint32_t vk) {
    dlg->OnKeyDown(vk, 1, 0);
    dlg->OnKeyUp(vk, 1, 0);
  };
  headless->SetKeyDown(platform::VK_CONTROL, 1);

  struct Case {
    const char* focus;
    CMessageSprite* sprite;
  };
  for (const Case& c : {Case{"none", nullptr}, Case{"view", &page->m_view}}) {
    SCOPED_TRACE(c.focus);
    dlg->SetFocusSprite(c.sprite, 0);
    press('Z');
    EXPECT_EQ(page->m_history.currentStep, 2);
    EXPECT_EQ(page->m_doc.GetLayer(0)->opacity, 100);
    press('Y');
    EXPECT_EQ(page->m_history.currentStep, 3);
    EXPECT_EQ(page->m_doc.GetLayer(0)->opacity, 150);
  }

  // Wherever Tab puts the focus, one press is one step (a page that took the focus itself
  // would get each key twice: once bound, once focused).
  headless->SetKeyDown(platform::VK_CONTROL, 0);
  for (int tab = 1; tab <= 12; ++tab) {
    SCOPED_TRACE(tab);
    press(platform::VK_TAB);
    headless->SetKeyDown(platform::VK_CONTROL, 1);
    press('Z');
    EXPECT_EQ(page->m_history.currentStep, 2);
    press('Y');
    EXPECT_EQ(page->m_history.currentStep, 3);
    headless->SetKeyDown(platform::VK_CONTROL, 0);
  }
  headless->SetKeyDown(platform::VK_CONTROL, 1);

  // A menu or dialog on top keeps the keys.
  CPopupSprite menu;
  ASSERT_TRUE(menu.Create(nullptr, dlg.get(), 0, RECT{10, 10, 60, 60}, 200));
  dlg->PushPopup(&menu);
  press('Z');
  EXPECT_EQ(page->m_history.currentStep, 3);
  dlg->PopPopup(&menu);

  // Without Ctrl nothing happens.
  headless->SetKeyDown(platform::VK_CONTROL, 0);
  press('Z');
  EXPECT_EQ(page->m_history.currentStep, 3);
}
