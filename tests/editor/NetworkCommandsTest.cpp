// The network commands of the editor page: deblur and JPEG repair with their models from the NN
// folder, and the over-exposure test on Ctrl+Shift+F2. Small networks built here stand in for
// the trained models.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EditorTestSupport.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "app/AlgorithmSink.h"
#include "app/AppText.h"
#include "editor/EditorCommands.h"
#include "nn/ConvLayer.h"
#include "nn/NNAlgorithm.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/KeyCodes.h"
#include "platform/Text.h"
#include "tests/nn/ModelBytes.h"
#include "tests/platform/EnvScope.h"

namespace {

// A program folder of its own with an NN folder, made the algorithm thread's for the scope.
// With |nnUnits| the NN folder's path ("<program folder>NN/") has exactly that many units.
class ProgramFolder {
 public:
  explicit ProgramFolder(size_t nnUnits = 0) {
    std::memcpy(m_saved, g_algorithmThread.m_szProgramFolder, sizeof m_saved);
    m_program = m_root.Path();
    if (nnUnits) m_program += std::u16string(nnUnits - m_program.size() - 4, u'p') + u"/";
    platform::CreateDirectories(m_program + u"NN");
    std::memset(g_algorithmThread.m_szProgramFolder, 0, sizeof m_saved);
    std::memcpy(g_algorithmThread.m_szProgramFolder, m_program.data(), m_program.size() * sizeof(char16_t));
  }
  ~ProgramFolder() { std::memcpy(g_algorithmThread.m_szProgramFolder, m_saved, sizeof m_saved); }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  void Save(const char16_t* name, CNNet& net) {
    const std::vector<uint8_t> bytes = Stored(net);
    ASSERT_FALSE(bytes.empty());
    platform::File f;
    ASSERT_TRUE(f.Open(m_program + u"NN/" + name, platform::File::ModeCreateTruncate));
    f.Write(bytes.data(), bytes.size());
  }
  std::u16string NNFolder() const { return m_program + u"NN/"; }

 private:
  TempFolder m_root;
  std::u16string m_program;
  char16_t m_saved[512];
};

// A k x k linear convolution of |channels| into as many outputs, each its own channel at the
// centre times |gain|.
void AddGain(CNNet& net, int32_t k, int32_t channels, float gain) {
  auto* l = static_cast<CConvLayer*>(net.AddLayer(NN_LAYER_CONV));
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->Create(channels, k, channels, 1, NN_ACT_LINEAR), 1);
  for (int32_t f = 0; f < channels; ++f) {
    std::fill(l->filters[f]->weights.begin(), l->filters[f]->weights.end(), 0.0f);
    l->filters[f]->weights[(size_t)((k / 2) * k + k / 2) * channels + f] = gain;
    l->filters[f]->bias = 0;
  }
  l->PackWeights();
}

// A light grey picture, so that a network halving the brightness shows everywhere.
ImageBGRA16 LightPicture(int32_t w, int32_t h) {
  ImageBGRA16 img = PatternPicture(w, h);
  for (uint32_t i = 0; i < img.pixelCount * 4; ++i)
    if (i % 4 != 3) img.Pixels()[i] = (uint16_t)(40000 + img.Pixels()[i] % 8000);
  return img;
}

class NetworkCommandsTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    if (IsSkipped()) return;
    Open();
    // Without the window's start-up sequence, whose timer the progress box's loop would run.
    dlg->PlatformWindow()->KillTimer(kStartupTimerId);
    InstallAlgorithmSink();
    if (!g_algorithmThread.m_szProgramFolder[0])
      std::memcpy(g_algorithmThread.m_szProgramFolder, u"/opt/quorvane/", sizeof(u"/opt/quorvane/"));
    ASSERT_EQ(g_algorithmThread.Start(4), 1);
  }
  CSEditPage* PageOn(ImageBGRA16 picture) {
    CQWDoc doc;
    MakeDocument(doc, picture);
    return OpenDocument(doc);
  }
  static std::u16string Caption(const HistoryStep& s) { return std::u16string(FixedText(s.caption, 32)); }
};

TEST_F(NetworkCommandsTest, FiltersRunTheirOwnModelAndRecordItsName) {
  const struct {
    int32_t command;
    const char16_t* model;
    const char16_t* other;
    const char16_t* caption;
  } cases[] = {{CMD_DEBLUR, u"focus.nnm", u"jpeg.nnm", u"hisDeblur"},
               {CMD_JPEG_REPAIR, u"jpeg.nnm", u"focus.nnm", u"hisJpeg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.model));
    ProgramFolder folder;
    CNNet half;
    AddGain(half, 3, 1, 0.5f);
    CSEditPage* page = PageOn(LightPicture(90, 70));
    ASSERT_NE(page, nullptr);
    ImageBGRA16 before;
    ASSERT_TRUE(before.CopyFrom(&page->m_doc.GetLayer(0)->pixels));
    const ImageBGRA16& px = page->m_doc.GetLayer(0)->pixels;

    // Only the other command's model: nothing runs, nothing is said or recorded.
    folder.Save(c.other, half);
    page->RunCommand(c.command);
    EXPECT_EQ(0, std::memcmp(before.data, px.data, px.byteSize));
    EXPECT_EQ(page->m_history.steps.size(), 1u);
    EXPECT_TRUE(EditorAnswers::asked.empty());

    // Its own model through a selection: only the selected part darkens; not replayable.
    folder.Save(c.model, half);
    ImageMask8& sel = page->m_doc.selection;
    ASSERT_EQ(sel.Create(90, 70), 1);
    std::memset(sel.data, 0, sel.byteSize);
    for (int32_t y = 0; y < 20; ++y) std::memset(sel.Row(y), 255, 30);
    page->RunCommand(c.command);
    EXPECT_LT(px.Pixel(10, 10)[1], before.Pixel(10, 10)[1] * 3 / 4);
    EXPECT_EQ(0, std::memcmp(px.Pixel(60, 50), before.Pixel(60, 50), 8));
    ASSERT_EQ(page->m_history.steps.size(), 2u);
    EXPECT_EQ(page->m_history.steps.back().automatable, 0);
    EXPECT_EQ(Caption(page->m_history.steps.back()), LookupString(c.caption));

    // Without a selection the whole layer darkens and the step replays from the model's name.
    sel.Free();
    ImageBGRA16 start;
    ASSERT_TRUE(start.CopyFrom(&px));
    page->RunCommand(c.command);
    EXPECT_LT(px.Pixel(60, 50)[1], start.Pixel(60, 50)[1] * 3 / 4);
    ASSERT_EQ(page->m_history.steps.size(), 3u);
    const HistoryStep& step = page->m_history.steps.back();
    EXPECT_EQ(step.automatable, 1);
    EXPECT_EQ(step.kind, kHistoryDocument);  // a one-layer document's layer step
    EXPECT_EQ(step.algorithmId, ALG_NEURAL_FILTER);
    ASSERT_EQ(step.paramSize, (int32_t)sizeof(NeuralFilterParams));
    NeuralFilterParams stored;
    std::memcpy(&stored, step.Params(), sizeof stored);
    EXPECT_EQ(std::u16string(stored.model), c.model);
    for (size_t i = std::u16string(c.model).size(); i < 32; ++i) EXPECT_EQ(stored.model[i], 0) << i;
    EXPECT_TRUE(EditorAnswers::asked.empty());
    ImageBGRA16 replayed;
    ReplayTarget target;
    target.source = &start;
    target.dest = &replayed;
    ASSERT_EQ(ReplayAlgorithmStep(ALG_NEURAL_FILTER, step.Params(), (uint32_t)step.paramSize, target), 1);
    ASSERT_EQ(replayed.byteSize, px.byteSize);
    EXPECT_EQ(0, std::memcmp(replayed.data, px.data, px.byteSize));
    before.Free(), start.Free(), replayed.Free();
  }
}

TEST_F(NetworkCommandsTest, OverExposureTestReportsOnlyItsFailure) {
  TempFolder cache;
  EnvScope env;
  env.Set("XDG_CACHE_HOME", platform::ToUtf8(cache.Path()).c_str());
  const std::vector<std::u16string> fine{u"testing"}, failed{u"testing", u"error"};
  const struct {
    const char* name;
    size_t nnUnits;  // 0: a short folder
    bool model;
    const std::vector<std::u16string>& said;
  } cases[] = {{"model", 0, true, fine},
               {"no model", 0, false, failed},
               {"longest folder the record holds", 259, true, fine},
               {"folder one unit too long", 260, true, failed}};
  CSEditPage* page = PageOn(LightPicture(64, 48));
  ASSERT_NE(page, nullptr);
  ImageBGRA16 before;
  ASSERT_TRUE(before.CopyFrom(&page->m_doc.GetLayer(0)->pixels));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder(c.nnUnits);
    if (c.nnUnits) {
      ASSERT_EQ(folder.NNFolder().size(), c.nnUnits);
    }
    if (c.model) {
      CNNet identity;
      AddGain(identity, 5, 3, 1.0f);
      folder.Save(u"fixoverex.nnm", identity);
    }
    EditorAnswers::asked.clear();
    page->RunOverExposureTest();
    EXPECT_EQ(EditorAnswers::asked, c.said);
    EXPECT_EQ(0, std::memcmp(before.data, page->m_doc.GetLayer(0)->pixels.data, before.byteSize));
    EXPECT_EQ(page->m_history.steps.size(), 1u);
  }
  before.Free();
}

TEST_F(NetworkCommandsTest, CtrlShiftF2StartsTheOverExposureTest) {
  CSEditPage* page = PageOn(LightPicture(32, 24));
  ASSERT_NE(page, nullptr);
  ProgramFolder folder;  // no model: the test fails and says so
  static uint32_t clock = 0;
  dlg->m_keyClock = [] { return clock += 1000; };
  const auto press = [&](uint32_t vk) {
    dlg->OnKeyDown(vk, 1, 0);
    dlg->OnKeyUp(vk, 1, 0);
  };
  const uint32_t f2 = platform::VK_F1 + 1;
  headless->SetKeyDown(platform::VK_CONTROL, 1);
  press(f2);
  EXPECT_TRUE(EditorAnswers::asked.empty()) << "Ctrl+F2 alone";
  headless->SetKeyDown(platform::VK_SHIFT, 1);
  press(f2);
  EXPECT_EQ(EditorAnswers::asked, (std::vector<std::u16string>{u"testing", u"error"}));
  headless->SetKeyDown(platform::VK_SHIFT, 0);
  headless->SetKeyDown(platform::VK_CONTROL, 0);
}

}  // namespace
