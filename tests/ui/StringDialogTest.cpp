/*
 * Runs the text prompts InputString and InputSchemeName as a user would, with real clicks and
 * keys, and checks both the return value and the caller's buffer. Those calls block until their
 * dialog closes, so the test first queues a Step, which runs inside the dialog's loop, inspects
 * the controls and closes it. What the step leaves behind is checked after the call returns. The
 * last test checks the file name rule by itself, without a window.
 */
#include <gtest/gtest.h>

#include <string>

#include "DialogSpriteTestSupport.h"
#include "ui/controls/EditSprite.h"
#include "ui/dialogs/MessageDlg.h"
#include "ui/controls/StaticText.h"
#include "ui/dialogs/StringDialog.h"

namespace {

using namespace dialogtest;

class StringDialogTest : public DialogFixture {
 protected:
  CSStringDialog* Dialog() { return TopPopupAs<CSStringDialog>(); }
  CEditSprite* Edit() { return dynamic_cast<CEditSprite*>(Dialog()->GetControl(kStringEditId)); }
  // Sends one character event per UTF-16 unit, so the text goes through the focused edit's filter
  // and length limit, which SetText does not apply in full.
  void Type(const std::u16string& text) {
    for (char16_t c : text) {
      platform::WindowEvent e;
      e.kind = platform::WindowEventKind::Char;
      e.ch = c;
      e.repeat = 1;
      Send(e);
    }
  }
  void ClearEdit() { Edit()->SetText(u""); }
};

TEST_F(StringDialogTest, OkCopiesTheAnswerEverythingElseKeepsTheBuffer) {
  struct Case {
    const char* what;
    bool ok;
  } cases[] = {{"ok button", true}, {"enter in the edit", true}, {"cancel button", false},
               {"escape", false},   {"close button", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Room for 20 units and the terminating zero; the 20 passed to InputString is the limit the
    // edit must report.
    char16_t buffer[21] = u"initial";
    Step([&] {
      CSStringDialog* dlg = Dialog();
      ASSERT_NE(dlg, nullptr);
      EXPECT_EQ(std::u16string(dlg->Caption()), u"New folder");
      EXPECT_EQ(dynamic_cast<CSStaticText*>(dlg->GetControl(kStringPromptId))->Text(), u"Name of the folder:");
      EXPECT_EQ(window->FocusSprite(), Edit());
      EXPECT_EQ(std::u16string(Edit()->GetText()), u"initial");
      EXPECT_EQ(Edit()->m_maxLength.load(), 20);
      // Typing adds to the preset text, so "initial" becomes "initial two". Only the two accepting
      // ways of closing may copy that to the buffer.
      Type(u" two");
      // Held as std::string so that the comparisons below look at the text and not at pointers.
      const std::string w = c.what;
      if (w == "ok button") SendClick(CentreOf(dlg->GetControl(1)));
      if (w == "enter in the edit") SendKey(platform::VK_RETURN);
      if (w == "cancel button") SendClick(CentreOf(dlg->GetControl(2)));
      if (w == "escape") SendKey(platform::VK_ESCAPE);
      if (w == "close button") SendClick(CentreOf(&dlg->m_closeButton));
    });
    EXPECT_EQ(InputString(buffer, 20, u"New folder", u"Name of the folder:", -1, 0), c.ok ? 1 : 0);
    EXPECT_EQ(std::u16string(buffer), c.ok ? u"initial two" : u"initial");
  }
}

TEST_F(StringDialogTest, OkWithAnEmptyFieldWritesAnEmptyText) {
  char16_t buffer[11] = u"something";
  Step([&] {
    ClearEdit();
    SendClick(CentreOf(Dialog()->GetControl(1)));
  });
  // A null prompt is accepted, and an empty answer still counts as OK: the result is 1 and the old
  // text is gone.
  EXPECT_EQ(InputString(buffer, 10, u"t", nullptr, -1, 0), 1);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(StringDialogTest, OkAndCancelShareTheBottomStripAndTheAnswerKeepsToTheLimit) {
  char16_t buffer[6] = u"";
  Step([&] {
    CSStringDialog* dlg = Dialog();
    // The two buttons share the width left after three one-pixel gaps. A width of 303 gives c =
    // 150, with OK from 1 to 151 and Cancel from 152 to 302. Both are 28 high and end one pixel
    // above the bottom.
    const int32_t c = (dlg->DialogWidth() - 3) / 2, h = dlg->DialogHeight();
    EXPECT_EQ(dlg->GetControl(1)->Bounds(), (RECT{1, h - 29, 1 + c, h - 1}));
    EXPECT_EQ(dlg->GetControl(2)->Bounds(), (RECT{c + 2, h - 29, 2 * c + 2, h - 1}));
    Type(u"abcdefghij");
    EXPECT_EQ(std::u16string(Edit()->GetText()), u"abcde");
    SendKey(platform::VK_RETURN);
  });
  EXPECT_EQ(InputString(buffer, 5, u"t", u"p", -1, 0), 1);
  EXPECT_EQ(std::u16string(buffer), u"abcde");
  // A length the buffer cannot be known to hold is refused before anything shows.
  EXPECT_EQ(InputString(buffer, 0, u"t", u"p", -1, 0), 0);
  // No Step is queued for the refused calls, so nothing would answer a dialog if one opened.
  EXPECT_EQ(InputString(buffer, 4096, u"t", u"p", -1, 0), 0);
  EXPECT_EQ(InputString(nullptr, 5, u"t", u"p", -1, 0), 0);
}

TEST_F(StringDialogTest, APositionNearTheEdgesOpensLeftOfOrAboveThePoint) {
  struct Case {
    POINT at;
    bool left, up;
  } cases[] = {{{100, 100}, false, false}, {{1150, 100}, true, false}, {{100, 780}, false, true},
               {{1150, 780}, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
    char16_t buffer[8] = u"";
    Step([&] {
      CSStringDialog* dlg = Dialog();
      const int32_t w = dlg->Width(), h = dlg->Height();
      // Each axis is decided by itself. By default the point is the dialog's top left corner; near
      // the right edge it becomes the right side, and near the bottom the lower side.
      const int32_t x = c.left ? c.at.x - w : c.at.x, y = c.up ? c.at.y - h : c.at.y;
      EXPECT_EQ(dlg->Bounds(), (RECT{x, y, x + w, y + h}));
      SendKey(platform::VK_ESCAPE);
    });
    EXPECT_EQ(InputString(buffer, 7, u"t", u"p", c.at.x, c.at.y), 0);
  }
}

TEST_F(StringDialogTest, SchemeNamesKeepToThirtyTwoFileNameUnits) {
  char16_t buffer[33] = u"";
  Step([&] {
    EXPECT_EQ(Edit()->m_filter.load(), kEditFilterFileName);
    EXPECT_EQ(dynamic_cast<CSStaticText*>(Dialog()->GetControl(kStringPromptId))->Text(), u"");
    // The ten reserved characters between the letters are dropped as they are typed, leaving 11
    // units. Of the 40 that follow only 32 - 11 = 21 fit.
    Type(u"a/b:c*d?e\"f'g<h>i|j\\k");
    EXPECT_EQ(std::u16string(Edit()->GetText()), u"abcdefghijk");
    Type(std::u16string(40, u'x'));
    EXPECT_EQ(Edit()->CharCount(), 32);
    SendKey(platform::VK_RETURN);
  });
  EXPECT_EQ(InputSchemeName(buffer, u"Scheme", -1, 0), 1);
  EXPECT_EQ(std::u16string(buffer), u"abcdefghijk" + std::u16string(21, u'x'));
}

TEST_F(StringDialogTest, ASchemeNameThatNamesAPathIsRefusedHoweverItCameIn) {
  // The preset text goes into the edit without being typed, so the filter does not stop it and the
  // check on Enter has to.
  char16_t buffer[33] = u"../../etc/passwd";
  std::vector<std::u16string> shown;
  Step([&] {
    // Enter runs the check at once, and the check's message box runs its own loop: the step
    // that answers it is queued first.
    Step([&] {
      auto* box = TopPopupAs<CSMessageDlg>();
      ASSERT_NE(box, nullptr);
      shown.push_back(box->m_text);
      SendKey(platform::VK_RETURN);
      // Queued only after the box has been answered, so that it runs with the string dialog on top
      // again. A result of 0 means that the dialog has not been closed.
      Step([&] {
        EXPECT_EQ(Dialog()->m_result.load(), 0) << "the dialog stays open";
        // Pasted text passes no filter either.
        Edit()->SetText(u"good name");
        SendKey(platform::VK_RETURN);
      });
    });
    SendKey(platform::VK_RETURN);
  });
  EXPECT_EQ(InputSchemeName(buffer, u"Scheme", -1, 0), 1);
  EXPECT_EQ(std::u16string(buffer), u"good name");
  // Exactly one message: the path was refused once and "good name" raised no second box.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], u"Bad name.");
}

TEST(PlainFileName, RefusesSeparatorsDotsAndReservedCharacters) {
  // Single dots are fine anywhere, even alone or in front, and an empty name passes too.
  for (const char16_t* ok : {u"", u"My scheme", u".hidden", u"a.b.c", u"\u00E9t\u00E9 2024", u"."})
    EXPECT_EQ(IsPlainFileName(ok), 1) << platform::ToUtf8(ok);
  // Two dots in a row are refused even inside a name, as in "a..b", and so are control characters
  // such as tab and newline.
  for (const char16_t* bad : {u"..", u"a..b", u"a/b", u"a\\b", u"c:", u"x*", u"why?", u"\"q\"", u"it's", u"<a>",
                              u"a|b", u"tab\there", u"nl\n"})
    EXPECT_EQ(IsPlainFileName(bad), 0) << platform::ToUtf8(bad);
}

}  // namespace
