// The make-batch dialog (removal rule, saving into the per-user folder, a nested scheme
// refused, the temporary scheme) and the resize question's texts and type.
#include "batch/MakeBatchDlg.h"

#include <filesystem>

#include "algorithms/geometry/ImageSize.h"
#include "batch/BatchTestSupport.h"
#include "dialogs/FilterTestSupport.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "ui/controls/CheckBox.h"
#include "ui/controls/StaticText.h"
#include "ui/controls/Tree.h"

namespace {

using namespace filtertest;
using batchtest::Messages;

// Builds a step by hand. paramSize keeps the full length of params even when the inline copy is
// cut, so a block longer than s.params must also be given through heapParams, as the 1500-byte
// step of the save test is.
HistoryStep MakeStep(const char16_t* caption, uint16_t id, const std::vector<uint8_t>& params) {
  HistoryStep s{};
  CopyStringCut(s.caption, kHistoryCaptionUnits, caption);
  s.automatable = 1;
  s.algorithmId = id;
  s.paramSize = (int32_t)params.size();
  std::memcpy(s.params, params.data(), std::min<size_t>(params.size(), sizeof s.params));
  return s;
}

// Replaces the question for the scheme's name with a fixed answer, so saving runs without waiting
// for input. An empty answer returns 0. The counter lets a test prove that a refusal came before
// the question.
class NamedMakeBatch : public CMakeBatchDlg {
 public:
  int AskSchemeName(char16_t name[33]) override {
    asked++;
    CopyStringCut(name, 33, answer.c_str());
    return !answer.empty();
  }
  std::u16string answer = u"Warm look";
  int asked = 0;
};

class MakeBatchTest : public FilterFixture {
 protected:
  // Creates the dialog and calls OnInitDialog directly, with no modal loop, so the tests drive it
  // by passing messages to OnNotify. A failed ASSERT leaves this helper alone; the calling test
  // goes on.
  template <class D>
  void Open(D& dlg, int32_t id) {
    RECT r{};
    ASSERT_EQ(dlg.Create(id, &r), 1);
    ASSERT_EQ(dlg.OnInitDialog(), 1);
  }
  static int Enabled(CDialogSprite& d, int32_t id) { return d.GetControl(id)->m_acceptsInput.load(); }
  // Selects the row in the tree and then hands the dialog the selection message itself, with the
  // row as its value, so the button states can be checked right after the call.
  void Select(NamedMakeBatch& dlg, int32_t row) {
    dlg.m_pList->SelectRow(row, 0, 0);
    dlg.OnNotify(SpriteMessage{dlg.m_pList, &dlg, SM_SELECTION_CHANGED, 0, (uint64_t)row, 0});
  }
};

TEST_F(MakeBatchTest, TheLastStepCannotBeRemoved) {
  NamedMakeBatch dlg;
  dlg.AppendStep(MakeStep(u"Curves", ALG_CURVE, std::vector<uint8_t>(CURVE_STEP_ONE_BYTES, 0)));
  dlg.AppendStep(MakeStep(u"Turn", ALG_ROTATE_RIGHT, {}));
  Open(dlg, kMakeBatchTemplate);
  EXPECT_EQ(dlg.m_pList->RowCount(), 2);
  EXPECT_EQ(Enabled(dlg, kMakeBatchRemove), 0) << "nothing selected";
  Select(dlg, 0);
  EXPECT_EQ(Enabled(dlg, kMakeBatchRemove), 1);
  dlg.OnNotify(SpriteMessage{dlg.GetControl(kMakeBatchRemove), &dlg, SM_BUTTON_CLICKED, 0, kMakeBatchRemove, 0});
  ASSERT_EQ(dlg.m_steps.size(), 1u);
  // Row 0 was Curves, so the rotation left over shows that the removal took the selected step and
  // not the last one.
  EXPECT_EQ(dlg.m_steps[0]->algorithmId, ALG_ROTATE_RIGHT);
  Select(dlg, 0);
  EXPECT_EQ(Enabled(dlg, kMakeBatchRemove), 0) << "one step left";
  // Calls the removal directly, past the disabled button: the dialog itself keeps the last step,
  // whatever state the button is in.
  dlg.RemoveSelected();
  EXPECT_EQ(dlg.m_steps.size(), 1u);
  dlg.Destroy(1);
}

TEST_F(MakeBatchTest, SavesIntoTheUserFolderAndRefusesANestedScheme) {
  Messages messages;
  NamedMakeBatch dlg;
  std::vector<uint8_t> curve(CURVE_STEP_THREE_BYTES, 7);
  // The first byte differs from the 7s after it, so reading 2 back shows that the block starts at
  // the right place.
  curve[0] = 2;
  dlg.AppendStep(MakeStep(u"Curves", ALG_CURVE, curve));
  std::vector<uint8_t> longer(1500, 9);
  HistoryStep big = MakeStep(u"Long", ALG_HSB_CURVE, {});
  big.paramSize = (int32_t)longer.size();
  big.heapParams = longer.data();
  dlg.AppendStep(big);
  longer.assign(longer.size(), 0);  // the dialog keeps its own copy
  Open(dlg, kMakeBatchTemplate);
  dlg.OnNotify(SpriteMessage{dlg.GetControl(kMakeBatchSave), &dlg, SM_BUTTON_CLICKED, 0, kMakeBatchSave, 0});
  const std::u16string path = platform::AppConfigFolder() + u"Schemes/Warm look.qwscm";
  EXPECT_EQ(dlg.m_lastWritten, path);
  SchemeFile back;
  ASSERT_TRUE(LoadSchemeFile(&back, path.c_str()));
  ASSERT_EQ(back.m_steps.size(), 2u);
  EXPECT_EQ(back.m_steps[0]->size, CURVE_STEP_THREE_BYTES);
  EXPECT_EQ(back.m_steps[0]->Data()[0], 2);
  EXPECT_EQ(back.m_steps[1]->size, 1500u);
  // Index 1499 is the last of the 1500 bytes. A 9 here shows that the block was copied before the
  // source was zeroed and was saved to its full length.
  EXPECT_EQ(back.m_steps[1]->Data()[1499], 9);
  EXPECT_TRUE(messages.shown.empty());

  // Saving again under the same name replaces the scheme.
  dlg.m_steps.pop_back();
  // The stub gives the same name again. One step in the reloaded file, where there were two, shows
  // that the old contents were replaced and not added to.
  ASSERT_EQ(dlg.WriteSchemeFile(), 1);
  SchemeFile again;
  ASSERT_TRUE(LoadSchemeFile(&again, path.c_str()));
  EXPECT_EQ(again.m_steps.size(), 1u);

  dlg.AppendStep(MakeStep(u"Instant", ALG_SCHEME, {0x41, 0, 0, 0}));
  const int asked = dlg.asked;
  EXPECT_EQ(dlg.WriteSchemeFile(), 0);
  EXPECT_EQ(dlg.asked, asked) << "refused before the name is asked";
  // No message had been shown up to the first save, so exactly one now means that the refusal
  // speaks once.
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0], LookupString(u"SchemecannotcontainsScheme"));

  // It can still run as a batch.
  std::unique_ptr<SchemeFile> temp = dlg.BuildTempScheme();
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(std::u16string(temp->m_szName), LookupString(u"tempscheme"));
  EXPECT_EQ(temp->m_szPath[0], 0);
  // The Curves step left after pop_back and the nested scheme: the rule against nesting applies to
  // saving, not to building the temporary scheme.
  ASSERT_EQ(temp->m_steps.size(), 2u);
  EXPECT_EQ(temp->m_steps[1]->id, ALG_SCHEME);
  dlg.Destroy(1);
}

TEST_F(MakeBatchTest, SizeQuestionTextsAndType) {
  ImageSizeParams p;
  p.width = 1600;
  p.height = 1200;
  uint8_t bytes[48];
  std::memcpy(bytes, &p, sizeof bytes);
  // The dialog is given the raw parameter bytes and writes the chosen type back into the same
  // array at offset 40, so bytes must outlive it.
  CAskImageSizeTypeDlg dlg(bytes);
  Open(dlg, kAskImageSizeTypeTemplate);
  auto text = [&](int32_t id) { return dynamic_cast<CSCheckBox*>(dlg.GetControl(id))->m_text; };
  EXPECT_NE(text(kAskSizeWidth).find(u"1600"), std::u16string::npos);
  EXPECT_NE(text(kAskSizeHeight).find(u"1200"), std::u16string::npos);
  EXPECT_NE(text(kAskSizeLong).find(u"1600"), std::u16string::npos);
  // 1600 x 1200 = 1,920,000 pixels, shown with grouped digits.
  EXPECT_NE(text(kAskSizePixels).find(u"1,920,000"), std::u16string::npos);
  EXPECT_EQ(Enabled(dlg, 1), 0);
  // OnOK is called although button 1 is disabled; with no type chosen the result stays 0.
  dlg.OnOK();
  EXPECT_EQ(dlg.m_result.load(), 0) << "no type chosen";
  dlg.OnNotify(SpriteMessage{dlg.GetControl(kAskSizeLong), &dlg, SM_CHECK_CHANGED, 0, kAskSizeLong, 1});
  int32_t type;
  std::memcpy(&type, bytes + 40, 4);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(Enabled(dlg, 1), 1);
  EXPECT_EQ(dynamic_cast<CSCheckBox*>(dlg.GetControl(kAskSizeLong))->m_checkState.load(), 1);
  dlg.OnNotify(SpriteMessage{dlg.GetControl(kAskSizePixels), &dlg, SM_CHECK_CHANGED, 0, kAskSizePixels, 1});
  // The types exclude one another: checking the pixel count clears the long side, and the stored
  // type goes from 3 to 4.
  EXPECT_EQ(dynamic_cast<CSCheckBox*>(dlg.GetControl(kAskSizeLong))->m_checkState.load(), 0);
  std::memcpy(&type, bytes + 40, 4);
  EXPECT_EQ(type, 4);
  dlg.Destroy(1);
  // 999 and 1000 lie on the two sides of the first separator.
  EXPECT_EQ(GroupedNumber(999), u"999");
  EXPECT_EQ(GroupedNumber(1000), u"1,000");
}

}  // namespace
