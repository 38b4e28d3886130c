// The JPEG dialog on a headless window: the first preview, presets applied, kept and reset by
// later changes, the same settings refused as a new preset, deleting, and the layers untouched.
#include "batch/JpgSaveDlg.h"
#include "batch/SaveDlg.h"
#include "ui/controls/Tree.h"
#include "dialogs/FilterTestSupport.h"
#include "platform/KeyCodes.h"
#include "platform/Text.h"
#include "ui/host/SpriteHost.h"
#include "ui/controls/EditSprite.h"

namespace {

using namespace filtertest;

struct Shown {
  static inline std::vector<std::u16string> texts;
  static int Show(const char16_t* text, int, int) {
    texts.push_back(text ? text : u"");
    return 1;
  }
};

class JpgSaveDlgTest : public FilterFixture {
 protected:
  static SpriteMessage Msg(CSprite* sender, int32_t id, uint64_t w) { return SpriteMessage{sender, nullptr, id, 0, w, 0}; }
  static int Enabled(CDialogSprite& dlg, int32_t id) { return dlg.GetControl(id)->m_acceptsInput.load(); }
  static CSliderSprite* Slider(CDialogSprite& dlg, int32_t id) { return dynamic_cast<CSliderSprite*>(dlg.GetControl(id)); }

  // Presets "Web" (quality 70, main EXIF fields, long side 2048, lower the quality to 300 KB)
  // and "Print" (quality 95, everything else the dialog's defaults).
  void WritePresets() {
    JpegPresetList list;
    JpegOptimizeParams web;
    web.quality = 70;
    web.exifMode = 1;
    web.resizeMode = 3;
    web.resizeValue = 2048;
    web.targetMode = 2;
    web.targetKB = 300;
    uint8_t stored[JPEG_OPTIMIZE_PARAMS_BYTES];
    JpegPresetParamsFrom(web, stored);
    ASSERT_EQ(StoreJpegPreset(list.presets, u"Web", stored), 0);
    JpegOptimizeParams print;
    print.quality = 95;
    print.exifMode = 2;
    print.resizeValue = 1024;
    print.targetKB = 200;
    JpegPresetParamsFrom(print, stored);
    ASSERT_EQ(StoreJpegPreset(list.presets, u"Print", stored), 1);
    ASSERT_TRUE(WriteJpegPresets(list));
  }
};

TEST_F(JpgSaveDlgTest, PresetsAppliedKeptResetRefusedAndDeleted) {
  CQWDoc doc;
  MakeDocument(doc, 96, 64);
  ImageBGRA16 opening;
  ASSERT_EQ(opening.CopyFrom(&doc.layers[0]->pixels), 1);
  WritePresets();
  AppShowMessageHandlerScope messages(&Shown::Show);
  Shown::texts.clear();

  CJpgSaveDlg dlg;
  dlg.SetDocument(&doc, nullptr, nullptr);
  RECT r{};
  ASSERT_EQ(dlg.Create(kJpgSaveTemplate, &r), 1);
  ASSERT_EQ(dlg.OnInitDialog(), 1);
  Settle();
  ASSERT_EQ(dlg.m_bPreviewDone, 1);
  EXPECT_GT(dlg.m_nLastSize, 0);
  EXPECT_EQ(dlg.m_after8.width, 96);
  ASSERT_EQ(dlg.m_presets.presets.size(), 2u);
  const std::u16string custom = LookupString(u"jpgpresetdefault");
  EXPECT_EQ(std::u16string(dlg.m_presetName), custom);
  EXPECT_EQ(Enabled(dlg, kJpgDeletePreset), 0);
  // Without a file the source size is the raw picture's.
  EXPECT_EQ(dlg.m_bSourceIsFile, 0);
  EXPECT_EQ(dlg.m_sourceBytes, 96 * 64 * 3);

  // Applying "Web" takes its settings; smoothing, set before, stays.
  Slider(dlg, kJpgSmoothing)->m_value = 30;
  dlg.OnNotify(Msg(&dlg.m_menu, SM_MENU_COMMAND, 400));
  EXPECT_EQ(std::u16string(dlg.m_presetName), u"Web");
  EXPECT_EQ(Enabled(dlg, kJpgDeletePreset), 1);
  EXPECT_EQ(Slider(dlg, kJpgQuality)->m_value.load(), 70);
  EXPECT_EQ(dlg.m_params.exifMode, 1);
  EXPECT_EQ(dlg.m_params.resizeMode, 3);
  EXPECT_EQ(dlg.m_params.resizeValue, 2048);
  EXPECT_EQ(dlg.m_params.targetMode, 2);
  EXPECT_EQ(dlg.m_params.targetKB, 300);
  EXPECT_EQ(dlg.m_params.smoothing, 30);
  Settle();

  // Moving the quality keeps the preset; another EXIF policy resets it.
  Slider(dlg, kJpgQuality)->m_value = 60;
  dlg.OnNotify(Msg(Slider(dlg, kJpgQuality), SM_VALUE_CHANGED, 60));
  Settle();
  EXPECT_EQ(std::u16string(dlg.m_presetName), u"Web");
  EXPECT_EQ(Enabled(dlg, kJpgDeletePreset), 1);
  EXPECT_EQ(dlg.m_params.quality, 60);
  dlg.OnNotify(Msg(&dlg.m_menu, SM_MENU_COMMAND, 500));
  Settle();
  EXPECT_EQ(std::u16string(dlg.m_presetName), custom);
  EXPECT_EQ(Enabled(dlg, kJpgDeletePreset), 0);
  EXPECT_EQ(dlg.m_params.exifMode, 0);

  // A target typed after applying "Web" and taken with Enter resets the preset and saves nothing.
  dlg.OnNotify(Msg(&dlg.m_menu, SM_MENU_COMMAND, 400));
  Settle();
  EXPECT_EQ(std::u16string(dlg.m_presetName), u"Web");
  auto* target = dynamic_cast<CEditSprite*>(dlg.GetControl(kJpgTargetValue));
  target->SetText(u"150");
  WindowHostOf(&dlg)->SetFocusSprite(target, 1);
  dlg.OnKeyDown(platform::VK_RETURN, 0, 0);
  Settle();
  EXPECT_EQ(dlg.m_params.targetKB, 150);
  EXPECT_EQ(std::u16string(dlg.m_presetName), custom);
  EXPECT_EQ(dlg.m_result.load(), 0);
  // A size typed and left for another control counts the same way.
  dlg.OnNotify(Msg(&dlg.m_menu, SM_MENU_COMMAND, 400));
  Settle();
  dynamic_cast<CEditSprite*>(dlg.GetControl(kJpgSizeValue))->SetText(u"640");
  dlg.OnNotify(Msg(Slider(dlg, kJpgQuality), SM_VALUE_CHANGED, 70));
  Settle();
  EXPECT_EQ(dlg.m_params.resizeValue, 640);
  EXPECT_EQ(std::u16string(dlg.m_presetName), custom);

  // The settings of "Print" again: refused as a new preset, with its name in the message.
  Slider(dlg, kJpgSmoothing)->m_value = 0;
  dlg.OnNotify(Msg(&dlg.m_menu, SM_MENU_COMMAND, 401));
  Settle();
  // Its chroma came from the picture, not from the preset: make it the preset's.
  dlg.m_params.blockiness = dlg.m_presets.presets[1].params[8];
  dlg.UpdateControls();
  Shown::texts.clear();
  dlg.OnCommand(kJpgSavePreset);
  ASSERT_EQ(Shown::texts.size(), 1u);
  EXPECT_EQ(Shown::texts[0], platform::FormatText(LookupString(u"samesavepreset"), u"Print"));
  EXPECT_EQ(dlg.m_presets.presets.size(), 2u);

  // Deleting the current preset ("Print") rewrites the file without it.
  dlg.OnCommand(kJpgDeletePreset);
  EXPECT_EQ(std::u16string(dlg.m_presetName), custom);
  EXPECT_EQ(Enabled(dlg, kJpgDeletePreset), 0);
  JpegPresetList after;
  ASSERT_TRUE(ReadJpegPresets(after));
  ASSERT_EQ(after.presets.size(), 1u);
  EXPECT_EQ(std::u16string(after.presets[0].name), u"Web");

  // A size limit shrinks the preview; the document's layer is never touched.
  dlg.OnNotify(Msg(&dlg.m_menu, SM_MENU_COMMAND, 201));
  dynamic_cast<CEditSprite*>(dlg.GetControl(kJpgSizeValue))->SetText(u"48");
  dlg.RequestRun();
  Settle();
  EXPECT_EQ(dlg.m_after8.width, 48);
  EXPECT_EQ(dlg.m_after8.height, 32);
  dlg.OnCancel();
  EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, opening));
  opening.Free();
}

}  // namespace

namespace {

using namespace filtertest;

class SavePanelTest : public FilterFixture {};

TEST_F(SavePanelTest, OverTheOriginalOnlyForPicturesAndPresetsListed) {
  JpegPresetList list;
  uint8_t stored[JPEG_OPTIMIZE_PARAMS_BYTES];
  JpegPresetParamsFrom(JpegOptimizeParams{}, stored);
  const std::u16string longName(40, u'L');
  ASSERT_EQ(StoreJpegPreset(list.presets, u"Web", stored), 0);
  ASSERT_EQ(StoreJpegPreset(list.presets, longName.c_str(), stored), 1);
  ASSERT_TRUE(WriteJpegPresets(list));
  CQWDoc doc;
  MakeDocument(doc, 32, 24);
  const struct {
    const char16_t* path;
    int enabled;
  } cases[] = {{u"/photos/lake.jpg", 1}, {u"/photos/lake.PNG", 1}, {u"/photos/lake.nef", 0},
               {u"/photos/lake.dng", 0}, {u"", 0},                  {nullptr, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? platform::ToUtf8(c.path) : "null");
    CSaveDlg panel;
    panel.SetDocument(&doc, nullptr, c.path);
    RECT r{};
    ASSERT_EQ(panel.Create(kSaveTemplate, &r), 1);
    ASSERT_EQ(panel.OnInitDialog(), 1);
    ASSERT_EQ(panel.m_panel.ItemCount(), 5u);
    ASSERT_NE(panel.m_panel.FindItem(kSaveOverOriginalItem), nullptr);
    EXPECT_EQ(panel.m_panel.FindItem(kSaveOverOriginalItem)->enabled.load(), c.enabled);
    for (int32_t id : {kSaveProjectItem, kSaveJpegItem, kSavePngItem, kSaveOtherItem})
      EXPECT_EQ(panel.m_panel.FindItem(id)->enabled.load(), 1);
    // The presets by name (cut to 31 units), none selected.
    ASSERT_EQ(panel.m_presets.presets.size(), 2u);
    const auto& rows = panel.m_pList->Top().m_children;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::u16string(rows[0]->Text()), u"Web");
    EXPECT_EQ(std::u16string(rows[1]->Text()), std::u16string(29, u'L') + u"..");
    EXPECT_EQ(panel.m_pList->m_selectedRow.load(), -1);
    panel.Destroy(0);
  }
}

}  // namespace
