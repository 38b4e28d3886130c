// The editor page's Ctrl accelerators arrive through the window's key routing, not only when
// the page's handler is called directly.
#include "EditorTestSupport.h"
#include "platform/KeyCodes.h"
#include "platform/WindowHeadless.h"

namespace {

TEST_F(EditorTest, CtrlZThroughTheWindowUndoesOnThePage) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(64, 48));
  CSEditPage* page = OpenDocument(doc);
  ASSERT_NE(page, nullptr);
  page->m_doc.GetLayer(0)->opacity = 99;
  ASSERT_TRUE(page->m_history.Push(kHistoryStructure, 0, u"Opacity", 0, 0, nullptr, 0));
  ASSERT_EQ(page->m_history.currentStep, 1);
  headless->SetKeyDown(platform::VK_CONTROL, 1);
  platform::WindowEvent e;
  e.kind = platform::WindowEventKind::KeyDown;
  e.key = 'Z';
  e.repeat = 1;
  dlg->OnWindowEvent(e);
  headless->SetKeyDown(platform::VK_CONTROL, 0);
  EXPECT_EQ(page->m_history.currentStep, 0);
  EXPECT_EQ(page->m_doc.GetLayer(0)->opacity, 255);
}

}  // namespace
