/*
 * Exercises the album's commands, from pure rules such as menu enabling and drop decisions to real
 * work on files in temporary directories. The grid tests run a CommandList inside a recording
 * window: its overrides note each question or dialog and return scripted answers, so no user is
 * needed. Items are added by path and selected through their flags, and the results are read back
 * from disk, the clipboard or the recorded calls. Further tests cover the favourites manager and
 * the EXIF dialog, whose rows are filled in by hand.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "AlbumTestSupport.h"
#include "album/AlbumPage.h"
#include "app/AppResources.h"
#include "album/AlbumPhotoList.h"
#include "album/ExifDlg.h"
#include "album/FavManageDlg.h"
#include "album/PhotoIndex.h"
#include "album/RenameDlg.h"
#include "core/Clipboard.h"
#include "core/ImageCodec.h"
#include "platform/DragSource.h"
#include "platform/Failure.h"
#include "platform/File.h"
#include "platform/KeyCodes.h"
#include "platform/OpenUrl.h"
#include "core/ClipboardTestSupport.h"
#include "ui/RecordingWindowHost.h"

using namespace albumtest;

namespace {

// The three numbers are the selected photos, all selected items and whether the clipboard holds
// files, so {3, 4, 0} is three photos and a folder. The table asks for exactly two photos for the
// 3D command and at least two for the other two multi-photo commands, while paste looks at the
// clipboard alone.
TEST(PhotoMenu, EnablingFollowsTheSelection) {
  // Selections: none; one folder; one photo; two photos; three photos; clipboard with files.
  const PhotoSelection sel[] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}, {3, 4, 0}, {0, 0, 1}};
  const struct {
    int32_t id;
    int expected[6];
  } cases[] = {
      {kAlbumCommandView, {0, 0, 1, 0, 0, 0}},       {kAlbumCommandEdit, {0, 0, 1, 0, 0, 0}},
      {kAlbumCommandProperty, {0, 0, 1, 0, 0, 0}},   {kAlbumCommandRotateLeft, {0, 0, 1, 1, 1, 0}},
      {kAlbumCommandBatch, {0, 0, 1, 1, 1, 0}},      {kAlbumCommandRotateAsExif, {1, 1, 1, 1, 1, 1}},
      {kAlbumCommandRename, {0, 1, 1, 1, 1, 0}},     {kAlbumCommandDelete, {0, 1, 1, 1, 1, 0}},
      {kAlbumCommandCopy, {0, 1, 1, 1, 1, 0}},       {kAlbumCommandCut, {0, 1, 1, 1, 1, 0}},
      {kAlbumCommandPaste, {0, 0, 0, 0, 0, 1}},      {CMD_MULTI_NR, {0, 0, 0, 1, 1, 0}},
      {CMD_MULTI_HDR, {0, 0, 0, 1, 1, 0}},           {CMD_MULTI_3D, {0, 0, 0, 1, 0, 0}},
      {kAlbumCommandRefresh, {1, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases)
    for (int i = 0; i < 6; i++) EXPECT_EQ(PhotoMenuItemEnabled(c.id, sel[i]), c.expected[i]) << c.id << " selection " << i;
  // Availability is a separate question from enabling: it takes no selection.
  for (int32_t id : {CMD_MULTI_NR, CMD_MULTI_HDR, CMD_MULTI_3D, kAlbumCommandView, kAlbumCommandCutout, kAlbumCommandEdit, kAlbumCommandBatch, kAlbumCommandBatchPrint,
                     kAlbumCommandRotateLeft, kAlbumCommandRename, kAlbumCommandDelete, kAlbumCommandCopy,
                     kAlbumCommandPaste, kAlbumCommandProperty, kAlbumCommandAddTag, kAlbumCommandPasteTag})
    EXPECT_EQ(AlbumCommandAvailable(id), 1) << id;
}

// The steps stop at modes 2 and 4. A delta of 0 counts as a step down, and mode 1 lies outside the
// range and is left as it is.
TEST(PhotoMenu, CtrlWheelStepsBetweenTheThreeModes) {
  const struct {
    int32_t mode;
    int16_t delta;
    int32_t next;
  } cases[] = {{2, 120, 3}, {3, 120, 4}, {4, 120, 4}, {4, -120, 3}, {3, -120, 2}, {2, -120, 2}, {3, 0, 2}, {1, 120, 1}};
  for (const auto& c : cases) EXPECT_EQ(ViewModeAfterWheel(c.mode, c.delta), c.next) << c.mode << " " << c.delta;
}

// One file from elsewhere is enough to act. A slash at the end of the folder makes no difference,
// and an empty list does nothing.
TEST(PhotoDrop, ActsUnlessEveryFileIsInTheFolder) {
  const struct {
    std::vector<std::u16string> files;
    const char16_t* folder;
    int acts;
  } cases[] = {
      {{u"/p/a.jpg", u"/p/b.jpg"}, u"/p", 0},
      {{u"/p/a.jpg", u"/q/b.jpg"}, u"/p", 1},
      {{u"/pics/a.jpg"}, u"/p", 1},  // a longer name is no sub-folder
      {{u"/P/a.jpg"}, u"/p", 1},     // names are exact on Linux
      {{u"/p/a.jpg"}, u"/p/", 0},
      {{}, u"/p", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DropActs(c.files, c.folder), c.acts) << platform::ToUtf8(c.folder);
}

// A leading dot is fine, but the two directory names "." and ".." and anything with a slash are
// refused, so a rename cannot move a folder elsewhere.
TEST(FolderRename, OnlyOneComponentIsAName) {
  const struct {
    const char16_t* name;
    int ok;
  } cases[] = {{u"Trip 2", 1}, {u".hidden", 1}, {u"", 0}, {u".", 0}, {u"..", 0}, {u"a/b", 0}, {u"../x", 0}};
  for (const auto& c : cases) EXPECT_EQ(IsFolderNameComponent(c.name), c.ok) << platform::ToUtf8(c.name);
}

// The query uses decimal degrees: 48 + 51/60 + 29.4/3600 is 48.858167, and 2 + 17/60 + 40.2/3600
// is 2.294500. The caption keeps degrees, minutes and seconds.
TEST(ExifProperties, GpsTextMapQueryAndTypedRationals) {
  ImageInfo info;
  info.gpsLatitudeRef = 'N';
  info.gpsLatitude[0] = {48, 1};
  info.gpsLatitude[1] = {51, 1};
  info.gpsLatitude[2] = {2940, 100};
  info.gpsLongitudeRef = 'E';
  info.gpsLongitude[0] = {2, 1};
  info.gpsLongitude[1] = {17, 1};
  info.gpsLongitude[2] = {4020, 100};
  EXPECT_EQ(FormatGpsPosition(info.gpsLatitudeRef, info.gpsLatitude), u"N 48*51'29.400\"");
  EXPECT_EQ(MakeMapAddress("https://maps.example/", info), "https://maps.example/?q=48.858167N,2.294500E");
  // A zero denominator in one part, or a missing hemisphere letter, gives an empty text instead of
  // a wrong position.
  ExifRational none[3] = {{48, 0}, {51, 1}, {0, 1}};
  EXPECT_EQ(FormatGpsPosition('N', none), u"");
  EXPECT_EQ(FormatGpsPosition(0, info.gpsLatitude), u"");

  // Values are stored in ten-thousandths, so 1/125 becomes 80. The result for -0.7 is -6999 and
  // not -7000, so rounding to the nearest number would fail here. The EXIF dialog test below
  // expects the same pair.
  const struct {
    const char16_t* text;
    int32_t stored;
  } cases[] = {{u"1/125", 80}, {u"-0.7", -6999}, {u"2.8", 28000}, {u"0", 0}};
  for (const auto& c : cases) {
    double v = 0;
    ASSERT_EQ(ParseRational(c.text, &v), 1);
    EXPECT_EQ(RationalTimes10000(v), c.stored) << platform::ToUtf8(c.text);
  }
}

// The scheme may be in either case, but it has to be http or https at the very start, with a host
// after it and no blank in the address.
TEST(OpenUrl, OnlyWebAddresses) {
  const struct {
    const char* url;
    int ok;
  } cases[] = {{"https://maps.example/?q=1N,2E", 1}, {"HTTP://x.example", 1}, {"file:///etc/passwd", 0},
               {"javascript:alert(1)", 0},            {"https://a b", 0},     {"http://", 0},
               {"-https://x", 0}};
  for (const auto& c : cases) EXPECT_EQ(platform::IsWebUrl(c.url), c.ok) << c.url;
}

// ---------------------------------------------------------------------------------------
// Rename and convert

std::vector<uint8_t> ReadAll(const std::u16string& path) {
  // A file that cannot be opened reads as an empty vector, so comparing with known bytes also
  // proves that the file exists.
  std::ifstream f(platform::ToUtf8(path), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// Directories count too, and a link counts by its target.
bool Exists(const std::u16string& path) {
  struct stat st{};
  return ::stat(platform::ToUtf8(path).c_str(), &st) == 0;
}

// In these calls the fourth argument marks one of several files, for which the typed name is
// ignored, and the fifth asks to remove the source after a conversion. A return of 0 must leave
// the source and any existing target as they were.
TEST(RenameOrConvert, NeverReplacesAndKeepsWhatWasNotAskedFor) {
  TestDir d;
  const std::vector<uint8_t> jpeg = MakeJpeg(40, 30, MakeColorWord(200, 50, 20));
  Picture png(24, 16, MakeColorWord(10, 120, 240));
  // Empties the directory and writes the two starting files again, so each part begins from the
  // same state.
  auto reset = [&] {
    std::filesystem::remove_all(platform::ToUtf8(d.Path()));
    ::mkdir(platform::ToUtf8(d.Path()).c_str(), 0700);
    ASSERT_TRUE(WriteBytes(d / u"a.jpg", jpeg));
    ASSERT_EQ(png.SaveFile((d / u"b.png").c_str(), 0), 1);
  };

  // Same name and format: nothing at all.
  reset();
  EXPECT_EQ(RenameOrConvertFile(d / u"a.jpg", u"a", kImageFileJpeg, 0, 0), 1);
  EXPECT_EQ(ReadAll(d / u"a.jpg"), jpeg);

  // A new name keeps the extension and every byte.
  EXPECT_EQ(RenameOrConvertFile(d / u"a.jpg", u"holiday", kImageFileJpeg, 0, 0), 1);
  EXPECT_FALSE(Exists(d / u"a.jpg"));
  EXPECT_EQ(ReadAll(d / u"holiday.jpg"), jpeg);

  // A rename onto an existing name fails and leaves both files.
  const std::vector<uint8_t> pngBytes = ReadAll(d / u"b.png");
  // Makes b.jpg the obstacle: holiday.jpg keeps its extension, so the new name "b" leads to
  // exactly this path.
  ASSERT_TRUE(WriteBytes(d / u"b.jpg", jpeg));
  EXPECT_EQ(RenameOrConvertFile(d / u"holiday.jpg", u"b", kImageFileJpeg, 0, 0), 0);
  EXPECT_TRUE(Exists(d / u"holiday.jpg"));

  // Several to JPEG: the JPEG stays, the PNG converts beside itself; an existing target fails.
  reset();
  EXPECT_EQ(RenameOrConvertFile(d / u"a.jpg", u"x", kImageFileJpeg, 1, 1), 1);
  EXPECT_EQ(ReadAll(d / u"a.jpg"), jpeg);
  // The target is b.jpg and not x.jpg, as the name plays no part for several files. The bytes
  // compared next were read before the reset, which saves the same picture again.
  EXPECT_EQ(RenameOrConvertFile(d / u"b.png", u"x", kImageFileJpeg, 1, 0), 1) << platform::DescribeLastFailure();
  EXPECT_EQ(ReadAll(d / u"b.png"), pngBytes) << "unticked keeps the source";
  ImageBGRA8 out;
  ASSERT_EQ(LoadPhotoFile((d / u"b.jpg").c_str(), &out), 1);
  // The size proves that the PNG was converted, since the JPEG fixture is 40 x 30.
  EXPECT_EQ(out.width, 24);
  EXPECT_EQ(out.height, 16);
  out.Free();
  const std::vector<uint8_t> converted = ReadAll(d / u"b.jpg");
  // Puts the 40 x 30 fixture in place of the converted picture. If the second conversion wrote
  // over it, the bytes would differ.
  ASSERT_TRUE(WriteBytes(d / u"b.jpg", jpeg));
  EXPECT_EQ(RenameOrConvertFile(d / u"b.png", u"x", kImageFileJpeg, 1, 1), 0);
  EXPECT_EQ(ReadAll(d / u"b.jpg"), jpeg) << "a file the user did not choose is not overwritten";
  EXPECT_TRUE(Exists(d / u"b.png")) << "the source of a failed conversion stays";

  // Ticked: the source goes only after the new file is in place; no temporary file is left.
  ASSERT_EQ(::unlink(platform::ToUtf8(d / u"b.jpg").c_str()), 0);
  EXPECT_EQ(RenameOrConvertFile(d / u"b.png", u"renamed", kImageFileBmp, 0, 1), 1);
  EXPECT_FALSE(Exists(d / u"b.png"));
  EXPECT_TRUE(Exists(d / u"renamed.bmp"));
  std::vector<platform::DirEntry> entries;
  ASSERT_EQ(platform::ListDirectory(d.Path(), entries), 1);
  // rfind with position 0 tests the start alone, so this refuses names that begin with the prefix.
  for (const auto& e : entries) EXPECT_NE(e.name.rfind(u".qv-", 0), 0u) << platform::ToUtf8(e.name);
  (void)converted;
}

// ---------------------------------------------------------------------------------------
// The grid's commands, with a recording window

class CommandList : public CSAlbumPhotoList {
 public:
  // Records the text and returns the scripted answer for a question with buttons value 5. The
  // delete test uses 6 as yes and 7 as no, and since 7 is the default, a test that sets nothing
  // refuses.
  int Tell(const char16_t* text, int, int buttons) override {
    told.emplace_back(text);
    return buttons == 5 ? answer : 1;
  }
  void OpenRenameDialog(const std::vector<std::u16string>& photos) override { renamed = photos; }
  // Reports the question as confirmed each time, so a bad name has to be stopped by the code that
  // receives it.
  int AskFolderName(const std::u16string& caption, std::u16string* name) override {
    asked.push_back(caption);
    *name = folderName;
    return 1;
  }
  void ShowProperty(int32_t index) override { properties.push_back(index); }
  std::vector<std::u16string> told, renamed, asked;
  std::vector<int32_t> properties;
  std::u16string folderName = u"Renamed";
  int answer = 7;
};

class AlbumCommandsTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the list goes while its owner, the window and the
  // skin still exist.
  TestSkin skin;
  RecordingWindowHost window;
  Recorder owner;
  CommandList list;
  TestDir dir;
  HeadlessClipboardScope board;

  void SetUp() override {
    ASSERT_EQ(EnsureBlendTables(), 1);
    skin.Bind();
    // The owner needs its window first, and the list needs the owner as its parent, so the order
    // of these calls matters.
    owner.Create(nullptr, &window, 0, RECT{0, 0, 800, 600}, 0);
    ASSERT_EQ(list.Create(&owner, nullptr, 5, RECT{0, 0, 600, 400}, 2), 1);
    owner.AddChild(&list);
    list.SetBounds(0, 0, 600, 400);
  }
  void TearDown() override {
    // The two loaders are shared by all tests. Their queues are emptied before the list and its
    // items are destroyed, and the theme is set back for the next test.
    g_thumbnailLoaderFast.ClearQueues();
    g_thumbnailLoaderFull.ClearQueues();
    GetSkinRenderer().SetTheme(SkinTheme{});
  }
  // Writes the flags directly and clears all others first, so the selection does not depend on
  // earlier steps or on mouse handling.
  void SelectOnly(std::initializer_list<CPhotoItem*> items) {
    for (int32_t i = 0; i < list.ItemCount(); i++) list.Item(i)->m_selected = 0;
    for (CPhotoItem* i : items) i->m_selected = 1;
  }
  // Reads the clipboard's file list: a 20-byte header, then UTF-16 paths that each end in a zero,
  // with an empty path closing the list. A missing or too short block gives no paths.
  std::vector<std::u16string> ClipboardPaths() {
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> block = GetClipboardCopy(CF_HDROP, &length);
    std::vector<std::u16string> out;
    if (!block || length < 20) return out;
    const char16_t* p = reinterpret_cast<const char16_t*>(block.get() + 20);
    while (*p) {
      out.emplace_back(p);
      // Steps over the path and its terminator, which lands on the next path or on the final zero.
      p += out.back().size() + 1;
    }
    return out;
  }
};

TEST_F(AlbumCommandsTest, SelectionClipboardAndDragNeverTakeTheUpItem) {
  // A folder path ending in ".." is the item that leads to the parent. It must stay out of each
  // operation below, even when its flag is set by hand.
  CPhotoItem* up = list.AddItemByPath(kPhotoItemFolder, u"/p/..");
  CPhotoItem* sub = list.AddItemByPath(kPhotoItemFolder, u"/p/sub");
  CPhotoItem* a = list.AddItemByPath(1, u"/p/a.jpg");
  CPhotoItem* b = list.AddItemByPath(4, u"/p/b.png");
  list.SortItems();

  list.SelectAllPhotos();
  EXPECT_FALSE(up->m_selected);
  EXPECT_FALSE(sub->m_selected);
  EXPECT_TRUE(a->m_selected && b->m_selected);

  SelectOnly({up, sub, a});
  // The argument decides whether folders are included. Copy uses the wider set and cut the photos
  // alone, as the two clipboard checks show.
  EXPECT_EQ(list.CollectSelectedPaths(1), (std::vector<std::u16string>{u"/p/sub", u"/p/a.jpg"}));
  EXPECT_EQ(list.CollectSelectedPaths(0), (std::vector<std::u16string>{u"/p/a.jpg"}));
  list.CopySelected();
  EXPECT_EQ(ClipboardPaths(), (std::vector<std::u16string>{u"/p/sub", u"/p/a.jpg"}));
  list.CutSelected();
  EXPECT_EQ(ClipboardPaths(), (std::vector<std::u16string>{u"/p/a.jpg"}));
  // Only folders selected: cut puts nothing, the last list stays.
  SelectOnly({up, sub});
  list.CutSelected();
  EXPECT_EQ(ClipboardPaths(), (std::vector<std::u16string>{u"/p/a.jpg"}));

  // Dragging offers photos only, as file URIs; without a photo nothing is offered.
  const int before = platform::DragOfferCount();
  // The selection is still the two folders from the cut above, so there is no photo to offer.
  EXPECT_EQ(list.DragOut(), 0);
  SelectOnly({sub, b});
  EXPECT_EQ(list.DragOut(), 1);
  // The counter is compared with its earlier value because other tests may have made offers as
  // well.
  EXPECT_EQ(platform::DragOfferCount(), before + 1);
  EXPECT_EQ(platform::LastDragOffer().uriList, "file:///p/b.png\r\n");
}

TEST_F(AlbumCommandsTest, F2RenamesTheFirstFolderOrOpensTheDialogForThePhotos) {
  ASSERT_EQ(::mkdir(platform::ToUtf8(dir / u"one").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(platform::ToUtf8(dir / u"two").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(platform::ToUtf8(dir / u"Renamed2").c_str(), 0700), 0);
  CPhotoItem* one = list.AddItemByPath(kPhotoItemFolder, (dir / u"one").c_str());
  CPhotoItem* two = list.AddItemByPath(kPhotoItemFolder, (dir / u"two").c_str());
  CPhotoItem* photo = list.AddItemByPath(1, (dir / u"p.jpg").c_str());
  list.SortItems();

  SelectOnly({one, two});
  // VK_F1 + 1 is the F2 key.
  list.OnKeyDown(platform::VK_F1 + 1, 0, 0);
  // Two folders are selected, but the question comes once, for the first in list order, and the
  // second keeps its name.
  EXPECT_EQ(list.asked, std::vector<std::u16string>{u"one"});
  EXPECT_TRUE(Exists(dir / u"Renamed"));
  EXPECT_FALSE(Exists(dir / u"one"));
  EXPECT_TRUE(Exists(dir / u"two"));
  EXPECT_TRUE(list.renamed.empty());

  // An existing name is refused with a message, never replaced; the same name does nothing.
  list.folderName = u"Renamed2";
  SelectOnly({two});
  list.OnKeyDown(platform::VK_F1 + 1, 0, 0);
  EXPECT_TRUE(Exists(dir / u"two"));
  // The count stays at 1 in the next step too, since giving the old name again is no error and
  // needs no message.
  EXPECT_EQ(list.told.size(), 1u);
  list.folderName = u"two";
  list.OnKeyDown(platform::VK_F1 + 1, 0, 0);
  EXPECT_EQ(list.told.size(), 1u);
  list.folderName = u"../escape";
  list.OnKeyDown(platform::VK_F1 + 1, 0, 0);
  // The path leads out of the test directory, so this checks the place where the folder would have
  // landed.
  EXPECT_FALSE(Exists(dir / u"../escape"));
  EXPECT_TRUE(Exists(dir / u"two"));

  // One photo among the folders is enough to switch to the dialog, which gets the photos alone.
  SelectOnly({one, photo, two});
  list.OnKeyDown(platform::VK_F1 + 1, 0, 0);
  EXPECT_EQ(list.renamed, std::vector<std::u16string>{dir / u"p.jpg"});
  // Four questions come from the four folder renames above. The mixed selection must not add a
  // fifth.
  EXPECT_EQ(list.asked.size(), 4u);
}

TEST_F(AlbumCommandsTest, RotationTurnsJpegsAndTellsOnceAboutTheOthers) {
  // Only wide.jpg is selected below. The other JPEG shows that unselected files are not turned,
  // and the two PNGs that several refusals share one message.
  ASSERT_TRUE(WriteBytes(dir / u"wide.jpg", MakeJpeg(64, 32, MakeColorWord(200, 100, 50))));
  ASSERT_TRUE(WriteBytes(dir / u"also.jpg", MakeJpeg(48, 16, MakeColorWord(20, 100, 50))));
  Picture p(10, 20, MakeColorWord(1, 2, 3));
  ASSERT_EQ(p.SaveFile((dir / u"flat.png").c_str(), 0), 1);
  ASSERT_EQ(p.SaveFile((dir / u"flat2.png").c_str(), 0), 1);
  CPhotoItem* wide = list.AddItemByPath(1, (dir / u"wide.jpg").c_str());
  CPhotoItem* also = list.AddItemByPath(1, (dir / u"also.jpg").c_str());
  CPhotoItem* flat = list.AddItemByPath(4, (dir / u"flat.png").c_str());
  CPhotoItem* flat2 = list.AddItemByPath(4, (dir / u"flat2.png").c_str());
  list.SortItems();
  {
    // The picture of an item is changed under the loaders' locks, and the inner block lets go of
    // them before the command runs.
    ThumbnailLoaderLocks loaders;
    wide->m_picture.Create(8, 8);
  }
  SelectOnly({wide, flat, flat2});
  list.RunCommand(kAlbumCommandRotateRight);
  ImageInfo info;
  ASSERT_EQ(info.ReadFile((dir / u"wide.jpg").c_str()), 1);
  EXPECT_EQ(info.width, 32);
  EXPECT_EQ(info.height, 64);
  EXPECT_TRUE(wide->m_picture.IsEmpty()) << "the thumbnail is made again";
  ImageInfo untouched;
  ASSERT_EQ(untouched.ReadFile((dir / u"also.jpg").c_str()), 1);
  EXPECT_EQ(untouched.width, 48);
  ASSERT_EQ(list.told.size(), 1u);
  // The text may be absent from the string table in a test run. The list then shows the key
  // itself, and so does the expectation.
  const char16_t* text = LookupString(u"nonjpgcannotllr");
  EXPECT_EQ(list.told[0], text ? text : u"nonjpgcannotllr");
  (void)also;
}

// Delete by key moves the file to the trash without a question, while DeleteSelected(0) removes it
// for good and asks first. Both outcomes are checked on disk.
TEST_F(AlbumCommandsTest, DeleteGoesToTheTrashOrAsksFirst) {
  const std::string home = platform::ToUtf8(dir / u"home");
  ::mkdir(home.c_str(), 0700);
  const char* old = getenv("XDG_DATA_HOME");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards |old| serves
  // just to tell whether the variable was set.
  const std::string saved = old ? old : "";
  // Trash for the user's data lives under this directory, so pointing it into the test directory
  // keeps the real trash out of the test.
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  ASSERT_TRUE(WriteBytes(dir / u"a.jpg", {1, 2, 3}));
  ASSERT_TRUE(WriteBytes(dir / u"b.jpg", {4}));
  CPhotoItem* a = list.AddItemByPath(1, (dir / u"a.jpg").c_str());
  CPhotoItem* b = list.AddItemByPath(1, (dir / u"b.jpg").c_str());
  list.SortItems();
  SelectOnly({a});
  list.OnKeyDown(platform::VK_DELETE, 0, 0);
  EXPECT_FALSE(Exists(dir / u"a.jpg"));
  // The file must arrive unchanged in files, with a matching .trashinfo record beside it in info.
  EXPECT_EQ(ReadAll(dir / u"home/Trash/files/a.jpg"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(Exists(dir / u"home/Trash/info/a.jpg.trashinfo"));
  // For good only after Yes.
  SelectOnly({b});
  list.answer = 7;
  list.DeleteSelected(0);
  EXPECT_TRUE(Exists(dir / u"b.jpg"));
  list.answer = 6;
  list.DeleteSelected(0);
  EXPECT_FALSE(Exists(dir / u"b.jpg"));
  // After Yes the file must be gone entirely and not merely moved to the trash.
  EXPECT_FALSE(Exists(dir / u"home/Trash/files/b.jpg"));
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

TEST_F(AlbumCommandsTest, TheBadgeCornerOpensPropertiesAndTheTipShowsTheIndexFNumber) {
  TestDir indexDir;
  // An index read from an empty directory holds no entries from elsewhere.
  ASSERT_EQ(LoadPhotoIndex(indexDir.Path() + u"/"), 1);
  ImageInfo info;
  info.width = 640;
  info.height = 480;
  info.make = u"Maker";
  // The tip shows reduced values: 28/10 becomes F2.8 and 10/1250 becomes 1/125.
  info.fNumber = {28, 10};
  info.exposureTime = {10, 1250};
  info.iso = 200;
  std::vector<uint8_t> record(kPhotoIndexRecordMax, 0);
  ASSERT_EQ(BuildPhotoIndexRecordFromInfo(u"/p/indexed.jpg", info, record.data()), 1);
  ASSERT_EQ(AppendPhotoIndexRecord(record.data()), 1);
  // The path names no real file, so the width and the caption can come from the index record
  // alone.
  CPhotoItem* item = list.AddPhotoFromIndex(1, u"/p/indexed.jpg");
  CPhotoItem* bare = list.AddItemByPath(1, u"/p/bare.jpg");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->m_summary.width, 640);
  const std::u16string tip = FormatExifCaption(*item);
  EXPECT_NE(tip.find(u"F2.8 1/125 ISO 200"), std::u16string::npos) << platform::ToUtf8(tip);
  {
    // The index is shared, so its block is released under its lock. The item has its summary
    // already and does not need the block.
    platform::CriticalLock g(PhotoIndexLock());
    PhotoIndex.FreeBlock();
  }

  list.SortItems();
  list.m_fullRedraw = 1;
  // The badge rectangle is read after this sort and full redraw, when the items have their places.
  // The check that it has a width guards the click two pixels inside it.
  list.Update(1000);
  // A photo without EXIF data opens the dialog from the corner all the same.
  const RECT r = bare->m_exifBadge;
  ASSERT_GT(r.right, r.left);
  list.OnLButtonDown(POINT{r.left + 2, r.top + 2}, platform::MK_LBUTTON);
  EXPECT_EQ(list.properties, std::vector<int32_t>{list.IndexOf(bare)});
}

}  // namespace

namespace {

// The limits include the terminator, so a name keeps at most 31 characters. The rest of the
// structure starts as zeros.
FavouriteFolder Favourite(const char16_t* name, const char16_t* path) {
  FavouriteFolder f{};
  CopyStringCut(f.name, 32, name);
  CopyStringCut(f.path, 1024, path);
  return f;
}

// The manager with its list made by hand and the name question answered.
class TestFavManage : public CFavManageDlg {
 public:
  // Copies at most 31 units and then writes the zero itself, because copy adds none. This fills a
  // 32-unit buffer exactly in the longest case.
  int AskName(char16_t* buffer) override {
    answer.copy(buffer, 31);
    buffer[std::min<size_t>(answer.size(), 31)] = 0;
    return 1;
  }
  std::u16string answer;
};

TEST(FavouritesManager, SameNamesActOnTheFirstAndTheLastDeletionLeavesNoSelection) {
  // The favourites are application-wide data, so they are kept here and put back at the end.
  const std::vector<FavouriteFolder> saved = AppData.favourites;
  // The first two names differ in case alone, which is enough for the manager to take them as the
  // same.
  AppData.favourites = {Favourite(u"Trips", u"/a"), Favourite(u"trips", u"/b"), Favourite(u"Home", u"/c")};
  RecordingWindowHost window;
  Recorder owner;
  owner.Create(nullptr, &window, 0, RECT{0, 0, 800, 600}, 0);
  CFlatSimpleList list;
  ASSERT_EQ(list.Create(&owner, nullptr, kFavManageListId, RECT{0, 0, 200, 200}, 1), 1);
  owner.AddChild(&list);
  TestFavManage dlg;
  dlg.m_list = &list;
  dlg.FillList();
  EXPECT_EQ(list.GetSelectedNode()->Text(), std::u16string(u"Trips"));

  // The second row names "trips" too: the first favourite of that name is renamed, its path kept.
  list.SelectRow(1, 1, 0);
  dlg.answer = u"A name of exactly 31 characters";
  ASSERT_EQ(dlg.answer.size(), 31u);
  dlg.OnCommand(kFavManageRenameId);
  EXPECT_EQ(std::u16string(AppData.favourites[0].name), dlg.answer);
  EXPECT_EQ(std::u16string(AppData.favourites[0].path), u"/a");
  EXPECT_EQ(std::u16string(AppData.favourites[1].name), u"trips");
  EXPECT_EQ(std::u16string(list.GetSelectedNode()->Text()), dlg.answer) << "row 0 selected after refilling";

  list.SelectRow(1, 1, 0);
  // The first entry has its new name by now, so "trips" matches just the one with path /b. Entries
  // /a and /c remain.
  dlg.OnCommand(kFavManageDeleteId);
  ASSERT_EQ(AppData.favourites.size(), 2u);
  EXPECT_EQ(std::u16string(AppData.favourites[1].path), u"/c");
  // Two more deletions empty the list without a new selection by the test, so the manager has to
  // select a row itself after each one.
  dlg.OnCommand(kFavManageDeleteId);
  dlg.OnCommand(kFavManageDeleteId);
  EXPECT_TRUE(AppData.favourites.empty());
  EXPECT_EQ(list.GetSelectedNode(), nullptr);
  dlg.OnCommand(kFavManageDeleteId);  // nothing left to act on
  // The dialog lets go of the local list before that list is destroyed.
  dlg.m_list = nullptr;
  list.Destroy(1);
  AppData.favourites = saved;
}

}  // namespace

namespace {

// A JPEG of |w| x |h| stored pixels whose EXIF orientation is |orientation|.
std::vector<uint8_t> OrientedJpeg(int32_t w, int32_t h, uint16_t orientation) {
  std::vector<uint8_t> file = MakeJpeg(w, h, MakeColorWord(90, 140, 200));
  platform::MetadataImage image;
  // EXPECT and not ASSERT, because a fatal assertion can stand only in a function that returns
  // void.
  EXPECT_EQ(image.LoadMemory(file.data(), file.size()), 1);
  // 0x0112 is the EXIF orientation tag, a single 16-bit value, hence the 2 bytes.
  EXPECT_EQ(image.SetProperty(0x0112, platform::kPropertyShort, &orientation, 2), 1);
  std::vector<uint8_t> out;
  EXPECT_EQ(image.SaveToMemory(&out), 1);
  return out;
}

// Orientations 6 and 8 swap the sides of a picture stored as landscape. A file with orientation 6
// that is already upright in storage stays as it is, and so do orientation 1 and a file without
// the tag, marked 0 here.
TEST_F(AlbumCommandsTest, RotateAsExifTurnsLandscapeStoredJpegsWithNothingSelected) {
  const struct {
    const char16_t* name;
    int32_t w, h;
    uint16_t orientation;
    int32_t wantW, wantH;
  } cases[] = {{u"six.jpg", 64, 32, 6, 32, 64},   {u"eight.jpg", 48, 16, 8, 16, 48},
               {u"one.jpg", 64, 32, 1, 64, 32},   {u"upright.jpg", 32, 64, 6, 32, 64},
               {u"plain.jpg", 40, 24, 0, 40, 24}};
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteBytes(dir / c.name, c.orientation ? OrientedJpeg(c.w, c.h, c.orientation) : MakeJpeg(c.w, c.h, 0xFF808080)));
    list.AddItemByPath(1, (dir / c.name).c_str());
  }
  list.SortItems();
  // With no item selected the command has to work on the whole list.
  for (int32_t i = 0; i < list.ItemCount(); i++) list.Item(i)->m_selected = 0;
  list.RunCommand(kAlbumCommandRotateAsExif);
  for (const auto& c : cases) {
    ImageInfo info;
    ASSERT_EQ(info.ReadFile((dir / c.name).c_str()), 1);
    EXPECT_EQ(info.width, c.wantW) << platform::ToUtf8(c.name);
    EXPECT_EQ(info.height, c.wantH) << platform::ToUtf8(c.name);
  }
  // Files that need no turn are skipped without a message.
  EXPECT_TRUE(list.told.empty());
}

}  // namespace

namespace {

TEST(ExifRows, GroupsFollowTheDataAndWritingKeepsWhatWasLeftEmpty) {
  TestDir d;
  ASSERT_TRUE(WriteBytes(d / u"p.jpg", MakeJpeg(40, 30, MakeColorWord(10, 20, 30), 0, "Maker")));
  ImageInfo info;
  ASSERT_EQ(info.ReadFile((d / u"p.jpg").c_str()), 1);
  // Set in memory and not in the file. Reading 400 back later shows that WriteFields stores the
  // value from |info| when its row is empty.
  info.iso = 400;
  const std::u16string path = d / u"p.jpg";
  CExifDlg dlg;
  dlg.m_pInfo = &info;
  dlg.m_pszPath = path.c_str();
  ASSERT_EQ(dlg.BuildRows(), 1);
  std::vector<int32_t> groups;
  for (CTreeNode* n : dlg.m_root.m_children) groups.push_back(static_cast<CPropItem*>(n)->m_id);
  // The groups follow what the picture holds: the maker and ISO bring the camera group, and
  // without a position there is none for GPS.
  EXPECT_EQ(groups, (std::vector<int32_t>{kExifGroupFile, kExifGroupGeneral, kExifGroupCamera})) << "no GPS group";
  EXPECT_EQ(dlg.FindRow(8), nullptr) << "no software row without software";
  ASSERT_NE(dlg.FindRow(7), nullptr) << "the model row stays, empty";

  // Typed values: 1/125 and -0.7 as stored; an emptied ISO and a text that does not parse
  // keep the old values.
  auto set = [&](int32_t id, const char16_t* text) {
    CPropItem* row = dlg.FindRow(id);
    ASSERT_NE(row, nullptr) << id;
    CopyStringCut(row->m_valueText, kPropValueUnits, text);
    // An empty text clears the flag, so the row counts as having no value and not as an empty one.
    row->m_hasValue = text[0] != 0;
  };
  info.focalLength = {50, 1};
  set(16, u"1/125");
  set(19, u"-0.7");
  set(17, u"");
  set(24, u"abc");
  set(9, u"A walk");
  ASSERT_EQ(dlg.WriteFields(), 1);
  ImageInfo back;
  ASSERT_EQ(back.ReadFile(path.c_str()), 1);
  // Typed fractions come back in ten-thousandths, not as typed: 1/125 is 80/10000, and -0.7 is
  // -6999/10000.
  EXPECT_EQ(back.exposureTime.numerator, 80u);
  EXPECT_EQ(back.exposureTime.denominator, 10000u);
  EXPECT_EQ(back.exposureBias.numerator, -6999);
  EXPECT_EQ(back.exposureBias.denominator, 10000);
  EXPECT_EQ(back.iso, 400);
  EXPECT_EQ(back.description, u"A walk");
  // The text "abc" must not have replaced the 50/1 set above.
  EXPECT_EQ(info.focalLength.numerator, 50u);
  // Takes the rows away from the property list before the dialog that holds their root is
  // destroyed.
  dlg.m_propList.SetRoot(nullptr);
}

}  // namespace
