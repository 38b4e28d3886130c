// Driving the follow-up dialog of a cut-out through the window's input: clicks and keys are
// queued before the code under test runs the dialog, whose loop then takes them in order.
#pragma once
#include <gtest/gtest.h>

#include "core/QWDoc.h"
#include "masks/AfterMattingDlg.h"
#include "platform/KeyCodes.h"
#include "platform/WindowHeadless.h"
#include "ui/HeadlessInput.h"

// Presses and keys still queued, taken from the queue (other events are handled as usual): 0
// when the dialogs took all they were meant to take.
inline int LeftoverInput(platform::Window* window) {
  int left = 0;
  platform::WindowEvent e;
  while (window->GetEvent(e, 0) > 0) {
    if (e.kind == platform::WindowEventKind::ButtonDown || e.kind == platform::WindowEventKind::KeyDown) ++left;
    else if (e.kind != platform::WindowEventKind::ButtonUp && e.kind != platform::WindowEventKind::KeyUp &&
             e.kind != platform::WindowEventKind::MouseMove)
      window->DispatchEvent(e);
  }
  return left;
}

// Where the dialog will show the centre of tile or control |id| (a tile when |tile|), for a
// document whose current layer is (|threeRows|) or is not the bottom one.
inline POINT AfterMattingPoint(int threeRows, int32_t id, bool tile = true) {
  CQWDoc doc;
  ImageBGRA16 px;
  EXPECT_TRUE(px.Create(8, 8));
  for (int i = 0; i < 1 + threeRows; ++i) EXPECT_TRUE(doc.AddLayer(&px, u"L", -1));
  px.Free();
  CAfterMattingDlg probe;
  probe.m_pDocument = &doc;
  RECT r{};
  POINT p{-1, -1};
  if (probe.Create(kAfterMattingTemplate, &r) && probe.OnInitDialog()) {
    if (tile) {
      if (PanelItem* item = probe.m_actionPanel.FindItem(id))
        p = probe.m_actionPanel.ClientToWindowPoint(
            POINT{(item->rect.left + item->rect.right) / 2, (item->rect.top + item->rect.bottom) / 2});
    } else if (CDialogControl* c = probe.GetControl(id)) {
      p = c->ClientToWindowPoint(POINT{8, c->Height() / 2});
    }
  }
  probe.Destroy(0);
  return p;
}
