// The file dialogs in a headless window: typing and double clicks, the overwrite question, a
// read-only folder, and screenshots of the three forms (build/filedialog-<form>-dpi<f>.png).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "DialogSpriteTestSupport.h"
#include "Screenshot.h"
#include "platform/Text.h"
#include "ui/controls/EditSprite.h"
#include "ui/dialogs/FileDialogSprite.h"
#include "ui/dialogs/MessageDlg.h"

namespace {

using namespace dialogtest;

class FileDialogFixture : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    const fs::path bin(QV_BIN_DIR);
    fs::copy_file(bin / "basic/filedlgicons.png", root / "basic/filedlgicons.png", fs::copy_options::overwrite_existing);
    // The program's title mark, so the screenshots show what users see.
    fs::copy_file(bin / "basic/defwndicon.png", root / "basic/defwndicon.png", fs::copy_options::overwrite_existing);
    photos = root / "photos";
    fs::create_directories(photos / "2026" / "beach");
    WriteFile(photos / "2026" / "beach" / "IMG_0001.JPG", "jpeg");
    WriteFile(photos / "2026" / "beach" / "IMG_0002.JPG", "jpeg");
    WriteFile(photos / "notes.txt", "x");
    request.folder = Folder(photos);
  }
  CSFileDialog* Dialog() {
    auto* d = TopPopupAs<CSFileDialog>();
    EXPECT_NE(d, nullptr);
    if (d) {
      EXPECT_EQ(d->WaitForList(5000), 1);
    }
    return d;
  }
  void Type(CSFileDialog* d, const std::u16string& text) {
    ASSERT_NE(d, nullptr);
    d->SetTypedName(text);
    d->OnKeyDown(platform::VK_RETURN, 1, 0);
  }
  // Queues a click on |answer| in the message box that the next action opens; the box's loop
  // runs inside that action, so the action returns once the box is gone. Records the box's text.
  void AnswerNextBox(int32_t answer, std::vector<std::u16string>* shown) {
    Step([this, answer, shown] {
      auto* box = TopPopupAs<CSMessageDlg>();
      ASSERT_NE(box, nullptr);
      shown->push_back(box->m_text);
      CDialogControl* button = box->GetControl(answer);
      ASSERT_NE(button, nullptr);
      SendClick(CentreOf(button));
    });
  }
  int32_t RowOf(CSFileDialog* d, std::u16string_view name) {
    for (size_t i = 0; i < d->m_list.m_entries.size(); i++)
      if (d->m_list.m_entries[i].name == name) return (int32_t)i;
    return -1;
  }
  fs::path photos;
  FileDialogRequest request;
};

TEST_F(FileDialogFixture, OpenByTypingAndByDoubleClicks) {
  request.filter = u"JPEG|*.jpg|All files|*.*|";
  Step([this] {
    CSFileDialog* d = Dialog();
    ASSERT_NE(d, nullptr);
    // notes.txt is filtered out; folders stay.
    EXPECT_EQ(RowOf(d, u"notes.txt"), -1);
    Type(d, u"2026/beach/IMG_0002.JPG");
  });
  std::vector<std::u16string> paths;
  ASSERT_EQ(ShowOpenFileDialog(request, &paths), 1);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], platform::FromUtf8((photos / "2026/beach/IMG_0002.JPG").string()));

  request.folder = Folder(photos);
  Step([this] {
    CSFileDialog* d = Dialog();
    ASSERT_NE(d, nullptr);
    d->OnNotify(SpriteMessage{&d->m_list, d, SM_ROW_DBLCLK, 0, (uint64_t)RowOf(d, u"2026"), 0});
    ASSERT_EQ(d->WaitForList(5000), 1);
    d->OnNotify(SpriteMessage{&d->m_list, d, SM_ROW_DBLCLK, 0, (uint64_t)RowOf(d, u"beach"), 0});
    ASSERT_EQ(d->WaitForList(5000), 1);
    // Natural order, the upper-case extension shown under *.jpg.
    EXPECT_EQ(RowOf(d, u"IMG_0001.JPG"), 0);
    d->OnNotify(SpriteMessage{&d->m_list, d, SM_ROW_DBLCLK, 0, (uint64_t)RowOf(d, u"IMG_0001.JPG"), 0});
  });
  ASSERT_EQ(ShowOpenFileDialog(request, &paths), 1);
  EXPECT_EQ(paths[0], platform::FromUtf8((photos / "2026/beach/IMG_0001.JPG").string()));

  Step([this] {
    CSFileDialog* d = Dialog();
    ASSERT_NE(d, nullptr);
    d->OnCommand(2);
  });
  EXPECT_EQ(ShowOpenFileDialog(request, &paths), 0);
  EXPECT_TRUE(paths.empty());
}

TEST_F(FileDialogFixture, SaveAsksBeforeReplacingAndRefusesBadNames) {
  Strings()[u"dlgOverwrite"] = u"%s exists. Replace?";
  Strings()[u"dlgBadFileName"] = u"Bad file name.";
  request.filter = u"JPEG|*.jpg|";
  std::vector<std::u16string> shown;
  // A bad name is refused with a message; "notes.txt" exists: No keeps the dialog open, Yes
  // answers.
  Step([&] {
    CSFileDialog* d = Dialog();
    ASSERT_NE(d, nullptr);
    for (const char16_t* bad : {u"a:b", u"what?", u"2026/x|y"}) {
      AnswerNextBox(kAnswerOk, &shown);
      Type(d, bad);
      EXPECT_EQ(d->m_result.load(), 0) << "still open after a refused name";
      EXPECT_EQ(TopPopupAs<CSFileDialog>(), d);
    }
    AnswerNextBox(kAnswerNo, &shown);
    Type(d, u"notes.txt");
    EXPECT_EQ(d->m_result.load(), 0) << "No keeps the dialog open";
    EXPECT_EQ(TopPopupAs<CSFileDialog>(), d);
    AnswerNextBox(kAnswerYes, &shown);
    Type(d, u"notes.txt");
  });
  std::u16string path;
  ASSERT_EQ(ShowSaveFileDialog(request, &path), 1);
  EXPECT_EQ(path, platform::FromUtf8((photos / "notes.txt").string()));
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"Bad file name.", u"Bad file name.", u"Bad file name.",
                                                u"notes.txt exists. Replace?", u"notes.txt exists. Replace?"}));

  // A new name gets the filter's extension and asks nothing.
  shown.clear();
  Step([&] { Type(Dialog(), u"2026/sunset"); });
  ASSERT_EQ(ShowSaveFileDialog(request, &path), 1);
  EXPECT_EQ(path, platform::FromUtf8((photos / "2026/sunset.jpg").string()));
  EXPECT_TRUE(shown.empty());
}

TEST_F(FileDialogFixture, SaveIntoAReadOnlyFolderIsReported) {
  fs::create_directories(photos / "locked");
  ::chmod((photos / "locked").c_str(), 0555);
  std::u16string target = Folder(photos / "locked");
  // Root writes past permission bits; nobody creates files in /proc.
  if (platform::CanWriteFolder(target)) target = u"/proc/";
  if (platform::CanWriteFolder(target)) GTEST_SKIP() << "no read-only folder to try";
  std::vector<std::u16string> shown;
  Step([&] {
    CSFileDialog* d = Dialog();
    ASSERT_NE(d, nullptr);
    AnswerNextBox(kAnswerOk, &shown);
    Type(d, target + u"x.jpg");
    EXPECT_EQ(TopPopupAs<CSFileDialog>(), d) << "the dialog stays open after the report";
    d->OnCommand(2);
  });
  std::u16string path;
  EXPECT_EQ(ShowSaveFileDialog(request, &path), 0);
  EXPECT_EQ(shown.size(), 1u);
  ::chmod((photos / "locked").c_str(), 0755);
}

TEST_F(FileDialogFixture, ATenThousandFileFolderFillsAndAChosenFolderReturns) {
  fs::create_directories(photos / "big");
  for (int i = 0; i < 10000; i++) WriteFile(photos / "big" / ("IMG_" + std::to_string(i) + ".jpg"), "");
  Step([&] {
    CSFileDialog* d = Dialog();
    ASSERT_NE(d, nullptr);
    d->Navigate(Folder(photos / "2026"));  // cancelled by the next one
    d->Navigate(Folder(photos / "big"));
    ASSERT_EQ(d->WaitForList(10000), 1);
    EXPECT_EQ(d->m_list.RowCount(), 10000);
    EXPECT_EQ(RowOf(d, u"beach"), -1) << "the cancelled read must not show";
    EXPECT_EQ(RowOf(d, u"IMG_9.jpg"), 9);
    EXPECT_EQ(RowOf(d, u"IMG_10.jpg"), 10);
    d->OnCommand(2);
  });
  std::vector<std::u16string> paths;
  EXPECT_EQ(ShowOpenFileDialog(request, &paths), 0);

  // The folder form lists folders only and returns the one typed.
  Step([&] {
    CSFileDialog* d = Dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(RowOf(d, u"notes.txt"), -1);
    EXPECT_EQ(RowOf(d, u"big"), 1);
    d->SetTypedName(u"2026");
    d->OnCommand(1);
  });
  std::u16string folder;
  ASSERT_EQ(ShowFolderDialog(request, &folder), 1);
  EXPECT_EQ(folder, Folder(photos / "2026"));
}

template <int kFactor>
class FileDialogShot : public FileDialogFixture {
 protected:
  std::unique_ptr<platform::Window> MakeBackend() override {
    platform::HeadlessOptions o;
    o.workWidth = 900 * kFactor;
    o.workHeight = 640 * kFactor;
    o.dpi = 96 * kFactor;
    auto h = std::make_unique<platform::HeadlessWindow>(o);
    shot = h.get();
    return h;
  }
  void Save(const std::string& name) {
    for (uint32_t t = 0; t < 20; ++t) window->RenderFrame(20000 + t * 40);
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> pixels = shot->Pixels(&w, &h);
    EXPECT_EQ(SaveScreenshot(pixels, w, h, name + "-dpi" + std::to_string(kFactor)), 1);
  }
  // The dialogs' texts as the program's string table has them, so the pictures show real labels.
  static void LoadDialogStrings() {
    std::ifstream f(fs::path(QV_SOURCE_DIR) / "resources/basic/resource.txt", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back((char16_t)((uint8_t)bytes[i] | (uint8_t)bytes[i + 1] << 8));
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(u'\n', start);
      if (end == std::u16string::npos) end = text.size();
      std::u16string line = text.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == u'\r') line.pop_back();
      const size_t eq = line.find(u"\"=\"");
      if (line.rfind(u"\"dlg", 0) != 0 || eq == std::u16string::npos || line.back() != u'"') continue;
      Strings()[line.substr(1, eq - 1)] = line.substr(eq + 3, line.size() - eq - 4);
    }
  }
  void Shots() {
    LoadDialogStrings();
    ASSERT_EQ(Strings()[u"dlgColSize"], u"Size");
    for (const char* sub : {"Prints", "RAW", "Selects"}) fs::create_directories(photos / sub);
    for (int i = 1; i <= 14; i++)
      WriteFile(photos / "2026" / "beach" / ("IMG_" + std::to_string(i * 37) + ".JPG"), std::string(i * 40000, 'x'));
    request.folder = Folder(photos / "2026" / "beach");
    request.filter = u"Photos (*.jpg, *.tif)|*.jpg;*.tif|All files|*.*|";
    const char* forms[3] = {"filedialog-open", "filedialog-save", "filedialog-folder"};
    for (int form = 0; form < 3; form++) {
      Step([&, form] {
        CSFileDialog* d = Dialog();
        ASSERT_NE(d, nullptr);
        if (form == 2) d->Navigate(Folder(photos));
        ASSERT_EQ(d->WaitForList(5000), 1);
        ASSERT_GT(d->m_list.RowCount(), 1);
        d->m_list.SelectRow(1, 1, 0);
        Save(forms[form]);
        d->OnCommand(2);
      });
      std::vector<std::u16string> paths;
      std::u16string one;
      request.name = u"beach-edit.jpg";
      if (form == 0) ShowOpenFileDialog(request, &paths);
      if (form == 1) ShowSaveFileDialog(request, &one);
      if (form == 2) ShowFolderDialog(request, &one);
    }
  }
  platform::HeadlessWindow* shot = nullptr;
};

using FileDialogShot1 = FileDialogShot<1>;
using FileDialogShot2 = FileDialogShot<2>;
TEST_F(FileDialogShot1, Forms) { Shots(); }
TEST_F(FileDialogShot2, Forms) { Shots(); }

// The real dialogs in a real X window, driven by synthetic pointer and key events (XTEST,
// tests/smoke/xdrive.c); run by tests/smoke/file_dialogs.sh under a virtual X server.
class FileDialogX11 : public FileDialogFixture {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!std::getenv("QV_XDRIVE") || !display || !*display) GTEST_SKIP() << "needs a display and QV_XDRIVE";
    FileDialogFixture::SetUp();
    for (int i = 0; i < 300 && !window->m_active.load(); i++) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(window->m_active.load(), 1);
  }
  std::unique_ptr<platform::Window> MakeBackend() override {
    for (int attempt = 0; attempt < 30; ++attempt) {
      if (auto w = platform::CreateX11Window()) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "no X11 window";
    return nullptr;
  }
  // Runs |action| inside the modal loop once |ready| holds; the loop handles the X events
  // between tries.
  void When(std::function<bool()> ready, std::function<void()> action, int tries = 400) {
    Step([this, ready, action, tries] {
      if (ready()) {
        window->InvalidateAll();
        window->RenderFrame(2000);
        action();
      } else if (tries <= 0) {
        auto* d = TopPopupAs<CSFileDialog>();
        ADD_FAILURE() << "the dialog never reached the awaited state: "
                      << (d ? platform::ToUtf8(d->m_folder) + " shown " + std::to_string(d->m_shownGeneration) +
                                  " of " + std::to_string(d->m_generation.load()) +
                                  " selected row " + std::to_string(d->m_list.m_selectedRow.load()) +
                                  " typed '" + platform::ToUtf8(d->TypedName()) + "' focus on " +
                                  (window->FocusSprite() == d->GetControl(kFileNameId) ? "the name field" : "another sprite")
                            : std::string("no file dialog on top: ") + (TopPopupAs<CSMessageDlg>() ? platform::ToUtf8(TopPopupAs<CSMessageDlg>()->m_text) : std::string("no box")));
      } else {
        // The loop takes posted messages first: let the X events in before asking again.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Pump();
        When(ready, action, tries - 1);
      }
    });
  }
  // The file dialog on top with its list showing |folder| (any folder when empty).
  CSFileDialog* Shown(const fs::path& folder = {}) {
    auto* d = TopPopupAs<CSFileDialog>();
    if (!d || d->m_shownGeneration != d->m_generation.load()) return nullptr;
    return folder.empty() || d->m_folder == Folder(folder) ? d : nullptr;
  }
  void Drive(const std::string& verb, const std::string& args) {
    const std::string cmd = std::string("'") + std::getenv("QV_XDRIVE") + "' " + verb + " " +
                            std::to_string(window->PlatformWindow()->NativeWindow()) + " " + args + " > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // Window coordinates are back-buffer pixels; the pointer moves in client pixels.
  std::string At(POINT p) {
    const double f = window->DpiFactor();
    return std::to_string((int)(p.x * f)) + " " + std::to_string((int)(p.y * f));
  }
  void Click(CSprite* s) {
    ASSERT_NE(s, nullptr);
    Drive("click", At(CentreOf(s)));
  }
  void DoubleClickRow(CSFileDialog* d, std::u16string_view name) {
    const int32_t row = RowOf(d, name);
    ASSERT_GE(row, 0);
    const int32_t rh = d->m_list.m_rowHeight.load();
    Drive("dblclick", At(d->m_list.ClientToWindowPoint(POINT{d->m_list.Width() / 3, row * rh + rh / 2})));
  }
  // Clicks the name field and types |text| (US key map), then Return when asked.
  void TypeKeys(CSFileDialog* d, const std::string& text, bool enter) {
    Click(d->GetControl(kFileNameId));
    std::string specs;
    for (char c : text) {
      if (c == '/') specs += " slash";
      else if (c == '.') specs += " period";
      else if (c == '-') specs += " minus";
      else if (c == '_') specs += " shift+minus";
      else if (c >= 'A' && c <= 'Z') specs += std::string(" shift+") + (char)(c - 'A' + 'a');
      else specs += std::string(" ") + c;
    }
    if (enter) specs += " Return";
    Drive("keys", specs);
  }
  static std::u16string In(const fs::path& p) { return platform::FromUtf8(p.string()); }
};

TEST_F(FileDialogX11, OpenSaveAndChooseByPointerAndKeys) {
  request.filter = u"JPEG|*.jpg|All files|*.*|";
  std::vector<std::u16string> paths;
  // Open a file two folders down by typing its path...
  When([&] { return Shown(photos) != nullptr; }, [&] { TypeKeys(Shown(), "2026/beach/IMG_0002.JPG", true); });
  ASSERT_EQ(ShowOpenFileDialog(request, &paths), 1);
  EXPECT_EQ(paths, std::vector<std::u16string>{In(photos / "2026/beach/IMG_0002.JPG")});
  // ... and by double clicks.
  // One stage waits at a time: a waiting stage runs the window's events itself.
  When([&] { return Shown(photos) != nullptr; }, [&] {
    DoubleClickRow(Shown(), u"2026");
    When([&] { return Shown(photos / "2026") != nullptr; }, [&] {
      DoubleClickRow(Shown(), u"beach");
      When([&] { return Shown(photos / "2026/beach") != nullptr; }, [&] { DoubleClickRow(Shown(), u"IMG_0001.JPG"); });
    });
  });
  ASSERT_EQ(ShowOpenFileDialog(request, &paths), 1);
  EXPECT_EQ(paths, std::vector<std::u16string>{In(photos / "2026/beach/IMG_0001.JPG")});

  // Save under a new name: the filter's extension is added.
  std::u16string path;
  When([&] { return Shown(photos) != nullptr; }, [&] { TypeKeys(Shown(), "sunset", true); });
  ASSERT_EQ(ShowSaveFileDialog(request, &path), 1);
  EXPECT_EQ(path, In(photos / "sunset.jpg"));

  // Over an existing file: the question comes each time; N keeps the dialog, Y answers. The
  // keys reach the box in its own loop, which the Return before them opened.
  WriteFile(photos / "sunset.jpg", "jpeg");
  When([&] { return Shown(photos) != nullptr; }, [&] {
    TypeKeys(Shown(), "sunset.jpg", true);
    Drive("keys", "n");
    When([&] { return Shown(photos) != nullptr; }, [&] {
      Click(Shown()->GetControl(1));
      Drive("keys", "y");
    });
  });
  ASSERT_EQ(ShowSaveFileDialog(request, &path), 1);
  EXPECT_EQ(path, In(photos / "sunset.jpg"));

  // Choose a folder by typing its name, then the Choose button.
  When([&] { return Shown(photos) != nullptr; }, [&] {
    TypeKeys(Shown(), "2026", false);
    When([&] { return Shown(photos) && Shown()->TypedName() == u"2026"; }, [&] { Click(Shown()->GetControl(1)); });
  });
  ASSERT_EQ(ShowFolderDialog(request, &path), 1);
  EXPECT_EQ(path, Folder(photos / "2026"));

  // Cancel returns nothing.
  When([&] { return Shown(photos) != nullptr; }, [&] { Click(Shown()->GetControl(2)); });
  EXPECT_EQ(ShowOpenFileDialog(request, &paths), 0);
  EXPECT_TRUE(paths.empty());
  std::printf("file dialogs driven: open by typing and by double clicks, save, replace, folder, cancel\n");
}

}  // namespace

// The first screen of a 10,000-file folder in a real window: the dialog is called, the list
// is read and sorted, and the frame that shows it is drawn.
TEST_F(FileDialogX11, TenThousandFilesShowTheirFirstScreenQuickly) {
  const fs::path big = root / "big";
  fs::create_directories(big);
  for (int i = 0; i < 10000; i++) WriteFile(big / ("DSC_" + std::to_string(100000 + i) + ".JPG"), "");
  request.folder = Folder(big);
  std::chrono::steady_clock::time_point start;
  double shownMs = -1;
  When([&] { return Shown(big) != nullptr; }, [&] {
    shownMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    Click(Shown()->GetControl(2));
  }, 2000);
  std::vector<std::u16string> paths;
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(ShowOpenFileDialog(request, &paths), 0);
  std::printf("file dialogs: first screen of 10,000 files drawn %.1f ms after the call\n", shownMs);
  EXPECT_GE(shownMs, 0);
  // Well above the 300 ms aimed at, so that a loaded machine does not fail it; a list read
  // on the window's thread or a sort per row would.
  EXPECT_LT(shownMs, 2000);
}
