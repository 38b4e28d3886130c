// The catalogue and tag dialogs over a headless window with the real templates, pictures and
// texts, at DPI factors 1 and 2, saved in the build tree for a look: build/catalog-dialog-dpi<f>.png
// and build/tag-dialog-dpi<f>.png.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "AlbumTestSupport.h"
#include "album/AddCatalogDlg.h"
#include "album/AddTagDlg.h"
#include "album/SearchNode.h"
#include "app/AppResources.h"
#include "core/ColorTables.h"
#include "core/ImageInfo.h"
#include "ui/DialogSpriteTestSupport.h"
#include "ui/Screenshot.h"

namespace {

using namespace dialogtest;

// Every "key"="value" line of the built-in string table, for both the dialogs' hooks and the
// program's own table.
void LoadBuiltInTexts() {
  // Opened as binary because the file holds 16-bit units, which a text mode could alter.
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/resources/basic/resource.txt", std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  const std::string bytes = raw.str();
  std::u16string text;
  // Joins two bytes, low one first, into each unit. Starting at 2 passes over the byte order mark,
  // and an odd byte at the end is dropped.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text.push_back((char16_t)((uint8_t)bytes[i] | (uint8_t)bytes[i + 1] << 8));
  size_t pos = 0;
  bool added = false;
  while (pos < text.size()) {
    size_t end = text.find(u'\n', pos);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    const size_t mid = line.find(u"\"=\"");
    // Five units is the shortest valid line, an empty key with an empty value. Lines of another
    // form are skipped.
    if (line.size() < 5 || line[0] != u'"' || mid == std::u16string::npos || line.back() != u'"') continue;
    // For "OK"="Yes", 10 units long, mid is 3: the key is 2 units from 1, and the value 10 - 3 - 4
    // = 3 units from 6.
    const std::u16string key = line.substr(1, mid - 1), value = line.substr(mid + 3, line.size() - mid - 4);
    Strings()[key] = value;
    // A repeated key keeps its first value here, while Strings() takes the last. Sorting waits
    // until all lines are in.
    if (!HasString(key.c_str())) added |= AddString(key.c_str(), value.c_str()) == 1;
  }
  if (added) SortStringTable();
}

template <int kFactor>
class SearchDialogShot : public DialogFixture {
 protected:
  std::unique_ptr<platform::Window> MakeBackend() override {
    platform::HeadlessOptions o;
    // Work area and DPI grow together, 760 at 96 and 1520 at 192, so both shots have the same room
    // in dialog units.
    o.workWidth = 760 * kFactor;
    o.workHeight = 760 * kFactor;
    o.dpi = 96 * kFactor;
    auto h = std::make_unique<platform::HeadlessWindow>(o);
    // A bare pointer for reading pixels; the returned unique_ptr owns the window, so shot is valid
    // only while that lives.
    shot = h.get();
    return h;
  }
  void SetUp() override {
    DialogFixture::SetUp();
    InitColorTables();
    const fs::path bin(QV_BIN_DIR);
    for (const char* f : {"basic/dialogframe.png", "basic/defwndicon.png"})
      fs::copy_file(bin / f, root / f, fs::copy_options::overwrite_existing);
    // The program's table is global: the shots borrow it and give back the old entries.
    std::swap(m_savedTexts, AppResources.strings.Entries());
    // Must follow the swap, or the texts would go into the program's own entries.
    LoadBuiltInTexts();
  }
  void TearDown() override {
    std::swap(m_savedTexts, AppResources.strings.Entries());
    DialogFixture::TearDown();
  }
  void Save(const std::string& name) {
    // Draws at 20000, 20040 and so on up to 20760, and takes the pixels after the last frame.
    for (uint32_t t = 0; t < 20; ++t) window->RenderFrame(20000 + t * 40);
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> pixels = shot->Pixels(&w, &h);
    EXPECT_EQ(SaveScreenshot(pixels, w, h, name + "-dpi" + std::to_string(kFactor)), 1);
  }

  void Catalog() {
    CAddCatalogDlg dlg;
    dlg.m_pszName = u"Beach holidays";
    SearchCondition& c = dlg.m_condition;
    c.slots[kSlotFileName].kind = kConditionWords;
    SetSlotWords(c.slots[kSlotFileName], u"IMG");
    c.slots[kSlotFileSize] = {kConditionRange, 100000, 9000000, {}};
    c.slots[kSlotDate] = {kConditionDateRange, 20210501, 20210601, {}};
    SetConditionTags(c, u"sea sun");
    c.allTags = 1;
    // Queued before DoModal, which does not return until the dialog ends. The step runs inside it,
    // saves the shot and ends it with command 2, the value checked below.
    Step([&] {
      auto* d = TopPopupAs<CAddCatalogDlg>();
      ASSERT_NE(d, nullptr);
      Save("catalog-dialog");
      d->OnCommand(2);
    });
    RECT r{};
    ASSERT_EQ(dlg.Create(kAddCatalogTemplate, &r), 1);
    EXPECT_EQ(dlg.DoModal(), 2);
    dlg.Destroy(1);
  }

  void Tags() {
    albumtest::TestDir d;
    const std::u16string photo = d / u"beach.jpg";
    ASSERT_TRUE(albumtest::WriteBytes(photo, albumtest::MakeJpeg(64, 48, 0xFF3366AA)));
    ImageInfo info;
    info.Init();
    ASSERT_EQ(info.ReadFile(photo.c_str()), 1);
    // The keywords are written into the photo itself, since the dialog is given only its path.
    info.keywords = u"sea sand";
    ASSERT_EQ(info.WriteToFile(photo.c_str()), 1);
    info.Release();
    CSearchNode tagRoot;
    for (const char16_t* t : {u"sea", u"sand", u"sun", u"family", u"mountains", u"snow"}) tagRoot.AppendChild(new CSearchNode(t));
    CAddTagDlg dlg;
    // The dialog gets bare pointers to the path and the tag tree. Both are declared before it and
    // so outlive it.
    dlg.m_pszPath = photo.c_str();
    dlg.m_pTagRoot = &tagRoot;
    Step([&] {
      auto* t = TopPopupAs<CAddTagDlg>();
      ASSERT_NE(t, nullptr);
      t->m_pKnownList->SelectRow(2, 1, 0);
      // Called by hand after the row is selected from code, so the shot shows buttons that fit the
      // selection.
      t->UpdateButtons();
      Save("tag-dialog");
      t->OnCommand(2);
    });
    RECT r{};
    ASSERT_EQ(dlg.Create(kAddTagTemplate, &r), 1);
    EXPECT_EQ(dlg.DoModal(), 2);
    dlg.Destroy(1);
  }

  platform::HeadlessWindow* shot = nullptr;
  std::vector<StringEntry> m_savedTexts;
};

using SearchDialogShot1 = SearchDialogShot<1>;
using SearchDialogShot2 = SearchDialogShot<2>;
// TEST_F builds a class name from its first argument, so it needs the plain alias and cannot take
// SearchDialogShot<1>.
TEST_F(SearchDialogShot1, Catalog) { Catalog(); }
TEST_F(SearchDialogShot2, Catalog) { Catalog(); }
TEST_F(SearchDialogShot1, Tags) { Tags(); }
TEST_F(SearchDialogShot2, Tags) { Tags(); }

}  // namespace
