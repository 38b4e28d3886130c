#include "ui/controls/EditSprite.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "InputTestSupport.h"
#include "SkinTestSupport.h"
#include "core/ByteStream.h"
#include "core/Clipboard.h"
#include "core/ClipboardTestSupport.h"
#include "platform/File.h"
#include "platform/ScratchDir.h"

using K = platform::WindowEventKind;

namespace {

constexpr uint32_t kFrame = 0xFF202020;

class EditSpriteTest : public SkinFixture {
 protected:
  void SetUp() override {
    SkinFixture::SetUp();
    g_animationsOn = 0;
    w = std::make_unique<InputWindow>(800, 600);  // loads the program's skin when none is
    ASSERT_TRUE(w->created);
    // The context menu's icons, in the basic folder; a plain frame for the field.
    basicFolder = dir / u"basic/";
    ASSERT_TRUE(platform::CreateDirectories(basicFolder));
    for (const char16_t* name : {u"menucopy.png", u"menucut.png", u"menupaste.png", u"menuundo.png", u"menuredo.png"}) {
      ImageBGRA8 icon;
      ASSERT_TRUE(icon.Create(16, 16));
      std::memset(icon.data, 200, icon.byteSize);
      ASSERT_TRUE(icon.SaveFile((basicFolder + name).c_str(), 1));
      icon.Free();
    }
    GetSkinRenderer().SetTheme(SkinTheme{u"", basicFolder.c_str(), nullptr});
    ImageBGRA8& frame = GetSkinRenderer().roundFramePicture;
    frame.Free();
    ASSERT_TRUE(frame.Create(12, 12));
    for (uint32_t i = 0; i < frame.pixelCount; ++i) std::memcpy(frame.data + i * 4, &kFrame, 4);
    w->Add(page, RECT{0, 0, 800, 600}, 10);
    ASSERT_TRUE(edit.Create(&page, 7, RECT{100, 100, 300, 124}, 2, nullptr));
    page.AddChild(&edit);
    w->window->SetFocusSprite(&edit, 0);
    Frames(1);  // lays the text area out
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) w->Frame(m_tick += 30);
  }
  void Type(const std::u16string& s) {
    for (char16_t c : s) w->Type(c);
  }
  void Ctrl(char letter) { w->Type((char16_t)(letter - 'A' + 1)); }
  std::u16string Text() { return edit.GetText(); }
  // The SM_EDIT_CHANGED counts posted since the last call.
  std::vector<uint64_t> Changes() {
    w->Deliver();
    std::vector<uint64_t> out;
    for (const InputRecord& r : page.Take("notify"))
      if (r.value == (uint32_t)SM_EDIT_CHANGED) out.push_back(r.wParam);
    return out;
  }
  void Select(int start, int end) {
    edit.m_selStart = start;
    edit.m_selEnd = end;
  }
  std::string ClipboardText() { return clip.Text("UTF8_STRING"); }

  ScratchDir dir;
  std::u16string basicFolder;
  HeadlessClipboardScope clip;
  DpiEnv env;
  std::unique_ptr<InputWindow> w;
  RecSprite page;
  CEditSprite edit;
  uint32_t m_tick = 200000;
};

TEST_F(EditSpriteTest, UndoAndRedoOneUnitAtATime) {
  Type(u"ab");
  EXPECT_EQ(Text(), u"ab");
  EXPECT_EQ(Changes(), (std::vector<uint64_t>{1, 2}));
  Ctrl('Z');
  Ctrl('Z');
  EXPECT_EQ(Text(), u"");
  Ctrl('Y');
  EXPECT_EQ(Text(), u"a");
  EXPECT_EQ(Changes(), (std::vector<uint64_t>{1, 0, 1}));
  EXPECT_EQ(edit.m_redo.size(), 1u);
  Type(u"c");  // a new edit empties the redo history
  EXPECT_TRUE(edit.m_redo.empty());
  Ctrl('Y');
  EXPECT_EQ(Text(), u"ac");

  // Three selected units replaced by one typed: four records, and one undo takes back only
  // the typed unit.
  ASSERT_TRUE(edit.SetText(u"abcdef"));
  edit.m_undo.clear();
  Select(1, 4);
  Type(u"X");
  EXPECT_EQ(Text(), u"aXef");
  ASSERT_EQ(edit.m_undo.size(), 4u);
  EXPECT_EQ(edit.m_undo.back().kind, 0);
  Ctrl('Z');
  EXPECT_EQ(Text(), u"aef");
  for (int i = 0; i < 3; ++i) Ctrl('Z');
  EXPECT_EQ(Text(), u"abcdef");
  Ctrl('Z');  // nothing left: nothing happens, nothing is posted
  Changes();
  Ctrl('Z');
  EXPECT_EQ(Text(), u"abcdef");
  EXPECT_TRUE(Changes().empty());
}

TEST_F(EditSpriteTest, FiltersGuardTypingAndPasting) {
  const struct {
    int32_t filter;
    const char16_t* allowed;
    const char16_t* typed;
    const char16_t* kept;
  } cases[] = {
      {kEditFilterAny, u"", u"a'/é€", u"a'/é€"},
      {kEditFilterFileName, u"", u"a'b/c:d\"e*f?g<h>i|j\\k", u"abcdefghijk"},
      {kEditFilterListed, u"0123456789-+", u"1a-2b+", u"1-2+"},
      {kEditFilterAscii, u"", u"aé~€z", u"a~z"},
  };
  for (const auto& c : cases) {
    edit.SetText(u"");
    edit.m_filter = c.filter;
    CopyStringCut(edit.m_allowedChars, 256, c.allowed);
    Changes();
    Type(c.typed);
    EXPECT_EQ(Text(), c.kept) << c.filter;
    EXPECT_EQ(Changes().size(), std::u16string(c.kept).size()) << "a refused unit posts nothing";
    // Pasted text meets the same filter, and arrives as Unicode.
    edit.SetText(u"");
    const std::u16string block = std::u16string(c.typed) + u'\0';
    ASSERT_EQ(PutClipboardData(CF_UNICODETEXT, block.data(), (uint32_t)block.size() * 2), 1);
    Ctrl('V');
    EXPECT_EQ(Text(), c.kept) << "pasted, filter " << c.filter;
    EXPECT_EQ(Changes().size(), 1u);
  }
  // A scheme-name field: no folder separator gets in by any way.
  edit.SetText(u"");
  edit.m_filter = kEditFilterFileName;
  clip.Offer("UTF8_STRING", "../../x\ty");
  Ctrl('V');
  EXPECT_EQ(Text(), u"....xy");
}

TEST_F(EditSpriteTest, BackspaceAndDeleteAtTheEndsAndWhileDisabled) {
  edit.SetText(u"abc");
  Changes();
  edit.m_caret = 0;
  w->Press(platform::VK_BACK);
  edit.m_caret = 3;
  w->Press(platform::VK_DELETE);
  EXPECT_EQ(Text(), u"abc");
  EXPECT_TRUE(Changes().empty());
  w->Press(platform::VK_BACK);
  EXPECT_EQ(Text(), u"ab");
  EXPECT_EQ(edit.m_caret, 2);
  edit.m_caret = 0;
  w->Press(platform::VK_DELETE);
  EXPECT_EQ(Text(), u"b");
  EXPECT_EQ(Changes(), (std::vector<uint64_t>{2, 1}));

  // Disabled: read-only, but the caret still moves and the text can be selected.
  edit.SetText(u"abcd");
  edit.m_acceptsInput = 0;
  w->Press(platform::VK_BACK);
  edit.m_caret = 0;
  w->Press(platform::VK_DELETE);
  Type(u"x");
  Ctrl('X');
  EXPECT_EQ(Text(), u"abcd");
  EXPECT_TRUE(Changes().empty());
  w->Press(platform::VK_END);
  EXPECT_EQ(edit.m_caret, 4);
}

TEST_F(EditSpriteTest, ShiftArrowsSelectFromTheCaret) {
  edit.SetText(u"abcd");
  ASSERT_EQ(edit.m_caret, 4);
  w->headless->SetKeyDown(platform::VK_SHIFT, 1);
  w->Press(platform::VK_LEFT);
  w->Press(platform::VK_LEFT);
  EXPECT_EQ(edit.m_selStart, 2);  // only the third unit
  EXPECT_EQ(edit.m_selEnd, 3);
  w->Press(platform::VK_HOME);
  EXPECT_EQ(edit.m_selStart, 0);
  EXPECT_EQ(edit.m_selEnd, 2);
  w->headless->SetKeyDown(platform::VK_SHIFT, 0);
  w->Press(platform::VK_RIGHT);
  EXPECT_EQ(edit.m_selStart, -1);
  EXPECT_EQ(edit.m_caret, 1);

  // Copy and cut go through the clipboard as text.
  Select(1, 3);
  Ctrl('C');
  EXPECT_EQ(ClipboardText(), "bc");
  Changes();
  Select(0, 1);
  Ctrl('X');
  EXPECT_EQ(ClipboardText(), "a");
  EXPECT_EQ(Text(), u"bcd");
  EXPECT_EQ(Changes(), std::vector<uint64_t>{3});
  Ctrl('A');
  EXPECT_EQ(edit.m_selStart, 0);
  EXPECT_EQ(edit.m_selEnd, 3);
}

TEST_F(EditSpriteTest, LongTextsAreCutAndScrolled) {
  const std::u16string long5000(5000, u'w');
  ASSERT_EQ(edit.SetText(long5000.c_str()), 1);
  EXPECT_EQ(edit.CharCount(), 4095);
  EXPECT_EQ(Text(), std::u16string(4093, u'w') + u"..");
  EXPECT_EQ(edit.m_caret, 4095);

  // Typing at the end keeps the caret 10 pixels inside the right edge.
  edit.m_maxLength = 300;
  edit.SetWindowText(std::u16string(60, u'm').c_str());  // also scrolls back to the start
  Frames(1);
  Type(u"mm");
  const RECT text = edit.m_textRect.Load();
  const EditChar& last = edit.m_chars.back();
  const int32_t caretX = last.x + last.glyph->width + 1;
  EXPECT_EQ(caretX - edit.m_scrollX, text.right - text.left - 10);
  // Home brings the start back into view.
  w->Press(platform::VK_HOME);
  EXPECT_EQ(edit.m_scrollX, 0);
  // The maximum length holds for typing.
  edit.m_maxLength = 4;
  edit.SetText(u"ab");
  Type(u"cde");
  EXPECT_EQ(Text(), u"abcd");
}

TEST_F(EditSpriteTest, CaretBlinksOnlyWithTheFocus) {
  edit.SetText(u"");
  auto caretShown = [&](uint32_t tick) {
    edit.m_fullRedraw = 1;
    edit.Draw(tick);
    const RECT text = edit.m_textRect.Load();
    return PixelWord(edit.m_canvas, text.left, text.top + 5) != kFrame;
  };
  EXPECT_TRUE(caretShown(350 * 1001));   // odd phase
  EXPECT_FALSE(caretShown(350 * 1002));  // even phase
  EXPECT_FALSE(caretShown(350 * 1002 + 100)) << "a redraw within the phase draws no caret";
  RecSprite other;
  other.focusable = 1;
  w->Add(other, RECT{0, 0, 10, 10}, 5);
  w->window->SetFocusSprite(&other, 0);
  EXPECT_FALSE(caretShown(350 * 1003));
  w->window->SetFocusSprite(&edit, 0);
  EXPECT_TRUE(caretShown(350 * 1005));
  edit.m_acceptsInput = 0;
  EXPECT_FALSE(caretShown(350 * 1007)) << "disabled";
}

TEST_F(EditSpriteTest, MouseSelectsByGlyphs) {
  edit.SetText(u"abcdef");
  Frames(1);
  const RECT text = edit.m_textRect.Load();
  auto pointAt = [&](int i, int dx) {
    const EditChar& c = edit.m_chars[(size_t)i];
    return POINT{text.left + c.x + dx - 5, text.top + 8};
  };
  // Each unit owns the right half of the one before and its own left half.
  EXPECT_EQ(edit.CharFromPoint(pointAt(2, 1)), 2);
  EXPECT_EQ(edit.CharFromPoint(pointAt(2, edit.m_chars[2].glyph->width - 1)), 3);
  EXPECT_EQ(edit.CharFromPoint(POINT{text.right, text.top + 8}), 6);  // past the end
  EXPECT_EQ(edit.CharFromPoint(POINT{pointAt(2, 1).x, text.top + 30}), -1);

  // Press on 1, drag to 4: units 1..3 selected; a press alone keeps a selection, a press and
  // release on one unit drops it.
  const POINT p1 = pointAt(1, 1), p4 = pointAt(4, 1);
  edit.OnLButtonDown(p1, platform::MK_LBUTTON);
  edit.OnMouseMove(p4, platform::MK_LBUTTON);
  edit.OnLButtonUp(p4, 0);
  EXPECT_EQ(edit.m_selStart, 1);
  EXPECT_EQ(edit.m_selEnd, 4);
  edit.OnLButtonDown(pointAt(5, 1), platform::MK_LBUTTON);
  EXPECT_EQ(edit.m_selEnd, 4);
  edit.OnLButtonUp(pointAt(5, 1), 0);
  EXPECT_EQ(edit.m_selStart, -1);
  edit.OnLButtonDblClk(p1, platform::MK_LBUTTON);
  EXPECT_EQ(edit.m_selEnd, 6);
}

TEST_F(EditSpriteTest, ContextMenuOffersTheSameNineEntries) {
  edit.SetText(u"hello");
  Frames(1);
  const POINT inside = edit.ClientToWindowPoint(POINT{20, 12});
  for (int opening = 0; opening < 2; ++opening) {
    w->Mouse(K::ButtonDown, inside.x, inside.y, 3, platform::MK_RBUTTON);
    ASSERT_EQ(w->window->TopPopup(), &edit.m_menu) << opening;
    ASSERT_EQ(edit.m_menu.ItemCount(), 9);
    const int32_t ids[] = {1, 2, 3, 0, 4, 5, 0, 6, 7};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(edit.m_menu.Item(i)->commandId, ids[i]) << i;
    EXPECT_EQ(std::u16string(edit.m_menu.Item(0)->shortcutText), u"Ctrl+C");
    EXPECT_EQ(std::u16string(edit.m_menu.Item(1)->keyText), u"T");
    EXPECT_EQ(edit.m_menu.Item(4)->enabled, 0) << "nothing to undo yet";
    EXPECT_EQ(edit.m_menu.Item(5)->enabled, 0);
    edit.m_menu.Close(0);
  }
  // A choice arrives later; the focus comes back to the field.
  w->window->SetFocusSprite(&edit, 0);
  Type(u"!");
  w->Mouse(K::ButtonDown, inside.x, inside.y, 3, platform::MK_RBUTTON);
  EXPECT_EQ(edit.m_menu.Item(4)->enabled, 1);
  Frames(1);
  w->Press('U');  // the Undo row's letter
  EXPECT_EQ(w->window->FocusSprite(), &edit.m_menu);
  Frames(1);
  w->Deliver();
  w->Deliver();
  EXPECT_EQ(Text(), u"hello");
  EXPECT_EQ(w->window->FocusSprite(), &edit);
  // EditReset empties the field.
  w->Mouse(K::ButtonDown, inside.x, inside.y, 3, platform::MK_RBUTTON);
  Frames(1);
  edit.m_menu.ActivateItem(8);
  Frames(1);
  w->Deliver();
  w->Deliver();
  EXPECT_EQ(Text(), u"");
}

TEST_F(EditSpriteTest, EnterGoesToTheParent) {
  page.Take();
  w->Press(platform::VK_RETURN);
  const std::vector<InputRecord> keys = page.Take("key");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].value, platform::VK_RETURN);
}

}  // namespace
