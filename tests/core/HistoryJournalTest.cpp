/*
 * Drives a HistoryJournal through pushes, jumps and failures on a small layered document and
 * checks that the document, the step list, the snapshot file and the upward calls end up as
 * expected. A test edits the document, pushes a step that stores a snapshot in a temporary file,
 * then jumps with GoTo and compares the outcome. Capture takes a value copy of the document and
 * Same names the first difference between two copies. Pixel streams store pixels at their own
 * precision, so a state taken before a replay goes through Quantised to be comparable with one
 * taken after it. The hooks must be installed before the journal is opened, since the file name
 * comes from them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/HistoryJournal.h"
#include "core/PixelStream.h"
#include "core/QWDoc.h"
#include "core/TextLayer.h"
#include "platform/Failure.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace {

// Temporary names in a private folder, and a count of every upward call.
struct TestHooks : HistoryHooks {
  // Stays empty when the folder cannot be made, and the destructor then removes nothing.
  std::string dir;
  int names = 0, busyShown = 0, busyHidden = 0, renderLocks = 0, renderUnlocks = 0, crashWrites = 0;
  std::u16string lastPrefix;

  TestHooks() {
    // mkdtemp overwrites the X letters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/qvhis.XXXXXX";
    if (mkdtemp(tmpl)) dir = tmpl;
  }
  ~TestHooks() override {
    // The error_code form of remove_all reports a failure without throwing, which matters inside a
    // destructor.
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  // Builds a new name on each call by counting up, but creates no file. The buffer's size is not
  // passed, so the caller must provide room for the whole path.
  int MakeTempFileName(char16_t* out, const char16_t* prefix) override {
    lastPrefix = prefix;
    std::u16string p = platform::FromUtf8(dir) + u"/" + prefix + platform::FromUtf8(std::to_string(++names)) + u".qwtmp";
    // Copies the terminator too; the factor 2 is the size of a char16_t.
    std::memcpy(out, p.c_str(), (p.size() + 1) * 2);
    return 1;
  }
  void ShowBusy() override { ++busyShown; }
  void HideBusy() override { ++busyHidden; }
  void LockRender() override { ++renderLocks; }
  void UnlockRender() override { ++renderUnlocks; }
  void WriteCrashStatus() override { ++crashWrites; }
};

struct CountingPanel : HistoryPanelLink {
  int refreshes = 0;
  void Refresh() override { ++refreshes; }
};

// Gives 0 for a missing file as well as for an empty one, so a test that must tell them apart also
// asks platform::Exists.
uint64_t FileLength(const char16_t* path) {
  platform::DirEntry e;
  return platform::GetFileInfo(path, e) ? e.size : 0;
}

// A picture whose colour and alpha vary per pixel and per seed.
void Paint(ImageBGRA16& img, int w, int h, int seed, bool translucent) {
  img.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The sums are cut to 16 bits. For alpha, a sum below 256 times 257 repeats its byte in both
      // halves: x = 1, y = 0, seed = 0 gives 37 * 257 = 0x2525.
      uint16_t* p = img.Pixel(x, y);
      p[0] = (uint16_t)(x * 4099 + y * 131 + seed * 977);
      p[1] = (uint16_t)(y * 5003 + seed * 31337);
      p[2] = (uint16_t)((x + y) * 2011 + seed * 7);
      p[3] = translucent ? (uint16_t)((x * 37 + y * 53 + seed * 11) * 257) : 0xFFFF;
    }
}

// Replaces a layer's pixels at the same size, translucent whatever they were before. The journal
// hears nothing of it until the test pushes a step.
void Repaint(CQWLayer* l, int seed) {
  ImageBGRA16 img;
  Paint(img, l->pixels.width, l->pixels.height, seed, true);
  l->pixels.CopyFrom(&img);
  img.Free();
}

// What a pixel stream gives back for |img|: the precision replay restores to.
std::vector<uint16_t> Quantised(const ImageBGRA16& img) {
  MemoryStream s;
  EXPECT_TRUE(WriteLayerPixels(&img, s));
  MemoryStream back(s.Bytes());
  ScopedImage<ImageBGRA16> out;
  EXPECT_TRUE(ReadLayerPixels(back, &out.img));
  // Four channels per pixel, copied out while the decoded image is still in scope.
  return std::vector<uint16_t>(out.img.Pixels(), out.img.Pixels() + (size_t)out.img.pixelCount * 4);
}

// Holds values, not pointers, so a later replay that changes or replaces the layer objects cannot
// alter a captured state.
struct LayerState {
  uint32_t id;
  int32_t x, y, w, h;
  std::u16string name, text;
  int opacity, blend, visible, floating;
  std::vector<uint16_t> px;
  bool operator==(const LayerState&) const = default;
};
struct DocState {
  int32_t w, h, current;
  std::vector<LayerState> layers;
  bool operator==(const DocState&) const = default;
};

// The document's state; |quantise| gives the pixels as a replay restores them.
DocState Capture(const CQWDoc& doc, bool quantise) {
  DocState s{doc.width, doc.height, doc.currentLayer, {}};
  for (const auto& l : doc.layers) {
    LayerState ls{l->id, l->x, l->y, l->pixels.width, l->pixels.height, l->name, u"",
                  l->opacity, l->blendMode, l->visible, l->floating, {}};
    // Other kinds of layer keep the empty text, so a text layer with words that came back as a
    // plain one shows up as a text difference.
    if (auto* t = dynamic_cast<const CTextLayer*>(l.get())) ls.text = t->text;
    if (quantise)
      ls.px = Quantised(l->pixels);
    else
      ls.px.assign(l->pixels.Pixels(), l->pixels.Pixels() + (size_t)l->pixels.pixelCount * 4);
    s.layers.push_back(std::move(ls));
  }
  return s;
}

// Stops at the first difference and names it, which a bare comparison of the two structs could not
// do. The layer counts are compared before the loop, because it indexes both lists with the same
// i.
testing::AssertionResult Same(const DocState& want, const DocState& got) {
  std::ostringstream m;
  if (want.w != got.w || want.h != got.h) m << "size " << got.w << "x" << got.h << " want " << want.w << "x" << want.h;
  else if (want.current != got.current) m << "current " << got.current << " want " << want.current;
  else if (want.layers.size() != got.layers.size()) m << got.layers.size() << " layers, want " << want.layers.size();
  else
    for (size_t i = 0; i < want.layers.size(); ++i) {
      const LayerState &a = want.layers[i], &b = got.layers[i];
      if (a.id != b.id) m << "layer " << i << " id";
      else if (a.x != b.x || a.y != b.y) m << "layer " << i << " offset " << b.x << "," << b.y;
      else if (a.name != b.name) m << "layer " << i << " name";
      else if (a.opacity != b.opacity || a.blend != b.blend) m << "layer " << i << " opacity/blend";
      else if (a.visible != b.visible || a.floating != b.floating) m << "layer " << i << " visible/floating";
      else if (a.text != b.text) m << "layer " << i << " text";
      else if (a.w != b.w || a.h != b.h || a.px != b.px) m << "layer " << i << " pixels";
      else continue;
      // Reached when one of the branches above wrote a message; a layer without differences takes
      // the continue and skips it.
      break;
    }
  if (m.str().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << m.str();
}

// Members are built from top to bottom and destroyed in reverse. The hooks must exist before the
// scope points to them, and the journal goes before its document and before the folder that holds
// its file.
class HistoryJournalTest : public testing::Test {
 protected:
  // Background w x h and a translucent floating layer; the journal opened on it.
  void Build(int w, int h, int w2, int h2) {
    ImageBGRA16 img;
    Paint(img, w, h, 1, false);
    doc.AddLayer(&img, u"background", -1);
    Paint(img, w2, h2, 2, true);
    doc.AddLayer(&img, u"float", -1);
    img.Free();
    ASSERT_EQ(journal.Open(&doc), 1);
    // Attached after Open, so the panel's count starts with the first push or jump.
    journal.historyPanel = &panel;
  }
  // Pushes a step without an algorithm or parameters. The journal may store it as a whole-document
  // step, so tests look at the resulting kind.
  int PushLayer(int index, const char16_t* caption = u"step") {
    return journal.Push(kHistoryLayer, index, caption, 0, 0, nullptr, 0);
  }
  // A rectangle travels as the step's parameters, four 32-bit values in 16 bytes. Its id is kept
  // although the flag before it is 0, unlike that of a layer step.
  int PushRect(int index, ImageRect r) { return journal.Push(kHistoryRect, index, u"rect", 0, 40, &r, sizeof r); }

  TestHooks hooks;
  HistoryHooksScope installed{&hooks};
  CountingPanel panel;
  CQWDoc doc;
  HistoryJournal journal;
};

TEST_F(HistoryJournalTest, OpenTakesAHisFileAndNeedsTheShellForTheName) {
  Build(4, 3, 2, 2);
  EXPECT_EQ(hooks.lastPrefix, u"his");
  EXPECT_TRUE(platform::Exists(journal.filePath));
  // Open creates the file but writes no snapshot to it; currentStep is -1 as long as there are no
  // steps.
  EXPECT_EQ(FileLength(journal.filePath), 0u);
  EXPECT_EQ(journal.currentStep, -1);

  // Installing null hides the fixture's hooks for the rest of this scope, so Open gets no name,
  // and a push to the unopened journal fails as well.
  HistoryHooksScope none(nullptr);
  HistoryJournal bare;
  EXPECT_EQ(bare.Open(&doc), 0);
  EXPECT_EQ(bare.Push(kHistoryDocument, -1, u"x", 0, 0, nullptr, 0), 0);
}

TEST_F(HistoryJournalTest, LayerStepsArePromotedByTheChangedAreaOnABigDocument) {
  Build(1000, 1000, 1000, 1000);
  ASSERT_EQ(journal.Push(kHistoryLayer, 1, u"open", 0, 0, nullptr, 0), 1);
  EXPECT_EQ((int)journal.steps[0].kind, kHistoryDocument);  // the first step of any kind
  EXPECT_EQ(journal.steps[0].layerId, -1);

  // Each push covers 1000 * 1000 of 1000 * 1000 pixels and adds 1 to changedRatio. Four pushes
  // stay layer steps; the fifth would make 5, is stored as a whole-document step instead and puts
  // the ratio back to 0.
  const int expectKinds[5] = {12, 12, 12, 12, 255};
  const double expectRatio[5] = {1, 2, 3, 4, 0};
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(PushLayer(1), 1) << i;
    EXPECT_EQ((int)journal.steps.back().kind, expectKinds[i]) << i;
    EXPECT_DOUBLE_EQ(journal.changedRatio, expectRatio[i]) << i;
  }
  EXPECT_EQ(journal.steps[1].layerId, (int32_t)doc.layers[1]->id);
  EXPECT_EQ(journal.steps[1].layerIndex, 1);

  // Rectangles and structure steps add their area but are never promoted.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(PushRect(0, {0, 0, 1000, 1000}), 1);
  ASSERT_EQ(journal.Push(kHistoryStructure, -1, u"props", 0, 0, nullptr, 0), 1);
  // Step 0 is the opening one, 1 to 5 come from the loop above, 6 to 9 are the rectangles and 10
  // is the structure step.
  for (size_t i = 6; i < journal.steps.size() - 1; ++i) EXPECT_EQ((int)journal.steps[i].kind, kHistoryRect);
  EXPECT_EQ((int)journal.steps.back().kind, kHistoryStructure);
  // The four full-size rectangles make 4 and the structure step adds nothing. The next layer push
  // would reach 5, so that one is promoted.
  EXPECT_DOUBLE_EQ(journal.changedRatio, 4);
  ASSERT_EQ(PushLayer(0), 1);
  EXPECT_EQ((int)journal.steps.back().kind, kHistoryDocument);

  // Only the four kinds exist.
  const size_t n = journal.steps.size();
  EXPECT_EQ(journal.Push(7, 0, u"bad", 0, 0, nullptr, 0), 0);
  EXPECT_EQ(journal.steps.size(), n);
}

TEST_F(HistoryJournalTest, EveryLayerStepOfASingleLayerDocumentIsAWholeDocumentStep) {
  ImageBGRA16 img;
  Paint(img, 6, 5, 3, false);
  doc.AddLayer(&img, u"only", -1);
  img.Free();
  ASSERT_EQ(journal.Open(&doc), 1);
  // The first step holds the whole document in any case, so the second and third pushes carry the
  // check. At one layer area each, they stay well below the ratio that promotes a step in a larger
  // document.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PushLayer(0), 1);
  for (const auto& s : journal.steps) EXPECT_EQ((int)s.kind, kHistoryDocument);
}

TEST_F(HistoryJournalTest, CaptionsAreCutAtThirtyOneUnits) {
  Build(4, 3, 2, 2);
  // Thirty units are kept as they are. From 31 on, the first 29 and two dots are stored, 31 units
  // in all, which with the terminator fill the 64 bytes ahead of the snapshot offset in a packed
  // record.
  const std::u16string thirty(30, u'a'), thirtyOne(31, u'b'), forty(40, u'c');
  struct Case {
    const char16_t* in;
    std::u16string want;
  } cases[] = {
      {thirty.c_str(), thirty},
      {thirtyOne.c_str(), std::u16string(29, u'b') + u".."},
      {forty.c_str(), std::u16string(29, u'c') + u".."},
      {nullptr, u""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(journal.Push(kHistoryDocument, -1, c.in, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(std::u16string(journal.steps.back().caption), c.want);
  }
}

TEST_F(HistoryJournalTest, StoredRecordHasTheFixedLayout) {
  Build(4, 3, 2, 2);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"open", 0, 0, nullptr, 0), 1);
  uint8_t params[20];
  // No byte is zero, so the zero expected right after the 20 parameters shows where they end.
  for (int i = 0; i < 20; ++i) params[i] = (uint8_t)(i + 1);
  params[0] = 20;
  ASSERT_EQ(journal.Push(kHistoryLayer, 1, u"Curves", 1, 0x1234, params, 20), 1);
  // A reference into the step list, which the next Push may reallocate; it is last used before
  // that push.
  const HistoryStep& s = journal.steps[1];
  uint8_t b[kHistoryStepSize];
  PackHistoryStep(s, b);
  // Captions are stored as UTF-16 with the low byte first, so 'C' is followed by a zero byte.
  EXPECT_EQ(b[0], 'C');
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2], 'u');
  EXPECT_EQ(GetU32(b + 64), s.snapshotOffset);
  EXPECT_EQ(GetU32(b + 64), journal.steps[0].snapshotSize);  // right after the first snapshot
  EXPECT_EQ(GetU32(b + 68), s.snapshotSize);
  EXPECT_EQ(b[72], 12);
  EXPECT_EQ(b[73], 1);
  EXPECT_EQ(GetU16(b + 74), 0);
  EXPECT_EQ(GetU32(b + 76), doc.layers[1]->id);
  EXPECT_EQ(b[80], 1);
  EXPECT_EQ(b[81], 0);
  EXPECT_EQ(GetU16(b + 82), 0x1234);
  EXPECT_EQ(std::memcmp(b + 84, params, 20), 0);
  EXPECT_EQ(b[84 + 20], 0);
  EXPECT_EQ(GetU32(b + 1108), 20u);
  for (int i = 1112; i < 1120; ++i) EXPECT_EQ(b[i], 0);
  HistoryStep back;
  // The fill makes a field that unpacking leaves unset visible, including the pointer to the owned
  // parameters.
  std::memset(&back, 0xEE, sizeof back);
  UnpackHistoryStep(b, back);
  // The comparison stops at byte 1112, where the record has eight zero bytes in place of the owned
  // pointer. A stored address would mean nothing to a later reader.
  EXPECT_EQ(std::memcmp(&back, &s, 1112), 0);
  EXPECT_EQ(back.heapParams, nullptr);

  // A long record lives in an owned copy that is never stored.
  std::vector<uint8_t> big(3000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = (uint8_t)(i * 7);
  ASSERT_EQ(journal.Push(kHistoryLayer, 1, u"long", 1, 9, big.data(), (int)big.size()), 1);
  const HistoryStep& l = journal.steps.back();
  ASSERT_NE(l.Params(), nullptr);
  EXPECT_EQ(std::memcmp(l.Params(), big.data(), big.size()), 0);
  PackHistoryStep(l, b);
  // The size survives packing although the bytes do not. After unpacking, paramSize alone does not
  // prove that there are parameters; Params() has to be checked for null.
  EXPECT_EQ(GetU32(b + 1108), 3000u);
  for (int i = 84; i < 1108; ++i) ASSERT_EQ(b[i], 0);
  for (int i = 1112; i < 1120; ++i) EXPECT_EQ(b[i], 0);
  UnpackHistoryStep(b, back);
  EXPECT_EQ(back.Params(), nullptr);

  // Not automatable: no id, no parameters.
  ASSERT_EQ(journal.Push(kHistoryLayer, 1, u"plain", 0, 77, params, 20), 1);
  EXPECT_EQ(journal.steps.back().algorithmId, 0);
  EXPECT_EQ(journal.steps.back().paramSize, 0);
  EXPECT_EQ(journal.steps.back().Params(), nullptr);
}

TEST_F(HistoryJournalTest, UndoThenPushOverwritesTheUndoneTail) {
  Build(9, 7, 5, 4);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"open", 0, 0, nullptr, 0), 1);
  for (int i = 0; i < 3; ++i) {
    Repaint(doc.layers[1].get(), 10 + i);
    ASSERT_EQ(PushLayer(1), 1);
  }
  const uint64_t before = FileLength(journal.filePath);
  ASSERT_EQ(journal.GoTo(1, 1), 1);
  // The jump has already brought the pixels to stream precision, so this state is taken as it is.
  const DocState atOne = Capture(doc, false);

  Repaint(doc.layers[0].get(), 50);
  DocState want = atOne;
  // Repaint changes nothing but pixels, so this one field turns the state at step 1 into the one
  // expected after the new push.
  want.layers[0].px = Quantised(doc.layers[0]->pixels);
  ASSERT_EQ(PushLayer(0), 1);
  // Steps 2 and 3 were undone, so the push drops both and becomes the new step 2.
  ASSERT_EQ(journal.steps.size(), 3u);
  EXPECT_EQ(journal.currentStep, 2);
  // The new snapshot is written over the undone ones, directly behind step 1, and the file is not
  // shortened for it.
  EXPECT_EQ(journal.steps[2].snapshotOffset, journal.steps[1].snapshotOffset + journal.steps[1].snapshotSize);
  EXPECT_GE(FileLength(journal.filePath), before);

  // Going back to 0 first makes the jump to 2 read the new snapshot from the file.
  ASSERT_EQ(journal.GoTo(0, 1), 1);
  ASSERT_EQ(journal.GoTo(2, 1), 1);
  EXPECT_TRUE(Same(want, Capture(doc, false)));
  ASSERT_EQ(journal.GoTo(1, 1), 1);
  EXPECT_TRUE(Same(atOne, Capture(doc, false)));
}

// A document with a background, a translucent floating layer and a text layer, taken through every
// kind of step; undo and redo must bring back exactly the recorded states.
TEST_F(HistoryJournalTest, UndoAndRedoOverEveryKindRestoreEachRecordedState) {
  Build(16, 12, 7, 5);
  auto t = std::make_unique<CTextLayer>();
  ImageBGRA16 img;
  Paint(img, 6, 4, 3, true);
  t->pixels.CopyFrom(&img);
  img.Free();
  // Twelve bytes are five characters and the terminator at two bytes each.
  std::memcpy(t->text, u"Hello", 12);
  std::memcpy(t->name, u"words", 12);
  doc.InsertLayer(std::move(t), -1, 2, 1);
  doc.layers[1]->opacity = 200;

  std::vector<DocState> want;
  // Pushes first and captures second, at stream precision, so want[i] is the state that a replay
  // of step i has to produce.
  auto record = [&](int kind, int index, const void* p = nullptr) {
    ASSERT_EQ(journal.Push(kind, index, u"s", 0, 0, p, p ? 16 : 0), 1);
    want.push_back(Capture(doc, true));
  };
  record(kHistoryDocument, -1);
  Repaint(doc.layers[1].get(), 20);
  record(kHistoryLayer, 1);
  {
    ImageBGRA16& px = doc.layers[0]->pixels;
    for (int y = 3; y < 8; ++y)
      for (int x = 2; x < 9; ++x) px.Pixel(x, y)[1] ^= 0x5A5A;
    // Right and bottom are exclusive: the loop changed columns 2 to 8 and rows 3 to 7, and the
    // ordered rectangle is {2, 3, 9, 8}.
    ImageRect r{9, 8, 2, 3};  // given the wrong way round
    record(kHistoryRect, 0, &r);
  }
  {
    // Offset, opacity, blend mode, visibility, names and the current layer are what a structure
    // step carries. No pixel changes here.
    CQWLayer* l = doc.layers[1].get();
    l->x = -2, l->y = 5, l->opacity = 77, l->blendMode = 5, l->visible = 0;
    std::memcpy(l->name, u"moved", 12);
    std::memcpy(doc.layers[2]->name, u"renamed", 16);
    doc.currentLayer = 2;
    record(kHistoryStructure, -1);
  }
  {
    auto* tl = static_cast<CTextLayer*>(doc.layers[2].get());
    // A layer step on a text layer has to bring back its words as well as its pixels.
    std::memcpy(tl->text, u"Changed!", 18);
    Repaint(tl, 30);
    record(kHistoryLayer, 2);
  }
  {
    ImageBGRA16 extra;
    Paint(extra, 4, 4, 40, true);
    // The new layer lands at index 1 and moves the floating layer to 2 and the text layer to 3,
    // which is why later lines use other indexes.
    doc.AddLayer(&extra, u"added", 0);
    extra.Free();
    record(kHistoryDocument, -1);
  }
  {
    CQWLayer* l = doc.layers[1].get();  // the added layer
    for (int x = 0; x < 3; ++x) l->pixels.Pixel(x, 2)[0] = 12345;
    ImageRect r{0, 2, 3, 3};
    record(kHistoryRect, 1, &r);
  }
  Repaint(doc.layers[0].get(), 60);
  record(kHistoryLayer, 0);
  ASSERT_EQ(journal.steps.size(), 8u);
  const int kinds[8] = {255, 12, 13, 32, 12, 255, 13, 12};
  for (int i = 0; i < 8; ++i) EXPECT_EQ((int)journal.steps[i].kind, kinds[i]) << i;

  for (int i = 7; i >= 0; --i) {
    // Step 7 is already current, so skipping would leave the full-precision pixels in place and
    // the comparison would fail. Flag 0 forces the replay.
    ASSERT_EQ(journal.GoTo(i, i == 7 ? 0 : 1), 1) << i;
    EXPECT_TRUE(Same(want[i], Capture(doc, false))) << "undo to " << i;
  }
  for (int i = 1; i < 8; ++i) {
    ASSERT_EQ(journal.GoTo(i, 1), 1) << i;
    EXPECT_TRUE(Same(want[i], Capture(doc, false))) << "redo to " << i;
  }
  // The order mixes jumps forward and back, on either side of the second whole-document step at 5.
  for (int i : {2, 6, 1, 4, 3, 7, 0, 5}) {
    ASSERT_EQ(journal.GoTo(i, 1), 1) << i;
    EXPECT_TRUE(Same(want[i], Capture(doc, false))) << "jump to " << i;
  }
  // The cast succeeds only if the replay rebuilt a real text layer and not a plain one holding its
  // pixels.
  auto* tl = dynamic_cast<CTextLayer*>(doc.layers[3].get());
  ASSERT_NE(tl, nullptr);
  EXPECT_EQ(std::u16string(tl->text), u"Changed!");
}

TEST_F(HistoryJournalTest, SkipOnTheCurrentStepDoesNothingAndAClearFlagReplaysIt) {
  Build(8, 6, 3, 3);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"open", 0, 0, nullptr, 0), 1);
  Repaint(doc.layers[1].get(), 9);
  ASSERT_EQ(PushLayer(1), 1);
  const DocState recorded = Capture(doc, true);

  Repaint(doc.layers[1].get(), 99);  // not recorded
  doc.layers[0]->x = 3;
  const DocState edited = Capture(doc, false);
  // The counters show that the skipped jump neither took the render lock nor refreshed the panel.
  const int refreshes = panel.refreshes, locks = hooks.renderLocks;
  EXPECT_EQ(journal.GoTo(1, 1), 1);
  EXPECT_TRUE(Same(edited, Capture(doc, false)));
  EXPECT_EQ(panel.refreshes, refreshes);
  EXPECT_EQ(hooks.renderLocks, locks);

  // The moved offset belongs to layer 0, which step 1 does not cover. Its return shows that the
  // replay started from the whole-document step.
  EXPECT_EQ(journal.GoTo(1, 0), 1);
  EXPECT_TRUE(Same(recorded, Capture(doc, false)));
  EXPECT_EQ(journal.currentStep, 1);
}

TEST_F(HistoryJournalTest, OutOfRangeAndUnanchoredJumpsFail) {
  Build(8, 6, 3, 3);
  // With no steps at all, even index 0 is out of range.
  EXPECT_EQ(journal.GoTo(0, 1), 0);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"open", 0, 0, nullptr, 0), 1);
  ASSERT_EQ(PushLayer(1), 1);
  EXPECT_EQ(journal.GoTo(2, 1), 0);
  EXPECT_EQ(journal.GoTo(-1, 1), 0);
  // Records from outside (crash recovery): a layer snapshot read into another layer is refused,
  // and a jump needs a whole-document step to start from.
  journal.steps[1].layerId = (int32_t)doc.layers[0]->id;
  const DocState before = Capture(doc, false);
  EXPECT_EQ(journal.GoTo(1, 0), 0);
  EXPECT_TRUE(Same(before, Capture(doc, false)));
  journal.steps[1].layerId = (int32_t)doc.layers[1]->id;
  // This leaves no whole-document step at or before the target, so there is nothing to start from.
  journal.steps[0].kind = kHistoryLayer;
  EXPECT_EQ(journal.GoTo(1, 0), 0);
  EXPECT_EQ(journal.currentStep, 1);
}

TEST_F(HistoryJournalTest, StructureReplayFailsWhenTheLayerCountChanged) {
  Build(8, 6, 3, 3);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"open", 0, 0, nullptr, 0), 1);
  doc.layers[1]->x = 4;
  ASSERT_EQ(journal.Push(kHistoryStructure, -1, u"move", 0, 0, nullptr, 0), 1);
  ASSERT_EQ(journal.GoTo(0, 1), 1);

  ImageBGRA16 img;
  Paint(img, 2, 2, 5, true);
  doc.AddLayer(&img, u"unrecorded", -1);
  img.Free();
  const DocState before = Capture(doc, false);
  const int refreshes = panel.refreshes;
  // One step forward applies step 1 to the document as it stands, without loading step 0 again.
  // The extra layer therefore makes three where the snapshot lists two, and the jump is refused.
  EXPECT_EQ(journal.GoTo(1, 1), 0);
  EXPECT_TRUE(Same(before, Capture(doc, false)));
  EXPECT_EQ(journal.currentStep, 0);
  EXPECT_EQ(panel.refreshes, refreshes);
}

TEST_F(HistoryJournalTest, StructureSnapshotReaderRefusesBadBlocksUntouched) {
  Build(8, 6, 3, 3);
  doc.layers[1]->x = -7, doc.layers[1]->opacity = 9, doc.currentLayer = 0;
  MemoryStream out;
  // Four bytes of header and 80 for each of the two layers, 164 in all.
  ASSERT_EQ(journal.WriteLayerStructure(out), 4u + 2 * 80);
  const std::vector<uint8_t> good = out.Bytes();
  // The document now differs from the good block in layer 1 and in the current index, so a reader
  // that applied either before refusing would be caught by Same.
  doc.layers[1]->x = 1, doc.layers[1]->opacity = 1, doc.currentLayer = 1;
  const DocState before = Capture(doc, false);

  struct Case {
    const char* what;
    size_t at;  // byte changed (or the length when cut)
    int value;  // -1: cut there
  } bad[] = {{"count", 0, 3}, {"current", 2, 2}, {"short", good.size() - 1, -1}, {"header length", 4 + 80 + 1, 81}};
  for (const auto& c : bad) {
    std::vector<uint8_t> b = good;
    if (c.value < 0)
      b.resize(c.at);
    else
      b[c.at] = (uint8_t)c.value;
    MemoryStream in(b);
    EXPECT_EQ(journal.ReadLayerStructure(in), 0) << c.what;
    EXPECT_TRUE(Same(before, Capture(doc, false))) << c.what;
  }
  MemoryStream in(good);
  ASSERT_EQ(journal.ReadLayerStructure(in), 1);
  EXPECT_EQ(doc.layers[1]->x, -7);
  EXPECT_EQ(doc.layers[1]->opacity, 9);
  EXPECT_EQ(doc.currentLayer, 0);
}

TEST_F(HistoryJournalTest, RectanglesAreClippedToTheLayerOrRefused) {
  Build(10, 8, 4, 4);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"open", 0, 0, nullptr, 0), 1);
  const DocState original = Capture(doc, true);
  Repaint(doc.layers[0].get(), 70);
  const DocState painted = Capture(doc, true);

  const uint64_t length = FileLength(journal.filePath);
  // One lies beyond the layer, one ends left of it and one has no width because right is
  // exclusive. None may add a step, grow the file or change the ratio.
  for (ImageRect r : {ImageRect{20, 20, 30, 30}, ImageRect{-9, 2, -1, 6}, ImageRect{2, 2, 2, 6}}) {
    EXPECT_EQ(PushRect(0, r), 0);
    EXPECT_EQ(journal.steps.size(), 1u);
  }
  EXPECT_EQ(FileLength(journal.filePath), length);
  EXPECT_DOUBLE_EQ(journal.changedRatio, 0);

  // Ordering gives {-5, -5, 4, 3} and clipping to the 10x8 layer gives {0, 0, 4, 3}: 12 of 80
  // pixels.
  ASSERT_EQ(PushRect(0, {4, 3, -5, -5}), 1);  // reversed and partly outside
  const ImageRect r = journal.steps[1].Rect();
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 4);
  EXPECT_EQ(r.bottom, 3);
  EXPECT_EQ(journal.steps[1].algorithmId, 40);
  EXPECT_DOUBLE_EQ(journal.changedRatio, 12.0 / 80);
  // Clipped to {8, 6, 10, 8}, which adds 4 pixels and brings the ratio to 16 / 80.
  ASSERT_EQ(PushRect(0, {8, 6, 14, 12}), 1);
  EXPECT_EQ(journal.steps[2].Rect().right, 10);
  EXPECT_EQ(journal.steps[2].Rect().bottom, 8);
  EXPECT_DOUBLE_EQ(journal.changedRatio, 16.0 / 80);

  // Replay brings back only the rectangle of the painted layer.
  ASSERT_EQ(journal.GoTo(0, 1), 1);
  ASSERT_EQ(journal.GoTo(1, 1), 1);
  const DocState now = Capture(doc, false);
  const std::vector<uint16_t>& got = now.layers[0].px;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      const auto& src = x < 4 && y < 3 ? painted : original;
      // Index of the pixel's first channel: (3, 2) is at (2 * 10 + 3) * 4 = 92.
      const size_t at = ((size_t)y * 10 + x) * 4;
      ASSERT_EQ(std::vector<uint16_t>(got.begin() + at, got.begin() + at + 4),
                std::vector<uint16_t>(src.layers[0].px.begin() + at, src.layers[0].px.begin() + at + 4))
          << x << "," << y;
    }

  // A stored rectangle that does not fit the layer is refused before any pixel changes, even
  // when its size matches the stored picture.
  ASSERT_EQ(journal.GoTo(0, 1), 1);
  const DocState atZero = Capture(doc, false);
  // The last two are 4x3 like the stored picture but stick out of the 10x8 layer on the left or at
  // the bottom-right, so a check of the size alone would let them through.
  for (ImageRect bad : {ImageRect{0, 0, 50, 3}, ImageRect{-1, 0, 3, 3}, ImageRect{7, 6, 11, 9}}) {
    // The parameters are edited directly in the record, as a damaged stored step would have them;
    // a negative side is written as its two's complement.
    PutU32(journal.steps[1].params, (uint32_t)bad.left);
    PutU32(journal.steps[1].params + 4, (uint32_t)bad.top);
    PutU32(journal.steps[1].params + 8, (uint32_t)bad.right);
    PutU32(journal.steps[1].params + 12, (uint32_t)bad.bottom);
    EXPECT_EQ(journal.GoTo(1, 1), 0);
    EXPECT_TRUE(Same(atZero, Capture(doc, false)));
  }
}

TEST_F(HistoryJournalTest, FailedJumpPutsEveryAppliedStepBack) {
  Build(9, 7, 5, 4);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"open", 0, 0, nullptr, 0), 1);
  Repaint(doc.layers[1].get(), 3);
  ASSERT_EQ(PushLayer(1), 1);
  for (int y = 1; y < 4; ++y) doc.layers[0]->pixels.Pixel(2, y)[2] = 1;
  ASSERT_EQ(PushRect(0, {2, 1, 3, 4}), 1);
  doc.layers[0]->name[0] = u'Z', doc.layers[1]->blendMode = 3, doc.currentLayer = 0;
  ASSERT_EQ(journal.Push(kHistoryStructure, -1, u"props", 0, 0, nullptr, 0), 1);
  Repaint(doc.layers[1].get(), 4);
  ASSERT_EQ(PushLayer(1), 1);

  // Forward over four steps of which the last cannot be read.
  ASSERT_EQ(journal.GoTo(0, 1), 1);
  // A selection exists so that the test can see that a failed jump keeps it.
  doc.selection.Create(9, 7);
  const DocState before = Capture(doc, false);
  // Addresses are kept as well as values: putting the steps back must return the very same layer
  // objects, since equal copies would leave other holders of these pointers dangling.
  const CQWLayer* objects[2] = {doc.layers[0].get(), doc.layers[1].get()};
  {
    platform::File f;
    ASSERT_TRUE(f.Open(journal.filePath, platform::File::ModeReadWrite));
    // Cuts the file in the middle of the last snapshot. Steps 0 to 3 lie before the cut and stay
    // readable, so three steps are applied before step 4 fails.
    f.SetLength(journal.steps[4].snapshotOffset + journal.steps[4].snapshotSize / 2);
  }
  EXPECT_EQ(journal.GoTo(4, 1), 0);
  EXPECT_TRUE(Same(before, Capture(doc, false)));
  EXPECT_EQ(doc.layers[0].get(), objects[0]);
  EXPECT_EQ(doc.layers[1].get(), objects[1]);
  EXPECT_EQ(journal.currentStep, 0);
  EXPECT_FALSE(doc.selection.IsEmpty());

  // Backward through a whole-document step, failing after it.
  ASSERT_EQ(journal.GoTo(3, 1), 1);
  const DocState atThree = Capture(doc, false);
  // Three bytes cannot hold the rectangle's pixels. With flag 0 the replay loads step 0 and step 1
  // first, so the failure comes after the layers were replaced.
  journal.steps[2].snapshotSize = 3;
  EXPECT_EQ(journal.GoTo(3, 0), 0);
  EXPECT_TRUE(Same(atThree, Capture(doc, false)));
  EXPECT_EQ(doc.layers[0].get(), objects[0]);
  EXPECT_EQ(journal.currentStep, 3);
  // Failed jumps must release the render lock too, or the counts would differ here.
  EXPECT_EQ(hooks.renderLocks, hooks.renderUnlocks);
}

TEST_F(HistoryJournalTest, WriteErrorsFailThePushAndReleaseEverything) {
  Build(8, 6, 3, 3);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"open", 0, 0, nullptr, 0), 1);
  const HistoryStep first = journal.steps[0];
  // This Linux device opens normally but refuses each write with "no space left", so the push
  // fails while storing and not while opening. Twenty bytes are nine characters and the
  // terminator.
  std::memcpy(journal.filePath, u"/dev/full", 20);
  // Too long for the 1024 bytes inside a step, so the failing push has to deal with an owned copy
  // as well.
  std::vector<uint8_t> big(2000, 1);
  const int refreshes = panel.refreshes, crashes = hooks.crashWrites;
  EXPECT_EQ(journal.Push(kHistoryLayer, 1, u"lost", 1, 5, big.data(), (int)big.size()), 0);
  EXPECT_EQ(journal.Push(kHistoryDocument, -1, u"lost", 0, 0, nullptr, 0), 0);
  ASSERT_EQ(journal.steps.size(), 1u);
  EXPECT_EQ(std::memcmp(&journal.steps[0], &first, sizeof first), 0);
  EXPECT_EQ(journal.currentStep, 0);
  EXPECT_EQ(panel.refreshes, refreshes);
  EXPECT_EQ(hooks.crashWrites, crashes);
  EXPECT_EQ(hooks.busyShown, hooks.busyHidden);
  bool free = false;
  // The lock is tried from a second thread because a try by the thread that may still hold it
  // would prove nothing: it could succeed on a recursive lock and is undefined on a plain one.
  std::thread([&] {
    if (doc.lock.try_lock()) {
      free = true;
      doc.lock.unlock();
    }
  }).join();
  EXPECT_TRUE(free);

  // A journal file that is gone fails the push before anything is written.
  std::memcpy(journal.filePath, u"/nonexistent/his", 34);
  // The busy sign must not appear, which shows that the file is opened before the user is told of
  // any work.
  const int shown = hooks.busyShown;
  EXPECT_EQ(PushLayer(1), 0);
  EXPECT_EQ(hooks.busyShown, shown);
  EXPECT_EQ(journal.GoTo(0, 0), 0);
}

// Each failure leaves its reason where it arose: the journal's own checks and file errors under
// "journal", the file layer's and the block readers' under their own domains.
TEST_F(HistoryJournalTest, FailuresRecordTheirReason) {
  Build(8, 6, 3, 3);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"open", 0, 0, nullptr, 0), 1);
  Repaint(doc.GetLayer(1), 5);
  ASSERT_EQ(PushLayer(1), 1);
  std::u16string path = journal.filePath;
  // Swaps the file path for one call and restores it afterwards, so the later cases find the real
  // file again.
  auto withPath = [&](const char16_t* p, auto fn) {
    CopyStringCut(journal.filePath, 512, p);
    const int r = fn();
    CopyStringCut(journal.filePath, 512, path.c_str());
    return r;
  };
  auto pushDoc = [&] { return journal.Push(kHistoryDocument, -1, u"x", 0, 0, nullptr, 0); };
  struct Case {
    const char* what;
    std::function<int()> run;
    const char* domain;
    const char* message;  // part of it
    int err;
  };
  // The order matters: the last two cases cut the file and remove a layer, and neither is
  // repaired.
  const Case cases[] = {
      {"file cannot be written", [&] { return withPath(u"/dev/full", pushDoc); }, "journal", "write", ENOSPC},
      {"file is gone", [&] { return withPath(u"/nonexistent/his", pushDoc); }, "file", "cannot open", ENOENT},
      {"no file", [&] { return withPath(u"", pushDoc); }, "journal", "has no file", 0},
      {"no such step", [&] { return journal.GoTo(7, 1); }, "journal", "no such step", 0},
      {"rectangle off the layer", [&] { return PushRect(1, ImageRect{20, 20, 30, 30}); }, "journal", "outside the layer", 0},
      {"step record cut short",
       [&] {
         const HistoryStep& last = journal.steps.back();
         std::filesystem::resize_file(platform::ToUtf8(journal.filePath), last.snapshotOffset + last.snapshotSize / 2);
         return journal.GoTo(1, 0);
       },
       "document", "cut short", 0},
      {"the step's layer is gone",
       [&] {
         doc.RemoveLayer(1);
         // Applies the step directly. A jump would load the whole-document step first and bring
         // the removed layer back.
         return journal.ApplyStep(1);
       },
       "journal", "layer is gone", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a reason left by the previous case could pass for the one expected here.
    platform::ClearFailure();
    EXPECT_EQ(c.run(), 0);
    const platform::Failure& f = platform::LastFailure();
    ASSERT_NE(f.m_domain, nullptr);
    EXPECT_STREQ(f.m_domain, c.domain);
    EXPECT_NE(f.m_message.find(c.message), std::string::npos) << f.m_message;
    EXPECT_EQ(f.m_errno, c.err);
  }
}

TEST_F(HistoryJournalTest, HooksAreCalledAfterEachSuccessfulPushAndJump) {
  Build(8, 6, 3, 3);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"open", 0, 0, nullptr, 0), 1);
  EXPECT_EQ(panel.refreshes, 1);
  EXPECT_EQ(hooks.crashWrites, 0);  // only once a page holds two steps
  ASSERT_EQ(PushLayer(1), 1);
  ASSERT_EQ(PushLayer(0), 1);
  EXPECT_EQ(panel.refreshes, 3);
  // Three pushes give two writes, because the first leaves just one step. The jumps below add
  // none.
  EXPECT_EQ(hooks.crashWrites, 2);
  EXPECT_EQ(hooks.busyShown, 3);
  EXPECT_EQ(hooks.busyHidden, 3);
  EXPECT_EQ(hooks.renderLocks, 0);

  ASSERT_EQ(journal.GoTo(1, 1), 1);
  EXPECT_EQ(panel.refreshes, 4);
  EXPECT_GT(hooks.renderLocks, 0);
  EXPECT_EQ(hooks.renderLocks, hooks.renderUnlocks);
  ASSERT_EQ(journal.GoTo(2, 1), 1);
  EXPECT_EQ(panel.refreshes, 5);
  // Neither a refused push nor a refused jump may refresh the panel or write the crash status.
  EXPECT_EQ(PushLayer(5), 0);  // no such layer
  EXPECT_EQ(journal.GoTo(9, 1), 0);
  EXPECT_EQ(panel.refreshes, 5);
  EXPECT_EQ(hooks.crashWrites, 2);

  // Without a panel the journal works the same.
  journal.historyPanel = nullptr;
  ASSERT_EQ(PushLayer(1), 1);
  ASSERT_EQ(journal.GoTo(0, 1), 1);
}

TEST_F(HistoryJournalTest, ACanvasSizeChangeDropsTheSelection) {
  Build(8, 6, 3, 3);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"open", 0, 0, nullptr, 0), 1);
  ImageBGRA16 img;
  Paint(img, 5, 4, 8, false);
  doc.ClearLayers();
  doc.AddLayer(&img, u"cropped", -1);
  img.Free();
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"crop", 0, 0, nullptr, 0), 1);
  Repaint(doc.layers[0].get(), 1);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"paint", 0, 0, nullptr, 0), 1);

  // The mask fits the present 5x4 canvas. Step 1 has the same size and keeps it; step 0 brings
  // back 8x6, which the mask no longer matches.
  doc.selection.Create(5, 4);
  ASSERT_EQ(journal.GoTo(1, 1), 1);  // same canvas
  EXPECT_FALSE(doc.selection.IsEmpty());
  ASSERT_EQ(journal.GoTo(0, 1), 1);
  EXPECT_EQ(doc.width, 8);
  EXPECT_TRUE(doc.selection.IsEmpty());
  EXPECT_EQ(doc.changed, 1);
}

TEST_F(HistoryJournalTest, StoredRecordsReplayIntoAnEmptyDocument) {
  Build(9, 7, 5, 4);
  ASSERT_EQ(journal.Push(kHistoryDocument, -1, u"open", 0, 0, nullptr, 0), 1);
  Repaint(doc.layers[1].get(), 12);
  ASSERT_EQ(PushLayer(1), 1);
  doc.layers[1]->y = -3;
  ASSERT_EQ(journal.Push(kHistoryStructure, -1, u"move", 0, 0, nullptr, 0), 1);
  const DocState want = Capture(doc, true);

  std::vector<uint8_t> stored(journal.steps.size() * kHistoryStepSize);
  for (size_t i = 0; i < journal.steps.size(); ++i) PackHistoryStep(journal.steps[i], stored.data() + i * kHistoryStepSize);
  CQWDoc fresh;
  HistoryJournal restored;
  // The second journal is not opened but set up by hand with the document, the file and the
  // records, as a recovery would do. Opening it would ask the hooks for a new name.
  restored.doc = &fresh;
  std::memcpy(restored.filePath, journal.filePath, sizeof restored.filePath);
  for (size_t i = 0; i < journal.steps.size(); ++i) {
    HistoryStep s;
    UnpackHistoryStep(stored.data() + i * kHistoryStepSize, s);
    restored.steps.push_back(s);
  }
  // The replay starts in a document without layers. Step 0 creates them with their recorded ids,
  // which the layer step after it needs to find its target.
  ASSERT_EQ(restored.GoTo((int)restored.steps.size() - 1, 0), 1);
  EXPECT_TRUE(Same(want, Capture(fresh, false)));
}

}  // namespace
