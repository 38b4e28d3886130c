// The shell's help, theme and language commands, and the about box at the end of the start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ShellWindowFixture.h"
#include "app/AboutSprite.h"
#include "app/AppData.h"
#include "app/Registry.h"
#include "app/SettingsDlg.h"
#include "platform/KeyCodes.h"

namespace {

using namespace shelltest;

// Replaces PATH with a folder that holds only a fake xdg-open, so opening help starts no real
// program. The script needs nothing from PATH: its interpreter has an absolute path and printf,
// read and exit are shell built-ins. A test writes the "status" file before it asks for help.
class ShellCommandsTest : public ShellWindowTest {
 protected:
  void SetUp() override {
    ShellWindowTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is checked
    // again here. m_path then stays empty and TearDown leaves PATH alone.
    if (IsSkipped() || HasFatalFailure()) return;
    const char* path = getenv("PATH");
    m_path = path ? std::optional<std::string>(path) : std::nullopt;
    fs::create_directories(env.Path8("bin"));
    // An opener that records its arguments and ends with the status it is told.
    std::ofstream(env.Path8("bin/xdg-open")) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << env.Path8("opened")
                                               << "\"\nread s < \"" << env.Path8("status") << "\"\nexit $s\n";
    fs::permissions(env.Path8("bin/xdg-open"), fs::perms::owner_all);
    setenv("PATH", env.Path8("bin").c_str(), 1);
  }
  void TearDown() override {
    if (m_path) setenv("PATH", m_path->c_str(), 1);
    ShellWindowTest::TearDown();
  }
  // Replaces the whole install-wide file, so lines from an earlier case do not linger.
  void Machine(const std::string& lines) { std::ofstream(env.Path8("prog/settings.ini")) << lines; }
  // Gives the recorded arguments, one per line, and deletes the record. An empty result therefore
  // means the opener has not run since the last call.
  std::string Opened() {
    std::ifstream f(env.Path8("opened"));
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    fs::remove(env.Path8("opened"));
    return s;
  }
  std::u16string Stored(const char16_t* section, const char16_t* name) {
    char16_t out[128] = {u'?', 0};
    if (!ReadRegString(section, name, nullptr, out, 128, 1)) return u"<none>";
    return out;
  }

  std::optional<std::string> m_path;
};

TEST_F(ShellCommandsTest, HelpOpensTheMachineValueOrTheOnlineHelpOfTheLanguage) {
  const std::string site = "[Version]\nHelpSite=sz:\"https://help.example/\"\n";
  Machine(site);
  Open();
  struct Case {
    const char* what;
    std::string machineHelp;  // empty: none
    int status;
    const char* opened;  // null: the opener is not run
    std::u16string message;
  } cases[] = {
      {"online help", "", 0, "https://help.example/en/index.html\n", u""},
      {"machine file", "/opt/quorvane/help.pdf", 0, "/opt/quorvane/help.pdf\n", u""},
      {"no handler", "", 3, "https://help.example/en/index.html\n", LookupString(u"PDFreader")},
      {"opener fails", "", 4, "https://help.example/en/index.html\n", u"ShellExecute returns error: 4"},
      {"an option is no target", "-v", 0, nullptr, u"ShellExecute returns error: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The Help line lands in [Version] because the site text ends inside that section. When
    // present it takes the place of the online address.
    Machine(site + (c.machineHelp.empty() ? "" : "Help=sz:\"" + c.machineHelp + "\"\n"));
    std::ofstream(env.Path8("status")) << c.status;
    Asked::texts.clear();
    // The return value is 1 even when opening fails; the failure shows only as a message. Status 3
    // gives the "PDFreader" text, status 4 the numbered one, and "-v" is refused with 2 before the
    // opener starts.
    EXPECT_EQ(dlg->OpenHelp(), 1);
    EXPECT_EQ(Opened(), c.opened ? c.opened : "");
    EXPECT_EQ(Asked::texts, c.message.empty() ? std::vector<std::u16string>{} : std::vector<std::u16string>{c.message});
  }

  // F1 asks for the same help; an opener that is not there means no program can show it.
  Machine(site);
  std::ofstream(env.Path8("status")) << 0;
  Asked::texts.clear();
  platform::WindowEvent f1;
  f1.kind = platform::WindowEventKind::KeyDown;
  f1.key = platform::VK_F1;
  dlg->OnInputEvent(f1);
  EXPECT_EQ(Opened(), "https://help.example/en/index.html\n");
  // PATH names only this folder, so after the removal no opener can be found, and the message is
  // the same as for status 3.
  fs::remove(env.Path8("bin/xdg-open"));
  EXPECT_EQ(dlg->OpenHelp(), 1);
  EXPECT_EQ(Asked::texts, std::vector<std::u16string>{LookupString(u"PDFreader")});
}

// No install-wide file is written here, so there is neither a Help value nor a HelpSite to build
// an address from.
TEST_F(ShellCommandsTest, HelpWithoutAnyAddressSaysSo) {
  Open();
  EXPECT_EQ(dlg->OpenHelp(), 1);
  EXPECT_EQ(Opened(), "");
  EXPECT_EQ(Asked::texts, std::vector<std::u16string>{LookupString(u"nohelpsite")});
}

TEST_F(ShellCommandsTest, ThemeIsStoredForTheNextStart) {
  Open();
  // Null and the empty string both store an empty value instead of removing it. "bright" comes
  // before each of them so that the clearing is a visible change.
  struct Case {
    const char16_t* name;
    std::u16string stored;
  } cases[] = {{u"bright", u"bright"}, {nullptr, u""}, {u"bright", u"bright"}, {u"", u""}};
  for (const Case& c : cases) {
    Asked::texts.clear();
    EXPECT_EQ(SetSkin(c.name), 1);
    EXPECT_EQ(Stored(u"Program", u"Skin"), c.stored);
    EXPECT_EQ(Asked::texts, std::vector<std::u16string>{LookupString(u"restartTosee")});
  }
  // The album's theme commands land here too.
  ASSERT_NE(dlg->m_albumPage, nullptr);
  dlg->m_albumPage->OnCommand(CMD_SKIN_BRIGHT);
  EXPECT_EQ(Stored(u"Program", u"Skin"), u"bright");
  dlg->m_albumPage->OnCommand(CMD_SKIN_DEFAULT);
  EXPECT_EQ(Stored(u"Program", u"Skin"), u"");
  // A store that cannot be written: the user is told.
  fs::remove_all(env.Path8("config/Quorvane"));
  std::ofstream(env.Path8("config/Quorvane")) << "a file, not a folder";
  Asked::texts.clear();
  EXPECT_EQ(SetSkin(u"bright"), 0);
  EXPECT_EQ(Asked::texts, std::vector<std::u16string>{LookupString(u"unexpect")});
}

TEST_F(ShellCommandsTest, LanguageCommandsPickTheListedLanguage) {
  Open();
  AppData.languages.resize(2);
  CopyStringCut(AppData.languages[0].name, 256, u"Deutsch");
  CopyStringCut(AppData.languages[1].name, 256, u"Francais");
  // 21500 stores an empty name, and 21500 + n picks languages[n - 1], so 21502 gives "Francais".
  // The cases run in order: those that change nothing still find the "Deutsch" stored by 21501. A
  // result of 0 means the id is not a language command.
  struct Case {
    uint32_t id;
    int handled;
    std::u16string stored;
  } cases[] = {{21502, 1, u"Francais"}, {21500, 1, u""}, {21501, 1, u"Deutsch"},
               {21503, 1, u"Deutsch"},  // past the list: nothing changes
               {21499, 0, u"Deutsch"},  {21600, 0, u"Deutsch"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(RunLanguageCommand(c.id), c.handled);
    EXPECT_EQ(Stored(u"Program", u"Language"), c.stored);
  }
}

TEST_F(ShellCommandsTest, TenthStartTickEndsAnAboutBoxThatIsTheFirstPopup) {
  Open();
  CAboutSprite box;
  ASSERT_EQ(box.Create(nullptr, dlg.get(), kAboutBoxId, RECT{0, 0, 100, 100}, kAboutBoxZ), 1);
  // Centred over the main tab frame.
  const RECT f = dlg->m_tabFrame.Bounds(), b = box.Bounds();
  EXPECT_EQ(b.left, f.left + (f.right - f.left - box.m_picture.width) / 2);
  EXPECT_EQ(b.top, f.top + (f.bottom - f.top - box.m_picture.height) / 2);
  dlg->PushPopup(&box);
  // Runs one tick fewer than kStartupLastTick, so the box must still be open; the single tick
  // after the loop is the one that closes it.
  for (int i = 1; i < kStartupLastTick; ++i) dlg->OnTimer(kStartupTimerId);
  EXPECT_EQ(box.m_close.load(), 0);
  dlg->OnTimer(kStartupTimerId);
  EXPECT_EQ(box.m_close.load(), 1);
  // The window holds a pointer to this local box, so it is taken off the popup list before it is
  // destroyed.
  dlg->PopPopup(&box);
  box.Destroy(0);
}

}  // namespace
