// The dialog templates that ship with the program, and the shell's hooks of the dialogs.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "AppTestEnv.h"
#include "app/AppMessages.h"
#include "app/Registry.h"
#include "app/StringTable.h"
#include "platform/Text.h"
#include "ui/ToolkitHooks.h"
#include "ui/dialogs/DialogSprite.h"
#include "ui/dialogs/DialogTemplate.h"

void InstallDialogHooks();

namespace {

namespace fs = std::filesystem;

StringTable BuiltInTable() {
  StringTable table;
  const std::vector<uint8_t> bytes = ReadBytes(QV_SOURCE_DIR "/resources/basic/resource.txt");
  EXPECT_EQ(table.ParseStringTab(Utf16LeBytesToText(bytes.data(), bytes.size())), 1);
  table.Sort();
  return table;
}

TEST(DialogTemplateFiles, EveryTemplateBuildsAndEveryTextIsAKey) {
  const StringTable table = BuiltInTable();
  std::set<int> ids;
  for (const auto& e : fs::directory_iterator(fs::path(QV_SOURCE_DIR) / "resources/basic/dialogs")) {
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    ASSERT_EQ(e.path().extension(), ".txt");
    const int id = std::stoi(e.path().stem().string());
    EXPECT_EQ(std::to_string(id) + ".txt", name) << "one file per template id";
    DialogTemplate t;
    ASSERT_EQ(LoadDialogTemplate(platform::FromUtf8(e.path().string()), id, &t), 1);
    ids.insert(id);
    EXPECT_TRUE(table.Has(t.caption)) << platform::ToUtf8(t.caption);
    for (const DialogTemplateItem& item : t.items) {
      EXPECT_NE(TemplateKindOfClass(item.className), kTemplateUnknown) << platform::ToUtf8(item.className);
      // The text as the dialog uses it: without a check-box or radio code.
      std::u16string text = item.text;
      if (text.size() > 2 && text[0] == u'#') text.erase(0, 2);
      if (!text.empty()) {
        EXPECT_TRUE(table.Has(text)) << platform::ToUtf8(text);
      }
    }
  }
  EXPECT_TRUE(ids.count(129));
  EXPECT_TRUE(ids.count(132));
  // The keys of the value checks and the name check.
  for (const char16_t* key : {u"dlgUpdateUINT", u"dlgUpdateRange", u"dlgBadName"}) EXPECT_TRUE(table.Has(key));
}

// The dialog hooks switch animations on from the settings; the next test gets the old value.
class AnimationsScope {
 public:
  AnimationsScope() : m_previous(g_animationsOn.load()) {}
  ~AnimationsScope() { g_animationsOn = m_previous; }

 private:
  int32_t m_previous;
};

std::vector<std::u16string> g_boxes;
int CaptureBox(const char16_t* text) {
  g_boxes.push_back(text);
  return 1;
}

TEST(DialogHooks, TheShellLendsItsTextsTemplatesSettingAndMessageBox) {
  AppTestEnv env;
  WriteUtf16File(env.Path8("prog/basic/resource.txt"), u"[StringTab]\r\n\"OK\"=\"Okay\"\r\n");
  ASSERT_EQ(LoadAppResources(u""), 1);
  ASSERT_EQ(WriteRegDword(u"Program", u"Animation", 1), 1);
  AppMessageBoxHandlerScope box(&CaptureBox);
  ToolkitHooksScope hooks(nullptr);
  AppShowMessageHandlerScope show(nullptr);
  AnimationsScope animations;
  g_boxes.clear();

  InstallDialogHooks();
  EXPECT_EQ(std::u16string(DialogTextOf(u"OK")), u"Okay");
  EXPECT_EQ(DialogLookupString(u"not a key"), nullptr);
  EXPECT_EQ(DialogTemplateFolder(), env.Path("prog/basic/dialogs/"));
  EXPECT_EQ(g_animationsOn.load(), 1);
  // No window, no skinned box: the text goes the plain way and the answer says so.
  EXPECT_EQ(AppShowMessage(u"Disk full", 3, 4), -1);
  EXPECT_EQ(g_boxes, std::vector<std::u16string>{u"Disk full"});
}

}  // namespace
